#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analytics/TallyEvent.h"
#include "analytics/TallySession.h"
#include "app/AppConfig.h"
#include "app/MailComposer.h"
#include "app/PRRefreshTableHeaderView.h"
#include "app/ProgressHUD.h"
#include "app/WatchVideoViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MailComposeViewController.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/PhotoAlbum.h"
#include "platform/media/TweetComposeViewController.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ScreenReader.h"
#include "share/Core/SX.h"
#include "share/UI/SXActivityIndicator.h"
#include "social/sdk/FBRequest.h"
#include "tests/app/StandinAppTest.h"
#include "tests/social/sdk/SignInAnswer.h"
#include "tools/standin/StandinRules.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

class VideoListTest : public test::StandinAppTest {
protected:
    void TearDown() override {
        TallySession::resetClassState();
        MoviePlayerController::setFinishesImmediately(false);
        TweetComposeViewController::clearSentTweets();
        SX::reset();
        SXActivityIndicator::reset();
        StandinAppTest::TearDown();
    }
    // Signed in, "My Friends Videos" opened and loaded.
    std::shared_ptr<WatchVideoViewController> openFriendsVideos() {
        storeSignIn();
        launch();
        auto shot = ScreenReader::read();
        EXPECT_TRUE(shot.table->tapRowAtIndexPath(shot.rows()[2].indexPath));
        auto screen = menu()->viewVideoController();
        EXPECT_TRUE(screen);
        EXPECT_TRUE(pumpUntil([&] { return !screen->videoList().empty(); }, 10));
        return screen;
    }
    // Back on the root menu, row `row` tapped: answers the video list.
    std::shared_ptr<WatchVideoViewController> openFromMenu(int row) {
        auto navigation = delegate->navController();
        while (navigation->viewControllers().size() > 1) navigation->popViewControllerAnimated(false);
        auto shot = ScreenReader::read();
        EXPECT_TRUE(shot.table->tapRowAtIndexPath(shot.rows()[static_cast<std::size_t>(row)].indexPath));
        auto screen = menu()->viewVideoController();
        EXPECT_TRUE(screen);
        EXPECT_EQ(ScreenReader::read().controller, screen);
        return screen;
    }
    bool loaded(const std::shared_ptr<WatchVideoViewController>& screen) {
        return pumpUntil([&] { return !screen->videoList().empty() && !ProgressHUD::isVisible(); }, 10);
    }
    std::vector<std::string> titles(const std::shared_ptr<WatchVideoViewController>& screen) {
        std::vector<std::string> out;
        for (const auto& video : screen->videoList()) out.push_back(video->title().value_or(""));
        return out;
    }
    // The first video's menu opened and `choice` pressed in it.
    static void chooseForTheFirstVideo(const std::shared_ptr<WatchVideoViewController>& screen,
                                       const std::string& choice) {
        ASSERT_TRUE(screen->tableView()->tapRowAtIndexPath(IndexPath{0, 0}));
        ASSERT_TRUE(AlertRegistry::pressButtonWithTitle(choice));
    }
    // The first video posted on the wall from `screen`, its post held by
    // the network (refused when it comes, when `refused`), and the list
    // left while the post is on its way.
    void postHeldAndLeaveTheList(const std::shared_ptr<WatchVideoViewController>& screen, bool refused) {
        standin::StandinKnob knob = holdKnob();
        knob.times = 1;
        if (refused) knob.body = R"({"error_code":200,"error_msg":"The user hasn't authorized the application"})";
        server->setKnob("/method/links.post", knob);
        ASSERT_NO_FATAL_FAILURE(chooseForTheFirstVideo(screen, "Share Video on Facebook"));
        ASSERT_TRUE(pumpUntil([&] { return server->heldCount() == 1; }, 10));
        delegate->navController()->popViewControllerAnimated(false);
    }
    // The friends' videos opened again from the menu: the same screen, its
    // list there.
    void reopenFriendsVideos(const std::shared_ptr<WatchVideoViewController>& screen) {
        ASSERT_TRUE(openFromMenu(2) == screen);
        ASSERT_TRUE(pumpUntil([&] { return !screen->videoList().empty(); }, 10));
    }
    // A pull released far enough down.
    static void pull(const std::shared_ptr<WatchVideoViewController>& screen) {
        screen->tableView()->drag({Point{0, -40}, Point{0, -90}});
    }
};

