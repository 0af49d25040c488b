#include "share/Sharers/SXVkontakte.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/GeometryValue.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Keyboard.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/TextView.h"
#include "platform/uikit/WebView.h"
#include "share/Core/SXItem.h"
#include "share/Sharers/SXVkontakteForm.h"
#include "share/Sharers/SXVkontakteOAuthView.h"
#include "tests/share/ShareTest.h"
#include "tests/share/Sharers/ServiceStandIn.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestCA.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;
using Params = std::map<std::string, std::string>;
using platform::Text;

// Returns the bytes of a 2x2 solid PNG, served as the captcha picture so the alert's image view
// has real image data to load.
std::string png() {
    auto bitmap = std::make_shared<platform::Bitmap>(2, 2);
    bitmap->fill({200, 0, 0, 255});
    auto data = platform::Image::imageWithBitmap(bitmap)->pngRepresentation();
    return std::string(data.begin(), data.end());
}

// The wall service over TLS (the photo upload host is a plain scripted peer
// that checks the exact multipart bytes).
class WallStandIn {
public:
    // One recorded request: its path and, for API methods, its parameters by name; a repeated name
    // keeps the last value, and uploads record no parameters.
    struct Call {
        std::string path;
        Params params;
    };

    // uploads_ is declared before server_, so it exists by the time answer() asks for its URL. Its
    // handler reads the whole request, may wait for letGo(), and records "/upload" only when the
    // headers and the multipart framing match exactly; every other request still gets status 200,
    // with the failure only in the JSON.
    explicit WallStandIn(test::TestCA& ca)
        : uploads_([this](test::RawServer::Connection& c) {
              const std::string raw = c.readRequest();
              awaitLetGo();
              // Head and body split at the first blank line; with no blank line the body is empty
              // and the framing check fails.
              const auto split = raw.find("\r\n\r\n");
              const std::string head = raw.substr(0, split);
              const std::string body = split == std::string::npos ? "" : raw.substr(split + 4);
              std::string reply = "{\"error\":{\"error_msg\":\"bad upload\"}}";
              const auto marker = head.find("boundary=");
              // Both header texts must appear exactly, including the two spaces before
              // "boundary=".
              if (marker != std::string::npos && Text::contains(head, "multipart/form-data;  boundary=") &&
                  Text::contains(head, "Content-Transfer-Encoding: 8bit")) {
                  // The boundary runs from after the 9 characters of "boundary=" to the end of
                  // that header line. For "boundary=abc\r\n" at position m, this takes 3
                  // characters from m+9, giving "abc"; on the last header line, which has no
                  // "\r\n" in head, the length wraps around and the rest of the head is taken.
                  const std::string boundary = head.substr(marker + 9, head.find("\r\n", marker) - marker - 9);
                  // The body must open with the boundary, a part named photo with filename
                  // photo.jpg and the given content type, and then the first two data bytes shown
                  // here.
                  const std::string start =
                      "--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"photo.jpg\"\r\n"
                      "Content-Type: image/jpg\r\n\r\n\xFF\xD8";
                  const std::string end = "\r\n--" + boundary + "--\r\n";
                  if (Text::hasPrefix(body, start) && Text::hasSuffix(body, end)) {
                      std::lock_guard lock(mutex_);
                      calls_.push_back({"/upload", {}});
                      reply = uploadReply_;
                  }
              }
              c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(reply.size()) + "\r\n\r\n" + reply);
          }),
          server_(ca.server().certificateFile, ca.server().privateKeyFile) {
        // Each connection serves one request and then closes.
        auto& s = server_.server();
        s.set_keep_alive_max_count(1);
        // The sign-in, redirect and landing pages only need to load; their content is never read.
        auto page = [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<html><body>page</body></html>", "text/html");
        };
        s.Get("/oauth/authorize", page);
        s.Get("/blank.html", page);
        s.Get("/landing", page);
        s.Get("/captcha.png", [](const httplib::Request&, httplib::Response& r) { r.set_content(png(), "image/png"); });
        // Every API method goes through here; the call is recorded and answered under one lock, so
        // the order of calls_ and the save counter agree.
        s.Get(R"(/method/(.*))", [this](const httplib::Request& r, httplib::Response& response) {
            awaitLetGo();
            Call call{r.path, {}};
            for (const auto& [name, value] : r.params) call.params[name] = value;
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
                reply = answer(call);
            }
            response.set_content(reply, "application/json");
        });
        server_.start();
    }

    // The URL of "/" without its trailing slash, so paths such as "/oauth/authorize" can be
    // appended to it.
    std::string base() const {
        auto full = server_.url("/");
        return full.substr(0, full.size() - 1);
    }
    // Returns a copy taken under the lock, since server threads may still append.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Also resets the save counter, so after clear() the first saved photo is photo42_7 again.
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        saved_ = 0;
    }
    // Replaces the upload peer's success reply, for example to leave out the photo field.
    void setUploadReply(std::string reply) {
        std::lock_guard lock(mutex_);
        uploadReply_ = std::move(reply);
    }
    // An empty reply here means the default one, which points at the upload peer.
    void setUploadServerReply(std::string reply) {
        std::lock_guard lock(mutex_);
        uploadServerReply_ = std::move(reply);
    }

    // From now on every call waits, unanswered, until the test lets it go
    // (or five seconds passed: then timedOut() tells).
    void holdCalls() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Counts every call that reached the hold since holdCalls(), including those already let go,
    // so the number only grows.
    int heldCalls() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    // Each call raises the release count by one, and that frees the held call with the next ticket
    // in arrival order; notify_all wakes every waiter because each one checks its own ticket.
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            ++letGo_;
        }
        released_.notify_all();
    }
    bool timedOut() const {
        std::lock_guard lock(mutex_);
        return timedOut_;
    }

