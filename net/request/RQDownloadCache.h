#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/request/RQCacheDelegate.h"
#include "platform/cfnetwork/HTTPHeaders.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace clipora {

class RQHTTPRequest;

// The request engine's response cache on disk.
//
// Under its storage path it keeps two stores side by side, "SessionStore"
// (emptied whenever a cache is given the path, so it lasts one launch) and
// "PermanentStore"; a request's cacheStoragePolicy picks one (0: session).
// Each response is two files named by the request's key: "<key>.cachedheaders",
// the response headers as a property list, and "<key>.<extension>", the
// body (inflated when it came compressed). The key is the URL's, joined
// with the credentials the request carries (RQHTTPRequest::credentialHeaders:
// Authorization, Cookie, every X-Auth- field...): an answer given to one
// credential is never handed to a request with another one or with none.
// The look-ups by URL alone see the answers to requests without credentials.
//
// What is stored: only complete 200 answers, never one whose Cache-Control
// carries "no-store" or "no-cache" (or whose Pragma carries "no-cache")
// while shouldRespectCacheControlHeaders() is on, never one with "Vary: *",
// and never the cookies a response set (Set-Cookie and Set-Cookie2 are left
// out of the stored headers). The stored Content-Length is the stored
// body's length, the body's SHA-256 is kept as "X-RQHTTPRequest-Body-SHA256"
// and the time of storing as "X-RQHTTPRequest-Fetch-date".
//
// An answer that names request fields in its Vary (Accept-Encoding aside:
// bodies are stored inflated) keeps the SHA-256 of the values the request
// sent in those fields ("X-RQHTTPRequest-Vary-SHA256", so that no value,
// an API key say, is written out in clear). It answers only a request that
// sends the same values; another request is asked for at the server and
// its answer replaces the entry. The look-ups by URL alone do not look at
// Vary.
//
// An entry is replaced so that a process killed at any moment leaves the
// old entry, the new one or none: the old header file goes first, the body
// is put in place whole (written under a hidden name, then renamed), and
// the new header file, which names the body by its length and digest, is
// put in place last, the same way. Nothing is flushed to disk: what a
// power loss may leave is caught as follows. Every look-up
// answers only a whole entry: a header file whose body is missing, has
// another length than its Content-Length or another digest than the one
// recorded, and a body without a header file, are no entry and are
// removed. (Entries of earlier versions carry no digest; their length must
// match.) A body's digest is checked once per process while the file stays
// the same.
//
// Every operation holds accessLock() (recursive: the look-ups call the path
// operations) for its work on the files and may be called from any thread. Setting up or clearing the
// folders throws platform::Exception when the file system refuses
// ("FileExistsAtCachePath", "FailedToCreateCacheDirectory",
// "FailedToTraverseCacheDirectory", "FailedToRemoveCacheFile"); failures
// while writing an entry are ignored and leave no entry behind.
class RQDownloadCache : public RQCacheDelegate, public std::enable_shared_from_this<RQDownloadCache> {
public:
    static constexpr const char* kSessionStoreName = "SessionStore";
    static constexpr const char* kPermanentStoreName = "PermanentStore";
    static constexpr const char* kHeadersExtension = "cachedheaders";
    static constexpr const char* kFetchDateHeader = "X-RQHTTPRequest-Fetch-date";
    static constexpr const char* kBodyDigestHeader = "X-RQHTTPRequest-Body-SHA256";
    static constexpr const char* kVaryDigestHeader = "X-RQHTTPRequest-Vary-SHA256";

    // One cache for the process, made on first use with its storage in
    // "RQHTTPRequestCache" inside the Caches folder.
    static std::shared_ptr<RQDownloadCache> sharedCache();

    // No storage path yet; default policy 4.
    RQDownloadCache();

    std::optional<std::string> storagePath() const;
    // Empties the session store of the path held so far, keeps the new path,
    // makes its folders and empties its session store.
    void setStoragePath(const std::string& path);

    int defaultCachePolicy() const override;
    // 0 stands for the default, 4.
    void setDefaultCachePolicy(int policy);

    bool shouldRespectCacheControlHeaders() const;
    void setShouldRespectCacheControlHeaders(bool value);

    std::shared_ptr<std::recursive_mutex> accessLock() const;
    void setAccessLock(std::shared_ptr<std::recursive_mutex> lock);

    // --- RQCacheDelegate ---
    bool canUseCachedDataForRequest(RQHTTPRequest& request) override;
    // Deletes the URL's header and body files when they make a whole entry
    // (a part of one is removed by the look-up itself).
    void removeCachedDataForRequest(RQHTTPRequest& request) override;
    bool isCachedDataCurrentForRequest(RQHTTPRequest& request) override;
    void storeResponseForRequestMaxAge(RQHTTPRequest& request, double maxAge) override;
    std::optional<platform::HTTPHeaders> cachedResponseHeadersForURL(const platform::URL& url) override;
    std::optional<platform::Data> cachedResponseDataForURL(const platform::URL& url) override;
    // The session store's file when it belongs to a whole entry there, else
    // the permanent store's.
    std::optional<std::string> pathToCachedResponseDataForURL(const platform::URL& url) override;
    std::optional<std::string> pathToCachedResponseHeadersForURL(const platform::URL& url) override;
    // The file in the store the request's storage policy names.
    std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(RQHTTPRequest& request) override;
    std::optional<std::string> pathToStoreCachedResponseDataForRequest(RQHTTPRequest& request) override;
    std::optional<platform::HTTPHeaders> cachedResponseHeadersForRequest(RQHTTPRequest& request) override;
    std::optional<platform::Data> cachedResponseDataForRequest(RQHTTPRequest& request) override;
    std::optional<std::string> pathToCachedResponseDataForRequest(RQHTTPRequest& request) override;
    void clearCachedResponsesForStoragePolicy(int storagePolicy) override;
    // Headers and body of one whole entry that fits the request, taken under
    // one hold of the lock; its version names both files as they are.
    std::optional<CachedResponse> cachedResponseForRequest(RQHTTPRequest& request, bool withBody) override;
    // Writes the entry's header file again (a new fetch date, `maxAge`)
    // only while the entry is the version handed out and its validators are
    // the ones the request sent; the body is neither copied nor read.
    bool refreshCachedResponseForRequest(RQHTTPRequest& request, const CachedResponse& handedOut,
                                         double maxAge) override;
    // Removes the URL's entries in both stores: the one of the URL alone and
    // the one of the credentials the request carried.
    void removeCachedResponsesChangedByRequest(RQHTTPRequest& request) override;