TEST_F(VideoListTest, FriendsVideosNewestFirstWithOwners) {
    auto screen = openFriendsVideos();
    auto shot = ScreenReader::read();
    EXPECT_EQ(shot.controller, screen);
    EXPECT_EQ(shot.title, "My Friends Videos");
    ASSERT_GE(screen->videoList().size(), 2u);
    for (std::size_t i = 1; i < screen->videoList().size(); ++i)
        EXPECT_GE(screen->videoList()[i - 1]->updatedTime(), screen->videoList()[i]->updatedTime());
    EXPECT_FALSE(ProgressHUD::isVisible() && !ProgressHUD::sharedView()->markImageName());
    // Thumbnails arrive for the visible rows.
    EXPECT_TRUE(pumpUntil([&] { return screen->videoList().front()->image() != nullptr; }, 10));
    EXPECT_EQ(screen->videoList().front()->image()->size(), (Size{57, 57}));
}

TEST_F(VideoListTest, PullToRefreshWorksAgainAfterAFailedQuery) {
    auto screen = openFriendsVideos();
    const auto before = server->requestsTo("/method/fql.query").size();
    server->setKnob("/method/fql.query", statusKnob(500));
    pull(screen);
    EXPECT_TRUE(screen->isReloading());
    ASSERT_TRUE(pumpUntil([&] { return AlertRegistry::topAlert() != nullptr; }, 10));
    EXPECT_EQ(AlertRegistry::topAlert()->message(), WatchVideoViewController::kRetrieveFailedMessage);
    EXPECT_FALSE(screen->isReloading());
    EXPECT_EQ(screen->refreshHeaderView()->state(), PRRefreshTableHeaderView::StateNormal);
    EXPECT_FALSE(screen->videoList().empty());  // the old list stays
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));

    server->clearKnobs();
    const auto failed = server->requestsTo("/method/fql.query").size();
    EXPECT_GT(failed, before);
    pull(screen);
    EXPECT_TRUE(screen->isReloading());
    ASSERT_TRUE(pumpUntil([&] { return !screen->isReloading(); }, 10));
    EXPECT_GT(server->requestsTo("/method/fql.query").size(), failed);
    EXPECT_FALSE(AlertRegistry::topAlert());
}

// The one screen serves every option: a failed query keeps the option's own
// list, never the one of the option shown before.
TEST_F(VideoListTest, AFailedQueryKeepsOnlyTheOptionsOwnList) {
    auto screen = openFriendsVideos();
    const auto friends = titles(screen);
    ASSERT_FALSE(friends.empty());

    server->stop();  // no network peer any more
    openFromMenu(0);
    ASSERT_TRUE(pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }, 10));
    EXPECT_EQ(AlertRegistry::topAlert()->message(), WatchVideoViewController::kRetrieveFailedMessage);
    auto shot = ScreenReader::read();
    EXPECT_EQ(shot.title, "My Videos");
    EXPECT_TRUE(shot.rows().empty());
    EXPECT_TRUE(screen->videoList().empty());
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));

    // Back with the network: the option whose fetch failed is fetched again
    // (it is the same option), and a later failure keeps that list.
    server->start();
    openFromMenu(0);
    ASSERT_TRUE(loaded(screen));
    const auto own = titles(screen);
    EXPECT_EQ(own.front(), "Robin cooks");
    server->stop();
    pull(screen);
    ASSERT_TRUE(pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }, 10));
    EXPECT_EQ(titles(screen), own);
    EXPECT_EQ(ScreenReader::read().rows().size(), own.size());
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));
}

