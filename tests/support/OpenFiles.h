#pragma once

#include <filesystem>

namespace clipora::test {

// Points the descriptor this process holds open on `path` at `device`
// instead (opened for writing), as a disk would behave that takes every
// byte but cannot flush them: with "/dev/null", writes still succeed and
// fsync fails (EINVAL). The owner of the descriptor goes on using it,
// unaware. False when no descriptor of the process is open on `path`.
bool redirectOpenFile(const std::filesystem::path& path, const char* device);

}  // namespace clipora::test
