// What the device program lets through to the terminal of a text that came
// from outside.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "tools/clipora/TerminalText.h"

namespace {

using clipora::device::TerminalEcho;
using clipora::device::TerminalText;

// One case for printable: the bytes from outside, the character limit passed, and the exact text
// expected back.
struct PrintableCase {
    const char* name;
    std::string input;
    // Counts characters kept, not bytes; kNone passes no limit at all.
    std::size_t limit;
    std::string expected;
};

// The case's name stands for it in test listings, instead of a byte dump.
void PrintTo(const PrintableCase& c, std::ostream* out) { *out << c.name; }

class PrintableTest : public ::testing::TestWithParam<PrintableCase> {};

// The whole result is compared, so both the dropped bytes and the wording of a cut's suffix must
// match exactly.
TEST_P(PrintableTest, KeepsPrintableTextAndDropsTheRest) {
    EXPECT_EQ(TerminalText::printable(GetParam().input, GetParam().limit), GetParam().expected);
}

// A short alias that keeps the case table readable.
constexpr std::size_t kNone = TerminalText::kNoLimit;

// Worked cuts: "abcdefgh" at limit 5 keeps five characters, then an ellipsis and the 3 left.
// Dropped bytes count for nothing, so ESC ESC ESC "abc" BEL at limit 3 comes back whole. Redaction
// comes before the cut: "?access_token=[redacted]" is 24 characters, so limit 20 stops inside
// "[redacted]" and reports 4 more; the ESC inside "access_token" is dropped before the token is
// looked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableTest,
    ::testing::Values(PrintableCase{"PlainText", "Alex skates", kNone, "Alex skates"},
                      PrintableCase{"Empty", "", kNone, ""},
                      PrintableCase{"ClearScreenSequence", "a\x1b[2J\x1b[Hb", kNone, "a[2J[Hb"},
                      PrintableCase{"TitleSettingSequenceAndBell", "\x1b]0;owned\x07title", kNone, "]0;ownedtitle"},
                      PrintableCase{"NulAndBackspaceAndDelete", std::string("x\0y\bz\x7f", 6), kNone, "xyz"},
                      // U+009B is a one-character control sequence introducer.
                      PrintableCase{"C1ControlsInUTF8",
                                    "a\xc2\x9b"
                                    "31mb\xc2\x85"
                                    "c",
                                    kNone, "a31mbc"},
                      PrintableCase{"LineBreaksAndTabsBecomeSpaces", "one\ntwo\r\nthree\tfour", kNone,
                                    "one two  three four"},
                      PrintableCase{"ValidUTF8IsKept", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xac \xc2\xa0",
                                    kNone, "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xac \xc2\xa0"},
                      PrintableCase{"StrayBytesAreDropped",
                                    "a\xff"
                                    "b\x80"
                                    "c\xfe",
                                    kNone, "abc"},
                      PrintableCase{"TruncatedSequenceIsDropped", "ab\xe6\x97", kNone, "ab"},
                      PrintableCase{"TruncatedSequenceBeforeText", "\xe6\x97z", kNone, "z"},
                      PrintableCase{"OverlongEncodingIsDropped",
                                    "a\xc0\xaf"
                                    "b\xe0\x80\xaf",
                                    kNone, "ab"},
                      PrintableCase{"SurrogateIsDropped",
                                    "a\xed\xa0\x80"
                                    "b",
                                    kNone, "ab"},
                      PrintableCase{"BeyondUnicodeIsDropped",
                                    "a\xf4\x90\x80\x80"
                                    "b",
                                    kNone, "ab"},
                      PrintableCase{"AtTheLimitIsWhole", "abcde", 5, "abcde"},
                      PrintableCase{"BeyondTheLimitIsCut", "abcdefgh", 5, "abcde\xe2\x80\xa6 [3 more characters]"},
                      PrintableCase{"OneCharacterOver", "abcdef", 5, "abcde\xe2\x80\xa6 [1 more character]"},
                      PrintableCase{"TheLimitCountsCharactersNotBytes", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 2,
                                    "\xe6\x97\xa5\xe6\x9c\xac\xe2\x80\xa6 [1 more character]"},
                      PrintableCase{"DroppedBytesDoNotCount",
                                    "\x1b\x1b\x1b"
                                    "abc\x07",
                                    3, "abc"},
                      // A credential never shows: not split by a control
                      // character, and not half-shown by the cut.
                      PrintableCase{"ATokenIsRedacted", "/dialog?access_token=AAAsecret&x=1", kNone,
                                    "/dialog?access_token=[redacted]&x=1"},
                      PrintableCase{"AControlCharacterDoesNotHideAToken", "?access\x1b_token=AAAsecret", kNone,
                                    "?access_token=[redacted]"},
                      PrintableCase{"TheCutComesAfterTheRedaction", "?access_token=AAAsecret", 20,
                                    "?access_token=[redac\xe2\x80\xa6 [4 more characters]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A character that steers how the rest of a line is drawn, in a title from
// the network: what the screen and the log (no limit) get of it.
struct LayoutCase {
    // The name shown for the case in test listings.
    const char* name;
    // The code point set between "Clip" and "evil" in the title.
    char32_t character;
    // What the character must turn into: empty when dropped, a space when it breaks the words like
    // a line feed, or itself when it is kept.
    const char* becomes;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class LayoutCharacterTest : public ::testing::TestWithParam<LayoutCase> {};

// Encodes a code point as two or three UTF-8 bytes, which covers every case below, all from 0x80
// to 0xFFFF.
std::string utf8(char32_t c) {
    std::string out;
    // Two-byte form, e.g. 0x05D0: 0xC0 | 0x17 gives D7, then the low bits give 90.
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        // Three-byte form, e.g. 0x202E: E2, then 0x80 | ((0x202E >> 6) & 0x3F) gives 80, and the
        // last byte AE.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    // In either form the last byte carries the low six bits.
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

TEST_P(LayoutCharacterTest, CannotSteerTheRestOfTheLine) {
    // The title sits inside a whole message, so that any steering would act on the ": lost" drawn
    // after it.
    const std::string title = "Clip" + utf8(GetParam().character) + "evil";
    const std::string expected = std::string("Download failed: Clip") + GetParam().becomes + "evil: lost";
    // The message is far shorter than the echo limit, so the screen's limit and the log's (none)
    // must give the same text.
    for (const std::size_t limit : {TerminalText::kEchoLimit, TerminalText::kNoLimit})
        EXPECT_EQ(TerminalText::printable("Download failed: " + title + ": lost", limit), expected);
}

// Embeddings, overrides, isolates and marks are dropped; the two separators become a space; the
// joiner and the Hebrew letter pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    FormatCharacters, LayoutCharacterTest,
    ::testing::Values(LayoutCase{"LeftToRightEmbedding", 0x202A, ""}, LayoutCase{"RightToLeftEmbedding", 0x202B, ""},
                      LayoutCase{"PopDirectionalFormatting", 0x202C, ""}, LayoutCase{"LeftToRightOverride", 0x202D, ""},
                      LayoutCase{"RightToLeftOverride", 0x202E, ""}, LayoutCase{"LeftToRightIsolate", 0x2066, ""},
                      LayoutCase{"RightToLeftIsolate", 0x2067, ""}, LayoutCase{"FirstStrongIsolate", 0x2068, ""},
                      LayoutCase{"PopDirectionalIsolate", 0x2069, ""}, LayoutCase{"LeftToRightMark", 0x200E, ""},
                      LayoutCase{"RightToLeftMark", 0x200F, ""}, LayoutCase{"ArabicLetterMark", 0x061C, ""},
                      LayoutCase{"InhibitSymmetricSwapping", 0x206A, ""}, LayoutCase{"NominalDigitShapes", 0x206F, ""},
                      // Breaks, as a line feed is: the words stay apart.
                      LayoutCase{"LineSeparator", 0x2028, " "}, LayoutCase{"ParagraphSeparator", 0x2029, " "},
                      // Neighbours that steer nothing stay.
                      LayoutCase{"ZeroWidthJoinerStays", 0x200D, "\u200d"},
                      LayoutCase{"HebrewLetterStays", 0x05D0, "\u05d0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalTextTest, AnEchoOfAHugeLineIsCutToAReadableLength) {
    const std::string line = "x" + std::string(1'999'999, 'y');
    const std::string echo = TerminalText::printable(line, TerminalText::kEchoLimit);
    // The line is 2,000,000 characters; 2,000,000 minus the 1,999,880 reported leaves 120, the
    // echo limit kept as "x" and 119 "y".
    EXPECT_EQ(echo, "x" + std::string(TerminalText::kEchoLimit - 1, 'y') + "\xe2\x80\xa6 [1999880 more characters]");
}

TEST(TerminalTextTest, ASecureTextIsOneStarPerCharacter) {
    EXPECT_EQ(TerminalText::masked("standin"), "*******");
    // "päss" and the key emoji are six characters (ä is two bytes, the key four), so six stars:
    // characters are counted, not bytes.
    EXPECT_EQ(TerminalText::masked("p\xc3\xa4ss \xf0\x9f\x94\x91"), "******");
    EXPECT_EQ(TerminalText::masked(""), "");
}

TEST(TerminalTextTest, ALongSecureTextIsCutLikeAnEcho) {
    EXPECT_EQ(TerminalText::masked(std::string(2'000'000, 'p')),
              std::string(TerminalText::kEchoLimit, '*') + "\xe2\x80\xa6 [1999880 more characters]");
    // 121 characters is one past the 120 kept, giving the singular "1 more character".
    EXPECT_EQ(TerminalText::masked(std::string(121, 'p')),
              std::string(TerminalText::kEchoLimit, '*') + "\xe2\x80\xa6 [1 more character]");
}

// A pseudo-terminal stands for the user's terminal.
class TerminalEchoTest : public ::testing::Test {
protected:
    // A fresh pseudo-terminal pair for each test; O_NOCTTY keeps the test process from taking it
    // as its controlling terminal.
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        // The terminal end is the one TerminalEcho works on; its settings start as the system's
        // defaults, with echo on.
        terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
    }
    // Both ends are closed only if opened, as SetUp may stop part way.
    void TearDown() override {
        if (terminal >= 0) ::close(terminal);
        if (master >= 0) ::close(master);
    }
    // True when the terminal's local flags have ECHO set; each test reads TerminalEcho's effect
    // through this.
    bool echoes() const {
        termios settings{};
        ::tcgetattr(terminal, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }
    // The master end is held open for the test's length so the terminal end stays usable; nothing
    // is read from it.
    int master = -1;
    int terminal = -1;
};

// Hiding and showing twice shows setHidden works in both directions, returning true each time on a
// real terminal.
TEST_F(TerminalEchoTest, IsOffWhileHiddenAndBackAfterwards) {
    ASSERT_TRUE(echoes());
    {
        TerminalEcho echo(terminal);
        EXPECT_TRUE(echo.setHidden(true));
        EXPECT_FALSE(echoes());
        EXPECT_TRUE(echo.setHidden(false));
        EXPECT_TRUE(echoes());
        // Left hidden at the end of the block so that only the destructor can turn echo back on.
        EXPECT_TRUE(echo.setHidden(true));
        EXPECT_FALSE(echoes());
    }
    // Gone with the echo hidden: the terminal is as it was.
    EXPECT_TRUE(echoes());
}

// A pipe is no terminal: setHidden reports false and isHidden stays false, so the caller can tell
// nothing changed.
TEST_F(TerminalEchoTest, LeavesWhatIsNoTerminalAlone) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    TerminalEcho echo(pipeEnds[0]);
    EXPECT_FALSE(echo.setHidden(true));
    EXPECT_FALSE(echo.isHidden());
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

}  // namespace
