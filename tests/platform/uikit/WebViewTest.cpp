/*
 * Runs the web view against a loopback HTTP server whose routes are set up for each test: plain
 * pages, a redirect whose target comes from the query, a 404, a cookie pair, a form page, and an
 * echo of how a form arrived. A recording delegate logs each navigation question, start, finish
 * and failure in order, refuses URLs by prefix, and counts ended loads. Tests wait on that running
 * count, so each argument to waitForEnds is the total number of loads ended since SetUp, not the
 * number since the last wait. SetUp registers every route before starting the server and attaches
 * the delegate before any load; TearDown releases the view before stopping the server.
 */
#include "platform/uikit/WebView.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/RecentRecord.h"
#include "platform/foundation/Text.h"
#include "platform/html/HTMLParserProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Nesting.h"
#include "tests/support/TestHome.h"

namespace clipora::platform {
namespace {

// Records every call in order and refuses the navigations whose URL starts
// with one of `refuse`.
struct RecordingDelegate : WebViewDelegate {
    // One entry per delegate call, in arrival order; the tests compare it whole or by index, so
    // every load adds a fixed run of entries that the indices below count on.
    std::vector<std::string> events;
    // Prefixes of URLs to refuse; empty by default, so every navigation is allowed until a test
    // fills it.
    std::vector<std::string> refuse;
    std::vector<Error> errors;
    // Counts finishes and failures together, so a load that ends either way adds one.
    int ended = 0;

    // Logs the question before checking the prefixes, so a refused navigation still leaves its
    // entry. The navigation type is logged as its number, which gives entries such as "should 5
    // <url>".
    bool webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<WebView>&,
                                                         const std::shared_ptr<URLRequest>& request,
                                                         WebViewNavigationType type) override {
        const std::string& url = request->url().absoluteString();
        events.push_back("should " + std::to_string(type) + " " + url);
        for (const auto& r : refuse)
            if (Text::hasPrefix(url, r)) return false;
        return true;
    }
    void webViewDidStartLoad(const std::shared_ptr<WebView>&) override { events.push_back("start"); }
    void webViewDidFinishLoad(const std::shared_ptr<WebView>&) override {
        events.push_back("finish");
        ++ended;
    }
    // The error is kept whole as well as logged, so tests can check its domain and its code.
    void webViewDidFailLoadWithError(const std::shared_ptr<WebView>&, const Error& error) override {
        events.push_back("fail " + std::to_string(error.code()));
        errors.push_back(error);
        ++ended;
    }
};

// Two forms: a sign-in form posted to a relative action, and a search
// form sent by GET; a field outside both joins the first by its "form".
constexpr const char* kFormPage = R"html(<html><body>
<form id="signin" method="POST" action="echo">
  <input type="hidden" name="token" value="t 1">
  <label>User <input name="user" placeholder="name"></label>
  <label for="pw">Password</label> <input id="pw" type="password" name="pass">
  <input type="checkbox" name="remember" checked> <input type="checkbox" name="spam" value="yes">
  <textarea name="note">line1
line2</textarea>
  <select name="size"><option value="s">S</option><option value="m" selected>M</option></select>
  <input type="text" name="off" value="x" disabled>
  <input type="submit" name="go" value="Sign In"> <button name="other" value="o">Other <b>way</b></button>
  <input type="submit" value="Elsewhere" formaction="/signin">
</form>
<input name="extra" value="e" form="signin">
<form method="get" action="/echo?old=1#top"><input name="q"><input type="submit" name="find" value="Find"></form>
<form action="javascript:void(0)"><input name="z"><input type="submit"></form>
</body></html>)html";

// The index of the control named `name` (or, when `label` is given, labelled so).
std::size_t controlIndex(const HTMLForm& form, const std::string& name, const std::string& label = {}) {
    // With a label given, the name is ignored and the control whose label matches is found, as in
    // controlIndex(signin, "", "Elsewhere"). Otherwise the first control with that name wins.
    for (std::size_t i = 0; i < form.controls.size(); ++i)
        if (label.empty() ? form.controls[i].name == name : form.controls[i].label == label) return i;
    // A miss records a non-fatal failure and returns one past the last index, so the test goes on
    // running.
    ADD_FAILURE() << "no control " << name << label;
    return form.controls.size();
}

