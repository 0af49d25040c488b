/*
 * Gathers what the program could not save or read, and the actions it could not do, and turns them
 * into notice lines drawn under the screen. Notifications from the platform, possibly on other
 * threads, add entries under one mutex. The screen then takes them in three steps: text() marks
 * every waiting entry Rendered, drawn() marks those Drawn, and acknowledge() removes the Drawn
 * ones. An entry added between text() and drawn() is therefore still Waiting and survives to the
 * next screen. Failed writes are also kept per path until a later write of that path succeeds, for
 * hasUnsavedFiles() and endOfRunText().
 */
#include "tools/clipora/FailureNotice.h"

#include <algorithm>

#include "app/DownloadFailure.h"
#include "app/UnavailableAction.h"
#include "platform/foundation/FileWriteFailure.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UnreadableFile.h"
#include "tools/clipora/TerminalText.h"

namespace clipora::device {

using platform::FileWriteFailure;
using platform::NotificationCenter;
using platform::UnreadableFile;

namespace {

std::string textOf(const platform::Notification& notification, std::string_view key) {
    const auto* value = notification.userInfo.find(key);
    const auto* string = value ? value->string() : nullptr;
    return string ? *string : std::string();
}

// A path as a shell takes it back: as it is when nothing in it is special
// to the shell, else in single quotes.
std::string shellQuoted(const std::string& path) {
    // An empty path is never plain, so it comes back as '' and the shell still reads it as one
    // argument.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
    });
    if (plain) return path;
    std::string quoted = "'";
    // Each single quote closes the quotes, adds an escaped quote and reopens them: it's becomes
    // 'it'\''s'.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// Every observer is registered with the notice's own address as its owner, which the destructor
// uses to remove them all. The lambdas hold only a weak pointer, so a notification arriving while
// the notice is being destroyed does nothing.
std::shared_ptr<FailureNotice> FailureNotice::create(std::string home) {
    auto notice = std::make_shared<FailureNotice>(Passkey{}, std::move(home));
    std::weak_ptr<FailureNotice> weak = notice;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(
        FileWriteFailure::kNotificationName,
        [weak](const platform::Notification& notification) {
            if (auto self = weak.lock())
                self->writeFailed(textOf(notification, FileWriteFailure::kPathKey),
                                  textOf(notification, FileWriteFailure::kReasonKey));
        },
        notice.get());
    center.addObserver(
        FileWriteFailure::kWrittenAgainNotificationName,
        [weak](const platform::Notification& notification) {
            if (auto self = weak.lock()) self->writtenAgain(textOf(notification, FileWriteFailure::kPathKey));
        },
        notice.get());
    center.addObserver(
        FileWriteFailure::kHomeGoneNotificationName,
        [weak](const platform::Notification& notification) {
            auto self = weak.lock();
            if (!self) return;
            std::optional<std::string> movedTo;
            if (notification.userInfo.find(FileWriteFailure::kMovedToKey))
                movedTo = textOf(notification, FileWriteFailure::kMovedToKey);
            self->homeGone(textOf(notification, FileWriteFailure::kPathKey), movedTo);
        },
        notice.get());
    center.addObserver(
        UnreadableFile::kNotificationName,
        [weak](const platform::Notification& notification) {
            auto self = weak.lock();
            if (!self) return;
            std::optional<std::string> movedTo;
            if (notification.userInfo.find(UnreadableFile::kMovedToKey))
                movedTo = textOf(notification, UnreadableFile::kMovedToKey);
            self->unreadable(textOf(notification, UnreadableFile::kPathKey), movedTo,
                             textOf(notification, UnreadableFile::kLossKey));
        },
        notice.get());
    center.addObserver(
        UnavailableAction::kNotificationName,
        [weak](const platform::Notification& notification) {
            if (auto self = weak.lock())
                self->tell(TerminalText::printable(textOf(notification, UnavailableAction::kReasonKey),
                                                   TerminalText::kSentenceLimit));
        },
        notice.get());
    // Those read before the program looked (the user defaults are read as
    // soon as anything asks for a setting); one announced in between is
    // told once all the same.
    for (const auto& announced : UnreadableFile::announced())
        notice->unreadable(announced.path, announced.movedTo, announced.loss);
    return notice;
}

FailureNotice::FailureNotice(Passkey, std::string home) : home_(std::move(home)) {
    // The trailing slash makes the home match only whole folder names: a home of /u/me becomes
    // /u/me/, so /u/me/Library/x is named Library/x and /u/mex/a stays whole.
    if (!home_.empty() && home_.back() != '/') home_ += '/';
}

FailureNotice::~FailureNotice() { NotificationCenter::defaultCenter().removeObserver(this); }

std::string FailureNotice::named(const std::string& path) const {
    // Named from the home, as the user knows the files there.
    std::string named = path;
    if (!home_.empty() && named.compare(0, home_.size(), home_) == 0) named.erase(0, home_.size());
    return TerminalText::printable(named);
}

std::string FailureNotice::failedMessage(const std::string& path, const std::string& reason) const {
    return "Not saved: " + named(path) + (reason.empty() ? std::string() : " (" + TerminalText::printable(reason) + ")");
}

bool FailureNotice::pending(const std::string& key) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.key == key; });
}

