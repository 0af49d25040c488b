/*
 * Builds an HTTP request from a URL string, form fields, files and data, sends it over a URL
 * connection scheduled on the main run loop, and hands the body, errors and progress to blocks its
 * callers registered. Configuration setters and connection callbacks share one mutex: each
 * callback copies what it needs under the lock, then calls blocks and streams outside it. The
 * state moves Ready, Executing, Finished, and Finished is final, so the completion and failure
 * paths report only after finishOnce succeeds. A GET fills cache headers and passes its body to
 * the cache handler. A freezable operation is archived by encodeWithCoder and revived by
 * initWithCoder, with its password kept in the credential storage rather than in the archive.
 */
#include "net/engine/BKNetworkOperation.h"

#include <cerrno>
#include <utility>

#include "net/DownloadFile.h"
#include "net/MultipartText.h"
#include "net/engine/BKDataEncoding.h"
#include "net/engine/BKDateEncoding.h"
#include "net/engine/BKDictionaryEncoding.h"
#include "net/engine/BKJSONSerialization.h"
#include "net/engine/BKMultipartBody.h"
#include "net/engine/BKStringEncoding.h"
#include "platform/cfnetwork/ServerTrust.h"
#include "platform/cfnetwork/TLSIdentity.h"
#include "platform/cfnetwork/URLCredentialStorage.h"
#include "platform/cfnetwork/URLProtectionSpace.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CodingRegistry.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/LocalNotificationCenter.h"