private:
    // With holding off a call goes on at once and takes no ticket. Otherwise the n-th arrival
    // waits until letGo_ reaches n; after five seconds it sets timedOut_ and goes on unreleased.
    void awaitLetGo() {
        std::unique_lock lock(mutex_);
        if (!holding_) return;
        const int ticket = ++arrived_;
        if (!released_.wait_for(lock, std::chrono::seconds(5), [&] { return letGo_ >= ticket; })) timedOut_ = true;
    }

    // Works on a copy so operator[] can fill in missing names. Any call without token T1 and owner
    // 42 fails authorization before its method is looked at.
    std::string answer(const Call& call) {
        auto p = call.params;
        if (p["access_token"] != "T1" || p["owner_id"] != "42")
            return R"({"error":{"error_msg":"User authorization failed"}})";
        if (call.path == "/method/photos.getWallUploadServer") {
            // The default reply gives the upload peer's "/upload" address as upload_url.
            return uploadServerReply_.empty() ? R"({"response":{"upload_url":")" + uploads_.url("/upload") + "\"}}"
                                              : uploadServerReply_;
        }
        if (call.path == "/method/photos.saveWallPhoto") {
            // Only the exact server, photo and hash values of the default upload reply are
            // accepted, so they must come back unchanged, with the space and the ampersand intact.
            // The first entry is always photo1_1; the tests expect the sharer to attach the
            // second, photo42_N.
            if (p["server"] == "77" && p["photo"] == "[{\"photo\":\"a b\",\"size\":\"s\"}]" && p["hash"] == "h&1") {
                // Every save makes a new photo, with a new id.
                return R"({"response":[{"id":"photo1_1"},{"id":"photo42_)" + std::to_string(7 + saved_++) + "\"}]}";
            }
            return R"({"error":{"error_msg":"Invalid photo"}})";
        }
        // wall.post is the only other method; any other path is an error.
        if (call.path != "/method/wall.post") return R"({"error":{"error_msg":"Unknown method"}})";
        const std::string message = p["message"];
        // "x y" is the code of the picture; any other asks again.
        if (message == "captcha" && p["captcha_key"] != "x y") {
            const std::string sid = p["captcha_key"].empty() ? "sid7" : "sid8";
            return R"({"error":{"error_code":14,"error_msg":"Captcha needed","captcha_sid":")" + sid +
                   R"(","captcha_img":")" + server_.url("/captcha.png") + "\"}}";
        }
        // The message holds a literal "%@"; the tests expect it to reach the error description
        // unchanged.
        if (message == "refused") return R"({"error":{"error_msg":"Access to %@ posting denied"}})";
        // An empty object has neither response nor error, the "no result" case.
        if (message == "nothing") return "{}";
        return R"({"response":{"post_id":1}})";
    }

    // Guards every field below, the reply strings included; released_ is always waited on with it.
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    int arrived_ = 0;
    int letGo_ = 0;
    bool timedOut_ = false;
    std::vector<Call> calls_;
    int saved_ = 0;
    std::string uploadReply_ = R"({"server":77,"photo":"[{\"photo\":\"a b\",\"size\":\"s\"}]","hash":"h&1"})";
    std::string uploadServerReply_;
    // The servers are declared last, so they are built after the mutex, condition variable and
    // counters their handlers use and destroyed before them.
    test::RawServer uploads_;
    test::LoopbackServer server_;
};

