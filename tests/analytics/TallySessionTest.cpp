/*
 * These tests follow a TallySession from creation to saving. They check that the current session
 * is archived to the current-session file after each change, and how pause time and session length
 * are counted. They cover how location is reduced and how user data is checked. They also check
 * that an archive left by a process that died becomes a saved session at the next start, unless it
 * is unreadable or has a newer version. Time moves only through advanceClock. resetClassState
 * stands for the process ending, and readCurrentFile decodes the file the way the next start
 * would.
 */
#include "analytics/TallySession.h"

#include <cmath>
#include <limits>

#include "analytics/TallyEvent.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "tests/analytics/AnalyticsTest.h"

namespace clipora {
namespace {

using namespace platform;
using test::bytes;

class TallySessionTest : public test::AnalyticsTest {
protected:
    // This returns null when the file is missing or nothing could be unarchived from it.
    static std::shared_ptr<TallySession> readCurrentFile() {
        auto root = KeyedUnarchiver::unarchivedObjectOfAnyClass(
            FileManager::contentsOfFile(TallySession::currentSessionFilePath()).value_or(Data{}));
        return root ? root->objectAs<TallySession>() : nullptr;
    }
};

TEST_F(TallySessionTest, LifeCycleIsArchivedAtEachStep) {
    auto session = TallySession::createActiveTallySession("KEY");
    ASSERT_EQ(TallySession::currentSession(), session);
    EXPECT_EQ(session->apiKey(), "KEY");
    EXPECT_EQ(session->serializationVersion(), 1);
    // The length stays -1 until the session ends, and gender -1 means unknown.
    EXPECT_EQ(session->sessionLength(), -1);
    EXPECT_TRUE(session->eventLoggingEnabled());
    EXPECT_TRUE(session->sessionReportsOnCloseEnabled());
    EXPECT_FALSE(session->sessionReportsOnPauseEnabled());
    EXPECT_TRUE(session->internetAvailable());
    EXPECT_EQ(session->gender(), -1);
    ASSERT_TRUE(readCurrentFile());
    EXPECT_EQ(readCurrentFile()->startTime(), session->startTime());

    // Two pauses without a resume: only the time from the later one counts.
    session->pauseSession();
    // The second pause starts the pause over, so only the 2 s between it and the resume are added,
    // not the 5 s since the first pause.
    advanceClock(3);
    session->pauseSession();
    ASSERT_TRUE(readCurrentFile()->pauseTime());
    advanceClock(2);
    session->resumeSession();
    EXPECT_EQ(session->totalPauseIntervalMillis(), 2000);
    EXPECT_FALSE(session->pauseTime());
    EXPECT_EQ(readCurrentFile()->totalPauseIntervalMillis(), 2000);
    // A resume without a pause changes nothing and writes nothing.
    FileManager::removeItem(TallySession::currentSessionFilePath());
    session->resumeSession();
    EXPECT_FALSE(FileManager::fileExists(TallySession::currentSessionFilePath()));

    session->setLatitudeLongitudeHorizontalAccuracyVerticalAccuracy(51.50749, -0.12779, 10.5f, -4.25f);
    EXPECT_DOUBLE_EQ(session->latitude(), 51.507);
    EXPECT_DOUBLE_EQ(session->longitude(), -0.127);
    // Latitude and longitude are cut toward zero at three decimals: -0.12779 becomes -0.127. The
    // accuracy equals (10.5 + 4.25) / 2.
    EXPECT_FLOAT_EQ(session->accuracy(), 7.375f);
    EXPECT_DOUBLE_EQ(readCurrentFile()->latitude(), 51.507);

    advanceClock(10);
    session->endSessionAndSendRemoveCurrentSession(false, false);
    // The length is the full 3 + 2 + 10 s of clock time; the 2 s paused are not subtracted from
    // it.
    EXPECT_EQ(session->sessionLength(), 15000);
    EXPECT_EQ(TallySession::currentSession(), session);  // neither uploaded nor removed
    // Saving removes the current session and its file, and adds its data record to the saved
    // sessions.
    session->saveSession();
    EXPECT_FALSE(TallySession::currentSession());
    EXPECT_FALSE(FileManager::fileExists(TallySession::currentSessionFilePath()));
    ASSERT_EQ(TallySession::savedSessions().size(), 1u);
    EXPECT_EQ(*TallySession::savedSessions()[0].data(), *session->data());
}

TEST_F(TallySessionTest, ArchiveKeepsTheRecordedState) {
    auto session = TallySession::createActiveTallySession("KEY");
    session->recordEventWithParametersTimed("e", Value::Dictionary{{"k", Value("v")}}, true);
    session->recordErrorMessageExceptionString("id", "message", "detail");
    session->recordAdImpression(bytes({1, 2, 3}));
    session->recordAdSlotAdImpression(bytes({4}));
    session->setUserID("user");
    session->setGender("f");
    session->setAge(30);
    session->maybeIncrementPageView();
    session->saveToDisk();
    auto back = readCurrentFile();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->data(), *session->data());
    EXPECT_EQ(back->eventLog().size(), 1u);
    EXPECT_EQ(back->userID(), "user");
    // The gender "f" is stored as 0.
    EXPECT_EQ(back->gender(), 0);
    EXPECT_EQ(back->age(), session->age());
    // Flags that are not archived come back off.
    EXPECT_FALSE(back->eventLoggingEnabled());
    EXPECT_FALSE(back->sessionReportsOnCloseEnabled());
}

TEST_F(TallySessionTest, AnUnfinishedSessionIsFoundCrashedAtTheNextStart) {
    auto first = TallySession::createActiveTallySession("KEY");
    first->recordErrorMessageExceptionString("boom", "", "");  // archived
    const Date firstStart = first->startTime();
    // The process dies: the next start finds the archive.
    TallySession::resetClassState();
    first.reset();
    advanceClock(60);
    auto second = TallySession::createActiveTallySession("KEY");
    // The 60 s advance gives the new session a start time that differs from the old one.
    EXPECT_NE(second->startTime(), firstStart);
    auto saved = TallySession::savedSessions();
    ASSERT_EQ(saved.size(), 1u);
    // The record of the crashed session starts with its version and start time.
    const Data& record = *saved[0].data();
    // The bytes 0, 1 are version 1 as a big-endian 16-bit value.
    EXPECT_EQ(Data(record.begin(), record.begin() + 2), bytes({0, 1}));
    // And the new session replaced it in the current-session file.
    EXPECT_EQ(readCurrentFile()->startTime(), second->startTime());
}

// An ended session that still records something leaves the running one's
// archive alone: after a crash the running session is found, and the ended
// one (already saved) is not sent a second time.
TEST_F(TallySessionTest, OnlyTheCurrentSessionArchivesItself) {
    auto ended = TallySession::createActiveTallySession("KEY");
    advanceClock(1);
    // The pause, record and location calls below on the ended session must not overwrite the file
    // that now belongs to the running session.
    ended->endSessionAndSendRemoveCurrentSession(false, true);
    advanceClock(60);
    auto running = TallySession::createActiveTallySession("KEY");
    ended->recordErrorMessageExceptionString("late", "", "");
    ended->pauseSession();
    ended->setLatitudeLongitudeHorizontalAccuracyVerticalAccuracy(1, 2, 3, 4);
    ASSERT_TRUE(readCurrentFile());
    EXPECT_EQ(readCurrentFile()->startTime(), running->startTime());

    // The crash: the next start saves the running session, once, beside the
    // ended one.
    TallySession::resetClassState();
    running.reset();
    TallySession::createActiveTallySession("KEY");
    // The two saved sessions are the ended one, saved when it ended, and the running one, found in
    // the file.
    EXPECT_EQ(TallySession::savedSessions().size(), 2u);
}

TEST_F(TallySessionTest, UnreadableOrNewerArchivesAreNotCrashedSessions) {
    TallySession::createActiveTallySession("KEY");
    const std::string path = TallySession::currentSessionFilePath();
    TallySession::resetClassState();
    // Bytes that cannot be unarchived leave no saved session behind.
    ASSERT_TRUE(FileManager::writeData(path, test::textBytes("torn archive")));
    TallySession::createActiveTallySession("KEY");
    EXPECT_TRUE(TallySession::savedSessions().empty());

    // A version this agent does not read.
    TallySession::resetClassState();
    KeyedArchiver coder;
    // This object archives under TallySession's class name with only a serializationVersion of 2,
    // so it decodes as a session record of a newer version.
    class Future : public Object, public Coding {
    public:
        std::string classNameForCoder() const override { return TallySession::kClassName; }
        void encodeWithCoder(KeyedArchiver& c) const override { c.encodeInt32(2, "serializationVersion"); }
    };
    ASSERT_TRUE(
        KeyedArchiver::archiveToFile(Value(std::static_pointer_cast<Object>(std::make_shared<Future>())), path));
    TallySession::createActiveTallySession("KEY");
    EXPECT_TRUE(TallySession::savedSessions().empty());
}

TEST_F(TallySessionTest, LocationPrecisionIsClampedNotUndefined) {
    EXPECT_DOUBLE_EQ(TallySession::reduceLocationPrecision(51.50749), 51.507);
    EXPECT_DOUBLE_EQ(TallySession::reduceLocationPrecision(-0.12779), -0.127);
    // Out-of-range values are clamped: 2147483.647 and -2147483.648 are 2^31 − 1 and −2^31
    // thousandths. NaN becomes 0, and infinity takes the upper bound.
    EXPECT_DOUBLE_EQ(TallySession::reduceLocationPrecision(3e6), 2147483.647);
    EXPECT_DOUBLE_EQ(TallySession::reduceLocationPrecision(-3e6), -2147483.648);
    EXPECT_DOUBLE_EQ(TallySession::reduceLocationPrecision(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_DOUBLE_EQ(TallySession::reduceLocationPrecision(std::numeric_limits<double>::infinity()), 2147483.647);
    auto session = TallySession::createActiveTallySession("KEY");
    // Even a huge or NaN vertical and horizontal accuracy leaves the stored accuracy finite.
    session->setLatitudeLongitudeHorizontalAccuracyVerticalAccuracy(0, 0, 1e30f, std::nanf(""));
    EXPECT_TRUE(std::isfinite(session->accuracy()));
    EXPECT_GT(TallySession::deviceMemory(), 0);
}

TEST_F(TallySessionTest, UserDataRules) {
    auto session = TallySession::createActiveTallySession("KEY");
    EXPECT_EQ(session->userID(), "");
    struct GenderCase {
        const char* given;
        int expected;
    };
    // Only lowercase "m" and "f" are known; "M" and anything else set gender back to -1.
    for (const auto& c : {GenderCase{"m", 1}, GenderCase{"f", 0}, GenderCase{"M", -1}, GenderCase{"x", -1}}) {
        session->setGender(c.given);
        EXPECT_EQ(session->gender(), c.expected) << c.given;
    }
    // Ages outside 1 to 150 leave no age at all; 150 is still accepted.
    for (int refused : {0, -5, 151}) {
        session->setAge(refused);
        EXPECT_FALSE(session->age()) << refused;
    }
    session->setAge(150);
    ASSERT_TRUE(session->age());
    // 1 January of the birth year, local time: the year is 2012 - 150.
    const auto year = DateFormatter("yyyy", DateFormatter::TimeZone::localZone()).stringFromDate(*session->age());
    EXPECT_EQ(year, "1862");
    // The stored age is the birth year's first moment in local time, not an age in years.
    EXPECT_EQ(DateFormatter("MM-dd HH:mm", DateFormatter::TimeZone::localZone()).stringFromDate(*session->age()),
              "01-01 00:00");
}

}  // namespace
}  // namespace clipora
