// Where the device program sends the system's hosts: to the stand-in, past
// any proxy the environment names.

#include <gtest/gtest.h>

#include <memory>

#include "app/AppConfig.h"
#include "platform/cfnetwork/HostResolver.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/foundation/URL.h"
#include "tests/app/AppTest.h"
#include "tools/clipora/StandinRoute.h"

namespace clipora::test {
namespace {

using platform::HostResolver;
using platform::ProxySettings;
using platform::URL;

// A fixture over AppTest whose teardown undoes the global state the route puts in place, so that
// one test's host overrides and proxy settings do not reach the next test.
class StandinRouteTest : public AppTest {
protected:
    void TearDown() override {
        // The overrides are removed by the same name list the route maps, so a host added to that
        // list is cleaned up here as well.
        for (const auto& name : device::standinHostNames()) HostResolver::removeOverride(name);
        // Null clears the system proxy settings that the first test installs.
        ProxySettings::setSystemProxySettings(nullptr);
        AppTest::TearDown();
    }
};

TEST_F(StandinRouteTest, TheStandinsHostsAreMappedAndBypassTheEnvironmentsProxy) {
    // A proxy for the outside world, as https_proxy=... gives it.
    auto outside = std::make_shared<ProxySettings>();
    // The proxy address is only read, never connected to: the test checks only which URLs it would
    // be chosen for.
    outside->httpsProxy = ProxySettings::parseProxyValue("http://127.0.0.1:9");
    // The environment's own bypass entry, which must still hold after the route is set.
    outside->noProxy = {"intranet.test"};
    ProxySettings::setSystemProxySettings(outside);
    AppConfig config = AppConfig::current();
    config.versionsListURL = AppConfig::defaults().versionsListURL;
    config.updateListURL = AppConfig::defaults().updateListURL;
    AppConfig::setCurrent(config);

    // The port checks below show which is which: port 443 is mapped to 4321 and port 80 to 4380.
    device::routeToStandin(4321, 4380);
    auto settings = ProxySettings::systemProxySettings();
    for (const char* address : {"https://rest.social.test/method/fql.query", "https://web.social.test/login.php",
                                "https://www.social.test/home.php", "https://files.clipora.test/Versions.plist",
                                "https://files.clipora.test/Updates.plist", "http://click.affiliate.test/fs-bin/click",
                                "http://itunes.store.test/WebObjects/MZStore.woa/wa/viewContentsUserReviews"}) {
        // An empty proxy list means the URL is reached directly, past the environment's proxy.
        EXPECT_TRUE(settings->proxiesForURL(*URL::fromString(address)).empty()) << address;
        const auto url = *URL::fromString(address);
        // TLS on the stand-in's port, plain http on its redirect to https.
        auto mapped = HostResolver::overrideFor(url.host(), 443);
        ASSERT_TRUE(mapped) << address;
        EXPECT_EQ(mapped->port(), 4321);
        mapped = HostResolver::overrideFor(url.host(), 80);
        ASSERT_TRUE(mapped) << address;
        EXPECT_EQ(mapped->port(), 4380);
    }
    // Everything else still goes through the proxy; its own bypass stays.
    EXPECT_EQ(settings->proxiesForURL(*URL::fromString("https://elsewhere.test/")).size(), 1u);
    // intranet.test was bypassed by the environment's noProxy before the route, and stays
    // bypassed.
    EXPECT_TRUE(settings->proxiesForURL(*URL::fromString("https://intranet.test/")).empty());
    EXPECT_FALSE(AppConfig::current().versionsListURL.empty());
}

TEST_F(StandinRouteTest, WithoutAStandinTheMakersListsAreNotAskedFor) {
    device::routeToStandin(0);
    EXPECT_TRUE(AppConfig::current().versionsListURL.empty());
    EXPECT_TRUE(AppConfig::current().updateListURL.empty());
    // The host that serves both lists in the first test gets no override here.
    EXPECT_FALSE(HostResolver::overrideFor("files.clipora.test", 443));
}

}  // namespace
}  // namespace clipora::test
