// Request-engine throughput against curl.
//
// A raw loopback server sends (1) a body of each download size (64, 256 and
// 1,024 MiB by default), which the engine downloads into a file
// (downloadDestinationPath) and curl writes with -o; and (2) a gzip body
// that inflates to each gzip size (16, 64 and 256 MiB by default), which
// the engine inflates on the fly into a file, asynchronously (on the
// network thread) and synchronously (on the calling thread,
// startSynchronous), and curl fetches with --compressed. Both run in the
// same process, taking turns at going first, each after the files of the
// earlier runs are removed and the page cache's dirty pages written out
// (BenchSupport::settle). The engine's throughput is given as a ratio of
// curl's (bytes on the wire per second, best of the rounds), and of curl's
// followed by a flush of its file to disk (the engine flushes a download
// before its rename; curl does not), with each one's growth in time per
// step of size. Memory is the largest growth of the process's resident set
// (VmRSS, sampled every millisecond by a thread of its own) over what it
// was when the engine's request started; minor page faults are counted
// over the same span.
//
//   bench_request [download MiB[,MiB...]] [gzip MiB[,MiB...]] [rounds]

#include <sys/resource.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "net/request/RQDataCompressor.h"
#include "net/request/RQHTTPRequest.h"
#include "platform/foundation/URL.h"
#include "tests/support/Pump.h"
#include "tests/support/RawServer.h"

