#include "tools/clipora/TerminalLineReader.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/foundation/Text.h"
#include "tools/clipora/TerminalWidth.h"

namespace clipora::device {

namespace {

// The character a terminal setting names; -1 when the terminal has none.
int editingCharacter(const termios& settings, int which) {
    const cc_t c = settings.c_cc[which];
    return c == _POSIX_VDISABLE ? -1 : static_cast<int>(c);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The length of the UTF-8 character a byte starts; 0 when it starts none.
std::size_t characterLength(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return 2;
    if (byte >= 0xE0 && byte <= 0xEF) return 3;
    if (byte >= 0xF0 && byte <= 0xF4) return 4;
    return 0;
}

// The C1 controls that begin a sequence when sent in their 8-bit form.
constexpr char32_t kControlSequenceIntroducer = 0x9B;
constexpr char32_t kSingleShiftThree = 0x8F;

}  // namespace

TerminalLineReader::TerminalLineReader(int fd) : fd_(fd) {
    termios settings{};
    if (::tcgetattr(fd_, &settings) == 0) {
        erase_ = editingCharacter(settings, VERASE);
        wordErase_ = editingCharacter(settings, VWERASE);
        kill_ = editingCharacter(settings, VKILL);
        endOfFile_ = editingCharacter(settings, VEOF);
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        stopRead_ = ends[0];
        stopWrite_ = ends[1];
    }
}

TerminalLineReader::~TerminalLineReader() {
    if (stopRead_ >= 0) ::close(stopRead_);
    if (stopWrite_ >= 0) ::close(stopWrite_);
}

void TerminalLineReader::stop() {
    stopped_ = true;
    wake();
}

void TerminalLineReader::wake() {
    if (stopWrite_ < 0) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(stopWrite_, &byte, 1);
}

bool TerminalLineReader::readLine(std::string& line) {
    line.clear();
    if (ended_) return false;
    std::string echo;
    for (;;) {
        while (aheadAt_ < ahead_.size()) {
            const Step step = take(static_cast<unsigned char>(ahead_[aheadAt_++]), line, echo);
            if (step == Step::More) continue;
            echoLine(std::string(), echo);
            reportDropped();
            if (step == Step::EndOfLine) return true;
            ended_ = true;
            return false;
        }
        echoLine(line, echo);
        reportDropped();
        if (stopped_) {
            ended_ = true;
            return false;
        }
        // Whatever the terminal has, up to a large piece at a time: a paste
        // is taken in a few reads.
        pollfd ready[2] = {{fd_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        const int polled = ::poll(ready, stopRead_ >= 0 ? 2 : 1, -1);
        if (polled < 0 && errno == EINTR) continue;
        if (polled > 0 && ready[1].revents != 0) {
            char wakes[64];
            while (::read(stopRead_, wakes, sizeof wakes) > 0) {
            }
            if (onWake_ && !stopped_) onWake_();
            continue;
        }
        char buffer[1 << 16];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The terminal is gone (or hung up): the end of the input.
            ended_ = true;
            return !line.empty();
        }
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (charset_)
            ahead_ = charset_->fromTerminal(charsetPending_, bytes, dropped_);
        else
            ahead_.assign(bytes);
        aheadAt_ = 0;
    }
}

TerminalLineReader::Step TerminalLineReader::take(unsigned char byte, std::string& line, std::string& echo) {
    if (!character_.empty()) {
        if ((byte & 0xC0) == 0x80) {
            character_ += static_cast<char>(byte);
            if (character_.size() == characterLength_) takeCharacter(line, echo);
            return Step::More;
        }
        // Cut short: the broken character is dropped, the byte taken as typed.
        if (!altCharacter_) dropped_ += character_.size();
        character_.clear();
        altCharacter_ = false;
    }
    switch (escape_) {
    case Escape::None: break;
    case Escape::Started:
        escape_ = Escape::None;
        if (byte == '[') {
            escape_ = Escape::ControlSequence;
            return Step::More;
        }
        if (byte == 'O') {
            escape_ = Escape::SingleShift;
            return Step::More;
        }
        // ESC ESC: Alt with Escape, or with an arrow key (ESC ESC [ A).
        if (byte == 0x1B) {
            escape_ = Escape::Started;
            return Step::More;
        }
        // Alt with a key: the whole character goes, however many bytes.
        if (const std::size_t length = characterLength(byte)) {
            character_ = static_cast<char>(byte);
            characterLength_ = length;
            altCharacter_ = true;
            return Step::More;
        }
        if (byte >= 0x20 && byte != 0x7F) return Step::More;
        // A control character after ESC (Enter, the erase key) does its work.
        break;
    case Escape::ControlSequence:
        // Parameter (0x30-0x3F) and intermediate (0x20-0x2F) bytes go on;
        // the final byte ends it.
        if (byte >= 0x20 && byte <= 0x3F) return Step::More;
        escape_ = Escape::None;
        if (byte >= 0x40 && byte <= 0x7E) return Step::More;
        break;  // no byte of a sequence: it ends there, the byte is taken as typed
    case Escape::SingleShift:
        escape_ = Escape::None;
        if (byte >= 0x20 && byte <= 0x7E) return Step::More;
        break;
    }
    const int c = byte;
    if (c == '\n' || c == '\r') {
        // The terminal's output processing makes it a new line.
        echo += '\n';
        return Step::EndOfLine;
    }
    if (c == erase_ || c == 0x7F || c == '\b') {
        eraseCharacter(line, echo);
    } else if (c == wordErase_) {
        while (!line.empty() && isBlank(line.back())) eraseCharacter(line, echo);
        while (!line.empty() && !isBlank(line.back())) eraseCharacter(line, echo);
    } else if (c == kill_) {
        while (eraseCharacter(line, echo)) {
        }
    } else if (c == endOfFile_) {
        if (line.empty()) {
            // The shell's prompt comes next: not on the line of ours.
            echo += '\n';
            return Step::EndOfInput;
        }
    } else if (c == 0x1B) {
        escape_ = Escape::Started;
    } else if (c == kControlSequenceIntroducer) {
        // The 8-bit form, from a terminal that sends C1 controls as bytes.
        escape_ = Escape::ControlSequence;
    } else if (c == kSingleShiftThree) {
        escape_ = Escape::SingleShift;
    } else if (const std::size_t length = characterLength(byte)) {
        character_ = static_cast<char>(byte);
        characterLength_ = length;
    } else if ((c >= 0x20 && c < 0x7F) || c == '\t') {
        line += static_cast<char>(byte);
        if (!hidden_) echo += static_cast<char>(byte);
    } else if (c >= 0x80) {
        ++dropped_;  // it starts no UTF-8 character
    }
    return Step::More;
}

void TerminalLineReader::takeCharacter(std::string& line, std::string& echo) {
    const bool alt = altCharacter_;
    altCharacter_ = false;
    char32_t codePoint = 0;
    const bool wellFormed = platform::Text::decodeUTF8At(character_, 0, codePoint) == character_.size();
    if (!wellFormed && !alt) dropped_ += character_.size();
    if (wellFormed && !alt) {
        if (codePoint == kControlSequenceIntroducer) {
            escape_ = Escape::ControlSequence;
        } else if (codePoint == kSingleShiftThree) {
            escape_ = Escape::SingleShift;
        } else if (codePoint > 0x9F) {  // the other C1 controls are dropped
            line += character_;
            if (!hidden_) echo += character_;
        }
    }
    character_.clear();
}

bool TerminalLineReader::eraseCharacter(std::string& line, std::string& echo) {
    std::size_t units = 0;
    const std::size_t bytes = platform::Text::lastCharacterLength(line, units);
    if (bytes == 0) return false;
    // The echo takes back the columns the character took: two for a wide
    // one, none for a combining mark (its letter keeps the cell).
    const int width = static_cast<int>(TerminalWidth::columns(std::string_view(line).substr(line.size() - bytes)));
    line.resize(line.size() - bytes);
    if (!hidden_)
        for (int column = 0; column < width; ++column) echo += "\b \b";
    return true;
}

void TerminalLineReader::echoLine(const std::string& line, std::string& echo) {
    std::lock_guard lock(echoMutex_);
    if (typed_.size() != line.size() || !echo.empty()) typed_ = line;
    // A line typed (in part) while hidden is never shown again.
    typedHidden_ = !line.empty() && (typedHidden_ || hidden_);
    write(echo);
    echo.clear();
}

void TerminalLineReader::redraw(const std::function<void(bool typing)>& draw) {
    std::lock_guard lock(echoMutex_);
    const bool shown = !typed_.empty() && !hidden_ && !typedHidden_;
    draw(shown);
    if (shown) write(typed_);
}

void TerminalLineReader::reportDropped() {
    if (dropped_ > 0 && onDropped_) onDropped_(dropped_);
    dropped_ = 0;
}

void TerminalLineReader::write(const std::string& text) {
    const std::string bytes = charset_ ? charset_->toTerminal(text) : text;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace clipora::device
