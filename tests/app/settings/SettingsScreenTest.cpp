/*
 * Tests the settings kit's own screen, built from a property-list description written in SetUp and
 * shown as the root of a navigation controller in a key window. A RecordingDelegate records what
 * the screen reports. The tests follow each control's write into the settings store or user
 * defaults and the change announcements the fixture gathers in changes. They also check the
 * multi-value pane's checked row, including writes from another thread and numbers stored as other
 * kinds. Other tests cover the behaviour of sections, buttons, links, mail and child panes.
 * TearDown drops the window first and then unregisters the "Handler" button class that one test
 * registers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/settings/STAppSettingsViewController.h"
#include "app/settings/STClassRegistry.h"
#include "app/settings/STPSSliderSpecifierViewCell.h"
#include "app/settings/STPSTextFieldSpecifierViewCell.h"
#include "app/settings/STPSToggleSwitchSpecifierViewCell.h"
#include "app/settings/STSettingsStoreFile.h"
#include "app/settings/STSpecifierValuesViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MailComposeViewController.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/Window.h"
#include "tests/app/settings/SettingsFixture.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

// Records what the delegate is told.
class RecordingDelegate : public STSettingsDelegate {
public:
    // Counts how often the settings ended. Going back from a pane or a child screen must leave
    // this at zero.
    void settingsViewControllerDidEnd(const std::shared_ptr<STAppSettingsViewController>&) override { ++ended; }
    bool settingsViewControllerButtonTappedForKey(const std::shared_ptr<STAppSettingsViewController>&,
                                                  const std::optional<std::string>& key) override {
        // When handlesButtons is false the delegate declines, and the screen falls back to the
        // button class named in the description.
        if (!handlesButtons) return false;
        // A button with no key is recorded as an empty string.
        buttons.push_back(key.value_or(""));
        return true;
    }
    // Returns nullopt until a test sets body, and then that text.
    std::optional<std::string> mailComposeBody() override { return body; }

    int ended = 0;
    bool handlesButtons = true;
    std::vector<std::string> buttons;
    std::optional<std::string> body;
};

class SettingsScreenTest : public test::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Cells are addressed by position. Section 0 holds the switch, multi-value, slider and
        // text field as rows 0 to 3; the slider has no title. Section 1, the untitled group, holds
        // the button, URL, mail and child-pane rows as 0 to 3. The switch's default "no" equals
        // its false value, so it starts off.
        writeDescription(
            "Settings.bundle/Root.plist",
            {entry({{"Type", "PSGroupSpecifier"}, {"Title", "General"}, {"FooterText", "Note"}}),
             entry({{"Type", "PSToggleSwitchSpecifier"},
                    {"Title", "Loud"},
                    {"Key", "loud"},
                    {"TrueValue", "yes"},
                    {"FalseValue", "no"},
                    {"DefaultValue", "no"}}),
             entry({{"Type", "PSMultiValueSpecifier"},
                    {"Title", "Quality"},
                    {"Key", "quality"},
                    {"DefaultValue", 2},
                    {"Values", Value::makeArray({1, 2, 3})},
                    {"Titles", Value::makeArray({"Low", "Medium", "High"})}}),
             entry({{"Type", "PSSliderSpecifier"},
                    {"Key", "volume"},
                    {"MinimumValue", 0},
                    {"MaximumValue", 10},
                    {"DefaultValue", 5}}),
             entry({{"Type", "PSTextFieldSpecifier"}, {"Title", "Name"}, {"Key", "name"}, {"DefaultValue", "Robin"}}),
             entry({{"Type", "PSGroupSpecifier"}, {"Title", ""}}),
             entry({{"Type", "STButtonSpecifier"},
                    {"Title", "Press"},
                    {"Key", "press"},
                    {"STButtonClass", "Handler"},
                    {"STButtonAction", "pressed:key:"}}),
             entry({{"Type", "STOpenURLSpecifier"}, {"Title", "Site"}, {"File", "https://www.clipora.test/a"}}),
             entry({{"Type", "STMailComposeSpecifier"},
                    {"Title", "Mail"},
                    {"STMailComposeSubject", "Hi"},
                    {"STMailComposeToRecipents", Value::makeArray({"a@b.test"})},
                    {"STMailComposeBody", "plain"}}),
             entry({{"Type", "PSChildPaneSpecifier"}, {"Title", "More"}, {"File", "Child"}})});
        // The child file holds one untitled switch, which is why the child pane is expected to
        // show exactly one row.
        writeDescription("Settings.bundle/Child.plist", {entry({{"Type", "PSToggleSwitchSpecifier"}, {"Key", "c"}})});

        screen = std::make_shared<STAppSettingsViewController>();
        // The delegate is set before the screen enters the navigation stack, so no report is
        // missed.
        screen->setDelegate(delegate);
        nav = std::make_shared<NavigationController>();
        nav->initWithRootViewController(screen);
        window = std::make_shared<Window>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window.reset();
        // The registered button action captures a local by reference. Removing it keeps a later
        // tap from calling into a finished test.
        STClassRegistry::unregisterClass("Handler");
        SettingsTest::TearDown();
    }
    // Fetches the root screen's cell at the given section and row.
    std::shared_ptr<TableViewCell> cell(int section, int row) {
        return screen->tableView()->cellForRowAtIndexPath({section, row});
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<STAppSettingsViewController> screen;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<Window> window;
};

TEST_F(SettingsScreenTest, ControlsWriteThroughTheStoreAndAnnounceEachEdit) {
    auto store = std::make_shared<STSettingsStoreFile>((home() / "store.plist").string());
    // A file-backed store replaces the default one, and reloadData makes the cells read from it.
    screen->setSettingsStore(store);
    screen->tableView()->reloadData();

    auto toggle = std::dynamic_pointer_cast<STPSToggleSwitchSpecifierViewCell>(cell(0, 0))->toggle();
    EXPECT_FALSE(toggle->isOn());                                  // the default equals the false value
    EXPECT_FALSE(screen->tableView()->tapRowAtIndexPath({0, 0}));  // switch rows are not selected
    ASSERT_TRUE(toggle->tap());
    // The switch stores its configured true value, the string "yes", not a bool.
    EXPECT_EQ(store->objectForKey("loud"), Value("yes"));
    ASSERT_EQ(changes.size(), 1u);
    // Each edit posts one change. Its object is the key, and its userInfo maps the key to the new
    // value.
    EXPECT_EQ(changes[0].object, Value("loud"));
    EXPECT_EQ(changes[0].userInfo, Value::makeDictionary({{"loud", "yes"}}));

    auto slider = std::dynamic_pointer_cast<STPSSliderSpecifierViewCell>(cell(0, 2))->slider();
    // The slider starts at its default of 5 within the range 0 to 10. Sliding to 7.5 is stored as
    // a float and announced as 7.5.
    EXPECT_EQ(slider->value(), 5.0f);
    ASSERT_TRUE(slider->slideTo(7.5f));
    EXPECT_EQ(store->floatForKey("volume"), 7.5f);
    EXPECT_EQ(changes.back().userInfo, Value::makeDictionary({{"volume", 7.5}}));

    auto field = std::dynamic_pointer_cast<STPSTextFieldSpecifierViewCell>(cell(0, 3))->textField();
    EXPECT_EQ(field->text(), "Robin");
    // Tapping the text-field row is a selection that returns true, and it makes the field first
    // responder.
    ASSERT_TRUE(screen->tableView()->tapRowAtIndexPath({0, 3}));
    EXPECT_TRUE(field->isFirstResponder());
    const auto before = changes.size();
    field->typeText("!?");
    EXPECT_EQ(changes.size(), before + 2);  // one per keystroke
    EXPECT_EQ(store->objectForKey("name"), Value("Robin!?"));

    // Nothing reached the file until the user leaves.
    EXPECT_FALSE(std::filesystem::exists(home() / "store.plist"));
    auto done = screen->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(done);
    // Done ends the settings: the delegate is told once, the field resigns, and the store is
    // written. A new store opened on the same file then reads the typed name.
    ASSERT_TRUE(done->tap());
    EXPECT_EQ(delegate->ended, 1);
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(STSettingsStoreFile((home() / "store.plist").string()).objectForKey("name"), Value("Robin!?"));
}

TEST_F(SettingsScreenTest, TheMultiValuePaneMarksTheCurrentValueAndStoresANewOne) {
    // The default 2 is the second of the values 1, 2, 3, so its title "Medium" is shown and row 1
    // is checked.
    EXPECT_EQ(cell(0, 1)->detailTextLabel()->text(), "Medium");  // the default
    ASSERT_TRUE(screen->tableView()->tapRowAtIndexPath({0, 1}));
    auto pane = std::dynamic_pointer_cast<STSpecifierValuesViewController>(nav->topViewController());
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->title(), "Quality");
    EXPECT_EQ(pane->checkedItem(), (IndexPath{0, 1}));
    auto table = pane->tableView();
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->accessoryType(), TableViewCell::AccessoryCheckmark);

    // The checked row: nothing stored, nothing announced.
    ASSERT_TRUE(table->tapRowAtIndexPath({0, 1}));
    EXPECT_TRUE(changes.empty());
    // Tapping the checked row writes nothing. The defaults still have no "quality" key, and the
    // default lives only in the description.
    EXPECT_EQ(UserDefaults::standardUserDefaults()->objectForKey("quality"), std::nullopt);

    // Row 2 maps to the value 3, which is stored as an integer and announced once. The checkmark
    // moves from row 1 to row 2.
    ASSERT_TRUE(table->tapRowAtIndexPath({0, 2}));
    EXPECT_EQ(UserDefaults::standardUserDefaults()->objectForKey("quality"), Value(3));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].userInfo, Value::makeDictionary({{"quality", 3}}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->accessoryType(), TableViewCell::AccessoryCheckmark);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->accessoryType(), TableViewCell::AccessoryNone);

    // Back on the settings: the row shows the new title; the pane is reused.
    nav->popViewControllerAnimated(true);
    EXPECT_EQ(delegate->ended, 0);  // going back from a pane does not leave the settings
    EXPECT_EQ(cell(0, 1)->detailTextLabel()->text(), "High");
    ASSERT_TRUE(screen->tableView()->tapRowAtIndexPath({0, 1}));
    // The same pane object is pushed again rather than a new one.
    EXPECT_EQ(nav->topViewController(), pane);
    nav->popViewControllerAnimated(true);

    // A stored value that is none of the values: no row checked, no scroll.
    UserDefaults::standardUserDefaults()->setObject(Value(42), "quality");
    ASSERT_TRUE(screen->tableView()->tapRowAtIndexPath({0, 1}));
    EXPECT_EQ(pane->checkedItem(), std::nullopt);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(pane->tableView()->cellForRowAtIndexPath({0, row})->accessoryType(), TableViewCell::AccessoryNone);
    EXPECT_EQ(pane->tableView()->contentOffset().y, 0.0f);
    // A change elsewhere in the defaults is followed while the pane shows.
    UserDefaults::standardUserDefaults()->setObject(Value(1), "quality");
    // A write on this thread is followed without pumping; the pane checks row 0 for the value 1
    // straight away.
    EXPECT_EQ(pane->checkedItem(), (IndexPath{0, 0}));
    EXPECT_EQ(pane->tableView()->cellForRowAtIndexPath({0, 0})->accessoryType(), TableViewCell::AccessoryCheckmark);
}

// A change written on another thread is announced there; the pane redraws
// on the main thread, never on the writer's.
TEST_F(SettingsScreenTest, TheMultiValuePaneFollowsABackgroundWriteOnTheMainThread) {
    ASSERT_TRUE(screen->tableView()->tapRowAtIndexPath({0, 1}));
    auto pane = std::dynamic_pointer_cast<STSpecifierValuesViewController>(nav->topViewController());
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->checkedItem(), (IndexPath{0, 1}));
    // The writer is joined before the check. The pane must still show row 1 because its redraw
    // waits for the main thread, and pumpUntil runs the main thread until row 2 (value 3) is
    // checked.
    std::thread writer([] { UserDefaults::standardUserDefaults()->setObject(Value(3), "quality"); });
    writer.join();
    EXPECT_EQ(pane->checkedItem(), (IndexPath{0, 1})) << "the pane changed on the writing thread";
    ASSERT_TRUE(pumpUntil([&] { return pane->checkedItem() == IndexPath{0, 2}; }));
    EXPECT_EQ(pane->tableView()->cellForRowAtIndexPath({0, 2})->accessoryType(), TableViewCell::AccessoryCheckmark);
}

TEST_F(SettingsScreenTest, SectionsButtonsLinksMailAndChildPanes) {
    auto table = screen->tableView();
    EXPECT_EQ(screen->title(), "Settings");
    // The first group's footer comes from its FooterText.
    EXPECT_EQ(table->footerTitleForSection(0), "Note");
    EXPECT_EQ(table->headerTitleForSection(1), std::nullopt);  // an empty title is no header
    // By default the last section's footer is the kit's credit line. Turning showCreditsFooter off
    // and reloading removes it.
    EXPECT_EQ(table->footerTitleForSection(1), "Powered by STSettingsKit");
    screen->setShowCreditsFooter(false);
    table->reloadData();
    EXPECT_EQ(table->footerTitleForSection(1), std::nullopt);

    ASSERT_TRUE(table->tapRowAtIndexPath({1, 0}));
    // The delegate answers first and records the button's key.
    EXPECT_EQ(delegate->buttons, std::vector<std::string>{"press"});
    // Without the delegate's answer the description's class takes the button.
    delegate->handlesButtons = false;
    std::optional<std::string> pressed;
    // The registry maps a class name and an action string to a callable that receives the button's
    // key.
    STClassRegistry::registerButtonAction(
        "Handler", "pressed:key:", [&](const auto&, const std::optional<std::string>& key) { pressed = key; });
    ASSERT_TRUE(table->tapRowAtIndexPath({1, 0}));
    EXPECT_EQ(pressed, "press");

    ASSERT_TRUE(table->tapRowAtIndexPath({1, 1}));
    // The URL row opens its File value as a url.
    ASSERT_FALSE(Application::sharedApplication()->openedURLs().empty());
    EXPECT_EQ(Application::sharedApplication()->openedURLs().back().absoluteString(), "https://www.clipora.test/a");

    // The delegate's body replaces the description's "plain" body in the composer.
    delegate->body = "<b>hello</b>";
    ASSERT_TRUE(table->tapRowAtIndexPath({1, 2}));
    auto composer = std::dynamic_pointer_cast<MailComposeViewController>(screen->modalViewController());
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->message().subject, "Hi");
    EXPECT_EQ(composer->message().toRecipients, std::vector<std::string>{"a@b.test"});
    EXPECT_EQ(composer->message().body, "<b>hello</b>");
    composer->cancel();
    EXPECT_EQ(screen->modalViewController(), nullptr);
    // With mail disabled, the mail row shows an alert instead of a composer. The flag is restored
    // before the assertions, so a failing check cannot leave mail disabled for later tests.
    MailComposeViewController::setCanSendMail(false);
    ASSERT_TRUE(table->tapRowAtIndexPath({1, 2}));
    MailComposeViewController::setCanSendMail(true);
    ASSERT_TRUE(AlertRegistry::topmost());
    EXPECT_EQ(std::dynamic_pointer_cast<AlertView>(AlertRegistry::topmost())->title(), "Mail not configured");

    // Child panes share one screen; going back there does not end the settings.
    ASSERT_TRUE(table->tapRowAtIndexPath({1, 3}));
    // The child is a separate settings controller for the "Child" file. It is titled from its row
    // and has no Done button.
    auto child = std::dynamic_pointer_cast<STAppSettingsViewController>(nav->topViewController());
    ASSERT_TRUE(child && child != screen);
    EXPECT_EQ(child->file(), "Child");
    EXPECT_EQ(child->title(), "More");
    EXPECT_FALSE(child->showDoneButton());
    EXPECT_EQ(child->tableView()->numberOfRowsInSection(0), 1);
    nav->popViewControllerAnimated(true);
    EXPECT_EQ(delegate->ended, 0);
    ASSERT_TRUE(table->tapRowAtIndexPath({1, 3}));
    // Opening the row again brings back the same child controller.
    EXPECT_EQ(nav->topViewController(), child);
}

}  // namespace

namespace {

// The checked row of the multi-value pane for a default written as another
// kind of number than the values (a property list may write 2 as 2.0, 1 as
// true): numbers match by their value.
TEST_F(SettingsScreenTest, TheMultiValuePaneChecksTheValueANumberOfAnyKindNames) {
    // Each case names a stored default and the row expected to be checked among the values 0, 1
    // and 2.
    struct Case {
        const char* name;
        Value defaultValue;
        std::optional<IndexPath> checked;
    };
    // 2 and 2.0 both check row 2. true compares as 1 and checks row 1, false as 0 and checks row
    // 0, and unsigned 1 checks row 1. 1.5 matches no value, and the text "2" is not a number, so
    // neither checks a row.
    const Case cases[] = {
        {"integer", Value(2), IndexPath{0, 2}},
        {"real", Value(2.0), IndexPath{0, 2}},
        {"true", Value(true), IndexPath{0, 1}},
        {"false", Value(false), IndexPath{0, 0}},
        {"unsigned", Value(1u), IndexPath{0, 1}},
        {"fraction", Value(1.5), std::nullopt},
        {"text", Value("2"), std::nullopt},
    };
    for (const Case& c : cases) {
        // The specifier is built straight from an entry's dictionary with no screen. The pane is
        // given it directly, and updateCheckedItem works out the checked row.
        auto specifier = std::make_shared<STSpecifier>(*entry({{"Type", "PSMultiValueSpecifier"},
                                                               {"Key", "level"},
                                                               {"DefaultValue", c.defaultValue},
                                                               {"Values", Value::makeArray({0, 1, 2})},
                                                               {"Titles", Value::makeArray({"Off", "On", "Max"})}})
                                                             .dictionary());
        auto pane = std::make_shared<STSpecifierValuesViewController>();
        pane->setCurrentSpecifier(specifier);
        pane->updateCheckedItem();
        EXPECT_EQ(pane->checkedItem(), c.checked) << c.name;
        // titleForCurrentValue must agree with the pane: it gives a title exactly when a row is
        // checked.
        EXPECT_EQ(specifier->titleForCurrentValue(c.defaultValue).has_value(), c.checked.has_value()) << c.name;
    }
}

TEST_F(SettingsScreenTest, ASwitchMatchesItsValuesAsNumbersOfAnyKind) {
    // An inverted switch (on stores 0): a stored 0.0 or false is the true value, 1.0 the false one.
    writeDescription("Settings.bundle/Root.plist", {entry({{"Type", "PSToggleSwitchSpecifier"},
                                                          {"Key", "mute"},
                                                          {"TrueValue", 0},
                                                          {"FalseValue", 1}})});
    // 0.0, false and 0 all equal the true value 0, so the switch shows on. 1.0 equals the false
    // value 1, so it shows off.
    const std::pair<Value, bool> cases[] = {{Value(0.0), true}, {Value(false), true}, {Value(1.0), false}, {Value(0), true}};
    for (const auto& [stored, on] : cases) {
        // Each case opens a store on the same file and sets mute in it before a new controller
        // reads it.
        auto store = std::make_shared<STSettingsStoreFile>((home() / "switch.plist").string());
        store->setObjectForKey(stored, "mute");
        auto settings = std::make_shared<STAppSettingsViewController>();
        settings->setSettingsStore(store);
        // Asking for the view loads the table, so the cell at row 0 can be fetched.
        settings->view();  // loads the table
        auto row = std::dynamic_pointer_cast<STPSToggleSwitchSpecifierViewCell>(
            settings->tableView()->cellForRowAtIndexPath({0, 0}));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->toggle()->isOn(), on) << stored.description();
    }
}

}  // namespace
