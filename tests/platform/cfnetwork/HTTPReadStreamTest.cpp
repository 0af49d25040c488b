#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPReadStream.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/RunLoop.h"
#include "tests/platform/cfnetwork/ReadStreamHarness.h"
#include "tests/support/DroppingServer.h"
#include "tests/support/EarlyAnswerServer.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestHome.h"

namespace clipora::test {
namespace {

using platform::HTTPReadStream;
using platform::HTTPStreamError;

class HTTPReadStreamTest : public PlatformTest {};

// Answers every request on a connection with the same bytes, then closes.
RawServer::Script answerOnce(std::string response) {
    return [response](RawServer::Connection& c) {
        if (c.readRequest().empty()) return;
        c.send(response);
    };
}

TEST_F(HTTPReadStreamTest, FramesBodiesByLengthChunksAndClose) {
    struct Case {
        const char* name;
        std::string response;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", "hello world"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: "
         "t\r\n\r\n",
         "hello world"},
        {"until close 1.1", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", "until the end"},
        {"until close 1.0", "HTTP/1.0 200 OK\r\n\r\nold style", "old style"},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(answerOnce(c.response));
        auto outcome = fetch("GET", server.url("/x"));
        ASSERT_TRUE(outcome.ended) << (outcome.error ? outcome.error->description() : "no end");
        EXPECT_EQ(outcome.body, c.body);
        EXPECT_EQ(outcome.events.back(), HTTPReadStream::kEventEndEncountered);
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->responseStatusCode(), 200);
    }
}

TEST_F(HTTPReadStreamTest, PrematureEndIsAnErrorNotAnEnd) {
    const std::vector<std::string> truncated = {
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly fifty bytes of a hundred......................",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhel",
        "HTTP/1.1 200 OK\r\nContent-Len",
    };
    for (const auto& response : truncated) {
        SCOPED_TRACE(response);
        RawServer server(answerOnce(response));
        auto outcome = fetch("GET", server.url());
        EXPECT_FALSE(outcome.ended);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), HTTPStreamError::kNetworkDomain);
        EXPECT_EQ(outcome.error->code(), HTTPStreamError::kParseFailure);
        EXPECT_EQ(outcome.events.back(), HTTPReadStream::kEventErrorOccurred);
    }
    // A reset in the middle of the body is an error too.
    RawServer server([](RawServer::Connection& c) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        c.reset();
    });
    auto outcome = fetch("GET", server.url());
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.ended);
}

TEST_F(HTTPReadStreamTest, HeadNoContentAndNotModifiedHaveNoBody) {
    struct Case {
        const char* method;
        std::string response;
        int status;
    };
    const std::vector<Case> cases = {
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", 200},
        {"GET", "HTTP/1.1 204 No Content\r\n\r\n", 204},
        {"GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 1234\r\n\r\n", 304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The server keeps the connection open: the end must come from the
        // framing, not from a close.
        RawServer server([response = c.response](RawServer::Connection& conn) {
            if (conn.readRequest().empty()) return;
            conn.send(response);
            conn.waitForPeerClose();
        });
        auto outcome = fetch(c.method, server.url());
        ASSERT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.body, "");
        EXPECT_EQ(outcome.events, std::vector<unsigned>{HTTPReadStream::kEventEndEncountered});
        EXPECT_EQ(outcome.response->responseStatusCode(), c.status);
    }
}

