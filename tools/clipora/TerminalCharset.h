#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace clipora::device {

// The character set of a terminal whose locale is not UTF-8 (LANG=
// fr_FR.ISO-8859-1): what is typed arrives in it and what is printed must go
// out in it. The program works in UTF-8 throughout; this converts at the
// terminal's edge. A locale that names UTF-8, or none (C, POSIX), needs no
// conversion: the screens stay UTF-8, byte for byte.
class TerminalCharset {
public:
    virtual ~TerminalCharset() = default;

    // The set of the locale the environment names for characters (LC_ALL,
    // LC_CTYPE, LANG; `locale` names one instead), read through the C
    // library's multibyte conversion; null when it is UTF-8, the C or
    // POSIX locale's, or a locale the system does not have.
    static std::shared_ptr<const TerminalCharset> ofLocale(const std::string& locale = {});

    // Its name, as the locale gives it ("ISO-8859-1").
    virtual std::string name() const = 0;
    // Appends the character in the set's bytes to `out`; false when the set
    // has no letter for it.
    virtual bool encode(char32_t codePoint, std::string& out) const = 0;
    // The character `bytes` start with: its length, with `codePoint` set;
    // 0 when more bytes are needed to tell; kNoCharacter when the first
    // byte starts none.
    virtual std::size_t decode(std::string_view bytes, char32_t& codePoint) const = 0;
    static constexpr std::size_t kNoCharacter = static_cast<std::size_t>(-1);

    // UTF-8 text as the terminal takes it: a character the set has no
    // letter for becomes one "?" for each column it would take, so a line
    // keeps the width it was broken to.
    std::string toTerminal(std::string_view utf8) const;
    // What was typed, in UTF-8. The bytes of a character cut by the end of
    // a read wait in `pending` for the next; a byte that starts no
    // character is dropped and counted in `dropped`.
    std::string fromTerminal(std::string& pending, std::string_view bytes, std::size_t& dropped) const;
    // What the screen says once at start.
    std::string notice() const;
    // What the screen says when typed bytes were dropped (`charset` null:
    // bytes of no well-formed UTF-8 character).
    static std::string droppedNotice(std::size_t count, const TerminalCharset* charset);
};

// A stream buffer that passes UTF-8 on to `out` in the terminal's set,
// whole characters at a time (a character split between two writes waits
// for its end).
class TerminalCharsetBuffer : public std::streambuf {
public:
    TerminalCharsetBuffer(std::streambuf* out, std::shared_ptr<const TerminalCharset> charset);
    ~TerminalCharsetBuffer() override;

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    // Passes on the whole characters of `pending_`.
    void passOn();
    std::streambuf* out_;
    std::shared_ptr<const TerminalCharset> charset_;
    std::string pending_;
};

}  // namespace clipora::device
