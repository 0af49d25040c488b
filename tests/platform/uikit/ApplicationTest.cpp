/*
 * Checks the shared Application: URL schemes and opening, the life cycle seen by its delegate and
 * by notification observers, background tasks, the network activity indicator, the status bar with
 * the screen and device, and the pasteboards. RecordingAppDelegate logs each life-cycle call and
 * accepts only its own scheme for incoming URLs; RotatingController refuses upside-down portrait
 * and records the orientation it rotated from. The fixture fetches
 * Application::sharedApplication() after the base SetUp and removes the observers it registered
 * under `this` before the base TearDown. The expectations assume each test starts from defaults:
 * no opened URLs, a visible status bar, a phone idiom and an empty general pasteboard.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RecentRecord.h"
#include "platform/uikit/ApplicationDelegate.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "tests/platform/uikit/UIKitTest.h"

using namespace clipora::platform;
using clipora::test::UIKitTest;

namespace {

using Log = std::vector<std::string>;

// Each callback appends one line to `log`; the launch callback returns `acceptURLs`, which decides
// whether a launch URL is passed on to applicationHandleOpenURL.
class RecordingAppDelegate : public ApplicationDelegate {
public:
    Log log;
    bool acceptURLs = true;
    bool applicationDidFinishLaunchingWithOptions(const std::shared_ptr<Application>&, const Value& options) override {
        log.push_back(options.isNull() ? "launch" : "launch with options");
        return acceptURLs;
    }
    void applicationDidBecomeActive(const std::shared_ptr<Application>&) override { log.push_back("active"); }
    void applicationWillResignActive(const std::shared_ptr<Application>&) override { log.push_back("resign"); }
    void applicationDidEnterBackground(const std::shared_ptr<Application>& app) override {
        // Logs the state the application reports during this callback, so the test fixes when the
        // state changes relative to the call.
        log.push_back("background " + std::to_string(app->applicationState()));
    }
    void applicationWillEnterForeground(const std::shared_ptr<Application>&) override { log.push_back("foreground"); }
    void applicationWillTerminate(const std::shared_ptr<Application>&) override { log.push_back("terminate"); }
    bool applicationHandleOpenURL(const std::shared_ptr<Application>&, const URL& url) override {
        log.push_back("open " + url.absoluteString());
        // Accepts only URLs with this exact scheme; any other incoming URL is declined.
        return url.scheme() == "fb123movara";
    }
};

class RotatingController : public ViewController {
public:
    // Allows every interface orientation except upside-down portrait, so turning the device that
    // way leaves the interface as it was.
    bool shouldAutorotateToInterfaceOrientation(int o) override { return o != InterfaceOrientationPortraitUpsideDown; }
    // Receives the orientation the interface had before the rotation, not the new one.
    void didRotateFromInterfaceOrientation(int old) override { rotations.push_back(old); }
    std::vector<int> rotations;
};

class ApplicationTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        app = Application::sharedApplication();
    }
    void TearDown() override {
        // The observers added in these tests are keyed on `this`, so removing them here stops them
        // from firing on locals that no longer exist.
        NotificationCenter::defaultCenter().removeObserver(this);
        UIKitTest::TearDown();
    }
    std::shared_ptr<Application> app;
};

// Every literal passed here is expected to parse; the optional is dereferenced without a check.
URL url(const std::string& text) { return *URL::fromString(text); }

}  // namespace

TEST_F(ApplicationTest, CanOpenURLAnswersFromTheRegisteredSchemes) {
    EXPECT_TRUE(app->canOpenURL(url("https://m.example.com/")));
    EXPECT_FALSE(app->canOpenURL(url("fb://profile/1")));
    EXPECT_FALSE(app->openURL(url("fb://profile/1")));

    // "The network's app is installed".
    std::vector<std::string> received;
    app->registerURLSchemeHandler("FB", [&](const URL& u) {
        received.push_back(u.absoluteString());
        return true;
    });
    EXPECT_TRUE(app->canOpenURL(url("fb://profile/1")));
    EXPECT_TRUE(app->openURL(url("fb://profile/1")));
    EXPECT_EQ(received, (std::vector<std::string>{"fb://profile/1"}));

    // An installed app that refuses the URL: not opened, not recorded.
    app->registerURLSchemeHandler("twitter", [](const URL&) { return false; });
    // A registered scheme is enough for canOpenURL; openURL reports what the handler returns.
    EXPECT_TRUE(app->canOpenURL(url("twitter://user?screen_name=x")));
    EXPECT_FALSE(app->openURL(url("twitter://user?screen_name=x")));
    EXPECT_TRUE(app->openURL(url("http://example.com/page")));
    // Two entries: the fb URL and the http URL. The declined twitter open and the early failed fb
    // open were not recorded.
    ASSERT_EQ(app->openedURLs().size(), 2u);
    EXPECT_EQ(app->openedURLs()[1].absoluteString(), "http://example.com/page");

    // http is a registered scheme like any other and can be removed, after which it is no longer
    // openable.
    app->unregisterURLScheme("http");
    EXPECT_FALSE(app->canOpenURL(url("http://example.com/")));
}

// A long session opens many URLs: the record keeps the latest only.
TEST_F(ApplicationTest, OpenedURLsKeepsTheLatestOnly) {
    // Opens 40 more URLs than the record holds. For a size N, URLs 0 to N+39 are opened and the
    // record keeps 40 to N+39, oldest first.
    const std::size_t opened = kRecentRecordSize + 40;
    for (std::size_t i = 0; i < opened; ++i) ASSERT_TRUE(app->openURL(url("https://example.com/" + std::to_string(i))));
    ASSERT_EQ(app->openedURLs().size(), kRecentRecordSize);
    EXPECT_EQ(app->openedURLs().front().absoluteString(),
              "https://example.com/" + std::to_string(opened - kRecentRecordSize));
    EXPECT_EQ(app->openedURLs().back().absoluteString(), "https://example.com/" + std::to_string(opened - 1));
}

TEST_F(ApplicationTest, LifeCycleReachesTheDelegateAndTheObservers) {
    Log notes;
    auto& center = NotificationCenter::defaultCenter();
    // Only these three names are observed, so `notes` leaves out activation and resignation, which
    // reach only the delegate.
    for (const char* name : {Application::kDidEnterBackgroundNotification,
                             Application::kWillEnterForegroundNotification, Application::kWillTerminateNotification}) {
        center.addObserver(
            name, [&notes](const Notification& n) { notes.push_back(n.name); }, this);
    }
    auto delegate = std::make_shared<RecordingAppDelegate>();
    Value options = Value::makeDictionary();
    options.set(Application::kLaunchOptionsURLKey, "fb123movara://authorize#access_token=t");
    EXPECT_TRUE(app->launch(delegate, options));
    // The launch callback comes first, the URL option is passed on only because it returned true,
    // and activation comes last.
    EXPECT_EQ(delegate->log, (Log{"launch with options", "open fb123movara://authorize#access_token=t", "active"}));
    EXPECT_EQ(app->applicationState(), Application::StateActive);
    delegate->log.clear();

    app->enterBackground();
    // A second call while already in the background adds nothing to either the delegate log or
    // `notes`.
    app->enterBackground();  // already there
    app->enterForeground();
    app->terminate();
    // Entering the background resigns first; coming back sends foreground and then active again.
    EXPECT_EQ(delegate->log, (Log{"resign", "background 2", "foreground", "active", "terminate"}));
    EXPECT_EQ(notes, (Log{"UIApplicationDidEnterBackgroundNotification", "UIApplicationWillEnterForegroundNotification",
                          "UIApplicationWillTerminateNotification"}));

    // The application keeps the delegate it launched with.
    std::weak_ptr<RecordingAppDelegate> weak = delegate;
    delegate.reset();
    // The caller's pointer is gone but the object is still alive, so the application holds its
    // delegate strongly.
    EXPECT_FALSE(weak.expired());
    EXPECT_FALSE(app->handleIncomingURL(url("other://x")));
    // Incoming URLs still reach the kept delegate, which accepts only its own scheme.
    EXPECT_TRUE(app->handleIncomingURL(url("fb123movara://authorize")));
}

TEST_F(ApplicationTest, LaunchURLIsNotHandedOverWhenLaunchDeclines) {
    auto delegate = std::make_shared<RecordingAppDelegate>();
    delegate->acceptURLs = false;
    Value options = Value::makeDictionary();
    options.set(Application::kLaunchOptionsURLKey, "fb123movara://authorize");
    // launch returns what the delegate returned; with false the URL is never passed on, yet the
    // application still becomes active.
    EXPECT_FALSE(app->launch(delegate, options));
    EXPECT_EQ(delegate->log, (Log{"launch with options", "active"}));
}

TEST_F(ApplicationTest, BackgroundTasksAndTheActivityIndicatorFromAnyThread) {
    int expired = 0;
    // Assigned before the handler can run, and the handler captures it by reference, so it ends
    // the identifier that the call below returns.
    Application::BackgroundTaskIdentifier task = Application::kBackgroundTaskInvalid;
    task = app->beginBackgroundTaskWithExpirationHandler([&] {
        ++expired;
        app->endBackgroundTask(task);
    });
    EXPECT_NE(task, Application::kBackgroundTaskInvalid);
    auto other = app->beginBackgroundTaskWithExpirationHandler(nullptr);
    EXPECT_EQ(app->activeBackgroundTaskCount(), 2u);
    app->endBackgroundTask(other);
    // Ending an identifier that has already ended leaves the count unchanged.
    app->endBackgroundTask(other);  // twice is harmless
    // Only the first task is still active, so exactly one handler runs, and ending its own task
    // brings the count to zero.
    app->expireBackgroundTasks();
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(app->activeBackgroundTaskCount(), 0u);

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Four threads toggle the indicator 1,000 times each and begin and end one task apiece, so
        // concurrent calls must leave no task behind.
        threads.emplace_back([this, i] {
            for (int n = 0; n < 1000; ++n) app->setNetworkActivityIndicatorVisible((n + i) % 2 == 0);
            auto id = app->beginBackgroundTaskWithExpirationHandler([] {});
            app->endBackgroundTask(id);
        });
    }
    for (auto& t : threads) t.join();
    // Set after every thread has joined, so the value read back does not depend on how the threads
    // interleaved.
    app->setNetworkActivityIndicatorVisible(true);
    EXPECT_TRUE(app->isNetworkActivityIndicatorVisible());
    EXPECT_EQ(app->activeBackgroundTaskCount(), 0u);
}

TEST_F(ApplicationTest, StatusBarScreenAndDevice) {
    // A 20-point bar across the top of a 320 by 480 screen leaves the application frame the 460
    // points below it.
    EXPECT_EQ(app->statusBarFrame(), (Rect{0, 0, 320, 20}));
    EXPECT_EQ(Screen::mainScreen()->applicationFrame(), (Rect{0, 20, 320, 460}));
    app->setStatusBarHidden(true);
    EXPECT_EQ(app->statusBarFrame(), Rect::zero());
    EXPECT_EQ(Screen::mainScreen()->applicationFrame(), (Rect{0, 0, 320, 480}));

    auto device = Device::currentDevice();
    EXPECT_EQ(device->model(), "iPhone");
    device->setUserInterfaceIdiom(std::nullopt);  // an old device that does not answer
    EXPECT_FALSE(device->answersUserInterfaceIdiom());
    // An idiom that is not answered reads as phone.
    EXPECT_EQ(device->userInterfaceIdiom(), Device::UserInterfaceIdiomPhone);
    device->setUserInterfaceIdiom(Device::UserInterfaceIdiomPad);
    EXPECT_EQ(device->model(), "iPad");
    // Switching to the pad idiom also changes the model and the main screen bounds.
    EXPECT_EQ(Screen::mainScreen()->bounds(), (Rect{0, 0, 768, 1024}));
    device->setMultitaskingSupported(std::nullopt);
    EXPECT_FALSE(device->isMultitaskingSupported());
}

TEST_F(ApplicationTest, TurningTheDeviceRotatesWhatTheTopControllerAllows) {
    int notes = 0;
    NotificationCenter::defaultCenter().addObserver(
        Device::kOrientationDidChangeNotification, [&](const Notification&) { ++notes; }, this);
    auto window = std::make_shared<Window>();
    auto controller = std::make_shared<RotatingController>();
    auto nav = std::make_shared<NavigationController>();
    nav->initWithRootViewController(controller);
    // The navigation controller is the root, so rotation is decided by the controller at the top
    // of its stack.
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    auto device = Device::currentDevice();

    device->setOrientation(Device::OrientationLandscapeLeft);
    EXPECT_EQ(notes, 0);  // nobody asked for the notifications
    EXPECT_EQ(app->statusBarOrientation(), InterfaceOrientationPortrait);

    device->beginGeneratingDeviceOrientationNotifications();
    device->setOrientation(Device::OrientationLandscapeRight);
    EXPECT_EQ(notes, 1);
    // Device landscape right becomes interface landscape left; the device and interface
    // orientation names mirror each other.
    EXPECT_EQ(app->statusBarOrientation(), InterfaceOrientationLandscapeLeft);
    EXPECT_EQ(controller->rotations, (std::vector<int>{InterfaceOrientationPortrait}));
    // In landscape, the 20-point bar runs down the right edge of the 320 by 480 screen, from x
    // 300.
    EXPECT_EQ(app->statusBarFrame(), (Rect{300, 0, 20, 480}));
    device->setOrientation(Device::OrientationPortraitUpsideDown);  // refused by the controller
    // The upside-down turn is still posted, but the controller refuses it, so the interface keeps
    // landscape.
    EXPECT_EQ(notes, 2);
    EXPECT_EQ(app->statusBarOrientation(), InterfaceOrientationLandscapeLeft);
}

TEST_F(ApplicationTest, GeneralPasteboardHoldsOneItem) {
    auto board = Pasteboard::generalPasteboard();
    EXPECT_EQ(board->string(), std::nullopt);
    board->setURL(url("http://example.com/v"));
    EXPECT_EQ(board->string(), "http://example.com/v");
    board->setString("copied");
    // Setting a string replaces the URL, because the board holds only one item.
    EXPECT_EQ(board->url(), std::nullopt);
    EXPECT_EQ(board->string(), "copied");
    // One per set: setURL and setString.
    EXPECT_EQ(board->changeCount(), 2);
}

TEST_F(ApplicationTest, NamedPasteboardsHoldBytesByTypeAndPersistWhenAsked) {
    // Passing false only looks the board up, so a name that does not exist yet gives null.
    EXPECT_EQ(Pasteboard::pasteboardWithNameCreate("board", false), nullptr);
    auto board = Pasteboard::pasteboardWithNameCreate("board", true);
    ASSERT_TRUE(board);
    // The same name returns the same board object.
    EXPECT_EQ(Pasteboard::pasteboardWithNameCreate("board", false), board);
    board->setDataForPasteboardType({1, 2}, "t");
    EXPECT_EQ(board->dataForPasteboardType("t"), (Data{1, 2}));
    EXPECT_EQ(board->dataForPasteboardType("other"), std::nullopt);
    Pasteboard::reset();  // a new process: a pasteboard that was not persistent is gone
    EXPECT_EQ(Pasteboard::pasteboardWithNameCreate("board", false), nullptr);

    // Names may contain a slash; only a board marked persistent survives the reset, with its data
    // and its flag.
    auto kept = Pasteboard::pasteboardWithNameCreate("kept/name", true);
    kept->setPersistent(true);
    kept->setDataForPasteboardType({3}, "t");
    Pasteboard::reset();
    auto again = Pasteboard::pasteboardWithNameCreate("kept/name", false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isPersistent());
    EXPECT_EQ(again->dataForPasteboardType("t"), (Data{3}));
}