TEST_F(HTTPReadStreamTest, ResponseHeadKeepsSpellingJoinsRepeatsAndSwallowsInterimResponses) {
    RawServer server(
        answerOnce("HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
                   "HTTP/1.1 201 Created Fine\r\nETag: \"abc\"\r\nX-Multi: a\r\nx-multi: b\r\n"
                   "Set-Cookie: a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT\r\nSet-Cookie: b=2\r\n"
                   "Content-Length: 2\r\n\r\nok"));
    auto outcome = fetch("GET", server.url());
    ASSERT_TRUE(outcome.ended);
    auto response = outcome.response;
    ASSERT_TRUE(response);
    EXPECT_EQ(response->responseStatusCode(), 201);
    EXPECT_EQ(response->responseStatusLine(), "HTTP/1.1 201 Created Fine");
    EXPECT_EQ(response->version(), "HTTP/1.1");
    EXPECT_EQ(response->headerFieldValue("Etag"), "\"abc\"");
    EXPECT_EQ(response->allHeaderFields().spelling("etag"), "ETag");
    EXPECT_EQ(response->headerFieldValue("X-MULTI"), "a, b");
    EXPECT_EQ(response->headerFieldValues("Set-Cookie"),
              (std::vector<std::string>{"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "b=2"}));
    EXPECT_FALSE(response->headerFieldValue("X-Interim"));
    EXPECT_EQ(outcome.body, "ok");
}

TEST_F(HTTPReadStreamTest, RejectsOversizedHeadsTooManyFieldsAndOverflowingChunks) {
    std::string manyFields = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 101; ++i) manyFields += "X-F" + std::to_string(i) + ": v\r\n";
    manyFields += "Content-Length: 0\r\n\r\n";
    std::string hugeHead = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\nContent-Length: 0\r\n\r\n";
    const std::vector<std::string> bad = {
        manyFields,
        hugeHead,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff1\r\nabc\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        "NOT HTTP AT ALL\r\n\r\n",
    };
    for (const auto& response : bad) {
        SCOPED_TRACE(response.substr(0, 60));
        RawServer server(answerOnce(response));
        auto outcome = fetch("GET", server.url());
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), HTTPStreamError::kNetworkDomain);
        EXPECT_EQ(outcome.error->code(), HTTPStreamError::kParseFailure);
    }
    // Exactly 100 fields are fine.
    std::string hundred = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 99; ++i) hundred += "X-F" + std::to_string(i) + ": v\r\n";
    hundred += "Content-Length: 0\r\n\r\n";
    RawServer server(answerOnce(hundred));
    EXPECT_TRUE(fetch("GET", server.url()).ended);
}

