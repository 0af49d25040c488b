/*
 * Tests the Foursquare v2 check-in sharer against a local HTTPS server defined here. The server
 * records each request, checks its token and version parameter, and answers venue searches and
 * check-ins with fixed JSON or with a reply a test sets. SetUp points the client id, redirect URI,
 * API base and authorize URL at that server and resets the simulated location device. The tests
 * sign in with a stored token or through the callback fragment, search for places near a simulated
 * fix or by typed text, pick a place and check in through the message screen. They then check the
 * exact request targets, the notifications, the mapped errors, the re-sign-in path, the clearing
 * of cookies on logout and which location permissions allow sharing.
 */
#include "share/Sharers/SXFoursquareV2.h"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/Text.h"
#include "platform/system/LocationManager.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/SearchBar.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TableViewCell.h"
#include "platform/uikit/TextView.h"
#include "platform/uikit/WebView.h"
#include "share/Sharers/SXFoursquareV2CheckInForm.h"
#include "share/Sharers/SXFoursquareV2OAuthView.h"
#include "share/Sharers/SXFoursquareV2Request.h"
#include "share/Sharers/SXFoursquareV2Venue.h"
#include "share/Sharers/SXFoursquareV2VenuesForm.h"
#include "tests/share/ShareTest.h"
#include "tests/share/Sharers/ServiceStandIn.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCA.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;
using platform::LocationManager;
using platform::Text;

// The only token the server accepts; any other gets a 401 invalid_auth reply.
constexpr const char* kToken = "F1";

// The check-in service's API over TLS: checks the token and the version,
// records each request as it came (method, target, body length) and
// answers with its JSON replies or refusals.
class CheckInStandIn {
public:
    // One recorded request. contentLength is "none" when the header is missing, which tells an
    // empty body apart from no body.
    struct Call {
        std::string method;
        std::string target;
        std::string contentLength;
        std::map<std::string, std::string> params;
    };

    // Each connection serves at most one request. The handlers are registered before start() so
    // that none is missing once requests arrive.
    explicit CheckInStandIn(test::TestCA& ca) : server_(ca.server().certificateFile, ca.server().privateKeyFile) {
        auto& s = server_.server();
        s.set_keep_alive_max_count(1);
        s.Get("/oauth2/authenticate", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<html><body>sign in</body></html>", "text/html");
        });
        s.Get("/v2/venues/search",
              [this](const httplib::Request& r, httplib::Response& response) { answer(r, response); });
        s.Post("/v2/checkins/add",
               [this](const httplib::Request& r, httplib::Response& response) { answer(r, response); });
        server_.start();
    }
    std::string base() const { return server_.url("/v2").substr(0, server_.url("/v2").size()); }
    std::string url(const std::string& path) const { return server_.url(path); }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The reply lasts until it is set again; an empty body brings back the built-in venue and
    // check-in answers.
    void setReply(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        reply_ = std::move(body);
    }

private:
    // A request is recorded before it is checked, so refused requests show up in calls() too.
    void answer(const httplib::Request& r, httplib::Response& response) {
        Call call{
            r.method, r.target, r.has_header("Content-Length") ? r.get_header_value("Content-Length") : "none", {}};
        for (const auto& [name, value] : r.params) call.params[name] = value;
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        // The token and version check comes before any set reply, so a test's reply never hides a
        // bad token.
        if (call.params["oauth_token"] != kToken || call.params["v"] != "20110927") {
            response.status = 401;
            response.set_content(R"({"meta":{"code":401,"errorType":"invalid_auth"},"response":{}})",
                                 "application/json");
            return;
        }
        // A reply set by the test wins over the built-in answers, whatever the path.
        if (!reply_.empty()) {
            response.status = status_;
            response.set_content(reply_, "application/json");
            return;
        }
        // Cafe has two categories with the primary one second, which tests how the icon is picked;
        // Park has an empty location and no categories.
        if (r.path == "/v2/venues/search") {
            response.set_content(R"({"meta":{"code":200},"response":{"venues":[)"
                                 R"({"id":"v1","name":"Cafe","location":{"address":"1 Main St"},)"
                                 R"("categories":[{"icon":"i0","primary":false},{"icon":"i1","primary":true}]},)"
                                 R"({"id":"v2","name":"Park","location":{},"categories":[]}]}})",
                                 "application/json");
        } else {
            response.set_content(R"({"meta":{"code":200},"response":{"checkin":{"id":"c1"}}})", "application/json");
        }
    }

    // The server's handlers and the test thread both touch calls_, status_ and reply_, so every
    // access takes this lock.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    int status_ = 200;
    std::string reply_;
    // Declared last, so it is destroyed first, before the mutex and the vectors its handlers use.
    test::LoopbackServer server_;
};

