/*
 * Implements the Text helpers: locale-independent numeric readings, splitting, trimming and ASCII
 * case handling, a printf-like formatter over typed FormatArgument values, UTF-8 decoding with
 * UTF-16 length arithmetic, percent escaping, and charset conversion. Character classification and
 * case mapping are ASCII only and byte based, so results do not follow the process locale. Where
 * libc is used (strtod_l, snprintf), the shared "C" locale from cLocale() is applied. UTF-8
 * decoding goes through decodeOne(), which rejects overlong, surrogate and out-of-range sequences.
 * Conversions to other encodings go through convert(), an iconv wrapper that fails on any
 * character it cannot carry over exactly.
 */
#include "platform/foundation/Text.h"

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <iconv.h>

namespace clipora::platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Returns the value of one hex digit in either case, or -1 for any other byte.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns the first index at or after i that is not ASCII white space, or text.size() when the
// rest is blank.
std::size_t skipBlanks(std::string_view text, std::size_t i = 0) {
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
}

bool inSet(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// The "C" locale, for the libc conversions that follow LC_NUMERIC.
locale_t cLocale() {
    // Created on first use and shared by every thread; a function-local static is initialised
    // exactly once, even under concurrent first calls.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Decodes one UTF-8 sequence at text[i]; answers its length (0 when invalid).
std::size_t decodeOne(std::string_view text, std::size_t i, char32_t& out) {
    // The caller guarantees i < text.size(). Bytes are read as unsigned so the range checks below
    // hold whatever the signedness of char.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t length;
    char32_t cp;
    char32_t minimum;
    // Lead bytes C0 and C1 only start overlong two-byte forms, and F5 and above only start values
    // past U+10FFFF, so they fall to the invalid branch. Each branch keeps the lead's payload bits
    // and the smallest value that length may encode.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the view is invalid rather than read past.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below the three-byte minimum 0x800, so the overlong form is
    // rejected. ED A0 80 decodes to U+D800, a surrogate, and is rejected too.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return length;
}

void appendUTF8(std::string& out, char32_t cp) {
    // Values no UTF-8 sequence may hold become U+FFFD, so the appended bytes always encode a real
    // code point.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    char bytes[4];
    out.append(bytes, Text::writeUTF8(bytes, cp));
}

const char kUpperHex[] = "0123456789ABCDEF";

// Writes one byte as % followed by two uppercase hex digits; a space (0x20) becomes %20.
void appendEscaped(std::string& out, unsigned char b) {
    out += '%';
    out += kUpperHex[b >> 4];
    out += kUpperHex[b & 15];
}

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// ---- iconv ------------------------------------------------------------------

const char* iconvName(Text::Encoding encoding) {
    // UTF16 without an explicit order is treated as big endian; decode() switches to little endian
    // on an FF FE mark.
    switch (encoding) {
    case Text::Encoding::ASCII: return "ASCII";
    case Text::Encoding::UTF8: return "UTF-8";
    case Text::Encoding::ISOLatin1: return "ISO-8859-1";
    case Text::Encoding::WindowsCP1252: return "CP1252";
    case Text::Encoding::UTF16: return "UTF-16BE";
    case Text::Encoding::UTF16BigEndian: return "UTF-16BE";
    case Text::Encoding::UTF16LittleEndian: return "UTF-16LE";
    case Text::Encoding::UTF32: return "UTF-32";
    }
    return "UTF-8";
}

// Converts all of `input`; std::nullopt on any invalid or unrepresentable
// character.
std::optional<std::string> convert(const char* to, const char* from, std::string_view input) {
    // iconv_open reports failure as (iconv_t)-1, for example for a name the local iconv does not
    // know.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // iconv takes a non-const char**, so the input is first copied into a mutable buffer.
    std::string in(input);
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char buffer[4096];
    bool ok = true;
    while (true) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t result =
            inLeft > 0 ? iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        // Whatever was written before an error or a full buffer is kept. On E2BIG the loop goes
        // round with a fresh buffer and the input pointer left where iconv stopped.
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (result == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            ok = false;  // EILSEQ or EINVAL (truncated input)
            break;
        }
        // glibc reports characters it could only approximate as a positive
        // count of irreversible conversions; treat those as failures too.
        if (result > 0 && inLeft == 0) {
            ok = false;
            break;
        }
        if (inLeft == 0) {
            // Flush any shift state once, then stop.
            char* flushPtr = buffer;
            std::size_t flushLeft = sizeof buffer;
            iconv(cd, nullptr, nullptr, &flushPtr, &flushLeft);
            out.append(buffer, static_cast<std::size_t>(flushPtr - buffer));
            break;
        }
    }
    // The descriptor is closed on both success and failure before the result is decided.
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

// ---- format -------------------------------------------------------------------

struct Spec {
    // width and precision stay -1 when the pattern gives none, length collects modifier letters
    // such as hh or ll, and conversion is the final character.
    std::string flags;
    int width = -1;
    int precision = -1;
    std::string length;
    char conversion = 0;
};

std::string pointerText(const void* p) {
    char buffer[32];
    // The value is printed through unsigned long long so the width of uintptr_t does not matter to
    // %llx. For example, address 0x1000 prints as 0x1000, with no padding.
    std::snprintf(buffer, sizeof buffer, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return buffer;
}

std::string textForm(const Text::FormatArgument& arg) {
    // Fallback text for any argument: integers in decimal, doubles and Value through
    // Value::description(), strings as they are, and pointers in hex or (null).
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return Value(v).description();
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, Value>) {
                return v.description();
            } else {
                return v.p ? pointerText(v.p) : std::string("(null)");
            }
        },
        arg.value());
}