// A token the network refuses (error 190) signs the application out; after
// the next sign-in every list loads, the one that failed included, and a
// sign-in as someone else shows that person's list, not the last one.
TEST_F(VideoListTest, AfterARefusedTokenTheNextSignInLoadsEveryList) {
    storeSignIn();
    launch();
    server->revokeToken(server->accessToken());
    auto screen = openFromMenu(2);
    ASSERT_TRUE(pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }, 10));
    EXPECT_FALSE(delegate->canAppContinue());
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));

    auto signIn = [&](const std::string& uid) {
        const auto url = URL::fromString(test::answeringSignIn(
            *delegate->facebook(), AppConfig::current().urlScheme() + "://authorize#access_token=" +
                                       platform::Text::percentEscape(server->issueToken(uid, 0)) + "&expires_in=0"));
        ASSERT_TRUE(url);
        ASSERT_TRUE(Application::sharedApplication()->handleIncomingURL(*url));
        ASSERT_TRUE(delegate->canAppContinue());
    };
    signIn(server->meUid());
    // The newest video of each option, in the menu's order.
    const std::vector<std::string> newest = {"Robin cooks", "Dana's party", "Blair plays piano",
                                             "Standin Films trailer", "Club meetup"};
    for (int row : {2, 0, 1, 3, 4}) {
        const auto sent = server->requestsTo("/method/fql.query").size();
        openFromMenu(row);
        ASSERT_TRUE(loaded(screen)) << row;
        EXPECT_FALSE(AlertRegistry::topAlert()) << row;
        EXPECT_EQ(titles(screen).front(), newest[static_cast<std::size_t>(row)]) << row;
        EXPECT_GT(server->requestsTo("/method/fql.query").size(), sent) << row;
    }
    // A list fetched in this session is not fetched again.
    const auto sent = server->requestsTo("/method/fql.query").size();
    openFromMenu(4);
    pumpPending();
    EXPECT_EQ(server->requestsTo("/method/fql.query").size(), sent);
    EXPECT_EQ(titles(screen).front(), "Club meetup");

    // Robin's friends' list was on the screen; Alex signs in.
    openFromMenu(2);
    ASSERT_TRUE(loaded(screen));
    delegate->logout();
    signIn("100002");
    openFromMenu(2);
    ASSERT_TRUE(loaded(screen));
    const auto alexFriends = titles(screen);
    EXPECT_NE(std::find(alexFriends.begin(), alexFriends.end(), "Robin cooks"), alexFriends.end());
}

// "Download Video" again for a video already in the download list: a failed
// or cancelled row starts again (no second row, one file); a running one is
// left alone and the user is told so.
TEST_F(VideoListTest, DownloadingAgainRestartsAStoppedRowAndTellsOfARunningOne) {
    auto screen = openFriendsVideos();
    const std::string file = "/files/videos/" + screen->videoList().front()->videoID().value_or("") + ".mp4";
    auto downloadFirst = [&] { ASSERT_NO_FATAL_FAILURE(chooseForTheFirstVideo(screen, "Download Video")); };
    auto rows = [&] { return menu()->downloadList(); };
    auto status = [&] { return rows().empty() ? std::string() : rows().front()->status; };

    server->setKnob(file, statusKnob(500, 1));
    downloadFirst();
    ASSERT_TRUE(pumpUntil([&] { return status() == DownloadList::kStatusFailed; }, 10));
    downloadFirst();
    EXPECT_FALSE(AlertRegistry::topAlert());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(status(), DownloadList::kStatusDownloading);
    ASSERT_TRUE(pumpUntil([&] { return rows().empty(); }, 10));
    EXPECT_EQ(server->requestsTo(file).size(), 2u);

    server->setKnob(file, holdKnob());
    downloadFirst();
    ASSERT_TRUE(pumpUntil([&] { return server->requestsTo(file).size() == 3; }, 10));
    downloadFirst();
    auto alert = AlertRegistry::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), WatchVideoViewController::kAlreadyDownloadingMessage);
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(status(), DownloadList::kStatusDownloading);

    menu()->downloads()->restartOrCancelRow(0);
    EXPECT_EQ(status(), DownloadList::kStatusCancelled);
    server->clearKnob(file);
    server->releaseHeld();
    downloadFirst();
    EXPECT_FALSE(AlertRegistry::topAlert());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(status(), DownloadList::kStatusDownloading);
    ASSERT_TRUE(pumpUntil([&] { return rows().empty(); }, 10));
    EXPECT_EQ(PhotoAlbum::savedFiles().size(), 2u);
}

// The sheet acts on the video it was opened for: a refresh that replaces
// the list while it is up changes nothing.
TEST_F(VideoListTest, TheSheetKeepsItsVideoWhenTheListChangesBeneathIt) {
    auto screen = openFriendsVideos();
    MoviePlayerController::clearPlaybackLog();
    MoviePlayerController::setFinishesImmediately(true);
    auto list = screen->videoList();
    ASSERT_GE(list.size(), 2u);
    const auto opened = list.front();
    ASSERT_TRUE(screen->tableView()->tapRowAtIndexPath(IndexPath{0, 0}));
    ASSERT_TRUE(ScreenReader::read().alert);
    // A refresh ends while the sheet is up, with another video first.
    std::reverse(list.begin(), list.end());
    screen->finishGetVideoVideos(screen->query(), list);
    ASSERT_NE(screen->videoList().front(), opened);
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("Watch Standard Video"));
    ASSERT_TRUE(pumpUntil([] { return !MoviePlayerController::playbackLog().empty(); }));
    EXPECT_EQ(MoviePlayerController::playbackLog().front(), opened->src().value_or(""));
}

