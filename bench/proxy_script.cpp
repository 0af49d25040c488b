// Requests per second through a proxy named by a proxy auto-configuration
// script, against the same proxy named directly in the settings.
//
// A tiny origin (a raw loopback server answering "ok" on kept connections)
// and a tiny HTTP proxy in front of it (each connection relayed to the
// origin) run on loopback, beside a server of the script ("PROXY
// 127.0.0.1:<proxy>; DIRECT"). Each client sends the same number of GETs,
// each to a URL of its own (as an application's URLs differ, so no answer
// kept for one URL serves the next), one after another: the URL connection
// (the platform's discovery) and the request engine (its own fetch of the
// script, the same memory). The first request of a script round fetches
// the script and starts its evaluator; the rate is taken from the second
// request on, best of the rounds, with the direct settings and the script
// taking turns at going first. The ratio is the direct rate over the
// script's. Then the same with every request to one URL (the answer kept
// for it serves them all: what remains is the discovery's hop off the
// caller's thread). And with a new URL on each request again, through a
// script of 256 KiB (a long list of hosts in comments, as the scripts of
// large networks are): what costs by the script's size on every request.
//
// Last, the evaluators' memory: `lookups` new URLs (40,000 unless given)
// asked of one script from four threads at once, as the clients ask it
// (the script's one shared text, answers kept per URL), once with the
// evaluator processes replaced after their share of evaluations and once
// never replaced, taking turns. The resident memory of every evaluator
// process is sampled throughout; the run fails when one of them passes
// kEvaluatorBoundKiB with replacement on.
//
//   bench_proxy_script [requests] [rounds] [lookups]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "net/request/RQHTTPRequest.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/PACEvaluator.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Pump.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestHome.h"

namespace {

using namespace clipora;
using bench::BenchSupport;
using Clock = BenchSupport::Clock;

std::atomic<int> sequence{0};
bool oneURL = false;  // every request to one URL: the answer kept serves them all

std::string nextURL(std::uint16_t origin) {
    return "http://127.0.0.1:" + std::to_string(origin) + "/item/" + std::to_string(oneURL ? 0 : ++sequence);
}

bool viaURLConnection(const std::string& url) {
    struct Waiter : platform::URLConnectionDelegate {
        bool done = false;
        bool ok = false;
        void connectionDidFinishLoading(const std::shared_ptr<platform::URLConnection>&) override { ok = done = true; }
        void connectionDidFailWithError(const std::shared_ptr<platform::URLConnection>&,
                                        const platform::Error& error) override {
            std::printf("URL connection: %s\n", error.description().c_str());
            done = true;
        }
    };
    auto waiter = std::make_shared<Waiter>();
    platform::URLRequest request(*platform::URL::fromString(url));
    auto connection = platform::URLConnection::create(request, waiter, false);
    connection->scheduleInRunLoopForMode(platform::RunLoop::main(), platform::RunLoop::commonModes);
    connection->start();
    test::pumpUntil([&] { return waiter->done; }, 30);
    return waiter->ok;
}

bool viaEngine(const std::string& url) {
    auto request = RQHTTPRequest::requestWithURL(platform::URL::fromString(url));
    request->setTimeOutSeconds(30);
    // Waits for the report on the main thread, as a client does: the
    // request's end is handed there before it is marked finished, so a wait
    // for the mark alone would sleep out the pump's poll.
    bool done = false;
    request->setCompletionBlock([&done] { done = true; });
    request->setFailedBlock([&done] { done = true; });
    request->startAsynchronous();
    test::pumpUntil([&] { return done; }, 30);
    if (request->error()) std::printf("engine: %s\n", request->error()->localizedDescription().c_str());
    return !request->error() && request->responseString() == "ok";
}

// Requests per second from the second request on (the first one of a
// settings round pays for the script's fetch and its evaluator's start).
double rate(bool (*send)(const std::string&), std::uint16_t origin, int requests) {
    if (!send(nextURL(origin))) return 0;
    const auto start = Clock::now();
    for (int i = 1; i < requests; ++i)
        if (!send(nextURL(origin))) return 0;
    return (requests - 1) / std::chrono::duration<double>(Clock::now() - start).count();
}

// What one evaluator process may hold, whatever the number of look-ups.
constexpr long kEvaluatorBoundKiB = 7 * 1024;

// The resident memory (KiB) of each evaluator process this program runs:
// its children running the evaluator.
std::vector<long> evaluatorResidentKiB() {
    std::vector<long> sizes;
    const long self = ::getpid();
    const long pageKiB = ::sysconf(_SC_PAGESIZE) / 1024;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line;
        std::ifstream stat(it->path() / "stat");
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold anything.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string command = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent != self || command.empty() ||
            !std::string_view(platform::PACEvaluator::kExecutable).starts_with(command))
            continue;
        long pages = 0;
        long resident = 0;
        std::ifstream(it->path() / "statm") >> pages >> resident;
        if (resident > 0) sizes.push_back(resident * pageKiB);
    }
    return sizes;
}

struct MemoryRun {
    double perSecond = 0;
    long peakOneKiB = 0;  // the largest evaluator seen
    long peakAllKiB = 0;  // all of them together
    std::size_t started = 0;
    int failed = 0;
};

