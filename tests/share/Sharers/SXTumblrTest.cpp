#include <gtest/gtest.h>

#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Image.h"
#include "share/Core/SX.h"
#include "share/Sharers/SXTumblr.h"
#include "tests/share/Sharers/ServiceStandIn.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;
using Reply = test::ServiceStandIn::Reply;

class SXTumblrTest : public test::SharerTest {
protected:
    void SetUp() override {
        SharerTest::SetUp();
        configure({{SXTumblr::kBaseURLKey, service().base()}});
    }
    static void storeLogin() {
        SX::setAuthValueForKeyForSharer("me@example.com", "email", "SXTumblr");
        // A password with "+" and "&", which an unescaped form body would turn into a space or
        // split in two.
        SX::setAuthValueForKeyForSharer("pa+ss&word", "password", "SXTumblr");
    }
    // Sends directly with the stored login and skips the forms.
    void sendNow(const std::shared_ptr<SXItem>& item) { SharerTest::sendNow(SXSharer::make<SXTumblr>(), item); }
    static std::shared_ptr<SXItem> link(std::optional<std::string> title) {
        return SXItem::URLTitle(platform::URL::fromString("http://example.com/v?a=1&b=2"), std::move(title));
    }
};

TEST_F(SXTumblrTest, LogsInWithEmailAndPassword) {
    // 403 is the refused-credentials answer. It is installed before the share, so the first login
    // attempt meets it.
    service().reply("/api/authenticate", Reply{403, "", {}});
    auto sharer = SXSharer::shareItem<SXTumblr>(link("T"));
    auto login = form();
    ASSERT_TRUE(login);
    // The login form asks only for email and password, in that order.
    EXPECT_EQ(keysOf(login), (std::vector<std::string>{"email", "password"}));
    fill(login, {{"email", "me@example.com"}, {"password", "pa+ss&word"}});
    login->validateForm();
    ASSERT_TRUE(pumpUntil([&] { return !topAlertText().empty(); }));
    EXPECT_EQ(topAlertText(), "Login Error: Invalid email or password.");
    EXPECT_EQ(service().last().param("email"), "me@example.com");
    EXPECT_EQ(service().last().param("password"), "pa+ss&word");

    service().reply("/api/authenticate", Reply{500, "", {}});
    // A 500 gives the general service error. The earlier alert is cleared first so that the new
    // one can be seen.
    platform::AlertRegistry::reset();
    login->validateForm();
    ASSERT_TRUE(pumpUntil([&] { return !topAlertText().empty(); }));
    EXPECT_EQ(topAlertText(), "Login Error: The service encountered an error. Please try again later.");

    service().reply("/api/authenticate", Reply{});
    login->validateForm();
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(notes_.events, (Events{"auth yes"}));
    EXPECT_EQ(SX::getAuthValueForKeyForSharer("email", "SXTumblr"), "me@example.com");
    settle();
    ASSERT_TRUE(form());
    // After the login the share form appears with the post options;
    // LinkAndTextPostsEscapeEveryValue sets the same keys as custom values.
    EXPECT_EQ(keysOf(form()), (std::vector<std::string>{"title", "tags", "slug", "private", "twitter"}));
}

TEST_F(SXTumblrTest, LinkAndTextPostsEscapeEveryValue) {
    storeLogin();
    auto item = link(std::nullopt);
    // The tags imitate a second "private" field. A count of 1 below shows that the value was
    // escaped.
    item->setTags("x&private=0");
    item->setCustomValueForKey(platform::Value("a/b&c"), "slug");
    item->setCustomValueForKey(platform::Value("1"), "private");
    // A "twitter" value of "1" is sent as "send-to-twitter" = "auto"; "private" keeps its own name
    // and value.
    item->setCustomValueForKey(platform::Value("1"), "twitter");
    sendNow(item);
    EXPECT_EQ(notes_.events, (Events{"start", "finish"}));
    auto post = service().last();
    EXPECT_EQ(post.path, "/api/write");
    EXPECT_EQ(post.param("password"), "pa+ss&word");
    EXPECT_EQ(post.param("generator"), "My App Name");
    EXPECT_EQ(post.param("tags"), "x&private=0");
    EXPECT_EQ(post.param("slug"), "a/b&c");
    EXPECT_EQ(post.params.count("private"), 1u);
    EXPECT_EQ(post.param("private"), "1");
    EXPECT_EQ(post.param("send-to-twitter"), "auto");
    EXPECT_EQ(post.param("type"), "link");
    EXPECT_EQ(post.param("url"), "http://example.com/v?a=1&b=2");
    // A link item without a title sends no "name".
    EXPECT_EQ(post.param("name"), "<none>");  // no title, no name

    // A text item without those custom values gets the defaults: "private" "0", "send-to-twitter"
    // "no", and no title.
    sendNow(SXItem::text("1+1 & more"));
    post = service().last();
    EXPECT_EQ(post.param("type"), "regular");
    EXPECT_EQ(post.param("body"), "1+1 & more");
    EXPECT_EQ(post.param("title"), "<none>");
    EXPECT_EQ(post.param("private"), "0");
    EXPECT_EQ(post.param("send-to-twitter"), "no");
}

