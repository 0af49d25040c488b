#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace clipora {

// Why a download the user asked for failed (a row of the download list, the
// browser's download): the row only says "Failed", so the reason is written
// to the log, "Download failed: TITLE: REASON" (the browser's has no title:
// "Download failed: REASON (ADDRESS)"), and posted on the default
// notification centre, on the main thread, with the title apart from the
// reason, for whatever shows the screens to tell the user. Apart, so that a
// long title is what gets cut on a screen, never the reason after it.
class DownloadFailure {
public:
    DownloadFailure() = delete;

    static constexpr const char* kNotificationName = "DownloadFailureNotification";
    // The video's title (absent for the browser's downloads) and the reason.
    static constexpr const char* kTitleKey = "title";
    static constexpr const char* kReasonKey = "reason";

    // `reason` is a sentence a user reads; `logged`, when given, is what the
    // log keeps in its place (the error's whole description, for whoever
    // looks into it).
    static void announce(const std::optional<std::string>& title, const std::string& reason,
                         const std::optional<std::string>& logged = std::nullopt);
    // Why a download failed, in a sentence: the server's status ("The
    // server answered with HTTP status 500 (internal server error).") or the
    // error's own description ("The network connection was lost."), never
    // the error's dump.
    static std::string reasonOf(const platform::Error& error);
};

}  // namespace clipora
