#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clipora::platform {

// Texts from outside made safe to keep: every writer that must store or
// send well-formed UTF-8 (property lists, the analytics upload) repairs
// bytes the same way.
class UTF8 {
public:
    UTF8() = delete;

    // The bytes with each one that does not start a well-formed sequence
    // replaced by U+FFFD; the bytes as they are when they are valid UTF-8.
    static std::string wellFormed(std::string_view bytes);

    // The last character of `text` as a reader sees it (an extended
    // grapheme cluster): a letter with its combining marks, a flag (two
    // regional indicators), an emoji with its modifiers, variation
    // selectors and zero-width-joined parts, a Hangul syllable spelt in
    // jamo, CR LF. Answers its length in bytes (0 for an empty text) and
    // sets `units` to its length in UTF-16 code units. Found from the end,
    // reading no more than the cluster and what decides its start, so the
    // delete key costs the same at any length of text. The rules are those
    // of the Unicode text segmentation, with the property tables cut to the
    // marks, emoji and controls in common use (no prepended marks, no Indic
    // conjuncts); a run of more than 64 regional indicators is paired from
    // its end. A byte of no well-formed sequence is a character of its own.
    static std::size_t lastClusterLength(std::string_view text, std::size_t& units);
};

}  // namespace clipora::platform
