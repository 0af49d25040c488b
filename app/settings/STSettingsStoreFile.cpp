/*
 * Keeps settings in an in-memory dictionary loaded from a property-list file at construction. Sets
 * and reads touch only memory; synchronize writes the whole dictionary back.
 */
#include "app/settings/STSettingsStoreFile.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace clipora {

using namespace platform;

STSettingsStoreFile::STSettingsStoreFile(std::string path) : filePath_(std::move(path)) {
    FileManager::removeLeftoverTemporaries(filePath_);  // of writes a killed process left
    // A missing or unreadable file, or one whose root is not a dictionary, starts the store empty.
    if (auto loaded = PropertyList::fromFile(filePath_); loaded && loaded->dictionary()) dict_ = *loaded->dictionary();
}

void STSettingsStoreFile::setObjectForKey(const Value& value, const std::string& key) { dict_[key] = value; }

std::optional<Value> STSettingsStoreFile::objectForKey(const std::string& key) {
    auto found = dict_.find(key);
    if (found == dict_.end()) return std::nullopt;
    return found->second;
}

bool STSettingsStoreFile::synchronize() { return PropertyList::writeToFile(Value(dict_), filePath_); }

}  // namespace clipora
