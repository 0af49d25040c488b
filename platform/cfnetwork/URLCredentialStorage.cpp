/*
 * Keeps credentials per protection space as a list of records guarded by one mutex. Each record
 * holds credentials keyed by user and an optional default user. Permanent credentials that carry a
 * password are read from a binary property list at construction. The whole file is rewritten
 * whenever a permanent credential is stored or removed. Spaces match with the host compared
 * case-insensitively and any two password methods treated as one. A storage without a file keeps
 * everything in memory only.
 */
#include "platform/cfnetwork/URLCredentialStorage.h"

#include <algorithm>

#include "platform/cfnetwork/SharedHomeStore.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"

namespace clipora::platform {

namespace {

// Null when the key is absent; otherwise the value's string() result, so load() can test each
// field with one null check.
const std::string* stringIn(const Value::Dictionary& dictionary, std::string_view key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : it->second.string();
}

}  // namespace

std::shared_ptr<URLCredentialStorage> URLCredentialStorage::sharedCredentialStorage() {
    // Never destroyed: URL loading on background threads reaches it, also
    // while statics are destroyed at exit.
    static auto& shared = *new SharedHomeStore<URLCredentialStorage>(std::filesystem::path("Library") / "Credentials" /
                                                                     "Credentials.plist");
    // Hands out the storage belonging to the current home; the store is kept forever above.
    return shared.forCurrentHome();
}

// The constructor reads the file before the object can be shared, which is why load() may call
// storeLocked without holding the mutex.
URLCredentialStorage::URLCredentialStorage(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
    load();
}

// Host case is ignored, but port, protocol, proxy type and realm must be equal. Two password
// methods match each other. A non-password method matches only the identical method.
bool URLCredentialStorage::sameSpace(const URLProtectionSpace& a, const URLProtectionSpace& b) {
    if (!Text::equalsCaseInsensitive(a.host(), b.host()) || a.port() != b.port() || a.protocol() != b.protocol() ||
        a.proxyType() != b.proxyType() || a.realm() != b.realm())
        return false;
    bool aPassword = URLProtectionSpace::isPasswordMethod(a.authenticationMethod());
    bool bPassword = URLProtectionSpace::isPasswordMethod(b.authenticationMethod());
    return (aPassword && bPassword) || a.authenticationMethod() == b.authenticationMethod();
}

// Linear search returning the first match. Because storeLocked adds a record only when none
// matches, each space has at most one record. The Locked suffix means the caller holds mutex_, or
// is load() during construction.
URLCredentialStorage::Record* URLCredentialStorage::findLocked(const URLProtectionSpace& space) {
    auto it =
        std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return sameSpace(r.space, space); });
    return it == records_.end() ? nullptr : &*it;
}

const URLCredentialStorage::Record* URLCredentialStorage::findLocked(const URLProtectionSpace& space) const {
    auto it =
        std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return sameSpace(r.space, space); });
    return it == records_.end() ? nullptr : &*it;
}

// Returns a copy, so the caller's map does not change with later stores or removals.
URLCredentialStorage::CredentialsByUser URLCredentialStorage::credentialsForProtectionSpace(
    const URLProtectionSpace& space) const {
    std::lock_guard lock(mutex_);
    const Record* record = findLocked(space);
    return record ? record->credentials : CredentialsByUser{};
}

// Records are never erased, only emptied, so records left without credentials are skipped here.
std::vector<std::pair<URLProtectionSpace, URLCredentialStorage::CredentialsByUser>>
URLCredentialStorage::allCredentials() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<URLProtectionSpace, CredentialsByUser>> all;
    for (const Record& record : records_)
        if (!record.credentials.empty()) all.emplace_back(record.space, record.credentials);
    return all;
}

bool URLCredentialStorage::storeLocked(const URLCredential& credential, const URLProtectionSpace& space,
                                       bool makeDefault) {
    // Credentials with no persistence are never kept. Returning false also spares the callers a
    // save.
    if (credential.persistence() == URLCredential::Persistence::None) return false;
    Record* record = findLocked(space);
    if (!record) {
        URLProtectionSpace kept = space;
        kept.setServerTrust(nullptr);  // a handshake's trust is not part of the space
        // The stored space is the first one seen. A later store naming another password method
        // reuses this record and keeps its method.
        records_.push_back({kept, {}, std::nullopt});
        record = &records_.back();
    }
    // The same user stored twice replaces the earlier credential, so each space holds one
    // credential per user.
    record->credentials.insert_or_assign(credential.user(), credential);
    // With makeDefault false, any existing default is left as it was.
    if (makeDefault) record->defaultUser = credential.user();
    return true;
}

void URLCredentialStorage::setCredentialForProtectionSpace(const URLCredential& credential,
                                                           const URLProtectionSpace& space) {
    std::lock_guard lock(mutex_);
    // Only Permanent credentials reach the file; others stay in memory for this process.
    if (storeLocked(credential, space, false) && credential.persistence() == URLCredential::Persistence::Permanent)
        saveLocked();
}

void URLCredentialStorage::setDefaultCredentialForProtectionSpace(const URLCredential& credential,
                                                                  const URLProtectionSpace& space) {
    std::lock_guard lock(mutex_);
    if (storeLocked(credential, space, true) && credential.persistence() == URLCredential::Persistence::Permanent)
        saveLocked();
}

