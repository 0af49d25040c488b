#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AboutViewController.h"
#include "app/CinevueViewController.h"
#include "app/LimitedFetch.h"
#include "app/UnavailableAction.h"
#include "app/VideoListViewController.h"
#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/ActionSheet.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ScreenReader.h"
#include "platform/media/TweetComposeViewController.h"
#include "tests/app/StandinAppTest.h"
#include "tools/standin/StandinRules.h"

using namespace clipora;
using namespace clipora::platform;
using standin::StandinHost;
using standin::StandinKnob;

namespace {

class BrowserTest : public test::StandinAppTest {
protected:
    void SetUp() override {
        StandinAppTest::SetUp();
        auto login = *URL::fromString(server->baseURL(StandinHost::Login));
        auto storage = HTTPCookieStorage::sharedHTTPCookieStorage();
        for (const auto& value : server->signIn("100001"))
            storage->setCookie(HTTPCookie::cookieFromSetCookieValue(value, login));
    }
    void TearDown() override {
        browser.reset();
        StandinAppTest::TearDown();
    }
    void open() {
        browser = std::make_shared<CinevueViewController>();
        browser->view();
        ASSERT_TRUE(pageIs("home.php?sk=video"));
    }
    // Until the page is shown and the screen has handled its end (the
    // screen's last act is its link script).
    bool pageIs(const std::string& part) {
        const std::size_t before = browser->webView() ? browser->webView()->evaluatedScripts().size() : 0;
        return pumpUntil(
            [&] {
                auto web = browser->webView();
                auto page = web->mainDocumentURL();
                return !web->isLoading() && page && page->absoluteString().find(part) != std::string::npos &&
                       web->evaluatedScripts().size() > before &&
                       web->evaluatedScripts().back() == "Quorbel_ModifyLinkTargets()";
            },
            10);
    }
    void choose(const std::string& title) {
        browser->add();
        auto sheet = AlertRegistry::topActionSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(sheet->pressButtonWithTitle(title));
    }
    std::string alertMessage() {
        auto alert = AlertRegistry::topAlert();
        if (!alert) return {};
        std::string message = alert->message();
        AlertRegistry::pressButtonAtIndex(0);
        return message;
    }
    // A new browser, as the next launch makes it, read from the stores on
    // disk, its first page shown.
    void relaunch(const std::string& page) {
        browser.reset();
        UserDefaults::resetStandardUserDefaults();
        browser = std::make_shared<CinevueViewController>();
        browser->view();
        ASSERT_TRUE(pageIs(page));
    }
    static std::vector<std::string> filesAsideOf(const std::string& path) {
        std::vector<std::string> found;
        const std::filesystem::path store(path);
        for (const auto& entry : std::filesystem::directory_iterator(store.parent_path()))
            if (entry.path().filename().string().starts_with(store.filename().string() + ".unreadable-"))
                found.push_back(entry.path().string());
        return found;
    }
    void openVideo(const std::string& vid) {
        browser->openURL(*URL::fromString(server->baseURL(StandinHost::Www) + "video/video.php?v=" + vid));
        ASSERT_TRUE(pageIs("v=" + vid));
        // The page is read for its video off the main thread.
        ASSERT_TRUE(pumpUntil([&] { return browser->currentVideo() != nullptr; }, 10));
    }
    // Bookmarks the video shown; its picture is fetched off the main thread
    // and the bookmark joins the list when it is back.
    void bookmarkShownVideo() {
        auto marks = browser->currentSite()->bookmarkList();
        const std::size_t before = marks->size();
        choose("Bookmark Video");
        ASSERT_TRUE(pumpUntil([&] { return marks->size() == before + 1; }, 10));
    }

