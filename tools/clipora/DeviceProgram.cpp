#include "tools/clipora/DeviceProgram.h"

#include "tools/clipora/ErrorPage.h"
#include "tools/clipora/FailureNotice.h"
#include "tools/clipora/LineWrap.h"
#include "tools/clipora/MessageText.h"
#include "tools/clipora/NotificationBanner.h"
#include "tools/clipora/RowControls.h"
#include "tools/clipora/ScreenModality.h"
#include "tools/clipora/StandinRoute.h"
#include "tools/clipora/TerminalLineReader.h"
#include "tools/clipora/TerminalText.h"
#include "tools/clipora/TerminationSignals.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/AlbumCell.h"
#include "app/OptionListViewController.h"
#include "app/ProgressHUD.h"
#include "app/QRBBaseViewController.h"
#include "platform/cfnetwork/TLSTrust.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/media/MailComposeViewController.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/media/TweetComposeViewController.h"
#include "platform/uikit/ActionSheet.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/ApplicationDelegate.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationBar.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ScreenReader.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/TextView.h"
#include "platform/uikit/Toolbar.h"
#include "platform/uikit/WebView.h"
#include "platform/uikit/Window.h"
#include "share/UI/SXActivityIndicator.h"
#include "share/UI/SXFormControllerLargeTextField.h"
#include "social/sdk/FBDialog.h"
#include "social/sdk/FBHosts.h"
#include "social/sdk/FBLoginButton.h"

namespace clipora::device {

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

std::string itemTitle(const std::shared_ptr<BarButtonItem>& item) {
    if (!item) return {};
    std::string title = item->title();
    if (!title.empty()) return title;
    if (auto system = item->systemItem()) {
        switch (*system) {
        case BarButtonItem::SystemItemAction: return "Action";
        case BarButtonItem::SystemItemRefresh: return "Refresh";
        case BarButtonItem::SystemItemStop: return "Stop";
        case BarButtonItem::SystemItemAdd: return "+";
        default: return "Item";
        }
    }
    return {};
}

std::string buttonTitle(const std::shared_ptr<platform::Button>& button) {
    if (auto login = std::dynamic_pointer_cast<FBLoginButton>(button))
        return login->isLoggedIn() ? "Log Out" : "Log In";
    std::string title = button->currentTitle().value_or("");
    if (!title.empty()) return title;
    // A web dialog's close button is a picture of a cross.
    for (auto view = button->superview(); view; view = view->superview())
        if (auto dialog = std::dynamic_pointer_cast<FBDialog>(view); dialog && dialog->closeButton() == button)
            return "Close";
    return button->currentImage() || button->currentBackgroundImage() ? "(picture)" : "(button)";
}

bool shows(const std::shared_ptr<View>& view) { return view && !view->isHidden() && view->alpha() > 0; }

// The label that names a switch: one beside it, on its left, on the same line.
std::shared_ptr<Label> switchLabel(const std::shared_ptr<Switch>& control) {
    auto parent = control->superview();
    if (!parent) return nullptr;
    const Rect frame = control->frame();
    for (const auto& sibling : parent->subviews()) {
        auto label = std::dynamic_pointer_cast<Label>(sibling);
        if (!label || !shows(label) || label->text().empty()) continue;
        const Rect place = label->frame();
        if (place.minY() <= frame.midY() && frame.midY() < place.maxY() && place.maxX() <= frame.minX()) return label;
    }
    return nullptr;
}

// Whether the label names a switch (and is drawn with it).
bool namesASwitch(const std::shared_ptr<Label>& label) {
    auto parent = label->superview();
    if (!parent) return false;
    for (const auto& sibling : parent->subviews())
        if (auto control = std::dynamic_pointer_cast<Switch>(sibling); control && shows(control))
            if (switchLabel(control) == label) return true;
    return false;
}

// The page a view shows, if any (a web widget in a row is the row's).
std::shared_ptr<WebView> findWebView(const std::shared_ptr<View>& view) {
    if (!shows(view) || std::dynamic_pointer_cast<TableView>(view)) return nullptr;
    if (auto web = std::dynamic_pointer_cast<WebView>(view)) return web;
    for (const auto& subview : view->subviews())
        if (auto web = findWebView(subview)) return web;
    return nullptr;
}

// The page's own title: its <title>, else its first heading.
std::string pageTitle(const std::shared_ptr<WebView>& web) {
    for (const char* tag : {"title", "h1"})
        for (const auto& element : web->document().elements()) {
            if (element.tag != tag) continue;
            std::string text = web->document().text(element, WebView::kLinkTextLimit);
            if (!text.empty()) return text;
        }
    return {};
}

// Whether anything in the view would be drawn: a page, a text, a control.
bool hasContent(const std::shared_ptr<View>& view) {
    if (!shows(view)) return false;
    if (std::dynamic_pointer_cast<WebView>(view) || std::dynamic_pointer_cast<Control>(view)) return true;
    if (auto label = std::dynamic_pointer_cast<Label>(view)) return !label->text().empty();
    for (const auto& subview : view->subviews())
        if (hasContent(subview)) return true;
    return false;
}

// The views a window shows above its screens that belong to no screen: a
// web dialog and the like. Alerts, sheets, the HUD and the sharing
// framework's indicator are drawn on their own.
std::vector<std::shared_ptr<View>> overlays() {
    std::vector<std::shared_ptr<View>> found;
    auto window = ScreenReader::activeWindow();
    if (!window) return found;
    for (const auto& view : window->subviews()) {
        if (view->viewController() || std::dynamic_pointer_cast<AlertView>(view) ||
            std::dynamic_pointer_cast<ActionSheet>(view) || std::dynamic_pointer_cast<ProgressHUD>(view) ||
            std::dynamic_pointer_cast<SXActivityIndicator>(view) || !hasContent(view))
            continue;
        found.push_back(view);
    }
    return found;
}

// Every text that came from outside (the network's titles, names and
// messages, what the user typed, echoed back) reaches the terminal through
// this, and so never with a credential in it, and cut: a title of 200,000
// characters would otherwise be printed whole on every change of the
// screen, and a dialog's address carries its whole request (the attachment,
// the session's token) in thousands of characters.
std::string shown(std::string_view text) { return TerminalText::printable(text); }
std::string shownAddress(const URL& url) { return shown(url.absoluteString()); }

// A whole number as typed where a row, a button, a link or a count is asked
// for: digits of any length, with a sign. One past what 64 bits hold stands
// at the end of the range (so "99999999999999999999" is a row past the last
// one, as "-1" is one before the first); none for anything else (a word).
std::optional<std::int64_t> typedNumber(std::string_view text) {
    if (auto value = Text::parseInt64(text)) return value;
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// A count after a command ("backspace 3", "down 2"): 1 when none is given;
// none when what is given is no count of at least 1.
std::optional<std::int64_t> typedCount(const std::string& argument) {
    if (argument.empty()) return 1;
    auto count = typedNumber(argument);
    if (!count || *count < 1) return std::nullopt;
    return count;
}

// A number written out whole ("0.5", "1"); none for anything else.
std::optional<double> parseNumber(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// What a "type" command types: everything after the one space that follows
// the word, spaces at either end included (a leading or trailing space is
// typed as any other character); only the line's own end is not. None when
// the line is no "type" command.
std::optional<std::string> typedText(std::string_view line) {
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t\n\r\f\v")));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line == "type") return std::string();
    if (!Text::hasPrefix(line, "type ")) return std::nullopt;
    return std::string(line.substr(5));
}

// Whether the line is one of the commands: a row number, or a word the
// command list names.
bool isCommand(const std::string& command) {
    if (typedNumber(command)) return true;
    const auto split = Text::splitAtFirst(command, " ");
    const std::string verb = split ? split->first : command;
    if (verb == "N") return false;
    for (const auto& entry : Text::split(DeviceProgram::kCommandList, ", ")) {
        const auto words = Text::splitAtFirst(entry, " ");
        if ((words ? words->first : entry) == verb) return true;
    }
    return false;
}

// A line typed while a secure field has the keyboard that is no command may
// be the password typed without "type": it is never printed, only counted.
std::string hiddenLine(std::string_view line) {
    std::size_t characters = 0;
    for (const unsigned char c : line) characters += (c & 0xC0) != 0x80 ? 1 : 0;
    return "a line of " + std::to_string(characters) + " character" + (characters == 1 ? "" : "s") +
           ", hidden: a password field has the keyboard";
}

// The terminal's lines a screen leaves free: the prompt, and the line typed
// before the screen.
constexpr std::size_t kPromptAndCommand = 2;

// The characters of a tweet's text drawn at most: every tweet that can be
// sent is drawn whole.
constexpr std::size_t kTweetTextDrawn = 1000;

// The lines of a message's body drawn at most (the rest are counted).
constexpr std::size_t kMessageLinesDrawn = 30;

// How far past its top "refresh" pulls a list: beyond the distance at which
// the pull-to-refresh header lets go.
constexpr float kRefreshPull = 90;

std::string percent(double fraction) {
    return std::to_string(static_cast<int>(std::floor(std::max(0.0, std::min(1.0, fraction)) * 100))) + "%";
}

// Link `i` of a page as drawn: "  [l 12] Its text", numbered by its place
// on the page.
std::string linkLine(const WebView::Link& link, std::size_t i) {
    return "  [l " + std::to_string(i + 1) + "] " + (link.text.empty() ? shown(link.href) : shown(link.text)) +
           (WebView::opensNewWindow(link) ? " (new window)" : "") + "\n";
}

std::string moreLinks(std::size_t count, bool above) {
    return "   (" + std::to_string(count) + " more link" + (count == 1 ? "" : "s") +
           (above ? " above: up)\n" : " below: down)\n");
}

// The page's links from `first` to before `end`, with how many lie above
// and below.
std::string pageLinks(const std::vector<WebView::Link>& links, std::size_t first, std::size_t end) {
    std::string text;
    if (first > 0) text += moreLinks(first, true);
    for (std::size_t i = first; i < end; ++i) text += linkLine(links[i], i);
    if (end < links.size()) text += moreLinks(links.size() - end, false);
    return text;
}

}  // namespace

DeviceProgram::DeviceProgram(Options options) : options_(std::move(options)) {}

void DeviceProgram::launch() {
    if (!options_.caFile.empty()) TLSTrust::setExtraCAFile(options_.caFile);
    routeToStandin(options_.standinPort, options_.standinHttpPort);
    // Before the application starts, which writes its stores from the first
    // moment.
    failureNotice_ = FailureNotice::create(FileManager::homeDirectory());
    if (!options_.logNotice.empty()) failureNotice_->report("log", TerminalText::printable(options_.logNotice));
    if (options_.charset) failureNotice_->report("charset", options_.charset->notice());
    // Why a download failed is told under the screen, not in the log only.
    failureNotice_->tellFailuresOnTheScreen();

    handOver_ = std::make_shared<BrowserHandOver>();
    auto app = Application::sharedApplication();
    std::weak_ptr<BrowserHandOver> weak = handOver_;
    // The system browser and the network's own app: their login pages are
    // answered in the terminal.
    auto browser = [weak](const URL& url) {
        auto handOver = weak.lock();
        if (!handOver) return false;
        handOver->open(url);
        return true;
    };
    app->registerURLSchemeHandler("http", browser);
    app->registerURLSchemeHandler("https", browser);
    auto networkApp = [weak](const URL& url) {
        auto handOver = weak.lock();
        auto page = URL::fromString("https://" + FBHosts::current().web + "/app/authorize?" + url.query().value_or(""));
        if (!handOver || !page) return false;
        handOver->open(*page);
        return true;
    };
    app->registerURLSchemeHandler("fbauth", networkApp);
    app->registerURLSchemeHandler("fbauth2", networkApp);
    // Leaving the other application without its answer brings the user
    // back to this one, which the platform makes active again.
    handOver_->setOnLeftWithoutAnswer([] {
        auto application = Application::sharedApplication();
        if (auto delegate = application->delegate()) delegate->applicationDidBecomeActive(application);
    });

    delegate_ = CinevueAppDelegate::create();
    app->launch(delegate_);
}

void DeviceProgram::tellLogFailure(const std::string& reason) {
    if (auto notice = failureNotice_)
        notice->report("log", TerminalText::printable("No log: Library/Logs/clipora.log cannot be written (" + reason +
                                                      "); its lines since are lost"));
}

std::size_t DeviceProgram::linkRowsLeft(const std::string& rest, std::size_t links) const {
    // A script or a pipe reads as a tall terminal: 40 links a screen.
    constexpr std::size_t kScriptLinks = 40;
    const std::size_t height = LineWrap::terminalHeight(options_.terminalFd);
    if (height == 0 || linkWidth() == 0) return kScriptLinks;
    // The rest of the screen as the terminal shows it (lines broken to its
    // width), the two counts of links above and below, the prompt, and the
    // line typed before the screen, so that the title stays in view.
    const std::size_t used = LineWrap::rows(rest, linkWidth()) +
                             LineWrap::rows(moreLinks(links, true), linkWidth()) +
                             LineWrap::rows(moreLinks(links, false), linkWidth()) + kPromptAndCommand;
    return height > used ? height - used : 0;
}

std::size_t DeviceProgram::linkWidth() const { return LineWrap::terminalWidth(options_.terminalFd); }

std::size_t DeviceProgram::linksEnd(const std::vector<WebView::Link>& links, std::size_t first) const {
    // At least one link a screen, however small the terminal.
    std::size_t end = first, used = 0;
    while (end < links.size()) {
        used += LineWrap::rows(linkLine(links[end], end), linkWidth());
        if (used > linkRows_ && end > first) break;
        ++end;
    }
    return end;
}

std::size_t DeviceProgram::linksStartBefore(const std::vector<WebView::Link>& links, std::size_t end) const {
    std::size_t first = end, used = 0;
    while (first > 0) {
        used += LineWrap::rows(linkLine(links[first - 1], first - 1), linkWidth());
        if (used > linkRows_ && first < end) break;
        --first;
    }
    return first;
}

std::size_t DeviceProgram::lastLinkScreen(const std::vector<WebView::Link>& links) const {
    return linksStartBefore(links, links.size());
}

bool DeviceProgram::scrollLinks(const WebView& web, bool down, std::int64_t times) {
    const auto links = web.links();
    const std::size_t before = linkScroll_;
    for (std::int64_t moved = 0; moved < times; ++moved) {
        const std::size_t from = linkScroll_;
        // Down: the first link not drawn comes first (the last screen is a
        // full one); up: the screen that ends where this one starts.
        linkScroll_ = down ? std::min(linksEnd(links, from), lastLinkScreen(links)) : linksStartBefore(links, from);
        if (linkScroll_ == from) break;
    }
    return linkScroll_ != before;
}

void DeviceProgram::turn(std::chrono::steady_clock::duration maxWait) {
    RunLoop::main()->runOnce(RunLoop::defaultMode, maxWait);
    if (watcher_) watcher_->look();
}

void DeviceProgram::settle(double seconds) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string last = screenText();
    auto stableSince = Clock::now();
    while (Clock::now() < deadline) {
        turn(std::chrono::milliseconds(50));
        const std::string now = screenText();
        if (now != last) {
            last = now;
            stableSince = Clock::now();
        }
        if (Clock::now() - stableSince >= std::chrono::milliseconds(250)) return;
    }
}

namespace {

// Builds a drawing: the text, and the buttons numbered in the order they
// are added. While something above takes the finger (an alert), buttons
// are drawn without a number.
class Painter {
public:
    explicit Painter(DeviceProgram::Drawing& drawing) : drawing_(drawing) {}

