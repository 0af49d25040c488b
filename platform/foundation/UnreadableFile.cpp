#include "platform/foundation/UnreadableFile.h"

#include <mutex>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace clipora::platform {

namespace {

struct Announced {
    std::mutex mutex;
    std::vector<UnreadableFile::Announcement> all;
};

// Never destroyed: a store may be read on another thread at exit.
Announced& announcedState() {
    static auto* state = new Announced;
    return *state;
}

}  // namespace

void UnreadableFile::post(const Announcement& announcement) {
    {
        auto& state = announcedState();
        std::lock_guard lock(state.mutex);
        state.all.push_back(announcement);
    }
    Value info;
    info.set(std::string(kPathKey), Value(announcement.path));
    if (announcement.movedTo) info.set(std::string(kMovedToKey), Value(*announcement.movedTo));
    if (!announcement.loss.empty()) info.set(std::string(kLossKey), Value(announcement.loss));
    NotificationCenter::defaultCenter().post(kNotificationName, Value(), info);
}

std::vector<UnreadableFile::Announcement> UnreadableFile::announced() {
    auto& state = announcedState();
    std::lock_guard lock(state.mutex);
    return state.all;
}

std::optional<std::filesystem::path> UnreadableFile::setAside(const std::string& path, std::string loss,
                                                             std::optional<Error>* moveError) {
    auto aside = FileManager::moveItemAside(path, moveError);
    post({path, aside ? std::optional<std::string>(aside->string()) : std::nullopt, std::move(loss)});
    return aside;
}

}  // namespace clipora::platform