TEST_F(SXTumblrTest, PhotosGoAsMultipart) {
    // A value that holds the fixed boundary line must not end its part early
    // or add a part of its own: then the body goes with a fresh boundary.
    const std::string line = "\r\n--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"private\"\r\n\r\n0";
    struct Case {
        const char* name;
        std::string caption;
        std::string password;
        bool fixedBoundary;
    } cases[] = {
        {"plain values", "A caption", "pa+ss&word", true},
        {"caption holds the boundary", "A caption" + line, "pa+ss&word", false},
        {"password holds the boundary", "A caption", "x--0xKhTmLbOuNdArY--", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeLogin();
        // Overrides the stored password for each case.
        SX::setAuthValueForKeyForSharer(c.password, "password", "SXTumblr");
        // A one-colour 2×2 bitmap is enough to produce a JPEG part.
        auto bitmap = std::make_shared<platform::Bitmap>(2, 2);
        bitmap->fill({10, 20, 30, 255});
        // The title "ignored" is absent from the expected parts below; the caption comes from the
        // custom value.
        auto item = SXItem::imageTitle(platform::Image::imageWithBitmap(bitmap), "ignored");
        item->setCustomValueForKey(platform::Value("1"), "private");
        item->setCustomValueForKey(platform::Value(c.caption), "caption");
        sendNow(item);
        EXPECT_EQ(notes_.events, (Events{"start", "finish"}));
        auto post = service().last();
        const std::string type = post.header("Content-Type");
        if (c.fixedBoundary) {
            EXPECT_EQ(type, "multipart/form-data; boundary=0xKhTmLbOuNdArY");
        } else {
            // When a value clashes with the boundary, a suffix follows "-", so only the prefix is
            // fixed.
            EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=0xKhTmLbOuNdArY-")) << type;
        }
        // The parts as the stand-in's multipart reader found them.
        std::vector<std::pair<std::string, std::string>> parts;
        for (const auto& [name, part] : post.parts) parts.emplace_back(name, part.content);
        using Parts = std::vector<std::pair<std::string, std::string>>;
        auto data = post.parts.find("data");
        ASSERT_NE(data, post.parts.end());
        EXPECT_EQ(data->second.filename, "upload.jpg");
        EXPECT_EQ(data->second.content.substr(0, 2), "\xFF\xD8");  // JPEG bytes
        // The data part is checked on its own above. The rest are sorted so that the comparison
        // does not depend on part order.
        std::erase_if(parts, [](const auto& part) { return part.first == "data"; });
        std::sort(parts.begin(), parts.end());
        // In a photo post the flag goes as "twitter" = "no", while link and text posts use
        // "send-to-twitter".
        EXPECT_EQ(parts, (Parts{{"caption", c.caption},
                                {"email", "me@example.com"},
                                {"generator", "My App Name"},
                                {"password", c.password},
                                {"private", "1"},
                                {"twitter", "no"},
                                {"type", "photo"}}));
    }
}

TEST_F(SXTumblrTest, OutcomesFollowTheStatus) {
    storeLogin();
    struct Case {
        int status;
        const char* alert;  // "" when finished
        bool relogin;
    } cases[] = {
        {200, "", false},
        {201, "", false},
        {403, "Invalid email or password.", true},
        {500, "The service encountered an error. Please try again later.", false},
        {400, "There was an error sending your post to Tumblr.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each status is installed on the write path before a text item is sent.
        service().reply("/api/write", Reply{c.status, "", {}});
        sendNow(SXItem::text("t"));
        expectOutcome(c.alert, c.relogin);
    }
    // A kind of post the blog does not take ends at once as a failure.
    service().clear();
    sendNow(SXItem::fileFilenameMimeTypeTitle(platform::Data{1, 2}, "f.bin", "application/octet-stream", "F"));
    EXPECT_EQ(notes_.events, (Events{"fail"}));
    EXPECT_EQ(topAlertText(), "Error: There was an error while sharing");
    EXPECT_EQ(service().count(), 0u);
}

}  // namespace
}  // namespace clipora