// A wall post as the service saw it: its attachment and captcha code.
struct SXVkontakteTestCall {
    // The defaulted equality lets a whole list of posts be compared in one expectation.
    std::string attachment, code;
    bool operator==(const SXVkontakteTestCall&) const = default;
};

class SXVkontakteTest : public test::ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        useSystemClock();
        ca_.emplace(home());
        ca_->trust();
        service_.emplace(*ca_);
        test::StandInConfigurator::install(
            {{"vkontakteAppId", "app 5"}, {SXVkontakte::kServiceURLKey, service_->base()}});
    }
    void TearDown() override {
        service_.reset();
        ca_.reset();
        ShareTest::TearDown();
    }
    static std::shared_ptr<platform::Image> picture() {
        auto bitmap = std::make_shared<platform::Bitmap>(2, 2);
        bitmap->fill({10, 20, 30, 255});
        return platform::Image::imageWithBitmap(bitmap);
    }
    // The presented sharer's top view controller if it is the sign-in view, otherwise null.
    std::shared_ptr<SXVkontakteOAuthView> loginView() const {
        auto sharer = std::dynamic_pointer_cast<SXSharer>(presented());
        return sharer ? std::dynamic_pointer_cast<SXVkontakteOAuthView>(sharer->topViewController()) : nullptr;
    }
    // True once the last event is anything but "start", such as finish, fail, cancel or an auth
    // event.
    bool waitForOutcome() {
        return pumpUntil([this] { return !notes_.events.empty() && notes_.events.back() != "start"; }, 10);
    }
    // A share through a signed-in sharer, ended.
    std::shared_ptr<SXVkontakte> send(std::shared_ptr<SXItem> item) {
        notes_.events.clear();
        service_->clear();
        auto sharer = SXSharer::make<SXVkontakte>();
        sharer->setItem(std::move(item));
        EXPECT_TRUE(sharer->tryToSend());
        EXPECT_TRUE(waitForOutcome());
        return sharer;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> list;
        for (const auto& call : service_->calls()) list.push_back(call.path);
        return list;
    }

    std::optional<test::TestCA> ca_;
    std::optional<WallStandIn> service_;
    test::NotificationRecorder notes_;
};

