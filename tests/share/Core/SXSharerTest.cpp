/*
 * Drives a scripted TestSharer through the SXSharer share helpers and checks each share's outcome
 * from four sides: the notification events in notes_, the delegate calls logged in log_, the
 * alerts and forms shown, and whether the sharer is freed, seen through a weak_ptr. TestSharer's
 * behaviour comes from static switches that SetUp resets, so each test starts with a sharer that
 * finishes, needs no login, can be queued offline and is not quiet. A test changes the switches
 * before starting a share. Auto share is a user default keyed by the sharer id, and turning it on
 * skips the share form. settle() lets deferred work run before the checks.
 */
#include "share/Core/SXSharer.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TextField.h"
#include "share/Core/SXSharerRegistry.h"
#include "share/UI/SXFormController.h"
#include "share/UI/SXFormFieldCell.h"
#include "share/UI/SXFormFieldSettings.h"
#include "tests/share/ShareTest.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;

// A sharer whose sending the test scripts.
class TestSharer : public SXSharer, public platform::AlertViewDelegate {
public:
    // ReloginOnce: the service refuses the first send's login, then takes
    // the share. SecondRound: the service asks the user something first
    // (an alert: OK sends, Cancel gives up).
    // FailAfterSent: the connection was lost after the request went out
    // whole (the service may have taken the share).
    enum class Send { Refuse, Finish, Fail, Relogin, Cancel, Hang, ReloginOnce, SecondRound, FailAfterSent };
    // Read on every send(), so a loop can set it per case; static because the share helpers, not
    // the test, create the sharer.
    static inline Send behaviour = Send::Finish;
    static inline bool needsLogin = false;
    static inline bool offlineCapable = true;
    // Applied in init(), so it only affects sharers created after it is set.
    static inline bool startQuiet = false;
    // Counts sends only for ReloginOnce; it must be reset to 0 before each share, or the first
    // send will not be refused.
    static inline int sends = 0;
    // Null outside a test (TearDown clears it), so every push is guarded.
    static inline Events* log = nullptr;

    // The base init runs first so that the quiet flag set here is not overwritten by it.
    void init() override {
        SXSharer::init();
        setQuiet(startQuiet);
    }

    std::string sharerTitle() const override { return "Test"; }
    std::string sharerId() const override { return "TestSharer"; }
    bool canShareURL() const override { return true; }
    bool canShareText() const override { return true; }
    bool requiresAuthentication() const override { return needsLogin; }
    bool canShareOffline() const override { return offlineCapable; }

    // Refuse returns false before sendDidStart, so no "start" event is posted. Every other
    // behaviour starts, then reports one outcome. Hang and the default report none and leave the
    // send under way until the test reports one. SecondRound defers its outcome to the alert's
    // delegate callback.
    bool send() override {
        if (log) log->push_back("send");
        if (behaviour == Send::Refuse) return false;
        sendDidStart();
        switch (behaviour) {
        case Send::Finish: sendDidFinish(); break;
        case Send::Fail: sendDidFailWithError(SX::error("Server said %@", "no")); break;
        case Send::FailAfterSent: {
            // The mark on the error the transport wrapped, as a client hands it.
            platform::Error lost(std::string(platform::Error::kURLErrorDomain),
                                 platform::Error::kURLErrorNetworkConnectionLost,
                                 {{std::string(platform::Error::kRequestSentKey), platform::Value(true)}});
            // Only the underlying error carries the connection-lost code and the request-sent key.
            // The sharer turns this into the "may have been shared" alert rather than a plain
            // failure, as the auto-share cases show.
            sendDidFailWithError(SX::error("Server said %@", "nothing").withUnderlyingError(lost));
            break;
        }
        case Send::Relogin: sendDidFailShouldRelogin(); break;
        case Send::Cancel: sendDidCancel(); break;
        case Send::ReloginOnce:
            // Post-increment: the first send sees 0, asks for a relogin and leaves sends at 1; the
            // send after the login sees 1 and finishes.
            if (sends++ == 0) {
                sendDidFailShouldRelogin();
            } else {
                sendDidFinish();
            }
            break;
        case Send::SecondRound: {
            // self() yields an SXSharer pointer, so it is cast back to reach the AlertViewDelegate
            // base. The alert holds only a weak reference to the sharer. Cancel takes index 0 and
            // "OK" index 1.
            auto alert = std::make_shared<platform::AlertView>(
                "Again?", "", std::weak_ptr<platform::AlertViewDelegate>(std::static_pointer_cast<TestSharer>(self())),
                "Cancel", std::vector<std::string>{"OK"});
            alert->show();
            break;
        }
        default: break;
        }
        return true;
    }
    // Index 1 is "OK", the first button after Cancel; any other index, Cancel included, ends the
    // share as cancelled.
    void alertViewClickedButtonAtIndex(const std::shared_ptr<platform::AlertView>&, int index) override {
        if (index == 1) {
            sendDidFinish();
        } else {
            sendDidCancel();
        }
    }
    // Each delegate override logs and then forwards to the base, so the base still reports the
    // outcome and releases the sharer.
    void sharerFinishedSending(const std::shared_ptr<SXSharer>& s) override {
        if (log) log->push_back("delegate finish");
        SXSharer::sharerFinishedSending(s);
    }
    void sharerFailedWithErrorShouldRelogin(const std::shared_ptr<SXSharer>& s, const std::optional<platform::Error>& e,
                                            bool relogin) override {
        if (log) log->push_back(relogin ? "delegate relogin" : "delegate fail");
        SXSharer::sharerFailedWithErrorShouldRelogin(s, e, relogin);
    }
    void sharerCancelledSending(const std::shared_ptr<SXSharer>& s) override {
        if (log) log->push_back("delegate cancel");
        SXSharer::sharerCancelledSending(s);
    }
};

