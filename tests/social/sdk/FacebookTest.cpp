/*
 * Tests the session's sign-in, token and request handling against the test platform. Each test
 * starts from SetUp's session for app id "123" with suffix "movara", wired to a SessionRecorder
 * whose events list records delegate callbacks as strings. authorize picks where to send the user:
 * the network's app through fbauth2 or fbauth, the browser, or the in-app dialog. handleOpenURL
 * reads the returned URL and accepts only the answer to the sign-in under way. Tests clear the
 * recorded events just before the step they check, and read opened URLs back from the shared
 * Application.
 */
#include "social/sdk/Facebook.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Text.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "social/sdk/FBLoginDialog.h"
#include "tests/social/sdk/SdkTest.h"

namespace clipora {
namespace {

using platform::Application;
using platform::Date;
using platform::URL;
using platform::Value;

// SdkTest supplies window_ and advanceClock, which the tests below use.
class FacebookTest : public test::SdkTest {
protected:
    void SetUp() override {
        // The base setup runs before the session is made.
        SdkTest::SetUp();
        delegate_ = std::make_shared<test::SessionRecorder>();
        // The session's return scheme is "fb", then the app id, then the suffix, giving
        // fb123movara. Cases using fb124movara or plain fb123 are not taken as returns.
        session_ = Facebook::initWithAppIdUrlSchemeSuffixAndDelegate("123", "movara", delegate_);
    }

    // Collects the absolute strings of every URL the shared application was asked to open, in
    // order. The list grows across authorize calls within a test, so a second sign-in's URL is
    // found at index 1.
    std::vector<std::string> openedURLs() const {
        std::vector<std::string> urls;
        for (const auto& url : Application::sharedApplication()->openedURLs()) urls.push_back(url.absoluteString());
        return urls;
    }

