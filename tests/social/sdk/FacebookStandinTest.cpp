// The session, its requests and its dialogs against the local stand-in of
// the social network.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/WebView.h"
#include "social/sdk/FBFrictionlessRequestSettings.h"
#include "social/sdk/FBLoginDialog.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"
#include "tests/social/sdk/SdkTest.h"
#include "tools/standin/StandinServer.h"

namespace clipora {
namespace {

using platform::Application;
using platform::Date;
using platform::Text;
using platform::URL;
using platform::Value;
using standin::StandinHost;
using standin::StandinKnob;

// The system browser, or the network's own app: a web view that hands every
// URL of another scheme back to the application (here: to the session).
struct Browser : platform::WebViewDelegate {
    // The browser owns its web view for its whole life; SetUp makes this object the view's
    // delegate, so every navigation passes through the method below.
    std::shared_ptr<platform::WebView> webView = std::make_shared<platform::WebView>();
    // Receives each URL whose scheme is neither http nor https; when empty, such URLs are refused
    // and dropped without a trace.
    std::function<void(const URL&)> handOver;
    // Counts completed page loads; tests wait for it to reach 1, then 2, to know that a new page
    // has arrived before they act on its HTML.
    int finished = 0;

    bool webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<platform::WebView>&,
                                                         const std::shared_ptr<platform::URLRequest>& request,
                                                         platform::WebViewNavigationType) override {
        const URL& url = request->url();
        if (url.scheme() == "http" || url.scheme() == "https") return true;
        if (handOver) handOver(url);
        return false;
    }
    void webViewDidFinishLoad(const std::shared_ptr<platform::WebView>&) override { ++finished; }
};

// Sends the form `formId` shown in a web view with these fields, as the
// user's tap on a submit button would.
void submitForm(platform::WebView& webView, const std::string& formId, const std::string& fields) {
    // Works on the raw HTML of the page now shown: it finds the element whose id attribute is
    // formId, then takes the first action attribute after it as the target. The fields are sent as
    // given, so callers must encode them.
    const std::string& html = webView.documentHTML();
    auto form = html.find("id=\"" + formId + "\"");
    // An ASSERT inside a void helper returns only from the helper, so the calling test goes on and
    // fails later at its own wait.
    ASSERT_NE(form, std::string::npos) << html;
    // The 8 skips the characters of action=" so that start points at the URL's first character.
    auto start = html.find("action=\"", form) + 8;
    // The attribute is HTML-escaped, so a target such as a?x=1&amp;y=2 must become a?x=1&y=2, or
    // the server would see a parameter named amp;y.
    std::string action = Text::replaceAll(html.substr(start, html.find('"', start) - start), "&amp;", "&");
    auto url = URL::fromString(action);
    ASSERT_TRUE(url) << action;
    platform::URLRequest request(*url);
    request.setHTTPMethod("POST");
    // The value comes first and the header name second in this call.
    request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    request.setHTTPBody(Text::toData(fields));
    // The load goes through the view's delegate like any tap, so a redirect to a non-web scheme
    // after the POST reaches Browser::handOver.
    webView.loadRequest(request);
}

// Fills the form with id login_form; button names the submit field sent as 1, which is "login" for
// a sign-in and "cancel" to turn the page down. Email and password are percent-escaped here,
// unlike the fields of submitForm.
void submitLoginForm(platform::WebView& webView, const std::string& email, const std::string& password,
                     const std::string& button = "login") {
    submitForm(webView, "login_form",
               "email=" + Text::percentEscape(email) + "&pass=" + Text::percentEscape(password) + "&" + button + "=1");
}

class FacebookStandinTest : public test::SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        server_.start();
        delegate_ = std::make_shared<test::SessionRecorder>();
        session_ = Facebook::initWithAppIdUrlSchemeSuffixAndDelegate("123", "movara", delegate_);
        browser_ = std::make_shared<Browser>();
        // The browser is its own web view's delegate; without this, URLs of other schemes would
        // never be handed over.
        browser_->webView->setDelegate(browser_);
        // Each hand-over is recorded in returned_ before the session sees it, so tests can check
        // the returned URL even when the session does not accept it.
        browser_->handOver = [this](const URL& url) {
            returned_.push_back(url.absoluteString());
            session_->handleOpenURL(url);
        };
    }
    // Loading stops before the server does, so no page is still being fetched from a stopped
    // server when the base fixture tears down.
    void TearDown() override {
        browser_->webView->stopLoading();
        server_.stop();
        SdkTest::TearDown();
    }

    // Plays an app installed under `scheme` that opens what it is given in
    // the browser.
    void installBrowserFor(const std::string& scheme, const std::string& rewriteTo = {}) {
        // The handler is registered with the shared application and can outlive the test; holding
        // the browser weakly keeps it from keeping the browser alive, and a dead browser makes the
        // handler report the URL as not handled.
        std::weak_ptr<Browser> browser = browser_;
        Application::sharedApplication()->registerURLSchemeHandler(scheme, [browser, rewriteTo](const URL& url) {
            std::string target = url.absoluteString();
            // With rewriteTo set, only the query of the given URL is kept: a URL with query a=1
            // and rewriteTo ending in authorize? yields a target ending in authorize?a=1. A URL
            // without a query gives rewriteTo alone.
            if (!rewriteTo.empty()) target = rewriteTo + url.query().value_or("");
            auto b = browser.lock();
            auto parsed = URL::fromString(target);
            if (!b || !parsed) return false;
            // The load is queued on the main run loop rather than started inside the handler, so
            // it happens during a later pump, after the open-URL call has returned to its caller.
            platform::RunLoop::main()->perform([b, parsed] { b->webView->loadRequest(platform::URLRequest(*parsed)); });
            return true;
        });
    }

    void signInBrowser(const std::string& uid) {
        auto login = *URL::fromString(server_.baseURL(StandinHost::Login));
        auto storage = platform::HTTPCookieStorage::sharedHTTPCookieStorage();
        for (const auto& value : server_.signIn(uid))
            storage->setCookie(platform::HTTPCookie::cookieFromSetCookieValue(value, login));
    }

    // Counts cookies of the network's domain in the shared storage; tests use it to see a sign-in
    // leave cookies and a logout remove them.
    std::size_t socialCookies() const {
        return platform::HTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForDomain("social.test").size();
    }

    // A REST fql.query for the current user; the returned request is kept by callers that check
    // its state, while the recorder hears every callback.
    std::shared_ptr<FBRequest> fql(const std::shared_ptr<test::RequestRecorder>& recorder) {
        return session_->requestWithParamsAndDelegate(
            {{"method", Value("fql.query")}, {"query", Value("SELECT uid, name FROM user WHERE uid = me()")}},
            recorder);
    }

    // Builds the URL a finished sign-in would return with, carrying the given token, and opens the
    // session with it as the application would when switched back to.
    void returnWithToken(const std::string& token) {
        auto url = URL::fromString(test::answeringSignIn(
            *session_, "fb123movara://authorize#access_token=" + Text::percentEscape(token) + "&expires_in=0"));
        ASSERT_TRUE(url);
        // The session must accept the URL; as in submitForm, a failed ASSERT here ends only this
        // helper.
        ASSERT_TRUE(session_->handleOpenURL(*url));
    }

    // The dialog's dismissal runs on the fake clock, so the clock is moved by the animation's
    // length and pending work is run; true means the dialog has left the test window.
    bool finishDialog(const std::shared_ptr<FBDialog>& dialog) {
        advanceClock(FBDialog::kDismissDuration);
        pumpPending();
        return !dialog->isDescendantOfView(window_);
    }

    // Started in SetUp and stopped in TearDown; tests set knobs on it and read back the requests
    // it received.
    standin::StandinServer server_;
    std::shared_ptr<test::SessionRecorder> delegate_;
    std::shared_ptr<Facebook> session_;
    std::shared_ptr<Browser> browser_;
    // Every URL handed back by the browser, in order of arrival.
    std::vector<std::string> returned_;
};