// Every caller holds mutex_ around this call. The empty block performed on the main loop only
// wakes it, so a notice from a worker thread is drawn without waiting for other input.
void FailureNotice::add(Entry entry) {
    entries_.push_back(std::move(entry));
    // Told from another thread (a write on a worker, a log line): the main
    // loop, which sleeps until something happens, looks at the screen again.
    if (!platform::RunLoop::isMainThread()) platform::RunLoop::main()->perform([] {});
}

void FailureNotice::report(const std::string& key, const std::string& message) {
    std::lock_guard lock(mutex_);
    // A key is told once for the whole run: a second report with the same key, even after the
    // first was acknowledged, adds nothing.
    if (!told_.insert(key).second) return;
    add({key, message, false, State::Waiting});
}

void FailureNotice::tell(const std::string& message) {
    std::lock_guard lock(mutex_);
    add({std::string(), message, false, State::Waiting});
}

void FailureNotice::writeFailed(const std::string& path, const std::string& reason) {
    std::lock_guard lock(mutex_);
    // The latest reason replaces any earlier one for the path, and the path stays in failing_
    // until writtenAgain() clears it.
    failing_[path] = reason;
    // Told once until the user's next command: a failure after it is told
    // again, however often the file failed before.
    const std::string key = "file:" + path;
    // pending() looks only at entries not yet acknowledged. While one for this path is there,
    // further failures add nothing. Once it is gone, the next failure adds a new entry.
    if (pending(key)) return;
    add({key, failedMessage(path, reason), true, State::Waiting});
}

void FailureNotice::homeGone(const std::string& home, const std::optional<std::string>& movedTo) {
    // Paths are drawn whole: a person looks for the folder by them.
    const std::string shown = TerminalText::printable(home, TerminalText::kNoLimit);
    std::string message = "The home " + shown;
    if (movedTo) {
        const std::string now = TerminalText::printable(*movedTo, TerminalText::kNoLimit);
        message += " was moved to " + now +
                   " while the program ran: nothing more is saved (settings, downloads, the album) until it is started "
                   "again on it, e.g. CLIPORA_HOME=" +
                   shellQuoted(now) + " scripts/run";
    } else {
        message += " was removed while the program ran: nothing more is saved (settings, downloads, the album)";
    }
    {
        // The lock is released before report(), which takes the same mutex itself.
        std::lock_guard lock(mutex_);
        homeGone_ = true;
    }
    report("home-gone", message);
}

void FailureNotice::writtenAgain(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A path that was never failing gives no "Saved again" line, so an ordinary successful write
    // says nothing.
    if (failing_.erase(path) == 0) return;
    const std::string key = "again:" + path;
    if (pending(key)) return;
    add({key, "Saved again: " + named(path), false, State::Waiting});
}