TEST_F(SXVkontakteTest, SignsInOnTheServicesPageAndKeepsTheTokenInTheKeychain) {
    const std::string link = "https://example.com/v?a=1&b=2";
    // The link has its own query, to check that '&' and '=' in it don't split the posted values.
    std::weak_ptr<SXVkontakte> weak = SXSharer::shareURL<SXVkontakte>(platform::URL::fromString(link));
    settle();
    auto login = loginView();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->vkWebView()->request()->url().absoluteString(),
              service_->base() + "/oauth/authorize?client_id=app%205&scope=wall,photos&redirect_uri=" +
                  service_->base() + "/blank.html&display=touch&response_type=token");
    // The authorize page has to finish loading before the redirect is simulated.
    ASSERT_TRUE(pumpUntil([&] { return login->vkWebView()->request() && !login->vkWebView()->isLoading(); }));
    // The service sends the browser to its redirect page with the token.
    login->vkWebView()->loadRequest(platform::URLRequest(
        *platform::URL::fromString(service_->base() + "/blank.html#access_token=T1&expires_in=300&user_id=42")));
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(notes_.events, (Events{"auth yes", "start", "finish"}));
    EXPECT_EQ(SX::getAuthValueForKeyForSharer(SXVkontakte::kAccessTokenKey, "SXVkontakte"), "T1");
    EXPECT_EQ(SX::getAuthValueForKeyForSharer(SXVkontakte::kUserIdKey, "SXVkontakte"), "42");
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // Only the expiry (a day, whatever the service said) is in the defaults.
    EXPECT_FALSE(defaults->objectForKey(SXVkontakte::kAccessTokenKey));
    EXPECT_FALSE(defaults->objectForKey(SXVkontakte::kUserIdKey));
    auto expiry = defaults->objectForKey(SXVkontakte::kExpiryDateKey)->date();
    EXPECT_NEAR(expiry->timeIntervalSinceNow(), SXVkontakte::kLoginLifetime, 60);
    // A link with its own query stays one value: message and attachment.
    auto calls = service_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params["message"], link);
    EXPECT_EQ(calls[0].params["attachment"], link);
    // Once the test drops the login view, nothing else holds the sharer, so it must be freed.
    login.reset();
    settle();
    EXPECT_TRUE(weak.expired());
}

TEST_F(SXVkontakteTest, ALoginPageThatEndsWithoutASignInEndsTheAttempt) {
    struct Case {
        const char* name;
        std::string address;
        Events events;
    };
    const std::string base = service_->base();
    // Only error and denial pages end with "auth no"; the other addresses leave the sign-in page
    // open and tell nothing.
    for (const auto& c :
         {Case{"no user id", base + "/blank.html#access_token=T1&expires_in=300", {"auth no"}},
          Case{"error page", base + "/blank.html#error=server_error", {"auth no"}},
          Case{"denied", SXVkontakteOAuthView::denialURL(), {"auth no"}},
          Case{"still on the service", base + "/blank.html#state=1", {}},
          // Another page whose address holds the markers is
          // no sign-in, not even on the service's own host.
          Case{"token in another page's query",
               base + "/landing?next=" + base + "/blank.html&access_token=EVIL&user_id=666",
               {}},
          Case{"token in another page's fragment", base + "/landing#access_token=EVIL&user_id=666", {}}}) {
        notes_.events.clear();
        std::weak_ptr<SXVkontakte> weak = SXSharer::shareText<SXVkontakte>("hello");
        settle();
        auto login = loginView();
        ASSERT_TRUE(login) << c.name;
        login->vkWebView()->loadRequest(platform::URLRequest(*platform::URL::fromString(c.address)));
        // When no event is expected, half a unit of waiting is enough to show that none comes.
        pumpUntil([&] { return !notes_.events.empty(); }, c.events.empty() ? 0.5 : 5);
        EXPECT_EQ(notes_.events, c.events) << c.name;
        // No case may store a token, the two pages carrying "EVIL" included.
        EXPECT_FALSE(SX::getAuthValueForKeyForSharer(SXVkontakte::kAccessTokenKey, "SXVkontakte")) << c.name;
        // A sign-in page still open has to be cancelled and hidden by hand, or the sharer would
        // stay alive.
        if (c.events.empty()) {
            weak.lock()->sendDidCancel();
            SX::currentHelper()->hideCurrentViewControllerAnimated(false);
        }
        login.reset();
        settle();
        SX::reset();
        EXPECT_TRUE(weak.expired()) << c.name;
    }
}

