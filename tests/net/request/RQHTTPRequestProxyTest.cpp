#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/request/RQHTTPRequest.h"
#include "net/request/RQProxyResolver.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/foundation/Base64.h"
#include "tests/net/request/RequestTestSupport.h"
#include "tests/support/ProxyScript.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestProxy.h"

namespace clipora::test {
namespace {

class ProxyTest : public RequestTest {
protected:
    // An https server behind the loopback CONNECT proxy.
    void SetUp() override {
        RequestTest::SetUp();
        ca_ = std::make_unique<TestCA>(home());
        ca_->trust();
        server_ = std::make_unique<LoopbackServer>(ca_->server().certificateFile, ca_->server().privateKeyFile);
        server_->server().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("through the tunnel", "application/octet-stream");
        });
        server_->start();
    }
    void TearDown() override {
        platform::HTTPClientCore::shared()->closeIdleConnections();
        server_.reset();
        ca_.reset();
        RequestTest::TearDown();
    }
    std::string secretURL() const { return server_->url("/secret"); }

    std::unique_ptr<TestCA> ca_;
    std::unique_ptr<LoopbackServer> server_;
};

TEST_F(ProxyTest, DigestToAProxyIsComputedOverTheConnect) {
    TestProxy proxy(TestProxy::Kind::Connect);
    proxy.requireDigest("proxyuser", "proxypass");
    auto request = get(secretURL());
    request->setProxyHost("127.0.0.1");
    request->setProxyPort(proxy.port());
    request->setProxyUsername("proxyuser");
    request->setProxyPassword("proxypass");
    ASSERT_TRUE(runAsync(request));
    ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
    EXPECT_EQ(text(request->responseData()), "through the tunnel");
    EXPECT_EQ(request->proxyAuthenticationScheme(), "Digest");
    EXPECT_TRUE(proxy.refusedAuthorizations().empty());
}

TEST_F(ProxyTest, TheProxyScriptsEntriesAreTriedInOrder) {
    TestProxy proxy(TestProxy::Kind::Connect);
    for (const ProxyScriptCase& c : proxyScriptCases(proxy.port())) {
        SCOPED_TRACE(c.answer);
        const std::size_t before = proxy.targets().size();
        platform::ProxySettings::setSystemProxySettings(proxyScriptSettings(home() / "list.pac", c.answer));
        RQProxyResolver::shared().clear();
        auto request = get(secretURL());
        ASSERT_TRUE(runAsync(request, 20));
        EXPECT_EQ(proxy.targets().size() - before, c.tunnels);
        if (c.arrives) {
            ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
            EXPECT_EQ(text(request->responseData()), "through the tunnel");
        } else {
            EXPECT_TRUE(request->error());
        }
        if (c.tunnels) {
            EXPECT_EQ(request->proxyPort(), proxy.port());
        }
    }
}

// A proxy that never answers (its SYNs dropped, or its CONNECT reply never
// coming) is given up after its share of the request's time-out, and the
// next entry carries the request.
TEST_F(ProxyTest, AProxyThatNeverAnswersIsSkipped) {
    TestProxy proxy(TestProxy::Kind::Connect);
    SilentLoopbackPort silent;
    RawServer mute(neverReplying());
    for (const ProxyScriptCase& c : silentProxyScriptCases(silent.port(), mute.port(), proxy.port())) {
        SCOPED_TRACE(c.answer);
        const std::size_t before = proxy.targets().size();
        platform::ProxySettings::setSystemProxySettings(proxyScriptSettings(home() / "list.pac", c.answer));
        RQProxyResolver::shared().clear();
        auto request = get(secretURL());
        request->setTimeOutSeconds(3);
        ASSERT_TRUE(runAsync(request, 20));
        ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
        EXPECT_EQ(text(request->responseData()), "through the tunnel");
        EXPECT_EQ(proxy.targets().size() - before, c.tunnels);
    }
}

TEST_F(ProxyTest, CredentialsInTheProxyVariableAnswerTheProxy) {
    struct Case {
        bool digest;
        bool ownCredentials;  // the request's own (right) ones, the variable's wrong
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.digest ? "Digest" : "Basic") + (c.ownCredentials ? ", own" : ""));
        TestProxy proxy(TestProxy::Kind::Connect);
        if (c.digest) {
            proxy.requireDigest("al@ice", "s:cret");
        } else {
            proxy.requireAuthorization("Basic " + platform::Base64::encode("al@ice:s:cret"));
        }
        const std::string userInfo = c.ownCredentials ? "mallory:wrong" : "al%40ice:s%3Acret";
        platform::ProxySettings::setSystemProxySettings(proxySettingsFromVariable(
            "https_proxy", "http://" + userInfo + "@127.0.0.1:" + std::to_string(proxy.port())));
        auto request = get(secretURL());
        if (c.ownCredentials) {
            request->setProxyUsername("al@ice");
            request->setProxyPassword("s:cret");
        }
        ASSERT_TRUE(runAsync(request));
        ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
        EXPECT_EQ(text(request->responseData()), "through the tunnel");
        EXPECT_TRUE(proxy.refusedAuthorizations().empty());
        platform::HTTPClientCore::shared()->closeIdleConnections();
    }
}

}  // namespace
}  // namespace clipora::test
