#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>
#include <thrift/transport/TTransportException.h>

#include "notes/transport/NoteServiceHTTP.h"
#include "notes/transport/NoteServiceTransportException.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/foundation/Base64.h"
#include "tests/support/DroppingServer.h"
#include "tests/support/ForgedAnswerServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawServer.h"
#include "tests/support/TLSPeer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestProxy.h"

namespace clipora {
namespace {

using apache::thrift::transport::TTransportException;

// One exchange of the note transport: `call` posted, the reply's
// bytes back, or "error"; then `maybeProcessed`, when given, is what the
// failure said of the call's outcome.
std::string post(const std::shared_ptr<apache::thrift::protocol::TProtocol>& protocol, const std::string& call,
                 bool* maybeProcessed = nullptr) {
    auto transport = protocol->getTransport();
    try {
        transport->write(reinterpret_cast<const std::uint8_t*>(call.data()), static_cast<std::uint32_t>(call.size()));
        transport->flush();
    } catch (const TTransportException& e) {
        if (maybeProcessed) {
            auto own = dynamic_cast<const NoteServiceTransportException*>(&e);
            EXPECT_TRUE(own) << "the transport's failures are of its own type";
            *maybeProcessed = own && own->requestMayHaveBeenProcessed();
        }
        return "error";
    }
    std::string reply;
    std::uint8_t buffer[256];
    while (auto n = transport->read(buffer, sizeof buffer)) reply.append(reinterpret_cast<char*>(buffer), n);
    transport->readEnd();
    return reply;
}

class NoteTransportTest : public test::PlatformTest {
protected:
    void TearDown() override {
        platform::ProxySettings::setSystemProxySettings(nullptr);
        platform::HTTPClientCore::shared()->closeIdleConnections();
        test::PlatformTest::TearDown();
    }
};

// Settings that send https through the proxy at 127.0.0.1:port, with an
// account written in its URL when given.
std::shared_ptr<platform::ProxySettings> httpsProxyAt(std::uint16_t port, std::string user = {},
                                                      std::string password = {}) {
    auto settings = std::make_shared<platform::ProxySettings>();
    settings->httpsProxy = platform::ProxyEntry{platform::ProxyEntry::Type::HTTPS, "127.0.0.1", port, {}};
    if (!user.empty()) settings->accounts.push_back({"127.0.0.1", port, std::move(user), std::move(password)});
    return settings;
}

// The note service's calls go by way of the system's proxy, as every other
// client's: through a tunnel to the service, answering the proxy's
// challenge with the account written in the proxy's URL.
TEST_F(NoteTransportTest, CallsGoThroughTheSystemsProxy) {
    test::TestCA ca(home() / "tls", {"service.example.test"});
    ca.trust();
    test::LoopbackServer server(ca.server().certificateFile, ca.server().privateKeyFile);
    server.server().Post("/edam/note", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content("reply to " + request.body, "application/x-thrift");
    });
    server.start();
    const std::string service = "https://service.example.test:" + std::to_string(server.port()) + "/edam/note";
    const struct {
        const char* what;
        bool demandsCredentials;
    } cases[] = {{"an open proxy", false}, {"a proxy that wants credentials", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestProxy proxy(test::TestProxy::Kind::Connect);
        if (c.demandsCredentials) {
            proxy.requireAuthorization("Basic " + platform::Base64::encode("pat:pw"));
            platform::ProxySettings::setSystemProxySettings(httpsProxyAt(proxy.port(), "pat", "pw"));
        } else {
            platform::ProxySettings::setSystemProxySettings(httpsProxyAt(proxy.port()));
        }
        // The name resolves nowhere: only the proxy leads to the service.
        auto protocol = NoteServiceHTTP::binaryProtocol(service);
        EXPECT_EQ(post(protocol, "a call"), "reply to a call");
        ASSERT_FALSE(proxy.targets().empty());
        EXPECT_EQ(proxy.targets().back(), "service.example.test:" + std::to_string(server.port()));
        EXPECT_TRUE(proxy.refusedAuthorizations().empty());
        platform::HTTPClientCore::shared()->closeIdleConnections();
    }
}

// A proxy that refuses the tunnel, or answers in its place, fails the call:
// nothing it writes is read as the service's reply, and its challenge
// without credentials to answer it stays unanswered.
TEST_F(NoteTransportTest, AProxyThatRefusesTheTunnelFailsTheCall) {
    const std::string forged = "a reply the proxy made up";
    const std::string length = "Content-Length: " + std::to_string(forged.size()) + "\r\n\r\n";
    const struct {
        const char* what;
        std::string reply;
    } cases[] = {
        {"302", "HTTP/1.1 302 Found\r\nLocation: https://attacker.test/\r\n" + length + forged},
        {"200 in clear", "HTTP/1.1 200 OK\r\nContent-Type: application/x-thrift\r\n" + length + forged},
        {"407 left unanswered",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n" + length + forged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestProxy proxy(test::TestProxy::Kind::Connect);
        proxy.refuseWith(c.reply);
        platform::ProxySettings::setSystemProxySettings(httpsProxyAt(proxy.port()));
        auto protocol = NoteServiceHTTP::binaryProtocol("https://service.example.test/edam/note");
        auto transport = protocol->getTransport();
        const std::string call = "a call";
        transport->write(reinterpret_cast<const std::uint8_t*>(call.data()), static_cast<std::uint32_t>(call.size()));
        EXPECT_THROW(transport->flush(), TTransportException);
        std::uint8_t buffer[64];
        EXPECT_EQ(transport->read(buffer, sizeof buffer), 0u);
        EXPECT_EQ(proxy.targets().size(), 1u);
    }
}

// Whatever the server writes past the end of an answer over TLS is never
// the answer to the next call (the transport posts, so a HEAD is not one of
// its shapes).
TEST_F(NoteTransportTest, BytesPastAnAnswerNeverAnswerTheNextCall) {
    test::TestCA ca(home() / "tls");
    ca.trust();
    for (const auto& how : test::ForgedAnswerServer::cases()) {
        if (how.method() != "GET") continue;
        SCOPED_TRACE(how.name);
        test::ForgedAnswerServer server(ca.server(), how);
        auto protocol = NoteServiceHTTP::binaryProtocol(server.url("/edam/note"));
        post(protocol, "the first call");
        EXPECT_EQ(post(protocol, "the second call"), test::ForgedAnswerServer::ownAnswer("/edam/note"));
        EXPECT_EQ(server.connectionsAccepted(), 2u);
        platform::HTTPClientCore::shared()->closeIdleConnections();
    }
}

// A service that answers a call as soon as it has its head, before it reads
// the body, keeps the connection for the next call: a hundred small calls
// ride one connection, and so does the call after one whose large body was
// still being written when the answer came.
TEST_F(NoteTransportTest, ACallAnsweredBeforeItsBodyWasReadLeavesItsConnectionReusable) {
    test::TestCA ca(home() / "tls");
    ca.trust();
    std::atomic<int> calls{0};
    test::RawServer server([&](test::RawServer::Connection& c) {
        test::TLSPeer tls(c, ca.server().certificateFile, ca.server().privateKeyFile);
        if (!tls.handshake()) return;
        // Each read gives the rest of the last call's body (no body here
        // holds a blank line), then the next head with what came with it.
        for (std::string got; !(got = tls.readRequest()).empty();) {
            const std::size_t head = got.rfind("POST ");
            if (head == std::string::npos) return;
            ++calls;
            tls.send("HTTP/1.1 200 OK\r\nContent-Type: application/x-thrift\r\nContent-Length: 5\r\n\r\nreply");
            // A large body waits a moment more: the answer is whole long
            // before the call is.
            const std::size_t length = got.find("Content-Length: ", head);
            if (length != std::string::npos && std::strtoul(got.c_str() + length + 16, nullptr, 10) > 65536)
                test::RawServer::Connection::pauseBriefly(0.2);
        }
    });
    auto protocol = NoteServiceHTTP::binaryProtocol("https://localhost:" + std::to_string(server.port()) + "/edam/note");
    for (int i = 0; i < 100; ++i) ASSERT_EQ(post(protocol, "ping"), "reply") << "call " << i;
    EXPECT_EQ(server.connectionsAccepted(), 1u);

    // The connection goes back to the pool a moment after the answer is
    // handed on.
    auto core = platform::HTTPClientCore::shared();
    ASSERT_TRUE(pumpUntil([&] { return core->idleConnectionCount() == 1; }, 10));
    EXPECT_EQ(post(protocol, std::string(2 << 20, 'x')), "reply");
    // Written whole after its answer, the call leaves the connection in the
    // pool, and the next call takes it.
    EXPECT_TRUE(pumpUntil([&] { return core->idleConnectionCount() == 1; }, 10));
    EXPECT_EQ(post(protocol, "ping"), "reply");
    EXPECT_EQ(calls.load(), 102);
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

// A kept connection the service closes as the next call comes is a call
// sent once more on a new connection only when the service cannot have read
// it whole; a call it read whole is never sent twice, and its failure says
// that it went out.
TEST_F(NoteTransportTest, ACallIsSentOnceMoreOnlyWhenTheServiceCannotHaveReadItWhole) {
    test::TestCA ca(home() / "tls");
    ca.trust();
    const std::string path = "/edam/note";
    for (const auto& c : test::DroppingServer::cases()) {
        if (c.method != "POST") continue;  // every call is one
        SCOPED_TRACE(c.name);
        test::DroppingServer server(c.drop, &ca.server(), c.secondDropped);
        auto protocol = NoteServiceHTTP::binaryProtocol(server.url(path));
        ASSERT_EQ(post(protocol, "warm up"), test::DroppingServer::answerTo(path));
        bool maybeProcessed = false;
        EXPECT_EQ(post(protocol, std::string(c.bodySize, 'n'), &maybeProcessed),
                  c.answered ? test::DroppingServer::answerTo(path) : "error");
        // Only a call the service may have read whole is told as possibly
        // carried out; one cut off while it was sent was not.
        EXPECT_EQ(maybeProcessed, c.requestSent);
        // The warm-up call is one more of each.
        EXPECT_EQ(server.sends(path), c.sends + 1);
        EXPECT_EQ(server.wholeRequests("POST", path), c.wholeRequests + 1);
        platform::HTTPClientCore::shared()->closeIdleConnections();
    }
}

}  // namespace
}  // namespace clipora
