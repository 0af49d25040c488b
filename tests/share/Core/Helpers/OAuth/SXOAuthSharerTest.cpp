/*
 * Runs the OAuth sharer through its request, authorize and access steps against a loopback HTTP
 * server. The fixture serves the three endpoints with status codes and bodies that each test or
 * case can change, and TestOAuthSharer points the sharer at them. share() starts a share; each
 * test then pumps until the recorded notifications show the outcome, and checks the stored token,
 * the alerts, the presented UI and whether the sharer was released. The handlers run on the
 * server's thread, so the fields they touch are atomics or are guarded by mutex_.
 */
#include "share/Core/Helpers/OAuth/SXOAuthSharer.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/share/ShareTest.h"
#include "tests/support/LoopbackServer.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;

class TestOAuthSharer : public SXOAuthSharer {
public:
    // Holds the server's base URL. SetUp fills it in before any sharer is made, because init()
    // builds the three endpoint URLs from it.
    static inline std::string base;

    std::string sharerTitle() const override { return "TestOAuth"; }
    std::string sharerId() const override { return "TestOAuthSharer"; }
    bool canShareURL() const override { return true; }
    // Runs the base init first and then sets the keys and endpoints; the callback URL is the one
    // the /authorize handler redirects to.
    void init() override {
        SXOAuthSharer::init();
        setConsumerKey("ck");
        setSecretKey("cs");
        setRequestURL(platform::URL::fromString(base + "/request_token"));
        setAuthorizeURL(platform::URL::fromString(base + "/authorize"));
        setAccessURL(platform::URL::fromString(base + "/access_token"));
        setAuthorizeCallbackURL(platform::URL::fromString("http://callback.example/done"));
    }
    // Sends nothing, only reporting start and finish, which the tests record as the "start" and
    // "finish" events.
    bool send() override {
        sendDidStart();
        sendDidFinish();
        return true;
    }
};

class SXOAuthSharerTest : public test::ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        auto& s = server_.server();
        // Each connection serves only one request.
        s.set_keep_alive_max_count(1);
        s.Post("/request_token", [this](const httplib::Request&, httplib::Response& response) {
            // The status is atomic and is read without the lock, while the body string is read
            // under mutex_, because the test thread replaces it between cases.
            response.status = requestStatus_;
            std::lock_guard lock(mutex_);
            response.set_content(requestBody_, "text/plain");
        });
        s.Get("/authorize", [this](const httplib::Request& request, httplib::Response& response) {
            // The session cookie lets the first test check that logout() clears it; the redirect
            // carries the received oauth_token plus callbackExtra_, through which a case can add
            // oauth_problem.
            response.set_header("Set-Cookie", "session=1; Path=/");
            response.status = 302;
            response.set_header("Location", "http://callback.example/done?oauth_token=" +
                                                request.get_param_value("oauth_token") + callbackExtra_);
        });
        s.Post("/access_token", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            // Keeps the Authorization header and counts the calls, so tests can check which
            // request token was sent and whether the access step was reached.
            accessAuthorization_ = request.get_header_value("Authorization");
            ++accessRequests_;
            response.status = accessStatus_;
            response.set_content(accessBody_, "text/plain");
        });
        server_.start();
        TestOAuthSharer::base = server_.url("");
        // Turns on the sharer's auto-share setting, under which the tests expect the share to go
        // out with nothing presented.
        platform::UserDefaults::standardUserDefaults()->setBool(true, "TestOAuthSharer_shouldAutoShare");
    }

    // Returns a weak pointer so tests can check that the sharer is freed once the attempt ends.
    std::weak_ptr<TestOAuthSharer> share() {
        return SXSharer::shareURLTitle<TestOAuthSharer>(platform::URL::fromString("http://e.com/"), "T");
    }

    test::LoopbackServer server_;
    test::NotificationRecorder notes_;
    std::atomic<int> requestStatus_{200}, accessStatus_{200}, accessRequests_{0};
    std::string callbackExtra_;
    std::mutex mutex_;
    std::string accessAuthorization_;
    std::string requestBody_ = kRequestReply;
    std::string accessBody_ = kAccessReply;
    // The default replies name both a token and a secret; cases in the failure test replace them.
    static constexpr const char* kRequestReply = "oauth_token=rt&oauth_token_secret=rs&oauth_callback_confirmed=true";
    static constexpr const char* kAccessReply = "oauth_token=at&oauth_token_secret=as";
};