// A row shown twice before its first thumbnail arrived: the load that fails
// last does not take away the picture the other brought.
TEST_F(VideoListTest, AFailedThumbnailLoadKeepsThePictureThatArrived) {
    auto screen = openFriendsVideos();
    auto video = screen->videoList().front();
    ASSERT_TRUE(pumpUntil([&] { return video->image() != nullptr; }, 10));
    const auto link = URL::fromString(video->thumbnailLink().value_or(""));
    ASSERT_TRUE(link);
    const std::string thumb = link->path();
    video->setImage(nullptr);
    auto cell = screen->tableView()->cellForRowAtIndexPath(IndexPath{0, 0});
    ASSERT_TRUE(cell);
    // The first load is held and then fails; the second arrives at once.
    standin::StandinKnob failsLate = holdKnob();
    failsLate.status = 500;
    failsLate.times = 1;
    server->setKnob(thumb, failsLate);
    screen->tableViewWillDisplayCellForRowAtIndexPath(screen->tableView(), cell, IndexPath{0, 0});
    ASSERT_TRUE(pumpUntil([&] { return server->heldCount() == 1; }, 10));
    screen->tableViewWillDisplayCellForRowAtIndexPath(screen->tableView(), cell, IndexPath{0, 0});
    ASSERT_TRUE(pumpUntil([&] { return video->image() != nullptr; }, 10));
    const auto arrived = video->image();
    server->releaseHeld();
    ASSERT_TRUE(pumpUntil([&] { return screen->operationQueue()->operationCount() == 0; }, 10));
    pumpPending();
    EXPECT_EQ(video->image(), arrived);
    EXPECT_EQ(cell->imageView()->image(), arrived);
}

TEST_F(VideoListTest, TheWallPostsOutcomeIsWhatTheHUDShows) {
    auto screen = openFriendsVideos();
    for (bool fails : {false, true}) {
        if (fails) server->setKnob("/method/links.post", statusKnob(500));
        ASSERT_NO_FATAL_FAILURE(chooseForTheFirstVideo(screen, "Share Video on Facebook"));
        ASSERT_TRUE(pumpUntil([&] { return ProgressHUD::sharedView()->markImageName().has_value(); }, 10));
        EXPECT_EQ(*ProgressHUD::sharedView()->markImageName(),
                  fails ? ProgressHUD::kErrorImage : ProgressHUD::kSuccessImage);
        // A refusal says why, in words.
        if (fails) {
            ASSERT_TRUE(AlertRegistry::topAlert());
            EXPECT_EQ(AlertRegistry::topAlert()->message(),
                      "The video was not posted on your wall: The server answered with HTTP status 500");
            ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));
        }
        advanceClock(2);
        pumpPending();
        EXPECT_TRUE(pumpUntil([] { return !ProgressHUD::isVisible(); }));
    }
    auto posts = server->requestsTo("/method/links.post");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front().params.at("comment"), "Check out this cool video!");
    EXPECT_NE(posts.front().params.at("url").find("/video/video.php?v="), std::string::npos);
}

// The wall post's outcome reaches a user who left the list before it came:
// the HUD went with the list, an alert shows wherever they are. The post is
// the account's, whatever became of its token meanwhile.
TEST_F(VideoListTest, AWallPostsOutcomeReachesTheUserWhoLeftTheList) {
    auto screen = openFriendsVideos();
    auto session = delegate->facebook();
    // With `extended`, the token's extension is answered while the post
    // waits: the token is renewed, the account is the same, and the outcome
    // is told all the same.
    for (const bool extended : {false, true}) {
        for (const bool fails : {true, false}) {
            SCOPED_TRACE(std::string(fails ? "refused" : "posted") + (extended ? ", token extended meanwhile" : ""));
            std::optional<std::string> before;
            if (extended) {
                ASSERT_TRUE(pumpUntil([&] { return !session->isExtendingAccessToken(); }, 10));
                // A day on: the post's own request starts an extension,
                // which the network answers while it holds the post.
                advanceClock(25 * 3600);
                before = session->accessToken();
            }
            ASSERT_NO_FATAL_FAILURE(postHeldAndLeaveTheList(screen, fails));
            ASSERT_FALSE(screen->view()->window());
            if (extended) {
                ASSERT_TRUE(pumpUntil(
                    [&] { return session->accessToken() != before && !session->isExtendingAccessToken(); }, 10));
            }
            server->releaseHeld();
            ASSERT_TRUE(pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }, 10));
            EXPECT_EQ(AlertRegistry::topAlert()->title(), fails ? "Error" : "Notice");
            EXPECT_EQ(AlertRegistry::topAlert()->message(),
                      fails ? "The video was not posted on your wall: The user hasn't authorized the application"
                            : "The video was posted on your wall.");
            ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));
            ASSERT_NO_FATAL_FAILURE(reopenFriendsVideos(screen));
        }
    }
}

