// Reading a page into the web view's document and forms: the ordinary page
// at 1, 4, 8 and 16 MiB (the argument, in MiB) side by side with gumbo
// alone on the same page (its default options and its own destroy), and at
// 1 MiB the markup that makes gumbo's own work grow faster than the page
// (foreign content, MathML left, stray end tags, long runs of open
// elements, attribute-heavy tags, tiny elements). The bounded parse runs in
// the parser's own process, so the page's figures are wall-clock time, with
// the processor time of this process and the parser's (`parser_cpu_ms`)
// beside it; the `SteadyHeap` pair runs both in a heap that keeps what
// was freed, their best here. `BM_PeakMemory` reads each page once in a
// fresh process (this program started again, so that no heap of earlier
// runs is there to be reused): the most memory gumbo alone held above what
// the process held with the page made, against the most the program (the
// same) and the parser process held together, the parser counted whole and
// with the file pages it shares with the program counted once (see Peak).
#include <benchmark/benchmark.h>

#include <gumbo.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/html/HTMLDocument.h"
#include "platform/html/HTMLForm.h"
#include "platform/html/HTMLParserProcess.h"
#include "platform/html/HTMLTree.h"

namespace {

constexpr std::size_t kPageBytes = 1 << 20;

std::string repeatedTo(const std::string& piece, std::size_t bytes, const std::string& before = {}) {
    std::string page;
    page.reserve(bytes);
    page = before;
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

// The same two in a steady heap, one that keeps what a parse freed for the
// next (nothing given back to the system, no block in a mapping of its
// own), so that no iteration faults fresh memory in for gumbo or for the
// readers: what each costs at best in this program. With the C library's
// default heap, which gives large blocks back and moves its thresholds as
// it goes, both take longer by an amount that depends on what ran before.
// One read before the clock; the heap's defaults are set again after
// (registered last, so that nothing measured before runs in this heap).
template <class Read>
void inSteadyHeap(benchmark::State& state, const Read& read) {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    read();
    for (auto _ : state) read();
    ::mallopt(M_TRIM_THRESHOLD, 128 << 10);
    ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
    ::malloc_trim(0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ordinaryAt(state.range(0)).size()));
}

void BM_GumboAloneSteadyHeap(benchmark::State& state) {
    const std::string& html = ordinaryAt(state.range(0));
    inSteadyHeap(state, [&] {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
        benchmark::DoNotOptimize(output);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    });
}
BENCHMARK(BM_GumboAloneSteadyHeap)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OrdinaryPageSteadyHeap(benchmark::State& state) {
    const std::string& html = ordinaryAt(state.range(0));
    inSteadyHeap(state, [&] {
        const clipora::platform::HTMLTree tree(html);
        clipora::platform::HTMLDocument document(tree);
        auto forms = clipora::platform::HTMLForm::parse(tree);
        benchmark::DoNotOptimize(document);
        benchmark::DoNotOptimize(forms);
    });
}
BENCHMARK(BM_OrdinaryPageSteadyHeap)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// A small page, read one after another: each has a parser of its own,
// started ahead while the page before is read. Side by side with gumbo
// alone on the same page: one page with its parser ready (the time between
// pages, with the clock stopped, lets the next parser start), and 100
// pages in a row (each parser's start then counts, on the same core when
// the benchmark is pinned to one).
// The pause before each page with its parser ready (the clock stopped):
// time for the next parser to start and warm itself on a loaded machine.
constexpr useconds_t kBetweenPages = 10'000;

const std::string& smallPage() {
    static const std::string page = ordinaryPage(16 << 10);
    return page;
}

void gumboAlone(const std::string& html) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
}

// A page read as the web view reads it: its tree, its document and its
// forms. The tree is handed back: letting it go starts the next page's
// parser.
std::unique_ptr<clipora::platform::HTMLTree> readWhole(const std::string& html, bool& parsed) {
    auto tree = std::make_unique<clipora::platform::HTMLTree>(html);
    clipora::platform::HTMLDocument document(*tree);
    auto forms = clipora::platform::HTMLForm::parse(*tree);
    benchmark::DoNotOptimize(document);
    benchmark::DoNotOptimize(forms);
    parsed = tree->parsed() && parsed;
    return tree;
}

