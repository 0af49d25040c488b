/*
 * Sends one HTTP request and waits for its reply on the calling thread. The get and post helpers
 * all end in sendMethodToBodyHeaderFieldsTimeoutIntervalUseWebView, which builds an uncached,
 * cookie-free request. It then either hands the request to an off-screen web view on the main
 * thread and returns null, or runs a URL connection with a TallyConnectionDelegate on the current
 * run loop until the delegate is done or the overall deadline passes. The delegate's response,
 * body and error then become one TallyHTTPResponse. The remaining helpers build query strings and
 * URLs.
 */
#include "analytics/TallyHTTPEater.h"

#include <chrono>

#include "analytics/TallyConnectionDelegate.h"
#include "analytics/TallyHTTPResponse.h"
#include "analytics/TallyUtil.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/uikit/WebView.h"
#include "platform/uikit/WebViewDelegate.h"

namespace clipora {

using namespace platform;

namespace {

std::optional<URL> toURL(const std::variant<URL, std::string>& url) {
    // Text that does not parse gives no URL; a URL is passed on as it is.
    if (const auto* text = std::get_if<std::string>(&url)) return URL::fromString(*text);
    return std::get<URL>(url);
}

std::string joinQuery(const Value::Dictionary& query, bool escape) {
    std::vector<std::string> pairs;
    // Pairs come in the dictionary's own iteration order, and each value is written through its
    // description(). Example: {"q": "x y"} gives "q=x y" unescaped, and the blank is
    // percent-encoded when escaping.
    for (const auto& [key, value] : query) {
        const std::string text = value.description();
        pairs.push_back(escape ? Text::percentEscape(key) + "=" + Text::percentEscape(text) : key + "=" + text);
    }
    return Text::join(pairs, "&");
}

// Keeps an off-screen web view alive until its load is over: nothing else
// holds it once the sender has returned. Main thread only.
class OffScreenLoad : public WebViewDelegate, public std::enable_shared_from_this<OffScreenLoad> {
public:
    static void start(const URLRequest& request) {
        auto load = std::make_shared<OffScreenLoad>();
        load->view_ = std::make_shared<WebView>(Rect{10, 10, 10, 10});
        load->view_->setDelegate(load);
        // The load is held in the list before it begins, so it and its view stay owned while
        // loadRequest runs and until finish() lets go.
        running().push_back(load);
        load->view_->loadRequest(request);
    }
    void webViewDidFinishLoad(const std::shared_ptr<WebView>&) override { finish(); }
    void webViewDidFailLoadWithError(const std::shared_ptr<WebView>&, const Error&) override { finish(); }

private:
    // Every load still running. It is touched only on the main thread, so it needs no lock.
    static std::vector<std::shared_ptr<OffScreenLoad>>& running() {
        static std::vector<std::shared_ptr<OffScreenLoad>> loads;
        return loads;
    }
    // Let go on a later turn of the main loop: the view is still inside the
    // callback that tells of the end.
    void finish() {
        // The captured pointer keeps this load alive until the erase runs; after the erase, the
        // lambda's copy is the last one.
        Thread::performOnMainThread([self = shared_from_this()] { std::erase(running(), self); }, false);
    }
    std::shared_ptr<WebView> view_;
};

}  // namespace

std::shared_ptr<TallyHTTPResponse> TallyHTTPEater::get(const std::variant<URL, std::string>& url) {
    return getHeaderFields(url, std::nullopt);
}

std::shared_ptr<TallyHTTPResponse> TallyHTTPEater::getHeaderFields(const std::variant<URL, std::string>& url,
                                                                   const std::optional<Value::Dictionary>& headers,
                                                                   std::size_t maxReplyLength) {
    const auto target = toURL(url);
    // Text that is no URL fails like a request the connection cannot make.
    if (!target)
        return TallyHTTPResponse::initWithBodyStatusCodeHeadersError(
            std::nullopt, 0, std::nullopt, URLConnection::urlError(Error::kURLErrorBadURL, std::nullopt));
    return sendMethodToBodyHeaderFieldsTimeoutIntervalUseWebView("GET", *target, std::nullopt, headers, kDefaultTimeout,
                                                                 false, maxReplyLength);
}

std::shared_ptr<TallyHTTPResponse> TallyHTTPEater::postBody(const URL& url, const Data& body) {
    return postBodyHeaderFields(url, body, std::nullopt);
}

std::shared_ptr<TallyHTTPResponse> TallyHTTPEater::postBodyHeaderFields(
    const URL& url, const Data& body, const std::optional<Value::Dictionary>& headers) {
    return sendMethodToBodyHeaderFieldsTimeoutIntervalUseWebView("POST", url, body, headers, kDefaultTimeout, false);
}

std::shared_ptr<TallyHTTPResponse> TallyHTTPEater::sendMethodToBodyHeaderFieldsTimeoutIntervalUseWebView(
    const std::string& method, const URL& url, const std::optional<Data>& body,
    const std::optional<Value::Dictionary>& headers, double timeoutSeconds, bool useWebView,
    std::size_t maxReplyLength) {
    TallyUtil::debugLog("TallyAnalytics: %@: %@", method, url.absoluteString());
    // Local and remote caches are both bypassed, and cookies are neither sent nor stored.
    URLRequest request(url, URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData, timeoutSeconds);
    if (headers) request.setAllHTTPHeaderFields(*headers);
    request.setHTTPMethod(method);
    request.setHTTPBody(body);
    request.setHTTPShouldHandleCookies(false);

    if (useWebView) {
        // Waits until the main thread has started the load, then returns null: the caller gets no
        // reply from this path.
        Thread::performOnMainThread([request] { OffScreenLoad::start(request); }, true);
        return nullptr;
    }

    auto delegate = std::make_shared<TallyConnectionDelegate>(maxReplyLength);
    auto connection = URLConnection::connectionWithRequestDelegate(request, delegate);
    auto loop = RunLoop::current();
    // Measured on the steady clock, so a change of wall time cannot move it. Example: a 20 s
    // time-out with a factor of 3 ends the exchange 60 s after this point, however steadily bytes
    // arrive.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(timeoutSeconds * kDeadlineFactor));
    while (!delegate->isDone()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // The connection's own time-out error becomes the outcome. The delegate is not yet
            // done here, so it takes that error.
            delegate->failWithError(connection->cancelForOwnTimeOut());
            break;
        }
        // Runs the loop for at most 200 ms, or less when the deadline is nearer, so isDone() and
        // the deadline are checked again at least that often.
        loop->runOnce(RunLoop::defaultMode,
                      std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(200)));
    }
    // takeBody hands the body over to the response and leaves the delegate with none.
    auto response =
        TallyHTTPResponse::initWithResponseBodyError(delegate->response(), delegate->takeBody(), delegate->error());
    // The description is built only for a line that is written.
    if (TallyUtil::isDebugLogEnabled())
        TallyUtil::debugLog("TallyAnalytics: HTTP Response[%@]", response->description());
    return response;
}

std::string TallyHTTPEater::queryDictionaryToString(const Value::Dictionary& query) { return joinQuery(query, false); }

std::string TallyHTTPEater::queryDictionaryToEscapedString(const Value::Dictionary& query) {
    return joinQuery(query, true);
}

std::optional<URL> TallyHTTPEater::urlWithProtocolHostPortPathQuery(
    const std::optional<std::string>& scheme, const std::optional<std::string>& host, int port,
    const std::optional<std::string>& path, const std::optional<std::variant<Value::Dictionary, std::string>>& query) {
    std::string text = scheme.value_or("http") + "://";
    if (host) text += *host;
    if (port != 0 && port != 80) text += Text::format(":%d", port);
    if (path) text += "/" + *path;
    if (query) {
        if (const auto* dictionary = std::get_if<Value::Dictionary>(&*query))
            text += "?" + queryDictionaryToString(*dictionary);
        else
            text += "?" + std::get<std::string>(*query);
    }
    return URL::fromString(text);
}

}  // namespace clipora