TEST_F(SXVkontakteTest, SendsEveryShareTypeAndMapsTheReplies) {
    SXVkontakte::storeLogin("42", "T1");
    struct Case {
        const char* name;
        std::shared_ptr<SXItem> item;
        std::vector<std::string> paths;
        Events events;
        std::string error;
    };
    auto text = [](const char* t) { return SXItem::text(std::string(t)); };
    auto linkWithText = SXItem::URLTitle(platform::URL::fromString("https://example.com/x"), "T");
    linkWithText->setText(std::string("look & see"));
    const std::vector<std::string> photoPaths{"/method/photos.getWallUploadServer", "/upload",
                                              "/method/photos.saveWallPhoto", "/method/wall.post"};
    for (const auto& c : {
             // "hi + there" and "look & see" check that '+' and '&' reach the service as text.
             Case{"text", text("hi + there"), {"/method/wall.post"}, {"start", "finish"}, ""},
             Case{"link", linkWithText, {"/method/wall.post"}, {"start", "finish"}, ""},
             Case{"image", SXItem::imageTitle(picture(), std::string("caption")), photoPaths, {"start", "finish"}, ""},
             Case{"refused", text("refused"), {"/method/wall.post"}, {"start", "fail"}, "Access to %@ posting denied"},
             Case{"no result",
                  text("nothing"),
                  {"/method/wall.post"},
                  {"start", "fail"},
                  "There was an error while sharing"},
         }) {
        auto sharer = send(c.item);
        EXPECT_EQ(paths(), c.paths) << c.name;
        EXPECT_EQ(notes_.events, c.events) << c.name;
        // An empty string stands for "no error", so success and failure cases compare the same
        // way.
        EXPECT_EQ(sharer->lastError() ? sharer->lastError()->localizedDescription() : "", c.error) << c.name;
        if (sharer->lastError()) {
            EXPECT_EQ(sharer->lastError()->domain(), "sharecore");
            EXPECT_EQ(sharer->lastError()->code(), 1);
        }
        // A failed share leaves an alert up; dismissing it keeps the next case clean.
        if (auto alert = platform::AlertRegistry::topAlert()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        auto calls = service_->calls();
        // A photo post carries the saved photo's id, a link post carries the link, and a text post
        // carries only its text as the message.
        if (c.paths == photoPaths) {
            EXPECT_EQ(calls.back().params["message"], "caption");
            EXPECT_EQ(calls.back().params["attachment"], "photo42_7");
        } else if (c.item == linkWithText) {
            EXPECT_EQ(calls.back().params["message"], "look & see");
            EXPECT_EQ(calls.back().params["attachment"], "https://example.com/x");
        } else {
            EXPECT_EQ(calls.back().params["message"], *c.item->text());
        }
    }

    // The photo flow stops at the first step that lacks its values.
    service_->setUploadServerReply(R"({"response":{}})");
    send(SXItem::imageTitle(picture(), std::string("caption")));
    EXPECT_EQ(paths(), std::vector<std::string>{"/method/photos.getWallUploadServer"});
    EXPECT_EQ(notes_.events, (Events{"start", "fail"}));
    service_->setUploadServerReply("");
    // An upload reply without its photo field stops the flow after the upload, before
    // saveWallPhoto.
    service_->setUploadReply(R"({"server":77,"hash":"h&1"})");
    send(SXItem::imageTitle(picture(), std::string("caption")));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/method/photos.getWallUploadServer", "/upload"}));
    EXPECT_EQ(notes_.events, (Events{"start", "fail"}));

    // No connection is no success.
    test::StandInConfigurator::install({{SXVkontakte::kServiceURLKey, "https://127.0.0.1:1"}});
    // Port 1 on the loopback address is used as an address with nothing listening.
    send(text("hi"));
    EXPECT_EQ(notes_.events, (Events{"start", "fail"}));
}

TEST_F(SXVkontakteTest, TheCallsRunWhileTheMainThreadGoesOn) {
    // Every call is held unanswered until the test, on the main thread and
    // outside any call, lets it go: a call made on the main thread would
    // wait there for an answer that cannot come until it gives up.
    SXVkontakte::storeLogin("42", "T1");
    struct Case {
        const char* name;
        std::shared_ptr<SXItem> item;
        int calls;
    } cases[] = {
        {"text", SXItem::text(std::string("hi")), 1},
        {"link", SXItem::URLTitle(platform::URL::fromString("https://example.com/x"), "T"), 1},
        {"image", SXItem::imageTitle(picture(), std::string("caption")), 4},
    };
    // Every call from here on waits, across all three cases.
    service_->holdCalls();
    int held = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notes_.events.clear();
        auto sharer = SXSharer::make<SXVkontakte>();
        sharer->setItem(c.item);
        ASSERT_TRUE(sharer->tryToSend());
        for (int call = 1; call <= c.calls; ++call) {
            // held counts across cases because heldCalls() never resets; for the image case, after
            // text and link, the waits are for 3, 4, 5 and 6.
            ASSERT_TRUE(pumpUntil([&] { return service_->heldCalls() == held + call; }));
            // While a call is held nothing but "start" may have been told.
            EXPECT_EQ(notes_.events, (Events{"start"}));
            service_->letGo();
        }
        held += c.calls;
        ASSERT_TRUE(waitForOutcome());
        EXPECT_EQ(notes_.events, (Events{"start", "finish"}));
        // No call hit the five-second limit, so each was freed by letGo().
        EXPECT_FALSE(service_->timedOut());
    }
}