// `lookups` new URLs asked of `script` from `threads` threads, with each
// evaluator serving `perProcess` evaluations before it is replaced.
MemoryRun lookUps(const std::shared_ptr<const std::string>& script, int lookups, int threads, std::size_t perProcess) {
    const std::size_t before = platform::PACEvaluator::setEvaluationsPerProcess(perProcess);
    platform::PACEvaluator::stopAll();
    platform::ProxySettings::forgetPACScripts();
    MemoryRun run;
    const std::size_t startedBefore = platform::PACEvaluator::processesStarted();
    std::atomic<bool> done{false};
    auto sample = [&] {
        long all = 0;
        for (long size : evaluatorResidentKiB()) {
            all += size;
            run.peakOneKiB = std::max(run.peakOneKiB, size);
        }
        run.peakAllKiB = std::max(run.peakAllKiB, all);
    };
    std::thread sampler([&] {
        while (!done) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = next++; i < lookups; i = next++) {
                const auto url = platform::URL::fromString("http://host-" + std::to_string(i) + ".example.test/item/" +
                                                           std::to_string(i));
                auto answer = platform::ProxySettings::keptProxiesForPACScript(script, *url);
                if (!answer || answer->empty()) ++failed;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    run.perSecond = lookups / std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    sampler.join();
    sample();  // the evaluators as the last look-up left them
    run.started = platform::PACEvaluator::processesStarted() - startedBefore;
    run.failed = failed;
    platform::PACEvaluator::stopAll();
    platform::PACEvaluator::setEvaluationsPerProcess(before);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int lookups = argc > 3 ? std::atoi(argv[3]) : 40000;
    test::TestHome home;

    test::RawServer origin([](test::RawServer::Connection& c) {
        while (!c.readRequest().empty()) c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    test::RawServer proxy([&](test::RawServer::Connection& c) { c.relayTo(origin.port()); });
    const std::string small =
        "function FindProxyForURL(url, host) {\n"
        "  if (dnsDomainIs(host, '.internal.test')) return 'DIRECT';\n"
        "  return 'PROXY 127.0.0.1:" +
        std::to_string(proxy.port()) + "; DIRECT';\n}\n";
    std::string large;
    for (int i = 0; large.size() < 256 * 1024; ++i) large += "// host-" + std::to_string(i) + ".internal.test\n";
    large += small;
    std::atomic<const std::string*> script{&small};
    test::LoopbackServer scriptServer;
    std::atomic<int> fetches{0};
    scriptServer.server().Get("/proxy.pac", [&](const httplib::Request&, httplib::Response& response) {
        ++fetches;
        response.set_content(*script.load(), "application/x-ns-proxy-autoconfig");
    });
    scriptServer.start();

    auto named = std::make_shared<platform::ProxySettings>();
    named->httpProxy = platform::ProxyEntry{platform::ProxyEntry::Type::HTTP, "127.0.0.1", proxy.port(), {}};
    auto scripted = std::make_shared<platform::ProxySettings>();
    scripted->pacURL = scriptServer.url("/proxy.pac");

    struct Client {
        const char* name;
        bool (*send)(const std::string&);
    };
    const Client clients[] = {{"URL connection", viaURLConnection}, {"request engine", viaEngine}};
    std::printf("%d requests a round, best of %d rounds\n", requests, rounds);
    struct Section {
        const char* name;
        bool oneURL;
        const std::string* script;
    };
    for (const Section& section : {Section{"URL each", false, &small}, Section{"one URL", true, &small},
                                   Section{"URL each, 256 KiB script", false, &large}}) {
        oneURL = section.oneURL;
        script = section.script;
        for (const Client& client : clients) {
            double direct = 0;
            double viaScript = 0;
            const int fetchesBefore = fetches;
            for (int round = 0; round < rounds; ++round) {
                BenchSupport::inTurn(
                    round,
                    [&] {
                        platform::ProxySettings::setSystemProxySettings(named);
                        direct = std::max(direct, rate(client.send, origin.port(), requests));
                    },
                    [&] {
                        // New settings: the script is fetched again, once.
                        platform::ProxySettings::setSystemProxySettings(scripted);
                        viaScript = std::max(viaScript, rate(client.send, origin.port(), requests));
                    });
            }
            std::printf(
                "%-26s %-15s  direct %8.0f req/s  script %8.0f req/s  ratio %.2f  "
                "(script fetched %d times in %d rounds)\n",
                section.name, client.name, direct, viaScript, viaScript > 0 ? direct / viaScript : 0.0,
                fetches - fetchesBefore, rounds);
        }
    }
    platform::ProxySettings::setSystemProxySettings(nullptr);

    std::printf("\n%d new URLs through one script from 4 threads, each way twice in turn\n", lookups);
    const auto shared = std::make_shared<const std::string>(small);
    bool held = true;
    auto report = [&](const char* name, std::size_t perProcess) {
        const MemoryRun run = lookUps(shared, lookups, 4, perProcess);
        std::printf(
            "%-30s %7.0f look-ups/s  one evaluator at most %5.1f MiB  all %5.1f MiB  (%zu processes, %d failed)\n",
            name, run.perSecond, run.peakOneKiB / 1024.0, run.peakAllKiB / 1024.0, run.started, run.failed);
        return run;
    };
    for (int round = 0; round < 2; ++round) {
        BenchSupport::inTurn(
            round, [&] { report("never replaced", std::numeric_limits<std::size_t>::max()); },
            [&] {
                const MemoryRun run = report("replaced", platform::PACEvaluator::kEvaluationsPerProcess);
                held = held && run.failed == 0 && run.peakOneKiB < kEvaluatorBoundKiB;
            });
    }
    std::printf("bound of %.0f MiB an evaluator, replaced: %s\n", kEvaluatorBoundKiB / 1024.0,
                held ? "held" : "EXCEEDED");
    return held ? 0 : 1;
}
