/*
 * Implements the shared credential store with two session lists of records, one for servers and
 * one for proxies, both guarded by one recursive mutex. Each change to a list refreshes an atomic
 * count, so isEmpty() can answer without taking the lock. Look-ups scan a list under the mutex and
 * return the stored shared record itself, and store() and remove() match credentials by shared_ptr
 * identity. The permanent-credential functions are static and act directly on the platform's
 * shared credential storage. The dictionary helpers build and read the username, password and
 * account-domain entries that a challenge applies.
 */
#include "net/request/RQSessionCredentialStore.h"

#include <algorithm>

#include "platform/cfnetwork/URLCredentialStorage.h"
#include "platform/cfnetwork/URLProtectionSpace.h"
#include "platform/foundation/Text.h"

namespace clipora {

using platform::HTTPAuthentication;
using platform::URL;
using platform::URLCredentialStorage;
using platform::URLProtectionSpace;
using platform::Value;

namespace {

// Every proxy space is built with the HTTP proxy type, so saving, reading and removing a proxy
// credential with the same host, port and realm all reach the same space.
URLProtectionSpace proxySpace(const std::string& host, int port, const std::optional<std::string>& realm) {
    return URLProtectionSpace::proxySpace(host, port, URLProtectionSpace::kProxyTypeHTTP, realm);
}

// Removes only the space's default credential; when the space has none, nothing happens.
void removeDefaultCredential(const URLProtectionSpace& space) {
    auto storage = URLCredentialStorage::sharedCredentialStorage();
    if (auto credential = storage->defaultCredentialForProtectionSpace(space))
        storage->removeCredentialForProtectionSpace(*credential, space);
}

}  // namespace

RQSessionCredentialStore& RQSessionCredentialStore::shared() {
    // Never destroyed: the network thread may still use it while the
    // process exits.
    static RQSessionCredentialStore* store = new RQSessionCredentialStore;
    return *store;
}

// Returns a copy of the list taken under the mutex; the copy still points at the same Record
// objects the store holds.
RQSessionCredentialStore::Records RQSessionCredentialStore::records(Side side) const {
    std::lock_guard lock(mutex_);
    return list(side);
}

bool RQSessionCredentialStore::isEmpty(Side side) const {
    // Reads the atomic count without mutex_, so a store() or remove() running at the same moment
    // may not show yet; acquire pairs with the release in noteCount().
    return (side == Side::Server ? serverCount_ : proxyCount_).load(std::memory_order_acquire) == 0;
}

// Takes no lock itself, so every caller must already hold mutex_ for list(side).size() to be
// consistent.
void RQSessionCredentialStore::noteCount(Side side) {
    (side == Side::Server ? serverCount_ : proxyCount_).store(list(side).size(), std::memory_order_release);
}

void RQSessionCredentialStore::store(Side side, std::shared_ptr<Record> record) {
    std::lock_guard lock(mutex_);
    auto& records = list(side);
    // Compares shared_ptr identity: storing dictionary A twice leaves one record for A, now last,
    // while a different dictionary with equal contents stays.
    std::erase_if(records, [&](const auto& r) { return r->credentials == record->credentials; });
    records.push_back(std::move(record));
    noteCount(side);
}

void RQSessionCredentialStore::remove(Side side, const Credentials& credentials) {
    // Null credentials return at once, without locking or touching the count.
    if (!credentials) return;
    std::lock_guard lock(mutex_);
    auto& records = list(side);
    auto it =
        std::find_if(records.begin(), records.end(), [&](const auto& r) { return r->credentials == credentials; });
    // Erases only the first match; store() already keeps at most one record per dictionary.
    if (it != records.end()) records.erase(it);
    noteCount(side);
}

void RQSessionCredentialStore::clear(Side side) {
    std::lock_guard lock(mutex_);
    list(side).clear();
    noteCount(side);
}

std::shared_ptr<RQSessionCredentialStore::Record> RQSessionCredentialStore::findForServer(
    const URL& url, bool matchRealm, const std::optional<std::string>& realm,
    const std::optional<std::string>& user) const {
    // With `user`, the record must hold that account's credentials. Without `matchRealm`, or for a
    // record with no realm, any realm passes. Otherwise both must name the same realm, so a
    // challenge with no realm matches only records without one.
    auto realmMatches = [&](const Record& record) {
        // Another account's record is never this request's.
        if (user && !(record.credentials && isAccountOf(*record.credentials, *user))) return false;
        if (!matchRealm || !record.authenticationRealm) return true;
        return realm && *record.authenticationRealm == *realm;
    };
    std::lock_guard lock(mutex_);
    // First pass: exact URL equality, so a record for the very URL wins over one for the same
    // server found earlier in the list.
    for (const auto& record : server_) {
        if (record->url && *record->url == url && realmMatches(*record)) return record;
    }
    // Second pass: the first record in storage order with the same host, scheme and port.
    for (const auto& record : server_) {
        if (!record->url) continue;
        const URL& other = *record->url;
        if (other.host() != url.host()) continue;
        // A URL with an explicit port never matches one without a port, even if the scheme's
        // default port is the same.
        if (other.port().has_value() != url.port().has_value()) continue;
        if (url.port() && *url.port() != *other.port()) continue;
        if (other.scheme() != url.scheme()) continue;
        if (realmMatches(*record)) return record;
    }
    return nullptr;
}

std::shared_ptr<RQSessionCredentialStore::Record> RQSessionCredentialStore::findForProxy(const std::string& host,
                                                                                         int port) const {
    // Without a proxy there is no proxy's record: a server's 407 never
    // finds one.
    if (host.empty() || port <= 0) return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& record : proxy_) {
        // The first proxy record with this host and port wins; its authentication scheme is not
        // compared.
        if (record->host == host && record->port == port) return record;
    }
    return nullptr;
}

