/*
 * Tests version comparison, and an update checker run against a local HTTP server that serves
 * whatever property-list body a test set before each check. SetUp points the checker at that
 * server, with running version 1.0 and no wait between checks. check() runs one remote check and
 * waits for it to end; tests then inspect the delegate, the alert registry and the versions the
 * checker stored.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/UpdateChecker.h"
#include "app/VersionString.h"
#include "platform/foundation/PropertyList.h"
#include "platform/uikit/AlertRegistry.h"
#include "tests/app/AppTest.h"
#include "tests/support/LoopbackServer.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

TEST(VersionStringTest, ComparesComponentsAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Components compare as numbers: 1.10 beats 1.9 since 10 > 9, 010 equals 10, 2.0 ranks above 2
    // and 1.0 below 1.0.1, and 1.x ties with 1.0.
    for (const auto& c : {Case{"1.10", "1.9", 1}, Case{"1.0", "1.0.1", -1}, Case{"2.0", "2", 1}, Case{"010", "10", 0},
                          Case{"1.x", "1.0", 0}, Case{"3", "2.9.9", 1}}) {
        EXPECT_EQ(VersionString::compareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // For every case the descending form returns the negated result, which puts newer versions
        // first.
        EXPECT_EQ(VersionString::compareVersionDescending(c.a, c.b), -c.expected);
    }
}

// Records the last failure with its optional error and the last detected version; check() clears
// failed and detected before each run.
class Listener : public UpdateCheckerDelegate {
public:
    void UpdateCheckerVersionCheckFailed(const std::optional<Error>& e) override {
        failed = true;
        error = e;
    }
    void UpdateCheckerDetectedNewVersionDetails(const std::string& version, const std::string&) override {
        detected = version;
    }
    bool failed = false;
    std::optional<Error> error;
    std::optional<std::string> detected;
};

class UpdateCheckerTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // One request per connection, so each check opens a fresh connection to the server.
        server.server().set_keep_alive_max_count(1);
        server.server().Get("/Versions.plist", [this](const httplib::Request&, httplib::Response& response) {
            ++fetches;
            response.set_content(body, "application/xml");
        });
        server.start();
        checker = std::make_shared<UpdateChecker>();
        checker->setApplicationVersion("1.0");
        checker->setApplicationName("Clipora");
        checker->setRemoteVersionsPlistURL(server.url("/Versions.plist"));
        // A check period of 0 lets every check() go out at once; in these tests only "Remind Me
        // Later" holds the next one back.
        checker->setCheckPeriod(0);
        checker->setDelegate(listener);
    }

    // Serializes a Value into property-list text to serve as the response body.
    static std::string list(const Value& versions) {
        auto data = PropertyList::toData(versions);
        return std::string(data->begin(), data->end());
    }
    // Runs one remote check to its end.
    void check() {
        listener->failed = false;
        listener->detected.reset();
        // Moving the clock one second gives each check a start time unlike the previous one's, so
        // the wait below cannot be met by an earlier check's stamp.
        advanceClock(1);  // each check stamps its own time when it ends
        const Date started = Date::now();
        checker->checkForNewVersion();
        // Waits until lastChecked equals this start time, that is, until this check has ended,
        // whether it found a list or failed.
        ASSERT_TRUE(pumpUntil([&] { return checker->lastChecked() == std::optional<Date>(started); }));
    }

    test::LoopbackServer server;
    std::string body;
    int fetches = 0;
    std::shared_ptr<UpdateChecker> checker;
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

TEST_F(UpdateCheckerTest, OffersANewerVersionWithItsNotesAndHonoursIgnore) {
    body = list(Value::makeDictionary(
        {{"1.0", Value::makeArray({"First"})}, {"1.1", Value::makeArray({"Faster lists", "Fewer crashes"})}}));
    // Running 1.0 against a list of 1.0 and 1.1: only 1.1 is newer, so its notes alone make up the
    // message.
    check();
    EXPECT_EQ(listener->detected, std::optional<std::string>("1.1"));
    auto alert = AlertRegistry::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "A new version of Clipora is available to download");
    // The remote notes since the running version, not the local ones.
    EXPECT_EQ(alert->message(), "Version 1.1\n\nFaster lists\n\nFewer crashes");
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Download", "Ignore", "Remind Me Later"}));
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("Ignore"));
    EXPECT_EQ(checker->ignoredVersion(), std::optional<std::string>("1.1"));

    check();  // the same latest version is not offered again
    EXPECT_EQ(listener->detected, std::optional<std::string>("1.1"));
    EXPECT_FALSE(AlertRegistry::topAlert());

    body = list(Value::makeDictionary(
        {{"1.1", Value::makeArray({"Faster lists"})}, {"1.2", Value::makeArray({"Downloads resume"})}}));
    check();  // a later one is
    ASSERT_TRUE(AlertRegistry::topAlert());
    // Notes of every version newer than the running 1.0 appear, newest first: 1.2, then 1.1.
    EXPECT_EQ(AlertRegistry::topAlert()->message(), "Version 1.2\n\nDownloads resume\n\nVersion 1.1\n\nFaster lists");
}

// A check while the offer is up (a return to the foreground) stacks no
// second alert, and "Ignore" records the version the alert showed, not the
// newest of a list read since.
TEST_F(UpdateCheckerTest, OneOfferAtATimeAndIgnoreKeepsTheVersionShown) {
    body = list(Value::makeDictionary({{"1.1", Value::makeArray({"Faster lists"})}}));
    check();
    ASSERT_TRUE(AlertRegistry::topAlert());
    body = list(Value::makeDictionary(
        {{"1.1", Value::makeArray({"Faster lists"})}, {"1.2", Value::makeArray({"Downloads resume"})}}));
    check();
    EXPECT_EQ(listener->detected, std::optional<std::string>("1.2"));
    // shownAlerts holds one alert, so the second check presented none even though it detected 1.2.
    EXPECT_EQ(AlertRegistry::shownAlerts().size(), 1u);
    EXPECT_EQ(AlertRegistry::topAlert()->message(), "Version 1.1\n\nFaster lists");
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("Ignore"));
    EXPECT_EQ(checker->ignoredVersion(), std::optional<std::string>("1.1"));
    EXPECT_FALSE(AlertRegistry::topAlert());

    check();  // 1.2 was never shown: it is offered now
    ASSERT_TRUE(AlertRegistry::topAlert());
    EXPECT_EQ(AlertRegistry::topAlert()->message(), "Version 1.2\n\nDownloads resume\n\nVersion 1.1\n\nFaster lists");
}

TEST_F(UpdateCheckerTest, NothingNewerShowsNothingAndBadListsOnlyTellTheDelegate) {
    body = list(Value::makeDictionary({{"1.0", Value::makeArray({"First"})}}));
    check();
    // The list holds only the running version, so nothing is detected and no alert appears.
    EXPECT_FALSE(listener->detected);
    EXPECT_FALSE(AlertRegistry::topAlert());

    for (const std::string& bad :
         {std::string("<html>not found</html>"), std::string(UpdateChecker::kMaxListBytes + 1, ' ')}) {
        body = bad;
        check();
        EXPECT_TRUE(listener->failed);
        EXPECT_TRUE(listener->error.has_value());
        EXPECT_FALSE(checker->remoteVersionsDict());
        EXPECT_FALSE(AlertRegistry::topAlert());
    }
}

TEST_F(UpdateCheckerTest, RemindLaterWaitsTheRemindPeriodEvenWithNoCheckPeriod) {
    body = list(Value::makeDictionary({{"2.0", Value::makeArray({"New look"})}}));
    check();
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("Remind Me Later"));
    EXPECT_FALSE(checker->shouldCheckForNewVersion());
    // One second short of kSecondsPerDay the check is still held back; one more second releases
    // it, so the remind period here is one day.
    advanceClock(UpdateChecker::kSecondsPerDay - 1);
    EXPECT_FALSE(checker->shouldCheckForNewVersion());
    advanceClock(1);
    EXPECT_TRUE(checker->shouldCheckForNewVersion());
}

TEST_F(UpdateCheckerTest, FirstLaunchShowsNoLocalNotesAndRecordsTheVersion) {
    // With no version recorded yet, no local notes are shown; the running 1.0 is stored as
    // lastVersion and its details count as viewed.
    checker->checkIfNewVersion();
    EXPECT_FALSE(AlertRegistry::topAlert());
    EXPECT_EQ(checker->lastVersion(), std::optional<std::string>("1.0"));
    EXPECT_TRUE(checker->viewedVersionDetails());
}

}  // namespace
