/*
 * Drives the app's settings screen end to end under StandinAppTest, which supplies launch, the
 * root menu, pumping and a local server. Two helpers do the navigation: one opens the settings
 * from the menu's info button, the other finds a row by title through the settings reader and
 * scrolls it into view. The tests cover the HD switch deciding the next download's source, and the
 * share and recommendation-mail rows. They also cover the app's own link rows, which change with
 * the registered URL schemes, and the like widget's markup and layout. TearDown clears the share
 * hook because one test installs a hook that captures a local vector.
 */
#include <gtest/gtest.h>

#include "app/AppConfig.h"
#include "app/NeighbourServices.h"
#include "app/QRBCustomNavViewController.h"
#include "app/SettingViewController.h"
#include "app/settings/STPSToggleSwitchSpecifierViewCell.h"
#include "net/engine/BKNetworkOperation.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MailComposeViewController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/ScreenReader.h"
#include "platform/uikit/WebView.h"
#include "social/sdk/FBHosts.h"
#include "tests/app/StandinAppTest.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

class AppSettingsTest : public test::StandinAppTest {
protected:
    // The share hook captures a test's local vector by reference. Clearing it before the base
    // teardown keeps any later share from writing into a destroyed vector.
    void TearDown() override {
        NeighbourServices::setShareHook({});
        StandinAppTest::TearDown();
    }
    // Opens the settings from the root menu's info button.
    std::shared_ptr<SettingViewController> openSettings() {
        // A failed tap gives nullptr. So does any other shape than a custom nav controller,
        // presented modally by the menu, with the settings controller on top.
        if (!menu()->infoButton()->tap()) return nullptr;
        auto nav = std::dynamic_pointer_cast<QRBCustomNavViewController>(menu()->modalViewController());
        return nav ? std::dynamic_pointer_cast<SettingViewController>(nav->topViewController()) : nullptr;
    }
    // The row of the settings screen whose title is `text`, scrolled into view.
    std::optional<IndexPath> rowTitled(const std::string& text) {
        // This searches whichever settings controller the screen reader sees on top, so it also
        // works after the settings have been closed and opened again.
        auto settings = std::dynamic_pointer_cast<SettingViewController>(ScreenReader::topViewController());
        if (!settings) return std::nullopt;
        auto reader = settings->settingsReader();
        // Walks every section and row through the reader. The first specifier whose title equals
        // text wins.
        for (int section = 0; section < reader->numberOfSections(); ++section)
            for (int row = 0; row < reader->numberOfRowsForSection(section); ++row)
                if (reader->specifierForIndexPath(section, row)->title() == text) {
                    // The row is scrolled to the middle, without animation, so the cell lookups
                    // and taps that follow act on a row that is on screen.
                    settings->tableView()->scrollToRowAtIndexPathAtScrollPositionAnimated(
                        {section, row}, TableView::ScrollPositionMiddle, false);
                    return IndexPath{section, row};
                }
        // When no row matches, the test is marked as failed. A default IndexPath is still returned
        // instead of nullopt, so callers that dereference the result carry on with that index.
        ADD_FAILURE() << "no row " << text;
        return IndexPath{};
    }
};

