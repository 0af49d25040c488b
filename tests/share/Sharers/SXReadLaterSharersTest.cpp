#include <gtest/gtest.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/NavigationItem.h"
#include "share/Core/SX.h"
#include "share/Sharers/SXGoogleReader.h"
#include "share/Sharers/SXInstapaper.h"
#include "share/Sharers/SXLinkedIn.h"
#include "share/Sharers/SXPinboard.h"
#include "share/Sharers/SXReadItLater.h"
#include "share/Sharers/SXTumblr.h"
#include "share/json/JSONDecoder.h"
#include "tests/share/Sharers/ServiceStandIn.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;
using Reply = test::ServiceStandIn::Reply;

// A password that breaks a form ("+", "&", "="), a URL user-info ("@", "/",
// "?", "#") and a naive JSON text, and holds the text of an entity (a
// credential goes as typed).
const std::string kPassword = "p+w&x=1@h/?#\"\\&amp;";

// The member "0"."key" of a JSON text; "<bad>" when there is none.
std::string entryField(const std::string& json, const char* key) {
    // A text that does not parse gives no document and maps to the same "<bad>" marker as a
    // missing member, so a comparison with a real value fails either way.
    auto document = JSONDecoder::objectFromJSONStringWithParseOptionsError(json);
    if (!document) return "<bad>";
    auto value = document->toValue();
    // The "new" and "update_tags" values hold their single entry under the key "0"; a missing
    // entry makes the key lookup give null instead of dereferencing.
    const auto* entry = value.find("0");
    const auto* field = entry ? entry->find(key) : nullptr;
    // A member that exists but is not a string also gives "<bad>".
    return field && field->string() ? *field->string() : "<bad>";
}

class ReadLaterTest : public test::SharerTest {
protected:
    void SetUp() override {
        SharerTest::SetUp();
        configure({{SXInstapaper::kBaseURLKey, service().base()},
                   {SXPinboard::kBaseURLKey, service().base()},
                   {SXReadItLater::kBaseURLKey, service().base()},
                   {"readItLaterKey", "k&y"}});
    }
    static std::shared_ptr<SXItem> link() {
        // The query's "&" and the title's quotes, backslash and "+" are what a sharer has to
        // escape in a form, a query or JSON; the tests compare them back byte for byte.
        auto item = SXItem::URLTitle(platform::URL::fromString("http://example.com/v?a=1&b=2"), "Say \"hi\" \\ 1+1");
        return item;
    }
    static std::shared_ptr<SXSharer> make(const std::string& id) {
        // Any other id, a wrong one included, gives an SXReadItLater.
        if (id == "SXInstapaper") return SXSharer::make<SXInstapaper>();
        if (id == "SXPinboard") return SXSharer::make<SXPinboard>();
        return SXSharer::make<SXReadItLater>();
    }
    static void storeLogin(const std::string& sharerId) {
        // Stores the user name and kPassword the way a successful login would, so that a share
        // skips the login form and goes straight to sending.
        SX::setAuthValueForKeyForSharer("al ice", "username", sharerId);
        SX::setAuthValueForKeyForSharer(kPassword, "password", sharerId);
    }
    // Starts a share of `link()` and logs in through the form; the service
    // answers `refused`: the alert shows, the form stays for another try,
    // nothing is stored and the attempt is still alive.
    template <class T>
    std::shared_ptr<SXFormController> refusedLogin(const std::string& path, Reply refused, const std::string& alert) {
        // The refusal is installed before the share starts, so the very first login request meets
        // it.
        service().reply(path, refused);
        // Only a weak pointer is kept here, so the weak.expired() check at the end shows whether
        // the sharer machinery itself keeps the attempt alive after a refusal.
        std::weak_ptr<T> weak = SXSharer::shareItem<T>(link());
        auto login = form();
        EXPECT_TRUE(login);
        if (!login) return nullptr;
        fill(login, {{"username", "al ice"}, {"password", kPassword}});
        login->validateForm();
        // The alert follows an asynchronous reply, so the loop pumps until it appears instead of
        // checking at once.
        EXPECT_TRUE(test::pumpUntil([&] { return !topAlertText().empty(); }));
        EXPECT_EQ(topAlertText(), alert);
        EXPECT_EQ(form(), login);
        // T() builds a throwaway sharer just to read its id.
        EXPECT_FALSE(SX::getAuthValueForKeyForSharer("password", T().sharerId()));
        // Neither a share event nor an "auth" event is sent: a refused login is not reported as an
        // outcome.
        EXPECT_TRUE(notes_.events.empty());
        EXPECT_FALSE(weak.expired());
        return login;
    }
    // The next try is accepted: the login is stored and reported.
    void acceptLogin(const std::shared_ptr<SXFormController>& login, const std::string& path, Reply accepted = {}) {
        service().reply(path, accepted);
        // Clears the alert of the refused attempt before the retry.
        platform::AlertRegistry::reset();
        // The retry uses the same form, and the values filled in before the refusal are submitted
        // again unchanged.
        login->validateForm();
        ASSERT_TRUE(test::pumpUntil(
            [&] { return std::find(notes_.events.begin(), notes_.events.end(), "auth yes") != notes_.events.end(); }));
        // The refusal must not have cleared or altered the password field.
        EXPECT_EQ(login->formValues()["password"], kPassword);
    }
};

