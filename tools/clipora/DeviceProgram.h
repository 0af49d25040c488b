#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/CinevueAppDelegate.h"
#include "platform/uikit/IndexPath.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/WebView.h"
#include "tools/clipora/BrowserHandOver.h"
#include "tools/clipora/ScreenWatcher.h"
#include "tools/clipora/TerminalCharset.h"

namespace clipora::device {

class FailureNotice;

// The device: launches the application on the platform layer, draws the
// topmost screen as text whenever it changes and plays the finger from
// commands. It holds no application logic: every command is a tap, a press
// or a URL the platform would deliver.
//
// Commands: a row number (tap it), "back", "b N" (the Nth button the screen
// shows), "type TEXT" (the focused field), "backspace [N]" / "clear" (the
// keyboard's delete key, N times or until the focused field is empty),
// "open URL" (a URL handed to the
// application), "delete N" (the delete button of row N), "settings" (the
// root menu's info button), "toggle N" / "slide N V" (the switch or slider
// of row N), "down" / "up" (scroll the table), "refresh" (pull the list
// down), "browser", "link N", "close", "wait TEXT" (until the screen shows
// TEXT), "help" (the commands), "quit" (the platform's termination). A command takes effect at
// once, whatever the application is busy with; only "wait" waits. A command
// that cannot be done (no such row, button, field, a wait that timed out, an
// unknown command) says why and fails. What covers the screen is modal
// (ScreenModality): an alert or a sheet over the screen that showed it, the
// sign-in browser, the tweet sheet, the mail composer, the player; commands
// that would open, leave or act on a screen beneath it are refused until it
// is answered or cancelled.
//
// Everything the window shows is drawn: the topmost screen (its rows with
// the controls inside them, its own labels, buttons and switches), a view
// put over it (a web dialog), the alert or sheet, the HUD of the screen
// shown, how many rows of a section lie out of sight. Rows are
// numbered by their place in the table and buttons by their place on the
// screen, so scrolling or a figure coming and going renumbers nothing.
class DeviceProgram {
public:
    struct Options {
        // Serve the social network's hosts from the stand-in on this
        // loopback port (0: the names resolve as they are).
        std::uint16_t standinPort = 0;
        // The stand-in's plain-HTTP port, which redirects to https (0: none).
        std::uint16_t standinHttpPort = 0;
        // Trusted CA certificate for the stand-in's TLS.
        std::string caFile;
        // Echo each command before its screen (script mode).
        bool echoCommands = false;
        // How long "wait" waits for its text.
        double waitSeconds = 30;
        // The terminal the user types on (interactive runs): the program
        // edits its lines itself, so a long paste arrives whole, and echoes
        // nothing while a secure field has the keyboard. -1: none.
        int terminalFd = -1;
        // Told once under the screen when the log file cannot be written
        // (empty: it can).
        std::string logNotice;
        // The terminal's character set where its locale is not UTF-8 (null:
        // UTF-8): what is typed is read in it and echoed in it, and the
        // screen says so once. The screens written to `output` are
        // converted by whoever hands it over (TerminalCharsetBuffer).
        std::shared_ptr<const TerminalCharset> charset;
    };

    enum class Outcome { Done, Failed, Quit };

    struct Button {
        std::string title;
        std::function<void()> press;
        // Why the press is refused now, as the screen would say it (empty
        // or none: it is not).
        std::function<std::string()> refusal;
    };
    // The screen as drawn, with what the commands reach on it.
    struct Drawing {
        std::string text;
        std::vector<Button> buttons;
        // The page whose links "link N" taps.
        std::shared_ptr<platform::WebView> page;
        // A view over the screen (a dialog) takes the finger: rows cannot be
        // tapped then.
        bool covered = false;
        // The rows drawn, which a number taps; `rowsPaged` when the terminal
        // holds fewer than the device shows.
        std::vector<platform::IndexPath> rows;
        bool rowsPaged = false;
    };

