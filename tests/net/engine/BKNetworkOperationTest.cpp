/*
 * Tests BKNetworkOperation's request building without a network: query strings, form-encoded and
 * multipart bodies, equality, freezing, and credentials. It also tests uploads through
 * BKNetworkEngine to a loopback RawServer. For uploads, the server's handler records each
 * request's body, Content-Type and Content-Length under mutex_, and the test reads them after
 * run() returns. readMultipart parses those bodies strictly, so any stray or missing byte fails
 * the check. When needsAuthorization_ is set, the server answers requests without an Authorization
 * header with a 401 challenge and does not record them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/engine/BKNetworkEngine.h"
#include "net/engine/BKNetworkOperation.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"
#include "tests/support/RawHTTP.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestHome.h"

namespace clipora::test {
namespace {

using platform::Data;
using platform::Value;

// Copies the bytes into a string unchanged, so CR, LF and non-ASCII bytes survive for comparison.
std::string text(const Data& data) { return std::string(data.begin(), data.end()); }

class BKNetworkOperationTest : public PlatformTest {};

TEST_F(BKNetworkOperationTest, BuildsQueriesAndBodiesFromFields) {
    auto get = BKNetworkOperation::operationWithURLStringParamsHttpMethod("http://h.test/p",
                                                                          Value::Dictionary{{"a", Value(1)}}, "GET");
    // On a GET, fields become the query string.
    EXPECT_EQ(get->url(), "http://h.test/p?a=1");
    auto bare =
        BKNetworkOperation::operationWithURLStringParamsHttpMethod("http://h.test/p", Value::Dictionary{}, "GET");
    // An empty dictionary adds no "?" to the URL.
    EXPECT_EQ(bare->url(), "http://h.test/p");
    EXPECT_EQ(bare->readonlyRequest()->valueForHTTPHeaderField("Accept-Language"), "en, en-us");

    auto post = BKNetworkOperation::operationWithURLStringParamsHttpMethod(
        "http://h.test/p", Value::Dictionary{{"k", Value("v w")}}, "POST");
    EXPECT_EQ(post->readonlyRequest()->valueForHTTPHeaderField("Content-Type"),
              "application/x-www-form-urlencoded; charset=utf-8");
    // Fields are form-encoded with a space as %20, not "+".
    EXPECT_EQ(text(post->bodyData()), "k=v%20w");

    // Equality: GETs by identity of method, URL and credentials; never POSTs.
    auto again = BKNetworkOperation::operationWithURLStringParamsHttpMethod("http://h.test/p", std::nullopt, "GET");
    // A GET with no fields equals one with an empty dictionary.
    EXPECT_TRUE(bare->isEqual(*again));
    EXPECT_FALSE(post->isEqual(*post));
    // Freezing does not take on a GET, which therefore gets no unique id; a frozen POST gets a
    // 36-character one.
    again->setFreezable(true);
    EXPECT_FALSE(again->freezable());
    EXPECT_TRUE(again->uniqueId().empty());
    post->setFreezable(true);
    EXPECT_EQ(post->uniqueId().size(), 36u);
    again->addDataForKey(Data{1}, "x");
    // Adding data to a GET turns it into a POST.
    EXPECT_EQ(again->HTTPMethod(), "POST");
}

TEST_F(BKNetworkOperationTest, MultipartPartsCannotBreakTheirHeadersOrTheBoundary) {
    auto make = [] {
        auto op = BKNetworkOperation::operationWithURLStringParamsHttpMethod(
            "http://h.test/up", Value::Dictionary{{"na\"me\r\nX-Injected: 1", Value("value")}}, "POST");
        op->addDataForKeyMimeType(Data{'b', 'y', 't', 'e', 's'}, "file\"\n.mp4", "video/mp4");
        return op;
    };
    auto op = make();
    const std::string body = text(op->bodyData());
    const std::string type = op->readonlyRequest()->valueForHTTPHeaderField("Content-Type").value_or("");
    // The boundary is everything after the 9 characters of "boundary=".
    const std::string boundary = type.substr(type.find("boundary=") + 9);
    // Comparing with rfind at position 0 is a starts-with test.
    EXPECT_EQ(type.rfind("multipart/form-data; charset=utf-8; boundary=0xKhTmLbOuNdArY", 0), 0u);
    EXPECT_NE(boundary, make()->readonlyRequest()->valueForHTTPHeaderField("Content-Type").value_or(""));
    // The quote becomes %22, CR becomes %0D and LF becomes %0A inside the quoted name, so the
    // injected text stays inside the header and cannot start a line.
    EXPECT_NE(body.find("name=\"na%22me%0D%0AX-Injected: 1\"\r\n\r\nvalue\r\n--" + boundary + "\r\n"),
              std::string::npos);
    EXPECT_NE(body.find("name=\"file%22%0A.mp4\"; filename=\"file%22%0A.mp4\"\r\nContent-Type: video/mp4"),
              std::string::npos);
    EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos);
    // The closing line is "--", the boundary, "--" and CR LF, which is boundary.size() + 6 bytes
    // at the very end.
    EXPECT_EQ(body.substr(body.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
    EXPECT_EQ(op->readonlyRequest()->valueForHTTPHeaderField("Content-Length"), std::to_string(body.size()));
}

TEST_F(BKNetworkOperationTest, CredentialsStayOnOneLineAndOutOfLogs) {
    const std::string user(40, 'u');
    const std::string password = "pa'ss; rm -rf ~";
    auto op = BKNetworkOperation::operationWithURLStringParamsHttpMethod(
        "http://h.test/p", Value::Dictionary{{"password", Value(password)}, {"q", Value("it's")}}, "POST");
    op->setUsernamePasswordBasicAuth(user, password, true);
    const std::string header = op->readonlyRequest()->valueForHTTPHeaderField("Authorization").value_or("");
    EXPECT_EQ(header.rfind("Basic ", 0), 0u);
    // Even a 40-character user name must not make the encoded credentials wrap onto a second
    // header line.
    EXPECT_EQ(header.find_first_of("\r\n"), std::string::npos);

    const std::string line = op->curlCommandLineString();
    // The curl line must not show the encoded credentials or the raw password text. The header is
    // shown as redacted.
    EXPECT_EQ(line.find(header.substr(6)), std::string::npos);
    EXPECT_EQ(line.find("rm -rf"), std::string::npos);
    EXPECT_NE(line.find("-H 'Authorization: <redacted>'"), std::string::npos);
    // A quote in a value is written shell-style as '\'' inside the single-quoted -d argument.
    EXPECT_NE(line.find("-d 'q=it'\\''s'"), std::string::npos);
    EXPECT_EQ(op->description().find("rm -rf"), std::string::npos);
}

// A multipart body read strictly: it starts with the first boundary line,
// every part ends with CR LF and the next boundary line, the last one with
// the closing line and nothing after it. Parts by name: their headers and
// content as sent. Empty when the body does not have that shape.
struct Part {
    std::string headers;
    std::string content;
};
// Worked example with boundary B and body "--B\r\nH\r\n\r\nx\r\n--B--\r\n". Here at is 5, headEnd
// is 6 and end is 11, so the headers are "H\r\n" and the content is "x". Then at becomes 16, the
// closing "--\r\n" follows, and 20 equals the body size. Content that itself holds "\r\n--B" would
// split the part.
std::map<std::string, Part> readMultipart(const std::string& body, const std::string& boundary) {
    std::map<std::string, Part> parts;
    const std::string first = "--" + boundary + "\r\n";
    const std::string next = "\r\n--" + boundary;
    if (body.rfind(first, 0) != 0) return {};
    std::size_t at = first.size();
    for (;;) {
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        const std::size_t end = body.find(next, at);
        // A blank line that comes after the next boundary, or not at all, means a part without a
        // header block.
        if (headEnd == std::string::npos || end == std::string::npos || headEnd > end) return {};
        Part part{body.substr(at, headEnd + 2 - at), body.substr(headEnd + 4, end - headEnd - 4)};
        const std::size_t name = part.headers.find("name=\"");
        if (name == std::string::npos) return {};
        // A part's name is taken from the first name=" in its headers. A later part with the same
        // name replaces the earlier one.
        parts[part.headers.substr(name + 6, part.headers.find('"', name + 6) - name - 6)] = part;
        at = end + next.size();
        // The closing line must end the body exactly; any trailing byte rejects the whole body.
        if (body.compare(at, 4, "--\r\n") == 0) return at + 4 == body.size() ? parts : std::map<std::string, Part>{};
        if (body.compare(at, 2, "\r\n") != 0) return {};
        at += 2;
    }
}

// Uploads of the block toolkit against a loopback server that keeps every
// request's body.
class BKUploadTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // A scripted server, which reads each body as it came.
        server_ = std::make_unique<RawServer>([this](RawServer::Connection& c) {
            // An empty read ends the connection's loop.
            for (std::string raw; !(raw = c.readRequest()).empty();) {
                if (needsAuthorization_ && headerOf(raw, "Authorization").empty()) {
                    c.send(
                        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"uploads\"\r\n"
                        "Content-Length: 4\r\n\r\nwho?");
                    // A challenged request is not recorded, and the connection stays open for the
                    // retry.
                    continue;
                }
                {
                    std::lock_guard lock(mutex_);
                    bodies_.push_back(bodyOf(raw));
                    types_.push_back(headerOf(raw, "Content-Type"));
                    lengths_.push_back(headerOf(raw, "Content-Length"));
                }
                c.send(answerWith("stored"));
            }
        });
        engine_ = BKNetworkEngine::initWithHostNameCustomHeaderFields(std::nullopt);
    }
    void TearDown() override {
        auto queue = BKNetworkEngine::sharedOperationQueue();
        pumpUntil([&] { return queue->operationCount() == 0; });
        engine_.reset();
        // Closing idle connections keeps no kept-alive connection to this test's server around
        // after it.
        platform::HTTPClientCore::shared()->closeIdleConnections();
        PlatformTest::TearDown();
    }

    std::shared_ptr<BKNetworkOperation> post(const Value::Dictionary& fields) {
        return engine_->operationWithURLStringParamsHttpMethod(server_->url("/up"), fields, "POST");
    }
    // Runs the operation; its error, or none when it succeeded.
    std::optional<platform::Error> run(const std::shared_ptr<BKNetworkOperation>& op) {
        bool completed = false;
        std::optional<platform::Error> failure;
        op->onCompletionOnError([&](const std::shared_ptr<BKNetworkOperation>&) { completed = true; },
                                [&](const platform::Error& error) { failure = error; });
        engine_->enqueueOperation(op);
        // A timeout is reported by this expectation, not by the return value, which then stays
        // empty.
        EXPECT_TRUE(pumpUntil([&] { return completed || failure; }, 10));
        return failure;
    }
    std::filesystem::path writeFile(const std::string& name, const std::string& content) {
        const auto path = home() / name;
        EXPECT_TRUE(platform::FileManager::writeData(path, Data(content.begin(), content.end())));
        return path;
    }
    static std::string boundaryOf(const std::string& type) { return type.substr(type.find("boundary=") + 9); }

    std::unique_ptr<RawServer> server_;
    std::shared_ptr<BKNetworkEngine> engine_;
    // The flag is atomic because the server's handler reads it while the test writes it.
    std::atomic<bool> needsAuthorization_{false};
    std::mutex mutex_;
    std::vector<std::string> bodies_, types_, lengths_;
};

TEST_F(BKUploadTest, FieldsAndFilesArriveExactlyAsGiven) {
    // A file larger than any one read, sent from disk.
    std::string content;
    // The file is just over 3 MiB of numbered lines, each ending in CR LF, so its content is full
    // of the bytes that separate multipart parts.
    for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) content += "line " + std::to_string(i) + "\r\n";
    const auto big = writeFile("big.bin", content);
    const auto empty = writeFile("empty.txt", "");
    auto op = post({{"empty", Value("")},
                    {"plain", Value("big one")},
                    {"accents", Value("na\xc3\xafve caf\xc3\xa9 \xe2\x9c\x93")}});
    op->addFileForKeyMimeType(big.string(), "big", "application/x-lines");
    op->addFileForKey(empty.string(), "nothing");
    // The data ends in CR LF, which must arrive as content and not be taken for a part's end.
    op->addDataForKeyMimeType(Data{'d', '\r', '\n'}, "data", "text/plain");
    std::vector<double> progress;
    op->onUploadProgressChanged([&](double p) { progress.push_back(p); });
    ASSERT_FALSE(run(op));

    std::lock_guard lock(mutex_);
    ASSERT_EQ(bodies_.size(), 1u);
    const std::string& body = bodies_[0];
    EXPECT_EQ(lengths_[0], std::to_string(body.size()));
    const auto parts = readMultipart(body, boundaryOf(types_[0]));
    // Six parts: three fields, two files and one piece of data.
    ASSERT_EQ(parts.size(), 6u) << body.substr(0, 600);
    EXPECT_EQ(parts.at("empty").content, "");
    EXPECT_EQ(parts.at("plain").content, "big one");
    EXPECT_EQ(parts.at("accents").content, "na\xc3\xafve caf\xc3\xa9 \xe2\x9c\x93");
    EXPECT_EQ(parts.at("big").content, content);
    EXPECT_NE(parts.at("big").headers.find("filename=\"big.bin\"\r\nContent-Type: application/x-lines\r\n"),
              std::string::npos);
    EXPECT_EQ(parts.at("nothing").content, "");
    EXPECT_EQ(parts.at("data").content, "d\r\n");
    ASSERT_FALSE(progress.empty());
    // The last progress reported must be the whole upload.
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(BKUploadTest, AFileFromDiskIsSentWholeAgainAfterAChallenge) {
    needsAuthorization_ = true;
    const auto file = writeFile("clip.mov", std::string(200 * 1024, 'm'));
    auto op = post({{"k", Value("v")}});
    op->setUsernamePassword("robin", "secret");
    op->addFileForKey(file.string(), "clip");
    ASSERT_FALSE(run(op));
    std::lock_guard lock(mutex_);
    // Only the retry after the 401 is recorded, and it must carry all 200 KiB of the file from
    // disk.
    ASSERT_EQ(bodies_.size(), 1u);
    const auto parts = readMultipart(bodies_[0], boundaryOf(types_[0]));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts.at("clip").content, std::string(200 * 1024, 'm'));
}

TEST_F(BKUploadTest, AFileThatIsNotThereFailsTheOperationAndNothingIsSent) {
    // A directory under a file's name must fail the same way as an absent file.
    std::filesystem::create_directories(home() / "folder.mov");
    for (const std::string name : {"absent.mov", "folder.mov"}) {
        SCOPED_TRACE(name);
        const std::string path = (home() / name).string();
        auto op = post({{"k", Value("v")}});
        op->addFileForKeyMimeType(path, "clip", "video/quicktime");
        const auto failure = run(op);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->domain(), platform::Error::kURLErrorDomain);
        EXPECT_EQ(failure->code(), platform::Error::kURLErrorFileDoesNotExist);
        EXPECT_EQ(failure->localizedDescription(), "No file exists at " + path);
        EXPECT_EQ(op->error()->code(), platform::Error::kURLErrorFileDoesNotExist);
        EXPECT_TRUE(op->isFinished());
    }
    std::lock_guard lock(mutex_);
    // No request was recorded, and needsAuthorization_ is off here, so none reached the server's
    // handler.
    EXPECT_TRUE(bodies_.empty());
}

}  // namespace
}  // namespace clipora::test
