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
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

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
// line) and runs the registered benchmarks. With --apart, each case (a
// benchmark at one size) runs in a process of its own, one after another,
// with the other options given: its input is then laid out in a heap that
// nothing used before, whatever ran earlier. In one process a case's rows
// fill the holes other cases left all over the heap, and on this kind of
// machine memory handed back to the kernel and taken again stays slower to
// reach; the same rows then cost up to several times as much by the order
// in which the cases happen to run.
inline int runSteadily(int argc, char** argv) {
    std::vector<std::string> given(argv + 1, argv + argc);
    bool apart = false;
    for (auto it = given.begin(); it != given.end();) {
        if (*it == "--apart") {
            apart = true;
            it = given.erase(it);
        } else {
            ++it;
        }
    }
    auto has = [&](std::string_view name) {
        for (const std::string& option : given)
            if (std::string_view(option).substr(0, name.size()) == name) return true;
        return false;
    };
    if (apart) {
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
        std::vector<std::string> names;
        {
            std::string command = "'" + std::string(self) + "' --benchmark_list_tests=true";
            for (const std::string& option : given)
                if (option.rfind("--benchmark_filter=", 0) == 0) command += " '" + option + "'";
            FILE* list = ::popen(command.c_str(), "r");
            if (!list) return 1;
            char line[512];
            while (std::fgets(line, sizeof line, list)) {
                std::string name(line);
                while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
                if (!name.empty()) names.push_back(name);
            }
            if (::pclose(list) != 0) return 1;
        }
        int failed = 0;
        for (const std::string& name : names) {
            std::vector<std::string> args{argv[0], "--benchmark_filter=^" + name + "$"};
            for (const std::string& option : given)
                if (option.rfind("--benchmark_filter=", 0) != 0) args.push_back(option);
            std::vector<char*> pointers;
            for (std::string& arg : args) pointers.push_back(arg.data());
            pointers.push_back(nullptr);
            std::fflush(stdout);
            const pid_t child = ::fork();
            if (child == 0) {
                ::execv(self, pointers.data());
                ::_exit(127);
            }
            int status = 0;
            if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ++failed;
        }
        return failed == 0 ? 0 : 1;
    }
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    std::vector<std::string> options = given;
    if (!has("--benchmark_repetitions")) options.push_back("--benchmark_repetitions=5");
    if (!has("--benchmark_enable_random_interleaving")) options.push_back("--benchmark_enable_random_interleaving=true");
    if (!has("--benchmark_report_aggregates_only")) options.push_back("--benchmark_report_aggregates_only=true");
    std::vector<char*> args{argv[0]};
    for (std::string& option : options) args.push_back(option.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace clipora::bench
