/*
 * Signs requests for the S3-style service and reads its XML replies. The process-wide keys and
 * host sit in one mutex-guarded record, and a request uses the shared keys only when it has none
 * of its own. Sending goes through main, then buildRequestHeaders, which builds a missing URL,
 * fills in keys and date, adds the subclass's S3Headers, collects every x-amz- header sent and
 * signs with the subclass's canonicalizedResource and stringToSignForHeadersResource. When the
 * reply finishes, requestFinished may parse it, and the parser callbacks can fail the request or
 * start a retry before the base class is told. New requests of the same class come from makeEmpty
 * plus copyS3SettingsTo.
 */
#include "net/request/RQS3Request.h"

#include <algorithm>
#include <mutex>

#include "net/request/RQError.h"
#include "net/request/RQS3Bucket.h"
#include "net/request/RQS3BucketObject.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Text.h"

namespace clipora {

using namespace platform;

namespace {

struct Shared {
    std::mutex mutex;
    std::optional<std::string> accessKey;
    std::optional<std::string> secretKey;
    std::string host = RQS3Request::kDefaultHost;
};

Shared& shared() {
    // Allocated once and never freed, so the shared keys stay readable from any thread until the
    // process ends. Every access goes through the mutex.
    static Shared* s = new Shared();
    return *s;
}

const DateFormatter& headerDateFormatter() {
    // thread_local gives each thread its own formatter, built on first use in that thread.
    thread_local const DateFormatter formatter("EEE, d MMM yyyy HH:mm:ss Z");
    return formatter;
}

const DateFormatter& replyDateFormatter() {
    thread_local const DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss'.000Z'");
    return formatter;
}

}  // namespace

std::string RQS3Bucket::description() const {
    // A missing creation date is passed as an empty Value.
    return Text::format("Name: %@ creationDate: %@ ownerID: %@ ownerName: %@", name,
                        creationDate ? Value(*creationDate) : Value(), ownerID, ownerName);
}

std::string RQS3BucketObject::description() const {
    return Text::format("Key: %@ lastModified: %@ ETag: %@ size: %llu ownerID: %@ ownerName: %@", key,
                        lastModified ? Value(*lastModified) : Value(), ETag, static_cast<unsigned long long>(size),
                        ownerID, ownerName);
}

RQS3Request::RQS3Request(std::optional<URL> url) : RQHTTPRequest(std::move(url)) {
    // Applies to every S3 request, subclasses included, since they all pass through this
    // constructor.
    setPersistentConnectionTimeoutSeconds(20);
}

void RQS3Request::setSharedAccessKey(std::optional<std::string> key) {
    std::lock_guard lock(shared().mutex);
    shared().accessKey = std::move(key);
}
std::optional<std::string> RQS3Request::sharedAccessKey() {
    std::lock_guard lock(shared().mutex);
    return shared().accessKey;
}
void RQS3Request::setSharedSecretAccessKey(std::optional<std::string> key) {
    std::lock_guard lock(shared().mutex);
    shared().secretKey = std::move(key);
}
std::optional<std::string> RQS3Request::sharedSecretAccessKey() {
    std::lock_guard lock(shared().mutex);
    return shared().secretKey;
}
std::string RQS3Request::S3Host() {
    std::lock_guard lock(shared().mutex);
    return shared().host;
}
void RQS3Request::setS3Host(std::string host) {
    std::lock_guard lock(shared().mutex);
    shared().host = std::move(host);
}

void RQS3Request::setDate(Date date) { setDateString(headerDateFormatter().stringFromDate(date)); }

std::optional<Date> RQS3Request::dateFromReplyString(const std::string& text) {
    return replyDateFormatter().dateFromString(text);
}

std::map<std::string, std::string> RQS3Request::S3Headers() const {
    std::map<std::string, std::string> headers;
    if (auto policy = accessPolicy(); !policy.empty()) headers["x-amz-acl"] = policy;
    return headers;
}

std::string RQS3Request::stringToSignForHeadersResource(const std::string& headers, const std::string& resource) {
    return Text::format("%@\n\n\n%@\n%@%@", requestMethod(), dateLineToSign(headers), headers, resource);
}

std::string RQS3Request::dateLineToSign(const std::string& signedHeaders) const {
    // The service takes the time from "x-amz-date" when it is sent (and
    // signed); the Date line is then empty, or the signatures differ.
    const bool amzDate =
        Text::hasPrefix(signedHeaders, "x-amz-date:") || Text::contains(signedHeaders, "\nx-amz-date:");
    // The first test catches x-amz-date as the first signed line, the second anywhere after. For
    // 'x-amz-acl:private\nx-amz-date:...' the second test matches and the Date line is empty.
    return amzDate ? std::string() : dateString();
}

Data RQS3Request::HMACSHA1withKeyForString(const std::string& key, const std::string& text) {
    return Digest::hmacSHA1(key, text);
}

std::string RQS3Request::stringByURLEncodingForS3Path(const std::optional<std::string>& path) {
    if (!path) return "/";
    std::string encoded = URL::percentEscapePath(*path, "~");
    // 'a.txt' becomes '/a.txt' and '/a.txt' stays as it is, so the result starts with exactly the
    // slash the path needs.
    if (encoded.empty() || encoded[0] != '/') encoded.insert(0, "/");
    return encoded;
}

std::optional<std::string> RQS3Request::bucketAddress(const std::string& bucket) const {
    const bool usable = !bucket.empty() && std::all_of(bucket.begin(), bucket.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
    if (!usable) return std::nullopt;
    return requestScheme() + "://" + bucket + "." + S3Host();
}

void RQS3Request::main() {
    // Built before the base class sends, so a request made without a URL has one when it starts.
    if (!url()) buildURL();
    RQHTTPRequest::main();
}

void RQS3Request::buildRequestHeaders() {
    if (!url()) buildURL();
    RQHTTPRequest::buildRequestHeaders();
    // Per-request keys win. An unset shared key leaves the key empty.
    if (accessKey().empty()) setAccessKey(sharedAccessKey().value_or(std::string()));
    if (secretAccessKey().empty()) setSecretAccessKey(sharedSecretAccessKey().value_or(std::string()));
    // A date already set, for instance through setDate, is kept, so the signed date and the header
    // agree.
    if (dateString().empty()) setDate(Date::now());
    addRequestHeaderValue("Date", dateString());

    const std::string resource = canonicalizedResource();
    // Added before the sent headers are read below, so these headers are signed along with the
    // caller's.
    for (const auto& [name, value] : S3Headers()) addRequestHeaderValue(name, value);
    // The service checks every "x-amz-" header it receives, those a caller
    // added (metadata, say) as much as our own: each is signed under its
    // lower-case name, in the order of those names, a repeated field's values
    // joined by commas, each value without its surrounding blanks.
    std::map<std::string, std::string> amzHeaders;
    const auto sent = requestHeaders();
    for (const auto& field : sent.fields()) {
        const std::string lower = Text::lowercase(field.name);
        if (!Text::hasPrefix(lower, "x-amz-")) continue;
        // Fields 'X-Amz-Meta-Tag: a' and 'x-amz-meta-tag: b' meet in one entry as
        // 'x-amz-meta-tag:a,b'. After the entry's first value, first is false for every later one.
        auto [entry, first] = amzHeaders.try_emplace(lower);
        for (const auto& value : field.values) {
            if (!first) entry->second += ",";
            entry->second += Text::trimSpacesAndTabs(value);
            first = false;
        }
    }
    std::string headersText;
    // The map keeps the lower-case names sorted, which gives the order the service signs in.
    for (const auto& [lower, value] : amzHeaders) headersText += lower + ":" + value + "\n";
    const std::string toSign = stringToSignForHeadersResource(headersText, resource);
    // The signature is the base64 of the HMAC-SHA1 of the text, keyed with the secret key. It goes
    // into 'AWS <access key>:<signature>'.
    const std::string signature = base64forData(HMACSHA1withKeyForString(secretAccessKey(), toSign));
    addRequestHeaderValue("Authorization", "AWS " + accessKey() + ":" + signature);
}

// --- Replies --------------------------------------------------------------------------

void RQS3Request::requestFinished() {
    auto headers = responseHeaders();
    const int status = responseStatusCode();
    const bool errorReply = status < 200 || status >= 300;
    // Only a Content-Type of exactly application/xml is parsed. A value with parameters, such as a
    // charset, is left unread.
    if (headers && headers->value("Content-Type") == std::optional<std::string>("application/xml") &&
        (errorReply || successReplyIsDocument()))
        parseResponseXML();
    // The reply failed the request (its failure is reported) or asked for a
    // second attempt, which is under way.
    if (error() || !complete()) return;
    RQHTTPRequest::requestFinished();
}

void RQS3Request::parseResponseXML() {
    auto body = responseData();
    // With no body there is nothing to read, and the request goes on to finish normally.
    if (!body || body->empty()) return;
    // Clears the reader's state from any earlier parse of this request.
    resetReader();
    // shared_from_this needs the request to be owned by a shared_ptr. The request itself receives
    // the parser's callbacks.
    RQXMLReplyReader::parse(*body, std::dynamic_pointer_cast<XMLParserDelegate>(shared_from_this()));
}

void RQS3Request::elementEnded(XMLParser& parser, const std::string& name) {
    if (name == "Code" && elementText() == "RequestTimeout") {
        // Parsing stops only when a retry has started. Otherwise it goes on, and a following
        // Message element fails the request.
        if (retryUsingNewConnection()) parser.abortParsing();
    } else if (name == "Message") {
        // Fails the request with code 2 and the element's text as its message. Stopping here keeps
        // later elements from adding a second error.
        failWithError(RQError::make(kServiceError, elementText()));
        parser.abortParsing();
    }
}

void RQS3Request::parserParseErrorOccurred(XMLParser&, const Error& parseError) {
    // An error set before, such as the service's message, is kept rather than replaced.
    if (error()) return;
    failWithError(RQError::make(kReplyUnreadable, "Parsing the resposnse failed", parseError));
}

// --- Copies -----------------------------------------------------------------------------

std::shared_ptr<RQS3Request> RQS3Request::makeEmpty(std::optional<URL> url) const {
    return std::make_shared<RQS3Request>(std::move(url));
}

void RQS3Request::copyS3SettingsTo(RQS3Request& other) const {
    // Copies only the keys, access policy and scheme. The date is not copied, so the new request
    // stamps its own when its headers are built.
    other.setAccessKey(accessKey());
    other.setSecretAccessKey(secretAccessKey());
    other.setAccessPolicy(accessPolicy());
    other.setRequestScheme(requestScheme());
}

std::shared_ptr<RQHTTPRequest> RQS3Request::makeRequestOfSameClass(std::optional<URL> url) const {
    // makeEmpty is virtual, so a subclass that overrides it gets a request of its own class.
    auto request = makeEmpty(std::move(url));
    copyS3SettingsTo(*request);
    return request;
}

}  // namespace clipora
