/*
 * Tests the Flickr sharer against a local photo service reached over TLS. SetUp builds a test CA,
 * starts the service with it, and points the consumer key, the secret and the REST, auth and
 * upload endpoints at that service. Each test drives the sharer through its screens: the login web
 * view first, then the share form. It pumps the run loop until notifications arrive. It then
 * checks the method names the service recorded, the events in notes_, the top alert's text and
 * whether an auth token is stored. The helpers find whichever screen is presented, build a
 * signed-in sharer, and list the recorded calls.
 */
#include "share/Sharers/SXFlickr.h"

#include <gtest/gtest.h>

#include "platform/cfnetwork/URLRequest.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/WebView.h"
#include "share/Core/SXItem.h"
#include "share/Sharers/photo/PSFlickrAPIContext.h"
#include "share/Sharers/photo/PSFlickrAPIRequest.h"
#include "share/UI/SXFormController.h"
#include "share/UI/SXFormFieldCell.h"
#include "share/UI/SXOAuthView.h"
#include "tests/share/ShareTest.h"
#include "tests/share/Sharers/ServiceStandIn.h"
#include "tests/share/Sharers/photo/PhotoServiceStandIn.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;
using Service = test::PhotoServiceStandIn;

class SXFlickrTest : public test::ShareTest {
protected:
    // The order matters: the CA must exist before the service is built from it, and the
    // configurator comes last because it needs the service's URLs.
    void SetUp() override {
        ShareTest::SetUp();
        ca_.emplace(home());
        ca_->trust();
        service_.emplace(*ca_);
        test::StandInConfigurator::install({{"flickrConsumerKey", Service::kKey},
                                            {"flickrSecretKey", Service::kSecret},
                                            {SXFlickr::kRESTAPIEndpointKey, service_->url("/services/rest/")},
                                            {SXFlickr::kAuthEndpointKey, service_->url("/services/auth/")},
                                            {SXFlickr::kUploadEndpointKey, service_->uploadURL()}});
    }
    // Tears down in reverse: the service goes before the CA it was built from, and the base
    // fixture goes last.
    void TearDown() override {
        service_.reset();
        ca_.reset();
        ShareTest::TearDown();
    }
    // A 2×2 bitmap filled with one opaque colour, which is enough image to upload; every test
    // shares this picture.
    static std::shared_ptr<platform::Image> picture() {
        auto bitmap = std::make_shared<platform::Bitmap>(2, 2);
        bitmap->fill({10, 20, 30, 255});
        return platform::Image::imageWithBitmap(bitmap);
    }
    std::shared_ptr<SXFormController> form() const {
        // While sharing, the sharer itself is the presented controller and the form is its top
        // screen. When something else is presented, such as the login navigation controller, this
        // returns null.
        auto sharer = std::dynamic_pointer_cast<SXSharer>(presented());
        return sharer ? std::dynamic_pointer_cast<SXFormController>(sharer->topViewController()) : nullptr;
    }
    // The login page the hub shows (inside a navigation controller).
    std::shared_ptr<SXOAuthView> loginView() const {
        auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(presented());
        return navigation ? std::dynamic_pointer_cast<SXOAuthView>(navigation->topViewController()) : nullptr;
    }
    // Gives the method of every call the service recorded, in the order it saw them, including
    // calls from earlier steps of the same test.
    std::vector<std::string> methods() const {
        std::vector<std::string> list;
        for (const auto& call : service_->calls()) list.push_back(call.method);
        return list;
    }
    // A signed-in sharer whose item came through the share form.
    std::shared_ptr<SXFlickr> formFilledSharer(const std::string& isPublic) {
        // Stores the token first so the sharer starts out authorized. The is_public string stands
        // in for the form's value; ChecksTheTokenFirstAndMapsRefusals clears that value later to
        // show that send() then refuses.
        SX::setAuthValueForKeyForSharer(std::string(Service::kToken), SXFlickr::kAuthTokenKey, "SXFlickr");
        auto sharer = SXSharer::make<SXFlickr>();
        auto item = SXItem::imageTitle(picture(), std::nullopt);
        item->setCustomValueForKey(platform::Value(isPublic), "is_public");
        sharer->setItem(item);
        return sharer;
    }