    std::shared_ptr<CinevueViewController> browser;
};

TEST_F(BrowserTest, AVideoPageIsRecognisedFromTheSignedInHome) {
    open();
    auto site = browser->currentSite();
    EXPECT_EQ(site->name(), std::optional<std::string>("Facebook"));
    EXPECT_FALSE(browser->addButton()->isEnabled());
    // Links that open a new window were made to open in the page.
    ASSERT_TRUE(pumpUntil([&] {
        auto all = browser->webView()->links();
        return !all.empty() &&
               std::none_of(all.begin(), all.end(), [](const auto& l) { return WebView::opensNewWindow(l); });
    }));
    auto links = browser->webView()->links();
    ASSERT_GE(links.size(), 2u);
    for (const auto& link : links) EXPECT_FALSE(WebView::opensNewWindow(link)) << link.href;
    ASSERT_TRUE(browser->webView()->tapLinkAtIndex(1));
    ASSERT_TRUE(pageIs("video/video.php"));
    EXPECT_TRUE(browser->addButton()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return browser->currentVideo() != nullptr; }, 10));
    auto video = browser->currentVideo();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->ownerName(), std::optional<std::string>("Robin Standin"));
    // The picture's address came with the page's own escapes.
    ASSERT_TRUE(video->thumbnailLink());
    EXPECT_EQ(video->thumbnailLink()->rfind(server->baseURL(StandinHost::Graph) + "files/thumbs/", 0), 0u);
    ASSERT_TRUE(video->url());
    EXPECT_NE(video->url()->find(".mp4"), std::string::npos);
    EXPECT_EQ(video->url()->find("_hd"), std::string::npos);

    // With the HD switch on, the high-quality source is taken.
    UserDefaults::standardUserDefaults()->setBool(true, AboutViewController::kHDVideoKey);
    browser->webView()->reload();
    ASSERT_TRUE(pumpUntil([&] { return browser->currentVideo() && browser->currentVideo() != video; }, 10));
    EXPECT_NE(browser->currentVideo()->url()->find("_hd.mp4"), std::string::npos);
}

// A video page the server answered with an error status is the server's
// failure: the screen says so, the log keeps it, and the + menu, whose
// every choice acts on the page's video, is not offered. The page answered
// again as it should offers it again.
TEST_F(BrowserTest, APageAnsweredWithAnErrorStatusIsToldAndOffersNoVideoChoices) {
    open();
    std::vector<std::string> logged;
    auto previous = Log::setSink([&logged](const std::string& line) { logged.push_back(line); });
    std::string problem;
    auto rules = standin::StandinRules::parse(
        "GET /video/video.php status=503 title=Error text=\"Service unavailable\" times=1", &problem);
    ASSERT_TRUE(rules) << problem;
    standin::StandinRules::apply(*server, *rules);
    browser->openURL(*URL::fromString(server->baseURL(StandinHost::Www) + "video/video.php?v=400021"));
    const bool shown = pageIs("v=400021");
    Log::setSink(previous);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(browser->addButton()->isEnabled());
    EXPECT_FALSE(browser->currentVideo());
    ASSERT_TRUE(browser->errorLabel()->showsError());
    EXPECT_EQ(browser->errorLabel()->text(),
              "The page could not be loaded: The server answered with HTTP status 503 (service unavailable).");
    EXPECT_NE(std::find_if(logged.begin(), logged.end(),
                           [](const std::string& line) {
                               return line.starts_with("Page not loaded: ") &&
                                      line.ends_with("v=400021: The server answered with HTTP status 503 "
                                                     "(service unavailable)");
                           }),
              logged.end())
        << ::testing::PrintToString(logged);

    browser->webView()->reload();
    ASSERT_TRUE(pageIs("v=400021"));
    EXPECT_TRUE(browser->addButton()->isEnabled());
    EXPECT_FALSE(browser->errorLabel()->showsError());
    ASSERT_TRUE(pumpUntil([&] { return browser->currentVideo() != nullptr; }, 10));
}

TEST_F(BrowserTest, BookmarksAndDownloadsLandInTheSavedVideosScreen) {
    open();
    openVideo("400001");
    bookmarkShownVideo();
    auto site = browser->currentSite();
    ASSERT_EQ(site->bookmarkList()->size(), 1u);
    auto mark = site->bookmarkList()->front();
    EXPECT_EQ(mark->title(), std::optional<std::string>("Robin at the beach"));
    ASSERT_TRUE(mark->image());
    EXPECT_EQ(mark->image()->size().width, 75);
    choose("Bookmark Video");
    EXPECT_EQ(alertMessage(), CinevueViewController::kAlreadyBookmarked);

    choose("Download Video");
    ASSERT_TRUE(pumpUntil([&] { return site->downloadList()->size() == 1; }, 15));
    EXPECT_TRUE(site->pendingDownloadList()->empty());
    EXPECT_EQ(site->downloadList()->front()->url(), std::optional<std::string>("400001.mp4"));
    EXPECT_TRUE(site->downloadList()->front()->image());
    EXPECT_TRUE(FileManager::fileExists(FileManager::documentsDirectory() + "/400001.mp4"));
    EXPECT_NE(browser->percentDownload()->title().find("mb"), std::string::npos);
    choose("Download Video");
    ASSERT_TRUE(pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }));
    EXPECT_EQ(alertMessage(), CinevueViewController::kAlreadyDownloaded);

    browser->bookmark();
    auto list = std::dynamic_pointer_cast<VideoListViewController>(browser->listNavController()->topViewController());
    ASSERT_TRUE(list);
    list->view();
    list->viewWillAppear(false);
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(VideoListViewController::SectionBookmarks), 1);
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(VideoListViewController::SectionDownloads), 1);

    // Saved, and read back by the next browser.
    browser->saveAllData();
    auto stored = VideoSite::loadSiteList(VideoSite::siteListPath());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->downloadList()->size(), 1u);
    EXPECT_NE(stored[0]->lastURL().value_or("").find("v=400001"), std::string::npos);
}