namespace clipora {

using platform::Data;
using platform::Error;
using platform::Text;
using platform::URLProtectionSpace;
using platform::Value;

namespace {

// Header fields and form fields whose values never go into a log.
bool isSecretHeader(std::string_view name) {
    // The name is lowercased before comparing, so "Authorization", "COOKIE" and "cookie" all
    // match; curlCommandLineString uses this to hide those header values.
    return Text::lowercase(name) == "authorization" || Text::lowercase(name) == "proxy-authorization" ||
           Text::lowercase(name) == "cookie";
}

// Any form field whose name contains "pass" in any case, such as "password" or "Passcode", has its
// value hidden in the curl line.
bool isSecretField(std::string_view name) { return Text::containsCaseInsensitive(name, "pass"); }

// Written in place of a hidden value, inside the same shell quotes as the rest of the argument.
constexpr const char* kRedacted = "<redacted>";

// One shell word: single quotes, a quote inside written as '\''.
std::string shellQuote(std::string_view text) {
    // Example: it's becomes 'it'\''s'. The first quote is closed, an escaped quote follows, and a
    // new quoted part opens, so the shell reads the result as one argument.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Strings go in unchanged. Any other value uses its description text, so numbers and dates can
// appear in headers, form parts and logs.
std::string valueText(const Value& value) { return value.isString() ? *value.string() : value.description(); }

// The methods the operation answers with a user and password.
bool answersWithPassword(std::string_view method) {
    // These are the default, Basic, Digest and NTLM schemes. Client certificate and server trust
    // challenges take their own branches in connectionWillSendRequestForAuthenticationChallenge.
    return method == URLProtectionSpace::kAuthenticationMethodDefault ||
           method == URLProtectionSpace::kAuthenticationMethodHTTPBasic ||
           method == URLProtectionSpace::kAuthenticationMethodHTTPDigest ||
           method == URLProtectionSpace::kAuthenticationMethodNTLM;
}

// encodeWithCoder stores the password under this space and initWithCoder reads it back from it.
// Host and scheme are lowercased and the effective port is used, so two URLs that differ only in
// path or in host case share one space.
URLProtectionSpace credentialSpaceFor(const platform::URL& url) {
    return URLProtectionSpace(Text::lowercase(url.host()), url.effectivePort(), Text::lowercase(url.scheme()),
                              std::nullopt, URLProtectionSpace::kAuthenticationMethodDefault);
}

// Joins the string entries of the user's language list with ", " and skips anything else. Example:
// ["fr", "de"] gives "fr, de". An empty or missing list gives "en".
std::string preferredLanguages() {
    std::string joined;
    if (auto languages = platform::UserDefaults::standardUserDefaults()->arrayForKey("AppleLanguages")) {
        for (const Value& language : *languages) {
            if (!language.isString()) continue;
            if (!joined.empty()) joined += ", ";
            joined += *language.string();
        }
    }
    return joined.empty() ? "en" : joined;
}

// The platform's published numbers for string encodings, as archived.
std::int64_t encodingNumber(Text::Encoding encoding) {
    // Gives the integer archived under "stringEncoding"; encodingFromNumber turns it back into the
    // enumerator. The return after the switch covers a value outside the listed enumerators.
    switch (encoding) {
    case Text::Encoding::ASCII: return 1;
    case Text::Encoding::UTF8: return 4;
    case Text::Encoding::ISOLatin1: return 5;
    case Text::Encoding::UTF16: return 10;
    case Text::Encoding::WindowsCP1252: return 12;
    case Text::Encoding::UTF32: return 0x8c000100;
    case Text::Encoding::UTF16BigEndian: return 0x90000100;
    case Text::Encoding::UTF16LittleEndian: return 0x94000100;
    }
    return 4;
}

// Any number not listed, 4 included, comes back as UTF8, so an archive holding an unknown number
// still decodes.
Text::Encoding encodingFromNumber(std::int64_t number) {
    switch (number) {
    case 1: return Text::Encoding::ASCII;
    case 5: return Text::Encoding::ISOLatin1;
    case 10: return Text::Encoding::UTF16;
    case 12: return Text::Encoding::WindowsCP1252;
    case 0x8c000100: return Text::Encoding::UTF32;
    case 0x90000100: return Text::Encoding::UTF16BigEndian;
    case 0x94000100: return Text::Encoding::UTF16LittleEndian;
    default: return Text::Encoding::UTF8;
    }
}

}  // namespace

BKNetworkOperation::BKNetworkOperation() = default;

// A connection the operation still holds is cancelled when the operation is destroyed.
BKNetworkOperation::~BKNetworkOperation() {
    if (connection_) connection_->cancel();
}

std::shared_ptr<BKNetworkOperation> BKNetworkOperation::self() {
    // shared_from_this gives the base type, and this casts it to the operation. It needs the
    // operation to be owned by a shared_ptr, as the factories here make it with make_shared.
    return std::static_pointer_cast<BKNetworkOperation>(shared_from_this());
}

std::shared_ptr<BKNetworkOperation> BKNetworkOperation::operationWithURLStringParamsHttpMethod(
    const std::string& urlString, const std::optional<Value::Dictionary>& params, const std::string& method) {
    // Only builds and initialises the operation; the caller decides when to enqueue it.
    auto operation = std::make_shared<BKNetworkOperation>();
    operation->initWithURLStringParamsHttpMethod(urlString, params, method);
    return operation;
}

void BKNetworkOperation::initWithURLStringParamsHttpMethod(const std::string& urlString,
                                                           const std::optional<Value::Dictionary>& params,
                                                           const std::string& method) {
    {
        // This lock is released before encodedPostDataString runs, because that function takes the
        // same non-recursive mutex.
        std::lock_guard lock(mutex_);
        fieldsToBePosted_ = params.value_or(Value::Dictionary{});
        stringEncoding_ = Text::Encoding::UTF8;
        credentialPersistence_ = platform::URLCredential::Persistence::ForSession;
        // Only a GET gets a cache header dictionary, and fillCacheHeaders does nothing without
        // one, so no other method records Expires, Last-Modified or ETag.
        if (method == "GET") cacheHeaders_ = Value::Dictionary{};
    }
    const bool hasFields = params && !params->empty();
    std::string text = urlString;
    // POST and PUT do not take their fields here; start() puts them in the body.
    if ((method == "GET" || method == "DELETE") && hasFields) text += "?" + encodedPostDataString();
    auto url = platform::URL::fromString(text);
    // If the parser rejects the text, it is tried again with illegal characters percent-escaped.
    // "%" and "#" are left alone, so existing escapes and the fragment survive. If that also
    // fails, the request is built on an empty URL.
    if (!url) url = platform::URL::fromString(Text::percentEscapeLegalURL(text, {}, "%#"));
    if (!url) url = platform::URL::fromString("");
    auto request = platform::URLRequest::requestWithURLCachePolicyTimeoutInterval(
        *url, platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData, kRequestTimeout);
    request->setHTTPMethod(method);
    // ", en-us" always follows the user's list, e.g. "fr, en-us", or "en, en-us" when the list is
    // empty.
    const std::string languages = preferredLanguages() + ", en-us";
    request->setValueForHTTPHeaderField(languages, "Accept-Language");
    std::lock_guard lock(mutex_);
    // Headers the operation set itself are recorded here, so uniqueIdentifier can leave them out
    // of the identity while an equal value is still in place.
    ownHeaders_ = {{"accept-language", languages}};
    // Content-Type is set only for POST or PUT with fields, using the encoding chosen at this
    // moment. A later setPostDataEncoding does not rewrite it;
    // setCustomPostDataEncodingHandlerForType does.
    if ((method == "POST" || method == "PUT") && hasFields) {
        const std::string charset = Text::charsetNameForEncoding(stringEncoding_);
        switch (postDataEncoding_) {
        case UrlEncoded:
            request->setValueForHTTPHeaderField("application/x-www-form-urlencoded; charset=" + charset,
                                                "Content-Type");
            break;
        case Json: request->setValueForHTTPHeaderField("application/json; charset=" + charset, "Content-Type"); break;
        case Plist:
            request->setValueForHTTPHeaderField("application/x-plist; charset=" + charset, "Content-Type");
            break;
        }
    }
    // The request and the Ready state are set together under one lock, so no reader sees Ready
    // without a request.
    request_ = request;
    state_ = OperationState::Ready;
}

// ---------------------------------------------------------------------------
// Configuration

void BKNetworkOperation::addHeaders(const Value::Dictionary& headers) {
    std::lock_guard lock(mutex_);
    // Adds to any value already present under a name rather than setting it. A name given twice
    // therefore carries both values.
    for (const auto& [name, value] : headers) request_->addValueForHTTPHeaderField(valueText(value), name);
}

void BKNetworkOperation::setUsernamePassword(const std::string& username, const std::string& password) {
    // Kept only for challenges and the identity. No header is sent until a server asks, unlike
    // setUsernamePasswordBasicAuth.
    std::lock_guard lock(mutex_);
    username_ = username;
    password_ = password;
}

void BKNetworkOperation::setUsernamePasswordBasicAuth(const std::string& username, const std::string& password, bool) {
    setUsernamePassword(username, password);
    // Example: "u" and "p" give the header "Basic " followed by the base64 of "u:p". The same
    // credentials are also kept for later challenges.
    const std::string pair = username + ":" + password;
    // One line: a line break inside a header value would split the request.
    const std::string encoded = BKDataEncoding::base64EncodedStringWithoutLineBreaks(Data(pair.begin(), pair.end()));
    addHeaders({{"Authorization", Value("Basic " + encoded)}});
}

void BKNetworkOperation::setCustomPostDataEncodingHandlerForType(EncodingBlock handler,
                                                                 const std::string& contentType) {
    std::lock_guard lock(mutex_);
    postDataEncodingHandler_ = std::move(handler);
    // Replaces the Content-Type set by init with the caller's type plus the charset of the current
    // string encoding. The handler then encodes the fields for both query strings and bodies.
    request_->setValueForHTTPHeaderField(contentType + "; charset=" + Text::charsetNameForEncoding(stringEncoding_),
                                         "Content-Type");
}

void BKNetworkOperation::addDataForKeyMimeType(const Data& data, const std::string& key, const std::string& mimeType) {
    std::lock_guard lock(mutex_);
    // Attaching data or a file turns the request into a POST, whatever method init gave. The
    // entries later become multipart parts after the fields.
    request_->setHTTPMethod("POST");
    dataToBePosted_.push_back({data, key, mimeType});
}

void BKNetworkOperation::addFileForKeyMimeType(const std::string& filePath, const std::string& key,
                                               const std::string& mimeType) {
    std::lock_guard lock(mutex_);
    request_->setHTTPMethod("POST");
    // Only the path is kept here. start() measures the file and reads its bytes while the body is
    // being sent.
    filesToBePosted_.push_back({filePath, key, mimeType});
}

void BKNetworkOperation::setUploadStream(std::shared_ptr<platform::InputStream> stream) {
    std::lock_guard lock(mutex_);
    // start() keeps this stream as the body only when no fields, files or data are attached;
    // otherwise the body it builds replaces the stream.
    request_->setHTTPBodyStream(std::move(stream));
}

void BKNetworkOperation::addDownloadStream(std::shared_ptr<platform::OutputStream> stream,
                                           std::optional<std::filesystem::path> destination) {
    // A null stream is ignored. The stream is scheduled on the calling thread's run loop before it
    // joins the list, and connectionDidReceiveData then writes the body to it instead of
    // collecting it in memory.
    if (!stream) return;
    stream->scheduleInRunLoop(platform::RunLoop::current(), platform::RunLoop::commonModes);
    std::lock_guard lock(mutex_);
    downloadStreams_.push_back({std::move(stream), std::move(destination)});
}

void BKNetworkOperation::setFreezable(bool freezable) {
    std::lock_guard lock(mutex_);
    // A GET never becomes freezable: the request is dropped and the flag stays as it was. A
    // freezable operation gets a unique string once; uniqueIdentifier appends it, so two freezable
    // operations never share an identity.
    if (freezable && request_ && request_->HTTPMethod() == "GET") return;
    freezable_ = freezable;
    if (freezable_ && uniqueId_.empty()) uniqueId_ = BKStringEncoding::uniqueString();
}

bool BKNetworkOperation::freezable() const {
    std::lock_guard lock(mutex_);
    return freezable_;
}

void BKNetworkOperation::setCacheHandler(CacheBlock handler) {
    std::lock_guard lock(mutex_);
    cacheHandlingBlock_ = std::move(handler);
}

BKNetworkOperation::PostDataEncoding BKNetworkOperation::postDataEncoding() const {
    std::lock_guard lock(mutex_);
    return postDataEncoding_;
}

void BKNetworkOperation::setPostDataEncoding(PostDataEncoding encoding) {
    std::lock_guard lock(mutex_);
    postDataEncoding_ = encoding;
}

BKNetworkOperation::EncodingBlock BKNetworkOperation::postDataEncodingHandler() const {
    std::lock_guard lock(mutex_);
    return postDataEncodingHandler_;
}

void BKNetworkOperation::setPostDataEncodingHandler(EncodingBlock handler) {
    std::lock_guard lock(mutex_);
    postDataEncodingHandler_ = std::move(handler);
}

Text::Encoding BKNetworkOperation::stringEncoding() const {
    std::lock_guard lock(mutex_);
    return stringEncoding_;
}

void BKNetworkOperation::setStringEncoding(Text::Encoding encoding) {
    std::lock_guard lock(mutex_);
    stringEncoding_ = encoding;
}

std::string BKNetworkOperation::uniqueId() const {
    std::lock_guard lock(mutex_);
    return uniqueId_;
}

std::string BKNetworkOperation::username() const {
    std::lock_guard lock(mutex_);
    // A missing credential reads as an empty string here. uniqueIdentifier and the challenge code
    // check the optionals directly, so they can tell the two apart.
    return username_.value_or("");
}

std::string BKNetworkOperation::password() const {
    std::lock_guard lock(mutex_);
    return password_.value_or("");
}

std::string BKNetworkOperation::clientCertificate() const {
    std::lock_guard lock(mutex_);
    return clientCertificate_;
}

void BKNetworkOperation::setClientCertificate(std::string path) {
    std::lock_guard lock(mutex_);
    clientCertificate_ = std::move(path);
}

BKNetworkOperation::AuthBlock BKNetworkOperation::authHandler() const {
    std::lock_guard lock(mutex_);
    return authHandler_;
}

void BKNetworkOperation::setAuthHandler(AuthBlock handler) {
    std::lock_guard lock(mutex_);
    authHandler_ = std::move(handler);
}

BKNetworkOperation::StateChangedBlock BKNetworkOperation::operationStateChangedHandler() const {
    std::lock_guard lock(mutex_);
    return operationStateChangedHandler_;
}

void BKNetworkOperation::setOperationStateChangedHandler(StateChangedBlock handler) {
    std::lock_guard lock(mutex_);
    operationStateChangedHandler_ = std::move(handler);
}

platform::URLCredential::Persistence BKNetworkOperation::credentialPersistence() const {
    std::lock_guard lock(mutex_);
    return credentialPersistence_;
}

void BKNetworkOperation::setCredentialPersistence(platform::URLCredential::Persistence persistence) {
    std::lock_guard lock(mutex_);
    credentialPersistence_ = persistence;
}

// ---------------------------------------------------------------------------
// Handlers

void BKNetworkOperation::onCompletionOnError(ResponseBlock response, ErrorBlock error) {
    std::lock_guard lock(mutex_);
    // Blocks are added to the lists, never replacing earlier ones. Null blocks are skipped. A
    // revived operation, whose acceptsBlocks_ is false, takes no new blocks.
    if (!acceptsBlocks_) return;
    if (response) responseBlocks_.push_back(std::move(response));
    if (error) errorBlocks_.push_back(std::move(error));
}

void BKNetworkOperation::onUploadProgressChanged(ProgressBlock block) {
    std::lock_guard lock(mutex_);
    if (acceptsBlocks_ && block) uploadProgressChangedHandlers_.push_back(std::move(block));
}

void BKNetworkOperation::onDownloadProgressChanged(ProgressBlock block) {
    std::lock_guard lock(mutex_);
    if (acceptsBlocks_ && block) downloadProgressChangedHandlers_.push_back(std::move(block));
}

// Used to fold an equal operation's blocks and streams into this one. The other operation's lists
// are copied under its lock, and that lock is released before this one is taken, so the two
// mutexes are never held together. Merging with itself would double every block, so it returns
// early.
void BKNetworkOperation::updateHandlersFromOperation(const std::shared_ptr<BKNetworkOperation>& operation) {
    if (!operation || operation.get() == this) return;
    std::vector<ResponseBlock> responses;
    std::vector<ErrorBlock> errors;
    std::vector<ProgressBlock> uploads, downloads;
    std::vector<DownloadStream> streams;
    {
        std::lock_guard lock(operation->mutex_);
        responses = operation->responseBlocks_;
        errors = operation->errorBlocks_;
        uploads = operation->uploadProgressChangedHandlers_;
        downloads = operation->downloadProgressChangedHandlers_;
        streams = operation->downloadStreams_;
    }
    std::lock_guard lock(mutex_);
    // A revived operation refuses merged blocks too. It still runs, but nobody hears its result
    // through blocks.
    if (!acceptsBlocks_) return;
    responseBlocks_.insert(responseBlocks_.end(), responses.begin(), responses.end());
    errorBlocks_.insert(errorBlocks_.end(), errors.begin(), errors.end());
    uploadProgressChangedHandlers_.insert(uploadProgressChangedHandlers_.end(), uploads.begin(), uploads.end());
    downloadProgressChangedHandlers_.insert(downloadProgressChangedHandlers_.end(), downloads.begin(), downloads.end());
    for (auto& incoming : streams) {
        bool duplicate = false;
        for (const auto& attached : downloadStreams_) {
            // A stream is a duplicate if it is the same object, or if both name destinations that
            // resolve to one path. For example, "dir/../a.mp4" and "a.mp4" in the same folder
            // count as one file.
            if (attached.stream == incoming.stream || (attached.destination && incoming.destination &&
                                                       std::filesystem::weakly_canonical(*attached.destination) ==
                                                           std::filesystem::weakly_canonical(*incoming.destination))) {
                duplicate = true;
                break;
            }
        }
        // Two writers of one file would write every chunk twice.
        if (!duplicate) downloadStreams_.push_back(std::move(incoming));
    }
}

// ---------------------------------------------------------------------------
// Identity and cache hooks

std::string BKNetworkOperation::uniqueIdentifier() const {
    std::lock_guard lock(mutex_);
    std::string text = request_->HTTPMethod() + " " + request_->url().absoluteString();
    // Either credential alone adds the bracket, so two users of one URL get different keys.
    if (username_ || password_) text += " [" + username_.value_or("") + ":" + password_.value_or("") + "]";
    if (freezable_) text += uniqueId_;
    // Every header the caller set makes another request (its credentials, a
    // range): one caller must never be handed the answer to another's. The
    // operation's own headers (its language, the cache's validators) do not
    // count, so an operation without headers of its caller keeps the
    // identity, cache entries and frozen files it always had.
    std::map<std::string, std::string> callerHeaders;
    // Names are lowercased into a std::map, so the headers are added in sorted order whatever
    // order they were set in. A header the caller set to a value other than the operation's own,
    // such as another Accept-Language, counts.
    for (const auto& field : request_->headers().fields()) {
        const std::string name = Text::lowercase(field.name);
        const std::string value = *request_->headers().value(field.name);
        if (auto own = ownHeaders_.find(name); own != ownHeaders_.end() && own->second == value) continue;
        callerHeaders[name] = value;
    }
    for (const auto& [name, value] : callerHeaders) text += "\n" + name + ": " + value;
    return BKStringEncoding::md5(text);
}

bool BKNetworkOperation::isEqual(const platform::Object& other) const {
    // Only GET and HEAD, judged by this operation's method, can be equal. A POST is not equal even
    // to itself, so it is never merged with an operation already queued.
    const auto* operation = dynamic_cast<const BKNetworkOperation*>(&other);
    if (!operation) return false;
    const std::string method = HTTPMethod();
    if (method != "GET" && method != "HEAD") return false;
    if (operation == this) return true;
    return uniqueIdentifier() == operation->uniqueIdentifier();
}

// Only GET bodies are cacheable, which matches the GET-only cache dictionary and notifyCache.
bool BKNetworkOperation::isCacheable() const { return HTTPMethod() == "GET"; }

bool BKNetworkOperation::isCachedResponse() const {
    std::lock_guard lock(mutex_);
    return cachedResponse_.has_value();
}

void BKNetworkOperation::setCachedData(const Data& data) {
    {
        std::lock_guard lock(mutex_);
        // The state does not change. The response blocks run at once with this body, and
        // responseData returns it until the operation finishes.
        cachedResponse_ = data;
    }
    operationSucceeded();
}

// Turns a cached entry's Last-Modified and ETag into If-Modified-Since and If-None-Match. They are
// recorded as the operation's own headers, so the conditional request keeps the same identity and
// cache key as the plain one.
void BKNetworkOperation::updateOperationBasedOnPreviousHeaders(const Value::Dictionary& headers) {
    std::lock_guard lock(mutex_);
    if (auto it = headers.find("Last-Modified"); it != headers.end()) {
        request_->setValueForHTTPHeaderField(valueText(it->second), "IF-MODIFIED-SINCE");
        ownHeaders_["if-modified-since"] = valueText(it->second);
    }
    if (auto it = headers.find("ETag"); it != headers.end()) {
        request_->setValueForHTTPHeaderField(valueText(it->second), "IF-NONE-MATCH");
        ownHeaders_["if-none-match"] = valueText(it->second);
    }
}

void BKNetworkOperation::notifyCache() {
    CacheBlock handler;
    {
        std::lock_guard lock(mutex_);
        const int status = response_ ? response_->statusCode() : 0;
        // Only a GET with a 2xx status reaches the handler. A 304, an error status or a missing
        // response leaves the cache alone.
        if (request_->HTTPMethod() != "GET" || status < 200 || status > 299) return;
        handler = cacheHandlingBlock_;
    }
    // The handler runs outside the lock because it reads the operation back through its locked
    // getters.
    if (handler) handler(self());
}

Value::Dictionary BKNetworkOperation::cacheHeaders() const {
    std::lock_guard lock(mutex_);
    return cacheHeaders_.value_or(Value::Dictionary{});
}

bool BKNetworkOperation::isConditionalRequest() const {
    std::lock_guard lock(mutex_);
    // True once either validator was set, normally by updateOperationBasedOnPreviousHeaders from a
    // cached entry.
    return request_->valueForHTTPHeaderField("IF-NONE-MATCH") || request_->valueForHTTPHeaderField("IF-MODIFIED-SINCE");
}

// ---------------------------------------------------------------------------
// State

BKNetworkOperation::OperationState BKNetworkOperation::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void BKNetworkOperation::setState(OperationState state) {
    StateChangedBlock handler;
    {
        std::lock_guard lock(mutex_);
        // Finished is final: no later change may revive the operation or
        // announce the end a second time.
        if (state_ == OperationState::Finished || state_ == state) return;
        state_ = state;
        handler = operationStateChangedHandler_;
    }
    // The base class hears of the change first, then the caller's handler. Both run outside the
    // lock, and a change to the same state is dropped before either runs.
    stateDidChange();
    if (handler) handler(state);
}

// Returns false when the operation had already finished, so the completion and failure paths that
// call it report nothing a second time.
bool BKNetworkOperation::finishOnce() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == OperationState::Finished) return false;
    }
    setState(OperationState::Finished);
    return true;
}

