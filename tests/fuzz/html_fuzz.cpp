// Fuzz target for the web view's reading of a page: the bounded parse, the
// document and the forms built from it. Any page must be read or refused,
// and what it costs must stay within what its size allows: the parse's
// memory within its budget, all memory taken for the page within twice
// that, and its time within a fixed allowance per byte. A page past those
// bounds is a finding even when it is refused in the end, as is a parsed
// tree deeper than the limit. A short input is also read repeated to 64 KiB,
// where a cost that grows faster than the page shows.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <sys/resource.h>

#include "platform/foundation/URL.h"
#include "platform/uikit/HTMLDocument.h"
#include "platform/uikit/HTMLForm.h"
#include "platform/uikit/HTMLTree.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HTML_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HTML_FUZZ_SANITIZED 1
#endif
#endif

namespace {

using clipora::platform::HTMLTree;

void check(bool condition, const char* what, std::size_t size) {
    if (!condition) {
        std::fprintf(stderr, "html_fuzz: %s (a page of %zu bytes)\n", what, size);
        std::abort();
    }
}

#ifdef HTML_FUZZ_SANITIZED
// Instrumented code runs slower (gumbo itself is not instrumented), and the
// sanitizers keep their own books: only the parse's arena and the time are
// checked.
constexpr double kSlowdown = 5;
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=256"; }
std::size_t heldNow() { return 0; }
std::size_t peakSince(std::size_t) { return 0; }
#else
constexpr double kSlowdown = 1;
// Every block through operator new is counted (the arena's chunks among
// them), with a header holding its size.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
constexpr std::size_t kHeader = 64;  // keeps every alignment up to 64

void* allocate(std::size_t size, std::size_t alignment) {
    const std::size_t header = std::max<std::size_t>(kHeader, alignment);
    void* raw = nullptr;
    if (posix_memalign(&raw, std::max<std::size_t>(alignment, alignof(std::max_align_t)), size + header) != 0)
        return nullptr;
    auto* block = static_cast<unsigned char*>(raw) + header;
    reinterpret_cast<std::size_t*>(block)[-1] = size;
    reinterpret_cast<std::size_t*>(block)[-2] = header;
    const std::size_t now = held.fetch_add(size) + size;
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return block;
}
void release(void* pointer) noexcept {
    if (!pointer) return;
    auto* block = static_cast<unsigned char*>(pointer);
    held.fetch_sub(reinterpret_cast<std::size_t*>(block)[-1]);
    std::free(block - reinterpret_cast<std::size_t*>(block)[-2]);
}
void* allocateOrThrow(std::size_t size, std::size_t alignment = 0) {
    void* block = allocate(size, alignment);
    if (!block) throw std::bad_alloc();
    return block;
}
std::size_t heldNow() { return held.load(); }
std::size_t peakSince(std::size_t base) { return peak.load() - base; }
#endif

}  // namespace

#ifndef HTML_FUZZ_SANITIZED
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
#endif

namespace {

constexpr std::size_t kRepeatedBytes = 64 * 1024;

// The processor time this thread has spent in the program itself: what the
// page cost, whatever else the machine was doing (the kernel's time goes to
// fresh pages, which a loaded machine or a sanitizer's allocator can make
// dear).
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec);
}

// A megabyte of the heaviest markup takes well under a second; this allows
// two microseconds a byte, and a tenth of a second for any page.
bool withinTime(double start, std::size_t size) {
    return cpuSeconds() - start <= kSlowdown * (0.1 + 2e-6 * static_cast<double>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const std::size_t base = heldNow();
#ifndef HTML_FUZZ_SANITIZED
    peak.store(base);
#endif
    const double start = cpuSeconds();
    std::size_t budget = 0;
    {
        const HTMLTree tree(html);
        budget = tree.budget();
        check(tree.peakBytes() <= budget, "the parse held more than its budget", size);
        check(tree.parsed() == (tree.root() != nullptr), "a tree without its status", size);
        if (tree.parsed()) {
            check(HTMLTree::depth(tree.root()) <= HTMLTree::kMaxDepth, "a parsed tree deeper than allowed", size);
            const clipora::platform::HTMLDocument document(tree);
            for (const auto& element : document.elements()) document.text(element, 1024);
            const auto page = clipora::platform::URL::fromString("https://www.example.test/page");
            for (const auto& form : clipora::platform::HTMLForm::parse(tree)) {
                form.submission(*page, std::nullopt);
                for (std::size_t i = 0; i < form.controls.size(); ++i)
                    if (form.controls[i].isSubmitButton()) {
                        form.submission(*page, i);
                        break;
                    }
            }
        }
    }
    check(withinTime(start, size), "the page took too long", size);
    check(peakSince(base) <= 2 * budget, "the page took more memory than its size allows", size);
    // Costs that grow faster than the page show only on long pages, and a
    // short input repeated is a long page of the same markup.
    if (size > 0 && size <= 4096) {
        std::string longer;
        while (longer.size() < kRepeatedBytes) longer.append(html);
        const double again = cpuSeconds();
        const HTMLTree tree(longer);
        check(tree.peakBytes() <= tree.budget(), "the repeated page held more than its budget", longer.size());
        check(withinTime(again, longer.size()), "the repeated page took too long", longer.size());
    }
    return 0;
}
