#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "share/Core/SX.h"
#include "share/Sharers/SXGoogleReader.h"
#include "tests/share/Sharers/ServiceStandIn.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;
using Reply = test::ServiceStandIn::Reply;

// Replies are keyed by these paths, and recorded requests are filtered by them.
constexpr const char* kLogin = "/accounts/ClientLogin";
constexpr const char* kToken = "/reader/api/0/token";
constexpr const char* kEdit = "/reader/api/0/item/edit";

class SXGoogleReaderTest : public test::SharerTest {
protected:
    void SetUp() override {
        SharerTest::SetUp();
        configure(
            {{SXGoogleReader::kAccountsURLKey, service().base()}, {SXGoogleReader::kReaderURLKey, service().base()}});
        // The default sign-in carries all three session keys, with an Auth value holding "+".
        // Later checks see it reach the header and cookie unaltered.
        service().reply(kLogin, Reply{200, "SID=s1\nLSID=l1\nAuth=A+1\n", {}});
        // The token holds "+", "&" and "=", so the edit's T parameter shows it travels as one
        // value.
        service().reply(kToken, Reply{200, "tok+en&x=1", {}});
    }
    static std::shared_ptr<SXItem> link() {
        // The query's "&" and the title's "&" must reach the edit request intact, and the note
        // text becomes the snippet.
        auto item = SXItem::URLTitle(platform::URL::fromString("http://example.com/v?a=1&b=2"), "A & B");
        item->setText("note+1");
        return item;
    }
    std::vector<test::ServiceStandIn::Seen> seenAt(const std::string& path) const {
        std::vector<test::ServiceStandIn::Seen> found;
        for (auto& seen : standIn_->seen())
            if (seen.path == path) found.push_back(seen);
        return found;
    }
};

TEST_F(SXGoogleReaderTest, LoginErrorsThenSessionCarriedByEveryRequest) {
    struct Refusal {
        Reply reply;
        const char* alert;
    } refusals[] = {
        {{403, "Error=BadAuthentication\n", {}}, "Login Error: Incorrect username and password"},
        {{403, "Error=CaptchaRequired\nUrl=x\n", {}}, "Login Error: CaptchaRequired"},
        {{503, "", {}}, "Login Error: There was an error logging into Google Reader"},
        // An empty session is no sign-in.
        {{200, "SID=s1\nLSID=l1\nAuth=\n", {}}, "Login Error: There was an error logging into Google Reader"},
    };
    // No credentials are stored, so the share opens with a login form.
    auto sharer = SXSharer::shareItem<SXGoogleReader>(link());
    auto login = form();
    ASSERT_TRUE(login);
    fill(login, {{"email", "me@example.com"}, {"password", "p&ss=1"}});
    // Every refusal reuses the same form. The registry reset makes topAlertText show only this
    // round's alert, and pumpUntil waits until it appears.
    for (const auto& refusal : refusals) {
        service().reply(kLogin, refusal.reply);
        platform::AlertRegistry::reset();
        login->validateForm();
        ASSERT_TRUE(pumpUntil([&] { return !topAlertText().empty(); }));
        EXPECT_EQ(topAlertText(), refusal.alert);
    }
    // After four refusals there is no auth event, no token fetch and no stored password.
    EXPECT_TRUE(notes_.events.empty());
    EXPECT_TRUE(seenAt(kToken).empty());
    EXPECT_FALSE(SX::getAuthValueForKeyForSharer("password", "SXGoogleReader"));
    // The last recorded request is the final failed login; its password keeps "&" and "=" as
    // typed.
    auto request = service().last();
    EXPECT_EQ(request.param("service"), "reader");
    EXPECT_EQ(request.param("source"), "ShareCore-My App Name-0.2.1");
    EXPECT_EQ(request.param("Email"), "me@example.com");
    EXPECT_EQ(request.param("Passwd"), "p&ss=1");
    EXPECT_EQ(request.param("accountType"), "GOOGLE");

    service().reply(kLogin, Reply{200, "SID=s1\nLSID=l1\nAuth=A+1\n", {}});
    login->validateForm();
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(notes_.events, (Events{"auth yes"}));
    // The session holds exactly the three keys from the reply.
    EXPECT_EQ(sharer->session().size(), 3u);
    settle();
    auto share = form();
    ASSERT_TRUE(share);
    EXPECT_EQ(keysOf(share), (std::vector<std::string>{"text", "share"}));
    // Sharing publicly is remembered in the defaults and sent as share=true.
    fill(share, {{"share", "1"}});
    share->validateForm();
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(notes_.events, (Events{"auth yes", "start", "finish"}));
    EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()->boolForKey("SXGoogleReader_isPublic"));

    auto token = seenAt(kToken);
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].method, "GET");
    EXPECT_NE(token[0].param("ck"), "<none>");
    auto edit = seenAt(kEdit);
    ASSERT_EQ(edit.size(), 1u);
    // Both the token and the edit requests are signed from the same session.
    for (const auto& signedRequest : {token[0], edit[0]}) {
        EXPECT_EQ(signedRequest.header("Authorization"), "GoogleLogin auth=A+1");
        auto cookies = signedRequest.header("Cookie");
        for (const char* cookie : {"SID=s1", "LSID=l1", "Auth=A+1"})
            EXPECT_NE(cookies.find(cookie), std::string::npos) << cookies;
    }
    EXPECT_EQ(edit[0].param("T"), "tok+en&x=1");
    EXPECT_EQ(edit[0].param("linkify"), "false");
    EXPECT_EQ(edit[0].param("snippet"), "note+1");
    EXPECT_EQ(edit[0].param("srcTitle"), "My App Name");
    EXPECT_EQ(edit[0].param("title"), "A & B");
    EXPECT_EQ(edit[0].param("url"), "http://example.com/v?a=1&b=2");
    EXPECT_EQ(edit[0].param("share"), "true");
}

