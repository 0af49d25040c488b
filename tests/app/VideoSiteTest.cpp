/*
 * Tests how video sites are saved and loaded. A site is written to the site-list path and read
 * back, the default site is checked, and damaged or foreign archives must load as an empty list.
 * Document file names are screened, and an unreadable store is rebuilt from the videos already
 * downloaded into Documents. Every test reads and writes the one path given by siteListPath, so
 * each test writes the store it needs before reading it. The helper builds Video values that
 * differ only in title, url and local flag.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Utility.h"
#include "app/VideoSite.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UnreadableFile.h"
#include "platform/uikit/Bitmap.h"
#include "tests/app/AppTest.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

// Builds a video from the given title, url and local flag. The owner name is the same for every
// video, so a round trip only compares what the caller varies.
std::shared_ptr<Video> video(const std::string& title, const std::string& url, bool local) {
    auto v = std::make_shared<Video>();
    v->setTitle(title);
    v->setOwnerName(std::string("Robin Standin"));
    v->setUrl(url);
    v->setIsLocal(local);
    return v;
}

class VideoSiteTest : public test::AppTest {};

TEST_F(VideoSiteTest, TheStoreReadsBackWhatWasWritten) {
    auto site = VideoSite::defaultSite();
    site->setLastURL(std::nullopt);
    site->bookmarkList()->push_back(video("First", "https://www.social.test/video/video.php?v=1", false));
    site->bookmarkList()->push_back(video("Second", "https://www.social.test/video/video.php?v=2", false));
    // The third bookmark carries a 75 by 75 bitmap filled with one colour. Any pixel read back,
    // such as (5, 5) below, must equal that colour if the image survived the archive.
    auto withPicture = video("Third", "https://www.social.test/video/video.php?v=3", false);
    auto bitmap = Bitmap::make(75, 75);
    bitmap->fill({1, 2, 3, 255});
    withPicture->setImage(Image::imageWithBitmap(bitmap));
    site->bookmarkList()->push_back(withPicture);
    // A finished download is listed by bare file name and marked local. The pending entry keeps a
    // remote url but is also marked local.
    site->downloadList()->push_back(video("Done", "400021.mp4", true));
    site->pendingDownloadList()->push_back(video("Pending", "https://graph.social.test/files/videos/1.mp4", true));

    const std::string path = VideoSite::siteListPath();
    // saveSiteList takes a vector of sites, so one site in means exactly one site is expected
    // back.
    ASSERT_TRUE(VideoSite::saveSiteList({site}, path));
    auto sites = VideoSite::loadSiteList(path);
    ASSERT_EQ(sites.size(), 1u);
    const auto& back = sites[0];
    EXPECT_EQ(back->name(), site->name());
    EXPECT_EQ(back->url(), site->url());
    // lastURL was cleared before saving. Its absence must survive the round trip rather than fall
    // back to the url.
    EXPECT_FALSE(back->lastURL());
    // This test never sets urlWithVideo, so the expected value is the one the default site
    // carries.
    EXPECT_EQ(back->urlWithVideo(), std::optional<std::string>("social.test/video/video.php"));
    ASSERT_EQ(back->bookmarkList()->size(), 3u);
    EXPECT_EQ(back->bookmarkList()->at(0)->title(), std::optional<std::string>("First"));
    EXPECT_EQ(back->bookmarkList()->at(2)->title(), std::optional<std::string>("Third"));
    ASSERT_TRUE(back->bookmarkList()->at(2)->image());
    EXPECT_EQ(back->bookmarkList()->at(2)->image()->bitmap()->pixel(5, 5), (Bitmap::Pixel{1, 2, 3, 255}));
    ASSERT_EQ(back->downloadList()->size(), 1u);
    EXPECT_TRUE(back->downloadList()->at(0)->isLocal());
    ASSERT_EQ(back->pendingDownloadList()->size(), 1u);
}

TEST_F(VideoSiteTest, TheDefaultSiteSignsInOverHTTPS) {
    // The default site's lastURL starts equal to its sign-in url, and it has no bookmarks.
    auto site = VideoSite::defaultSite();
    EXPECT_EQ(site->name(), std::optional<std::string>("Facebook"));
    EXPECT_EQ(site->url(),
              std::optional<std::string>(
                  "https://web.social.test/login.php?next=https%3A%2F%2Fwww.social.test%2Fhome.php%3Fsk%3Dvideo"));
    EXPECT_EQ(site->lastURL(), site->url());
    EXPECT_TRUE(site->bookmarkList()->empty());
}

TEST_F(VideoSiteTest, ADamagedStoreIsNeverTrusted) {
    const std::string path = VideoSite::siteListPath();
    EXPECT_TRUE(VideoSite::loadSiteList(path).empty());  // no store yet
    ASSERT_TRUE(VideoSite::saveSiteList({VideoSite::defaultSite()}, path));
    auto bytes = *FileManager::contentsOfFile(path);
    // Cutting the file to half its size leaves it non-empty but truncated. The loader must reject
    // it outright rather than return whatever sites it managed to read.
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(FileManager::writeData(path, bytes));
    EXPECT_TRUE(VideoSite::loadSiteList(path).empty());
    // An archive of something else under the key.
    ASSERT_TRUE(Utility::saveFileToDiskKeyPath(Value::makeArray({Value("not a site")}), "SiteList", path));
    // The archive is well formed, but its array holds a string where sites belong. That too must
    // give an empty list, not a partial one.
    EXPECT_TRUE(VideoSite::loadSiteList(path).empty());
}

TEST_F(VideoSiteTest, OnlyPlainFileNamesAddressDocuments) {
    // A single plain name maps to the Documents directory, then "/", then the name.
    EXPECT_EQ(VideoSite::documentsPathForFileName(std::string("400021.mp4")),
              std::optional<std::string>(FileManager::documentsDirectory() + "/400021.mp4"));
    // The rejected names are the empty name, the current and parent directory, any name containing
    // a separator, and an absolute path. Streaming the name identifies which case failed.
    for (const char* bad : {"", ".", "..", "../x.mp4", "a/b.mp4", "/etc/passwd"})
        EXPECT_FALSE(VideoSite::documentsPathForFileName(std::string(bad))) << bad;
    // Having no name at all also yields no path.
    EXPECT_FALSE(VideoSite::documentsPathForFileName(std::nullopt));
}

// A store that cannot be read is set aside and announced; the videos that
// were downloaded into Documents are listed again in a new store, not left
// there unlisted.
TEST_F(VideoSiteTest, AnUnreadableStoreKeepsTheDownloadedVideosListed) {
    const std::string path = VideoSite::siteListPath();
    const std::string documents = FileManager::documentsDirectory();
    // Five files are seeded. Only the two complete .mp4 files are expected back. The ".part" file,
    // the dot-prefixed hidden file and the text file must stay unlisted.
    for (const char* name : {"400021.mp4", "400011.mp4", "400031.mp4.part", ".hidden.mp4", "notes.txt"})
        ASSERT_TRUE(FileManager::writeData(documents + "/" + name, Data(4, 'v')));
    // An empty file at the store path makes the store unreadable.
    ASSERT_TRUE(FileManager::writeData(path, Data{}));
    // The announced list keeps growing across tests. The count before the restore is kept so the
    // check below can expect exactly one more entry.
    const std::size_t before = UnreadableFile::announced().size();

    const auto sites = VideoSite::restoreSiteList(path);
    ASSERT_EQ(sites.size(), 1u);
    std::vector<std::string> listed;
    for (const auto& video : *sites[0]->downloadList()) {
        EXPECT_TRUE(video->isLocal());
        listed.push_back(video->url().value_or(""));
    }
    // The expected order is by file name (400011 before 400021), not the order in which the files
    // were written.
    EXPECT_EQ(listed, (std::vector<std::string>{"400011.mp4", "400021.mp4"}));
    EXPECT_TRUE(sites[0]->bookmarkList()->empty());
    // Written at once: the next launch lists them too.
    auto again = VideoSite::readSiteList(path);
    // readSiteList returns an optional list. Reading from disk here proves restoreSiteList wrote
    // the new store rather than keeping it only in memory.
    ASSERT_TRUE(again && again->size() == 1u);
    EXPECT_EQ(again->front()->downloadList()->size(), 2u);

    const auto announced = UnreadableFile::announced();
    ASSERT_EQ(announced.size(), before + 1);
    EXPECT_EQ(announced.back().path, path);
    // The unreadable file is moved aside, not deleted. movedTo names where it went, and a file
    // must exist there.
    ASSERT_TRUE(announced.back().movedTo);
    EXPECT_TRUE(FileManager::fileExists(*announced.back().movedTo));
    // The loss text gives the number of relisted videos, 2 here.
    EXPECT_EQ(announced.back().loss,
              "the bookmarks it listed are gone; the 2 videos downloaded into Documents are listed again by file name");
}

}  // namespace
