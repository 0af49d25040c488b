#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPReadStream.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/cfnetwork/URLRequest.h"
#include "tests/platform/cfnetwork/ReadStreamHarness.h"
#include "tests/support/ForgedAnswerServer.h"
#include "tests/support/SessionRecordsServer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestHome.h"

namespace clipora::test {
namespace {

using platform::HTTPClientCore;
using platform::HTTPReadStream;
using platform::URL;
using platform::URLConnection;
using platform::URLRequest;

// Whatever a server writes past the end of its answer over TLS is never
// the answer to the next request: a keep-alive connection holding such
// bytes (in the TLS layer as on the socket) is not used again, for every
// client of the HTTP core in this layer.
class ForgedAnswerTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ca_.emplace(home() / "tls");
        ca_->trust();
        HTTPClientCore::shared()->closeIdleConnections();
    }
    void TearDown() override {
        HTTPClientCore::shared()->closeIdleConnections();
        ca_.reset();
        PlatformTest::TearDown();
    }
    std::optional<TestCA> ca_;
};

// One load of `method` on `url` by a client: its body, or "error".
using Fetch = std::function<std::string(const std::string& method, const std::string& url)>;

std::string byURLConnection(const std::string& method, const std::string& url) {
    URLRequest request(*URL::fromString(url));
    request.setHTTPMethod(method);
    request.setTimeoutInterval(10);
    std::optional<platform::Error> error;
    auto data = URLConnection::sendSynchronousRequest(request, nullptr, &error);
    if (!data) return "error";
    return std::string(data->begin(), data->end());
}

std::string byReadStream(const std::string& method, const std::string& url) {
    auto stream = HTTPReadStream::create(makeRequest(method, url));
    stream->setPersistentConnection(true);
    auto outcome = runStream(stream, 10);
    return outcome.ended ? outcome.body : "error";
}

TEST_F(ForgedAnswerTest, BytesPastAnAnswerOverTLSNeverAnswerTheNextRequest) {
    const struct {
        const char* client;
        Fetch fetch;
    } clients[] = {
        {"URL connection", byURLConnection},
        {"read stream", byReadStream},
    };
    for (const auto& client : clients) {
        for (const auto& how : ForgedAnswerServer::cases()) {
            SCOPED_TRACE(std::string(client.client) + ": " + how.name);
            ForgedAnswerServer server(ca_->server(), how);
            client.fetch(how.method(), server.url("/first"));
            EXPECT_EQ(client.fetch("GET", server.url("/second")), ForgedAnswerServer::ownAnswer("/second"));
            EXPECT_EQ(server.connectionsAccepted(), 2u);
            HTTPClientCore::shared()->closeIdleConnections();
        }
    }
}

// Records of the TLS session's own after an answer (a TLS 1.3 session
// ticket, a key update) are no bytes past it: one connection carries every
// request. Application data after them still ends the connection.
TEST_F(ForgedAnswerTest, SessionRecordsAfterAnAnswerKeepTheConnection) {
    // A read stream closes its idle connection when it goes: each one is
    // kept until the next has taken the connection, as the request engine
    // keeps them.
    std::shared_ptr<HTTPReadStream> previous;
    const struct {
        const char* client;
        Fetch fetch;
    } clients[] = {
        {"URL connection", byURLConnection},
        {"read stream",
         [&](const std::string& method, const std::string& url) {
             auto stream = HTTPReadStream::create(makeRequest(method, url));
             stream->setPersistentConnection(true);
             auto outcome = runStream(stream, 10);
             previous = stream;
             return outcome.ended ? outcome.body : "error";
         }},
    };
    for (const auto& client : clients) {
        SCOPED_TRACE(client.client);
        {
            SessionRecordsServer server(ca_->server());
            for (const char* path : {"/1", "/2", "/3", "/4"})
                EXPECT_EQ(client.fetch("GET", server.url(path)), SessionRecordsServer::ownAnswer(path));
            EXPECT_EQ(server.answersWithRecords(), 4);
            EXPECT_EQ(server.connectionsAccepted(), 1u);
            previous.reset();
            HTTPClientCore::shared()->closeIdleConnections();
        }
        {
            SessionRecordsServer server(ca_->server(), true);
            EXPECT_EQ(client.fetch("GET", server.url("/1")), SessionRecordsServer::ownAnswer("/1"));
            for (const char* path : {"/2", "/3"})
                EXPECT_EQ(client.fetch("GET", server.url(path)), SessionRecordsServer::ownAnswer(path));
            EXPECT_EQ(server.connectionsAccepted(), 2u);
            previous.reset();
            HTTPClientCore::shared()->closeIdleConnections();
        }
    }
}

}  // namespace
}  // namespace clipora::test
