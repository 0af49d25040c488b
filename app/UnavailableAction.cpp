/*
 * Posts kNotificationName on the default centre with no object, putting the reason text under
 * kReasonKey in the user info.
 */
#include "app/UnavailableAction.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace clipora {

void UnavailableAction::announce(const std::string& reason) {
    platform::Value info;
    info.set(std::string(kReasonKey), platform::Value(reason));
    platform::NotificationCenter::defaultCenter().post(kNotificationName, platform::Value(), info);
}

}  // namespace clipora