    std::ostringstream out;
    bool numbering = true;

    // The button as drawn: "[b N] Title", or the title alone when it cannot
    // be pressed now.
    std::string button(const std::string& title, std::function<void()> press,
                       std::function<std::string()> refusal = {}) {
        if (!numbering) return "(" + shown(title) + ")";
        drawing_.buttons.push_back({title, std::move(press), std::move(refusal)});
        return "[b " + std::to_string(drawing_.buttons.size()) + "] " + shown(title);
    }
    std::string control(const std::shared_ptr<platform::Button>& control) {
        return button(buttonTitle(control), [control] { control->tap(); });
    }
    // "[b N] switch [on]", or with its label: "[b N] HD Video: switch [on]".
    std::string control(const std::shared_ptr<Switch>& control) {
        auto label = switchLabel(control);
        return button((label ? label->text() + ": " : std::string()) + "switch " + (control->isOn() ? "[on]" : "[off]"),
                      [control] { control->tap(); });
    }

    // A view's own labels, buttons and switches, one a line in view order
    // (tables, bars and pages are drawn on their own).
    void views(const std::shared_ptr<View>& view, const std::string& title) {
        if (!shows(view) || std::dynamic_pointer_cast<TableView>(view) ||
            std::dynamic_pointer_cast<NavigationBar>(view) || std::dynamic_pointer_cast<Toolbar>(view) ||
            std::dynamic_pointer_cast<WebView>(view) || std::dynamic_pointer_cast<ActivityIndicatorView>(view))
            return;
        if (auto pressable = std::dynamic_pointer_cast<platform::Button>(view)) {
            out << "  " << control(pressable) << "\n";
            return;
        }
        if (auto toggle = std::dynamic_pointer_cast<Switch>(view)) {
            out << "  " << control(toggle) << "\n";
            return;
        }
        if (auto label = std::dynamic_pointer_cast<Label>(view)) {
            // The screen's own title label repeats the title above.
            if (!label->text().empty() && label->text() != title && !namesASwitch(label))
                out << "  " << shown(label->text()) << "\n";
            return;
        }
        for (const auto& subview : view->subviews()) views(subview, title);
    }