    // Shared so the same recorder can be handed to logout and to a second session.
    std::shared_ptr<test::SessionRecorder> delegate_;
    std::shared_ptr<Facebook> session_;
};

// Table-driven checks of how a returned URL becomes a token, an expiry and delegate events.
TEST_F(FacebookTest, ReturnByURL) {
    // Taken once; the exact equality checks against it expect the clock not to move while the loop
    // runs.
    const Date now = Date::now();
    // events is the exact list the delegate should record; token and expiry are what the session
    // should hold afterwards, with nullopt meaning unset.
    struct Case {
        std::string url;
        bool handled;
        std::vector<std::string> events;
        std::optional<std::string> token;
        std::optional<Date> expiry;
    };
    // expires_in=0 or no expires_in yields distantFuture, and n seconds yields now plus n (3600
    // gives now+3600). Failures that read as cancelled (an empty token, a bare access_denied, or
    // nothing at all) report "notLogin cancelled". Other failures report plain "notLogin". URLs
    // outside the session's scheme are not handled and record nothing.
    const std::vector<Case> cases = {
        {"fb123movara://authorize#access_token=T&expires_in=0", true, {"login"}, "T", Date::distantFuture()},
        {"fb123movara://authorize#access_token=T&expires_in=3600", true, {"login"}, "T", now.addingTimeInterval(3600)},
        // The fragment wins over the query.
        {"fb123movara://authorize?access_token=Q&expires_in=0#expires_in=60&access_token=F",
         true,
         {"login"},
         "F",
         now.addingTimeInterval(60)},
        // No lifetime: a token that does not expire, as from the dialog.
        {"fb123movara://authorize#access_token=T", true, {"login"}, "T", Date::distantFuture()},
        // Values keep their own "=" and lose their escapes.
        {"fb123movara://authorize#access_token=a=b%3D%3D&expires_in=0&junk",
         true,
         {"login"},
         "a=b==",
         Date::distantFuture()},
        // A lifetime that is not a number refuses the login.
        {"fb123movara://authorize#access_token=T&expires_in=soon", true, {"notLogin"}, std::nullopt, std::nullopt},
        {"fb123movara://authorize#access_token=T&expires_in=-5", true, {"notLogin"}, std::nullopt, std::nullopt},
        // An empty token is no token, as in the login dialog.
        {"fb123movara://authorize#access_token=&expires_in=0",
         true,
         {"notLogin cancelled"},
         std::nullopt,
         std::nullopt},
        {"fb123movara://authorize#access_token=&error=other", true, {"notLogin"}, std::nullopt, std::nullopt},
        {"fb123movara://authorize?error=access_denied", true, {"notLogin cancelled"}, std::nullopt, std::nullopt},
        {"fb123movara://authorize?error=access_denied&error_code=200", true, {"notLogin"}, std::nullopt, std::nullopt},
        {"fb123movara://authorize?error=other", true, {"notLogin"}, std::nullopt, std::nullopt},
        {"fb123movara://authorize", true, {"notLogin cancelled"}, std::nullopt, std::nullopt},
        {"fb124movara://authorize#access_token=T", false, {}, std::nullopt, std::nullopt},
        {"fb123://authorize#access_token=T", false, {}, std::nullopt, std::nullopt},
        {"https://web.social.test/authorize#access_token=T", false, {}, std::nullopt, std::nullopt},
    };
    // Clearing token and expiry keeps one case's result from leaking into the next.
    for (const auto& c : cases) {
        session_->setAccessToken(std::nullopt);
        session_->setExpirationDate(std::nullopt);
        // The session's own returns answer a sign-in it started.
        const std::string text = c.handled ? test::answeringSignIn(*session_, c.url) : c.url;
        // Cleared after answeringSignIn, so only events raised by handleOpenURL are compared.
        delegate_->events.clear();
        auto url = URL::fromString(text);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(session_->handleOpenURL(*url), c.handled) << c.url;
        EXPECT_EQ(delegate_->events, c.events) << c.url;
        EXPECT_EQ(session_->accessToken(), c.token) << c.url;
        EXPECT_EQ(session_->expirationDate(), c.expiry) << c.url;
        // A stored token must make the session valid and stamp the update time with the test's
        // now.
        if (c.token) {
            EXPECT_TRUE(session_->isSessionValid()) << c.url;
            EXPECT_EQ(session_->lastAccessTokenUpdate(), now);
        }
    }
}

// A return to the application's scheme is taken only as the answer to the
// sign-in under way: anyone may open the scheme with a token of their own.
TEST_F(FacebookTest, AReturnNobodyAskedForIsRefusedAndChangesNothing) {
    session_->setAccessToken("MINE");
    session_->setExpirationDate(Date::distantFuture());
    const std::string forged = "fb123movara://authorize#access_token=EVIL&expires_in=0";
    struct Case {
        const char* what;
        bool signInUnderWay;
        // Built from the pending state, so cases can send near misses such as the state plus "0"
        // or the state with its last character dropped.
        std::function<std::string(const std::string& state)> url;
    };
    const std::vector<Case> cases = {
        {"no sign-in under way", false, [&](const std::string&) { return forged; }},
        {"no state", true, [&](const std::string&) { return forged; }},
        {"another state", true, [&](const std::string& state) { return forged + "&state=" + state + "0"; }},
        {"the state cut short", true,
         [&](const std::string& state) { return forged + "&state=" + state.substr(0, state.size() - 1); }},
        {"the state in the query, which is not read", true,
         [&](const std::string& state) { return "fb123movara://authorize?state=" + state + "#access_token=EVIL"; }},
        // Answers without a token are refused too: they would end the sign-in
        // under way or start another one.
        {"a denial", true,
         [](const std::string&) { return std::string("fb123movara://authorize?error=access_denied"); }},
        {"a service disabled", true,
         [](const std::string&) { return std::string("fb123movara://authorize?error=service_disabled&state=x"); }},
    };
    for (const auto& c : cases) {
        // A sign-in is started only when none is pending, so all such cases share one state. The
        // first case runs with none pending and an empty state.
        if (c.signInUnderWay && !session_->pendingAuthorizationState()) session_->authorize({});
        const std::string state = session_->pendingAuthorizationState().value_or("");
        delegate_->events.clear();
        // Still true when refused, because the URL is in the app's own scheme.
        EXPECT_TRUE(session_->handleOpenURL(*URL::fromString(c.url(state)))) << c.what;
        EXPECT_EQ(delegate_->events, std::vector<std::string>{"refused"}) << c.what;
        EXPECT_EQ(session_->accessToken(), "MINE") << c.what;
        EXPECT_EQ(session_->expirationDate(), Date::distantFuture()) << c.what;
        // The sign-in under way still waits for its own answer.
        EXPECT_EQ(session_->pendingAuthorizationState().value_or(""), state) << c.what;
        // No dialog shows that even the service_disabled answer started no retry.
        EXPECT_FALSE(session_->loginDialog()) << c.what;
    }

    // Its own answer is taken, once.
    const std::string answer =
        test::answeringSignIn(*session_, "fb123movara://authorize#access_token=NEW&expires_in=0");
    delegate_->events.clear();
    // Accepting the answer clears the pending state.
    EXPECT_TRUE(session_->handleOpenURL(*URL::fromString(answer)));
    EXPECT_EQ(session_->accessToken(), "NEW");
    EXPECT_FALSE(session_->pendingAuthorizationState());
    session_->setAccessToken("MINE");
    // Replaying the same answer now finds no sign-in waiting and is refused. The token stays
    // "MINE", giving events "login" then "refused".
    EXPECT_TRUE(session_->handleOpenURL(*URL::fromString(answer)));
    EXPECT_EQ(session_->accessToken(), "MINE");
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"login", "refused"}));
}

