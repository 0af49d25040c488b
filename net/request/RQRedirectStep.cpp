// The request engine's redirect step: whether an answer sends the request
// elsewhere, and the request's move to the new URL. A member of RQHTTPRequest
// kept apart so that the step reads alone; what it applies (the target, the
// method kept, what stays with the old origin) is RQRedirectPolicy's.
#include "net/request/RQHTTPRequest.h"

#include "net/request/RQError.h"
#include "net/request/RQRedirectPolicy.h"

namespace clipora {

using platform::HTTPHeaders;
using platform::URL;

void RQHTTPRequest::noteRedirect(int status, const HTTPHeaders& headers, const URL& requestURL) {
    auto target =
        shouldRedirect() ? RQRedirectPolicy::target(status, headers.value("Location"), requestURL) : std::nullopt;
    if (target && !followsRedirectsToOtherOrigins() && !RQRedirectPolicy::sameOrigin(requestURL, target))
        target.reset();
    if (!target) return;
    auto keep = self();
    performOnMainThread([keep] { keep->requestRedirected(); });
    if (!RQRedirectPolicy::keepsMethod(status, shouldUseRFC2616RedirectBehaviour())) {
        setRequestMethod("GET");
        setPostBody(std::nullopt);
        setPostLength(0);
        setRequestHeaders(RQRedirectPolicy::headersKeptWhenBecomingGET(requestHeaders()));
        setHaveBuiltRequestHeaders(false);
    }
    redirectURL_.set(std::move(target));
    needsRedirect_.store(true);
    setRequestCookies({});
}

void RQHTTPRequest::redirectToURL(const URL& target) {
    redirectURL_.set(std::optional<URL>(target));
    auto keep = self();
    performOnRequestThread([keep] { keep->performRedirect(); });
}

void RQHTTPRequest::performRedirect() {
    auto keep = self();
    std::unique_lock lock(cancelledLock_);
    if (cancelled_.load() || error()) return;
    auto previous = url();
    auto target = redirectURL();
    if (!target) return;
    if (RQRedirectPolicy::leavesTLS(previous, target) && carriesBodyOrCredentials()) {
        // Following would send the body or the credentials in clear.
        needsRedirect_.store(false);
        complete_.store(true);
        failWithError(RQError::make(RQError::kInternalError,
                                    "The server redirected the request from https to plain http (" +
                                        target->absoluteString() +
                                        "); a request with a body or credentials is not sent in clear"));
        return;
    }
    setURL(target);
    complete_.store(true);
    needsRedirect_.store(false);
    const int count = redirectCount_.fetch_add(1) + 1;
    if (!RQRedirectPolicy::sameOrigin(previous, target)) {
        // Nothing meant for the old origin travels to the new one: its
        // credentials and cookies stay behind; session credentials for the
        // new origin are applied again by the next attempt.
        {
            std::lock_guard propertyLock(propertyMutex_);
            RQRedirectPolicy::removeOriginBoundHeaders(requestHeaders_.unlocked());
            challenges_.forgetServerAnswerLocked();
        }
    }
    if (haveBuiltRequestHeaders()) {
        // Headers were kept (307): the cookies are those of the new URL.
        {
            std::lock_guard propertyLock(propertyMutex_);
            requestHeaders_.unlocked().remove("Cookie");
        }
        applyCookieHeader();
    }
    if (count <= RQRedirectPolicy::kMaximumRedirects) {
        lock.unlock();
        main();
    } else {
        failWithError(RQError::tooManyRedirects());
        complete_.store(true);
    }
}

}  // namespace clipora
