// What the device program tells under the screen of files it could not
// save or read: every command's failures, a file saved again, the files
// still unsaved at the end, stores set aside, and without a log why a
// download failed.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/DownloadFailure.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileWriteFailure.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UnreadableFile.h"
#include "tests/support/TestHome.h"
#include "tools/clipora/FailureNotice.h"

namespace clipora::test {
namespace {

using device::FailureNotice;
namespace fs = std::filesystem;

class FailureNoticeTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        notice = FailureNotice::create(home().string());
        drawnAndAnswered();  // stores set aside by earlier tests of this process
    }
    // The screen is drawn, then a command answers it.
    std::string drawnAndAnswered() {
        const std::string text = notice->text();
        notice->drawn();
        notice->acknowledge();
        return text;
    }
    fs::path blocked() const { return home() / "Blocked"; }
    bool write(const std::string& name) {
        return platform::FileManager::writeData(blocked() / name, platform::Data{'x'});
    }
    std::shared_ptr<FailureNotice> notice;
};

// A file that fails is told at each command that made it fail; written
// again, it is told once as saved; at the end every file whose last write
// failed is listed, whole, and no other.
TEST_F(FailureNoticeTest, EachCommandsFailuresAreToldAndSoIsAFileSavedAgain) {
    ASSERT_TRUE(platform::FileManager::createFile(blocked()));
    EXPECT_FALSE(write("SiteList"));
    EXPECT_FALSE(write("SiteList"));
    EXPECT_EQ(drawnAndAnswered(), "  <Not saved: Blocked/SiteList (Not a directory)>\n");
    EXPECT_EQ(drawnAndAnswered(), "");
    // The next command's failure of the same file.
    EXPECT_FALSE(write("SiteList"));
    EXPECT_FALSE(write("DownloadList"));
    EXPECT_EQ(drawnAndAnswered(),
              "  <Not saved: Blocked/SiteList (Not a directory)>\n  <Not saved: Blocked/DownloadList (Not a "
              "directory)>\n");

    ASSERT_TRUE(platform::FileManager::removeItem(blocked()));
    fs::create_directories(blocked());
    EXPECT_TRUE(write("SiteList"));
    EXPECT_TRUE(write("SiteList"));
    EXPECT_TRUE(write("Other"));
    EXPECT_EQ(drawnAndAnswered(), "  <Saved again: Blocked/SiteList>\n");
    // Written into an unreadable place again at the end.
    std::filesystem::remove_all(blocked());
    ASSERT_TRUE(platform::FileManager::createFile(blocked()));
    EXPECT_FALSE(write("Last"));
    EXPECT_EQ(notice->endOfRunText(),
              "  <Not saved: Blocked/DownloadList (Not a directory)>\n  <Not saved: Blocked/Last (Not a directory)>\n");
}

// A store set aside is told once, also one announced before the program
// looked, with where it went and what it means.
TEST_F(FailureNoticeTest, AStoreSetAsideIsToldOnceWithWhatItMeans) {
    const std::string home = this->home().string();
    platform::UnreadableFile::post({home + "/Library/Preferences/Clipora.plist",
                                    home + "/Library/Preferences/Clipora.plist.unreadable-7", ""});
    auto later = FailureNotice::create(home);
    platform::UnreadableFile::post({home + "/Documents/SiteList", std::nullopt, "the bookmarks it listed are gone"});
    const std::string text = later->text();
    EXPECT_NE(text.find("  <Could not read Library/Preferences/Clipora.plist: moved aside as "
                        "Library/Preferences/Clipora.plist.unreadable-7; the settings it kept are back to their "
                        "defaults, and you are signed out>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  <Could not read Documents/SiteList, nor move it aside; the bookmarks it listed are gone>\n"),
              std::string::npos)
        << text;
    later->drawn();
    later->acknowledge();
    EXPECT_EQ(later->text(), "");
}

// Why a download failed is told on the screen as well as in the log; other
// log lines are not. A long title is cut as screen texts are, the reason
// after it never: the album's full-disk notice ends with "device.".
TEST_F(FailureNoticeTest, WhyADownloadFailedIsToldOnTheScreen) {
    std::string kept;
    auto previous = platform::Log::setSink([&kept](const std::string& message) { kept += message + "\n"; });
    notice->tellFailuresOnTheScreen();
    const std::string full =
        "the photo album did not take it: The video could not be written to the album: No space left on device.";
    DownloadFailure::announce("Birthday", "Error Domain=NSURLErrorDomain Code=-1004 \"refused\"");
    platform::Log::write("Something else");
    DownloadFailure::announce("Blair plays piano", full);
    DownloadFailure::announce(std::string(300, 'x'), full);
    const std::string text = notice->text();
    platform::Log::setSink(previous);
    EXPECT_NE(text.find("  <Download failed: Birthday: Error Domain=NSURLErrorDomain Code=-1004 \"refused\">\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Something else"), std::string::npos) << text;
    EXPECT_NE(text.find("  <Download failed: Blair plays piano: " + full + ">\n"), std::string::npos) << text;
    EXPECT_NE(text.find("… [180 more characters]: " + full + ">\n"), std::string::npos) << text;
    // The log has every line, whole.
    EXPECT_NE(kept.find("Something else"), std::string::npos);
    EXPECT_NE(kept.find("Download failed: Birthday: Error"), std::string::npos);
    EXPECT_NE(kept.find("Download failed: " + std::string(300, 'x') + ": " + full), std::string::npos);
}

}  // namespace
}  // namespace clipora::test
