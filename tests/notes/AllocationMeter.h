#pragma once

#include <cstddef>

namespace clipora::test {

// The most memory held at once through operator new, by every thread of the
// test program, since the meter was made. The program's operator new and
// delete count every block (by its usable size); the count works the same
// in plain and sanitizer builds, unlike the C library's statistics.
class AllocationMeter {
public:
    AllocationMeter();
    // The most bytes held at any moment since construction, above what was
    // held at construction.
    std::size_t peakGrowth() const;
    // The bytes held now above what was held at construction.
    std::size_t heldGrowth() const;
    // The blocks allocated since construction by the thread that made the
    // meter (ask on that thread).
    std::size_t allocations() const;

private:
    std::size_t base_;
    std::size_t baseAllocations_;
};

}  // namespace clipora::test
