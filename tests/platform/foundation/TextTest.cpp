/*
 * Checks Text's string helpers with case tables, each looped with the input added to the failure
 * message. Lenient readings skip leading whitespace, stop at the first stray character and
 * saturate on overflow, while the strict parsers answer nullopt instead. Other tables cover
 * splitting and trimming, case-insensitive search and replace, and printf-style formatting with a
 * %@ conversion for objects and values. The later tests cover UTF-8 validation, UTF-16 lengths,
 * percent escaping and unescaping, and conversion between UTF-8 and other character encodings.
 */
#include "platform/foundation/Text.h"

#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace clipora::platform {
namespace {

TEST(TextTest, NumericReadings) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // A reading takes an optional sign and digits after optional whitespace, stops at the first
    // other character, gives 0 when no digit follows, and saturates at the int64 bounds rather
    // than wrapping.
    const Case cases[] = {
        {"42", 42},
        {"  42", 42},
        {"\t\n 12", 12},
        {"-17x", -17},
        {"+5", 5},
        {"12.7", 12},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"x12", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const auto& c : cases) {
        // longLongValue and integerValue must agree on every case.
        EXPECT_EQ(Text::longLongValue(c.text), c.value) << c.text;
        EXPECT_EQ(Text::integerValue(c.text), c.value) << c.text;
    }
    // intValue saturates at the int range: 3000000000 is above INT_MAX, so it reads as INT_MAX.
    EXPECT_EQ(Text::intValue("3000000000"), INT_MAX);
    EXPECT_EQ(Text::intValue("-3000000000"), INT_MIN);
    EXPECT_EQ(Text::intValue(" -7"), -7);

    struct RealCase {
        const char* text;
        double value;
    };
    // doubleValue reads the longest numeric prefix, so a dangling exponent, as in 1e, or a comma,
    // as in 1,5, ends the number before it.
    const RealCase reals[] = {
        {"  1.5e3x", 1500.0}, {"-.5", -0.5},   {"3.", 3.0},    {".", 0.0}, {"1e", 1.0},
        {"abc", 0.0},         {"+2.25", 2.25}, {"7e-2", 0.07}, {"", 0.0},  {"1,5", 1.0},
    };
    for (const auto& c : reals) EXPECT_DOUBLE_EQ(Text::doubleValue(c.text), c.value) << c.text;

    struct BoolCase {
        const char* text;
        bool value;
    };
    // Yes and true forms are true in either case, as is any nonzero integer reading, sign allowed;
    // 0x1 reads as the integer 0, so it is false.
    const BoolCase bools[] = {
        {"YES", true},    {"yes", true}, {"true", true}, {"T", true},   {"  y", true}, {"1", true},
        {"007", true},    {" -3", true}, {"0", false},   {"00", false}, {"+0", false}, {"no", false},
        {"false", false}, {"", false},   {"0x1", false}, {"N", false},
    };
    for (const auto& c : bools) EXPECT_EQ(Text::boolValue(c.text), c.value) << c.text;

    // parseInt64 accepts a sign, but it rejects leading spaces, trailing characters and overflow,
    // where longLongValue would clamp.
    EXPECT_EQ(Text::parseInt64("-12"), -12);
    EXPECT_EQ(Text::parseInt64(" 12"), std::nullopt);
    EXPECT_EQ(Text::parseInt64("12a"), std::nullopt);
    EXPECT_EQ(Text::parseInt64("99999999999999999999"), std::nullopt);
    // parseHex accepts mixed-case digits and answers nullopt for an empty or non-hex text.
    EXPECT_EQ(Text::parseHex("DEADbeef"), 0xDEADBEEFu);
    EXPECT_EQ(Text::parseHex("12G4"), std::nullopt);
    EXPECT_EQ(Text::parseHex(""), std::nullopt);
}

