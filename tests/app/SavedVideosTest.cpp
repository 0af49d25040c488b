/*
 * Drives a video list controller over the three lists of a default site and checks what its table
 * shows and does. SetUp fills the pending, bookmark and download lists, and writes a small MP4
 * from StandinMedia into Documents for each download. It then hands the lists and an Owner
 * delegate to the controller and puts the controller under a navigation controller before calling
 * viewWillAppear. The tests act only through the table (tap, drag, delete, accessory) and read the
 * effects back from the site's lists, the files on disk, the delegate's records or the alert
 * registry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/VideoListViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/media/PhotoAlbum.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Window.h"
#include "tests/app/AppTest.h"
#include "tools/standin/StandinMedia.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

// Delegate that only records: the selected and cancelled videos in call order, and a count of
// list-change notices, so tests can assert how often each callback fired.
class Owner : public VideoListDelegate {
public:
    void didSelectVideoVideo(const std::shared_ptr<VideoListViewController>&,
                             const std::shared_ptr<Video>& video) override {
        selected.push_back(video);
    }
    void cancelDownloadVideo(const std::shared_ptr<VideoListViewController>&,
                             const std::shared_ptr<Video>& video) override {
        cancelled.push_back(video);
    }
    void videoListDidChangeLists(const std::shared_ptr<VideoListViewController>&) override { ++changes; }
    std::vector<std::shared_ptr<Video>> selected;
    std::vector<std::shared_ptr<Video>> cancelled;
    int changes = 0;
};

class SavedVideosTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        site = VideoSite::defaultSite();
        // Section 0 holds this single pending entry, section 1 the bookmarks B1 to B3, and section
        // 2 the downloads one.mp4 and two.mp4; every index path in the tests follows this layout.
        site->pendingDownloadList()->push_back(video("Coming", "https://graph.social.test/files/videos/9.mp4"));
        for (const char* title : {"B1", "B2", "B3"})
            site->bookmarkList()->push_back(
                video(title, std::string("https://www.social.test/video/video.php?v=") + title));
        // Each download's title and url are the bare file name, matching the file written under
        // Documents, so deleting and saving to the album have a real file to act on.
        for (const char* name : {"one.mp4", "two.mp4"}) {
            site->downloadList()->push_back(video(name, name));
            FileManager::writeData(FileManager::documentsDirectory() + "/" + name,
                                   Text::toData(standin::StandinMedia::mp4(name, 64, 16, 16)));
        }
        list = std::make_shared<VideoListViewController>();
        list->setBookmarkList(site->bookmarkList());
        list->setDownloadList(site->downloadList());
        list->setPendingDownloadList(site->pendingDownloadList());
        // Set before the view loads, so callbacks made while loading or appearing are recorded
        // too.
        list->setDelegate(owner);
        nav = std::make_shared<NavigationController>();
        nav->initWithRootViewController(list);
        // Touching view() loads the controller's views, so tableView() below returns the table the
        // tests drive.
        nav->view();
        list->tableView()->setFrame(Rect(0, 0, 320, 2000));  // every row on screen
        list->viewWillAppear(false);
    }
    static std::shared_ptr<Video> video(const std::string& title, const std::string& url) {
        auto v = std::make_shared<Video>();
        v->setTitle(title);
        v->setOwnerName(std::string("Robin Standin"));
        v->setUrl(url);
        return v;
    }
    std::vector<std::string> titles(const VideoList& videos) {
        std::vector<std::string> out;
        // A video without a title shows as an empty string, so the lists compare as plain string
        // vectors.
        for (const auto& v : videos) out.push_back(v->title().value_or(""));
        return out;
    }
    std::shared_ptr<TableView> table() { return list->tableView(); }

    std::shared_ptr<VideoSite> site;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<VideoListViewController> list;
    std::shared_ptr<NavigationController> nav;
};

TEST_F(SavedVideosTest, ThreeSectionsOfTheSiteLists) {
    EXPECT_EQ(list->title(), "Videos");
    ASSERT_EQ(table()->numberOfSections(), 3);
    EXPECT_EQ(table()->headerTitleForSection(0), std::optional<std::string>("Downloading..."));
    EXPECT_EQ(table()->headerTitleForSection(1), std::optional<std::string>("Bookmarked Videos"));
    EXPECT_EQ(table()->headerTitleForSection(2), std::optional<std::string>("Downloaded Videos"));
    EXPECT_EQ(table()->numberOfRowsInSection(1), 3);
    // Row 0 of section 2 is the first download, one.mp4; its cell carries an accessory view, used
    // below for the album, while bookmark cells have none.
    auto cell = table()->cellForRowAtIndexPath({2, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "one.mp4");
    EXPECT_EQ(cell->detailTextLabel()->text(), "Posted by: Robin Standin");
    EXPECT_TRUE(cell->accessoryView());
    EXPECT_FALSE(table()->cellForRowAtIndexPath({1, 0})->accessoryView());

    // Bookmarks and downloads go to the delegate; the pending row does not.
    EXPECT_TRUE(table()->tapRowAtIndexPath({1, 1}));
    // Its result is not checked; what matters is that no delegate call follows, so selected still
    // holds only B2.
    table()->tapRowAtIndexPath({0, 0});
    ASSERT_EQ(owner->selected.size(), 1u);
    EXPECT_EQ(owner->selected[0]->title(), std::optional<std::string>("B2"));
}

TEST_F(SavedVideosTest, RowsMoveWithinTheirOwnSection) {
    table()->setEditing(true);
    // Moving B1 from index 0 to index 2 within section 1 gives B2, B3, B1.
    EXPECT_TRUE(table()->dragRowFromIndexPathToIndexPath({1, 0}, {1, 2}));
    EXPECT_EQ(titles(*site->bookmarkList()), (std::vector<std::string>{"B2", "B3", "B1"}));
    // The owner hears of every move, so that it keeps the new order.
    EXPECT_EQ(owner->changes, 1);
    // Dragged into another section: downward stays at its section's end,
    // upward at its start.
    table()->dragRowFromIndexPathToIndexPath({1, 0}, {2, 1});
    // Dragging B2 down into section 2 leaves it at the end of the bookmarks: B3, B1, B2.
    EXPECT_EQ(titles(*site->bookmarkList()), (std::vector<std::string>{"B3", "B1", "B2"}));
    // Dragging two.mp4 up into section 0 leaves it first among the downloads, giving two.mp4,
    // one.mp4.
    table()->dragRowFromIndexPathToIndexPath({2, 1}, {0, 0});
    EXPECT_EQ(titles(*site->downloadList()), (std::vector<std::string>{"two.mp4", "one.mp4"}));
    EXPECT_FALSE(table()->dragRowFromIndexPathToIndexPath({0, 0}, {0, 0}));  // the pending row stays put
    // Three accepted drags give three notices; the refused drag of the pending row adds none.
    EXPECT_EQ(owner->changes, 3);
}

TEST_F(SavedVideosTest, DeletingNeverReachesOutsideDocuments) {
    table()->setEditing(true);
    // A download's file goes with its row.
    ASSERT_TRUE(table()->tapDeleteAtIndexPath({2, 0}));
    EXPECT_FALSE(FileManager::fileExists(FileManager::documentsDirectory() + "/one.mp4"));
    EXPECT_EQ(titles(*site->downloadList()), (std::vector<std::string>{"two.mp4"}));
    // The owner hears of the change once the entry is out of its list.
    EXPECT_EQ(owner->changes, 1);

    // Entries whose name is not one plain component are only dropped.
    const std::string outside = home().string() + "/keep.txt";
    ASSERT_TRUE(FileManager::writeData(outside, Text::toData("keep")));
    for (const char* bad : {"..", ".", "", "../keep.txt"}) {
        // Each bad name goes to the front of the downloads and the table is reloaded, so row 0 of
        // section 2 is that entry when it is deleted; afterwards Documents, two.mp4 and the file
        // in the home folder must all still exist.
        site->downloadList()->insert(site->downloadList()->begin(), video(bad, bad));
        list->refreshTableView();
        ASSERT_TRUE(table()->tapDeleteAtIndexPath({2, 0})) << bad;
        EXPECT_TRUE(FileManager::isDirectory(FileManager::documentsDirectory())) << bad;
        EXPECT_TRUE(FileManager::fileExists(FileManager::documentsDirectory() + "/two.mp4")) << bad;
        EXPECT_TRUE(FileManager::fileExists(outside)) << bad;
    }
    // All four bad entries were dropped, leaving only two.mp4.
    EXPECT_EQ(site->downloadList()->size(), 1u);

    // The last bookmark goes without animation, others fade.
    table()->tapDeleteAtIndexPath({1, 0});
    // With three bookmarks, the first two deletions fade and the third, which empties the section,
    // is not animated.
    EXPECT_EQ(table()->lastRowAnimation(), std::optional<TableView::RowAnimation>(TableView::RowAnimationFade));
    table()->tapDeleteAtIndexPath({1, 0});
    table()->tapDeleteAtIndexPath({1, 0});
    EXPECT_EQ(table()->lastRowAnimation(), std::optional<TableView::RowAnimation>(TableView::RowAnimationNone));
    EXPECT_TRUE(site->bookmarkList()->empty());

    // The pending row cancels the transfer first.
    table()->tapDeleteAtIndexPath({0, 0});
    // Deleting the pending row reports its video through cancelDownloadVideo, and the entry then
    // leaves the pending list.
    ASSERT_EQ(owner->cancelled.size(), 1u);
    EXPECT_EQ(owner->cancelled[0]->title(), std::optional<std::string>("Coming"));
    EXPECT_TRUE(site->pendingDownloadList()->empty());
    // One change for each row deleted: two downloads, three bookmarks and
    // the pending row.
    EXPECT_EQ(owner->changes, 1 + 4 + 3 + 1);
}

TEST_F(SavedVideosTest, DownloadsCopyIntoThePhotoAlbum) {
    // two.mp4 still holds the generated MP4, so the save finishes asynchronously with one file in
    // the album and no alert.
    EXPECT_TRUE(table()->tapAccessoryAtIndexPath({2, 1}));
    ASSERT_TRUE(pumpUntil([] { return PhotoAlbum::savedFiles().size() == 1; }));
    EXPECT_FALSE(AlertRegistry::topAlert());

    // A file the album cannot take changes nothing.
    FileManager::writeData(FileManager::documentsDirectory() + "/one.mp4", Text::toData("<html>error</html>"));
    table()->tapAccessoryAtIndexPath({2, 0});
    auto alert = AlertRegistry::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "Video cannot be saved to Photo Album because it is not compatible!");
    AlertRegistry::pressButtonAtIndex(0);
    // Lets any work queued by the button press run, so the album count is checked after it.
    pumpPending();
    EXPECT_EQ(PhotoAlbum::savedFiles().size(), 1u);

    // A failing album is reported.
    PhotoAlbum::injectFailure(
        Error::withDescription("PhotoAlbumErrorDomain", PhotoAlbum::kErrorWriteFailed, "Disk full"));
    // The injected error's description ends the alert's message, as the expected text shows.
    table()->tapAccessoryAtIndexPath({2, 1});
    ASSERT_TRUE(pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }));
    EXPECT_EQ(AlertRegistry::topAlert()->message(), "Error while saving video: Disk full");
}

}  // namespace