class WebViewTest : public test::PlatformTest {
protected:
    // Every route must be registered before the server starts, and the view and its delegate are
    // made after that.
    void SetUp() override {
        test::PlatformTest::SetUp();
        useSystemClock();  // real connections time out by the real clock
        auto& s = server_.server();
        // One request per connection: stopping the server then never waits
        // for an idle keep-alive connection to time out.
        s.set_keep_alive_max_count(1);
        s.Get("/a", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(
                "<html><head><title> Page &amp; A </title></head>"
                "<body><p id=\"pin\">12<b>34</b></p><a href=\"b\">b</a></body></html>",
                "text/html");
        });
        s.Get("/b", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<html><head><title>B</title></head><body>bee</body></html>", "text/html");
        });
        // Redirects to whatever the "to" query parameter holds, so a test can point it at a page
        // of this server or at another scheme.
        s.Get("/redirect",
              [](const httplib::Request& q, httplib::Response& r) { r.set_redirect(q.get_param_value("to")); });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("<title>Not here</title>", "text/html");
        });
        // Sets a cookie on its path "/" so that a later request to /whoami on the same server
        // carries it back.
        s.Get("/login", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Set-Cookie", "session=s3cret; Path=/");
            r.set_content("<title>in</title>", "text/html");
        });
        s.Get("/whoami", [](const httplib::Request& q, httplib::Response& r) {
            r.set_content("<body>" + q.get_header_value("Cookie") + "</body>", "text/html");
        });
        s.Get("/form", [](const httplib::Request&, httplib::Response& r) { r.set_content(kFormPage, "text/html"); });
        // Echoes how a form came: method, target, content type and body.
        auto echo = [](const httplib::Request& q, httplib::Response& r) {
            r.set_content("<body>" + q.method + "|" + q.target + "|" + q.get_header_value("Content-Type") + "|" +
                              q.body + "</body>",
                          "text/html");
        };
        // The echo is registered for both GET and POST, so one page shows the result of either
        // kind of submission.
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        // Answers a post with a 303 to /echo, so the view must follow the redirect with a GET for
        // the test to pass.
        s.Post("/signin", [](const httplib::Request&, httplib::Response& r) {
            r.status = 303;
            r.set_header("Location", "/echo?signed=in");
        });
        server_.start();
        view_ = std::make_shared<WebView>(Rect(0, 0, 320, 460));
        delegate_ = std::make_shared<RecordingDelegate>();
        view_->setDelegate(delegate_);
    }

    // The view, which may still hold loads to the server, is released before the server stops, and
    // the base teardown runs last, the reverse of SetUp.
    void TearDown() override {
        view_.reset();
        server_.stop();
        test::PlatformTest::TearDown();
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    URLRequest requestFor(const std::string& path) const { return URLRequest(*URL::fromString(url(path))); }

    // Waits until `count` loads have ended in all.
    bool waitForEnds(int count) {
        // Because ended only grows, this waits for a total count. For example, three finished
        // loads followed by one more need waitForEnds(4).
        return pumpUntil([&] { return delegate_->ended >= count; }, 10);
    }

    test::LoopbackServer server_;
    std::shared_ptr<WebView> view_;
    std::shared_ptr<RecordingDelegate> delegate_;
};

TEST_F(WebViewTest, LoadsAPageAndAnswersScriptsFromItsHTML) {
    view_->loadRequest(requestFor("/a"));
    // Loading is reported, and the request is set, right after the call, before any event has been
    // pumped.
    EXPECT_TRUE(view_->isLoading());
    EXPECT_EQ(view_->request()->url().absoluteString(), url("/a"));
    ASSERT_TRUE(waitForEnds(1));
    // A successful load gives exactly three entries: the question, the start and the finish.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"should 5 " + url("/a"), "start", "finish"}));
    EXPECT_FALSE(view_->isLoading());
    EXPECT_EQ(view_->mainDocumentURL()->absoluteString(), url("/a"));
    EXPECT_EQ(view_->response()->statusCode(), 200);

    // The title comes back with its entity decoded and its surrounding spaces trimmed: " Page
    // &amp; A " becomes "Page & A".
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "Page & A");
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.body.innerHTML"),
              "<p id=\"pin\">12<b>34</b></p><a href=\"b\">b</a>");
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.getElementById('pin').innerHTML;"),
              "12<b>34</b>");
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.URL"), url("/a"));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("Quorbel_ModifyLinkTargets()"), "");
    // Each of the five calls above is recorded, the unfamiliar script included, even though it
    // answers with an empty string.
    EXPECT_EQ(view_->evaluatedScripts().size(), 5u);
    EXPECT_EQ(view_->evaluatedScripts().back(), "Quorbel_ModifyLinkTargets()");

    // An HTTP error status is a page like any other.
    view_->loadRequest(requestFor("/missing"));
    // A 404 still ends with a finish, not a failure, and its own title is served.
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(delegate_->events.back(), "finish");
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "Not here");
}