    // The commands, as the help and an unknown command list them.
    static constexpr const char* kCommandList =
        "N, back, b N, type TEXT, backspace [N], clear, open URL, delete N, settings, toggle N, slide N V, "
        "down [N], up [N], refresh, browser, link N, field N, submit [N], close, wait TEXT, wait !TEXT, help, quit";
    // What "help" prints: each command and what it does.
    static constexpr const char* kHelp =
        "commands:\n"
        "  N              tap row N\n"
        "  back           the back button of the navigation bar\n"
        "  b N            button N, as the screen draws it: [b N]\n"
        "  type TEXT      type TEXT into the field that has the keyboard\n"
        "  backspace [N]  the delete key, N times; clear: until the field is empty\n"
        "  field N        tap text field [f N] of the page; submit [N]: its submit button [s N], or Return\n"
        "  link N         tap link [l N] of the page\n"
        "  open URL       a URL handed over by another application\n"
        "  delete N       the delete button of row N\n"
        "  toggle N       the switch of row N; slide N V: its slider to V\n"
        "  down [N], up [N]  scroll the list (N screens; 1 when no N)\n"
        "  refresh        pull the list down to fetch it again\n"
        "  settings       the settings (from the first screen); browser: the browser\n"
        "  close          close the screen shown over another\n"
        "  wait TEXT      until the screen shows TEXT (wait !TEXT: no longer shows it), at most 30 s\n"
        "  help           this list\n"
        "  quit           end the program\n";

    explicit DeviceProgram(Options options);

    // Launches the application.
    void launch();
    // Reads commands until "quit" or the end of the input and answers the
    // exit status. A script (not interactive) stops at the first command
    // that fails, says which line it was and answers 1. Interactive input is
    // read on a thread of its own, so the run loop turns (and the screen is
    // drawn as it changes) while the user thinks.
    int run(std::istream& input, std::ostream& output, bool interactive);
    // The exit status of a run that would have ended well but could not
    // save what the end saves (a full disk, a read-only home): the files
    // are listed after the last screen, and a script can tell.
    static constexpr int kUnsavedStatus = 3;
    // Runs one command, writing what went wrong to `output`.
    Outcome execute(const std::string& command, std::ostream& output);
    // The command as the transcript shows it: printable, cut to a readable
    // length, and with the text typed into a secure field masked.
    std::string echo(const std::string& command);
    // The screen as drawn.
    std::string screenText();
    // Turns the main run loop until the screen has been still for a moment,
    // at most `seconds`. It does not wait for the application's own work (a
    // busy indicator, a page loading): that is what "wait" is for.
    void settle(double seconds);
    // The platform's termination, as "quit" gives it, when the program is
    // ended by a signal (main thread); the log says which signal it was.
    void terminateOnSignal(int signal);
    // The log file stopped taking lines (a full disk): the screen says so,
    // once, with the system's reason. Any thread.
    void tellLogFailure(const std::string& reason);
    // Whether what is typed next goes into a secure field.
    bool secureFieldHasKeyboard() const;
    // For each command read interactively, how long it waited between being
    // read and being carried out.
    const std::vector<std::chrono::steady_clock::duration>& commandDelays() const { return commandDelays_; }

private:
    Drawing draw();
    std::vector<Button> buttons() { return draw().buttons; }
    // `typed`: the number as the user typed it, for what is said.
    bool tapRow(std::int64_t number, const std::string& typed, std::ostream& output);
    // One turn of the main run loop (waiting at most `maxWait` for
    // something to happen), then a look at the screen.
    void turn(std::chrono::steady_clock::duration maxWait);
    // The longest an idle turn sleeps: only input, a timer, the network or
    // a screen due to be drawn wake the program before.
    static constexpr std::chrono::minutes kIdleWait{10};
    int runScript(std::istream& input, std::ostream& output);
    int runInteractive(std::istream& input, std::ostream& output);
    // The application's termination, once; the log says what ended the run.
    void terminate(const std::string& why);

