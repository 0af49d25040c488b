#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace clipora::platform {

// What the platform keeps of what a process did (the URLs it opened, the
// messages and tweets it sent, the playbacks it started, the scripts a web
// view ran) is there for the tests and the device program to look at the
// latest of it: a session of many thousand commands keeps the last entries
// only, so such a record does not grow with every command.
inline constexpr std::size_t kRecentRecordSize = 64;

// Appends `value`, dropping the oldest entries past `keep`.
template <class T>
void appendRecent(std::vector<T>& record, T value, std::size_t keep = kRecentRecordSize) {
    if (keep == 0) return;
    if (record.size() >= keep) record.erase(record.begin(), record.begin() + (record.size() - keep + 1));
    record.push_back(std::move(value));
}

}  // namespace clipora::platform
