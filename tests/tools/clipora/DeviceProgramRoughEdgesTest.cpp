// What the device program says where a command or a tap has nothing to
// do: the help, a command without what it needs, a list still loading, a
// disabled button, a choice the application has no action for; and how it
// meets the terminal (lines broken between words, a wait left with Enter,
// the typed line ended when a signal ends the program).

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <istream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/DownloadFailure.h"
#include "app/DownloadList.h"
#include "app/ProgressHUD.h"
#include "app/QRBBaseViewController.h"
#include "app/UnavailableAction.h"
#include "app/Utility.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/ActionSheet.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ScreenReader.h"
#include "platform/uikit/WebView.h"
#include "social/graph/Video.h"
#include "tests/support/RawServer.h"
#include "tests/tools/clipora/DeviceProgramFixture.h"
#include "tests/tools/clipora/PseudoTerminal.h"
#include "tools/clipora/DeviceProgram.h"
#include "tools/clipora/LineWrap.h"
#include "tools/clipora/TerminalWidth.h"

namespace clipora::test {
namespace {

using device::DeviceProgram;
using device::LineWrap;
using platform::RunLoop;

class RoughEdgesTest : public DeviceProgramFixture {
protected:
    bool screenShows(const std::string& text) { return program->screenText().find(text) != std::string::npos; }
};

// An empty list with a toolbar of two items, one of them disabled.
class EmptyList : public QRBBaseViewController {
public:
    EmptyList() : QRBBaseViewController(platform::TableView::StylePlain, "Empty", true) {}
    void viewDidLoad() override {
        QRBBaseViewController::viewDidLoad();
        forward = std::make_shared<platform::BarButtonItem>("Forward", platform::BarButtonItem::StylePlain);
        forward->setAction([this](const auto&) { ++forwardTaps; });
        forward->setEnabled(false);
        auto about = std::make_shared<platform::BarButtonItem>("About", platform::BarButtonItem::StylePlain);
        about->setAction([this](const auto&) { ++aboutTaps; });
        setToolbarItems({forward, about});
    }
    int numberOfSectionsInTableView(const std::shared_ptr<platform::TableView>&) override { return 1; }
    int tableViewNumberOfRowsInSection(const std::shared_ptr<platform::TableView>&, int) override { return 0; }
    std::shared_ptr<platform::TableViewCell> tableViewCellForRowAtIndexPath(const std::shared_ptr<platform::TableView>&,
                                                                           const platform::IndexPath&) override {
        return nullptr;
    }

