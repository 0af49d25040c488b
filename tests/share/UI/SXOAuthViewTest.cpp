/*
 * Drives an SXOAuthView through its web-view delegate hooks and its Cancel button, with a
 * recording delegate in place of the caller, and checks which single ending each page reports. A
 * request whose scheme, host, port and path match the delegate's callback address is refused
 * loading and reported as success, with its decoded query pairs; any other address loads. Once a
 * page has ended in success, failure or cancel, later events are not reported. The last test
 * checks that the shared activity indicator stays on the window when it is shown again before its
 * fade ends.
 */
#include "share/UI/SXOAuthView.h"

#include <gtest/gtest.h>

#include "platform/cfnetwork/URLRequest.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/WebView.h"
#include "share/UI/SXActivityIndicator.h"
#include "tests/share/ShareTest.h"

namespace clipora {
namespace {

// Records each delegate call in order as one word, so a test can check both which endings were
// reported and that each came only once.
struct Recorder : SXOAuthViewDelegate {
    std::vector<std::string> events;
    // Overwritten on every report, so a success from a callback without a query leaves it empty.
    std::optional<QueryParams> params;
    void tokenAuthorizeViewDidFinishWithSuccessQueryParamsError(const std::shared_ptr<SXOAuthView>&, bool success,
                                                                const std::optional<QueryParams>& p,
                                                                const std::optional<platform::Error>&) override {
        events.push_back(success ? "success" : "failure");
        params = p;
    }
    void tokenAuthorizeCancelledView(const std::shared_ptr<SXOAuthView>&) override { events.push_back("cancel"); }
    // The view compares each request against this address; a test may change callback before
    // creating the view.
    std::optional<platform::URL> authorizeCallbackURL() const override { return platform::URL::fromString(callback); }
    std::string callback = "app://cb";
};

class SXOAuthViewTest : public test::ShareTest {};

TEST_F(SXOAuthViewTest, CatchesTheCallbackAndReportsOnce) {
    auto recorder = std::make_shared<Recorder>();
    auto view = SXOAuthView::initWithURLDelegate(*platform::URL::fromString("about:blank"), recorder);
    // Returns the view's answer for url: true lets the web view load it, and false means the view
    // took it as the callback.
    auto ask = [&](const char* url) {
        auto request = std::make_shared<platform::URLRequest>(*platform::URL::fromString(url));
        return view->webViewShouldStartLoadWithRequestNavigationType(view->webView(), request,
                                                                     platform::WebViewNavigationTypeOther);
    };
    EXPECT_TRUE(ask("http://service.example/login"));
    // Values are decoded once: "%2B" is the plus sign itself, and "%2520"
    // the text "%20".
    EXPECT_FALSE(ask("app://cb?a=1&b=x%20y&bad&c=1=2&oauth_verifier=a%2Bb%3D&d=%2520"));
    EXPECT_EQ(recorder->events, std::vector<std::string>{"success"});
    // The pairs "bad", which has no '=', and "c=1=2", which has two, are left out of what the
    // delegate receives.
    EXPECT_EQ(recorder->params, (SXOAuthViewDelegate::QueryParams{
                                    {"a", "1"}, {"b", "x y"}, {"oauth_verifier", "a+b="}, {"d", "%20"}}));
    // After the callback nobody hears of a cancel.
    view->navigationItem()->leftBarButtonItem()->tap();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"success"});

    auto plain = std::make_shared<Recorder>();
    auto second = SXOAuthView::initWithURLDelegate(*platform::URL::fromString("about:blank"), plain);
    // A bare callback with no query still ends the page in success, but it hands over no pairs.
    second->webViewShouldStartLoadWithRequestNavigationType(
        second->webView(), std::make_shared<platform::URLRequest>(*platform::URL::fromString("app://cb")),
        platform::WebViewNavigationTypeOther);
    EXPECT_FALSE(plain->params);
    // Cancelled loads are not failures; others are.
    second->setDelegate(plain);
    second->webViewDidFailLoadWithError(second->webView(), platform::Error("NSURLErrorDomain", -999));
    second->webViewDidFailLoadWithError(second->webView(), platform::Error("NSURLErrorDomain", -1004));
    EXPECT_EQ(plain->events, (std::vector<std::string>{"success", "failure"}));

    // After a cancel the page still loading reports nothing more.
    auto cancelled = std::make_shared<Recorder>();
    // This page is still loading when Cancel is tapped, and the check right after the tap shows
    // the tap stops the load.
    auto third = SXOAuthView::initWithURLDelegate(*platform::URL::fromString("http://127.0.0.1:1/login"), cancelled);
    third->navigationItem()->leftBarButtonItem()->tap();
    EXPECT_FALSE(third->webView()->isLoading());
    third->webViewDidFailLoadWithError(third->webView(), platform::Error("NSURLErrorDomain", -1004));
    third->webViewShouldStartLoadWithRequestNavigationType(
        third->webView(), std::make_shared<platform::URLRequest>(*platform::URL::fromString("app://cb")),
        platform::WebViewNavigationTypeOther);
    // Only the cancel reaches the delegate; the failure and the callback that follow it are
    // dropped.
    EXPECT_EQ(cancelled->events, std::vector<std::string>{"cancel"});

