#include "app/DownloadFailure.h"

#include "app/PageLoadErrorLabel.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace clipora {

void DownloadFailure::announce(const std::optional<std::string>& title, const std::string& reason,
                               const std::optional<std::string>& logged) {
    const std::string& kept = logged ? *logged : reason;
    if (title)
        platform::Log::format("Download failed: %@: %@", *title, kept);
    else
        platform::Log::format("Download failed: %@", kept);
    platform::Value info;
    if (title) info.set(std::string(kTitleKey), platform::Value(*title));
    info.set(std::string(kReasonKey), platform::Value(reason));
    platform::NotificationCenter::defaultCenter().post(kNotificationName, platform::Value(), info);
}

std::string DownloadFailure::reasonOf(const platform::Error& error) {
    // The download engine reports a final status that is no success as an
    // error of the URL-loading domain whose code is that status.
    if (error.domain() == platform::Error::kURLErrorDomain && error.code() >= 100 && error.code() <= 599)
        return PageLoadErrorLabel::statusSentence(static_cast<int>(error.code())) + ".";
    return error.localizedDescription();
}

}  // namespace clipora
