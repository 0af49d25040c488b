#pragma once

#include <optional>
#include <string>

#include "platform/cfnetwork/HTTPHeaders.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace clipora {

class RQHTTPRequest;

// How a request talks to a response cache. Policy bits (a request's
// cachePolicy and a cache's defaultCachePolicy): 1 never read, 2 never
// write, 4 use fresh data else revalidate, 8 always revalidate, 16 use any
// stored data, 32 never load from the network, 64 fall back to stored data
// after a failed load. Storage policy: 0 session store, else permanent.
class RQCacheDelegate {
public:
    enum Policy : int {
        kUseDefaultCachePolicy = 0,
        kDoNotReadFromCache = 1,
        kDoNotWriteToCache = 2,
        kAskServerIfModifiedWhenStale = 4,
        kAskServerIfModified = 8,
        kOnlyLoadIfNotCached = 16,
        kDontLoad = 32,
        kFallbackToCacheIfLoadFails = 64,
    };

    // One stored answer handed out whole: the headers and the body of the
    // same entry, and what identifies that entry as it was.
    struct CachedResponse {
        platform::HTTPHeaders headers;
        std::string bodyPath;
        // The body's bytes, read under the same look-up when asked for.
        std::optional<platform::Data> body;
        // Which version of the entry this is; empty when the cache cannot
        // tell (a refresh then stores the answer again).
        std::string version;
    };

    virtual ~RQCacheDelegate() = default;

    virtual int defaultCachePolicy() const = 0;
    virtual bool canUseCachedDataForRequest(RQHTTPRequest& request) = 0;
    virtual void removeCachedDataForRequest(RQHTTPRequest& request) = 0;
    virtual bool isCachedDataCurrentForRequest(RQHTTPRequest& request) = 0;
    // maxAge in seconds, 0 for none.
    virtual void storeResponseForRequestMaxAge(RQHTTPRequest& request, double maxAge) = 0;
    virtual std::optional<platform::HTTPHeaders> cachedResponseHeadersForURL(const platform::URL& url) = 0;
    virtual std::optional<platform::Data> cachedResponseDataForURL(const platform::URL& url) = 0;
    virtual std::optional<std::string> pathToCachedResponseDataForURL(const platform::URL& url) = 0;
    virtual std::optional<std::string> pathToCachedResponseHeadersForURL(const platform::URL& url) = 0;
    // The stored answer for the request as it is about to be sent. A cache
    // that keeps answers apart by the credentials a request carries looks
    // them up here; by default they are the URL's.
    virtual std::optional<platform::HTTPHeaders> cachedResponseHeadersForRequest(RQHTTPRequest& request);
    virtual std::optional<platform::Data> cachedResponseDataForRequest(RQHTTPRequest& request);
    virtual std::optional<std::string> pathToCachedResponseDataForRequest(RQHTTPRequest& request);
    virtual std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(RQHTTPRequest& request) = 0;
    virtual std::optional<std::string> pathToStoreCachedResponseDataForRequest(RQHTTPRequest& request) = 0;
    virtual void clearCachedResponsesForStoragePolicy(int storagePolicy) = 0;

    // The stored answer for the request in one look-up, with its body's
    // bytes when `withBody`. By default from the three look-ups above.
    virtual std::optional<CachedResponse> cachedResponseForRequest(RQHTTPRequest& request, bool withBody);
    // After the server confirmed `handedOut` (a 304 to the request's own
    // condition; its headers and body may have gone to the request, its
    // version stays): keeps it fresh again, with `maxAge` as for a store. False
    // when the entry is no longer the one handed out (replaced or removed
    // meanwhile), which is then left as it is. By default stores the
    // request's answer again.
    virtual bool refreshCachedResponseForRequest(RQHTTPRequest& request, const CachedResponse& handedOut,
                                                 double maxAge);
    // A method that may change what the URL answers (POST, PUT, DELETE...)
    // got a non-error answer: what is stored for the URL is no longer
    // current. By default removes the request's entry.
    virtual void removeCachedResponsesChangedByRequest(RQHTTPRequest& request);
};

}  // namespace clipora