// A list left while its query is under way takes the query with it: a
// refusal that comes after the user went back (and perhaps signed out)
// shows nothing over the root menu; opened again, the list is fetched.
TEST_F(VideoListTest, AListLeftWhileItsQueryRunsTellsNothingOverTheMenu) {
    storeSignIn();
    launch();
    // Each case on an option of its own, whose list was never fetched.
    for (const auto& [logout, row] : {std::pair{false, 2}, std::pair{true, 3}}) {
        SCOPED_TRACE(logout ? "back, then logout" : "back");
        standin::StandinKnob refused = holdKnob();
        refused.body = R"({"error_code":102,"error_msg":"Session key invalid or no longer valid"})";
        server->setKnob("/method/fql.query", refused);
        auto screen = openFromMenu(row);
        ASSERT_TRUE(pumpUntil([&] { return server->heldCount() >= 1; }, 10));
        delegate->navController()->popViewControllerAnimated(false);
        if (logout) delegate->logout();
        // Every answer the network holds comes, and whatever it leads to.
        EXPECT_FALSE(pumpUntil(
            [&] {
                if (server->heldCount() > 0) server->releaseHeld();
                return AlertRegistry::topAlert() != nullptr;
            },
            2))
            << AlertRegistry::topAlert()->message();
        EXPECT_EQ(ScreenReader::topViewController(), menu());
        server->clearKnobs();
        if (!logout) {
            ASSERT_TRUE(openFromMenu(row) == screen);
            ASSERT_TRUE(loaded(screen));
            EXPECT_FALSE(AlertRegistry::topAlert());
        }
    }
}

// A list whose query the service fails keeps the cause in the log, the
// status and the service's own message, whatever the alert says.
TEST_F(VideoListTest, AFailedListKeepsItsCauseInTheLog) {
    storeSignIn();
    launch();
    const struct {
        const char* rule;
        const char* logged;
    } cases[] = {
        {"/method/fql.query status=503 title=Error text=\"Service unavailable\"",
         "The list \"My Videos\" was not fetched: HTTP status 503: The server answered with HTTP status 503 "
         "(facebookErrDomain error 10000)"},
        {"/method/fql.query status=503 type=application/json "
         "body=\"{\\\"error_code\\\":2,\\\"error_msg\\\":\\\"Service temporarily unavailable\\\"}\"",
         "The list \"My Videos\" was not fetched: Service temporarily unavailable (facebookErrDomain error 2)"},
    };
    for (const auto& [rule, expected] : cases) {
        SCOPED_TRACE(rule);
        std::string problem;
        auto rules = standin::StandinRules::parse(rule, &problem);
        ASSERT_TRUE(rules) << problem;
        standin::StandinRules::apply(*server, *rules);
        std::vector<std::string> logged;
        auto previous = Log::setSink([&logged](const std::string& line) { logged.push_back(line); });
        openFromMenu(0);
        const bool told = pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }, 10);
        Log::setSink(previous);
        ASSERT_TRUE(told);
        EXPECT_EQ(AlertRegistry::topAlert()->message(), WatchVideoViewController::kRetrieveFailedMessage);
        EXPECT_NE(std::find(logged.begin(), logged.end(), std::string(expected)), logged.end())
            << ::testing::PrintToString(logged);
        ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));
        server->clearKnobs();
    }
}

TEST(VideoListFailureTest, TheCauseOfAFailedListNamesStatusMessageAndCode) {
    const std::string domain = "facebookErrDomain";
    const struct {
        platform::Error error;
        const char* cause;
    } cases[] = {
        {platform::Error(domain, 10000,
                         {{"error_msg", platform::Value("The server answered with HTTP status 502")},
                          {"HTTPStatusCode", platform::Value(502)}}),
         "HTTP status 502: The server answered with HTTP status 502 (facebookErrDomain error 10000)"},
        {platform::Error(domain, 190, {{"error_msg", platform::Value("Invalid OAuth access token.")}}),
         "Invalid OAuth access token. (facebookErrDomain error 190)"},
        {platform::Error::withDescription(std::string(platform::Error::kURLErrorDomain), -1005,
                                          "The network connection was lost."),
         "The network connection was lost. (NSURLErrorDomain error -1005)"},
    };
    for (const auto& [error, cause] : cases) EXPECT_EQ(WatchVideoViewController::listFailureCause(error), cause);
}