// Tests read outcomes as event lists; log_ gets "send" and "delegate …" entries, notes_ the
// "start"/"finish"/"fail"/"cancel"/"auth no" events.
class SXSharerTest : public test::ShareTest {
protected:
    // The static switches outlive each test, so all of them are put back here and log is pointed
    // at this test's vector.
    void SetUp() override {
        ShareTest::SetUp();
        TestSharer::behaviour = TestSharer::Send::Finish;
        TestSharer::needsLogin = false;
        TestSharer::offlineCapable = true;
        TestSharer::startQuiet = false;
        TestSharer::sends = 0;
        TestSharer::log = &log_;
    }
    void TearDown() override {
        // Cleared before the base teardown so that a sharer outliving the fixture does not push
        // into a destroyed vector.
        TestSharer::log = nullptr;
        ShareTest::TearDown();
    }
    static std::shared_ptr<SXItem> link() {
        // Its URL shows up as the first form section's footer and its title "Video" fills the
        // title field.
        return SXItem::URLTitle(platform::URL::fromString("http://example.com/v"), "Video");
    }
    // The form on top of what the hub presents.
    std::shared_ptr<SXFormController> form() const {
        // Null when nothing is presented, when it is not a navigation controller, or when its top
        // controller is not a form.
        auto top = presented();
        if (auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(top)) {
            return std::dynamic_pointer_cast<SXFormController>(navigation->topViewController());
        }
        return nullptr;
    }
    static void setAutoShare(bool on) {
        // The key is the sharer id followed by "_shouldAutoShare"; when true the share sends at
        // once with no form.
        platform::UserDefaults::standardUserDefaults()->setBool(on, "TestSharer_shouldAutoShare");
    }

    Events log_;
    test::NotificationRecorder notes_;
};

