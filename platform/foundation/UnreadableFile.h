#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipora::platform {

class Error;

// How the process learns that a store could not be read and was moved
// aside (FileManager::moveItemAside) so that a new one starts: the user
// defaults, an archived list. What it held is gone from the application,
// which the store's own log line alone never tells the user. The store
// that set it aside posts kNotificationName on the default notification
// center, on its own thread, object null, user info
//   { kPathKey: the store's path,
//     kMovedToKey: where its bytes are kept now (absent: could not be
//                  moved),
//     kLossKey: what that means in the application's words, or absent
//               when the store cannot tell (the user defaults) }.
// Stores are often read before anyone observes (the user defaults at the
// first setting read), so every announcement is also kept for the
// process's life: announced() answers them all, in order.
class UnreadableFile {
public:
    UnreadableFile() = delete;

    static constexpr const char* kNotificationName = "UnreadableFileNotification";
    static constexpr std::string_view kPathKey = "path";
    static constexpr std::string_view kMovedToKey = "movedTo";
    static constexpr std::string_view kLossKey = "loss";

    struct Announcement {
        std::string path;
        std::optional<std::string> movedTo;
        std::string loss;
    };

    static void post(const Announcement& announcement);
    // Moves the unreadable store at `path` aside (FileManager::moveItemAside)
    // and posts its announcement with `loss`; answers where it went, or
    // none with the reason in `moveError`.
    static std::optional<std::filesystem::path> setAside(const std::string& path, std::string loss,
                                                         std::optional<Error>* moveError = nullptr);
    static std::vector<Announcement> announced();
};

}  // namespace clipora::platform