TEST_F(WebViewTest, DelegateIsAskedAboutRedirectsAndARefusalInterruptsTheLoad) {
    view_->loadRequest(requestFor("/a"));
    ASSERT_TRUE(waitForEnds(1));

    // A redirect it allows: asked twice, the page is the target.
    view_->loadRequest(requestFor("/redirect?to=" + url("/b")));
    ASSERT_TRUE(waitForEnds(2));
    // The first load filled entries 0 to 2, so the redirect load gives its question at 3, its
    // start at 4, the question for the target at 5 and the finish at 6.
    EXPECT_EQ(delegate_->events[3], "should 5 " + url("/redirect?to=" + url("/b")));
    EXPECT_EQ(delegate_->events[5], "should 5 " + url("/b"));
    EXPECT_EQ(delegate_->events[6], "finish");
    EXPECT_EQ(view_->request()->url().absoluteString(), url("/b"));

    // A redirect to the dialog's completion address, refused.
    delegate_->events.clear();
    delegate_->refuse = {"fbconnect:"};
    // The target is percent-encoded so that it reaches the server as one query value; the delegate
    // then sees it decoded, at entry 2.
    view_->loadRequest(requestFor("/redirect?to=fbconnect%3A%2F%2Fsuccess%3Faccess_token%3DT"));
    ASSERT_TRUE(waitForEnds(3));
    EXPECT_EQ(delegate_->events[2], "should 5 fbconnect://success?access_token=T");
    // After the clear, the entries are the question at 0, the start at 1 and the refused target at
    // 2, and the refusal ends the load as a failure at 3.
    EXPECT_EQ(delegate_->events[3], "fail 102");
    EXPECT_EQ(delegate_->errors.back().domain(), Error::kWebKitErrorDomain);
    // The page shown before stays.
    EXPECT_EQ(view_->request()->url().absoluteString(), url("/b"));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "B");
    // /a and then /b are still in history, since the refused load added nothing.
    EXPECT_TRUE(view_->canGoBack());
}

TEST_F(WebViewTest, RefusedNavigationDoesNothingAtAll) {
    delegate_->refuse = {url("/b")};
    // The refusal comes before anything starts: loading stays false, no start is logged, no load
    // ends and no request is kept.
    view_->loadRequest(requestFor("/b"));
    EXPECT_FALSE(view_->isLoading());
    // Pending work is pumped so that any event queued by the refused load would show up in the
    // check below.
    pumpPending();
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"should 5 " + url("/b")});
    EXPECT_EQ(view_->request(), nullptr);
}

TEST_F(WebViewTest, HistoryGoesBackForwardAndReloadsWithTheirNavigationTypes) {
    view_->loadRequest(requestFor("/a"));
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_FALSE(view_->canGoBack());
    // The relative href is resolved against the current page, so "b" becomes /b on the same
    // server.
    view_->simulateLinkClick("b");  // relative to the page
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(delegate_->events[3], "should 0 " + url("/b"));
    EXPECT_TRUE(view_->canGoBack());
    EXPECT_FALSE(view_->canGoForward());

    view_->goBack();
    ASSERT_TRUE(waitForEnds(3));
    // Two loads of three entries each fill 0 to 5, so going back asks at 6.
    EXPECT_EQ(delegate_->events[6], "should 2 " + url("/a"));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "Page & A");
    EXPECT_FALSE(view_->canGoBack());
    EXPECT_TRUE(view_->canGoForward());

    view_->goForward();
    ASSERT_TRUE(waitForEnds(4));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "B");
    view_->reload();
    ASSERT_TRUE(waitForEnds(5));
    // Four loads fill entries 0 to 11, so the reload's question lands at 12.
    EXPECT_EQ(delegate_->events[12], "should 3 " + url("/b"));
    EXPECT_TRUE(view_->canGoBack());
    EXPECT_FALSE(view_->canGoForward());

    // A new page after going back drops the forward entries.
    view_->goBack();
    ASSERT_TRUE(waitForEnds(6));
    view_->simulateLinkClick(url("/missing"));
    ASSERT_TRUE(waitForEnds(7));
    EXPECT_FALSE(view_->canGoForward());
}