// A wall post whose answer comes after its user signed out, and another
// signed in, is not announced to the new user as theirs: its outcome, a
// success as a refusal, goes to the log.
TEST_F(VideoListTest, AWallPostAnsweredAfterTheAccountChangedIsNotToldAsTheNewUsers) {
    std::vector<std::string> logged;
    auto previous = Log::setSink([&logged](const std::string& line) { logged.push_back(line); });
    auto screen = openFriendsVideos();
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "refused" : "posted");
        logged.clear();
        ASSERT_NO_FATAL_FAILURE(reopenFriendsVideos(screen));
        ASSERT_NO_FATAL_FAILURE(postHeldAndLeaveTheList(screen, fails));
        // Robin logs out, Alex signs in.
        delegate->logout();
        const auto url = URL::fromString(test::answeringSignIn(
            *delegate->facebook(), AppConfig::current().urlScheme() + "://authorize#access_token=" +
                                       platform::Text::percentEscape(server->issueToken("100002", 0)) +
                                       "&expires_in=0"));
        ASSERT_TRUE(url);
        ASSERT_TRUE(Application::sharedApplication()->handleIncomingURL(*url));
        server->releaseHeld();
        ASSERT_TRUE(pumpUntil(
            [&] {
                return std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
                    return line.starts_with("A wall post of an account");
                });
            },
            10));
        pumpPending();
        EXPECT_FALSE(AlertRegistry::topAlert()) << AlertRegistry::topAlert()->message();
        EXPECT_FALSE(ProgressHUD::isVisible());
        const std::string told = *std::find_if(logged.begin(), logged.end(), [](const std::string& line) {
            return line.starts_with("A wall post of an account");
        });
        EXPECT_EQ(told, fails ? "A wall post of an account that signed out since was not posted: The user hasn't "
                                "authorized the application"
                              : "A wall post of an account that signed out since was posted on that account's wall");
    }
    Log::setSink(previous);
}

// A logout takes down the "Sharing Video..." its account's post put up,
// though the post still waits for its answer; the answer, when it comes,
// leaves alone what the screen shows by then.
TEST_F(VideoListTest, ALogoutTakesDownThePostsHUDAndTheAnswerLeavesTheNextOneAlone) {
    std::vector<std::string> logged;
    auto previous = Log::setSink([&logged](const std::string& line) { logged.push_back(line); });
    auto screen = openFriendsVideos();
    ASSERT_NO_FATAL_FAILURE(postHeldAndLeaveTheList(screen, false));
    ASSERT_TRUE(ProgressHUD::isVisible());
    EXPECT_EQ(ProgressHUD::sharedView()->statusText(), "Sharing Video...");
    delegate->logout();
    advanceClock(1);
    pumpPending();
    EXPECT_TRUE(pumpUntil([] { return !ProgressHUD::isVisible(); }, 5));
    EXPECT_EQ(server->heldCount(), 1u);

    // Whatever comes on screen next keeps its HUD when the old post is answered.
    ProgressHUD::showWithStatus(std::string("Working..."));
    server->releaseHeld();
    ASSERT_TRUE(pumpUntil(
        [&] {
            return std::any_of(logged.begin(), logged.end(),
                               [](const std::string& line) { return line.starts_with("A wall post of an account"); });
        },
        10));
    pumpPending();
    Log::setSink(previous);
    EXPECT_TRUE(ProgressHUD::isVisible());
    EXPECT_EQ(ProgressHUD::sharedView()->statusText(), "Working...");
    EXPECT_FALSE(AlertRegistry::topAlert());
}