TEST_F(ReadLaterTest, InstapaperLogsInAndSavesTheLink) {
    // Set before the login, so the add that follows the accepted login gets a 201, which still
    // counts as success.
    service().reply("/api/add", Reply{201, "", {}});
    auto login =
        refusedLogin<SXInstapaper>("/api/authenticate", Reply{403, "", {}},
                                   "Login Error: Sorry, Instapaper did not accept your credentials. Please try again.");
    ASSERT_TRUE(login);
    acceptLogin(login, "/api/authenticate");
    EXPECT_EQ(SX::getAuthValueForKeyForSharer("password", "SXInstapaper"), kPassword);
    auto seen = service().seen();
    // Index 0 is the refused login request. The accepted login and the add come after it.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].param("username"), "al ice");
    EXPECT_EQ(seen[0].param("password"), kPassword);
    // The stored login shares at once (no share form).
    ASSERT_TRUE(waitForEvents(3));
    // Instapaper reports the start of the share before the login result. Pinboard, below, reports
    // "auth yes" first.
    EXPECT_EQ(notes_.events, (Events{"start", "auth yes", "finish"}));
    auto add = service().last();
    EXPECT_EQ(add.path, "/api/add");
    EXPECT_EQ(add.param("url"), "http://example.com/v?a=1&b=2");
    // The add request carries the credentials itself, and the password arrives unchanged after
    // decoding.
    EXPECT_EQ(add.param("password"), kPassword);

    // Another server failure on login shows the general text.
    service().reply("/api/authenticate", Reply{500, "", {}});
    // With both stored values gone, the next share has to show the login form again.
    SX::removeAuthValueForKeyForSharer("username", "SXInstapaper");
    SX::removeAuthValueForKeyForSharer("password", "SXInstapaper");
    platform::AlertRegistry::reset();
    auto sharer = SXSharer::shareItem<SXInstapaper>(link());
    fill(form(), {{"username", "u"}});
    form()->validateForm();
    ASSERT_TRUE(test::pumpUntil([&] { return !topAlertText().empty(); }));
    // A 500 on login maps to the general error text, not to the refused-credentials text that the
    // 403 gave.
    EXPECT_EQ(topAlertText(), "Login Error: Sorry, Instapaper encountered an error. Please try again.");
}