TEST_F(WebViewTest, StoppingOrReplacingALoadFailsItAsCancelled) {
    view_->loadRequest(requestFor("/a"));
    // Stopping clears loading at once, but the cancellation failure is delivered later, hence the
    // wait that follows.
    view_->stopLoading();
    EXPECT_FALSE(view_->isLoading());
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(delegate_->events.back(), "fail -999");
    EXPECT_EQ(delegate_->errors.back().domain(), Error::kURLErrorDomain);

    view_->loadRequest(requestFor("/a"));
    view_->loadRequest(requestFor("/b"));
    ASSERT_TRUE(waitForEnds(3));
    // The second /a is asked about and then replaced as soon as /b is asked about; its start and
    // its cancellation both arrive after /b's question. The wait for 3 counts the stop above, the
    // replaced load and /b.
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"should 5 " + url("/a"), "start", "fail -999", "should 5 " + url("/a"),
                                        "should 5 " + url("/b"), "start", "fail -999", "start", "finish"}));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "B");
    // Neither the stopped load nor the replaced one entered history.
    EXPECT_FALSE(view_->canGoBack());
}

// A long session in one web view: its back list keeps the latest pages and
// its record the latest scripts, however many came.
TEST_F(WebViewTest, ALongSessionKeepsTheLatestPagesAndScriptsOnly) {
    // Fifty pages more than history holds, so the oldest fifty must be dropped. Scripts also run
    // once per page, more times than the record keeps.
    const std::size_t pages = WebView::kMaxHistory + 50;
    for (std::size_t i = 0; i < pages; ++i) {
        view_->loadHTMLStringBaseURL("<title>Page " + std::to_string(i) + "</title>",
                                     URL::fromString(url("/p" + std::to_string(i))));
        // Each string load ends once, so after page i, i + 1 loads have ended.
        ASSERT_TRUE(waitForEnds(static_cast<int>(i + 1)));
        view_->stringByEvaluatingJavaScriptFromString("Quorbel_ModifyLinkTargets()");
    }
    EXPECT_EQ(view_->evaluatedScripts().size(), kRecentRecordSize);
    EXPECT_EQ(view_->evaluatedScripts().back(), "Quorbel_ModifyLinkTargets()");

    std::size_t backs = 0;
    while (view_->canGoBack()) {
        view_->goBack();
        // Each back adds one more end to the pages already counted.
        ASSERT_TRUE(waitForEnds(static_cast<int>(pages + ++backs)));
    }
    // History keeps kMaxHistory pages, so it allows one fewer back step. The page reached is
    // number pages - kMaxHistory, which is 50.
    EXPECT_EQ(backs, WebView::kMaxHistory - 1);
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"),
              "Page " + std::to_string(pages - WebView::kMaxHistory));
}

