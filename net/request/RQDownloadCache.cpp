/*
 * Keeps HTTP responses on disk as pairs of files named by a digest of the URL and any credential
 * headers: a property-list header file and a body file, in a session folder (storage policy 0) or
 * a permanent one (any other policy). Each public call snapshots the request with factsOf before
 * taking the shared recursive access lock, then finds entries through entryFor and wholeEntry.
 * Those check the body against the length and SHA-256 digest in its headers and delete half or
 * mismatched pairs. Stores write the body whole first and the header file last, through temporary
 * files and renames. checkedBodies_ remembers body digests per file stamp so unchanged bodies are
 * not hashed again.
 */
#include "net/request/RQDownloadCache.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "net/DownloadFile.h"
#include "net/request/RQHTTPRequest.h"
#include "net/request/RQResponseHead.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"

namespace clipora {

using platform::Data;
using platform::Date;
using platform::FileManager;
using platform::HTTPHeaders;
using platform::Text;
using platform::URL;
using platform::Value;

namespace {

// Guards only the accessLock_ pointer itself, so setAccessLock and readers copying the pointer
// never race; the recursive lock that guards the cache's state is the one the pointer names.
std::mutex& accessLockFieldMutex() {
    static std::mutex mutex;
    return mutex;
}

// Joins with std::filesystem::path's operator/, so the platform separator is inserted once between
// folder and name.
std::string joinPath(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

// One directive of a Cache-Control or Pragma list: its name in lower case
// and its value without quotes (empty when it has none).
struct Directive {
    std::string name;
    std::string value;
};

// Splits on commas and then at the first '=', lowercasing names but keeping the case of values; a
// missing field gives an empty list. Example: `no-cache, Max-Age="60"` gives {no-cache, ""} and
// {max-age, "60"}.
std::vector<Directive> directives(const std::optional<std::string>& field) {
    std::vector<Directive> out;
    if (!field) return out;
    for (const auto& piece : Text::split(*field, ",")) {
        std::string item = Text::trimWhitespaceAndNewlines(piece);
        if (item.empty()) continue;
        Directive directive;
        if (auto pair = Text::splitAtFirst(item, "=")) {
            directive.name = Text::lowercase(Text::trimWhitespaceAndNewlines(pair->first));
            std::string value = Text::trimWhitespaceAndNewlines(pair->second);
            // Quotes are stripped only when both ends carry one and there are at least two
            // characters, so a lone `"` stays as the value.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            directive.value = value;
        } else {
            directive.name = Text::lowercase(item);
        }
        out.push_back(std::move(directive));
    }
    return out;
}

// Compared against lowercased names, so `name` must be given in lower case.
bool hasDirective(const std::optional<std::string>& field, std::string_view name) {
    for (const auto& directive : directives(field)) {
        if (directive.name == name) return true;
    }
    return false;
}

// Leading decimal digits; 0 when there are none.
double leadingNumber(const std::string& text) {
    // Stops at the first non-digit: "120abc" gives 120 and "-5" gives 0. A double holds long digit
    // runs without integer overflow.
    double value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// ===========================================================================
// Construction and settings
// ===========================================================================

std::shared_ptr<RQDownloadCache> RQDownloadCache::sharedCache() {
    // Never destroyed: requests on the network thread use it, also while
    // statics are destroyed at exit.
    static const std::shared_ptr<RQDownloadCache>& shared = *[] {
        // The shared_ptr lives on the heap and is never freed; the static holds a reference to it.
        // If setStoragePath throws here, the static's initialization is not complete and the next
        // call tries again.
        auto cache = std::make_shared<RQDownloadCache>();
        cache->setStoragePath(joinPath(FileManager::cachesDirectory(), "RQHTTPRequestCache"));
        return new std::shared_ptr<RQDownloadCache>(std::move(cache));
    }();
    return shared;
}

// accessLock_ is set in the initializer list because setDefaultCachePolicy already takes the lock.
// The sentinel resolves to kAskServerIfModifiedWhenStale.
RQDownloadCache::RQDownloadCache() : accessLock_(std::make_shared<std::recursive_mutex>()) {
    setDefaultCachePolicy(kUseDefaultCachePolicy);
}

// Returns a copy, which callers lock; the copy keeps that mutex alive even if setAccessLock swaps
// in another one meanwhile.
std::shared_ptr<std::recursive_mutex> RQDownloadCache::accessLock() const {
    std::lock_guard guard(accessLockFieldMutex());
    return accessLock_;
}

void RQDownloadCache::setAccessLock(std::shared_ptr<std::recursive_mutex> lock) {
    // A null lock is replaced by a new one, so every caller may dereference what accessLock
    // returns.
    if (!lock) lock = std::make_shared<std::recursive_mutex>();
    std::lock_guard guard(accessLockFieldMutex());
    accessLock_ = std::move(lock);
}

std::optional<std::string> RQDownloadCache::storagePath() const {
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    return storagePath_;
}

void RQDownloadCache::setStoragePath(const std::string& path) {
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    // Runs while storagePath_ still names the old place, so it clears the old session folder; the
    // call after the loop clears the new one. Session entries therefore never carry over a change
    // of path.
    clearCachedResponsesForStoragePolicy(0);
    storagePath_ = path;
    // The root comes first so the two store folders are created inside an existing directory. A
    // directory already there is kept; a plain file at any of the three paths throws.
    for (const auto& folder : {path, joinPath(path, kSessionStoreName), joinPath(path, kPermanentStoreName)}) {
        FileManager::removeLeftoverTemporariesInDirectory(folder);  // of writes a killed process left
        if (FileManager::fileExists(folder)) {
            if (!FileManager::isDirectory(folder)) {
                throw platform::Exception(
                    "FileExistsAtCachePath",
                    Text::format("Cannot create a directory for the cache at '%@', because a file already exists",
                                 folder));
            }
            continue;
        }
        FileManager::createDirectory(folder, true);
        if (!FileManager::isDirectory(folder)) {
            throw platform::Exception("FailedToCreateCacheDirectory",
                                      Text::format("Failed to create a directory for the cache at '%@'", folder));
        }
    }
    // The permanent folder keeps its entries; only the temporary copies a killed store left behind
    // are removed from it. The session folder has just been emptied whole.
    clearCachedResponsesForStoragePolicy(0);
    removeLeftoverCopies(joinPath(path, kPermanentStoreName));
}

int RQDownloadCache::defaultCachePolicy() const {
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    return defaultCachePolicy_;
}

void RQDownloadCache::setDefaultCachePolicy(int policy) {
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    // The sentinel is never stored as the default, so the substitution in factsOf always yields a
    // concrete policy.
    defaultCachePolicy_ = policy == kUseDefaultCachePolicy ? kAskServerIfModifiedWhenStale : policy;
}

bool RQDownloadCache::shouldRespectCacheControlHeaders() const {
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    return shouldRespectCacheControlHeaders_;
}

void RQDownloadCache::setShouldRespectCacheControlHeaders(bool value) {
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    shouldRespectCacheControlHeaders_ = value;
}

// A snapshot of the request taken before the cache lock, so the request is not queried while the
// lock is held.
struct RQDownloadCache::RequestFacts {
    std::optional<URL> url;
    std::string key;  // of the URL and the credentials the request carries
    int policy = 0;
    int storagePolicy = 0;
    bool complete = false;
    std::optional<HTTPHeaders> responseHeaders;
    int statusCode = 0;
    // The fields the request sends, for the answers that vary by them.
    HTTPHeaders fields;
};

// The key stays empty when the request has no URL; storeFile then gives no path for it.
// defaultCachePolicy takes the lock briefly by itself.
RQDownloadCache::RequestFacts RQDownloadCache::factsOf(RQHTTPRequest& request) const {
    RequestFacts facts;
    facts.url = request.url();
    if (facts.url) facts.key = keyForURLAndCredentials(*facts.url, request.credentialHeaders());
    facts.policy = request.cachePolicy();
    if (facts.policy == kUseDefaultCachePolicy) facts.policy = defaultCachePolicy();
    facts.storagePolicy = request.cacheStoragePolicy();
    facts.complete = request.complete();
    facts.responseHeaders = request.responseHeaders();
    facts.statusCode = request.responseStatusCode();
    facts.fields = request.headersAsSent();
    return facts;
}

// ===========================================================================
// Names and paths
// ===========================================================================

namespace {

// The URL's text as keys take it: "/a/" and "/a" are one address, but the
// "/" that ends a query or a fragment is part of it.
std::string keyText(const URL& url) {
    std::string text = url.absoluteString();
    if (!url.query() && !url.fragment() && !text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

// The key uses the URL text alone, so look-ups by URL reach only entries stored by requests
// without credential headers.
std::string RQDownloadCache::keyForURL(const URL& url) {
    return platform::Digest::hex(platform::Digest::md5(keyText(url)), true);
}

std::string RQDownloadCache::keyForURLAndCredentials(const URL& url, const HTTPHeaders& credentials) {
    if (credentials.fields().empty()) return keyForURL(url);
    std::map<std::string, std::string> sorted;
    for (const auto& field : credentials.fields()) sorted[Text::lowercase(field.name)] = Text::join(field.values, ", ");
    std::string text = keyText(url);
    for (const auto& [name, value] : sorted) text += "\n" + name + ": " + value;
    return platform::Digest::hex(platform::Digest::md5(text), true);
}

// Example: "photo.JPG" keeps "JPG"; "page.b-c", an empty extension, one over 16 characters or one
// equal to kHeadersExtension in any case all become "html".
std::string RQDownloadCache::bodyExtensionForURL(const URL& url) {
    const std::string extension = url.pathExtension();
    // The body must never land on the entry's header file, nor anywhere an
    // odd extension (a separator, a dot run, a very long text) might lead.
    if (extension.empty() || extension.size() > 16 || Text::equalsCaseInsensitive(extension, kHeadersExtension))
        return "html";
    for (unsigned char c : extension) {
        if (!std::isalnum(c)) return "html";
    }
    return extension;
}

// Three outcomes: nullopt for "Vary: *", an empty text when Vary names nothing but
// accept-encoding, else the SHA-256 hex of one line per name. The names are sorted and merged in a
// set, so their order in Vary does not matter. Example: "Vary: Cookie, Accept-Language" with only
// "Accept-Language: en" sent hashes "accept-language: en\ncookie absent\n".
std::optional<std::string> RQDownloadCache::varyDigest(const HTTPHeaders& responseHeaders,
                                                       const HTTPHeaders& requestFields) {
    std::set<std::string> names;
    for (const auto& value : responseHeaders.values("Vary")) {
        for (const auto& piece : Text::split(value, ",")) {
            std::string name = Text::lowercase(Text::trimWhitespaceAndNewlines(piece));
            if (name == "*") return std::nullopt;
            // Bodies are stored inflated: any request may have them.
            if (!name.empty() && name != "accept-encoding") names.insert(std::move(name));
        }
    }
    if (names.empty()) return std::string();
    std::string text;
    for (const auto& name : names) {
        const auto values = requestFields.values(name);
        text += name;
        text +=
            values.empty() ? std::string(" absent") : ": " + Text::trimWhitespaceAndNewlines(Text::join(values, ", "));
        text += '\n';
    }
    return platform::Digest::hex(platform::Digest::sha256(text));
}

const platform::DateFormatter& RQDownloadCache::rfc1123DateFormatter() {
    // thread_local gives each thread its own formatter, so no two threads ever share one.
    thread_local const platform::DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss 'GMT'",
                                                         platform::DateFormatter::TimeZone::utc());
    return formatter;
}

// No path yet gives no folder; policy 0 maps to the session store and any other value to the
// permanent one.
std::optional<std::string> RQDownloadCache::storeFolder(int storagePolicy) const {
    if (!storagePath_) return std::nullopt;
    return joinPath(*storagePath_, storagePolicy == 0 ? kSessionStoreName : kPermanentStoreName);
}

namespace {

// A file that cannot be read or is not a dictionary gives nullopt; values that are not strings are
// skipped.
std::optional<HTTPHeaders> readHeaderFile(const std::string& path) {
    auto list = platform::PropertyList::fromFile(path);
    if (!list || !list->isDictionary()) return std::nullopt;
    HTTPHeaders headers;
    for (const auto& [name, value] : *list->dictionary()) {
        if (const std::string* text = value.string()) headers.set(name, *text);
    }
    return headers;
}

// A removal that fails is ignored here; the next look-up meets the same files and tries again.
void removeIfPresent(const std::string& path) {
    if (FileManager::fileExists(path)) FileManager::removeItem(path);
}

// Writes the bytes under a hidden name beside `path` and renames that onto
// it, so `path` holds the old bytes or all the new ones, whenever the
// process dies. Nothing is flushed to disk: what a power loss may leave is
// caught by the length and digest check of every look-up.
bool putInPlace(const std::string& path, const Data& bytes) {
    // The staged file sits beside `path`, so the rename stays within one folder and replaces
    // `path` in a single step; when writing or renaming fails, the staged file is removed.
    const std::string staged = DownloadFile::temporaryPathBeside(path).string();
    if (FileManager::writeData(staged, bytes, false) && std::rename(staged.c_str(), path.c_str()) == 0) return true;
    removeIfPresent(staged);
    return false;
}

}  // namespace

// Uses the URL-only key and skips the Vary check, so it may return an entry that entryFor would
// refuse for a given request.
std::optional<RQDownloadCache::Entry> RQDownloadCache::lockedEntryFor(const URL& url) {
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    return wholeEntry(url, keyForURL(url));
}

std::optional<RQDownloadCache::Entry> RQDownloadCache::lockedEntryFor(RQHTTPRequest& request) {
    const RequestFacts facts = factsOf(request);
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    return entryFor(facts);
}

// The Vary digest is rebuilt from the stored answer's Vary and this request's fields. An empty
// digest serves the entry whatever it stored; a stored "Vary: *" never serves.
std::optional<RQDownloadCache::Entry> RQDownloadCache::entryFor(const RequestFacts& facts) {
    if (!facts.url) return std::nullopt;
    auto entry = wholeEntry(*facts.url, facts.key);
    if (!entry) return std::nullopt;
    // The entry stays for the requests it fits; this one is not among them.
    const auto wanted = varyDigest(entry->headers, facts.fields);
    if (!wanted) return std::nullopt;
    if (!wanted->empty() && entry->headers.value(kVaryDigestHeader) != *wanted) return std::nullopt;
    return entry;
}

// The session folder is searched before the permanent one and the first whole pair wins. The
// version joins both files' stamps; a rewrite by rename gives the file a new inode and change
// time, so a replaced entry shows another version.
std::optional<RQDownloadCache::Entry> RQDownloadCache::wholeEntry(const URL& url, const std::string& key) {
    if (!storagePath_) return std::nullopt;
    const std::string headersName = key + "." + kHeadersExtension;
    const std::string bodyName = key + "." + bodyExtensionForURL(url);
    for (int storagePolicy : {0, 1}) {
        const std::string folder = *storeFolder(storagePolicy);
        const std::string headersPath = joinPath(folder, headersName);
        const std::string bodyPath = joinPath(folder, bodyName);
        const bool hasHeaders = FileManager::fileExists(headersPath);
        const bool hasBody = FileManager::fileExists(bodyPath);
        // Neither file present means nothing to clean in this folder. A pair whose stamps cannot
        // be read is removed too.
        if (!hasHeaders && !hasBody) continue;
        if (hasHeaders && hasBody) {
            if (auto headers = readHeaderFile(headersPath); headers && bodyMatchesHeaders(bodyPath, *headers)) {
                auto headersStamp = stampOf(headersPath);
                auto bodyStamp = stampOf(bodyPath);
                if (headersStamp && bodyStamp) {
                    return Entry{headersPath, bodyPath, std::move(*headers),
                                 describe(*headersStamp) + "|" + describe(*bodyStamp)};
                }
            }
        }
        // Half an entry, or the headers of another body (a writer killed
        // between the two files): answering it would hand out a wrong or
        // cut body under the old validators.
        removeEntryFiles(headersPath, bodyPath);
    }
    return std::nullopt;
}

// A missing Content-Length is passed on as empty text. The recorded digest is lowercased before it
// is compared with the computed one.
bool RQDownloadCache::bodyMatchesHeaders(const std::string& bodyPath, const HTTPHeaders& headers) {
    auto stamp = stampOf(bodyPath);
    if (!stamp) return false;
    auto length = RQResponseHead::contentLength(headers.value("Content-Length").value_or(""));
    if (!length || *length != stamp->size) return false;
    // Entries of earlier versions carry no digest: their length is all
    // there is to check.
    auto recorded = headers.value(kBodyDigestHeader);
    if (!recorded) return true;
    auto digest = bodyDigest(bodyPath);
    return digest && *digest == Text::lowercase(*recorded);
}

// Anything but a regular file, such as a directory, counts as absent. Example: 2 seconds and 5
// nanoseconds give 2000000005.
std::optional<RQDownloadCache::FileStamp> RQDownloadCache::stampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::string RQDownloadCache::describe(const FileStamp& stamp) {
    return std::to_string(stamp.device) + ":" + std::to_string(stamp.inode) + ":" + std::to_string(stamp.size) + ":" +
           std::to_string(stamp.modifiedNanoseconds) + ":" + std::to_string(stamp.changedNanoseconds);
}

// A remembered digest counts only when the whole stamp still matches; a stale one is dropped
// before the file is hashed again.
std::optional<std::string> RQDownloadCache::bodyDigest(const std::string& bodyPath) {
    auto stamp = stampOf(bodyPath);
    if (!stamp) return std::nullopt;
    if (auto it = checkedBodies_.find(bodyPath); it != checkedBodies_.end()) {
        if (it->second.stamp == *stamp) return it->second.digest;
        checkedBodies_.erase(it);
    }
    auto digest = platform::Digest::sha256OfFile(bodyPath);
    if (!digest) return std::nullopt;
    const std::string text = platform::Digest::hex(*digest);
    // Remembered only when the file did not change while it was read.
    auto after = stampOf(bodyPath);
    // The stamp after hashing must keep inode, size and modification time, or the digest is
    // returned without being remembered.
    if (after && after->inode == stamp->inode && after->size == stamp->size &&
        after->modifiedNanoseconds == stamp->modifiedNanoseconds)
        rememberBodyDigest(bodyPath, text);
    return text;
}

// Takes the stamp at the time of the call, so the memo describes the file as it is now; a missing
// file leaves nothing remembered.
void RQDownloadCache::rememberBodyDigest(const std::string& bodyPath, const std::string& digest) {
    auto stamp = stampOf(bodyPath);
    if (!stamp) return;
    checkedBodies_[bodyPath] = CheckedBody{*stamp, digest};
}

// Drops the memo as well, so a later file at the same path is always hashed afresh.
void RQDownloadCache::removeEntryFiles(const std::string& headersPath, const std::string& bodyPath) {
    removeIfPresent(headersPath);
    removeIfPresent(bodyPath);
    checkedBodies_.erase(bodyPath);
}

// Only names DownloadFile recognises as temporaries go; entry files stay.
void RQDownloadCache::removeLeftoverCopies(const std::string& folder) {
    auto names = FileManager::contentsOfDirectory(folder);
    if (!names) return;
    for (const auto& name : *names) {
        if (DownloadFile::destinationNameOfTemporary(name)) FileManager::removeItem(joinPath(folder, name));
    }
}

// An empty key (a request with no URL) or an unset storage path gives no path.
std::optional<std::string> RQDownloadCache::storeFile(const std::string& key, int storagePolicy,
                                                      const std::string& extension) const {
    auto folder = storeFolder(storagePolicy);
    if (key.empty() || !folder) return std::nullopt;
    return joinPath(*folder, key + "." + extension);
}

std::optional<std::string> RQDownloadCache::pathToCachedResponseHeadersForURL(const URL& url) {
    auto entry = lockedEntryFor(url);
    if (!entry) return std::nullopt;
    return entry->headersPath;
}

std::optional<std::string> RQDownloadCache::pathToCachedResponseDataForURL(const URL& url) {
    auto entry = lockedEntryFor(url);
    if (!entry) return std::nullopt;
    return entry->bodyPath;
}

// A path to write to; whether a file exists there is not checked.
std::optional<std::string> RQDownloadCache::pathToStoreCachedResponseHeadersForRequest(RQHTTPRequest& request) {
    const RequestFacts facts = factsOf(request);
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    return storeFile(facts.key, facts.storagePolicy, kHeadersExtension);
}

std::optional<std::string> RQDownloadCache::pathToStoreCachedResponseDataForRequest(RQHTTPRequest& request) {
    const RequestFacts facts = factsOf(request);
    if (!facts.url) return std::nullopt;
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    return storeFile(facts.key, facts.storagePolicy, bodyExtensionForURL(*facts.url));
}

// The entry must fit this request's credential headers and Vary fields.
std::optional<HTTPHeaders> RQDownloadCache::cachedResponseHeadersForRequest(RQHTTPRequest& request) {
    auto entry = lockedEntryFor(request);
    if (!entry) return std::nullopt;
    return std::move(entry->headers);
}

std::optional<Data> RQDownloadCache::cachedResponseDataForRequest(RQHTTPRequest& request) {
    auto entry = lockedEntryFor(request);
    if (!entry) return std::nullopt;
    return FileManager::contentsOfFile(entry->bodyPath);
}

std::optional<std::string> RQDownloadCache::pathToCachedResponseDataForRequest(RQHTTPRequest& request) {
    auto entry = lockedEntryFor(request);
    if (!entry) return std::nullopt;
    return entry->bodyPath;
}

// ===========================================================================
// Look-ups
// ===========================================================================

std::optional<HTTPHeaders> RQDownloadCache::cachedResponseHeadersForURL(const URL& url) {
    auto entry = lockedEntryFor(url);
    if (!entry) return std::nullopt;
    return std::move(entry->headers);
}

std::optional<Data> RQDownloadCache::cachedResponseDataForURL(const URL& url) {
    auto entry = lockedEntryFor(url);
    if (!entry) return std::nullopt;
    return FileManager::contentsOfFile(entry->bodyPath);
}

// ===========================================================================
// Storing and removing
// ===========================================================================

bool RQDownloadCache::serverAllowsResponseCachingForHeaders(const HTTPHeaders& headers) {
    const auto cacheControl = headers.value("Cache-Control");
    if (hasDirective(cacheControl, "no-store") || hasDirective(cacheControl, "no-cache")) return false;
    if (hasDirective(headers.value("Pragma"), "no-cache")) return false;
    return true;
}

// A request with no response headers yet counts as allowed.
bool RQDownloadCache::serverAllowsResponseCachingForRequest(RQHTTPRequest& request) {
    auto headers = request.responseHeaders();
    return !headers || serverAllowsResponseCachingForHeaders(*headers);
}

// Only a successful 200 answer without error, with headers and a URL, is stored, and never under
// kDoNotWriteToCache. The body is read from memory before the lock, and only when the download
// went to no file.
void RQDownloadCache::storeResponseForRequestMaxAge(RQHTTPRequest& request, double maxAge) {
    const RequestFacts facts = factsOf(request);
    if (request.error() || !facts.responseHeaders || facts.statusCode != 200 || !facts.url) return;
    if (facts.policy & kDoNotWriteToCache) return;
    const std::string downloaded = request.downloadDestinationPath();
    const bool compressed = request.isResponseCompressed();
    std::optional<Data> body;
    if (downloaded.empty()) body = request.responseData();

    auto lock = accessLock();
    std::lock_guard guard(*lock);
    // The server's refusal counts only while cache-control headers are respected; otherwise the
    // answer is stored anyway.
    if (shouldRespectCacheControlHeaders_ && !serverAllowsResponseCachingForHeaders(*facts.responseHeaders)) return;
    // "Vary: *" fits no later request: keeping it would only serve the
    // earlier answer it replaces.
    const auto vary = varyDigest(*facts.responseHeaders, facts.fields);
    if (!vary) {
        removeKey(facts.key, *facts.url);
        return;
    }
    auto headersPath = storeFile(facts.key, facts.storagePolicy, kHeadersExtension);
    auto dataPath = storeFile(facts.key, facts.storagePolicy, bodyExtensionForURL(*facts.url));
    if (!headersPath || !dataPath) return;

    // An entry is replaced in steps a kill may separate, each leaving no
    // entry or a whole one: the old header file goes, the new body is put in
    // place whole, and the new header file, naming that body by its length
    // and digest, comes last.
    std::uint64_t bodyLength = 0;
    std::string digest;
    // Three sources of the body: the entry's own body file, the bytes in memory, or a file
    // downloaded elsewhere. Each fills bodyLength and digest before the headers are written.
    if (downloaded == *dataPath) {
        // The entry's own body, handed out by an answer from the cache: it
        // stays, only its headers are written again.
        auto length = FileManager::fileSize(*dataPath);
        // A body of unknown length or digest cannot be named by new headers, so the whole entry
        // goes instead.
        auto known = length ? bodyDigest(*dataPath) : std::nullopt;
        if (!known) {
            removeEntryFiles(*headersPath, *dataPath);
            return;
        }
        bodyLength = *length;
        digest = *known;
    } else if (downloaded.empty()) {
        if (!body) {
            removeEntryFiles(*headersPath, *dataPath);
            return;
        }
        bodyLength = body->size();
        digest = platform::Digest::hex(platform::Digest::sha256(*body));
        removeIfPresent(*headersPath);
        if (!putInPlace(*dataPath, *body)) {
            removeEntryFiles(*headersPath, *dataPath);
            return;
        }
    } else {
        // Copied beside the entry under a temporary name first, so the body
        // file only ever holds a whole copy.
        const std::string copy = DownloadFile::temporaryPathBeside(*dataPath).string();
        // A failed copy gives no length, and then no digest, so both failures lead into the same
        // clean-up.
        auto length = FileManager::copyItem(downloaded, copy) ? FileManager::fileSize(copy) : std::nullopt;
        auto copied = length ? platform::Digest::sha256OfFile(copy) : std::nullopt;
        if (!copied) {
            removeIfPresent(copy);
            removeEntryFiles(*headersPath, *dataPath);
            return;
        }
        bodyLength = *length;
        digest = platform::Digest::hex(*copied);
        removeIfPresent(*headersPath);
        if (std::rename(copy.c_str(), dataPath->c_str()) != 0) {
            removeIfPresent(copy);
            removeEntryFiles(*headersPath, *dataPath);
            return;
        }
    }
    // The digest just computed is remembered against the new file's stamp, so the next look-up
    // does not hash the body again.
    checkedBodies_.erase(*dataPath);
    rememberBodyDigest(*dataPath, digest);

    // Content-Length is set to the stored body's length, so bodyMatchesHeaders holds for the
    // inflated body; a server's own vary-digest header is removed before this cache's is set.
    HTTPHeaders stored = *facts.responseHeaders;
    // The body is kept inflated.
    if (compressed) stored.remove("Content-Encoding");
    // Cookies belong in the cookie store, not in plain cache files; and how
    // the body travelled says nothing about the stored one.
    stored.remove("Set-Cookie");
    stored.remove("Set-Cookie2");
    stored.remove("Transfer-Encoding");
    stored.remove(kVaryDigestHeader);
    if (!vary->empty()) stored.set(kVaryDigestHeader, *vary);
    stored.set("Content-Length", std::to_string(bodyLength));
    stored.set(kBodyDigestHeader, digest);
    // When the body is the entry's own, the old header file was never removed and putInPlace
    // leaves it whole, so only for the other sources does a failure remove the pair.
    if (!commitHeaders(std::move(stored), maxAge, *headersPath) && downloaded != *dataPath)
        removeEntryFiles(*headersPath, *dataPath);
}

// A non-zero maxAge replaces Expires and Cache-Control, cut to whole seconds: 90.7 gives
// "max-age=90". The fetch date stamped here is what isCurrent measures max-age from.
bool RQDownloadCache::commitHeaders(HTTPHeaders stored, double maxAge, const std::string& headersPath) {
    if (maxAge != 0) {
        stored.remove("Expires");
        stored.set("Cache-Control", Text::format("max-age=%i", static_cast<int>(maxAge)));
    }
    stored.set(kFetchDateHeader, rfc1123DateFormatter().stringFromDate(Date::now()));
    Value::Dictionary list;
    for (const auto& [name, value] : stored.joined()) list[name] = value;
    auto headerBytes = platform::PropertyList::toData(Value(std::move(list)));
    return headerBytes && putInPlace(headersPath, *headerBytes);
}

// The version goes to the caller so refreshCachedResponseForRequest can check that the entry did
// not change. A body that cannot be read fails the whole answer.
std::optional<RQCacheDelegate::CachedResponse> RQDownloadCache::cachedResponseForRequest(RQHTTPRequest& request,
                                                                                         bool withBody) {
    const RequestFacts facts = factsOf(request);
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    auto entry = entryFor(facts);
    if (!entry) return std::nullopt;
    CachedResponse response{std::move(entry->headers), entry->bodyPath, std::nullopt, entry->version};
    if (withBody) {
        // Read under the lock: no store can put another body in its place
        // halfway.
        response.body = FileManager::contentsOfFile(entry->bodyPath);
        if (!response.body) return std::nullopt;
    }
    return response;
}

// Refuses when the request failed, must not write, or holds no version, that is, the answer did
// not come from this cache.
bool RQDownloadCache::refreshCachedResponseForRequest(RQHTTPRequest& request, const CachedResponse& handedOut,
                                                      double maxAge) {
    const RequestFacts facts = factsOf(request);
    if (request.error() || (facts.policy & kDoNotWriteToCache) || handedOut.version.empty()) return false;
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    auto entry = entryFor(facts);
    // Replaced or removed since it was handed out: the entry there now was
    // not what the server confirmed.
    if (!entry || entry->version != handedOut.version) return false;
    // Only validators the request sent are compared; a request that sent neither condition passes
    // this check.
    for (const auto& [condition, validator] :
         {std::pair{"If-None-Match", "Etag"}, std::pair{"If-Modified-Since", "Last-Modified"}}) {
        auto sent = facts.fields.value(condition);
        if (sent && entry->headers.value(validator) != sent) return false;
    }
    // The body stays as it is: the new header file names it by the length
    // and digest it already carries, so a kill leaves the old header file
    // or the new one, each whole with the same body.
    return commitHeaders(std::move(entry->headers), maxAge, entry->headersPath);
}

// Removes the URL-only entry and the one for the request's credentials; with no credentials both
// keys are the same.
void RQDownloadCache::removeCachedResponsesChangedByRequest(RQHTTPRequest& request) {
    const RequestFacts facts = factsOf(request);
    if (!facts.url) return;
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    removeKey(keyForURL(*facts.url), *facts.url);
    removeKey(facts.key, *facts.url);
}

// Both store folders are searched, with the body extension derived from the URL as a store would
// have named it.
void RQDownloadCache::removeKey(const std::string& key, const URL& url) {
    for (int storagePolicy : {0, 1}) {
        auto headersPath = storeFile(key, storagePolicy, kHeadersExtension);
        auto bodyPath = storeFile(key, storagePolicy, bodyExtensionForURL(url));
        if (headersPath && bodyPath) removeEntryFiles(*headersPath, *bodyPath);
    }
}

// Removes only a pair wholeEntry finds whole; wholeEntry has already removed any broken pair it
// met on the way.
void RQDownloadCache::removeCachedDataForRequest(RQHTTPRequest& request) {
    const RequestFacts facts = factsOf(request);
    if (!facts.url) return;
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    if (auto entry = wholeEntry(*facts.url, facts.key)) removeEntryFiles(entry->headersPath, entry->bodyPath);
}

// Stops with an exception at the first item that cannot be removed; items removed before it stay
// removed.
void RQDownloadCache::clearStoreFolder(const std::string& folder) {
    std::optional<platform::Error> failure;
    auto names = FileManager::contentsOfDirectory(folder, &failure);
    if (!names) {
        throw platform::Exception("FailedToTraverseCacheDirectory",
                                  Text::format("Listing cache directory failed at path '%@'", folder));
    }
    for (const auto& name : *names) {
        if (!FileManager::removeItem(joinPath(folder, name))) {
            throw platform::Exception("FailedToRemoveCacheFile",
                                      Text::format("Failed to remove cached data at path '%@'", folder));
        }
    }
}

// Memo entries for files in this folder are dropped first. With no storage path or no folder yet,
// this does nothing, as on the first setStoragePath.
void RQDownloadCache::clearCachedResponsesForStoragePolicy(int storagePolicy) {
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    auto folder = storeFolder(storagePolicy);
    if (!folder || !FileManager::isDirectory(*folder)) return;
    std::erase_if(checkedBodies_, [&](const auto& checked) {
        return std::filesystem::path(checked.first).parent_path() == std::filesystem::path(*folder);
    });
    clearStoreFolder(*folder);
}

// ===========================================================================
// Decisions
// ===========================================================================

bool RQDownloadCache::isCachedDataCurrentForRequest(RQHTTPRequest& request) {
    const RequestFacts facts = factsOf(request);
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    return isCurrent(facts);
}

// With a response in, a 304 is current; otherwise both Etag and Last-Modified must be present in
// both headers and equal, so an answer lacking Last-Modified is stale. A request with no response
// yet skips this check.
bool RQDownloadCache::isCurrent(const RequestFacts& facts) {
    if (!storagePath_ || !facts.url) return false;
    auto entry = entryFor(facts);
    if (!entry) return false;
    const HTTPHeaders* cached = &entry->headers;

    if (facts.responseHeaders) {
        if (facts.statusCode == 304) return true;
        for (const char* validator : {"Etag", "Last-Modified"}) {
            auto theirs = facts.responseHeaders->value(validator);
            auto ours = cached->value(validator);
            if (!theirs || !ours || *theirs != *ours) return false;
        }
    }
    if (!shouldRespectCacheControlHeaders_) return true;

    // The first max-age directive decides. Example: fetched at 10:00:00 with max-age=60, the entry
    // is current at 10:00:59 and stale at 10:01:01.
    for (const auto& directive : directives(cached->value("Cache-Control"))) {
        if (directive.name != "max-age") continue;
        const double maxAge = leadingNumber(directive.value);
        // A fetch date that cannot be read makes the entry stale.
        auto fetched = RQHTTPRequest::dateFromRFC1123String(cached->value(kFetchDateHeader).value_or(""));
        if (!fetched) return false;
        return fetched->addingTimeInterval(maxAge) >= Date::now();
    }
    // Expires counts only without max-age; a date that cannot be parsed, or neither header at all,
    // makes the entry stale.
    if (auto expires = cached->value("Expires")) {
        auto date = RQHTTPRequest::dateFromRFC1123String(*expires);
        if (!date) return false;
        return *date >= Date::now();
    }
    return false;
}

// The order of the checks matters: kDoNotReadFromCache refuses first, and kDontLoad allows even
// without an entry. Plain kAskServerIfModified needs response headers, so before the server
// answers it returns false and the request goes out.
bool RQDownloadCache::canUseCachedDataForRequest(RQHTTPRequest& request) {
    const RequestFacts facts = factsOf(request);
    auto lock = accessLock();
    std::lock_guard guard(*lock);
    if (facts.policy & kDoNotReadFromCache) return false;
    if (facts.policy & kDontLoad) return true;
    if (!entryFor(facts)) return false;
    if (facts.policy & kOnlyLoadIfNotCached) return true;
    if (facts.complete && (facts.policy & kFallbackToCacheIfLoadFails)) return true;
    if ((facts.policy & kAskServerIfModifiedWhenStale) ||
        ((facts.policy & kAskServerIfModified) && facts.responseHeaders)) {
        return isCurrent(facts);
    }
    return false;
}

}  // namespace clipora
