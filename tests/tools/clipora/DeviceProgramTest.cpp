// The device program run in this process on the application (signed out,
// no network needed): scripts that fail, what it echoes and prints, and the
// screen drawn again when it changes on its own.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/ProgressHUD.h"
#include "app/QRBBaseViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MailComposeViewController.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/media/TweetComposeViewController.h"
#include "platform/uikit/ActionSheet.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/LocalNotificationCenter.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ScreenReader.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TableViewCell.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/TextView.h"
#include "platform/uikit/ViewController.h"
#include "social/sdk/FBDialog.h"
#include "tests/tools/clipora/DeviceProgramFixture.h"
#include "tests/tools/clipora/PseudoTerminal.h"
#include "tools/clipora/DeviceProgram.h"

namespace clipora::test {
namespace {

using device::DeviceProgram;
using platform::AlertView;
using platform::AlertViewDelegate;
using platform::RunLoop;

class DeviceProgramTest : public DeviceProgramFixture {
protected:
    // A text field on the root menu that has the keyboard; null when it
    // cannot take it.
    static std::shared_ptr<platform::TextField> focusedField(bool secure) {
        auto top = platform::ScreenReader::topViewController();
        if (!top) return nullptr;
        auto field = std::make_shared<platform::TextField>();
        field->setSecureTextEntry(secure);
        top->view()->addSubview(field);
        return field->becomeFirstResponder() ? field : nullptr;
    }