// Builds "%<flags><width>.<precision><length><conversion>" for snprintf.
std::string cSpec(const Spec& spec, const char* length, char conversion) {
    // The length passed in replaces the pattern's own modifiers, so %ld and %lld give the same C
    // spec. Example: flags 0, width 5, length ll and conversion d give %05lld.
    std::string s = "%" + spec.flags;
    if (spec.width >= 0) s += std::to_string(spec.width);
    if (spec.precision >= 0) s += "." + std::to_string(spec.precision);
    s += length;
    s += conversion;
    return s;
}

template <class T>
std::string cFormat(const std::string& spec, T value) {
    // Switching this thread to the C locale keeps the decimal point a period whatever LC_NUMERIC
    // says; the previous locale is restored before returning.
    locale_t old = uselocale(cLocale());
    // The first call only measures. The buffer gets one extra byte for the NUL that snprintf
    // writes and is then cut back to n. A zero or negative count leaves the result empty.
    int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::snprintf(out.data(), out.size(), spec.c_str(), value);
        out.resize(static_cast<std::size_t>(n));
    }
    uselocale(old);
    return out;
}

std::string padText(const Spec& spec, std::string text) {
    // Precision cuts the text to that many bytes, and width pads it with spaces to that many
    // bytes; only the '-' flag matters here. Example: width 5 on ab gives three spaces then ab, or
    // ab then three spaces with '-'.
    if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < text.size()) {
        text.resize(static_cast<std::size_t>(spec.precision));
    }
    if (spec.width >= 0 && static_cast<std::size_t>(spec.width) > text.size()) {
        std::string pad(static_cast<std::size_t>(spec.width) - text.size(), ' ');
        text = spec.flags.find('-') != std::string::npos ? text + pad : pad + text;
    }
    return text;
}

// Reads an argument as a signed integer, or std::nullopt when it is no number.
std::optional<std::int64_t> signedArgument(const Text::FormatArgument& arg, bool& isUnsigned) {
    // A uint64_t is carried through int64_t bit for bit and flagged, so 2^63 can be printed back
    // as 9223372036854775808 rather than as a negative number.
    isUnsigned = false;
    const auto& v = arg.value();
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto* u = std::get_if<std::uint64_t>(&v)) {
        isUnsigned = true;
        return static_cast<std::int64_t>(*u);
    }
    // Doubles and numeric Values go through Value::longLongValue(). A Value that is not a number,
    // and any pointer or string, yields nullopt.
    if (auto* d = std::get_if<double>(&v)) return Value(*d).longLongValue();
    if (auto* value = std::get_if<Value>(&v)) {
        if (!value->isNumber()) return std::nullopt;
        isUnsigned = value->isUnsignedInteger();
        return value->longLongValue();
    }
    return std::nullopt;
}

std::optional<double> realArgument(const Text::FormatArgument& arg) {
    const auto& v = arg.value();
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* value = std::get_if<Value>(&v)) {
        if (!value->isNumber()) return std::nullopt;
        return value->doubleValue();
    }
    return std::nullopt;
}