class SXFoursquareV2Test : public test::ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        // Clears the simulated fix and permission state that a previous test may have set.
        LocationManager::resetDevice();
        ca_.emplace(home());
        ca_->trust();
        service_.emplace(*ca_);
        test::StandInConfigurator::install({{"foursquareV2ClientId", "client 1"},
                                            {"foursquareV2RedirectURI", "app://fsq"},
                                            {SXFoursquareV2Request::kAPIBaseKey, service_->url("/v2")},
                                            {SXFoursquareV2::kAuthorizeURLKey, service_->url("/oauth2/authenticate")}});
    }
    void TearDown() override {
        LocationManager::resetDevice();
        service_.reset();
        ca_.reset();
        ShareTest::TearDown();
    }
    // The three middle values are altitude 35, horizontal accuracy 10 and vertical accuracy 5;
    // they appear in targets as alt=35.00, llAcc=10.00 and altAcc=5.00.
    static platform::Location fix(double latitude, double longitude) {
        return platform::Location{latitude, longitude, 35, 10, 5, test::fixedTestDate()};
    }
    // While sharing, the presented controller is the sharer itself.
    std::shared_ptr<SXFoursquareV2> sharer() const { return std::dynamic_pointer_cast<SXFoursquareV2>(presented()); }
    std::shared_ptr<SXFoursquareV2VenuesForm> venuesForm() const {
        auto s = sharer();
        return s ? std::dynamic_pointer_cast<SXFoursquareV2VenuesForm>(s->topViewController()) : nullptr;
    }
    // A signed-in share of the text up to the venues screen.
    std::shared_ptr<SXFoursquareV2VenuesForm> openVenues(const std::string& text) {
        // With a stored token no login page is shown; the venues screen comes up straight away.
        SX::setAuthValueForKeyForSharer(std::string(kToken), SXFoursquareV2::kAccessTokenKey, "SXFoursquareV2");
        SXSharer::shareText<SXFoursquareV2>(text);
        settle();
        auto form = venuesForm();
        EXPECT_TRUE(form);
        return form;
    }
    bool waitForSearch(const std::shared_ptr<SXFoursquareV2VenuesForm>& form) {
        // The form's request() is cleared once a search has finished.
        return pumpUntil([&] { return !form->request(); });
    }
    bool waitForOutcome() {
        // Waits for a final outcome, because "start" alone means the check-in is still under way.
        return pumpUntil([this] { return !notes_.events.empty() && notes_.events.back() != "start"; });
    }

    std::optional<test::TestCA> ca_;
    std::optional<CheckInStandIn> service_;
    test::NotificationRecorder notes_;
};