// The processor time of this process's children (the parser's first
// process) and of theirs that ended (the parsers), in seconds.
double childrenProcessorSeconds() {
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        pid_t pid;
        while (children >> pid) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(line.substr(close + 2));
            std::string field;
            double ticks = 0;
            // Fields 3 on: utime, stime, cutime and cstime are the 12th to
            // the 15th after the state.
            for (int i = 1; i <= 15 && fields >> field; ++i)
                if (i >= 12) ticks += std::stod(field);
            seconds += ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    return seconds;
}

// The argument: pages read one after another in each iteration (1: with a
// pause before each, its parser started by then). Besides the wall time,
// the processor time a page costs: this process's, and with the parser's
// processes' (`all_cpu_us`, the first process's starts of parsers and the
// parsers themselves), which a loaded machine's waits do not change.
void BM_GumboAloneSmallPage(benchmark::State& state) {
    const std::string& html = smallPage();
    const double start = processorSeconds();
    for (auto _ : state) {
        if (state.range(0) == 1) {
            state.PauseTiming();
            ::usleep(kBetweenPages);
            state.ResumeTiming();
        }
        for (std::int64_t i = 0; i < state.range(0); ++i) gumboAlone(html);
    }
    state.counters["all_cpu_us"] = 1e6 * (processorSeconds() - start) /
                                   static_cast<double>(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)) *
                            static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_GumboAloneSmallPage)->Arg(1)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

// `html` read as the web view reads it, pages one after another: with the
// argument 1, each with its parser ready (the page before let go, and the
// next parser started, with the clock stopped); with 100, in a row, each
// parser's start counting.
void readPages(benchmark::State& state, const std::string& html) {
    bool parsed = true;
    readWhole(html, parsed);  // the parser's first process started
    const double start = processorSeconds() + childrenProcessorSeconds();
    for (auto _ : state) {
        if (state.range(0) == 1) {
            auto tree = readWhole(html, parsed);
            state.PauseTiming();
            tree.reset();
            ::usleep(kBetweenPages);
            state.ResumeTiming();
            continue;
        }
        for (std::int64_t i = 0; i < state.range(0); ++i) readWhole(html, parsed);
    }
    state.counters["parsed"] = parsed ? 1 : 0;
    state.counters["all_cpu_us"] = 1e6 * (processorSeconds() + childrenProcessorSeconds() - start) /
                                   static_cast<double>(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)) *
                            static_cast<std::int64_t>(html.size()));
}

void BM_SmallPage(benchmark::State& state) { readPages(state, smallPage()); }
BENCHMARK(BM_SmallPage)->Arg(1)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A parser's start, apart: a page of a few bytes (its parse next to
// nothing) with its parser ready (argument 1) and 100 in a row (100), whose
// difference per page is the start.
void BM_TinyPage(benchmark::State& state) { readPages(state, "<p>x"); }
BENCHMARK(BM_TinyPage)->Arg(1)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The resident memory of this process now, in bytes.
double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// A figure a /proc file gives in kB on the line that starts with `key`
// ("VmRSS:"), in bytes; 0 when the file or the line cannot be read.
double bytesIn(const std::string& path, const char* key) {
    double kib = 0;
    const std::string format = std::string(key) + " %lf kB";
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file))
            if (std::sscanf(line, format.c_str(), &kib) == 1) break;
        std::fclose(file);
    }
    return 1024 * kib;
}

std::string procPath(pid_t pid, const char* file) { return "/proc/" + std::to_string(pid) + "/" + file; }

// The most this process has held resident since its peak was last reset.
double peakResidentBytes() { return bytesIn("/proc/self/status", "VmHWM:"); }

// The resident memory of process `pid` now (VmRSS), in bytes.
double residentBytesOf(pid_t pid) { return bytesIn(procPath(pid, "status"), "VmRSS:"); }

// The most process `pid` has held resident (VmHWM), in bytes.
double peakResidentBytesOf(pid_t pid) { return bytesIn(procPath(pid, "status"), "VmHWM:"); }