TEST_F(ReadLaterTest, SendOutcomesFollowTheStatus) {
    // Each row gives the sharer, the path its send uses, the scripted reply, the expected alert
    // and whether a relogin is asked for; expectOutcome checks the last two. For Pinboard, a 200
    // with an empty body counts as done and only an explicit other result code fails. Read It
    // Later shows the X-Error header of a 503 as it came, "&" included.
    struct Case {
        const char* sharer;
        const char* path;
        Reply reply;
        const char* alert;  // "" when the share finished
        bool relogin;
    } cases[] = {
        {"SXInstapaper", "/api/add", {200, "", {}}, "", false},
        {"SXInstapaper",
         "/api/add",
         {403, "", {}},
         "Sorry, Instapaper did not accept your credentials. Please try again.",
         true},
        {"SXInstapaper", "/api/add", {500, "", {}}, "The service encountered an error. Please try again later.", false},
        {"SXInstapaper", "/api/add", {400, "", {}}, "There was a problem saving to Instapaper.", false},
        {"SXPinboard", "/v1/posts/add", {200, "<result code=\"done\" />", {}}, "", false},
        {"SXPinboard", "/v1/posts/add", {200, "", {}}, "", false},
        {"SXPinboard",
         "/v1/posts/add",
         {200, "<result code=\"missing url\" />", {}},
         "There was an error saving to Pinboard",
         false},
        {"SXPinboard", "/v1/posts/add", {503, "", {}}, "There was an error saving to Pinboard", false},
        {"SXPinboard", "/v1/posts/add", {401, "", {}}, "Could not authenticate you. Please relogin.", true},
        {"SXReadItLater", "/v2/send", {200, "", {}}, "", false},
        {"SXReadItLater", "/v2/send", {401, "", {}}, "Could not authenticate you. Please relogin.", true},
        {"SXReadItLater", "/v2/send", {503, "", {{"X-Error", "Rate limit & more"}}}, "Rate limit & more", false},
    };
    // Each row installs its own reply and stores the login again, so no row depends on what an
    // earlier row's outcome left behind.
    for (const auto& c : cases) {
        // The trace names the sharer, the status and the body, so a failing row can be told apart.
        SCOPED_TRACE(std::string(c.sharer) + " " + std::to_string(c.reply.status) + " " + c.reply.body);
        service().reply(c.path, c.reply);
        storeLogin(c.sharer);
        // sendNow sends directly with the stored login and skips the forms.
        sendNow(make(c.sharer), link());
        expectOutcome(c.alert, c.relogin);
    }
}

TEST_F(ReadLaterTest, PinboardSendsTheFormInAQueryWithBasicAuthorization) {
    // Pinboard's login check is a GET of /v1/posts/get, and here a 401 refuses it.
    auto login = refusedLogin<SXPinboard>("/v1/posts/get", Reply{401, "", {}},
                                          "Login Error: Could not authenticate you. Please relogin.");
    ASSERT_TRUE(login);
    auto check = service().last();
    EXPECT_EQ(check.method, "GET");
    EXPECT_EQ(check.path, "/v1/posts/get");
    // The credentials go as HTTP Basic authorization: Base64 of the user name, a colon and the
    // password as typed, so the password's "@", "/" and "&" need no escaping.
    EXPECT_EQ(check.header("Authorization"), "Basic " + platform::Base64::encode("al ice:" + kPassword));

    // Any other answer (the service being down included) keeps the login.
    acceptLogin(login, "/v1/posts/get", Reply{503, "", {}});
    // Unlike the other two sharers, Pinboard reports only the login here and then waits for its
    // share form instead of sending at once.
    EXPECT_EQ(notes_.events, (Events{"auth yes"}));
    settle();
    auto share = form();
    ASSERT_TRUE(share);
    // The share form's fields, in order. title is sent as "description" and text as "extended", as
    // the checks below show.
    EXPECT_EQ(keysOf(share), (std::vector<std::string>{"title", "tags", "text", "shared"}));
    // The tags value imitates a second "shared" parameter. If the query were built without
    // escaping, params.count("shared") would be 2.
    fill(share, {{"tags", "a&shared=yes b"}, {"text", "n+1"}, {"shared", "1"}});
    share->validateForm();
    ASSERT_TRUE(waitForEvents(3));
    auto add = service().last();
    EXPECT_EQ(add.path, "/v1/posts/add");
    EXPECT_EQ(add.param("url"), "http://example.com/v?a=1&b=2");
    EXPECT_EQ(add.param("description"), "Say \"hi\" \\ 1+1");
    EXPECT_EQ(add.param("tags"), "a&shared=yes b");
    EXPECT_EQ(add.param("extended"), "n+1");
    // The checked "shared" box goes out as "yes".
    EXPECT_EQ(add.param("shared"), "yes");
    EXPECT_EQ(add.params.count("shared"), 1u);
    EXPECT_EQ(add.header("Authorization"), "Basic " + platform::Base64::encode("al ice:" + kPassword));
    EXPECT_EQ(notes_.events, (Events{"auth yes", "start", "finish"}));
}

