#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/request/RQError.h"
#include "net/request/RQHTTPRequest.h"
#include "net/request/RQProxyResolver.h"
#include "net/request/RQSessionCredentialStore.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/cfnetwork/URLCredentialStorage.h"
#include "platform/cfnetwork/URLProtectionSpace.h"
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

// The system's script is fetched once, for the engine's requests and the
// URL connection's discovery alike.
TEST_F(ProxyTest, TheSystemsScriptIsFetchedOnceForEveryClient) {
    TestProxy proxy(TestProxy::Kind::Connect);
    LoopbackServer scripts;
    std::atomic<int> fetches{0};
    scripts.server().Get("/proxy.pac", [&](const httplib::Request&, httplib::Response& response) {
        ++fetches;
        response.set_content(
            "function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "'; }",
            "application/x-ns-proxy-autoconfig");
    });
    scripts.start();
    auto settings = std::make_shared<platform::ProxySettings>();
    settings->pacURL = scripts.url("/proxy.pac");
    platform::ProxySettings::setSystemProxySettings(settings);

    for (int i = 0; i < 3; ++i) {
        auto request = get(secretURL() + "?n=" + std::to_string(i));
        ASSERT_TRUE(runAsync(request, 20));
        ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
        EXPECT_EQ(text(request->responseData()), "through the tunnel");
        EXPECT_EQ(request->proxyPort(), proxy.port());
    }
    std::optional<std::vector<platform::ProxyEntry>> found;
    std::mutex mutex;
    platform::ProxySettings::resolveProxiesForURL(*platform::URL::fromString(secretURL()),
                                                  [&](std::vector<platform::ProxyEntry> entries) {
                                                      std::lock_guard lock(mutex);
                                                      found = std::move(entries);
                                                  });
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(mutex);
        return found.has_value();
    }));
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().port, proxy.port());
    EXPECT_EQ(fetches.load(), 1);
    // The script server's kept connection, closed before the server goes.
    platform::HTTPClientCore::shared()->closeIdleConnections();
}

// Requests that start while the script's fetch is in flight wait for that
// fetch: the script server holds its answer until every request has asked
// for the script. The fetch carries on for the others when the request that
// started it is cancelled.
TEST_F(ProxyTest, RequestsStartedTogetherWaitForOneFetch) {
    TestProxy proxy(TestProxy::Kind::Connect);
    LoopbackServer scripts;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> fetches{0};
    scripts.server().Get("/proxy.pac", [&](const httplib::Request&, httplib::Response& response) {
        ++fetches;
        {
            std::unique_lock lock(mutex);
            opened.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
        }
        response.set_content(
            "function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "'; }",
            "application/x-ns-proxy-autoconfig");
    });
    scripts.start();

    for (const bool cancelFirst : {false, true}) {
        SCOPED_TRACE(cancelFirst ? "the first request cancelled" : "all requests kept");
        {
            std::lock_guard lock(mutex);
            open = false;
        }
        fetches = 0;
        // New settings: the script is fetched afresh.
        auto settings = std::make_shared<platform::ProxySettings>();
        settings->pacURL = scripts.url("/proxy.pac");
        platform::ProxySettings::setSystemProxySettings(settings);

        std::vector<std::shared_ptr<RQHTTPRequest>> requests;
        for (int i = 0; i < 4; ++i) {
            requests.push_back(get(secretURL() + "?n=" + std::to_string(i)));
            requests.back()->startAsynchronous();
        }
        // A request names its script just before it loads it.
        const bool allAsked = pumpUntil([&] {
            return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->PACurl().has_value(); });
        });
        if (cancelFirst) {
            requests.front()->cancel();
            ASSERT_TRUE(pumpUntil([&] { return requests.front()->isFinished(); }));
            requests.erase(requests.begin());
        }
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
        ASSERT_TRUE(allAsked);
        for (const auto& request : requests) {
            ASSERT_TRUE(pumpUntil([&] { return request->isFinished(); }, 20));
            ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
            EXPECT_EQ(text(request->responseData()), "through the tunnel");
            EXPECT_EQ(request->proxyPort(), proxy.port());
        }
        EXPECT_EQ(fetches.load(), 1);
    }
    platform::HTTPClientCore::shared()->closeIdleConnections();
}

