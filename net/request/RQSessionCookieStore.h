#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"

namespace clipora {

// The request engine's list of the cookies it received in this process
// (the session cookies), beside the platform's shared cookie storage.
//
// Contract: safe from any thread (one recursive lock). A cookie with the
// domain, path and name of a listed one replaces it. The list has the
// shared storage's bounds: at most kMaxCookiesPerDomain cookies a domain
// (counted as HTTPCookieStorage::limitDomain) and kMaxCookies in all; the
// least recently set go first, so a server that sets a cookie of a new
// name on every answer cannot grow it without end. A cookie that leaves
// the list this way stays in the shared storage, which keeps its own
// bounds. Replacing the whole list first deletes the listed cookies from
// the shared cookie storage, so "clear the session" forgets them there
// too; the new list is taken as if its cookies were set in its order.
class RQSessionCookieStore {
public:
    static constexpr std::size_t kMaxCookiesPerDomain = platform::HTTPCookieStorage::kMaxCookiesPerDomain;
    static constexpr std::size_t kMaxCookies = platform::HTTPCookieStorage::kMaxCookies;

    static RQSessionCookieStore& shared();

    RQSessionCookieStore() = default;
    RQSessionCookieStore(const RQSessionCookieStore&) = delete;
    RQSessionCookieStore& operator=(const RQSessionCookieStore&) = delete;

    // Least recently set first.
    std::vector<std::shared_ptr<platform::HTTPCookie>> cookies();
    void setCookies(std::vector<std::shared_ptr<platform::HTTPCookie>> cookies);
    void add(const std::shared_ptr<platform::HTTPCookie>& cookie);
    // Forgets the list without touching the shared storage (tests).
    void reset();

private:
    struct Entry {
        std::shared_ptr<platform::HTTPCookie> cookie;
        std::string limitDomain;
    };

    void appendLocked(const std::shared_ptr<platform::HTTPCookie>& cookie);
    void removeLocked(std::vector<Entry>::iterator it);

    std::recursive_mutex mutex_;
    // None until first used; least recently set first.
    std::optional<std::vector<Entry>> entries_;
    std::map<std::string, std::size_t, std::less<>> perDomain_;
};

}  // namespace clipora
