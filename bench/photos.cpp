// Matching a friends'-photos reply to its users, comments and likes
// (NewProfilePhotos::processResults) beside the same records made with no
// look-up, naming the owners of a video list
// (GetVideo::videosFromRows) and joining albums to their covers
// (GetAlbum::joinAlbums), each at 10,000, 40,000 and 160,000 rows: the cost
// per row should stay the same as the reply grows. Each in the same steady
// state of memory (see SteadyHeap.h). The friends'-photos reply is read as
// the app reads it: sent as JSON text and parsed once, outside the timing,
// into a document whose rows the matching reads in place.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/SteadyHeap.h"
#include "platform/foundation/Document.h"
#include "platform/foundation/Value.h"
#include "social/graph/GetAlbum.h"
#include "social/graph/GetVideo.h"
#include "social/graph/GraphReply.h"
#include "social/graph/NewProfilePhotos.h"
#include "social/graph/PhotoRows.h"
#include "social/json/SNJSON.h"

namespace {

using clipora::GetAlbum;
using clipora::GetVideo;
using clipora::NewProfilePhotos;
using clipora::User;
using clipora::platform::DocumentValue;
using clipora::platform::Value;
using Rows = NewProfilePhotos::DocumentRows;

constexpr double kNow = 1400000000;

// A reply of about `rows` rows: a quarter photos, a quarter their owners, a
// quarter comments and a quarter likes, for both the profile and the recent
// queries. Owners are listed in reverse, each photo has one comment and one
// like, and the comments and likes come in an order of their own, as the
// service returns them. Parsed from its text as a request parses a reply.
clipora::platform::Document makeReply(std::int64_t rows) {
    const std::int64_t photos = rows / 4;
    Value::Array photoRows, userRows, commentRows, likeRows;
    for (std::int64_t i = 0; i < photos; ++i) {
        const std::int64_t owner = 100000 + i;
        const std::int64_t object = 900000 + i;
        photoRows.push_back(Value::makeDictionary({{"owner", Value(owner)},
                                                   {"object_id", Value(std::to_string(object))},
                                                   {"caption", Value("caption " + std::to_string(i))},
                                                   {"modified", Value(kNow - static_cast<double>(i % 172800))},
                                                   {"src_big", Value("https://photos.test/b" + std::to_string(i))},
                                                   {"src_small", Value("https://photos.test/s" + std::to_string(i))},
                                                   {"src_small_height", Value(75)},
                                                   {"src_small_width", Value(100)}}));
        userRows.push_back(Value::makeDictionary({{"uid", Value(100000 + (photos - 1 - i))},
                                                  {"name", Value("User " + std::to_string(i))},
                                                  {"pic_square", Value("https://photos.test/p.png")}}));
        const std::int64_t other = 900000 + (i * 7919) % photos;
        commentRows.push_back(Value::makeDictionary({{"fromid", Value(owner)},
                                                     {"object_id", Value(std::to_string(other))},
                                                     {"time", Value(kNow - 60)},
                                                     {"text", Value("nice")}}));
        likeRows.push_back(
            Value::makeDictionary({{"user_id", Value(owner)}, {"object_id", Value(std::to_string(other))}}));
    }
    auto set = [](const char* name, const Value::Array& list) {
        return Value::makeDictionary({{"name", Value(name)}, {"fql_result_set", Value(list)}});
    };
    Value::Array reply;
    for (const char* kind : {"profile", "recent"}) {
        const std::string k = kind;
        reply.push_back(set((k + "_photo_info").c_str(), photoRows));
        reply.push_back(set((k + "_user_info").c_str(), userRows));
        reply.push_back(set((k + "_photo_comment").c_str(), commentRows));
        reply.push_back(set((k + "_comment_user_info").c_str(), userRows));
        reply.push_back(set((k + "_photo_like").c_str(), likeRows));
        reply.push_back(set((k + "_photo_like_user_info").c_str(), userRows));
    }
    clipora::SNJSON json;
    const std::optional<std::string> text = json.stringWithObject(Value(std::move(reply)));
    std::optional<clipora::platform::Document> parsed = json.objectDocumentWithString(text);
    if (!parsed || !parsed->root().isArray()) std::abort();
    return std::move(*parsed);
}

// The matching's peer: the same reply made into the same records in the
// same lists, with no look-up. Each result set is found by name as the
// matching finds it; then, for each of the two query groups, row i of a list
// goes with row i of the list it would be matched to, whatever it names (the
// reply has one user per photo, comment and like, and one comment and one
// like per photo, so the records are as many and of the same form as the
// matching's, if not the same pairs): a Comment per comment row with a new User
// (name and picture of the comment user row, uid the "fromid" text), a User
// per like row (name of the like user row, uid and object id of the like), a
// Photo per photo row with a "src_big" (named by its user row) holding a
// list of its one comment and a list of its one like; the profile photos in
// row order, the recent ones into the week and, modified within the day,
// the day list, both ranked. What it leaves out is only what matching is:
// filing the users, comments and likes by id and looking each row up.
NewProfilePhotos::Lists recordsAlone(Rows reply, double now) {
    auto rows = [&reply](const std::string& name) -> Rows {
        for (const DocumentValue& entry : reply)
            if (const DocumentValue* found = entry.find("name"); found && found->string() && *found->string() == name)
                if (const DocumentValue* set = entry.find("fql_result_set"); set && set->isArray()) return set->items();
        return {};
    };
    auto text = [](Rows list, std::size_t i, const char* key) -> std::optional<std::string> {
        return i < list.size() ? clipora::GraphReply::text(list[i], key) : std::nullopt;
    };
    NewProfilePhotos::Lists lists;
    const auto dayStart = static_cast<std::int64_t>(now) - NewProfilePhotos::kDay;
    for (const std::string kind : {"profile", "recent"}) {
        const Rows commentRows = rows(kind + "_photo_comment");
        const Rows commentUsers = rows(kind + "_comment_user_info");
        std::vector<std::shared_ptr<clipora::Comment>> comments;
        comments.reserve(commentRows.size());
        for (std::size_t i = 0; i < commentRows.size(); ++i) {
            auto from = std::make_shared<User>();
            from->setName(text(commentUsers, i, "name"));
            from->setUid(clipora::GraphReply::text(commentRows[i], "fromid"));
            from->setProfilePhotoLink(text(commentUsers, i, "pic_square"));
            comments.push_back(NewProfilePhotos::commentFromRow(commentRows[i], std::move(from)));
        }
        const Rows likeRows = rows(kind + "_photo_like");
        const Rows likeUsers = rows(kind + "_photo_like_user_info");
        std::vector<std::shared_ptr<User>> likes;
        likes.reserve(likeRows.size());
        for (std::size_t i = 0; i < likeRows.size(); ++i) {
            auto person = std::make_shared<User>();
            person->setName(text(likeUsers, i, "name"));
            person->setUid(clipora::GraphReply::text(likeRows[i], "user_id"));
            person->setObjectID(clipora::GraphReply::text(likeRows[i], "object_id"));
            likes.push_back(std::move(person));
        }
        const Rows photoRows = rows(kind + "_photo_info");
        const Rows owners = rows(kind + "_user_info");
        for (std::size_t i = 0; i < photoRows.size(); ++i) {
            if (!clipora::PhotoRows::present(photoRows[i], "src_big")) continue;
            auto photo = NewProfilePhotos::photoFromRow(photoRows[i], text(owners, i, "name"));
            if (i < comments.size()) photo->setComments({comments[i]});
            if (i < likes.size()) photo->setLikes({likes[i]});
            if (kind == "profile") {
                lists.profile.push_back(std::move(photo));
                continue;
            }
            if (photo->comments().empty() && photo->likes().empty()) continue;
            const std::optional<std::int64_t> modified = clipora::PhotoRows::integer(photoRows[i], "modified");
            if (modified && *modified > dayStart) lists.day.push_back(photo);
            lists.week.push_back(std::move(photo));
        }
    }
    NewProfilePhotos::rank(lists.day);
    NewProfilePhotos::rank(lists.week);
    return lists;
}

void photoMatching(benchmark::State& state, bool match) {
    const clipora::platform::Document document = makeReply(state.range(0));
    const Rows reply = document.root().items();
    std::size_t matched = 0;
    clipora::bench::timeSteadily(state, [&] {
        NewProfilePhotos::Lists lists =
            match ? NewProfilePhotos::processResults(reply, kNow) : recordsAlone(reply, kNow);
        matched = lists.profile.size() + lists.week.size();
        return lists;
    });
    state.counters["photos"] = static_cast<double>(matched);
    state.counters["per_row"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PhotoMatching(benchmark::State& state) { photoMatching(state, true); }
void BM_PhotoRecordsAlone(benchmark::State& state) { photoMatching(state, false); }

// Friends' videos: `rows` video rows and as many friends, the owners in
// an order of their own, named from the friend list; the peer makes the
// same videos of the same rows as the user's own (no owner looked up), so
// that what the rows and records cost as they outgrow the caches is seen
// apart from the join.
void videoOwnerNames(benchmark::State& state, std::int32_t forWho) {
    const std::int64_t rows = state.range(0);
    std::vector<std::shared_ptr<User>> friends;
    Value::Array videos;
    for (std::int64_t i = 0; i < rows; ++i) {
        auto user = std::make_shared<User>();
        user->setUid(std::to_string(100000 + i));
        user->setName("Friend " + std::to_string(i));
        friends.push_back(std::move(user));
        const std::int64_t owner = 100000 + (i * 7919) % rows;
        videos.push_back(Value::makeDictionary({{"vid", Value(std::to_string(500000 + i))},
                                                {"owner", Value(owner)},
                                                {"title", Value("video " + std::to_string(i))},
                                                {"src", Value("https://videos.test/" + std::to_string(i))},
                                                {"updated_time", Value(kNow - static_cast<double>(i))}}));
    }
    const std::optional<std::vector<std::shared_ptr<User>>> list(std::move(friends));
    const std::optional<std::string> me("1");
    std::size_t named = 0;
    clipora::bench::timeSteadily(state, [&] {
        auto result = GetVideo::videosFromRows(videos, forWho, me, list);
        named = result ? result->size() : 0;
        return result;
    });
    state.counters["videos"] = static_cast<double>(named);
    state.counters["per_row"] = benchmark::Counter(
        static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VideoOwnerNames(benchmark::State& state) { videoOwnerNames(state, 2); }
void BM_VideoRowsAlone(benchmark::State& state) { videoOwnerNames(state, 0); }

// `rows` albums and as many cover rows, in an order of their own; the peer
// makes the same albums without covers.
void albumCovers(benchmark::State& state, bool withCovers) {
    const std::int64_t rows = state.range(0);
    Value::Array albums, covers;
    for (std::int64_t i = 0; i < rows; ++i) {
        albums.push_back(Value::makeDictionary({{"name", Value("Album " + std::to_string(i))},
                                                {"aid", Value(std::to_string(700000 + i))},
                                                {"cover_pid", Value(std::to_string(800000 + i))},
                                                {"size", Value(12)},
                                                {"modified_major", Value(kNow)}}));
        const std::int64_t pid = 800000 + (i * 7919) % rows;
        covers.push_back(Value::makeDictionary({{"pid", Value(std::to_string(pid))},
                                                {"src_small", Value("https://photos.test/c" + std::to_string(pid))}}));
    }
    const Value::Array none;
    clipora::bench::timeSteadily(state, [&] { return GetAlbum::joinAlbums(albums, withCovers ? covers : none); });
    state.counters["per_row"] = benchmark::Counter(
        static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AlbumCovers(benchmark::State& state) { albumCovers(state, true); }
void BM_AlbumRowsAlone(benchmark::State& state) { albumCovers(state, false); }

}  // namespace

BENCHMARK(BM_PhotoMatching)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoRecordsAlone)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoOwnerNames)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoRowsAlone)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlbumCovers)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlbumRowsAlone)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return clipora::bench::runSteadily(argc, argv); }
