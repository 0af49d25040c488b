#include "platform/foundation/HeldHome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileWriteFailure.h"

namespace clipora::platform {

namespace {

// The home held for the run: its path as named then, a descriptor of the
// folder, and the folder's identity.
struct Held {
    std::mutex mutex;
    int fd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool told = false;
};

Held& heldState() {
    // Never destroyed: detached threads may still write at exit.
    static auto* state = new Held;
    return *state;
}

// Whether the home's path still names the folder held.
bool inPlace(const Held& held) {
    struct stat now {};
    return ::stat(held.path.c_str(), &now) == 0 && now.st_dev == held.device && now.st_ino == held.inode;
}

// Where the held folder is now, found through its descriptor; none when it
// was removed.
std::optional<std::string> whereaboutsOf(int fd) {
    char target[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::nullopt;
    std::string now(target, static_cast<std::size_t>(n));
    if (now.ends_with(" (deleted)")) return std::nullopt;
    return now;
}

}  // namespace

bool HeldHome::hold(std::optional<Error>* error) {
    std::string home = FileManager::homeDirectory();
    // Named as the paths under it are built: without a trailing slash.
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    const int fd = ::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (error) *error = Error::fromErrno(errno, home);
        if (fd >= 0) ::close(fd);
        return false;
    }
    auto& held = heldState();
    std::lock_guard lock(held.mutex);
    if (held.fd >= 0) ::close(held.fd);
    held.fd = fd;
    held.path = std::move(home);
    held.device = info.st_dev;
    held.inode = info.st_ino;
    held.told = false;
    return true;
}

void HeldHome::release() {
    auto& held = heldState();
    std::lock_guard lock(held.mutex);
    if (held.fd >= 0) ::close(held.fd);
    held.fd = -1;
    held.path.clear();
}

bool HeldHome::isInPlace() {
    auto& held = heldState();
    std::lock_guard lock(held.mutex);
    return held.fd < 0 || inPlace(held);
}

bool HeldHome::refuses(const std::filesystem::path& path) {
    auto& held = heldState();
    std::unique_lock lock(held.mutex);
    if (held.fd < 0) return false;
    const std::string& text = path.native();
    const std::string& home = held.path;
    if (text.compare(0, home.size(), home) != 0 ||
        (text.size() > home.size() && text[home.size()] != '/' && home != "/"))
        return false;
    if (inPlace(held)) return false;
    if (held.told) return true;
    held.told = true;
    const std::optional<std::string> movedTo = whereaboutsOf(held.fd);
    const std::string named = home;
    lock.unlock();
    // Observers may write nothing, but may ask the file manager again.
    FileWriteFailure::homeGone(named, movedTo);
    return true;
}

}  // namespace clipora::platform