TEST_F(AppSettingsTest, TheRootMenuOpensTheSettingsAndAHDChoiceReachesTheNextDownload) {
    storeSignIn();
    launch();
    auto settings = openSettings();
    ASSERT_TRUE(settings);
    // The app hides the settings kit's credits footer on its screen.
    EXPECT_FALSE(settings->showCreditsFooter());
    EXPECT_EQ(settings->title(), "Settings");
    auto shot = ScreenReader::read();
    EXPECT_EQ(shot.title, "Settings");
    ASSERT_FALSE(shot.sections.empty());
    // The switch's footer also says which downloads it governs.
    EXPECT_EQ(shot.sections[0].footer,
              "HD videos are larger and take longer to download. Applies to the video lists; the browser follows "
              "About's HD Video.");
    // The application's headers: three spaces, white bold 16.
    auto header = std::dynamic_pointer_cast<Label>(settings->tableView()->headerViewForSection(0));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->text(), "   Downloads");
    // The section header is a Label view, not a plain title, so its text and font size can be read
    // directly.
    EXPECT_EQ(header->font().pointSize(), 16);

    auto hdRow = rowTitled("Download HD");
    ASSERT_TRUE(hdRow);
    auto cell = std::dynamic_pointer_cast<STPSToggleSwitchSpecifierViewCell>(
        settings->tableView()->cellForRowAtIndexPath(*hdRow));
    ASSERT_TRUE(cell);
    // HD starts off. The tap writes true under downloadHD in the user defaults at once, before
    // Done is tapped.
    EXPECT_FALSE(cell->toggle()->isOn());
    ASSERT_TRUE(cell->toggle()->tap());
    EXPECT_TRUE(UserDefaults::standardUserDefaults()->boolForKey("downloadHD"));
    // Done dismisses the whole modal, so the menu is left with no modal controller.
    ASSERT_TRUE(settings->navigationItem()->rightBarButtonItem()->tap());  // Done
    EXPECT_EQ(menu()->modalViewController(), nullptr);

    auto video = std::make_shared<Video>();
    video->setVideoID("400021");
    // Both sources point at the local server's graph host. With HD on, the queued operation must
    // request srcHD.
    video->setSrc(server->baseURL(standin::StandinHost::Graph) + "files/videos/400021.mp4");
    video->setSrcHD(server->baseURL(standin::StandinHost::Graph) + "files/videos/400021_hd.mp4");
    ASSERT_TRUE(menu()->downloadVideo(video));
    EXPECT_EQ(menu()->downloadList().back()->operation->url(), *video->srcHD());

    // Off again: the next download takes the standard source.
    settings = openSettings();
    ASSERT_TRUE(settings);
    cell = std::dynamic_pointer_cast<STPSToggleSwitchSpecifierViewCell>(
        settings->tableView()->cellForRowAtIndexPath(*hdRow));
    EXPECT_TRUE(cell->toggle()->isOn());
    ASSERT_TRUE(cell->toggle()->tap());
    EXPECT_FALSE(UserDefaults::standardUserDefaults()->boolForKey("downloadHD"));
    // The copy keeps both sources and only changes the id, giving a second download from the same
    // two urls.
    auto other = std::make_shared<Video>(*video);
    other->setVideoID("400011");
    ASSERT_TRUE(menu()->downloadVideo(other));
    EXPECT_EQ(menu()->downloadList().back()->operation->url(), *video->src());
}

TEST_F(AppSettingsTest, ShareButtonsAndTheRecommendationMailGoToTheRootMenu) {
    storeSignIn();
    launch();
    std::vector<std::pair<std::string, std::string>> shared;
    // The hook records each share's absolute url and title in place of the real share.
    NeighbourServices::setShareHook(
        [&](const URL& url, const std::string& title) { shared.emplace_back(url.absoluteString(), title); });
    auto settings = openSettings();
    ASSERT_TRUE(settings);
    auto table = settings->tableView();

    ASSERT_TRUE(table->tapRowAtIndexPath(*rowTitled("Share on Twitter")));
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].first, AppConfig::current().storeLink);
    // The title must contain the app's hashtag.
    EXPECT_NE(shared[0].second.find("#movara"), std::string::npos);

    ASSERT_TRUE(table->tapRowAtIndexPath(*rowTitled("Share on Facebook")));
    // The second share row reaches the server asynchronously. The loop pumps until the server has
    // seen a request to either dialog path, giving up after the limit of 10.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return !server->requestsTo("/dialog/feed").empty() || !server->requestsTo("/dialog/stream.publish").empty();
        },
        10));

    ASSERT_TRUE(table->tapRowAtIndexPath(*rowTitled("Tell a Friend")));
    auto composer = MailComposeViewController::openComposers();
    ASSERT_FALSE(composer.empty());
    EXPECT_EQ(composer.back()->message().subject, "Watch Facebook videos with Movara");
    EXPECT_TRUE(composer.back()->message().isHTML);
    // The body must equal the menu's mailComposeBody, so the menu is the source of the mail text.
    EXPECT_EQ(composer.back()->message().body, *menu()->mailComposeBody());
    // Cancelling closes the composer so that it does not stay open after this test.
    composer.back()->cancel();
}

