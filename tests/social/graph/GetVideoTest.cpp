#include "social/graph/GetVideo.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "social/graph/FBBaseClass.h"
#include "tests/notes/AllocationMeter.h"
#include "tests/social/graph/GraphTest.h"

namespace clipora {
namespace {

using platform::Date;

const std::string kSelect =
    "SELECT vid, title, description, thumbnail_link, updated_time, owner, src, src_hq FROM video WHERE";

class GetVideoTest : public test::GraphTest {
protected:
    std::shared_ptr<GetVideo> makeGetVideo() { return GetVideo::initWithDelegate(session_, recorder_); }

    static std::vector<std::string> ids(const std::vector<std::shared_ptr<Video>>& videos) {
        std::vector<std::string> result;
        for (const auto& v : videos) result.push_back(v->videoID().value_or("?"));
        return result;
    }
    static std::vector<std::string> owners(const std::vector<std::shared_ptr<Video>>& videos) {
        std::vector<std::string> result;
        for (const auto& v : videos) result.push_back(v->ownerName().value_or("?"));
        return result;
    }
};

TEST_F(GetVideoTest, EachScopeSendsItsQueryAndNamesTheOwners) {
    struct Case {
        int scope;
        bool oldGen;
        std::string nameQuery;  // empty: none
        bool asksForOwnID;      // a name query of the user's own id first
        std::string videoQuery;
        std::vector<std::string> vids;
        std::vector<std::string> owners;
    };
    const std::string friends = "SELECT uid, name FROM user WHERE uid in (SELECT uid2 FROM friend WHERE uid1 == me())";
    const std::vector<Case> cases = {
        {0,
         false,
         "",
         false,
         kSelect + "  owner == me() ORDER BY updated_time DESC LIMIT 100 ",
         {"400003", "400001", "400002"},
         {"Me", "Me", "Me"}},
        {0,
         true,
         "",
         false,
         kSelect + " updated_time > 1267946339 and owner == me() ORDER BY updated_time DESC LIMIT 100 ",
         {"400003", "400001"},
         {"Me", "Me"}},
        // A tagged video whose owner is neither the user nor a friend has no
        // name ("?").
        {1,
         false,
         friends,
         true,
         kSelect + "  vid in (SELECT vid FROM video_tag WHERE subject == me()) ORDER BY updated_time DESC LIMIT 100",
         {"400041", "400012"},
         {"?", "Alex Archer"}},
        {2,
         false,
         friends,
         false,
         kSelect + "  owner in (SELECT uid2 FROM friend WHERE uid1 == me()) ORDER BY updated_time DESC LIMIT 100",
         {"400021", "400011", "400031", "400012", "400022"},
         {"Blair Brook", "Alex Archer", "Casey Crane", "Alex Archer", "Blair Brook"}},
        {2,
         true,
         friends,
         false,
         kSelect + " updated_time > 1267946339 and owner in (SELECT uid2 FROM friend WHERE uid1 == me()) ORDER BY "
                   "updated_time DESC LIMIT 100",
         {"400021", "400011", "400031", "400012"},
         {"Blair Brook", "Alex Archer", "Casey Crane", "Alex Archer"}},
        {3,
         false,
         "SELECT page_id, name FROM page WHERE page_id in (SELECT page_id FROM page_fan WHERE uid == me())",
         false,
         kSelect + "  owner IN (SELECT page_id FROM page_fan WHERE uid == me()) ORDER BY updated_time DESC LIMIT 100",
         {"400101", "400102"},
         {"Standin Films", "Loopback Music"}},
        {4,
         false,
         "SELECT gid, name FROM group WHERE gid in (SELECT gid FROM group_member WHERE uid == me())",
         false,
         kSelect + "  owner IN (SELECT gid FROM group_member WHERE uid == me()) ORDER BY updated_time DESC LIMIT 100",
         {"400201"},
         {"Local Hosts Club"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scope " << c.scope << (c.oldGen ? " old-gen" : ""));
        server_->clearRequests();
        recorder_->reports.clear();
        auto op = makeGetVideo();
        op->executeForWhoIsOldGen("me()", c.scope, c.oldGen);
        ASSERT_TRUE(waitForReports(1));
        const auto& report = recorder_->reports[0];
        ASSERT_TRUE(report.success) << (report.error ? report.error->description() : "");
        ASSERT_TRUE(report.videos);
        EXPECT_EQ(ids(*report.videos), c.vids);
        EXPECT_EQ(owners(*report.videos), c.owners);

        auto queries = fqlQueries();
        ASSERT_EQ(queries.size(), (c.nameQuery.empty() ? 1u : 2u) + (c.asksForOwnID ? 1u : 0u));
        if (c.asksForOwnID) {
            EXPECT_EQ(queries[0].param("query"), "SELECT uid, name FROM user WHERE uid == me()");
        }
        if (!c.nameQuery.empty()) {
            EXPECT_EQ(queries[queries.size() - 2].param("query"), c.nameQuery);
        }
        EXPECT_EQ(queries.back().param("query"), c.videoQuery);
        EXPECT_EQ(queries.back().method, "POST");
        EXPECT_EQ(op->timeToWaitBeforeTimeout(), GetVideo::kVideoQueryTimeout);
    }
}

TEST_F(GetVideoTest, RowsBecomeRecords) {
    auto op = makeGetVideo();
    op->executeForWhoIsOldGen("me()", 0, false);
    ASSERT_TRUE(waitForReports(1));
    const auto& videos = *recorder_->reports[0].videos;
    ASSERT_EQ(videos.size(), 3u);
    const Video& cooks = *videos[0];  // "description" and "src_hq" are null in the data set
    EXPECT_EQ(cooks.title(), "Robin cooks");
    EXPECT_EQ(cooks.descriptionText(), std::nullopt);
    EXPECT_EQ(cooks.srcHD(), std::nullopt);
    EXPECT_EQ(cooks.ownerUID(), "100001");
    EXPECT_EQ(cooks.updatedTime(), Date::fromTimeIntervalSince1970(1335000000));
    EXPECT_EQ(cooks.src(), "https://graph.social.test/files/videos/400003.mp4");
    EXPECT_FALSE(cooks.isLocal());
    EXPECT_EQ(cooks.url(), std::nullopt);
    EXPECT_TRUE(videos[1]->srcHD());
}

// Replies of the wrong shape end in junk data (-3); fields of the wrong kind
// are read as text where they are numbers and left absent otherwise.
TEST_F(GetVideoTest, RepliesOfTheWrongShape) {
    struct Case {
        std::string label;
        std::string body;
        std::string contentType;
    };
    const std::vector<Case> junk = {
        {"html page", "<html><body>Service unavailable</body></html>", "text/html"},
        {"dictionary", R"({"data":[{"vid":"1"}]})", "application/json"},
        {"row not an object", R"([{"vid":"1","owner":1}, 7])", "application/json"},
        {"bare number", "42", "application/json"},
        {"empty body", "", "application/json"},
    };
    for (const auto& c : junk) {
        SCOPED_TRACE(c.label);
        recorder_->reports.clear();
        standin::StandinKnob knob;
        knob.body = c.body;
        knob.contentType = c.contentType;
        server_->setKnob("/method/fql.query", knob);
        platform::Log::Capture log;
        auto op = makeGetVideo();
        op->executeForWhoIsOldGen("me()", 0, false);
        ASSERT_TRUE(waitForReports(1));
        const auto& report = recorder_->reports[0];
        EXPECT_FALSE(report.success);
        ASSERT_TRUE(report.error);
        EXPECT_EQ(report.error->code(), FBBaseClass::kJunkDataErrorCode);
        EXPECT_EQ(report.error->domain(), FBBaseClass::kJunkDataErrorDomain);
        EXPECT_FALSE(report.videos);
        EXPECT_TRUE(log.contains("GetVideo Failed: Error(-3)"));
    }

    recorder_->reports.clear();
    standin::StandinKnob odd;
    odd.body = R"([{"vid":null,"owner":1},
                   {"vid":401,"owner":"100002","title":7.5,"description":["x"],"thumbnail_link":{"a":1},
                    "updated_time":"yesterday","src":true,"src_hq":null},
                   {"vid":"402","owner":[1],"updated_time":null},
                   {}])";
    odd.contentType = "application/json";
    server_->setKnob("/method/fql.query", odd);
    auto op = makeGetVideo();
    op->executeForWhoIsOldGen("me()", 0, false);
    ASSERT_TRUE(waitForReports(1));
    const auto& report = recorder_->reports[0];
    ASSERT_TRUE(report.success);
    const auto& videos = *report.videos;
    ASSERT_EQ(videos.size(), 3u);  // the row with a null "vid" is skipped
    EXPECT_EQ(videos[0]->videoID(), "401");
    EXPECT_EQ(videos[0]->ownerUID(), "100002");
    EXPECT_EQ(videos[0]->title(), "7.5");
    EXPECT_EQ(videos[0]->descriptionText(), std::nullopt);
    EXPECT_EQ(videos[0]->thumbnailLink(), std::nullopt);
    EXPECT_EQ(videos[0]->updatedTime(), std::nullopt);
    EXPECT_EQ(videos[0]->src(), std::nullopt);
    EXPECT_EQ(videos[1]->ownerUID(), std::nullopt);
    EXPECT_EQ(videos[1]->updatedTime(), Date::now());  // null: the time of conversion
    EXPECT_EQ(videos[1]->ownerName(), "Me");
    EXPECT_EQ(videos[2]->videoID(), std::nullopt);
}

// A name reply that is no list is a failure of the name query; the video
// query still runs, and no owner is named (none is the user).
TEST_F(GetVideoTest, FailedNameQueryStillQueriesVideos) {
    standin::StandinKnob knob;
    knob.body = R"({"uid":100002,"name":"Alex Archer"})";
    knob.contentType = "application/json";
    knob.times = 1;
    server_->setKnob("/method/fql.query", knob);
    platform::Log::Capture log;
    auto op = makeGetVideo();
    op->executeForWhoIsOldGen("me()", 2, false);
    ASSERT_TRUE(waitForReports(1));
    EXPECT_TRUE(log.contains("GetFriend Failed: Error(-3)"));
    ASSERT_TRUE(recorder_->reports[0].success);
    EXPECT_EQ(owners(*recorder_->reports[0].videos), std::vector<std::string>(5, "?"));
    EXPECT_EQ(op->friendList(), std::nullopt);
    ASSERT_TRUE(op->getFriend());
    EXPECT_FALSE(op->getFriend()->success());
    EXPECT_EQ(fqlQueries().size(), 2u);
}

// "Me" is the signed-in user's own id only: in the tagged videos, the
// user's own video says "Me", a friend's is named, a stranger's is not.
TEST_F(GetVideoTest, OnlyTheUsersOwnVideosAreMine) {
    auto op = makeGetVideo();
    op->executeForWhoIsOldGen("100002", 1, false);  // Alex: tagged in Robin's video
    ASSERT_TRUE(waitForReports(1));
    ASSERT_TRUE(recorder_->reports[0].success);
    EXPECT_EQ(op->ownUID(), "100002");
    // Written out, the id is the user's own: no query asks for it.
    EXPECT_EQ(fqlQueries().size(), 2u);
    EXPECT_EQ(op->getNameByUID("100002"), "Me");
    EXPECT_EQ(op->getNameByUID("100001"), "Robin Standin");
    EXPECT_EQ(op->getNameByUID("999999"), std::nullopt);
    EXPECT_EQ(op->getNameByUID(std::nullopt), std::nullopt);

    server_->clearRequests();
    recorder_->reports.clear();
    auto mine = makeGetVideo();
    mine->executeForWhoIsOldGen("me()", 1, false);
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(mine->ownUID(), "100001");
    EXPECT_EQ(mine->getNameByUID("100001"), "Me");
    EXPECT_EQ(mine->getNameByUID("100005"), std::nullopt);  // Dana: no friend
}

// Naming a reply's owners from the friend list filed by id: the first
// friend of an id names it, as a search from the top would; "Me" is the
// user's own id before any friend; scope 0 names every video "Me"; a row
// that is not an object makes the whole reply junk.
TEST_F(GetVideoTest, OwnersAreNamedByTheFirstFriendOfTheirId) {
    auto friendNamed = [](std::optional<std::string> uid, std::string name) {
        auto user = std::make_shared<User>();
        user->setUid(std::move(uid));
        user->setName(std::move(name));
        return user;
    };
    const std::optional<std::vector<std::shared_ptr<User>>> friends(std::vector<std::shared_ptr<User>>{
        friendNamed("7", "First Seven"), nullptr, friendNamed(std::nullopt, "No Id"), friendNamed("7", "Second Seven"),
        friendNamed("8", "Eight"), friendNamed("1", "Not Me")});
    auto row = [](platform::Value owner, const char* vid) {
        return platform::Value::makeDictionary({{"vid", platform::Value(vid)}, {"owner", std::move(owner)}});
    };
    const platform::Value::Array rows{row(platform::Value(7), "a"),   row(platform::Value("8"), "b"),
                                      row(platform::Value("1"), "c"), row(platform::Value("9"), "d"),
                                      row(platform::Value(), "e"),    row(platform::Value(7), "f")};
    const std::optional<std::string> me("1");

    auto named = GetVideo::videosFromRows(rows, 2, me, friends);
    ASSERT_TRUE(named);
    EXPECT_EQ(ids(*named), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(owners(*named), (std::vector<std::string>{"First Seven", "Eight", "Me", "?", "?", "First Seven"}));
    // Without a friend list only the user's own videos are named.
    auto alone = GetVideo::videosFromRows(rows, 1, me, std::nullopt);
    ASSERT_TRUE(alone);
    EXPECT_EQ(owners(*alone), (std::vector<std::string>{"?", "?", "Me", "?", "?", "?"}));
    auto own = GetVideo::videosFromRows(rows, 0, std::nullopt, friends);
    ASSERT_TRUE(own);
    EXPECT_EQ(owners(*own), std::vector<std::string>(6, "Me"));

    platform::Value::Array junk = rows;
    junk.push_back(platform::Value("not a row"));
    EXPECT_EQ(GetVideo::videosFromRows(junk, 2, me, friends), std::nullopt);
}

// Naming the owners files the friend list once, in a few blocks whatever its
// length, and looks each video up there: the names cost no block per friend
// or per video beyond the name itself (a table with an entry of its own per
// friend fell out of the caches as the lists grew, ×30 for four times the rows
// when each video searched the whole list).
TEST_F(GetVideoTest, NamingTheOwnersTakesNoBlockPerRow) {
    for (const int count : {1000, 8000}) {
        std::vector<std::shared_ptr<User>> friends;
        platform::Value::Array rows;
        for (int i = 0; i < count; ++i) {
            auto user = std::make_shared<User>();
            user->setUid(std::to_string(100000 + i));
            user->setName("Friend " + std::to_string(i));  // short: the name itself takes no block
            friends.push_back(std::move(user));
            rows.push_back(platform::Value::makeDictionary(
                {{"vid", platform::Value(std::to_string(i))},
                 {"owner", platform::Value(static_cast<long long>(100000 + (i * 7919) % count))}}));
        }
        const std::optional<std::vector<std::shared_ptr<User>>> list(std::move(friends));
        const std::optional<std::string> me("1");
        std::size_t unnamed = 0, named = 0;
        {
            test::AllocationMeter meter;
            ASSERT_TRUE(GetVideo::videosFromRows(rows, 0, me, list));  // the user's own: nobody to look up
            unnamed = meter.allocations();
        }
        std::optional<std::vector<std::shared_ptr<Video>>> videos;
        {
            test::AllocationMeter meter;
            videos = GetVideo::videosFromRows(rows, 2, me, list);
            named = meter.allocations();
        }
        ASSERT_TRUE(videos);
        EXPECT_EQ((*videos)[1]->ownerName(), "Friend " + std::to_string(7919 % count));
        EXPECT_LT(named, unnamed + 8) << count << " rows";
    }
}

// A refresh while the previous run is still waiting for names: the earlier
// run is cancelled outright, only the new run reports, and once.
TEST_F(GetVideoTest, RefreshDropsTheEarlierRun) {
    standin::StandinKnob hold;
    hold.hold = true;
    hold.times = 2;  // both name queries
    server_->setKnob("/method/fql.query", hold);
    auto op = makeGetVideo();
    op->executeForWhoIsOldGen("me()", 2, false);
    ASSERT_TRUE(waitForHeld(1));
    auto firstNames = op->getFriend();
    op->executeForWhoIsOldGen("me()", 3, false);
    ASSERT_TRUE(waitForHeld(2));
    EXPECT_NE(op->getFriend(), firstNames);
    EXPECT_FALSE(firstNames->isRunning());
    EXPECT_EQ(firstNames->delegate(), nullptr);
    server_->releaseHeld();

    ASSERT_TRUE(waitForReports(1));
    EXPECT_FALSE(pumpUntil([&] { return recorder_->reports.size() > 1; }, 0.5));
    ASSERT_TRUE(recorder_->reports[0].success);
    EXPECT_EQ(ids(*recorder_->reports[0].videos), (std::vector<std::string>{"400101", "400102"}));
    auto queries = fqlQueries();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_NE(queries.back().param("query").find("page_fan"), std::string::npos);
    // Nothing left under way in the session.
    EXPECT_TRUE(pumpUntil([&] { return session_->requests().empty(); }));
}

// One watchdog per run: it does not outlive its run, and every run gets one,
// including runs after one that received a response head.
TEST_F(GetVideoTest, EveryRunHasItsOwnWatchdog) {
    useManualClock();
    auto op = makeGetVideo();
    op->executeForWhoIsOldGen("me()", 0, false);
    ASSERT_TRUE(waitForReports(1));
    ASSERT_TRUE(recorder_->reports[0].success);
    EXPECT_TRUE(op->didReceiveData());
    EXPECT_EQ(op->watchdog(), nullptr);

    standin::StandinKnob hold;
    hold.hold = true;
    server_->setKnob("/method/fql.query", hold);
    op->executeForWhoIsOldGen("me()", 0, false);  // run 2: no answer
    ASSERT_TRUE(waitForHeld(1));
    EXPECT_FALSE(op->didReceiveData());
    advanceClock(200);
    pumpPending();
    op->executeForWhoIsOldGen("me()", 0, false);  // run 3 replaces run 2
    ASSERT_TRUE(waitForHeld(2));
    advanceClock(150);  // run 2's watchdog would be due now
    pumpPending();
    EXPECT_EQ(recorder_->reports.size(), 1u);
    advanceClock(150);  // run 3's is
    ASSERT_TRUE(waitForReports(2));
    const auto& report = recorder_->reports[1];
    EXPECT_FALSE(report.success);
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error->code(), FBBaseClass::kTimeoutErrorCode);
    EXPECT_EQ(report.error->domain(), FBBaseClass::kTimeoutErrorDomain);
    EXPECT_FALSE(report.videos);

    server_->releaseHeld();
    EXPECT_TRUE(pumpUntil([&] { return session_->requests().empty(); }));
    advanceClock(1000);
    EXPECT_FALSE(pumpUntil([&] { return recorder_->reports.size() > 2; }, 0.5));
}

}  // namespace
}  // namespace clipora
