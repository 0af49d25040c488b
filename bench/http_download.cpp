// Download throughput of the HTTP core's adapters against curl.
//
// A raw loopback server sends a body of each given size (64, 256 and 1,024
// MiB by default); the same URL is fetched by `curl -o /dev/null` and by
// each adapter in the same run, curl first in every other round and last
// in the others, and the adapter's throughput is given as a ratio of
// curl's, with each one's growth in time per step of size. Nothing is
// written to a file. Peak memory is the growth of the process's peak
// resident set (VmHWM, reset before each adapter run).
//
//   bench_http_download [MiB[,MiB...]] [rounds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "platform/cfnetwork/HTTPMessage.h"
#include "platform/cfnetwork/HTTPReadStream.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "tests/support/Pump.h"
#include "tests/support/RawServer.h"

namespace {

using namespace clipora;

using bench::BenchSupport;
using Clock = BenchSupport::Clock;
using Result = BenchSupport::Run;

Result viaCurl(const std::string& url) {
    Result r;
    auto start = Clock::now();
    std::string command = "curl -s -o /dev/null -w '%{size_download}' '" + url + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[64] = {};
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    buffer[n] = '\0';
    r.ok = ::pclose(pipe) == 0;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.bytes = std::strtoull(buffer, nullptr, 10);
    return r;
}

// The request engine's way: one read of up to 256 KiB per "bytes available"
// event, on the run loop the stream is scheduled on.
Result viaReadStream(const std::string& url) {
    Result r;
    BenchSupport::resetPeak();
    long before = BenchSupport::statusKiB("VmHWM:");
    const double cpuBefore = BenchSupport::processCpuSeconds();
    auto start = Clock::now();
    auto request = platform::HTTPMessage::createRequest("GET", *platform::URL::fromString(url));
    auto stream = platform::HTTPReadStream::create(request);
    std::vector<std::uint8_t> buffer(256 * 1024);
    bool done = false;
    stream->setClient(platform::HTTPReadStream::kDefaultEvents, [&](platform::HTTPReadStream& s, unsigned event) {
        if (event == platform::HTTPReadStream::kEventHasBytesAvailable) {
            auto n = s.read(buffer.data(), buffer.size());
            if (n > 0) r.bytes += static_cast<std::uint64_t>(n);
        } else {
            r.ok = event == platform::HTTPReadStream::kEventEndEncountered;
            done = true;
        }
    });
    stream->scheduleInRunLoop(platform::RunLoop::main(), platform::RunLoop::defaultMode);
    stream->open();
    test::pumpUntil([&]() { return done; }, 300);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpuSeconds = BenchSupport::processCpuSeconds() - cpuBefore;
    stream->close();
    r.peakKiB = BenchSupport::statusKiB("VmHWM:");
    r.peakGrowthKiB = r.peakKiB - before;
    return r;
}

// The block-based toolkit's way: a URL connection on the main run loop that
// hands each chunk to its delegate, which only counts it (a download into a
// file stream keeps nothing either).
Result viaURLConnection(const std::string& url) {
    struct Counter : platform::URLConnectionDelegate {
        Result* result = nullptr;
        bool done = false;
        void connectionDidReceiveData(const std::shared_ptr<platform::URLConnection>&,
                                      const platform::Data& data) override {
            result->bytes += data.size();
        }
        void connectionDidFinishLoading(const std::shared_ptr<platform::URLConnection>&) override {
            result->ok = true;
            done = true;
        }
        void connectionDidFailWithError(const std::shared_ptr<platform::URLConnection>&,
                                        const platform::Error& error) override {
            std::printf("URLConnection: %s\n", error.description().c_str());
            done = true;
        }
    };
    Result r;
    BenchSupport::resetPeak();
    long before = BenchSupport::statusKiB("VmHWM:");
    const double cpuBefore = BenchSupport::processCpuSeconds();
    auto start = Clock::now();
    auto counter = std::make_shared<Counter>();
    counter->result = &r;
    platform::URLRequest request(*platform::URL::fromString(url));
    auto connection = platform::URLConnection::create(request, counter, false);
    connection->scheduleInRunLoopForMode(platform::RunLoop::main(), platform::RunLoop::commonModes);
    connection->start();
    test::pumpUntil([&]() { return counter->done; }, 300);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpuSeconds = BenchSupport::processCpuSeconds() - cpuBefore;
    r.peakKiB = BenchSupport::statusKiB("VmHWM:");
    r.peakGrowthKiB = r.peakKiB - before;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::uint64_t> sizes = BenchSupport::sizes(argc, argv, 1, {64, 256, 1024});
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    struct Variant {
        const char* name;
        std::function<Result(const std::string&)> run;
    };
    std::vector<Variant> variants = {{"HTTPReadStream", viaReadStream}, {"URLConnection", viaURLConnection}};

    // Per size: curl's best, then each adapter's.
    std::vector<std::vector<Result>> results;
    for (const std::uint64_t mib : sizes) {
        const std::uint64_t total = mib * 1024 * 1024;
        const auto server = BenchSupport::fillerServer("application/octet-stream", total);
        const std::string url = server->url("/download.bin");
        std::printf("download of %llu MiB from 127.0.0.1, best of %d rounds\n", static_cast<unsigned long long>(mib),
                    rounds);
        std::vector<Result> best(variants.size() + 1);
        for (int round = 0; round < rounds; ++round) {
            std::vector<Result> now(variants.size() + 1);
            auto runCurl = [&] { now[0] = viaCurl(url); };
            auto runAdapters = [&] {
                for (std::size_t i = 0; i < variants.size(); ++i) now[i + 1] = variants[i].run(url);
            };
            BenchSupport::inTurn(round, runCurl, runAdapters);
            const Result& c = now[0];
            if (c.ok && c.bytes == total && (best[0].seconds == 0 || c.seconds < best[0].seconds)) best[0] = c;
            std::printf("round %d (%s first): curl %.0f MiB/s", round + 1,
                        BenchSupport::referenceFirst(round) ? "curl" : "adapters", BenchSupport::mibPerSecond(c));
            for (std::size_t i = 0; i < variants.size(); ++i) {
                const Result& r = now[i + 1];
                if (!r.ok || r.bytes != total) {
                    std::printf("\n%s: failed (%llu bytes)\n", variants[i].name,
                                static_cast<unsigned long long>(r.bytes));
                    return 1;
                }
                if (best[i + 1].seconds == 0 || r.seconds < best[i + 1].seconds) best[i + 1] = r;
                std::printf(", %s %.0f MiB/s (ratio %.2f, CPU %.2f s)", variants[i].name,
                            BenchSupport::mibPerSecond(r), BenchSupport::mibPerSecond(r) / BenchSupport::mibPerSecond(c),
                            r.cpuSeconds);
            }
            std::printf("\n");
        }
        results.push_back(best);
    }
    std::printf("\nbest of %d rounds; growth: time over the time at the size before\n", rounds);
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        const std::vector<Result>& best = results[s];
        const std::vector<Result>* before = s > 0 ? &results[s - 1] : nullptr;
        std::printf("%5llu MiB  %-16s %9.1f MiB/s  growth %.2f\n", static_cast<unsigned long long>(sizes[s]), "curl",
                    BenchSupport::mibPerSecond(best[0]),
                    before ? BenchSupport::growth((*before)[0].seconds, best[0].seconds) : 0.0);
        for (std::size_t i = 0; i < variants.size(); ++i) {
            const Result& r = best[i + 1];
            std::printf("%5llu MiB  %-16s %9.1f MiB/s  growth %.2f  ratio to curl %.2f  peak RSS %.1f MiB (growth "
                        "during the download %.1f MiB)  CPU %.2f s (server included)\n",
                        static_cast<unsigned long long>(sizes[s]), variants[i].name, BenchSupport::mibPerSecond(r),
                        before ? BenchSupport::growth((*before)[i + 1].seconds, r.seconds) : 0.0,
                        BenchSupport::mibPerSecond(r) / BenchSupport::mibPerSecond(best[0]), r.peakKiB / 1024.0,
                        r.peakGrowthKiB / 1024.0, r.cpuSeconds);
        }
    }
    return 0;
}
