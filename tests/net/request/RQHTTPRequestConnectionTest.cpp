#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "net/request/RQError.h"
#include "net/request/RQHTTPRequest.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPReadStream.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "tests/net/request/RequestTestSupport.h"
#include "tests/support/DroppingServer.h"
#include "tests/support/EarlyAnswerServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestCA.h"

namespace clipora::test {
namespace {

std::string response(const std::string& body, const std::string& extra = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

std::size_t countPrefix(const std::vector<std::string>& heads, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& head : heads) n += head.rfind(prefix, 0) == 0;
    return n;
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
         ++it)
        ++count;
    return count;
}

// The process's soft limit of open descriptors, lowered for a while.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

class ConnectionTest : public RequestTest {};

TEST_F(ConnectionTest, SequentialRequestsShareOneConnection) {
    RawServer server([](RawServer::Connection& c) {
        while (!c.readRequest().empty()) c.send(response("ok"));
    });
    auto first = get(server.url("/a"));
    ASSERT_TRUE(runAsync(first));
    auto second = get(server.url("/b"));
    ASSERT_TRUE(runAsync(second));
    EXPECT_EQ(text(second->responseData()), "ok");
    ASSERT_TRUE(first->connectionID());
    EXPECT_EQ(first->connectionID(), second->connectionID());
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    // A request that validates certificates differently, or goes through a
    // proxy, never takes that connection.
    auto unverified = get(server.url("/c"));
    unverified->setValidatesSecureCertificate(false);
    ASSERT_TRUE(runAsync(unverified));
    EXPECT_NE(unverified->connectionID(), first->connectionID());

    // "close" is never reused; another port gets a record of its own.
    RawServer closing([](RawServer::Connection& c) {
        c.readRequest();
        c.send(response("bye", "Connection: close\r\n"));
    });
    auto third = get(closing.url("/c"));
    ASSERT_TRUE(runAsync(third));
    EXPECT_NE(third->connectionID(), first->connectionID());
    EXPECT_FALSE(third->connectionCanBeReused());
    auto fourth = get(closing.url("/d"));
    ASSERT_TRUE(runAsync(fourth));
    EXPECT_EQ(closing.connectionsAccepted(), 2u);
}

// An HTTP/1.1 connection persists unless "Connection" lists "close";
// "Keep-Alive" only sets how long it may idle, its parameters in any order.
// The next request then goes over the same connection.
// Requests cancelled at random moments after their start (while the
// connection is made, the TLS handshake runs, the request goes out or the
// answer comes in) leave no connection behind: none stays pooled under the
// connection record the cancel discarded, so the descriptors come back, and
// ordinary requests afterwards work under a descriptor limit little above
// what the process held before.
TEST_F(ConnectionTest, RequestsCancelledInFlightLeaveNoConnectionBehind) {
    TestCA ca(home() / "tls");
    ca.trust();
    LoopbackServer plain;
    LoopbackServer secure(ca.server().certificateFile, ca.server().privateKeyFile);
    for (LoopbackServer* server : {&plain, &secure}) {
        server->server().Get(
            "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        // Each connection left open holds one of the server's threads.
        server->server().new_task_queue = [] { return new httplib::ThreadPool(16); };
        server->start();
    }
    auto core = platform::HTTPClientCore::shared();
    auto loop = platform::RunLoop::main();
    const std::size_t before = openDescriptors();
    std::mt19937 random(85);
    const struct {
        LoopbackServer* server;
        int cancels;
    } cases[] = {{&plain, 2000}, {&secure, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server->url("/"));
        using Clock = std::chrono::steady_clock;
        // As many at once as the shared queue runs, each cancelled 0-3 ms
        // after it was started.
        std::deque<std::pair<Clock::time_point, std::shared_ptr<RQHTTPRequest>>> running;
        std::vector<std::shared_ptr<RQHTTPRequest>> cancelled;
        for (int started = 0; started < c.cancels || !running.empty();) {
            while (started < c.cancels && running.size() < 4) {
                auto request = get(c.server->url("/"));
                request->startAsynchronous();
                running.emplace_back(Clock::now() + std::chrono::microseconds(random() % 3000), request);
                ++started;
            }
            std::sort(running.begin(), running.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            const auto now = Clock::now();
            if (running.front().first > now) {
                loop->runOnce(platform::RunLoop::defaultMode, running.front().first - now);
                continue;
            }
            running.front().second->cancel();
            cancelled.push_back(std::move(running.front().second));
            running.pop_front();
        }
        ASSERT_TRUE(pumpUntil(
            [&] { return std::ranges::all_of(cancelled, [](const auto& r) { return r->isFinished(); }); }, 20));
    }
    // A request that had its answer before the cancel came leaves its
    // connection where the next request takes it: a few at most.
    EXPECT_TRUE(pumpUntil([&] { return core->idleConnectionCount() <= 8 && openDescriptors() <= before + 16; }))
        << core->idleConnectionCount() << " idle connections, " << openDescriptors() - before
        << " descriptors more than before";

    DescriptorLimit limit(before + 32);
    for (LoopbackServer* server : {&plain, &secure}) {
        for (int i = 0; i < 10; ++i) {
            auto request = get(server->url("/"));
            ASSERT_TRUE(runAsync(request));
            ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
            EXPECT_EQ(request->responseString(), "ok");
        }
    }
    // The servers' threads wait on the connections kept for reuse.
    core->closeIdleConnections();
    EXPECT_TRUE(pumpUntil([&] { return core->idleConnectionCount() == 0; }));
}

// Every POST, its body in memory or streamed from a file, is answered
// before the server has read the body; the connection stays for the next
// one, and every request gets its own answer (named by "X-Answer").
TEST_F(ConnectionTest, APostAnsweredOnItsHeadKeepsItsConnection) {
    using Server = EarlyAnswerServer;
    const struct {
        const char* name;
        const char* status;
        const char* extra;
        int code;
        const char* answeredAt;  // the path the final answer names, after this prefix
    } cases[] = {
        {"401", "401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", 401, ""},
        {"413", "413 Payload Too Large", "", 413, ""},
        {"redirect", "302 Found", "Location: /moved%s\r\n", 200, "/moved"},
        {"body ignored", "200 OK", "", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server([&c](const std::string& method, const std::string& path) {
            const std::string named = "X-Answer: " + path + "\r\n";
            if (method == "GET") return Server::answer("200 OK", "got", named);
            std::string extra = c.extra;
            if (auto at = extra.find("%s"); at != std::string::npos) extra.replace(at, 2, path);
            return Server::answer(c.status, "answer", named + extra);
        });
        for (int i = 0; i < 6; ++i) {
            const std::string path = "/post/" + std::to_string(i);
            auto post = get(server.url(path));
            // The last two stream their bodies from a file.
            post->setShouldStreamPostDataFromDisk(i >= 4);
            post->appendPostData(bytes(std::string(i >= 4 ? 1000 : 65, 'p')));
            ASSERT_TRUE(runAsync(post));
            EXPECT_EQ(post->responseStatusCode(), c.code);
            if (c.code == 401) {
                // Without credentials to try: code 3, and no headers kept.
                ASSERT_TRUE(post->error());
                EXPECT_EQ(post->error()->code(), RQError::kAuthenticationNeeded);
            } else {
                ASSERT_TRUE(post->responseHeaders());
                EXPECT_EQ(post->responseHeaders()->value("X-Answer"), c.answeredAt + path);
            }
        }
        EXPECT_EQ(server.connections(), 1u);
        // Every body went out whole after its answer.
        EXPECT_TRUE(pumpUntil([&] { return server.bodyBytesRead() == 4 * 65 + 2 * 1000; })) << server.bodyBytesRead();
    }
}

TEST_F(ConnectionTest, KeepAliveParameters) {
    struct Case {
        const char* version;
        const char* header;
        bool reusable;
        double seconds;
    };
    const Case cases[] = {
        {"HTTP/1.1", "Keep-Alive: timeout=15, max=100\r\n", true, 15},
        {"HTTP/1.1", "Keep-Alive: timeout=15, max=5\r\n", true, 15},
        {"HTTP/1.1", "Keep-Alive: timeout=5\r\n", true, 5},
        {"HTTP/1.1", "Keep-Alive: max=100, timeout=5\r\n", true, 5},
        {"HTTP/1.1", "Keep-Alive: max=100\r\n", true, 60},
        {"HTTP/1.1", "Keep-Alive: Timeout = 7 , max=0\r\n", false, 60},
        {"HTTP/1.1", "", true, 60},
        {"HTTP/1.1", "Connection: Keep-Alive, Upgrade\r\n", true, 60},
        {"HTTP/1.1", "Connection: Close\r\n", false, 60},
        {"HTTP/1.1", "Connection: upgrade, close\r\n", false, 60},
        {"HTTP/1.0", "", false, 60},
        {"HTTP/1.0", "Connection: keep-alive\r\nKeep-Alive: timeout=7\r\n", true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.header);
        RawServer server([&c](RawServer::Connection& conn) {
            while (!conn.readRequest().empty())
                conn.send(std::string(c.version) + " 200 OK\r\nContent-Length: 1\r\n" + c.header + "\r\nx");
        });
        auto first = get(server.url("/1"));
        ASSERT_TRUE(runAsync(first));
        EXPECT_EQ(first->connectionCanBeReused(), c.reusable);
        EXPECT_EQ(first->persistentConnectionTimeoutSeconds(), c.seconds);
        auto second = get(server.url("/2"));
        ASSERT_TRUE(runAsync(second));
        EXPECT_EQ(text(second->responseData()), "x");
        EXPECT_EQ(server.connectionsAccepted(), c.reusable ? 1u : 2u);
    }
}

TEST_F(ConnectionTest, ReusedConnectionClosedByTheServerIsRetriedOnceButAPostIsNotSentTwice) {
    // The first connection answers one request, then takes the next one and
    // closes without a word; later connections answer normally.
    RawServer server([](RawServer::Connection& c) {
        if (c.readRequest().empty()) return;
        c.send(response("first"));
        if (c.index() == 0) {
            c.readRequest();
            c.close();
            return;
        }
        while (!c.readRequest().empty()) c.send(response("again"));
    });
    auto first = get(server.url("/1"));
    ASSERT_TRUE(runAsync(first));
    auto second = get(server.url("/2"));
    ASSERT_TRUE(runAsync(second));
    ASSERT_FALSE(second->error()) << second->error()->localizedDescription();
    EXPECT_EQ(text(second->responseData()), "first");
    EXPECT_EQ(second->retryCount(), 1);
    EXPECT_EQ(server.connectionsAccepted(), 2u);

    RawServer postServer([](RawServer::Connection& c) {
        if (c.readRequest().empty()) return;
        c.send(response("first"));
        c.readRequest();
        c.close();
    });
    auto warmUp = get(postServer.url("/1"));
    ASSERT_TRUE(runAsync(warmUp));
    auto post = get(postServer.url("/upload"));
    post->appendPostData(bytes("wall post"));
    ASSERT_TRUE(runAsync(post));
    ASSERT_TRUE(post->error());
    EXPECT_TRUE(RQError::is(*post->error(), RQError::kConnectionFailure));
    EXPECT_EQ(countPrefix(postServer.requests(), "POST "), 1u);

    // A fresh connection that breaks is not retried either.
    RawServer breaking([](RawServer::Connection& c) {
        c.readRequest();
        c.reset();
    });
    auto fresh = get(breaking.url("/x"));
    ASSERT_TRUE(runAsync(fresh));
    ASSERT_TRUE(fresh->error());
    EXPECT_TRUE(RQError::is(*fresh->error(), RQError::kConnectionFailure));
    EXPECT_EQ(breaking.connectionsAccepted(), 1u);
}

// Whether a request on a kept connection the server dropped goes again is
// judged on whether it went out whole, not on which side of the connection
// saw the end first (over TLS a reset under a body being sent is mostly
// seen by the read side). A POST read whole is never sent twice, and its
// failure says it went out.
TEST_F(ConnectionTest, ARequestIsSentAgainOnlyWhenTheServerCannotHaveReadItWholeOrItMayComeTwice) {
    TestCA ca(home() / "tls");
    ca.trust();
    const std::string path = DroppingServer::kPath;
    for (const bool secure : {false, true}) {
        for (const auto& c : DroppingServer::cases()) {
            SCOPED_TRACE(c.name + (secure ? " over TLS" : ""));
            DroppingServer server(c.drop, secure ? &ca.server() : nullptr, c.secondDropped);
            ASSERT_TRUE(runAsync(get(server.url("/warm"))));
            auto request = get(server.url(path));
            request->setRequestMethod(c.method);
            if (c.bodySize) request->appendPostData(bytes(std::string(c.bodySize, 'p')));
            ASSERT_TRUE(runAsync(request, 30));
            if (c.answered) {
                ASSERT_FALSE(request->error()) << request->error()->description();
                EXPECT_EQ(text(request->responseData()), DroppingServer::answerTo(path));
                EXPECT_EQ(request->retryCount(), 1);
            } else {
                ASSERT_TRUE(request->error());
                EXPECT_TRUE(RQError::is(*request->error(), RQError::kConnectionFailure));
                const platform::Error error = *request->error();
                const auto sent = error.userInfo().find(platform::Error::kRequestSentKey);
                EXPECT_EQ(sent != error.userInfo().end() && sent->second.boolValue(), c.requestSent);
            }
            EXPECT_EQ(server.sends(path), c.sends);
            EXPECT_EQ(server.wholeRequests(c.method, path), c.wholeRequests);
        }
    }
}

TEST_F(ConnectionTest, RetryOnANewConnectionSendsTheSameBodyFromItsFile) {
    // The first connection answers a request, then reads only the head of
    // the next one and drops; later connections read the whole upload.
    const std::string body(1 << 20, 'u');
    std::atomic<std::size_t> receivedBodyBytes{0};
    RawServer server([&](RawServer::Connection& c) {
        if (c.index() == 0) {
            if (c.readRequest().empty()) return;
            c.send(response("first"));
            c.readSome(256);
            c.reset();
            return;
        }
        const std::string request = c.readRequest();
        const auto bodyAt = request.find("\r\n\r\n");
        receivedBodyBytes = bodyAt == std::string::npos ? 0 : request.size() - bodyAt - 4;
        c.send(response("stored"));
    });
    auto warmUp = get(server.url("/1"));
    ASSERT_TRUE(runAsync(warmUp));
    auto upload = get(server.url("/upload"));
    upload->setRequestMethod("PUT");
    upload->setShouldStreamPostDataFromDisk(true);
    upload->appendPostData(bytes(body));
    const std::string bodyFile = upload->postBodyFilePath();
    ASSERT_TRUE(runAsync(upload, 20));
    ASSERT_FALSE(upload->error()) << upload->error()->localizedDescription();
    EXPECT_EQ(upload->retryCount(), 1);
    EXPECT_EQ(text(upload->responseData()), "stored");
    EXPECT_EQ(receivedBodyBytes.load(), body.size());
    EXPECT_FALSE(std::filesystem::exists(bodyFile)) << "the request's own body file goes when it ends";
}

TEST_F(ConnectionTest, TimeOutRetryRewritesTheFile) {
    // The first connection stalls half way; the retry gets the whole body
    // from the start (no Range support), and the file holds only that.
    RawServer server([](RawServer::Connection& c) {
        c.readRequest();
        if (c.index() == 0) {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n");
            c.sendFiller(5000, 'a');
            c.waitForPeerClose(5);
            return;
        }
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n");
        c.sendFiller(10000, 'b');
    });
    const auto destination = home() / "Documents" / "video.mp4";
    auto request = get(server.url("/video"));
    request->setDownloadDestinationPath(destination.string());
    request->setTimeOutSeconds(5);
    request->setNumberOfTimesToRetryOnTimeout(1);
    request->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return request->totalBytesRead() == 5000; }));
    advanceClock(6);
    ASSERT_TRUE(pumpUntil([&] { return request->isFinished(); }));
    ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
    EXPECT_EQ(request->retryCount(), 1);
    EXPECT_EQ(fileText(destination), std::string(10000, 'b'));
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

TEST_F(ConnectionTest, TimeOutWithoutRetriesLeftIsCode2) {
    RawServer server([](RawServer::Connection& c) {
        c.readRequest();
        c.waitForPeerClose(5);
    });
    auto request = get(server.url("/slow"));
    request->setNumberOfTimesToRetryOnTimeout(2);
    request->startAsynchronous();
    for (std::size_t connections = 1; connections <= 3; ++connections) {
        std::shared_ptr<platform::HTTPReadStream> attempt;
        ASSERT_TRUE(pumpUntil([&] {
            attempt = request->readStream();
            return attempt && server.connectionsAccepted() >= connections;
        }));
        // An attempt starts its idle time when its stream is scheduled on the
        // request's thread, which can come after the server has accepted it,
        // so a single step of the clock could land before that and be lost.
        // Step it whenever this attempt has been idle for less than the limit,
        // until the attempt ends; never once the next attempt is under way.
        ASSERT_TRUE(pumpUntil([&] {
            if (request->isFinished() || request->readStream() != attempt) return true;
            const auto last = request->lastActivityTime();
            if (last && platform::Date::now().timeIntervalSince(*last) <= request->timeOutSeconds()) advanceClock(11);
            return false;
        }));
    }
    ASSERT_TRUE(pumpUntil([&] { return request->isFinished(); }));
    ASSERT_TRUE(request->error());
    EXPECT_TRUE(RQError::is(*request->error(), RQError::kRequestTimedOut));
    EXPECT_EQ(request->error()->localizedDescription(), "The request timed out");
    EXPECT_EQ(server.connectionsAccepted(), 3u);
}

// A transfer whose bytes keep coming is not ended by the time-out, even
// while nothing of it can be read: over TLS a record is readable only when
// it is whole, and here the one record of the reply takes more than twice
// the time-out to cross the slow link, while a piece arrives every 0.04 s.
TEST_F(ConnectionTest, ASlowTransferThatKeepsMovingIsNotTimedOut) {
    useSystemClock();
    TestCA ca(home());
    ca.trust();
    const std::string body(4000, 'v');
    LoopbackServer tls(ca.server().certificateFile, ca.server().privateKeyFile);
    tls.server().Get(
        "/", [&](const httplib::Request&, httplib::Response& reply) { reply.set_content(body, "video/mp4"); });
    tls.server().set_keep_alive_max_count(1);
    tls.start();
    RawServer slowLink([&](RawServer::Connection& c) { c.relayTo(tls.port(), 50, 0.04); });

    auto request = get("https://localhost:" + std::to_string(slowLink.port()) + "/");
    request->setTimeOutSeconds(1.5);
    ASSERT_TRUE(runAsync(request, 40));
    ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
    EXPECT_EQ(text(request->responseData()), body);

    // A link that goes silent is still timed out.
    RawServer silent([](RawServer::Connection& c) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
        c.waitForPeerClose(10);
    });
    auto stalled = get(silent.url("/"));
    stalled->setTimeOutSeconds(1.5);
    ASSERT_TRUE(runAsync(stalled, 20));
    ASSERT_TRUE(stalled->error());
    EXPECT_TRUE(RQError::is(*stalled->error(), RQError::kRequestTimedOut));
}

TEST_F(ConnectionTest, ResumeByRange) {
    const auto destination = home() / "Documents" / "movie.bin";
    const auto partial = home() / "tmp" / "movie.partial";
    const std::string whole = std::string(1000, 'x') + std::string(3000, 'y');
    {
        std::ofstream out(partial, std::ios::binary);
        out << whole.substr(0, 1000);
    }
    std::atomic<bool> honourRange{true};
    RawServer server([&](RawServer::Connection& c) {
        const std::string head = c.readRequest();
        if (honourRange && head.find("\r\nRange: bytes=1000-\r\n") != std::string::npos) {
            c.send(
                "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-3999/4000\r\nContent-Length: 3000\r\n\r\n" +
                whole.substr(1000));
        } else {
            c.send(response(whole));
        }
    });
    auto request = get(server.url("/movie"));
    request->setDownloadDestinationPath(destination.string());
    request->setTemporaryFileDownloadPath(partial.string());
    request->setAllowResumeForFileDownloads(true);
    auto progress = std::make_shared<RequestRecorder>("progress");
    request->setDownloadProgressDelegate(progress);
    ASSERT_TRUE(runAsync(request));
    ASSERT_FALSE(request->error());
    EXPECT_EQ(request->partialDownloadSize(), 1000u);
    EXPECT_EQ(fileText(destination), whole);

    // A server that ignores Range: the file is written from the start and
    // the total corrected.
    honourRange = false;
    {
        std::ofstream out(partial, std::ios::binary);
        out << whole.substr(0, 1000);
    }
    auto again = get(server.url("/movie"));
    again->setDownloadDestinationPath(destination.string());
    again->setTemporaryFileDownloadPath(partial.string());
    again->setAllowResumeForFileDownloads(true);
    auto totals = std::make_shared<RequestRecorder>("progress");
    again->setDownloadProgressDelegate(totals);
    ASSERT_TRUE(runAsync(again));
    ASSERT_FALSE(again->error());
    EXPECT_EQ(again->partialDownloadSize(), 0u);
    EXPECT_EQ(fileText(destination), whole);
    ASSERT_TRUE(pumpUntil([&] { return totals->downloadSize == 4000; }));
}

}  // namespace
}  // namespace clipora::test
