/*
 * Finds a descriptor this process holds on a file by reading the links under /proc/self/fd, and
 * puts a fresh descriptor for a device under the same number, so the holder keeps writing unaware.
 */
#include "tests/support/OpenFiles.h"

#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace clipora::test {

bool redirectOpenFile(const std::filesystem::path& path, const char* device) {
    std::error_code code;
    const std::filesystem::path target = std::filesystem::canonical(path, code);
    if (code) return false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", code)) {
        std::error_code ignored;
        // Each link is compared with the canonical path, so a relative or linked form of `path`
        // still matches; only the first match is swapped.
        if (std::filesystem::read_symlink(entry.path(), ignored) != target) continue;
        const int fd = std::stoi(entry.path().filename().string());
        const int replacement = ::open(device, O_WRONLY | O_CLOEXEC);
        if (replacement < 0) return false;
        // dup2 swaps in one step: the number never stands free for another
        // thread's open to take.
        const bool swapped = ::dup2(replacement, fd) == fd;
        ::close(replacement);
        return swapped;
    }
    return false;
}

}  // namespace clipora::test
