#pragma once

#include <string>

namespace clipora {

// A control that has nothing to do where it was tapped (a choice that does
// nothing in this version, a quality the video does not have) says so
// instead of doing nothing without a word: the reason is posted on the
// default notification centre, on the main thread, for whatever shows the
// screens to tell the user (the device program draws it under the screen).
class UnavailableAction {
public:
    UnavailableAction() = delete;

    static constexpr const char* kNotificationName = "UnavailableActionNotification";
    // The reason, as the user reads it.
    static constexpr const char* kReasonKey = "reason";

    // What a tap on a choice that does nothing here is told.
    static constexpr const char* kNothingToDo = "Nothing to do here";

    static void announce(const std::string& reason);
};

}  // namespace clipora