    // The page: its address, whether it loads, its links and its forms.
    // With `linksLater` the links are left out: the screen puts in as many
    // as its rows hold once the rest is drawn (at the offset it answers).
    std::size_t page(const std::shared_ptr<WebView>& web, bool linksLater = false) {
        auto address = web->mainDocumentURL();
        out << "  page: " << (address ? shownAddress(*address) : std::string("(none)"))
            << (web->isLoading() ? " (loading)" : "") << "\n";
        // The server's error page: its status, then its title and text apart.
        if (const auto& response = web->response()) out << ErrorPage::screenText(response->statusCode(), web->document());
        const auto at = static_cast<std::size_t>(out.tellp());
        if (!linksLater) {
            const auto links = web->links();
            out << pageLinks(links, 0, links.size());
        }
        out << PageForms::screenText(*web);
        return at;
    }

private:
    DeviceProgram::Drawing& drawing_;
};

// Whether a recipient reads as an e-mail address: "name@host" (or
// "Someone <name@host>"), no blanks in it, something on either side of its
// one "@".
bool isMailAddress(std::string_view recipient) {
    const auto open = recipient.rfind('<');
    if (open != std::string_view::npos && recipient.ends_with('>'))
        recipient = recipient.substr(open + 1, recipient.size() - open - 2);
    const auto at = recipient.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= recipient.size()) return false;
    if (recipient.find('@', at + 1) != std::string_view::npos) return false;
    return std::none_of(recipient.begin(), recipient.end(),
                        [](char c) { return c == ' ' || c == '\t' || c == '<' || c == '>' || c == ','; });
}

// The number a row is drawn with: its place in the whole table, from 1.
int rowNumber(const std::shared_ptr<TableView>& table, const IndexPath& indexPath) {
    int number = indexPath.row + 1;
    for (int section = 0; section < indexPath.section; ++section) number += table->numberOfRowsInSection(section);
    return number;
}

// "   (3 more rows below: down)", "   (2 more rows above: up)"; empty for none.
std::string moreRows(int rows, bool above) {
    if (rows <= 0) return {};
    return "   (" + std::to_string(rows) + " more row" + (rows == 1 ? "" : "s") + (above ? " above: up" : " below: down") +
           ")\n";
}

int rowCount(const std::shared_ptr<TableView>& table) {
    int count = 0;
    for (int section = 0; section < table->numberOfSections(); ++section)
        count += table->numberOfRowsInSection(section);
    return count;
}

// The row drawn with this number, if the table has one.
std::optional<IndexPath> indexPathOfNumber(const std::shared_ptr<TableView>& table, int number) {
    for (int section = 0; section < table->numberOfSections(); ++section) {
        const int rows = table->numberOfRowsInSection(section);
        if (number <= rows)
            return number >= 1 ? std::optional<IndexPath>(IndexPath{section, number - 1}) : std::nullopt;
        number -= rows;
    }
    return std::nullopt;
}

}  // namespace

// The table as the screen draws it, before it is known how many of its rows
// the terminal holds: each section's header and footer lines and the lines
// of its rows the device shows.
struct DeviceProgram::TableBlock {
    struct RowLine {
        IndexPath indexPath;
        int number = 0;    // its place in the whole table, from 1
        std::string line;  // "  3. Title | detail  >\n"
    };
    struct Part {
        int count = 0;       // rows of the section, shown or not
        int rowsBefore = 0;  // rows of the sections above it
        std::string header;  // "-- Header --\n", or empty
        std::string footer;  // "   (Footer)\n", or empty
        std::vector<RowLine> rows;
    };
    std::vector<Part> parts;
    int total = 0;

    // The rows the device shows, in order: (part, row in it).
    std::vector<std::pair<std::size_t, std::size_t>> shown() const {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (std::size_t p = 0; p < parts.size(); ++p)
            for (std::size_t r = 0; r < parts[p].rows.size(); ++r) out.emplace_back(p, r);
        return out;
    }
    const RowLine& row(const std::pair<std::size_t, std::size_t>& at) const { return parts[at.first].rows[at.second]; }

    // The rows shown from `first` to before `end` (of shown()). Every
    // section is drawn, and the rows of a section out of sight are counted
    // under its header (above) or under its rows (below). Paged to a
    // terminal too short for the whole screen, only the sections with rows
    // drawn (and those without rows between them) are drawn, each footer
    // once the section's last row is, and all the rows out of sight are
    // counted in one line above and one below, so that nothing but rows
    // takes the terminal's lines.
    std::string text(std::size_t first, std::size_t end, bool paged) const {
        const auto all = shown();
        std::string out;
        const int firstNumber = first < end ? row(all[first]).number : 0;
        const int lastNumber = first < end ? row(all[end - 1]).number : 0;
        if (paged) out += moreRows(firstNumber - 1, true);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const Part& part = parts[p];
            std::vector<const RowLine*> drawn;
            for (const auto& line : part.rows)
                if (line.number >= firstNumber && line.number <= lastNumber) drawn.push_back(&line);
            if (paged) {
                const bool between =
                    part.count == 0 && part.rowsBefore >= firstNumber - 1 && part.rowsBefore <= lastNumber;
                if (drawn.empty() && !between) continue;
                out += part.header;
                for (const auto* line : drawn) out += line->line;
                if (part.count == 0 || drawn.back()->indexPath.row == part.count - 1) out += part.footer;
                continue;
            }
            out += part.header;
            int above = 0, below = 0;
            if (!drawn.empty()) {
                above = drawn.front()->indexPath.row;
                below = part.count - 1 - drawn.back()->indexPath.row;
            } else if (firstNumber > 0 && part.rowsBefore < firstNumber) {
                above = part.count;  // wholly above the rows drawn
            } else {
                below = part.count;
            }
            out += moreRows(above, true);
            for (const auto* line : drawn) out += line->line;
            out += moreRows(below, false);
            out += part.footer;
        }
        if (paged) out += moreRows(total - lastNumber, false);
        return out;
    }
};

std::string DeviceProgram::tableRows(const TableBlock& table, Drawing& drawing,
                                     const std::shared_ptr<TableView>& tableView, bool mayPage) {
    const auto shown = table.shown();
    std::string whole = table.text(0, shown.size(), false);
    for (const auto& at : shown) drawing.rows.push_back(table.row(at).indexPath);
    if (tableView.get() != rowPaging_.table) rowPaging_ = {tableView.get(), 0, std::nullopt};
    // A script or a pipe reads as a tall terminal: every row the device
    // shows is drawn.
    const std::size_t height = LineWrap::terminalHeight(options_.terminalFd);
    const std::size_t width = linkWidth();
    if (!mayPage || shown.empty() || height == 0 || width == 0) return whole;
    // The rest of the screen as the terminal shows it, the prompt and the
    // line typed before the screen, so that the title stays in view.
    const std::size_t used = LineWrap::rows(drawing.text, width) + kPromptAndCommand;
    const std::size_t room = height > used ? height - used : 0;
    if (LineWrap::rows(whole, width) <= room) return whole;
    auto fits = [&](std::size_t first, std::size_t end) {
        return LineWrap::rows(table.text(first, end, true), width) <= room;
    };
    auto numberAt = [&](std::size_t i) { return table.row(shown[i]).number; };
    std::size_t first = 0;
    if (rowPaging_.endingAt) {
        // The screen that ends where the one before started (up).
        std::size_t end = 1;
        while (end < shown.size() && numberAt(end) <= *rowPaging_.endingAt) ++end;
        first = end - 1;
        while (first > 0 && fits(first - 1, end)) --first;
        rowPaging_.endingAt.reset();
    } else {
        while (first + 1 < shown.size() && numberAt(first) < rowPaging_.first) ++first;
    }
    // At least one row, however short the terminal.
    std::size_t end = first + 1;
    while (end < shown.size() && fits(first, end + 1)) ++end;
    // The last screen is a full one.
    if (end == shown.size() && numberAt(end - 1) == table.total)
        while (first > 0 && fits(first - 1, end)) --first;
    rowPaging_.first = numberAt(first);
    drawing.rows.assign(drawing.rows.begin() + static_cast<std::ptrdiff_t>(first),
                        drawing.rows.begin() + static_cast<std::ptrdiff_t>(end));
    drawing.rowsPaged = true;
    return table.text(first, end, true);
}

bool DeviceProgram::scrollRows(bool down, std::int64_t times) {
    bool moved = false;
    for (std::int64_t step = 0; step < times; ++step) {
        const Drawing now = draw();
        auto table = ScreenReader::read().table;
        if (!table || !now.rowsPaged || now.rows.empty()) break;
        const int first = rowNumber(table, now.rows.front());
        const int last = rowNumber(table, now.rows.back());
        if (down ? last >= rowCount(table) : first <= 1) break;
        // Down: the first row not drawn comes first; up: the screen that
        // ends before the first row drawn. The device's table shows them.
        const int target = down ? last + 1 : first - 1;
        if (down)
            rowPaging_.first = target;
        else
            rowPaging_.endingAt = target;
        if (auto indexPath = indexPathOfNumber(table, target))
            table->scrollToRowAtIndexPathAtScrollPositionAnimated(
                *indexPath, down ? TableView::ScrollPositionTop : TableView::ScrollPositionBottom, false);
        moved = true;
    }
    // The screen that ends where the last one started is found as it is drawn.
    draw();
    return moved;
}