void URLCredentialStorage::removeCredentialForProtectionSpace(const URLCredential& credential,
                                                              const URLProtectionSpace& space) {
    std::lock_guard lock(mutex_);
    Record* record = findLocked(space);
    if (!record) return;
    auto it = record->credentials.find(credential.user());
    if (it == record->credentials.end()) return;
    // Read before erase, because the iterator is invalid afterwards.
    bool wasPermanent = it->second.persistence() == URLCredential::Persistence::Permanent;
    record->credentials.erase(it);
    // A default naming the removed user would otherwise point at nothing.
    if (record->defaultUser == credential.user()) record->defaultUser.reset();
    // Removing a non-permanent credential leaves the file alone, since it was never written there.
    if (wasPermanent) saveLocked();
}

std::optional<URLCredential> URLCredentialStorage::defaultCredentialForProtectionSpace(
    const URLProtectionSpace& space) const {
    std::lock_guard lock(mutex_);
    const Record* record = findLocked(space);
    if (!record || !record->defaultUser) return std::nullopt;
    auto it = record->credentials.find(*record->defaultUser);
    // The default user may name no stored credential; the answer is then none.
    if (it == record->credentials.end()) return std::nullopt;
    return it->second;
}

void URLCredentialStorage::load() {
    if (file_) FileManager::removeLeftoverTemporaries(*file_);  // of writes a killed process left
    // No file, or a file not yet created, leaves the storage empty.
    if (!file_ || !FileManager::fileExists(*file_)) return;
    auto bytes = FileManager::contentsOfFile(*file_);
    std::optional<Value> root = bytes ? PropertyList::fromData(*bytes) : std::nullopt;
    // An unreadable file yields an empty storage, and the next save overwrites it.
    if (!root || !root->isArray()) {
        Log::write("Credential storage: ignoring unreadable credential file");
        return;
    }
    for (const Value& item : *root->array()) {
        const Value::Dictionary* entry = item.dictionary();
        if (!entry) continue;
        const std::string* host = stringIn(*entry, "host");
        const std::string* protocol = stringIn(*entry, "protocol");
        const std::string* proxyType = stringIn(*entry, "proxyType");
        const std::string* realm = stringIn(*entry, "realm");
        const std::string* method = stringIn(*entry, "authenticationMethod");
        const std::string* user = stringIn(*entry, "user");
        const std::string* password = stringIn(*entry, "password");
        auto port = entry->find("port");
        // Incomplete entries are skipped one by one. Realm is optional, and a space needs either a
        // protocol or a proxy type.
        if (!host || !method || !user || !password || port == entry->end() || (!protocol && !proxyType)) continue;
        std::optional<std::string> realmValue = realm ? std::optional<std::string>(*realm) : std::nullopt;
        int portValue = port->second.intValue();
        // When an entry has both, the protocol wins and the proxy type is dropped.
        URLProtectionSpace space =
            protocol ? URLProtectionSpace(*host, portValue, *protocol, realmValue, *method)
                     : URLProtectionSpace::proxySpace(*host, portValue, *proxyType, realmValue, *method);
        auto isDefault = entry->find("isDefault");
        // Loaded credentials are Permanent, so the next save writes them back. A missing isDefault
        // counts as false.
        storeLocked(URLCredential(*user, *password, URLCredential::Persistence::Permanent), space,
                    isDefault != entry->end() && isDefault->second.boolValue());
    }
}

void URLCredentialStorage::saveLocked() const {
    // Memory-only storage never writes.
    if (!file_) return;
    Value::Array items;
    for (const Record& record : records_) {
        for (const auto& [user, credential] : record.credentials) {
            // One entry is written per user, with the space's fields repeated in each. Credentials
            // without a password are not written.
            if (credential.persistence() != URLCredential::Persistence::Permanent || !credential.password()) continue;
            Value::Dictionary entry;
            entry["host"] = record.space.host();
            entry["port"] = record.space.port();
            if (record.space.protocol()) entry["protocol"] = *record.space.protocol();
            if (record.space.proxyType()) entry["proxyType"] = *record.space.proxyType();
            if (record.space.realm()) entry["realm"] = *record.space.realm();
            entry["authenticationMethod"] = record.space.authenticationMethod();
            entry["user"] = user;
            entry["password"] = *credential.password();
            // For example, a record with users ann and bob and default ann writes ann's entry as
            // true and bob's as false.
            entry["isDefault"] = record.defaultUser == user;
            items.emplace_back(std::move(entry));
        }
    }
    // The full set is rewritten on every save, never appended.
    auto data = PropertyList::toData(Value(std::move(items)), PropertyList::Format::Binary);
    std::optional<Error> error;
    // The parent directory is created first, so the first save into a fresh home can succeed.
    FileManager::createDirectory(file_->parent_path(), true);
    // The error names only the file, never its contents.
    if (!data || !FileManager::writePrivateData(*file_, *data, &error))
        Log::write("Credential storage: could not write the credential file" +
                   (error ? ": " + error->localizedDescription() : std::string()));
}

}  // namespace clipora::platform
