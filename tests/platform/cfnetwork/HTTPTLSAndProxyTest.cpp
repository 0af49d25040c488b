/*
 * Tests HTTPReadStream over TLS and through proxies: certificate trust and host-name checks, the
 * TLS closure alert as the end of a body, refused renegotiation, resolver overrides, CONNECT,
 * plain HTTP and SOCKS5 proxies, and connection sharing by validation setting. Each test gets its
 * certificates from the fixture's TestCA, and the client accepts that CA's chain only after
 * trust() is called. Servers made by httpsServer share one flag that records whether any request
 * they answered carried Proxy-Authorization, and the CONNECT test reads it. TearDown removes
 * resolver overrides and drops the CA so that no test sees another's state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPReadStream.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/HostResolver.h"
#include "tests/platform/cfnetwork/ReadStreamHarness.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawServer.h"
#include "tests/support/TLSPeer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestProxy.h"

namespace clipora::test {
namespace {

using platform::HostResolver;
using platform::HTTPReadStream;
using platform::HTTPStreamError;

class HTTPTLSAndProxyTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // api.example.test is passed here, and the resolver-override test expects the server()
        // leaf to be accepted under that name.
        ca_.emplace(home() / "tls", std::vector<std::string>{"api.example.test"});
    }
    void TearDown() override {
        // Overrides are set through static calls and outlive the test, so they are removed here or
        // later tests would still reach a port that is closed.
        HostResolver::removeAllOverrides();
        ca_.reset();
        PlatformTest::TearDown();
    }

    // An HTTPS server with `leaf`'s certificate answering "/" with "secure".
    std::unique_ptr<LoopbackServer> httpsServer(const TestCA::Leaf& leaf) {
        // Giving the certificate and key files makes this loopback server speak HTTPS.
        auto server = std::make_unique<LoopbackServer>(leaf.certificateFile, leaf.privateKeyFile);
        server->server().Get("/", [this](const httplib::Request& request, httplib::Response& response) {
            // The handler runs on the server's thread, hence the atomic; the OR keeps the flag set
            // once any request has carried the header.
            sawProxyAuthorization_ = sawProxyAuthorization_ || request.has_header("Proxy-Authorization");
            response.set_content("secure", "text/plain");
        });
        server->start();
        return server;
    }

    // Optional so the CA can be built in SetUp, once home() exists, and destroyed in TearDown
    // before the base fixture's teardown.
    std::optional<TestCA> ca_;
    std::atomic<bool> sawProxyAuthorization_{false};
};

TEST_F(HTTPTLSAndProxyTest, AServerSignedByAnUnknownCAIsRejectedUntilTheCAFileNamesIt) {
    auto server = httpsServer(ca_->server());
    // Nothing is trusted yet, so the chain check itself must fail, with kTLSChainNotTrusted rather
    // than a name error.
    auto rejected = fetch("GET", server->url());
    ASSERT_TRUE(rejected.error);
    EXPECT_TRUE(HTTPStreamError::isTLSError(*rejected.error)) << rejected.error->description();
    EXPECT_EQ(rejected.error->code(), HTTPStreamError::kTLSChainNotTrusted);

    // The same server is fetched again with only the trust changed, so success here comes from the
    // CA file alone.
    ca_->trust();
    auto accepted = fetch("GET", server->url());
    ASSERT_TRUE(accepted.ended) << (accepted.error ? accepted.error->description() : "");
    EXPECT_EQ(accepted.body, "secure");
    EXPECT_EQ(fetch("GET", server->url("/", "127.0.0.1")).body, "secure");  // an address named in the certificate

    // A self-signed certificate stays untrusted even with the CA file.
    auto selfSigned = httpsServer(ca_->selfSigned({"localhost"}, "self"));
    // The self-signed leaf is not issued by the trusted CA, so the CA file does not cover it.
    auto outcome = fetch("GET", selfSigned->url());
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(HTTPStreamError::isTLSError(*outcome.error));
}

TEST_F(HTTPTLSAndProxyTest, AHostNameTheCertificateDoesNotNameIsRejected) {
    ca_->trust();
    // The leaf names only other.example.test while url() reaches the server as localhost, so the
    // chain is trusted but the name does not match.
    auto server = httpsServer(ca_->issue({"other.example.test"}, "other"));
    auto outcome = fetch("GET", server->url());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), HTTPStreamError::kOSStatusDomain);
    EXPECT_EQ(outcome.error->code(), HTTPStreamError::kTLSBadCertificate);
    // The code must fall inside kTLSFirst..kTLSLast as well, so range checks such as isTLSError
    // classify a name mismatch as a TLS failure.
    EXPECT_GE(outcome.error->code(), HTTPStreamError::kTLSFirst);
    EXPECT_LE(outcome.error->code(), HTTPStreamError::kTLSLast);

    // The stream's own "do not validate" setting is the only way past it.
    auto stream = HTTPReadStream::create(makeRequest("GET", server->url()));
    // Turning off chain validation on this one stream lets the mismatched name through; the
    // trusted CA alone does not.
    stream->setSSLSettings({.validatesCertificateChain = false, .identity = nullptr, .extraCertificates = {}});
    EXPECT_EQ(runStream(stream).body, "secure");
}

// A certificate that names the host only in its subject's CN, with no
// subject alternative names, does not name it: refused like another host's.
TEST_F(HTTPTLSAndProxyTest, ACertificateNamingItsHostOnlyInTheCommonNameIsRejected) {
    ca_->trust();
    auto server = httpsServer(ca_->issueWithCommonNameOnly("localhost", "cn-only"));
    auto outcome = fetch("GET", server->url());
    ASSERT_TRUE(outcome.error) << outcome.body;
    EXPECT_EQ(outcome.error->domain(), HTTPStreamError::kOSStatusDomain);
    EXPECT_EQ(outcome.error->code(), HTTPStreamError::kTLSBadCertificate);
    // No part of the body may reach the caller once the certificate has been refused.
    EXPECT_TRUE(outcome.body.empty());
}

// A body framed by the end of the connection is whole over TLS only when the
// closure alert came: a cut without one is a lost connection, whatever part
// of the body had arrived, while the same body closed properly is complete.
TEST_F(HTTPTLSAndProxyTest, ABodyEndedByTheConnectionNeedsTheTLSClosureAlert) {
    ca_->trust();
    const auto& leaf = ca_->server();
    const struct {
        const char* what;
        const char* response;
        bool closeNotify;
    } cases[] = {
        {"cut after some body", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nthe first part", false},
        {"cut right after the head", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", false},
        {"closed properly", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nthe whole body", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied into locals so the handler captures values rather than the loop variable, because
        // the handler runs on the server's thread.
        const std::string response = c.response;
        const bool notify = c.closeNotify;
        RawServer server([&leaf, response, notify](RawServer::Connection& connection) {
            // TLSPeer over a raw connection lets the test choose whether the closure alert is sent
            // before the TCP close.
            TLSPeer tls(connection, leaf.certificateFile, leaf.privateKeyFile);
            if (!tls.handshake() || tls.readRequest().empty()) return;
            tls.send(response);
            // Only the "closed properly" case sends close_notify; the TCP connection is closed in
            // all three cases.
            if (notify) tls.closeNotify();
            connection.close();
        });
        // The responses carry neither Content-Length nor chunked coding, so the body ends only
        // where the connection ends.
        auto outcome = fetch("GET", "https://localhost:" + std::to_string(server.port()) + "/");
        if (c.closeNotify) {
            ASSERT_TRUE(outcome.ended) << (outcome.error ? outcome.error->description() : "");
            EXPECT_EQ(outcome.body, "the whole body");
        } else {
            ASSERT_TRUE(outcome.error);
            // Even when part of the body arrived, the stream must not report an end, so a
            // truncated body cannot pass for a whole one.
            EXPECT_FALSE(outcome.ended);
            EXPECT_EQ(outcome.error->domain(), HTTPStreamError::kNetworkDomain);
            EXPECT_EQ(outcome.error->code(), HTTPStreamError::kConnectionLost) << outcome.error->description();
        }
    }
}

// A server that asks to renegotiate, to go on under another CA's
// certificate, never gets there: the client refuses renegotiation, the
// answer it would send under the new certificate never arrives, and the
// failure is reported in the TLS range like a refused first handshake.
TEST_F(HTTPTLSAndProxyTest, ARenegotiationIsRefused) {
    ca_->trust();
    // This second CA is never trusted, so its certificate after renegotiation would fail the chain
    // check in any case.
    TestCA other(home() / "other-ca");
    const auto& first = ca_->server();
    const auto& second = other.server();
    std::atomic<bool> renegotiated{false};
    RawServer server([&](RawServer::Connection& connection) {
        TLSPeer tls(connection, first.certificateFile, first.privateKeyFile);
        if (!tls.handshake() || tls.readRequest().empty()) return;
        // renegotiate returns false when the client refuses, and the handler then returns without
        // sending the answer.
        if (!tls.renegotiate(second.certificateFile, second.privateKeyFile)) return;
        renegotiated = true;
        tls.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
        tls.closeNotify();
    });
    auto outcome = fetch("GET", "https://localhost:" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(outcome.error) << outcome.body;
    EXPECT_TRUE(HTTPStreamError::isTLSError(*outcome.error))
        << outcome.error->domain() << " " << outcome.error->code() << ": " << outcome.error->description();
    EXPECT_TRUE(outcome.body.empty());
    // Waiting for the handler to finish makes the value of renegotiated final before it is read.
    EXPECT_TRUE(server.waitForFinished(1));
    EXPECT_FALSE(renegotiated.load());
}

TEST_F(HTTPTLSAndProxyTest, TheResolverOverridePlaysANamedHostWithSNIAndCertificateCheck) {
    ca_->trust();
    auto server = httpsServer(ca_->server());
    // The override sends api.example.test to the local port, while the client still uses the name
    // for SNI and for the certificate check.
    HostResolver::setOverride("api.example.test", server->port());
    auto outcome = fetch("GET", "https://api.example.test/");
    ASSERT_TRUE(outcome.ended) << (outcome.error ? outcome.error->description() : "");
    EXPECT_EQ(outcome.body, "secure");
    // The same server is reached under a name its leaf does not list, so the only difference is
    // the name checked.
    HostResolver::setOverride("wrong.example.test", server->port());
    auto mismatch = fetch("GET", "https://wrong.example.test/");
    ASSERT_TRUE(mismatch.error);
    EXPECT_EQ(mismatch.error->code(), HTTPStreamError::kTLSBadCertificate);
}

TEST_F(HTTPTLSAndProxyTest, ConnectTunnelSurfacesTheProxysRefusalAndKeepsCredentialsOffTheTunnel) {
    ca_->trust();
    auto server = httpsServer(ca_->server());
    TestProxy proxy(TestProxy::Kind::Connect);
    // With this requirement the proxy answers CONNECT with 407 unless this exact header value is
    // present.
    proxy.requireAuthorization("Basic cHJveHk6cGFzcw==");

    // This first request carries no Proxy-Authorization, so the proxy refuses the tunnel.
    auto refused = HTTPReadStream::create(makeRequest("GET", server->url()));
    refused->setHTTPSProxy("127.0.0.1", proxy.port());
    auto outcome = runStream(refused);
    // A 407 is delivered as an ended response with headers, not as an error, so the caller can
    // answer the challenge.
    ASSERT_TRUE(outcome.ended) << (outcome.error ? outcome.error->description() : "");
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->responseStatusCode(), 407);
    EXPECT_EQ(outcome.response->headerFieldValue("proxy-authenticate"), "Basic realm=\"test proxy\"");
    EXPECT_TRUE(refused->responseIsProxyChallenge());
    // The proxy's page is not the server's body.
    EXPECT_EQ(outcome.body, "");

    auto request = makeRequest("GET", server->url());
    // The credential is put on the request itself; the checks below show that it goes on CONNECT
    // and not inside the tunnel.
    request->setHeaderFieldValue("Proxy-Authorization", "Basic cHJveHk6cGFzcw==");
    auto tunnelled = HTTPReadStream::create(request);
    tunnelled->setHTTPSProxy("127.0.0.1", proxy.port());
    auto ok = runStream(tunnelled);
    ASSERT_TRUE(ok.ended) << (ok.error ? ok.error->description() : "");
    EXPECT_EQ(ok.body, "secure");
    // The HTTPS server never saw the header, so the stream sent it to the proxy only.
    EXPECT_FALSE(sawProxyAuthorization_.load());
    // Two CONNECTs reached the proxy, the refused one and the authorised one, so index 1 is the
    // second.
    ASSERT_EQ(proxy.targets().size(), 2u);
    EXPECT_EQ(proxy.targets()[1], "localhost:" + std::to_string(server->port()));
    EXPECT_NE(proxy.requestHeads()[1].find("Proxy-Authorization: Basic cHJveHk6cGFzcw==\r\n"), std::string::npos);
}

TEST_F(HTTPTLSAndProxyTest, AnyOtherRefusalOfTheTunnelFailsTheStream) {
    ca_->trust();
    auto server = httpsServer(ca_->server());
    for (const char* reply :
         {"HTTP/1.1 302 Found\r\nLocation: http://attacker.test/\r\nSet-Cookie: sid=planted; Secure\r\n"
          "Content-Length: 4\r\n\r\nbait",
          "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 4\r\n\r\nbait"}) {
        SCOPED_TRACE(reply);
        TestProxy proxy(TestProxy::Kind::Connect);
        // Each reply is neither 200 nor 407: a redirect that sets a cookie and a 502, both with a
        // body.
        proxy.refuseWith(reply);
        auto stream = HTTPReadStream::create(makeRequest("GET", server->url()));
        stream->setHTTPSProxy("127.0.0.1", proxy.port());
        auto outcome = runStream(stream);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), HTTPStreamError::kNetworkDomain);
        EXPECT_EQ(outcome.error->code(), HTTPStreamError::kHTTPSProxyConnectionFailure);
        EXPECT_EQ(outcome.body, "");
        // No response header is exposed, so the proxy's Location and Set-Cookie never reach the
        // caller as if they came from the server.
        EXPECT_FALSE(stream->responseHeader());
    }
}

TEST_F(HTTPTLSAndProxyTest, PlainRequestsGoToAnHTTPProxyInAbsoluteForm) {
    // A raw server acts as the proxy so the exact request text it received can be compared.
    RawServer proxy([](RawServer::Connection& c) {
        if (c.readRequest().empty()) return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
    });
    // The port, path and query in the URL all have to appear in the absolute-form request line.
    auto request = makeRequest("GET", "http://origin.example.test:8080/a/b?c=d");
    request->setHeaderFieldValue("Proxy-Authorization", "Basic eA==");
    auto stream = HTTPReadStream::create(request);
    stream->setHTTPProxy("127.0.0.1", proxy.port());
    auto outcome = runStream(stream);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.body, "proxied");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // With no tunnel the request goes to the proxy whole, so Proxy-Authorization stays in the head
    // and Host carries the origin's authority.
    EXPECT_EQ(proxy.requests()[0],
              "GET http://origin.example.test:8080/a/b?c=d HTTP/1.1\r\n"
              "Host: origin.example.test:8080\r\nProxy-Authorization: Basic eA==\r\n\r\n");
}

TEST_F(HTTPTLSAndProxyTest, SOCKS5CarriesPlainAndTLSConnections) {
    ca_->trust();
    TestProxy socks(TestProxy::Kind::SOCKS5);
    LoopbackServer plain;
    plain.server().Get(
        "/", [](const httplib::Request&, httplib::Response& response) { response.set_content("plain", "text/plain"); });
    plain.start();
    // No resolver override names this host, yet the fetch succeeds, and the recorded target shows
    // the name was handed to the SOCKS5 proxy unresolved.
    auto stream = HTTPReadStream::create(makeRequest("GET", plain.url("/", "named.example.test")));
    stream->setSOCKSProxy("127.0.0.1", socks.port());
    EXPECT_EQ(runStream(stream).body, "plain");

    auto server = httpsServer(ca_->server());
    auto secure = HTTPReadStream::create(makeRequest("GET", server->url()));
    secure->setSOCKSProxy("127.0.0.1", socks.port());
    auto outcome = runStream(secure);
    ASSERT_TRUE(outcome.ended) << (outcome.error ? outcome.error->description() : "");
    EXPECT_EQ(outcome.body, "secure");
    // Targets are recorded in order: the plain request first, then the TLS one under localhost.
    EXPECT_EQ(socks.targets(), (std::vector<std::string>{"named.example.test:" + std::to_string(plain.port()),
                                                         "localhost:" + std::to_string(server->port())}));
}

TEST_F(HTTPTLSAndProxyTest, ConnectionsAreSharedOnlyUnderTheSameValidationSetting) {
    ca_->trust();
    auto server = httpsServer(ca_->server());
    // The streams differ only in validatesCertificateChain; persistence and the RQStreamID value
    // are the same for all three.
    auto make = [&](bool validates) {
        auto stream = HTTPReadStream::create(makeRequest("GET", server->url()));
        stream->setPersistentConnection(true);
        stream->setProperty("RQStreamID", 1);
        stream->setSSLSettings({.validatesCertificateChain = validates, .identity = nullptr, .extraCertificates = {}});
        return stream;
    };
    auto a = make(false);
    ASSERT_TRUE(runStream(a).ended);
    auto b = make(true);
    ASSERT_TRUE(runStream(b).ended);
    auto c = make(true);
    ASSERT_TRUE(runStream(c).ended);
    // The non-validating connection is not reused for a validating stream, while two validating
    // streams share one connection.
    EXPECT_NE(a->connectionSerial(), b->connectionSerial());
    EXPECT_EQ(b->connectionSerial(), c->connectionSerial());
}

}  // namespace
}  // namespace clipora::test
