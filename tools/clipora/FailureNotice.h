#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace clipora::device {

// What the program could not save or read, told under the screen, in the
// program's own words:
//   <Not saved: Documents/SiteList (No space left on device)>
//   <Saved again: Documents/SiteList>
//   <Could not read Documents/SiteList: moved aside as ...; the bookmarks ...>
// A failed write of a store is announced by the platform
// (FileWriteFailure), and so is a store that could not be read and was set
// aside (UnreadableFile), and a tap the application had nothing to do for
// (UnavailableAction: "This video has no HD version"); the store's own log line goes to the log file,
// never to the terminal. A file that fails is told again at every command
// that made it fail (twelve failures of one settings file within one
// command are one line); the first write of it that succeeds after a
// failure is told once as "Saved again"; at the end of the run every file
// whose last write failed is listed. A notice stays under the screens
// drawn until the user's next command, which is when it has been seen; at
// most kShownAtOnce are drawn, then how many more there are.
// Failures arrive on any thread; the rest is the main thread's.
class FailureNotice : public std::enable_shared_from_this<FailureNotice> {
public:
    static constexpr std::size_t kShownAtOnce = 3;

    // Observes the platform's announcements from now on, and tells the
    // unreadable stores announced before. Paths under `home` are named from
    // there ("Library/Preferences/...").
    static std::shared_ptr<FailureNotice> create(std::string home);
    ~FailureNotice();
    FailureNotice(const FailureNotice&) = delete;
    FailureNotice& operator=(const FailureNotice&) = delete;

    // A failure the program met itself (the log file that cannot be
    // opened): `message` is told once for `key`.
    void report(const std::string& key, const std::string& message);
    // A failed write of `path`, in the system's words `reason`.
    void writeFailed(const std::string& path, const std::string& reason);
    // The home moved away (to `movedTo`) or was removed while the program
    // ran: told once, and the end of the run says it again if it was not
    // drawn.
    void homeGone(const std::string& home, const std::optional<std::string>& movedTo);
    // `path`, whose last write failed, was written whole.
    void writtenAgain(const std::string& path);
    // A store that could not be read: where it went (none: it stayed, it
    // could not be moved) and what is lost (empty: said from its name).
    void unreadable(const std::string& path, const std::optional<std::string>& movedTo, const std::string& loss);
    // Something the user asked for that has nothing to do here (a choice
    // without an action, a disabled button): told until the next command.
    void tell(const std::string& message);
    // Why a download the user asked for failed (DownloadFailure, also in
    // the log) is told on the screen as well: the row only says "Failed".
    // The title is cut as every text; the reason is drawn whole.
    void tellFailuresOnTheScreen();

    // The lines under the screen, each "  <...>\n"; empty when there is
    // nothing to tell.
    std::string text();
    // The screen last rendered with text() is on the terminal now.
    void drawn();
    // The user answered the screen with a command: what was drawn is seen.
    void acknowledge();
    // What is left to tell when the program ends: what was not drawn yet,
    // then every file whose last write failed.
    std::string endOfRunText();
    // Whether some file's last write failed (the end of the run lists it),
    // or the home has gone, with everything saved after that.
    bool hasUnsavedFiles();

private:
    struct Passkey {};

public:
    FailureNotice(Passkey, std::string home);

private:
    enum class State { Waiting, Rendered, Drawn };
    struct Entry {
        std::string key;  // empty: never merged with another
        std::string message;
        bool isWriteFailure = false;
        State state = State::Waiting;
    };

    std::string named(const std::string& path) const;
    std::string failedMessage(const std::string& path, const std::string& reason) const;
    bool pending(const std::string& key) const;
    void add(Entry entry);

    std::string home_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::set<std::string> told_;                 // keys told once a run
    std::map<std::string, std::string> failing_;  // path -> reason of its last failed write
    bool homeGone_ = false;
};

}  // namespace clipora::device
