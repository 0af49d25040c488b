#pragma once

#include <cstddef>

namespace clipora::fuzz {

// The memory a fuzz target's input makes it hold, linked into every target.
//
// In a plain build the program's operator new counts every block it hands
// out and refuses (as a finding: the process aborts) any single allocation
// above kAllocationLimit, far above what an input of a few kilobytes needs.
// Under a sanitizer, which replaces operator new itself, nothing is counted
// here: the sanitizer keeps its own books and enforces the same cap
// (max_allocation_size_mb), and counted() answers false.
inline constexpr std::size_t kAllocationLimit = std::size_t{64} << 20;

bool counted();

// The most memory held through operator new since the meter was made, above
// what was held then (0 where nothing is counted). The inputs run one at a
// time: make one meter per input.
class PeakMeter {
public:
    PeakMeter();
    std::size_t growth() const;

private:
    std::size_t base_;
};

}  // namespace clipora::fuzz
