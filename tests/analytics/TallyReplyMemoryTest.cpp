#include <cstdint>
#include <memory>
#include <string>

#include "analytics/TallyAnalytics.h"
#include "analytics/TallyHTTPEater.h"
#include "analytics/TallyHTTPResponse.h"
#include "analytics/TallySession.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "tests/analytics/AnalyticsTest.h"
#include "tests/notes/AllocationMeter.h"
#include "tests/support/RawServer.h"

namespace clipora {
namespace {

using namespace platform;

constexpr std::uint64_t kHugeReply = std::uint64_t{64} << 20;
constexpr std::size_t kFewMiB = std::size_t{4} << 20;

// Every exchange of the agent with a peer that answers 64 MiB: what the
// agent holds stays a few MiB, with the debug log off as in the field.
class TallyReplyMemoryTest : public test::AnalyticsTest {
protected:
    void SetUp() override {
        AnalyticsTest::SetUp();
        server = std::make_unique<test::RawServer>([](test::RawServer::Connection& c) {
            if (c.readRequest().empty()) return;
            c.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                   std::to_string(kHugeReply) + "\r\nConnection: close\r\n\r\n");
            c.sendFiller(kHugeReply, '\x01');
        });
    }
    void TearDown() override {
        HTTPClientCore::shared()->closeIdleConnections();
        server.reset();
        AnalyticsTest::TearDown();
    }
    std::unique_ptr<test::RawServer> server;
};

TEST_F(TallyReplyMemoryTest, AHugeReplyCostsAFewMiB) {
    // A plain exchange keeps the status and headers, fails with an error, and
    // keeps no body.
    {
        test::AllocationMeter meter;
        auto reply = TallyHTTPEater::get(server->url("/get"));
        EXPECT_LT(meter.peakGrowth(), kFewMiB);
        EXPECT_EQ(reply->statusCode(), 200);
        EXPECT_TRUE(reply->error());
        EXPECT_TRUE(!reply->body() || reply->body()->empty());
    }
    // A callback only needs the status: it succeeds and is not kept.
    TallySession::createActiveTallySession("KEY");
    {
        test::AllocationMeter meter;
        TallySession::sendAdStateCompleted({{"url", Value(server->url("/cb"))}, {"attempts", Value(0)}});
        EXPECT_LT(meter.peakGrowth(), kFewMiB);
        EXPECT_TRUE(TallySession::savedAdStateCallbacks().empty());
    }
    // The upload at the session's start, whose reply the agent reads.
    TallyAnalytics::setServerURL(server->url("/aas.do"));
    TallyAnalytics::setAdSlotEnabled(true);
    {
        test::AllocationMeter meter;
        TallySession::sendSessionsToServerForAdRing();
        EXPECT_LT(meter.peakGrowth(), kFewMiB);
    }
    EXPECT_EQ(server->connectionsAccepted(), 3u);
}

}  // namespace
}  // namespace clipora
