#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestHome.h"

namespace clipora::test {
namespace {

using platform::ProxyEntry;
using platform::ProxySettings;
using platform::URL;

class ProxySettingsTest : public PlatformTest {
protected:
    void TearDown() override {
        ProxySettings::setSystemProxySettings(nullptr);
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "NO_PROXY", "CLIPORA_PAC_URL", "http_proxy_extra", "HTTP_PROXYX"}) {
            unsetenv(name);
        }
        PlatformTest::TearDown();
    }
    static URL url(const char* text) { return *URL::fromString(text); }
    static ProxyEntry entry(ProxyEntry::Type type, std::string host, std::uint16_t port) {
        return ProxyEntry{type, std::move(host), port, {}};
    }
};

TEST_F(ProxySettingsTest, TakesTheUserAndPasswordOfAProxyURL) {
    struct Case {
        const char* value;
        const char* host;  // null: no account
        std::uint16_t port;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://alice:secret@proxy.test:3128", "proxy.test", 3128, "alice", "secret"},
        {"http://al%40ice:s%3Acr%2Fet%25@Proxy.Test/", "Proxy.Test", 80, "al@ice", "s:cr/et%"},
        {"alice:@proxy.test:3128", "proxy.test", 3128, "alice", ""},
        {"http://proxy.test:3128", nullptr, 0, nullptr, nullptr},
        {"http://alice@proxy.test:3128", nullptr, 0, nullptr, nullptr},
        {"http://alice:bad%zz@proxy.test:3128", nullptr, 0, nullptr, nullptr},
        {"socks5://alice:secret@socks.test:1080", nullptr, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto account = ProxySettings::parseProxyAccount(c.value);
        ASSERT_EQ(account.has_value(), c.host != nullptr);
        if (!account) continue;
        EXPECT_EQ(account->host, c.host);
        EXPECT_EQ(account->port, c.port);
        EXPECT_EQ(account->user, c.user);
        EXPECT_EQ(account->password, c.password);
    }

    setenv("HTTP_PROXY", "http://ann:one@plain.test:3128", 1);
    setenv("https_proxy", "http://bob:two@secure.test:3129", 1);
    auto settings = ProxySettings::systemProxySettings();
    ASSERT_TRUE(settings->accountForProxy("PLAIN.test", 3128));
    EXPECT_EQ(settings->accountForProxy("PLAIN.test", 3128)->user, "ann");
    EXPECT_EQ(settings->accountForProxy("secure.test", 3129)->password, "two");
    EXPECT_FALSE(settings->accountForProxy("secure.test", 3128));
    EXPECT_FALSE(settings->accountForProxy("other.test", 3129));
}

TEST_F(ProxySettingsTest, ParsesProxyValuesFromTheEnvironment) {
    struct Case {
        const char* value;
        std::optional<ProxyEntry> expected;
    };
    const std::vector<Case> cases = {
        {"proxy.test:3128", entry(ProxyEntry::Type::HTTP, "proxy.test", 3128)},
        {"http://user:pw@proxy.test:8080/", entry(ProxyEntry::Type::HTTP, "proxy.test", 8080)},
        {"http://proxy.test", entry(ProxyEntry::Type::HTTP, "proxy.test", 80)},
        {"socks5://10.0.0.1:1081", entry(ProxyEntry::Type::SOCKS, "10.0.0.1", 1081)},
        {"socks5h://[::1]:9050", entry(ProxyEntry::Type::SOCKS, "::1", 9050)},
        {"ftp://proxy.test:21", std::nullopt},
        {"proxy.test:99999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ProxySettings::parseProxyValue(c.value), c.expected);
    }

    setenv("http_proxy", "http://plain.test:3128", 1);
    setenv("HTTPS_PROXY", "secure.test:3129", 1);
    setenv("all_proxy", "socks5://socks.test:1080", 1);
    setenv("no_proxy", "localhost, .internal.test,exact.test:8080", 1);
    auto settings = ProxySettings::systemProxySettings();
    EXPECT_EQ(settings->proxiesForURL(url("http://a.test/")),
              std::vector<ProxyEntry>{entry(ProxyEntry::Type::HTTP, "plain.test", 3128)});
    EXPECT_EQ(settings->proxiesForURL(url("https://a.test/")),
              std::vector<ProxyEntry>{entry(ProxyEntry::Type::HTTPS, "secure.test", 3129)});
    EXPECT_TRUE(settings->proxiesForURL(url("http://localhost:9/")).empty());
    EXPECT_TRUE(settings->proxiesForURL(url("http://deep.internal.test/")).empty());
    EXPECT_TRUE(settings->proxiesForURL(url("http://internal.test/")).empty());
    EXPECT_TRUE(settings->proxiesForURL(url("http://exact.test:8080/")).empty());
    EXPECT_FALSE(settings->proxiesForURL(url("http://exact.test/")).empty());
    EXPECT_FALSE(settings->proxiesForURL(url("http://notinternal.test/")).empty());

    unsetenv("http_proxy");
    EXPECT_EQ(ProxySettings::systemProxySettings()->proxiesForURL(url("http://a.test/")),
              std::vector<ProxyEntry>{entry(ProxyEntry::Type::SOCKS, "socks.test", 1080)});
    setenv("CLIPORA_PAC_URL", "file:///etc/proxy.pac", 1);
    auto pac = ProxySettings::systemProxySettings()->proxiesForURL(url("http://a.test/"));
    ASSERT_EQ(pac.size(), 1u);
    EXPECT_EQ(pac[0].type, ProxyEntry::Type::AutoConfigurationURL);
    EXPECT_EQ(pac[0].pacURL, "file:///etc/proxy.pac");
}

// The environment's settings are parsed once and kept while the environment
// says the same: every change between two calls is still seen, and settings
// handed out earlier keep answering as they did.
TEST_F(ProxySettingsTest, EveryChangeOfTheEnvironmentIsSeenByTheNextCall) {
    struct Step {
        const char* name;
        const char* value;  // null: unset
        const char* proxy;  // the http proxy then in force ("host:port"), null: none
    };
    const Step steps[] = {
        {"http_proxy", "http://one.test:3128", "one.test:3128"},
        {"http_proxy", "http://two.test:3128", "two.test:3128"},  // same length
        {"http_proxy", "http://two.test:3129", "two.test:3129"},  // one byte
        {"HTTP_PROXY", "http://upper.test:80", "two.test:3129"},  // the lower-case name wins
        {"http_proxy", "", "upper.test:80"},                      // empty: the fallback counts
        {"http_proxy_extra", "http://wrong.test:1", "upper.test:80"},
        {"HTTP_PROXY", nullptr, nullptr},
        {"HTTP_PROXYX", "http://wrong.test:2", nullptr},
        {"all_proxy", "socks5://socks.test:1080", "socks.test:1080"},
        {"no_proxy", "a.test", nullptr},
        {"no_proxy", "b.test", "socks.test:1080"},
    };
    const URL target = url("http://a.test/");
    std::shared_ptr<const ProxySettings> earlier;
    std::vector<ProxyEntry> earlierAnswer;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.name) + "=" + (step.value ? step.value : "(unset)"));
        if (step.value)
            setenv(step.name, step.value, 1);
        else
            unsetenv(step.name);
        auto settings = ProxySettings::systemProxySettings();
        auto proxies = settings->proxiesForURL(target);
        if (step.proxy) {
            ASSERT_EQ(proxies.size(), 1u);
            EXPECT_EQ(proxies[0].host + ":" + std::to_string(proxies[0].port), step.proxy);
        } else {
            EXPECT_TRUE(proxies.empty());
        }
        EXPECT_EQ(ProxySettings::systemProxySettings()->proxiesForURL(target), proxies);
        if (earlier) {
            EXPECT_EQ(earlier->proxiesForURL(target), earlierAnswer);
        }
        earlier = settings;
        earlierAnswer = proxies;
    }
}