    // A failed load is the page's one ending: a second failure, Cancel or
    // the callback afterwards is not told.
    auto failed = std::make_shared<Recorder>();
    auto fourth = SXOAuthView::initWithURLDelegate(*platform::URL::fromString("about:blank"), failed);
    fourth->webViewDidFailLoadWithError(fourth->webView(), platform::Error("NSURLErrorDomain", -1004));
    fourth->webViewDidFailLoadWithError(fourth->webView(), platform::Error("NSURLErrorDomain", -1001));
    fourth->webViewShouldStartLoadWithRequestNavigationType(
        fourth->webView(), std::make_shared<platform::URLRequest>(*platform::URL::fromString("app://cb?x=1")),
        platform::WebViewNavigationTypeOther);
    fourth->navigationItem()->leftBarButtonItem()->tap();
    EXPECT_EQ(failed->events, std::vector<std::string>{"failure"});
}

// Only the callback itself (scheme, host, port and path) is the callback: a
// page that carries its text elsewhere in its address must load as any
// other, or its query (an attacker's frob) would reach the sharer.
TEST_F(SXOAuthViewTest, OnlyTheCallbackAddressItselfIsTheCallback) {
    // An https address on the default port, so the cases below can vary each of scheme, host, port
    // and path on its own.
    const std::string callback = "https://app.example/oauth/done";
    struct Case {
        std::string url;
        bool isCallback;
    } cases[] = {
        {"https://attacker.example/landing?next=" + callback + "&frob=ATTACKER", false},
        {"https://attacker.example/" + callback.substr(8) + "?frob=ATTACKER", false},
        {"https://attacker.example/landing#" + callback + "?frob=ATTACKER", false},
        {"https://app.example.attacker.example/oauth/done?frob=ATTACKER", false},
        {"https://app.example:8443/oauth/done?frob=ATTACKER", false},
        {"http://app.example/oauth/done?frob=ATTACKER", false},
        {"https://app.example/oauth/done/more?frob=ATTACKER", false},
        {"https://app.example/oauth/other?next=" + callback + "&frob=ATTACKER", false},
        {callback + "?frob=GENUINE", true},
        {"HTTPS://APP.Example:443/oauth/done?frob=GENUINE", true},
        {callback + "#frag", true},
    };
    // Each case gets a fresh view and recorder, so an ending in one case cannot hide the report of
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto recorder = std::make_shared<Recorder>();
        recorder->callback = callback;
        auto view = SXOAuthView::initWithURLDelegate(*platform::URL::fromString("about:blank"), recorder);
        auto request = std::make_shared<platform::URLRequest>(*platform::URL::fromString(c.url));
        // A callback is refused (false) and reported once; every other address loads with no
        // report at all.
        EXPECT_EQ(view->webViewShouldStartLoadWithRequestNavigationType(view->webView(), request,
                                                                        platform::WebViewNavigationTypeOther),
                  !c.isCallback);
        EXPECT_EQ(recorder->events, c.isCallback ? std::vector<std::string>{"success"} : std::vector<std::string>{});
        // The "#frag" case has no query, so its pairs are not checked.
        if (c.isCallback && platform::URL::fromString(c.url)->query()) {
            EXPECT_EQ(recorder->params, (SXOAuthViewDelegate::QueryParams{{"frob", "GENUINE"}}));
        }
    }
    // A callback written without a path is the same as one with "/".
    EXPECT_TRUE(SXOAuthView::isCallbackURL(*platform::URL::fromString("https://app.example/?a=1"),
                                           *platform::URL::fromString("https://app.example")));
}

// The indicator is one shared object; displayCompleted puts it on the window showing a check mark
// and starts its fade.
TEST_F(SXOAuthViewTest, TheIndicatorStaysUpWhenShownAgainBeforeItFades) {
    auto indicator = SXActivityIndicator::currentIndicator();
    indicator->displayCompleted(std::string("Saved!"));
    EXPECT_EQ(indicator->superview(), window_);
    EXPECT_EQ(indicator->centerMessageLabel()->text(), "\u2713");
    advanceClock(0.3);
    pumpPending();
    // Shown again 0.3 s into that fade, the activity replaces the check mark with a spinner. The
    // fade must not take it down, as the check two seconds later shows.
    indicator->displayActivity(std::string("Saving to X"));
    EXPECT_FALSE(indicator->centerMessageLabel());
    EXPECT_TRUE(indicator->spinner()->isAnimating());
    advanceClock(2);
    pumpPending();
    EXPECT_EQ(indicator->superview(), window_);
    EXPECT_EQ(indicator->frame(), platform::Rect(80, 160, 160, 160));

    indicator->displayCompleted(std::string("Done"));
    advanceClock(0.6);
    pumpPending();
    advanceClock(0.4);
    pumpPending();
    // After 1.0 s of clock in two steps, the completed indicator has left the window.
    // currentIndicator still returns the same object, so it is reused rather than made again.
    EXPECT_EQ(indicator->superview(), nullptr);
    EXPECT_EQ(SXActivityIndicator::currentIndicator(), indicator);
}

}  // namespace
}  // namespace clipora