// The browser is signed in ahead, so the app-auth page answers at once without a form, and its
// redirect back to the app is the only hand-over.
TEST_F(FacebookStandinTest, SignInThroughTheNetworksApp) {
    signInBrowser(server_.meUid());
    // The network's app takes the hand-over and answers from its own session.
    installBrowserFor("fbauth2", server_.baseURL(StandinHost::Web) + "app/authorize?");
    session_->authorize({"user_videos"});
    ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"login"});
    ASSERT_EQ(returned_.size(), 1u);
    EXPECT_TRUE(Text::hasPrefix(returned_[0], "fb123movara://authorize#access_token="));
    EXPECT_TRUE(session_->isSessionValid());

    // The token works.
    auto recorder = std::make_shared<test::RequestRecorder>();
    fql(recorder);
    ASSERT_TRUE(pumpUntil([&] { return recorder->done(); }));
    ASSERT_TRUE(recorder->result && recorder->result->isArray())
        << (recorder->error ? recorder->error->description() : "");
}

// Registering a handler for https sends the session's open of the web login page into the test
// browser instead of another app.
TEST_F(FacebookStandinTest, SignInThroughTheBrowser) {
    installBrowserFor("https");
    session_->authorize({"user_videos"});
    // The form can only be submitted once the login page has loaded, which is the first finished
    // load.
    ASSERT_TRUE(pumpUntil([&] { return browser_->finished == 1; }));
    submitLoginForm(*browser_->webView, "robin@social.test", "standin");
    ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"login"});
    EXPECT_TRUE(session_->isSessionValid());

    // Cancelling the login page comes back as a cancelled login.
    delegate_->events.clear();
    // Without clearing the cookies from the first sign-in, the second login page would sign the
    // user in by itself and show no form to cancel.
    platform::HTTPCookieStorage::sharedHTTPCookieStorage()->deleteAllCookies();
    session_->authorize({"user_videos"});
    // The second page is the second finished load of the same web view.
    ASSERT_TRUE(pumpUntil([&] { return browser_->finished == 2; }));
    // Empty credentials with the cancel button; the returned URL must carry error=access_denied,
    // which the session reports as a cancelled login.
    submitLoginForm(*browser_->webView, "", "", "cancel");
    ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"notLogin cancelled"});
    EXPECT_TRUE(Text::contains(returned_.back(), "error=access_denied"));
}

