// Reading a page into the web view's document and forms: the ordinary page
// at 1, 4, 8 and 16 MiB (the argument, in MiB) side by side with gumbo
// alone on the same page (its default options and its own destroy), and at
// 1 MiB the markup that makes gumbo's own work grow faster than the page
// (foreign content, MathML left, stray end tags, long runs of open
// elements, attribute-heavy tags, tiny elements). The bounded parse runs in
// the parser's own process, so the page's figures are wall-clock time, with
// the processor time of this process and the parser's (`parser_cpu_ms`)
// beside it. `BM_PeakMemory` reads each page once in a fresh process: the
// most memory gumbo alone held above what the process held before, against
// the program's (the same) plus the whole parser process's.
#include <benchmark/benchmark.h>

#include <gumbo.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/uikit/HTMLDocument.h"
#include "platform/uikit/HTMLForm.h"
#include "platform/uikit/HTMLParserProcess.h"
#include "platform/uikit/HTMLTree.h"

namespace {

constexpr std::size_t kPageBytes = 1 << 20;

std::string repeatedTo(const std::string& piece, std::size_t bytes, const std::string& before = {}) {
    std::string page = before;
    while (page.size() + piece.size() <= bytes) page += piece;
    return page;
}

std::string ordinaryPage(std::size_t bytes = kPageBytes) {
    return repeatedTo(
        "<div class=\"row\"><a href=\"/v/123\">Video title here</a><p>Some description of a video, "
        "<b>bold</b> and <i>italic</i>.</p><img src=\"x.png\" alt=\"\"><form action=/like><input name=id "
        "value=1><button>Like</button></form></div>\n",
        bytes, "<!doctype html><html><head><title>Videos</title></head><body>");
}

// The ordinary page at `mib` MiB, made once.
const std::string& ordinaryAt(std::int64_t mib) {
    static std::string pages[17];
    std::string& page = pages[mib];
    if (page.empty()) page = ordinaryPage(static_cast<std::size_t>(mib) << 20);
    return page;
}

std::string manyAttributes() {
    std::string tag = "<a";
    for (int i = 0; i < 255; ++i) tag += " a" + std::to_string(i);
    return repeatedTo(tag + ">x</a>", kPageBytes);
}

const std::string& page(int which) {
    static const std::string pages[] = {
        ordinaryPage(),
        repeatedTo("<div><svg><desc></div>", kPageBytes),
        repeatedTo("<div><svg><foreignObject></div>", kPageBytes),
        repeatedTo("<div><math><mi></div>", kPageBytes),
        repeatedTo("<p><math><mi></p>", kPageBytes),
        repeatedTo("<q/>", kPageBytes, "<n><math></r>"),
        repeatedTo("</p>", kPageBytes, repeatedTo("<div>", 2500)),
        repeatedTo("</zz>", kPageBytes, repeatedTo("<span>", 500 * 6)),
        manyAttributes(),
        repeatedTo("<br>", kPageBytes),
    };
    return pages[which];
}

const char* const kNames[] = {"ordinary",        "div-svg-desc",         "div-svg-foreignObject",
                              "div-math-mi",     "p-math-mi",            "leaving-MathML",
                              "500-deep-stray-p", "500-spans-stray-end", "255-attributes-a-tag",
                              "line-breaks"};

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void BM_GumboAloneOrdinary(benchmark::State& state) {
    const std::string& html = ordinaryAt(state.range(0));
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
        benchmark::DoNotOptimize(output);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_GumboAloneOrdinary)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// The ordinary page read whole (tree, document, forms) at a size.
void BM_OrdinaryPage(benchmark::State& state) {
    const std::string& html = ordinaryAt(state.range(0));
    double parserSeconds = 0;
    bool parsed = false;
    const double start = processorSeconds();
    for (auto _ : state) {
        const clipora::platform::HTMLTree tree(html);
        parsed = tree.parsed();
        parserSeconds += tree.parseSeconds();
        clipora::platform::HTMLDocument document(tree);
        auto forms = clipora::platform::HTMLForm::parse(tree);
        benchmark::DoNotOptimize(document);
        benchmark::DoNotOptimize(forms);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
    state.counters["parsed"] = parsed ? 1 : 0;
    state.counters["here_cpu_ms"] = 1e3 * (processorSeconds() - start) / iterations;
    state.counters["parser_cpu_ms"] = 1e3 * parserSeconds / iterations;
}
BENCHMARK(BM_OrdinaryPage)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// The resident memory of this process now, in bytes.
double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The most this process has held resident since its peak was last reset.
double peakResidentBytes() {
    double peak = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %lf kB", &peak) == 1) break;
        std::fclose(status);
    }
    return 1024 * peak;
}

// Runs `read` once in a fresh process and answers the most memory it held
// above what it held at the start, with every process it started and
// reaped (their whole peak), in MiB.
template <class Read>
double peakOfOneRead(const Read& read) {
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        // The peak starts afresh here (a fork inherits its parent's).
        if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const double before = residentBytes();
        read();
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        const double peak =
            peakResidentBytes() - before + 1024.0 * static_cast<double>(children.ru_maxrss);
        const ssize_t written = ::write(pipe[1], &peak, sizeof peak);
        _exit(written == sizeof peak ? 0 : 1);
    }
    ::close(pipe[1]);
    double peak = -1;
    if (::read(pipe[0], &peak, sizeof peak) != sizeof peak) peak = -1;
    ::close(pipe[0]);
    waitpid(child, nullptr, 0);
    return peak / (1 << 20);
}