// What the user would not want to lose is in the store as soon as it
// happens, not only when the application terminates: a process that is
// killed keeps it. Each step is read back from the file alone.
TEST_F(BrowserTest, EveryChangeToTheSavedVideosIsWrittenWhenItHappens) {
    auto stored = [] {
        auto sites = VideoSite::loadSiteList(VideoSite::siteListPath());
        return sites.empty() ? std::make_shared<VideoSite>() : sites.front();
    };
    auto urls = [](const VideoList& list) {
        std::vector<std::string> out;
        for (const auto& video : list) out.push_back(video->url().value_or(""));
        return out;
    };
    open();
    auto site = browser->currentSite();
    openVideo("400001");
    bookmarkShownVideo();
    ASSERT_EQ(stored()->bookmarkList()->size(), 1u);
    EXPECT_NE(stored()->bookmarkList()->front()->url().value_or("").find("v=400001"), std::string::npos);

    // A download under way is kept too (the next launch resumes it) ...
    server->setKnob("/files/videos/400002.mp4", holdKnob());
    openVideo("400002");
    choose("Download Video");
    ASSERT_TRUE(pumpUntil([&] { return site->pendingDownloadList()->size() == 1; }, 15));
    EXPECT_EQ(stored()->pendingDownloadList()->size(), 1u);
    // ... and so is its deletion in the saved videos screen.
    browser->bookmark();
    auto list = std::dynamic_pointer_cast<VideoListViewController>(browser->listNavController()->topViewController());
    ASSERT_TRUE(list);
    list->view();
    list->tableView()->setFrame(Rect(0, 0, 320, 2000));  // every row on screen
    list->viewWillAppear(false);
    list->tableView()->setEditing(true);
    ASSERT_TRUE(list->tableView()->tapDeleteAtIndexPath({VideoListViewController::SectionPending, 0}));
    EXPECT_TRUE(stored()->pendingDownloadList()->empty());
    server->releaseHeld();

    // A finished download.
    openVideo("400001");
    choose("Download Video");
    ASSERT_TRUE(pumpUntil([&] { return site->downloadList()->size() == 1; }, 15));
    EXPECT_EQ(urls(*stored()->downloadList()), std::vector<std::string>{"400001.mp4"});
    EXPECT_TRUE(stored()->pendingDownloadList()->empty());

    // A failed one leaves the store without its entry.
    server->setKnob("/files/videos/400002.mp4", statusKnob(404));
    openVideo("400002");
    choose("Download Video");
    ASSERT_TRUE(pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }, 15));
    EXPECT_EQ(alertMessage(), CinevueViewController::kDownloadFailed);
    EXPECT_TRUE(stored()->pendingDownloadList()->empty());
    EXPECT_EQ(stored()->downloadList()->size(), 1u);

    // Deleted bookmarks and downloads are gone from the store at once.
    list->refreshTableView();
    ASSERT_TRUE(list->tableView()->tapDeleteAtIndexPath({VideoListViewController::SectionBookmarks, 0}));
    EXPECT_TRUE(stored()->bookmarkList()->empty());
    EXPECT_EQ(stored()->downloadList()->size(), 1u);
    ASSERT_TRUE(list->tableView()->tapDeleteAtIndexPath({VideoListViewController::SectionDownloads, 0}));
    EXPECT_TRUE(stored()->downloadList()->empty());
}

