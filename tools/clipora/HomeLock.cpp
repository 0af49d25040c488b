#include "tools/clipora/HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace clipora::device {

namespace {

std::string systemMessage(int error) { return std::generic_category().message(error); }

// The process id the holder wrote into the file, as text ("" when none).
std::string holderOf(int fd) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    std::string pid;
    for (ssize_t i = 0; i < n && buffer[i] >= '0' && buffer[i] <= '9'; ++i) pid += buffer[i];
    return pid;
}

}  // namespace

std::unique_ptr<HomeLock> HomeLock::acquire(const std::string& home, int inheritedFd, std::string& why) {
    const std::filesystem::path path = std::filesystem::path(home) / kFileName;
    std::error_code code;
    std::filesystem::create_directories(home, code);
    int fd = -1;
    if (inheritedFd >= 0) {
        // Only a descriptor open on this very file carries this home's lock.
        struct stat given {};
        struct stat named {};
        if (::fstat(inheritedFd, &given) != 0 || ::stat(path.c_str(), &named) != 0 || given.st_dev != named.st_dev ||
            given.st_ino != named.st_ino) {
            why = "the lock descriptor " + std::to_string(inheritedFd) + " is not open on " + path.string();
            return nullptr;
        }
        fd = inheritedFd;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = "cannot open " + path.string() + " (" + systemMessage(errno) + ")";
            return nullptr;
        }
    }
    // Taking it again through the descriptor that holds it succeeds; through
    // any other open of the file it fails while the holder lives.
    int result;
    do result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            const std::string pid = holderOf(fd);
            why = "the home " + home + " is in use by another launch" + (pid.empty() ? "" : " (process " + pid + ")") +
                  ". One launch at a time uses a home: quit that one first, or start this one on another home, e.g. "
                  "CLIPORA_HOME=$(mktemp -d) scripts/run";
        } else {
            why = "cannot lock " + path.string() + " (" + systemMessage(error) + ")";
        }
        if (fd != inheritedFd) ::close(fd);
        return nullptr;
    }
    // Whoever finds the home in use can name this process.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
        (void)written;
    }
    return std::unique_ptr<HomeLock>(new HomeLock(fd));
}

HomeLock::~HomeLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace clipora::device