bool BKNetworkOperation::isReady() const { return state() == OperationState::Ready; }
bool BKNetworkOperation::isExecuting() const { return state() == OperationState::Executing; }
bool BKNetworkOperation::isFinished() const { return state() == OperationState::Finished; }

bool BKNetworkOperation::hasDownloadStreams() const {
    std::lock_guard lock(mutex_);
    return !downloadStreams_.empty();
}

bool BKNetworkOperation::hasReceivedResponse() const {
    std::lock_guard lock(mutex_);
    return responseReceived_;
}

void BKNetworkOperation::endBackgroundTask() {
    // The task ends on the main thread, where its expiry handler runs too,
    // so it is ended once. The operation is kept until then: a caller that
    // lets go of a finished operation must not leave its task open for good.
    auto end = [operation = self()] {
        platform::Application::BackgroundTaskIdentifier task;
        {
            std::lock_guard lock(operation->mutex_);
            // The invalid identifier is left in place, so whichever of this and the expiry handler
            // runs second finds nothing to end.
            task = std::exchange(operation->backgroundTaskId_, platform::Application::kBackgroundTaskInvalid);
        }
        if (task != platform::Application::kBackgroundTaskInvalid)
            platform::Application::sharedApplication()->endBackgroundTask(task);
    };
    // On the main thread the task is ended at once; from any other thread the work is queued to
    // the main queue.
    if (platform::RunLoop::isMainThread()) return end();
    platform::DispatchQueue::main()->async(std::move(end));
}