// Without multitasking the session signs in through its own login dialog, not an app switch; the
// dialog's spinner stops once its page has loaded.
TEST_F(FacebookStandinTest, SignInThroughTheDialogWithoutMultitasking) {
    platform::Device::currentDevice()->setMultitaskingSupported(false);
    session_->authorize({"user_videos"});
    auto dialog = session_->loginDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(pumpUntil([&] { return !dialog->spinner()->isAnimating(); }));
    submitLoginForm(*dialog->webView(), "robin@social.test", "standin");
    ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"login"});
    EXPECT_TRUE(session_->isSessionValid());
    // Once signed in, the dialog dismisses itself and must be gone after its animation.
    EXPECT_TRUE(finishDialog(dialog));
}

// The token is issued and returned, so the session's last token update is the fake clock's current
// time.
TEST_F(FacebookStandinTest, ExtendsTheTokenOnceADay) {
    std::string token = server_.issueToken(server_.meUid(), 0);
    returnWithToken(token);
    ASSERT_TRUE(session_->isSessionValid());
    const std::string extend = "/method/auth.extendSSOAccessToken";

    std::vector<std::shared_ptr<test::RequestRecorder>> recorders;
    // Each batch sends count queries at once and waits until the session holds none; the ASSERT
    // inside returns only from this lambda.
    auto runRequests = [&](int count) {
        for (int i = 0; i < count; ++i) {
            recorders.push_back(std::make_shared<test::RequestRecorder>());
            fql(recorders.back());
        }
        // Requests sent together each open a TLS connection to the stand-in;
        // under the thread sanitizer on a loaded machine a batch of those
        // handshakes alone takes longer than the usual wait.
        ASSERT_TRUE(pumpUntil([&] { return session_->requests().empty(); }, 20));
    };
    // 23 h 59 min is 86340 s after the sign-in, one minute short of a day: three requests then
    // start no extension.
    advanceClock(23 * 3600 + 59 * 60);
    runRequests(3);
    EXPECT_TRUE(server_.requestsTo(extend).empty());

    // Another 60 s makes exactly 24 h; four requests sent together cause a single extension call,
    // not one each.
    advanceClock(60);
    runRequests(4);
    EXPECT_EQ(server_.requestsTo(extend).size(), 1u);
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"login", "extended"}));
    ASSERT_TRUE(session_->accessToken());
    EXPECT_NE(*session_->accessToken(), token);
    // The clock has not moved since the extension, so its update time equals now.
    EXPECT_EQ(session_->lastAccessTokenUpdate(), Date::now());
    for (const auto& r : recorders) EXPECT_TRUE(r->result) << (r->error ? r->error->description() : "");

    // Fresh again: no further extension.
    runRequests(2);
    EXPECT_EQ(server_.requestsTo(extend).size(), 1u);
}

TEST_F(FacebookStandinTest, ARefusedTokenInvalidatesTheSession) {
    // Browser cookies are set first so the end of the test can show that invalidating the session
    // also signs the browser out.
    signInBrowser(server_.meUid());
    ASSERT_GT(socialCookies(), 0u);
    std::string token = server_.issueToken(server_.meUid(), 0);
    returnWithToken(token);
    // The token is revoked on the server after the session took it, so the next query is refused.
    server_.revokeToken(token);
    auto recorder = std::make_shared<test::RequestRecorder>();
    auto request = fql(recorder);
    // The request's delegate hears the failure before the session lets go.
    bool invalidatedFirst = false;
    ASSERT_TRUE(pumpUntil([&] {
        if (!recorder->done() && !delegate_->events.empty() && delegate_->events.back() == "invalidated")
            invalidatedFirst = true;
        return delegate_->events.back() == "invalidated";
    }));
    EXPECT_FALSE(invalidatedFirst);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), FBRequest::kErrorCodeSessionExpired);
    EXPECT_TRUE(request->sessionDidExpire());
    EXPECT_FALSE(session_->accessToken());
    EXPECT_FALSE(session_->isSessionValid());
    EXPECT_TRUE(session_->requests().empty());
    // Invalidation removes the network's cookies too, not only the token.
    EXPECT_EQ(socialCookies(), 0u);
}