TEST_F(SXVkontakteTest, ACaptchaIsASecondRoundOfTheSameShare) {
    SXVkontakte::storeLogin("42", "T1");
    struct Case {
        std::vector<std::string> typed;  // the codes typed, in turn; "" presses Cancel
        Events events;
        std::string sid;  // of the call that went through
    } cases[] = {
        {{"x y"}, {"start", "finish"}, "sid7"},
        {{"wrong", "x y"}, {"start", "finish"}, "sid8"},
        {{""}, {"start", "cancel"}, ""},
        {{"wrong", ""}, {"start", "cancel"}, ""},
    };
    // The share menu and the action sheet keep no reference to the sharer.
    for (bool callerKeeps : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(callerKeeps ? "kept: " : "let go: ") + c.typed.front() + "/" +
                         std::to_string(c.typed.size()));
            notes_.events.clear();
            service_->clear();
            // Clears alerts left from the previous case.
            platform::AlertRegistry::reset();
            auto item = SXItem::URLTitle(platform::URL::fromString("http://example.com/v"), "T");
            item->setText("captcha");
            std::shared_ptr<SXVkontakte> kept = SXSharer::shareItem<SXVkontakte>(item);
            std::weak_ptr<SXVkontakte> weak = kept;
            if (!callerKeeps) kept.reset();
            // Each typed entry answers one captcha demand, in order.
            for (const auto& code : c.typed) {
                ASSERT_TRUE(pumpUntil([&] {
                    auto sharer = weak.lock();
                    return sharer && sharer->isCaptcha();
                }));
                // A demand is not an outcome: the share waits for the code.
                EXPECT_EQ(notes_.events, Events{"start"});
                auto alert = weak.lock()->captchaAlert();
                ASSERT_TRUE(alert && alert->isVisible());
                EXPECT_EQ(alert->title(), SXVkontakte::kCaptchaTitle);
                EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Cancel", "OK"}));
                // The picture comes without holding the alert up.
                auto image = std::dynamic_pointer_cast<platform::ImageView>(alert->subviews().front());
                // The picture is fetched from "/captcha.png" after the alert is up.
                ASSERT_TRUE(pumpUntil([&] { return image->image() != nullptr; }));
                if (code.empty()) {
                    // Index 0 is Cancel and index 1 is OK, as the button titles above show.
                    ASSERT_TRUE(alert->pressButtonAtIndex(0));
                } else {
                    std::dynamic_pointer_cast<platform::TextField>(alert->viewWithTag(SXVkontakte::kCaptchaFieldTag))
                        ->setText(code);
                    ASSERT_TRUE(alert->pressButtonAtIndex(1));
                }
            }
            ASSERT_TRUE(waitForOutcome());
            EXPECT_EQ(notes_.events, c.events);
            const auto calls = service_->calls();
            // The first call, then one more for every code sent.
            const auto sent = std::count_if(c.typed.begin(), c.typed.end(), [](const auto& t) { return !t.empty(); });
            // For {"wrong", "x y"} that is 3 calls; for {"wrong", ""} it is 2, since Cancel sends
            // nothing.
            ASSERT_EQ(calls.size(), static_cast<std::size_t>(1 + sent));
            if (!c.sid.empty()) {
                auto call = calls.back();
                EXPECT_EQ(call.params["captcha_sid"], c.sid);
                EXPECT_EQ(call.params["captcha_key"], "x y");
                EXPECT_EQ(call.params["message"], "captcha");
                EXPECT_EQ(call.params["attachment"], "http://example.com/v");
            }
            // After the outcome, dropping the test's own reference must free the sharer.
            kept.reset();
            EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }));
            // Nothing more is told afterwards.
            pumpUntil([] { return false; }, 0.1);
            EXPECT_EQ(notes_.events, c.events);
        }
    }
}

