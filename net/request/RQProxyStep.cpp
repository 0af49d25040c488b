// The request engine's proxy step: which proxy, or proxy script, carries
// the request, and the fallbacks after it. A member of RQHTTPRequest kept
// apart so that the step reads alone; the script itself is fetched and run
// by RQProxyScriptLoader and RQProxyResolver.
#include "net/request/RQHTTPRequest.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "net/request/RQError.h"
#include "net/request/RQProxyScriptLoader.h"
#include "platform/foundation/Text.h"

namespace clipora {

using platform::HTTPReadStream;
using platform::Operation;
using platform::Text;
using platform::URL;

namespace {

// A PAC request runs beside the requests waiting for it: the shared queue
// grows by one while it runs.
void widenSharedQueue(int by) {
    // Never destroyed: a fetch may still end while the process exits.
    static std::mutex* lock = new std::mutex;
    std::lock_guard guard(*lock);
    auto queue = RQHTTPRequest::sharedQueue();
    queue->setMaxConcurrentOperationCount(queue->maxConcurrentOperationCount() + by);
}

// What a script's fetch came to, judged as every client of the script
// judges it: an error page or a portal's page is no script, and counts as
// a failed fetch (remembered only a short while) rather than a script that
// names no proxy (kept for every client for half an hour).
std::optional<std::string> fetchedScript(RQHTTPRequest& pac) {
    if (pac.error()) return std::nullopt;
    auto body = pac.responseString();
    if (!body) return std::nullopt;
    return platform::ProxySettings::pacScriptFromAnswer(pac.responseStatusCode(), std::move(*body));
}

}  // namespace

bool RQHTTPRequest::configureProxies() {
    if (isPACFileRequest() || !proxyHost().empty() || proxyPort() != 0) return true;
    if (PACurl()) {
        loadProxyScript();
        return false;
    }
    auto requestURL = this->requestURL();
    auto choice =
        requestURL ? RQProxyScriptLoader::systemChoice(*requestURL) : RQProxyScriptLoader::SystemChoice{{}, {}, true};
    if (choice.unavailable) {
        readStream_.set(std::shared_ptr<HTTPReadStream>());
        failWithError(
            RQError::make(RQError::kInternalError, "Unable to obtain information on proxy servers needed for request"));
        return false;
    }
    if (choice.scriptURL) {
        setPACurl(choice.scriptURL);
        loadProxyScript();
        return false;
    }
    useProxies(choice.proxies);
    return true;
}

void RQHTTPRequest::useProxies(const std::vector<platform::ProxyEntry>& proxies) {
    auto route = platform::ProxyEntry::transactionRoute(proxies);
    useProxy(route.front(), !proxies.empty() && proxies.front().type == platform::ProxyEntry::Type::HTTPS);
    route.erase(route.begin());
    fallbackProxies_.set(std::move(route));
}

void RQHTTPRequest::useProxy(const platform::HTTPProxy& proxy, bool tunnel) {
    if (proxy.isNone()) {
        setProxyHost("");
        setProxyPort(0);
        return;
    }
    setProxyType(proxy.type == platform::HTTPProxy::Type::SOCKS ? kProxyTypeSOCKS
                 : tunnel                                       ? kProxyTypeHTTPS
                                                                : kProxyTypeHTTP);
    setProxyHost(proxy.host);
    setProxyPort(proxy.port);
}

void RQHTTPRequest::noteProxyUsed(const HTTPReadStream& stream) {
    // A proxy further down the list answered: it is the one whose challenge
    // is answered and which a second attempt goes to first.
    auto route = fallbackProxies_.get();
    const platform::HTTPProxy used = stream.proxyUsed();
    auto found = std::find(route.begin(), route.end(), used);
    if (found == route.end()) return;
    const auto url = requestURL();
    useProxy(used, url && Text::lowercase(url->scheme()) == "https");
    route.erase(route.begin(), found + 1);
    fallbackProxies_.set(std::move(route));
}

void RQHTTPRequest::loadProxyScript() {
    auto pac = PACurl();
    auto requestURL = url();
    if (!pac || !requestURL) {
        startRequest();
        return;
    }
    std::weak_ptr<Operation> weak = weak_from_this();
    auto hop = [weak](std::function<void()> task) {
        if (auto request = std::static_pointer_cast<RQHTTPRequest>(weak.lock()))
            request->performOnRequestThread(std::move(task));
    };
    auto fetch = [weak](const URL& script, std::function<void(std::optional<std::string>)> arrived) {
        auto request = std::static_pointer_cast<RQHTTPRequest>(weak.lock());
        return request ? request->fetchProxyScript(script, std::move(arrived)) : std::function<void()>();
    };
    auto done = [weak](std::vector<platform::ProxyEntry> proxies) {
        auto request = std::static_pointer_cast<RQHTTPRequest>(weak.lock());
        if (!request) return;
        {
            std::lock_guard lock(request->cancelledLock_);
            if (request->isCancelled() || request->error()) return;
            request->useProxies(proxies);
        }
        request->startRequest();
    };
    pacLoader_ = RQProxyScriptLoader::start({*pac, *requestURL, timeOutSeconds(), runLoopMode()}, std::move(fetch),
                                            std::move(hop), std::move(done));
}

std::function<void()> RQHTTPRequest::fetchProxyScript(const URL& script,
                                                      std::function<void(std::optional<std::string>)> arrived) {
    auto pacRequest = requestWithURL(script);
    pacRequest->setIsPACFileRequest(true);
    pacRequest->setTimeOutSeconds(timeOutSeconds());
    pacRequest->setDownloadCache({});
    // The script's own URL answers, or the fetch failed: a redirect is
    // where a captive portal sends every request.
    pacRequest->setShouldRedirect(false);
    if (isSynchronous()) {
        pacRequest->startSynchronous();
        arrived(fetchedScript(*pacRequest));
        return nullptr;
    }
    pacRequest->setQueuePriority(platform::Operation::High);
    // The shared queue is one wider until the fetch has ended or been
    // cancelled, whichever comes first.
    auto widened = std::make_shared<std::atomic<bool>>(true);
    std::weak_ptr<RQHTTPRequest> weakPac = pacRequest;
    auto finished = [weakPac, widened, arrived] {
        auto pacReq = weakPac.lock();
        if (!pacReq) return;
        if (widened->exchange(false)) widenSharedQueue(-1);
        arrived(fetchedScript(*pacReq));
    };
    pacRequest->setCompletionBlock(finished);
    pacRequest->setFailedBlock(finished);
    widenSharedQueue(1);
    pacRequest->startAsynchronous();
    return [pacRequest, widened] {
        pacRequest->setCompletionBlock(nullptr);
        pacRequest->setFailedBlock(nullptr);
        pacRequest->cancel();
        if (widened->exchange(false)) widenSharedQueue(-1);
    };
}

}  // namespace clipora