// Begins a background task so the load can go on after the application is backgrounded. If the
// task expires, the main queue ends it and cancels the operation; its handler holds only a weak
// pointer. start() then builds any POST or PUT body, marks the operation Executing, and creates
// the connection on the main queue.
void BKNetworkOperation::start() {
    auto operation = self();
    std::weak_ptr<BKNetworkOperation> weak = operation;
    auto application = platform::Application::sharedApplication();
    const auto task = application->beginBackgroundTaskWithExpirationHandler([weak] {
        platform::DispatchQueue::main()->async([weak] {
            auto op = weak.lock();
            if (!op) return;
            platform::Application::BackgroundTaskIdentifier expired;
            {
                std::lock_guard lock(op->mutex_);
                expired = std::exchange(op->backgroundTaskId_, platform::Application::kBackgroundTaskInvalid);
            }
            if (expired != platform::Application::kBackgroundTaskInvalid)
                platform::Application::sharedApplication()->endBackgroundTask(expired);
            op->cancel();
        });
    });
    bool cancelled;
    std::string method;
    {
        std::lock_guard lock(mutex_);
        backgroundTaskId_ = task;
        // An operation cancelled or already finished before it started ends here without a
        // connection, and its background task is ended again.
        cancelled = isCancelled_ || state_ == OperationState::Finished;
        method = request_->HTTPMethod();
    }
    if (cancelled) {
        setState(OperationState::Finished);
        endBackgroundTask();
        return;
    }
    std::optional<Error> failure;
    // Only POST and PUT get a body here. GET and DELETE already carry their fields in the URL.
    if (method == "POST" || method == "PUT") {
        bool keepStream;
        bool multipart;
        {
            std::lock_guard lock(mutex_);
            // The caller's upload stream survives only when nothing else is to be posted.
            keepStream = request_->HTTPBodyStream() && fieldsToBePosted_.empty() && filesToBePosted_.empty() &&
                         dataToBePosted_.empty();
            multipart = !filesToBePosted_.empty() || !dataToBePosted_.empty();
        }
        if (multipart) {
            // With an error slot, a missing file makes the body fail instead of sending an empty
            // part; the failure is reported on the main queue below.
            auto body = makeMultipartBody(&failure);
            std::lock_guard lock(mutex_);
            if (body && body->hasFiles()) {
                // Files go from disk as the body is sent, never whole in memory.
                request_->setHTTPBodyStream(body->makeStream());
                multipartBody_ = body;
            } else if (body) {
                // A multipart body without files, only fields and data, goes as one in-memory
                // buffer.
                request_->setHTTPBody(body->data());
            }
        } else if (!keepStream) {
            Data body = bodyData();
            std::lock_guard lock(mutex_);
            request_->setHTTPBody(std::move(body));
        }
    }
    // Executing before the connection is handed to the main thread, so that
    // a connection that fails at once cannot be overtaken by this store.
    setState(OperationState::Executing);
    platform::DispatchQueue::main()->async([operation, failure] {
        std::shared_ptr<platform::URLConnection> connection;
        bool cancelledMeanwhile = false;
        {
            std::lock_guard lock(operation->mutex_);
            // If cancel or a failure has already finished the operation, the queued work does
            // nothing.
            if (operation->state_ != OperationState::Executing) return;
            if (operation->isCancelled_) {
                cancelledMeanwhile = true;
            } else if (!failure) {
                // The connection is created without starting, then scheduled on the main run loop
                // in the common modes before it starts, so every callback arrives on the main
                // thread.
                connection = platform::URLConnection::create(*operation->request_, operation, false);
                operation->connection_ = connection;
            }
        }
        if (cancelledMeanwhile) {
            operation->setState(OperationState::Finished);
            operation->endBackgroundTask();
            return;
        }
        // Nothing is sent for a body that cannot be made whole.
        if (failure) return operation->connectionDidFailWithError(nullptr, *failure);
        // When no connection could be made for the request, the caller gets a bad-URL error
        // carrying the request's URL.
        if (!connection) {
            const auto url = operation->readonlyRequest()->url();
            return operation->connectionDidFailWithError(
                nullptr, platform::URLConnection::urlError(Error::kURLErrorBadURL, url));
        }
        // Scheduling must come before start(), or the connection would have no run loop to deliver
        // its callbacks on.
        connection->scheduleInRunLoopForMode(platform::RunLoop::main(), platform::RunLoop::commonModes);
        connection->start();
        // A cancel from another thread may have missed the connection.
        bool stop;
        {
            std::lock_guard lock(operation->mutex_);
            stop = operation->isCancelled_;
        }
        if (stop) connection->cancel();
    });
}

// Clears every block, stream, the collected body and the auth handler before cancelling the
// connection, so nothing the caller registered runs afterwards. Streams are discarded, not
// committed. An operation not yet executing keeps its state with isCancelled_ set, and start()
// then finishes it at once.
void BKNetworkOperation::cancel() {
    std::shared_ptr<platform::URLConnection> connection;
    bool wasExecuting;
    std::vector<DownloadStream> streams;
    {
        std::lock_guard lock(mutex_);
        if (state_ == OperationState::Finished) return;
        responseBlocks_.clear();
        errorBlocks_.clear();
        uploadProgressChangedHandlers_.clear();
        downloadProgressChangedHandlers_.clear();
        streams.swap(downloadStreams_);
        connection = connection_;
        authHandler_ = nullptr;
        mutableData_.reset();
        downloadedDataSize_ = 0;
        isCancelled_ = true;
        cacheHandlingBlock_ = nullptr;
        wasExecuting = state_ == OperationState::Executing;
    }
    // The flag callers read (isCancelled) is up before the end is announced.
    platform::Operation::cancel();
    // The connection is cancelled outside the lock, because cancelling may call back into the
    // operation.
    if (connection) connection->cancel();
    closeDownloadStreams(streams);
    if (wasExecuting) setState(OperationState::Finished);
    endBackgroundTask();
}

// ---------------------------------------------------------------------------
// Request parts

std::string BKNetworkOperation::encodedPostDataString() const {
    // Handler, fields and encoding are copied under the lock and encoded outside it. A custom
    // handler takes precedence over the three built-in encodings.
    EncodingBlock handler;
    Value::Dictionary fields;
    PostDataEncoding encoding;
    {
        std::lock_guard lock(mutex_);
        handler = postDataEncodingHandler_;
        fields = fieldsToBePosted_;
        encoding = postDataEncoding_;
    }
    if (handler) return handler(fields);
    switch (encoding) {
    case UrlEncoded: return BKDictionaryEncoding::urlEncodedKeyValueString(fields);
    case Json: return BKDictionaryEncoding::jsonEncodedKeyValueString(fields);
    case Plist: return BKDictionaryEncoding::plistEncodedKeyValueString(fields);
    }
    return {};
}

// Builds, in order, one part per field, one per file and one per data entry, then the closing
// boundary. It also sets Content-Type with the boundary and Content-Length to the body's full
// length. With an error slot, a missing file stops the build and returns null.
std::shared_ptr<const BKMultipartBody> BKNetworkOperation::makeMultipartBody(std::optional<Error>* missingFile) {
    std::vector<FileEntry> files;
    Value::Dictionary fields;
    Text::Encoding encoding;
    {
        std::lock_guard lock(mutex_);
        files = filesToBePosted_;
        fields = fieldsToBePosted_;
        encoding = stringEncoding_;
    }
    // Files are measured now and read only as the body goes out.
    std::vector<std::uint64_t> sizes;
    for (const FileEntry& file : files) {
        // A directory counts as missing, as does a path whose size cannot be read.
        const auto size = platform::FileManager::isDirectory(file.filepath)
                              ? std::nullopt
                              : platform::FileManager::fileSize(file.filepath);
        if (!size) {
            // An empty part in its place would pass for the file.
            if (missingFile) {
                Error error =
                    Error::withDescription(std::string(Error::kURLErrorDomain), Error::kURLErrorFileDoesNotExist,
                                           "No file exists at " + file.filepath);
                error.setUserInfoValue(std::string(Error::kFilePathKey), file.filepath);
                *missingFile = std::move(error);
                return nullptr;
            }
            sizes.push_back(0);
            continue;
        }
        sizes.push_back(*size);
    }

    // A fresh random boundary: no field value or file can hold its line.
    const std::string boundary = MultipartText::randomBoundary(kBoundaryPrefix);
    auto body = std::make_shared<BKMultipartBody>();
    auto appendText = [&](std::string_view text) {
        // Boundary lines, part headers and field values are encoded in the operation's string
        // encoding. Text that encoding cannot represent goes in as its raw bytes.
        if (auto bytes = Text::encode(text, encoding, true)) {
            body->appendData(*bytes);
        } else {
            body->appendBytes(text);
        }
    };
    auto partHead = [&](const std::string& name, const std::string& filename, const std::string& mimeType) {
        appendText("--" + boundary + "\r\n");
        // Names and filenames are escaped, so a quote inside one cannot end the parameter. Line
        // breaks are removed from the MIME type, so it cannot add a header line of its own.
        appendText("Content-Disposition: form-data; name=\"" + MultipartText::escapeQuotedParameter(name) +
                   "\"; filename=\"" + MultipartText::escapeQuotedParameter(filename) + "\"\r\n");
        appendText("Content-Type: " + MultipartText::withoutLineBreaks(mimeType) + "\r\n");
        appendText("Content-Transfer-Encoding: binary\r\n\r\n");
    };
    // Every part ends with the one CR LF that belongs to the next boundary
    // line; a value is sent exactly as given.
    for (const auto& [key, value] : fields) {
        appendText("--" + boundary + "\r\n");
        appendText("Content-Disposition: form-data; name=\"" + MultipartText::escapeQuotedParameter(key) +
                   "\"\r\n\r\n");
        appendText(valueText(value) + "\r\n");
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Only the last path component is sent as the filename, so the local folders stay off the
        // wire.
        partHead(files[i].name, std::filesystem::path(files[i].filepath).filename().string(), files[i].mimetype);
        // Only the measured size goes in here; the file's bytes are read when the body is streamed
        // or flattened.
        body->appendFile(files[i].filepath, sizes[i]);
        body->appendBytes("\r\n");
    }
    {
        // The entries' bytes go into the body once, without a copy of the
        // list on the way.
        std::lock_guard lock(mutex_);
        // The entries are read under the lock straight from the list, since copying it would copy
        // every data buffer.
        for (const DataEntry& entry : dataToBePosted_) {
            partHead(entry.name, entry.name, entry.mimetype);
            body->appendData(entry.data);
            body->appendBytes("\r\n");
        }
    }
    // The closing boundary line ends in "--", which marks the last part.
    appendText("--" + boundary + "--\r\n");

    std::lock_guard lock(mutex_);
    request_->setValueForHTTPHeaderField(
        "multipart/form-data; charset=" + Text::charsetNameForEncoding(encoding) + "; boundary=" + boundary,
        "Content-Type");
    // The length counts every file at the size measured above, so it matches a stream that sends
    // exactly those sizes.
    request_->setValueForHTTPHeaderField(std::to_string(body->length()), "Content-Length");
    return body;
}

