/*
 * Checks that alerts and action sheets number their buttons as expected, enter and leave the
 * AlertRegistry when shown and dismissed, and report presses, cancels and dismissals to their
 * delegates in the right order. Recorder implements both delegate interfaces and writes each
 * callback as one line of text, so each test compares the whole sequence of calls at once.
 * ChooserSheet overrides dismissal to show that a press passes through a subclass's override.
 * Buttons are pressed either through the registry, by index or title on the topmost alert or
 * sheet, or on a sheet directly; the fixture gives each test its own Recorder.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/ActionSheet.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Window.h"
#include "tests/platform/uikit/UIKitTest.h"

using namespace clipora::platform;
using clipora::test::UIKitTest;

namespace {

using Log = std::vector<std::string>;

// Click lines read the button title back from the sender at call time, so a wrong index shows up
// as a wrong title and not just as a wrong number.
class Recorder : public AlertViewDelegate, public ActionSheetDelegate {
public:
    Log log;
    void alertViewClickedButtonAtIndex(const std::shared_ptr<AlertView>& a, int i) override {
        log.push_back("clicked " + std::to_string(i) + " " + a->buttonTitleAtIndex(i));
    }
    void alertViewWillDismissWithButtonIndex(const std::shared_ptr<AlertView>&, int i) override {
        log.push_back("willDismiss " + std::to_string(i));
    }
    void alertViewDidDismissWithButtonIndex(const std::shared_ptr<AlertView>& a, int i) override {
        // Reads the title through the sender, so the alert must still be usable during didDismiss,
        // even when only the registry held it.
        log.push_back("didDismiss " + std::to_string(i) + " " + a->title());
    }
    void actionSheetClickedButtonAtIndex(const std::shared_ptr<ActionSheet>& s, int i) override {
        log.push_back("sheet clicked " + std::to_string(i) + " " + s->buttonTitleAtIndex(i));
    }
    void actionSheetDidDismissWithButtonIndex(const std::shared_ptr<ActionSheet>&, int i) override {
        log.push_back("sheet didDismiss " + std::to_string(i));
    }
    // A cancel carries no index; the index that follows arrives in the didDismiss line.
    void actionSheetCancel(const std::shared_ptr<ActionSheet>&) override { log.push_back("sheet cancel"); }
};

// A sheet that acts in its own dismissal, as a share chooser does.
class ChooserSheet : public ActionSheet {
public:
    using ActionSheet::ActionSheet;
    // Records the index before calling the base, so `chosen` shows whether a press went through
    // this override or around it.
    void dismissWithClickedButtonIndexAnimated(int index, bool animated) override {
        chosen.push_back(index);
        ActionSheet::dismissWithClickedButtonIndexAnimated(index, animated);
    }
    std::vector<int> chosen;
};

class AlertTest : public UIKitTest {
protected:
    // Held by the fixture for the whole test, so the delegate outlives every alert and sheet made
    // in it.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

}  // namespace

TEST_F(AlertTest, ButtonPressReachesTheDelegateWithTheRightIndex) {
    {
        // Only the registry keeps a shown alert alive.
        auto alert =
            std::make_shared<AlertView>("A new version is available", "Notes", recorder, std::string("Download"),
                                        std::vector<std::string>{"Ignore", "Remind Me Later"});
        // With a cancel title, the cancel button takes index 0 and the other titles follow from 1,
        // so three titles give indices 0 to 2.
        EXPECT_EQ(alert->cancelButtonIndex(), 0);
        EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
        EXPECT_EQ(alert->numberOfButtons(), 3);
        alert->show();
    }
    // The block's pointer has gone out of scope here, so every call below reaches the alert kept
    // by the registry.
    EXPECT_EQ(AlertRegistry::topmostTitle(), "A new version is available");
    EXPECT_EQ(AlertRegistry::topmostButtonTitles(),
              (std::vector<std::string>{"Download", "Ignore", "Remind Me Later"}));
    // Index 2 is "Remind Me Later"; the delegate hears the click, then willDismiss, then
    // didDismiss, each with that index.
    EXPECT_TRUE(AlertRegistry::pressButtonAtIndex(2));
    EXPECT_EQ(recorder->log,
              (Log{"clicked 2 Remind Me Later", "willDismiss 2", "didDismiss 2 A new version is available"}));
    // Dismissal takes the alert out of the registry, so pressing again finds nothing and returns
    // false.
    EXPECT_EQ(AlertRegistry::topmost(), nullptr);
    EXPECT_FALSE(AlertRegistry::pressButtonAtIndex(0));
}

TEST_F(AlertTest, AlertsStackAndArePressedByTitle) {
    auto first = std::make_shared<AlertView>("Error", "Can't retrieve video.", recorder, std::nullopt,
                                             std::vector<std::string>{"OK"});
    // -1 means there is no cancel button, and the other titles then start at 0.
    EXPECT_EQ(first->cancelButtonIndex(), -1);
    EXPECT_EQ(first->firstOtherButtonIndex(), 0);
    auto second = std::make_shared<AlertView>("Note", "", std::weak_ptr<AlertViewDelegate>(), std::string("OK"));
    first->show();
    second->show();
    // Showing an alert that is already shown adds nothing; the list keeps show order with the
    // topmost last.
    second->show();  // no second entry
    EXPECT_EQ(AlertRegistry::shownAlerts(), (std::vector<std::shared_ptr<AlertView>>{first, second}));
    // No shown alert has a button titled "Cancel", so nothing is pressed.
    EXPECT_FALSE(AlertRegistry::pressButtonWithTitle("Cancel"));
    EXPECT_TRUE(AlertRegistry::pressButtonWithTitle("OK"));  // the top one: no delegate
    EXPECT_TRUE(recorder->log.empty());
    // Once the second alert is gone, the first is on top again.
    EXPECT_EQ(AlertRegistry::topAlert(), first);
    // A programmatic dismissal reports no click.
    first->dismissWithClickedButtonIndexAnimated(0, false);
    EXPECT_EQ(recorder->log, (Log{"willDismiss 0", "didDismiss 0 Error"}));
    EXPECT_FALSE(first->isVisible());
}

TEST_F(AlertTest, ActionSheetNumbersCancelAfterTheOtherButtons) {
    auto sheet = std::make_shared<ActionSheet>(
        "What do you want to do?", recorder, std::string("Nothing"), std::nullopt,
        std::vector<std::string>{"Download Video", "Watch Standard Video", "Share via Email"});
    // The three other titles take 0 to 2, and the cancel button comes after them at 3.
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->destructiveButtonIndex(), -1);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), "Download Video");
    auto view = std::make_shared<View>(Rect{0, 0, 320, 480});
    sheet->showInView(view);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->shownInView(), view);
    // A title press on a sheet gives a click and a didDismiss; no willDismiss line appears because
    // Recorder records none for sheets.
    EXPECT_TRUE(AlertRegistry::pressButtonWithTitle("Nothing"));
    EXPECT_EQ(recorder->log, (Log{"sheet clicked 3 Nothing", "sheet didDismiss 3"}));

    // With a destructive button, it comes first.
    auto destructive = std::make_shared<ActionSheet>("", recorder, std::string("Cancel"), std::string("Delete"),
                                                     std::vector<std::string>{"Keep"});
    // Order is destructive, then the other titles, then cancel: 0, 1, 2.
    EXPECT_EQ(destructive->destructiveButtonIndex(), 0);
    EXPECT_EQ(destructive->firstOtherButtonIndex(), 1);
    EXPECT_EQ(destructive->cancelButtonIndex(), 2);
}

TEST_F(AlertTest, ProgrammaticDismissalOfASheetReportsNoTap) {
    auto sheet = std::make_shared<ActionSheet>("Share", recorder, std::nullopt, std::nullopt);
    sheet->addButtonWithTitle("More...");
    // addButtonWithTitle returns the new button's index, so "More..." is 0 and the cancel button
    // added after it is 1.
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    EXPECT_EQ(sheet->cancelButtonIndex(), 1);
    sheet->showFromBarButtonItemAnimated(nullptr, true);
    // A dismissal in code reaches the delegate only as didDismiss, with no click line.
    sheet->dismissWithClickedButtonIndexAnimated(1, true);
    EXPECT_EQ(recorder->log, (Log{"sheet didDismiss 1"}));
    EXPECT_TRUE(AlertRegistry::shownActionSheets().empty());
}

TEST_F(AlertTest, PressGoesThroughAnOverriddenDismissal) {
    auto sheet = std::make_shared<ChooserSheet>("Share", recorder, std::string("Cancel"), std::nullopt,
                                                std::vector<std::string>{"Twitter", "More..."});
    sheet->showInView(nullptr);
    // A press on the sheet itself calls the virtual dismissal, so the override records index 1
    // before the base tells the delegate.
    EXPECT_TRUE(sheet->pressButtonAtIndex(1));
    EXPECT_EQ(sheet->chosen, (std::vector<int>{1}));
    EXPECT_EQ(recorder->log, (Log{"sheet clicked 1 More...", "sheet didDismiss 1"}));
    EXPECT_FALSE(sheet->pressButtonAtIndex(0));  // no longer shown
}

// A sheet goes with the screen it was shown in: once that view has left the
// window its buttons reach nobody, and the delegate heard a cancel, not a
// click.
TEST_F(AlertTest, ASheetIsCancelledWhenTheViewItWasShownInLeavesTheWindow) {
    auto window = std::make_shared<Window>();
    auto screen = std::make_shared<View>(Rect{0, 0, 320, 480});
    auto content = std::make_shared<View>(Rect{0, 0, 320, 400});
    auto other = std::make_shared<View>(Rect{0, 0, 320, 480});
    screen->addSubview(content);
    window->addSubview(screen);
    window->addSubview(other);
    auto sheet = std::make_shared<ActionSheet>("What do you want to do?", recorder, std::string("Nothing"),
                                               std::nullopt, std::vector<std::string>{"Watch Standard Video"});
    // content is in the window only through screen, so the sheet depends on screen staying
    // attached.
    sheet->showInView(content);

    // Another view leaving, or the sheet's view moving within the window,
    // leaves it up.
    other->removeFromSuperview();
    // screen is already in the window, so this only moves it within the window and does not count
    // as leaving.
    window->addSubview(screen);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(recorder->log.empty());

    screen->removeFromSuperview();  // the screen is popped with its content
    // The cancel button "Nothing" sits after the single other title, at 1; leaving the window
    // sends a cancel and then didDismiss with that index, never a click.
    EXPECT_EQ(recorder->log, (Log{"sheet cancel", "sheet didDismiss 1"}));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(AlertRegistry::shownActionSheets().empty());
    // Once cancelled, neither the sheet nor the registry can press its buttons, and the log stays
    // at the two lines counted below.
    EXPECT_FALSE(sheet->pressButtonAtIndex(0));
    EXPECT_FALSE(AlertRegistry::pressButtonWithTitle("Watch Standard Video"));
    EXPECT_EQ(recorder->log.size(), 2u);
}

// A button whose action takes its own screen away (a choice that closes
// it) is reported as that button, not as a cancel.
TEST_F(AlertTest, AChoiceThatClosesItsScreenIsReportedAsThatChoice) {
    // A delegate whose click handler removes the sheet's own screen from the window while the
    // click is still being reported.
    struct Closer : Recorder {
        std::shared_ptr<View> screen;
        void actionSheetClickedButtonAtIndex(const std::shared_ptr<ActionSheet>& s, int i) override {
            Recorder::actionSheetClickedButtonAtIndex(s, i);
            // Removing the screen inside the click callback must not add a cancel, because the
            // sheet is already handling a press.
            screen->removeFromSuperview();
        }
    };
    auto closer = std::make_shared<Closer>();
    auto window = std::make_shared<Window>();
    closer->screen = std::make_shared<View>(Rect{0, 0, 320, 480});
    window->addSubview(closer->screen);
    auto sheet = std::make_shared<ActionSheet>("", closer, std::string("Cancel"), std::nullopt,
                                               std::vector<std::string>{"Close"});
    sheet->showInView(closer->screen);
    EXPECT_TRUE(sheet->pressButtonAtIndex(0));
    // Only the click and the dismissal at index 0 appear; no "sheet cancel" line.
    EXPECT_EQ(closer->log, (Log{"sheet clicked 0 Close", "sheet didDismiss 0"}));
    EXPECT_TRUE(AlertRegistry::shownActionSheets().empty());
}