TEST_F(SXSharerTest, AutoShareSendsAtOnceAndReportsTheOutcomeOnce) {
    struct Case {
        TestSharer::Send behaviour;
        Events events;
        Events delegate;
        bool released;
        std::string alert;
    } cases[] = {
        {TestSharer::Send::Finish, {"start", "finish"}, {"send", "delegate finish"}, true, ""},
        {TestSharer::Send::Fail, {"start", "fail"}, {"send", "delegate fail"}, true, "Error: Server said no"},
        // Lost after it went out whole: never "not shared", a word to look first.
        {TestSharer::Send::FailAfterSent,
         {"start", "fail"},
         {"send", "delegate fail"},
         true,
         "Error: The network connection was lost after the share was sent to Test: it may have been shared. Check "
         "Test before sharing again."},
        {TestSharer::Send::Cancel, {"start", "cancel"}, {"send", "delegate cancel"}, true, ""},
        // A relogin request keeps the sharer for the login that follows.
        {TestSharer::Send::Relogin,
         {"start", "fail"},
         {"send", "delegate relogin"},
         false,
         "Error: Could not authenticate you. Please relogin."},
    };
    // Set once for all cases, so each share skips the form and its outcome is visible as soon as
    // shareURLTitle returns.
    setAutoShare(true);
    for (const auto& c : cases) {
        // Labels failures with the case's last event and last delegate entry, e.g. "fail delegate
        // relogin".
        SCOPED_TRACE(c.events.back() + " " + c.delegate.back());
        notes_.events.clear();
        log_.clear();
        // Cleared so that topAlertText reports only this case's alert, or "" when it shows none.
        platform::AlertRegistry::reset();
        TestSharer::behaviour = c.behaviour;
        // Only a weak reference is kept, so expiry shows whether anything but the test still holds
        // the sharer.
        std::weak_ptr<TestSharer> weak =
            SXSharer::shareURLTitle<TestSharer>(platform::URL::fromString("http://e.com/"), "T");
        EXPECT_EQ(notes_.events, c.events);
        EXPECT_EQ(log_, c.delegate);
        EXPECT_EQ(weak.expired(), c.released);
        EXPECT_EQ(topAlertText(), c.alert);
        // Only the relogin case leaves a live sharer; cancelling it ends that share so it cannot
        // leak into the next case.
        if (auto sharer = weak.lock()) sharer->sendDidCancel();
        SX::reset();
    }
}

// Every way a share can go ends in one outcome and frees the sharer after
// it, whether or not the caller keeps a reference (the share menu and the
// action sheet keep none).
TEST_F(SXSharerTest, OneOutcomeThenTheSharerGoes) {
    using Send = TestSharer::Send;
    struct Case {
        const char* name;
        Send behaviour;
        bool quiet;
        // What the user does while the share waits: "login" fills the
        // login form, "ok" / "cancel" answers the alert.
        const char* user;
        Events events;
    } cases[] = {
        {"finished", Send::Finish, false, "", {"start", "finish"}},
        {"failed", Send::Fail, false, "", {"start", "fail"}},
        {"cancelled", Send::Cancel, false, "", {"start", "cancel"}},
        {"new sign-in, then finished", Send::ReloginOnce, false, "login", {"start", "fail", "start", "finish"}},
        {"second round, then finished", Send::SecondRound, false, "ok", {"start", "finish"}},
        {"second round, then cancelled", Send::SecondRound, false, "cancel", {"start", "cancel"}},
        // No login form to show: the relogin request ends the share.
        {"quiet, asked to sign in again", Send::Relogin, true, "", {"start", "fail"}},
    };
    setAutoShare(true);
    // Login is required, but a stored user name is set before each share, so a login form appears
    // only after the relogin request.
    TestSharer::needsLogin = true;
    for (bool callerKeeps : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (callerKeeps ? ", kept" : ", let go"));
            // One stored key is enough to count as logged in, as the login-form test shows.
            SX::setAuthValueForKeyForSharer(std::string("alice"), "username", "TestSharer");
            notes_.events.clear();
            platform::AlertRegistry::reset();
            TestSharer::behaviour = c.behaviour;
            // Set before the share is created because TestSharer reads it in init().
            TestSharer::startQuiet = c.quiet;
            TestSharer::sends = 0;
            auto kept = SXSharer::shareURLTitle<TestSharer>(platform::URL::fromString("http://e.com/"), "T");
            std::weak_ptr<TestSharer> weak = kept;
            // In the "let go" round only the framework can keep the sharer alive while it waits.
            if (!callerKeeps) kept.reset();
            settle();
            // Saving the login form stores the name and shares again; under ReloginOnce that
            // second send sees sends == 1 and finishes, giving "start", "fail", "start", "finish".
            if (std::string(c.user) == "login") {
                // The sharer waits for the user, kept by nobody but itself.
                EXPECT_FALSE(weak.expired());
                auto login = form();
                ASSERT_TRUE(login);
                EXPECT_EQ(login->title(), "Login");
                auto user =
                    std::dynamic_pointer_cast<SXFormFieldCell>(login->tableView()->cellForRowAtIndexPath({0, 0}));
                ASSERT_TRUE(user);
                user->getTextField()->setText("alice");
                login->saveForm();
            } else if (*c.user) {
                EXPECT_FALSE(weak.expired());
                auto alert = platform::AlertRegistry::topAlert();
                ASSERT_TRUE(alert);
                EXPECT_EQ(alert->title(), "Again?");
                alert->pressButtonAtIndex(std::string(c.user) == "ok" ? 1 : 0);
            }
            settle();
            EXPECT_EQ(notes_.events, c.events);
            // Once the test drops its own reference nothing may hold the sharer, whatever the
            // route to its outcome.
            kept.reset();
            EXPECT_TRUE(weak.expired());
            // Hides any form left on screen so that the next case's form() finds only its own.
            SX::currentHelper()->hideCurrentViewControllerAnimated(false);
            SX::reset();
        }
    }
}