DeviceProgram::Drawing DeviceProgram::draw() {
    Drawing drawing;
    if (handOver_ && handOver_->isActive()) {
        drawing.text = handOver_->screenText() + (failureNotice_ ? failureNotice_->text() : std::string());
        auto handOver = handOver_;
        if (handOver->state() == BrowserHandOver::State::ShowingForm) {
            drawing.buttons.push_back({"Log In", [handOver] { handOver->logIn(); }, {}});
            drawing.buttons.push_back({"Cancel", [handOver] { handOver->cancel(); }, {}});
        } else {
            drawing.buttons.push_back({"Close", [handOver] { handOver->close(); }, {}});
        }
        return drawing;
    }

    Painter paint(drawing);
    auto& out = paint.out;
    // Where the screen's page puts its links, once the rest is drawn.
    std::optional<std::size_t> linksAt;
    // Where the table's rows go, once the rest is drawn.
    std::optional<std::size_t> tableAt;
    // Where the screen's title line ends, and where an alert or sheet over
    // it starts: on a terminal too short for both, the screen beneath goes.
    std::size_t titleEnd = 0;
    std::optional<std::size_t> alertAt;
    // Where the line of the screen's buttons starts and ends.
    std::optional<std::pair<std::size_t, std::size_t>> barAt;
    TableBlock table;
    std::shared_ptr<WebView> screenPage;
    auto top = ScreenReader::topViewController();
    auto shot = ScreenReader::read();
    auto above = overlays();
    drawing.covered = !above.empty();
    // An alert or sheet takes the finger from everything below it.
    paint.numbering = !shot.alert;
    std::string bar;  // the bar buttons, drawn on the screen's last line
    auto barButton = [&](const std::string& title, std::function<void()> press,
                         std::function<std::string()> refusal = {}) {
        bar += " " + paint.button(title, std::move(press), std::move(refusal));
    };
    if (auto player = std::dynamic_pointer_cast<MoviePlayerViewController>(top)) {
        out << "== Now playing ==\n  " << shownAddress(player->moviePlayer()->contentURL()) << "\n";
        barButton("Done", [player] { player->done(); });
    } else if (auto composer = std::dynamic_pointer_cast<MailComposeViewController>(top)) {
        const auto message = composer->message();
        // The composer's fields as a form's ("field N" gives one the
        // keyboard), then the body as its reader sees it.
        auto field = [&out](int number, const std::string& label, const std::string& text, bool typing) {
            out << "  [f " << number << "] " << label << ": " << (text.empty() ? "(empty)" : shown(text))
                << (typing ? "  (typing)" : "") << "\n";
        };
        out << "== New Message ==\n";
        field(1, "To", composer->toField()->text(), composer->toField()->isFirstResponder());
        field(2, "Cc", composer->ccField()->text(), composer->ccField()->isFirstResponder());
        if (!message.bccRecipients.empty()) {
            std::string joined;
            for (const auto& address : message.bccRecipients) joined += (joined.empty() ? "" : ", ") + address;
            out << "  Bcc: " << shown(joined) << "\n";
        }
        field(3, "Subject", composer->subjectField()->text(), composer->subjectField()->isFirstResponder());
        field(4, "Your text", composer->textView()->text(), composer->textView()->isFirstResponder());
        const auto lines = messageLines(composer->preparedBody(), message.isHTML);
        const std::size_t drawn = std::min(lines.size(), kMessageLinesDrawn);
        for (std::size_t i = 0; i < drawn; ++i) out << "  " << shown(lines[i]) << "\n";
        if (lines.size() > drawn) out << "  (" << lines.size() - drawn << " more lines)\n";
        if (!message.attachments.empty()) out << "  [" << message.attachments.size() << " attached]\n";
        // As a mail program does, a message to nobody is not sent.
        barButton("Send", [composer] { composer->send(); },
                  [composer] {
                      const auto current = composer->message();
                      if (current.toRecipients.empty() && current.ccRecipients.empty() &&
                          current.bccRecipients.empty())
                          return std::string("the message has no recipient: type an address into To (field 1)");
                      // Nor one to something that is no address.
                      for (const auto* list : {&current.toRecipients, &current.ccRecipients})
                          for (const auto& recipient : *list)
                              if (!isMailAddress(recipient))
                                  return "\"" + shown(recipient) + "\" is no e-mail address: mend it in " +
                                         (list == &current.toRecipients ? "To (field 1)" : "Cc (field 2)");
                      return std::string();
                  });
        barButton("Cancel", [composer] { composer->cancel(); });
    } else if (auto sheet = std::dynamic_pointer_cast<TweetComposeViewController>(top)) {
        // Its text view has the keyboard: "type", "backspace" and "clear"
        // edit it. The text is drawn whole (a tweet that can be sent is
        // short; one far over the limit is cut), with what is left of the
        // limit.
        out << "== Tweet ==\n  " << TerminalText::printable(sheet->text(), kTweetTextDrawn) << "\n";
        for (const auto& url : sheet->urls()) out << "  link: " << shownAddress(url) << "\n";
        if (!sheet->images().empty()) out << "  [picture]\n";
        const auto left = sheet->charactersLeft();
        if (left >= 0)
            out << "  (" << left << " character" << (left == 1 ? "" : "s") << " left)\n";
        else
            out << "  (" << -left << " character" << (left == -1 ? "" : "s") << " over the limit of "
                << TweetComposeViewController::kMaximumTextLength << ")\n";
        barButton("Send", [sheet] { sheet->send(); },
                  [sheet] {
                      const auto over = -sheet->charactersLeft();
                      return over > 0 ? "the tweet is " + std::to_string(over) + " character" +
                                            (over == 1 ? "" : "s") +
                                            " too long: shorten it (backspace N) before it can be sent"
                                      : std::string();
                  });
        barButton("Cancel", [sheet] { sheet->cancel(); });
    } else {
        // Under a dialog the screen is seen but not touched.
        if (drawing.covered) paint.numbering = false;
        auto web = top && top->isViewLoaded() ? findWebView(top->view()) : nullptr;
        // A screen without a title of its own (the browser) is named by its page.
        std::string title = shot.title;
        if (title.empty() && web) title = pageTitle(web);
        if (title.empty() && web && web->mainDocumentURL()) title = web->mainDocumentURL()->host();
        out << "== " << shown(title) << " ==\n";
        titleEnd = static_cast<std::size_t>(out.tellp());
        if (shot.backButton) out << "  (back: " << shown(*shot.backButton) << ")\n";
        // The bar buttons come first in the numbering, then the screen's own
        // controls, then those inside rows: a row scrolled away or a figure
        // shown in the toolbar moves no other number. An item that does
        // nothing when tapped (a figure, a spinner) is drawn without one.
        // A disabled item keeps its number, is drawn as unavailable, and a
        // tap on it says that there is nothing to do.
        auto itemButton = [&](const std::shared_ptr<BarButtonItem>& item, const std::string& title) {
            if (item->isEnabled()) return barButton(title, [item] { item->tap(); });
            barButton(title + " (unavailable)", [notice = failureNotice_, title] {
                if (notice) notice->tell(shown(title) + " is unavailable: nothing to do here");
            });
        };
        for (const auto& item : {shot.leftItem, shot.rightItem}) {
            const std::string title = itemTitle(item);
            if (item && !title.empty()) itemButton(item, title);
        }
        for (const auto& item : shot.toolbarItems) {
            const std::string title = itemTitle(item);
            if (!item || item->isSpace() || title.empty()) continue;
            if (item->hasAction())
                itemButton(item, title);
            else
                bar += " " + shown(title);
        }
        // The screen's own controls are numbered before the rows' but drawn
        // after them.
        std::ostringstream ownViews;
        std::swap(out, ownViews);
        if (top && top->isViewLoaded()) paint.views(top->view(), title);
        std::swap(out, ownViews);
        // The table goes in once the rest is drawn: a terminal too short
        // for the whole screen takes as many rows as it holds.
        tableAt = static_cast<std::size_t>(out.tellp());
        for (const auto& section : shot.sections) {
            TableBlock::Part part;
            part.count = shot.table ? shot.table->numberOfRowsInSection(section.section) : 0;
            part.rowsBefore = table.total;
            table.total += part.count;
            if (section.header && !section.header->empty()) part.header = "-- " + shown(*section.header) + " --\n";
            for (const auto& row : section.rows) {
                const int number = rowNumber(shot.table, row.indexPath);
                std::ostringstream line;
                line << (number < 10 ? " " : "") << number << ". " << shown(row.text);
                if (!row.detail.empty()) line << " | " << shown(row.detail);
                // Pixels cannot be shown: a loaded picture is marked.
                if (auto cell = shot.table ? shot.table->cellForRowAtIndexPath(row.indexPath) : nullptr) {
                    // Printable and cut already: cut again, a long field's text would be marked twice.
                    line << RowControls::describe(cell);
                    auto image = cell->imageView()->image();
                    if (image && image != Image::imageNamed(AlbumCell::kPlaceholderImage)) line << " [picture]";
                    if (row.accessoryType == TableViewCell::AccessoryDisclosureIndicator) line << "  >";
                    for (const auto& button : RowControls::buttons(cell)) line << " " << paint.control(button);
                } else if (row.accessoryType == TableViewCell::AccessoryDisclosureIndicator) {
                    line << "  >";
                }
                line << "\n";
                part.rows.push_back({row.indexPath, number, line.str()});
            }
            if (section.footer && !section.footer->empty()) part.footer = "   (" + shown(*section.footer) + ")\n";
            table.parts.push_back(std::move(part));
        }
        out << ownViews.str();
        if (web) {
            const auto address = web->mainDocumentURL();
            const std::string key = address ? address->absoluteString() : std::string();
            if (key != linkScrollPage_) {
                linkScrollPage_ = key;
                linkScroll_ = 0;
            }
            linksAt = paint.page(web, true);
            screenPage = web;
            drawing.page = web;
        }
        if (auto compose = std::dynamic_pointer_cast<SXFormControllerLargeTextField>(top)) {
            out << "  text: " << shown(compose->textView()->text()) << "\n";
        }
    }
    if (!bar.empty()) {
        const auto at = static_cast<std::size_t>(out.tellp());
        out << " " << bar << "\n";
        barAt = {at, static_cast<std::size_t>(out.tellp())};
    }
    if (drawing.covered) {
        // What lies over the screen takes the buttons and the links.
        drawing.buttons.clear();
        paint.numbering = !shot.alert;
        for (const auto& view : above) {
            auto web = findWebView(view);
            const std::string title = web ? pageTitle(web) : std::string();
            out << "== Dialog" << (title.empty() ? "" : ": " + shown(title)) << " ==\n";
            if (web) {
                paint.page(web);
                drawing.page = web;
            }
            paint.views(view, {});
        }
    }
    if (shot.alert) {
        alertAt = static_cast<std::size_t>(out.tellp());
        // A menu without a title is drawn without one, not as "".
        out << (shot.alert->isActionSheet ? "Sheet" : "Alert");
        if (!shot.alert->title.empty()) out << " \"" << shown(shot.alert->title) << "\"";
        // The message is the application's sentence (with the network's
        // reason in it, perhaps): drawn whole, bounded only against what
        // came from outside.
        if (!shot.alert->message.empty())
            out << ": " << TerminalText::printable(shot.alert->message, TerminalText::kSentenceLimit);
        out << "\n";
        drawing.buttons.clear();
        paint.numbering = true;
        const auto titles = AlertRegistry::topmostButtonTitles();
        std::string line;
        for (std::size_t i = 0; i < titles.size(); ++i)
            line += " " + paint.button(titles[i], [i] { AlertRegistry::pressButtonAtIndex(static_cast<int>(i)); });
        if (!line.empty()) out << " " << line << "\n";
    }
    // The HUD goes with the screen that showed it: one left in a screen's
    // view after the screen went is not seen.
    if (auto window = ScreenReader::activeWindow(); window && ProgressHUD::isVisible()) {
        auto hud = ProgressHUD::sharedView();
        if (hud->isDescendantOfView(window)) {
            const std::string status = shown(hud->statusText().value_or(""));
            out << "  <HUD " << (status.empty() ? "" : status + " ");
            if (auto mark = hud->markImageName())
                out << (*mark == ProgressHUD::kErrorImage ? "(error)" : "(done)");
            else
                out << "(busy)";
            out << ">\n";
        }
    }
    // The sharing framework's indicator ("Saved!" with a check mark).
    if (auto indicator = SXActivityIndicator::currentIndicator(); indicator->superview() && indicator->alpha() > 0) {
        const auto text = indicator->centerMessageLabel()->text() + " " + indicator->subMessageLabel()->text();
        out << "  <Share " << shown(Text::trimWhitespaceAndNewlines(text)) << ">\n";
    }
    // Each download's progress (and why one the album did not take failed)
    // goes in once the rest is drawn: on a short terminal they share its
    // lines with the rows.
    const auto progressAt = static_cast<std::size_t>(out.tellp());
    std::vector<ProgressLine> progress;
    if (delegate_ && delegate_->viewController() && top == delegate_->viewController()) {
        for (const auto& row : delegate_->viewController()->downloadList()) {
            const std::string title = shown(row->video ? row->video->title().value_or("") : std::string());
            if (row->status == OptionListViewController::kStatusDownloading)
                progress.push_back({"  download " + title + ": " + percent(row->progress) + "\n", true});
            else if (row->status == OptionListViewController::kStatusFailed && !row->failureReason.empty())
                progress.push_back(
                    {"  download " + title + " failed: " + shown(row->failureReason) + " (tap its row to try again)\n",
                     false});
        }
    }
    out << notificationBannerText();
    if (failureNotice_) out << failureNotice_->text();
    drawing.text = out.str();
    drawing.text.insert(progressAt, progressLines(progress, drawing.text, table, shot.table));
    if (tableAt) {
        const std::string rows = tableRows(table, drawing, shot.table, !screenPage);
        drawing.text.insert(*tableAt, rows);
        if (linksAt && *linksAt >= *tableAt) *linksAt += rows.size();
        if (alertAt && *alertAt >= *tableAt) *alertAt += rows.size();
        if (barAt && barAt->first >= *tableAt) {
            barAt->first += rows.size();
            barAt->second += rows.size();
        }
    }
    if (linksAt && screenPage) {
        // A page's links take the rows the rest of the screen leaves.
        const auto links = screenPage->links();
        linkRows_ = linkRowsLeft(drawing.text, links.size());
        linkScroll_ = std::min(linkScroll_, links.size());
        if (linkScroll_ > 0 && linkScroll_ >= lastLinkScreen(links)) linkScroll_ = lastLinkScreen(links);
        const std::string drawn = pageLinks(links, linkScroll_, linksEnd(links, linkScroll_));
        drawing.text.insert(*linksAt, drawn);
        if (alertAt && *alertAt >= *linksAt) *alertAt += drawn.size();
        if (barAt && barAt->first >= *linksAt) {
            barAt->first += drawn.size();
            barAt->second += drawn.size();
        }
    }
    fitToTerminal(drawing, titleEnd, alertAt, barAt);
    return drawing;
}