// What process `pid` has given back lazily (LazyFree: memory the system
// takes back whenever it needs it, without writing anything, and counts as
// available meanwhile), in bytes; 0 when it cannot be read (a parser is
// not dumpable: reading it takes the right to trace it).
double lazilyFreedBytesOf(pid_t pid) { return bytesIn(procPath(pid, "smaps_rollup"), "LazyFree:"); }

// The processes this one's threads have started and theirs in turn: the
// parser's first process and the parser it started ahead.
std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> found;
    std::vector<std::string> folders{"/proc/self/task"};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        std::error_code failed;
        for (const auto& task : std::filesystem::directory_iterator(folder, failed)) {
            std::ifstream children(task.path() / "children");
            pid_t pid;
            while (children >> pid) {
                found.push_back(pid);
                folders.push_back("/proc/" + std::to_string(pid) + "/task");
            }
        }
    }
    return found;
}

// Restarts this process's peak at what it holds now.
void resetPeak() {
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
}

// The frames of the file-backed pages process `pid` ("self", or a number)
// has in memory now: false when they cannot be read (the parser is not
// dumpable, so this takes the right to trace it; the frames' numbers take
// the system's administration right, without which they read as 0).
bool fileFrames(const std::string& pid, std::vector<std::uint64_t>& frames) {
    std::ifstream maps("/proc/" + pid + "/maps");
    const int pagemap = ::open(("/proc/" + pid + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || pagemap < 0) {
        if (pagemap >= 0) ::close(pagemap);
        return false;
    }
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    bool read = true;
    std::string line;
    std::vector<std::uint64_t> entries;
    while (read && std::getline(maps, line)) {
        unsigned long long start = 0, end = 0, offset = 0, inode = 0;
        char permissions[8] = {}, device[32] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %31s %llu", &start, &end, permissions, &offset, device,
                        &inode) != 6 ||
            inode == 0)
            continue;  // not a file's: anonymous memory, the heap, stacks, the kernel's pages
        entries.resize((end - start) / page);
        const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
        if (::pread(pagemap, entries.data(), static_cast<std::size_t>(bytes),
                    static_cast<off_t>(start / page * sizeof(std::uint64_t))) != bytes) {
            read = false;
            break;
        }
        for (const std::uint64_t entry : entries) {
            // In memory, and a page of the file's (a page written to
            // privately is anonymous memory, counted with the rest).
            if (!(entry >> 63 & 1) || !(entry >> 61 & 1)) continue;
            const std::uint64_t frame = entry & ((std::uint64_t{1} << 55) - 1);
            if (frame == 0) read = false;
            frames.push_back(frame);
        }
    }
    ::close(pagemap);
    return read;
}

