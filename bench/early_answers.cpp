// POSTs a server answers on their head, before it has read their bodies (a
// 401, a 413, a redirect, a handler that ignores the body), many in flight
// through the request engine's queue: how many connections they take, and
// whether every request got its own answer.
//
// A loopback server answers each request as soon as its head is in, then
// reads the body and drops it, and keeps the connection. `count` POSTs
// (65-byte bodies in memory, or 1,000-byte bodies streamed from a file)
// go through an RQNetworkQueue `width` at a time (cancel-on-failure off: a
// 401 fails its request and must not cancel the others). The redirect's
// answer sends each request on to a GET, answered on the same server. A
// client that keeps its connections needs `width` of them; the figure is
// the connections the server accepted, beside that width, and the requests
// that did not get their own answer (a 401 fails its request with code 3,
// which keeps no body: its status is checked).
//
//   bench_early_answers [count] [width...]     (default: 2048 16 64)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "net/request/RQHTTPRequest.h"
#include "net/request/RQNetworkQueue.h"
#include "platform/foundation/URL.h"
#include "tests/support/EarlyAnswerServer.h"
#include "tests/support/Pump.h"

namespace {

using namespace clipora;
using test::EarlyAnswerServer;

struct Kind {
    const char* name;
    std::string (*answer)(const std::string& path);
    std::string (*expected)(const std::string& path);
};

const Kind kKinds[] = {
    {"401",
     [](const std::string& path) {
         return EarlyAnswerServer::answer("401 Unauthorized", "login for " + path,
                                          "WWW-Authenticate: Basic realm=\"r\"\r\n");
     },
     nullptr},
    {"413", [](const std::string& path) { return EarlyAnswerServer::answer("413 Payload Too Large", "no " + path); },
     [](const std::string& path) { return "no " + path; }},
    {"redirect",
     [](const std::string& path) {
         return EarlyAnswerServer::answer("302 Found", "", "Location: /to" + path + "\r\n");
     },
     [](const std::string& path) { return "got /to" + path; }},
    {"body ignored", [](const std::string& path) { return EarlyAnswerServer::answer("200 OK", "took " + path); },
     [](const std::string& path) { return "took " + path; }},
};

struct Outcome {
    std::size_t connections = 0;
    int wrong = 0;  // answers that were not the request's own, or missing
};

Outcome run(const Kind& kind, int count, int width, bool streamed) {
    EarlyAnswerServer server([&kind](const std::string& method, const std::string& path) {
        return method == "GET" ? EarlyAnswerServer::answer("200 OK", "got " + path) : kind.answer(path);
    });
    auto queue = RQNetworkQueue::queue();
    queue->setMaxConcurrentOperationCount(width);
    queue->setShouldCancelAllRequestsOnFailure(false);
    std::vector<std::shared_ptr<RQHTTPRequest>> requests;
    for (int i = 0; i < count; ++i) {
        auto request = RQHTTPRequest::requestWithURL(platform::URL::fromString(server.url("/p/" + std::to_string(i))));
        request->setShouldStreamPostDataFromDisk(streamed);
        const std::string body(streamed ? 1000 : 65, 'b');
        request->appendPostData(platform::Data(body.begin(), body.end()));
        queue->addOperation(request);
        requests.push_back(std::move(request));
    }
    queue->go();
    Outcome outcome;
    if (!test::pumpUntil([&] { return queue->requestsCount() == 0 && queue->operationCount() == 0; }, 300)) {
        std::fprintf(stderr, "%s: the queue did not finish\n", kind.name);
        outcome.wrong = count;
    }
    for (const auto& request : requests) {
        const std::string path = request->originalURL() ? request->originalURL()->path() : "";
        // A 401 without credentials to try fails its request (code 3),
        // which keeps no body: its status is its answer.
        const bool own =
            kind.expected ? request->responseString() == kind.expected(path) : request->responseStatusCode() == 401;
        if (!own) ++outcome.wrong;
    }
    outcome.connections = server.connections();
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2048;
    std::vector<int> widths;
    for (int i = 2; i < argc; ++i) widths.push_back(std::max(1, std::atoi(argv[i])));
    if (widths.empty()) widths = {16, 64};

    const auto home = std::filesystem::temp_directory_path() / ("bench_early_answers_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "tmp");
    ::setenv("CLIPORA_HOME", home.c_str(), 1);

    int status = 0;
    std::printf("%-13s %-9s %6s %12s %14s\n", "answer", "body", "width", "connections", "wrong answers");
    for (const Kind& kind : kKinds) {
        for (bool streamed : {false, true}) {
            for (int width : widths) {
                const Outcome o = run(kind, count, width, streamed);
                std::printf("%-13s %-9s %6d %12zu %14d\n", kind.name, streamed ? "file" : "memory", width,
                            o.connections, o.wrong);
                std::fflush(stdout);
                if (o.wrong) status = 1;
            }
        }
    }
    std::filesystem::remove_all(home);
    return status;
}