namespace {

// "  (12 more downloads under way, 1 failed)": the progress lines left out.
std::string progressSummary(std::size_t downloading, std::size_t failed, bool more) {
    const std::string word = more ? " more" : "";
    auto plural = [](std::size_t count) { return count == 1 ? "" : "s"; };
    std::string text = "  (";
    if (downloading > 0) text += std::to_string(downloading) + word + " download" + plural(downloading) + " under way";
    if (downloading > 0 && failed > 0) text += ", " + std::to_string(failed) + " failed";
    if (downloading == 0) text += std::to_string(failed) + word + " failed download" + plural(failed);
    return text + ")\n";
}

}  // namespace

std::string DeviceProgram::progressLines(const std::vector<ProgressLine>& lines, const std::string& rest,
                                         const TableBlock& table, const std::shared_ptr<TableView>& tableView) const {
    std::string all;
    for (const auto& line : lines) all += line.text;
    const std::size_t height = LineWrap::terminalHeight(options_.terminalFd);
    const std::size_t width = linkWidth();
    if (lines.empty() || height == 0 || width == 0) return all;
    const std::size_t used = LineWrap::rows(rest, width) + kPromptAndCommand;
    const std::size_t left = height > used ? height - used : 0;
    // The table whole, and the least it takes paged: one row with its
    // counts, at the top or where the rows are paged to now.
    const auto shown = table.shown();
    const std::size_t whole = LineWrap::rows(table.text(0, shown.size(), false), width);
    std::size_t least = whole;
    if (!shown.empty()) {
        std::size_t at = 0;
        if (tableView.get() == rowPaging_.table)
            while (at + 1 < shown.size() && table.row(shown[at]).number < rowPaging_.first) ++at;
        least = std::min(whole, std::max(LineWrap::rows(table.text(0, 1, true), width),
                                         LineWrap::rows(table.text(at, at + 1, true), width)));
    }
    if (LineWrap::rows(all, width) + whole <= left) return all;
    // The rows get what they need, or at least two thirds of what is left,
    // and always their least; the progress lines get the rest, the first
    // ones drawn and the others summed up in one line.
    const std::size_t share = std::max(left > whole ? left - whole : 0, left / 3);
    const std::size_t budget = std::min(share, left > least ? left - least : 0);
    std::size_t downloading = 0, failed = 0;
    for (const auto& line : lines) (line.downloading ? downloading : failed) += 1;
    std::string kept;
    std::size_t keptRows = 0, count = 0;
    for (const auto& line : lines) {
        const std::size_t lineRows = LineWrap::rows(line.text, width);
        const std::size_t downloadingLeft = downloading - (line.downloading ? 1 : 0);
        const std::size_t failedLeft = failed - (line.downloading ? 0 : 1);
        const std::size_t summaryRows = downloadingLeft + failedLeft == 0
                                            ? 0
                                            : LineWrap::rows(progressSummary(downloadingLeft, failedLeft, true), width);
        if (keptRows + lineRows + summaryRows > budget) break;
        kept += line.text;
        keptRows += lineRows;
        ++count;
        downloading = downloadingLeft;
        failed = failedLeft;
    }
    if (count < lines.size()) {
        const std::string summary = progressSummary(downloading, failed, count > 0);
        if (keptRows + LineWrap::rows(summary, width) <= budget) kept += summary;
    }
    return kept;
}

