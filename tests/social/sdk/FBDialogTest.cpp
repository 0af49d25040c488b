/*
 * Drives the web dialog and its login subclass through the calls a web view and a user would make.
 * A dialog is built from a URL and parameters and shown in the test window, then fed navigations,
 * load failures, close-button taps, keyboard and orientation changes. The navigate helper wraps a
 * URL in a request and returns the dialog's answer on whether the web view may load it; false
 * means the dialog dealt with the URL itself. Each test compares what a recording delegate heard,
 * in order, and checks whether the dialog is still in the window. The last tests reach dialogs
 * through the session, which builds their parameters and picks the dialog kind.
 */
#include "social/sdk/FBDialog.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/InvalidArgumentException.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Keyboard.h"
#include "platform/uikit/Screen.h"
#include "social/sdk/FBFrictionlessRequestSettings.h"
#include "social/sdk/FBLoginDialog.h"
#include "social/sdk/Facebook.h"
#include "tests/social/sdk/SdkTest.h"

namespace clipora {
namespace {

using platform::Application;
using platform::Date;
using platform::Error;
using platform::URL;
using platform::Value;
using platform::WebViewNavigationType;

// Records login delegate calls as strings, in order, so a test can compare the whole sequence at
// once; token and expiry hold only the latest successful login and stay empty when none is
// reported.
struct LoginRecorder : FBLoginDialogDelegate {
    std::vector<std::string> events;
    std::optional<std::string> token;
    std::optional<Date> expiry;
    void fbDialogLoginExpirationDate(const std::string& t, Date e) override {
        events.push_back("login");
        token = t;
        expiry = e;
    }
    // The cancelled flag is folded into the recorded text, so a user cancel and a failed login
    // differ by string alone.
    void fbDialogNotLogin(bool cancelled) override { events.push_back(cancelled ? "notLogin cancelled" : "notLogin"); }
};

class FBDialogTest : public test::SdkTest {
protected:
    // The web view asks the dialog about a navigation.
    static bool navigate(const std::shared_ptr<FBDialog>& dialog, const std::string& url,
                         WebViewNavigationType type = platform::WebViewNavigationTypeOther) {
        // The parsed URL is dereferenced directly, so every URL a test passes here must parse.
        auto request = std::make_shared<platform::URLRequest>(*URL::fromString(url));
        // The dialog's own web view is passed, as the real web view passes itself.
        return dialog->webViewShouldStartLoadWithRequestNavigationType(dialog->webView(), request, type);
    }

    // Builds a visible dialog (invisible flag false, no frictionless settings) for a fixed feed
    // URL with one app_id parameter and shows it; the tests rely on both, e.g. the loading URL is
    // the base plus ?app_id=123.
    std::shared_ptr<FBDialog> shownDialog(const std::shared_ptr<test::DialogRecorder>& delegate) {
        auto dialog = FBDialog::initWithURLParamsIsViewInvisibleFrictionlessSettingsDelegate(
            "https://web.social.test/dialog/feed", {{"app_id", Value("123")}}, false, nullptr, delegate);
        dialog->show();
        return dialog;
    }
};

TEST_F(FBDialogTest, ShowsCentredInTheWindowAndGoesAwayAfterTheFade) {
    auto delegate = std::make_shared<test::DialogRecorder>();
    auto dialog = shownDialog(delegate);
    EXPECT_EQ(dialog->loadingURL()->absoluteString(), "https://web.social.test/dialog/feed?app_id=123");
    EXPECT_TRUE(dialog->isDescendantOfView(window_));
    // On the default screen the dialog is 320 by 460 and the web view sits 11 points in from the
    // left and top, 298 = 320 - 2 * 11 wide.
    EXPECT_EQ(dialog->bounds(), platform::Rect(0, 0, 320, 460));
    EXPECT_EQ(dialog->webView()->frame(), platform::Rect(11, 11, 298, 439));
    EXPECT_TRUE(dialog->spinner()->isAnimating());

    // A close tap reports not-complete with no URL and then the plain not-complete call, in that
    // order, and clears the loading URL at once; leaving the window waits for the fade.
    dialog->closeButton()->tap();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"notCompleteWithUrl none", "notComplete"}));
    EXPECT_FALSE(dialog->loadingURL());
    EXPECT_TRUE(dialog->isDescendantOfView(window_));  // still fading
    // The view is gone only after the clock passes the dismiss duration and pending work has run;
    // checked before both, it is still found in the window.
    advanceClock(FBDialog::kDismissDuration);
    pumpPending();
    EXPECT_FALSE(dialog->isDescendantOfView(window_));
    // The window is left with no subviews at all, so the dialog leaves nothing behind it.
    EXPECT_TRUE(window_->subviews().empty());
}