TEST_F(WebViewTest, HTMLStringsFilesAndOtherSchemes) {
    // The delegate is asked with the base URL, and the string is kept as given, its capitals
    // included.
    view_->loadHTMLStringBaseURL("<HTML><BODY><title>Widget</title><a href='x'>x</a></BODY></HTML>",
                                 URL::fromString(url("/dir/")));
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(delegate_->events.front(), "should 5 " + url("/dir/"));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "Widget");
    EXPECT_EQ(view_->documentHTML(), "<HTML><BODY><title>Widget</title><a href='x'>x</a></BODY></HTML>");

    delegate_->refuse = {url("/dir/x")};
    // The link is resolved against the base, so "x" becomes /dir/x. It is refused and logged at
    // once, before any pumping.
    view_->simulateLinkClick("x");
    EXPECT_EQ(delegate_->events.back(), "should 0 " + url("/dir/x"));

    std::string file = (home() / "Documents" / "page.html").string();
    std::ofstream(file) << "<title>From disk</title>";
    view_->loadRequest(URLRequest(URL::fileURLWithPath(file)));
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "From disk");
    // Going back loads the string page again from the string it was given, so the title reads
    // Widget again.
    view_->goBack();  // back to the string page, given again
    ASSERT_TRUE(waitForEnds(3));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "Widget");

    view_->loadRequest(URLRequest(URL::fileURLWithPath((home() / "absent.html").string())));
    // The missing-file load is replaced before it ends, so it fails as cancelled. The mailto load
    // then fails as unsupported, which makes five ends in all.
    view_->loadRequest(URLRequest(*URL::fromString("mailto:someone@example.com")));
    ASSERT_TRUE(waitForEnds(5));
    EXPECT_EQ(delegate_->errors.at(0).code(), Error::kURLErrorCancelled);  // the file load, replaced
    EXPECT_EQ(delegate_->errors.at(1).code(), Error::kURLErrorUnsupportedURL);

    // With nothing replacing it, the missing file is reported as absent.
    view_->loadRequest(URLRequest(URL::fileURLWithPath((home() / "absent.html").string())));
    ASSERT_TRUE(waitForEnds(6));
    EXPECT_EQ(delegate_->errors.back().code(), Error::kURLErrorFileDoesNotExist);
}

// A page the parser cannot take, nested too deeply or ending the parser's
// process, fails to load; the page before stays, and the view goes on.
TEST_F(WebViewTest, APageTheParserCannotTakeFailsToLoadAndTheLastPageStays) {
    // A page with no base URL. Its success makes the one end every later count starts from.
    view_->loadHTMLStringBaseURL("<title>Kept</title>", std::nullopt);
    ASSERT_TRUE(waitForEnds(1));
    const std::string pages[] = {
        test::nested("<div>", "x", "</div>", test::kMillionLevels),
        "<table><svg><select><desc><select><table>",
        "<table><svg><select><title><select><table>",
        "<table><math><select><mi><select><table>",
    };
    // ends tracks the running total. The first load succeeded, so the error count is always one
    // less than ends.
    std::size_t ends = 1;
    for (const std::string& page : pages) {
        view_->loadHTMLStringBaseURL(page, std::nullopt);
        ASSERT_TRUE(waitForEnds(++ends)) << page.substr(0, 50);
        ASSERT_EQ(delegate_->errors.size(), ends - 1) << page.substr(0, 50);
        EXPECT_EQ(delegate_->errors.back().code(), Error::kURLErrorCannotParseResponse) << page.substr(0, 50);
        EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "Kept") << page.substr(0, 50);
        EXPECT_EQ(view_->documentHTML(), "<title>Kept</title>") << page.substr(0, 50);
        // A failed page never enters history, so there is still nothing to go back to.
        EXPECT_FALSE(view_->canGoBack());
    }
    view_->loadHTMLStringBaseURL("<title>Next</title>", std::nullopt);
    ASSERT_TRUE(waitForEnds(++ends));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "Next");
}

// A parser taken over by its page answers records that all name the whole
// page (4 GiB for the readers to copy): the page fails to load like one the
// parser cannot take, and the view goes on.
TEST_F(WebViewTest, AnAnswerRepeatingOneStretchFailsToLoad) {
    view_->loadHTMLStringBaseURL("<title>Kept</title>", std::nullopt);
    ASSERT_TRUE(waitForEnds(1));
    // The parser is swapped only for this test; the page is then exactly 64 KiB, 21 bytes of
    // comment plus (64 << 10) - 21 = 65515 bytes of "x".
    HTMLParserProcess::replaceExecutableForTesting(CLIPORA_HOSTILE_PARSER);
    view_->loadHTMLStringBaseURL("<!--hostile:repeat-->" + std::string((64 << 10) - 21, 'x'), std::nullopt);
    const bool ended = waitForEnds(2);
    // The parser is put back before any ASSERT, which would return early and leave it swapped for
    // the tests that follow.
    HTMLParserProcess::replaceExecutableForTesting("");
    ASSERT_TRUE(ended);
    ASSERT_EQ(delegate_->errors.size(), 1u);
    EXPECT_EQ(delegate_->errors.back().code(), Error::kURLErrorCannotParseResponse);
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "Kept");
    view_->loadHTMLStringBaseURL("<title>Next</title>", std::nullopt);
    ASSERT_TRUE(waitForEnds(3));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "Next");
}