void DeviceProgram::fitToTerminal(Drawing& drawing, std::size_t titleEnd, std::optional<std::size_t> alertAt,
                                  std::optional<std::pair<std::size_t, std::size_t>> barAt) const {
    const std::size_t height = LineWrap::terminalHeight(options_.terminalFd);
    const std::size_t width = linkWidth();
    if (height == 0 || width == 0) return;
    const std::size_t room = height > kPromptAndCommand + 1 ? height - kPromptAndCommand : 1;
    std::string& text = drawing.text;
    if (LineWrap::rows(text, width) <= room) return;
    // Nothing beneath an alert or a sheet can be touched while it is up:
    // its screen keeps its title line and gives the rest of its lines to it.
    if (alertAt) {
        if (titleEnd == 0) titleEnd = std::min(text.find('\n'), text.size() - 1) + 1;
        if (*alertAt > titleEnd) {
            text.erase(titleEnd, *alertAt - titleEnd);
            drawing.rows.clear();
            barAt.reset();  // it went with the screen beneath
        }
        if (LineWrap::rows(text, width) <= room) return;
    }
    // What still does not fit is left out, and counted: first the lines
    // above the screen's buttons (the title stays), else whatever follows
    // the title from the end.
    auto rowsOf = [width](std::string_view part) {
        std::vector<std::string> lines;
        std::istringstream wrapped(LineWrap::wrap(part, width));
        for (std::string line; std::getline(wrapped, line);) lines.push_back(line + "\n");
        return lines;
    };
    auto note = [](std::size_t count) { return "  (" + std::to_string(count) + " more lines do not fit)\n"; };
    const bool barKept = barAt && barAt->second <= text.size();
    const auto head = rowsOf(std::string_view(text).substr(0, barKept ? barAt->first : text.size()));
    const std::string rest = barKept ? text.substr(barAt->first) : std::string();
    const std::size_t restRows = LineWrap::rows(rest, width);
    std::size_t keep = 0;
    if (restRows + 2 <= room) {
        keep = room - restRows - 1;
        while (keep > 1 && keep + LineWrap::rows(note(head.size() - keep), width) + restRows > room) --keep;
    }
    if (keep > 0 && keep < head.size()) {
        text.clear();
        for (std::size_t i = 0; i < keep; ++i) text += head[i];
        text += note(head.size() - keep) + rest;
        return;
    }
    const auto lines = rowsOf(text);
    keep = room - std::min(room - 1, LineWrap::rows(note(lines.size()), width));
    while (keep > 1 && keep + LineWrap::rows(note(lines.size() - keep), width) > room) --keep;
    text.clear();
    for (std::size_t i = 0; i < keep; ++i) text += lines[i];
    text += note(lines.size() - keep);
}

std::string DeviceProgram::screenText() { return draw().text; }

namespace {

// Whether the list on the screen is on its way: a busy indicator over it
// (the video lists' "Retrieving..."), or a pull to refresh not yet done.
bool listIsLoading() {
    auto top = ScreenReader::topViewController();
    if (auto base = std::dynamic_pointer_cast<QRBBaseViewController>(top); base && base->isReloading()) return true;
    auto window = ScreenReader::activeWindow();
    if (!window || !ProgressHUD::isVisible()) return false;
    auto hud = ProgressHUD::sharedView();
    return hud->isDescendantOfView(window) && !hud->markImageName();
}

// The visible row drawn with this number (`typed` as the user typed it),
// or why there is none.
// `drawn`: the rows the screen draws (a terminal too short for all the
// device shows draws fewer).
std::optional<IndexPath> visibleRow(const ScreenReader::Snapshot& shot, const std::vector<IndexPath>& drawn,
                                    std::int64_t number, const std::string& typed, std::string& why) {
    if (!shot.table) {
        why = "this screen has no rows";
        return std::nullopt;
    }
    for (const auto& indexPath : drawn)
        if (rowNumber(shot.table, indexPath) == number) return indexPath;
    const int count = rowCount(shot.table);
    const std::string row = shown(typed);
    if (number >= 1 && number <= count)
        why = "row " + row + " is not on the screen: scroll with down or up";
    else if (count == 0 && listIsLoading())
        why = "no row " + row + " yet; the list is still loading: wait for it, e.g. wait 1.";
    else
        why = "no row " + row +
              (count == 0 ? std::string("; the table is empty") : "; the rows are 1 to " + std::to_string(count));
    return std::nullopt;
}

}  // namespace

bool DeviceProgram::tapRow(std::int64_t number, const std::string& typed, std::ostream& output) {
    auto shot = ScreenReader::read();
    std::string why;
    auto indexPath = visibleRow(shot, draw().rows, number, typed, why);
    if (!indexPath) {
        output << "(" << why << ")\n";
        return false;
    }
    shot.table->tapRowAtIndexPath(*indexPath);
    return true;
}

void DeviceProgram::terminate(const std::string& why) {
    if (terminated_) return;
    terminated_ = true;
    Log::format("clipora: %@: the application terminates", why);
    Application::sharedApplication()->terminate();
}

void DeviceProgram::terminateOnSignal(int signal) {
    watcher_.reset();
    // The prompt and what was typed after it are ended, so that what follows
    // (the shell's word on the signal) starts a line of its own.
    if (atPrompt_) {
        std::cout << "\n" << std::flush;
        atPrompt_ = false;
    }
    terminate(TerminationSignals::name(signal));
    // As at the end of a run: what is left to tell, and every store that
    // stays unsaved.
    if (failureNotice_) std::cout << failureNotice_->endOfRunText() << std::flush;
}

bool DeviceProgram::secureFieldHasKeyboard() const {
    if (handOver_ && handOver_->state() == BrowserHandOver::State::ShowingForm) return handOver_->nextFieldIsSecure();
    auto field = std::dynamic_pointer_cast<TextField>(Responder::firstResponder());
    return field && field->isSecureTextEntry();
}

std::string DeviceProgram::echo(const std::string& line) {
    const std::string command = Text::trimWhitespaceAndNewlines(line);
    auto split = Text::splitAtFirst(command, " ");
    // What goes into a secure field is shown as the field shows it, and a
    // line that is no command is not shown at all.
    if (secureFieldHasKeyboard()) {
        if (split && split->first == "type") return "type " + TerminalText::masked(typedText(line).value_or(std::string()));
        if (!isCommand(command)) return "(" + hiddenLine(command) + ")";
    }
    return shown(command);
}