// A keep-alive server: answers requests on a connection until the client
// closes it.
RawServer::Script keepAlive(std::atomic<int>* requests = nullptr) {
    return [requests](RawServer::Connection& c) {
        for (;;) {
            if (c.readRequest().empty()) return;
            int n = requests ? ++*requests : 0;
            std::string body = "response " + std::to_string(n) + " on connection " + std::to_string(c.index());
            c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
    };
}

std::shared_ptr<HTTPReadStream> sharedStream(const std::string& url, int id) {
    auto stream = HTTPReadStream::create(makeRequest("GET", url));
    stream->setPersistentConnection(true);
    stream->setProperty("RQStreamID", id);
    return stream;
}

TEST_F(HTTPReadStreamTest, StreamsWithTheSameIdShareOneConnectionOneAfterAnother) {
    RawServer server(keepAlive());
    auto first = sharedStream(server.url("/1"), 7);
    auto a = runStream(first);
    ASSERT_TRUE(a.ended);
    EXPECT_EQ(a.body, "response 0 on connection 0");

    // The second stream takes over the idle connection; closing the first
    // one afterwards leaves it open.
    auto second = sharedStream(server.url("/2"), 7);
    auto secondOutcome = startStream(second);
    first->close();
    ASSERT_TRUE(pumpUntil([&]() { return secondOutcome->finished(); }));
    ASSERT_TRUE(secondOutcome->ended);
    EXPECT_EQ(secondOutcome->body, "response 0 on connection 0");
    EXPECT_EQ(second->connectionSerial(), first->connectionSerial());
    EXPECT_TRUE(second->connectionWasReused());

    auto third = sharedStream(server.url("/3"), 7);
    EXPECT_TRUE(runStream(third).ended);
    EXPECT_EQ(third->connectionSerial(), first->connectionSerial());

    // Closing a stream that came before leaves the connection pooled (the
    // core handles the close before the next request); closing the one
    // whose exchange it carried last closes it.
    second->close();
    auto fourth = sharedStream(server.url("/4"), 7);
    EXPECT_TRUE(runStream(fourth).ended);
    EXPECT_EQ(fourth->connectionSerial(), first->connectionSerial());
    const auto core = platform::HTTPClientCore::shared();
    ASSERT_TRUE(pumpUntil([&]() { return core->idleConnectionCount() == 1; }));
    third->close();
    fourth->close();
    EXPECT_TRUE(pumpUntil([&]() { return core->idleConnectionCount() == 0; }));

    // Another id never shares it; neither does a stream without persistence.
    auto other = sharedStream(server.url("/5"), 8);
    EXPECT_EQ(runStream(other).body, "response 0 on connection 1");
    auto plain = HTTPReadStream::create(makeRequest("GET", server.url("/6")));
    plain->setProperty("RQStreamID", 7);
    EXPECT_EQ(runStream(plain).body, "response 0 on connection 2");
    EXPECT_EQ(server.connectionsAccepted(), 3u);
}

TEST_F(HTTPReadStreamTest, AStreamStillMidResponseIsNotShared) {
    RawServer server([](RawServer::Connection& c) {
        if (c.readRequest().empty()) return;
        if (c.index() == 0) {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfirst");  // the rest never comes
            c.waitForPeerClose();
            return;
        }
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
    });
    auto busy = sharedStream(server.url("/busy"), 3);
    auto busyOutcome = startStream(busy);
    ASSERT_TRUE(pumpUntil([&]() { return busyOutcome->body == "first"; }));
    auto next = sharedStream(server.url("/next"), 3);
    auto nextOutcome = runStream(next);
    EXPECT_EQ(nextOutcome.body, "second");
    EXPECT_NE(next->connectionSerial(), busy->connectionSerial());
    busy->close();
}

TEST_F(HTTPReadStreamTest, AConnectionTheServerClosedIsReplacedQuietly) {
    // Keep-alive is advertised, but the server closes after each response.
    RawServer server([](RawServer::Connection& c) {
        if (c.readRequest().empty()) return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    auto first = sharedStream(server.url("/1"), 9);
    ASSERT_TRUE(runStream(first).ended);
    ASSERT_TRUE(server.waitForFinished(1));
    ASSERT_TRUE(pumpUntil([&]() { return true; }));
    auto second = sharedStream(server.url("/2"), 9);
    auto outcome = runStream(second);
    ASSERT_TRUE(outcome.ended) << (outcome.error ? outcome.error->description() : "");
    EXPECT_NE(second->connectionSerial(), first->connectionSerial());
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

TEST_F(HTTPReadStreamTest, AReusedConnectionDroppedBeforeAnyResponseByteGivesTheRetryCodes) {
    RawServer server([](RawServer::Connection& c) {
        if (c.readRequest().empty()) return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        c.readRequest();  // the second request is read, then the connection drops
        c.close();
    });
    auto first = sharedStream(server.url("/1"), 4);
    ASSERT_TRUE(runStream(first).ended);
    auto second = sharedStream(server.url("/2"), 4);
    second->setResendsOnNewConnection(false);  // a caller that retries itself
    auto outcome = runStream(second);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(second->connectionWasReused());
    bool retryable = (outcome.error->domain() == HTTPStreamError::kNetworkDomain &&
                      outcome.error->code() == HTTPStreamError::kConnectionLost) ||
                     (outcome.error->domain() == HTTPStreamError::kPOSIXDomain &&
                      (outcome.error->code() == HTTPStreamError::kBrokenPipe ||
                       outcome.error->code() == HTTPStreamError::kNotConnected));
    EXPECT_TRUE(retryable) << outcome.error->description();
}

// A kept connection that the server closes as the next request comes:
// the stream sends a GET (or a request the server cannot have read whole)
// once more on a new connection and delivers that answer; a POST the server
// read whole is never sent twice, and its error says it went out; a second
// failure is the client's.
TEST_F(HTTPReadStreamTest, ARequestOnAConnectionTheServerDroppedIsSentOnceMoreWhenThatIsSafe) {
    const std::string path = DroppingServer::kPath;
    for (const auto& c : DroppingServer::cases()) {
        SCOPED_TRACE(c.name);
        DroppingServer server(c.drop, nullptr, c.secondDropped);
        // Kept open: a closed stream would close its idle connection.
        auto warm = sharedStream(server.url("/warm"), 5);
        ASSERT_TRUE(runStream(warm).ended);
        auto request = makeRequest(c.method, server.url(path));
        request->setBody(platform::Data(c.bodySize, 'b'));
        auto stream = HTTPReadStream::create(request);
        stream->setPersistentConnection(true);
        stream->setProperty("RQStreamID", 5);
        const auto outcome = runStream(stream, 20);
        if (c.answered) {
            EXPECT_TRUE(outcome.ended) << (outcome.error ? outcome.error->description() : "");
            EXPECT_EQ(outcome.body, DroppingServer::answerTo(path));
        } else {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->requestMayHaveBeenProcessed(), c.requestSent) << outcome.error->description();
            EXPECT_EQ(stream->requestWasSentWhole(), c.requestSent);
        }
        EXPECT_EQ(server.sends(path), c.sends);
        EXPECT_EQ(server.wholeRequests(c.method, path), c.wholeRequests);
        stream->close();
    }
}

TEST_F(HTTPReadStreamTest, ErrorDomainsAndCodes) {
    // Nothing listens on a port we bound and released.
    std::uint16_t deadPort;
    {
        RawServer probe([](RawServer::Connection&) {});
        deadPort = probe.port();
    }
    auto refused = fetch("GET", "http://127.0.0.1:" + std::to_string(deadPort) + "/");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain(), HTTPStreamError::kPOSIXDomain);
    EXPECT_EQ(refused.error->code(), HTTPStreamError::kConnectionRefused);

    // A fresh connection that ends without a byte is not the retry case.
    RawServer silent([](RawServer::Connection& c) { c.readRequest(); });
    auto empty = fetch("GET", silent.url());
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->domain(), HTTPStreamError::kNetworkDomain);
    EXPECT_EQ(empty.error->code(), HTTPStreamError::kParseFailure);

    // Unusable URLs give no message, hence no stream.
    EXPECT_EQ(makeRequest("GET", "ftp://example.test/file"), nullptr);
    EXPECT_EQ(makeRequest("GET", "http:///nohost"), nullptr);
    EXPECT_EQ(makeRequest("BAD METHOD", "http://example.test/"), nullptr);
    EXPECT_EQ(HTTPReadStream::create(nullptr), nullptr);
}

TEST_F(HTTPReadStreamTest, SendsOnlyTheCallersHeadersPlusHost) {
    RawServer server(answerOnce("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    auto request =
        makeRequest("GET", "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/p%20q?x=1#frag");
    request->setHeaderFieldValue("X-Custom", "one");
    request->setHeaderFieldValue("x-custom", "two");
    request->setHeaderFieldValue("User-Agent", "tester");
    ASSERT_TRUE(runStream(HTTPReadStream::create(request)).ended);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /p%20q?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                        "\r\nX-Custom: two\r\nUser-Agent: tester\r\n\r\n");
}

// A body stream that records where and when it is read, like the request
// engine's throttled body stream.
class WatchedBody : public platform::InputStream {
public:
    WatchedBody(platform::Data data, std::weak_ptr<HTTPReadStream>* owner)
        : inner_(platform::InputStream::withData(std::move(data))), owner_(owner) {}
    void open() override { inner_->open(); }
    void close() override { inner_->close(); }
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override {
        ++reads;
        if (!platform::RunLoop::isMainThread()) ++readsOffThread;
        auto owner = owner_->lock();
        if (owner && !owner->isScheduled()) ++readsWhileUnscheduled;
        return inner_->read(buffer, maxLength);
    }
    bool hasBytesAvailable() const override { return inner_->hasBytesAvailable(); }

    int reads = 0;
    int readsOffThread = 0;
    int readsWhileUnscheduled = 0;

private:
    std::shared_ptr<platform::InputStream> inner_;
    std::weak_ptr<HTTPReadStream>* owner_;
};

TEST_F(HTTPReadStreamTest, UploadsABodyStreamOnTheScheduledThreadAndCountsBytesWritten) {
    std::string received;
    RawServer server([&received](RawServer::Connection& c) {
        received = c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    platform::Data payload(300 * 1024);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    for (bool withLength : {true, false}) {
        SCOPED_TRACE(withLength);
        std::weak_ptr<HTTPReadStream> owner;
        auto body = std::shared_ptr<WatchedBody>(new WatchedBody(payload, &owner));
        auto request = makeRequest("POST", server.url("/upload"));
        if (withLength) request->setHeaderFieldValue("Content-Length", std::to_string(payload.size()));
        auto stream = HTTPReadStream::create(request, body);
        owner = stream;
        auto outcome = runStream(stream);
        ASSERT_TRUE(outcome.ended) << (outcome.error ? outcome.error->description() : "");
        EXPECT_EQ(stream->requestBytesWritten(), payload.size());
        EXPECT_GT(body->reads, 1);
        EXPECT_EQ(body->readsOffThread, 0);
        EXPECT_EQ(body->readsWhileUnscheduled, 0);
        auto bodyStart = received.find("\r\n\r\n") + 4;
        std::string sent = received.substr(bodyStart);
        if (withLength) {
            EXPECT_EQ(sent, std::string(payload.begin(), payload.end()));
        } else {
            EXPECT_NE(received.find("Transfer-Encoding: chunked"), std::string::npos);
            EXPECT_TRUE(sent.ends_with("\r\n0\r\n\r\n"));
        }
        server.waitForFinished(withLength ? 1 : 2);
    }
}

TEST_F(HTTPReadStreamTest, AnUnscheduledStreamBuffersBoundedlyAndDeliversNothing) {
    constexpr std::uint64_t kTotal = 64ull * 1024 * 1024;
    std::atomic<bool> done{false};
    RawServer server([&done](RawServer::Connection& c) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\n");
        c.sendFiller(kTotal);
        done = true;
    });
    auto stream = HTTPReadStream::create(makeRequest("GET", server.url()));
    int events = 0;
    std::uint64_t total = 0;
    stream->setClient(HTTPReadStream::kDefaultEvents, [&](HTTPReadStream& s, unsigned event) {
        ++events;
        std::vector<std::uint8_t> buffer(256 * 1024);
        if (event == HTTPReadStream::kEventHasBytesAvailable) {
            auto n = s.read(buffer.data(), buffer.size());
            if (n > 0) total += static_cast<std::uint64_t>(n);
        }
    });
    ASSERT_TRUE(stream->open());
    // Not scheduled: the head arrives and the buffer fills to its bound, and
    // then the peer is held back by TCP flow control.
    pumpUntil([&]() { return done.load(); }, 1.0);
    EXPECT_FALSE(done.load()) << (stream->error() ? stream->error()->description() : "no error");
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(stream->hasBytesAvailable());

    stream->scheduleInRunLoop(platform::RunLoop::main(), platform::RunLoop::defaultMode);
    ASSERT_TRUE(pumpUntil(
        [&]() { return stream->status() == HTTPReadStream::Status::AtEnd && !stream->hasBytesAvailable(); }, 20));
    EXPECT_EQ(total, kTotal);
}

// A POST the server answers on its head, before the body went out: the
// stream is opened unscheduled, so its body waits until the answer is in.
std::shared_ptr<HTTPReadStream> earlyAnsweredPost(const EarlyAnswerServer& server, const std::string& path,
                                                  std::size_t bodySize) {
    auto request = makeRequest("POST", server.url(path));
    request->setHeaderFieldValue("Content-Length", std::to_string(bodySize));
    auto stream = HTTPReadStream::create(request, platform::InputStream::withData(platform::Data(bodySize, 'b')));
    stream->setPersistentConnection(true);
    stream->setProperty("RQStreamID", 4);
    EXPECT_TRUE(stream->open());
    EXPECT_TRUE(pumpUntil([&]() { return stream->status() == HTTPReadStream::Status::AtEnd; }));
    return stream;
}

std::string answerTo(const std::string&, const std::string& path) {
    return EarlyAnswerServer::answer("401 Unauthorized", "", "X-Answer: " + path + "\r\n");
}

// The rest of the body still goes (the connection then serves the next
// stream) when it is small; with more left than that, the connection goes.
TEST_F(HTTPReadStreamTest, AnAnswerOnTheHeadKeepsTheConnectionWhenTheRestOfTheBodyCanStillBeSent) {
    EarlyAnswerServer server(answerTo);
    auto first = earlyAnsweredPost(server, "/1", 1000);
    auto outcome = runStream(first);
    ASSERT_TRUE(outcome.ended) << (outcome.error ? outcome.error->description() : "");
    EXPECT_EQ(outcome.response->headerFieldValue("X-Answer"), "/1");
    auto second = earlyAnsweredPost(server, "/2", 2000);
    auto secondOutcome = runStream(second);
    first->close();
    ASSERT_TRUE(secondOutcome.ended);
    EXPECT_EQ(secondOutcome.response->headerFieldValue("X-Answer"), "/2");
    EXPECT_EQ(second->connectionSerial(), first->connectionSerial());
    EXPECT_TRUE(pumpUntil([&]() { return server.bodyBytesRead() == 3000; })) << server.bodyBytesRead();
    EXPECT_EQ(server.connections(), 1u);

    // A server that reads no more: far more body is left than may still go.
    EarlyAnswerServer stalled(answerTo, false);
    auto large = earlyAnsweredPost(stalled, "/large", 32u << 20);
    auto largeOutcome = runStream(large, 20);
    ASSERT_TRUE(largeOutcome.ended) << (largeOutcome.error ? largeOutcome.error->description() : "");
    EXPECT_EQ(largeOutcome.response->headerFieldValue("X-Answer"), "/large");
    auto next = earlyAnsweredPost(stalled, "/next", 10);
    EXPECT_EQ(runStream(next).response->headerFieldValue("X-Answer"), "/next");
    EXPECT_NE(next->connectionSerial(), large->connectionSerial());
    EXPECT_EQ(stalled.connections(), 2u);
}

// A body stream that ends before its "Content-Length", or runs past it,
// fails the request: the server would wait for the missing bytes, or read
// the extra ones as the next request.
TEST_F(HTTPReadStreamTest, ABodyThatDoesNotMatchItsLengthFails) {
    RawServer server([](RawServer::Connection& c) { c.waitForPeerClose(); });
    const struct {
        std::size_t declared;
        std::size_t actual;
        const char* description;
    } cases[] = {
        {100, 10, "The request body is shorter than its Content-Length"},
        {10, 100, "The request body is longer than its Content-Length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto request = makeRequest("POST", server.url("/"));
        request->setHeaderFieldValue("Content-Length", std::to_string(c.declared));
        auto outcome =
            runStream(HTTPReadStream::create(request, platform::InputStream::withData(platform::Data(c.actual, 'b'))));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), HTTPStreamError::kParseFailure);
        EXPECT_EQ(outcome.error->localizedDescription(), c.description);
    }
}

}  // namespace
}  // namespace clipora::test
