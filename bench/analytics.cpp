// Building the analytics upload body for 50, 200 and 800 saved sessions of
// 1,000 events each, with its CRC-32 trailer, beside zlib's crc32 alone over
// as many bytes in the same run. The body is built from stored records (the
// start-of-session upload) and from live sessions that are serialized on
// the way (what a pause upload does for the current session), each time
// into the buffer of the last build, as the agent's uploads do.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "analytics/TallySession.h"
#include "platform/foundation/Value.h"
#include "tests/support/TestHome.h"

namespace {

using namespace clipora;
using clipora::platform::Data;
using clipora::platform::Object;
using clipora::platform::Value;

constexpr int kEvents = 1000;

struct Fixture {
    test::TestHome home;  // the agent's files go to a temporary home
    Data record;
    std::shared_ptr<TallySession> session;

    Fixture() {
        session = TallySession::createActiveTallySession("BENCHKEY");
        for (int i = 0; i < kEvents; ++i)
            session->recordEventWithParameters("event " + std::to_string(i % 100),
                                               Value::Dictionary{{"index", Value(i)}, {"kind", Value("bench")}});
        session->endSessionAndSendRemoveCurrentSession(false, false);
        record = *session->data();
    }
    // `count` stored records, each a block of its own as the store reads them.
    Value::Array records(std::int64_t count) const {
        Value::Array list;
        for (std::int64_t i = 0; i < count; ++i) list.emplace_back(record);
        return list;
    }
    Value::Array sessions(std::int64_t count) const {
        return Value::Array(static_cast<std::size_t>(count), Value(std::static_pointer_cast<Object>(session)));
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void buildBody(benchmark::State& state, const Value::Array& list) {
    Data body;
    for (auto _ : state) {
        TallySession::dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(
            list, false, false, false, false, body);
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["body_MiB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
}

void BM_UploadBodyFromStoredRecords(benchmark::State& state) {
    buildBody(state, fixture().records(state.range(0)));
}

void BM_UploadBodyFromLiveSessions(benchmark::State& state) {
    buildBody(state, fixture().sessions(state.range(0)));
}

void BM_Crc32Alone(benchmark::State& state) {
    Data bytes;
    for (const auto& record : fixture().records(state.range(0)))
        bytes.insert(bytes.end(), record.data()->begin(), record.data()->end());
    for (auto _ : state) {
        auto crc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_UploadBodyFromStoredRecords)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadBodyFromLiveSessions)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Alone)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
