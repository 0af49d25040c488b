/*
 * Gives the request-level cache look-ups default bodies built from the URL-level ones, where a
 * request without a URL finds nothing. cachedResponseForRequest combines headers, body path and,
 * when asked, body bytes into one answer.
 */
#include "net/request/RQCacheDelegate.h"

#include "net/request/RQHTTPRequest.h"

namespace clipora {

std::optional<platform::HTTPHeaders> RQCacheDelegate::cachedResponseHeadersForRequest(RQHTTPRequest& request) {
    auto url = request.url();
    return url ? cachedResponseHeadersForURL(*url) : std::nullopt;
}

std::optional<platform::Data> RQCacheDelegate::cachedResponseDataForRequest(RQHTTPRequest& request) {
    auto url = request.url();
    return url ? cachedResponseDataForURL(*url) : std::nullopt;
}

std::optional<std::string> RQCacheDelegate::pathToCachedResponseDataForRequest(RQHTTPRequest& request) {
    auto url = request.url();
    return url ? pathToCachedResponseDataForURL(*url) : std::nullopt;
}

std::optional<RQCacheDelegate::CachedResponse> RQCacheDelegate::cachedResponseForRequest(RQHTTPRequest& request,
                                                                                         bool withBody) {
    auto headers = cachedResponseHeadersForRequest(request);
    auto path = pathToCachedResponseDataForRequest(request);
    // Headers and body path must both be found; finding only one of them counts as finding
    // nothing.
    if (!headers || !path) return std::nullopt;
    CachedResponse response{std::move(*headers), std::move(*path), std::nullopt, {}};
    if (withBody) {
        response.body = cachedResponseDataForRequest(request);
        // When the body was asked for but is missing, the whole answer is none rather than an
        // answer without bytes.
        if (!response.body) return std::nullopt;
    }
    return response;
}

// The default ignores the handed-out entry and always reports success.
bool RQCacheDelegate::refreshCachedResponseForRequest(RQHTTPRequest& request, const CachedResponse&, double maxAge) {
    storeResponseForRequestMaxAge(request, maxAge);
    return true;
}

void RQCacheDelegate::removeCachedResponsesChangedByRequest(RQHTTPRequest& request) {
    removeCachedDataForRequest(request);
}

}  // namespace clipora