namespace {

using namespace clipora;
using bench::BenchSupport;
using Clock = BenchSupport::Clock;
using Result = BenchSupport::Run;

long minorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

Result viaEngine(const std::string& url, const std::filesystem::path& output, bool inflateOnTheFly, bool synchronous) {
    Result r;
    std::filesystem::remove(output);
    const long before = BenchSupport::statusKiB("VmRSS:");
    std::atomic<long> peak{before};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), BenchSupport::statusKiB("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const long faultsBefore = minorFaults();
    auto start = Clock::now();
    auto request = RQHTTPRequest::requestWithURL(platform::URL::fromString(url));
    request->setDownloadDestinationPath(output.string());
    request->setShouldWaitToInflateCompressedResponses(!inflateOnTheFly);
    request->setTimeOutSeconds(60);
    if (synchronous) {
        request->startSynchronous();
    } else {
        request->startAsynchronous();
        test::pumpUntil([&] { return request->isFinished(); }, 600);
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.pageFaults = minorFaults() - faultsBefore;
    sampling = false;
    sampler.join();
    r.ok = request->isFinished() && !request->error() && request->responseStatusCode() == 200;
    if (auto error = request->error()) std::printf("engine: %s\n", error->description().c_str());
    r.bytes = BenchSupport::fileSize(output);
    r.peakGrowthKiB = peak - before;
    return r;
}

// Text with enough variety that it compresses like a real body (about 4:1).
std::string compressibleText(std::uint64_t size) {
    std::string text;
    text.reserve(size);
    std::uint32_t x = 2463534242u;
    static const char* words[] = {"video ", "friend ", "upload ", "clip ", "share ", "album ", "photo ", "page "};
    while (text.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        text += words[x & 7];
        text += std::to_string(x % 100000);
        text += (x & 0x100) ? "\n" : " ";
    }
    text.resize(size);
    return text;
}

struct Case {
    std::string name;
    std::string url;
    std::uint64_t mib;
    std::uint64_t wireBytes;
    std::uint64_t fileBytes;
    bool compressed;
    bool synchronous;
};

struct Outcome {
    Result curl, flushed, engine;
    bool ok = true;
};

Outcome measure(const Case& c, const std::filesystem::path& home, int rounds) {
    Outcome out;
    const auto curlFile = home / "curl.out";
    const auto engineFile = home / "engine.out";
    for (int round = 0; round < rounds && out.ok; ++round) {
        Result curl, engine;
        auto runCurl = [&] {
            BenchSupport::settle({curlFile, engineFile});
            curl = BenchSupport::curlToFile(c.url, curlFile, c.compressed, true);
        };
        auto runEngine = [&] {
            BenchSupport::settle({curlFile, engineFile});
            engine = viaEngine(c.url, engineFile, c.compressed, c.synchronous);
        };
        BenchSupport::inTurn(round, runCurl, runEngine);
        const bool whole = curl.ok && curl.bytes == c.fileBytes;
        if (whole && (out.curl.seconds == 0 || curl.seconds < out.curl.seconds)) out.curl = curl;
        if (whole && (out.flushed.flushedSeconds == 0 || curl.flushedSeconds < out.flushed.flushedSeconds))
            out.flushed = curl;
        if (!engine.ok || engine.bytes != c.fileBytes) {
            std::printf("%s: engine failed (%llu bytes in the file)\n", c.name.c_str(),
                        static_cast<unsigned long long>(engine.bytes));
            out.ok = false;
            break;
        }
        if (out.engine.seconds == 0 || engine.seconds < out.engine.seconds) out.engine = engine;
        std::printf("  %s, %llu MiB, round %d (%s first): curl %.1f MiB/s (%.1f with the flush), engine %.1f MiB/s\n",
                    c.name.c_str(), static_cast<unsigned long long>(c.mib), round + 1,
                    BenchSupport::referenceFirst(round) ? "curl" : "engine",
                    BenchSupport::mibPerSecond(c.wireBytes, curl.seconds),
                    BenchSupport::mibPerSecond(c.wireBytes, curl.flushedSeconds),
                    BenchSupport::mibPerSecond(c.wireBytes, engine.seconds));
    }
    BenchSupport::settle({curlFile, engineFile});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::uint64_t> downloadSizes = BenchSupport::sizes(argc, argv, 1, {64, 256, 1024});
    const std::vector<std::uint64_t> gzipSizes = BenchSupport::sizes(argc, argv, 2, {16, 64, 256});
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    const auto home = std::filesystem::temp_directory_path() / ("bench_request_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "tmp");
    ::setenv("CLIPORA_HOME", home.c_str(), 1);

    std::printf("request engine beside curl on 127.0.0.1, best of %d rounds\n", rounds);
    int status = 0;
    // Each kind at each size: the engine's and curl's best, printed with
    // the growth from the size before.
    std::vector<std::pair<Case, Outcome>> done;
    auto report = [&](const Case& c, const Outcome& o) {
        const Outcome* before = nullptr;
        for (const auto& [earlier, outcome] : done)
            if (earlier.name == c.name) before = &outcome;
        const double curlRate = BenchSupport::mibPerSecond(c.wireBytes, o.curl.seconds);
        const double flushedRate = BenchSupport::mibPerSecond(c.wireBytes, o.flushed.flushedSeconds);
        const double engineRate = BenchSupport::mibPerSecond(c.wireBytes, o.engine.seconds);
        std::printf(
            "%-24s %5llu MiB  curl %8.1f MiB/s   curl and flush %8.1f MiB/s   engine %8.1f MiB/s   ratio %.2f (%.2f "
            "to curl and flush)   growth engine %.2f, curl %.2f, curl and flush %.2f   RSS growth %.1f MiB   page "
            "faults %ld\n",
            c.name.c_str(), static_cast<unsigned long long>(c.mib), curlRate, flushedRate, engineRate,
            curlRate > 0 ? engineRate / curlRate : 0.0, flushedRate > 0 ? engineRate / flushedRate : 0.0,
            before ? BenchSupport::growth(before->engine.seconds, o.engine.seconds) : 0.0,
            before ? BenchSupport::growth(before->curl.seconds, o.curl.seconds) : 0.0,
            before ? BenchSupport::growth(before->flushed.flushedSeconds, o.flushed.flushedSeconds) : 0.0,
            o.engine.peakGrowthKiB / 1024.0, o.engine.pageFaults);
        std::fflush(stdout);
        done.emplace_back(c, o);
    };

    for (const std::uint64_t mib : downloadSizes) {
        const std::uint64_t total = mib * 1024 * 1024;
        const auto server = BenchSupport::fillerServer("application/octet-stream", total);
        const Case c{"download to a file", server->url("/big"), mib, total, total, false, false};
        const Outcome o = measure(c, home, rounds);
        if (!o.ok) status = 1;
        report(c, o);
    }
    for (const std::uint64_t mib : gzipSizes) {
        const std::string inflated = compressibleText(mib * 1024 * 1024);
        const auto packedData =
            *RQDataCompressor::compressDataError(platform::Data(inflated.begin(), inflated.end()), nullptr);
        const std::string packed(packedData.begin(), packedData.end());
        test::RawServer server([&](test::RawServer::Connection& c) {
            if (c.readRequest().empty()) return;
            c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\nContent-Length: " +
                   std::to_string(packed.size()) + "\r\nConnection: close\r\n\r\n");
            c.send(packed);
        });
        for (const bool synchronous : {false, true}) {
            const Case c{synchronous ? "gzip on the fly, sync" : "gzip on the fly, async",
                         server.url("/gz"),
                         mib,
                         packed.size(),
                         inflated.size(),
                         true,
                         synchronous};
            const Outcome o = measure(c, home, rounds);
            if (!o.ok) status = 1;
            report(c, o);
        }
    }
    std::filesystem::remove_all(home);
    return status;
}