// A script server's moment of trouble (an error page, a captive portal's
// redirect to its own page) is a failed fetch, not a script naming no
// proxy: requests go directly for a minute without asking the server
// again, and the script is fetched once that minute is over, then kept.
TEST_F(ProxyTest, AnErrorPageFromTheScriptServerIsAFailedFetch) {
    TestProxy proxy(TestProxy::Kind::Connect);
    LoopbackServer scripts;
    std::atomic<int> fetches{0};
    std::atomic<bool> redirects{false};
    scripts.server().Get("/proxy.pac", [&](const httplib::Request&, httplib::Response& response) {
        if (fetches++ == 0) {
            if (redirects) {
                response.set_redirect("/portal");
            } else {
                response.status = 503;
                response.set_content("<html><body>Service unavailable</body></html>", "text/html");
            }
            return;
        }
        response.set_content(
            "function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "'; }",
            "application/x-ns-proxy-autoconfig");
    });
    scripts.server().Get("/portal", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><body>Sign in to the network</body></html>", "text/html");
    });
    scripts.start();
    const std::string scriptURL = scripts.url("/proxy.pac");

    struct Case {
        const char* name;
        bool redirect;
        bool synchronous;
    };
    struct Step {
        const char* when;
        double after;  // seconds after the step before
        int fetches;
        bool proxied;  // through the script's proxy
    };
    const Step steps[] = {
        {"the server fails", 0, 1, false},
        {"within the minute", platform::ProxySettings::kPACFailureLifetime / 2, 1, false},
        {"past the minute", platform::ProxySettings::kPACFailureLifetime / 2 + 1, 2, true},
        {"the script kept", platform::ProxySettings::kPACFailureLifetime * 5, 2, true},
    };
    for (const Case c : {Case{"503, asynchronous", false, false}, Case{"503, synchronous", false, true},
                         Case{"a portal's redirect", true, false}}) {
        SCOPED_TRACE(c.name);
        redirects = c.redirect;
        fetches = 0;
        auto settings = std::make_shared<platform::ProxySettings>();
        settings->pacURL = scriptURL;
        platform::ProxySettings::setSystemProxySettings(settings);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.when);
            advanceClock(step.after);
            auto request = get(secretURL());
            if (c.synchronous) {
                request->startSynchronous();
            } else {
                ASSERT_TRUE(runAsync(request, 20));
            }
            ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
            EXPECT_EQ(text(request->responseData()), "through the tunnel");
            EXPECT_EQ(fetches.load(), step.fetches);
            EXPECT_EQ(request->proxyPort(), step.proxied ? proxy.port() : 0);
            if (step.fetches == 1) {
                auto known = platform::ProxySettings::knownPACScript(scriptURL);
                ASSERT_TRUE(known);
                EXPECT_FALSE(known->script) << "kept as the script: " << *known->script;
            }
        }
        platform::HTTPClientCore::shared()->closeIdleConnections();
    }
}

// A script host that takes the connection and never answers is waited for
// by one request (its time-out); the next goes without waiting for it, and
// so does the URL connection's discovery.
TEST_F(ProxyTest, ASilentScriptHostIsWaitedForOnce) {
    // The script's fetch is given up by the request's time-out, which
    // follows the clock.
    useSystemClock();
    RawServer silent(neverReplying());
    auto settings = std::make_shared<platform::ProxySettings>();
    const std::string scriptURL = "http://127.0.0.1:" + std::to_string(silent.port()) + "/proxy.pac";
    settings->pacURL = scriptURL;
    platform::ProxySettings::setSystemProxySettings(settings);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto request = get(secretURL());
        request->setTimeOutSeconds(1);
        ASSERT_TRUE(runAsync(request, 20));
        ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
        EXPECT_EQ(text(request->responseData()), "through the tunnel");
        EXPECT_EQ(silent.connectionsAccepted(), 1u);
    }
    auto known = platform::ProxySettings::knownPACScript(scriptURL);
    ASSERT_TRUE(known) << "the failed fetch is not remembered";
    EXPECT_FALSE(known->script);

    std::atomic<bool> answered{false};
    platform::ProxySettings::resolveProxiesForURL(*platform::URL::fromString(secretURL()),
                                                  [&](std::vector<platform::ProxyEntry> entries) {
                                                      EXPECT_TRUE(entries.empty());
                                                      answered = true;
                                                  });
    ASSERT_TRUE(pumpUntil([&] { return answered.load(); }));
    EXPECT_EQ(silent.connectionsAccepted(), 1u);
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