// What a session had under way answers for its own token: a logout or
// another user's sign-in while the token extension is held back by the
// network leaves no trace of the old session when its reply comes.
TEST_F(FacebookStandinTest, ALogoutOrANewSignInEndsTheExtensionUnderWay) {
    const std::string extend = "/method/auth.extendSSOAccessToken";
    // Both runs share the fixture: the first ends robin's session by logging out, the second by
    // signing another user in while the extension is still held.
    for (const bool anotherUser : {false, true}) {
        SCOPED_TRACE(anotherUser ? "another user signs in" : "logout");
        delegate_->events.clear();
        const std::string robin = server_.issueToken(server_.meUid(), 0);
        returnWithToken(robin);
        // The knob holds back one extension request only, so later extensions are answered
        // normally.
        StandinKnob hold;
        hold.hold = true;
        hold.times = 1;
        server_.setKnob(extend, hold);
        // A day old: the next request starts an extension, which the network
        // holds back.
        advanceClock(24 * 3600);
        auto recorder = std::make_shared<test::RequestRecorder>();
        fql(recorder);
        // Once the server holds the extension, the session must report it as under way.
        ASSERT_TRUE(pumpUntil([&] { return server_.heldCount() == 1; }));
        ASSERT_TRUE(session_->isExtendingAccessToken());

        // Stays empty for the logout run, where no token may remain; in the other run it is the
        // new user's token, which the late reply must not replace.
        std::optional<std::string> expected;
        if (anotherUser) {
            expected = server_.issueToken("100002", 0);
            returnWithToken(*expected);
        } else {
            session_->logout();
        }
        // Ending the session stops the extension at once, before the server has answered it.
        EXPECT_FALSE(session_->isExtendingAccessToken());
        server_.releaseHeld();
        ASSERT_TRUE(pumpUntil([&] { return session_->requests().empty() && recorder->done(); }, 20));
        EXPECT_EQ(session_->accessToken(), expected);
        for (const auto& event : delegate_->events) EXPECT_NE(event, "extended");
        // Logging out leaves the next run to start from no session; its events are cleared at the
        // top of the loop.
        session_->logout();
    }
}

// The sign-in generation names the account, not its token: an extension
// renews the token and keeps it; another user's sign-in and a logout each
// end it, and say so once.
TEST_F(FacebookStandinTest, AnExtensionKeepsTheSignInWhichALogoutOrANewSignInEnds) {
    // Counts the sign-in-ended notifications posted while the observer is registered.
    int ended = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto observer = center.addObserver(Facebook::kSignInEndedNotification,
                                             [&ended](const platform::Notification&) { ++ended; });
    const std::string robin = server_.issueToken(server_.meUid(), 0);
    returnWithToken(robin);
    // The generation of robin's sign-in, compared after the extension and after the next sign-in.
    const std::uint64_t robins = session_->signInGeneration();
    EXPECT_EQ(ended, 0);

    advanceClock(24 * 3600);
    auto recorder = std::make_shared<test::RequestRecorder>();
    fql(recorder);
    // The wait covers both the query and the extension it started, which end separately.
    ASSERT_TRUE(pumpUntil([&] { return recorder->done() && !session_->isExtendingAccessToken(); }, 10));
    ASSERT_NE(session_->accessToken(), robin);
    ASSERT_NE(std::find(delegate_->events.begin(), delegate_->events.end(), "extended"), delegate_->events.end());
    // The token changed, but the extension keeps the generation and posts no ending.
    EXPECT_EQ(session_->signInGeneration(), robins);
    EXPECT_EQ(ended, 0);

    // Another user's sign-in gives a new generation and ends robin's once.
    returnWithToken(server_.issueToken("100002", 0));
    const std::uint64_t alexs = session_->signInGeneration();
    EXPECT_NE(alexs, robins);
    EXPECT_EQ(ended, 1);
    // The logout gives yet another generation and the second ending.
    session_->logout();
    EXPECT_NE(session_->signInGeneration(), alexs);
    EXPECT_EQ(ended, 2);
    // The observer's block refers to a local counter, so it must be removed before the counter
    // goes out of scope.
    center.removeObserver(observer);
}

// A logout ends the queries the session had under way (their answers would
// be the old user's, shown to whoever comes next); a post goes on, as it may
// have been made already, and its outcome still comes to its delegate.
TEST_F(FacebookStandinTest, ALogoutEndsTheQueriesUnderWayButNotThePosts) {
    returnWithToken(server_.issueToken(server_.meUid(), 0));
    StandinKnob hold;
    hold.hold = true;
    // Both methods are held with no count set, so the query and the post both wait on the server.
    server_.setKnob("/method/fql.query", hold);
    server_.setKnob("/method/links.post", hold);
    auto query = std::make_shared<test::RequestRecorder>();
    auto post = std::make_shared<test::RequestRecorder>();
    fql(query);
    session_->requestWithMethodNameAndParamsAndHttpMethodAndDelegate(
        "links.post", {{"url", Value("https://web.social.test/video/video.php?v=400001")}}, "POST", post);
    // Both requests have reached the server and are held there before the logout.
    ASSERT_TRUE(pumpUntil([&] { return server_.heldCount() == 2; }));
    session_->logout();
    // The query ends at the logout itself, without waiting for the server's reply.
    EXPECT_EQ(query->events, (std::vector<std::string>{"loading", "ended with session"}));
    EXPECT_FALSE(post->done());
    // Once released, the post gets its result while the query hears nothing more: its events are
    // the same as before the release.
    server_.releaseHeld();
    ASSERT_TRUE(pumpUntil([&] { return post->done() && session_->requests().empty(); }, 20));
    EXPECT_TRUE(post->result.has_value()) << (post->error ? post->error->description() : "");
    EXPECT_EQ(query->events, (std::vector<std::string>{"loading", "ended with session"}));
}