// Each authorize replaces the pending state with a fresh 32-character one.
TEST_F(FacebookTest, EachSignInSendsAStateOfItsOwn) {
    session_->authorize({});
    const auto first = session_->pendingAuthorizationState();
    session_->authorize({});
    const auto second = session_->pendingAuthorizationState();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 32u);
    EXPECT_NE(*first, *second);
    // A sign-in that ends without an answer leaves none waiting.
    session_->abandonPendingAuthorization();
    EXPECT_FALSE(session_->pendingAuthorizationState());
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"notLogin cancelled"});
    session_->abandonPendingAuthorization();
    EXPECT_EQ(delegate_->events.size(), 1u);

    // The in-app dialog is no hand-over: it answers by itself.
    platform::Device::currentDevice()->setMultitaskingSupported(false);
    session_->authorize({});
    ASSERT_TRUE(session_->loginDialog());
    session_->abandonPendingAuthorization();
    EXPECT_TRUE(session_->pendingAuthorizationState());
    EXPECT_EQ(delegate_->events.size(), 1u);
    session_->loginDialog()->dismiss(false);
}

// The last duplicate key wins (a=0&a=1 gives "1"). Escapes are decoded, a value keeps any "="
// after the first, an empty value is kept as "", and a key without "=" is dropped.
TEST_F(FacebookTest, ParsesReturnedParameters) {
    Value::Dictionary expected{{"a", Value("1")}, {"b", Value("x y=z")}, {"c", Value("")}};
    EXPECT_EQ(Facebook::parseURLParams("a=0&a=1&b=x%20y=z&c=&novalue"), expected);
}

// Validity needs both a token and an expiry strictly after now; an expiry equal to now is invalid.
TEST_F(FacebookTest, ValidityNeedsAnExpiryLaterThanNow) {
    EXPECT_FALSE(session_->isSessionValid());
    session_->setAccessToken("T");
    EXPECT_FALSE(session_->isSessionValid());
    session_->setExpirationDate(Date::now());
    EXPECT_FALSE(session_->isSessionValid());
    session_->setExpirationDate(Date::now().addingTimeInterval(1));
    EXPECT_TRUE(session_->isSessionValid());
    session_->setAccessToken(std::nullopt);
    EXPECT_FALSE(session_->isSessionValid());
}

TEST_F(FacebookTest, SignInHandsOverToTheNetworksAppWhenItIsInstalled) {
    auto app = Application::sharedApplication();
    app->registerURLSchemeHandler("fbauth", [](const URL&) { return true; });
    app->registerURLSchemeHandler("fbauth2", [](const URL&) { return true; });
    session_->authorize({"read_stream", "user_videos"});
    ASSERT_TRUE(session_->pendingAuthorizationState());
    EXPECT_EQ(openedURLs(), std::vector<std::string>{
                                "fbauth2://authorize?client_id=123&display=touch&local_client_id=movara&redirect_uri="
                                "fbconnect%3A%2F%2Fsuccess&scope=read_stream%2Cuser_videos&sdk=ios&state=" +
                                *session_->pendingAuthorizationState() + "&type=user_agent"});
    EXPECT_FALSE(session_->loginDialog());

    // The session without a suffix opens fbauth instead and sends no local_client_id, though
    // fbauth2 is still registered.
    auto plain = Facebook::initWithAppIdAndDelegate("123", delegate_);
    plain->authorize({});
    ASSERT_EQ(openedURLs().size(), 2u);
    EXPECT_EQ(openedURLs()[1],
              "fbauth://"
              "authorize?client_id=123&display=touch&redirect_uri=fbconnect%3A%2F%2Fsuccess&sdk=ios&state=" +
                  plain->pendingAuthorizationState().value_or("") + "&type=user_agent");
}