// A post whose answer was lost after it went out whole may stand on the
// wall: the user is told to look before posting again, never "not posted";
// a failure before it went out whole is "not posted", as before.
TEST_F(VideoListTest, AWallPostWhoseAnswerWasLostIsToldAsMaybePosted) {
    auto screen = openFriendsVideos();
    const Error lost = lostConnection(false);
    const Error sent = lostConnection(true);
    struct Case {
        const char* name;
        Error error;
        std::string status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"lost after it was sent", sent, WatchVideoViewController::kMayBePostedStatus,
         "The network connection was lost after the post was sent: it may be on your wall. Check before posting "
         "again."},
        {"the mark on a wrapped error", Error("facebookErrDomain", 10000).withUnderlyingError(sent),
         WatchVideoViewController::kMayBePostedStatus, WatchVideoViewController::kMayBePostedMessage},
        {"lost before it went out whole", lost, WatchVideoViewController::kNotPostedStatus,
         "The video was not posted on your wall: The network connection was lost."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressHUD::showWithStatus(std::string("Sharing Video..."));
        auto post = StreamPublish::initWithDelegate(delegate->facebook(), {});
        post->setSuccess(false);
        post->setError(c.error);
        screen->finishStreamPublish(post);
        EXPECT_EQ(ProgressHUD::sharedView()->statusText(), c.status);
        ASSERT_TRUE(AlertRegistry::topAlert());
        EXPECT_EQ(AlertRegistry::topAlert()->message(), c.message);
        ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));
        advanceClock(2);
        pumpPending();
    }
}

// A wall post the network took whole and never answered, ended by the
// post's own time-out, may stand on the wall: the user is told to look
// before posting again, not that it was not posted.
TEST_F(VideoListTest, AWallPostTimedOutAfterItWentOutIsToldAsMaybePosted) {
    auto screen = openFriendsVideos();
    standin::StandinKnob knob = holdKnob();
    knob.times = 1;
    server->setKnob("/method/links.post", knob);
    ASSERT_NO_FATAL_FAILURE(chooseForTheFirstVideo(screen, "Share Video on Facebook"));
    ASSERT_TRUE(pumpUntil([&] { return server->heldCount() == 1; }, 10));
    // The client knows it sent the post whole soon after the server has it.
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto& requests = delegate->facebook()->requests();
            return std::any_of(requests.begin(), requests.end(), [](const std::shared_ptr<FBRequest>& request) {
                return request->url().find("links.post") != std::string::npos && request->wasSentWhole();
            });
        },
        10));
    advanceClock(FBBaseClass::kDefaultTimeout);
    ASSERT_TRUE(pumpUntil([] { return AlertRegistry::topAlert() != nullptr; }, 10));
    EXPECT_EQ(AlertRegistry::topAlert()->message(),
              "No answer came in time after the post was sent: it may be on your wall. Check before posting again.");
    EXPECT_EQ(ProgressHUD::sharedView()->statusText(), WatchVideoViewController::kMayBePostedStatus);
    ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));
    server->releaseHeld();
    EXPECT_EQ(server->requestsTo("/method/links.post").size(), 1u);
}

// A mail says how it ended, one word an outcome, as a tweet says "Sent".
TEST_F(VideoListTest, AMailSaysHowItEnded) {
    MailComposeViewController::setCanSendMail(true);
    auto screen = openFriendsVideos();
    struct Case {
        std::function<void(MailComposeViewController&)> end;
        std::string told;  // empty: nothing
        bool mayBeSent = false;  // failed after the message went out whole
    };
    const std::vector<Case> cases = {
        {[](MailComposeViewController& mail) {
             mail.setToRecipients({"alex@social.test"});
             ASSERT_TRUE(mail.send());
         },
         "Sent"},
        {[](MailComposeViewController& mail) { mail.save(); }, "Saved"},
        {[](MailComposeViewController& mail) { mail.fail(Error("MailDomain", 5)); }, ""},
        // Handed to a mail service whose answer was lost after it went out whole.
        {[](MailComposeViewController& mail) {
             mail.fail(Error("MailDomain", 6, {{std::string(Error::kRequestSentKey), Value(true)}}));
         },
         "",
         true},
        {[](MailComposeViewController& mail) { mail.cancel(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told.empty() ? "cancelled" : c.told);
        SXActivityIndicator::reset();
        ASSERT_NO_FATAL_FAILURE(chooseForTheFirstVideo(screen, "Share via Email"));
        auto mail = std::dynamic_pointer_cast<MailComposeViewController>(ScreenReader::topViewController());
        ASSERT_TRUE(mail);
        c.end(*mail);
        EXPECT_EQ(ScreenReader::topViewController(), screen);
        auto indicator = SXActivityIndicator::currentIndicator();
        const bool shown = indicator->superview() && indicator->alpha() > 0;
        EXPECT_EQ(shown, !c.told.empty());
        if (shown) {
            EXPECT_EQ(indicator->subMessageLabel()->text(), c.told);
        }
        if (mail->result() == MailComposeResultFailed) {
            ASSERT_TRUE(AlertRegistry::topAlert());
            if (c.mayBeSent)
                EXPECT_EQ(AlertRegistry::topAlert()->message(), MailComposer::kMayBeSentMessage);
            else
                EXPECT_TRUE(AlertRegistry::topAlert()->message().starts_with(MailComposer::kNotSentMessage));
            ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));
        } else {
            EXPECT_FALSE(AlertRegistry::topAlert());
        }
    }
}