TEST_F(WebViewTest, PagesShareTheCookieStore) {
    view_->loadRequest(requestFor("/login"));
    ASSERT_TRUE(waitForEnds(1));
    // The cookie set by /login is sent back with this request, and the page echoes the Cookie
    // header as its body.
    view_->loadRequest(requestFor("/whoami"));
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.body.innerHTML"), "session=s3cret");
}

TEST_F(WebViewTest, ReadsAPagesFormsWithTheirFieldsLabelsAndButtons) {
    view_->loadRequest(requestFor("/form"));
    ASSERT_TRUE(waitForEnds(1));
    const auto& forms = view_->forms();
    ASSERT_EQ(forms.size(), 3u);
    const HTMLForm& signin = forms[0];
    EXPECT_EQ(signin.id, "signin");
    // The method is read in lower case ("POST" becomes "post"), and the action is kept relative,
    // as written in the page.
    EXPECT_EQ(signin.method, "post");
    EXPECT_EQ(signin.action, "echo");
    EXPECT_EQ(forms[1].method, "get");
    const auto& user = signin.controls[controlIndex(signin, "user")];
    EXPECT_TRUE(user.isTextField());
    EXPECT_EQ(user.type, "text");
    // One label comes from a label wrapping the input and the other from a label pointing at its
    // id.
    EXPECT_EQ(user.label, "User");
    const auto& pass = signin.controls[controlIndex(signin, "pass")];
    EXPECT_TRUE(pass.isSecure());
    EXPECT_EQ(pass.label, "Password");
    EXPECT_EQ(signin.controls[controlIndex(signin, "note")].value, "line1\nline2");
    EXPECT_EQ(signin.controls[controlIndex(signin, "size")].value, "m");
    const auto& other = signin.controls[controlIndex(signin, "other")];
    EXPECT_TRUE(other.isSubmitButton());
    // A button's label is the text of its content, with the tags dropped: "Other <b>way</b>" gives
    // "Other way".
    EXPECT_EQ(other.label, "Other way");
    EXPECT_EQ(other.value, "o");
    EXPECT_FALSE(signin.controls[controlIndex(signin, "token")].isTextField());
    EXPECT_TRUE(signin.controls[controlIndex(signin, "off")].disabled);
    // The field outside the form joins it through its form attribute and comes after the form's
    // own controls.
    EXPECT_EQ(signin.controls.back().name, "extra");  // joined by its form attribute
}