// A photo share asked for a code goes on with the code on the refused step
// (the wall post), though the saved photo's id is new in every round: two
// rounds, then the share finishes with the last photo.
TEST_F(SXVkontakteTest, APhotoShareGoesThroughTwoCaptchaRounds) {
    SXVkontakte::storeLogin("42", "T1");
    std::weak_ptr<SXVkontakte> weak = SXSharer::shareImageTitle<SXVkontakte>(picture(), "captcha");
    for (const char* code : {"wrong", "x y"}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(pumpUntil([&] {
            auto sharer = weak.lock();
            return sharer && sharer->isCaptcha();
        }));
        EXPECT_EQ(notes_.events, Events{"start"});
        auto alert = weak.lock()->captchaAlert();
        ASSERT_TRUE(alert);
        std::dynamic_pointer_cast<platform::TextField>(alert->viewWithTag(SXVkontakte::kCaptchaFieldTag))->setText(code);
        ASSERT_TRUE(alert->pressButtonAtIndex(1));
    }
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(notes_.events, (Events{"start", "finish"}));
    std::vector<SXVkontakteTestCall> posts;
    for (auto call : service_->calls())
        if (call.path == "/method/wall.post") posts.push_back({call.params["attachment"], call.params["captcha_key"]});
    // Three wall posts, and the photo id rises by one each time, so a photo is saved again before
    // every post: the first goes without a key, the next with "wrong", the last with "x y".
    EXPECT_EQ(posts, (std::vector<SXVkontakteTestCall>{{"photo42_7", ""}, {"photo42_8", "wrong"}, {"photo42_9", "x y"}}));
    EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }));
}

// The sign-in page has Cancel, which ends the share as cancelled; without
// an application id no page is shown at all and the failure is told.
TEST_F(SXVkontakteTest, TheSignInPageCancelsAndNeedsAnApplicationId) {
    std::weak_ptr<SXVkontakte> weak = SXSharer::shareText<SXVkontakte>("hello");
    settle();
    auto login = loginView();
    ASSERT_TRUE(login);
    // The Cancel button is the navigation item's left button.
    auto cancel = login->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(cancel->tap());
    login.reset();
    settle();
    EXPECT_EQ(notes_.events, Events{"cancel"});
    EXPECT_EQ(presented(), nullptr);
    EXPECT_TRUE(weak.expired());

    // The configuration now lacks the application id.
    test::StandInConfigurator::install({{SXVkontakte::kServiceURLKey, service_->base()}});
    notes_.events.clear();
    weak = SXSharer::shareText<SXVkontakte>("hello");
    settle();
    EXPECT_EQ(presented(), nullptr);
    EXPECT_EQ(notes_.events, Events{"auth no"});
    EXPECT_EQ(topAlertText(), "Authorize Error: There was an error while authorizing");
    EXPECT_TRUE(weak.expired());
}

