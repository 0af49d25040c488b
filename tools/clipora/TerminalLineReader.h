#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tools/clipora/TerminalCharset.h"

namespace clipora::device {

// Reads the lines typed at a terminal whose line editing the program has
// taken over (TerminalEcho::takeLineEditing). The terminal's own line
// editing keeps a line in a buffer of about 4 KB and silently drops what is
// typed or pasted beyond it; here every character is handed over as it
// comes, so a line is as long as what was typed: a paste of millions of
// characters arrives whole.
//
// The line is edited as the terminal would edit it, with the characters the
// terminal is set to: erase (and Backspace) deletes the last character,
// word-erase the last word, kill the whole line; end-of-file on an empty line
// ends the input (and puts the cursor on a line of its own, for the shell's
// prompt); a carriage return or line feed ends the line. Other control
// characters are dropped (a tab is kept), the C1 ones (U+0080-U+009F) too,
// and so are escape sequences as a whole: Alt with a key (ESC and one whole
// character, ASCII or not), the arrow and function keys (CSI: ESC [ or the
// 8-bit U+009B, parameter and intermediate bytes, then a final byte
// 0x40-0x7E; SS3: ESC O and one byte). A byte that cannot go on a sequence
// cuts it short and is taken as typed; a byte that starts no well-formed
// UTF-8 character is dropped, so a line is always valid UTF-8. What is typed
// is echoed to the terminal, except while hidden (a secure field has the
// keyboard), when only the line break shows.
//
// readLine runs on one thread (the reader's); setHidden, stop and
// redraw may be called from any thread.
class TerminalLineReader {
public:
    // `fd` is the terminal, read from and echoed to.
    explicit TerminalLineReader(int fd);
    ~TerminalLineReader();
    TerminalLineReader(const TerminalLineReader&) = delete;
    TerminalLineReader& operator=(const TerminalLineReader&) = delete;

    // The next line, without its line break; false at the end of the input
    // (end-of-file typed on an empty line, the terminal closed). A last line
    // without a line break is still answered.
    bool readLine(std::string& line);
    // Ends the input from another thread: a readLine waiting for the
    // terminal, or the next one, answers false, so that the reading thread
    // can be joined before the terminal is closed.
    void stop();

    // Draws over the line being typed: `draw` writes the screen and the
    // prompt, told whether some of the line shows where the cursor stands
    // (the screen then starts on a line of its own); then what was typed
    // of the line so far is echoed again after it (nothing while hidden),
    // so a screen drawn while the user types leaves the half-typed line in
    // view. No echo comes between. Any thread.
    void redraw(const std::function<void(bool typing)>& draw);

    // Called on the reading thread whenever the reader is woken other than
    // by the terminal (a continue after a stop writes to wakeFd()), so the
    // main thread, which sleeps until something happens, can look again.
    void setOnWake(std::function<void()> onWake) { onWake_ = std::move(onWake); }
    // The descriptor whose write wakes the reader; async-signal-safe to
    // write to.
    int wakeFd() const { return stopWrite_; }

    // A terminal whose locale is not UTF-8: what is typed is read in its
    // set and the echo written in it (null: UTF-8). Before the first
    // readLine.
    void setCharset(std::shared_ptr<const TerminalCharset> charset) { charset_ = std::move(charset); }
    // Called on the reading thread with the number of typed bytes a read
    // dropped: bytes of no character of the terminal's set (of no
    // well-formed UTF-8 character, where the set is UTF-8), so that the
    // user hears why a letter did not arrive.
    void setOnDropped(std::function<void(std::size_t)> onDropped) { onDropped_ = std::move(onDropped); }

    void setHidden(bool hidden) { hidden_ = hidden; }
    bool isHidden() const { return hidden_; }

private:
    enum class Step { More, EndOfLine, EndOfInput };
    // Handles one byte, adding what it shows to `echo`.
    Step take(unsigned char byte, std::string& line, std::string& echo);
    // Handles one whole character of two to four bytes (not yet checked).
    void takeCharacter(std::string& line, std::string& echo);
    // Deletes the last character of `line`; false when there is none.
    bool eraseCharacter(std::string& line, std::string& echo);
    // Writes to the terminal, in its set.
    void write(const std::string& text);
    void reportDropped();
    // Wakes a readLine waiting for the terminal.
    void wake();
    // Writes the echo of what was taken, `line` being the line so far.
    void echoLine(const std::string& line, std::string& echo);

    int fd_;
    std::shared_ptr<const TerminalCharset> charset_;
    // The bytes of a character of the terminal's set cut by a read's end.
    std::string charsetPending_;
    std::function<void(std::size_t)> onDropped_;
    // Bytes of no character dropped since the last read.
    std::size_t dropped_ = 0;
    // stop() writes to the one end, readLine waits for the other beside the terminal.
    int stopRead_ = -1;
    int stopWrite_ = -1;
    std::atomic<bool> stopped_{false};
    std::function<void()> onWake_;
    std::atomic<bool> hidden_{false};
    // The terminal's editing characters; -1 when the terminal has none.
    int erase_ = 0x7F;
    int wordErase_ = 0x17;
    int kill_ = 0x15;
    int endOfFile_ = 0x04;
    // Where an escape sequence stands: none, after ESC, inside ESC [ ...
    // (up to its final byte) or after ESC O (one byte follows).
    enum class Escape { None, Started, ControlSequence, SingleShift };
    Escape escape_ = Escape::None;
    // The bytes of a character under way, the length its first byte gave,
    // and whether it came after ESC (Alt with the key: dropped whole).
    std::string character_;
    std::size_t characterLength_ = 0;
    bool altCharacter_ = false;
    // Bytes read past the end of the last line answered.
    std::string ahead_;
    std::size_t aheadAt_ = 0;
    bool ended_ = false;
    // The line as echoed so far, for redraw(); the echo is written under the lock.
    std::mutex echoMutex_;
    std::string typed_;
    bool typedHidden_ = false;
};

}  // namespace clipora::device
