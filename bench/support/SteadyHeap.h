#pragma once

// What the benchmarks of a path at several sizes share, so that every size
// and the path's peer are measured in the same state of memory:
//   - the heap keeps what is freed (no trimming back to the kernel) and
//     serves every block up to 32 MiB, the largest mapping threshold it
//     allows, with no threshold moving as blocks are freed; left to its
//     defaults the heap hands memory back between iterations and faults it
//     in again, or not, depending on the size and on what ran before;
//   - each case runs twice untimed before it is timed (the largest size
//     needs two runs before its pages are all the heap's);
//   - what an iteration makes is destroyed outside the timed part;
//   - repetitions with the cases interleaved at random, so that a path and
//     its peer meet the same load on the machine.
// The minor page faults of the timed part are reported per iteration
// ("faults"): zero in the steady state this sets up.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace clipora::bench {

inline long minorFaults() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Times `make()` (which returns what it made), its result freed untimed.
template <class Make>
void timeSteadily(benchmark::State& state, Make make) {
    for (int warm = 0; warm < 2; ++warm) {
        auto made = make();
        benchmark::DoNotOptimize(made);
    }
    long faults = 0;
    for (auto _ : state) {
        const long before = minorFaults();
        auto made = make();
        benchmark::DoNotOptimize(made);
        faults += minorFaults() - before;
        state.PauseTiming();
        { auto gone = std::move(made); }
        state.ResumeTiming();
    }
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

// Sets up the heap and the defaults above (each overridable on the command
// line) and runs the registered benchmarks.
inline int runSteadily(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    auto given = [&](std::string_view name) {
        for (int i = 1; i < argc; ++i)
            if (std::string_view(argv[i]).substr(0, name.size()) == name) return true;
        return false;
    };
    std::vector<std::string> defaults;
    if (!given("--benchmark_repetitions")) defaults.push_back("--benchmark_repetitions=5");
    if (!given("--benchmark_enable_random_interleaving"))
        defaults.push_back("--benchmark_enable_random_interleaving=true");
    if (!given("--benchmark_report_aggregates_only")) defaults.push_back("--benchmark_report_aggregates_only=true");
    std::vector<char*> args(argv, argv + argc);
    for (std::string& option : defaults) args.push_back(option.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace clipora::bench