TEST_F(SXFoursquareV2Test, FindsNearbyPlacesFromTheLocationAndChecksIn) {
    LocationManager::setCurrentLocation(fix(48.858, 2.294));
    auto form = openVenues("at the cafe");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->title(), "Nearby Places");
    EXPECT_EQ(form->searchBar()->placeholder(), "Search places");
    ASSERT_TRUE(pumpUntil([&] { return form->venues().has_value(); }));
    auto calls = service_->calls();
    ASSERT_EQ(calls.size(), 1u);
    // Latitude and longitude get five decimals, while accuracy and altitude get two; 48.858
    // becomes 48.85800.
    EXPECT_EQ(calls[0].target,
              "/v2/venues/search?oauth_token=F1&v=20110927&ll=48.85800,2.29400&llAcc=10.00&alt=35.00&altAcc=5.00");
    auto table = form->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    auto cell = table->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(cell->reuseIdentifier(), SXFoursquareV2VenuesForm::kCellIdentifier);
    EXPECT_EQ(cell->textLabel()->text(), "Cafe");
    EXPECT_EQ(cell->detailTextLabel()->text(), "1 Main St");
    // The icon is that of the category marked primary, here the second.
    EXPECT_EQ((*form->venues())[0]->icon, "i1");
    // Park has no categories, so it has no icon.
    EXPECT_FALSE((*form->venues())[1]->icon);

    // A later fix refines the location without another search.
    LocationManager::setCurrentLocation(fix(48.86, 2.3));
    // The result of this wait is not asserted; what matters is that the newer fix reaches the form
    // while the call count stays at one.
    pumpUntil([&] { return form->location() && form->location()->latitude == 48.86; }, 1);
    EXPECT_EQ(service_->calls().size(), 1u);

    // Choosing a place opens the message screen with that place and fix.
    auto s = sharer();
    ASSERT_TRUE(table->tapRowAtIndexPath({0, 0}));
    EXPECT_TRUE(std::dynamic_pointer_cast<SXFoursquareV2CheckInForm>(s->topViewController()));
    EXPECT_EQ(s->venue()->venueId, "v1");
    // The check-in uses the newer fix, 48.86, not the one that drove the search.
    EXPECT_EQ(s->location()->latitude, 48.86);

    auto message = std::dynamic_pointer_cast<SXFoursquareV2CheckInForm>(s->topViewController());
    EXPECT_EQ(message->title(), "Foursquare");
    EXPECT_EQ(message->navigationItem()->rightBarButtonItem()->title(), "Check In");
    EXPECT_EQ(message->textView()->text(), "at the cafe");
    // 141 characters are one too many; 140 go.
    message->textView()->setText(std::string(141, 'x'));
    message->updateCounter();
    // The counter shows 140 minus the length: 140 − 141 = −1, in red.
    EXPECT_EQ(message->counter()->text(), "-1");
    EXPECT_EQ(message->counter()->textColor(), platform::Color::redColor());
    message->navigationItem()->rightBarButtonItem()->tap();
    EXPECT_EQ(topAlertText(), "Message is too long: Foursquare posts can only be 140 characters in length.");
    platform::AlertRegistry::reset();
    message->textView()->setText("");
    message->navigationItem()->rightBarButtonItem()->tap();
    EXPECT_EQ(topAlertText(), "Message is empty: You must enter a message in order to post.");
    platform::AlertRegistry::reset();
    // 139 characters plus a space make 140, which leaves exactly 0.
    message->textView()->setText(std::string(139, 'x') + " ");
    message->updateCounter();
    EXPECT_EQ(message->counter()->text(), "0");
    message->textView()->setText("at the cafe");
    message->navigationItem()->rightBarButtonItem()->tap();
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(notes_.events, (Events{"start", "finish"}));
    auto checkIn = service_->calls().back();
    // An empty body keeps the POST.
    EXPECT_EQ(checkIn.method, "POST");
    // Every parameter travels in the query, so the POST is sent with a Content-Length of 0.
    EXPECT_EQ(checkIn.contentLength, "0");
    // The shout goes last, with spaces encoded as %20.
    EXPECT_EQ(checkIn.target,
              "/v2/checkins/add?oauth_token=F1&v=20110927&venueId=v1&ll=48.86000,2.30000&llAcc=10.00"
              "&alt=35.00&altAcc=5.00&shout=at%20the%20cafe");
}

