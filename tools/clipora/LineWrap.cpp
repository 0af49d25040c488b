#include "tools/clipora/LineWrap.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "tools/clipora/TerminalWidth.h"

namespace clipora::device {

namespace {

// Columns as the terminal counts them: a wide character takes two, a
// combining mark none.
std::size_t columns(std::string_view text) { return TerminalWidth::columns(text); }

// Whether the space at `at` lies within a label: a button, link, field or
// submit button with its title ("[b 2] Forward (unavailable)", "[s 2]
// Cancel"), up to the next one or the line's end. A break there would
// leave "[b" on one line and "2] Forward" on the next.
bool withinALabel(std::string_view line, std::size_t at) {
    const auto marker = [&](std::size_t start) {
        return start + 4 <= line.size() && line[start] == '[' && line[start + 2] == ' ' &&
               (line[start + 1] == 'b' || line[start + 1] == 'l' || line[start + 1] == 'f' || line[start + 1] == 's') &&
               line[start + 3] >= '0' && line[start + 3] <= '9';
    };
    // The space before the next label is where a line may break.
    if (marker(at + 1)) return false;
    for (std::size_t start = line.rfind('[', at); start != std::string_view::npos;
         start = start == 0 ? std::string_view::npos : line.rfind('[', start - 1))
        if (marker(start)) return true;
    return false;
}

// The last space at or before `end` (past `lead`) where the line may break:
// none within a label, unless the label is too wide for a line of its own.
std::size_t lastBreak(std::string_view line, std::size_t lead, std::size_t end) {
    for (std::size_t at = line.rfind(' ', end); at != std::string_view::npos && at > lead;
         at = at == 0 ? std::string_view::npos : line.rfind(' ', at - 1))
        if (!withinALabel(line, at)) return at;
    const std::size_t any = line.rfind(' ', end);
    return any != std::string_view::npos && any > lead ? any : std::string_view::npos;
}

// One line (no line break in it), broken to `width`.
void wrapLine(std::string_view line, std::size_t width, std::size_t column, std::string& out) {
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    const std::string continuation(std::min(indent + 2, width / 2), ' ');
    bool first = true;
    while (column + columns(line) > width) {
        const std::size_t room = width > column ? width - column : 0;
        std::size_t end = TerminalWidth::prefixFitting(line, room);
        // A wide character where one column is left of a fresh line (a
        // terminal of two or three columns) goes on it all the same: no
        // other line would hold it either.
        if (end == 0 && column <= continuation.size()) {
            int characterWidth = 0;
            end = TerminalWidth::characterAt(line, 0, characterWidth);
        }
        // The last space that fits (past the indentation) outside a label,
        // else the word is cut.
        const std::size_t lead = first ? indent : 0;
        std::size_t cut = lastBreak(line, lead, end);
        if (cut == std::string_view::npos || cut > end) cut = end;
        if (cut == 0) {
            // Nothing fits after what stands on the line already.
            if (column == 0) break;
            out += "\n";
        } else {
            out.append(line.substr(0, cut));
            line.remove_prefix(cut);
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            // (A wide character alone on its line may end it.)
            if (line.empty()) return;
            out += "\n";
        }
        out += continuation;
        column = continuation.size();
        first = false;
        if (line.empty()) return;
    }
    out.append(line);
}

}  // namespace

std::string LineWrap::wrap(std::string_view text, std::size_t width, std::size_t column) {
    if (width == 0) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        wrapLine(text.substr(0, end), width, column, out);
        column = 0;
        if (end == std::string_view::npos) break;
        out += '\n';
        text.remove_prefix(end + 1);
    }
    return out;
}

std::size_t LineWrap::rows(std::string_view text, std::size_t width) {
    if (text.empty()) return 0;
    const std::string wrapped = width == 0 ? std::string(text) : wrap(text, width);
    std::size_t count = static_cast<std::size_t>(std::count(wrapped.begin(), wrapped.end(), '\n'));
    if (wrapped.back() != '\n') ++count;
    return count;
}

std::size_t LineWrap::terminalWidth(int fd) {
    winsize size{};
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

std::size_t LineWrap::terminalHeight(int fd) {
    winsize size{};
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
}

LineWrappingStream::LineWrappingStream(std::ostream& out, std::function<std::size_t()> width)
    : std::ostream(nullptr), buffer_(out, std::move(width)) {
    rdbuf(&buffer_);
}

LineWrappingStream::~LineWrappingStream() { buffer_.pubsync(); }

void LineWrappingStream::lineStarted() {
    flush();
    buffer_.lineStarted();
}

LineWrappingStream::Buffer::Buffer(std::ostream& out, std::function<std::size_t()> width)
    : out_(out), width_(std::move(width)) {}

void LineWrappingStream::Buffer::lineEnded() {
    out_ << LineWrap::wrap(line_, width_ ? width_() : 0, column_) << '\n';
    line_.clear();
    column_ = 0;
}

LineWrappingStream::Buffer::int_type LineWrappingStream::Buffer::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
    const char c = traits_type::to_char_type(character);
    if (c == '\n')
        lineEnded();
    else
        line_ += c;
    return character;
}

std::streamsize LineWrappingStream::Buffer::xsputn(const char* text, std::streamsize count) {
    std::string_view rest(text, static_cast<std::size_t>(count));
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        line_.append(rest.substr(0, end));
        lineEnded();
    }
    line_.append(rest);
    return count;
}

int LineWrappingStream::Buffer::sync() {
    if (!line_.empty()) {
        // Passed on as it stands; the rest of the line is broken from here.
        const std::string wrapped = LineWrap::wrap(line_, width_ ? width_() : 0, column_);
        out_ << wrapped;
        const std::size_t lastBreak = wrapped.rfind('\n');
        column_ = lastBreak == std::string::npos ? column_ + columns(wrapped) : columns(wrapped.substr(lastBreak + 1));
        line_.clear();
    }
    out_.flush();
    return 0;
}

}  // namespace clipora::device