TEST_F(FBDialogTest, ReadsTheOutcomeFromTheReturnURL) {
    struct Case {
        std::string url;
        std::vector<std::string> events;
        std::int64_t errorCode;
    };
    // A cancel URL that carries error_code is a failure with that code rather than a cancel; a
    // plain cancel is not-complete; any other return URL, even one too short to match cancel, is a
    // success and hands the delegate its full URL.
    const std::vector<Case> cases = {
        {"fbconnect://cancel", {"notCompleteWithUrl fbconnect://cancel", "notComplete"}, 0},
        {"fbconnect://cancel?error_code=4201&error_msg=User%20canceled", {"fail"}, 4201},
        {"fbconnect://success?post_id=1_2", {"completeWithUrl fbconnect://success?post_id=1_2", "complete"}, 0},
        // Too short to be a cancel.
        {"fbconnect://x", {"completeWithUrl fbconnect://x", "complete"}, 0},
    };
    for (const auto& c : cases) {
        auto delegate = std::make_shared<test::DialogRecorder>();
        auto dialog = shownDialog(delegate);
        // Return URLs are never loaded by the web view: the dialog answers false and reports the
        // outcome itself.
        EXPECT_FALSE(navigate(dialog, c.url)) << c.url;
        EXPECT_EQ(delegate->events, c.events) << c.url;
        if (c.errorCode) {
            ASSERT_TRUE(delegate->error);
            EXPECT_EQ(delegate->error->domain(), FBRequest::kErrorDomain);
            EXPECT_EQ(delegate->error->code(), c.errorCode);
            // The message is percent-decoded: User%20canceled arrives as User canceled.
            EXPECT_EQ(delegate->error->userInfo().at("error_msg"), Value("User canceled"));
        }
        // Every outcome clears the loading URL.
        EXPECT_FALSE(dialog->loadingURL());
    }
}

TEST_F(FBDialogTest, ADialogReportsOneOutcomeThenNothing) {
    // What happens first, then what comes too late: a second return URL,
    // a tap on the close button, a failed load.
    const std::vector<std::string> endings = {"fbconnect://success?post_id=1", "fbconnect://cancel", "close"};
    // Each ending is tried in turn as the first one; the others, and then a load failure, must add
    // no events.
    for (const auto& first : endings) {
        auto delegate = std::make_shared<test::DialogRecorder>();
        auto dialog = shownDialog(delegate);
        // The string close means a tap on the close button; any other string is navigated to as a
        // return URL.
        auto end = [&](const std::string& how) {
            if (how == "close") {
                dialog->closeButton()->tap();
            } else {
                EXPECT_FALSE(navigate(dialog, how));
            }
        };
        end(first);
        // A copy of what the first ending reported; comparing against it at the end proves nothing
        // further was told.
        const auto told = delegate->events;
        ASSERT_FALSE(told.empty()) << first;
        for (const auto& late : endings) end(late);
        // This failure code is not one the dialog ignores as an interruption, so on an open dialog
        // it would be reported as fail; arriving after the ending it must stay silent.
        dialog->webViewDidFailLoadWithError(dialog->webView(), Error(std::string(Error::kURLErrorDomain), -1004));
        EXPECT_EQ(delegate->events, told) << first;
        // The dialog ends dismissed whichever ending came first.
        EXPECT_TRUE(dialog->dismissed());
    }

    // The login dialog: closed by the user, a late success does not sign in.
    auto login = std::make_shared<LoginRecorder>();
    auto dialog = FBLoginDialog::initWithURLLoginParamsDelegate("https://web.social.test/dialog/oauth", {}, login);
    dialog->show();
    dialog->closeButton()->tap();
    // Once the user has closed the login dialog, a success URL carrying a token must not sign in;
    // only the cancelled not-login is recorded.
    EXPECT_FALSE(navigate(dialog, "fbconnect://success#access_token=T&expires_in=0"));
    dialog->webViewDidFailLoadWithError(dialog->webView(), Error(std::string(Error::kURLErrorDomain), -1004));
    EXPECT_EQ(login->events, std::vector<std::string>{"notLogin cancelled"});

    // Signed in once, however often the page reaches the success URL.
    login = std::make_shared<LoginRecorder>();
    dialog = FBLoginDialog::initWithURLLoginParamsDelegate("https://web.social.test/dialog/oauth", {}, login);
    dialog->show();
    EXPECT_FALSE(navigate(dialog, "fbconnect://success#access_token=T&expires_in=0"));
    // The second success URL, carrying token U, is ignored: the login is reported once and the
    // token stays T.
    EXPECT_FALSE(navigate(dialog, "fbconnect://success#access_token=U&expires_in=0"));
    EXPECT_EQ(login->events, std::vector<std::string>{"login"});
    EXPECT_EQ(login->token, "T");
}