TEST_F(SXFoursquareV2Test, SearchesByTheTypedTextOnly) {
    LocationManager::setCurrentLocation(fix(1, 2));
    auto form = openVenues("x");
    ASSERT_TRUE(form && waitForSearch(form));
    const auto before = service_->calls().size();
    // A query of spaces only trims to nothing, so no request is made and no query is kept.
    form->searchBar()->typeText("   ");
    form->searchBar()->pressSearchButton();
    EXPECT_FALSE(form->request());
    EXPECT_FALSE(form->query());

    // The leading space and the trailing newline are trimmed. The remaining bytes go
    // percent-encoded one by one, and the query comes after the location parameters.
    form->searchBar()->typeText(" caf\xC3\xA9 au lait\n");
    EXPECT_TRUE(form->searchDisplay()->isActive());
    form->searchBar()->pressSearchButton();
    ASSERT_TRUE(waitForSearch(form));
    ASSERT_EQ(service_->calls().size(), before + 1);
    EXPECT_TRUE(Text::hasSuffix(service_->calls().back().target, "&altAcc=5.00&query=caf%C3%A9%20au%20lait"));
    // The results go to the search table while the search display is up.
    ASSERT_TRUE(form->filteredVenues());
    EXPECT_EQ(form->filteredVenues()->size(), 2u);
    EXPECT_EQ(form->searchDisplay()->searchResultsTableView()->numberOfRowsInSection(0), 2);
    // The nearby places stay, to be chosen once the search is closed.
    ASSERT_TRUE(form->venues());
    EXPECT_EQ(form->venues()->size(), 2u);
    EXPECT_EQ(form->tableView()->numberOfRowsInSection(0), 2);

    // Cancel ends the share.
    form->cancel();
    // Cancelling from the venues screen ends the share with only "cancel".
    EXPECT_EQ(notes_.events, Events{"cancel"});
}

TEST_F(SXFoursquareV2Test, RefusalsBecomeMetaErrorsAnd401AsksForANewSignIn) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::int64_t code;
        std::string description;
        bool relogin;
    };
    // A 401 maps to a re-sign-in error, a 400 keeps its meta code with the generic text, and a
    // body that is not JSON gets code 0.
    for (const auto& c : {Case{"refused token", 401, R"({"meta":{"code":401,"errorType":"invalid_auth"}})", 401,
                               "Could not authenticate you. Please relogin.", true},
                          Case{"bad venue", 400, R"({"meta":{"code":400,"errorType":"param_error"}})", 400,
                               "There was an error while sharing", false},
                          Case{"not JSON", 500, "<html>oops</html>", 0, "There was an error while sharing", false}}) {
        notes_.events.clear();
        SX::setAuthValueForKeyForSharer(std::string(kToken), SXFoursquareV2::kAccessTokenKey, "SXFoursquareV2");
        auto s = SXSharer::make<SXFoursquareV2>();
        s->setItem(SXItem::text(std::string("")));
        // The venue is set directly and no fix is given, so the location parameters all go as
        // zero.
        auto venue = std::make_shared<SXFoursquareV2Venue>();
        venue->venueId = "v1";
        s->setVenue(venue);
        ASSERT_TRUE(s->isAuthorized());
        service_->setReply(c.status, c.body);
        // The check-in starts directly, skipping both screens.
        s->startCheckInRequest();
        ASSERT_TRUE(waitForOutcome()) << c.name;
        EXPECT_EQ(notes_.events, (Events{"start", "fail"})) << c.name;
        ASSERT_TRUE(s->lastError()) << c.name;
        EXPECT_EQ(s->lastError()->domain(), SXFoursquareV2Request::kErrorDomain) << c.name;
        EXPECT_EQ(s->lastError()->code(), c.code) << c.name;
        EXPECT_EQ(s->lastError()->localizedDescription(), c.description) << c.name;
        EXPECT_EQ(SXFoursquareV2Request::getFoursquareRelogin(s->lastError()), c.relogin) << c.name;
        // An empty message sends no shout; with no fix the location is zero.
        EXPECT_TRUE(
            Text::hasSuffix(service_->calls().back().target, "&ll=0.00000,0.00000&llAcc=0.00&alt=0.00&altAcc=0.00"))
            << c.name;
        // Lets the re-sign-in page be presented before the next check looks for it.
        settle();
        // A refused token brings the sign-in page back.
        EXPECT_EQ(std::dynamic_pointer_cast<platform::NavigationController>(presented()) != nullptr, c.relogin)
            << c.name;
        // Hides whatever is presented, dismisses any alert and resets SX, so that the next case
        // starts with nothing on screen.
        SX::currentHelper()->hideCurrentViewControllerAnimated(false);
        if (auto alert = platform::AlertRegistry::topAlert()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        SX::reset();
    }
}

