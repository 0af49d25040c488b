#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace clipora::device {

// A terminal breaks a line that is wider than itself wherever the width
// ends, in the middle of a word. Typed at a terminal, the program breaks
// its lines itself, at the last space that fits: the rest goes on the next
// line, indented as the line was and two spaces more, so it reads as part
// of it. A word longer than a whole line is cut where the line ends.
class LineWrap {
public:
    LineWrap() = delete;

    // `text` with every line wider than `width` columns broken (0: as it
    // is). Columns are counted as the terminal counts them (TerminalWidth:
    // a wide character takes two, a combining mark none). `column` is where
    // the first line starts (text already on it).
    // A button's label ("[b 2] Forward") and a marker ("[l 12]") are not
    // broken, unless wider than a line.
    static std::string wrap(std::string_view text, std::size_t width, std::size_t column = 0);
    // The terminal rows `text` takes, broken to `width` (0: a row a line).
    static std::size_t rows(std::string_view text, std::size_t width);
    // The columns of the terminal on `fd`; 0 when it is none or says none.
    static std::size_t terminalWidth(int fd);
    // Its lines; 0 when it is none or says none.
    static std::size_t terminalHeight(int fd);
};

// An output stream that passes what is written on to `out`, each line
// broken as LineWrap does for the width `width()` answers at the time the
// line ends. A line flushed before its end (a prompt) is passed on as it is,
// and the rest of it is broken from where it stopped.
class LineWrappingStream : public std::ostream {
public:
    LineWrappingStream(std::ostream& out, std::function<std::size_t()> width);
    ~LineWrappingStream() override;
    // Something else (the line editor's echo of Enter) has moved the cursor
    // to the start of a line.
    void lineStarted();

private:
    class Buffer : public std::streambuf {
    public:
        Buffer(std::ostream& out, std::function<std::size_t()> width);
        int_type overflow(int_type character) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;
        void lineStarted() { column_ = 0; }

    private:
        void lineEnded();
        std::ostream& out_;
        std::function<std::size_t()> width_;
        std::string line_;
        std::size_t column_ = 0;  // columns of the line passed on already
    };
    Buffer buffer_;
};

}  // namespace clipora::device