    // The CA and the service are optionals so that SetUp can build them and TearDown can destroy
    // them in a fixed order.
    std::optional<test::TestCA> ca_;
    std::optional<Service> service_;
    // Turns sharer notifications into event strings such as "auth yes", "start", "finish" and
    // "fail".
    test::NotificationRecorder notes_;
};

TEST_F(SXFlickrTest, SignsInThroughTheWebPageAndUploadsWithTheFormsValues) {
    // Only a weak pointer is kept, so that the final check proves the sharer frees itself once the
    // upload is done.
    std::weak_ptr<SXFlickr> weak = SXSharer::shareImageTitle<SXFlickr>(picture(), std::nullopt);
    settle();
    auto login = loginView();
    ASSERT_TRUE(login);
    // The login page carries the signed permission request.
    EXPECT_TRUE(platform::Text::contains(login->webView()->request()->url().absoluteString(), "perms=write"));
    // A page that only carries the callback in its address is an ordinary
    // page: its frob would sign the user in to another account.
    EXPECT_TRUE(login->webViewShouldStartLoadWithRequestNavigationType(
        login->webView(),
        std::make_shared<platform::URLRequest>(
            *platform::URL::fromString("https://attacker.example/landing?next=app://flickr&frob=ATTACKER")),
        platform::WebViewNavigationTypeOther));
    settle();
    // No flickr.auth.getToken call was made, so the frob from that page was never exchanged.
    EXPECT_TRUE(methods().empty());
    // The real callback is not loaded (false). Instead the sharer exchanges its frob for a token
    // asynchronously, which is why the test pumps until the form shows.
    EXPECT_FALSE(login->webViewShouldStartLoadWithRequestNavigationType(
        login->webView(),
        std::make_shared<platform::URLRequest>(*platform::URL::fromString("app://flickr?frob=frob-1")),
        platform::WebViewNavigationTypeOther));
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return form() != nullptr;
    }));
    EXPECT_EQ(SX::getAuthValueForKeyForSharer(SXFlickr::kAuthTokenKey, "SXFlickr"), Service::kToken);
    // The user name comes from the token exchange, ampersand included, so no checkToken call is
    // needed later.
    EXPECT_EQ(weak.lock()->flickrUserName(), "pat & co");

    auto f = form();
    // The form has six rows; row 3 holds the is_public switch.
    ASSERT_EQ(f->sections().front().rows.size(), 6u);
    auto isPublic = std::dynamic_pointer_cast<SXFormFieldCell>(f->tableView()->cellForRowAtIndexPath({0, 3}));
    ASSERT_TRUE(isPublic && isPublic->toggle());
    // Switching the toggle off must send is_public=0, while is_friend and is_family stay at 1.
    isPublic->toggle()->setOn(false);
    f->navigationItem()->rightBarButtonItem()->tap();
    // Three events are expected: "auth yes" from the sign-in, then "start" and "finish" from the
    // upload.
    ASSERT_TRUE(pumpUntil([&] { return notes_.events.size() >= 3; }));
    EXPECT_EQ(notes_.events, (Events{"auth yes", "start", "finish"}));
    // The name was learnt at sign-in: no token check before the upload.
    EXPECT_EQ(methods(), (std::vector<std::string>{"flickr.auth.getToken", "upload"}));

    auto upload = service_->lastCall();
    EXPECT_TRUE(upload.signatureValid);
    // The item had no title, yet through the form it is sent as an empty title. Compare
    // ChecksTheTokenFirstAndMapsRefusals, where the title is left out altogether.
    EXPECT_EQ(upload.params["title"], "");
    EXPECT_EQ(upload.params["description"], "");
    EXPECT_EQ(upload.params["is_public"], "0");
    EXPECT_EQ(upload.params["is_friend"], "1");
    EXPECT_EQ(upload.params["is_family"], "1");
    EXPECT_EQ(upload.params["auth_token"], Service::kToken);
    EXPECT_EQ(upload.photoType, "image/jpeg");
    EXPECT_EQ(upload.photo.substr(0, 2), "\xFF\xD8");
    // Nothing else holds the sharer once the upload has finished.
    EXPECT_TRUE(weak.expired());
}