    Options options_;
    // A page's links are drawn as many at a time as the terminal's rows
    // hold beside the rest of the screen, each counted as the terminal
    // shows it (a link wider than the terminal takes two rows); a script
    // or a pipe reads as a tall terminal. `linkScroll_` is the first one
    // drawn: `down` and `up` move through a long page's links.
    std::size_t linkRowsLeft(const std::string& rest, std::size_t links) const;
    std::size_t linkWidth() const;
    std::size_t linksEnd(const std::vector<platform::WebView::Link>& links, std::size_t first) const;
    std::size_t linksStartBefore(const std::vector<platform::WebView::Link>& links, std::size_t end) const;
    std::size_t lastLinkScreen(const std::vector<platform::WebView::Link>& links) const;
    // Moves `times` screens; answers whether the links moved.
    bool scrollLinks(const platform::WebView& web, bool down, std::int64_t times);
    std::size_t linkRows_ = 40;
    // Typed at a terminal too short for the whole screen, the table's rows
    // are drawn as many at a time as its lines hold beside the rest of the
    // screen (the title first), from the row numbered `first`; `down` moves
    // on to the first row not drawn, `up` to the screen that ends where
    // this one starts (`endingAt`), the device's table scrolled along where
    // it does not show them. Another table starts at its top.
    struct TableBlock;
    struct RowPaging {
        const void* table = nullptr;
        int first = 0;
        std::optional<int> endingAt;
    };
    RowPaging rowPaging_;
    // The table's text for the screen (`drawing.text` holds the rest), and
    // the rows it draws into `drawing`.
    std::string tableRows(const TableBlock& table, Drawing& drawing,
                          const std::shared_ptr<platform::TableView>& tableView, bool mayPage);
    // The root menu's lines of each download under way (and of one that
    // failed with a reason): on a terminal too short for them and the rows,
    // the first ones that fit beside the rest of the screen (`rest`) and a
    // table of at least one row, the others summed up in one line, "(12
    // more downloads under way)"; the rows get at least two thirds of the
    // lines left. All of them in a script or a pipe.
    struct ProgressLine {
        std::string text;
        bool downloading = false;
    };
    std::string progressLines(const std::vector<ProgressLine>& lines, const std::string& rest, const TableBlock& table,
                              const std::shared_ptr<platform::TableView>& tableView) const;
    // A screen still taller than the terminal: under an alert or a sheet
    // the screen beneath keeps only its title line (`titleEnd`; the alert
    // starts at `alertAt`); then the lines that do not fit are left out and
    // counted, those above the line of the screen's buttons (`barAt`, its
    // start and end) first, so the title and the buttons stay in view.
    void fitToTerminal(Drawing& drawing, std::size_t titleEnd, std::optional<std::size_t> alertAt,
                       std::optional<std::pair<std::size_t, std::size_t>> barAt) const;
    // Moves the rows of a paged table by `times` screens; answers whether
    // they moved.
    bool scrollRows(bool down, std::int64_t times);
    std::size_t linkScroll_ = 0;
    // The page the scroll belongs to: another page starts at its top.
    std::string linkScrollPage_;
    std::shared_ptr<CinevueAppDelegate> delegate_;
    std::shared_ptr<BrowserHandOver> handOver_;
    // Draws the screen while run() runs.
    std::unique_ptr<ScreenWatcher> watcher_;
    // What could not be saved, drawn under the screen until the next command.
    std::shared_ptr<FailureNotice> failureNotice_;
    bool terminated_ = false;
    // Typed at a terminal: whether the cursor stands after the prompt (or
    // after what was typed of a line).
    bool atPrompt_ = false;
    // Typed at a terminal: whether a line was typed that waits to be run
    // (a "wait" ends then); empty otherwise.
    std::function<bool()> lineTyped_;
    std::vector<std::chrono::steady_clock::duration> commandDelays_;
};

}  // namespace clipora::device