void BM_PeakMemory(benchmark::State& state) {
    const std::string& html = ordinaryAt(state.range(0));
    double gumbo = 0, page = 0;
    for (auto _ : state) {
        gumbo = peakOfOneRead([&] {
            GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
            gumbo_destroy_output(&kGumboDefaultOptions, output);
        });
        page = peakOfOneRead([&] {
            {
                const clipora::platform::HTMLTree tree(html);
                clipora::platform::HTMLDocument document(tree);
                auto forms = clipora::platform::HTMLForm::parse(tree);
                benchmark::DoNotOptimize(forms);
            }
            // Ends the parser and reaps it, so that its peak is counted.
            clipora::platform::HTMLParserProcess::replaceExecutableForTesting("");
        });
    }
    state.counters["gumbo_alone_MiB"] = gumbo;
    state.counters["program_and_parser_MiB"] = page;
    state.counters["ratio"] = gumbo > 0 ? page / gumbo : 0;
}
BENCHMARK(BM_PeakMemory)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

// The bounded parse alone, to tell the arena's cost from the document's.
void BM_TreeOnly(benchmark::State& state) {
    const std::string& html = page(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    double parserSeconds = 0;
    for (auto _ : state) {
        const clipora::platform::HTMLTree tree(html);
        benchmark::DoNotOptimize(tree.root());
        parserSeconds += tree.parseSeconds();
    }
    state.counters["parser_cpu_ms"] = 1e3 * parserSeconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_TreeOnly)->Arg(0)->Arg(6)->Arg(9)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Page(benchmark::State& state) {
    const std::string& html = page(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    std::size_t peak = 0;
    bool parsed = false;
    double parserSeconds = 0;
    for (auto _ : state) {
        const clipora::platform::HTMLTree tree(html);
        parsed = tree.parsed();
        peak = tree.peakBytes();
        parserSeconds += tree.parseSeconds();
        if (parsed) {
            clipora::platform::HTMLDocument document(tree);
            auto forms = clipora::platform::HTMLForm::parse(tree);
            benchmark::DoNotOptimize(document);
            benchmark::DoNotOptimize(forms);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
    state.counters["parsed"] = parsed ? 1 : 0;
    state.counters["arena_MiB"] = static_cast<double>(peak) / (1 << 20);
    // The processor time of the parse in the parser's process, per page:
    // with this process's own, what a page costs the machine.
    state.counters["parser_cpu_ms"] = 1e3 * parserSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Page)->DenseRange(1, 9)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