TEST_F(ReadLaterTest, ReadItLaterSendsJSONThatSurvivesQuotes) {
    auto login =
        refusedLogin<SXReadItLater>("/v2/auth", Reply{401, "", {{"X-Error", "Bad login"}}}, "Login Error: Bad login");
    ASSERT_TRUE(login);
    auto auth = service().last();
    EXPECT_EQ(auth.path, "/v2/auth");
    // The configured key arrives with its "&" intact, so the auth query escapes it.
    EXPECT_EQ(auth.param("apikey"), "k&y");
    EXPECT_EQ(auth.param("password"), kPassword);

    // Read It Later always shares at once.
    acceptLogin(login, "/v2/auth");
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(notes_.events, (Events{"start", "auth yes", "finish"}));
    auto send = service().last();
    EXPECT_EQ(send.path, "/v2/send");
    EXPECT_EQ(send.param("username"), "al ice");
    EXPECT_EQ(send.param("update_tags"), "<none>");  // no tags, no update
    // "new" is a JSON text. entryField parses it, so this check holds only if the title's quotes
    // and backslash were escaped into valid JSON.
    EXPECT_EQ(entryField(send.param("new"), "url"), "http://example.com/v?a=1&b=2");
    EXPECT_EQ(entryField(send.param("new"), "title"), "Say \"hi\" \\ 1+1");

    auto tagged = link();
    // These tags close the string and add a member "evil" if pasted raw. Read back as one whole
    // string, they show that the JSON was built with escaping.
    tagged->setTags("x\",\"evil\":\"1");
    sendNow(SXSharer::make<SXReadItLater>(), tagged);
    EXPECT_EQ(entryField(service().last().param("update_tags"), "tags"), "x\",\"evil\":\"1");

    // "&amp;" in the link is part of the address; in a title or tags it is
    // read as "&", as in every form value.
    auto entity = SXItem::URLTitle(platform::URL::fromString("http://example.com/v?a=1&amp;b=2"), "A &amp; B");
    entity->setTags("c &amp; d");
    sendNow(SXSharer::make<SXReadItLater>(), entity);
    EXPECT_EQ(entryField(service().last().param("new"), "url"), "http://example.com/v?a=1&amp;b=2");
    EXPECT_EQ(entryField(service().last().param("new"), "title"), "A & B");
    // update_tags repeats the URL next to the tags, and there too "&amp;" stays as written.
    EXPECT_EQ(entryField(service().last().param("update_tags"), "url"), "http://example.com/v?a=1&amp;b=2");
    EXPECT_EQ(entryField(service().last().param("update_tags"), "tags"), "c & d");
}