// A logout heard while a query's reply is being delivered (from its raw
// callback) ends that query too: its delegate hears that the session ended,
// and not the answer meant for the user who left.
TEST_F(FacebookStandinTest, ALogoutInsideTheRawCallbackEndsTheQueryThere) {
    // Logs its session out from inside the raw callback, once; exchange clears the pointer first,
    // so a second raw reply cannot log out again.
    struct LeavingOnRaw : test::RequestRecorder {
        std::shared_ptr<Facebook> session;
        void requestDidLoadRawResponse(const std::shared_ptr<FBRequest>& request, const platform::Data& data) override {
            RequestRecorder::requestDidLoadRawResponse(request, data);
            if (auto s = std::exchange(session, nullptr)) s->logout();
        }
    };
    returnWithToken(server_.issueToken(server_.meUid(), 0));
    auto query = std::make_shared<LeavingOnRaw>();
    query->session = session_;
    session_->requestWithParamsAndDelegate(
        {{"method", Value("fql.query")}, {"query", Value("SELECT uid, name FROM user WHERE uid = me()")}}, query);
    ASSERT_TRUE(pumpUntil([&] { return query->done() && session_->requests().empty(); }, 10));
    // Running what is still queued makes a late load callback show up in the events before they
    // are checked.
    pumpPending();
    // The response and raw callbacks come first; the ending replaces the load, so no result is
    // delivered.
    EXPECT_EQ(query->events, (std::vector<std::string>{"loading", "response", "raw", "ended with session"}));
    EXPECT_FALSE(query->result);
    EXPECT_FALSE(session_->isSessionValid());
}

// A request ended in its first callback (its delegate cancels it, or logs
// its session out, in requestLoading) sends nothing, query or post alike:
// neither it nor the token reaches the network, and it ends complete with
// no word but the ending's own.
TEST_F(FacebookStandinTest, ARequestEndedInItsFirstCallbackSendsNothing) {
    // Runs its ending once from requestLoading; exchange empties it before the call.
    struct EndingOnLoading : test::RequestRecorder {
        std::function<void(const std::shared_ptr<FBRequest>&)> end;
        void requestLoading(const std::shared_ptr<FBRequest>& request) override {
            RequestRecorder::requestLoading(request);
            if (auto ending = std::exchange(end, nullptr)) ending(request);
        }
    };
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        bool logout;
        std::vector<std::string> events;
    };
    // Each case pairs a query or post with a cancel or a logout; a cancel ends with loading alone,
    // a logout adds the ending's own callback.
    const std::vector<Case> cases = {
        {"a query cancelled", "GET", "me", false, {"loading"}},
        {"a post cancelled", "POST", "me/feed", false, {"loading"}},
        {"a query whose session logs out", "GET", "me", true, {"loading", "ended with session"}},
        {"a post whose session logs out", "POST", "me/feed", true, {"loading", "ended with session"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case signs in afresh, since the logout cases end the session.
        returnWithToken(server_.issueToken(server_.meUid(), 0));
        // Requests the sign-in started are allowed to finish, and the server's log is cleared, so
        // only this case's traffic counts.
        ASSERT_TRUE(pumpUntil([&] { return session_->requests().empty(); }));
        server_.clearRequests();
        auto recorder = std::make_shared<EndingOnLoading>();
        if (c.logout)
            recorder->end = [this](const std::shared_ptr<FBRequest>&) { session_->logout(); };
        else
            recorder->end = [](const std::shared_ptr<FBRequest>& request) { request->cancel(); };
        auto request = session_->requestWithGraphPathAndParamsAndHttpMethodAndDelegate(
            c.path, {{"message", Value("Hello")}}, c.method, recorder);
        ASSERT_TRUE(request);
        // The ending happened inside the creating call, so the request is already complete and out
        // of the session's list when the call returns.
        EXPECT_EQ(request->state(), FBRequest::StateComplete);
        EXPECT_FALSE(request->loading());
        EXPECT_TRUE(session_->requests().empty());
        // Half a second of pumping must see no request reach the server; a true result here would
        // mean something was sent.
        EXPECT_FALSE(pumpUntil([&] { return !server_.requests().empty(); }, 0.5));
        EXPECT_EQ(recorder->events, c.events);
        EXPECT_EQ(session_->isSessionValid(), !c.logout);
    }
}

// A connect() from requestLoading is the start already under way, not a
// second one: the post reaches the service once.
TEST_F(FacebookStandinTest, AConnectFromTheFirstCallbackSendsThePostOnce) {
    // Calls connect once from within requestLoading, while the request is already starting;
    // exchange keeps it to the first call.
    struct ConnectingOnLoading : test::RequestRecorder {
        bool again = true;
        void requestLoading(const std::shared_ptr<FBRequest>& request) override {
            RequestRecorder::requestLoading(request);
            if (std::exchange(again, false)) request->connect();
        }
    };
    returnWithToken(server_.issueToken(server_.meUid(), 0));
    ASSERT_TRUE(pumpUntil([&] { return session_->requests().empty(); }));
    server_.clearRequests();
    auto recorder = std::make_shared<ConnectingOnLoading>();
    auto request = session_->requestWithGraphPathAndParamsAndHttpMethodAndDelegate(
        "me/feed", {{"message", Value("Hello")}}, "POST", recorder);
    ASSERT_TRUE(request);
    ASSERT_TRUE(pumpUntil([&] { return recorder->done(); }, 10));
    pumpPending();
    // The server's log must hold the post once and the recorder must hear loading once, showing
    // that the inner connect started nothing new.
    EXPECT_EQ(server_.requestsTo("/me/feed").size(), 1u);
    EXPECT_EQ(recorder->events.front(), "loading");
    EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "loading"), 1);
}