TEST_F(FacebookTest, SignInFallsBackToTheBrowser) {
    session_->authorize({"user_videos"});
    EXPECT_EQ(openedURLs(),
              std::vector<std::string>{
                  "https://web.social.test/dialog/oauth?client_id=123&display=touch&local_client_id=movara&"
                  "redirect_uri=fb123movara%3A%2F%2Fauthorize&scope=user_videos&sdk=ios&state=" +
                  session_->pendingAuthorizationState().value_or("") + "&type=user_agent"});
    EXPECT_FALSE(session_->loginDialog());
}

TEST_F(FacebookTest, SignInWithoutMultitaskingUsesTheInAppDialog) {
    // Both multitasking off and unknown (nullopt) lead to the dialog, even with fbauth2 available,
    // and nothing is opened.
    for (std::optional<bool> multitasking : {std::optional<bool>(false), std::optional<bool>()}) {
        platform::Device::currentDevice()->setMultitaskingSupported(multitasking);
        Application::sharedApplication()->registerURLSchemeHandler("fbauth2", [](const URL&) { return true; });
        session_->authorize({"user_videos"});
        EXPECT_TRUE(openedURLs().empty());
        auto dialog = session_->loginDialog();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(dialog->loadingURL());
        EXPECT_EQ(dialog->loadingURL()->absoluteString(),
                  "https://web.social.test/dialog/oauth?client_id=123&display=touch&local_client_id=movara&"
                  "redirect_uri=fbconnect%3A%2F%2Fsuccess&scope=user_videos&sdk=ios&state=" +
                      session_->pendingAuthorizationState().value_or("") + "&type=user_agent");
        EXPECT_TRUE(dialog->isDescendantOfView(window_));
        // Dismissed each round, before the next authorize shows another dialog.
        dialog->dismiss(false);
    }
}

// After an app hand-over, service_disabled_use_browser retries the sign-in in the browser, seen as
// the second opened URL.
TEST_F(FacebookTest, ServiceDisabledRetriesWithoutTheApp) {
    auto app = Application::sharedApplication();
    app->registerURLSchemeHandler("fbauth2", [](const URL&) { return true; });
    session_->authorize({});
    ASSERT_EQ(openedURLs().size(), 1u);
    EXPECT_TRUE(session_->handleOpenURL(*URL::fromString(
        test::answeringSignIn(*session_, "fb123movara://authorize?error=service_disabled_use_browser"))));
    ASSERT_EQ(openedURLs().size(), 2u);
    EXPECT_TRUE(platform::Text::hasPrefix(openedURLs()[1], "https://web.social.test/dialog/oauth?"));

    // The retry is a sign-in of its own, with its own state.
    EXPECT_TRUE(session_->handleOpenURL(
        *URL::fromString(test::answeringSignIn(*session_, "fb123movara://authorize?error=service_disabled"))));
    // A service_disabled answer to the browser retry opens no URL and shows the in-app dialog,
    // with no delegate event.
    EXPECT_EQ(openedURLs().size(), 2u);
    ASSERT_TRUE(session_->loginDialog());
    EXPECT_TRUE(delegate_->events.empty());
    session_->loginDialog()->dismiss(false);
}

// Logout clears token and expiry and always tells the session's own delegate. A different delegate
// passed in is told as well, but the session's own delegate passed in is told only once.
TEST_F(FacebookTest, LogoutTellsEachDelegateOnce) {
    session_->setAccessToken("T");
    session_->setExpirationDate(Date::distantFuture());
    session_->logout(delegate_);
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"logout"});
    EXPECT_FALSE(session_->accessToken());
    EXPECT_FALSE(session_->expirationDate());

    auto other = std::make_shared<test::SessionRecorder>();
    session_->logout(other);
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"logout", "logout"}));
    EXPECT_EQ(other->events, std::vector<std::string>{"logout"});
}

// The token comes from a sign-in, so its update time is set. At 23h59m extension is not yet due,
// at 24h it is, and an expiry of now makes the session invalid, so it is not due again.
TEST_F(FacebookTest, ExtensionNeedsAValidTokenTwentyFourHoursOld) {
    session_->handleOpenURL(
        *URL::fromString(test::answeringSignIn(*session_, "fb123movara://authorize#access_token=T&expires_in=0")));
    ASSERT_EQ(session_->accessToken(), "T");
    advanceClock(23 * 3600 + 59 * 60);
    EXPECT_FALSE(session_->shouldExtendAccessToken());
    advanceClock(60);
    EXPECT_TRUE(session_->shouldExtendAccessToken());
    session_->setExpirationDate(Date::now());
    EXPECT_FALSE(session_->shouldExtendAccessToken());
}

