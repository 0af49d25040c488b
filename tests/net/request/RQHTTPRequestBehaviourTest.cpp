/*
 * Checks how RQHTTPRequest behaves outside authentication: Content-Type and Content-Length
 * parsing, upload and download progress, bandwidth throttling, cancelling, bodies that cannot be
 * copied, throttling that follows reachability, and proxy lookup. Each test starts local servers:
 * LoopbackServer, an httplib-backed server, for ordinary responses, and RawServer for hand-written
 * bytes or connections that are held open. Several tests change shared state through static calls:
 * the bandwidth limit, RQBandwidthThrottle::shared(), the system proxy settings and the
 * reachability flag overrides. The tests also move a test clock with advanceClock and drive queued
 * callbacks with pumpUntil and pumpPending, because progress, failure and reachability reports
 * arrive asynchronously.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/request/RQBandwidthThrottle.h"
#include "net/request/RQError.h"
#include "net/request/RQHTTPRequest.h"
#include "net/request/RQInputStream.h"
#include "net/request/RQProxyResolver.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/foundation/Thread.h"
#include "platform/system/NetworkReachability.h"
#include "tests/net/request/RequestTestSupport.h"
#include "tests/support/RawServer.h"

namespace clipora::test {
namespace {

using platform::Text;

// Adds no members of its own to RequestTest.
class BehaviourTest : public RequestTest {};

TEST_F(BehaviourTest, ContentTypeCharsets) {
    struct Case {
        const char* contentType;
        Text::Encoding expected;
        const char* mime;
    };
    // The cases cover spaces around the type and around '=', a quoted value, a differently cased
    // "charset" name, a parameter before the charset, an unknown charset and no charset at all.
    for (const Case& c :
         {Case{"text/html; charset=UTF-8", Text::Encoding::UTF8, "text/html"},
          Case{" text/plain ; Charset=\"utf-8\"", Text::Encoding::UTF8, "text/plain"},
          Case{"text/plain;format=flowed; CHARSET = windows-1252", Text::Encoding::WindowsCP1252, "text/plain"},
          Case{"text/plain; charset=klingon", Text::Encoding::ISOLatin1, "text/plain"},
          Case{" application/json ", Text::Encoding::ISOLatin1, "application/json"}}) {
        std::string mime;
        // The encoding starts as ISOLatin1, which is also what the last two cases expect. Those
        // cases therefore pass whether the parser writes a fallback or leaves the value alone.
        Text::Encoding encoding = Text::Encoding::ISOLatin1;
        // Outputs are passed by pointer. The mime type must come back trimmed and without
        // parameters, so " text/plain ; Charset=..." gives "text/plain".
        RQHTTPRequest::parseMimeTypeAndResponseEncodingFromContentType(&mime, &encoding, std::string(c.contentType));
        EXPECT_EQ(encoding, c.expected) << c.contentType;
        EXPECT_EQ(mime, c.mime) << c.contentType;
    }
}

TEST_F(BehaviourTest, ContentLengthIsDecimal) {
    // "0100" is a hundred bytes, not sixty-four.
    RawServer server([](RawServer::Connection& c) {
        c.readRequest();
        // The body is exactly 100 bytes. A parse that read 0100 any other way would mismatch both
        // contentLength and the size of rawResponseData.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 0100\r\n\r\n" + std::string(100, 'o'));
    });
    auto octal = get(server.url("/octal"));
    auto progress = std::make_shared<RequestRecorder>("progress");
    octal->setDownloadProgressDelegate(progress);
    ASSERT_TRUE(runAsync(octal));
    EXPECT_EQ(octal->contentLength(), 100u);
    EXPECT_EQ(octal->rawResponseData()->size(), 100u);
    // Progress reaches the delegate asynchronously, so the loop is pumped until both the reported
    // size and the received count are 100.
    ASSERT_TRUE(pumpUntil([&] { return progress->downloadSize == 100 && progress->bytesReceived == 100; }));
}

TEST_F(BehaviourTest, UploadProgressAndEmptyBodies) {
    LoopbackServer server;
    server.server().Post("/up", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::to_string(req.body.size()), "application/octet-stream");
    });
    server.server().Get("/nothing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("", "application/octet-stream");
    });
    server.start();
    // The handler is registered only for POST, so the expected "300000" reply depends on the
    // appended body turning this request into a POST.
    auto upload = get(server.url("/up"));
    upload->appendPostData(platform::Data(300000, 'u'));
    auto progress = std::make_shared<RequestRecorder>("up");
    upload->setUploadProgressDelegate(progress);
    ASSERT_TRUE(runAsync(upload));
    EXPECT_EQ(text(upload->responseData()), "300000");
    ASSERT_TRUE(
        pumpUntil([&] { return !progress->progressValues.empty() && progress->progressValues.back() == 1.0f; }));
    // uploadSize is only required to be positive, not 300000. The check is that the sent count
    // matches it once progress reaches 1.0.
    EXPECT_EQ(progress->bytesSent, progress->uploadSize);
    EXPECT_GT(progress->uploadSize, 0);

    // Nothing to send and nothing to receive: both ends report 1.0, never
    // 0/0.
    auto empty = get(server.url("/nothing"));
    auto up = std::make_shared<RequestRecorder>("up");
    auto down = std::make_shared<RequestRecorder>("down");
    empty->setUploadProgressDelegate(up);
    empty->setDownloadProgressDelegate(down);
    ASSERT_TRUE(runAsync(empty));
    ASSERT_TRUE(pumpUntil([&] {
        return !up->progressValues.empty() && up->progressValues.back() == 1.0f && !down->progressValues.empty() &&
               down->progressValues.back() == 1.0f;
    }));
    // Every reported value is checked, not just the last. A plain sent/total ratio with zero bytes
    // would give 0/0, which is NaN.
    for (float value : up->progressValues) EXPECT_FALSE(std::isnan(value));
    for (float value : down->progressValues) EXPECT_FALSE(std::isnan(value));
}

TEST_F(BehaviourTest, ABodySentAgainTakesItsProgressBackAsANegativeAmount) {
    LoopbackServer server;
    server.server().Post("/again", [](const httplib::Request&, httplib::Response& res) {
        // A 307 keeps the method and body, so the 300000-byte body is sent once to /again and
        // again to /up.
        res.status = 307;
        res.set_header("Location", "/up");
    });
    server.server().Post("/up", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    server.start();
    auto request = get(server.url("/again"));
    request->appendPostData(platform::Data(300000, 'u'));
    std::mutex mutex;
    std::vector<std::int64_t> amounts;
    bool sawNegative = false;
    std::uint64_t lastTotal = 0;
    // Taken as `auto`: whatever type the block hands over must carry the
    // sign of a take-back.
    request->setBytesSentBlock([&](auto amount, std::uint64_t total) {
        std::lock_guard lock(mutex);
        // std::cmp_less compares correctly across signedness. If the block's amount type were
        // unsigned, this would never be true and the sawNegative expectation would fail.
        sawNegative = sawNegative || std::cmp_less(amount, 0);
        amounts.push_back(static_cast<std::int64_t>(amount));
        lastTotal = total;
    });
    ASSERT_TRUE(runAsync(request));
    EXPECT_EQ(text(request->responseData()), "300000");
    // Progress blocks may still be queued after the request finishes, so they are drained before
    // the tally is read under the lock.
    pumpPending();
    std::lock_guard lock(mutex);
    std::int64_t sum = 0;
    for (auto amount : amounts) sum += amount;
    EXPECT_EQ(sum, 300000) << "the body counts once, though it went twice";
    EXPECT_TRUE(sawNegative) << "the first attempt's bytes are taken back before the body goes again";
    // The total reported last is the body size, not the 600000 bytes that actually went out across
    // both attempts.
    EXPECT_EQ(lastTotal, 300000u);
}

TEST_F(BehaviourTest, DownloadThrottlingKeepsToTheLimitPerSecond) {
    // At 20000 bytes a second, the 90000-byte body needs at least five windows.
    constexpr std::uint64_t kLimit = 20000;
    LoopbackServer server;
    server.server().Get("/data", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(90000, 'd'), "application/octet-stream");
    });
    server.start();
    RQHTTPRequest::setMaxBandwidthPerSecond(kLimit);
    RQHTTPRequest::measureBandwidthUsage();  // the first window opens now
    auto request = get(server.url("/data"));
    request->startAsynchronous();
    std::vector<std::uint64_t> perSecond;
    std::uint64_t before = 0;
    // At most ten simulated seconds are tried. Each pass records how much the request read in that
    // window.
    for (int second = 0; second < 10 && !request->isFinished(); ++second) {
        // The clock stands still: the request reads its second's worth and
        // sleeps until the clock moves on.
        pumpUntil([&] {
            return request->isFinished() ||
                   (RQBandwidthThrottle::shared().isSleeping() && request->totalBytesRead() > before);
        });
        const std::uint64_t now = request->totalBytesRead();
        perSecond.push_back(now - before);
        before = now;
        // Moving the clock slightly past one second makes sure the next window has opened before
        // the following pass.
        advanceClock(1.01);
    }
    ASSERT_TRUE(pumpUntil([&] { return request->isFinished(); }));
    EXPECT_EQ(request->totalBytesRead(), 90000u);
    // With a 20000-byte limit, four full windows carry 80000 bytes, so the 90000-byte download is
    // never complete after fewer than four entries.
    ASSERT_GE(perSecond.size(), 4u);
    // The last entry is left out because the final window may carry only a remainder, such as
    // 10000 bytes after four full windows. Every other window must stay within 5% above the limit
    // (21000) and reach at least half of it (10000).
    for (std::size_t i = 0; i + 1 < perSecond.size(); ++i) {
        EXPECT_LE(perSecond[i], kLimit + kLimit / 20) << i;
        EXPECT_GE(perSecond[i], kLimit / 2) << i;
    }
}

TEST_F(BehaviourTest, BodyStreamReadsWithinTheUploadAllowance) {
    // This request is never started. It only ties the stream to the request's bandwidth accounting
    // while the test reads from the stream directly.
    auto request = get("http://127.0.0.1:9/");
    auto body = RQInputStream::inputStreamWithDataRequest(platform::Data(100000, 'b'), request);
    body->open();
    std::vector<std::uint8_t> buffer(32768);
    // Not throttled: the length asked for, counted as asked.
    RQHTTPRequest::measureBandwidthUsage();
    EXPECT_EQ(body->read(buffer.data(), buffer.size()), 32768);
    EXPECT_EQ(RQBandwidthThrottle::shared().bytesUsedInCurrentWindow(), 32768u);
    // 14800 bytes a second, a fresh window: a quarter of it.
    RQHTTPRequest::setMaxBandwidthPerSecond(14800);
    // Moving the clock 1.1 seconds forward opens a new window, so the 32768 bytes already counted
    // do not weigh against the new limit.
    advanceClock(1.1);
    RQHTTPRequest::measureBandwidthUsage();
    EXPECT_EQ(body->read(buffer.data(), buffer.size()), 3700);
    // The window's allowance used up: one byte at a time.
    RQHTTPRequest::incrementBandwidthUsedInLastSecond(20000);
    EXPECT_EQ(body->read(buffer.data(), buffer.size()), 1);
    body->close();
}

TEST_F(BehaviourTest, SynchronousRequestsNeverHangOnCancel) {
    RawServer stalled([](RawServer::Connection& c) {
        c.readRequest();
        // The server reads the request and then holds the connection without replying, with a
        // limit of 10 on the wait, so only a cancel ends the request early.
        c.waitForPeerClose(10);
    });
    // On another thread, cancelled from the main thread.
    auto request = get(stalled.url("/stall"));
    std::atomic<bool> returned{false};
    platform::Thread::detach([request, &returned] {
        request->startSynchronous();
        returned = true;
    });
    // The test waits until the connection is accepted, so the cancel reaches a request that is
    // already in flight.
    ASSERT_TRUE(pumpUntil([&] { return stalled.connectionsAccepted() == 1; }));
    request->cancel();
    ASSERT_TRUE(pumpUntil([&] { return returned.load(); }));
    ASSERT_TRUE(request->error());
    EXPECT_TRUE(RQError::is(*request->error(), RQError::kRequestCancelled));
    EXPECT_EQ(request->error()->localizedDescription(), "The request was cancelled");

    // On the main thread, cancelled from another thread.
    auto onMain = get(stalled.url("/stall2"));
    // The first connection belongs to /stall, so this thread waits for the second one and then
    // cancels while the main thread is blocked in startSynchronous.
    std::thread canceller([&] {
        while (stalled.connectionsAccepted() < 2) std::this_thread::yield();
        onMain->cancel();
    });
    onMain->startSynchronous();
    canceller.join();
    EXPECT_TRUE(onMain->isFinished());
    ASSERT_TRUE(onMain->error());
    EXPECT_TRUE(RQError::is(*onMain->error(), RQError::kRequestCancelled));

    // Waiting for credentials nobody gives: cancel still ends it.
    LoopbackServer locked;
    locked.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"x\"");
    });
    locked.start();
    auto waiting = get(locked.url("/"));
    std::atomic<bool> asked{false};
    // The block only records that it was called. It neither supplies credentials nor cancels, so
    // the request keeps waiting for an answer.
    waiting->setAuthenticationNeededBlock([&asked] { asked = true; });
    std::atomic<bool> done{false};
    platform::Thread::detach([waiting, &done] {
        waiting->startSynchronous();
        done = true;
    });
    // The cancel is sent only after the block has run, so it hits the request while it waits for
    // credentials.
    ASSERT_TRUE(pumpUntil([&] { return asked.load(); }));
    waiting->cancel();
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    EXPECT_TRUE(RQError::is(*waiting->error(), RQError::kRequestCancelled));

    // Cancelled before it starts: the cancel alone reports the failure
    // (once, with code 4); starting it afterwards returns at once, finished,
    // without ever reaching the server or reporting again.
    auto early = get(stalled.url("/never"));
    std::vector<std::string> heard;
    // The block captures a raw pointer, not the shared_ptr, so it holds no owning reference to the
    // request that stores it.
    early->setFailedBlock([&heard, request = early.get()] {
        heard.push_back(request->error() ? request->error()->localizedDescription() : "no error");
    });
    ASSERT_FALSE(early->error());
    early->cancel();
    ASSERT_TRUE(pumpUntil([&] { return !heard.empty(); }));
    EXPECT_TRUE(early->isCancelled());
    EXPECT_EQ(heard, std::vector<std::string>{"The request was cancelled"});
    // A cancel before start reports the failure but does not mark the request finished. Only the
    // later startSynchronous does that.
    ASSERT_FALSE(early->isFinished());
    early->startSynchronous();
    EXPECT_TRUE(early->isFinished());
    EXPECT_FALSE(early->isExecuting());
    ASSERT_TRUE(early->error());
    EXPECT_TRUE(RQError::is(*early->error(), RQError::kRequestCancelled));
    pumpPending();
    EXPECT_EQ(heard.size(), 1u) << "reported once";
    // The count is still two, from /stall and /stall2, so /never never opened a connection.
    EXPECT_EQ(stalled.connectionsAccepted(), 2u);
}

TEST_F(BehaviourTest, ABodyThatCannotBeCopiedFailsTheRequest) {
    RawServer server([](RawServer::Connection& c) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    // A source that cannot be read.
    auto unreadable = get(server.url("/upload"));
    // The test never creates this file, so the body source cannot be read.
    unreadable->appendPostDataFromFile((home() / "Documents" / "missing.mov").string());
    // A body file on a full disk.
    auto full = get(server.url("/upload"));
    full->setShouldStreamPostDataFromDisk(true);
    // Writes to /dev/full fail with no space left. The 65536 appended bytes therefore cannot be
    // copied to the body file.
    full->setPostBodyFilePath("/dev/full");
    full->appendPostData(bytes(std::string(1 << 16, 'f')));
    for (const auto& request : {unreadable, full}) {
        ASSERT_TRUE(runAsync(request));
        ASSERT_TRUE(request->error());
        EXPECT_TRUE(RQError::is(*request->error(), RQError::kFileManagement))
            << request->error()->localizedDescription();
    }
    // Neither request connected, so both failures were caught while preparing the body, before any
    // connection.
    EXPECT_EQ(server.connectionsAccepted(), 0u) << "nothing truncated is sent";
}

TEST_F(BehaviourTest, MobileNetworkThrottlingFollowsReachabilityChanges) {
    using NR = platform::NetworkReachability;
    NR::setFlagsOverride(NR::kReachable);
    RQHTTPRequest::setShouldThrottleBandwidthForWWAN(true);
    // The flags report reachable without cellular, so WWAN throttling stays off even though it is
    // enabled.
    EXPECT_FALSE(RQHTTPRequest::isBandwidthThrottled()) << "Wi-Fi";
    NR::setFlagsOverride(NR::kReachable | NR::kIsWWAN);
    // Reachability changes reach the request class asynchronously, hence pumping until the state
    // flips.
    EXPECT_TRUE(pumpUntil([] { return RQHTTPRequest::isBandwidthThrottled(); })) << "cellular";
    NR::setFlagsOverride(NR::kReachable);
    EXPECT_TRUE(pumpUntil([] { return !RQHTTPRequest::isBandwidthThrottled(); })) << "Wi-Fi again";
    RQHTTPRequest::setShouldThrottleBandwidthForWWAN(false);
    NR::setFlagsOverride(NR::kReachable | NR::kIsWWAN);
    // Any queued reachability notice is given a chance to run before the check that throttling
    // stayed off.
    pumpPending();
    EXPECT_FALSE(RQHTTPRequest::isBandwidthThrottled()) << "no longer following";
    // Clearing the overrides keeps the forced flags from reaching later tests.
    NR::clearFlagsOverrides();
}

TEST_F(BehaviourTest, AProxyScriptRunsOffTheNetworkThreadAndItsAnswerIsKept) {
    // The script takes a second and a half for one URL: the other requests
    // of the shared network thread must not wait for it.
    RawServer slowServer([](RawServer::Connection& c) {
        c.readRequest();
        c.waitForPeerClose(10);
    });
    RawServer quickServer([](RawServer::Connection& c) {
        while (!c.readRequest().empty()) c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nquick");
    });
    const auto script = home() / "slow.pac";
    {
        std::ofstream out(script);
        // The script busy-waits 1500 ms only for URLs containing "/slow" and returns DIRECT for
        // everything.
        out << "function FindProxyForURL(url, host) {\n"
               "  if (url.indexOf(\"/slow\") >= 0) {\n"
               "    var start = new Date().getTime();\n"
               "    while (new Date().getTime() - start < 1500) {}\n"
               "  }\n"
               "  return \"DIRECT\";\n}\n";
    }
    auto settings = std::make_shared<platform::ProxySettings>();
    settings->pacURL = script.string();
    platform::ProxySettings::setSystemProxySettings(settings);

    auto slow = get(slowServer.url("/slow"));
    slow->startAsynchronous();
    // Waiting here makes sure the slow request has started before the quick one is sent.
    ASSERT_TRUE(pumpUntil([&] { return slow->isExecuting(); }));
    auto quick = get(quickServer.url("/quick"));
    ASSERT_TRUE(runAsync(quick, 20));
    ASSERT_FALSE(quick->error()) << quick->error()->localizedDescription();
    EXPECT_EQ(text(quick->responseData()), "quick");
    // The slow request has not connected yet because its script is still running. The quick
    // request finished anyway, so it did not queue behind the script.
    EXPECT_EQ(slowServer.connectionsAccepted(), 0u) << "the quick request waited for the slow script";

    // The same script and URL again: the answer kept is used.
    const auto evaluations = RQProxyResolver::shared().evaluations();
    auto again = get(quickServer.url("/quick"));
    ASSERT_TRUE(runAsync(again, 20));
    EXPECT_EQ(text(again->responseData()), "quick");
    EXPECT_EQ(RQProxyResolver::shared().evaluations(), evaluations);
    // answersMayBeKept judges the script text. A script that calls timeRange depends on the time
    // of day, so its answers must not be reused.
    EXPECT_FALSE(
        RQProxyResolver::answersMayBeKept("function FindProxyForURL(u, h) { "
                                          "return timeRange(8, 18) ? \"PROXY a:1\" : \"DIRECT\"; }"));

    // Cancelling releases the held connection on the slow server, which is then given up to 10 to
    // finish.
    slow->cancel();
    ASSERT_TRUE(pumpUntil([&] { return slow->isFinished(); }, 10));
}

TEST_F(BehaviourTest, ClearedDelegatesHearNothing) {
    RawServer slow([](RawServer::Connection& c) {
        c.readRequest();
        c.waitForPeerClose(10);
    });
    auto request = get(slow.url("/"));
    auto delegate = std::make_shared<RequestRecorder>();
    std::atomic<bool> blockCalled{false};
    request->setDelegate(delegate);
    request->setFailedBlock([&] { blockCalled = true; });
    request->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return slow.connectionsAccepted() == 1; }));
    // This runs after the connection is accepted, so the request is in flight. Neither the
    // delegate nor the failed block may hear of the resulting failure.
    request->clearDelegatesAndCancel();
    ASSERT_TRUE(pumpUntil([&] { return request->isFinished(); }));
    pumpPending();
    EXPECT_FALSE(delegate->saw("delegate:failed"));
    EXPECT_FALSE(blockCalled.load());
    // A finished request cannot be cancelled any more.
    request->cancel();
    pumpPending();
    // The error remains the one set by clearDelegatesAndCancel.
    EXPECT_TRUE(RQError::is(*request->error(), RQError::kRequestCancelled));
}

TEST_F(BehaviourTest, ProxiesFromSettingsAndScripts) {
    // A stand-in HTTP proxy: it answers whatever absolute-form request it
    // gets.
    RawServer proxy([](RawServer::Connection& c) {
        while (true) {
            const std::string head = c.readRequest();
            if (head.empty()) return;
            const std::string line = head.substr(0, head.find("\r\n"));
            c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(line.size()) + "\r\n\r\n" + line);
        }
    });
    LoopbackServer direct;
    direct.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("direct", "application/octet-stream");
    });
    direct.start();

    // System settings.
    auto settings = std::make_shared<platform::ProxySettings>();
    // The host is loopback, the port is the proxy's, and the last field is left empty.
    settings->httpProxy = platform::ProxyEntry{platform::ProxyEntry::Type::HTTP, "127.0.0.1", proxy.port(), {}};
    platform::ProxySettings::setSystemProxySettings(settings);
    // This host is only ever named in the request line. The client must send the full URL, in
    // absolute form, to the proxy.
    auto viaSettings = get("http://video.example/clip?id=1");
    ASSERT_TRUE(runAsync(viaSettings));
    ASSERT_FALSE(viaSettings->error()) << viaSettings->error()->localizedDescription();
    EXPECT_EQ(text(viaSettings->responseData()), "GET http://video.example/clip?id=1 HTTP/1.1");
    EXPECT_EQ(viaSettings->proxyHost(), "127.0.0.1");

    // A request with its own proxy never asks the system.
    auto own = get(direct.url("/x"));
    // The request names its own proxy, so even the direct server's URL goes through the proxy and
    // never reaches that server.
    own->setProxyHost("127.0.0.1");
    own->setProxyPort(proxy.port());
    ASSERT_TRUE(runAsync(own));
    EXPECT_EQ(text(own->responseData()), "GET " + direct.url("/x") + " HTTP/1.1");

    // A PAC file on disk.
    const auto script = home() / "proxy.pac";
    {
        std::ofstream out(script);
        out << "function FindProxyForURL(url, host) {\n"
               "  if (host == \"video.example\") return \"PROXY 127.0.0.1:"
            << proxy.port()
            << "\";\n"
               "  return \"DIRECT\";\n}\n";
    }
    auto pacSettings = std::make_shared<platform::ProxySettings>();
    pacSettings->pacURL = script.string();
    platform::ProxySettings::setSystemProxySettings(pacSettings);
    auto viaPAC = get("http://video.example/pac");
    ASSERT_TRUE(runAsync(viaPAC, 20));
    ASSERT_FALSE(viaPAC->error()) << viaPAC->error()->localizedDescription();
    EXPECT_EQ(text(viaPAC->responseData()), "GET http://video.example/pac HTTP/1.1");
    auto directByPAC = get(direct.url("/x"));
    ASSERT_TRUE(runAsync(directByPAC, 20));
    EXPECT_EQ(text(directByPAC->responseData()), "direct");

    // A "file" that never ends is given up: the request goes direct.
    auto endless = std::make_shared<platform::ProxySettings>();
    // /dev/zero yields bytes without end, so reading the script never finishes on its own.
    endless->pacURL = "/dev/zero";
    platform::ProxySettings::setSystemProxySettings(endless);
    auto notStuck = get(direct.url("/x"));
    // The timeout of 20 bounds how long the resolver may take before giving up and going direct.
    ASSERT_TRUE(runAsync(notStuck, 20));
    EXPECT_EQ(text(notStuck->responseData()), "direct");
}

}  // namespace
}  // namespace clipora::test