// A 190 for a token the session no longer holds says nothing of the token it
// holds now: the user who signed in meanwhile stays signed in.
TEST_F(FacebookStandinTest, ARefusalOfAnEarlierTokenLeavesTheNewSessionAlone) {
    // robin's token is revoked, and the query made with it is held at the server until alex has
    // signed in.
    const std::string robin = server_.issueToken(server_.meUid(), 0);
    returnWithToken(robin);
    server_.revokeToken(robin);
    StandinKnob hold;
    hold.hold = true;
    hold.times = 1;
    server_.setKnob("/method/fql.query", hold);
    auto recorder = std::make_shared<test::RequestRecorder>();
    auto request = fql(recorder);
    ASSERT_TRUE(pumpUntil([&] { return server_.heldCount() == 1; }));

    const std::string alex = server_.issueToken("100002", 0);
    returnWithToken(alex);
    server_.releaseHeld();
    // The held query is released only after the session holds alex's token, so the refusal arrives
    // for a token that is no longer current.
    ASSERT_TRUE(pumpUntil([&] { return recorder->done() && session_->requests().empty(); }));
    // The request's own delegate hears its refusal all the same.
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), FBRequest::kErrorCodeSessionExpired);
    EXPECT_TRUE(request->sessionDidExpire());
    EXPECT_EQ(session_->accessToken(), alex);
    EXPECT_TRUE(session_->isSessionValid());
    // Two logins and nothing else: the refusal neither invalidated nor logged out alex's session.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"login", "login"}));
}

// The session gets the server's token with a far expiry; the extension is run here and awaited so
// its request does not land among the cases.
TEST_F(FacebookStandinTest, ClassifiesReplies) {
    session_->setAccessToken(server_.accessToken());
    session_->setExpirationDate(Date::distantFuture());
    session_->extendAccessTokenIfNeeded();  // done with the first extension
    ASSERT_TRUE(pumpUntil([&] { return session_->requests().empty(); }));

    struct Case {
        std::string name;
        StandinKnob knob;
        std::optional<Value> result;
        std::int64_t errorCode;
    };
    // Builds a knob that replaces the reply's body, status and content type.
    auto body = [](std::string text, int status = 0, std::string type = "application/json") {
        StandinKnob knob;
        knob.body = std::move(text);
        knob.status = status;
        knob.contentType = std::move(type);
        return knob;
    };
    // A knob with only a 502 status and no body of its own.
    StandinKnob errorPage;
    errorPage.status = 502;
    const Value::Dictionary graphError{
        {"error", Value::makeDictionary({{"message", Value("bad")}, {"type", Value("OAuthException")}})}};
    // Each case gives the body served, the expected result and the error code; a code of 0 means
    // success. For instance the body true yields a dictionary whose result is "true", while an
    // error_code of 100 yields error code 100.
    const std::vector<Case> cases = {
        {"true", body("true"), Value::makeDictionary({{"result", Value("true")}}), 0},
        {"false", body("false"), std::nullopt, FBRequest::kErrorCodeGeneric},
        {"text", body("<html><body>hi</body></html>", 0, "text/html"), Value("<html><body>hi</body></html>"), 0},
        {"bare number", body("12"), Value("12"), 0},
        {"array", body("[{\"uid\":1}]"), Value::makeArray({Value::makeDictionary({{"uid", Value(1)}})}), 0},
        {"dictionary", body("{\"id\":\"5\"}"), Value::makeDictionary({{"id", Value("5")}}), 0},
        {"graph error", body("{\"error\":{\"message\":\"bad\",\"type\":\"OAuthException\"}}", 400), std::nullopt,
         FBRequest::kErrorCodeGeneric},
        {"rest error", body("{\"error_code\":100,\"error_msg\":\"missing\"}"), std::nullopt, 100},
        {"error_msg", body("{\"error_msg\":\"nope\"}"), std::nullopt, FBRequest::kErrorCodeGeneric},
        {"error_reason", body("{\"error_reason\":\"nope\"}"), std::nullopt, FBRequest::kErrorCodeGeneric},
        {"error page", errorPage, std::nullopt, FBRequest::kErrorCodeGeneric},
        {"html 503", body("<html>maintenance</html>", 503, "text/html"), std::nullopt, FBRequest::kErrorCodeGeneric},
        {"not utf-8", body(std::string("\xff\xfe[]", 4)), std::nullopt, FBRequest::kErrorCodeGeneric},
    };
    for (const auto& c : cases) {
        // Each case's knob replaces the previous one on the same path.
        server_.setKnob("/method/fql.query", c.knob);
        auto recorder = std::make_shared<test::RequestRecorder>();
        auto request = fql(recorder);
        ASSERT_TRUE(pumpUntil([&] { return request->state() == FBRequest::StateComplete; })) << c.name;
        EXPECT_EQ(recorder->result, c.result) << c.name;
        if (c.errorCode) {
            ASSERT_TRUE(recorder->error) << c.name;
            EXPECT_EQ(recorder->error->domain(), FBRequest::kErrorDomain) << c.name;
            EXPECT_EQ(recorder->error->code(), c.errorCode) << c.name;
            // A failed reply ends with the fail callback and never with load.
            EXPECT_EQ(recorder->events.back(), "fail") << c.name;
            EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "load"), 0) << c.name;
        } else {
            EXPECT_FALSE(recorder->error) << c.name;
        }
        // None of these replies counts as an expired session, so the session stays valid after all
        // of them.
        EXPECT_FALSE(request->sessionDidExpire()) << c.name;
    }
    EXPECT_TRUE(session_->isSessionValid());
    // The REST error's user info is the network's reply; the error page's
    // carries the status.
    server_.setKnob("/method/fql.query", errorPage);
    auto recorder = std::make_shared<test::RequestRecorder>();
    fql(recorder);
    ASSERT_TRUE(pumpUntil([&] { return recorder->done(); }));
    // The error page's user info carries its HTTP status, here 502.
    EXPECT_EQ(recorder->error->userInfo().at(std::string(FBRequest::kHTTPStatusCodeKey)), Value(502));
}