// The bytes of file-backed pages process `pid` has in memory that this
// process has in memory too (the same frames: one copy in the machine),
// or -1 when that cannot be read.
double fileBytesSharedWith(pid_t pid) {
    std::vector<std::uint64_t> mine, theirs;
    if (!fileFrames("self", mine) || !fileFrames(std::to_string(pid), theirs)) return -1;
    const std::unordered_set<std::uint64_t> here(mine.begin(), mine.end());
    // A frame the parser maps twice is counted once.
    std::unordered_set<std::uint64_t> shared;
    for (const std::uint64_t frame : theirs)
        if (here.count(frame)) shared.insert(frame);
    return static_cast<double>(shared.size()) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The file-backed pages of this process's parsers it shares with them
// (fileBytesSharedWith), or -1.
double fileBytesSharedWithParsers() {
    double shared = 0;
    for (pid_t parser : childrenOfThisProcess()) {
        const double bytes = fileBytesSharedWith(parser);
        if (bytes < 0) return -1;
        shared += bytes;
    }
    return shared;
}

constexpr const char* kPeakOption = "--peak-of";

// What one read of a page held, in MiB. The machine's memory is the sum
// of both processes' at the same moment, bounded in two stretches split
// where the program has the answer's last byte:
//   - until then, the program's peak so far (`answered`) and the parser's
//     whole peak (`parser`), whenever each was reached;
//   - from then on, the program's peak from then (`reading`: the readers'
//     document and forms, or `answered` if larger) and what the parser's
//     processes hold: the page's parser is ended once its answer is in,
//     and the first process and the parser it started ahead for the next
//     page stay (`idle`, read then, less what they gave back lazily,
//     `lazy`: the system takes that whenever it needs memory and counts
//     it as available).
// `together` is the larger of the two sums: never below the true peak.
//
// Counted whole, the parser's figures hold its executable's and libraries'
// pages, most of them the very pages of the same library files the program
// has in memory: one copy in the machine. `togetherOnce` counts those once,
// on the program's side (which holds them before the page, as it does
// before gumbo alone's): the parser's figures less the file pages it
// shares with the program, as frames both map. Pages of files the program
// does not map (the parser's executable) and library pages only the parser
// touched stay the parser's. A process's file pages only grow while no
// file is unmapped and nothing is reclaimed, so the pages the two share
// before the page is sent (`sharedBefore`) are shared at every moment of
// it: the parser at its peak held at most `parser - sharedBefore` besides
// them. Once it is idle it holds no more pages of files than it will while
// the readers run, so `idle - sharedIdle` bounds the second stretch.
struct Peak {
    double here = -1;          // gumbo alone: this process's growth
    double answered = -1;      // the page: the program's growth until the answer is in
    double reading = -1;       // and after, while the document and forms are made
    double parser = -1;        // the parser's whole peak
    double idle = -1;          // the parser's processes once it has answered, less `lazy`
    double lazy = -1;          // what they then hold given back lazily
    double sharedBefore = -1;  // the parser's file pages the program has in memory, before the page
    double sharedIdle = -1;    // the same, once it has answered
    double together() const {
        return std::max(answered + parser, std::max(answered, reading) + idle);
    }
    // -1 when the shared pages could not be read.
    double togetherOnce() const {
        if (sharedBefore < 0 || sharedIdle < 0) return -1;
        return std::max(answered + parser - sharedBefore, std::max(answered, reading) + idle - sharedIdle);
    }
};

// In the fresh process: reads the ordinary page of `mib` MiB once, gumbo
// alone or as the program does, and writes the figures of Peak in MiB to
// standard output.
int measurePeak(const std::string& what, int mib) {
    if (mib < 0 || mib > 16) return 2;
    const std::string& html = ordinaryAt(mib);
    constexpr double kMiB = 1 << 20;
    Peak peak;
    // A page of a few bytes read first, as the program reads pages one
    // after another: the parser started, the library's code in memory.
    if (what == "gumbo") {
        gumbo_destroy_output(&kGumboDefaultOptions,
                             gumbo_parse_with_options(&kGumboDefaultOptions, ordinaryAt(0).data(), ordinaryAt(0).size()));
    } else {
        const clipora::platform::HTMLTree first(ordinaryAt(0));
        if (!first.parsed()) return 1;
        peak.sharedBefore = fileBytesSharedWithParsers() / kMiB;
    }
    // The peak starts here, with the page made.
    resetPeak();
    const double before = residentBytes();
    if (what == "gumbo") {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        peak.here = (peakResidentBytes() - before) / kMiB;
    } else {
        {
            const clipora::platform::HTMLTree tree(html);
            peak.answered = (peakResidentBytes() - before) / kMiB;
            // The page's parser has answered and waits, alive, to be ended
            // as the tree is let go: its peak is read here, where the first
            // process, killed at the end, may not have reaped it yet.
            double idle = 0, lazy = 0, parserPeak = 0;
            for (pid_t parser : childrenOfThisProcess()) {
                const double lazyHere = lazilyFreedBytesOf(parser);
                idle += residentBytesOf(parser) - lazyHere;
                lazy += lazyHere;
                parserPeak = std::max(parserPeak, peakResidentBytesOf(parser));
            }
            peak.parser = parserPeak / kMiB;
            peak.idle = idle / kMiB;
            peak.lazy = lazy / kMiB;
            const double shared = fileBytesSharedWithParsers();
            peak.sharedIdle = shared < 0 ? -1 : shared / kMiB;
            resetPeak();
            clipora::platform::HTMLDocument document(tree);
            auto forms = clipora::platform::HTMLForm::parse(tree);
            benchmark::DoNotOptimize(forms);
            peak.reading = (peakResidentBytes() - before) / kMiB;
        }
        // Ends the first process and reaps it, with the parsers it reaped.
        clipora::platform::HTMLParserProcess::replaceExecutableForTesting("");
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        peak.parser = std::max(peak.parser, static_cast<double>(children.ru_maxrss) / 1024);
    }
    std::printf("%f %f %f %f %f %f %f %f\n", peak.here, peak.answered, peak.reading, peak.parser, peak.idle,
                peak.sharedBefore, peak.sharedIdle, peak.lazy);
    return 0;
}

// Runs measurePeak in this program started again.
Peak peakOfOneRead(const char* what, std::int64_t mib) {
    Peak peak;
    int out[2];
    if (::pipe(out) != 0) return peak;
    const std::string argument = std::string(what) + ":" + std::to_string(mib);
    const pid_t child = fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/proc/self/exe", "bench_html", kPeakOption, argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    char text[512] = {};
    std::size_t got = 0;
    ssize_t n;
    while (got < sizeof text - 1 && (n = ::read(out[0], text + got, sizeof text - 1 - got)) > 0)
        got += static_cast<std::size_t>(n);
    ::close(out[0]);
    waitpid(child, nullptr, 0);
    if (std::sscanf(text, "%lf %lf %lf %lf %lf %lf %lf %lf", &peak.here, &peak.answered, &peak.reading,
                    &peak.parser, &peak.idle, &peak.sharedBefore, &peak.sharedIdle, &peak.lazy) != 8)
        peak = Peak{};
    return peak;
}

void BM_PeakMemory(benchmark::State& state) {
    Peak gumbo, page;
    for (auto _ : state) {
        gumbo = peakOfOneRead("gumbo", state.range(0));
        page = peakOfOneRead("page", state.range(0));
    }
    state.counters["gumbo_alone_MiB"] = gumbo.here;
    state.counters["answered_MiB"] = page.answered;
    state.counters["reading_MiB"] = page.reading;
    state.counters["parser_MiB"] = page.parser;
    state.counters["parser_idle_MiB"] = page.idle;
    state.counters["parser_lazy_MiB"] = page.lazy;
    state.counters["together_MiB"] = page.together();
    state.counters["ratio"] = gumbo.here > 0 ? page.together() / gumbo.here : 0;
    // The same with the file pages the two processes share counted once.
    state.counters["shared_MiB"] = page.sharedBefore;
    state.counters["together_once_MiB"] = page.togetherOnce();
    state.counters["ratio_once"] = gumbo.here > 0 && page.togetherOnce() >= 0 ? page.togetherOnce() / gumbo.here : -1;
    // The records the parser sends for the page (what the program keeps of
    // the parse).
    std::string answer;
    clipora::platform::HTMLTree::answerFor(ordinaryAt(state.range(0)), answer);
    state.counters["answer_MiB"] = static_cast<double>(answer.size()) / (1 << 20);
    const clipora::platform::HTMLTree here(ordinaryAt(state.range(0)), clipora::platform::HTMLTree::InThisProcess{});
    state.counters["arena_MiB"] = static_cast<double>(here.peakBytes()) / (1 << 20);
}
// At 0 MiB: a page of a few bytes, what a parser process holds for itself.
BENCHMARK(BM_PeakMemory)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

// The bounded parse alone, to tell the arena's cost from the document's.
void BM_TreeOnly(benchmark::State& state) {
    const std::string& html = page(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    double parserSeconds = 0;
    for (auto _ : state) {
        const clipora::platform::HTMLTree tree(html);
        benchmark::DoNotOptimize(tree.parsed());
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

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == kPeakOption) {
        const std::string_view argument(argv[2]);
        const auto colon = argument.find(':');
        if (colon == std::string_view::npos) return 2;
        return measurePeak(std::string(argument.substr(0, colon)), std::atoi(argv[2] + colon + 1));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
