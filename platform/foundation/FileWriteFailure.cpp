#include "platform/foundation/FileWriteFailure.h"

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace clipora::platform {

namespace {

// The files whose last atomic write failed. Never destroyed: writers on
// other threads may still finish while statics are destroyed at exit.
struct Failing {
    std::mutex mutex;
    std::set<std::string> paths;
    // Lets every write of a process that never failed one skip the lock.
    std::atomic<bool> any{false};
};

Failing& failing() {
    static auto* state = new Failing;
    return *state;
}

}  // namespace

void FileWriteFailure::post(const std::string& path, int errnoValue) {
    {
        auto& state = failing();
        std::lock_guard lock(state.mutex);
        state.paths.insert(path);
        state.any = true;
    }
    Value info;
    info.set(std::string(kPathKey), Value(path));
    // The thread-safe wording of the cause (strerror shares one buffer).
    info.set(std::string(kReasonKey), Value(std::generic_category().message(errnoValue)));
    NotificationCenter::defaultCenter().post(kNotificationName, Value(), info);
}

void FileWriteFailure::written(const std::string& path) {
    auto& state = failing();
    if (!state.any) return;
    {
        std::lock_guard lock(state.mutex);
        if (state.paths.erase(path) == 0) return;
        state.any = !state.paths.empty();
    }
    Value info;
    info.set(std::string(kPathKey), Value(path));
    NotificationCenter::defaultCenter().post(kWrittenAgainNotificationName, Value(), info);
}

void FileWriteFailure::homeGone(const std::string& home, const std::optional<std::string>& movedTo) {
    Value info;
    info.set(std::string(kPathKey), Value(home));
    if (movedTo) info.set(std::string(kMovedToKey), Value(*movedTo));
    NotificationCenter::defaultCenter().post(kHomeGoneNotificationName, Value(), info);
}

}  // namespace clipora::platform