void FailureNotice::unreadable(const std::string& path, const std::optional<std::string>& movedTo,
                               const std::string& loss) {
    const std::string name = named(path);
    // The program's words on what is lost: drawn whole.
    std::string lost = TerminalText::printable(loss, TerminalText::kSentenceLimit);
    // The program's own words on the loss come first; without them, files under
    // Library/Preferences/ get the sentence about the settings and sign-in, and any other file the
    // general one.
    if (lost.empty())
        lost = name.starts_with("Library/Preferences/")
                   ? "the settings it kept are back to their defaults, and you are signed out"
                   : "what it held is gone";
    std::string message = "Could not read " + name +
                          (movedTo ? ": moved aside as " + named(*movedTo) : std::string(", nor move it aside")) +
                          "; " + lost;
    std::lock_guard lock(mutex_);
    // The key joins the path and where it was moved, so the same file moved aside to a new place
    // is told again. The entry itself has an empty key, so pending() never matches it.
    if (!told_.insert("unreadable:" + path + "\n" + movedTo.value_or(std::string())).second) return;
    add({std::string(), std::move(message), false, State::Waiting});
}

void FailureNotice::tellFailuresOnTheScreen() {
    // The title comes from the network and is cut as every text; the
    // reason after it is the program's (or the system's) words and is drawn
    // whole, so a long title never takes it.
    std::weak_ptr<FailureNotice> weak = weak_from_this();
    NotificationCenter::defaultCenter().addObserver(
        DownloadFailure::kNotificationName,
        [weak](const platform::Notification& notification) {
            auto self = weak.lock();
            if (!self) return;
            const bool titled = notification.userInfo.find(DownloadFailure::kTitleKey) != nullptr;
            const std::string title =
                titled ? TerminalText::printable(textOf(notification, DownloadFailure::kTitleKey)) + ": " : std::string();
            const std::string reason = TerminalText::printable(textOf(notification, DownloadFailure::kReasonKey),
                                                               TerminalText::kSentenceLimit);
            std::lock_guard lock(self->mutex_);
            self->add({std::string(), "Download failed: " + title + reason, false, State::Waiting});
        },
        this);
}

std::string FailureNotice::text() {
    std::lock_guard lock(mutex_);
    std::string out;
    const std::size_t shown = std::min(entries_.size(), kShownAtOnce);
    for (std::size_t i = 0; i < shown; ++i) out += "  <" + entries_[i].message + ">\n";
    // When every hidden entry is a write failure the summary counts files, else notices: three
    // hidden failed writes read "<Not saved: 3 more files>", while one hidden entry of another
    // kind reads "<1 more notice>".
    if (entries_.size() > shown) {
        const std::size_t more = entries_.size() - shown;
        const bool allFiles = std::all_of(entries_.begin() + static_cast<std::ptrdiff_t>(shown), entries_.end(),
                                          [](const Entry& entry) { return entry.isWriteFailure; });
        out += allFiles ? "  <Not saved: " + std::to_string(more) + (more == 1 ? " more file>\n" : " more files>\n")
                        : "  <" + std::to_string(more) + (more == 1 ? " more notice>\n" : " more notices>\n");
    }
    // Those beyond the first few are told by their number: they count as
    // told as well.
    for (auto& entry : entries_)
        if (entry.state == State::Waiting) entry.state = State::Rendered;
    return out;
}

// Only entries the last text() call marked Rendered move on, so one that came in after that text
// was built is not dropped unseen by acknowledge().
void FailureNotice::drawn() {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_)
        if (entry.state == State::Rendered) entry.state = State::Drawn;
}

void FailureNotice::acknowledge() {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& entry) { return entry.state == State::Drawn; }),
                   entries_.end());
}

bool FailureNotice::hasUnsavedFiles() {
    std::lock_guard lock(mutex_);
    // A home that was removed or moved counts as unsaved even when no single write has failed yet.
    return !failing_.empty() || homeGone_;
}

std::string FailureNotice::endOfRunText() {
    // Entries already drawn are dropped first, so only notices the user has not seen are repeated.
    acknowledge();
    std::lock_guard lock(mutex_);
    std::string out;
    // Every notice not yet seen but the failed writes, which the list of
    // files still not saved tells, whole and uncounted.
    for (const auto& entry : entries_)
        if (!entry.isWriteFailure) out += "  <" + entry.message + ">\n";
    // Every path still failing is listed whole, with its latest reason, however many there are,
    // and the entries are then cleared, so a second call repeats only these file lines.
    for (const auto& [path, reason] : failing_) out += "  <" + failedMessage(path, reason) + ">\n";
    entries_.clear();
    return out;
}

}  // namespace clipora::device