TEST_F(SXFlickrTest, ChecksTheTokenFirstAndMapsRefusals) {
    // Each case sets how the service answers. It then gives the calls, events and alert it
    // expects, and whether the token survives.
    struct Case {
        const char* name;
        bool tokenValid;
        bool uploadRefused;
        std::vector<std::string> methods;
        Events events;
        std::string alert;
        bool tokenKept;
    };
    for (const auto& c :
         {Case{"sent", true, false, {"flickr.auth.checkToken", "upload"}, {"start", "finish"}, "", true},
          Case{"token refused", false, false, {"flickr.auth.checkToken"}, {"fail"}, "Error: Invalid auth token", false},
          Case{"upload refused",
               true,
               true,
               {"flickr.auth.checkToken", "upload"},
               {"start", "fail"},
               "Error: Filetype was not recognised",
               true}}) {
        // Events are cleared for each case, but the service's calls add up across cases; `before`
        // marks where this case's calls start.
        notes_.events.clear();
        service_->setTokenValid(c.tokenValid);
        service_->setUploadRefused(c.uploadRefused);
        const auto before = service_->calls().size();
        auto sharer = formFilledSharer("0");
        // A true result only means the send began; the outcome arrives later as notifications.
        ASSERT_TRUE(sharer->tryToSend()) << c.name;
        // The case waits for the full event count and for a last event other than "start", so it
        // is never judged in the middle of an upload.
        ASSERT_TRUE(pumpUntil([&] {
            return notes_.events.size() == c.events.size() && notes_.events.back() != "start";
        })) << c.name;
        std::vector<std::string> seen;
        auto calls = service_->calls();
        for (auto i = before; i < calls.size(); ++i) seen.push_back(calls[i].method);
        EXPECT_EQ(seen, c.methods) << c.name;
        EXPECT_EQ(notes_.events, c.events) << c.name;
        EXPECT_EQ(topAlertText(), c.alert) << c.name;
        // Only a refused token is forgotten; after a refused upload the user stays signed in.
        EXPECT_EQ(SX::getAuthValueForKeyForSharer(SXFlickr::kAuthTokenKey, "SXFlickr").has_value(), c.tokenKept)
            << c.name;
        // Only the cases that reached the upload have upload parameters to check.
        if (c.methods.size() == 2) {
            // No title and no tags, yet the privacy switch goes.
            auto upload = service_->lastCall();
            EXPECT_FALSE(upload.params.contains("title"));
            EXPECT_FALSE(upload.params.contains("tags"));
            EXPECT_EQ(upload.params["description"], "");
            EXPECT_EQ(upload.params["is_public"], "0");
        }
        // The alert is dismissed so that the next case's topAlertText starts from nothing.
        if (auto alert = platform::AlertRegistry::topAlert()) alert->dismissWithClickedButtonIndexAnimated(0, false);
    }

    // Before the share form there is nothing to send.
    auto sharer = formFilledSharer("1");
    // Clearing is_public leaves the item as if the form never ran, so send() returns false at once
    // and no notification follows.
    sharer->item()->setCustomValueForKey(std::nullopt, "is_public");
    EXPECT_FALSE(sharer->send());

    // A connection that cannot be made is a failure too.
    notes_.events.clear();
    sharer = formFilledSharer("1");
    // The REST endpoint moves to a loopback port so the checkToken request fails at the connection
    // itself.
    sharer->flickrContext()->setRESTAPIEndpoint("https://127.0.0.1:1/services/rest/");
    ASSERT_TRUE(sharer->tryToSend());
    ASSERT_TRUE(pumpUntil([&] { return !notes_.events.empty(); }));
    EXPECT_EQ(notes_.events, Events{"fail"});
    // The error comes from PSFlickrAPIRequest's connection code, not from anything the service
    // said.
    EXPECT_EQ(sharer->lastError()->code(), PSFlickrAPIRequest::kConnectionErrorCode);
    EXPECT_EQ(sharer->lastError()->localizedDescription(), "Network connection error");
    // A check that never reached the service says nothing of the token: the
    // user stays signed in.
    EXPECT_TRUE(SX::getAuthValueForKeyForSharer(SXFlickr::kAuthTokenKey, "SXFlickr").has_value());
}