TEST_F(SXFoursquareV2Test, ARefusedCheckInGoesOnAfterTheNewSignIn) {
    LocationManager::setCurrentLocation(fix(1, 2));
    // Set from inside checkIn, so that the end of the test can see the share being freed.
    std::weak_ptr<SXFoursquareV2> weak;
    // Chooses the first place and checks in; the service then answers
    // `status` (its own reply for 200).
    auto checkIn = [&](int status, const std::string& reply) {
        auto form = venuesForm();
        ASSERT_TRUE(form);
        ASSERT_TRUE(pumpUntil([&] { return form->venues().has_value(); }));
        service_->setReply(status, reply);
        // The sharer is taken from what is presented, since the test itself holds no pointer to
        // it.
        weak = sharer();
        ASSERT_TRUE(form->tableView()->tapRowAtIndexPath({0, 0}));
        auto message = std::dynamic_pointer_cast<SXFoursquareV2CheckInForm>(sharer()->topViewController());
        ASSERT_TRUE(message);
        EXPECT_EQ(message->textView()->text(), "at the cafe");
        message->navigationItem()->rightBarButtonItem()->tap();
    };
    // The caller keeps nothing: only the screens hold the share.
    ASSERT_TRUE(openVenues("at the cafe"));
    // The refused check-in ends in "fail" and brings the sign-in page back.
    checkIn(401, R"({"meta":{"code":401,"errorType":"invalid_auth"}})");
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(notes_.events, (Events{"start", "fail"}));
    settle();
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(presented());
    ASSERT_TRUE(navigation);
    auto login = std::dynamic_pointer_cast<SXFoursquareV2OAuthView>(navigation->topViewController());
    ASSERT_TRUE(login);
    // The built-in replies are restored first, because the venue search after the sign-in needs
    // them.
    service_->setReply(200, "");
    // The token comes from the callback's fragment; the callback itself is not loaded.
    EXPECT_FALSE(login->webViewShouldStartLoadWithRequestNavigationType(
        login->webView(),
        std::make_shared<platform::URLRequest>(*platform::URL::fromString("app://fsq#access_token=F1")),
        platform::WebViewNavigationTypeOther));
    // The references are released so the presented screens alone decide when the share ends.
    login.reset();
    navigation.reset();
    // The share goes on: the places again, the message kept.
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return venuesForm() != nullptr;
    }));
    checkIn(200, "");
    ASSERT_TRUE(waitForOutcome());
    // After signing in again the share resumes: another "start", then "finish".
    EXPECT_EQ(notes_.events, (Events{"start", "fail", "auth yes", "start", "finish"}));
    // The message typed before the refusal is the one that is sent.
    EXPECT_EQ(service_->calls().back().params["shout"], "at the cafe");
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return weak.expired();
    }));
}