TEST_F(SXGoogleReaderTest, ASendLogsInFirstAndEndsOnce) {
    SX::setAuthValueForKeyForSharer("me@example.com", "email", "SXGoogleReader");
    SX::setAuthValueForKeyForSharer("pw", "password", "SXGoogleReader");
    struct Case {
        // The remaining fields give the expected events in order and the alert text, where an
        // empty alert means none is shown.
        const char* path;  // the step that fails, or nullptr
        Reply reply;
        Events events;
        const char* alert;
    } cases[] = {
        {nullptr, {}, {"start", "auth yes", "finish"}, ""},
        {kLogin,
         {403, "Error=BadAuthentication\n", {}},
         {"start", "auth no", "fail"},
         "Login Error: Incorrect username and password"},
        {kToken,
         {401, "", {}},
         {"start", "auth yes", "fail"},
         "Error: There was a problem authenticating your account."},
        {kEdit, {400, "", {}}, {"start", "auth yes", "fail"}, "Error: There was a problem saving your note."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "success");
        // Replies persist between rounds, so each round restores success everywhere before setting
        // the one failing step.
        service().reply(kLogin, Reply{200, "SID=s1\nLSID=l1\nAuth=A+1\n", {}});
        service().reply(kToken, Reply{200, "tok", {}});
        service().reply(kEdit, Reply{});
        if (c.path) service().reply(c.path, c.reply);
        notes_.events.clear();
        // Clearing the recorded requests lets the count below see only this round's logins, and it
        // must stay at one despite two tryToSend calls.
        standIn_->clear();
        platform::AlertRegistry::reset();
        auto sharer = SXSharer::make<SXGoogleReader>();
        sharer->setItem(link());
        ASSERT_TRUE(sharer->tryToSend());
        // A second send while the login runs starts nothing new.
        ASSERT_TRUE(sharer->tryToSend());
        // The send waits on the login rather than running alone.
        EXPECT_TRUE(sharer->sendAfterLogin());
        ASSERT_TRUE(waitForEvents(c.events.size()));
        EXPECT_EQ(notes_.events, c.events);
        EXPECT_EQ(seenAt(kLogin).size(), 1u);
        // The success case must show no alert at all.
        EXPECT_EQ(platform::AlertRegistry::shownAlerts().size(), *c.alert ? 1u : 0u);
        if (*c.alert) {
            EXPECT_EQ(topAlertText(), c.alert);
        }
    }
}

TEST_F(SXGoogleReaderTest, CRLFSignInRepliesAndCredentialsAsTyped) {
    // The password holds the text "&amp;": it goes as typed. The title's
    // entity is still read, as for every title.
    SX::setAuthValueForKeyForSharer("me@example.com", "email", "SXGoogleReader");
    SX::setAuthValueForKeyForSharer("p&amp;ss", "password", "SXGoogleReader");
    // CRLF endings must still yield Auth "A1" with no trailing carriage return, which the exact
    // Authorization header below confirms.
    service().reply(kLogin, Reply{200, "SID=s1\r\nLSID=l1\r\nAuth=A1\r\n", {}});
    auto item = link();
    item->setTitle("Tom &amp; Jerry");
    auto sharer = SXSharer::make<SXGoogleReader>();
    sharer->setItem(item);
    ASSERT_TRUE(sharer->tryToSend());
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(notes_.events, (Events{"start", "auth yes", "finish"}));
    EXPECT_EQ(sharer->session().at("Auth"), "A1");
    EXPECT_EQ(seenAt(kLogin).at(0).param("Passwd"), "p&amp;ss");
    auto edit = seenAt(kEdit);
    ASSERT_EQ(edit.size(), 1u);
    EXPECT_EQ(edit[0].header("Authorization"), "GoogleLogin auth=A1");
    // Unlike the password, the title's entity is decoded.
    EXPECT_EQ(edit[0].param("title"), "Tom & Jerry");
}

}  // namespace
}  // namespace clipora
