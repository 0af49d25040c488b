#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/CinevueAppDelegate.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ScreenReader.h"
#include "social/sdk/FBDialog.h"
#include "tests/app/StandinAppTest.h"
#include "tests/social/sdk/SignInAnswer.h"
#include "tools/standin/StandinRules.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

std::shared_ptr<UserDefaults> defaults() { return UserDefaults::standardUserDefaults(); }

// A new process: the defaults are read again from their file.
void relaunchDefaults() { UserDefaults::resetStandardUserDefaults(); }

class AppDelegateTest : public test::StandinAppTest {};

TEST_F(AppDelegateTest, TheStoredHDChoiceSurvivesARelaunch) {
    CinevueAppDelegate::initialize();
    EXPECT_EQ(defaults()->objectForKey(CinevueAppDelegate::kDownloadHDKey), std::optional<Value>(Value(false)));

    defaults()->setBool(true, CinevueAppDelegate::kDownloadHDKey);  // the settings screen
    relaunchDefaults();
    CinevueAppDelegate::initialize();
    EXPECT_TRUE(defaults()->boolForKey(CinevueAppDelegate::kDownloadHDKey));

    defaults()->removeObjectForKey(CinevueAppDelegate::kDownloadHDKey);
    defaults()->setBool(true, CinevueAppDelegate::kInitializeKey);
    CinevueAppDelegate::initialize();
    EXPECT_FALSE(defaults()->objectForKey(CinevueAppDelegate::kDownloadHDKey).has_value());
}

TEST_F(AppDelegateTest, LaunchRestoresAStoredUnexpiredTokenInAPrivateFile) {
    storeSignIn();
    launch();
    EXPECT_TRUE(delegate->canAppContinue());
    EXPECT_TRUE(delegate->fbButton()->isLoggedIn());
    EXPECT_EQ(defaults()->stringForKey(CinevueAppDelegate::kAccessTokenKey), server->accessToken());
    EXPECT_EQ(FileManager::permissions(defaults()->filePath()).value_or(0) & 0077u, 0u);

    // Logging out removes both keys.
    delegate->fbButtonClick(nullptr);
    EXPECT_FALSE(delegate->fbButton()->isLoggedIn());
    EXPECT_FALSE(defaults()->objectForKey(CinevueAppDelegate::kAccessTokenKey));
    EXPECT_FALSE(defaults()->objectForKey(CinevueAppDelegate::kExpirationDateKey));
}

TEST_F(AppDelegateTest, ExpiredOrHalfStoredSessionsStartSignedOutAndKeepTheirKeys) {
    defaults()->setObject(Value("old-token"), CinevueAppDelegate::kAccessTokenKey);
    launch();
    EXPECT_FALSE(delegate->canAppContinue());
    EXPECT_FALSE(delegate->fbButton()->isLoggedIn());
    EXPECT_EQ(defaults()->stringForKey(CinevueAppDelegate::kAccessTokenKey), std::optional<std::string>("old-token"));
    EXPECT_FALSE(defaults()->objectForKey(CinevueAppDelegate::kExpirationDateKey));

    Application::reset();
    defaults()->setObject(Value(Date::now()), CinevueAppDelegate::kExpirationDateKey);
    launch();
    EXPECT_FALSE(delegate->canAppContinue());
    EXPECT_TRUE(defaults()->objectForKey(CinevueAppDelegate::kAccessTokenKey).has_value());
}

TEST_F(AppDelegateTest, TheLoginReturnSignsInAndAnExtendedTokenIsStored) {
    launch();
    const std::string scheme = AppConfig::current().urlScheme();
    auto app = Application::sharedApplication();
    EXPECT_FALSE(app->handleIncomingURL(*URL::fromString("otherapp://authorize#access_token=x")));
    // Not asked for: refused, and the user is told.
    ASSERT_TRUE(app->handleIncomingURL(*URL::fromString(scheme + "://authorize#access_token=abc&expires_in=3600")));
    EXPECT_FALSE(delegate->canAppContinue());
    EXPECT_FALSE(defaults()->objectForKey(CinevueAppDelegate::kAccessTokenKey));
    ASSERT_TRUE(AlertRegistry::topAlert());
    EXPECT_NE(AlertRegistry::topAlert()->message().find("A sign-in answer was refused"), std::string::npos);
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));
    // The answer to the sign-in the application started.
    ASSERT_TRUE(app->handleIncomingURL(*URL::fromString(
        test::answeringSignIn(*delegate->facebook(), scheme + "://authorize#access_token=abc&expires_in=3600"))));
    EXPECT_TRUE(delegate->canAppContinue());
    EXPECT_EQ(defaults()->stringForKey(CinevueAppDelegate::kAccessTokenKey), std::optional<std::string>("abc"));
    EXPECT_EQ(defaults()->dateForKey(CinevueAppDelegate::kExpirationDateKey),
              std::optional<Date>(Date::fromTimeIntervalSinceNow(3600)));

    // The session extends the token: a relaunch must keep the new expiry.
    delegate->facebook()->setExpirationDate(Date::fromTimeIntervalSinceNow(86400 * 60));
    delegate->fbDidExtendTokenExpiresAt("abc", Date::fromTimeIntervalSinceNow(86400 * 60));
    EXPECT_EQ(defaults()->dateForKey(CinevueAppDelegate::kExpirationDateKey),
              std::optional<Date>(Date::fromTimeIntervalSinceNow(86400 * 60)));
}