// A choice of + made while the page's video is still being read waits for
// the read; a user who closes the browser meanwhile has left that page, and
// nothing of the choice comes after them over the root menu: no player, no
// mail composer, no tweet sheet.
TEST_F(BrowserTest, AChoiceWaitingForThePageIsDroppedWhenTheBrowserCloses) {
    launch();
    for (const char* choice : {"Watch Video", "Share via Email", "Tweet Video"}) {
        SCOPED_TRACE(choice);
        delegate->showBrowser();
        browser = delegate->browser();
        ASSERT_TRUE(browser);
        ASSERT_EQ(ScreenReader::topViewController(), browser);
        ASSERT_TRUE(pumpUntil([&] { return browser->webView() && !browser->webView()->isLoading(); }, 10));
        // The page's load goes through; its read for the video, which
        // starts once the page is shown, is held.
        server->setKnob("/video/video.php", holdKnob());
        browser->openURL(*URL::fromString(server->baseURL(StandinHost::Www) + "video/video.php?v=400001"));
        ASSERT_TRUE(pumpUntil(
            [&] {
                if (!browser->webView()->isLoading() && browser->addButton()->isEnabled()) return true;
                if (server->heldCount() > 0) server->releaseHeld();
                return false;
            },
            10));
        ASSERT_TRUE(pumpUntil([&] { return server->heldCount() == 1; }, 10));
        ASSERT_FALSE(browser->currentVideo());
        choose(choice);
        delegate->navController()->dismissModalViewControllerAnimated(false);
        ASSERT_EQ(ScreenReader::topViewController(), menu());
        // A page load still under way when the browser closed ends there and
        // reads its video again, held like the first read: the page's video
        // arrives once every held read is let go.
        ASSERT_TRUE(pumpUntil(
            [&] {
                if (server->heldCount() > 0) server->releaseHeld();
                return browser->currentVideo() != nullptr;
            },
            10));
        pumpPending();
        EXPECT_EQ(ScreenReader::topViewController(), menu());
        EXPECT_FALSE(browser->modalViewController());
        EXPECT_FALSE(AlertRegistry::topAlert());
        EXPECT_TRUE(TweetComposeViewController::sentTweets().empty());
    }
    // Come back, the page's video is there and + acts on it at once.
    delegate->showBrowser();
    choose("Watch Video");
    EXPECT_TRUE(browser->modalViewController());
}

// The saved list is the user's: the first session's store is kept at the
// second launch and at every one after, also when the preferences that
// would say this version wrote it are damaged.
TEST_F(BrowserTest, TheSavedListSurvivesRelaunchesAndDamagedPreferences) {
    open();
    openVideo("400001");
    bookmarkShownVideo();
    choose("Download Video");
    auto site = browser->currentSite();
    ASSERT_TRUE(pumpUntil([&] { return site->downloadList()->size() == 1; }, 15));
    browser->saveAllData();

    auto expectListKept = [&](const char* when) {
        auto kept = browser->currentSite();
        ASSERT_EQ(kept->bookmarkList()->size(), 1u) << when;
        EXPECT_EQ(kept->bookmarkList()->front()->title(), std::optional<std::string>("Robin at the beach")) << when;
        ASSERT_EQ(kept->downloadList()->size(), 1u) << when;
        EXPECT_EQ(kept->downloadList()->front()->url(), std::optional<std::string>("400001.mp4")) << when;
        EXPECT_TRUE(filesAsideOf(VideoSite::siteListPath()).empty()) << when;
    };
    relaunch("v=400001");
    expectListKept("second launch");
    browser->saveAllData();
    relaunch("v=400001");
    expectListKept("third launch");
    browser->saveAllData();

    const std::string preferences = UserDefaults::standardUserDefaults()->filePath();
    browser.reset();
    std::filesystem::resize_file(preferences, 100);
    UserDefaults::resetStandardUserDefaults();
    ASSERT_FALSE(UserDefaults::standardUserDefaults()->boolForKey(CinevueViewController::kDeleteYetKey));
    relaunch("v=400001");
    expectListKept("after damaged preferences");
    EXPECT_TRUE(FileManager::fileExists(FileManager::documentsDirectory() + "/400001.mp4"));
}

