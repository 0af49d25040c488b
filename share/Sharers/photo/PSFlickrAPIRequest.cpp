/*
 * Sends signed calls and photo uploads to the photo service over one reused PHHTTPRequest, with
 * this object as its delegate, and turns the replies into delegate messages. GET signs the
 * arguments into the URL, and POST sends them as a form body. An upload first writes a multipart
 * form to a temporary file and then streams that file. The file's path in uploadTempFilename_
 * marks an upload in progress: progress is reported only while it is set, and it is deleted on
 * success, failure, cancel or destruction. Replies are mapped from XML, and success is decided by
 * the rsp element's stat attribute.
 */
#include "share/Sharers/photo/PSFlickrAPIRequest.h"

#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UUID.h"
#include "share/Core/SXMultipartForm.h"
#include "share/Sharers/photo/PHHTTPRequest.h"
#include "share/Sharers/photo/PSXMLMapper.h"

namespace clipora {

using platform::Error;
using platform::FileManager;
using platform::Text;
using platform::Value;

PSFlickrAPIRequest::PSFlickrAPIRequest(std::shared_ptr<PSFlickrAPIContext> context)
    : context_(std::move(context)), HTTPRequest_(std::make_shared<PHHTTPRequest>()) {}

PSFlickrAPIRequest::~PSFlickrAPIRequest() {
    // The delegate is cleared before cancelling, so the transfer cannot call back into this object
    // while it is being destroyed.
    HTTPRequest_->setDelegate({});
    HTTPRequest_->cancelWithoutDelegateMessage();
    removeUploadFile();
}

std::shared_ptr<PSFlickrAPIRequest> PSFlickrAPIRequest::initWithAPIContext(
    std::shared_ptr<PSFlickrAPIContext> context) {
    auto request = std::make_shared<PSFlickrAPIRequest>(std::move(context));
    // The delegate slot is a weak_ptr and needs an existing shared owner, so it can only be filled
    // after make_shared, never inside the constructor.
    request->HTTPRequest_->setDelegate(std::static_pointer_cast<PHHTTPRequestDelegate>(request));
    return request;
}

double PSFlickrAPIRequest::requestTimeoutInterval() const { return HTTPRequest_->timeoutInterval(); }
void PSFlickrAPIRequest::setRequestTimeoutInterval(double seconds) { HTTPRequest_->setTimeoutInterval(seconds); }
bool PSFlickrAPIRequest::isRunning() const { return HTTPRequest_->isRunning(); }

Error PSFlickrAPIRequest::clientError(std::int64_t code, const std::optional<std::string>& reason) {
    Value::Dictionary info;
    if (reason) info[std::string(Error::kLocalizedFailureReasonKey)] = Value(*reason);
    return Error(kErrorDomain, code, std::move(info));
}

bool PSFlickrAPIRequest::callAPIMethodWithGETArguments(const std::string& method,
                                                       const std::optional<PSFlickrAPIContext::Arguments>& arguments) {
    if (isRunning()) return false;
    auto all = arguments.value_or(PSFlickrAPIContext::Arguments{});
    // Any "method" entry the caller passed is overwritten, so it is always signed together with
    // the other arguments.
    all["method"] = method;
    auto url = platform::URL::fromString(context_->RESTAPIEndpoint() + "?" + context_->signedQueryFromArguments(all));
    // HTTPRequest_ is reused, so a content type left over from an earlier POST or upload must be
    // cleared for a GET.
    HTTPRequest_->setContentType(std::nullopt);
    return HTTPRequest_->performMethodOnURLWithData(PHHTTPRequest::kMethodGET, url, std::nullopt);
}

bool PSFlickrAPIRequest::callAPIMethodWithPOSTArguments(const std::string& method,
                                                        const std::optional<PSFlickrAPIContext::Arguments>& arguments) {
    if (isRunning()) return false;
    auto all = arguments.value_or(PSFlickrAPIContext::Arguments{});
    all["method"] = method;
    auto url = platform::URL::fromString(context_->RESTAPIEndpoint());
    HTTPRequest_->setContentType(std::string("application/x-www-form-urlencoded"));
    return HTTPRequest_->performMethodOnURLWithData(PHHTTPRequest::kMethodPOST, url,
                                                    Text::toData(context_->signedQueryFromArguments(all)));
}

bool PSFlickrAPIRequest::uploadImageStreamSuggestedFilenameMIMETypeArguments(
    const std::shared_ptr<platform::InputStream>& imageStream, const std::optional<std::string>& filename,
    const std::string& mimeType, const std::optional<PSFlickrAPIContext::Arguments>& arguments) {
    if (isRunning() || context_->authToken().empty() || !imageStream) return false;

    SXMultipartForm form(platform::UUID::newUUIDString(), {.leadingLineEnd = false, .closingLineEnd = false});
    for (const auto& [name, value] : context_->signedArgumentComponentsFromArgumentsUseURIEscape(
             arguments.value_or(PSFlickrAPIContext::Arguments{}), false)) {
        form.addField(name, value);
    }
    // An absent or empty filename is replaced by a fresh UUID, so the form part always has a
    // filename.
    const std::string name = filename && !filename->empty() ? *filename : platform::UUID::newUUIDString();

    // Only one temporary upload file is tracked at a time, so any earlier one is deleted before
    // its path is replaced.
    removeUploadFile();
    const auto path = std::filesystem::path(FileManager::temporaryDirectory()) /
                      (std::string(kUploadFilePrefix) + "." + platform::UUID::newUUIDString());
    // The path is recorded before the file is written, so the failure branch below can delete a
    // partial file.
    uploadTempFilename_ = path.string();
    // A picture that cannot be read whole is not sent at all: the caller
    // reports the share failed.
    if (form.writeFileWithStreamedFile(path, "photo", name, {"Content-Type: " + mimeType}, *imageStream,
                                       kUploadChunkSize)) {
        removeUploadFile();
        return false;
    }
    // An unreadable size becomes 0, which sends no Content-Length. A size that does not fit in 32
    // bits becomes kUnknownSize below; for example, a 5 GiB file is sent without a length.
    const auto size = FileManager::fileSize(path.string()).value_or(0);
    HTTPRequest_->setContentType("multipart/form-data; boundary=" + form.boundary());
    const bool started = HTTPRequest_->performMethodOnURLWithInputStreamKnownContentSize(
        PHHTTPRequest::kMethodPOST, platform::URL::fromString(context_->uploadEndpoint()),
        platform::InputStream::withFile(path),
        size >= PHHTTPRequest::kUnknownSize ? PHHTTPRequest::kUnknownSize : static_cast<std::uint32_t>(size));
    // If the transfer did not start, no callback will come to delete the file, so it is deleted
    // here.
    if (!started) removeUploadFile();
    return started;
}

void PSFlickrAPIRequest::cancel() {
    HTTPRequest_->cancelWithoutDelegateMessage();
    removeUploadFile();
}

void PSFlickrAPIRequest::removeUploadFile() {
    if (!uploadTempFilename_) return;
    FileManager::removeItem(*uploadTempFilename_);
    uploadTempFilename_.reset();
}

void PSFlickrAPIRequest::httpRequestSentBytesTotal(PHHTTPRequest&, std::uint32_t sent, std::uint32_t total) {
    // Only an upload has a temporary file, so progress from GET and POST calls is not passed on.
    if (!uploadTempFilename_) return;
    if (auto delegate = delegate_.lock()) delegate->flickrAPIRequestImageUploadSentBytesTotalBytes(*this, sent, total);
}

void PSFlickrAPIRequest::httpRequestDidComplete(PHHTTPRequest& request) {
    // Holds a strong reference so that this object outlives the delegate calls below, even if the
    // delegate drops the last outside reference.
    auto keep = shared_from_this();
    auto mapped = PSXMLMapper::dictionaryMappedFromXMLData(request.getReceivedDataAndDetachFromRequest());
    const Value* rsp = mapped ? mapped->find("rsp") : nullptr;
    const Value* stat = rsp ? rsp->find("stat") : nullptr;
    auto delegate = delegate_.lock();
    // A call succeeds only when rsp carries stat equal to "ok". Any other reply, including one
    // that did not parse, takes the failure path.
    if (stat && stat->string() && *stat->string() == "ok") {
        removeUploadFile();
        if (delegate) delegate->flickrAPIRequestDidCompleteWithResponse(*this, *rsp);
        return;
    }
    // A service refusal, or a reply that did not map at all.
    const Value* err = rsp ? rsp->find("err") : nullptr;
    const Value* code = err ? err->find("code") : nullptr;
    const Value* message = err ? err->find("msg") : nullptr;
    std::optional<Error> error;
    // The service's code text is parsed into the error code; for example, code "98" with msg
    // "Invalid auth token" gives error 98 in the service domain, with that message as the reason.
    if (code && code->string() && !code->string()->empty()) {
        Value::Dictionary info;
        if (message && message->string() && !message->string()->empty()) {
            info[std::string(Error::kLocalizedFailureReasonKey)] = Value(*message->string());
        }
        error = Error(kServiceErrorDomain, Text::longLongValue(*code->string()), std::move(info));
    } else {
        // Without an error code there is nothing to report from the service, so the reply counts
        // as faulty.
        error = clientError(kFaultyReplyErrorCode, std::nullopt);
    }
    if (delegate) delegate->flickrAPIRequestDidFailWithError(*this, *error);
}

void PSFlickrAPIRequest::httpRequestDidFailWithError(PHHTTPRequest& request, const std::string& error) {
    auto keep = shared_from_this();
    // Maps the transport's error text to a client code: connection lost and timeout get their own
    // codes, and any other text, such as a response that was too large, becomes the unknown error.
    Error failure = error == PHHTTPRequest::kConnectionLostError
                        ? clientError(kConnectionErrorCode, "Network connection error")
                    : error == PHHTTPRequest::kTimeoutError ? clientError(kTimeoutErrorCode, "Request timeout")
                                                            : clientError(kUnknownErrorCode, "Unknown error");
    // The transport's own error goes beneath: it tells whether the call
    // or upload went out whole before it was lost.
    if (request.error()) failure.setUnderlyingError(*request.error());
    // Any upload file is deleted before the delegate hears of the failure, so the delegate may
    // start a new upload at once.
    removeUploadFile();
    if (auto delegate = delegate_.lock()) delegate->flickrAPIRequestDidFailWithError(*this, failure);
}

}  // namespace clipora