TEST_F(FacebookStandinTest, OversizedAndCutRepliesFail) {
    session_->setAccessToken(server_.accessToken());
    session_->setExpirationDate(Date::distantFuture());
    StandinKnob big;
    // 4096 spaces plus two characters make a 4098-byte body, well past the 1024-byte limit set
    // below.
    big.body = std::string(4096, ' ') + "[]";
    server_.setKnob("/method/fql.query", big);
    // The limit is set on the request class, not on one request, so it is put back to the default
    // before the next part.
    FBRequest::setMaxResponseLength(1024);
    auto recorder = std::make_shared<test::RequestRecorder>();
    auto request = fql(recorder);
    ASSERT_TRUE(pumpUntil([&] { return request->state() == FBRequest::StateComplete; }));
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), FBRequest::kErrorCodeGeneric);

    FBRequest::setMaxResponseLength(FBRequest::kDefaultMaxResponseLength);
    StandinKnob cut;
    cut.body = "[{\"uid\":1},{\"uid\":2}]";
    // The knob cuts the reply short, leaving an incomplete JSON array, which must fail and give no
    // result.
    cut.truncateAfter = 5;
    server_.setKnob("/method/fql.query", cut);
    auto cutRecorder = std::make_shared<test::RequestRecorder>();
    auto cutRequest = fql(cutRecorder);
    ASSERT_TRUE(pumpUntil([&] { return cutRequest->state() == FBRequest::StateComplete; }));
    EXPECT_TRUE(cutRecorder->error);
    EXPECT_FALSE(cutRecorder->result);
}

TEST_F(FacebookStandinTest, PostsCarryTheirParametersInTheBodyOnly) {
    session_->setAccessToken(server_.accessToken());
    session_->setExpirationDate(Date::distantFuture());
    auto recorder = std::make_shared<test::RequestRecorder>();
    session_->requestWithMethodNameAndParamsAndHttpMethodAndDelegate(
        "links.post", {{"url", Value("https://www.social.test/video/video.php?v=1")}, {"comment", Value("Look")}},
        "POST", recorder);
    ASSERT_TRUE(pumpUntil([&] { return recorder->done(); }));
    EXPECT_TRUE(recorder->result) << (recorder->error ? recorder->error->description() : "");
    auto received = server_.requestsTo("/method/links.post");
    ASSERT_EQ(received.size(), 1u);
    // The post's query string is empty: token and parameters travel in the form body only.
    EXPECT_TRUE(received[0].query.empty());
    EXPECT_EQ(received[0].form.at("access_token"), server_.accessToken());
    EXPECT_EQ(received[0].form.at("comment"), "Look");
    EXPECT_EQ(received[0].header("user-agent"), "FacebookConnect");
    // The server parsed the body without error.
    EXPECT_TRUE(received[0].bodyError.empty()) << received[0].bodyError;
}