TEST_F(SXVkontakteTest, AnExpiredOrForgottenLoginAsksAgain) {
    SXVkontakte::storeLogin("42", "T1");
    EXPECT_TRUE(SXSharer::isServiceAuthorized<SXVkontakte>());
    // An expiry one second in the past makes the login count as signed out even while the token is
    // still stored.
    platform::UserDefaults::standardUserDefaults()->setObject(
        platform::Value(platform::Date::now().addingTimeInterval(-1)), SXVkontakte::kExpiryDateKey);
    EXPECT_FALSE(SXSharer::isServiceAuthorized<SXVkontakte>());
    SXVkontakte::storeLogin("42", "T1");
    // Logging out removes both the stored token and the expiry from the defaults.
    SX::logoutOfService("SXVkontakte");
    EXPECT_FALSE(SXSharer::isServiceAuthorized<SXVkontakte>());
    EXPECT_FALSE(SX::getAuthValueForKeyForSharer(SXVkontakte::kAccessTokenKey, "SXVkontakte"));
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()->objectForKey(SXVkontakte::kExpiryDateKey));

    // Returns the text after the first marker up to the end marker or the end of the string:
    // "x#a=1&b=2" gives "1" and "x#a=12" gives "12". An empty value, as in "x#a=", or a missing
    // marker gives no value.
    EXPECT_EQ(SXVkontakteOAuthView::stringBetweenStringAndStringInnerString("a=", "&", "x#a=1&b=2"), "1");
    EXPECT_EQ(SXVkontakteOAuthView::stringBetweenStringAndStringInnerString("a=", "&", "x#a=12"), "12");
    EXPECT_FALSE(SXVkontakteOAuthView::stringBetweenStringAndStringInnerString("a=", "&", "x#a="));
    EXPECT_FALSE(SXVkontakteOAuthView::stringBetweenStringAndStringInnerString("c=", "&", "x#a=1"));
}

TEST_F(SXVkontakteTest, TextsAreComposedOnItsOwnScreen) {
    SXVkontakte::storeLogin("42", "T1");
    std::weak_ptr<SXVkontakte> weak = SXSharer::shareText<SXVkontakte>("draft");
    settle();
    auto sharer = std::dynamic_pointer_cast<SXVkontakte>(presented());
    ASSERT_TRUE(sharer);
    auto form = std::dynamic_pointer_cast<SXVkontakteForm>(sharer->topViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->textView()->text(), "draft");
    EXPECT_EQ(form->navigationItem()->rightBarButtonItem()->title(), "Send to Vkontakte");
    // The keyboard's height is that of its bounds, as they are.
    auto keyboard = [&](float height) {
        platform::NotificationCenter::defaultCenter().post(
            platform::Keyboard::kWillShowNotification, platform::Value(),
            platform::Value::makeDictionary({{platform::Keyboard::kBoundsUserInfoKey,
                                              platform::GeometryValue::valueWithRect({0, 0, 320, height})}}));
        return form->textView()->frame().size.height;
    };
    // A keyboard 54 points shorter (216 - 162) leaves the text view exactly 54 points taller.
    EXPECT_FLOAT_EQ(keyboard(162) - keyboard(216), 54);

    // An empty message is refused with an alert and sends nothing.
    form->textView()->setText("");
    form->navigationItem()->rightBarButtonItem()->tap();
    EXPECT_EQ(topAlertText(), "Message is empty: You must enter a message in order to post.");
    platform::AlertRegistry::reset();
    // The text typed in the form, not the item's original "draft", is what gets posted.
    form->textView()->setText("composed");
    form->navigationItem()->rightBarButtonItem()->tap();
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(notes_.events, (Events{"start", "finish"}));
    EXPECT_EQ(service_->calls().back().params["message"], "composed");
    form.reset();
    sharer.reset();
    settle();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace clipora