TEST_F(SXSharerTest, AnInvalidItemEndsSilently) {
    // A missing URL makes an item the sharer cannot use: no event, nothing presented and the
    // sharer is gone at once.
    std::weak_ptr<TestSharer> weak = SXSharer::shareURLTitle<TestSharer>(std::nullopt, "T");
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(notes_.events.empty());
    EXPECT_EQ(presented(), nullptr);
}

TEST_F(SXSharerTest, TheShareFormEditsTheItemAndSends) {
    // Without auto share the form comes up, and the sharer waits there while the test holds only a
    // weak reference.
    std::weak_ptr<TestSharer> weak = SXSharer::shareItem<TestSharer>(link());
    EXPECT_EQ(SX::favoriteSharersForType(1).front(), "TestSharer");
    auto f = form();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->navigationItem()->rightBarButtonItem()->title(), "Send to Test");
    // Section 0 holds the item fields with the URL as its footer; section 1 holds the auto-share
    // toggle with its hint.
    EXPECT_EQ(f->sections().size(), 2u);
    EXPECT_EQ(f->sections()[0].footer, "http://example.com/v");
    EXPECT_EQ(f->sections()[1].footer, "Enable auto share to skip this step in the future.");
    auto table = f->tableView();
    auto title = std::dynamic_pointer_cast<SXFormFieldCell>(table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->getTextField()->text(), "Video");
    title->getTextField()->setText("Edited");
    auto autoShare = std::dynamic_pointer_cast<SXFormFieldCell>(table->cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(autoShare && autoShare->toggle());
    autoShare->toggle()->setOn(true);

    // Locked before tapping Send so that the item and the auto-share flag can still be read after
    // the share ends.
    auto sharer = weak.lock();
    ASSERT_TRUE(sharer);
    // Send writes the edited title and the toggle back to the item and the sharer before sending,
    // then dismisses the form.
    f->navigationItem()->rightBarButtonItem()->tap();
    EXPECT_EQ(sharer->item()->title(), "Edited");
    EXPECT_TRUE(sharer->shouldAutoShare());
    EXPECT_EQ(notes_.events, (Events{"start", "finish"}));
    EXPECT_EQ(presented(), nullptr);
    sharer.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(SXSharerTest, EveryWayOutOfTheFormsEndsTheShare) {
    // Cancel.
    std::weak_ptr<TestSharer> weak = SXSharer::shareItem<TestSharer>(link());
    ASSERT_TRUE(form());
    // The left button cancels: only "cancel" is posted, with no "start", because sending never
    // began.
    form()->navigationItem()->leftBarButtonItem()->tap();
    EXPECT_EQ(notes_.events, (Events{"cancel"}));
    EXPECT_TRUE(weak.expired());

    // Sending does not start after the form: the input is not lost silently.
    notes_.events.clear();
    // send() now returns false once the user taps Send, and the share must end with "fail" and the
    // generic sharing alert.
    TestSharer::behaviour = TestSharer::Send::Refuse;
    weak = SXSharer::shareItem<TestSharer>(link());
    settle();
    ASSERT_TRUE(form());
    form()->navigationItem()->rightBarButtonItem()->tap();
    EXPECT_EQ(notes_.events, (Events{"fail"}));
    EXPECT_EQ(topAlertText(), "Error: There was an error while sharing");
    EXPECT_TRUE(weak.expired());

    // A text has no form rows: refused sending fails the share too.
    notes_.events.clear();
    // With no form to show, the refused send happens inside shareText and fails the share before
    // it returns.
    weak = SXSharer::shareText<TestSharer>("hello");
    EXPECT_EQ(notes_.events, (Events{"fail"}));
    EXPECT_TRUE(weak.expired());
}

// A share whose screen goes for another share's (the one on screen, or one
// still waiting for its turn) is left by the user: it ends as cancelled and
// goes; the last share's screen comes up and that share goes on.
TEST_F(SXSharerTest, AShareWhoseScreenIsPushedAsideEndsCancelled) {
    // The first share is tried with a login form and with a share form, as either screen can be
    // pushed aside.
    for (bool login : {false, true}) {
        SCOPED_TRACE(login ? "login form" : "share form");
        notes_.events.clear();
        TestSharer::needsLogin = login;
        std::weak_ptr<TestSharer> first = SXSharer::shareItem<TestSharer>(link());
        ASSERT_TRUE(form());
        // Only the first share needs a login; the second and third go straight to share forms.
        TestSharer::needsLogin = false;
        std::weak_ptr<TestSharer> second = SXSharer::shareItem<TestSharer>(link());
        // Starting the second share cancels the first, whose screen is replaced.
        EXPECT_EQ(notes_.events, (Events{"cancel"}));
        EXPECT_TRUE(first.expired());
        std::weak_ptr<TestSharer> third = SXSharer::shareItem<TestSharer>(link());
        // The third share in turn cancels the second, even though the second's form may not have
        // come up yet.
        EXPECT_EQ(notes_.events, (Events{"cancel", "cancel"}));
        EXPECT_TRUE(second.expired());
        // Lets the third share's form come up before it is sent.
        settle();
        ASSERT_TRUE(form());
        form()->navigationItem()->rightBarButtonItem()->tap();
        EXPECT_EQ(notes_.events, (Events{"cancel", "cancel", "start", "finish"}));
        EXPECT_TRUE(third.expired());
        settle();
        EXPECT_EQ(presented(), nullptr);
    }
}

// A second Send, or another route to the same send, while the first is
// under way starts nothing: one send, one start, one outcome.
TEST_F(SXSharerTest, ASendUnderWayIsNotStartedAgain) {
    // Hang leaves the first send under way, so the second tryToSend must find it busy and not
    // send.
    TestSharer::behaviour = TestSharer::Send::Hang;
    auto sharer = SXSharer::make<TestSharer>();
    sharer->setItem(link());
    // Counts send() calls through log_ entries rather than events, so a suppressed second call
    // would show up.
    const auto sends = [&] { return std::count(log_.begin(), log_.end(), "send"); };
    EXPECT_TRUE(sharer->tryToSend());
    EXPECT_TRUE(sharer->tryToSend());
    EXPECT_EQ(sends(), 1);
    EXPECT_TRUE(sharer->isSending());
    // Reporting the outcome clears the sending state, which is what allows the next tryToSend.
    sharer->sendDidFinish();
    EXPECT_FALSE(sharer->isSending());
    // After its outcome the sharer may send again (a new share).
    EXPECT_TRUE(sharer->tryToSend());
    EXPECT_EQ(sends(), 2);
    sharer->sendDidCancel();
    EXPECT_EQ(notes_.events, (Events{"start", "finish", "start", "cancel"}));
}

TEST_F(SXSharerTest, OfflineSharesAreQueuedOrEndWithTheOfflineAlert) {
    // Offline with auto share on, a sharer that can share offline queues the item instead of
    // sending it.
    setOnline(false);
    setAutoShare(true);
    // Queued: the share is done for now and the sharer goes.
    std::weak_ptr<TestSharer> weak =
        SXSharer::shareURLTitle<TestSharer>(platform::URL::fromString("http://e.com/"), "T");
    // A queued share counts as finished: a "finish" event and delegate call, with no "start"
    // because nothing was sent.
    EXPECT_EQ(log_, Events{"delegate finish"});
    EXPECT_EQ(notes_.events, (Events{"finish"}));
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(SX::getOfflineQueueList());
    EXPECT_EQ(SX::getOfflineQueueList()->size(), 1u);

    // Cannot be queued: one alert, a failure, no form.
    notes_.events.clear();
    // When queuing is not possible the share fails with exactly one offline alert and shows no
    // form.
    TestSharer::offlineCapable = false;
    weak = SXSharer::shareURLTitle<TestSharer>(platform::URL::fromString("http://e.com/"), "T");
    EXPECT_EQ(notes_.events, (Events{"fail"}));
    EXPECT_EQ(platform::AlertRegistry::shownAlerts().size(), 1u);
    EXPECT_EQ(topAlertText(), "Offline: You must be online in order to share with Test");
    EXPECT_EQ(presented(), nullptr);
    EXPECT_TRUE(weak.expired());

    // Quiet: nothing shown, the caller hears no.
    auto quiet = SXSharer::make<TestSharer>();
    quiet->setItem(link());
    // A quiet sharer that can neither send nor queue only returns false; the shown-alert count
    // stays at 1.
    quiet->setQuiet(true);
    EXPECT_FALSE(quiet->tryToSend());
    EXPECT_EQ(platform::AlertRegistry::shownAlerts().size(), 1u);
}

TEST_F(SXSharerTest, TheLoginFormStoresCredentialsAndSharesAgain) {
    TestSharer::needsLogin = true;
    setAutoShare(true);
    std::weak_ptr<TestSharer> weak =
        SXSharer::shareURLTitle<TestSharer>(platform::URL::fromString("http://e.com/"), "T");
    auto sharer = weak.lock();
    ASSERT_TRUE(sharer);
    // Starting the share without stored credentials sets the pending action, so that saving the
    // login form shares again.
    EXPECT_EQ(sharer->pendingAction(), SXSharer::PendingActionShareAgain);
    auto login = form();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->title(), "Login");
    auto table = login->tableView();
    auto user = std::dynamic_pointer_cast<SXFormFieldCell>(table->cellForRowAtIndexPath({0, 0}));
    // Row 0 of section 0 is the user name and row 1 the password, which is entered as secure text.
    auto password = std::dynamic_pointer_cast<SXFormFieldCell>(table->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(user && password);
    EXPECT_TRUE(password->getTextField()->isSecureTextEntry());
    user->getTextField()->setText("alice");
    // Only the user name: one stored key is enough to count as logged in.
    login->saveForm();
    sharer.reset();
    EXPECT_EQ(SX::getAuthValueForKeyForSharer("username", "TestSharer"), "alice");
    EXPECT_EQ(notes_.events, (Events{"start", "finish"}));
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(SXSharer::make<TestSharer>()->isAuthorized());
    // logout() removes the stored credentials, so a fresh sharer is no longer authorized.
    SXSharer::make<TestSharer>()->logout();
    EXPECT_FALSE(SXSharer::make<TestSharer>()->isAuthorized());

    // Offline there is no login: one alert and the attempt ends.
    setOnline(false);
    notes_.events.clear();
    weak = SXSharer::shareURLTitle<TestSharer>(platform::URL::fromString("http://e.com/"), "T");
    EXPECT_EQ(topAlertText(), "Offline: You must be online to login to Test");
    // Offline the login is refused with one alert and an "auth no" event, and the sharer is freed.
    EXPECT_EQ(notes_.events, (Events{"auth no"}));
    EXPECT_TRUE(weak.expired());
}

TEST_F(SXSharerTest, CapabilityQueries) {
    auto sharer = SXSharer::make<TestSharer>();
    EXPECT_TRUE(sharer->canShareType(1));
    EXPECT_TRUE(sharer->canShareType(2));
    // Only the types the sharer declares are accepted; out-of-range and negative values give
    // false.
    for (int type : {0, 3, 4, 5, 6, -1}) EXPECT_FALSE(sharer->canShareType(type)) << type;
    auto base = SXSharer::make<SXSharer>();
    EXPECT_EQ(base->sharerId(), "SXSharer");
    EXPECT_EQ(base->sharerTitle(), "");
    // The base sharer's default login form has two fields, matching the user and password rows
    // above.
    EXPECT_EQ(base->authorizationFormFields().size(), 2u);
    // An id that is not registered is never authorized.
    EXPECT_FALSE(SXSharer::isServiceAuthorized("NoSuchSharer"));
}

}  // namespace
}  // namespace clipora
