#include <cstddef>
#include <string>

#include "analytics/TallySession.h"
#include "platform/foundation/Value.h"
#include "tests/analytics/AnalyticsTest.h"
#include "tests/notes/AllocationMeter.h"

namespace clipora {
namespace {

using namespace platform;

class TallyUploadBodyMemoryTest : public test::AnalyticsTest {
protected:
    // Stored records of `count` ended sessions of 200 events each.
    static Value::Array storedRecords(int count) {
        auto session = TallySession::createActiveTallySession("KEY");
        for (int i = 0; i < 200; ++i)
            session->recordEventWithParameters("event " + std::to_string(i % 10),
                                               Value::Dictionary{{"index", Value(i)}, {"kind", Value("memory")}});
        session->endSessionAndSendRemoveCurrentSession(false, false);
        const Data record = *session->data();
        return Value::Array(static_cast<std::size_t>(count), Value(record));
    }
};

// An upload body built into the buffer of the last one takes no new room
// for the records (the room is kept, not given back and taken again), and
// is the body a fresh build makes, byte for byte.
TEST_F(TallyUploadBodyMemoryTest, ABodyBuiltAgainTakesTheRoomOfTheLast) {
    useManualClock();  // the header carries the time: both builds at one moment
    const Value::Array records = storedRecords(100);
    // The first body of a process also makes the device identifiers, and
    // says so in the body: made here, so that every body below is alike.
    TallySession::dataForSessions({});
    const Data fresh = TallySession::dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(
        records, false, false, false, false);
    ASSERT_GT(fresh.size(), std::size_t{1} << 20);

    Data buffer;
    {
        test::AllocationMeter meter;
        TallySession::dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(
            records, false, false, false, false, buffer);
        EXPECT_GE(meter.peakGrowth(), fresh.size());  // the first build takes its room
    }
    EXPECT_EQ(buffer, fresh);
    for (int again = 0; again < 2; ++again) {
        test::AllocationMeter meter;
        TallySession::dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(
            records, false, false, false, false, buffer);
        EXPECT_LT(meter.peakGrowth(), fresh.size() / 16) << "build " << again + 2;
        EXPECT_EQ(buffer, fresh) << "build " << again + 2;
    }
    // A smaller body in the same room is the smaller body, nothing of the
    // larger one left behind.
    const Value::Array few(records.begin(), records.begin() + 3);
    TallySession::dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(
        few, false, false, false, false, buffer);
    EXPECT_EQ(buffer, TallySession::dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(
                          few, false, false, false, false));
}

}  // namespace
}  // namespace clipora