std::string formatInteger(const Spec& spec, const Text::FormatArgument& arg) {
    bool isUnsigned = false;
    auto value = signedArgument(arg, isUnsigned);
    // An argument that is no number prints as its text form, padded as %s would be.
    if (!value) return padText(spec, textForm(arg));
    std::int64_t v = *value;
    const bool signedConversion = spec.conversion == 'd' || spec.conversion == 'i';
    // "h" and "hh" narrow as C does; without a modifier, a negative argument
    // read by an unsigned conversion is taken as a 32-bit unsigned int.
    if (spec.length == "hh") {
        // Example: %hhd with 200 gives -56, and %hhu with -1 gives 255.
        v = signedConversion ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
        isUnsigned = !signedConversion;
    } else if (spec.length == "h") {
        v = signedConversion ? static_cast<short>(v) : static_cast<unsigned short>(v);
        isUnsigned = !signedConversion;
    } else if (spec.length.empty() && !signedConversion && !isUnsigned && v < 0 && v >= INT32_MIN) {
        v = static_cast<std::uint32_t>(v);
    }
    if (spec.conversion == 'c') {
        std::string text;
        // %c takes the low byte. Values below 0x80 stay a single byte; higher bytes are taken as a
        // Latin-1 code point, so 0xE9 becomes C3 A9. Precision is dropped and the result is padded
        // like text.
        appendUTF8(text, static_cast<char32_t>(static_cast<unsigned char>(v)));
        if (v >= 0 && v < 0x80) text = std::string(1, static_cast<char>(v));
        return padText(Spec{spec.flags, spec.width, -1, {}, 's'}, text);
    }
    if (spec.conversion == 'C') {
        std::string text;
        // %C takes the whole value as a code point; anything UTF-8 cannot hold, negatives
        // included, becomes U+FFFD.
        appendUTF8(text, static_cast<char32_t>(v));
        return padText(Spec{spec.flags, spec.width, -1, {}, 's'}, text);
    }
    if (signedConversion) {
        // A signed conversion of an unsigned argument prints through %llu, so values above
        // INT64_MAX keep their magnitude.
        if (isUnsigned) return cFormat(cSpec(spec, "ll", 'u'), static_cast<unsigned long long>(v));
        return cFormat(cSpec(spec, "ll", 'd'), static_cast<long long>(v));
    }
    // x, X, o and u print the 64-bit pattern as unsigned long long.
    return cFormat(cSpec(spec, "ll", spec.conversion), static_cast<unsigned long long>(v));
}

}  // namespace

// ---- Numeric readings ---------------------------------------------------------

std::int64_t Text::longLongValue(std::string_view text) {
    // Reads optional blanks, one sign and a run of digits, and stops at the first other character.
    // No digits gives 0, and out-of-range values saturate.
    std::size_t i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate as a negative number so that INT64_MIN is reachable.
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        int digit = text[i] - '0';
        // Checks that value * 10 - digit stays at or above INT64_MIN before computing it. Example:
        // 9223372036854775808 accumulates to exactly INT64_MIN without overflow. It cannot be
        // negated, so unsigned it returns INT64_MAX.
        if (value < (INT64_MIN + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow) return negative ? INT64_MIN : INT64_MAX;
    if (negative) return value;
    return value == INT64_MIN ? INT64_MAX : -value;
}

int Text::intValue(std::string_view text) {
    std::int64_t v = longLongValue(text);
    // Clamps rather than truncates, so 3000000000 reads as INT_MAX.
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

double Text::doubleValue(std::string_view text) {
    // Finds the longest prefix shaped like a decimal number before calling strtod_l. Forms strtod
    // would also take, such as inf, nan or 0x1A, therefore read as 0 here.
    std::size_t start = skipBlanks(text);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    // An exponent is taken only when a digit follows e and its optional sign, so 1e reads as 1.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            i = j;
        }
    }
    std::string number(text.substr(start, i - start));
    // strtod_l with the C locale treats '.' as the decimal point, so 2.5 reads as 2.5 even under a
    // locale that writes a comma.
    return strtod_l(number.c_str(), nullptr, cLocale());
}