TEST(TextTest, SplitAndTrim) {
    using Pieces = std::vector<std::string>;
    // split keeps empty pieces between separators and at both ends, and an empty input yields one
    // empty piece.
    EXPECT_EQ(Text::split("a,b,,c", ","), (Pieces{"a", "b", "", "c"}));
    EXPECT_EQ(Text::split(",a,", ","), (Pieces{"", "a", ""}));
    EXPECT_EQ(Text::split("", ","), (Pieces{""}));
    // Separators may span several characters.
    EXPECT_EQ(Text::split("a::b", "::"), (Pieces{"a", "b"}));
    EXPECT_EQ(Text::split("1.2.3", "."), (Pieces{"1", "2", "3"}));

    // splitAtFirst divides only at the first separator and answers nullopt when there is none.
    auto first = Text::splitAtFirst("key=value=more", "=");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, "key");
    EXPECT_EQ(first->second, "value=more");
    EXPECT_EQ(Text::splitAtFirst("novalue", "="), std::nullopt);

    // Each listed character separates on its own, so ", " yields an empty piece; the true flag
    // drops the empty pieces.
    EXPECT_EQ(Text::splitByCharacters("a, b;;c", ",; "), (Pieces{"a", "", "b", "", "c"}));
    EXPECT_EQ(Text::splitByCharacters("  a, b;;c ", ",; ", true), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(Text::join({"a", "b", "c"}, "&"), "a&b&c");

    // Only spaces and tabs are trimmed, so newlines stay.
    EXPECT_EQ(Text::trimSpacesAndTabs(" \t a b \t"), "a b");
    EXPECT_EQ(Text::trimSpacesAndTabs("\na\n"), "\na\n");
    EXPECT_EQ(Text::trimWhitespaceAndNewlines("\r\n a b \n"), "a b");
    EXPECT_EQ(Text::trimWhitespaceAndNewlines("   "), "");
    // Unicode's white space and line ends, not only ASCII's; other bytes,
    // broken sequences among them, stay.
    struct Trim {
        const char* text;
        const char* trimmed;
    };
    // U+200B is kept, and bytes that do not form a whole UTF-8 sequence stop the trim at that end.
    for (const Trim& c : {Trim{"\u00A0a\u00A0", "a"}, Trim{"\u2028\u2029a b\u0085", "a b"},
                          Trim{"\u3000\u2003\u202F\u205F\u1680x\u2000\u200A", "x"}, Trim{"\v\f\u00A0", ""},
                          Trim{"\u200Bx\u200B", "\u200Bx\u200B"}, Trim{"\xA0x\xC2", "\xA0x\xC2"},
                          Trim{" \xC2\xA0\xA0 ", "\xA0"}, Trim{"\u00E9 ", "\u00E9"}})
        EXPECT_EQ(Text::trimWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
    EXPECT_TRUE(Text::hasPrefix("https://x", "https://"));
    // A prefix longer than the text is never matched.
    EXPECT_FALSE(Text::hasPrefix("http", "https"));
    EXPECT_TRUE(Text::hasSuffix("movie.mp4", ".mp4"));
}

TEST(TextTest, CaseInsensitiveOperations) {
    // uppercase changes ASCII letters only and leaves é as it is.
    EXPECT_EQ(Text::uppercase("abc-é"), "ABC-é");
    EXPECT_EQ(Text::lowercase("ABC"), "abc");
    EXPECT_EQ(Text::compare("apple", "Banana"), 1);  // byte order: 'B' < 'a'
    // Results are -1, 0 or 1; ignoring case, apple sorts before Banana, and a text that is the
    // start of a longer one ranks first.
    EXPECT_EQ(Text::compareCaseInsensitive("apple", "Banana"), -1);
    EXPECT_EQ(Text::compareCaseInsensitive("ABC", "abc"), 0);
    EXPECT_EQ(Text::compareCaseInsensitive("ab", "ABC"), -1);
    EXPECT_TRUE(Text::equalsCaseInsensitive("Content-Type", "content-type"));
    // The result is the byte offset of the match, and nullopt when there is none.
    EXPECT_EQ(Text::findCaseInsensitive("Hello World", "WORLD"), 6u);
    EXPECT_EQ(Text::findCaseInsensitive("Hello", "hello!"), std::nullopt);
    // The third argument is the start offset, so the match at 0 is skipped.
    EXPECT_EQ(Text::findCaseInsensitive("abcabc", "ABC", 1), 3u);
    // A start past the end gives nullopt.
    EXPECT_EQ(Text::find("abc", "c", 10), std::nullopt);
    EXPECT_EQ(Text::replaceAllCaseInsensitive("Foo foo FOO bar", "foo", "x"), "x x x bar");
    // Matches are replaced left to right without overlap, so aaa gives ba.
    EXPECT_EQ(Text::replaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(Text::replaceAll("a.b.c", ".", "::"), "a::b::c");
    // An empty pattern leaves the text unchanged.
    EXPECT_EQ(Text::replaceAll("abc", "", "x"), "abc");
}

// A minimal Object whose description() returns a fixed marker for the %@ checks.
struct Described : Object {
    std::string description() const override { return "<described>"; }
};

TEST(TextTest, FormatWithObjectsAndPrintfConversions) {
    // The id is above 2^53 = 9007199254740992, so %@ must print it exactly, which a round trip
    // through double would not.
    const std::int64_t id = 10150000000000001;
    EXPECT_EQ(Text::format("%@ = %@", Value("id"), Value(id)), "id = 10150000000000001");
    // %@ takes std::string and C strings as they are, and a true Value prints as 1.
    EXPECT_EQ(Text::format("%@|%@|%@", std::string("s"), "c", Value(true)), "s|c|1");
    // An array prints in parentheses with one four-space-indented element per line.
    EXPECT_EQ(Text::format("%@", Value::makeArray({1, 2})), "(\n    1,\n    2\n)");
    // A null shared_ptr prints as (null).
    EXPECT_EQ(Text::format("%@ %@", std::make_shared<Described>(), std::shared_ptr<Described>()), "<described> (null)");
    EXPECT_EQ(Text::format("%@", 0.5), "0.5");
    EXPECT_EQ(Text::format("[%@]", Described()), "[<described>]");  // anything with a description()
    // %@ mixes with ordinary printf conversions in one format.
    EXPECT_EQ(Text::format("%s [Line %d] GetVideo Failed: Error(%i) %@", "fn", 12, -2, Value("why")),
              "fn [Line 12] GetVideo Failed: Error(-2) why");

    // In these cases %qi reads 64-bit, %hi truncates 70000 to 70000 − 65536 = 4464, %x of -1
    // prints 32 bits, and %.0f turns 2.5 into 2.
    struct Case {
        std::string got;
        std::string expected;
    };
    // Width and precision come from * arguments. A missing argument prints nothing, a string given
    // to %d prints as text, an int given to %f prints as 3.000000, and a lone % or an unknown
    // conversion stays as written.
    const Case cases[] = {
        {Text::format("%d %i %u", -5, 7, 3u), "-5 7 3"},
        {Text::format("%ld %lld %llu", 123456789012L, INT64_MIN, UINT64_MAX),
         "123456789012 -9223372036854775808 18446744073709551615"},
        {Text::format("%qi", 9007199254740993LL), "9007199254740993"},
        {Text::format("%x %X %02x %04x %4.4x %2.2x", 255, 255, 5, 0xab, 0x1f, 7), "ff FF 05 00ab 001f 07"},
        {Text::format("%08X", 0xDEADBEEFu), "DEADBEEF"},
        {Text::format("%x", -1), "ffffffff"},
        {Text::format("%hi", 70000), "4464"},
        {Text::format("%f %.2f %.0f %.5lf", 1.5, 2.3456, 2.5, 1.0 / 3), "1.500000 2.35 2 0.33333"},
        {Text::format("%g %.17g", 0.0001, 0.1), "0.0001 0.10000000000000001"},
        {Text::format("%c%c", 'o', 'k'), "ok"},
        {Text::format("100%%"), "100%"},
        {Text::format("[%5s][%-5s][%.2s]", "ab", "ab", "abcdef"), "[   ab][ab   ][ab]"},
        {Text::format("[%*d][%-*d]", 4, 7, 3, 1), "[   7][1  ]"},
        {Text::format("[%*.*s]", 6, 3, "abcdef"), "[   abc]"},
        {Text::format("%zu %lu", std::size_t{7}, 8UL), "7 8"},
        {Text::format("%d and %d", 1), "1 and "},
        {Text::format("%d", "text"), "text"},
        {Text::format("%f", 3), "3.000000"},
        {Text::format("%p", static_cast<const void*>(nullptr)), "0x0"},
        {Text::format("50%"), "50%"},
        {Text::format("%y"), "%y"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(TextTest, UTF8ValidationAndDecoding) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // isValidUTF8 and decodeUTF8 must agree on each case: truncated, overlong, surrogate,
    // out-of-range and stray bytes are all rejected, and an embedded NUL is allowed.
    const Case cases[] = {
        {"plain", true},
        {"h\xC3\xA9llo", true},
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xC3", false},              // truncated
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xED\xA0\x80", false},      // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // stray continuation
        {"\xFF", false},
        {std::string("a\0b", 3), true},
        // Long ASCII runs are read eight bytes at a time: a fault just
        // before, at and after a run's word boundaries is still seen.
        {"1234567\xC3", false},
        {"12345678\xC3", false},
        {"123456789\x80", false},
        {"123456781234567\xED\xA0\x80", false},
        {"1234567812345678\xFF", false},
        {"1234567\xC3\xA9ghijklmn", true},
        {"123456\xF0\x9F\x98\x80ghijklmnopqrstuvw", true},
        {"12345678\xC3ghijklm", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::isValidUTF8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(Text::decodeUTF8(c.bytes).has_value(), c.valid) << c.bytes;
    }
    // decodeUTF8 and encodeUTF8 map between the same byte and code point sequences.
    EXPECT_EQ(Text::decodeUTF8("a\xC3\xA9\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\U0001F600"));
    EXPECT_EQ(Text::encodeUTF8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    // fromUTF8 answers nullopt for Data that is not valid UTF-8.
    EXPECT_EQ(Text::fromUTF8(Data{0x61, 0xC3}), std::nullopt);
    EXPECT_EQ(Text::fromUTF8(Data{0x61, 0x62}), "ab");

    const std::string mixed = "a\xF0\x9F\x98\x80\xC3\xA9";  // a, U+1F600, é
    // 1 + 2 + 1 = 4 UTF-16 units: the four-byte character needs a surrogate pair.
    EXPECT_EQ(Text::utf16Length(mixed), 4u);
    EXPECT_EQ(Text::utf16Prefix(mixed, 2), "a");  // never half a surrogate pair
    // Three units make room for a and the whole pair.
    EXPECT_EQ(Text::utf16Prefix(mixed, 3), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(Text::utf16Prefix(mixed, 100), mixed);
    // Bytes that are not valid UTF-8 count one unit each.
    EXPECT_EQ(Text::utf16Length("\xFF\xFE"), 2u);
}

// The last character, found from the end, parts a text as a reading from
// the start does: taking it off again and again counts the same UTF-16
// units as utf16Length and ends at the empty text.
TEST(TextTest, TheLastCharacterIsFoundFromTheEndAsFromTheStart) {
    struct Case {
        std::string text;
        std::size_t bytes;
        std::size_t units;
    };
    // bytes is the length of the last character and units its UTF-16 size; any byte that cannot
    // end a valid sequence counts alone, as 1 byte and 1 unit.
    const Case cases[] = {
        {"", 0, 0},
        {"ab", 1, 1},
        {"a\xC3\xA9", 2, 1},
        {"\xE2\x82\xAC", 3, 1},
        {"a\xF0\x9F\x98\x80", 4, 2},
        {"a\xFF", 1, 1},                      // a byte that starts nothing
        {"a\xE2\x82", 1, 1},                  // a sequence cut short: each byte alone
        {"\xE2\x82\xAC\x80", 1, 1},          // a continuation after a whole sequence
        {"\xF0\x9F\x98\x80\x80", 1, 1},      // a fifth continuation byte
        {"\x80\x80\x80\x80\x80", 1, 1},      // nothing but continuations
        {"a\xC0\xAF", 1, 1},                  // an overlong "/"
        {"a\xED\xA0\x80", 1, 1},              // an encoded surrogate
        {"\xF0\xE2\x82\xAC", 3, 1},          // a broken lead before a whole sequence
    };
    for (const auto& c : cases) {
        // units starts at 99, so each check proves the call wrote it, including 0 for the empty
        // text.
        std::size_t units = 99;
        EXPECT_EQ(Text::lastCharacterLength(c.text, units), c.bytes) << ::testing::PrintToString(c.text);
        EXPECT_EQ(units, c.units) << ::testing::PrintToString(c.text);
        std::string text = c.text;
        std::size_t total = 0;
        // Strips one last character at a time until none is left, and adds up the units of each.
        while (std::size_t n = Text::lastCharacterLength(text, units)) {
            total += units;
            text.resize(text.size() - n);
        }
        EXPECT_EQ(total, Text::utf16Length(c.text)) << ::testing::PrintToString(c.text);
    }
}

TEST(TextTest, PercentEscapingLeavesOnlyTheUnreservedSet) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // This is the RFC 3986 unreserved set.
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        const std::string one(1, c);
        const std::string escaped = Text::percentEscape(one);
        if (unreserved) {
            EXPECT_EQ(escaped, one);
        } else {
            // Every other byte becomes % and two uppercase hex digits, for example 47 becomes %2F.
            EXPECT_EQ(escaped, Text::format("%%%02X", b)) << b;
        }
        // The legacy legal-URL rule with the usual extra set is the same rule.
        EXPECT_EQ(Text::percentEscapeLegalURL(one, "!*'();:@&=+$,/?%#[]"), escaped) << b;
    }
    // Each byte of a multi-byte UTF-8 character is escaped on its own.
    EXPECT_EQ(Text::percentEscape("a b&c=d/\xC3\xA9"), "a%20b%26c%3Dd%2F%C3%A9");
    // The second argument escapes extra characters even when they are unreserved: b, byte 0x62,
    // becomes %62.
    EXPECT_EQ(Text::percentEscape("abc", "b"), "a%62c");
    // By default the legal-URL form keeps & = / and ?, but escapes #, %, the quote and the angle
    // brackets.
    EXPECT_EQ(Text::percentEscapeLegalURL("a b&c=d/e?f#g%h\"<>"), "a%20b&c=d/e?f%23g%25h%22%3C%3E");
    // The second argument adds & to the characters escaped.
    EXPECT_EQ(Text::percentEscapeLegalURL("a&b", "&"), "a%26b");
    // The third argument exempts # from escaping.
    EXPECT_EQ(Text::percentEscapeLegalURL("a#b", {}, "#"), "a#b");
}

TEST(TextTest, PercentEscapingRoundTrips) {
    const std::string texts[] = {
        "",
        "plain",
        "na\xC3\xAFve caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80",
        "&=+/?#%[]!*'();:@$, \t\r\n\"<>\\^`{|}",
        "100% sure",
    };
    // Both escape forms are undone by percentUnescape, literal % and + included.
    for (const auto& text : texts) {
        EXPECT_EQ(Text::percentUnescape(Text::percentEscape(text)), text);
        EXPECT_EQ(Text::percentUnescape(Text::percentEscapeLegalURL(text)), text);
    }
}

TEST(TextTest, PercentUnescapingAnswersAbsentOnMalformedInput) {
    // Rejects a lone or short %, non-hex digits, %%, escapes that decode to invalid UTF-8, and raw
    // bytes that are not UTF-8.
    const char* malformed[] = {"%", "%4", "abc%2", "%G1", "%%", "%C3", "%FF", "%C0%AF", "%ED%A0%80", "\xC3"};
    for (const char* text : malformed) EXPECT_EQ(Text::percentUnescape(text), std::nullopt) << text;

    EXPECT_EQ(Text::percentUnescape("%41%42"), "AB");
    // percentUnescape leaves + as it is; formUnescape below turns it into a space.
    EXPECT_EQ(Text::percentUnescape("a%20b+c"), "a b+c");
    // Lowercase hex digits are accepted.
    EXPECT_EQ(Text::percentUnescape("%e2%82%ac"), "\xE2\x82\xAC");
    EXPECT_EQ(Text::percentUnescape("%2541"), "%41");  // decoded once only
    EXPECT_EQ(Text::formUnescape("a+b%2B"), "a b+");
}

TEST(TextTest, CharacterSets) {
    using E = Text::Encoding;
    struct Name {
        const char* name;
        std::optional<E> encoding;
    };
    // Names match in any case, surrounding spaces and quotes are ignored, and unknown or empty
    // names give nullopt.
    const Name names[] = {
        {"UTF-8", E::UTF8},
        {"utf8", E::UTF8},
        {"ISO-8859-1", E::ISOLatin1},
        {"latin1", E::ISOLatin1},
        {"Windows-1252", E::WindowsCP1252},
        {"US-ASCII", E::ASCII},
        {"utf-16", E::UTF16},
        {"UTF-16LE", E::UTF16LittleEndian},
        {" \"utf-8\" ", E::UTF8},
        {"klingon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& n : names) EXPECT_EQ(Text::encodingForCharsetName(n.name), n.encoding) << n.name;
    // The name given for each of the eight encodings reads back as the same encoding.
    for (E e : {E::ASCII, E::UTF8, E::ISOLatin1, E::WindowsCP1252, E::UTF16, E::UTF16BigEndian, E::UTF16LittleEndian,
                E::UTF32}) {
        EXPECT_EQ(Text::encodingForCharsetName(Text::charsetNameForEncoding(e)), e);
    }

    // decode returns UTF-8, so a single Latin-1 byte above 0x7F becomes a two-byte sequence.
    EXPECT_EQ(Text::decode(Data{0x63, 0xE9}, E::ISOLatin1), "c\xC3\xA9");
    EXPECT_EQ(Text::decode(Data{0x80}, E::WindowsCP1252), "\xE2\x82\xAC");
    // ASCII and UTF-8 decoding reject a byte above 0x7F when it is not part of a valid sequence.
    EXPECT_EQ(Text::decode(Data{0xE9}, E::ASCII), std::nullopt);
    EXPECT_EQ(Text::decode(Data{0xE9}, E::UTF8), std::nullopt);
    // A byte-order mark picks the byte order; without one, 00 41 reads as A, so big-endian is
    // assumed.
    EXPECT_EQ(Text::decode(Data{0xFF, 0xFE, 0x41, 0x00}, E::UTF16), "A");
    EXPECT_EQ(Text::decode(Data{0x00, 0x41}, E::UTF16), "A");
    // An odd byte count cannot hold whole UTF-16 units.
    EXPECT_EQ(Text::decode(Data{0x00}, E::UTF16), std::nullopt);  // half a unit

    EXPECT_EQ(Text::encode("\xC3\xA9", E::ISOLatin1), (Data{0xE9}));
    // A character the target lacks makes encode answer nullopt, unless the third argument is true,
    // which writes '?' instead.
    EXPECT_EQ(Text::encode("\xE2\x82\xAC", E::ISOLatin1), std::nullopt);
    EXPECT_EQ(Text::encode("a\xE2\x82\xAC"
                           "b",
                           E::ASCII, true),
              (Data{'a', '?', 'b'}));
    // UTF16 output starts with the FE FF mark, then the big-endian units.
    EXPECT_EQ(Text::encode("A", E::UTF16), (Data{0xFE, 0xFF, 0x00, 0x41}));
    // Input that is not valid UTF-8 is refused.
    EXPECT_EQ(Text::encode("\xC3", E::UTF16LittleEndian), std::nullopt);
    // Lossy without fail: bytes that are not UTF-8 become '?' like the
    // characters the encoding lacks; encode() still refuses them.
    EXPECT_EQ(Text::encode("k\xFFy", E::UTF8, true), std::nullopt);
    struct Lossy {
        std::string text;
        E encoding;
        Data bytes;
    };
    for (const Lossy& c : {
             // encodeLossy writes one '?' for each byte that is not UTF-8 and for each character
             // the encoding lacks.
             Lossy{"k\xFF\xFEy", E::UTF8, {'k', '?', '?', 'y'}},
             Lossy{"\xC3\xA9\xC3", E::UTF8, {0xC3, 0xA9, '?'}},
             Lossy{"\xC3\xA9\xE9\xE2\x82\xAC", E::ISOLatin1, {0xE9, '?', '?'}},
             Lossy{"a\x80", E::UTF16, {0xFE, 0xFF, 0, 'a', 0, '?'}},
             Lossy{"\xC3\xA9", E::ISOLatin1, {0xE9}},
         }) {
        EXPECT_EQ(Text::encodeLossy(c.text, c.encoding), c.bytes) << c.text;
    }
    // Contains a four-byte character, which UTF-16 has to store as a surrogate pair.
    const std::string sample = "\xE6\x9D\xB1 \xF0\x9F\x98\x80";
    for (E e : {E::UTF16, E::UTF16LittleEndian, E::UTF32}) {
        auto bytes = Text::encode(sample, e);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(Text::decode(*bytes, e), sample);
    }
}

}  // namespace
}  // namespace clipora::platform