TEST_F(FacebookTest, ExtensionRepliesOfTheWrongShapeKeepTheToken) {
    session_->setAccessToken("OLD");
    session_->setExpirationDate(Date::distantFuture());
    // Each reply lacks a usable shape: not a dictionary, a missing token or expiry, a token that
    // is not text, or an expiry that is not a number.
    const std::vector<Value> bad = {
        Value::makeArray({Value("x")}),
        Value("text"),
        Value::makeDictionary({{"access_token", Value("N")}}),
        Value::makeDictionary({{"expires_at", Value(5)}}),
        Value::makeDictionary({{"access_token", Value::makeArray()}, {"expires_at", Value(5)}}),
        Value::makeDictionary({{"access_token", Value("N")}, {"expires_at", Value("soon")}}),
    };
    // The extension just started (replies are handed in by hand, so the
    // earlier ones stay in the session's set).
    std::set<std::shared_ptr<FBRequest>> seen;
    // Starts an extension and returns its request, skipping any already seen, since earlier
    // requests stay in requests().
    auto extend = [&] {
        session_->extendAccessToken();
        EXPECT_TRUE(session_->isExtendingAccessToken());
        for (const auto& request : session_->requests())
            if (platform::Text::contains(request->url(), Facebook::kExtendTokenMethod) && seen.insert(request).second)
                return request;
        ADD_FAILURE() << "no extension request";
        return std::shared_ptr<FBRequest>();
    };
    for (const auto& reply : bad) {
        // Each malformed reply ends the extension, keeps "OLD" and raises no event.
        session_->requestDidLoad(extend(), test::documentOf(reply).root());
        EXPECT_FALSE(session_->isExtendingAccessToken()) << reply.description();
        EXPECT_EQ(session_->accessToken(), "OLD") << reply.description();
    }
    EXPECT_TRUE(delegate_->events.empty());

    // A reply of no extension under way (one that was let go) is nobody's.
    auto letGo = extend();
    // A failure ends the extension, so a later reply to that request is ignored.
    session_->requestDidFailWithError(letGo, platform::Error("x", 1));
    EXPECT_FALSE(session_->isExtendingAccessToken());
    session_->requestDidLoad(
        letGo,
        test::documentOf(Value::makeDictionary({{"access_token", Value("N")}, {"expires_at", Value(0)}})).root());
    EXPECT_EQ(session_->accessToken(), "OLD");
    // Nor is the reply for a token the session no longer holds.
    auto ofOld = extend();
    // Swapping the token while the extension waits makes its reply ignored, and the extension
    // ends.
    session_->setAccessToken("RESTORED");
    session_->requestDidLoad(
        ofOld,
        test::documentOf(Value::makeDictionary({{"access_token", Value("N")}, {"expires_at", Value(0)}})).root());
    EXPECT_EQ(session_->accessToken(), "RESTORED");
    EXPECT_FALSE(session_->isExtendingAccessToken());
    EXPECT_TRUE(delegate_->events.empty());

    // expires_at 0 is read as an expiry that never comes.
    session_->requestDidLoad(
        extend(),
        test::documentOf(Value::makeDictionary({{"access_token", Value("N")}, {"expires_at", Value(0)}})).root());
    EXPECT_EQ(session_->expirationDate(), Date::distantFuture());
    // An absolute time as a text of digits is read as the number.
    session_->requestDidLoad(
        extend(),
        test::documentOf(Value::makeDictionary({{"access_token", Value("M")}, {"expires_at", Value("1400000000")}}))
            .root());
    EXPECT_EQ(session_->accessToken(), "M");
    EXPECT_EQ(session_->expirationDate(), Date::fromTimeIntervalSince1970(1400000000));
    EXPECT_EQ(session_->lastAccessTokenUpdate(), Date::now());
    // Only the two accepted replies raised "extended", and the delegate saw the last token.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"extended", "extended"}));
    EXPECT_EQ(delegate_->extendedToken, "M");
}

TEST_F(FacebookTest, RequestWithoutMethodIsRefused) {
    // Parameters with no method give no request, and none is added to requests().
    EXPECT_EQ(session_->requestWithParamsAndDelegate({{"query", Value("x")}}, {}), nullptr);
    EXPECT_TRUE(session_->requests().empty());
}

}  // namespace
}  // namespace clipora