// A store that cannot be read is moved aside, its bytes kept, and the user
// starts with an empty list; the next save writes a new store beside it.
TEST_F(BrowserTest, ADamagedStoreIsMovedAsideAndTheListStartsEmpty) {
    const std::string path = VideoSite::siteListPath();
    auto stored = VideoSite::defaultSite();
    auto mark = std::make_shared<Video>();
    mark->setTitle(std::string("Kept somewhere"));
    stored->bookmarkList()->push_back(mark);
    for (const bool deleteYet : {false, true}) {
        SCOPED_TRACE(deleteYet ? "DeleteYet YES" : "DeleteYet NO");
        for (const auto& aside : filesAsideOf(path)) FileManager::removeItem(aside);
        ASSERT_TRUE(VideoSite::saveSiteList({stored}, path));
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
        const auto damaged = FileManager::contentsOfFile(path);
        ASSERT_TRUE(damaged);
        UserDefaults::standardUserDefaults()->setBool(deleteYet, CinevueViewController::kDeleteYetKey);

        relaunch("home.php?sk=video");
        auto site = browser->currentSite();
        EXPECT_EQ(site->name(), std::optional<std::string>("Facebook"));
        EXPECT_TRUE(site->bookmarkList()->empty());
        EXPECT_TRUE(site->downloadList()->empty());
        const auto aside = filesAsideOf(path);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(FileManager::contentsOfFile(aside.front()), damaged);

        browser->saveAllData();
        EXPECT_EQ(VideoSite::loadSiteList(path).size(), 1u);
        EXPECT_EQ(FileManager::contentsOfFile(aside.front()), damaged);
    }
}

TEST_F(BrowserTest, AFailedDownloadIsReportedAndDoesNotBlockTheNext) {
    server->setKnob("/files/videos/400002.mp4", statusKnob(404));
    open();
    openVideo("400002");
    choose("Download Video");
    ASSERT_TRUE(pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }, 15));
    EXPECT_EQ(alertMessage(), CinevueViewController::kDownloadFailed);
    auto site = browser->currentSite();
    EXPECT_TRUE(site->pendingDownloadList()->empty());
    EXPECT_TRUE(site->downloadList()->empty());
    EXPECT_FALSE(FileManager::fileExists(FileManager::documentsDirectory() + "/400002.mp4"));

    openVideo("400001");
    choose("Download Video");
    ASSERT_TRUE(pumpUntil([&] { return site->downloadList()->size() == 1; }, 15)) << alertMessage();
    EXPECT_FALSE(AlertRegistry::topAlert());

    // One at a time: a second download while one is being prepared waits.
    openVideo("400002");
    server->setKnob("/files/thumbs/*", holdKnob());
    choose("Download Video");
    choose("Download Video");
    EXPECT_EQ(alertMessage(), CinevueViewController::kBusyDownloading);
    server->releaseHeld();
}

// Nothing the network does holds the main thread: a video page on a server
// that trickles is read again off it, so a timer of the main loop fires on
// time while that read is still on its way, and the video arrives after.
TEST_F(BrowserTest, AVideoPageOnASlowServerHoldsNothingButItsOwnRead) {
    open();
    const std::string address = server->baseURL(StandinHost::Www) + "video/video.php?v=400001";
    // The page's size, to trickle each of its two loads (the page shown,
    // the read for its video) over about two seconds.
    const auto probe = LimitedFetch::fetch(URLRequest(*URL::fromString(address)), 1 << 20);
    ASSERT_TRUE(probe.body);
    StandinKnob slow;
    slow.tricklePiece = std::max<std::size_t>(1, probe.body->size() / 8);
    slow.trickleInterval = std::chrono::milliseconds(250);
    slow.times = 2;
    server->setKnob("/video/video.php", slow);
    browser->openURL(*URL::fromString(address));
    ASSERT_TRUE(pageIs("v=400001"));
    bool fired = false;
    bool videoAlready = true;
    RunLoop::main()->performAfterDelay(0.1, [&] {
        fired = true;
        videoAlready = browser->currentVideo() != nullptr;
    });
    advanceClock(0.1);  // the timer is due now
    ASSERT_TRUE(pumpUntil([&] { return fired; }, 10));
    EXPECT_FALSE(videoAlready);
    ASSERT_TRUE(pumpUntil([&] { return browser->currentVideo() != nullptr; }, 15));
    EXPECT_EQ(browser->currentVideo()->title(), std::optional<std::string>("Robin at the beach"));
}