// Without files or data, the body is the encoded field string in the operation's string encoding,
// or its raw bytes if that encoding fails. With them, the whole multipart body is flattened into
// memory; start() takes this path only for bodies without attachments.
Data BKNetworkOperation::bodyData() {
    bool multipart;
    Text::Encoding encoding;
    {
        std::lock_guard lock(mutex_);
        multipart = !filesToBePosted_.empty() || !dataToBePosted_.empty();
        encoding = stringEncoding_;
    }
    if (!multipart) {
        const std::string text = encodedPostDataString();
        return Text::encode(text, encoding, true).value_or(Data(text.begin(), text.end()));
    }
    return makeMultipartBody(nullptr)->data();
}

// ---------------------------------------------------------------------------
// Connection callbacks

std::shared_ptr<platform::URLRequest> BKNetworkOperation::connectionWillSendRequestRedirectResponse(
    const std::shared_ptr<platform::URLConnection>&, const std::shared_ptr<platform::URLRequest>& request,
    const std::shared_ptr<platform::HTTPURLResponse>& redirectResponse) {
    // With no redirect response, or no request, the proposal is returned unchanged.
    if (!redirectResponse || !request) return request;
    // Each hop goes on from the request the previous hop sent (the
    // connection's proposal is that request at the new URL), never from the
    // operation's first one: a body a hop dropped stays dropped.
    auto next = request->copy();
    const int status = redirectResponse->statusCode();
    const std::string method = Text::uppercase(next->HTTPMethod());
    // Examples: a POST answered with 302 goes on as a GET without its body or body headers. A PUT
    // answered with 302 keeps its method and body. A 303 turns every method but HEAD into GET. 307
    // and 308 change nothing.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        // "See other", and a moved form: a plain retrieval of the new resource.
        next->setHTTPMethod("GET");
        next->setHTTPBody(std::nullopt);
        next->setHTTPBodyStream(nullptr);
        for (const char* field : {"Content-Type", "Content-Length", "Transfer-Encoding"})
            next->setValueForHTTPHeaderField(std::nullopt, field);
    }
    std::lock_guard lock(mutex_);
    // Origin is checked against the operation's first URL, which redirects never change. Once a
    // hop has dropped Authorization and Cookie, later hops start from that copy and stay without
    // them, even on returning to the first origin.
    if (!request_->url().isSameOrigin(next->url())) {
        // Credentials and cookies set by hand belong to the first server
        // only; a change of scheme also covers https -> http.
        next->setValueForHTTPHeaderField(std::nullopt, "Authorization");
        next->setValueForHTTPHeaderField(std::nullopt, "Cookie");
    }
    return next;
}

std::shared_ptr<platform::InputStream> BKNetworkOperation::connectionNeedNewBodyStream(
    const std::shared_ptr<platform::URLConnection>&, const std::shared_ptr<platform::URLRequest>&) {
    std::lock_guard lock(mutex_);
    // Only a multipart body can be made again, as a fresh stream over the same parts; any other
    // body gets no new stream.
    return multipartBody_ ? multipartBody_->makeStream() : nullptr;
}

bool BKNetworkOperation::credentialAllowedFor(const URLProtectionSpace& space) const {
    if (space.isProxy()) return false;
    std::lock_guard lock(mutex_);
    const platform::URL& own = request_->url();
    return Text::lowercase(space.host()) == Text::lowercase(own.host()) && space.port() == own.effectivePort() &&
           Text::lowercase(space.protocol().value_or("")) == Text::lowercase(own.scheme());
}

// Reads the certificate file at each challenge and uses the operation's password as the PKCS #12
// passphrase. The credential is created with permanent persistence. If the file cannot be read, or
// neither form loads, the challenge goes on without a credential.
void BKNetworkOperation::answerClientCertificate(
    const std::shared_ptr<platform::URLAuthenticationChallenge>& challenge) {
    const auto& sender = challenge->sender();
    std::string path;
    std::string password;
    {
        std::lock_guard lock(mutex_);
        path = clientCertificate_;
        password = password_.value_or("");
    }
    std::shared_ptr<platform::TLSIdentity> identity;
    if (auto bytes = platform::FileManager::contentsOfFile(path)) {
        // A PKCS #12 archive (with the operation's password, if any), or PEM
        // text holding the certificate and its key.
        identity = platform::TLSIdentity::fromPKCS12(*bytes, password);
        if (!identity) {
            const std::string text(bytes->begin(), bytes->end());
            identity = platform::TLSIdentity::fromPEM(text, text);
        }
    }
    if (!identity) return sender->continueWithoutCredentialForAuthenticationChallenge(challenge);
    sender->useCredentialForAuthenticationChallenge(
        platform::URLCredential::credentialWithIdentityCertificatesPersistence(
            identity, {identity->certificateDER()}, platform::URLCredential::Persistence::Permanent),
        challenge);
}

// Tried in order: a challenge that already failed gets no credential, so wrong credentials are not
// resent; the operation's user and password for a password scheme on its own server; the client
// certificate; server trust; the caller's handler; and finally the platform's default for a
// proxy's password challenge.
void BKNetworkOperation::connectionWillSendRequestForAuthenticationChallenge(
    const std::shared_ptr<platform::URLConnection>&,
    const std::shared_ptr<platform::URLAuthenticationChallenge>& challenge) {
    const auto& sender = challenge->sender();
    const URLProtectionSpace& space = challenge->protectionSpace();
    const std::string_view method = space.authenticationMethod();
    AuthBlock handler = authHandler();
    if (challenge->previousFailureCount() != 0)
        return sender->continueWithoutCredentialForAuthenticationChallenge(challenge);

    const bool passwordMethod = answersWithPassword(method);
    std::optional<std::string> user, password;
    std::string certificate;
    platform::URLCredential::Persistence persistence;
    {
        std::lock_guard lock(mutex_);
        user = username_;
        password = password_;
        certificate = clientCertificate_;
        persistence = credentialPersistence_;
    }
    if (passwordMethod && user && password && credentialAllowedFor(space)) {
        return sender->useCredentialForAuthenticationChallenge(platform::URLCredential(*user, *password, persistence),
                                                               challenge);
    }
    if (method == URLProtectionSpace::kAuthenticationMethodClientCertificate && !certificate.empty())
        return answerClientCertificate(challenge);
    if (method == URLProtectionSpace::kAuthenticationMethodServerTrust) {
        const auto& trust = space.serverTrust();
        // A space without a trust object counts as invalid, which falls through to the untrusted
        // branch.
        const auto result = trust ? trust->evaluate() : platform::ServerTrust::Result::Invalid;
        // A Confirm result goes on without a credential, so the evaluation itself decides.
        if (result == platform::ServerTrust::Result::Confirm)
            return sender->continueWithoutCredentialForAuthenticationChallenge(challenge);
        if (platform::ServerTrust::isTrustedResult(result))
            return sender->useCredentialForAuthenticationChallenge(platform::URLCredential::credentialForTrust(trust),
                                                                   challenge);
        // An untrusted server (self-signed, expired, another host): only
        // the caller may decide otherwise. By default the trust is left to
        // its evaluation, which refuses it: the load fails with its TLS error.
        if (handler) return handler(challenge);
        return sender->continueWithoutCredentialForAuthenticationChallenge(challenge);
    }
    if (handler) return handler(challenge);
    // A proxy's challenge the caller does not answer: the platform's own
    // answer (the stored credential, or the one the environment's proxy URL
    // carries).
    if (space.isProxy() && passwordMethod) return sender->performDefaultHandlingForAuthenticationChallenge(challenge);
    sender->continueWithoutCredentialForAuthenticationChallenge(challenge);
}

std::optional<platform::URLCredential> BKNetworkOperation::connectionCredentialForProtectionSpace(
    const std::shared_ptr<platform::URLConnection>&, const URLProtectionSpace& space,
    const std::optional<platform::URLCredential>& proposedCredential) {
    // Follows the challenge path's rules for password schemes. Own credentials go only to the
    // operation's own server. A proxy gets the proposed credential unless an auth handler is set;
    // otherwise no credential is given.
    if (!answersWithPassword(space.authenticationMethod())) return std::nullopt;
    const bool handled = authHandler() != nullptr;
    std::optional<std::string> user, password;
    platform::URLCredential::Persistence persistence;
    {
        std::lock_guard lock(mutex_);
        user = username_;
        password = password_;
        persistence = credentialPersistence_;
    }
    if (user && password && credentialAllowedFor(space)) return platform::URLCredential(*user, *password, persistence);
    if (space.isProxy() && !handled) return proposedCredential;
    return std::nullopt;
}

