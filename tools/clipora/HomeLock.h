#pragma once

#include <memory>
#include <string>

namespace clipora::device {

// One launch at a time on a home: each launch writes its stores from what it
// read when it opened them, so a second launch on the same home would write
// over what the first saved. The lock is an flock on `clipora.lock` in the
// home, which the kernel releases with the last descriptor of the open file:
// a launch killed outright (kill -9, a power cut) leaves nothing that stops
// the next one. The descriptor is kept out of child processes (close on
// exec).
//
// `scripts/run` takes the same lock before it starts the stand-in (which
// writes `standin/state.json` in the home) and hands its descriptor down
// (`--home-lock-fd N`): the lock belongs to the open file, so the device
// program holds it through that descriptor, not through a second one, which
// the kernel would refuse.
class HomeLock {
public:
    static constexpr const char* kFileName = "clipora.lock";

    // Takes the lock of `home`: through `inheritedFd` when it is not -1 (it
    // must be open on this home's lock file), else on a descriptor of its
    // own. Answers null and says why in `why` when the home is in use by
    // another launch or the lock cannot be had. The process id is written
    // into the file, so that a refused launch can name the one in the way.
    static std::unique_ptr<HomeLock> acquire(const std::string& home, int inheritedFd, std::string& why);

    ~HomeLock();
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;

    int fd() const { return fd_; }

private:
    explicit HomeLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace clipora::device