    std::shared_ptr<platform::BarButtonItem> forward;
    int forwardTaps = 0;
    int aboutTaps = 0;
};

class EmptyListTest : public RoughEdgesTest {
protected:
    void SetUp() override {
        RoughEdgesTest::SetUp();
        screen = std::make_shared<EmptyList>();
        auto menu = platform::ScreenReader::topViewController();
        ASSERT_TRUE(menu && menu->navigationController());
        menu->navigationController()->pushViewControllerAnimated(screen, false);
        menu->navigationController()->setToolbarHidden(false);
        program->settle(2);
    }
    std::shared_ptr<EmptyList> screen;
};

TEST_F(RoughEdgesTest, HelpListsTheCommandsAndOpenSaysWhatItNeeds) {
    EXPECT_EQ(program->execute("help", output), DeviceProgram::Outcome::Done);
    for (const char* line : {"commands:\n", "  wait TEXT ", "  quit ", "  b N "}) EXPECT_TRUE(shows(line)) << line;
    output.str("");
    EXPECT_EQ(program->execute("open", output), DeviceProgram::Outcome::Failed);
    EXPECT_EQ(output.str(), "(open needs a URL, as another application hands it over: open URL)\n");
}

TEST_F(RoughEdgesTest, AMenuWithoutATitleIsDrawnWithoutOne) {
    auto sheet = std::make_shared<platform::ActionSheet>("", std::weak_ptr<platform::ActionSheetDelegate>(),
                                                         std::string("Do Nothing"), std::nullopt,
                                                         std::vector<std::string>{"Watch Video"});
    sheet->showInView(platform::ScreenReader::topViewController()->view());
    const std::string text = program->screenText();
    EXPECT_EQ(text.find("Sheet \"\""), std::string::npos) << text;
    EXPECT_NE(text.find("\nSheet\n"), std::string::npos) << text;
    EXPECT_EQ(program->execute("b 2", output), DeviceProgram::Outcome::Done);
}

// A choice the application has nothing to do for says so under the screen
// until the next command.
TEST_F(RoughEdgesTest, AChoiceWithoutAnActionIsToldUnderTheScreen) {
    UnavailableAction::announce("This video has no HD version");
    EXPECT_TRUE(screenShows("  <This video has no HD version>\n")) << program->screenText();
    std::istringstream script("wait This video\nsettings\n");
    program->run(script, output, false);
    const std::string text = output.str();
    const auto settings = text.find("> settings");
    ASSERT_NE(settings, std::string::npos) << text;
    EXPECT_NE(text.rfind("<This video has no HD version>", settings), std::string::npos) << text;
    EXPECT_EQ(text.find("<This video has no HD version>", settings), std::string::npos) << text.substr(settings);
}

// Why a download failed is told under the screen, not in the log only.
TEST_F(RoughEdgesTest, WhyADownloadFailedIsToldUnderTheScreen) {
    DownloadFailure::announce("Birthday", "Error Domain=NSURLErrorDomain Code=-1004 \"refused\"");
    EXPECT_TRUE(screenShows("  <Download failed: Birthday: Error Domain=NSURLErrorDomain Code=-1004 \"refused\">\n"))
        << program->screenText();
}

// A scroll that cannot move says so, instead of answering nothing.
TEST_F(EmptyListTest, ScrollingAScreenWithNothingToScrollSaysSo) {
    for (const char* move : {"down 5", "up", "down"}) {
        output.str("");
        EXPECT_EQ(program->execute(move, output), DeviceProgram::Outcome::Failed) << move;
        EXPECT_NE(output.str().find("(nothing to scroll: the whole list is on the screen)"), std::string::npos)
            << move << "\n" << output.str();
    }
}

TEST_F(EmptyListTest, ADisabledButtonKeepsItsNumberIsDrawnUnavailableAndSaysSoWhenTapped) {
    EXPECT_TRUE(screenShows("[b 1] Forward (unavailable) [b 2] About\n")) << program->screenText();
    EXPECT_EQ(program->execute("b 1", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(screen->forwardTaps, 0);
    EXPECT_TRUE(screenShows("  <Forward is unavailable: nothing to do here>\n")) << program->screenText();
    screen->forward->setEnabled(true);
    EXPECT_TRUE(screenShows("[b 1] Forward [b 2] About\n")) << program->screenText();
    EXPECT_EQ(program->execute("b 1", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(screen->forwardTaps, 1);
}

TEST_F(EmptyListTest, ARowOfAListStillLoadingIsToldToWait) {
    EXPECT_EQ(program->execute("1", output), DeviceProgram::Outcome::Failed);
    EXPECT_EQ(output.str(), "(no row 1; the table is empty)\n");
    output.str("");
    ProgressHUD::showInViewStatusNetworkIndicatorPosYMaskType(screen->view(), std::string("Retrieving..."), true, -1,
                                                              ProgressHUD::MaskTypeGradient);
    EXPECT_EQ(program->execute("1", output), DeviceProgram::Outcome::Failed);
    EXPECT_EQ(output.str(), "(no row 1 yet; the list is still loading: wait for it, e.g. wait 1.)\n");
    ProgressHUD::dismiss();
}

// A command given a number that is no row, button or count says so, for a
// number of any size; a word is an unknown command; a count is honoured; a
// wait without its text says what it needs.
TEST_F(RoughEdgesTest, EachKindOfBadNumberIsToldAsSuch) {
    struct Case {
        const char* command;
        const char* said;
    };
    for (const Case& c : {
             Case{"99999999999999999999", "(no row 99999999999999999999; the rows are 1 to "},
             Case{"4294967297", "(no row 4294967297; the rows are 1 to "},
             Case{"-1", "(no row -1; the rows are 1 to "},
             Case{"-99999999999999999999", "(no row -99999999999999999999; the rows are 1 to "},
             Case{"frobnicate", "(unknown command: frobnicate; commands: "},
             Case{"b 99999999999999999999", "(no button 99999999999999999999; this screen has b 1"},
             Case{"b -1", "(no button -1; this screen has b 1"},
             Case{"b one", "(b needs a button number, as the screen shows it: this screen has b 1"},
             Case{"delete 99999999999999999999", "(no row 99999999999999999999; the rows are 1 to "},
             Case{"toggle 99999999999999999999", "(no row 99999999999999999999; the rows are 1 to "},
             Case{"down two", "(down needs a number of screens to move, e.g. down 2 (down alone: one screen))"},
             Case{"up 0", "(up needs a number of screens to move, e.g. up 2 (up alone: one screen))"},
             Case{"wait", "(wait needs the text to wait for, as the screen will show it: wait TEXT"},
             Case{"wait !", "(wait needs the text to wait for, as the screen will show it: wait TEXT"},
         }) {
        output.str("");
        EXPECT_EQ(program->execute(c.command, output), DeviceProgram::Outcome::Failed) << c.command;
        EXPECT_EQ(output.str().rfind(c.said, 0), 0u) << c.command << "\n" << output.str();
    }
}

// A terminal of `Columns` columns and `Rows` rows under the program.
template <std::size_t Columns, std::size_t Rows>
class SizedTerminalTest : public RoughEdgesTest {
protected:
    static constexpr std::size_t kColumns = Columns;
    static constexpr std::size_t kRows = Rows;
    void configure(DeviceProgram::Options& options) override {
        winsize size{};
        size.ws_col = kColumns;
        size.ws_row = kRows;
        ::ioctl(pty.terminal, TIOCSWINSZ, &size);
        options.terminalFd = pty.terminal;
    }
    // The screen as the terminal shows it: its rows, each at most kColumns
    // wide.
    std::vector<std::string> drawnRows() {
        std::vector<std::string> rows;
        std::istringstream lines(LineWrap::wrap(program->screenText(), kColumns));
        for (std::string line; std::getline(lines, line);) rows.push_back(line);
        return rows;
    }
    PseudoTerminal pty;
};

// A screen showing a page of `count` links on a terminal of 20 columns and
// 30 rows.
class NarrowTerminalTest : public SizedTerminalTest<20, 30> {
protected:
    void showLinks(int count) {
        std::string html = "<html><head><title>Many</title></head><body>";
        for (int i = 1; i <= count; ++i)
            html += "<a href=\"/p" + std::to_string(i) + "\">link " + std::to_string(i) + "</a>\n";
        html += "</body></html>";
        auto screen = std::make_shared<platform::ViewController>();
        web = std::make_shared<platform::WebView>(platform::Rect{0, 0, 320, 400});
        screen->view()->addSubview(web);
        auto menu = platform::ScreenReader::topViewController();
        ASSERT_TRUE(menu && menu->navigationController());
        menu->navigationController()->pushViewControllerAnimated(screen, false);
        web->loadHTMLStringBaseURL(html, platform::URL::fromString("https://pages.test/many"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((web->isLoading() || web->links().size() < static_cast<std::size_t>(count)) &&
               std::chrono::steady_clock::now() < deadline)
            RunLoop::main()->runOnce(RunLoop::defaultMode, std::chrono::milliseconds(20));
        ASSERT_EQ(web->links().size(), static_cast<std::size_t>(count));
    }
    // The numbers of the links drawn, in order.
    std::vector<int> drawnLinks() {
        std::vector<int> numbers;
        const std::string text = program->screenText();
        for (auto at = text.find("[l "); at != std::string::npos; at = text.find("[l ", at + 1))
            numbers.push_back(std::stoi(text.substr(at + 3)));
        return numbers;
    }
    std::shared_ptr<platform::WebView> web;
};

// The links take the rows the rest of the screen leaves, counted as the
// terminal draws them: the screen with its prompt and the command typed fits
// the terminal, its title and address first.
TEST_F(NarrowTerminalTest, APageOfManyLinksFitsTheRowsOfANarrowTerminal) {
    ASSERT_TRUE(pty.isOpen());
    showLinks(2000);
    for (const char* move : {"", "down", "down 3", "up", "down 9999", "up 99999999999999999999"}) {
        if (*move) {
            ASSERT_EQ(program->execute(move, output), DeviceProgram::Outcome::Done) << move << output.str();
        }
        const auto rows = drawnRows();
        EXPECT_LE(rows.size() + 2, kRows) << move << "\n" << program->screenText();
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0], "== Many ==") << move;
        EXPECT_EQ(rows[1], "  (back: Movara)") << move;
        EXPECT_EQ(rows[2].rfind("  page:", 0), 0u) << move << "\n" << rows[2];
        for (const auto& row : rows) EXPECT_LE(row.size(), kColumns) << row;
        EXPECT_FALSE(drawnLinks().empty()) << move;
    }
    // Back at the top: down moves on to the first link not drawn, and
    // "down 3" three screens, so no link is skipped.
    const auto first = drawnLinks();
    ASSERT_EQ(first.front(), 1);
    ASSERT_EQ(program->execute("down", output), DeviceProgram::Outcome::Done);
    const auto second = drawnLinks();
    EXPECT_EQ(second.front(), first.back() + 1);
    ASSERT_EQ(program->execute("up", output), DeviceProgram::Outcome::Done);
    ASSERT_EQ(program->execute("down 3", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(drawnLinks().front(), 1 + 3 * static_cast<int>(first.size())) << program->screenText();
    ASSERT_EQ(program->execute("down 99999999999999999999", output), DeviceProgram::Outcome::Done);
    EXPECT_EQ(drawnLinks().back(), 2000);
    EXPECT_EQ(program->execute("down", output), DeviceProgram::Outcome::Failed);
}

// A menu as the root menu is: five sources, then the downloads with a note
// under them.
class SectionsScreen : public QRBBaseViewController {
public:
    explicit SectionsScreen(int downloads)
        : QRBBaseViewController(platform::TableView::StylePlain, "Menu", true), downloads_(downloads) {
        setTitle("Menu");
    }
    int numberOfSectionsInTableView(const std::shared_ptr<platform::TableView>&) override { return 2; }
    int tableViewNumberOfRowsInSection(const std::shared_ptr<platform::TableView>&, int section) override {
        return section == 0 ? 5 : downloads_;
    }
    std::optional<std::string> tableViewTitleForHeaderInSection(const std::shared_ptr<platform::TableView>&,
                                                                int section) override {
        return section == 0 ? "Sources" : "Downloading...";
    }
    std::optional<std::string> tableViewTitleForFooterInSection(const std::shared_ptr<platform::TableView>&,
                                                                int section) override {
        if (section == 0) return std::nullopt;
        return std::string("Note: Videos will still be downloading even if you exit.");
    }
    std::shared_ptr<platform::TableViewCell> tableViewCellForRowAtIndexPath(
        const std::shared_ptr<platform::TableView>&, const platform::IndexPath& indexPath) override {
        auto cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::CellStyleSubtitle, "row");
        cell->textLabel()->setText((indexPath.section == 0 ? "Source " : "Clip ") + std::to_string(indexPath.row + 1));
        if (indexPath.section == 1) cell->detailTextLabel()->setText("Downloading...");
        return cell;
    }

private:
    int downloads_;
};

// A terminal of 40 columns and 15 rows, shorter than the lists the device
// shows.
class ShortTerminalTest : public SizedTerminalTest<40, 15> {
protected:
    // The numbers of the table's rows drawn, in order.
    std::vector<int> drawnRowNumbers() {
        std::vector<int> numbers;
        std::istringstream lines(program->screenText());
        for (std::string line; std::getline(lines, line);) {
            const auto digits = line.find_first_not_of(' ');
            const auto dot = line.find(". ");
            if (digits != std::string::npos && digits <= 1 && dot != std::string::npos && dot > digits &&
                line.find_first_not_of("0123456789", digits) == dot)
                numbers.push_back(std::stoi(line.substr(digits)));
        }
        return numbers;
    }
};

// A list of more lines than the terminal has is paged to its rows: the
// title stays in view, down moves on to the first row not drawn (also where
// the device shows every row, and where it scrolls too) and up comes back,
// no row skipped; a row the terminal does not draw is not tapped.
TEST_F(ShortTerminalTest, AListLongerThanTheTerminalIsPagedToItsRows) {
    ASSERT_TRUE(pty.isOpen());
    auto menu = platform::ScreenReader::topViewController();
    ASSERT_TRUE(menu && menu->navigationController());
    for (const int downloads : {3, 13}) {
        SCOPED_TRACE(std::to_string(downloads) + " downloads");
        menu->navigationController()->pushViewControllerAnimated(std::make_shared<SectionsScreen>(downloads), false);
        program->settle(1);
        const int total = 5 + downloads;
        auto fitsWithTitle = [&](const std::string& after) {
            const auto rows = drawnRows();
            EXPECT_LE(rows.size() + 2, kRows) << after << "\n" << program->screenText();
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows[0], "== Menu ==") << after;
            for (const auto& row : rows) EXPECT_LE(row.size(), kColumns) << row;
        };
        std::vector<int> seen;
        for (int moves = 0;; ++moves) {
            ASSERT_NO_FATAL_FAILURE(fitsWithTitle("down " + std::to_string(moves)));
            const auto numbers = drawnRowNumbers();
            ASSERT_FALSE(numbers.empty()) << program->screenText();
            if (!seen.empty()) {
                EXPECT_LE(numbers.front(), seen.back() + 1) << "a row skipped\n" << program->screenText();
                EXPECT_GT(numbers.back(), seen.back()) << program->screenText();
            }
            for (const int number : numbers)
                if (seen.empty() || number > seen.back()) seen.push_back(number);
            output.str("");
            if (program->execute("down", output) == DeviceProgram::Outcome::Failed) break;
            ASSERT_LT(moves, total) << program->screenText();
        }
        EXPECT_EQ(output.str(), "(nothing more to scroll down: the last row is on the screen)\n");
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(total));
        EXPECT_EQ(seen.back(), total);
        EXPECT_NE(program->screenText().find("Note: Videos will still"), std::string::npos) << program->screenText();
        output.str("");
        EXPECT_EQ(program->execute("1", output), DeviceProgram::Outcome::Failed);
        EXPECT_EQ(output.str(), "(row 1 is not on the screen: scroll with down or up)\n");
        for (int moves = 0; drawnRowNumbers().front() != 1; ++moves) {
            ASSERT_EQ(program->execute("up", output), DeviceProgram::Outcome::Done) << program->screenText();
            ASSERT_NO_FATAL_FAILURE(fitsWithTitle("up " + std::to_string(moves)));
            ASSERT_LT(moves, total);
        }
        output.str("");
        EXPECT_EQ(program->execute("up", output), DeviceProgram::Outcome::Failed);
        EXPECT_EQ(output.str(), "(nothing more to scroll up: the first row is on the screen)\n");
        EXPECT_EQ(program->execute(std::to_string(drawnRowNumbers().back()), output), DeviceProgram::Outcome::Done)
            << output.str();
        ASSERT_EQ(program->execute("back", output), DeviceProgram::Outcome::Done) << output.str();
        program->settle(1);
    }
}

// A menu of rows titled in wide characters: each row takes two of the
// terminal's lines, and the pager counts them so.
class WideTitles : public QRBBaseViewController {
public:
    WideTitles() : QRBBaseViewController(platform::TableView::StylePlain, "Wide", true) { setTitle("Wide"); }
    int numberOfSectionsInTableView(const std::shared_ptr<platform::TableView>&) override { return 1; }
    int tableViewNumberOfRowsInSection(const std::shared_ptr<platform::TableView>&, int) override { return 30; }
    std::shared_ptr<platform::TableViewCell> tableViewCellForRowAtIndexPath(
        const std::shared_ptr<platform::TableView>&, const platform::IndexPath& indexPath) override {
        auto cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::CellStyleDefault, "row");
        std::string title;
        for (int i = 0; i < 24; ++i) title += indexPath.row % 2 ? "\u5f71" : "\U0001F3AC";
        cell->textLabel()->setText(title);
        return cell;
    }
};

TEST_F(ShortTerminalTest, RowsOfWideCharactersArePagedAsTheTerminalDrawsThem) {
    ASSERT_TRUE(pty.isOpen());
    auto menu = platform::ScreenReader::topViewController();
    ASSERT_TRUE(menu && menu->navigationController());
    menu->navigationController()->pushViewControllerAnimated(std::make_shared<WideTitles>(), false);
    program->settle(1);
    for (const char* move : {"", "down", "down"}) {
        if (*move) {
            ASSERT_EQ(program->execute(move, output), DeviceProgram::Outcome::Done) << output.str();
        }
        const auto rows = drawnRows();
        EXPECT_LE(rows.size() + 2, kRows) << program->screenText();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], "== Wide ==");
        for (const auto& row : rows) EXPECT_LE(device::TerminalWidth::columns(row), kColumns) << row;
        EXPECT_FALSE(drawnRowNumbers().empty());
    }
}

// The root menu with downloads under way, taken on at launch from the list
// the last run kept: the video files come from a peer that sends the head
// and a little of the body, then holds the rest back.
template <std::size_t Columns, std::size_t Rows>
class DownloadsUnderWayTest : public SizedTerminalTest<Columns, Rows> {
protected:
    static constexpr int kDownloads = 30;
    void configure(DeviceProgram::Options& options) override {
        SizedTerminalTest<Columns, Rows>::configure(options);
        platform::Value::Array rows;
        for (int i = 1; i <= kDownloads; ++i) {
            auto video = std::make_shared<Video>();
            video->setVideoID("4000" + std::to_string(i));
            video->setTitle("Clip " + std::to_string(i));
            video->setSrc(peer.url("/files/videos/4000" + std::to_string(i) + ".mp4"));
            platform::Value::Dictionary entry;
            entry.emplace("video", platform::Value(std::static_pointer_cast<platform::Object>(video)));
            entry.emplace("status", platform::Value(std::string(DownloadList::kStatusDownloading)));
            entry.emplace("path", platform::Value(std::string("/x.mp4")));
            rows.push_back(platform::Value(std::move(entry)));
        }
        ASSERT_TRUE(Utility::saveFileToDiskKeyPath(platform::Value(std::move(rows)), DownloadList::kArchiveKey,
                                                   DownloadList::archivePath()));
    }
    // Whether the screen shows `count` downloads on their way: a line each,
    // or summed up.
    bool underWay() {
        const std::string text = this->program->screenText();
        return text.find("download Clip 1: 1%") != std::string::npos ||
               text.find("downloads under way)") != std::string::npos;
    }
    RawServer peer{[](RawServer::Connection& connection) {
        if (connection.readRequest().empty()) return;
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000000\r\n\r\n");
        connection.sendFiller(10000);
        connection.waitForPeerClose(60);
    }};
};

// The progress lines share the terminal with the rows: the title, at least
// one row and the buttons stay in view, and what does not fit is summed up.
using ManyDownloadsTest = DownloadsUnderWayTest<80, 24>;
TEST_F(ManyDownloadsTest, ProgressLinesLeaveTheTitleARowAndTheButtonsInView) {
    ASSERT_TRUE(pty.isOpen());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!underWay() && std::chrono::steady_clock::now() < deadline) program->settle(0.3);
    ASSERT_TRUE(underWay()) << program->screenText();
    for (const char* move : {"", "down", "down"}) {
        if (*move) {
            ASSERT_EQ(program->execute(move, output), DeviceProgram::Outcome::Done) << output.str();
        }
        const std::string text = program->screenText();
        const auto rows = drawnRows();
        EXPECT_LE(rows.size() + 2, kRows) << text;
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], "== Movara ==") << text;
        // A numbered row is drawn.
        EXPECT_NE(text.find(". Clip "), std::string::npos) << text;
        EXPECT_NE(text.find("[b 1] Log In"), std::string::npos) << text;
        EXPECT_NE(text.find("[b 2] Settings"), std::string::npos) << text;
        // Some progress lines, and the rest in one line.
        std::size_t lines = 0;
        for (auto at = text.find("  download Clip "); at != std::string::npos;
             at = text.find("  download Clip ", at + 1))
            ++lines;
        EXPECT_GT(lines, 0u) << text;
        EXPECT_NE(
            text.find("  (" + std::to_string(kDownloads - static_cast<int>(lines)) + " more downloads under way)"),
            std::string::npos)
            << text;
    }
}

