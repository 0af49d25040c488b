/*
 * Runs one HTTP exchange over a platform URL connection. The factory stores the URL, optional
 * body, delegate, finished callback and method, and may start the request at once. The connection
 * callbacks collect the response headers and body bytes, up to a size cap shared by all requests.
 * finish() runs once per start: it marks success for a 200 or 201 status that stayed within the
 * cap, then calls the callback while the delegate is still alive.
 */
#include "share/Core/SXRequest.h"

#include <atomic>

#include "platform/cfnetwork/HTTPURLResponse.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/Text.h"

namespace clipora {

namespace {

// A function-local static, so the shared cap is created on first use; atomic, so any thread may
// read or change it.
std::atomic<std::size_t>& maxLength() {
    static std::atomic<std::size_t> length{SXRequest::kDefaultMaxResponseLength};
    return length;
}

}  // namespace

std::size_t SXRequest::maxResponseLength() { return maxLength().load(); }
void SXRequest::setMaxResponseLength(std::size_t bytes) { maxLength().store(bytes); }

std::shared_ptr<SXRequest> SXRequest::initWithURLParamsDelegateIsFinishedSelectorMethodAutostart(
    const platform::URL& url, std::optional<std::string> params, std::weak_ptr<void> delegate,
    FinishedSelector isFinishedSelector, std::string method, bool autostart) {
    auto request = std::make_shared<SXRequest>();
    request->url_ = url;
    request->params_ = std::move(params);
    request->delegate_ = std::move(delegate);
    request->isFinishedSelector_ = std::move(isFinishedSelector);
    request->method_ = std::move(method);
    if (autostart) request->start();
    return request;
}

// Clears every outcome of an earlier run, so start() may be called again; with no URL it finishes
// at once with status 0, so success stays false and the callback still runs.
void SXRequest::start() {
    data_.clear();
    result_.reset();
    error_.reset();
    success_ = false;
    tooLarge_ = false;
    finished_ = false;
    if (!url_) {
        finish();
        return;
    }
    platform::URLRequest request(*url_, platform::URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData,
                                 kTimeout);
    if (!headerFields_.empty()) request.setAllHTTPHeaderFields(headerFields_);
    // Only a missing body means GET: an empty one (a check-in) keeps the
    // method and goes out with "Content-Length: 0".
    if (params_) {
        request.setHTTPMethod(method_);
        request.setHTTPBody(platform::Text::toData(*params_));
    }
    connection_ = platform::URLConnection::connectionWithRequestDelegate(request, shared_from_this());
}

void SXRequest::cancel() {
    if (connection_) connection_->cancel();
    connection_.reset();
}

void SXRequest::cancelForOwnTimeOut() {
    if (!connection_) return;
    // The connection supplies the timeout error; dropping the response makes any later finish()
    // see status 0.
    error_ = connection_->cancelForOwnTimeOut();
    connection_.reset();
    response_.reset();
}

void SXRequest::connectionDidReceiveResponse(const std::shared_ptr<platform::URLConnection>&,
                                             const std::shared_ptr<platform::HTTPURLResponse>& response) {
    response_ = response;
    headers_ = response ? response->allHeaderFields() : platform::Value::Dictionary{};
    // A later response starts the body afresh, so bytes from an earlier one are never mixed in.
    data_.clear();
}

void SXRequest::connectionDidReceiveData(const std::shared_ptr<platform::URLConnection>& connection,
                                         const platform::Data& data) {
    // With a 1000-byte cap, 900 held plus 200 arriving is 1100, which is over the cap, so the
    // transfer stops and success is false; exactly 1000 is still accepted.
    if (data_.size() + data.size() > maxResponseLength()) {
        // A broken or hostile peer must not fill the memory.
        tooLarge_ = true;
        connection->cancel();
        connection_.reset();
        finish();
        return;
    }
    data_.insert(data_.end(), data.begin(), data.end());
}

void SXRequest::connectionDidFinishLoading(const std::shared_ptr<platform::URLConnection>&) {
    connection_.reset();
    finish();
}

void SXRequest::connectionDidFailWithError(const std::shared_ptr<platform::URLConnection>&,
                                           const platform::Error& error) {
    error_ = error;
    connection_.reset();
    response_.reset();
    finish();
}

void SXRequest::finish() {
    if (finished_) return;
    finished_ = true;
    // Holds the request alive in case the callback drops the last other reference to it.
    auto keep = shared_from_this();
    int status = response_ ? response_->statusCode() : 0;
    success_ = !tooLarge_ && (status == 200 || status == 201);
    if (isFinishedSelector_ && !delegate_.expired()) isFinishedSelector_(keep);
}

const std::string& SXRequest::getResult() {
    // Built from the bytes on first call and cached; start() clears the cache.
    if (!result_) result_ = std::string(data_.begin(), data_.end());
    return *result_;
}

}  // namespace clipora