TEST_F(VideoListTest, TheTweetReachesTheSheetWithTheVideosPageAndForgetsTheOwnLogin) {
    auto screen = openFriendsVideos();
    // A login of the sharing framework's own route, left from earlier.
    SX::setAuthValueForKeyForSharer(std::string("token"), "accessKey", "SXTwitter");
    SX::setAuthValueForKeyForSharer(std::string("secret"), "accessSecret", "SXTwitter");
    UserDefaults::standardUserDefaults()->setObject(Value::makeDictionary({{"screen_name", Value("robin")}}),
                                                    "kSXTwitterUserInfo");
    ASSERT_NO_FATAL_FAILURE(chooseForTheFirstVideo(screen, "Share Video on Twitter"));

    auto sheet = std::dynamic_pointer_cast<TweetComposeViewController>(ScreenReader::topViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->initialText(), "Check out this cool video!");
    ASSERT_EQ(sheet->urls().size(), 1u);
    EXPECT_EQ(sheet->urls()[0].absoluteString(),
              "https://web.social.test/video/video.php?v=" + screen->videoList().front()->videoID().value_or(""));
    EXPECT_FALSE(SX::getAuthValueForKeyForSharer("accessKey", "SXTwitter"));
    EXPECT_FALSE(SX::getAuthValueForKeyForSharer("accessSecret", "SXTwitter"));
    EXPECT_FALSE(UserDefaults::standardUserDefaults()->objectForKey("kSXTwitterUserInfo"));

    sheet->send();
    ASSERT_EQ(TweetComposeViewController::sentTweets().size(), 1u);
    EXPECT_EQ(TweetComposeViewController::sentTweets()[0].text, "Check out this cool video!");
    EXPECT_EQ(ScreenReader::topViewController(), screen);
}

TEST_F(VideoListTest, PlaybackOfferedSourcesAndTheEventAfterIt) {
    auto screen = openFriendsVideos();
    MoviePlayerController::clearPlaybackLog();
    MoviePlayerController::setFinishesImmediately(true);
    auto play = [&] {
        const auto before = MoviePlayerController::playbackLog().size();
        ASSERT_TRUE(screen->tableView()->tapRowAtIndexPath(IndexPath{0, 0}));
        auto sheet = ScreenReader::read().alert;
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->title, "What do you want to do?");
        ASSERT_TRUE(AlertRegistry::pressButtonWithTitle("Watch HD Video"));
        ASSERT_TRUE(pumpUntil([&] {
            return MoviePlayerController::playbackLog().size() > before && ScreenReader::read().controller == screen;
        }));
        pumpPending();
    };
    // The application never starts an analytics session: nothing is recorded.
    play();
    EXPECT_FALSE(TallySession::currentSession());
    EXPECT_TRUE(TallySession::savedSessions().empty());
    // With a session current, the playback's event lands in it.
    auto session = TallySession::createActiveTallySession("KEY");
    play();
    EXPECT_EQ(session->eventCounts(), (Value::Dictionary{{"Watch Video", Value(1)}}));
    ASSERT_EQ(session->eventLog().size(), 1u);
    EXPECT_EQ(session->eventLog()[0]->name(), "Watch Video");
    ASSERT_EQ(MoviePlayerController::playbackLog().size(), 2u);
    EXPECT_EQ(MoviePlayerController::playbackLog().front(), *screen->videoList().front()->srcHD());
}

TEST(VideoListEmailTest, NetworkTextsAreEscapedInTheBody) {
    Video video;
    video.setVideoID("400021");
    video.setTitle(std::string("<script>\"x\" & y"));
    video.setThumbnailLink(std::string("https://graph.social.test/t.png\"onerror=\"x"));
    const std::string body = WatchVideoViewController::emailBodyForVideo(video);
    EXPECT_NE(body.find("&lt;script&gt;&quot;x&quot; &amp; y<br>"), std::string::npos);
    EXPECT_NE(body.find("src=\"https://graph.social.test/t.png&quot;onerror=&quot;x\""), std::string::npos);
    EXPECT_EQ(body.find("<script>"), std::string::npos);
}

}  // namespace