TEST_F(AppDelegateTest, TheRecommendationPostEscapesItsSettings) {
    auto params = CinevueAppDelegate::recommendationPostParams();
    const std::string links = *params["action_links"].string();
    EXPECT_EQ(links, "[{\"text\":\"Get Clipora\",\"href\":\"" + AppConfig::current().storeLink + "\"}]");
    EXPECT_NE(params["attachment"].string()->find("\",\t\t\t\t\t\t\t   \"description\""), std::string::npos);

    AppConfig config = AppConfig::current();
    config.productName = "Clip \"ora\"\\";
    AppConfig::setCurrent(config);
    params = CinevueAppDelegate::recommendationPostParams();
    EXPECT_NE(params["action_links"].string()->find("Get Clip \\\"ora\\\"\\\\\""), std::string::npos);
}

}  // namespace

namespace {

// "Share on Facebook" of the settings screen ends with its outcome told:
// with the network unreachable the dialog cannot load, and the user reads
// why (and the log keeps it), as the video list's wall post says.
// The dialog's post went out whole and its answer was lost: the application
// may be on the wall, and the user is told to look before sharing again;
// "not shared" stays for a failure before anything went out whole.
TEST_F(AppDelegateTest, ASettingsShareWhoseAnswerWasLostIsToldAsMaybeShared) {
    storeSignIn();
    launch();
    const Error lost = lostConnection(false);
    const Error sent = lostConnection(true);
    struct Case {
        const char* name;
        Error error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"lost after it was sent", sent,
         "The network connection was lost after the application's post was sent: it may be on your wall. Check "
         "before sharing again."},
        {"the mark on a wrapped error", Error("WebKitErrorDomain", 1).withUnderlyingError(sent),
         CinevueAppDelegate::kMayBeSharedMessage},
        {"lost before it went out whole", lost,
         "The application was not shared on Facebook: The network connection was lost."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->dialogDidFailWithError(nullptr, c.error);
        ASSERT_TRUE(AlertRegistry::topAlert());
        EXPECT_EQ(AlertRegistry::topAlert()->title(), "Error");
        EXPECT_EQ(AlertRegistry::topAlert()->message(), c.message);
        ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));
    }
}

TEST_F(AppDelegateTest, TheSettingsShareSaysWhyItFailed) {
    storeSignIn();
    launch();
    std::vector<std::string> logged;
    auto previous = Log::setSink([&logged](const std::string& line) { logged.push_back(line); });
    server->stop();  // nothing answers on the network's hosts any more
    delegate->shareAppOnFacebook();
    ASSERT_TRUE(pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }, 20));
    Log::setSink(previous);
    EXPECT_EQ(AlertRegistry::topAlert()->title(), "Error");
    EXPECT_TRUE(AlertRegistry::topAlert()->message().starts_with(CinevueAppDelegate::kNotSharedMessage))
        << AlertRegistry::topAlert()->message();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.starts_with(CinevueAppDelegate::kNotSharedMessage);
    }));
}

// The dialog answered with the server's error page could not share: closed
// there, the user is told why in an alert ("... HTTP status 503"), as a
// dialog that could not load at all is, and not left with nothing.
TEST_F(AppDelegateTest, TheSettingsShareClosedOnAnErrorPageSaysTheStatus) {
    storeSignIn();
    launch();
    std::string problem;
    auto rules = standin::StandinRules::parse(
        "GET /dialog/stream.publish status=503 title=Error text=\"Service unavailable\"", &problem);
    ASSERT_TRUE(rules) << problem;
    standin::StandinRules::apply(*server, *rules);
    std::vector<std::string> logged;
    auto previous = Log::setSink([&logged](const std::string& line) { logged.push_back(line); });
    delegate->shareAppOnFacebook();
    // The dialog shown last (over the window, on its dimmed background),
    // once its page is in.
    std::shared_ptr<FBDialog> dialog;
    auto pageShown = [&] {
        dialog.reset();
        for (const auto& layer : ScreenReader::activeWindow()->subviews()) {
            if (auto shown = std::dynamic_pointer_cast<FBDialog>(layer)) dialog = shown;
            for (const auto& view : layer->subviews())
                if (auto shown = std::dynamic_pointer_cast<FBDialog>(view)) dialog = shown;
        }
        return dialog && dialog->webView() && !dialog->webView()->isLoading() && dialog->webView()->response();
    };
    const bool loaded = pumpUntil(pageShown, 20);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(AlertRegistry::topAlert());  // the page is the dialog's to show first
    ASSERT_TRUE(dialog->closeButton()->tap());
    const bool told = pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }, 10);
    Log::setSink(previous);
    ASSERT_TRUE(told);
    EXPECT_EQ(AlertRegistry::topAlert()->title(), "Error");
    EXPECT_EQ(AlertRegistry::topAlert()->message(), std::string(CinevueAppDelegate::kNotSharedMessage) +
                                                        "The server answered with HTTP status 503 (service unavailable)");
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line == std::string(CinevueAppDelegate::kNotSharedMessage) +
                           "The server answered with HTTP status 503 (service unavailable)";
    })) << ::testing::PrintToString(logged);
    AlertRegistry::pressButtonAtIndex(0);

    // Closed on the dialog's own page, it is the user's choice: no alert.
    server->clearKnobs();
    delegate->shareAppOnFacebook();
    pumpPending();
    ASSERT_TRUE(pumpUntil(pageShown, 20));
    ASSERT_EQ(dialog->webView()->response()->statusCode(), 200);
    ASSERT_TRUE(dialog->closeButton()->tap());
    pumpPending();
    EXPECT_FALSE(AlertRegistry::topAlert());
}

}  // namespace
