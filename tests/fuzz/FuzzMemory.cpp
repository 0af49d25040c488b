#include "tests/fuzz/FuzzMemory.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FUZZ_SANITIZED 1
#endif
#endif

#ifdef FUZZ_SANITIZED

extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=64"; }
extern "C" const char* __tsan_default_options() { return "max_allocation_size_mb=64"; }

namespace clipora::fuzz {
bool counted() { return false; }
PeakMeter::PeakMeter() : base_(0) {}
std::size_t PeakMeter::growth() const { return 0; }
}  // namespace clipora::fuzz

#else

namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void* allocate(std::size_t size) {
    if (size > clipora::fuzz::kAllocationLimit) {
        std::fprintf(stderr, "fuzz target: an allocation of %zu bytes\n", size);
        std::abort();
    }
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    const std::size_t usable = malloc_usable_size(block);
    const std::size_t now = held.fetch_add(usable) + usable;
    for (std::size_t most = peak.load(); now > most && !peak.compare_exchange_weak(most, now);) {
    }
    return block;
}

void release(void* block) noexcept {
    if (!block) return;
    held -= malloc_usable_size(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

namespace clipora::fuzz {
bool counted() { return true; }
PeakMeter::PeakMeter() : base_(held.load()) { peak.store(base_); }
std::size_t PeakMeter::growth() const { return peak.load() - base_; }
}  // namespace clipora::fuzz

#endif