// From the tap that validates until the answer, Login and Send take no
// further tap (the button is off, Return does nothing): one login request,
// one share, one start and one finish.
TEST_F(ReadLaterTest, ASecondTapLogsInAndSendsOnce) {
    // Instapaper and Read It Later both send right after the login, so one pair of taps covers the
    // login request and the send request. Pinboard is checked afterwards with its share form.
    struct Case {
        const char* sharer;
        const char* loginPath;
        const char* sendPath;
    } cases[] = {{"SXInstapaper", "/api/authenticate", "/api/add"}, {"SXReadItLater", "/v2/auth", "/v2/send"}};
    // Counts the recorded requests to one path, to show that the double tap did not send twice.
    const auto requestsTo = [&](const std::string& path) {
        std::size_t count = 0;
        for (const auto& seen : service().seen()) count += seen.path == path;
        return count;
    };
    // The first tap starts validation and must disable the button. The second tap then reports
    // false, and Return on the form, given a null text field, must start nothing.
    const auto tapTwice = [](const std::shared_ptr<SXFormController>& form) {
        auto button = form->navigationItem()->rightBarButtonItem();
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->tap());
        EXPECT_FALSE(button->isEnabled());
        EXPECT_FALSE(button->tap());
        form->textFieldShouldReturn(nullptr);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sharer);
        notes_.events.clear();
        std::weak_ptr<SXSharer> weak;
        {
            // The sharer lives only in this inner scope, so afterwards only the running attempt
            // holds it. weak.expired() below shows that it is released after finishing.
            auto sharer = make(c.sharer);
            weak = sharer;
            sharer->setItem(link());
            sharer->share();
        }
        auto login = form();
        ASSERT_TRUE(login);
        fill(login, {{"username", "u"}, {"password", "p"}});
        tapTwice(login);
        // Waits for "finish" as the last event. settle() then gives any late duplicate a chance to
        // appear before the counts are taken.
        ASSERT_TRUE(pumpUntil([&] { return !notes_.events.empty() && notes_.events.back() == "finish"; }));
        settle();
        EXPECT_EQ(notes_.events, (Events{"start", "auth yes", "finish"}));
        EXPECT_EQ(requestsTo(c.loginPath), 1u);
        EXPECT_EQ(requestsTo(c.sendPath), 1u);
        EXPECT_TRUE(weak.expired());
    }

    // The share form's "Send to Pinboard".
    storeLogin("SXPinboard");
    notes_.events.clear();
    service().reply("/v1/posts/add", Reply{200, "<result code=\"done\" />", {}});
    // With the login stored, Pinboard goes straight to its share form, so the events below hold no
    // "auth yes".
    std::weak_ptr<SXPinboard> pinboard = SXSharer::shareItem<SXPinboard>(link());
    settle();
    auto share = form();
    ASSERT_TRUE(share);
    tapTwice(share);
    ASSERT_TRUE(pumpUntil([&] { return !notes_.events.empty() && notes_.events.back() == "finish"; }));
    settle();
    EXPECT_EQ(notes_.events, (Events{"start", "finish"}));
    EXPECT_EQ(requestsTo("/v1/posts/add"), 1u);
    EXPECT_TRUE(pinboard.expired());
}

