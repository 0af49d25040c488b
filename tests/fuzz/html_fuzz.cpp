// Fuzz target for the web view's reading of a page: the bounded parse, run
// here as the parser's process runs it (so that coverage and the
// sanitizers see it), the document and the forms built from it. Any page
// must be read or refused, this process never ended by it, and what it
// costs must stay within what its size allows: the parse's
// memory within its budget, all memory taken for the page within twice
// that, and its time within a fixed allowance per byte. A page past those
// bounds is a finding even when it is refused in the end, as is a parsed
// tree deeper than the limit. A short input is also read repeated to 64 KiB,
// where a cost that grows faster than the page shows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <sys/resource.h>

#include "platform/foundation/URL.h"
#include "platform/html/HTMLDocument.h"
#include "platform/html/HTMLForm.h"
#include "platform/html/HTMLTree.h"
#include "tests/fuzz/FuzzMemory.h"

// The library's failed assertions end the parser's process, and the page
// fails: here they leave the parse as one that failed, so that fuzzing goes
// on to what the program's own code does.
extern "C" [[noreturn]] void __assert_fail(const char*, const char*, unsigned int, const char*) noexcept {
    clipora::platform::HTMLTree::leaveParse();
    std::abort();
}

namespace {

using clipora::platform::HTMLTree;

void check(bool condition, const char* what, std::size_t size) {
    if (!condition) {
        std::fprintf(stderr, "html_fuzz: %s (a page of %zu bytes)\n", what, size);
        std::abort();
    }
}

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
// two microseconds a byte, and a tenth of a second for any page, five times
// that where the code is instrumented (gumbo itself never is).
bool withinTime(double start, std::size_t size) {
    const double slowdown = clipora::fuzz::sanitized() ? 5 : 1;
    return cpuSeconds() - start <= slowdown * (0.1 + 2e-6 * static_cast<double>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const clipora::fuzz::PeakMeter memory;
    const double start = cpuSeconds();
    std::size_t budget = 0;
    {
        const HTMLTree tree(html, HTMLTree::InThisProcess{});
        budget = tree.budget();
        check(tree.peakBytes() <= budget, "the parse held more than its budget", size);
        check(tree.parsed() == static_cast<bool>(tree.root()), "a tree without its status", size);
        if (tree.parsed()) {
            check(tree.depth() <= HTMLTree::kMaxDepth, "a parsed tree deeper than allowed", size);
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
    check(memory.growth() <= 2 * budget, "the page took more memory than its size allows", size);
    // Costs that grow faster than the page show only on long pages, and a
    // short input repeated is a long page of the same markup.
    if (size > 0 && size <= 4096) {
        std::string longer;
        while (longer.size() < kRepeatedBytes) longer.append(html);
        const double again = cpuSeconds();
        const HTMLTree tree(longer, HTMLTree::InThisProcess{});
        check(tree.peakBytes() <= tree.budget(), "the repeated page held more than its budget", longer.size());
        check(withinTime(again, longer.size()), "the repeated page took too long", longer.size());
    }
    return 0;
}