// The space is built from host, port, protocol and realm, so permanentServerCredential() and
// removePermanentServerCredential() must be given the same four values to reach this credential.
void RQSessionCredentialStore::savePermanentServerCredential(const platform::URLCredential& credential,
                                                             const std::string& host, int port,
                                                             const std::string& protocol,
                                                             const std::optional<std::string>& realm) {
    URLCredentialStorage::sharedCredentialStorage()->setDefaultCredentialForProtectionSpace(
        credential, URLProtectionSpace(host, port, protocol, realm));
}

void RQSessionCredentialStore::savePermanentProxyCredential(const platform::URLCredential& credential,
                                                            const std::string& host, int port,
                                                            const std::optional<std::string>& realm) {
    URLCredentialStorage::sharedCredentialStorage()->setDefaultCredentialForProtectionSpace(
        credential, proxySpace(host, port, realm));
}

std::optional<platform::URLCredential> RQSessionCredentialStore::permanentServerCredential(
    const std::string& host, int port, const std::string& protocol, const std::optional<std::string>& realm) {
    return URLCredentialStorage::sharedCredentialStorage()->defaultCredentialForProtectionSpace(
        URLProtectionSpace(host, port, protocol, realm));
}

std::optional<platform::URLCredential> RQSessionCredentialStore::permanentProxyCredential(
    const std::string& host, int port, const std::optional<std::string>& realm) {
    return URLCredentialStorage::sharedCredentialStorage()->defaultCredentialForProtectionSpace(
        proxySpace(host, port, realm));
}

void RQSessionCredentialStore::removePermanentServerCredential(const std::string& host, int port,
                                                               const std::string& protocol,
                                                               const std::optional<std::string>& realm) {
    removeDefaultCredential(URLProtectionSpace(host, port, protocol, realm));
}

void RQSessionCredentialStore::removePermanentProxyCredential(const std::string& host, int port,
                                                              const std::optional<std::string>& realm) {
    removeDefaultCredential(proxySpace(host, port, realm));
}

Value::Dictionary RQSessionCredentialStore::dictionary(const std::string& user, const std::string& password,
                                                       const std::optional<std::string>& domain) {
    Value::Dictionary credentials;
    credentials[std::string(HTTPAuthentication::kCredentialUsername)] = user;
    credentials[std::string(HTTPAuthentication::kCredentialPassword)] = password;
    // An empty but present domain is still written, which is what forChallenge() passes when no
    // domain can be found.
    if (domain) credentials[std::string(HTTPAuthentication::kCredentialAccountDomain)] = *domain;
    return credentials;
}

std::string RQSessionCredentialStore::entry(const Value::Dictionary& credentials, std::string_view key) {
    auto it = credentials.find(key);
    // A missing key and a value that is not a string both give the empty string.
    if (it == credentials.end() || !it->second.string()) return {};
    return *it->second.string();
}

bool RQSessionCredentialStore::isAccountOf(const Value::Dictionary& credentials, const std::string& user) {
    // Only when no separate domain is given does the part before the first backslash become the
    // domain: ("CORP\ann", "") becomes ("ann", "CORP"), while ("CORP\ann", "X") stays unchanged.
    auto split = [](std::string name, std::string domain) {
        if (const auto slash = name.find('\\'); domain.empty() && slash != std::string::npos) {
            domain = name.substr(0, slash);
            name.erase(0, slash + 1);
        }
        return std::pair{std::move(name), std::move(domain)};
    };
    const auto [theirUser, theirDomain] = split(entry(credentials, HTTPAuthentication::kCredentialUsername),
                                                entry(credentials, HTTPAuthentication::kCredentialAccountDomain));
    const auto [ownUser, ownDomain] = split(user, {});
    // User names must match exactly; domains compare case-insensitively, and a missing domain on
    // either side matches any domain.
    if (theirUser != ownUser) return false;
    return theirDomain.empty() || ownDomain.empty() || platform::Text::equalsCaseInsensitive(theirDomain, ownDomain);
}

RQSessionCredentialStore::Credentials RQSessionCredentialStore::forChallenge(
    const HTTPAuthentication* authentication, std::string user, const std::string& password,
    const std::function<std::optional<std::string>()>& ownDomain) {
    std::optional<std::string> accountDomain;
    // ownDomain() is called only for a scheme that requires an account domain, and its answer wins
    // over any domain written in the user name.
    if (authentication && authentication->requiresAccountDomain()) {
        auto domain = ownDomain();
        if (domain && !domain->empty()) {
            accountDomain = domain;
        } else {
            // "CORP\ann" splits into domain "CORP" and user "ann"; a name with no backslash, or
            // with more than one, keeps the user name whole and gets an empty domain.
            auto parts = platform::Text::split(user, "\\");
            if (parts.size() == 2) {
                accountDomain = parts[0];
                user = parts[1];
            } else {
                accountDomain = std::string();
            }
        }
    }
    // A fresh shared dictionary each call, so its identity never equals that of any record already
    // stored.
    return std::make_shared<const Value::Dictionary>(dictionary(user, password, accountDomain));
}

// Only the user name and password are carried over; any account-domain entry is dropped.
platform::URLCredential RQSessionCredentialStore::permanentCredential(const Value::Dictionary& credentials) {
    return platform::URLCredential(entry(credentials, HTTPAuthentication::kCredentialUsername),
                                   entry(credentials, HTTPAuthentication::kCredentialPassword),
                                   platform::URLCredential::Persistence::Permanent);
}

}  // namespace clipora
