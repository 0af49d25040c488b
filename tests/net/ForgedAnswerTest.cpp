/*
 * Checks that four clients (block toolkit operations, the video downloader, and the request engine
 * answering in memory or to a file) never take bytes a TLS server wrote past its answer as the
 * answer to the next request. It also checks that TLS session records after an answer keep one
 * connection for every request. Each test builds a table of client lambdas and runs them against a
 * ForgedAnswerServer or SessionRecordsServer, using the identity from a test CA that SetUp trusts.
 * It compares each body with the server's own answer and counts accepted connections. Between
 * servers, the request engine's class state is reset and idle connections are closed, so no pooled
 * connection reaches the next server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/engine/BKNetworkEngine.h"
#include "net/engine/BKNetworkOperation.h"
#include "net/engine/VideoDownloader.h"
#include "net/request/RQHTTPRequest.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/foundation/FileManager.h"
#include "tests/net/request/RequestTestSupport.h"
#include "tests/support/ForgedAnswerServer.h"
#include "tests/support/SessionRecordsServer.h"
#include "tests/support/TestCA.h"

namespace clipora::test {
namespace {

// Whatever a server writes past the end of its answer over TLS is never
// the answer to the next request, in either toolkit: a kept-alive
// connection holding such bytes is not used again, and a download to a file
// gets the server's own answer.
class ForgedAnswerTest : public RequestTest {
protected:
    // The CA is made under the test home and trusted before any load, so the loopback servers'
    // certificates are accepted. The downloader is built with no host name and no custom header
    // fields.
    void SetUp() override {
        RequestTest::SetUp();
        ca_.emplace(home() / "tls");
        ca_->trust();
        downloader_ = VideoDownloader::initWithHostNameCustomHeaderFields(std::nullopt);
    }
    void TearDown() override {
        auto queue = BKNetworkEngine::sharedOperationQueue();
        // An operation may still be on the shared queue after an await gave up; waiting for the
        // queue to empty keeps it from running after the downloader and CA are gone.
        pumpUntil([&] { return queue->operationCount() == 0; });
        downloader_.reset();
        ca_.reset();
        RequestTest::TearDown();
    }

    // A load of the block toolkit: the body, or "error".
    std::string operation(const std::string& method, const std::string& url) {
        auto op = downloader_->operationWithURLStringParamsHttpMethod(url, std::nullopt, method);
        // The lambda holds its own copy of the shared pointer, so the operation outlives the call
        // that reads its body.
        return await(op, [op] { return op->responseString().value_or(""); });
    }
    std::string videoDownload(const std::string& url, const std::filesystem::path& path) {
        auto op = downloader_->downloadVideoToFile(url, path.string());
        // Here enqueue is false, so await does not put the operation from downloadVideoToFile on
        // the queue itself. The result is read from the downloaded file, not from the operation.
        return await(op, [path] { return fileText(path); }, false);
    }
    std::string await(const std::shared_ptr<BKNetworkOperation>& op, const std::function<std::string()>& body,
                      bool enqueue = true) {
        // Each flag is set by one of the two callbacks. When neither fires within the wait that
        // pumpUntil's second argument bounds, the result is "error", the same as a failure.
        bool completed = false;
        bool failed = false;
        op->onCompletionOnError([&](const std::shared_ptr<BKNetworkOperation>&) { completed = true; },
                                [&](const platform::Error&) { failed = true; });
        if (enqueue) downloader_->enqueueOperation(op);
        pumpUntil([&] { return completed || failed; }, 10);
        return completed ? body() : "error";
    }
    static std::string request(const std::string& method, const std::string& url,
                               std::optional<std::filesystem::path> file = std::nullopt) {
        auto r = get(url);
        r->setRequestMethod(method);
        if (file) r->setDownloadDestinationPath(file->string());
        // The result is "error" both when the run does not finish and when it finishes with an
        // error. With a destination file, the answer is read back from disk.
        if (!runAsync(r) || r->error()) return "error";
        return file ? fileText(*file) : r->responseString().value_or("");
    }

    // The CA is optional so it can be built in SetUp, once the home exists, and destroyed in
    // TearDown after the queue has drained.
    std::optional<TestCA> ca_;
    std::shared_ptr<VideoDownloader> downloader_;
};

TEST_F(ForgedAnswerTest, BytesPastAnAnswerOverTLSNeverAnswerTheNextRequest) {
    const auto folder = home() / "Documents";
    std::filesystem::create_directories(folder);
    using Fetch = std::function<std::string(const std::string& method, const std::string& url)>;
    // Each client's first load (a HEAD where the shape asks for one) and
    // its second, which must get its own answer.
    const struct {
        const char* client;
        Fetch first;
        std::function<std::string(const std::string& url)> second;
    } clients[] = {
        {"block toolkit", [&](auto& m, auto& u) { return operation(m, u); },
         [&](auto& u) { return operation("GET", u); }},
        {"video downloader", [&](auto& m, auto& u) { return operation(m, u); },
         [&](auto& u) { return videoDownload(u, folder / "video.mp4"); }},
        {"request engine", [](auto& m, auto& u) { return request(m, u); }, [](auto& u) { return request("GET", u); }},
        {"request engine to a file", [&](auto& m, auto& u) { return request(m, u, folder / "first.bin"); },
         [&](auto& u) { return request("GET", u, folder / "second.bin"); }},
    };
    for (const auto& client : clients) {
        for (const auto& how : ForgedAnswerServer::cases()) {
            SCOPED_TRACE(std::string(client.client) + ": " + how.name);
            ForgedAnswerServer server(ca_->server(), how);
            // The first load takes the first connection, which is followed by the case's forged
            // bytes. Its result is not checked.
            client.first(how.method(), server.url("/first"));
            EXPECT_EQ(client.second(server.url("/second")), ForgedAnswerServer::ownAnswer("/second"));
            // Two accepted connections show that the second request did not reuse the connection
            // holding the forged bytes.
            EXPECT_EQ(server.connectionsAccepted(), 2u);
            RQHTTPRequest::resetClassStateForTesting();
            platform::HTTPClientCore::shared()->closeIdleConnections();
            // Old files are removed so that a later case cannot pass by reading a download left by
            // an earlier one.
            std::filesystem::remove(folder / "video.mp4");
            std::filesystem::remove(folder / "second.bin");
        }
    }
}

// Records of the TLS session's own after an answer (a TLS 1.3 session
// ticket, a key update) are no bytes past it: one connection carries every
// request of each client. Application data after them still ends the
// connection.
TEST_F(ForgedAnswerTest, SessionRecordsAfterAnAnswerKeepTheConnection) {
    const auto folder = home() / "Documents";
    std::filesystem::create_directories(folder);
    // The counter gives every download a new file name, so a file written by one fetch can never
    // stand in for a later one.
    int downloads = 0;
    const struct {
        const char* client;
        std::function<std::string(const std::string& url)> fetch;
    } clients[] = {
        {"block toolkit", [&](auto& u) { return operation("GET", u); }},
        {"video downloader",
         [&](auto& u) { return videoDownload(u, folder / ("video" + std::to_string(++downloads) + ".mp4")); }},
        {"request engine", [](auto& u) { return request("GET", u); }},
        {"request engine to a file",
         [&](auto& u) { return request("GET", u, folder / ("file" + std::to_string(++downloads) + ".bin")); }},
    };
    for (const auto& client : clients) {
        SCOPED_TRACE(client.client);
        {
            // Four fetches must all be answered with records and all carried by a single
            // connection.
            SessionRecordsServer server(ca_->server());
            for (const char* path : {"/1", "/2", "/3", "/4"})
                EXPECT_EQ(client.fetch(server.url(path)), SessionRecordsServer::ownAnswer(path));
            EXPECT_EQ(server.answersWithRecords(), 4);
            EXPECT_EQ(server.connectionsAccepted(), 1u);
            RQHTTPRequest::resetClassStateForTesting();
            platform::HTTPClientCore::shared()->closeIdleConnections();
        }
        {
            // With the flag set, the test expects two connections for three fetches.
            SessionRecordsServer server(ca_->server(), true);
            for (const char* path : {"/1", "/2", "/3"})
                EXPECT_EQ(client.fetch(server.url(path)), SessionRecordsServer::ownAnswer(path));
            EXPECT_EQ(server.connectionsAccepted(), 2u);
            RQHTTPRequest::resetClassStateForTesting();
            platform::HTTPClientCore::shared()->closeIdleConnections();
        }
    }
}

}  // namespace
}  // namespace clipora::test
