#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clipora::device {

// What the terminal is given of a text that came from outside the program:
// a line the user typed or a script held, a title, name, message or page
// text from the network. A terminal takes control bytes as orders (escape
// sequences move the cursor and rewrite the screen, the bell rings), so such
// a text is printed only through printable().
class TerminalText {
public:
    TerminalText() = delete;

    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
    // Every text drawn on the screen is cut to this many characters: input
    // echoed back (the command in a message, the script's echo, a field's
    // text), addresses, and what came from the network (a title, a label, a
    // row's text, an alert's message), which may be of any length and is
    // drawn again on every change of the screen. Only the log file takes
    // texts whole (kNoLimit).
    static constexpr std::size_t kEchoLimit = 120;
    // A sentence of the program's own (an alert's message, why a download
    // failed) is drawn whole: the echo limit would cut the program's longest
    // sentences ("The network connection was lost after the message was
    // sent: ...", 133 characters). Words from outside within it (the
    // network's reason) still cannot stretch it past this many characters.
    static constexpr std::size_t kSentenceLimit = 4 * kEchoLimit;

    // The text for one line of the screen. Well-formed UTF-8 is kept; a byte
    // that starts no well-formed sequence is dropped. Control characters
    // (U+0000-U+001F, U+007F, U+0080-U+009F) are dropped, except that a tab,
    // line feed, carriage return, line separator (U+2028) or paragraph
    // separator (U+2029) becomes a space, so that the words on either side
    // stay apart and no text starts a line of its own. The format characters
    // that steer the layout of what follows them are dropped as the controls
    // are: the directional embeddings, overrides and isolates (U+202A-U+202E,
    // U+2066-U+2069), the directional marks (U+200E, U+200F, U+061C) and the
    // deprecated shaping switches (U+206A-U+206F), so no text from outside
    // draws the rest of a line (the program's words after it) right to left.
    // The
    // session's credentials are never printed: their values are redacted as
    // the application keeps them out of its log and errors (`FBRedaction`;
    // "access_token=[redacted]"). When more than `limit` characters remain,
    // the first `limit` are followed by "… [N more characters]" ("… [1 more
    // character]").
    static std::string printable(std::string_view text, std::size_t limit = kEchoLimit);

    // A secure field's text as the screen shows it: one "*" per character,
    // cut like printable() after `limit` stars.
    static std::string masked(std::string_view text, std::size_t limit = kEchoLimit);
};

// The terminal's own echo of what is typed, turned off while a secure field
// has the keyboard so that a password never shows. Only a terminal is
// touched (a file or pipe on standard input is left alone). The settings
// found when the echo was first turned off are put back by restore(), by the
// destructor, and by putBack() when the process ends on a signal
// (`TerminationSignals`). Main thread; one instance at a time.
class TerminalEcho {
public:
    explicit TerminalEcho(int fd);
    ~TerminalEcho();
    TerminalEcho(const TerminalEcho&) = delete;
    TerminalEcho& operator=(const TerminalEcho&) = delete;

    // Hides (or shows again) what is typed; false when `fd` is no terminal.
    // Once the program edits the lines itself it echoes them itself, and
    // this only records the choice.
    bool setHidden(bool hidden);
    bool isHidden() const { return hidden_; }
    // Takes the line editing over from the terminal (TerminalLineReader):
    // every character is handed over as it is typed, and the terminal
    // echoes nothing. Until the terminal is put back, and again whenever the
    // process is continued after a stop (the shell resets the terminal
    // meanwhile). False when `fd` is no terminal.
    bool takeLineEditing();
    // Puts the terminal back as it was.
    void restore();
    // How many times the process has been continued after a stop while the
    // program took the line editing: the shell had the terminal meanwhile,
    // so a change tells that the screen is to be drawn again.
    static unsigned continuations();
    // A descriptor a continue writes a byte to (or -1), so that a thread
    // waiting for it wakes: the screen is drawn again without waiting for
    // the next key.
    static void setContinueWakeFd(int fd);
    // Puts back the settings of the instance whose echo is off, if any;
    // async-signal-safe, for the ends of the process that skip destructors.
    static void putBack();

private:
    // Keeps the terminal's settings to put back;
    // false when `fd` is no terminal.
    bool save();
    bool apply();

    int fd_;
    bool hidden_ = false;
    bool lineEditing_ = false;
    bool saved_ = false;
};

}  // namespace clipora::device
