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

}  // namespace clipora