DeviceProgram::Outcome DeviceProgram::execute(const std::string& line, std::ostream& output) {
    const std::string command = Text::trimWhitespaceAndNewlines(line);
    if (command.empty() || command[0] == '#') return Outcome::Done;
    auto split = Text::splitAtFirst(command, " ");
    const std::string verb = split ? split->first : command;
    // The failures drawn under the screen have been seen, by a command that
    // answers the screen: waiting for it to change is none.
    if (failureNotice_ && verb != "wait") failureNotice_->acknowledge();
    const std::string argument = split ? Text::trimWhitespaceAndNewlines(split->second) : std::string();
    // Decided before the command changes what has the keyboard.
    const bool secret = secureFieldHasKeyboard();
    // Says why the command could not be done.
    auto fail = [&output](const std::string& why) {
        output << "(" << why << ")\n";
        return Outcome::Failed;
    };

    if (verb == "quit") {
        terminate("quit");
        return Outcome::Quit;
    }
    const bool rowTap = typedNumber(command).has_value();
    auto drawnButtons = [this] {
        std::vector<std::string> titles;
        for (const auto& button : buttons()) titles.push_back(button.title);
        return titles;
    };
    if (auto why = ScreenModality::refusal(verb, rowTap, handOver_.get(), !overlays().empty(), drawnButtons))
        return fail(*why);
    if (auto number = typedNumber(command)) {
        if (!tapRow(*number, command, output)) return Outcome::Failed;
    } else if (verb == "back") {
        auto shot = ScreenReader::read();
        auto nav =
            ScreenReader::topViewController() ? ScreenReader::topViewController()->navigationController() : nullptr;
        if (!shot.backButton || !nav || !nav->navigationBar()->tapBackButton()) return fail("no back button");
    } else if (verb == "b") {
        auto list = buttons();
        const std::string range = list.empty()       ? std::string("this screen has no buttons")
                                  : list.size() == 1 ? std::string("this screen has b 1")
                                                     : "this screen has b 1 to b " + std::to_string(list.size());
        auto index = typedNumber(argument);
        if (!index) return fail("b needs a button number, as the screen shows it: " + range);
        if (*index < 1 || static_cast<std::size_t>(*index) > list.size())
            return fail("no button " + shown(argument) + "; " + range);
        const auto& button = list[static_cast<std::size_t>(*index - 1)];
        if (button.refusal)
            if (const std::string why = button.refusal(); !why.empty()) return fail(why);
        button.press();
    } else if (verb == "type") {
        const std::string typed = typedText(line).value_or(argument);
        if (handOver_ && handOver_->state() == BrowserHandOver::State::ShowingForm) {
            handOver_->type(typed);
        } else if (auto field = std::dynamic_pointer_cast<TextField>(Responder::firstResponder())) {
            field->typeText(typed);
        } else if (auto textView = std::dynamic_pointer_cast<TextView>(Responder::firstResponder())) {
            textView->typeText(typed);
        } else {
            return fail("no field has the keyboard");
        }
    } else if (verb == "backspace" || verb == "clear") {
        // The keyboard's delete key, N times ("backspace N"), or held until
        // the field is empty ("clear"): the field deletes each character
        // itself, with its delegate's say and the change reported, as a key
        // on the device would.
        std::optional<std::int64_t> times;
        if (verb == "backspace") {
            times = typedCount(argument);
            if (!times) return fail("backspace needs a number of characters, e.g. backspace 3");
        } else if (!argument.empty()) {
            return fail("clear takes nothing after it: it empties the field that has the keyboard");
        }
        std::function<bool()> deleteKey;
        std::function<bool()> empty;
        if (handOver_ && handOver_->state() == BrowserHandOver::State::ShowingForm) {
            auto handOver = handOver_;
            deleteKey = [handOver] { return handOver->deleteBackward(); };
            empty = [handOver] { return handOver->focusedText().empty(); };
        } else if (auto field = std::dynamic_pointer_cast<TextField>(Responder::firstResponder())) {
            deleteKey = [field] { return field->deleteBackward(); };
            empty = [field] { return field->text().empty(); };
        } else if (auto textView = std::dynamic_pointer_cast<TextView>(Responder::firstResponder())) {
            deleteKey = [textView] { return textView->deleteBackward(); };
            empty = [textView] { return textView->text().empty(); };
        } else {
            return fail("no field has the keyboard");
        }
        if (empty()) {
            if (!times) return Outcome::Done;  // nothing to clear
            return fail("the field is empty");
        }
        // A field that refuses the key (its delegate says no) ends it.
        std::int64_t deleted = 0;
        while ((!times || deleted < *times) && !empty() && deleteKey()) ++deleted;
        if (deleted == 0) return fail("the field did not take the delete key");
    } else if (verb == "help") {
        output << kHelp;
    } else if (verb == "open") {
        if (argument.empty()) return fail("open needs a URL, as another application hands it over: open URL");
        auto url = URL::fromString(argument);
        if (!url || !Application::sharedApplication()->handleIncomingURL(*url))
            return fail("not opened: " + shown(argument));
    } else if (verb == "delete") {
        auto shot = ScreenReader::read();
        auto index = typedNumber(argument);
        if (!index) return fail("delete needs a row number, e.g. delete 6");
        std::string why;
        auto indexPath = visibleRow(shot, draw().rows, *index, argument, why);
        if (!indexPath) return fail(why);
        if (!shot.table->tapDeleteAtIndexPath(*indexPath))
            return fail("row " + shown(argument) + " cannot be deleted");
    } else if (verb == "settings") {
        // The root menu's info button.
        auto menu = delegate_ ? delegate_->viewController() : nullptr;
        if (!menu || ScreenReader::topViewController() != menu || !menu->infoButton() || !menu->infoButton()->tap())
            return fail("the settings open from the root menu");
    } else if (verb == "down" || verb == "up") {
        // "down N": N screens at once, as the finger would move it N times.
        const auto times = typedCount(argument);
        if (!times) return fail(verb + " needs a number of screens to move, e.g. " + verb + " 2 (" + verb +
                                " alone: one screen)");
        const bool down = verb == "down";
        auto shot = ScreenReader::read();
        if (!shot.table) {
            // A long page's links move by a screen.
            auto web = draw().page;
            const std::size_t count = web ? web->links().size() : 0;
            if (count == 0) return fail("nothing to scroll: this screen has no list, and no page of links");
            if (!scrollLinks(*web, down, *times))
                return fail(linksEnd(web->links(), 0) >= count
                                ? "nothing to scroll: every link of the page is on the screen"
                                : down ? "nothing more to scroll down: the last link is on the screen"
                                       : "nothing more to scroll up: the first link is on the screen");
            return Outcome::Done;
        }
        // A terminal too short for the rows the device shows moves through
        // them a screen of its own at a time.
        if (draw().rowsPaged) {
            if (!scrollRows(down, *times))
                return fail(down ? "nothing more to scroll down: the last row is on the screen"
                                 : "nothing more to scroll up: the first row is on the screen");
            return Outcome::Done;
        }
        // A finger moving the table by most of a screen, each time.
        const float page = shot.table->bounds().size.height * 0.8f;
        const float limit = std::max(0.0f, shot.table->contentSize().height - shot.table->bounds().size.height);
        bool movedAtAll = false;
        for (std::int64_t moved = 0; moved < *times; ++moved) {
            const float from = shot.table->contentOffset().y;
            const float y = std::clamp(from + (down ? page : -page), 0.0f, limit);
            if (y == from) break;
            shot.table->setContentOffset(Point{shot.table->contentOffset().x, y});
            movedAtAll = true;
        }
        // Not a silent command: the user hears why nothing moved.
        if (!movedAtAll)
            return fail(limit <= 0.0f ? "nothing to scroll: the whole list is on the screen"
                        : down        ? "nothing more to scroll down: the last row is on the screen"
                                      : "nothing more to scroll up: the first row is on the screen");
    } else if (verb == "toggle" || verb == "slide") {
        // "toggle N": the switch of row N; "slide N VALUE": its slider.
        auto words = Text::split(argument, " ");
        words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
        const bool toggle = verb == "toggle";
        const auto index = words.empty() ? std::nullopt : typedNumber(words[0]);
        const auto value = words.size() == 2 ? parseNumber(words[1]) : std::nullopt;
        if (!index || (toggle ? words.size() != 1 : !value))
            return fail(toggle ? "toggle needs a row number, e.g. toggle 1"
                               : "slide needs a row number and a value, e.g. slide 2 0.5");
        auto shot = ScreenReader::read();
        std::string why;
        auto indexPath = visibleRow(shot, draw().rows, *index, words[0], why);
        if (!indexPath) return fail(why);
        auto cell = shot.table->cellForRowAtIndexPath(*indexPath);
        const bool done =
            toggle ? RowControls::toggle(cell) : RowControls::slide(cell, static_cast<float>(value.value_or(0)));
        if (!done) return fail("row " + shown(words[0]) + " has no " + (toggle ? "switch" : "slider"));
    } else if (verb == "refresh") {
        // The finger pulls the list down past its top and lets go.
        auto base = std::dynamic_pointer_cast<QRBBaseViewController>(ScreenReader::topViewController());
        if (!base || !base->refreshHeaderView() || !base->tableView())
            return fail("this screen has no list to refresh");
        if (base->isReloading()) return fail("the list is being refreshed already");
        auto table = base->tableView();
        const float x = table->contentOffset().x;
        const float top = -table->contentInset().top;
        if (!table->drag({Point{x, top}, Point{x, top - kRefreshPull}})) return fail("the list cannot be pulled");
    } else if (verb == "browser") {
        if (delegate_) delegate_->showBrowser();
    } else if (verb == "close") {
        // The sign-in browser of a hand-over is left as its Cancel leaves it:
        // the application hears that the sign-in was cancelled.
        if (handOver_ && handOver_->isActive()) {
            handOver_->cancel();
            return Outcome::Done;
        }
        auto top = ScreenReader::topViewController();
        // The sheets and the player end as their own buttons end them, so
        // that the application hears of it.
        if (auto sheet = std::dynamic_pointer_cast<TweetComposeViewController>(top)) {
            sheet->cancel();
            return Outcome::Done;
        }
        if (auto composer = std::dynamic_pointer_cast<MailComposeViewController>(top)) {
            composer->cancel();
            return Outcome::Done;
        }
        if (auto player = std::dynamic_pointer_cast<MoviePlayerViewController>(top)) {
            player->done();
            return Outcome::Done;
        }
        auto presenter = top ? top->presentingViewController() : nullptr;
        if (!presenter && top && top->navigationController())
            presenter = top->navigationController()->presentingViewController();
        if (!presenter) return fail("nothing to close");
        presenter->dismissModalViewControllerAnimated(true);
    } else if (verb == "link") {
        auto web = draw().page;
        auto index = typedNumber(argument);
        if (!web) return fail("no page with links is shown");
        const std::size_t count = web->links().size();
        if (!index) return fail("link needs a link number, as the page shows it: [l N]");
        if (*index < 1 || static_cast<std::size_t>(*index) > count)
            return fail("no link " + shown(argument) +
                        (count == 0 ? std::string("; the page has no links")
                                    : "; the links are 1 to " + std::to_string(count)));
        if (!web->tapLinkAtIndex(static_cast<std::size_t>(*index - 1)))
            return fail("link " + shown(argument) + " opens a new window");
    } else if (verb == "wait") {
        // "wait TEXT": until the screen shows TEXT; "wait !TEXT": until it no longer does.
        const bool absent = !argument.empty() && argument[0] == '!';
        const std::string text = absent ? argument.substr(1) : argument;
        // Every screen shows the empty text: a wait for it would end at once.
        if (text.empty())
            return fail("wait needs the text to wait for, as the screen will show it: wait TEXT (e.g. wait Log Out), "
                        "or wait !TEXT until it is gone");
        auto done = [&] { return (screenText().find(text) == std::string::npos) == absent; };
        const auto limit = std::chrono::duration<double>(options_.waitSeconds);
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
        // At the keyboard the wait says how to leave it: Enter ends it (a
        // line typed meanwhile runs next).
        if (lineTyped_ && !done())
            output << "(waiting up to " << options_.waitSeconds << " s for \"" << shown(argument)
                   << "\"; press Enter to stop waiting)\n"
                   << std::flush;
        while (!done() && Clock::now() < deadline) {
            if (lineTyped_ && lineTyped_()) {
                output << "(stopped waiting for \"" << shown(argument) << "\")\n";
                return Outcome::Done;
            }
            // Nothing to poll for: what changes the screen wakes the loop.
            const auto left = deadline - Clock::now();
            turn(std::min<Clock::duration>(left, watcher_ ? watcher_->dueIn().value_or(left) : left));
        }
        if (!done()) {
            std::ostringstream why;
            why << "timed out after " << options_.waitSeconds << " s waiting for \"" << shown(argument) << "\"";
            return fail(why.str());
        }
    } else if (verb == "field" && handOver_ && handOver_->state() == BrowserHandOver::State::ShowingForm) {
        auto number = Text::parseInt64(argument);
        if (!number || !handOver_->focusField(static_cast<int>(*number)))
            return fail("no field " + shown(argument) + "; the form has f 1 (e-mail) and f 2 (password)");
    } else if (auto composer = std::dynamic_pointer_cast<MailComposeViewController>(ScreenReader::topViewController());
               composer && verb == "field") {
        // The composer's fields take the keyboard as a form's do.
        const auto number = Text::parseInt64(argument);
        std::shared_ptr<View> field;
        switch (number.value_or(0)) {
        case 1: field = composer->toField(); break;
        case 2: field = composer->ccField(); break;
        case 3: field = composer->subjectField(); break;
        case 4: field = composer->textView(); break;
        default: break;
        }
        if (!field || !field->becomeFirstResponder())
            return fail("no field " + shown(argument) + "; the message has f 1 (To), f 2 (Cc), f 3 (Subject) and f 4 "
                                                        "(your text)");
    } else if (auto done = PageForms::execute(draw().page, verb, argument, output)) {
        if (!*done) return Outcome::Failed;
    } else {
        return fail("unknown command: " + (secret ? hiddenLine(command) : shown(command)) + "; commands: " +
                    kCommandList);
    }
    return Outcome::Done;
}

