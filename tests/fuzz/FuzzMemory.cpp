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

namespace {

// Signed: blocks made before counting began may be freed after it.
std::atomic<long long> held{0};
std::atomic<long long> peak{0};

void add(std::size_t bytes) {
    const long long now = held.fetch_add(static_cast<long long>(bytes), std::memory_order_relaxed) +
                          static_cast<long long>(bytes);
    long long most = peak.load(std::memory_order_relaxed);
    while (now > most && !peak.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
    }
}

void subtract(std::size_t bytes) { held.fetch_sub(static_cast<long long>(bytes), std::memory_order_relaxed); }

}  // namespace

#ifdef FUZZ_SANITIZED

// GCC ships no <sanitizer/allocator_interface.h>; both runtimes define these.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
const char* __asan_default_options() { return "max_allocation_size_mb=64"; }
const char* __tsan_default_options() { return "max_allocation_size_mb=64"; }
}

namespace {

// The sanitizer calls these for every block of malloc, calloc, realloc and
// operator new, and for every free and delete before the block is let go,
// while its size can still be asked. They must not allocate.
void onMalloc(const volatile void* block, std::size_t size) {
    if (block) add(size);
}

void onFree(const volatile void* block) {
    if (block) subtract(__sanitizer_get_allocated_size(block));
}

// Installed when the program starts, before any input runs. The sanitizer
// keeps a few hook slots; libFuzzer takes one of its own.
[[maybe_unused]] const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;

}  // namespace

namespace clipora::fuzz {
bool sanitized() { return true; }
}  // namespace clipora::fuzz

#else

namespace {

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (size > clipora::fuzz::kAllocationLimit) {
        std::fprintf(stderr, "fuzz target: an allocation of %zu bytes\n", size);
        std::abort();
    }
    if (size == 0) size = 1;
    void* block = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        if (posix_memalign(&block, alignment, size) != 0) block = nullptr;
    } else {
        block = std::malloc(size);
    }
    if (block) add(malloc_usable_size(block));
    return block;
}

void release(void* block) noexcept {
    if (!block) return;
    subtract(malloc_usable_size(block));
    std::free(block);
}

}  // namespace

#include "tests/support/CountedOperatorNew.inc"

namespace clipora::fuzz {
bool sanitized() { return false; }
}  // namespace clipora::fuzz

#endif

namespace clipora::fuzz {

long long heldBytes() { return held.load(std::memory_order_relaxed); }

PeakMeter::PeakMeter() : base_(held.load()) { peak.store(base_); }

std::size_t PeakMeter::growth() const {
    const long long most = peak.load();
    return most > base_ ? static_cast<std::size_t>(most - base_) : 0;
}

}  // namespace clipora::fuzz