    static void showAlert(const std::string& title, const std::string& message) {
        std::make_shared<AlertView>(title, message, std::weak_ptr<AlertViewDelegate>(), std::string("OK"))->show();
    }
};

struct FailingCommand {
    const char* name;
    std::string command;
    std::string why;
};

class AFailingCommandTest : public DeviceProgramTest, public ::testing::WithParamInterface<FailingCommand> {};

TEST_P(AFailingCommandTest, StopsTheScriptWithItsLineAndANonZeroStatus) {
    const auto& failing = GetParam();
    // The command is on line 4, after a comment, a blank line and a command
    // that works; the command after it never runs.
    const int status = runScript("# first the root menu\n\nwait My Videos\n" + failing.command + "\nsettings\n");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(shows("> " + failing.command + "\n" + failing.why + "\n" +
                      "clipora: the script failed at line 4: " + failing.command + "\n"))
        << output.str();
    EXPECT_FALSE(shows("> settings")) << output.str();
    EXPECT_FALSE(shows("still waiting"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AFailingCommandTest,
    ::testing::Values(
        FailingCommand{"UnknownCommand", "frobnicate 3",
                       "(unknown command: frobnicate 3; commands: N, back, b N, type TEXT, backspace [N], clear, "
                       "open URL, delete N, settings, toggle N, slide N V, down [N], up [N], refresh, browser, link N, "
                       "field N, submit [N], close, wait TEXT, wait !TEXT, help, quit)"},
        FailingCommand{"MissingButton", "b 9", "(no button 9; this screen has b 1 to b 2)"},
        FailingCommand{"ButtonWithoutNumber", "b",
                       "(b needs a button number, as the screen shows it: this screen has b 1 to b 2)"},
        FailingCommand{"MissingRow", "42", "(no row 42; the rows are 1 to 5)"},
        FailingCommand{"RowWithoutSlider", "slide 1 0.5", "(row 1 has no slider)"},
        FailingCommand{"SlideWithoutValue", "slide 1", "(slide needs a row number and a value, e.g. slide 2 0.5)"},
        FailingCommand{"ToggleWithoutRow", "toggle", "(toggle needs a row number, e.g. toggle 1)"},
        FailingCommand{"RefreshWithoutList", "refresh", "(this screen has no list to refresh)"},
        FailingCommand{"WaitThatTimesOut", "wait Nothing like this",
                       "(timed out after 0.3 s waiting for \"Nothing like this\")"},
        FailingCommand{"NoFieldToTypeInto", "type hello", "(no field has the keyboard)"},
        FailingCommand{"NoFieldToDeleteIn", "backspace", "(no field has the keyboard)"},
        FailingCommand{"NoFieldToClear", "clear", "(no field has the keyboard)"},
        FailingCommand{"BackspaceWithoutANumber", "backspace two",
                       "(backspace needs a number of characters, e.g. backspace 3)"},
        FailingCommand{"BackspaceZero", "backspace 0", "(backspace needs a number of characters, e.g. backspace 3)"},
        FailingCommand{"NoBackButton", "back", "(no back button)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A notification the application presented (a download failing while it is
// in the background) shows under the screen, the latest one with the count
// of those before it, its texts printable.
TEST_F(DeviceProgramTest, APresentedNotificationShowsUnderTheScreen) {
    EXPECT_EQ(program->screenText().find("<Notification"), std::string::npos);
    platform::LocalNotification first;
    first.setAlertBody("The network connection was lost.");
    first.setAlertAction("Dismiss");
    platform::LocalNotificationCenter::presentLocalNotificationNow(first);
    EXPECT_NE(program->screenText().find("\n  <Notification [Dismiss] The network connection was lost.>\n"),
              std::string::npos)
        << program->screenText();
    platform::LocalNotification second;
    second.setAlertBody("Bad\x1b[2Jbody\nhere");
    platform::LocalNotificationCenter::presentLocalNotificationNow(second);
    EXPECT_NE(program->screenText().find("  <Notification Bad[2Jbody here (+1 earlier)>\n"), std::string::npos)
        << program->screenText();
}

TEST_F(DeviceProgramTest, AScriptThatEndsOrQuitsSucceeds) {
    EXPECT_EQ(runScript("wait My Videos\nwait !Nothing like this\n"), 0) << output.str();
    EXPECT_FALSE(shows("failed"));
}

TEST_F(DeviceProgramTest, AHugeLineWithControlBytesComesBackCutAndClean) {
    const std::string line = "\x1b[2J\x07zap" + std::string(2'000'000, 'z');
    EXPECT_EQ(runScript(line + "\n"), 1);
    const std::string text = output.str();
    EXPECT_LT(text.size(), 4000u);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_TRUE(shows("(unknown command: [2Jzap" + std::string(114, 'z') + "\u2026 [1999886 more characters]; "))
        << text.substr(0, 2000);
    EXPECT_TRUE(shows("clipora: the script failed at line 1: [2Jzap"));
}

TEST_F(DeviceProgramTest, TextFromOutsideReachesTheScreenWithoutControlBytes) {
    showAlert("Network \x1b]0;owned\x07says", "line one\nline two\x1b[31m red\xc2\x9b");
    EXPECT_EQ(runScript("wait Network\n"), 0) << output.str();
    EXPECT_TRUE(shows("Alert \"Network ]0;ownedsays\": line one line two[31m red\n")) << output.str();
    for (char c : output.str()) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST_F(DeviceProgramTest, WhatIsTypedIntoASecureFieldIsEchoedAsStars) {
    auto field = focusedField(true);
    ASSERT_TRUE(field);

    EXPECT_EQ(runScript("type hunter2\n"), 0) << output.str();
    EXPECT_EQ(field->text(), "hunter2");
    EXPECT_TRUE(shows("> type *******\n")) << output.str();
    EXPECT_FALSE(shows("hunter2")) << output.str();
}

TEST_F(DeviceProgramTest, WhatIsTypedIntoAPlainFieldIsEchoedAsTyped) {
    auto field = focusedField(false);
    ASSERT_TRUE(field);

    EXPECT_EQ(runScript("type robin\n"), 0) << output.str();
    EXPECT_TRUE(shows("> type robin\n")) << output.str();
}

// Input the user has not typed yet: a read waits until end().
class HeldInput : public std::streambuf {
public:
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

protected:
    int_type underflow() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ended_; });
        return traits_type::eof();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

TEST_F(DeviceProgramTest, AScreenThatChangesWithNoCommandIsDrawnAgain) {
    HeldInput held;
    std::istream input(&held);
    auto loop = RunLoop::main();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t firstDrawing = std::string::npos;
    // Once the first screen and its prompt are out, an alert comes up on its
    // own; the input ends when the drawing shows it (or at the deadline).
    std::function<void()> watch = [&] {
        const std::string text = output.str();
        if (firstDrawing == std::string::npos && text.find("\n> ") != std::string::npos) {
            firstDrawing = text.size();
            showAlert("Download finished", "Blair plays piano");
        }
        if (text.find("Alert \"Download finished\"") != std::string::npos ||
            std::chrono::steady_clock::now() > deadline) {
            held.end();
            return;
        }
        loop->performAfterDelay(0.02, watch);
    };
    loop->perform(watch);

    EXPECT_EQ(program->run(input, output, true), 0);
    const std::string text = output.str();
    ASSERT_NE(firstDrawing, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, firstDrawing).find("Download finished"), std::string::npos);
    // The new drawing starts on a line of its own after the prompt.
    EXPECT_NE(text.find("> \n== ", firstDrawing - 2), std::string::npos) << text;
    EXPECT_NE(text.find("Alert \"Download finished\": Blair plays piano\n", firstDrawing), std::string::npos) << text;
}

}  // namespace
}  // namespace clipora::test

namespace clipora::test {
namespace {

TEST_F(DeviceProgramTest, ACommandTypedWhileTheHUDIsBusyIsCarriedOutAtOnce) {
    // The HUD stays busy (a list that never arrives); both commands are
    // read at once.
    ProgressHUD::showWithStatus("Loading");
    std::istringstream input("back\nsettings\n");
    EXPECT_EQ(program->run(input, output, true), 0);
    ASSERT_EQ(program->commandDelays().size(), 2u) << output.str();
    for (auto delay : program->commandDelays()) EXPECT_LT(delay, std::chrono::seconds(1)) << output.str();
    EXPECT_TRUE(shows("(no back button)")) << output.str();
}

TEST_F(DeviceProgramTest, AWebDialogOverTheScreenIsDrawnAndTakesTheButtons) {
    auto dialog = FBDialog::initWithURLParamsIsViewInvisibleFrictionlessSettingsDelegate(
        "https://web.social.test/dialog/feed", {}, false, nullptr, {});
    dialog->show();
    const std::string screen = program->screenText();
    EXPECT_NE(screen.find("== Dialog"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  page: "), std::string::npos) << screen;
    EXPECT_NE(screen.find("[b 1] Close"), std::string::npos) << screen;
    // The root menu's own buttons are under the dialog: seen, not pressed.
    EXPECT_NE(screen.find("(Log In)"), std::string::npos) << screen;
    EXPECT_EQ(program->execute("1", output), DeviceProgram::Outcome::Failed);
    EXPECT_TRUE(shows("(a dialog covers the screen: use its buttons)")) << output.str();

    EXPECT_EQ(program->execute("b 1", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(program->execute("wait !== Dialog", output), DeviceProgram::Outcome::Done) << output.str();
    EXPECT_NE(program->screenText().find("[b 1] Log In"), std::string::npos) << program->screenText();
}

// A screen of its own: labels, a switch and buttons outside any table, a
// list with a button in each row and pull-to-refresh, a toolbar figure.
class ControlsScreen : public QRBBaseViewController {
public:
    ControlsScreen() : QRBBaseViewController(platform::TableView::StylePlain, "Controls", true) {}

    void viewDidLoad() override {
        QRBBaseViewController::viewDidLoad();
        auto label = std::make_shared<platform::Label>(platform::Rect(0, 0, 100, 20));
        label->setText("Version 1.2");
        toggle = std::make_shared<platform::Switch>(platform::Rect(0, 30, 79, 27));
        view()->addSubview(label);
        view()->addSubview(toggle);
        auto figure = std::make_shared<platform::BarButtonItem>("0.52mb", platform::BarButtonItem::StylePlain);
        auto about = std::make_shared<platform::BarButtonItem>("About", platform::BarButtonItem::StylePlain);
        about->setAction([this](const auto&) { ++aboutTaps; });
        setToolbarItems({figure, about});
    }
    int numberOfSectionsInTableView(const std::shared_ptr<platform::TableView>&) override { return 1; }
    int tableViewNumberOfRowsInSection(const std::shared_ptr<platform::TableView>&, int) override { return 40; }
    std::shared_ptr<platform::TableViewCell> tableViewCellForRowAtIndexPath(
        const std::shared_ptr<platform::TableView>&, const platform::IndexPath& indexPath) override {
        auto cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::CellStyleDefault, "row");
        cell->textLabel()->setText("Row " + std::to_string(indexPath.row + 1));
        auto save = std::make_shared<platform::Button>(platform::Rect(0, 0, 29, 29));
        save->setTitleForState("Save", platform::Control::StateNormal);
        const int row = indexPath.row;
        save->addActionForControlEvents([this, row](const auto&) { savedRow = row; },
                                        platform::Control::EventTouchUpInside);
        cell->setAccessoryView(save);
        return cell;
    }
    void reloadTableViewDataSource() override { ++refreshes; }

    std::shared_ptr<platform::Switch> toggle;
    int aboutTaps = 0;
    int savedRow = -1;
    int refreshes = 0;
};

class DeviceProgramScreenTest : public DeviceProgramTest {
protected:
    void SetUp() override {
        DeviceProgramTest::SetUp();
        screen = std::make_shared<ControlsScreen>();
        auto menu = platform::ScreenReader::topViewController();
        ASSERT_TRUE(menu && menu->navigationController());
        menu->navigationController()->pushViewControllerAnimated(screen, false);
        menu->navigationController()->setToolbarHidden(false);
        program->settle(2);
    }
    std::string screenLine(const std::string& start) {
        const std::string text = program->screenText();
        auto at = text.find(start);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    }
    std::shared_ptr<ControlsScreen> screen;
};

TEST_F(DeviceProgramScreenTest, LabelsSwitchesAndButtonsInRowsAreDrawnAndReachable) {
    const std::string text = program->screenText();
    EXPECT_NE(text.find("  Version 1.2\n"), std::string::npos) << text;
    // The figure does nothing when tapped: it takes no number.
    EXPECT_NE(text.find("  0.52mb [b 1] About\n"), std::string::npos) << text;
    EXPECT_EQ(screenLine("  [b 2]"), "  [b 2] switch [off]") << text;
    EXPECT_EQ(screenLine(" 1. Row 1"), " 1. Row 1 [b 3] Save") << text;

    EXPECT_EQ(program->execute("b 2", output), DeviceProgram::Outcome::Done);
    EXPECT_TRUE(screen->toggle->isOn());
    EXPECT_EQ(screenLine("  [b 2]"), "  [b 2] switch [on]");
    EXPECT_EQ(program->execute("b 4", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(screen->savedRow, 1);
    EXPECT_EQ(program->execute("b 1", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(screen->aboutTaps, 1);
}

TEST_F(DeviceProgramScreenTest, RowsKeepTheirNumbersWhenTheTableScrolls) {
    ASSERT_EQ(program->execute("down", output), DeviceProgram::Outcome::Done);
    const std::string text = program->screenText();
    EXPECT_EQ(text.find(" 1. Row 1"), std::string::npos) << text;
    // The rows below carry their own numbers, and "N" taps the row drawn N.
    auto at = text.find(". Row ");
    ASSERT_NE(at, std::string::npos) << text;
    const auto lineStart = text.rfind('\n', at) + 1;
    const int first = std::stoi(text.substr(lineStart, at - lineStart));
    EXPECT_GT(first, 1);
    EXPECT_NE(text.find(std::to_string(first) + ". Row " + std::to_string(first)), std::string::npos) << text;
    EXPECT_EQ(program->execute("1", output), DeviceProgram::Outcome::Failed);
    EXPECT_TRUE(shows("(row 1 is not on the screen: scroll with down or up)")) << output.str();
}

// Past either end a scroll says that there is nothing more that way.
TEST_F(DeviceProgramScreenTest, ScrollingPastEitherEndSaysThereIsNothingMore) {
    EXPECT_EQ(program->execute("up 3", output), DeviceProgram::Outcome::Failed);
    EXPECT_TRUE(shows("(nothing more to scroll up: the first row is on the screen)")) << output.str();
    ASSERT_EQ(program->execute("down 99", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(program->execute("down 5", output), DeviceProgram::Outcome::Failed);
    EXPECT_TRUE(shows("(nothing more to scroll down: the last row is on the screen)")) << output.str();
    EXPECT_EQ(program->execute("up", output), DeviceProgram::Outcome::Done);
}

TEST_F(DeviceProgramScreenTest, RefreshPullsTheListDown) {
    EXPECT_EQ(program->execute("refresh", output), DeviceProgram::Outcome::Done) << output.str();
    EXPECT_EQ(screen->refreshes, 1);
}

// A menu of choices or an alert is modal over the screen that showed it: no
// command leaves that screen or touches it until it is answered or
// cancelled, and each says so and how to answer; afterwards they work.
class Choices : public platform::ActionSheetDelegate {
public:
    void actionSheetClickedButtonAtIndex(const std::shared_ptr<platform::ActionSheet>& sheet, int index) override {
        clicked.push_back(sheet->buttonTitleAtIndex(index));
    }
    std::vector<std::string> clicked;
};

TEST_F(DeviceProgramScreenTest, NoCommandLeavesOrTouchesTheScreenUnderAMenuOrAnAlert) {
    const char* const commands[] = {"back",  "browser", "close", "settings", "delete 1", "toggle 1", "slide 1 0.5",
                                    "down",  "up",      "refresh", "link 1", "field 1", "submit 1", "1"};
    auto choices = std::make_shared<Choices>();
    struct Modal {
        const char* name;
        std::function<void()> show;
        std::string why;
        std::string cancel;
    };
    const Modal modals[] = {
        {"sheet",
         [&] {
             std::make_shared<platform::ActionSheet>("What do you want to do?", choices, std::string("Nothing"),
                                                     std::nullopt,
                                                     std::vector<std::string>{"Watch Standard Video", "Share via Email"})
                 ->showInView(screen->view());
         },
         "(the sheet is up: answer it first, with b 1 to b 3, or cancel it with b 3 (Nothing))", "b 3"},
        {"alert", [] { showAlert("Notice", "This video is already downloading."); },
         "(the alert is up: answer it first, with b 1 (OK))", "b 1"},
        {"two-button alert",
         [] {
             std::make_shared<AlertView>("Error", "Can't retrieve video.", std::weak_ptr<AlertViewDelegate>(),
                                         std::string("Cancel"), std::vector<std::string>{"Retry"})
                 ->show();
         },
         "(the alert is up: answer it first, with b 1 (Cancel) or b 2 (Retry))", "b 1"},
    };
    for (const auto& modal : modals) {
        SCOPED_TRACE(modal.name);
        modal.show();
        for (const char* command : commands) {
            output.str("");
            EXPECT_EQ(program->execute(command, output), DeviceProgram::Outcome::Failed) << command;
            EXPECT_EQ(output.str(), modal.why + "\n") << command;
            EXPECT_EQ(platform::ScreenReader::topViewController(), screen) << command;
            EXPECT_TRUE(platform::AlertRegistry::topmost()) << command;
        }
        EXPECT_FALSE(screen->toggle->isOn());
        EXPECT_EQ(screen->refreshes, 0);
        // A URL another application hands over is not the finger's: it is
        // let through to the application.
        output.str("");
        program->execute("open other-app://nothing", output);
        EXPECT_EQ(output.str().find("is up"), std::string::npos) << output.str();

        EXPECT_EQ(program->execute(modal.cancel, output), DeviceProgram::Outcome::Done);
        EXPECT_FALSE(platform::AlertRegistry::topmost());
    }
    EXPECT_EQ(choices->clicked, (std::vector<std::string>{"Nothing"}));
    EXPECT_EQ(program->execute("back", output), DeviceProgram::Outcome::Done) << output.str();
    EXPECT_NE(platform::ScreenReader::topViewController(), screen);
}

// A screen that goes for another reason while its menu is up takes the menu
// with it: the menu is no longer drawn, and nothing pressed later reaches it.
TEST_F(DeviceProgramScreenTest, AMenuGoesWithItsScreen) {
    auto choices = std::make_shared<Choices>();
    std::make_shared<platform::ActionSheet>("What do you want to do?", choices, std::string("Nothing"), std::nullopt,
                                            std::vector<std::string>{"Watch Standard Video"})
        ->showInView(screen->view());
    ASSERT_NE(program->screenText().find("Sheet \"What do you want to do?\""), std::string::npos);

    screen->navigationController()->popViewControllerAnimated(false);
    program->settle(1);
    const std::string text = program->screenText();
    EXPECT_EQ(text.find("Sheet"), std::string::npos) << text;
    EXPECT_EQ(text.find("Watch Standard Video"), std::string::npos) << text;
    EXPECT_FALSE(platform::AlertRegistry::pressButtonWithTitle("Watch Standard Video"));
    EXPECT_TRUE(choices->clicked.empty());
}

TEST_F(DeviceProgramTest, ALongSecureEntryIsEchoedShort) {
    auto field = focusedField(true);
    ASSERT_TRUE(field);
    EXPECT_TRUE(program->secureFieldHasKeyboard());

    EXPECT_EQ(program->echo("type " + std::string(2'000'000, 'p')),
              "type " + std::string(120, '*') + "\u2026 [1999880 more characters]");
}

// Writes down what a text field asks its delegate, as the delegate tests do
// ("location,length 'text'"), and may refuse.
class ChangeLog : public platform::TextFieldDelegate {
public:
    bool textFieldShouldChangeCharactersInRangeReplacementString(const std::shared_ptr<platform::TextField>&,
                                                                 platform::TextRange range,
                                                                 const std::string& text) override {
        changes.push_back(std::to_string(range.location) + "," + std::to_string(range.length) + " '" + text + "'");
        return allow;
    }
    std::vector<std::string> changes;
    bool allow = true;
};

class TextViewLog : public platform::TextViewDelegate {
public:
    void textViewDidChange(const std::shared_ptr<platform::TextView>& view) override { texts.push_back(view->text()); }
    std::vector<std::string> texts;
};

// The keyboard's delete key ("backspace [N]") and clearing a field
// ("clear", the key held until the field is empty) go through the field:
// its delegate is asked about each character and each change is reported.
TEST_F(DeviceProgramTest, TheDeleteKeyAndClearGoThroughTheFieldAndItsDelegate) {
    auto field = focusedField(false);
    ASSERT_TRUE(field);
    auto delegate = std::make_shared<ChangeLog>();
    field->setDelegate(delegate);
    int changed = 0;
    field->addActionForControlEvents([&](const std::shared_ptr<platform::Control>&) { ++changed; },
                                     platform::Control::EventEditingChanged);

    ASSERT_EQ(program->execute("type ab\U0001F600c", output), DeviceProgram::Outcome::Done);
    delegate->changes.clear();
    changed = 0;
    EXPECT_EQ(program->execute("backspace 2", output), DeviceProgram::Outcome::Done) << output.str();
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(program->execute("backspace", output), DeviceProgram::Outcome::Done) << output.str();
    EXPECT_EQ(field->text(), "a");
    EXPECT_EQ(program->execute("type xy", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(program->execute("clear", output), DeviceProgram::Outcome::Done) << output.str();
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(delegate->changes, (std::vector<std::string>{"4,1 ''", "2,2 ''", "1,1 ''", "1,0 'x'", "2,0 'y'",
                                                           "2,1 ''", "1,1 ''", "0,1 ''"}));
    EXPECT_EQ(changed, 8);

    // An empty field: clearing it is done already, the delete key has
    // nothing to take.
    EXPECT_EQ(program->execute("clear", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(program->execute("backspace 5", output), DeviceProgram::Outcome::Failed);
    EXPECT_TRUE(shows("(the field is empty)\n")) << output.str();
    // A delegate that refuses the key keeps the text.
    EXPECT_EQ(program->execute("type kept", output), DeviceProgram::Outcome::Done);
    delegate->allow = false;
    EXPECT_EQ(program->execute("backspace", output), DeviceProgram::Outcome::Failed);
    EXPECT_TRUE(shows("(the field did not take the delete key)\n")) << output.str();
    EXPECT_EQ(field->text(), "kept");
    // More than the field holds empties it.
    delegate->allow = true;
    EXPECT_EQ(program->execute("backspace 99999999999", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(field->text(), "");
}

TEST_F(DeviceProgramTest, TheDeleteKeyAndClearReachATextView) {
    auto top = platform::ScreenReader::topViewController();
    ASSERT_TRUE(top);
    auto textView = std::make_shared<platform::TextView>(platform::Rect(0, 0, 320, 200));
    auto delegate = std::make_shared<TextViewLog>();
    textView->setDelegate(delegate);
    top->view()->addSubview(textView);
    ASSERT_TRUE(textView->becomeFirstResponder());

    ASSERT_EQ(program->execute("type caf\u00e9!", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(program->execute("backspace 2", output), DeviceProgram::Outcome::Done) << output.str();
    EXPECT_EQ(textView->text(), "caf");
    EXPECT_EQ(program->execute("clear", output), DeviceProgram::Outcome::Done) << output.str();
    EXPECT_EQ(textView->text(), "");
    EXPECT_EQ(delegate->texts, (std::vector<std::string>{"c", "ca", "caf", "caf\u00e9", "caf\u00e9!", "caf\u00e9",
                                                         "caf", "ca", "c", ""}));
}

// An interactive run at a terminal: a line pasted there arrives whole,
// however long (the terminal's own line editing would keep about 4 KB of
// it), and what goes into a secure field is not echoed.
struct PasteCase {
    const char* name;
    bool secure;
};
void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class ATerminalPasteTest : public DeviceProgramTest, public ::testing::WithParamInterface<PasteCase> {
protected:
    void configure(DeviceProgram::Options& options) override { options.terminalFd = pty.terminal; }
    PseudoTerminal pty;
};

TEST_P(ATerminalPasteTest, ArrivesWholeInTheField) {
    ASSERT_TRUE(pty.isOpen());
    auto field = focusedField(GetParam().secure);
    ASSERT_TRUE(field);
    std::string paste;
    for (int i = 0; i < 100'000; ++i) paste += static_cast<char>('a' + i % 26);
    pty.type("type " + paste + "\nquit\n", true);
    TerminalInput terminalInput(pty.terminal);
    std::istream input(&terminalInput);
    EXPECT_EQ(program->run(input, output, true), 0);
    pty.finishTyping();
    EXPECT_EQ(field->text().size(), paste.size());
    EXPECT_TRUE(field->text() == paste);
    const std::string echo = pty.echo(GetParam().secure ? 2 : paste.size());
    if (GetParam().secure)
        EXPECT_EQ(echo.find("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << echo.substr(0, 200);
    else
        EXPECT_NE(echo.find(paste), std::string::npos) << echo.size();
}

INSTANTIATE_TEST_SUITE_P(Fields, ATerminalPasteTest,
                         ::testing::Values(PasteCase{"Plain", false}, PasteCase{"Secure", true}),
                         [](const ::testing::TestParamInfo<PasteCase>& info) { return std::string(info.param.name); });

// "type" types everything after the space that follows it, spaces at either
// end too; only the line's end is not typed.
TEST_F(DeviceProgramTest, TypeKeepsTheSpacesAtTheEndsOfItsText) {
    auto field = focusedField(false);
    ASSERT_TRUE(field);
    EXPECT_EQ(runScript("type  a \ntype b\r\n  type   \n"), 0) << output.str();
    EXPECT_EQ(field->text(), " a b  ");
    EXPECT_EQ(program->execute("type \t c\t", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(field->text(), " a b  \t c\t");
    // Other commands still take their argument trimmed.
    EXPECT_EQ(program->execute("backspace  2 ", output), DeviceProgram::Outcome::Done) << output.str();
    EXPECT_EQ(field->text(), " a b  \t ");

    auto secure = focusedField(true);
    ASSERT_TRUE(secure);
    EXPECT_EQ(runScript("type  pw \n"), 0) << output.str();
    EXPECT_EQ(secure->text(), " pw ");
    EXPECT_TRUE(shows("> type ****\n")) << output.str();
}

class ATerminalTest : public DeviceProgramTest {
protected:
    void configure(DeviceProgram::Options& options) override { options.terminalFd = pty.terminal; }
    PseudoTerminal pty;
};

// Stopped (Ctrl-Z) and continued (fg), the program draws the screen and the
// prompt again, and echoes what had been typed of the line: the shell wrote
// over the terminal meanwhile.
TEST_F(ATerminalTest, AContinuedProgramDrawsTheScreenAndTheLineAgain) {
    ASSERT_TRUE(pty.isOpen());
    auto field = focusedField(false);
    ASSERT_TRUE(field);
    auto loop = RunLoop::main();
    // Only a way out for a program that never answers: an instrumented
    // build on a loaded machine may take many seconds for a step.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    enum class Step { Prompt, Typed, Continued, Done } step = Step::Prompt;
    std::size_t drawnBefore = 0;
    std::function<void()> watch = [&] {
        const std::string text = output.str();
        const std::string echoed = pty.echo();
        if (step == Step::Prompt && text.find("> ") != std::string::npos) {
            pty.type("type ab", true);
            step = Step::Typed;
        } else if (step == Step::Typed && echoed.find("type ab") != std::string::npos) {
            drawnBefore = text.size();
            ASSERT_EQ(::raise(SIGCONT), 0);
            step = Step::Continued;
        } else if (step == Step::Continued && echoed.find("type abtype ab") != std::string::npos) {
            pty.type("c\nquit\n");
            step = Step::Done;
        }
        if (step != Step::Done && std::chrono::steady_clock::now() > deadline) {
            pty.type("\nquit\n");
            step = Step::Done;
        }
        if (step != Step::Done) loop->performAfterDelay(0.02, watch);
    };
    loop->perform(watch);
    TerminalInput terminalInput(pty.terminal);
    std::istream input(&terminalInput);
    EXPECT_EQ(program->run(input, output, true), 0);
    pty.finishTyping();
    EXPECT_EQ(field->text(), "abc");
    const std::string text = output.str();
    ASSERT_GT(drawnBefore, 0u) << text;
    // The screen comes again after the continue, starting on the line the
    // shell left the cursor on, and ends in the prompt.
    const std::size_t again = text.find("== ", drawnBefore);
    ASSERT_NE(again, std::string::npos) << text;
    EXPECT_EQ(text.compare(drawnBefore, 3, "== "), 0) << text.substr(drawnBefore);
    EXPECT_NE(text.find("> ", again), std::string::npos) << text;
    const std::string echoed = pty.echoContaining("type abtype abc\r\n");
    EXPECT_NE(echoed.find("type abtype abc\r\n"), std::string::npos) << echoed;
}

}  // namespace
}  // namespace clipora::test

namespace clipora::test {
namespace {

// A screen that covers the whole window (the tweet sheet, the mail
// composer, the player) is modal as an alert is: nothing opens beneath it,
// nothing under it is touched, "close" ends it as its Cancel or Done does,
// and the user is back where they were.
TEST_F(DeviceProgramTest, AScreenCoveringTheWindowIsModal) {
    auto menu = platform::ScreenReader::topViewController();
    ASSERT_TRUE(menu && menu->navigationController());
    auto nav = menu->navigationController();
    struct Cover {
        const char* name;
        std::shared_ptr<platform::ViewController> screen;
        std::string why;
    };
    auto tweet = std::make_shared<platform::TweetComposeViewController>();
    tweet->setInitialText("Check out this cool video!");
    std::optional<platform::TweetComposeViewController::Result> tweeted;
    tweet->setCompletionHandler([&](auto result) {
        tweeted = result;
        nav->dismissModalViewControllerAnimated(false);
    });
    auto mail = std::make_shared<platform::MailComposeViewController>();
    mail->setSubject("Hello");
    auto player = std::make_shared<platform::MoviePlayerViewController>(
        *platform::URL::fromString("https://graph.social.test/files/videos/1.mp4"));
    const Cover covers[] = {
        {"tweet", tweet, "(the tweet sheet is up: answer it first, with b 1 (Send) or b 2 (Cancel))"},
        {"mail", mail, "(the mail composer is up: answer it first, with b 1 (Send) or b 2 (Cancel))"},
        {"player", player, "(the player is up: answer it first, with b 1 (Done))"},
    };
    for (const auto& cover : covers) {
        SCOPED_TRACE(cover.name);
        nav->presentModalViewControllerAnimated(cover.screen, false);
        program->settle(1);
        ASSERT_EQ(platform::ScreenReader::topViewController(), cover.screen);
        for (const char* command : {"browser", "settings", "back", "1", "down", "refresh", "link 1", "toggle 1"}) {
            output.str("");
            EXPECT_EQ(program->execute(command, output), DeviceProgram::Outcome::Failed) << command;
            EXPECT_EQ(output.str(), cover.why + "\n") << command;
            EXPECT_EQ(platform::ScreenReader::topViewController(), cover.screen) << command;
        }
        // Nothing was opened beneath it: closing it leads back to the menu.
        output.str("");
        EXPECT_EQ(program->execute("close", output), DeviceProgram::Outcome::Done) << output.str();
        if (cover.screen->presentingViewController()) nav->dismissModalViewControllerAnimated(false);
        program->settle(1);
        EXPECT_EQ(platform::ScreenReader::topViewController(), menu) << program->screenText();
    }
    EXPECT_EQ(tweeted, platform::TweetComposeViewController::ResultCancelled);
    EXPECT_EQ(mail->result(), platform::MailComposeResultCancelled);
}

// Any other screen presented over the menu is worked as it is, but nothing
// opens behind it.
TEST_F(DeviceProgramTest, NothingOpensBehindAPresentedScreen) {
    auto menu = platform::ScreenReader::topViewController();
    auto presented = std::make_shared<platform::ViewController>();
    presented->setTitle("Videos");
    auto nav = std::make_shared<platform::NavigationController>();
    nav->initWithRootViewController(presented);
    menu->navigationController()->presentModalViewControllerAnimated(nav, false);
    program->settle(1);
    for (const char* command : {"browser", "settings"}) {
        output.str("");
        EXPECT_EQ(program->execute(command, output), DeviceProgram::Outcome::Failed) << command;
        EXPECT_EQ(output.str(), "(the screen \"Videos\" is up: close it first, with close)\n") << command;
    }
    EXPECT_EQ(platform::ScreenReader::topViewController(), presented);
    EXPECT_EQ(program->execute("close", output), DeviceProgram::Outcome::Done) << output.str();
    program->settle(1);
    EXPECT_EQ(platform::ScreenReader::topViewController(), menu);
}

// The tweet sheet's text view has the keyboard: the tweet is edited before
// it is sent.
TEST_F(DeviceProgramTest, TheTweetSheetsTextIsEdited) {
    auto nav = platform::ScreenReader::topViewController()->navigationController();
    auto tweet = std::make_shared<platform::TweetComposeViewController>();
    tweet->setInitialText("Check out this cool video!");
    tweet->setCompletionHandler([&](auto) { nav->dismissModalViewControllerAnimated(false); });
    nav->presentModalViewControllerAnimated(tweet, false);
    program->settle(1);
    platform::TweetComposeViewController::clearSentTweets();
    EXPECT_EQ(runScript("backspace 6\ntype clip, watch it\nwait this cool clip, watch it\nb 1\n"), 0) << output.str();
    EXPECT_TRUE(shows("== Tweet ==\n  Check out this cool clip, watch it\n")) << output.str();
    const auto sent = platform::TweetComposeViewController::sentTweets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "Check out this cool clip, watch it");
}

// The composer shows its fields and the body as its reader sees it.
TEST_F(DeviceProgramTest, TheMailComposerShowsItsFieldsAndTheBodyAsRead) {
    auto nav = platform::ScreenReader::topViewController()->navigationController();
    auto mail = std::make_shared<platform::MailComposeViewController>();
    mail->setSubject("Check out this cool Facebook Video app!");
    mail->setToRecipients({"dana@social.test"});
    mail->setMessageBodyIsHTML("<html><body bgcolor=\"#FFFFFF\"><p><a href=\"https://store.test/app\"><img "
                               "src=\"https://store.test/icon.png\"></a><a href=\"https://store.test/app\">Clipora</a>"
                               " - Watch &amp; share&nbsp;videos.<br>Check it out!</p><p>Bye</p></body></html>",
                               true);
    nav->presentModalViewControllerAnimated(mail, false);
    program->settle(1);
    const std::string text = program->screenText();
    EXPECT_NE(text.find("== New Message ==\n"
                        "  [f 1] To: dana@social.test\n"
                        "  [f 2] Cc: (empty)\n"
                        "  [f 3] Subject: Check out this cool Facebook Video app!\n"
                        "  [f 4] Your text: (empty)  (typing)\n"
                        "  [picture] (https://store.test/app) Clipora (https://store.test/app) - Watch & share"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("videos.\n"
                        "  Check it out!\n"
                        "  Bye\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("<p>"), std::string::npos) << text;
}

// A HUD goes with the screen that showed it; one with no text is drawn
// without a blank.
TEST_F(DeviceProgramScreenTest, AHUDGoesWithItsScreen) {
    ProgressHUD::showInViewStatusNetworkIndicatorPosYMaskType(screen->view(), "Retrieving...", true, -1,
                                                            ProgressHUD::MaskTypeGradient);
    EXPECT_NE(program->screenText().find("<HUD Retrieving... (busy)>"), std::string::npos) << program->screenText();
    ASSERT_EQ(program->execute("back", output), DeviceProgram::Outcome::Done) << output.str();
    program->settle(1);
    EXPECT_EQ(program->screenText().find("<HUD"), std::string::npos) << program->screenText();

    ProgressHUD::showWithStatus(std::nullopt);
    ProgressHUD::dismissWithSuccessAfterDelay(std::nullopt, 5);
    EXPECT_NE(program->screenText().find("  <HUD (done)>\n"), std::string::npos) << program->screenText();
}

// Rows out of sight are counted under their section, with how to see them.
TEST_F(DeviceProgramScreenTest, RowsOutOfSightAreCounted) {
    const std::string before = program->screenText();
    EXPECT_NE(before.find(" more rows below: down)\n"), std::string::npos) << before;
    EXPECT_EQ(before.find("above: up"), std::string::npos) << before;
    ASSERT_EQ(program->execute("down", output), DeviceProgram::Outcome::Done);
    const std::string after = program->screenText();
    EXPECT_NE(after.find(" more rows above: up)\n"), std::string::npos) << after;
}

// A switch with a label beside it is drawn with the label.
TEST_F(DeviceProgramScreenTest, ASwitchIsDrawnWithItsLabel) {
    auto label = std::make_shared<platform::Label>(platform::Rect(0, 100, 150, 27));
    label->setText("HD Video");
    auto hd = std::make_shared<platform::Switch>(platform::Rect(200, 100, 79, 27));
    screen->view()->addSubview(label);
    screen->view()->addSubview(hd);
    const std::string text = program->screenText();
    EXPECT_NE(text.find("] HD Video: switch [off]\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("  HD Video\n"), std::string::npos) << text;
    // The version label above the other switch names nothing.
    EXPECT_EQ(screenLine("  [b 2]"), "  [b 2] switch [off]") << text;
}

}  // namespace
}  // namespace clipora::test
