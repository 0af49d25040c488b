// What the device program draws of texts it does not control: long texts
// from the network are cut, and a file that could not be saved is told once
// under the screen.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "app/CinevueAppDelegate.h"
#include "app/MailComposer.h"
#include "app/QRBBaseViewController.h"
#include "app/WatchVideoViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/LocalNotificationCenter.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ScreenReader.h"
#include "platform/uikit/TableViewCell.h"
#include "tests/tools/clipora/DeviceProgramFixture.h"
#include "tools/clipora/DeviceProgram.h"
#include "tools/clipora/TerminalText.h"

namespace clipora::test {
namespace {

using device::DeviceProgram;
using device::TerminalText;

constexpr std::size_t kLong = 200'000;

std::string longText(char letter) { return std::string(kLong, letter); }
std::string drawnCut(char letter, std::size_t limit = 120) {
    return std::string(limit, letter) + "\u2026 [" + std::to_string(kLong - limit) + " more characters]";
}

class DeviceProgramNoticeTest : public DeviceProgramFixture {
protected:
    static std::size_t longestLine(const std::string& text) {
        std::size_t longest = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
        return longest;
    }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

// A screen whose every text came from the network at full length.
class LongTextsScreen : public QRBBaseViewController {
public:
    // The screen's own title label and the navigation bar's title.
    LongTextsScreen() : QRBBaseViewController(platform::TableView::StylePlain, longText('t'), true) {
        setTitle(longText('t'));
    }