// A terminal of 30 columns and 8 rows: the root menu keeps its title, a row
// and its buttons; a sheet over a list keeps the list's title, its own and
// its first button.
using TinyTerminalDownloadsTest = DownloadsUnderWayTest<30, 8>;
TEST_F(TinyTerminalDownloadsTest, TheTitleARowAndTheButtonsOrASheetsFirstButtonStayInView) {
    ASSERT_TRUE(pty.isOpen());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!underWay() && std::chrono::steady_clock::now() < deadline) program->settle(0.3);
    std::string text = program->screenText();
    auto rows = drawnRows();
    EXPECT_LE(rows.size() + 2, kRows) << text;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "== Movara ==") << text;
    EXPECT_NE(text.find(" 1. My Videos"), std::string::npos) << text;
    EXPECT_NE(text.find("[b 1] Log In"), std::string::npos) << text;
    EXPECT_NE(text.find("[b 2] Settings"), std::string::npos) << text;

    auto menu = platform::ScreenReader::topViewController();
    ASSERT_TRUE(menu && menu->navigationController());
    auto list = std::make_shared<SectionsScreen>(12);
    menu->navigationController()->pushViewControllerAnimated(list, false);
    program->settle(1);
    std::make_shared<platform::ActionSheet>(
        "What do you want to do?", std::weak_ptr<platform::ActionSheetDelegate>(), std::string("Nothing"), std::nullopt,
        std::vector<std::string>{"Download Video", "Watch Standard Video", "Watch HD Video", "Share Video on Twitter",
                                 "Share Video on Facebook", "Share via Email"})
        ->showInView(list->view());
    program->settle(1);
    text = program->screenText();
    rows = drawnRows();
    EXPECT_LE(rows.size() + 2, kRows) << text;
    ASSERT_GE(rows.size(), 4u) << text;
    EXPECT_EQ(rows[0], "== Menu ==") << text;
    EXPECT_EQ(rows[1].rfind("Sheet \"What do you", 0), 0u) << text;
    EXPECT_NE(text.find("[b 1] Download Video"), std::string::npos) << text;
    EXPECT_NE(text.find("more lines do not fit)"), std::string::npos) << text;
    // Its buttons keep their numbers: the last one is still there.
    EXPECT_EQ(program->execute("b 7", output), DeviceProgram::Outcome::Done) << output.str();
    program->settle(1);
    EXPECT_EQ(program->screenText().find("Sheet"), std::string::npos) << program->screenText();
}

