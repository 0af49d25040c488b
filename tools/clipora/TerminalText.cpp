#include "tools/clipora/TerminalText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <termios.h>
#include <unistd.h>

#include "platform/foundation/Text.h"
#include "social/sdk/FBRedaction.h"

namespace clipora::device {

using platform::Text;

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The format characters that change how the text after them is drawn: the
// directional embeddings, overrides and isolates with their terminators
// (one left open draws the rest of the line right to left), the marks that
// turn the direction of the characters beside them, and the deprecated
// shaping and digit switches, each in force until countermanded.
bool steersLayout(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x206F);
}

// A line or paragraph break, which no text may start on the terminal.
bool breaksLine(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// Calls `each` with every well-formed character of `text` (invalid bytes are
// skipped) and the bytes that encode it.
template <class Each>
void forEachCharacter(std::string_view text, Each each) {
    char32_t c = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Text::decodeUTF8At(text, i, c);
        if (length == 0) {
            ++i;
            continue;
        }
        each(c, text.substr(i, length));
        i += length;
    }
}

// What follows a text cut after its limit; nothing when nothing was cut.
std::string cutOff(std::size_t more) {
    if (more == 0) return {};
    return "\u2026 [" + std::to_string(more) + (more == 1 ? " more character]" : " more characters]");
}

}  // namespace

std::string TerminalText::printable(std::string_view text, std::size_t limit) {
    // The control characters go first, so that none can part a credential's
    // name from the redaction's sight ("access\x1b_token=..."); the
    // redaction comes before the cut, so that no start of a credential is
    // left in front of it either.
    std::string visible;
    visible.reserve(text.size());
    forEachCharacter(text, [&](char32_t c, std::string_view bytes) {
        if (breaksLine(c))
            visible += ' ';
        else if (!isControl(c) && !steersLayout(c))
            visible.append(bytes);
    });
    std::string out = FBRedaction::redactText(visible);
    if (limit == kNoLimit) return out;
    std::size_t kept = 0;
    std::size_t cutAt = out.size();
    std::size_t more = 0;
    forEachCharacter(out, [&](char32_t, std::string_view bytes) {
        if (kept == limit) {
            if (more++ == 0) cutAt = static_cast<std::size_t>(bytes.data() - out.data());
            return;
        }
        ++kept;
    });
    out.resize(cutAt);
    out += cutOff(more);
    return out;
}

std::string TerminalText::masked(std::string_view text, std::size_t limit) {
    std::string stars;
    std::size_t count = 0;
    forEachCharacter(text, [&](char32_t, std::string_view) { ++count; });
    const std::size_t shown = std::min(count, limit);
    stars.assign(shown, '*');
    stars += cutOff(count - shown);
    return stars;
}

namespace {

// What putBack() restores: written before the flag is set, read by
// putBack() (from a signal handler too) and by restore().
struct SavedTerminal {
    int fd = -1;
    termios settings{};
};
SavedTerminal savedTerminal;
// Lock-free, so that a signal handler may read it; its release and acquire
// also hand the settings to the thread that ends the process.
std::atomic<bool> terminalSaved{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The settings the program works with while it edits the lines itself,
// applied again when the process is continued after a stop: written before
// the handler is installed and not changed while it is.
termios lineEditingTerminal{};
struct sigaction previousContinueAction;
// How many times the process was continued while the program edited the
// lines; lock-free, so that the handler may count.
std::atomic<unsigned> continuedCount{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
std::atomic<int> continueWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void reapplyLineEditing(int) {
    const int saved = errno;
    continuedCount.fetch_add(1, std::memory_order_relaxed);
    if (terminalSaved.load(std::memory_order_acquire))
        ::tcsetattr(savedTerminal.fd, TCSANOW, &lineEditingTerminal);
    if (const int wake = continueWakeFd.load(std::memory_order_acquire); wake >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
    }
    errno = saved;
}

}  // namespace

TerminalEcho::TerminalEcho(int fd) : fd_(fd) {}

TerminalEcho::~TerminalEcho() { restore(); }

bool TerminalEcho::save() {
    if (saved_) return true;
    if (!::isatty(fd_)) return false;
    if (::tcgetattr(fd_, &savedTerminal.settings) != 0) return false;
    savedTerminal.fd = fd_;
    terminalSaved.store(true, std::memory_order_release);
    saved_ = true;
    return true;
}

bool TerminalEcho::apply() {
    termios settings = savedTerminal.settings;
    if (lineEditing_) {
        // The program reads each character as it comes and echoes it
        // itself; signals (Ctrl-C) stay with the terminal.
        settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
    } else if (hidden_) {
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The line break the user types still ends the line on screen.
        settings.c_lflag |= ECHONL;
    }
    return ::tcsetattr(fd_, TCSANOW, &settings) == 0;
}

bool TerminalEcho::setHidden(bool hidden) {
    if (hidden == hidden_) return true;
    if (!save()) return false;
    hidden_ = hidden;
    if (apply()) return true;
    hidden_ = !hidden;
    return false;
}

bool TerminalEcho::takeLineEditing() {
    if (lineEditing_) return true;
    if (!save()) return false;
    lineEditing_ = true;
    if (!apply()) {
        lineEditing_ = false;
        return false;
    }
    ::tcgetattr(fd_, &lineEditingTerminal);
    struct sigaction action {};
    action.sa_handler = reapplyLineEditing;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &action, &previousContinueAction);
    return true;
}

void TerminalEcho::restore() {
    if (!saved_) return;
    terminalSaved.store(false, std::memory_order_release);
    if (lineEditing_) ::sigaction(SIGCONT, &previousContinueAction, nullptr);
    ::tcsetattr(fd_, TCSANOW, &savedTerminal.settings);
    saved_ = false;
    hidden_ = false;
    lineEditing_ = false;
}

unsigned TerminalEcho::continuations() { return continuedCount.load(std::memory_order_relaxed); }

void TerminalEcho::setContinueWakeFd(int fd) { continueWakeFd.store(fd, std::memory_order_release); }

void TerminalEcho::putBack() {
    if (terminalSaved.load(std::memory_order_acquire))
        ::tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.settings);
}

}  // namespace clipora::device
