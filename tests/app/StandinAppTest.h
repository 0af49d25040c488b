/*
 * Base fixture for tests that launch the whole application against a StandinServer started afresh
 * for each test. A test may first store a sign-in with storeSignIn, then call launch, which
 * creates the app delegate and hands it to the shared application. menu reads that delegate's root
 * controller, so it needs launch to have run first. The knob helpers build StandinKnob values with
 * a single setting changed.
 */
#pragma once

#include <memory>
#include <string>

#include "app/CinevueAppDelegate.h"
#include "app/OptionListViewController.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Application.h"
#include "tests/app/AppTest.h"
#include "tools/standin/StandinServer.h"

namespace clipora::test {

// The application launched against the stand-in of the social network.
class StandinAppTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        server = std::make_unique<standin::StandinServer>();
        server->start();
    }
    void TearDown() override {
        // The delegate is released before the server stops and before the base teardown runs; the
        // server object itself is destroyed last.
        delegate.reset();
        if (server) server->stop();
        AppTest::TearDown();
        server.reset();
    }

    // The connection lost before the answer came; `sent`: after the
    // request had gone out whole, as the clients mark it.
    static platform::Error lostConnection(bool sent) {
        platform::Error error(std::string(platform::Error::kURLErrorDomain),
                              platform::Error::kURLErrorNetworkConnectionLost,
                              {{std::string(platform::Error::kLocalizedDescriptionKey),
                                platform::Value("The network connection was lost.")}});
        // Only the sent variant carries kRequestSentKey set to true; otherwise the error has just
        // the URL domain, the lost-connection code and its description.
        if (sent) error.setUserInfoValue(std::string(platform::Error::kRequestSentKey), platform::Value(true));
        return error;
    }
    // Stores a valid token of "me", as an earlier sign-in would have.
    void storeSignIn() {
        auto defaults = platform::UserDefaults::standardUserDefaults();
        // The expiration is the distant future, so the stored token does not expire during a test.
        defaults->setObject(platform::Value(server->accessToken()), CinevueAppDelegate::kAccessTokenKey);
        defaults->setObject(platform::Value(platform::Date::distantFuture()), CinevueAppDelegate::kExpirationDateKey);
    }
    void launch() {
        delegate = CinevueAppDelegate::create();
        platform::Application::sharedApplication()->launch(delegate);
    }
    static standin::StandinKnob holdKnob() {
        standin::StandinKnob knob;
        knob.hold = true;
        return knob;
    }
    static standin::StandinKnob statusKnob(int status, int times = -1) {
        standin::StandinKnob knob;
        knob.status = status;
        // times is -1 when the caller gives no count.
        knob.times = times;
        return knob;
    }
    std::shared_ptr<OptionListViewController> menu() const { return delegate->viewController(); }

    std::unique_ptr<standin::StandinServer> server;
    std::shared_ptr<CinevueAppDelegate> delegate;
};

}  // namespace clipora::test
