#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace clipora::device {

// What the program could not save, told once, under the screen, in the
// program's own words:
//   <Not saved: Documents/SiteList (No space left on device)>
// A failed write of a store is announced by the platform
// (FileWriteFailure); the store's own log line goes to the log file, never
// to the terminal, and the same file failing again (every settings change
// on a read-only home) is not told again. A notice stays under the screens
// drawn until the user's next command, which is when it has been seen;
// at most kShownAtOnce are drawn, then how many more there are.
// Failures arrive on any thread; the rest is the main thread's.
class FailureNotice : public std::enable_shared_from_this<FailureNotice> {
public:
    static constexpr std::size_t kShownAtOnce = 3;

    // Observes the platform's failed writes from now on. Paths under `home`
    // are named from there ("Library/Preferences/...").
    static std::shared_ptr<FailureNotice> create(std::string home);
    ~FailureNotice();
    FailureNotice(const FailureNotice&) = delete;
    FailureNotice& operator=(const FailureNotice&) = delete;

    // A failure the program met itself (the log file that cannot be
    // opened): `message` is told once for `key`.
    void report(const std::string& key, const std::string& message);
    // A failed write of `path`, in the system's words `reason`.
    void writeFailed(const std::string& path, const std::string& reason);

    // The lines under the screen, each "  <...>\n"; empty when there is
    // nothing to tell.
    std::string text();
    // The screen last rendered with text() is on the terminal now.
    void drawn();
    // The user answered the screen with a command: what was drawn is seen.
    void acknowledge();

private:
    struct Passkey {};

public:
    FailureNotice(Passkey, std::string home);

private:
    enum class State { Waiting, Rendered, Drawn };
    struct Entry {
        std::string message;
        State state = State::Waiting;
    };

    std::string home_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::set<std::string> told_;  // keys ever reported: each is told once
};

}  // namespace clipora::device