void BKNetworkOperation::connectionDidSendBodyDataTotalBytesWrittenTotalBytesExpectedToWrite(
    const std::shared_ptr<platform::URLConnection>&, std::int64_t, std::int64_t totalBytesWritten,
    std::int64_t totalBytesExpectedToWrite) {
    std::vector<ProgressBlock> blocks;
    {
        std::lock_guard lock(mutex_);
        if (state_ != OperationState::Executing) return;
        // A body sent from disk is a stream, whose length only the
        // operation knows.
        if (totalBytesExpectedToWrite <= 0 && multipartBody_)
            totalBytesExpectedToWrite = static_cast<std::int64_t>(multipartBody_->length());
        if (totalBytesExpectedToWrite <= 0) return;
        blocks = uploadProgressChangedHandlers_;
    }
    const double progress = static_cast<double>(totalBytesWritten) / static_cast<double>(totalBytesExpectedToWrite);
    for (const auto& block : blocks) block(progress);
}

void BKNetworkOperation::connectionDidReceiveResponse(const std::shared_ptr<platform::URLConnection>&,
                                                      const std::shared_ptr<platform::HTTPURLResponse>& response) {
    std::vector<DownloadStream> streams;
    std::string method;
    {
        std::lock_guard lock(mutex_);
        // Each response resets the collected body. With download streams the body is not kept in
        // memory at all, so responseData is empty for such operations.
        if (state_ != OperationState::Executing) return;
        response_ = response;
        responseReceived_ = true;
        // Tells connectionDidReceiveData to check the Range header once, at the first chunk of
        // this response.
        firstChunkPending_ = true;
        if (downloadStreams_.empty())
            mutableData_ = Data{};
        else
            mutableData_.reset();
        streams = downloadStreams_;
        method = request_->HTTPMethod();
    }
    for (const auto& entry : streams) {
        entry.stream->open();
        // A stream that cannot be opened aborts the load with its error, or with EIO when it gives
        // none.
        if (entry.stream->status() == platform::Stream::Status::Error) {
            return abortWithError(entry.stream->error().value_or(Error::fromErrno(EIO)));
        }
    }
    // Cache headers are filled only for a GET whose body stays in memory, since only such a body
    // can reach the cache.
    if (method == "GET" && streams.empty() && response) fillCacheHeaders(*response);
}

void BKNetworkOperation::fillCacheHeaders(const platform::HTTPURLResponse& response) {
    const auto lastModified = response.valueForHTTPHeaderField("Last-Modified");
    const auto eTag = response.valueForHTTPHeaderField("ETag");
    const auto contentType = response.valueForHTTPHeaderField("Content-Type");
    const platform::Date now = platform::Date::now();
    std::optional<platform::Date> expiry;
    // Images, and responses without Content-Type, get a default lifetime, longer when the response
    // has a validator. A max-age directive then sets its own expiry, and no-cache sets another;
    // the later directive wins. Example: "max-age=60, no-cache" gives the no-cache expiry.
    if (!contentType || Text::contains(*contentType, "image"))
        expiry =
            now.addingTimeInterval((eTag || lastModified) ? kImageExpiryWithValidators : kImageExpiryWithoutValidators);
    if (auto cacheControl = response.valueForHTTPHeaderField("Cache-Control")) {
        for (const std::string& directive : Text::split(*cacheControl, ",")) {
            if (Text::contains(directive, "max-age")) {
                const auto parts = Text::split(directive, "=");
                // A max-age without "=" counts as zero, so the entry expires at once.
                const double seconds = parts.size() > 1 ? static_cast<double>(Text::longLongValue(parts[1])) : 0;
                expiry = now.addingTimeInterval(seconds);
            }
            if (Text::contains(directive, "no-cache")) expiry = now.addingTimeInterval(kNoCacheExpiry);
        }
    }
    std::lock_guard lock(mutex_);
    // Operations without a cache dictionary, which means anything but GET, record nothing.
    if (!cacheHeaders_) return;
    if (expiry) (*cacheHeaders_)["Expires"] = Value(BKDateEncoding::rfc1123String(*expiry));
    if (lastModified) (*cacheHeaders_)["Last-Modified"] = Value(*lastModified);
    if (eTag) (*cacheHeaders_)["ETag"] = Value(*eTag);
}

// Loops because a stream may take fewer bytes than offered. A write of zero reports ENOSPC and a
// negative write reports EIO, unless the stream gives an error of its own.
std::optional<Error> BKNetworkOperation::writeFully(platform::OutputStream& stream, const Data& chunk) {
    std::size_t written = 0;
    while (written < chunk.size()) {
        const std::int64_t n = stream.write(chunk.data() + written, chunk.size() - written);
        if (n <= 0) {
            if (auto error = stream.error()) return error;
            return Error::withDescription(std::string(Error::kPOSIXErrorDomain), n == 0 ? ENOSPC : EIO,
                                          "The download stream did not take the data.");
        }
        written += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

void BKNetworkOperation::connectionDidReceiveData(const std::shared_ptr<platform::URLConnection>&, const Data& data) {
    std::vector<DownloadStream> streams;
    {
        std::lock_guard lock(mutex_);
        if (state_ != OperationState::Executing) return;
        if (firstChunkPending_) {
            firstChunkPending_ = false;
            // A resume offset counts only when the server answered with the
            // part asked for.
            if (response_ && response_->statusCode() == 206) {
                if (auto range = request_->valueForHTTPHeaderField("Range");
                    range && Text::hasPrefix(*range, "bytes=") && Text::hasSuffix(*range, "-")) {
                    // Takes the text between "bytes=" and the trailing "-": "bytes=1000-" has 11
                    // characters, so substr(6, 4) gives "1000".
                    startPosition_ = Text::longLongValue(range->substr(6, range->size() - 7));
                    downloadedDataSize_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, startPosition_));
                }
            }
        }
        // The body is kept in memory only when there are no streams; with streams it goes only to
        // them.
        if (downloadStreams_.empty()) {
            if (!mutableData_) mutableData_ = Data{};
            mutableData_->insert(mutableData_->end(), data.begin(), data.end());
        }
        streams = downloadStreams_;
    }
    for (const auto& entry : streams) {
        // The first failed write aborts the whole load, and the streams after it do not get this
        // chunk.
        if (auto error = writeFully(*entry.stream, data)) return abortWithError(*error);
    }
    std::vector<ProgressBlock> blocks;
    double progress = 0;
    {
        std::lock_guard lock(mutex_);
        // Checked again because the lock was released during the writes, and cancel or a failure
        // may have finished the operation meanwhile.
        if (state_ != OperationState::Executing) return;
        downloadedDataSize_ += data.size();
        const std::int64_t expected = response_ ? response_->expectedContentLength() : -1;
        if (expected > 0) {
            progress = static_cast<double>(downloadedDataSize_) / static_cast<double>(startPosition_ + expected);
            blocks = downloadProgressChangedHandlers_;
        }
    }
    for (const auto& block : blocks) block(progress);
}

// A DownloadFile throws away what it wrote, so its destination keeps its old contents; any other
// stream is only closed.
void BKNetworkOperation::closeDownloadStreams(const std::vector<DownloadStream>& streams) {
    // A download file that is merely closed keeps the destination as it was.
    for (const auto& entry : streams) {
        if (auto file = std::dynamic_pointer_cast<DownloadFile>(entry.stream)) {
            file->discard();
        } else {
            entry.stream->close();
        }
    }
}

// Commits every stream even after one fails, and returns the first error. A DownloadFile that
// fails without an error reports EIO.
std::optional<Error> BKNetworkOperation::commitDownloadStreams(const std::vector<DownloadStream>& streams) {
    std::optional<Error> failure;
    for (const auto& entry : streams) {
        if (auto file = std::dynamic_pointer_cast<DownloadFile>(entry.stream)) {
            std::optional<Error> error;
            if (!file->commit(&error) && !failure) failure = error.value_or(Error::fromErrno(EIO));
        } else {
            // A file that reports a failed write only when closed has not
            // taken the body either.
            entry.stream->close();
            if (entry.stream->status() == platform::Stream::Status::Error && !failure)
                failure = entry.stream->error().value_or(Error::fromErrno(EIO));
        }
    }
    return failure;
}

// Used for stream failures. The connection is cancelled first so no more data arrives, then
// finishOnce makes sure the error is reported only once.
void BKNetworkOperation::abortWithError(const Error& error) {
    std::shared_ptr<platform::URLConnection> connection;
    std::vector<DownloadStream> streams;
    {
        std::lock_guard lock(mutex_);
        if (state_ != OperationState::Executing) return;
        connection = connection_;
        streams = downloadStreams_;
        mutableData_.reset();
        downloadedDataSize_ = 0;
    }
    if (connection) connection->cancel();
    if (!finishOnce()) return;
    closeDownloadStreams(streams);
    operationFailedWithError(error);
    endBackgroundTask();
}

void BKNetworkOperation::connectionDidFinishLoading(const std::shared_ptr<platform::URLConnection>&) {
    // Keeps the operation alive until this method returns, even if a block lets go of the caller's
    // last reference.
    auto keep = self();
    std::vector<DownloadStream> streams;
    int status;
    std::shared_ptr<platform::HTTPURLResponse> response;
    {
        std::lock_guard lock(mutex_);
        if (state_ != OperationState::Executing) return;
        streams = downloadStreams_;
        response = response_;
        status = response_ ? response_->statusCode() : 0;
    }
    if (!finishOnce()) return;
    // A 2xx status commits the streams and succeeds. A 304 to the operation's own conditional
    // request, after a cached body was delivered, ends silently. Any other status fails with a
    // URL-domain error whose code is the status and whose user info is the response headers.
    const bool succeeded = status >= 200 && status <= 299;
    // Only a successful body replaces the files it was written for.
    std::optional<Error> fileError;
    if (succeeded) {
        fileError = commitDownloadStreams(streams);
    } else {
        closeDownloadStreams(streams);
    }
    if (fileError) {
        operationFailedWithError(*fileError);
    } else if (succeeded) {
        {
            std::lock_guard lock(mutex_);
            // Dropping the cached body makes no difference to responseData once finished, but
            // isCachedResponse now reports a fresh body.
            cachedResponse_.reset();
        }
        // The cache hears of the body before the response blocks run.
        notifyCache();
        operationSucceeded();
    } else if (status == 304 && isConditionalRequest() && isCachedResponse()) {
        // Our own revalidation: the cached body was already delivered.
    } else {
        // Every other final status is a failure the caller must hear of,
        // an unfollowed redirect included.
        operationFailedWithError(Error(std::string(Error::kURLErrorDomain), status,
                                       response ? response->allHeaderFields() : Value::Dictionary{}));
    }
    endBackgroundTask();
}