// A read has an overall deadline: a server that keeps sending a byte now
// and then (never silent long enough for a time-out) is cut off when the
// deadline passes; the read in the background answers on the main thread.
TEST_F(BrowserTest, AReadThatKeepsTricklingEndsAtItsDeadline) {
    StandinKnob trickle;
    trickle.body = std::string(100000, 'x');
    trickle.contentType = "text/plain";
    trickle.tricklePiece = 1;
    trickle.trickleInterval = std::chrono::milliseconds(50);
    server->setKnob("/trickle", trickle);
    const auto url = *URL::fromString(server->baseURL(StandinHost::Www) + "trickle");
    std::optional<LimitedFetch::Result> result;
    bool onMain = false;
    LimitedFetch::fetchInBackground(
        URLRequest(url), 1 << 20,
        [&](LimitedFetch::Result r) {
            onMain = RunLoop::isMainThread();
            result = std::move(r);
        },
        0.5);
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, 20));
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code(), Error::kURLErrorTimedOut);
    EXPECT_FALSE(result->body);
}

TEST_F(BrowserTest, TheRouterUnwrapsVideoLinksAndKeepsTheLoginOnTheSite) {
    open();
    auto web = browser->webView();
    auto ask = [&](const std::string& address) {
        auto request = std::make_shared<URLRequest>(*URL::fromString(address));
        return browser->webViewShouldStartLoadWithRequestNavigationType(web, request, WebViewNavigationTypeLinkClicked);
    };
    const std::string wrapped = "https://www.youtube.test/redirect?u=http%3A%2F%2Fwww.clips.test%2Fwatch%3Fv%3Dwww1";
    EXPECT_FALSE(ask(wrapped));
    EXPECT_TRUE(browser->isYouTubeVideoURL());
    EXPECT_TRUE(ask(wrapped));  // while the unwrapped page loads
    EXPECT_EQ(CinevueViewController::mobileAddress("http://www.clips.test/watch?v=www1"),
              "http://m.clips.test/watch?v=www1");
    EXPECT_EQ(CinevueViewController::mobileAddress("http://clips.test/www/x"), "http://clips.test/www/x");

    // The login page in either scheme leads back to the site's own address.
    EXPECT_FALSE(ask("http://web.social.test/login.php?next=elsewhere"));
    EXPECT_FALSE(browser->isYouTubeVideoURL());
    EXPECT_FALSE(ask("https://WEB.social.test/login.php"));
    EXPECT_TRUE(ask(*browser->currentSite()->url()));

    // A ".mp4" link on a page with no video plays nothing and says so.
    std::vector<std::string> told;
    NotificationCenter::defaultCenter().addObserver(
        UnavailableAction::kNotificationName,
        [&](const Notification& note) {
            if (auto reason = note.userInfo.find(UnavailableAction::kReasonKey))
                if (auto text = reason->string()) told.push_back(*text);
        },
        this);
    EXPECT_FALSE(ask("https://graph.social.test/files/videos/400001.mp4"));
    pumpPending();
    NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    EXPECT_EQ(told, std::vector<std::string>{CinevueViewController::kNoVideoOnPage});
    EXPECT_FALSE(browser->currentVideo());
}

TEST(BrowserScrapeTest, ValuesAndFileNames) {
    const std::string page = R"(swf.addVariable("video_title", "A+%22quoted%22+title");
swf.addVariable("thumb_url", "https\u00253A\u00252F\u00252Fpics.test\u00252Fa\u00252Bb.png");)";
    EXPECT_EQ(CinevueViewController::getStringFromStartWith(page, "video_title"),
              std::optional<std::string>("A \"quoted\" title"));
    EXPECT_EQ(CinevueViewController::getStringFromStartWith(page, "thumb_url"),
              std::optional<std::string>("https://pics.test/a+b.png"));
    EXPECT_FALSE(CinevueViewController::getStringFromStartWith(page, "video_src"));

    EXPECT_EQ(CinevueViewController::getVideoFilename("https://g.test/files/videos/400001.mp4?x=1"),
              std::optional<std::string>("400001.mp4"));
    EXPECT_FALSE(CinevueViewController::getVideoFilename("https://g.test/files/videos/400001.flv"));
    EXPECT_FALSE(CinevueViewController::getVideoFilename("https://g.test/files/"));

    Video video;
    video.setTitle(std::string("<b onclick=\"x\">Hi</b>"));
    video.setThumbnailLink(std::string("https://t.test/a.png\"><script>"));
    const std::string body = CinevueViewController::emailBodyForVideo(video, "https://www.social.test/v?a=1&b=2");
    EXPECT_EQ(body.find("<b onclick"), std::string::npos);
    EXPECT_NE(body.find("&lt;b onclick=&quot;x&quot;&gt;Hi&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(body.find("<script>"), std::string::npos);
    EXPECT_NE(body.find("https://www.social.test/v?a=1&amp;b=2"), std::string::npos);
}

}  // namespace
