/*
 * Keeps archived values as files in a Tally folder under the caches directory, one file per name,
 * API key and, optionally, agent version. One shared instance is made and reached through
 * TallyShared, and making it clears temporaries of unfinished saves. Every save, load and remove
 * first builds its path, which creates the folder when it is missing and passes each name part
 * through safeNamePart so that no part can leave the folder. A file that cannot be read back is
 * deleted on load, and removeCache deletes the whole folder.
 */
#include "analytics/TallyFileCache.h"

#include "analytics/TallyShared.h"
#include "analytics/TallyUtil.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/Text.h"

namespace clipora {

using namespace platform;

namespace {

// A part of a file name that stays inside the folder: as it is when safe,
// else "x" and its bytes in hexadecimal (which no safe part can look like,
// since a safe part holding only hex digits after an "x" is also encoded).
std::string safeNamePart(const std::string& part) {
    // The explicit length 3 keeps the NUL byte in the set, where a plain literal would end before
    // it. Example: "ads" stays as it is, while "a/b", ".." and "x12" each become "x" and the hex
    // of their bytes. A lone "x" stays, being too short to be mistaken for an encoded part.
    const bool unsafe =
        part.find_first_of(std::string("/\\\0", 3)) != std::string::npos || part.find("..") != std::string::npos;
    const bool ambiguous =
        part.size() > 1 && part[0] == 'x' && part.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
    if (!unsafe && !ambiguous) return part;
    return "x" + Digest::hex(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
}

}  // namespace

std::shared_ptr<TallyFileCache> TallyFileCache::createInstanceWithApiKeyAgentVersion(const std::string& apiKey,
                                                                                     const std::string& agentVersion) {
    return TallyShared<TallyFileCache>::getOrMake(
        [&] { return std::make_shared<TallyFileCache>(apiKey, agentVersion); });
}

std::shared_ptr<TallyFileCache> TallyFileCache::instance() { return TallyShared<TallyFileCache>::get(); }

void TallyFileCache::reset() { TallyShared<TallyFileCache>::reset(); }

TallyFileCache::TallyFileCache(std::string apiKey, std::string agentVersion)
    : apiKey_(std::move(apiKey)), agentVersion_(std::move(agentVersion)) {
    // The folder is the cache's own: temporaries of saves a killed process
    // never finished go.
    FileManager::removeLeftoverTemporariesInDirectory(FileManager::cachesDirectory() + "/Tally");
}

// Called for every path, so a save after removeCache finds its folder again.
std::string TallyFileCache::createDirectoryPath() const {
    const std::string directory = FileManager::cachesDirectory() + "/Tally";
    if (!FileManager::isDirectory(directory)) FileManager::createDirectory(directory, true);
    return directory;
}

std::string TallyFileCache::createFilePathForCurentAgentVersion(const std::string& name, bool withVersion) const {
    // Example: name "ads", key "k1" and version "7" give <folder>/tallyCache_ads_k1_7.archive.
    // Without the version the last part is empty, giving tallyCache_ads_k1_.archive, so versioned
    // and unversioned entries never share a file.
    return Text::format("%@/tallyCache_%@_%@_%@.archive", createDirectoryPath(), safeNamePart(name),
                        safeNamePart(apiKey_), withVersion ? safeNamePart(agentVersion_) : std::string());
}

std::optional<std::string> TallyFileCache::savePrefix(const Value& object, const std::string& name) const {
    return savePrefixForCurentAgentVersion(object, name, true);
}

// Answers the file's path when the archive was written, and nothing when it was not.
std::optional<std::string> TallyFileCache::savePrefixForCurentAgentVersion(const Value& object, const std::string& name,
                                                                           bool withVersion) const {
    const std::string path = createFilePathForCurentAgentVersion(name, withVersion);
    if (!KeyedArchiver::archiveToFile(object, path)) {
        TallyUtil::debugLog("Tally: object[%@] cannot be saved to disk", object);
        return std::nullopt;
    }
    TallyUtil::debugLog("Tally: object[%@] saved to disk at path[%@]", object, path);
    return path;
}

std::optional<Value> TallyFileCache::get(const std::string& name) const { return getForCurentAgentVersion(name, true); }

std::optional<Value> TallyFileCache::getForCurentAgentVersion(const std::string& name, bool withVersion) const {
    const std::string path = createFilePathForCurentAgentVersion(name, withVersion);
    std::optional<Value> object;
    if (FileManager::fileExists(path)) {
        std::optional<Error> error;
        auto data = FileManager::contentsOfFile(path);
        // A file that cannot be read, or whose archive reports an error, gives no value.
        if (data) object = KeyedUnarchiver::unarchivedObjectOfAnyClass(*data, KeyedArchiver::kRootKey, &error);
        // A damaged file would fail every later load the same way.
        if (!data || error) FileManager::removeItem(path);
    }
    // A missing file is logged with an empty value.
    TallyUtil::debugLog("Tally: object[%@] retrieved from disk at path[%@]", object ? *object : Value(), path);
    return object;
}

bool TallyFileCache::remove(const std::string& name) const { return removeForCurentAgentVersion(name, true); }

bool TallyFileCache::removeForCurentAgentVersion(const std::string& name, bool withVersion) const {
    const std::string path = createFilePathForCurentAgentVersion(name, withVersion);
    const bool removed = FileManager::removeItem(path);
    TallyUtil::debugLog("Tally: object at path[%@] removed from disk successful[%d]", path, removed ? 1 : 0);
    return removed;
}

// Drops every name, key and version at once; the next path built makes the folder again.
bool TallyFileCache::removeCache() const {
    const std::string directory = FileManager::cachesDirectory() + "/Tally";
    const bool removed = FileManager::removeItem(directory);
    TallyUtil::debugLog("Tally: object at path[%@] removed from disk successful[%d]", directory, removed ? 1 : 0);
    return removed;
}

}  // namespace clipora
