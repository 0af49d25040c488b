/*
 * Checks the app's helper layer: query-string parsing and building, URL escaping, version
 * comparison, hashing and whitespace tests, then phone layout helpers. It also checks that a
 * file-read operation on the network queue reports its delegate calls on the main thread. Finally
 * it checks that the navigation appearance stack, whose count is shared static state, restores
 * status and bar looks in reverse order of pushing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/IKNavigationAppearance.h"
#include "app/IKReadFileFromDiskOperation.h"
#include "app/IKStringAdditions.h"
#include "app/InterfaceKit.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/NavigationController.h"
#include "tests/app/AppTest.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

class InterfaceKitTest : public test::AppTest {};

TEST_F(InterfaceKitTest, QueryStringsAndVersions) {
    // Traced expectations: "a=1&a=2" keeps both values in order, ';' splits pairs like '&', a bare
    // "b" gives one null value, "%20" decodes to a space, and "d=1=2" with a second '=' yields no
    // "d" key at all.
    auto contents = IKStringAdditions::queryContentsUsingEncoding("a=1&a=2;b&&c=x%20y&d=1=2");
    ASSERT_EQ(contents["a"].size(), 2u);
    EXPECT_EQ(contents["a"][0], Value("1"));
    EXPECT_EQ(contents["a"][1], Value("2"));
    ASSERT_EQ(contents["b"].size(), 1u);
    EXPECT_TRUE(contents["b"][0].isNull());
    EXPECT_EQ(contents["c"][0], Value("x y"));
    EXPECT_FALSE(contents.count("d"));

    const Value::Dictionary query{{"k", Value("a b")}};
    EXPECT_EQ(IKStringAdditions::stringByAddingQueryDictionary("/p", query), "/p?k=a%20b");
    // When the path already has a '?', the new pair is joined with '&' rather than a second '?'.
    EXPECT_EQ(IKStringAdditions::stringByAddingQueryDictionary("/p?x=1", query), "/p?x=1&k=a%20b");
    // Every reserved character of a parameter is escaped, '/' included, so the value cannot break
    // the surrounding URL.
    EXPECT_EQ(IKStringAdditions::stringByAddingPercentEscapesForURLParameter("a/b?c=d&e"), "a%2Fb%3Fc%3Dd%26e");

    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // A release ranks above its alpha ("1.0" > "1.0a2"), parts compare as numbers rather than text
    // ("1.10" > "1.9"), and the numeric part decides before any alpha suffix ("1.9a3" < "1.10a1").
    for (const auto& c : {Case{"1.0", "1.0a2", 1}, Case{"1.0a2", "1.0a1", 1}, Case{"1.10", "1.9", 1},
                          Case{"1.9a3", "1.10a1", -1}, Case{"2.0", "2.0", 0}})
        EXPECT_EQ(IKStringAdditions::versionStringCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;

    EXPECT_EQ(IKStringAdditions::md5Hash(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(IKStringAdditions::sha1Hash(std::string_view("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_TRUE(IKStringAdditions::isWhitespaceAndNewlines(" \n\t"));
    EXPECT_FALSE(IKStringAdditions::isWhitespaceAndNewlines(" x "));
    // Non-ASCII whitespace counts: no-break space, line separator, next-line and ideographic
    // space.
    EXPECT_TRUE(IKStringAdditions::isWhitespaceAndNewlines("\u00A0\u2028\u0085\u3000\t"));
    // A zero-width space is not whitespace, so one of them makes the whole string fail.
    EXPECT_FALSE(IKStringAdditions::isWhitespaceAndNewlines("\u00A0\u200B"));
}

TEST_F(InterfaceKitTest, PhoneOrientationsAndToolbarHeights) {
    // ASSERT rather than EXPECT because the heights and orientations below hold only for the phone
    // idiom.
    ASSERT_FALSE(InterfaceKit::isPad());
    EXPECT_EQ(InterfaceKit::toolbarHeightForOrientation(InterfaceOrientationLandscapeLeft), 33);
    EXPECT_EQ(InterfaceKit::toolbarHeightForOrientation(InterfaceOrientationPortrait), 44);
    EXPECT_TRUE(InterfaceKit::isSupportedOrientation(InterfaceOrientationLandscapeRight));
    EXPECT_FALSE(InterfaceKit::isSupportedOrientation(InterfaceOrientationPortraitUpsideDown));
    // Contracting by 5 and 10 gives width 30 - 5 = 25 and height 40 - 10 = 30, while the origin's
    // x stays at 1.
    Rect r = InterfaceKit::rectContract(Rect(1, 2, 30, 40), 5, 10);
    EXPECT_EQ(r.size.width, 25);
    EXPECT_EQ(r.size.height, 30);
    EXPECT_EQ(r.origin.x, 1);
}

class Reporter : public IKOperationDelegate {
public:
    // Each callback records whether it ran on the main thread; an optional left empty means that
    // callback never ran, which the checks tell apart from "ran off main".
    void operationDidStart(const std::shared_ptr<IKOperation>&) override { startedOnMain = Thread::isMainThread(); }
    void operationDidFinish(const std::shared_ptr<IKOperation>&) override { finishedOnMain = Thread::isMainThread(); }
    void operationDidFailWithError(const std::shared_ptr<IKOperation>&, const Error&) override {
        failedOnMain = Thread::isMainThread();
    }
    void operationWillFinish(const std::shared_ptr<IKOperation>&) override {
        willFinishOnMain = Thread::isMainThread();
    }
    std::optional<bool> startedOnMain, finishedOnMain, failedOnMain, willFinishOnMain;
};

TEST_F(InterfaceKitTest, OperationsReportOnTheMainThread) {
    const std::string path = FileManager::documentsDirectory() + "/note.txt";
    ASSERT_TRUE(FileManager::writeData(path, Text::toData("hello")));
    auto reporter = std::make_shared<Reporter>();
    auto read = IKReadFileFromDiskOperation::initWithPathToFile(path);
    read->setDelegate(reporter);
    bool blockRan = false;
    // blockRan becomes true only if the block runs on the main thread, so a block run elsewhere
    // makes the wait below time out.
    read->setDidFinishBlock([&](const std::shared_ptr<IKOperation>&) { blockRan = Thread::isMainThread(); });
    auto queue = InterfaceKit::networkOperationQueue();
    queue->addOperation(read);
    // The delegate flags are read only after this wait, once the finish block has run.
    ASSERT_TRUE(pumpUntil([&] { return blockRan; }));
    EXPECT_EQ(reporter->startedOnMain, std::optional<bool>(true));
    EXPECT_EQ(reporter->finishedOnMain, std::optional<bool>(true));
    // Unlike the other callbacks, willFinish is expected to have run, but off the main thread.
    EXPECT_EQ(reporter->willFinishOnMain, std::optional<bool>(false));
    EXPECT_EQ(read->data(), std::optional<Data>(Text::toData("hello")));

    // A path that does not exist drives the failure path: the error callback fires on main,
    // lastError is set and the finish callback is never called.
    auto missing = IKReadFileFromDiskOperation::initWithPathToFile(path + ".gone");
    auto failing = std::make_shared<Reporter>();
    missing->setDelegate(failing);
    queue->addOperation(missing);
    ASSERT_TRUE(pumpUntil([&] { return failing->failedOnMain.has_value(); }));
    EXPECT_TRUE(*failing->failedOnMain);
    EXPECT_TRUE(missing->lastError());
    // EXPECT_FALSE on the optional checks that the finish callback never ran at all, not that it
    // ran off main.
    EXPECT_FALSE(failing->finishedOnMain);
}

// Each screen saves the look it found and gives it back when it leaves, so
// nested screens hand the bars back one level at a time, newest first.
TEST_F(InterfaceKitTest, NestedScreensGetBackTheLookTheyFound) {
    struct Look {
        Application::StatusBarStyle status;
        NavigationBar::BarStyle bar;
        bool translucent;
    };
    // looks[0] is what shows before any push; each later entry differs in all three fields so
    // every restore is observable.
    const Look looks[] = {
        {Application::StatusBarStyleDefault, NavigationBar::BarStyleDefault, false},
        {Application::StatusBarStyleBlackOpaque, NavigationBar::BarStyleBlack, true},
        {Application::StatusBarStyleBlackTranslucent, NavigationBar::BarStyleBlackTranslucent, false},
    };
    auto nav = std::make_shared<NavigationController>();
    auto app = Application::sharedApplication();
    auto show = [&](const Look& look) {
        app->setStatusBarStyle(look.status);
        nav->navigationBar()->setBarStyle(look.bar);
        nav->navigationBar()->setTranslucent(look.translucent);
    };
    show(looks[0]);
    // Screen one opens, saves the first look and sets its own; screen two
    // opens over it and does the same.
    for (int screen : {1, 2}) {
        IKNavigationAppearance::pushAppearanceForNavigationController(nav);
        show(looks[screen]);
    }
    EXPECT_EQ(IKNavigationAppearance::count(), 2u);
    // Pops run newest first, so the first pop restores looks[1] and the second restores looks[0].
    for (int back : {1, 0}) {
        IKNavigationAppearance::popAppearanceForNavigationControllerAnimated(nav, false);
        EXPECT_EQ(app->statusBarStyle(), looks[back].status) << back;
        EXPECT_EQ(nav->navigationBar()->barStyle(), looks[back].bar) << back;
        EXPECT_EQ(nav->navigationBar()->isTranslucent(), looks[back].translucent) << back;
    }
    EXPECT_EQ(IKNavigationAppearance::count(), 0u);
    // clear() drops a pushed look without restoring it, leaving the shared stack empty for later
    // tests.
    IKNavigationAppearance::pushAppearanceForNavigationController(nav);
    IKNavigationAppearance::clear();
    EXPECT_EQ(IKNavigationAppearance::count(), 0u);
}

}  // namespace
