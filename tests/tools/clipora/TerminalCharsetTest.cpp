// A terminal whose locale is not UTF-8: what is typed is read in its
// character set, what is printed goes out in it, and the user is told what
// it cannot show and which typed bytes were dropped.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/tools/clipora/DeviceProgramFixture.h"
#include "tests/tools/clipora/PseudoTerminal.h"
#include "tools/clipora/DeviceProgram.h"
#include "tools/clipora/TerminalCharset.h"

namespace clipora::test {
namespace {

using device::DeviceProgram;
using device::TerminalCharset;

// A one-byte set of our own, whatever locales the system has: a byte is
// the code point of that value, except 0x81, which (as in windows-1252)
// is no character.
class OneByteSet : public TerminalCharset {
public:
    std::string name() const override { return "TEST-8859"; }
    bool encode(char32_t codePoint, std::string& out) const override {
        if (codePoint > 0xFF || codePoint == 0x81) return false;
        out += static_cast<char>(codePoint);
        return true;
    }
    std::size_t decode(std::string_view bytes, char32_t& codePoint) const override {
        if (bytes.empty()) return 0;
        if (static_cast<unsigned char>(bytes[0]) == 0x81) return kNoCharacter;
        codePoint = static_cast<unsigned char>(bytes[0]);
        return 1;
    }
};

TEST(TerminalCharsetTest, ConvertsAtTheTerminalsEdge) {
    const OneByteSet set;
    // What the set lacks is one "?" a column: a line keeps the width it was
    // broken to.
    EXPECT_EQ(set.toTerminal("Zo\u00ebl caf\u00e9 \u2026 \u2713 \u5f71!"),
              "Zo\xebl caf\xe9 ? ? ?"
              "?!");
    std::string pending;
    std::size_t dropped = 0;
    EXPECT_EQ(set.fromTerminal(pending, "zo\xeb@\x81social.test", dropped), "zo\u00eb@social.test");
    EXPECT_EQ(dropped, 1u);
    EXPECT_TRUE(pending.empty());

    // A character split between two writes goes out whole.
    std::ostringstream sink;
    {
        device::TerminalCharsetBuffer buffer(sink.rdbuf(), std::make_shared<OneByteSet>());
        std::ostream out(&buffer);
        out << "caf\xc3" << std::flush;
        EXPECT_EQ(sink.str(), "caf");
        out << "\xa9 \xe2\x80\xa6\n" << std::flush;
    }
    EXPECT_EQ(sink.str(), "caf\xe9 ?\n");
}

// The C library's own conversion, for a locale made for the test (where the
// system can make one): ISO-8859-1 is converted, UTF-8 and the C locale are
// left as they are.
TEST(TerminalCharsetTest, ReadsTheLocalesSetThroughTheCLibrary) {
    EXPECT_EQ(TerminalCharset::ofLocale("C"), nullptr);
    EXPECT_EQ(TerminalCharset::ofLocale("POSIX"), nullptr);
    EXPECT_EQ(TerminalCharset::ofLocale("C.UTF-8"), nullptr);
    EXPECT_EQ(TerminalCharset::ofLocale("no_SUCH.locale"), nullptr);

    const auto folder = std::filesystem::temp_directory_path() / ("clipora-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string made = (folder / "fr_FR.ISO-8859-1").string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("localedef", "localedef", "-i", "fr_FR", "-f", "ISO-8859-1", made.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const char* before = std::getenv("LOCPATH");
    const std::string kept = before ? before : "";
    ::setenv("LOCPATH", folder.c_str(), 1);
    const auto set = TerminalCharset::ofLocale("fr_FR.ISO-8859-1");
    if (before)
        ::setenv("LOCPATH", kept.c_str(), 1);
    else
        ::unsetenv("LOCPATH");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1 || !set)
        GTEST_SKIP() << "this system cannot make the locale fr_FR.ISO-8859-1";

    EXPECT_EQ(set->name(), "ISO-8859-1");
    EXPECT_EQ(set->toTerminal("Zo\u00ebl caf\u00e9 \u2026 \u2713"), "Zo\xebl caf\xe9 ? ?");
    std::string pending;
    std::size_t dropped = 0;
    EXPECT_EQ(set->fromTerminal(pending, "type zo\xeb@social.test", dropped), "type zo\u00eb@social.test");
    EXPECT_EQ(dropped, 0u);
}

// Typed at such a terminal: the letters arrive, the echo is in the
// terminal's set, the screen says once what the terminal is, and a byte of
// no character is told.
class OtherCharsetTerminalTest : public DeviceProgramFixture {
protected:
    void configure(DeviceProgram::Options& options) override {
        options.terminalFd = pty.terminal;
        options.charset = std::make_shared<OneByteSet>();
    }
    PseudoTerminal pty;
};

TEST_F(OtherCharsetTerminalTest, TypedLettersArriveAndDroppedBytesAreTold) {
    ASSERT_TRUE(pty.isOpen());
    EXPECT_NE(program->screenText().find("This terminal's locale uses TEST-8859, not UTF-8"), std::string::npos)
        << program->screenText();
    pty.type("Zo\xebl\x81 caf\xe9\rquit\r", true);
    TerminalInput terminalInput(pty.terminal);
    std::istream input(&terminalInput);
    EXPECT_EQ(program->run(input, output, true), 0);
    pty.finishTyping();
    const std::string text = output.str();
    EXPECT_NE(text.find("(unknown command: Zo\u00ebl caf\u00e9;"), std::string::npos) << text;
    EXPECT_NE(text.find("<1 typed byte was dropped: no TEST-8859 character>"), std::string::npos) << text;
    const std::string echoed = pty.echoContaining("Zo\xebl caf\xe9\r\n");
    EXPECT_NE(echoed.find("Zo\xebl caf\xe9\r\n"), std::string::npos) << echoed;
}

}  // namespace
}  // namespace clipora::test