bool Text::boolValue(std::string_view text) {
    // After blanks, a sign and leading zeros, the first character decides: Y, T or a digit 1 to 9
    // means true. Examples: 0005 and yes are true; 000, no and an empty string are false.
    std::size_t i = skipBlanks(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<std::int64_t> Text::parseInt64(std::string_view text) {
    // from_chars accepts a leading minus but not a plus, so one plus is removed here. +-5 is
    // refused rather than read as -5.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be read. 12a, empty text and out-of-range values give nullopt instead of
    // a partial or saturated number.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> Text::parseHex(std::string_view text) {
    // At most 16 digits fit in 64 bits, so the shift never loses bits. No 0x prefix is accepted,
    // since x is not a hex digit.
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(d);
    }
    return value;
}

// ---- Prefix, suffix, split, trim -------------------------------------------------

bool Text::hasPrefix(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool Text::hasSuffix(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::vector<std::string> Text::split(std::string_view text, std::string_view separator) {
    // Every separator occurrence ends a piece: a,,b gives a, an empty piece and b, and empty text
    // gives one empty piece. An empty separator returns the text whole.
    if (separator.empty()) return {std::string(text)};
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) break;
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::optional<std::pair<std::string, std::string>> Text::splitAtFirst(std::string_view text,
                                                                      std::string_view separator) {
    std::size_t at = text.find(separator);
    // Splits at the first occurrence only, so a=b=c with = gives a and b=c.
    if (separator.empty() || at == std::string_view::npos) return std::nullopt;
    return std::make_pair(std::string(text.substr(0, at)), std::string(text.substr(at + separator.size())));
}

std::vector<std::string> Text::splitByCharacters(std::string_view text, std::string_view characters, bool omitEmpty) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The loop runs one past the end so the final piece is emitted. With omitEmpty false, a,b,
    // gives a, b and an empty piece.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || inSet(characters, text[i])) {
            if (!omitEmpty || i > start) pieces.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::string Text::join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

std::string Text::trim(std::string_view text, std::string_view characters) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && inSet(characters, text[begin])) ++begin;
    while (end > begin && inSet(characters, text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string Text::trimSpacesAndTabs(std::string_view text) { return trim(text, " \t"); }
bool Text::isWhitespaceOrNewline(char32_t c) {
    switch (c) {
    // Unicode spaces and line separators: tab through carriage return, space, next line, no-break
    // space, U+2000 to U+200A and the others listed.
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
    }
}

std::string Text::trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    char32_t c = 0;
    while (begin < end) {
        // Decoding within text.substr(0, end) keeps a sequence from reaching into the part already
        // trimmed from the back. An invalid byte stops the trimming.
        const std::size_t length = decodeUTF8At(text.substr(0, end), begin, c);
        if (length == 0 || !isWhitespaceOrNewline(c)) break;
        begin += length;
    }
    while (end > begin) {
        // The last character starts at most three continuation bytes back.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // The candidate must decode to exactly the bytes up to end, or trimming stops. Example: a
        // trailing no-break space C2 A0 backs up from A0 to C2 and decodes as two bytes.
        if (decodeUTF8At(text.substr(0, end), start, c) != end - start || !isWhitespaceOrNewline(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

// ---- Case, compare, find, replace ---------------------------------------------

std::string Text::lowercase(std::string_view text) {
    // Only ASCII letters change; bytes of multibyte characters pass through as they are.
    std::string out(text);
    for (char& c : out) c = toLower(c);
    return out;
}

std::string Text::uppercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = toUpper(c);
    return out;
}

int Text::compare(std::string_view a, std::string_view b) {
    // string_view::compare is bytewise, and its sign is reduced to -1, 0 or 1.
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int Text::compareCaseInsensitive(std::string_view a, std::string_view b) {
    // Bytes are compared unsigned after ASCII lowering, and a proper prefix sorts first, so abc
    // comes before ABCD.
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(toLower(a[i]));
        auto y = static_cast<unsigned char>(toLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool Text::equalsCaseInsensitive(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compareCaseInsensitive(a, b) == 0;
}

std::optional<std::size_t> Text::find(std::string_view text, std::string_view needle, std::size_t from) {
    // from equal to the size is allowed, so an empty needle is found at the end.
    if (from > text.size()) return std::nullopt;
    std::size_t at = text.find(needle, from);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

std::optional<std::size_t> Text::findCaseInsensitive(std::string_view text, std::string_view needle, std::size_t from) {
    // Tries each start position in turn; an empty needle matches at from.
    if (from > text.size() || needle.size() > text.size() - from) return std::nullopt;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (equalsCaseInsensitive(text.substr(i, needle.size()), needle)) return i;
    }
    return std::nullopt;
}

bool Text::contains(std::string_view text, std::string_view needle) { return find(text, needle).has_value(); }

bool Text::containsCaseInsensitive(std::string_view text, std::string_view needle) {
    return findCaseInsensitive(text, needle).has_value();
}

std::string Text::replaceAll(std::string_view text, std::string_view target, std::string_view replacement) {
    if (target.empty()) return std::string(text);
    std::string out;
    std::size_t start = 0;
    // Matches are replaced left to right without overlap, and the scan resumes after the matched
    // text. Replacing aa in aaa gives the replacement followed by a.
    while (auto at = find(text, target, start)) {
        out += text.substr(start, *at - start);
        out += replacement;
        start = *at + target.size();
    }
    out += text.substr(start);
    return out;
}

std::string Text::replaceAllCaseInsensitive(std::string_view text, std::string_view target,
                                            std::string_view replacement) {
    if (target.empty()) return std::string(text);
    std::string out;
    std::size_t start = 0;
    // Same scan as replaceAll. The replacement is inserted as given, not recased to match the text
    // it replaces.
    while (auto at = findCaseInsensitive(text, target, start)) {
        out += text.substr(start, *at - start);
        out += replacement;
        start = *at + target.size();
    }
    out += text.substr(start);
    return out;
}

// ---- Formatting ---------------------------------------------------------------------

std::string Text::formatArguments(std::string_view pattern, const FormatArgument* args, std::size_t count) {
    // Walks the pattern once, copying text outside conversions byte by byte. Arguments are taken
    // in order, one for each conversion and one for each '*'.
    std::string out;
    std::size_t next = 0;
    // When the arguments run out, take returns null, and the conversion that asked writes nothing.
    auto take = [&]() -> const FormatArgument* { return next < count ? &args[next++] : nullptr; };
    auto takeInt = [&]() -> std::optional<int> {
        const FormatArgument* a = take();
        if (!a) return std::nullopt;
        bool isUnsigned = false;
        auto v = signedArgument(*a, isUnsigned);
        if (!v) return std::nullopt;
        // A '*' argument that is no number is consumed anyway and leaves the width or precision
        // unset.
        return static_cast<int>(std::clamp<std::int64_t>(*v, INT_MIN, INT_MAX));
    };

    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        std::size_t specStart = i++;
        Spec spec;
        while (i < pattern.size() && inSet("-+ #0", pattern[i])) spec.flags += pattern[i++];
        if (i < pattern.size() && pattern[i] == '*') {
            ++i;
            if (auto w = takeInt()) {
                // A negative '*' width means left justification, as in C. Width is capped at
                // 100000 so a huge value cannot inflate the output without bound.
                if (*w < 0) spec.flags += '-';
                spec.width = static_cast<int>(std::min<std::int64_t>(std::abs(std::int64_t{*w}), 100000));
            }
        } else {
            while (i < pattern.size() && isDigit(pattern[i])) {
                spec.width = std::max(spec.width, 0) * 10 + (pattern[i++] - '0');
                spec.width = std::min(spec.width, 100000);
            }
        }
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            // A lone '.' means precision 0, and a negative '*' precision counts as none.
            spec.precision = 0;
            if (i < pattern.size() && pattern[i] == '*') {
                ++i;
                auto p = takeInt();
                spec.precision = p && *p >= 0 ? std::min(*p, 100000) : -1;
            } else {
                while (i < pattern.size() && isDigit(pattern[i])) {
                    spec.precision = std::min(spec.precision * 10 + (pattern[i++] - '0'), 100000);
                }
            }
        }
        while (i < pattern.size() && inSet("hlqLzjt", pattern[i])) spec.length += pattern[i++];
        // A pattern ending inside a conversion, such as 50%, keeps that tail as written.
        if (i >= pattern.size()) {
            out += pattern.substr(specStart);
            break;
        }
        spec.conversion = pattern[i++];
        switch (spec.conversion) {
        // %% takes no argument and ignores any width given.
        case '%': out += '%'; break;
        case '@':
        case 's':
        case 'S': {
            if (const FormatArgument* a = take()) out += padText(spec, textForm(*a));
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c':
        case 'C': {
            if (const FormatArgument* a = take()) out += formatInteger(spec, *a);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            if (const FormatArgument* a = take()) {
                if (auto d = realArgument(*a)) {
                    // Real conversions go to snprintf with no length modifier, since the value is
                    // always a double. An argument that is no number falls back to its text.
                    out += cFormat(cSpec(spec, "", spec.conversion), *d);
                } else {
                    out += padText(spec, textForm(*a));
                }
            }
            break;
        }
        case 'p': {
            if (const FormatArgument* a = take()) {
                const auto* p = std::get_if<FormatArgument::Pointer>(&a->value());
                // %p prints a Pointer argument in hex; any other kind prints its text form.
                out += padText(spec, p ? pointerText(p->p) : textForm(*a));
            }
            break;
        }
        // Arguments consumed by a '*' inside such a sequence are not given back, so later
        // conversions see the ones after them.
        default:
            // Not a conversion: keep the text as written.
            out += pattern.substr(specStart, i - specStart);
        }
    }
    return out;
}

// ---- Unicode ---------------------------------------------------------------------------

bool Text::isValidUTF8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        // Most of a reply or a page is ASCII: eight bytes at a time while
        // none has its top bit set.
        if (i + 8 <= bytes.size()) {
            std::uint64_t word;
            // memcpy avoids an unaligned load. If any byte of the word has its top bit set, the
            // slow path decodes from the same i.
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        // From here the text is checked one sequence at a time until an aligned run of eight ASCII
        // bytes appears again.
        std::size_t n = decodeOne(bytes, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t Text::decodeUTF8At(std::string_view bytes, std::size_t offset, char32_t& codePoint) {
    // Returns 0 for an invalid sequence and then leaves codePoint unchanged; offset must lie
    // inside bytes.
    return decodeOne(bytes, offset, codePoint);
}

std::optional<std::u32string> Text::decodeUTF8(std::string_view bytes) {
    std::u32string out;
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = decodeOne(bytes, i, cp);
        // One bad sequence fails the whole decode, and nothing partial is returned.
        if (n == 0) return std::nullopt;
        out += cp;
        i += n;
    }
    return out;
}

std::optional<std::string> Text::fromUTF8(const Data& bytes) {
    // The bytes are copied as they are; validity is checked, not repaired.
    std::string text(bytes.begin(), bytes.end());
    if (!isValidUTF8(text)) return std::nullopt;
    return text;
}

Data Text::toData(std::string_view text) { return Data(text.begin(), text.end()); }

std::string Text::encodeUTF8(std::u32string_view codePoints) {
    std::string out;
    // Each code point that UTF-8 cannot hold becomes U+FFFD.
    for (char32_t cp : codePoints) appendUTF8(out, cp);
    return out;
}

std::string Text::encodeUTF8(char32_t codePoint) {
    std::string out;
    appendUTF8(out, codePoint);
    return out;
}

std::size_t Text::utf16Length(std::string_view text) {
    std::size_t units = 0;
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = decodeOne(text, i, cp);
        // An invalid byte counts as one unit, as a single replacement character would.
        if (n == 0) {
            ++units;
            ++i;
            continue;
        }
        // Code points from U+10000 up take a surrogate pair. Example: a followed by U+1F600 counts
        // 1 + 2 = 3.
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

std::string Text::utf16Prefix(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    std::size_t i = 0;
    char32_t cp;
    while (i < text.size()) {
        std::size_t n = decodeOne(text, i, cp);
        std::size_t cost = n == 0 ? 1 : (cp >= 0x10000 ? 2 : 1);
        // Stops before a character whose units would pass the limit, so neither a surrogate pair
        // nor a UTF-8 sequence is split. Example: a then U+1F600 with units 2 gives a.
        if (used + cost > units) break;
        used += cost;
        i += n == 0 ? 1 : n;
    }
    return std::string(text.substr(0, i));
}

std::size_t Text::lastCharacterLength(std::string_view text, std::size_t& units) {
    units = 0;
    if (text.empty()) return 0;
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    // A sequence is at most four bytes: its lead is at most three bytes
    // before the end. A forward reading reaches that lead too (no
    // well-formed sequence covers a byte that is not a continuation), so
    // both readings part the text alike.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && continuation(text[start])) --start;
    char32_t cp = 0;
    // Reaching a continuation byte after backing up means there is no lead within four bytes, so
    // the last byte stands alone. A lead whose sequence does not end exactly at the end is treated
    // the same.
    const std::size_t n = continuation(text[start]) ? 0 : decodeOne(text, start, cp);
    if (n != 0 && start + n == text.size()) {
        // Example: text ending in F0 9F 98 80 backs up three bytes to F0 and decodes four bytes
        // reaching the end, giving length 4 and 2 UTF-16 units.
        units = cp >= 0x10000 ? 2 : 1;
        return n;
    }
    // The last byte belongs to no well-formed sequence: it counts alone.
    units = 1;
    return 1;
}

// ---- Percent escaping -------------------------------------------------------------------

std::string Text::percentEscape(std::string_view text, std::string_view alsoEscape) {
    // Letters, digits and - . _ ~ stay unless listed in alsoEscape. Every other byte, including
    // each byte of a multibyte character, becomes %XX, so a b/é gives a%20b%2F%C3%A9.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isUnreserved(c) && !inSet(alsoEscape, c)) {
            out += c;
        } else {
            appendEscaped(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string Text::percentEscapeLegalURL(std::string_view text, std::string_view alsoEscape,
                                        std::string_view leaveUnescaped) {
    // These marks stay as they are when printable. alsoEscape overrides both this list and
    // leaveUnescaped.
    static constexpr std::string_view kLegalMarks = "-_.!~*'();/?:@&=+$,";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Space, control bytes, DEL and any byte at or above 0x80 fall outside 0x21 to 0x7E
        // whether char is signed or not, so they are always escaped.
        const bool printable = c > 0x20 && c < 0x7F;
        const bool legal = isAlpha(c) || isDigit(c) || inSet(kLegalMarks, c);
        if (!inSet(alsoEscape, c) && printable && (legal || inSet(leaveUnescaped, c))) {
            out += c;
        } else {
            appendEscaped(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::optional<std::string> Text::percentUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Each % needs two hex digits after it: a%2 and %G1 fail, while %41 gives A.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexDigit(text[i + 1]);
        int lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    // The unescaped bytes must form valid UTF-8, so %FF on its own fails.
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

std::optional<std::string> Text::formUnescape(std::string_view text) {
    std::string plus(text);
    // Plus becomes space before unescaping, so an escaped %2B still yields a literal plus.
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return percentUnescape(plus);
}

// ---- Character sets ------------------------------------------------------------------

std::optional<Text::Encoding> Text::encodingForCharsetName(std::string_view name) {
    // Names are compared after trimming blanks and quotes and lowering ASCII, so a quoted "UTF-8"
    // and Latin1 both match. Unknown names give nullopt.
    std::string n = lowercase(trim(name, " \t\"'"));
    static const std::pair<const char*, Encoding> kNames[] = {
        {"utf-8", Encoding::UTF8},
        {"utf8", Encoding::UTF8},
        {"us-ascii", Encoding::ASCII},
        {"ascii", Encoding::ASCII},
        {"us", Encoding::ASCII},
        {"iso646-us", Encoding::ASCII},
        {"ansi_x3.4-1968", Encoding::ASCII},
        {"iso-ir-6", Encoding::ASCII},
        {"iso-8859-1", Encoding::ISOLatin1},
        {"iso8859-1", Encoding::ISOLatin1},
        {"iso_8859-1", Encoding::ISOLatin1},
        {"iso_8859-1:1987", Encoding::ISOLatin1},
        {"latin1", Encoding::ISOLatin1},
        {"latin-1", Encoding::ISOLatin1},
        {"l1", Encoding::ISOLatin1},
        {"iso-ir-100", Encoding::ISOLatin1},
        {"cp819", Encoding::ISOLatin1},
        {"ibm819", Encoding::ISOLatin1},
        {"windows-1252", Encoding::WindowsCP1252},
        {"cp1252", Encoding::WindowsCP1252},
        {"x-cp1252", Encoding::WindowsCP1252},
        {"utf-16", Encoding::UTF16},
        {"utf16", Encoding::UTF16},
        {"utf-16be", Encoding::UTF16BigEndian},
        {"utf-16le", Encoding::UTF16LittleEndian},
        {"utf-32", Encoding::UTF32},
        {"utf32", Encoding::UTF32},
    };
    for (const auto& [known, encoding] : kNames) {
        if (n == known) return encoding;
    }
    return std::nullopt;
}

std::string Text::charsetNameForEncoding(Encoding encoding) {
    // Gives a lowercase name that encodingForCharsetName maps back to the same encoding.
    switch (encoding) {
    case Encoding::ASCII: return "us-ascii";
    case Encoding::UTF8: return "utf-8";
    case Encoding::ISOLatin1: return "iso-8859-1";
    case Encoding::WindowsCP1252: return "windows-1252";
    case Encoding::UTF16: return "utf-16";
    case Encoding::UTF16BigEndian: return "utf-16be";
    case Encoding::UTF16LittleEndian: return "utf-16le";
    case Encoding::UTF32: return "utf-32";
    }
    return "utf-8";
}

std::optional<std::string> Text::decode(const Data& bytes, Encoding encoding) {
    std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // UTF-8 input is checked and copied without going through iconv.
    if (encoding == Encoding::UTF8) {
        if (!isValidUTF8(input)) return std::nullopt;
        return std::string(input);
    }
    const char* from = iconvName(encoding);
    // A byte-order mark decides the order of UTF16 input and is dropped: FE FF keeps big endian,
    // FF FE switches to little endian, and without a mark the bytes are read big endian.
    if (encoding == Encoding::UTF16 && input.size() >= 2) {
        auto b0 = static_cast<unsigned char>(input[0]);
        auto b1 = static_cast<unsigned char>(input[1]);
        if (b0 == 0xFE && b1 == 0xFF) {
            input.remove_prefix(2);
        } else if (b0 == 0xFF && b1 == 0xFE) {
            input.remove_prefix(2);
            from = "UTF-16LE";
        }
    }
    // Output is always UTF-8. A byte sequence that is invalid in the source encoding fails the
    // whole decode.
    return convert("UTF-8", from, input);
}

namespace {

// The iconv name to convert to, and the byte-order mark written first (here,
// so that a character-by-character conversion does not repeat it).
std::pair<const char*, std::string> encodingTarget(Text::Encoding encoding, const char* name) {
    if (encoding == Text::Encoding::UTF16) return {name, "\xFE\xFF"};
    // UTF32 is written as UTF-32BE after the four-byte mark 00 00 FE FF, which fixes the byte
    // order of the output.
    if (encoding == Text::Encoding::UTF32) return {"UTF-32BE", std::string("\0\0\xFE\xFF", 4)};
    return {name, ""};
}

Data withPrefix(const std::string& prefix, const std::string& converted) {
    // The mark comes first, then the converted bytes.
    Data data(prefix.begin(), prefix.end());
    data.insert(data.end(), converted.begin(), converted.end());
    return data;
}

}  // namespace

std::optional<Data> Text::encode(std::string_view text, Encoding encoding, bool lossy) {
    // Invalid UTF-8 input is refused even when lossy is set.
    if (!isValidUTF8(text)) return std::nullopt;
    if (lossy) return encodeLossy(text, encoding);
    const auto [to, prefix] = encodingTarget(encoding, iconvName(encoding));
    std::optional<std::string> converted =
        encoding == Encoding::UTF8 ? std::optional<std::string>(std::string(text)) : convert(to, "UTF-8", text);
    if (!converted) return std::nullopt;
    return withPrefix(prefix, *converted);
}

Data Text::encodeLossy(std::string_view text, Encoding encoding) {
    const auto [to, prefix] = encodingTarget(encoding, iconvName(encoding));
    const bool valid = isValidUTF8(text);
    // Valid text is first converted whole, and the slower per-character path runs only if that
    // fails.
    if (valid && encoding == Encoding::UTF8) return withPrefix(prefix, std::string(text));
    if (valid) {
        if (auto converted = convert(to, "UTF-8", text)) return withPrefix(prefix, *converted);
    }
    // Character by character, with '?' for what the encoding lacks and for
    // each byte that is not part of a UTF-8 character.
    const std::string question = encoding == Encoding::UTF8 ? "?" : convert(to, "UTF-8", "?").value_or("?");
    std::string out;
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = decodeOne(text, i, cp);
        if (n == 0) {
            out += question;
            ++i;
            continue;
        }
        const std::string_view one = text.substr(i, n);
        if (encoding == Encoding::UTF8) {
            out += one;
        } else {
            // Each character is converted on its own; one the encoding lacks becomes the
            // replacement while the rest are kept. Example: héllo to ASCII gives h?llo.
            auto converted = convert(to, "UTF-8", one);
            out += converted ? *converted : question;
        }
        i += n;
    }
    return withPrefix(prefix, out);
}

}  // namespace clipora::platform
