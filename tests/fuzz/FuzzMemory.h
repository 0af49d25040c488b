#pragma once

#include <cstddef>

namespace clipora::fuzz {

// The memory a fuzz target's input makes it hold, linked into every target,
// counted in every build the targets run in.
//
// In a plain build the program's operator new (every form) counts every
// block it hands out and refuses (as a finding: the process aborts) any
// single allocation above kAllocationLimit, far above what an input of a
// few kilobytes needs. Blocks a C library takes with malloc are not seen.
//
// Under a sanitizer (AddressSanitizer, with or without libFuzzer, or
// ThreadSanitizer), which replaces operator new and malloc itself, the
// count comes from the sanitizer's allocation hooks: every block, from
// operator new and malloc alike (libplist's, gumbo's and the Thrift
// runtime's too), by its requested size. The sanitizer enforces the same
// cap (max_allocation_size_mb in its default options).
inline constexpr std::size_t kAllocationLimit = std::size_t{64} << 20;

// Whether the code runs under a sanitizer (slower, and counting malloc too).
bool sanitized();

// The bytes held through the counted allocations right now, by every
// thread, less those held when counting began (so it may be negative when
// blocks made before are freed). Only differences mean anything.
long long heldBytes();

// The most memory held since the meter was made, above what was held then.
// The inputs run one at a time: make one meter per input.
class PeakMeter {
public:
    PeakMeter();
    std::size_t growth() const;

private:
    long long base_;
};

}  // namespace clipora::fuzz
