/*
 * Keeps the process's session cookies in a list ordered from least to most recently set, with a
 * count per domain beside it. add and setCookies both go through appendLocked, which appends and
 * then enforces the per-domain and total bounds by removing the oldest entries. removeLocked keeps
 * the counts in step with the list. The list is created on first use, and reset returns it to that
 * unmade state.
 */
#include "net/request/RQSessionCookieStore.h"

#include <algorithm>

namespace clipora {

using platform::HTTPCookie;
using platform::HTTPCookieStorage;

RQSessionCookieStore& RQSessionCookieStore::shared() {
    // Never destroyed: the network thread may still use it while the
    // process exits.
    static RQSessionCookieStore* store = new RQSessionCookieStore;
    return *store;
}

std::vector<std::shared_ptr<HTTPCookie>> RQSessionCookieStore::cookies() {
    std::lock_guard lock(mutex_);
    // The recursive mutex lets setCookies lock again from here; called with nothing, it makes an
    // empty list.
    if (!entries_) setCookies({});
    std::vector<std::shared_ptr<HTTPCookie>> result;
    result.reserve(entries_->size());
    for (const Entry& entry : *entries_) result.push_back(entry.cookie);
    return result;
}

void RQSessionCookieStore::setCookies(std::vector<std::shared_ptr<HTTPCookie>> cookies) {
    std::lock_guard lock(mutex_);
    if (entries_) {
        auto storage = HTTPCookieStorage::sharedHTTPCookieStorage();
        // Only a list that exists has cookies to delete, so the first call deletes nothing.
        for (const Entry& entry : *entries_) storage->deleteCookie(*entry.cookie);
    }
    entries_.emplace();
    perDomain_.clear();
    for (const auto& cookie : cookies)
        if (cookie) appendLocked(cookie);
}

void RQSessionCookieStore::add(const std::shared_ptr<HTTPCookie>& cookie) {
    if (!cookie) return;
    std::lock_guard lock(mutex_);
    if (!entries_) entries_.emplace();
    auto& list = *entries_;
    auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) {
        return e.cookie->domain() == cookie->domain() && e.cookie->path() == cookie->path() &&
               e.cookie->name() == cookie->name();
    });
    // Replacing moves the cookie to the end, so a cookie set again counts as most recently set.
    if (it != list.end()) removeLocked(it);
    appendLocked(cookie);
}

void RQSessionCookieStore::appendLocked(const std::shared_ptr<HTTPCookie>& cookie) {
    auto& list = *entries_;
    std::string domain = HTTPCookieStorage::limitDomain(*cookie);
    const std::size_t inDomain = ++perDomain_[domain];
    list.push_back(Entry{cookie, std::move(domain)});
    // The list runs from least to most recently set: the first of the
    // domain, then the first of all, are the ones to go.
    if (inDomain > kMaxCookiesPerDomain) {
        const std::string& full = list.back().limitDomain;
        // With N = kMaxCookiesPerDomain, the cookie that brings a domain's count to N+1 removes
        // that domain's oldest entry, the first match from the front.
        removeLocked(std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.limitDomain == full; }));
    }
    // The overall bound then drops the oldest cookie of any domain.
    if (list.size() > kMaxCookies) removeLocked(list.begin());
}

void RQSessionCookieStore::removeLocked(std::vector<Entry>::iterator it) {
    auto count = perDomain_.find(it->limitDomain);
    // A domain whose count reaches zero leaves the map, so the map holds only domains with listed
    // cookies.
    if (count != perDomain_.end() && --count->second == 0) perDomain_.erase(count);
    entries_->erase(it);
}

void RQSessionCookieStore::reset() {
    std::lock_guard lock(mutex_);
    // Back to none, so the next use makes a fresh empty list without deleting anything from the
    // shared storage.
    entries_.reset();
    perDomain_.clear();
}

}  // namespace clipora