bool sawField(const std::vector<std::string>& heads, const std::string& field) {
    for (const auto& head : heads)
        if (head.find("\r\n" + field + ":") != std::string::npos) return true;
    return false;
}

TEST_F(ProxyTest, AProxysRefusalOfTheTunnelIsNeverTheServersAnswer) {
    // Whoever answers the CONNECT in clear may write anything; none of it
    // may pass for what the https server said.
    struct Case {
        const char* name;
        std::string reply;
        std::int64_t code;  // of the request's error
    };
    const std::string planted = "Set-Cookie: sid=planted; Path=/; Secure\r\n";
    const std::string page = "the attacker's page";
    const std::string length = "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
    const std::vector<Case> cases = {
        {"302", "HTTP/1.1 302 Found\r\nLocation: http://attacker.test/\r\n" + planted + length + page,
         RQError::kConnectionFailure},
        {"403", "HTTP/1.1 403 Forbidden\r\n" + planted + length + page, RQError::kConnectionFailure},
        {"407",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n" + planted + length +
             page,
         RQError::kAuthenticationNeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProxy proxy(TestProxy::Kind::Connect);
        proxy.refuseWith(c.reply);
        auto delegate = std::make_shared<RequestRecorder>();
        auto request = get(secretURL());
        request->setDelegate(delegate);
        request->setProxyHost("127.0.0.1");
        request->setProxyPort(proxy.port());
        request->setShouldPresentProxyAuthenticationDialog(false);
        ASSERT_TRUE(runAsync(request));
        ASSERT_TRUE(request->error());
        EXPECT_TRUE(RQError::is(*request->error(), c.code)) << request->error()->localizedDescription();
        if (c.code == RQError::kConnectionFailure) {
            auto underlying = request->error()->underlyingError();
            ASSERT_TRUE(underlying);
            EXPECT_EQ(underlying->code(), platform::HTTPStreamError::kHTTPSProxyConnectionFailure);
        }
        EXPECT_EQ(request->redirectCount(), 0);
        EXPECT_FALSE(delegate->saw("delegate:redirected"));
        EXPECT_FALSE(delegate->saw("delegate:headers"));
        const auto body = request->responseData();
        EXPECT_TRUE(!body || body->empty()) << text(body);
        EXPECT_TRUE(platform::HTTPCookieStorage::sharedHTTPCookieStorage()
                        ->cookiesForURL(*platform::URL::fromString(secretURL()))
                        .empty());
        EXPECT_EQ(proxy.targets().size(), 1u);
    }
}

TEST_F(ProxyTest, A407FromAServerReachedWithoutAProxyIsItsOwnAnswer) {
    // A server, not a proxy, asks for proxy credentials: it gets none, and
    // nothing of the exchange is kept as a proxy's.
    RawServer server([](RawServer::Connection& c) {
        while (!c.readRequest().empty())
            c.send(
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"mine\"\r\n"
                "Content-Length: 4\r\n\r\nnope");
    });
    auto delegate = std::make_shared<RequestRecorder>();
    delegate->onProxyAuthentication = [](RQHTTPRequest& request) { request.cancelAuthentication(); };
    auto request = get(server.url("/"));
    request->setDelegate(delegate);
    request->setProxyUsername(std::string("proxyuser"));
    request->setProxyPassword(std::string("proxypass"));
    ASSERT_TRUE(runAsync(request));
    ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
    EXPECT_EQ(request->responseStatusCode(), 407);
    EXPECT_EQ(text(request->responseData()), "nope");
    EXPECT_FALSE(delegate->saw("delegate:proxyAuthenticationNeeded"));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(sawField(server.requests(), "Proxy-Authorization"));
    EXPECT_TRUE(RQSessionCredentialStore::shared().records(RQSessionCredentialStore::Side::Proxy).empty());

    // Nor does a later server get anything up front.
    RawServer later([](RawServer::Connection& c) {
        while (!c.readRequest().empty()) c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    auto next = get(later.url("/"));
    ASSERT_TRUE(runAsync(next));
    EXPECT_EQ(text(next->responseData()), "ok");
    EXPECT_FALSE(sawField(later.requests(), "Proxy-Authorization"));
}

TEST_F(ProxyTest, CredentialsGivenForOneProxyOfTheScriptNeverGoToTheNext) {
    // Entry A asks for a password and gets it; when A is gone, the request
    // goes on to entry B, which is another party.
    const std::string expected = "Basic " + platform::Base64::encode("ann:pw-for-a");
    auto a = std::make_unique<RawServer>([expected](RawServer::Connection& c) {
        for (std::string head = c.readRequest(); !head.empty(); head = c.readRequest()) {
            if (head.find("Proxy-Authorization: " + expected + "\r\n") == std::string::npos) {
                c.send(
                    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"a\"\r\n"
                    "Content-Length: 0\r\n\r\n");
            } else {
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nvia A");
            }
        }
    });
    RawServer b([](RawServer::Connection& c) {
        while (!c.readRequest().empty()) c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nvia B");
    });
    platform::ProxySettings::setSystemProxySettings(proxyScriptSettings(
        home() / "two.pac",
        "PROXY 127.0.0.1:" + std::to_string(a->port()) + "; PROXY 127.0.0.1:" + std::to_string(b.port())));
    RQProxyResolver::shared().clear();

    auto first = get("http://origin.example.test/page");
    first->setProxyUsername(std::string("ann"));
    first->setProxyPassword(std::string("pw-for-a"));
    ASSERT_TRUE(runAsync(first, 20));
    ASSERT_FALSE(first->error()) << first->error()->localizedDescription();
    EXPECT_EQ(text(first->responseData()), "via A");
    ASSERT_FALSE(RQSessionCredentialStore::shared().records(RQSessionCredentialStore::Side::Proxy).empty());

    a.reset();
    platform::HTTPClientCore::shared()->closeIdleConnections();
    auto second = get("http://origin.example.test/page");
    ASSERT_TRUE(runAsync(second, 20));
    ASSERT_FALSE(second->error()) << second->error()->localizedDescription();
    EXPECT_EQ(text(second->responseData()), "via B");
    ASSERT_EQ(b.requests().size(), 1u);
    EXPECT_FALSE(sawField(b.requests(), "Proxy-Authorization"));
}

TEST_F(ProxyTest, CredentialsFromTheEnvironmentAreNeverStored) {
    TestProxy proxy(TestProxy::Kind::Connect);
    proxy.requireAuthorization("Basic " + platform::Base64::encode("env:from-env"));
    platform::ProxySettings::setSystemProxySettings(
        proxySettingsFromVariable("https_proxy", "http://env:from-env@127.0.0.1:" + std::to_string(proxy.port())));
    auto request = get(secretURL());
    request->setUseKeychainPersistence(true);
    ASSERT_TRUE(runAsync(request));
    ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
    EXPECT_EQ(text(request->responseData()), "through the tunnel");
    EXPECT_TRUE(RQSessionCredentialStore::shared().records(RQSessionCredentialStore::Side::Proxy).empty());
    EXPECT_FALSE(RQSessionCredentialStore::permanentProxyCredential("127.0.0.1", proxy.port(), "test proxy"));
    EXPECT_TRUE(platform::URLCredentialStorage::sharedCredentialStorage()->allCredentials().empty());
}

}  // namespace
}  // namespace clipora::test