TEST_F(WebViewTest, FilledFormIsPostedFormUrlencodedWithItsButtonThroughTheDelegate) {
    view_->loadRequest(requestFor("/form"));
    ASSERT_TRUE(waitForEnds(1));
    // A copy is taken, so the indices found in it stay the same while the live forms change.
    const HTMLForm signin = view_->forms()[0];
    // The user taps the field and types; a secure field's editor is secure.
    ASSERT_TRUE(view_->focusFormField(0, controlIndex(signin, "user")));
    // Focusing a field makes a text field the first responder; the same editor is reused for the
    // next field and becomes secure for the password.
    auto editor = std::dynamic_pointer_cast<TextField>(Responder::firstResponder());
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->isSecureTextEntry());
    editor->typeText("robin smith");
    ASSERT_TRUE(view_->focusFormField(0, controlIndex(signin, "pass")));
    EXPECT_TRUE(editor->isSecureTextEntry());
    editor->typeText("p&ss=1 \xC3\xA9");
    EXPECT_EQ(view_->forms()[0].controls[controlIndex(signin, "user")].value, "robin smith");
    // Only text fields can be typed into.
    EXPECT_FALSE(view_->setFormFieldValue(0, controlIndex(signin, "token"), "forged"));
    // The hidden and the disabled fields refuse values, and a submit button cannot take focus.
    EXPECT_FALSE(view_->setFormFieldValue(0, controlIndex(signin, "off"), "on"));
    EXPECT_FALSE(view_->focusFormField(0, controlIndex(signin, "go")));

    ASSERT_TRUE(view_->submitForm(0, controlIndex(signin, "go")));
    ASSERT_TRUE(waitForEnds(2));
    // The first load's three entries come first, so the submission is asked about at entry 3.
    EXPECT_EQ(delegate_->events[3], "should 1 " + url("/echo"));
    // Spaces become "+", "&", "=" and "é" are percent-encoded, and the textarea's line break is
    // sent as %0D%0A. The disabled field, the unchecked box and the unpressed button are left out;
    // the checked box sends "on"; the joined field comes last.
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.body.innerHTML"),
              "POST|/echo|application/x-www-form-urlencoded|token=t+1&user=robin+smith&pass=p%26ss%3D1+%C3%A9"
              "&remember=on&note=line1%0D%0Aline2&size=m&go=Sign+In&extra=e");
    // Submitting ends editing, so no responder is left.
    EXPECT_FALSE(Responder::firstResponder());

    // Another button: its own name and value; a button with an action of its
    // own posts there, and the redirect after the post is followed by GET.
    view_->goBack();
    ASSERT_TRUE(waitForEnds(3));
    // This button has no name, so it is found by its label; its formaction sends the post to
    // /signin, whose 303 is followed by a GET.
    ASSERT_TRUE(view_->submitForm(0, controlIndex(signin, "", "Elsewhere")));
    ASSERT_TRUE(waitForEnds(4));
    EXPECT_EQ(view_->mainDocumentURL()->absoluteString(), url("/echo?signed=in"));
    EXPECT_TRUE(Text::hasPrefix(view_->stringByEvaluatingJavaScriptFromString("document.body.innerHTML"),
                                "GET|/echo?signed=in|"));
}

TEST_F(WebViewTest, FormSentByGetReplacesTheActionsQueryAndReturnPressesTheFirstButton) {
    view_->loadRequest(requestFor("/form"));
    ASSERT_TRUE(waitForEnds(1));
    // Form 1's first control is the search field q.
    ASSERT_TRUE(view_->focusFormField(1, 0));
    auto editor = std::dynamic_pointer_cast<TextField>(Responder::firstResponder());
    ASSERT_TRUE(editor);
    editor->typeText("a b/c");
    // Return submits through the first submit button, so find=Find is sent. The action's own query
    // and fragment are dropped, and "/" is encoded as %2F.
    editor->pressReturn();
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(view_->mainDocumentURL()->absoluteString(), url("/echo?q=a+b%2Fc&find=Find"));
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.body.innerHTML"),
              "GET|/echo?q=a+b%2Fc&find=Find||");
}

TEST_F(WebViewTest, SubmissionsTheDelegateRefusesOrThatCannotBeSentDoNothing) {
    view_->loadRequest(requestFor("/form"));
    ASSERT_TRUE(waitForEnds(1));
    const HTMLForm signin = view_->forms()[0];
    delegate_->refuse = {url("/echo")};
    // With no button given, submitForm still asks the delegate; the refusal returns false and
    // nothing starts.
    EXPECT_FALSE(view_->submitForm(0));
    EXPECT_EQ(delegate_->events.back(), "should 1 " + url("/echo"));
    EXPECT_FALSE(view_->isLoading());
    // Not a submit button, no such form, an action that is no web address.
    EXPECT_FALSE(view_->submitForm(0, controlIndex(signin, "user")));
    // No form 7 exists, and form 2's action is a javascript: address, so neither can be sent.
    EXPECT_FALSE(view_->submitForm(7));
    EXPECT_FALSE(view_->submitForm(2));
    // None of these failed submissions ended a load; only the first page has ended.
    EXPECT_EQ(delegate_->ended, 1);
    // A new page forgets what was typed into the last one.
    ASSERT_TRUE(view_->setFormFieldValue(0, controlIndex(signin, "user"), "typed"));
    // The reload builds the forms again from the page, so the typed value is gone.
    view_->reload();
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(view_->forms()[0].controls[controlIndex(signin, "user")].value, "");
}

}  // namespace
}  // namespace clipora::platform
