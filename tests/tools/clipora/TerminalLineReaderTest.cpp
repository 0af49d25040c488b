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

#include "platform/foundation/Text.h"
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
    for (const auto& line : lines) EXPECT_TRUE(clipora::platform::Text::isValidUTF8(line)) << line;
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

// What the keys send besides their text: Alt puts ESC before the key's
// character, whatever its length; the arrow, function and editing keys send
// control sequences (ESC [ or the 8-bit CSI, then parameters and a final
// byte) or ESC O and a letter. None of it reaches the line, nor does a C1
// control or a byte of no well-formed character: the line holds what was
// typed, as valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TerminalLineEditingTest,
    ::testing::Values(
        EditingCase{"AltWithAnASCIIKey", "a\x1bxb\x1b.\n\x04", {"ab"}},
        EditingCase{"AltWithATwoByteKey", "a\x1b\xc3\xa9" "b\n\x04", {"ab"}},
        EditingCase{"AltWithAFourByteKey", "a\x1b\xf0\x9f\x98\x80" "b\n\x04", {"ab"}},
        EditingCase{"AltWithAnArrowKey", "a\x1b\x1b[Ab\x1b\x1bOD\n\x04", {"ab"}},
        EditingCase{"AltWithEnterStillEndsTheLine", "ab\x1b\rcd\n\x04", {"ab", "cd"}},
        EditingCase{"ControlSequencesWithParametersAndFinalBytesAboveQuestionMark",
                    "\x1b[1;5Aa\x1b[3~b\x1b[2@\x1b[?1;2cc\x1b[ q\x1b[200~d\x1b[201~\n\x04", {"abcd"}},
        EditingCase{"AControlSequenceCutShortByACharacterKeepsTheCharacter",
                    "\x1b[1\xc3\xa9\x1bO\xc3\xa8\x1b[\n\x04", {"\xc3\xa9\xc3\xa8"}},
        EditingCase{"TheEightBitControlSequenceIntroducer", "a\xc2\x9b" "1;5Cb\x9b" "Dc\xc2\x8f" "Pd\n\x04", {"abcd"}},
        EditingCase{"OtherC1ControlsAreDropped", "a\xc2\x80\xc2\x85\xc2\x9f\x85" "b\xc2\xa0\n\x04", {"ab\xc2\xa0"}},
        EditingCase{"BytesOfNoWellFormedCharacterAreDropped",
                    "a\xff\xc3" "b\xa9" "c\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82\n\x04", {"abc"}}),
    [](const ::testing::TestParamInfo<EditingCase>& info) { return std::string(info.param.name); });

// End-of-file typed on an empty line leaves the cursor on a line of its own,
// so that the shell's prompt does not land after the program's.
TEST_F(TerminalLineReaderTest, EndOfFileMovesToANewLine) {
    pty.type("ab\n\x04");
    EXPECT_EQ(readLines(100), std::vector<std::string>{"ab"});
    const std::string expected = "ab\r\n\r\n";
    EXPECT_EQ(pty.echo(expected.size()), expected);
}

// The line under way is echoed again after a screen drawn over it (as
// after the process was continued), as it stands; nothing while hidden.
TEST_F(TerminalLineReaderTest, EchoesTheLineUnderWayAgain) {
    std::vector<std::string> lines;
    std::thread reading([&] { lines = readLines(2); });
    pty.type("type caf\xc3\xa9x\x7f");
    std::string shown = "type caf\xc3\xa9x\b \b";
    ASSERT_EQ(pty.echo(shown.size()), shown);
    reader.redraw([](bool) {});
    shown += "type caf\xc3\xa9";
    ASSERT_EQ(pty.echo(shown.size()), shown);
    pty.type("!\n");
    shown += "!\r\n";
    ASSERT_EQ(pty.echo(shown.size()), shown);
    reader.setHidden(true);
    pty.type("secret");
    reader.redraw([](bool) {});
    pty.type("\n");
    reading.join();
    shown += "\r\n";
    EXPECT_EQ(pty.echo(shown.size() + 1), shown);
    EXPECT_EQ(lines, (std::vector<std::string>{"type caf\xc3\xa9!", "secret"}));
    EXPECT_EQ(pty.echo(25), "type caf\xc3\xa9x\b \btype caf\xc3\xa9!\r\n\r\n");
}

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
