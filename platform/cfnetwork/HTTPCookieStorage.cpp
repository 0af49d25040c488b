#include "platform/cfnetwork/HTTPCookieStorage.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/cfnetwork/SharedHomeStore.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PlistNode.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UnreadableFile.h"

namespace clipora::platform {

namespace {

bool hostInDomain(std::string_view host, std::string_view domain) {
    std::string h = Text::lowercase(host);
    std::string d = Text::lowercase(domain);
    if (!d.empty() && d.front() == '.') d.erase(0, 1);
    return h == d || (h.size() > d.size() && Text::hasSuffix(h, "." + d));
}

// A cookie as the file keeps it. Its texts are bytes the server chose, but
// a property list keeps texts in one normal form (a byte that is not UTF-8
// becomes U+FFFD), so a text that form would change is kept as data, byte
// for byte: after a relaunch the server gets exactly what it set, and two
// names that differ only in such bytes stay two cookies.
Value::Dictionary fileForm(const HTTPCookie& cookie) {
    Value::Dictionary properties = cookie.properties();
    for (auto& [key, value] : properties)
        if (const std::string* text = value.string(); text && PlistNode::storedText(*text) != *text)
            value = Value(Data(text->begin(), text->end()));
    return properties;
}

// The properties of a cookie the file keeps: data back to the texts it held.
Value::Dictionary fromFileForm(Value::Dictionary properties) {
    for (auto& [key, value] : properties)
        if (const Data* bytes = value.data()) value = Value(std::string(bytes->begin(), bytes->end()));
    return properties;
}

}  // namespace

std::shared_ptr<HTTPCookieStorage> HTTPCookieStorage::sharedHTTPCookieStorage() {
    // Never destroyed: URL loading on background threads (queue workers,
    // the request engine's network thread) reaches it, also while statics
    // are destroyed at exit.
    static auto& shared =
        *new SharedHomeStore<HTTPCookieStorage>(std::filesystem::path("Library") / "Cookies" / "Cookies.plist");
    return shared.forCurrentHome();
}

std::string HTTPCookieStorage::limitDomain(const HTTPCookie& cookie) {
    std::string domain = Text::lowercase(cookie.domain());
    if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    return domain;
}

HTTPCookieStorage::HTTPCookieStorage(std::optional<std::filesystem::path> file) : file_(std::move(file)) { load(); }

void HTTPCookieStorage::purgeExpiredLocked(Date now) const {
    bool persistentGone = false;
    auto expired = [&](const Entry& entry) {
        if (!entry.cookie->isExpired(now)) return false;
        persistentGone = true;
        return true;
    };
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), expired), entries_.end());
    if (persistentGone) saveLocked();
}

std::vector<std::shared_ptr<HTTPCookie>> HTTPCookieStorage::cookies() const {
    std::lock_guard lock(mutex_);
    purgeExpiredLocked(Date::now());
    std::vector<std::shared_ptr<HTTPCookie>> result;
    for (const Entry& entry : entries_) result.push_back(entry.cookie);
    return result;
}

std::vector<std::shared_ptr<HTTPCookie>> HTTPCookieStorage::cookiesForURL(const URL& url) const {
    std::vector<std::shared_ptr<HTTPCookie>> result;
    {
        std::lock_guard lock(mutex_);
        purgeExpiredLocked(Date::now());
        for (const Entry& entry : entries_)
            if (entry.cookie->matchesURL(url)) result.push_back(entry.cookie);
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        if (a->path().size() != b->path().size()) return a->path().size() > b->path().size();
        return a->created() < b->created();
    });
    return result;
}

std::vector<std::shared_ptr<HTTPCookie>> HTTPCookieStorage::cookiesForDomain(std::string_view domain) const {
    std::lock_guard lock(mutex_);
    purgeExpiredLocked(Date::now());
    std::vector<std::shared_ptr<HTTPCookie>> result;
    for (const Entry& entry : entries_)
        if (hostInDomain(limitDomain(*entry.cookie), domain)) result.push_back(entry.cookie);
    return result;
}

std::optional<std::string> HTTPCookieStorage::cookieHeaderForURL(const URL& url) const {
    auto cookies = cookiesForURL(url);
    if (cookies.empty()) return std::nullopt;
    return HTTPCookie::cookieHeaderValue(cookies);
}

void HTTPCookieStorage::storeLocked(const std::shared_ptr<HTTPCookie>& cookie, Date now) {
    auto existing = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& entry) { return entry.cookie->hasSameIdentity(*cookie); });
    if (cookie->isExpired(now)) {
        if (existing != entries_.end()) entries_.erase(existing);
        return;
    }
    if (existing != entries_.end()) {
        // The replacement keeps the creation date of the cookie it replaces,
        // so the order of sending stays stable.
        existing->cookie = cookie->withCreated(existing->cookie->created());
        existing->lastSet = ++setCounter_;
    } else {
        entries_.push_back({cookie, ++setCounter_});
    }
}