TEST_F(FBDialogTest, LinksOpenInTheBrowserUnlessTheDelegateSaysNo) {
    auto delegate = std::make_shared<test::DialogRecorder>();
    auto dialog = shownDialog(delegate);
    // Counts the URLs the application has handed to the system browser; it grows only when the
    // dialog sends a link out.
    auto opened = [] { return Application::sharedApplication()->openedURLs().size(); };
    // The page itself, form posts and redirects load in place.
    EXPECT_TRUE(navigate(dialog, dialog->loadingURL()->absoluteString(), platform::WebViewNavigationTypeLinkClicked));
    EXPECT_TRUE(navigate(dialog, "https://login.social.test/login.php", platform::WebViewNavigationTypeFormSubmitted));
    // A navigation of type Other loads in place even when it leaves the dialog's page.
    EXPECT_TRUE(navigate(dialog, "https://web.social.test/other"));
    EXPECT_EQ(opened(), 0u);

    // A clicked link to another page is kept from the web view and opened in the browser, taking
    // the count to 1.
    EXPECT_FALSE(navigate(dialog, "https://www.social.test/help", platform::WebViewNavigationTypeLinkClicked));
    EXPECT_EQ(opened(), 1u);
    // With openExternally false the delegate is still asked, as the recorded askExternal event
    // shows, but refuses, so the link is neither loaded nor opened and the count stays 1.
    delegate->openExternally = false;
    EXPECT_FALSE(navigate(dialog, "https://www.social.test/terms", platform::WebViewNavigationTypeLinkClicked));
    EXPECT_EQ(opened(), 1u);
    EXPECT_TRUE(delegate->events.back() == "askExternal https://www.social.test/terms");
}

TEST_F(FBDialogTest, InterruptedLoadsAreNotFailures) {
    auto delegate = std::make_shared<test::DialogRecorder>();
    auto dialog = shownDialog(delegate);
    // These two domain and code pairs are the ones the dialog treats as interrupted loads, and it
    // reports nothing for them.
    dialog->webViewDidFailLoadWithError(dialog->webView(), Error(std::string(Error::kWebKitErrorDomain), 102));
    dialog->webViewDidFailLoadWithError(dialog->webView(), Error(std::string(Error::kURLErrorDomain), -999));
    EXPECT_TRUE(delegate->events.empty());
    // A URL-domain code outside that pair is a real failure and reaches the delegate as exactly
    // one fail event.
    dialog->webViewDidFailLoadWithError(dialog->webView(), Error(std::string(Error::kURLErrorDomain), -1001));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"fail"});
}

