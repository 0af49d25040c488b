#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/engine/BKNetworkEngine.h"
#include "net/engine/BKNetworkOperation.h"
#include "net/engine/VideoDownloader.h"
#include "net/request/RQFormDataRequest.h"
#include "net/request/RQHTTPRequest.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "tests/net/request/RequestTestSupport.h"
#include "tests/support/RawHTTP.h"
#include "tests/support/RawServer.h"

namespace clipora::test {
namespace {

using platform::Data;
using platform::Value;

// One request as the server heard it.
struct Hop {
    std::string method;
    std::string body;
    std::string contentType;
};

// A form posted down a chain of redirects: each client must send its body
// again only where the hop keeps it, and never again once a hop dropped it.
// The server answers "/r/<codes>" with the first code, pointing at the rest
// of the chain, and the end of the chain with 200; it records every hop.
class RedirectChainTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        // A scripted server, which reads each body as it came (a multipart
        // one too).
        server_ = std::make_unique<RawServer>([this](RawServer::Connection& c) {
            for (std::string raw; !(raw = c.readRequest()).empty();) {
                {
                    std::lock_guard lock(mutex_);
                    hops_.push_back({methodOf(raw), bodyOf(raw), headerOf(raw, "Content-Type")});
                }
                const std::string rest = pathOf(raw).substr(3);
                if (rest.empty()) {
                    c.send(answerWith("end"));
                    continue;
                }
                const auto dash = rest.find('-');
                c.send("HTTP/1.1 " + rest.substr(0, dash) + " Moved\r\nLocation: /r/" +
                       (dash == std::string::npos ? "" : rest.substr(dash + 1)) + "\r\nContent-Length: 5\r\n\r\nmoved");
            }
        });
        downloader_ = VideoDownloader::initWithHostNameCustomHeaderFields(std::nullopt);
        file_ = home() / "upload.bin";
        std::string content(100 * 1024, 'f');
        content += "end of file";
        platform::FileManager::writeData(file_, Data(content.begin(), content.end()));
    }
    void TearDown() override {
        auto queue = BKNetworkEngine::sharedOperationQueue();
        pumpUntil([&] { return queue->operationCount() == 0; });
        downloader_.reset();
        RequestTest::TearDown();
    }

    std::vector<Hop> takeHops() {
        std::lock_guard lock(mutex_);
        return std::exchange(hops_, {});
    }

    // Each client posts a body to `url` and follows the chain; true when
    // it ended with the chain's last answer.
    bool urlConnection(const std::string& url) {
        auto request = platform::URLRequest::requestWithURL(*platform::URL::fromString(url));
        request->setHTTPMethod("POST");
        request->setValueForHTTPHeaderField("text/plain", "Content-Type");
        request->setHTTPBody(bytes("payload"));
        std::shared_ptr<platform::HTTPURLResponse> response;
        std::optional<platform::Error> error;
        auto body = platform::URLConnection::sendSynchronousRequest(*request, &response, &error);
        return body && text(*body) == "end";
    }
    bool requestEngine(const std::string& url) {
        auto request = get(url);
        request->appendPostData(bytes("payload"));
        request->addRequestHeaderValue("Content-Type", "text/plain");
        return runAsync(request) && !request->error() && text(request->responseData()) == "end";
    }
    bool formRequest(const std::string& url) {
        auto request = RQFormDataRequest::requestWithURL(platform::URL::fromString(url));
        request->addPostValueForKey(Value("big one"), "size");
        request->addFileForKey(file_.string(), "upload");
        return runAsync(request) && !request->error() && text(request->responseData()) == "end";
    }
    bool blockToolkit(const std::string& url, bool withFile) {
        auto op = downloader_->operationWithURLStringParamsHttpMethod(
            url, Value::Dictionary{{"size", Value("big one")}}, "POST");
        if (withFile) op->addFileForKey(file_.string(), "upload");
        bool completed = false;
        bool failed = false;
        op->onCompletionOnError([&](const std::shared_ptr<BKNetworkOperation>&) { completed = true; },
                                [&](const platform::Error&) { failed = true; });
        downloader_->enqueueOperation(op);
        pumpUntil([&] { return completed || failed; }, 10);
        return completed && op->responseString() == "end";
    }

    std::unique_ptr<RawServer> server_;
    std::shared_ptr<VideoDownloader> downloader_;
    std::filesystem::path file_;
    std::mutex mutex_;
    std::vector<Hop> hops_;
};

TEST_F(RedirectChainTest, ABodyDroppedByOneHopIsNeverSentAgain) {
    // For each chain, the method of every hop after the first (a POST with
    // its body); a POST hop carries the first hop's body byte for byte, a
    // GET none and no body headers.
    const struct {
        const char* chain;
        std::vector<std::string> methods;
    } chains[] = {
        {"303-301", {"GET", "GET"}},
        {"303-302", {"GET", "GET"}},
        {"303-303", {"GET", "GET"}},
        {"303-307", {"GET", "GET"}},
        {"303-308", {"GET", "GET"}},
        {"307-303", {"POST", "GET"}},
        {"308-307", {"POST", "POST"}},
        {"301", {"GET"}},
        {"302-307-308", {"GET", "GET", "GET"}},
        {"307-303-307", {"POST", "GET", "GET"}},
    };
    const struct {
        const char* name;
        std::function<bool(const std::string&)> post;
    } clients[] = {
        {"URL connection", [this](const std::string& u) { return urlConnection(u); }},
        {"request engine", [this](const std::string& u) { return requestEngine(u); }},
        {"request engine form with a file", [this](const std::string& u) { return formRequest(u); }},
        {"block toolkit fields", [this](const std::string& u) { return blockToolkit(u, false); }},
        {"block toolkit with a file", [this](const std::string& u) { return blockToolkit(u, true); }},
    };
    for (const auto& client : clients) {
        for (const auto& c : chains) {
            SCOPED_TRACE(std::string(client.name) + ", chain " + c.chain);
            ASSERT_TRUE(client.post(server_->url("/r/" + std::string(c.chain))));
            const std::vector<Hop> hops = takeHops();
            ASSERT_EQ(hops.size(), c.methods.size() + 1);
            EXPECT_EQ(hops[0].method, "POST");
            ASSERT_FALSE(hops[0].body.empty());
            for (std::size_t i = 1; i < hops.size(); ++i) {
                SCOPED_TRACE("hop " + std::to_string(i + 1));
                EXPECT_EQ(hops[i].method, c.methods[i - 1]);
                if (hops[i].method == "POST") {
                    EXPECT_EQ(hops[i].body, hops[0].body);
                    EXPECT_EQ(hops[i].contentType, hops[0].contentType);
                } else {
                    EXPECT_EQ(hops[i].body, "");
                    EXPECT_EQ(hops[i].contentType, "");
                }
            }
        }
    }
}

}  // namespace
}  // namespace clipora::test
