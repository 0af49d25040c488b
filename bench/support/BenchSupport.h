#pragma once

// What the throughput benchmarks share: reading the process's memory
// figures, one transfer's figures, timing curl on the same URL, and a
// loopback server of responses of a given size. Header only: every benchmark is its own executable.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tests/support/RawServer.h"

namespace clipora::bench {

class BenchSupport {
public:
    using Clock = std::chrono::steady_clock;

    // One timed transfer; each benchmark fills in the figures it measures.
    struct Run {
        double seconds = 0;
        std::uint64_t bytes = 0;  // received, or written to the output file
        long peakKiB = 0;
        long peakGrowthKiB = 0;
        long pageFaults = 0;
        // The process's CPU time (user and system, every thread) over the
        // transfer, where a benchmark measures it: less sensitive to other
        // load on the machine than the wall-clock time.
        double cpuSeconds = 0;
        // curlToFile with `flush`: the time until curl's file was also
        // flushed to disk (as the engine's downloads are before their
        // rename); `seconds` stays curl's own.
        double flushedSeconds = 0;
        bool ok = false;
    };

    // The process's CPU time so far (user and system, every thread).
    static double processCpuSeconds() {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

    static double mibPerSecond(std::uint64_t bytes, double seconds) {
        return seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0;
    }
    static double mibPerSecond(const Run& run) { return mibPerSecond(run.bytes, run.seconds); }

    // A figure in KiB from /proc/self/status ("VmRSS:", "VmHWM:"); 0 when
    // absent.
    static long statusKiB(const char* key) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::string(key).size(), nullptr, 10);
        }
        return 0;
    }

    // Starts the peak resident set (VmHWM) afresh.
    static void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

    // Sizes from an argument of numbers separated by commas ("64,256,1024"),
    // or `fallback` without one; a zero or unreadable entry is dropped.
    static std::vector<std::uint64_t> sizes(int argc, char** argv, int index, std::vector<std::uint64_t> fallback) {
        if (argc <= index) return fallback;
        std::vector<std::uint64_t> out;
        for (const char* at = argv[index]; *at;) {
            char* end = nullptr;
            const std::uint64_t size = std::strtoull(at, &end, 10);
            if (end == at) break;
            if (size > 0) out.push_back(size);
            at = *end == ',' ? end + 1 : end;
        }
        return out.empty() ? fallback : out;
    }

    // Before each timed transfer into a file: the files of earlier runs are
    // removed and everything still unwritten goes to the disk, so that each
    // program meets the page cache as the other did instead of writing
    // back what the one before it left (a write loop falls from 833 to
    // 295 MiB/s behind two earlier 1 GiB files on this kind of machine).
    static void settle(const std::vector<std::filesystem::path>& leftovers) {
        for (const auto& path : leftovers) std::filesystem::remove(path);
        ::sync();
    }

    // Whether round `round` runs the reference (curl) first: every other
    // round, so neither always meets what the other left.
    static bool referenceFirst(int round) { return round % 2 == 0; }
    // Runs the reference and the measured program of round `round` in the
    // round's order.
    static void inTurn(int round, const std::function<void()>& reference, const std::function<void()>& measured) {
        if (referenceFirst(round)) {
            reference();
            measured();
        } else {
            measured();
            reference();
        }
    }

    // Time at a size over the time at the size before it: ×4 per 4× step
    // is linear.
    static double growth(double before, double now) { return before > 0 ? now / before : 0; }

    // 0 when the file is missing.
    static std::uint64_t fileSize(const std::filesystem::path& path) {
        std::error_code ec;
        auto size = std::filesystem::file_size(path, ec);
        return ec ? 0 : size;
    }

    // `curl -s [--compressed] -o <output> <url>`, process start included;
    // with `flush`, its file is then flushed to disk (`flushedSeconds`).
    static Run curlToFile(const std::string& url, const std::filesystem::path& output, bool compressed = false,
                          bool flush = false) {
        Run r;
        std::filesystem::remove(output);
        const auto start = Clock::now();
        const std::string command = std::string("curl -s ") + (compressed ? "--compressed " : "") + "-o '" +
                                    output.string() + "' '" + url + "'";
        r.ok = std::system(command.c_str()) == 0;
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (flush) {
            const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
            r.ok = r.ok && fd >= 0 && ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
            r.flushedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        r.bytes = fileSize(output);
        return r;
    }

    // A 200 response of `size` filler bytes that closes the connection.
    static void sendFillerResponse(test::RawServer::Connection& c, const std::string& contentType, std::uint64_t size) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(size) +
               "\r\nConnection: close\r\n\r\n");
        c.sendFiller(size);
    }

    // A loopback server answering every request with sendFillerResponse.
    static std::unique_ptr<test::RawServer> fillerServer(const std::string& contentType, std::uint64_t size) {
        return std::make_unique<test::RawServer>([contentType, size](test::RawServer::Connection& c) {
            if (c.readRequest().empty()) return;
            sendFillerResponse(c, contentType, size);
        });
    }
};

}  // namespace clipora::bench