TEST_F(ProxySettingsTest, EvaluatesPACScriptsInOrderWithinBounds) {
    const char* script = R"(
        function FindProxyForURL(url, host) {
            if (dnsDomainIs(host, ".direct.test")) return "DIRECT";
            if (shExpMatch(url, "https:*")) return "PROXY secure.test:443; DIRECT";
            if (host == "socks.test") return "SOCKS s.test:1080";
            return "PROXY p1.test:8080; PROXY p2.test:8081; DIRECT";
        })";
    auto http = ProxySettings::proxiesForPACScript(script, url("http://www.example.test/x"));
    ASSERT_TRUE(http);
    EXPECT_EQ(*http, (std::vector<ProxyEntry>{entry(ProxyEntry::Type::HTTP, "p1.test", 8080),
                                              entry(ProxyEntry::Type::HTTP, "p2.test", 8081), ProxyEntry{}}));
    auto https = ProxySettings::proxiesForPACScript(script, url("https://www.example.test/"));
    ASSERT_TRUE(https);
    EXPECT_EQ(https->front(), entry(ProxyEntry::Type::HTTPS, "secure.test", 443));
    EXPECT_EQ(*ProxySettings::proxiesForPACScript(script, url("http://socks.test/")),
              std::vector<ProxyEntry>{entry(ProxyEntry::Type::SOCKS, "s.test", 1080)});
    EXPECT_EQ(*ProxySettings::proxiesForPACScript(script, url("http://a.direct.test/")),
              std::vector<ProxyEntry>{ProxyEntry{}});

    struct Bad {
        const char* name;
        std::string script;
    };
    const std::vector<Bad> bad = {
        {"syntax", "function FindProxyForURL(url, host) { return "},
        {"throws", "function FindProxyForURL(url, host) { throw 'no'; }"},
        {"no function", "var x = 1;"},
        {"garbage answer", "function FindProxyForURL(url, host) { return 'WHATEVER'; }"},
        {"endless", "function FindProxyForURL(url, host) { while (true) {} }"},
        {"too large", "//" + std::string(ProxySettings::kMaxPACScriptSize, 'x')},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        std::optional<platform::Error> error;
        EXPECT_FALSE(ProxySettings::proxiesForPACScript(b.script, url("http://a.test/"), &error, 0.5));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), platform::HTTPStreamError::kPACFileError);
    }
}

