#include "app/DownloadFailure.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace clipora {

void DownloadFailure::announce(const std::optional<std::string>& title, const std::string& reason) {
    if (title)
        platform::Log::format("Download failed: %@: %@", *title, reason);
    else
        platform::Log::format("Download failed: %@", reason);
    platform::Value info;
    if (title) info.set(std::string(kTitleKey), platform::Value(*title));
    info.set(std::string(kReasonKey), platform::Value(reason));
    platform::NotificationCenter::defaultCenter().post(kNotificationName, platform::Value(), info);
}

}  // namespace clipora
