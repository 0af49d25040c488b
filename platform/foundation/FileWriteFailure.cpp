#include "platform/foundation/FileWriteFailure.h"

#include <system_error>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace clipora::platform {

void FileWriteFailure::post(const std::string& path, int errnoValue) {
    Value info;
    info.set(std::string(kPathKey), Value(path));
    // The thread-safe wording of the cause (strerror shares one buffer).
    info.set(std::string(kReasonKey), Value(std::generic_category().message(errnoValue)));
    NotificationCenter::defaultCenter().post(kNotificationName, Value(), info);
}

}  // namespace clipora::platform