void BKNetworkOperation::connectionDidFailWithError(const std::shared_ptr<platform::URLConnection>&,
                                                    const Error& error) {
    auto keep = self();
    std::vector<DownloadStream> streams;
    {
        std::lock_guard lock(mutex_);
        if (state_ != OperationState::Executing) return;
        streams = downloadStreams_;
        mutableData_.reset();
        downloadedDataSize_ = 0;
    }
    if (!finishOnce()) return;
    closeDownloadStreams(streams);
    operationFailedWithError(error);
    endBackgroundTask();
}

void BKNetworkOperation::operationSucceeded() {
    std::vector<ResponseBlock> blocks;
    {
        std::lock_guard lock(mutex_);
        blocks = responseBlocks_;
    }
    auto operation = self();
    for (const auto& block : blocks) block(operation);
}

void BKNetworkOperation::operationFailedWithError(const Error& error) {
    std::vector<ErrorBlock> blocks;
    {
        std::lock_guard lock(mutex_);
        // The error is kept for error() and for the default notification's text, and the blocks
        // run outside the lock.
        error_ = error;
        blocks = errorBlocks_;
    }
    for (const auto& block : blocks) block(error);
    // The user is not looking at the application: tell them, when asked to.
    if (platform::Application::sharedApplication()->applicationState() == platform::Application::StateBackground)
        showLocalNotification();
}

// The caller's own notification, if set, is always shown. Otherwise a default one is shown only
// when the flag is set, with the error's description as its body and a localized "Dismiss" action.
void BKNetworkOperation::showLocalNotification() {
    std::shared_ptr<platform::LocalNotification> chosen;
    bool showDefault;
    std::optional<platform::Error> error;
    {
        std::lock_guard lock(mutex_);
        chosen = localNotification_;
        showDefault = shouldShowLocalNotificationOnError_;
        error = error_;
    }
    if (chosen) {
        platform::LocalNotificationCenter::presentLocalNotificationNow(*chosen);
        return;
    }
    if (!showDefault) return;
    platform::LocalNotification notification;
    notification.setAlertBody(error ? error->localizedDescription() : std::string());
    notification.setAlertAction(platform::Bundle::mainBundle()->localizedString("Dismiss", ""));
    platform::LocalNotificationCenter::presentLocalNotificationNow(notification);
}

std::shared_ptr<platform::LocalNotification> BKNetworkOperation::localNotification() const {
    std::lock_guard lock(mutex_);
    return localNotification_;
}

void BKNetworkOperation::setLocalNotification(std::shared_ptr<platform::LocalNotification> notification) {
    std::lock_guard lock(mutex_);
    localNotification_ = std::move(notification);
}

bool BKNetworkOperation::shouldShowLocalNotificationOnError() const {
    std::lock_guard lock(mutex_);
    return shouldShowLocalNotificationOnError_;
}

void BKNetworkOperation::setShouldShowLocalNotificationOnError(bool show) {
    std::lock_guard lock(mutex_);
    shouldShowLocalNotificationOnError_ = show;
}

// ---------------------------------------------------------------------------
// Results

std::string BKNetworkOperation::url() const {
    std::lock_guard lock(mutex_);
    return request_ ? request_->url().absoluteString() : std::string();
}

std::shared_ptr<platform::URLRequest> BKNetworkOperation::readonlyRequest() const {
    std::lock_guard lock(mutex_);
    // A copy, so callers cannot change the request the operation sends.
    return request_ ? request_->copy() : nullptr;
}

std::shared_ptr<platform::HTTPURLResponse> BKNetworkOperation::readonlyResponse() const {
    std::lock_guard lock(mutex_);
    return response_;
}

Value::Dictionary BKNetworkOperation::readonlyPostDictionary() const {
    std::lock_guard lock(mutex_);
    return fieldsToBePosted_;
}

std::string BKNetworkOperation::httpMethodOf(const platform::URLRequest& request) { return request.HTTPMethod(); }

std::string BKNetworkOperation::HTTPMethod() const {
    std::lock_guard lock(mutex_);
    return request_ ? httpMethodOf(*request_) : std::string();
}

int BKNetworkOperation::HTTPStatusCode() const {
    std::lock_guard lock(mutex_);
    return response_ ? response_->statusCode() : 0;
}

std::optional<Data> BKNetworkOperation::responseData() const {
    std::lock_guard lock(mutex_);
    // Once finished, gives the body collected in memory, which is empty when download streams took
    // it. Before that, gives the body delivered by setCachedData.
    if (state_ == OperationState::Finished) return mutableData_;
    return cachedResponse_;
}

std::optional<std::string> BKNetworkOperation::responseStringWithEncoding(Text::Encoding encoding) const {
    auto data = responseData();
    if (!data) return std::nullopt;
    return Text::decode(*data, encoding);
}

std::optional<std::string> BKNetworkOperation::responseString() const {
    return responseStringWithEncoding(stringEncoding());
}

std::shared_ptr<platform::Image> BKNetworkOperation::responseImage() const {
    auto data = responseData();
    if (!data) return nullptr;
    return platform::Image::imageWithData(*data);
}