TEST_F(ProxySettingsTest, ResolvesThroughAPACScriptFromAFileOrAServer) {
    auto path = home() / "proxy.pac";
    std::ofstream(path) << "function FindProxyForURL(url, host) { return 'PROXY from-file.test:3128'; }";
    LoopbackServer server;
    server.server().Get("/proxy.pac", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("function FindProxyForURL(u, h) { return 'SOCKS from-server.test:1080'; }",
                             "application/x-ns-proxy-autoconfig");
    });
    server.start();

    struct Case {
        std::string pacURL;
        std::vector<ProxyEntry> expected;
    };
    const std::vector<Case> cases = {
        {path.string(), {entry(ProxyEntry::Type::HTTP, "from-file.test", 3128)}},
        {"file://" + path.string(), {entry(ProxyEntry::Type::HTTP, "from-file.test", 3128)}},
        {server.url("/proxy.pac"), {entry(ProxyEntry::Type::SOCKS, "from-server.test", 1080)}},
        {server.url("/missing.pac"), {}},
        {(home() / "absent.pac").string(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pacURL);
        auto settings = std::make_shared<ProxySettings>();
        settings->pacURL = c.pacURL;
        ProxySettings::setSystemProxySettings(settings);
        std::mutex mutex;
        std::optional<std::vector<ProxyEntry>> result;
        ProxySettings::resolveProxiesForURL(url("http://www.example.test/"), [&](std::vector<ProxyEntry> entries) {
            std::lock_guard lock(mutex);
            result = std::move(entries);
        });
        ASSERT_TRUE(pumpUntil([&]() {
            std::lock_guard lock(mutex);
            return result.has_value();
        }));
        EXPECT_EQ(*result, c.expected);
    }
}

}  // namespace
}  // namespace clipora::test
