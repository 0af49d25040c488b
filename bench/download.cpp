// Throughput of the download engine against curl.
//
// A raw loopback server sends a body of each given size (64, 256 and 1,024
// MiB by default); the same URL is fetched into a file by `curl -s -o
// <file>` (process start included) and by `VideoDownloader::
// downloadVideoToFile` in the same run, best of several rounds each. The
// two take turns at going first, and before each transfer the files of the
// earlier ones are removed and the page cache's dirty pages written out
// (BenchSupport::settle), so neither meets what the other left. The
// engine's throughput is given as a ratio of curl's, and of curl's followed
// by a flush of its file to disk (the engine flushes a download before its
// rename; curl does not), with each one's growth in time per step of size.
// Peak memory is the process's peak resident set (VmHWM, reset before each
// engine round) and its growth over the resident set before the round.
//
//   bench_download [MiB[,MiB...]] [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/support/BenchSupport.h"
#include "net/engine/BKNetworkOperation.h"
#include "net/engine/VideoDownloader.h"
#include "platform/foundation/Error.h"
#include "tests/support/Pump.h"
#include "tests/support/RawServer.h"

namespace {

using namespace clipora;

using bench::BenchSupport;
using Clock = BenchSupport::Clock;
using Result = BenchSupport::Run;

Result viaDownloader(const std::shared_ptr<VideoDownloader>& downloader, const std::string& url,
                     const std::filesystem::path& file) {
    Result r;
    std::filesystem::remove(file);
    BenchSupport::resetPeak();
    const long before = BenchSupport::statusKiB("VmRSS:");
    const auto start = Clock::now();
    auto operation = downloader->downloadVideoToFile(url, file.string());
    bool done = false;
    operation->onCompletionOnError([&](const std::shared_ptr<BKNetworkOperation>&) { done = r.ok = true; },
                                   [&](const platform::Error& error) {
                                       std::fprintf(stderr, "download failed: %s\n", error.description().c_str());
                                       done = true;
                                   });
    test::pumpUntil([&] { return done; }, 300);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peakKiB = BenchSupport::statusKiB("VmHWM:");
    r.peakGrowthKiB = r.peakKiB - before;
    r.bytes = BenchSupport::fileSize(file);
    return r;
}

struct Best {
    std::uint64_t mib = 0;
    Result curl, flushed, engine;
    long peakKiB = 0, peakGrowthKiB = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::uint64_t> sizes = BenchSupport::sizes(argc, argv, 1, {64, 256, 1024});
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    const auto directory = std::filesystem::temp_directory_path() / ("bench_download." + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const auto curlFile = directory / "curl.mp4";
    const auto engineFile = directory / "engine.mp4";
    auto downloader = VideoDownloader::initWithHostNameCustomHeaderFields(std::nullopt);

    std::vector<Best> results;
    bool allOk = true;
    for (const std::uint64_t mib : sizes) {
        const std::uint64_t size = mib * 1024 * 1024;
        const auto server = BenchSupport::fillerServer("video/mp4", size);
        const std::string url = server->url("/video.mp4");
        Best best;
        best.mib = mib;
        std::optional<Result> bestCurl, bestFlushed, bestEngine;
        for (int round = 0; round < rounds; ++round) {
            Result curl, engine;
            auto runCurl = [&] {
                BenchSupport::settle({curlFile, engineFile});
                curl = BenchSupport::curlToFile(url, curlFile, false, true);
            };
            auto runEngine = [&] {
                BenchSupport::settle({curlFile, engineFile});
                engine = viaDownloader(downloader, url, engineFile);
            };
            BenchSupport::inTurn(round, runCurl, runEngine);
            allOk = allOk && curl.ok && engine.ok && curl.bytes == size && engine.bytes == size;
            if (!bestCurl || curl.seconds < bestCurl->seconds) bestCurl = curl;
            if (!bestFlushed || curl.flushedSeconds < bestFlushed->flushedSeconds) bestFlushed = curl;
            if (!bestEngine || engine.seconds < bestEngine->seconds) bestEngine = engine;
            best.peakKiB = std::max(best.peakKiB, engine.peakKiB);
            best.peakGrowthKiB = std::max(best.peakGrowthKiB, engine.peakGrowthKiB);
            std::printf("%llu MiB round %d (%s first): curl %.0f MiB/s (%.0f with the flush), VideoDownloader %.0f "
                        "MiB/s (ratio %.2f, %.2f), peak RSS %.1f MiB\n",
                        static_cast<unsigned long long>(mib), round + 1,
                        BenchSupport::referenceFirst(round) ? "curl" : "engine", BenchSupport::mibPerSecond(curl),
                        BenchSupport::mibPerSecond(curl.bytes, curl.flushedSeconds),
                        BenchSupport::mibPerSecond(engine), curl.seconds / engine.seconds,
                        curl.flushedSeconds / engine.seconds, engine.peakKiB / 1024.0);
        }
        BenchSupport::settle({curlFile, engineFile});
        best.curl = *bestCurl;
        best.flushed = *bestFlushed;
        best.engine = *bestEngine;
        results.push_back(best);
    }
    std::filesystem::remove_all(directory);

    std::printf("\ninto a file, best of %d rounds; growth: time over the time at the size before\n", rounds);
    std::printf("| MiB   | curl -o       | curl -o, flush | VideoDownloader | ratio to curl | to curl, flush | engine "
                "growth | curl growth | flushed growth | peak RSS  | peak growth |\n");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Best& b = results[i];
        const Best* before = i > 0 ? &results[i - 1] : nullptr;
        std::printf("| %5llu | %7.0f MiB/s | %8.0f MiB/s | %9.0f MiB/s | %13.2f | %14.2f | %13.2f | %11.2f | "
                    "%14.2f | %5.1f MiB | %7.1f MiB |\n",
                    static_cast<unsigned long long>(b.mib), BenchSupport::mibPerSecond(b.curl),
                    BenchSupport::mibPerSecond(b.flushed.bytes, b.flushed.flushedSeconds),
                    BenchSupport::mibPerSecond(b.engine), b.curl.seconds / b.engine.seconds,
                    b.flushed.flushedSeconds / b.engine.seconds,
                    before ? BenchSupport::growth(before->engine.seconds, b.engine.seconds) : 0.0,
                    before ? BenchSupport::growth(before->curl.seconds, b.curl.seconds) : 0.0,
                    before ? BenchSupport::growth(before->flushed.flushedSeconds, b.flushed.flushedSeconds) : 0.0,
                    b.peakKiB / 1024.0, b.peakGrowthKiB / 1024.0);
    }
    std::printf("%s\n", allOk ? "all transfers complete" : "SOME TRANSFERS FAILED OR WERE SHORT");
    return allOk ? 0 : 1;
}