std::optional<Value> BKNetworkOperation::responseJSON() const {
    auto data = responseData();
    if (!data) return std::nullopt;
    // The bytes are parsed as they are; the operation's string encoding plays no part here.
    return BKJSONSerialization::JSONObjectWithData(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

std::optional<Error> BKNetworkOperation::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::uint64_t BKNetworkOperation::downloadedDataSize() const {
    std::lock_guard lock(mutex_);
    return downloadedDataSize_;
}

std::int64_t BKNetworkOperation::startPosition() const {
    std::lock_guard lock(mutex_);
    return startPosition_;
}

std::optional<Data> BKNetworkOperation::cachedResponse() const {
    std::lock_guard lock(mutex_);
    return cachedResponse_;
}

std::shared_ptr<platform::URLConnection> BKNetworkOperation::connection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

platform::Application::BackgroundTaskIdentifier BKNetworkOperation::backgroundTaskId() const {
    std::lock_guard lock(mutex_);
    return backgroundTaskId_;
}

// Builds a curl command for logs, with every word shell-quoted and secret headers and fields
// hidden. With files or data attached, headers are left out, since curl -F writes its own
// multipart headers. Data entries are not listed.
std::string BKNetworkOperation::curlCommandLineString() const {
    std::lock_guard lock(mutex_);
    const std::string method = request_->HTTPMethod();
    std::string line = "curl -X " + shellQuote(method);
    if (filesToBePosted_.empty() && dataToBePosted_.empty()) {
        for (const auto& [name, value] : request_->allHTTPHeaderFields())
            line += " -H " + shellQuote(name + ": " + (isSecretHeader(name) ? kRedacted : valueText(value)));
    }
    line += " " + shellQuote(request_->url().absoluteString());
    if (method == "POST" || method == "PUT") {
        // Fields go as -d for a plain form and as -F once files are attached, matching how the
        // body is built.
        const std::string option = filesToBePosted_.empty() ? "-d" : "-F";
        for (const auto& [key, value] : fieldsToBePosted_)
            line += " " + option + " " + shellQuote(key + "=" + (isSecretField(key) ? kRedacted : valueText(value)));
        for (const FileEntry& file : filesToBePosted_)
            line += " -F " + shellQuote(file.name + "=@" + file.filepath + ";type=" + file.mimetype);
    }
    return line;
}

std::string BKNetworkOperation::description() const {
    // The current date, the curl line, then the response text when there is any.
    std::string text = Value(platform::Date::now()).description() + "\nRequest\n-------\n" + curlCommandLineString();
    if (auto response = responseString(); response && !response->empty())
        text += "\n--------\nResponse\n--------\n" + *response + "\n";
    return text;
}

// ---------------------------------------------------------------------------
// Freezing and copying

void BKNetworkOperation::encodeWithCoder(platform::KeyedArchiver& coder) const {
    // The state is always archived as Ready, so a revived operation starts over. The password is
    // never archived. The body stream is dropped, and start() rebuilds the body from the fields,
    // files and data.
    std::lock_guard lock(mutex_);
    // The request as it would be sent again, without a preemptive
    // credential: the archive lies in Caches, readable by anyone who can
    // read the home folder.
    auto request = request_->copy();
    request->setValueForHTTPHeaderField(std::nullopt, "Authorization");
    request->setValueForHTTPHeaderField(std::nullopt, "Proxy-Authorization");
    request->setHTTPBodyStream(nullptr);
    // With persistence None the password is not stored anywhere, and the revived operation comes
    // back with only its username.
    if (username_ && password_ && credentialPersistence_ != platform::URLCredential::Persistence::None) {
        platform::URLCredentialStorage::sharedCredentialStorage()->setCredentialForProtectionSpace(
            platform::URLCredential(*username_, *password_, credentialPersistence_),
            credentialSpaceFor(request_->url()));
    }

    Value::Array files;
    for (const FileEntry& file : filesToBePosted_)
        files.push_back(Value::makeDictionary(
            {{"filepath", Value(file.filepath)}, {"name", Value(file.name)}, {"mimetype", Value(file.mimetype)}}));
    Value::Array datas;
    for (const DataEntry& entry : dataToBePosted_)
        datas.push_back(Value::makeDictionary(
            {{"data", Value(entry.data)}, {"name", Value(entry.name)}, {"mimetype", Value(entry.mimetype)}}));

    coder.encodeInteger(encodingNumber(stringEncoding_), "stringEncoding");
    coder.encodeObject(std::optional<Value>(Value(uniqueId_)), "uniqueId");
    coder.encodeObject(request, "request");
    coder.encodeObject(response_, "response");
    coder.encodeObject(std::optional<Value>(Value(fieldsToBePosted_)), "fieldsToBePosted");
    coder.encodeObject(std::optional<Value>(Value(std::move(files))), "filesToBePosted");
    coder.encodeObject(std::optional<Value>(Value(std::move(datas))), "dataToBePosted");
    coder.encodeObject(username_ ? std::optional<Value>(Value(*username_)) : std::nullopt, "username");
    coder.encodeObject(std::optional<Value>(Value(clientCertificate_)), "clientCertificate");
    coder.encodeInt32(static_cast<std::int32_t>(OperationState::Ready), "state");
    coder.encodeBool(isCancelled_, "isCancelled");
    coder.encodeObject(mutableData_ ? std::optional<Value>(Value(*mutableData_)) : std::nullopt, "mutableData");
    coder.encodeInt64(static_cast<std::int64_t>(downloadedDataSize_), "downloadedDataSize");
    coder.encodeInt64(startPosition_, "startPosition");
    coder.encodeInteger(static_cast<std::int64_t>(credentialPersistence_), "credentialPersistence");
}

// Request and response are accepted only as their own classes, and the posted values only as plain
// property-list classes. A missing request marks the archive as corrupt and returns null; any
// other failed decode also returns null.
std::shared_ptr<BKNetworkOperation> BKNetworkOperation::initWithCoder(platform::KeyedUnarchiver& coder) {
    using platform::Coding;
    auto operation = std::make_shared<BKNetworkOperation>();
    const platform::KeyedUnarchiver::ClassList plain = {
        Coding::kStringClass, Coding::kNumberClass,     Coding::kDataClass, Coding::kDateClass,
        Coding::kArrayClass,  Coding::kDictionaryClass, Coding::kNullClass};
    auto request = coder.decodeObject("request", {platform::URLRequest::kClassName});
    auto requestObject = request ? request->objectAs<platform::URLRequest>() : nullptr;
    if (!requestObject) {
        coder.failWithError(Error::withDescription(std::string(platform::KeyedUnarchiver::kErrorDomain),
                                                   platform::KeyedUnarchiver::kReadCorruptError,
                                                   "A frozen operation without its request."));
        return nullptr;
    }
    auto response = coder.decodeObject("response", {platform::HTTPURLResponse::kClassName});
    auto fields = coder.decodeObject("fieldsToBePosted", plain);
    auto files = coder.decodeObject("filesToBePosted", plain);
    auto datas = coder.decodeObject("dataToBePosted", plain);
    auto username = coder.decodeString("username");
    auto uniqueId = coder.decodeString("uniqueId");
    auto certificate = coder.decodeString("clientCertificate");
    auto mutableData = coder.decodeData("mutableData");
    const auto encoding = coder.decodeInteger("stringEncoding");
    const auto state = coder.decodeInt32("state");
    const bool cancelled = coder.decodeBool("isCancelled");
    const auto downloaded = coder.decodeInt64("downloadedDataSize");
    const auto start = coder.decodeInt64("startPosition");
    const auto persistence = coder.decodeInteger("credentialPersistence");
    if (coder.failed()) return nullptr;

    {
        std::lock_guard lock(operation->mutex_);
        // Unknown encoding numbers come back as UTF8.
        operation->stringEncoding_ = encodingFromNumber(encoding);
        operation->uniqueId_ = uniqueId.value_or("");
        operation->request_ = requestObject;
        operation->response_ = response ? response->objectAs<platform::HTTPURLResponse>() : nullptr;
        if (fields && fields->isDictionary()) operation->fieldsToBePosted_ = *fields->dictionary();
        if (files && files->isArray()) {
            for (const Value& entry : *files->array()) {
                auto text = [&](const char* key) {
                    const Value* v = entry.find(key);
                    return v && v->isString() ? *v->string() : std::string();
                };
                operation->filesToBePosted_.push_back({text("filepath"), text("name"), text("mimetype")});
            }
        }
        if (datas && datas->isArray()) {
            for (const Value& entry : *datas->array()) {
                const Value* data = entry.find("data");
                const Value* name = entry.find("name");
                const Value* type = entry.find("mimetype");
                operation->dataToBePosted_.push_back({data && data->isData() ? *data->data() : Data{},
                                                      name && name->isString() ? *name->string() : std::string(),
                                                      type && type->isString() ? *type->string() : std::string()});
            }
        }
        operation->username_ = username;
        operation->clientCertificate_ = certificate.value_or("");
        operation->isCancelled_ = cancelled;
        operation->mutableData_ = mutableData;
        operation->downloadedDataSize_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, downloaded));
        operation->startPosition_ = start;
        // A persistence outside 0 to 2 falls back to ForSession.
        operation->credentialPersistence_ = persistence >= 0 && persistence <= 2
                                                ? static_cast<platform::URLCredential::Persistence>(persistence)
                                                : platform::URLCredential::Persistence::ForSession;
        if (operation->request_->HTTPMethod() == "GET") operation->cacheHeaders_ = Value::Dictionary{};
        // A revived operation takes no blocks, including those merged from an equal operation.
        operation->acceptsBlocks_ = false;
        // The password comes back from the credential storage, if the
        // persistence chosen kept it.
        if (username) {
            auto stored = platform::URLCredentialStorage::sharedCredentialStorage()->credentialsForProtectionSpace(
                credentialSpaceFor(operation->request_->url()));
            // The password is looked up by username in the same space encodeWithCoder wrote to; if
            // it is absent, only the username returns.
            if (auto it = stored.find(*username); it != stored.end()) operation->password_ = it->second.password();
        }
    }
    // Applies the archived state, which encodeWithCoder always writes as Ready.
    operation->setState(static_cast<OperationState>(state));
    // The base class's flag is raised as well, so isCancelled reads true and start() finishes the
    // operation without a connection.
    if (cancelled) operation->platform::Operation::cancel();
    return operation;
}

void BKNetworkOperation::registerCoding() {
    // The request and response classes an archive holds are registered along with the operation's
    // own class.
    platform::URLRequest::registerCoding();
    platform::URLResponse::registerCoding();
    platform::HTTPURLResponse::registerCoding();
    platform::CodingRegistry::registerClass<BKNetworkOperation>(kClassName);
}

// Copies the configuration, blocks, streams and results, sharing the same stream and block
// objects. The auth handler, state handler, connection, background task and the record of own
// headers are not copied.
std::shared_ptr<BKNetworkOperation> BKNetworkOperation::copy() const {
    auto operation = std::make_shared<BKNetworkOperation>();
    OperationState state;
    {
        std::lock_guard lock(mutex_);
        // Both locks can be held at once because the new operation is not yet shared, so nothing
        // else can hold its mutex.
        std::lock_guard other(operation->mutex_);
        operation->stringEncoding_ = stringEncoding_;
        operation->uniqueId_ = uniqueId_;
        operation->request_ = request_ ? request_->copy() : nullptr;
        operation->response_ = response_;
        operation->fieldsToBePosted_ = fieldsToBePosted_;
        operation->filesToBePosted_ = filesToBePosted_;
        operation->dataToBePosted_ = dataToBePosted_;
        operation->username_ = username_;
        operation->password_ = password_;
        operation->clientCertificate_ = clientCertificate_;
        operation->responseBlocks_ = responseBlocks_;
        operation->errorBlocks_ = errorBlocks_;
        operation->uploadProgressChangedHandlers_ = uploadProgressChangedHandlers_;
        operation->downloadProgressChangedHandlers_ = downloadProgressChangedHandlers_;
        operation->downloadStreams_ = downloadStreams_;
        operation->isCancelled_ = isCancelled_;
        operation->mutableData_ = mutableData_;
        operation->downloadedDataSize_ = downloadedDataSize_;
        operation->cachedResponse_ = cachedResponse_;
        operation->cacheHandlingBlock_ = cacheHandlingBlock_;
        operation->startPosition_ = startPosition_;
        operation->credentialPersistence_ = credentialPersistence_;
        operation->cacheHeaders_ = cacheHeaders_;
        operation->freezable_ = freezable_;
        operation->postDataEncoding_ = postDataEncoding_;
        operation->postDataEncodingHandler_ = postDataEncodingHandler_;
        state = state_;
    }
    // The state is set outside the locks, through setState, so the new operation announces it like
    // any other change.
    operation->setState(state);
    return operation;
}

}  // namespace clipora
