/*
 * These tests drive a Downloader against a loopback HTTP server and watch it only through a
 * delegate that records the finished path, the error and each progress text. Each test starts a
 * download into a file in the documents directory and pumps until the delegate reports an end. It
 * then checks the file, the ".part" file beside it, the error domain and code, and the log lines.
 * The fixture registers a 2 MiB video route, a 404 page and a 200 HTML page before it starts the
 * server.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Downloader.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/app/AppTest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenFiles.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

// finished and error stay empty until the downloader reports, and ended() waits on exactly those
// two. onProgress lets a test act in the middle of a download.
class Listener : public DownloaderDelegate {
public:
    void downloaderDidFinishVideoFile(const std::shared_ptr<Downloader>&, const std::shared_ptr<Video>&,
                                      const std::string& path) override {
        finished = path;
    }
    void downloaderDidFailVideoError(const std::shared_ptr<Downloader>&, const std::shared_ptr<Video>&,
                                     const Error& e) override {
        error = e;
    }
    void downloaderPercentCompletedPercent(const std::shared_ptr<Downloader>&, const std::string& text) override {
        progress.push_back(text);
        // The hook runs after the text is recorded, so it is optional and sees the text already in
        // progress.
        if (onProgress) onProgress();
    }
    std::optional<std::string> finished;
    std::optional<Error> error;
    std::vector<std::string> progress;
    std::function<void()> onProgress;
};

class DownloaderTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Each connection serves one request, so no connection is kept alive between downloads.
        server.server().set_keep_alive_max_count(1);
        server.server().Get("/video.mp4", [](const httplib::Request&, httplib::Response& response) {
            // 2 * 1024 * 1024 = 2097152 bytes, which megabytesText turns into "2.00", the last
            // progress text the streaming test expects.
            response.set_content(std::string(2 * 1024 * 1024, 'v'), "video/mp4");
        });
        server.server().Get("/missing.mp4", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("<html>Not here</html>", "text/html");
        });
        // The status here is 200, so only the HTML content type can show that this reply is no
        // video.
        server.server().Get("/login.mp4", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html>Please log in</html>", "text/html; charset=utf-8");
        });
        server.start();
        downloader = std::make_shared<Downloader>();
        downloader->setDelegate(listener);
        // The downloader's partial file is destination + ".part", and the tests check that it is
        // gone after every outcome.
        destination = FileManager::documentsDirectory() + "/clip.mp4";
    }
    std::shared_ptr<Video> video(const std::string& url) {
        auto v = std::make_shared<Video>();
        v->setUrl(url);
        return v;
    }
    bool ended() {
        // The limit of 10 is passed to pumpUntil. ASSERT_TRUE(ended()) fails the test if neither
        // delegate call arrives within it.
        return pumpUntil([&] { return listener->finished || listener->error; }, 10);
    }

    test::LoopbackServer server;
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<Downloader> downloader;
    std::string destination;
};

// 1048576 bytes is one MiB, giving "1.00", and 5242880 is five of them. Zero still gives two
// decimals, not an empty text.
TEST_F(DownloaderTest, MegabytesAreReportedWithTwoDecimals) {
    EXPECT_EQ(Downloader::megabytesText(1048576), "1.00");
    EXPECT_EQ(Downloader::megabytesText(5242880), "5.00");
    EXPECT_EQ(Downloader::megabytesText(0), "0.00");
}

TEST_F(DownloaderTest, TheWholeBodyStreamsIntoPlace) {
    downloader->startDownload(video(server.url("/video.mp4")), destination);
    ASSERT_TRUE(ended());
    EXPECT_FALSE(listener->error);
    EXPECT_EQ(listener->finished, std::optional<std::string>(destination));
    EXPECT_EQ(FileManager::fileSize(destination), std::optional<std::uint64_t>(2 * 1024 * 1024));
    // Once the download succeeds, no ".part" file is left beside the finished one.
    EXPECT_FALSE(FileManager::fileExists(destination + ".part"));
    ASSERT_FALSE(listener->progress.empty());
    EXPECT_EQ(listener->progress.back(), "2.00");
}

TEST_F(DownloaderTest, AnErrorStatusOrABrokenConnectionIsAFailureAndLeavesNoFile) {
    // The log says why, first (the screen cuts the line), then the address.
    Log::Capture log;
    downloader->startDownload(video(server.url("/missing.mp4")), destination);
    ASSERT_TRUE(ended());
    // The reason comes first and the shortened address follows in parentheses. On a mismatch the
    // test prints the number of captured lines.
    EXPECT_TRUE(log.contains("Download failed: The server answered status 404. (" +
                             Downloader::shortAddress(server.url("/missing.mp4")) + ")"))
        << log.lines().size();
    ASSERT_TRUE(listener->error);
    EXPECT_EQ(listener->error->domain(), Downloader::kErrorDomain);
    EXPECT_EQ(listener->error->code(), Downloader::kErrorHTTPStatus);
    EXPECT_FALSE(FileManager::fileExists(destination));
    EXPECT_FALSE(FileManager::fileExists(destination + ".part"));

    // The old error is cleared so ended() waits for the next failure instead of returning at once.
    listener->error.reset();
    // The address is read while the server still runs. After stop nothing listens on it, so the
    // connection fails.
    std::string closed = server.url("/video.mp4");
    server.stop();
    // Clearing the log makes contains() look only at the second attempt's line.
    log.clear();
    downloader->startDownload(video(closed), destination);
    ASSERT_TRUE(ended());
    EXPECT_TRUE(listener->error);
    // The reason text comes from the connection error itself, so the expected line is built from
    // localizedDescription().
    EXPECT_TRUE(log.contains("Download failed: " + listener->error->localizedDescription() + " (" +
                             Downloader::shortAddress(closed) + ")"))
        << listener->error->description();
    EXPECT_FALSE(FileManager::fileExists(destination));

    listener->error.reset();
    // A string that is not a URL still ends through the delegate, with kErrorBadURL.
    downloader->startDownload(video("no address"), destination);
    ASSERT_TRUE(ended());
    EXPECT_EQ(listener->error->code(), Downloader::kErrorBadURL);
}

// A 200 reply that is a page, not a video (a login page served where the
// video was), fails the download with that reason and keeps nothing.
TEST_F(DownloaderTest, AReplyThatIsAPageIsNoVideo) {
    // A file already at the destination lets the test show that a rejected reply leaves it as it
    // was.
    FileManager::writeData(destination, Data{'o', 'l', 'd'});
    downloader->startDownload(video(server.url("/login.mp4")), destination);
    ASSERT_TRUE(ended());
    EXPECT_FALSE(listener->finished);
    ASSERT_TRUE(listener->error);
    EXPECT_EQ(listener->error->code(), Downloader::kErrorNotVideo);
    EXPECT_EQ(listener->error->localizedDescription(),
              "The server sent a page (text/html), not a video.");
    EXPECT_EQ(FileManager::contentsOfFile(destination), (Data{'o', 'l', 'd'}));
    EXPECT_FALSE(FileManager::fileExists(destination + ".part"));
}

// The address a failure line names: its scheme, host and port and the last
// part of its path, so the reason before it is never cut off.
TEST(DownloaderAddressTest, AFailureNamesAShortAddress) {
    // A long path keeps only its last part behind "…", a short address stays whole, a last part
    // that is too long is cut to 39 characters plus "…", and text that is not a URL is returned
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"https://graph.social.test/files/videos/400002.mp4", "https://graph.social.test/…/400002.mp4"},
        {"http://127.0.0.1:8080/v.mp4", "http://127.0.0.1:8080/v.mp4"},
        {"https://h.test/a/b/" + std::string(100, 'x') + ".mp4", "https://h.test/…/" + std::string(39, 'x') + "…"},
        {"no address", "no address"},
    };
    for (const auto& [address, shortened] : cases) EXPECT_EQ(Downloader::shortAddress(address), shortened) << address;
}

TEST_F(DownloaderTest, AFileThatCannotBeFlushedToDiskIsAFailureAndKeepsTheOldFile) {
    // The file takes every byte but cannot flush them (as a disk that fails
    // underneath): the video is not done until its bytes are on disk.
    FileManager::writeData(destination, Data{'o', 'l', 'd'});
    // redirected makes the swap happen once, at the first progress report, when the ".part" file
    // is open.
    bool redirected = false;
    listener->onProgress = [&] {
        if (!redirected) redirected = test::redirectOpenFile(destination + ".part", "/dev/null");
    };
    downloader->startDownload(video(server.url("/video.mp4")), destination);
    ASSERT_TRUE(ended());
    EXPECT_TRUE(redirected);
    EXPECT_FALSE(listener->finished);
    ASSERT_TRUE(listener->error);
    EXPECT_EQ(listener->error->domain(), Downloader::kErrorDomain);
    EXPECT_EQ(listener->error->code(), Downloader::kErrorFile);
    // The flush failure leaves the earlier "old" contents in place rather than a partial video.
    EXPECT_EQ(FileManager::contentsOfFile(destination), std::optional<Data>(Data{'o', 'l', 'd'}));
    EXPECT_FALSE(FileManager::fileExists(destination + ".part"));
}

TEST_F(DownloaderTest, ACancelledDownloadTellsNothing) {
    downloader->startDownload(video(server.url("/video.mp4")), destination);
    // The download is cancelled before any pumping, so no callback has yet had a chance to run.
    downloader->cancelDownload();
    // pumpPending runs what is queued, so any delegate call the cancel failed to stop would show
    // up here.
    pumpPending();
    EXPECT_FALSE(listener->finished);
    EXPECT_FALSE(listener->error);
    EXPECT_TRUE(listener->progress.empty());
    EXPECT_FALSE(FileManager::fileExists(destination + ".part"));
}

}  // namespace