    void viewDidLoad() override {
        QRBBaseViewController::viewDidLoad();
        auto label = std::make_shared<platform::Label>(platform::Rect(0, 0, 100, 20));
        label->setText(longText('l'));
        view()->addSubview(label);
    }
    int numberOfSectionsInTableView(const std::shared_ptr<platform::TableView>&) override { return 1; }
    int tableViewNumberOfRowsInSection(const std::shared_ptr<platform::TableView>&, int) override { return 2; }
    std::shared_ptr<platform::TableViewCell> tableViewCellForRowAtIndexPath(
        const std::shared_ptr<platform::TableView>&, const platform::IndexPath&) override {
        auto cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::CellStyleSubtitle, "row");
        cell->textLabel()->setText(longText('r'));
        cell->detailTextLabel()->setText(longText('d'));
        return cell;
    }
};

// Every text drawn is cut to 120 characters and marked: the screen's title,
// its label, a row's text and detail, an alert's title and message, a
// notification's text. The whole screen stays a few short lines.
TEST_F(DeviceProgramNoticeTest, LongTextsFromTheNetworkAreDrawnCutWithAMark) {
    auto menu = platform::ScreenReader::topViewController();
    ASSERT_TRUE(menu && menu->navigationController());
    menu->navigationController()->pushViewControllerAnimated(std::make_shared<LongTextsScreen>(), false);
    std::make_shared<platform::AlertView>(longText('a'), longText('m'), std::weak_ptr<platform::AlertViewDelegate>(),
                                          std::string("OK"))
        ->show();
    platform::LocalNotification notification;
    notification.setAlertBody(longText('n'));
    platform::LocalNotificationCenter::presentLocalNotificationNow(notification);
    program->settle(2);

    const std::string text = program->screenText();
    struct Drawn {
        const char* what;
        std::string line;
    };
    for (const Drawn& drawn : {
             Drawn{"title", "== " + drawnCut('t') + " ==\n"},
             Drawn{"label", "  " + drawnCut('l') + "\n"},
             Drawn{"row", " 1. " + drawnCut('r') + " | " + drawnCut('d') + "\n"},
             // The message is a sentence of the application's: bounded
             // further out.
             Drawn{"alert", "Alert \"" + drawnCut('a') + "\": " + drawnCut('m', TerminalText::kSentenceLimit) + "\n"},
             Drawn{"notification", "  <Notification " + drawnCut('n')},
         })
        EXPECT_NE(text.find(drawn.line), std::string::npos) << drawn.what << "\n" << text.substr(0, 3000);
    EXPECT_LT(longestLine(text), TerminalText::kSentenceLimit + 200);
    EXPECT_LT(text.size(), 3000u);
}

// The application's own sentences are drawn whole in an alert, the longest
// ones too; a reason from the network within one is still bounded.
TEST_F(DeviceProgramNoticeTest, TheApplicationsOwnSentencesAreDrawnWhole) {
    const std::string longReason = longText('r');
    struct Told {
        const char* what;
        std::string message;
        std::string drawn;
    };
    for (const Told& told : {
             Told{"the settings' share", CinevueAppDelegate::kMayBeSharedMessage,
                  CinevueAppDelegate::kMayBeSharedMessage},
             Told{"the wall post", WatchVideoViewController::kMayBePostedMessage,
                  WatchVideoViewController::kMayBePostedMessage},
             Told{"a mail", MailComposer::kMayBeSentMessage, MailComposer::kMayBeSentMessage},
             Told{"the network's reason", WatchVideoViewController::kNotPostedMessage + longReason,
                  WatchVideoViewController::kNotPostedMessage +
                      std::string(TerminalText::kSentenceLimit -
                                      std::string_view(WatchVideoViewController::kNotPostedMessage).size(),
                                  'r') +
                      "\u2026 [" +
                      std::to_string(kLong + std::string_view(WatchVideoViewController::kNotPostedMessage).size() -
                                     TerminalText::kSentenceLimit) +
                      " more characters]"},
         }) {
        SCOPED_TRACE(told.what);
        auto alert = std::make_shared<platform::AlertView>("Error", told.message,
                                                           std::weak_ptr<platform::AlertViewDelegate>(), "OK");
        alert->show();
        const std::string text = program->screenText();
        EXPECT_NE(text.find("Alert \"Error\": " + told.drawn + "\n"), std::string::npos) << text;
        ASSERT_EQ(program->execute("b 1", output), DeviceProgram::Outcome::Done) << output.str();
        program->settle(1);
    }
}

// A store write that fails (here: its folder is a file) is announced by the
// platform; the screen tells it once, in the program's words, until the
// next command; the same file failing again after that is told again.
TEST_F(DeviceProgramNoticeTest, AFileThatWasNotSavedIsToldUnderTheScreen) {
    const auto blocked = home() / "Blocked";
    ASSERT_TRUE(platform::FileManager::createFile(blocked));
    const auto write = [&](const std::string& name) {
        return platform::FileManager::writeData(blocked / name, platform::Data{'x'});
    };
    const std::string notice = "  <Not saved: Blocked/SiteList (Not a directory)>\n";
    EXPECT_FALSE(write("SiteList"));
    EXPECT_FALSE(write("SiteList"));
    EXPECT_EQ(count(program->screenText(), notice), 1u) << program->screenText();

    // Drawn on the screens until a command answers them, then gone; the
    // next failure of the same file is told again. The file is still not
    // saved at the end: the run says so by its status.
    EXPECT_EQ(runScript("wait My Videos\nwait !Nothing like this\nsettings\nwait == Settings\n"),
              DeviceProgram::kUnsavedStatus)
        << output.str();
    const std::string shown = output.str();
    const auto answered = shown.find("> settings\n");
    ASSERT_NE(answered, std::string::npos) << shown;
    EXPECT_NE(shown.rfind(notice, answered), std::string::npos) << shown;
    const auto settingsScreen = shown.find("== Settings", answered);
    ASSERT_NE(settingsScreen, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(answered, shown.find("[b 1] Done", settingsScreen) - answered).find(notice),
              std::string::npos)
        << shown;
    // The end of the run lists it: its last write failed.
    EXPECT_NE(shown.find(notice, settingsScreen), std::string::npos) << shown;
    EXPECT_FALSE(write("SiteList"));
    EXPECT_NE(program->screenText().find(notice), std::string::npos) << program->screenText();

    // Another file is told; more than a few at once are counted.
    for (const char* name : {"One", "Two", "Three", "Four", "Five"}) EXPECT_FALSE(write(name));
    const std::string text = program->screenText();
    EXPECT_NE(text.find("  <Not saved: Blocked/SiteList (Not a directory)>\n  <Not saved: Blocked/One (Not a "
                        "directory)>\n  <Not saved: Blocked/Two (Not a directory)>\n  <Not saved: 3 more files>\n"),
              std::string::npos)
        << text;
}

// What fails to be saved when the program ends (the stores written at
// termination), after its last screen, is told before it goes, and the
// run ends with the status that says the end could not save.
TEST_F(DeviceProgramNoticeTest, AFailureAtTheEndIsToldBeforeTheProgramGoes) {
    std::filesystem::remove_all(home() / "Documents");
    ASSERT_TRUE(platform::FileManager::createFile(home() / "Documents"));
    EXPECT_EQ(runScript("wait My Videos\n"), DeviceProgram::kUnsavedStatus);
    const std::string text = output.str();
    const auto last = text.rfind("== ");
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_NE(text.find("  <Not saved: Documents/", text.find('\n', last)), std::string::npos) << text;
}

}  // namespace
}  // namespace clipora::test