TEST_F(FacebookStandinTest, LogoutSignsTheBrowserOut) {
    platform::Device::currentDevice()->setMultitaskingSupported(false);
    session_->authorize({});
    auto first = session_->loginDialog();
    // The dialog is ready once its web view has stopped loading and shows HTML.
    ASSERT_TRUE(pumpUntil([&] { return !first->webView()->isLoading() && !first->webView()->documentHTML().empty(); }));
    submitLoginForm(*first->webView(), "robin@social.test", "standin");
    ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
    ASSERT_TRUE(finishDialog(first));
    // The login cookies are secure and scoped to the network's domain.
    ASSERT_GT(socialCookies(), 0u);

    // Signed in, the next login page signs the same user in by itself.
    session_->authorize({});
    ASSERT_TRUE(pumpUntil([&] { return delegate_->events.size() == 2; }));
    EXPECT_EQ(delegate_->events[1], "login");
    ASSERT_TRUE(finishDialog(session_->loginDialog()));

    // The logout removes the cookies, so the next login dialog shows the form again and no third
    // login follows.
    session_->logout();
    EXPECT_EQ(socialCookies(), 0u);
    session_->authorize({});
    auto next = session_->loginDialog();
    ASSERT_TRUE(pumpUntil([&] { return !next->webView()->isLoading() && !next->webView()->documentHTML().empty(); }));
    EXPECT_TRUE(Text::contains(next->webView()->documentHTML(), "login_form"));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"login", "login", "logout"}));
    EXPECT_FALSE(session_->isSessionValid());
    // Closes the dialog left open by the last authorize so it does not outlive the test.
    next->dismiss(false);
}

TEST_F(FacebookStandinTest, DialogsReportWhatThePageDid) {
    session_->setAccessToken(server_.accessToken());
    session_->setExpirationDate(Date::distantFuture());
    auto delegate = std::make_shared<test::DialogRecorder>();
    // Opens a dialog and waits for its page; EXPECT is used since an ASSERT cannot appear in a
    // lambda that returns a value.
    auto showPage = [&](const std::string& action, Value::Dictionary params) {
        session_->dialogAndParamsAndDelegate(action, std::move(params), delegate);
        auto dialog = session_->fbDialog();
        EXPECT_TRUE(pumpUntil([&] { return !dialog->spinner()->isAnimating(); }));
        return dialog;
    };

    auto post = showPage("stream.publish", {{"user_message_prompt", Value("Say something")}});
    EXPECT_TRUE(Text::contains(post->webView()->documentHTML(), "Say something"));
    // Publishing reports the success URL carrying the post id, then completion.
    submitForm(*post->webView(), "dialog_form", "message=Hi&publish=1");
    ASSERT_TRUE(pumpUntil([&] { return delegate->events.size() == 2; }));
    EXPECT_TRUE(Text::hasPrefix(delegate->events[0], "completeWithUrl fbconnect://success?post_id="));
    EXPECT_EQ(delegate->events[1], "complete");
    EXPECT_TRUE(finishDialog(post));

    delegate->events.clear();
    auto skipped = showPage("feed", {});
    // Cancelling reports the cancel URL, then non-completion.
    submitForm(*skipped->webView(), "dialog_form", "cancel=1");
    ASSERT_TRUE(pumpUntil([&] { return delegate->events.size() == 2; }));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"notCompleteWithUrl fbconnect://cancel", "notComplete"}));
    EXPECT_TRUE(finishDialog(skipped));

    // A request to a new friend shows its page; the page's list of former
    // recipients becomes the cache, so the next request to that friend goes
    // out without showing anything.
    session_->enableFrictionlessRequests();
    // Enabling frictionless requests starts a request of its own, awaited here before the dialogs.
    ASSERT_TRUE(pumpUntil([&] { return !session_->frictionlessRequestSettings()->activeRequest(); }));
    delegate->events.clear();
    EXPECT_FALSE(session_->isFrictionlessEnabledForRecipient("100005"));
    auto first = showPage("apprequests", {{"to", Value("100005")}, {"message", Value("Join")}});
    // A request to a friend not yet in the cache shows its page.
    EXPECT_FALSE(first->isViewInvisible());
    submitForm(*first->webView(), "dialog_form", "publish=1");
    ASSERT_TRUE(pumpUntil([&] { return delegate->events.size() == 2; }));
    EXPECT_TRUE(session_->isFrictionlessEnabledForRecipient("100005"));
    EXPECT_TRUE(finishDialog(first));

    delegate->events.clear();
    session_->dialogAndParamsAndDelegate("apprequests", {{"to", Value("100005")}, {"message", Value("Again")}},
                                         delegate);
    auto second = session_->fbDialog();
    // The friend is now in the cache, so the dialog is sent without being shown.
    EXPECT_TRUE(second->isViewInvisible());
    ASSERT_TRUE(pumpUntil([&] { return delegate->events.size() == 2; }));
    EXPECT_EQ(delegate->events[1], "complete");
    // One second of fake time lets the invisible dialog finish and leave; the window must then be
    // empty.
    advanceClock(1);
    pumpPending();
    EXPECT_TRUE(window_->subviews().empty());
}

}  // namespace
}  // namespace clipora