struct WrapCase {
    const char* name;
    std::string text;
    std::size_t width;
    std::size_t column;
    std::string wrapped;
};

class LineWrapTest : public ::testing::TestWithParam<WrapCase> {};

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST_P(LineWrapTest, BreaksBetweenWords) {
    EXPECT_EQ(LineWrap::wrap(GetParam().text, GetParam().width, GetParam().column), GetParam().wrapped);
    if (GetParam().column == 0) {
        EXPECT_EQ(LineWrap::rows(GetParam().text, GetParam().width),
                  static_cast<std::size_t>(std::count(GetParam().wrapped.begin(), GetParam().wrapped.end(), '\n')));
    }
}

TEST(TerminalWidthTest, CountsColumnsAsATerminalDraws) {
    struct Case {
        char32_t codePoint;
        int width;
    };
    for (const Case& c :
         {Case{U'a', 1}, Case{0xE9, 1}, Case{0x301, 0}, Case{0x200D, 0}, Case{0xFE0F, 0}, Case{0x1160, 0},
          Case{0x4E00, 2}, Case{0x3042, 2}, Case{0xAC00, 2}, Case{0xFF21, 2}, Case{0x1F600, 2}, Case{0x1F3AC, 2},
          Case{0x20000, 2}, Case{0x2026, 1}, Case{0x2713, 1}, Case{0x5D0, 1}, Case{0xE0100, 0}})
        EXPECT_EQ(device::TerminalWidth::of(c.codePoint), c.width) << std::hex << static_cast<unsigned>(c.codePoint);
    EXPECT_EQ(device::TerminalWidth::columns("Zo\u00ebl caf\u0065\u0301 \u5f71\U0001F3AC"), 14u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineWrapTest,
    ::testing::Values(
        WrapCase{"fits", "one two three\n", 20, 0, "one two three\n"},
        WrapCase{"no width", std::string(300, 'x') + "\n", 0, 0, std::string(300, 'x') + "\n"},
        WrapCase{"at the last space", "one two three four\n", 10, 0, "one two\n  three\n  four\n"},
        WrapCase{"indented", "  (no row 7; the rows are 1 to 5)\n", 16, 0,
                 "  (no row 7; the\n    rows are 1\n    to 5)\n"},
        WrapCase{"a word longer than a line", "abcdefghijkl mn\n", 5, 0, "abcde\n  fgh\n  ijk\n  l\n  mn\n"},
        WrapCase{"characters, not bytes", "\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\n", 5, 0,
                 "\u00e9\u00e9\u00e9\n  \u00e9\u00e9\u00e9\n"},
        WrapCase{"after text on the line", "one two\n", 8, 4, "one\n  two\n"},
        WrapCase{"each line", "aa bb\ncc dd\n", 4, 0, "aa\n  bb\ncc\n  dd\n"},
        // A button's label is typed whole: the line breaks between buttons.
        WrapCase{"between buttons", " [b 1] Back [b 2] Forward [b 3] Home\n", 20, 0,
                 " [b 1] Back\n   [b 2] Forward\n   [b 3] Home\n"},
        WrapCase{"between submit buttons", "  [s 1] Log In [s 2] Cancel\n", 20, 0,
                 "  [s 1] Log In\n    [s 2] Cancel\n"},
        WrapCase{"a label of words", "[b 1] Go [b 2] Forward (unavailable)\n", 30, 0,
                 "[b 1] Go\n  [b 2] Forward (unavailable)\n"},
        WrapCase{"a link's number", "  [l 1999] link 1999 (new window)\n", 20, 0,
                 "  [l 1999] link 1999\n    (new window)\n"},
        WrapCase{"a label wider than a line", "[b 2] Forward (unavailable)\n", 20, 0,
                 "[b 2] Forward\n  (unavailable)\n"},
        // Columns as the terminal counts them: two for a wide character,
        // none for a combining mark.
        WrapCase{"CJK, two columns each", repeated("\u5f71", 24) + "\n", 40, 0,
                 repeated("\u5f71", 20) + "\n  " + repeated("\u5f71", 4) + "\n"},
        WrapCase{"CJK between words", "\u6f22\u5b57 \u6f22\u5b57 \u6f22\u5b57\n", 9, 0,
                 "\u6f22\u5b57 \u6f22\u5b57\n  \u6f22\u5b57\n"},
        WrapCase{"emoji", repeated("\U0001F600", 45) + "\n", 80, 0,
                 repeated("\U0001F600", 40) + "\n  " + repeated("\U0001F600", 5) + "\n"},
        WrapCase{"combining marks take no column", repeated("e\u0301", 30) + "\n", 30, 0,
                 repeated("e\u0301", 30) + "\n"},
        WrapCase{"a mark stays with its letter", repeated("e\u0301", 6) + "\n", 4, 0,
                 repeated("e\u0301", 4) + "\n  " + repeated("e\u0301", 2) + "\n"},
        WrapCase{"a wide character where one column is left", "ab\u5f71\n", 2, 0, "ab\n \u5f71\n"},
        WrapCase{"plain, indented", "    one two three four\n", 12, 0, "    one two\n      three\n      four\n"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(LineWrappingStreamTest, BreaksLinesAsTheyEndAndGoesOnAfterAFlushedPrompt) {
    std::ostringstream out;
    {
        device::LineWrappingStream stream(out, [] { return std::size_t(10); });
        stream << "one two three\n> " << std::flush;
        EXPECT_EQ(out.str(), "one two\n  three\n> ");
        stream.lineStarted();
        stream << "(four five six)\n";
    }
    EXPECT_EQ(out.str(), "one two\n  three\n> (four five\n  six)\n");
}

class AtTheKeyboardTest : public RoughEdgesTest {
protected:
    void configure(DeviceProgram::Options& options) override {
        options.terminalFd = pty.terminal;
        options.waitSeconds = 30;
    }
    // Runs the program at the terminal; `step` is called on the main run
    // loop until it answers true (at most 20 s), then `end` is typed.
    int runTyping(const std::function<bool()>& step, const std::string& end = "\nquit\n") {
        auto loop = RunLoop::main();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::function<void()> watch = [&] {
            if (step() || std::chrono::steady_clock::now() > deadline) {
                pty.type(end);
                return;
            }
            loop->performAfterDelay(0.02, watch);
        };
        loop->perform(watch);
        TerminalInput terminalInput(pty.terminal);
        std::istream input(&terminalInput);
        const int status = program->run(input, output, true);
        pty.finishTyping();
        return status;
    }
    PseudoTerminal pty;
};

// A wait at the keyboard says how to leave it, and Enter does.
TEST_F(AtTheKeyboardTest, EnterEndsAWait) {
    ASSERT_TRUE(pty.isOpen());
    int stage = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runTyping([&] {
                  if (stage == 0 && shows("> ")) {
                      pty.type("wait what never comes\n", true);
                      stage = 1;
                  } else if (stage == 1 && shows("press Enter to stop waiting")) {
                      pty.type("\n");
                      stage = 2;
                  }
                  return stage == 2 && shows("(stopped waiting for \"what never comes\")");
              }),
              0);
    EXPECT_TRUE(shows("(waiting up to 30 s for \"what never comes\"; press Enter to stop waiting)\n")) << output.str();
    EXPECT_TRUE(shows("(stopped waiting for \"what never comes\")\n")) << output.str();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// A signal that ends the program while a line is half typed ends that line
// first, so that the shell's word on the signal starts a line of its own.
TEST_F(AtTheKeyboardTest, ASignalEndsTheHalfTypedLine) {
    ASSERT_TRUE(pty.isOpen());
    std::ostringstream standardOutput;
    auto* kept = std::cout.rdbuf(standardOutput.rdbuf());
    int stage = 0;
    runTyping([&] {
        if (stage == 0 && shows("> ")) {
            pty.type("sett", true);
            stage = 1;
        } else if (stage == 1 && pty.echo().find("sett") != std::string::npos) {
            program->terminateOnSignal(SIGTERM);
            stage = 2;
        }
        return stage == 2;
    },
               // Past its termination the program takes no more commands:
               // the line is erased and the input ends.
               "\x15\x04");
    std::cout.rdbuf(kept);
    EXPECT_EQ(standardOutput.str().substr(0, 1), "\n") << standardOutput.str();
}

}  // namespace
}  // namespace clipora::test
