#include "tests/notes/AllocationMeter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
// Blocks are counted per thread: the tests that count them call the code
// under test on their own thread, while other threads of the program (a
// loopback server, a timer) allocate whenever the machine lets them run.
thread_local std::size_t blocks = 0;

void* counted(void* block) {
    if (!block) return nullptr;
    ++blocks;
    const std::size_t now =
        held.fetch_add(malloc_usable_size(block), std::memory_order_relaxed) + malloc_usable_size(block);
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return block;
}

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (size == 0) size = 1;
    void* block = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        if (posix_memalign(&block, alignment, size) != 0) block = nullptr;
    } else {
        block = std::malloc(size);
    }
    return counted(block);
}

void release(void* block) noexcept {
    if (!block) return;
    held.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

#include "tests/support/CountedOperatorNew.inc"

namespace clipora::test {

AllocationMeter::AllocationMeter() : base_(held.load()), baseAllocations_(blocks) { peak.store(base_); }

std::size_t AllocationMeter::allocations() const { return blocks - baseAllocations_; }

std::size_t AllocationMeter::peakGrowth() const {
    const std::size_t most = peak.load();
    return most > base_ ? most - base_ : 0;
}

std::size_t AllocationMeter::heldGrowth() const {
    const std::size_t now = held.load();
    return now > base_ ? now - base_ : 0;
}

}  // namespace clipora::test