TEST_F(AppSettingsTest, TheApplicationsOwnRowsOpenWhatTheyShould) {
    // Launched without a stored sign-in, since none of these rows needs one.
    launch();
    auto settings = openSettings();
    ASSERT_TRUE(settings);
    auto table = settings->tableView();
    auto app = Application::sharedApplication();

    // No microblog client: the mobile web profile. The network's app: its page.
    app->registerURLSchemeHandler("fb", [](const URL&) { return true; });
    ASSERT_TRUE(table->tapRowAtIndexPath(*rowTitled("Movara on Twitter")));
    EXPECT_EQ(app->openedURLs().back().absoluteString(),
              "http://" + AppConfig::current().microblogMobileHost + "/movaraapp");
    ASSERT_TRUE(table->tapRowAtIndexPath(*rowTitled("Movara on Facebook")));
    EXPECT_EQ(app->openedURLs().back().absoluteString(), "fb://page/210849718975311");
    // Without the network's app: its web page.
    app->unregisterURLScheme("fb");
    // With the scheme gone, the same row opens the network's https page on its current web host.
    ASSERT_TRUE(table->tapRowAtIndexPath(*rowTitled("Movara on Facebook")));
    EXPECT_EQ(app->openedURLs().back().absoluteString(),
              "https://" + FBHosts::current().web + "/apps/application.php?id=210849718975311");
    // The first client installed takes the account.
    app->registerURLSchemeHandler("twit", [](const URL&) { return true; });
    app->registerURLSchemeHandler("echofon", [](const URL&) { return true; });
    ASSERT_TRUE(table->tapRowAtIndexPath(*rowTitled("Movara on Twitter")));
    EXPECT_EQ(app->openedURLs().back().absoluteString(), "twit:///user?screen_name=movaraapp");

    ASSERT_TRUE(table->tapRowAtIndexPath(*rowTitled("Movara on the Web")));
    EXPECT_EQ(app->openedURLs().back().absoluteString(), "https://www.clipora.test/");
    auto other = rowTitled("Video Browser");
    ASSERT_TRUE(other);
    EXPECT_EQ(table->cellForRowAtIndexPath(*other)->detailTextLabel()->text(), "Find and save videos on the web");
    // This row is taller than the default, 60 points by the table delegate. The dereference relies
    // on the delegate giving a height for it.
    EXPECT_EQ(*table->delegate()->tableViewHeightForRowAtIndexPath(table, *other), 60.0f);
}

TEST_F(AppSettingsTest, TheLikeWidgetFitsItsCell) {
    // With a cell width of 300, the iframe is expected at 280, which is 20 less. Query separators
    // appear entity-escaped as &amp;.
    const std::string html = SettingViewController::likeWidgetHTML("movara", 300);
    EXPECT_NE(html.find("width=280&amp;show_faces=true"), std::string::npos) << html;
    EXPECT_NE(html.find("/plugins/like.php?href=" + FBHosts::current().web + "%2Fmovara&amp;send=false"),
              std::string::npos)
        << html;
    // rfind at position 0 tests that the html starts with this prefix.
    EXPECT_EQ(html.rfind("<HTML><BODY><iframe src=\"http://", 0), 0u);
    EXPECT_NE(html.find("width:280px; height:100px;\" allowTransparency=\"true\""), std::string::npos);

    launch();
    auto settings = openSettings();
    ASSERT_TRUE(settings);
    auto table = settings->tableView();
    std::optional<IndexPath> like;
    // Scans section 1 for the specifier typed kFacebookLike. The loop does not stop early, so the
    // last match wins.
    for (int row = 0; row < table->numberOfRowsInSection(1); ++row)
        if (settings->settingsReader()->specifierForIndexPath(1, row)->type() == SettingViewController::kFacebookLike)
            like = IndexPath{1, row};
    ASSERT_TRUE(like);
    // 120 is the 100-point widget plus a 10-point margin above and below, matching the frame
    // Rect(10, 10, width - 20, 100) checked below.
    EXPECT_EQ(*table->delegate()->tableViewHeightForRowAtIndexPath(table, *like), 120.0f);
    // Asks the data source for a cell directly, so the web view's frame is read off a freshly
    // configured cell.
    auto cell = table->dataSource()->tableViewCellForRowAtIndexPath(table, *like);
    auto web = std::dynamic_pointer_cast<WebView>(cell->viewWithTag(SettingViewController::kLikeWebViewTag));
    ASSERT_TRUE(web);
    const float width = cell->frame().size.width;
    EXPECT_EQ(web->frame(), Rect(10, 10, width - 20, 100));
    // A tap on the widget's row does nothing, not even deselect it.
    const auto opened = Application::sharedApplication()->openedURLs().size();
    table->tapRowAtIndexPath(*like);
    EXPECT_EQ(table->indexPathForSelectedRow(), like);
    EXPECT_EQ(Application::sharedApplication()->openedURLs().size(), opened);
}

}  // namespace
