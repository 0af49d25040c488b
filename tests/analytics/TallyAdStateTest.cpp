/*
 * These tests check how TallySession keeps ad-state callbacks that failed: each failure is stored
 * with its attempt count and written to the callbacks file at once. Saved callbacks are retried
 * five at a time, dropped after five requests, and capped at a hundred entries. An unreadable file
 * counts as empty. The fixture runs a loopback server that records, under a mutex, the number in
 * each /cb/N path it is asked for. It answers 500 while `failing` is set, so every callback fails
 * unless a test clears it.
 */
#include <algorithm>
#include <mutex>

#include "analytics/TallySession.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "tests/analytics/AnalyticsTest.h"
#include "tests/support/LoopbackServer.h"

namespace clipora {
namespace {

using namespace platform;

class TallyAdStateTest : public test::AnalyticsTest {
protected:
    void SetUp() override {
        AnalyticsTest::SetUp();
        // The handler runs on the server's thread, so it records the captured digits under the
        // mutex that take() also locks.
        server.server().Get(R"(/cb/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            requested.push_back(request.matches[1]);
            response.status = failing ? 500 : 200;
        });
        server.start();
        TallySession::createActiveTallySession("KEY");
    }
    void TearDown() override {
        // Kept-alive connections would hold the server's workers at stop().
        HTTPClientCore::shared()->closeIdleConnections();
        server.stop();
        AnalyticsTest::TearDown();
    }
    // The saved entry of callback n after k failed sends compares equal to Value(callback(n, k));
    // for example, callback(1, 1) is /cb/1 after one failure.
    Value::Dictionary callback(int n, int attempts = 0) {
        return {{"url", Value(server.url("/cb/" + std::to_string(n)))}, {"attempts", Value(attempts)}};
    }
    // The list as the next process would read it from the file.
    static Value::Array onDisk() {
        // A missing file reads as empty Data and a root that is not an array gives an empty list,
        // so "no file" and "empty list" compare alike.
        auto root = KeyedUnarchiver::unarchivedObjectOfAnyClass(
            FileManager::contentsOfFile(TallySession::adStateCallbacksFilePath()).value_or(Data{}));
        return root && root->array() ? *root->array() : Value::Array{};
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Swapping in an empty vector means each call returns only the requests made since the
        // previous call.
        return std::exchange(requested, {});
    }

    test::LoopbackServer server;
    std::mutex mutex;
    std::vector<std::string> requested;
    bool failing = true;
};

TEST_F(TallyAdStateTest, AFailedCallbackIsWrittenAtOnce) {
    TallySession::savedAdStateCallbacks();  // loaded: the save flag would be false
    TallySession::sendAdStateCompleted(callback(1));
    // Without any later save, the file already holds the entry with its attempt count raised from
    // 0 to 1.
    EXPECT_EQ(take(), std::vector<std::string>{"1"});
    ASSERT_EQ(onDisk().size(), 1u);
    EXPECT_EQ(onDisk()[0], Value(callback(1, 1)));
}

TEST_F(TallyAdStateTest, BatchesOfFiveUpToFiveAttempts) {
    for (int i = 1; i <= 7; ++i) TallySession::addToSavedAdStateCallbacks(callback(i));
    TallySession::sendSavedAdStateCallbacks();
    // Seven saved entries give a batch of the first five; the two left, 6 and 7, move to the
    // front, and the five failures go back behind them with attempts 1. So the size stays 7,
    // saved[0] is 6 and saved[2] is 1.
    EXPECT_EQ(take(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    auto saved = TallySession::savedAdStateCallbacks();
    ASSERT_EQ(saved.size(), 7u);
    EXPECT_EQ(saved[0], Value(callback(6)));
    EXPECT_EQ(saved[2], Value(callback(1, 1)));
    EXPECT_EQ(onDisk(), saved);

    // One callback failing again and again is requested five times in all.
    TallySession::resetClassState();
    FileManager::removeItem(TallySession::adStateCallbacksFilePath());
    TallySession::sendAdStateCompleted(callback(9));
    // The first send plus four retries makes five requests; the extra rounds send nothing, because
    // the entry is gone.
    for (int round = 0; round < 6; ++round) TallySession::sendSavedAdStateCallbacks();
    EXPECT_EQ(take().size(), 5u);
    EXPECT_TRUE(TallySession::savedAdStateCallbacks().empty());

    // A success is not kept.
    failing = false;
    TallySession::sendAdStateCompleted(callback(10));
    EXPECT_TRUE(TallySession::savedAdStateCallbacks().empty());
}

// A retry batch takes out its own entries only: another retry of the same
// URL, outside the batch, stays, also when the batch's failures pushed the
// batch's own entries out of a full list first.
TEST_F(TallyAdStateTest, ABatchRemovesItsOwnEntriesOnly) {
    struct Case {
        const char* what;
        int filler;  // entries between the batch and the equal one
        std::size_t expected;
    };
    // Case one: 1, four fillers, 1 makes six entries. The batch takes 1 and the fillers 100 to
    // 103, and their failures come back with attempts 2. The sixth entry, 1 with attempts 1,
    // stays, so the size is six. Case two starts with 100 entries and stays at 100.
    const Case cases[] = {
        {"an equal entry behind the batch", 4, 6u},
        {"a full list", 98, 100u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TallySession::resetClassState();
        FileManager::removeItem(TallySession::adStateCallbacksFilePath());
        // Each case starts like a fresh test: no class state, no file, and an active session as in
        // SetUp.
        TallySession::createActiveTallySession("KEY");
        TallySession::addToSavedAdStateCallbacks(callback(1, 1));
        for (int i = 0; i < c.filler; ++i) TallySession::addToSavedAdStateCallbacks(callback(100 + i, 1));
        TallySession::addToSavedAdStateCallbacks(callback(1, 1));
        TallySession::sendSavedAdStateCallbacks();
        const auto saved = TallySession::savedAdStateCallbacks();
        EXPECT_EQ(saved.size(), c.expected);
        EXPECT_EQ(std::count(saved.begin(), saved.end(), Value(callback(1, 1))), 1);
        EXPECT_EQ(std::count(saved.begin(), saved.end(), Value(callback(1, 2))), 1);
        EXPECT_EQ(onDisk(), saved);
        take();
    }
}

TEST_F(TallyAdStateTest, AtMostAHundredAndUnreadableFilesStartEmpty) {
    for (int i = 0; i < 101; ++i) TallySession::addToSavedAdStateCallbacks(callback(i));
    auto saved = TallySession::savedAdStateCallbacks();
    ASSERT_EQ(saved.size(), 100u);
    // Adding 101 entries to a list capped at 100 drops the oldest, callback(0), so callback(1)
    // comes first.
    EXPECT_EQ(saved[0], Value(callback(1)));
    TallySession::resetClassState();
    TallySession::createActiveTallySession("KEY");
    // After the class state is reset, the list is read again from this file; bytes that are not an
    // archive give an empty list and the file is deleted.
    ASSERT_TRUE(FileManager::writeData(TallySession::adStateCallbacksFilePath(), test::textBytes("junk")));
    EXPECT_TRUE(TallySession::savedAdStateCallbacks().empty());
    EXPECT_FALSE(FileManager::fileExists(TallySession::adStateCallbacksFilePath()));
}

}  // namespace
}  // namespace clipora