// A queued share that meets a failing service (5xx) or none at all stays
// queued for a later flush, a bounded number of times; one the service
// refuses (any other answer) leaves the queue.
TEST_F(ReadLaterTest, AReplayKeepsTheShareUnlessTheServiceRefusedIt) {
    storeLogin("SXInstapaper");
    // Flushes the offline queue and pumps, with a limit of 20, until the helper's queue is gone or
    // empty. It returns false on timeout, which the ASSERTs turn into a failure.
    const auto replay = [] {
        SX::flushOfflineQueue();
        return test::pumpUntil([] {
            auto queue = SX::currentHelper()->offlineQueue();
            return !queue || queue->operationCount() == 0;
        }, 20);
    };
    // A missing queue list counts as zero entries.
    const auto queued = [] { return SX::getOfflineQueueList().value_or(platform::Value::Array{}).size(); };
    // The item is queued directly, not by way of a failed share.
    ASSERT_TRUE(SX::addToOfflineQueueForSharer(*link(), "SXInstapaper"));

    service().reply("/api/add", Reply{503, "", {}});
    ASSERT_TRUE(replay());
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(service().last().path, "/api/add");

    // Nobody listens at the service's address.
    test::StandInConfigurator::install({{SXInstapaper::kBaseURLKey, "https://127.0.0.1:1"}});
    const auto before = service().count();
    ASSERT_TRUE(replay());
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(service().count(), before);

    // Refused: gone.
    test::StandInConfigurator::install({{SXInstapaper::kBaseURLKey, service().base()}});
    service().reply("/api/add", Reply{400, "", {}});
    ASSERT_TRUE(replay());
    EXPECT_EQ(queued(), 0u);

    // A service that keeps failing: the entry goes after the last attempt.
    ASSERT_TRUE(SX::addToOfflineQueueForSharer(*link(), "SXInstapaper"));
    service().reply("/api/add", Reply{500, "", {}});
    int attempts = 0;
    // The limit is one past the maximum, so a queue that never empties ends the loop and fails the
    // count check below instead of hanging.
    while (queued() > 0 && attempts < SX::kOfflineQueueMaxAttempts + 1) {
        ASSERT_TRUE(replay());
        ++attempts;
    }
    // Each failing replay is one attempt, and the entry is dropped on exactly the
    // kOfflineQueueMaxAttempts-th one.
    EXPECT_EQ(attempts, SX::kOfflineQueueMaxAttempts);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(ReadLaterTest, AnItemOfAnotherTypeIsRefusedWhoeverSendsIt) {
    // Each sharer is handed a plain-text item, which none of these link sharers takes.
    for (const char* id : {"SXInstapaper", "SXPinboard", "SXReadItLater"}) {
        SCOPED_TRACE(id);
        storeLogin(id);
        // Both ways in are tried: share(), which would show forms, and tryToSend(), which sends
        // directly.
        for (bool started : {false, true}) {
            notes_.events.clear();
            // Events, recorded requests and alerts are reset on every run, so each run's checks
            // see only that run's effects.
            standIn_->clear();
            platform::AlertRegistry::reset();
            auto sharer = make(id);
            sharer->setItem(SXItem::text(std::string("just a text")));
            std::weak_ptr<SXSharer> weak = sharer;
            if (started) {
                sharer->share();
            } else {
                // Sent directly: the attempt ended, with a failure.
                EXPECT_TRUE(sharer->tryToSend());
            }
            // The test drops its own pointer; weak.expired() then shows that nothing else kept the
            // sharer after the failure.
            sharer.reset();
            settle();
            EXPECT_EQ(notes_.events, Events{"fail"});
            EXPECT_EQ(topAlertText(), "Error: There was an error while sharing");
            EXPECT_TRUE(weak.expired());
            EXPECT_EQ(presented(), nullptr);
            // The refusal happens before any network request.
            EXPECT_EQ(service().count(), 0u);
        }
    }
}

// Credentials never travel in clear: without a configured address every
// service is reached over https.
TEST_F(ReadLaterTest, ServicesDefaultToHttps) {
    SXConfiguration::resetSharedInstance();
    for (auto [key, base] : {std::pair{SXInstapaper::kBaseURLKey, SXInstapaper::kDefaultBaseURL},
                             {SXPinboard::kBaseURLKey, SXPinboard::kDefaultBaseURL},
                             {SXReadItLater::kBaseURLKey, SXReadItLater::kDefaultBaseURL},
                             {SXTumblr::kBaseURLKey, SXTumblr::kDefaultBaseURL},
                             {SXGoogleReader::kAccountsURLKey, SXGoogleReader::kDefaultBaseURL},
                             {SXLinkedIn::kAPIBaseURLKey, SXLinkedIn::kDefaultAPIBaseURL},
                             {SXLinkedIn::kSiteBaseURLKey, SXLinkedIn::kDefaultSiteBaseURL}}) {
        // serviceURL joins the configured base, or the given default, with the path. The query
        // "?q=1" must stay out of path(), as the check below requires.
        auto url = SXPlainRequestSharer::serviceURL(key, base, "/p?q=1");
        ASSERT_TRUE(url) << key;
        EXPECT_EQ(url->scheme(), "https") << key;
        EXPECT_EQ(url->path(), "/p") << key;
    }
}

}  // namespace
}  // namespace clipora