TEST_F(FBDialogTest, NeedleLookup) {
    struct Case {
        std::string url;
        std::optional<std::string> value;
    };
    // As these cases pin down, the lookup returns the percent-decoded value after the needle up to
    // the next &, or nullopt when no parameter has exactly the needle's name; a name such as
    // my_access_token that only ends in the needle is skipped, so the later access_token=good is
    // found. An empty value is returned as an empty string, not nullopt.
    const std::vector<Case> cases = {
        {"fbconnect://success#access_token=abc&expires_in=0", "abc"},
        {"access_token=first", "first"},
        {"x://y?a=1&access_token=a%20b", "a b"},
        // A parameter whose name ends in the needle does not hide the real one.
        {"x://y#my_access_token=evil&access_token=good", "good"},
        {"x://y#my_access_token=evil", std::nullopt},
        {"x://y#token=1", std::nullopt},
        {"x://y?access_token=", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FBDialog::getStringFromUrlNeedle(c.url, "access_token="), c.value) << c.url;
}

TEST_F(FBDialogTest, LoginDialogTakesTheTokenAndItsLifetime) {
    const Date now = Date::now();
    struct Case {
        std::string url;
        std::vector<std::string> events;
        std::optional<Date> expiry;
    };
    // An expires_in of 0, or none at all, means no expiry (the distant future) and 7200 means 7200
    // seconds after now; a lifetime that is not a number, such as 1h, fails the login without the
    // cancelled flag; an empty or missing access_token, or a cancel URL, reports not-login as
    // cancelled.
    const std::vector<Case> cases = {
        {"fbconnect://success#access_token=T&expires_in=0", {"login"}, Date::distantFuture()},
        {"fbconnect://success#access_token=T&expires_in=7200", {"login"}, now.addingTimeInterval(7200)},
        {"fbconnect://success#access_token=T", {"login"}, Date::distantFuture()},
        {"fbconnect://success#access_token=T&expires_in=1h", {"notLogin"}, std::nullopt},
        {"fbconnect://success#access_token=&expires_in=0", {"notLogin cancelled"}, std::nullopt},
        {"fbconnect://success#my_access_token=T", {"notLogin cancelled"}, std::nullopt},
        {"fbconnect://cancel", {"notLogin cancelled"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto login = std::make_shared<LoginRecorder>();
        auto dialog = FBLoginDialog::initWithURLLoginParamsDelegate("https://web.social.test/dialog/oauth",
                                                                    {{"client_id", Value("123")}}, login);
        dialog->show();
        EXPECT_FALSE(navigate(dialog, c.url));
        EXPECT_EQ(login->events, c.events) << c.url;
        EXPECT_EQ(login->expiry, c.expiry) << c.url;
        // The token is checked only where the login succeeded; otherwise it is never set.
        if (c.expiry) {
            EXPECT_EQ(login->token, "T");
        }
        // Every outcome, success or not, clears the loading URL.
        EXPECT_FALSE(dialog->loadingURL()) << c.url;
    }
}

TEST_F(FBDialogTest, LoginDialogFailureTellsTheSession) {
    auto login = std::make_shared<LoginRecorder>();
    auto dialog = FBLoginDialog::initWithURLLoginParamsDelegate("https://web.social.test/dialog/oauth", {}, login);
    dialog->show();
    // The interruption code is ignored by the login dialog too; a real failure reports not-login
    // without the cancelled flag.
    dialog->webViewDidFailLoadWithError(dialog->webView(), Error(std::string(Error::kURLErrorDomain), -999));
    EXPECT_TRUE(login->events.empty());
    dialog->webViewDidFailLoadWithError(dialog->webView(), Error(std::string(Error::kURLErrorDomain), -1004));
    EXPECT_EQ(login->events, std::vector<std::string>{"notLogin"});
}

TEST_F(FBDialogTest, GeometryFollowsDeviceOrientationAndKeyboard) {
    auto device = platform::Device::currentDevice();
    // The pad idiom and a 768 by 1024 screen make the dialog size itself from the application
    // frame rather than taking the phone's fixed size.
    device->setUserInterfaceIdiom(platform::Device::UserInterfaceIdiomPad);
    platform::Screen::mainScreen()->setBounds(platform::Rect(0, 0, 768, 1024));
    auto delegate = std::make_shared<test::DialogRecorder>();
    auto dialog = shownDialog(delegate);
    // 60 per cent of the application frame (768 x 1004).
    EXPECT_EQ(dialog->bounds().size, (platform::Size{460, 602}));
    // Centred in the frame that starts below the 20-point status bar: x = 768 / 2 = 384, y = 20 +
    // 1004 / 2 = 522.
    EXPECT_EQ(dialog->center(), (platform::Point{384, 522}));

    // Turning while the keyboard is up changes nothing.
    device->setUserInterfaceIdiom(platform::Device::UserInterfaceIdiomPhone);
    // With the keyboard up the dialog records showingKeyboard and ignores orientation changes,
    // keeping both its bounds and its stored orientation.
    platform::Keyboard::show();
    EXPECT_TRUE(dialog->showingKeyboard());
    platform::Rect before = dialog->bounds();
    Application::sharedApplication()->setStatusBarOrientation(platform::InterfaceOrientationLandscapeRight);
    dialog->deviceOrientationDidChange();
    EXPECT_EQ(dialog->bounds(), before);
    EXPECT_EQ(dialog->orientation(), platform::InterfaceOrientationPortrait);

    // With the keyboard hidden the same change goes through: the new orientation is adopted and
    // the page is told by a script setting the body's orientation attribute, 90 for landscape
    // right.
    platform::Keyboard::hide();
    EXPECT_FALSE(dialog->showingKeyboard());
    dialog->deviceOrientationDidChange();
    EXPECT_EQ(dialog->orientation(), platform::InterfaceOrientationLandscapeRight);
    EXPECT_EQ(dialog->webView()->evaluatedScripts().back(), "document.body.setAttribute('orientation', 90);");
}

TEST_F(FBDialogTest, AppRequestToCachedFriendsLoadsWithoutShowing) {
    auto session = Facebook::initWithAppIdAndDelegate("123", {});
    // Frictionless requests are enabled and the recipient cache is filled directly with 1 and 2,
    // so no reload reply is needed.
    session->enableFrictionlessRequests();
    session->frictionlessRequestSettings()->updateRecipientCacheWithRecipients({"1", "2"});
    struct Case {
        Value to;
        bool invisible;
    };
    // A to list of cached recipients, comma-separated or a JSON array mixing numbers and strings,
    // loads the dialog invisibly; a recipient outside the cache, or an item that is neither string
    // nor number, leaves it visible.
    const std::vector<Case> cases = {
        {Value("1,2"), true},
        {Value("[1, \"2\"]"), true},
        {Value("1,3"), false},
        // Lists the page cannot come up with show the dialog instead of
        // stopping the program.
        {Value("[{\"id\":1}]"), false},
        {Value("[null]"), false},
    };
    for (const auto& c : cases) {
        session->dialogAndParamsAndDelegate("apprequests", {{"to", c.to}, {"message", Value("m")}}, {});
        auto dialog = session->fbDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->isViewInvisible(), c.invisible) << c.to.description();
        // In every case here the dialog carries frictionless=1 and get_frictionless_recipients=1,
        // invisible or not.
        EXPECT_EQ(dialog->params().at("frictionless"), Value("1"));
        EXPECT_EQ(dialog->params().at("get_frictionless_recipients"), Value("1"));
        // An invisible dialog is never put in the window; a visible one is.
        EXPECT_EQ(dialog->isDescendantOfView(window_), !c.invisible);
        dialog->dismiss(false);
    }
    // Direct misuse still raises.
    EXPECT_THROW(session->isFrictionlessEnabledForRecipients({Value::makeDictionary({{"id", Value(1)}})}),
                 platform::InvalidArgumentException);

    // A completed request dialog replaces the cache with what the page says.
    session->dialogAndParamsAndDelegate("apprequests", {{"to", Value("5")}}, {});
    // The success URL's frictionless_recipients is percent-encoded JSON, [5,"6"]; it replaces the
    // cache wholesale, so 1 and 2 are gone and 5 and 6 are stored as strings.
    navigate(session->fbDialog(), "fbconnect://success?request=1&frictionless_recipients=%5B5%2C%226%22%5D");
    EXPECT_EQ(session->frictionlessRequestSettings()->allowedRecipients(), (std::vector<std::string>{"5", "6"}));
}

TEST_F(FBDialogTest, SessionDialogParameters) {
    auto session = Facebook::initWithAppIdAndDelegate("123", {});
    // The token is stored percent-encoded; the dialog parameters carry it decoded, a%7Cb becoming
    // a|b.
    session->setAccessToken("a%7Cb");
    session->setExpirationDate(Date::distantFuture());
    // Every dialog here gets app_id, sdk 2, display touch and the success redirect_uri, and this
    // one gets no frictionless parameter.
    session->dialogAndParamsAndDelegate("stream.publish", {{"user_message_prompt", Value("p")}}, {});
    auto params = session->fbDialog()->params();
    EXPECT_EQ(params.at("access_token"), Value("a|b"));
    EXPECT_EQ(params.at("app_id"), Value("123"));
    EXPECT_EQ(params.at("sdk"), Value("2"));
    EXPECT_EQ(params.at("display"), Value("touch"));
    EXPECT_EQ(params.at("redirect_uri"), Value("fbconnect://success"));
    EXPECT_EQ(params.count("frictionless"), 0u);

    // The oauth dialog name yields the login subclass, with type user_agent among its parameters.
    session->dialogAndDelegate("oauth", {});
    EXPECT_TRUE(std::dynamic_pointer_cast<FBLoginDialog>(session->fbDialog()));
    EXPECT_EQ(session->fbDialog()->params().at("type"), Value("user_agent"));
}

}  // namespace
}  // namespace clipora
