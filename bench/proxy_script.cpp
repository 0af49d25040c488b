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
//   bench_proxy_script [requests] [rounds]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/support/BenchSupport.h"
#include "net/request/RQHTTPRequest.h"
#include "platform/cfnetwork/HTTPClientCore.h"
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
    request->startAsynchronous();
    test::pumpUntil([&] { return request->isFinished(); }, 30);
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

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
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
    return 0;
}
