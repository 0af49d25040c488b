#pragma once

#include <cstddef>
#include <string_view>

namespace clipora::device {

// The columns a terminal gives what is printed: East Asian wide and
// fullwidth characters (CJK, kana, Hangul syllables, most emoji) take two,
// combining marks, variation selectors, zero-width joiners and conjoining
// jamo vowels and finals none, the rest one. The table is the program's own
// (made from the Unicode character database), so a line is measured the
// same under every locale, and the screen, the wrap and the pager agree
// with what a terminal draws.
class TerminalWidth {
public:
    TerminalWidth() = delete;

    // 0, 1 or 2.
    static int of(char32_t codePoint);
    // The columns of a UTF-8 text; a byte of no well-formed sequence counts
    // one.
    static std::size_t columns(std::string_view text);
    // The byte offset after the longest start of `text` that takes at most
    // `room` columns; the zero-width marks after its last character stay
    // with it.
    static std::size_t prefixFitting(std::string_view text, std::size_t room);
    // The byte length of the character at `offset` with the zero-width
    // marks after it (1 for a byte of no well-formed sequence).
    static std::size_t characterAt(std::string_view text, std::size_t offset, int& width);
};

}  // namespace clipora::device
