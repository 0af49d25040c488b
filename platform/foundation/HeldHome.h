#pragma once

#include <filesystem>
#include <optional>

#include "platform/foundation/Error.h"

namespace clipora::platform {

// A home moved away while the process runs. A program that uses its home
// for a whole run holds it (hold(): a descriptor of the folder, taken once it
// has the home's lock). From then on the file manager makes and writes
// nothing under the home's path unless that path still names the folder
// held: a home moved or removed meanwhile is not made again at the old path
// holding a few stores. Such a write or folder fails with ENOENT (and is not
// announced as a failed write); the first one announces the home's loss,
// once (FileWriteFailure::kHomeGoneNotificationName, with where the folder
// went, read through the descriptor). The process does not follow the home:
// its stores name their files by paths built when they were opened.
class HeldHome {
public:
    HeldHome() = delete;

    // Holds FileManager::homeDirectory() as it is now.
    static bool hold(std::optional<Error>* error = nullptr);
    // Lets go of it (tests).
    static void release();
    // Whether the held home is still at its path (true when none is held).
    static bool isInPlace();
    // Whether `path` lies under the held home while that home is no longer
    // at its path, so nothing may be made or written there. The first such
    // path announces the loss.
    static bool refuses(const std::filesystem::path& path);
};

}  // namespace clipora::platform