TEST_F(SXFoursquareV2Test, SignsInThroughTheFragmentOfTheCallback) {
    LocationManager::setCurrentLocation(fix(1, 2));
    std::weak_ptr<SXFoursquareV2> weak = SXSharer::shareText<SXFoursquareV2>("hi");
    settle();
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(presented());
    ASSERT_TRUE(navigation);
    auto login = std::dynamic_pointer_cast<SXFoursquareV2OAuthView>(navigation->topViewController());
    ASSERT_TRUE(login);
    // The client id and the redirect URI are percent-encoded into the authorize URL's query.
    EXPECT_EQ(login->webView()->request()->url().absoluteString(),
              service_->url("/oauth2/authenticate") +
                  "?client_id=client%201&response_type=token&redirect_uri=app%3A%2F%2Ffsq");
    // Any other page loads normally (true).
    EXPECT_TRUE(login->webViewShouldStartLoadWithRequestNavigationType(
        login->webView(), std::make_shared<platform::URLRequest>(*platform::URL::fromString(service_->url("/next"))),
        platform::WebViewNavigationTypeOther));
    // This address only carries the callback inside its query, so it loads as an ordinary page and
    // no token is taken from it.
    EXPECT_TRUE(login->webViewShouldStartLoadWithRequestNavigationType(
        login->webView(),
        std::make_shared<platform::URLRequest>(
            *platform::URL::fromString("https://attacker.example/landing?next=app://fsq#access_token=EVIL")),
        platform::WebViewNavigationTypeOther));
    EXPECT_FALSE(SX::getAuthValueForKeyForSharer(SXFoursquareV2::kAccessTokenKey, "SXFoursquareV2"));
    // The token is read from the fragment only up to the next '&', so "F1&x" stores "F1".
    EXPECT_FALSE(login->webViewShouldStartLoadWithRequestNavigationType(
        login->webView(),
        std::make_shared<platform::URLRequest>(*platform::URL::fromString("app://fsq#access_token=F1&x")),
        platform::WebViewNavigationTypeOther));
    EXPECT_EQ(SX::getAuthValueForKeyForSharer(SXFoursquareV2::kAccessTokenKey, "SXFoursquareV2"), kToken);
    EXPECT_EQ(notes_.events, Events{"auth yes"});
    login.reset();
    navigation.reset();
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return venuesForm() != nullptr;
    }));
    venuesForm()->cancel();
    settle();
    EXPECT_TRUE(weak.expired());

    // A callback without a token is no sign-in.
    SX::removeAuthValueForKeyForSharer(SXFoursquareV2::kAccessTokenKey, "SXFoursquareV2");
    notes_.events.clear();
    weak = SXSharer::shareText<SXFoursquareV2>("hi");
    settle();
    navigation = std::dynamic_pointer_cast<platform::NavigationController>(presented());
    login = std::dynamic_pointer_cast<SXFoursquareV2OAuthView>(navigation->topViewController());
    // A callback that carries an error instead of a token ends with "auth no" and an alert.
    login->webViewShouldStartLoadWithRequestNavigationType(
        login->webView(), std::make_shared<platform::URLRequest>(*platform::URL::fromString("app://fsq#error=denied")),
        platform::WebViewNavigationTypeOther);
    EXPECT_EQ(notes_.events, Events{"auth no"});
    EXPECT_EQ(topAlertText(), "Access Error: There was an error while sharing");

    // Logging out forgets the token and the service's sign-in cookies.
    SX::setAuthValueForKeyForSharer(std::string(kToken), SXFoursquareV2::kAccessTokenKey, "SXFoursquareV2");
    auto storage = platform::HTTPCookieStorage::sharedHTTPCookieStorage();
    auto signIn = *platform::URL::fromString(service_->url("/oauth2/authenticate"));
    // A cookie stored for the sign-in URL must be gone after logout.
    storage->setCookie(platform::HTTPCookie::cookieFromSetCookieValue("session=s1; Path=/", signIn));
    ASSERT_EQ(storage->cookiesForURL(signIn).size(), 1u);
    SX::logoutOfService("SXFoursquareV2");
    EXPECT_FALSE(SXSharer::isServiceAuthorized<SXFoursquareV2>());
    EXPECT_TRUE(storage->cookiesForURL(signIn).empty());
}

TEST_F(SXFoursquareV2Test, SharesOnlyWhereTheLocationMayBeUsed) {
    struct Case {
        bool servicesOn;
        LocationManager::AuthorizationStatus status;
        bool canShare;
    };
    // Sharing needs location services on and a permission that is either granted or not yet asked;
    // a denied or restricted permission, or services turned off, blocks it.
    for (const auto& c : {Case{true, LocationManager::AuthorizationStatusAuthorized, true},
                          Case{true, LocationManager::AuthorizationStatusNotDetermined, true},
                          Case{true, LocationManager::AuthorizationStatusDenied, false},
                          Case{true, LocationManager::AuthorizationStatusRestricted, false},
                          Case{false, LocationManager::AuthorizationStatusAuthorized, false}}) {
        LocationManager::setLocationServicesEnabled(c.servicesOn);
        LocationManager::setAuthorizationStatus(c.status);
        EXPECT_EQ(SXSharer::make<SXFoursquareV2>()->canShare(), c.canShare) << c.servicesOn << " " << c.status;
    }
}

}  // namespace
}  // namespace clipora