TEST_F(SXFlickrTest, SignInIsAnnouncedOnceTheTokenIsStored) {
    // reply replaces the service's answer to the token exchange; events lists what is announced in
    // order.
    struct Case {
        const char* callback;
        const char* reply;  // instead of the service's own, when set
        Events events;
    } cases[] = {
        {"app://flickr?frob=frob-1", "", {"auth yes (stored)"}},
        {"app://flickr?frob=stolen", "", {"auth no", "fail"}},
        {"app://flickr?frob=frob-1", "<rsp stat=\"ok\"><auth><perms>write</perms></auth></rsp>", {"auth no", "fail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.callback) + " " + c.reply);
        // Logging out before each case makes the login page appear again.
        SX::logoutOfService("SXFlickr");
        Events events;
        auto& center = platform::NotificationCenter::defaultCenter();
        // The observer records whether the token was already stored when the notification fired,
        // which is what the first case's "(stored)" checks.
        auto auth = center.addObserver(SXSharer::kAuthDidFinishNotification, [&](const platform::Notification& n) {
            bool stored = SX::getAuthValueForKeyForSharer(SXFlickr::kAuthTokenKey, "SXFlickr").has_value();
            events.push_back(n.userInfo.find("success")->boolValue() ? (stored ? "auth yes (stored)" : "auth yes")
                                                                     : "auth no");
        });
        auto fail = center.addObserver(SXSharer::kSendDidFailWithErrorNotification,
                                       [&](const platform::Notification&) { events.push_back("fail"); });
        std::weak_ptr<SXFlickr> weak = SXSharer::shareImageTitle<SXFlickr>(picture(), std::nullopt);
        settle();
        auto login = loginView();
        ASSERT_TRUE(login);
        // Only the next reply is replaced. The third case's reply has no token, so the sign-in
        // must fail even though the frob is good.
        if (*c.reply) service_->setNextReply(c.reply);
        EXPECT_FALSE(login->webViewShouldStartLoadWithRequestNavigationType(
            login->webView(), std::make_shared<platform::URLRequest>(*platform::URL::fromString(c.callback)),
            platform::WebViewNavigationTypeOther));
        // Nothing is announced before the service has answered.
        EXPECT_TRUE(events.empty());
        // The test's strong reference is dropped so that only the screens hold the sharer and
        // `weak` can expire.
        login.reset();
        ASSERT_TRUE(pumpUntil([&] { return events.size() >= c.events.size(); }));
        settle();
        EXPECT_EQ(events, c.events);
        // Both observers capture the local `events` by reference, so they are removed before that
        // vector goes out of scope at the end of the iteration.
        center.removeObserver(auth);
        center.removeObserver(fail);
        if (auto alert = platform::AlertRegistry::topAlert()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        // After a successful sign-in the form is up; cancelling it lets the sharer go.
        if (form()) form()->cancel();
        settle();
        EXPECT_TRUE(weak.expired());
    }
}

TEST_F(SXFlickrTest, AFailedOrCancelledLoginEndsTheAttempt) {
    // Both ways out of the login page are checked: the user cancelling, and the page failing to
    // load.
    for (bool cancel : {true, false}) {
        notes_.events.clear();
        std::weak_ptr<SXFlickr> weak = SXSharer::shareImageTitle<SXFlickr>(picture(), std::string("Pic"));
        settle();
        auto login = loginView();
        ASSERT_TRUE(login);
        if (cancel) {
            login->cancel();
        } else {
            login->webViewDidFailLoadWithError(login->webView(), platform::Error("NSURLErrorDomain", -1004));
        }
        // Both end with "auth no"; only the load failure raises an alert, which carries the
        // error's domain and code.
        EXPECT_EQ(notes_.events, Events{"auth no"}) << cancel;
        EXPECT_EQ(
            topAlertText(),
            cancel ? "" : "Authorize Error: The operation couldn't be completed. (NSURLErrorDomain error -1004.)");
        if (auto alert = platform::AlertRegistry::topAlert()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        login.reset();
        settle();
        // Once the login page is released and the alert dismissed, nothing holds the sharer.
        EXPECT_TRUE(weak.expired()) << cancel;
    }
    // Logging out forgets the token.
    SX::setAuthValueForKeyForSharer(std::string(Service::kToken), SXFlickr::kAuthTokenKey, "SXFlickr");
    // A stored token is all it takes for the service to count as authorized.
    EXPECT_TRUE(SXSharer::isServiceAuthorized<SXFlickr>());
    SX::logoutOfService("SXFlickr");
    EXPECT_FALSE(SXSharer::isServiceAuthorized<SXFlickr>());
}

}  // namespace
}  // namespace clipora