    // Whether the response's Cache-Control and Pragma directives allow
    // keeping it: no "no-store" and no "no-cache", in any case and in any
    // place of the comma-separated list.
    static bool serverAllowsResponseCachingForRequest(RQHTTPRequest& request);
    static bool serverAllowsResponseCachingForHeaders(const platform::HTTPHeaders& headers);
    // MD5 of the URL's absolute text in 32 upper-case hexadecimal digits,
    // one trailing "/" of the path dropped (only when the URL has neither
    // query nor fragment: "?dir=/" and "?dir=" are two addresses).
    static std::string keyForURL(const platform::URL& url);
    // The key of a request for the URL carrying these credential fields:
    // keyForURL() without any, else the MD5 of the same text followed by
    // each field as "\n<lower-case name>: <value>", in name order.
    static std::string keyForURLAndCredentials(const platform::URL& url, const platform::HTTPHeaders& credentials);
    // The body file's extension: the URL path's, unless it is empty, the
    // header files' own, or not a plain run of letters and digits; then
    // "html".
    static std::string bodyExtensionForURL(const platform::URL& url);
    // What the answer's Vary asks of a request: none for "Vary: *" (no
    // request fits), an empty text when it names no field but
    // Accept-Encoding, else the hexadecimal SHA-256 of the named fields'
    // values in `requestFields` (by lower-case name; an absent field counts
    // as such).
    static std::optional<std::string> varyDigest(const platform::HTTPHeaders& responseHeaders,
                                                 const platform::HTTPHeaders& requestFields);
    // "EEE, dd MMM yyyy HH:mm:ss 'GMT'" in GMT, one per thread.
    static const platform::DateFormatter& rfc1123DateFormatter();

private:
    // What the decisions read of a request, taken before the cache's lock
    // so that the lock is never held while waiting for a request's own
    // locks (a running request holds those while it asks the cache).
    struct RequestFacts;
    RequestFacts factsOf(RQHTTPRequest& request) const;

    // A stored response whose two files agree.
    struct Entry {
        std::string headersPath;
        std::string bodyPath;
        platform::HTTPHeaders headers;
        // The identity and times of both files.
        std::string version;
    };
    // What the digest check of a body file found, valid while the file's
    // identity and times stay the same.
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedNanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // The identity and times of a regular file; none for anything else.
    static std::optional<FileStamp> stampOf(const std::string& path);
    static std::string describe(const FileStamp& stamp);
    struct CheckedBody {
        FileStamp stamp;
        std::string digest;
    };

    std::optional<std::string> storeFolder(int storagePolicy) const;
    // The whole entry for the URL, session store first; parts of entries
    // met on the way are removed.
    std::optional<Entry> wholeEntry(const platform::URL& url, const std::string& key);
    // A whole entry looked up under the cache's lock, by address or by what
    // the request carries.
    std::optional<Entry> lockedEntryFor(const platform::URL& url);
    std::optional<Entry> lockedEntryFor(RQHTTPRequest& request);
    // The whole entry that answers the request: its key's, when its Vary
    // fits what the request sends. The caller holds the lock.
    std::optional<Entry> entryFor(const RequestFacts& facts);
    // Writes the header file of an entry whose body is in place (with
    // `maxAge` and the fetch date applied); false when it could not.
    static bool commitHeaders(platform::HTTPHeaders stored, double maxAge, const std::string& headersPath);
    // Removes the key's files in both stores, whole entry or not.
    void removeKey(const std::string& key, const platform::URL& url);
    bool bodyMatchesHeaders(const std::string& bodyPath, const platform::HTTPHeaders& headers);
    // The body file's SHA-256 in hexadecimal, from checkedBodies_ while the
    // file is unchanged; none when it cannot be read.
    std::optional<std::string> bodyDigest(const std::string& bodyPath);
    void rememberBodyDigest(const std::string& bodyPath, const std::string& digest);
    void removeEntryFiles(const std::string& headersPath, const std::string& bodyPath);
    // The hidden files of entries being written ("<name>.<unique>.download",
    // see DownloadFile) that a killed process left in the folder.
    void removeLeftoverCopies(const std::string& folder);
    std::optional<std::string> storeFile(const std::string& key, int storagePolicy, const std::string& extension) const;
    bool isCurrent(const RequestFacts& facts);
    void clearStoreFolder(const std::string& folder);

    std::shared_ptr<std::recursive_mutex> accessLock_;
    std::optional<std::string> storagePath_;
    int defaultCachePolicy_ = kAskServerIfModifiedWhenStale;
    bool shouldRespectCacheControlHeaders_ = true;
    // Body files whose digest this process has checked or written.
    std::map<std::string, CheckedBody> checkedBodies_;
};

}  // namespace clipora