void HTTPCookieStorage::enforceLimitsLocked() {
    auto evictOldest = [&](auto&& belongs) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (belongs(*it) && (oldest == entries_.end() || it->lastSet < oldest->lastSet)) oldest = it;
        if (oldest != entries_.end()) entries_.erase(oldest);
    };
    std::map<std::string, std::size_t> perDomain;
    for (const Entry& entry : entries_) ++perDomain[limitDomain(*entry.cookie)];
    for (auto& [domain, count] : perDomain) {
        for (; count > kMaxCookiesPerDomain; --count)
            evictOldest([&, d = domain](const Entry& entry) { return limitDomain(*entry.cookie) == d; });
    }
    while (entries_.size() > kMaxCookies) evictOldest([](const Entry&) { return true; });
}

void HTTPCookieStorage::takeLocked(const std::vector<std::shared_ptr<HTTPCookie>>& cookies, Date now) {
    for (const auto& cookie : cookies)
        if (cookie) storeLocked(cookie, now);
    enforceLimitsLocked();
}

void HTTPCookieStorage::setCookie(const std::shared_ptr<HTTPCookie>& cookie) {
    if (!cookie) return;
    std::lock_guard lock(mutex_);
    takeLocked({cookie}, Date::now());
    saveLocked();
}

void HTTPCookieStorage::setCookiesForURL(const std::vector<std::shared_ptr<HTTPCookie>>& cookies, const URL& url,
                                         const std::optional<URL>& mainDocumentURL) {
    std::lock_guard lock(mutex_);
    if (policy_ == AcceptPolicy::Never) return;
    if (policy_ == AcceptPolicy::OnlyFromMainDocumentDomain && mainDocumentURL) {
        // The main document's registrable part: its host without the first
        // label when it has more than two.
        std::string mainHost = Text::lowercase(mainDocumentURL->host());
        auto labels = Text::split(mainHost, ".");
        std::string domain = labels.size() > 2 ? mainHost.substr(mainHost.find('.') + 1) : mainHost;
        if (!hostInDomain(url.host(), domain)) return;
    }
    takeLocked(cookies, Date::now());
    saveLocked();
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& entry) { return entry.cookie->hasSameIdentity(cookie); });
    if (it == entries_.end()) return;
    entries_.erase(it);
    saveLocked();
}

void HTTPCookieStorage::deleteAllCookies() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    saveLocked();
}

HTTPCookieStorage::AcceptPolicy HTTPCookieStorage::cookieAcceptPolicy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

void HTTPCookieStorage::setCookieAcceptPolicy(AcceptPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

void HTTPCookieStorage::load() {
    if (file_) FileManager::removeLeftoverTemporaries(*file_);  // of writes a killed process left
    if (!file_ || !FileManager::fileExists(*file_)) return;
    auto bytes = FileManager::contentsOfFile(*file_);
    std::optional<Value> root = bytes ? PropertyList::fromData(*bytes) : std::nullopt;
    if (!root || !root->isArray()) {
        // Kept aside, as every other store that does not read, and told:
        // the next write would otherwise replace it without a word.
        const auto aside = UnreadableFile::setAside(file_->string(), "the web sign-ins it kept are gone");
        Log::write("Cookie storage: the cookie file cannot be read" +
                   (aside ? "; moved to " + aside->string() : std::string()));
        return;
    }
    // The file is taken as a series of settings, oldest first: a cookie
    // found twice (a file of an older version, or edited) is kept once, as
    // the later one, and the limits apply as they do to every setting.
    std::vector<std::shared_ptr<HTTPCookie>> found;
    for (const Value& item : *root->array()) {
        const Value::Dictionary* properties = item.dictionary();
        if (!properties) continue;
        auto cookie = HTTPCookie::cookieWithProperties(fromFileForm(*properties));
        if (cookie && !cookie->isSessionOnly()) found.push_back(std::move(cookie));
    }
    std::lock_guard lock(mutex_);
    takeLocked(found, Date::now());
    // What was merged, expired or over the limits leaves the file too.
    if (entries_.size() != root->array()->size()) saveLocked();
}

void HTTPCookieStorage::saveLocked() const {
    if (!file_) return;
    Value::Array items;
    for (const Entry& entry : entries_)
        if (!entry.cookie->isSessionOnly()) items.emplace_back(fileForm(*entry.cookie));
    if (items.empty() && !FileManager::fileExists(*file_)) return;
    auto data = PropertyList::toData(Value(std::move(items)), PropertyList::Format::Binary);
    std::optional<Error> error;
    FileManager::createDirectory(file_->parent_path(), true);
    if (!data || !FileManager::writePrivateData(*file_, *data, &error))
        Log::write("Cookie storage: could not write the cookie file" +
                   (error ? ": " + error->localizedDescription() : std::string()));
}

}  // namespace clipora::platform