int DeviceProgram::run(std::istream& input, std::ostream& output, bool interactive) {
    int status = interactive ? runInteractive(input, output) : runScript(input, output);
    watcher_.reset();
    // (A terminal that is gone ends the input too.)
    terminate(status == 0 ? "the input ended" : "the script failed");
    // What failed to be saved at the end (the termination writes the
    // stores) or was never drawn is told before the program goes, and a
    // run that lost what it saves does not end as one that went well.
    if (failureNotice_) {
        if (status == 0 && failureNotice_->hasUnsavedFiles()) status = kUnsavedStatus;
        output << failureNotice_->endOfRunText() << std::flush;
    }
    return status;
}

int DeviceProgram::runScript(std::istream& input, std::ostream& output) {
    watcher_ = std::make_unique<ScreenWatcher>([this] { return screenText(); },
                                               [this, &output](const std::string& screen) {
                                                   output << screen << std::flush;
                                                   if (failureNotice_) failureNotice_->drawn();
                                               });
    settle(15);
    watcher_->drawSettled();
    std::string line;
    for (std::size_t number = 1; std::getline(input, line); ++number) {
        const std::string command = Text::trimWhitespaceAndNewlines(line);
        if (command.empty() || command[0] == '#') continue;
        // The echo shows at once what runs now (a wait may take 30 s), also
        // to a transcript read through a pipe. It is taken before the line
        // runs, while the field it was typed for has the keyboard.
        const std::string echoed = echo(line);
        if (options_.echoCommands) output << "> " << echoed << "\n" << std::flush;
        // The line as it is: "type" keeps the spaces at its ends.
        const Outcome outcome = execute(line, output);
        if (outcome == Outcome::Quit) return 0;
        if (outcome == Outcome::Failed) {
            output << "clipora: the script failed at line " << number << ": " << echoed << "\n" << std::flush;
            return 1;
        }
        // The screen the command left, once still for a moment; a screen
        // that keeps changing (a download's figure) is drawn as it stands.
        settle(std::chrono::duration<double>(ScreenWatcher::kMaxDelay).count());
        watcher_->drawSettled();
    }
    return 0;
}

int DeviceProgram::runInteractive(std::istream& input, std::ostream& terminal) {
    // At a terminal long lines are broken between words, to its width.
    const int terminalFd = options_.terminalFd;
    LineWrappingStream wrapped(terminal, [terminalFd] { return LineWrap::terminalWidth(terminalFd); });
    std::ostream& output = terminalFd >= 0 ? static_cast<std::ostream&>(wrapped) : terminal;
    // The lines the reader thread has read, each with the time it was read.
    // Shared with it, since the thread may still be blocked in a read when
    // the program ends.
    struct Lines {
        std::mutex mutex;
        std::deque<std::pair<std::string, Clock::time_point>> lines;
        bool ended = false;
    };
    auto lines = std::make_shared<Lines>();
    // Whether the cursor stands after the prompt; a screen that changed on
    // its own starts on a line of its own then.
    bool& atPrompt = atPrompt_;
    // Back from a stop the shell has left the cursor on a line of its own.
    bool onFreshLine = false;
    // At a terminal the program edits the lines itself: the terminal's own
    // line editing would cut a pasted line at about 4 KB. What is typed into
    // a secure field does not show on the terminal.
    TerminalEcho terminalEcho(options_.terminalFd);
    std::shared_ptr<TerminalLineReader> lineReader;
    if (options_.terminalFd >= 0) {
        lineReader = std::make_shared<TerminalLineReader>(options_.terminalFd);
        lineReader->setCharset(options_.charset);
        // A letter that did not arrive is told, not lost without a word.
        lineReader->setOnDropped([notice = failureNotice_, charset = options_.charset](std::size_t count) {
            if (notice) notice->tell(TerminalCharset::droppedNotice(count, charset.get()));
        });
        if (!terminalEcho.takeLineEditing()) lineReader.reset();
    }
    // A screen drawn while the user types ends with the prompt and what was
    // typed so far, so the line stays in view as it is.
    watcher_ = std::make_unique<ScreenWatcher>(
        [this] { return screenText(); },
        [this, &output, &atPrompt, &onFreshLine, &lineReader](const std::string& screen) {
            auto drawScreen = [&](bool typing) {
                output << ((atPrompt || typing) && !onFreshLine ? "\n" : "") << screen << "> " << std::flush;
                onFreshLine = false;
            };
            if (lineReader)
                lineReader->redraw(drawScreen);
            else
                drawScreen(false);
            atPrompt = true;
            if (failureNotice_) failureNotice_->drawn();
        });
    auto hideSecureTyping = [&] {
        if (lineReader)
            lineReader->setHidden(secureFieldHasKeyboard());
        else if (options_.terminalFd >= 0)
            terminalEcho.setHidden(secureFieldHasKeyboard());
    };
    settle(15);
    watcher_->drawSettled();
    hideSecureTyping();
    if (lineReader) {
        // A continue after a stop wakes the reader, which wakes the loop.
        lineReader->setOnWake([loop = RunLoop::main()] { loop->perform([] {}); });
        TerminalEcho::setContinueWakeFd(lineReader->wakeFd());
    }
    struct ContinueWakeEnd {
        ~ContinueWakeEnd() { TerminalEcho::setContinueWakeFd(-1); }
    } continueWakeEnd;
    std::thread reader([lines, lineReader, &input] {
        std::string line;
        auto loop = RunLoop::main();
        for (;;) {
            const bool got = lineReader ? lineReader->readLine(line) : static_cast<bool>(std::getline(input, line));
            {
                std::lock_guard lock(lines->mutex);
                if (got)
                    lines->lines.emplace_back(line, Clock::now());
                else
                    lines->ended = true;
            }
            // A task, not a bare wake-up: the turn waiting for it returns.
            loop->perform([] {});
            if (!got) return;
        }
    });
    // The terminal's reader is stopped and joined when the program is done
    // with its input, so that nothing reads the terminal once it may be
    // closed. A stream's reader cannot be woken from its read: the stream
    // ends with the process.
    struct ReaderEnd {
        std::thread& thread;
        const std::shared_ptr<TerminalLineReader>& lineReader;
        ~ReaderEnd() {
            if (lineReader) {
                lineReader->stop();
                thread.join();
            } else {
                thread.detach();
            }
        }
    } readerEnd{reader, lineReader};
    // A wait at the keyboard ends when a line is typed.
    lineTyped_ = [lines] {
        std::lock_guard lock(lines->mutex);
        return !lines->lines.empty() || lines->ended;
    };
    struct WaitEnd {
        std::function<bool()>& lineTyped;
        ~WaitEnd() { lineTyped = nullptr; }
    } waitEnd{lineTyped_};
    // A command is carried out as soon as it is read, whatever the
    // application is busy with; the watcher draws the screen it leaves.
    unsigned continued = TerminalEcho::continuations();
    for (;;) {
        std::optional<std::pair<std::string, Clock::time_point>> next;
        {
            std::lock_guard lock(lines->mutex);
            if (!lines->lines.empty()) {
                next = std::move(lines->lines.front());
                lines->lines.pop_front();
            } else if (lines->ended) {
                return 0;
            }
        }
        if (!next) {
            // Asleep until a line is typed, a timer is due, the network
            // answers, or the screen is due to be drawn.
            // (Past a termination there is no watcher: only the input's end
            // is waited for.)
            std::optional<Clock::duration> due;
            if (watcher_) due = watcher_->dueIn();
            turn(due.value_or(kIdleWait));
            if (lineReader && TerminalEcho::continuations() != continued) {
                // Back from a stop (Ctrl-Z, then fg): the shell has had the
                // terminal and the cursor stands on a fresh line. The screen,
                // the prompt and what was typed of the line are drawn again
                // (the line reader echoes the line after the screen).
                continued = TerminalEcho::continuations();
                atPrompt = false;
                onFreshLine = true;
                watcher_->drawNow();
                onFreshLine = false;
            }
            hideSecureTyping();
            continue;
        }
        atPrompt = false;  // the user's Enter ended the line
        wrapped.lineStarted();
        commandDelays_.push_back(Clock::now() - next->second);
        const Outcome outcome = execute(next->first, output);
        if (outcome == Outcome::Quit) return 0;
        watcher_->commandDone();
        hideSecureTyping();
    }
}

}  // namespace clipora::device
