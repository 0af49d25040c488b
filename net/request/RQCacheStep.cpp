// The request engine's cache step: what a request takes from its cache
// before it is sent, what it sends as its conditions, how an answer from the
// cache reaches the caller, and what a method that changes the URL's answer
// does to the stored ones. A member of RQHTTPRequest kept apart so that the
// step reads alone; what is stored, fits and stays current is the cache's.
#include "net/request/RQHTTPRequest.h"

#include <array>
#include <utility>

#include "net/request/RQResponseHead.h"
#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/foundation/Text.h"

namespace clipora {

using platform::HTTPHeaders;
using platform::Text;

namespace {

// The conditions the engine adds from a stored entry, by the validator
// each carries; the bit marks it in cacheConditions_.
struct Condition {
    const char* field;
    const char* validator;
    unsigned bit;
};
constexpr std::array<Condition, 2> kConditions{
    {{"If-None-Match", "Etag", 1u}, {"If-Modified-Since", "Last-Modified", 2u}}};

// Methods that only read: their answers never change what a URL answers.
bool onlyReads(const std::string& method) {
    for (const char* safe : {"GET", "HEAD", "OPTIONS", "TRACE"})
        if (Text::equalsCaseInsensitive(method, safe)) return true;
    return false;
}

}  // namespace

void RQHTTPRequest::noteMethodForCache() {
    // Only GET requests read from or write to the cache; any method that
    // may change what the URL answers makes its stored answers old.
    const std::string method = requestMethod();
    changedByRequestCache_.set(onlyReads(method) ? std::weak_ptr<RQCacheDelegate>() : downloadCache_.get());
    if (method != "GET") setDownloadCache({});
}

bool RQHTTPRequest::useCacheBeforeSending(RQCacheDelegate& cache) {
    // Conditions left from an earlier attempt belong to that URL's entry.
    dropCacheConditions();
    const int policy = cachePolicy();
    if (cache.canUseCachedDataForRequest(*this)) {
        // Never loading, the cache answers whatever it holds; otherwise an
        // entry gone since the decision leaves the request to the server.
        if (useDataFromCache((policy & RQCacheDelegate::kDontLoad) ? CacheUse::Always : CacheUse::IfStored))
            return true;
    }
    if ((policy & RQCacheDelegate::kDoNotReadFromCache) ||
        !(policy & (RQCacheDelegate::kAskServerIfModifiedWhenStale | RQCacheDelegate::kAskServerIfModified)))
        return false;
    auto cached = cache.cachedResponseHeadersForRequest(*this);
    if (!cached) return false;
    unsigned added = 0;
    for (const auto& condition : kConditions) {
        // A condition the caller set is the caller's question, answered as
        // such.
        if (hasRequestHeader(condition.field)) continue;
        if (auto value = cached->value(condition.validator)) {
            addRequestHeaderValue(condition.field, *value);
            added |= condition.bit;
        }
    }
    cacheConditions_.store(added);
    return false;
}

void RQHTTPRequest::dropCacheConditions() {
    const unsigned added = cacheConditions_.exchange(0);
    if (!added) return;
    auto message = request_.get();
    std::lock_guard lock(propertyMutex_);
    for (const auto& condition : kConditions) {
        if (!(added & condition.bit)) continue;
        requestHeaders_.unlocked().remove(condition.field);
        if (message) message->removeHeaderField(condition.field);
    }
}

HTTPHeaders RQHTTPRequest::headersWithoutCacheConditions() const {
    HTTPHeaders headers = requestHeaders();
    const unsigned added = cacheConditions_.load();
    for (const auto& condition : kConditions) {
        if (added & condition.bit) headers.remove(condition.field);
    }
    return headers;
}

bool RQHTTPRequest::answeredByCache(int status) {
    auto cache = downloadCache();
    if (!cache) return false;
    // A 304 to the engine's own condition confirms its entry: the cache
    // answers, or the request is sent again when the entry is gone.
    if (status == 304 && cacheConditions_.load()) return true;
    return cache->canUseCachedDataForRequest(*this);
}

void RQHTTPRequest::noteAnswerForCache(int status) {
    if (status < 200 || status >= 400) return;
    if (auto cache = changedByRequestCache_.get().lock()) cache->removeCachedResponsesChangedByRequest(*this);
}

void RQHTTPRequest::answerFromCacheAfterExchange() {
    if (useDataFromCache(CacheUse::Revalidated)) return;
    // The entry the server confirmed went meanwhile (a cleared session, a
    // new store, another cache on the folder): the caller, who asked no
    // condition, is not handed a 304. Asked again without one, once.
    if (!resentForCache_.exchange(true)) {
        dropCacheConditions();
        startRequest();
        return;
    }
    useDataFromCache(CacheUse::Always);
}

bool RQHTTPRequest::useDataFromCache(CacheUse use) {
    auto keep = self();
    auto cache = downloadCache();
    auto requestURL = this->requestURL();
    auto mainReq = mainRequest();
    auto target = mainReq ? mainReq : keep;
    // One look-up: headers and body of the same entry.
    std::optional<RQCacheDelegate::CachedResponse> cached;
    if (cache && requestURL) cached = cache->cachedResponseForRequest(*this, target->downloadDestinationPath().empty());
    if (!cached && use != CacheUse::Always) return false;
    if (cached) {
        responseStatusCode_.store(200);
        didUseCachedResponse_.store(true);
        const auto length =
            RQResponseHead::contentLength(cached->headers.value("Content-Length").value_or("")).value_or(0);
        target->responseCookies_.set(
            platform::HTTPCookie::cookiesWithResponseHeaderFields(cached->headers, *requestURL));
        if (!target->downloadDestinationPath().empty()) {
            target->setDownloadDestinationPath(cached->bodyPath);
        } else {
            target->rawResponseData_.set(std::move(cached->body));
        }
        target->responseHeaders_.set(std::optional<HTTPHeaders>(std::move(cached->headers)));
        target->contentLength_.store(length);
        target->totalBytesRead_.store(length);
        target->parseStringEncodingFromHeaders();
        // Kept fresh only while it is the entry handed out here (its
        // version; the headers and body are the request's now).
        if (use == CacheUse::Revalidated) cache->refreshCachedResponseForRequest(*this, *cached, secondsToCache());
    }
    target->complete_.store(true);
    target->downloadComplete_.store(true);
    if (target->redirectCount() == 0) target->originalURL_.set(target->requestURL());
    target->progress_.updateIndicators();
    target->requestFinished();
    target->markAsFinished();
    if (mainReq) markAsFinished();
    return true;
}

}  // namespace clipora
