#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clipora::platform {

// How the process learns that a file it asked to write was not written: a
// store (the user defaults, an archive, a property list, the cookie and
// credential stores) on a full disk or a read-only home. Whoever wrote it
// gets its error as before, and most only log it; the log is no place the
// user looks, so every failed atomic write of FileManager (writeData with
// `atomically`, writePrivateData, createFile) is also announced on the
// default notification center as kNotificationName, on the writing thread,
// with the object null and the user info
//   { kPathKey: the file's path, kReasonKey: the system's words for the
//     cause ("No space left on device", "Permission denied") }.
// The first atomic write of such a file that succeeds again is announced
// as kWrittenAgainNotificationName with { kPathKey: the path }, so that
// whoever told the user it was lost can say it is kept after all; a file
// that never failed is not announced when written.
// An observer may be called on any thread, possibly while the writer holds
// its own lock: it takes note and returns, and writes no file itself.
class FileWriteFailure {
public:
    FileWriteFailure() = delete;

    static constexpr const char* kNotificationName = "FileWriteFailedNotification";
    static constexpr const char* kWrittenAgainNotificationName = "FileWrittenAgainNotification";
    static constexpr std::string_view kPathKey = "path";
    static constexpr std::string_view kReasonKey = "reason";
    // The home the process holds (HeldHome::hold) was moved or
    // removed while it ran: { kPathKey: the home's path, kMovedToKey: where
    // the folder is now, absent when it was removed }. Posted once; the
    // writes refused after it are not announced one by one.
    static constexpr const char* kHomeGoneNotificationName = "HomeGoneNotification";
    static constexpr std::string_view kMovedToKey = "movedTo";

    // Posts the notification for `path`, which failed with `errnoValue`.
    static void post(const std::string& path, int errnoValue);
    // `path` was written whole: announced only when its last write failed.
    static void written(const std::string& path);
    // Posts the home's loss (the caller posts it once).
    static void homeGone(const std::string& home, const std::optional<std::string>& movedTo);
};

}  // namespace clipora::platform
