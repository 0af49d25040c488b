// Lines read at a terminal whose line editing the device program has taken
// over: a pseudo-terminal stands for the user's, and what the test writes to
// its other end is what the user typed or pasted.

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/clipora/PseudoTerminal.h"
#include "tools/clipora/TerminalLineReader.h"
#include "tools/clipora/TerminalText.h"

namespace {

using clipora::device::TerminalEcho;
using clipora::device::TerminalLineReader;

class TerminalLineReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isOpen());
        ASSERT_TRUE(echo.takeLineEditing());
    }

    // The lines read until the end of the input or `count` lines.
    std::vector<std::string> readLines(std::size_t count) {
        std::vector<std::string> lines;
        std::string line;
        while (lines.size() < count && reader.readLine(line)) lines.push_back(line);
        return lines;
    }

    clipora::test::PseudoTerminal pty;
    TerminalEcho echo{pty.terminal};
    TerminalLineReader reader{pty.terminal};
};

// The terminal's own line editing keeps about 4 KB of a line and drops the
// rest without a word; the program's takes every character.
TEST_F(TerminalLineReaderTest, AHundredThousandCharacterPasteArrivesWhole) {
    std::string paste;
    for (int i = 0; i < 100'000; ++i) paste += static_cast<char>('a' + i % 26);
    pty.type("type " + paste + "\nquit\n");
    const auto lines = readLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 5 + paste.size());
    EXPECT_TRUE(lines[0] == "type " + paste);
    EXPECT_EQ(lines[1], "quit");
}

struct EditingCase {
    const char* name;
    std::string typed;
    std::vector<std::string> lines;
};
void PrintTo(const EditingCase& c, std::ostream* os) { *os << c.name; }

class TerminalLineEditingTest : public TerminalLineReaderTest, public ::testing::WithParamInterface<EditingCase> {};

TEST_P(TerminalLineEditingTest, EditsTheLineWithTheTerminalsCharacters) {
    pty.type(GetParam().typed);
    // The lines up to the end of the input (every case ends with it).
    const auto lines = readLines(100);
    EXPECT_EQ(lines, GetParam().lines);
}

// The pseudo-terminal's settings are the usual ones: erase DEL, word-erase
// Ctrl-W, kill Ctrl-U, end-of-file Ctrl-D; a carriage return arrives as a
// line feed.
INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalLineEditingTest,
    ::testing::Values(
        EditingCase{"EraseAndBackspaceDeleteTheLastCharacter", "tyx\x7fpo\be\n\x04", {"type"}},
        EditingCase{"EraseTakesAWholeCharacter", "caf\xc3\xa9\x7f" "e \xf0\x9f\x98\x80\x7f!\n\x04", {"cafe !"}},
        EditingCase{"WordEraseTakesTheLastWordAndTheBlanksAfterIt", "type hello wrld  \x17world\n\x04",
                    {"type hello world"}},
        EditingCase{"KillTakesTheWholeLine", "back\x15type x\n\x04", {"type x"}},
        EditingCase{"ArrowAndFunctionKeysAreDroppedWhole", "\x1b[Ab\x1b[1;5C \x1bOP1\x1b[15~\n\x04", {"b 1"}},
        EditingCase{"OtherControlCharactersAreDroppedATabIsKept", "a\x01\x02\tb\x7f" "c\n\x04", {"a\tc"}},
        EditingCase{"ACarriageReturnEndsTheLine", "one\rtwo\n\x04", {"one", "two"}},
        EditingCase{"EndOfFileOnAnEmptyLineEndsTheInputElsewhereNothing", "ab\x04" "c\n\x04more\n", {"abc"}},
        EditingCase{"EraseOnAnEmptyLineDoesNothing", "\x7f\x7f" "b 2\n\n\x04", {"b 2", ""}}),
    [](const ::testing::TestParamInfo<EditingCase>& info) { return std::string(info.param.name); });

// While a secure field has the keyboard nothing typed shows, only the line
// break; what is typed before and after shows as typed.
TEST_F(TerminalLineReaderTest, EchoesWhatIsTypedButNothingWhileHidden) {
    termios settings{};
    ASSERT_EQ(::tcgetattr(pty.terminal, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);  // the terminal itself echoes nothing
    EXPECT_NE(settings.c_lflag & ISIG, 0u);             // Ctrl-C still interrupts

    pty.type("type robin\n");
    ASSERT_EQ(readLines(1), std::vector<std::string>{"type robin"});
    reader.setHidden(true);
    pty.type("type hunter2\x7f" "3\n");
    ASSERT_EQ(readLines(1), std::vector<std::string>{"type hunter3"});
    reader.setHidden(false);
    pty.type("b 1x\x7f\n");
    ASSERT_EQ(readLines(1), std::vector<std::string>{"b 1"});

    const std::string expected = "type robin\r\n\r\nb 1x\b \b\r\n";
    EXPECT_EQ(pty.echo(expected.size()), expected);

    // Put back, the terminal edits and echoes its lines again.
    echo.restore();
    ASSERT_EQ(::tcgetattr(pty.terminal, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

// A shell puts its own settings on the terminal while the process is
// stopped (Ctrl-Z); when it is continued, the program takes the line
// editing again.
TEST_F(TerminalLineReaderTest, AContinuedProcessTakesTheLineEditingAgain) {
    termios settings{};
    ASSERT_EQ(::tcgetattr(pty.terminal, &settings), 0);
    termios shells = settings;
    shells.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(pty.terminal, TCSANOW, &shells), 0);
    ASSERT_EQ(::raise(SIGCONT), 0);
    ASSERT_EQ(::tcgetattr(pty.terminal, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
    // Put back, a continue changes nothing any more.
    echo.restore();
    ASSERT_EQ(::raise(SIGCONT), 0);
    ASSERT_EQ(::tcgetattr(pty.terminal, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

}  // namespace

namespace {

// A screen drawn while the user types (a download's progress) ends with the
// prompt and the half-typed line, which the Enter then completes.
TEST_F(TerminalLineReaderTest, AScreenDrawnWhileTypingShowsTheLineTypedSoFar) {
    std::string line;
    std::thread readerThread([&] { reader.readLine(line); });
    pty.type("type hel");
    ASSERT_NE(pty.echo(8).find("type hel"), std::string::npos);
    reader.redraw([&](bool typing) {
        EXPECT_TRUE(typing);
        const std::string screen = "\n== Movara ==\n> ";
        ASSERT_EQ(::write(pty.terminal, screen.data(), screen.size()), static_cast<ssize_t>(screen.size()));
    });
    const std::string echoed = pty.echo(8 + 16 + 8);
    // The terminal makes each line feed a new line; the prompt comes last, with the line.
    ASSERT_NE(echoed.find("== Movara =="), std::string::npos) << echoed;
    EXPECT_EQ(echoed.substr(echoed.rfind("> ")), "> type hel") << echoed;
    pty.type("lo\n");
    readerThread.join();
    EXPECT_EQ(line, "type hello");
}

}  // namespace
