// Matching a friends'-photos reply to its users, comments and likes
// (NewProfilePhotos::processResults) at 10,000 and 40,000 rows: the cost
// per row should stay the same as the reply grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"
#include "social/graph/NewProfilePhotos.h"

namespace {

using clipora::NewProfilePhotos;
using clipora::platform::Value;

constexpr double kNow = 1400000000;

// A reply of about `rows` rows: a quarter photos, a quarter their owners, a
// quarter comments and a quarter likes, for both the profile and the recent
// queries. Owners are listed in reverse, each photo has one comment and one
// like, and the comments and likes come in an order of their own, as the
// service returns them.
Value::Array makeReply(std::int64_t rows) {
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
    return reply;
}

void BM_PhotoMatching(benchmark::State& state) {
    const Value::Array reply = makeReply(state.range(0));
    std::size_t matched = 0;
    for (auto _ : state) {
        NewProfilePhotos::Lists lists = NewProfilePhotos::processResults(reply, kNow);
        matched = lists.profile.size() + lists.week.size();
        benchmark::DoNotOptimize(lists);
    }
    state.counters["photos"] = static_cast<double>(matched);
    state.counters["per_row"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PhotoMatching)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