TEST_F(SXOAuthSharerTest, TheDanceStoresTheTokenBeforeReportingSuccessOnce) {
    auto weak = share();
    ASSERT_TRUE(pumpUntil([&] { return !notes_.events.empty() && notes_.events.back() == "auth yes"; }, 10));
    // "start" and "finish" come from send(); "auth yes" follows them, and only once.
    EXPECT_EQ(notes_.events, (Events{"start", "finish", "auth yes"}));
    // The access token and secret from kAccessReply are stored under the sharer's id; no session
    // handle is stored because the reply named none.
    EXPECT_EQ(SX::getAuthValueForKeyForSharer("accessKey", "TestOAuthSharer"), "at");
    EXPECT_EQ(SX::getAuthValueForKeyForSharer("accessSecret", "TestOAuthSharer"), "as");
    EXPECT_FALSE(SX::getAuthValueForKeyForSharer("sessionHandle", "TestOAuthSharer"));
    {
        std::lock_guard lock(mutex_);
        // The access request is signed with "rt", the request token from the first reply.
        EXPECT_NE(accessAuthorization_.find("oauth_token=\"rt\""), std::string::npos);
    }
    EXPECT_EQ(presented(), nullptr);
    pumpPending();
    // Once the pending work has run, nothing keeps the sharer alive.
    EXPECT_TRUE(weak.expired());

    // The next share restores the stored token and sends at once.
    notes_.events.clear();
    // A newly made sharer reads the stored token back, so it is authorized without another round
    // of requests.
    auto restored = SXSharer::make<TestOAuthSharer>();
    EXPECT_TRUE(restored->isAuthorized());
    EXPECT_EQ(restored->accessToken()->key(), "at");
    EXPECT_FALSE(restored->accessToken()->sessionHandle());

    // Logout forgets the token and the service's web login.
    auto storage = platform::HTTPCookieStorage::sharedHTTPCookieStorage();
    // The cookie set by /authorize stays in the shared storage for the authorize URL until
    // logout().
    EXPECT_FALSE(storage->cookiesForURL(*restored->authorizeURL()).empty());
    restored->logout();
    EXPECT_TRUE(storage->cookiesForURL(*restored->authorizeURL()).empty());
    EXPECT_FALSE(SXSharer::make<TestOAuthSharer>()->isAuthorized());
}

TEST_F(SXOAuthSharerTest, EveryFailedStepShowsOneAlertAndEndsTheAttempt) {
    const std::string requestError = "Request Error: There was a problem requesting authorization from TestOAuth";
    const std::string accessError = "Access Error: There was a problem requesting access from TestOAuth";
    // Each case makes one step fail: the request status, a refusal through oauth_problem in the
    // callback, the access status, or a 200 reply with no token, no secret or an empty token.
    // accessRequests is 1 only when the flow got as far as the access step.
    struct Case {
        int requestStatus;
        std::string callbackExtra;
        int accessStatus;
        std::string alert;
        int accessRequests;
        std::string requestBody = kRequestReply;
        std::string accessBody = kAccessReply;
    } cases[] = {
        {500, "", 200, requestError, 0},
        {200, "&oauth_problem=user_refused", 200, "Authorize Error: There was an error while authorizing", 0},
        {200, "", 401, accessError, 1},
        // A reply of 200 names both the token and its secret, or is refused.
        {200, "", 200, requestError, 0, ""},
        {200, "", 200, requestError, 0, "oauth_callback_confirmed=true"},
        {200, "", 200, requestError, 0, "oauth_token=&oauth_token_secret=rs"},
        {200, "", 200, requestError, 0, "oauth_token=rt"},
        {200, "", 200, accessError, 1, kRequestReply, ""},
        {200, "", 200, accessError, 1, kRequestReply, "oauth_token_secret=as"},
        {200, "", 200, accessError, 1, kRequestReply, "oauth_token=&oauth_token_secret=as"},
        {200, "", 200, accessError, 1, kRequestReply, "oauth_token=at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alert + " | " + c.requestBody + " | " + c.accessBody);
        notes_.events.clear();
        // Resets the alert registry so each case counts only its own alert.
        platform::AlertRegistry::reset();
        requestStatus_ = c.requestStatus;
        accessStatus_ = c.accessStatus;
        accessRequests_ = 0;
        callbackExtra_ = c.callbackExtra;
        {
            std::lock_guard lock(mutex_);
            // Both bodies are swapped under mutex_, since the server thread reads them.
            requestBody_ = c.requestBody;
            accessBody_ = c.accessBody;
        }
        auto weak = share();
        ASSERT_TRUE(pumpUntil([&] { return !notes_.events.empty(); }, 10));
        pumpPending();
        // Every failure ends with a single "auth no" and no "start", so nothing was sent.
        EXPECT_EQ(notes_.events, Events{"auth no"});
        EXPECT_EQ(topAlertText(), c.alert);
        EXPECT_EQ(platform::AlertRegistry::shownAlerts().size(), 1u);
        EXPECT_EQ(accessRequests_.load(), c.accessRequests);
        // After any failure the sharer is released, and no token is stored or presented.
        EXPECT_TRUE(weak.expired());
        EXPECT_FALSE(SX::getAuthValueForKeyForSharer("accessKey", "TestOAuthSharer"));
        EXPECT_FALSE(SX::getAuthValueForKeyForSharer("accessSecret", "TestOAuthSharer"));
        EXPECT_FALSE(SXSharer::make<TestOAuthSharer>()->isAuthorized());
        EXPECT_EQ(presented(), nullptr);
    }
}

TEST_F(SXOAuthSharerTest, RestoringNeedsKeyAndSecret) {
    SX::setAuthValueForKeyForSharer(std::string("k"), "accessKey", "TestOAuthSharer");
    // A stored key without a secret does not count as authorized.
    EXPECT_FALSE(SXSharer::make<TestOAuthSharer>()->isAuthorized());
    SX::setAuthValueForKeyForSharer(std::string("s"), "accessSecret", "TestOAuthSharer");
    SX::setAuthValueForKeyForSharer(std::string("h"), "sessionHandle", "TestOAuthSharer");
    auto sharer = SXSharer::make<TestOAuthSharer>();
    EXPECT_TRUE(sharer->isAuthorized());
    // The restored token also carries the stored session handle.
    EXPECT_EQ(sharer->accessToken()->sessionHandle(), "h");
}

}  // namespace
}  // namespace clipora
