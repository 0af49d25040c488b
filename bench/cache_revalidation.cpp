// The request engine's revalidation against the size of the stored entry.
//
// A loopback server answers two addresses with a body of each size (1 KiB
// and 100 MiB by default) and an entity tag, and "304 Not Modified" to a
// request that sends that tag. Each address is fetched once into the
// response cache (its permanent store), and its digest checked once, as
// the first look-up of each process does. Then, in every round, each
// address is revalidated `count` times, the two sizes taking turns at going
// first: policy 8 (always ask the server), each request synchronous, in
// three ways: downloading to a file (the cache hands out its entry's file,
// nothing of the body is read); into memory (the body is read once, under
// the look-up); and into memory with the whole entry stored again after
// the answer, as the engine did before (the body written and hashed
// again), a tenth as many times (at least 3) as to a file. Given per way and size: the time of one revalidation (median
// of the round, best round) and the process's CPU time per revalidation (mean of the best round), and the large entry's
// time as a ratio of the small one's, measured in the same run. A ratio near 1 says a 304 costs the same whatever the
// entry's size: only the entry's header file is written again.
//
//   bench_cache_revalidation [small KiB] [large MiB] [count] [rounds]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "net/request/RQDownloadCache.h"
#include "net/request/RQHTTPRequest.h"
#include "platform/foundation/URL.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace clipora;
using Clock = std::chrono::steady_clock;

struct Entry {
    std::string name;
    std::string path;
    std::uint64_t bytes = 0;
};

enum class Way { ToFile, InMemory, StoredAgain };
const char* nameOf(Way way) {
    return way == Way::ToFile ? "to a file" : way == Way::InMemory ? "in memory" : "in memory, stored again";
}

// One synchronous GET through the cache; whether it succeeded and, when
// asked, that the cache answered it.
bool fetch(const std::shared_ptr<RQDownloadCache>& cache, const std::string& url,
           const std::filesystem::path& destination, bool mustComeFromCache, Way way = Way::ToFile) {
    auto request = RQHTTPRequest::requestWithURLUsingCacheAndCachePolicy(platform::URL::fromString(url), cache,
                                                                         RQCacheDelegate::kAskServerIfModified);
    request->setCacheStoragePolicy(1);
    if (way == Way::ToFile) request->setDownloadDestinationPath(destination.string());
    request->setTimeOutSeconds(120);
    request->startSynchronous();
    if (request->error() || request->responseStatusCode() != 200) return false;
    if (way == Way::StoredAgain) cache->storeResponseForRequestMaxAge(*request, 0);
    return !mustComeFromCache || request->didUseCachedResponse();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t smallKiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
    const std::uint64_t largeMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
    const int count = argc > 3 ? std::atoi(argv[3]) : 50;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;

    const auto home = std::filesystem::temp_directory_path() / ("bench_cache_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "tmp");
    ::setenv("CLIPORA_HOME", home.c_str(), 1);

    const std::vector<Entry> entries = {{"small", "/small", smallKiB * 1024}, {"large", "/large", largeMiB << 20}};
    test::LoopbackServer server;
    for (const auto& entry : entries) {
        auto body = std::make_shared<std::string>(entry.bytes, 'x');
        const std::string etag = "\"" + entry.name + "\"";
        server.server().Get(entry.path, [body, etag](const httplib::Request& req, httplib::Response& res) {
            res.set_header("ETag", etag);
            if (req.get_header_value("If-None-Match") == etag) {
                res.status = 304;
                return;
            }
            res.set_content(*body, "application/octet-stream");
        });
    }
    server.start();

    auto cache = std::make_shared<RQDownloadCache>();
    cache->setStoragePath((home / "cache").string());
    int status = 0;
    for (const auto& entry : entries) {
        // Stored, then answered from the cache once: the digest of its
        // body is checked by the first look-up of the process.
        if (!fetch(cache, server.url(entry.path), home / "first", false) ||
            !fetch(cache, server.url(entry.path), home / "second", true)) {
            std::fprintf(stderr, "%s: not stored\n", entry.name.c_str());
            return 1;
        }
    }

    std::printf("revalidation answered 304, %d per size and round (a tenth in memory), best of %d rounds\n", count,
                rounds);
    for (const Way way : {Way::ToFile, Way::InMemory, Way::StoredAgain}) {
        std::vector<double> best(entries.size(), 0);
        std::vector<double> bestCpu(entries.size(), 0);
        const int times = way == Way::ToFile ? count : std::max(3, count / 10);
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t turn = 0; turn < entries.size(); ++turn) {
                // Taking turns at going first.
                const std::size_t index = (turn + static_cast<std::size_t>(round)) % entries.size();
                const Entry& entry = entries[index];
                std::vector<double> spans;
                const double cpuBefore = bench::BenchSupport::processCpuSeconds();
                for (int i = 0; i < times; ++i) {
                    const auto start = Clock::now();
                    if (!fetch(cache, server.url(entry.path), home / "answer", true, way)) status = 1;
                    spans.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
                const double cpu = (bench::BenchSupport::processCpuSeconds() - cpuBefore) * 1e6 / times;
                const double time = median(spans);
                if (best[index] == 0 || time < best[index]) {
                    best[index] = time;
                    bestCpu[index] = cpu;
                }
            }
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::printf("%-24s %-6s %10llu bytes  %9.0f us per 304  (CPU %9.0f us)", nameOf(way),
                        entries[i].name.c_str(), static_cast<unsigned long long>(entries[i].bytes), best[i],
                        bestCpu[i]);
            if (i > 0)
                std::printf("   ratio to %s %.2f", entries[0].name.c_str(), best[0] > 0 ? best[i] / best[0] : 0.0);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    if (status) std::fprintf(stderr, "a revalidation was not answered from the cache\n");
    std::filesystem::remove_all(home);
    return status;
}
