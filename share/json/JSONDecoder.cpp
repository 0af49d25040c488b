#include "share/json/JSONDecoder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/InvalidArgumentException.h"
#include "platform/foundation/Text.h"
#include "share/json/JCArray.h"
#include "share/json/JCDictionary.h"
#include "share/json/JCPool.h"
#include "share/json/JCUTF8.h"
#include "social/json/SNJsonScan.h"

namespace clipora {

namespace {

enum class Token : std::uint8_t {
    End,     // no bytes left (nothing recorded)
    Failed,  // an error was recorded
    Number,
    String,
    OpenBrace,
    CloseBrace,
    OpenBracket,
    CloseBracket,
    Colon,
    Comma,
    True,
    False,
    Null,
};

bool startsValue(Token token) {
    switch (token) {
    case Token::Number:
    case Token::String:
    case Token::OpenBrace:
    case Token::OpenBracket:
    case Token::True:
    case Token::False:
    case Token::Null: return true;
    default: return false;
    }
}

int hexDigit(unsigned char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

bool isDigit(unsigned char ch) { return ch >= '0' && ch <= '9'; }

template <class Word>
Word loadWord(const void* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether the `n` bytes at a and b are equal: a few word loads, the last
// ones overlapping, instead of a call for the short texts keys are.
bool sameBytes(const unsigned char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            if (loadWord<std::uint64_t>(a + i) != loadWord<std::uint64_t>(b + i)) return false;
        }
        return i == n || loadWord<std::uint64_t>(a + n - 8) == loadWord<std::uint64_t>(b + n - 8);
    }
    if (n >= 4) {
        return loadWord<std::uint32_t>(a) == loadWord<std::uint32_t>(b) &&
               loadWord<std::uint32_t>(a + n - 4) == loadWord<std::uint32_t>(b + n - 4);
    }
    if (n >= 2) {
        return loadWord<std::uint16_t>(a) == loadWord<std::uint16_t>(b) &&
               loadWord<std::uint16_t>(a + n - 2) == loadWord<std::uint16_t>(b + n - 2);
    }
    return n == 0 || a[0] == static_cast<unsigned char>(b[0]);
}

// Whether a decoded key stands for itself in the text: the same bytes
// between quotes decode to it when none of them is a quote, a backslash or
// a control character (its bytes from 0x80 are valid UTF-8, being decoded).
bool standsForItself(const JCString* key) {
    for (const char ch : key->view()) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == '"' || byte == '\\') return false;
    }
    return true;
}

constexpr const char* kUnexpectedToken =
    "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', '\"STRING\"', 'NUMBER'.";
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Strings up to this length go through the token cache; longer ones are
// rarely repeated and go straight into the document.
constexpr std::size_t kMaxCachedLength = 64;
constexpr std::size_t kCacheSize = 1024;
// The cache's own pool is replaced (and the cache emptied) once it holds this
// much, so that a long-lived decoder does not grow without end.
constexpr std::size_t kCachePoolLimit = std::size_t{1} << 20;

// The decoded text of a string with escapes. Every write first makes room
// for what it adds and kSlack bytes more, so that a short plain run goes in
// as one block of sixteen bytes instead of a call to copy a few.
class Scratch {
public:
    static constexpr std::size_t kSlack = 16;

    void clear() { out_ = begin_; }
    std::string_view view() const { return {begin_, static_cast<std::size_t>(out_ - begin_)}; }

    void push(char ch) {
        *room(1) = ch;
        ++out_;
    }
    void append(const void* bytes, std::size_t count) {
        std::memcpy(room(count), bytes, count);
        out_ += count;
    }
    // `count` plain bytes of the input at `run`, of which sixteen may be read
    // when `sixteenReadable`.
    void appendRun(const unsigned char* run, std::size_t count, bool sixteenReadable) {
        char* at = room(count);
        if (count <= 16 && sixteenReadable) {
            std::memcpy(at, run, 16);
        } else {
            std::memcpy(at, run, count);
        }
        out_ += count;
    }
    void appendCodePoint(std::uint32_t codePoint) { out_ += platform::Text::writeUTF8(room(4), codePoint); }

private:
    char* room(std::size_t count) {
        if (static_cast<std::size_t>(limit_ - out_) < count + kSlack) grow(count + kSlack);
        return out_;
    }
    [[gnu::noinline]] void grow(std::size_t count) {
        const auto size = static_cast<std::size_t>(out_ - begin_);
        const std::size_t capacity =
            std::max(2 * static_cast<std::size_t>(limit_ - begin_), size + count + std::size_t{4096});
        auto storage = std::make_unique_for_overwrite<char[]>(capacity);
        if (size > 0) std::memcpy(storage.get(), begin_, size);
        storage_ = std::move(storage);
        begin_ = storage_.get();
        out_ = begin_ + size;
        limit_ = begin_ + capacity;
    }

    std::unique_ptr<char[]> storage_;
    char* begin_ = nullptr;
    char* out_ = nullptr;
    char* limit_ = nullptr;
};

}  // namespace

struct JSONDecoder::ParseState {
    struct CacheItem {
        const JCString* string = nullptr;
        std::uint32_t hash = 0;
    };

    unsigned options = 0;
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    const unsigned char* p = nullptr;
    std::size_t line = 1;
    const unsigned char* tokenStart = nullptr;
    std::size_t tokenLine = 1;
    // The value of the last Number token, and the text of the last String
    // token. A string is kept as its pointer and made a value where it is
    // used: a value written in two parts (its kind and its content) and
    // read back whole at once stalled the processor on every string.
    // A number is kept the same way, by its form and content.
    enum class NumberForm : std::uint8_t { Integer, Real, Unsigned };
    NumberForm tokenForm = NumberForm::Integer;
    std::int64_t tokenInteger = 0;
    double tokenReal = 0;
    JCValue tokenValue;  // an unsigned number above INT64_MAX
    const JCString* tokenString = nullptr;

    bool failed = false;
    std::string errorMessage;
    std::size_t errorIndex = 0;
    std::size_t errorLine = 0;

    bool isMutable = false;
    unsigned depth = 0;
    std::shared_ptr<JCPool> pool;
    std::shared_ptr<JCPool> cachePool;
    std::array<CacheItem, kCacheSize> cache{};
    std::array<std::uint8_t, kCacheSize> ages{};
    std::uint32_t random = 1;
    std::vector<JCValue> stack;
    Scratch scratch;
    // The keys of dictionaries finished at each depth, in the order they
    // came: the rows of a reply repeat their keys, and so does each of the
    // few kinds of dictionary found at one depth (an author, a count of
    // likes with its people, a privacy setting). A key is first compared,
    // byte for byte between its quotes, with the key at the same place in
    // a shape of its depth that agrees with every key before it, which
    // spares its hash and the cache's probes; a dictionary whose keys are
    // all a shape's puts its pairs straight into the slots that shape's
    // dictionary gave them. Strings of this parse only (they live in its
    // pool or in the cache's pool it keeps), so the shapes start empty.
    struct KeyShape {
        std::vector<const JCString*> keys;
        std::vector<std::uint32_t> hashes;
        // Each key's slot in a table of the capacity below; empty when a
        // key came twice (the later pair replaced the earlier one).
        std::vector<std::uint32_t> slots;
        std::size_t capacityIndex = 0;
    };
    static constexpr std::size_t kShapesPerDepth = 6;
    static constexpr std::size_t kNoShape = kShapesPerDepth;
    struct DepthShapes {
        std::array<KeyShape, kShapesPerDepth> shapes;
        std::size_t next = 0;  // the shape the next new one replaces
    };
    std::vector<DepthShapes> rowShapes;

    // ---- Errors ---------------------------------------------------------

    // Only the first error of a parse is kept.
    void fail(std::string message, const unsigned char* at, std::size_t atLine) {
        if (failed) return;
        failed = true;
        errorMessage = std::move(message);
        errorIndex = static_cast<std::size_t>(at - begin);
        errorLine = atLine;
    }
    void failHere(std::string message, const unsigned char* at) { fail(std::move(message), at, line); }
    void failAtToken(std::string message) { fail(std::move(message), tokenStart, tokenLine); }

    std::string tokenText() const {
        return std::string(reinterpret_cast<const char*>(tokenStart), static_cast<std::size_t>(p - tokenStart));
    }

    // "Expected a value or a ']', not ':'", from the things allowed here.
    void failExpected(const std::vector<const char*>& allowed) {
        const std::string token = tokenText();
        std::string message;
        if (allowed.size() == 1) {
            message = platform::Text::format("Expected %s, not '%s'", allowed[0], token);
        } else if (allowed.size() == 2) {
            message = platform::Text::format("Expected %s or %s, not '%s'", allowed[0], allowed[1], token);
        } else {
            message =
                platform::Text::format("Expected %s, %s, or %s, not '%s", allowed[0], allowed[1], allowed[2], token);
        }
        failAtToken(std::move(message));
    }

    // ---- White space and line ends --------------------------------------

    // The length of the line end at q (CR LF counts as one), or 0.
    std::size_t lineEndAt(const unsigned char* q) const {
        if (*q == '\n') return 1;
        if (*q == '\r') return q + 1 < end && q[1] == '\n' ? 2 : 1;
        if (options & kParseOptionUnicodeNewlines) {
            if (*q == 0xE2 && end - q >= 3 && q[1] == 0x80 && (q[2] == 0xA8 || q[2] == 0xA9)) return 3;
            if (*q == 0xC2 && end - q >= 2 && q[1] == 0x85) return 2;
        }
        return 0;
    }

    void skipWhiteSpace() {
        // Most tokens follow the last one at once: a printable ASCII byte
        // other than '/' is neither white space, a line end nor a comment.
        if (p == end || (*p > ' ' && *p < 0x80 && *p != '/')) return;
        skipWhiteSpaceRun();
    }

    [[gnu::noinline]] void skipWhiteSpaceRun() {
        while (p < end) {
            const unsigned char ch = *p;
            if (ch == ' ' || ch == '\t') {
                ++p;
                continue;
            }
            if (const std::size_t length = lineEndAt(p)) {
                p += length;
                ++line;
                continue;
            }
            if ((options & kParseOptionComments) && ch == '/' && end - p >= 2) {
                if (p[1] == '*') {
                    // Runs to the next "*/"; one left open ends at the end.
                    p += 2;
                    while (p < end && !(p[0] == '*' && p + 1 < end && p[1] == '/')) {
                        if (const std::size_t length = lineEndAt(p)) {
                            p += length;
                            ++line;
                        } else {
                            ++p;
                        }
                    }
                    if (p < end) p += 2;
                    continue;
                }
                if (p[1] == '/') {
                    p += 2;
                    while (p < end && lineEndAt(p) == 0) ++p;
                    continue;
                }
            }
            return;
        }
    }

    // ---- Tokens ---------------------------------------------------------

    Token readToken() {
        skipWhiteSpace();
        tokenStart = p;
        tokenLine = line;
        if (p == end) return Token::End;
        const auto remaining = end - p;
        switch (*p) {
        case '{': ++p; return Token::OpenBrace;
        case '}': ++p; return Token::CloseBrace;
        case '[': ++p; return Token::OpenBracket;
        case ']': ++p; return Token::CloseBracket;
        case ':': ++p; return Token::Colon;
        case ',': ++p; return Token::Comma;
        // A literal needs one more byte after it (which is not looked at
        // here: it is the next token's business).
        case 't':
            if (remaining >= 5 && std::memcmp(p, "true", 4) == 0) {
                p += 4;
                return Token::True;
            }
            break;
        case 'f':
            if (remaining >= 6 && std::memcmp(p, "false", 5) == 0) {
                p += 5;
                return Token::False;
            }
            break;
        case 'n':
            if (remaining >= 5 && std::memcmp(p, "null", 4) == 0) {
                p += 4;
                return Token::Null;
            }
            break;
        case '"': return readString();
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': return readNumber();
        default: break;
        }
        failHere(kUnexpectedToken, p);
        return Token::Failed;
    }

    Token readNumber() {
        const unsigned char* q = p;
        const auto invalid = [&](const unsigned char* at) {
            failHere("Invalid number.", at);
            return Token::Failed;
        };
        const bool negative = *q == '-';
        if (negative) ++q;
        if (q == end) return invalid(q);
        if (*q == '0') {
            ++q;
        } else if (isDigit(*q)) {
            while (q < end && isDigit(*q)) ++q;
        } else {
            return invalid(q);
        }
        bool isReal = false;
        if (q < end && *q == '.') {
            isReal = true;
            ++q;
            if (q == end || !isDigit(*q)) return invalid(q);
            while (q < end && isDigit(*q)) ++q;
        }
        if (q < end && (*q == 'e' || *q == 'E')) {
            isReal = true;
            ++q;
            if (q < end && (*q == '+' || *q == '-')) ++q;
            if (q == end || !isDigit(*q)) return invalid(q);
            while (q < end && isDigit(*q)) ++q;
        }
        // A number needs a byte after it to be known complete.
        if (q == end) return invalid(q);

        const char* first = reinterpret_cast<const char*>(p);
        const char* last = reinterpret_cast<const char*>(q);
        const std::string_view text(first, static_cast<std::size_t>(last - first));
        const unsigned char* start = p;
        p = q;
        if (isReal || text == "-0") {
            double value = 0;
            const auto result = std::from_chars(first, last, value);
            if (result.ec == std::errc::result_out_of_range) {
                const std::string copy(text);
                const double rounded = std::strtod(copy.c_str(), nullptr);
                failHere(platform::Text::format("The value '%s' could not be represented as a 'double' due to %s.",
                                                copy, rounded == 0 ? "underflow" : "overflow"),
                         start);
                return invalid(start);
            }
            if (result.ec != std::errc() || result.ptr != last) {
                failHere("The conversion function did not consume all of the number tokens characters.", start);
                return invalid(start);
            }
            tokenForm = NumberForm::Real;
            tokenReal = value;
            return Token::Number;
        }
        // Digits accumulate as an unsigned magnitude, with overflow checked.
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (const char* d = first + (negative ? 1 : 0); d < last; ++d) {
            const auto digit = static_cast<std::uint64_t>(*d - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        if (negative) {
            constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (overflow || magnitude > kLimit) {
                failHere(
                    platform::Text::format("The value '%s' exceeded the minimum value that could be represented: %lld.",
                                           text, std::numeric_limits<std::int64_t>::min()),
                    start);
                return invalid(start);
            }
            tokenForm = NumberForm::Integer;
            tokenInteger = static_cast<std::int64_t>(0 - magnitude);
            return Token::Number;
        }
        if (overflow) {
            failHere(
                platform::Text::format("The value '%s' exceeded the maximum value that could be represented: %llu.",
                                       text, std::numeric_limits<std::uint64_t>::max()),
                start);
            return invalid(start);
        }
        if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            tokenForm = NumberForm::Integer;
            tokenInteger = static_cast<std::int64_t>(magnitude);
        } else {
            tokenForm = NumberForm::Unsigned;
            tokenValue = JCValue::unsignedInteger(magnitude);
        }
        return Token::Number;
    }

    // Plain bytes and valid UTF-8 up to the closing quote are taken as they
    // stand; the first escape or UTF-8 fault switches to copying the
    // decoded text into the scratch buffer.
    Token readString() {
        const unsigned char* start = p + 1;
        const unsigned char* q = start;
        const bool loose = options & kParseOptionLooseUnicode;
        bool copying = false;
        for (;;) {
            const unsigned char* run = q;
            q = reinterpret_cast<const unsigned char*>(
                SNJsonScan::skipPlainRun(reinterpret_cast<const char*>(q), reinterpret_cast<const char*>(end)));
            if (copying) scratch.appendRun(run, static_cast<std::size_t>(q - run), end - run >= 16);
            if (q == end) {
                failHere("Invalid string.", q);
                return Token::Failed;
            }
            const unsigned char ch = *q;
            if (ch == '"') {
                p = q + 1;
                return makeString(copying ? scratch.view()
                                          : std::string_view(reinterpret_cast<const char*>(start),
                                                             static_cast<std::size_t>(q - start)));
            }
            if (ch < 0x20) {
                failHere(platform::Text::format("Invalid character < 0x20 found in string: 0x%2.2x.", ch), q);
                return Token::Failed;
            }
            if (!copying) {
                if (ch >= 0x80) {
                    const int length = JCUTF8::sequenceLength(q, end, nullptr);
                    if (length > 0) {
                        q += length;
                        continue;
                    }
                }
                scratch.clear();
                scratch.append(start, static_cast<std::size_t>(q - start));
                copying = true;
            }
            if (ch >= 0x80) {
                const int length = JCUTF8::sequenceLength(q, end, nullptr);
                if (length > 0) {
                    scratch.append(q, static_cast<std::size_t>(length));
                    q += length;
                    continue;
                }
                if (length == JCUTF8::kCutOff) {
                    failHere("End of buffer reached while parsing UTF8 in \"\" string.", q);
                    return Token::Failed;
                }
                if (!loose) {
                    failHere("Illegal UTF8 sequence found in \"\" string.", q);
                    return Token::Failed;
                }
                // Loose: one replacement, then on at the next byte that does
                // not continue the broken sequence.
                scratch.append(kReplacement, 3);
                ++q;
                while (q < end && (*q & 0xC0) == 0x80) ++q;
                continue;
            }
            // A backslash.
            const unsigned char* escape = q;
            if (++q == end) {
                failHere("Invalid string.", q);
                return Token::Failed;
            }
            switch (*q) {
            case '"':
            case '\\':
            case '/': scratch.push(static_cast<char>(*q++)); continue;
            case 'b':
                scratch.push('\b');
                ++q;
                continue;
            case 'f':
                scratch.push('\f');
                ++q;
                continue;
            case 'n':
                scratch.push('\n');
                ++q;
                continue;
            case 'r':
                scratch.push('\r');
                ++q;
                continue;
            case 't':
                scratch.push('\t');
                ++q;
                continue;
            case 'u': break;
            default: failHere("Invalid escape sequence found in \"\" string.", q); return Token::Failed;
            }
            ++q;
            std::uint32_t unit = 0;
            if (!readHexQuad(q, unit)) return Token::Failed;
            std::uint32_t codePoint = unit;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (!(q < end && *q == '\\' && q + 1 < end && q[1] == 'u')) {
                    if (q == end) {
                        failHere("Invalid string.", q);
                        return Token::Failed;
                    }
                    if (!loose) {
                        failHere(
                            "Required a second \\u Unicode escape sequence following a surrogate \\u Unicode escape "
                            "sequence.",
                            q);
                        return Token::Failed;
                    }
                    // Loose: a replacement, and what follows is read as usual.
                    scratch.append(kReplacement, 3);
                    continue;
                }
                q += 2;
                std::uint32_t low = 0;
                if (!readHexQuad(q, low)) return Token::Failed;
                if (low < 0xDC00 || low > 0xDFFF) {
                    if (!illegalEscape(escape, loose)) return Token::Failed;
                    continue;
                }
                codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (!illegalEscape(escape, loose)) return Token::Failed;
                continue;
            }
            if (!JCUTF8::isAllowedCodePoint(codePoint) || codePoint == 0) {
                if (!illegalEscape(escape, loose)) return Token::Failed;
                continue;
            }
            scratch.appendCodePoint(codePoint);
        }
    }

    // Records the fault, or in loose mode writes U+FFFD in its place.
    bool illegalEscape(const unsigned char* escape, bool loose) {
        if (loose) {
            scratch.append(kReplacement, 3);
            return true;
        }
        failHere("Illegal \\u Unicode escape sequence.", escape);
        return false;
    }

    bool readHexQuad(const unsigned char*& q, std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i, ++q) {
            if (q == end) {
                failHere("Invalid string.", q);
                return false;
            }
            const int digit = hexDigit(*q);
            if (digit < 0) {
                failHere(
                    platform::Text::format(
                        "Unexpected character found in \\u Unicode escape sequence.  Found '%c', expected [0-9a-fA-F].",
                        static_cast<char>(*q)),
                    q);
                return false;
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // ---- Token cache ----------------------------------------------------

    std::uint32_t stepRandom() {
        random = (random >> 1) ^ ((random & 1) ? 0x80200003u : 0u);
        return random & (kCacheSize - 1);
    }

    Token makeString(std::string_view text) {
        if (text.empty()) {
            tokenString = JCString::empty();
        } else if (text.size() > kMaxCachedLength) {
            tokenString = JCString::make(*pool, text);
        } else {
            tokenString = cachedString(text);
        }
        return Token::String;
    }

    // The cached string with this text, or a new one that takes a slot whose
    // owner was not seen for a while. Ages double (plus one) on every hit and
    // halve as probes pass over them or the random walk picks them.
    const JCString* cachedString(std::string_view text) {
        // The cache's own public index; the string's keyed hash (the one a
        // dictionary files it by) is worked out if it becomes a key.
        const std::uint32_t hash = JCString::quickHash(text);
        std::size_t index = hash & (kCacheSize - 1);
        std::size_t chosen = kCacheSize;
        for (std::size_t probe = 1; probe <= 4; ++probe) {
            CacheItem& item = cache[index];
            if (!item.string) {
                if (chosen == kCacheSize) chosen = index;
                break;
            }
            if (item.hash == hash && item.string->size() == text.size() &&
                sameBytes(reinterpret_cast<const unsigned char*>(item.string->data()), text.data(), text.size())) {
                ages[index] = static_cast<std::uint8_t>(ages[index] * 2 + 1);
                return item.string;
            }
            if (chosen == kCacheSize) {
                if (ages[index] == 0) {
                    chosen = index;
                } else {
                    ages[index] >>= 1;
                    ages[stepRandom()] >>= 1;
                    ages[stepRandom()] >>= 1;
                }
            }
            index = (hash + (text.size() + 8) * probe) & (kCacheSize - 1);
        }
        if (chosen == kCacheSize) return JCString::make(*pool, text);
        if (cachePool->bytesUsed() > kCachePoolLimit) {
            clearCache();
            pool->keepAlive(cachePool);
        }
        const JCString* string = JCString::make(*cachePool, text);
        cache[chosen] = CacheItem{string, hash};
        ages[chosen] = 0;
        return string;
    }

    void clearCache() {
        cache.fill(CacheItem{});
        ages.fill(0);
        cachePool = std::make_shared<JCPool>(64 * 1024);
    }

    // ---- Building -------------------------------------------------------

    // The value a token starts (containers recursively); false on failure.
    bool buildValue(Token token, JCValue& value) {
        switch (token) {
        case Token::Number: value = numberValue(); return true;
        case Token::String: value = JCValue(tokenString); return true;
        case Token::True: value = JCValue(true); return true;
        case Token::False: value = JCValue(false); return true;
        case Token::Null: value = JCValue(); return true;
        case Token::OpenBracket: return buildArray(value);
        case Token::OpenBrace: return buildDictionary(value);
        default: return false;
        }
    }

    JCValue numberValue() const {
        switch (tokenForm) {
        case NumberForm::Integer: return JCValue(tokenInteger);
        case NumberForm::Real: return JCValue(tokenReal);
        case NumberForm::Unsigned: break;
        }
        return tokenValue;
    }

    // The value a token starts, made in place on the stack (containers
    // recursively); false on failure.
    bool pushValue(Token token) {
        switch (token) {
        case Token::Number:
            switch (tokenForm) {
            case NumberForm::Integer: stack.emplace_back(tokenInteger); return true;
            case NumberForm::Real: stack.emplace_back(tokenReal); return true;
            case NumberForm::Unsigned: stack.push_back(tokenValue); return true;
            }
            return false;
        case Token::String: stack.emplace_back(tokenString); return true;
        case Token::True: stack.emplace_back(true); return true;
        case Token::False: stack.emplace_back(false); return true;
        case Token::Null: stack.emplace_back(); return true;
        case Token::OpenBracket:
        case Token::OpenBrace: {
            JCValue value;
            if (!buildValue(token, value)) return false;
            stack.push_back(value);
            return true;
        }
        default: return false;
        }
    }

    bool enter() {
        if (depth >= kMaxDepth) {
            failAtToken("nesting too deep");
            return false;
        }
        ++depth;
        return true;
    }

    bool abandon(std::size_t base) {
        stack.resize(base);
        --depth;
        return false;
    }

    bool buildArray(JCValue& value) {
        if (!enter()) return false;
        const std::size_t base = stack.size();
        bool valueAllowed = true, commaAllowed = false, closeAllowed = true;
        for (;;) {
            // A comma right after a value, taken without the tokenizer.
            if (commaAllowed && p < end && *p == ',') {
                ++p;
                valueAllowed = true;
                commaAllowed = closeAllowed = false;
                continue;
            }
            const Token token = readToken();
            if (token == Token::End || token == Token::Failed) return abandon(base);
            if (startsValue(token)) {
                if (!valueAllowed) {
                    failAtToken("Unexpected value.");
                    return abandon(base);
                }
                if (!pushValue(token)) return abandon(base);
                valueAllowed = false;
                commaAllowed = closeAllowed = true;
            } else if (token == Token::CloseBracket) {
                if (!closeAllowed) {
                    failAtToken("Unexpected ']'.");
                    return abandon(base);
                }
                const std::size_t count = stack.size() - base;
                auto* objects = pool->allocateArray<JCValue>(count);
                std::uninitialized_copy(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end(), objects);
                value = JCValue(static_cast<const JCArray*>(makeArray(*pool, objects, count, isMutable)));
                stack.resize(base);
                --depth;
                return true;
            } else if (token == Token::Comma) {
                if (!commaAllowed) {
                    failAtToken("Unexpected ','.");
                    return abandon(base);
                }
                valueAllowed = true;
                commaAllowed = closeAllowed = false;
            } else {
                std::vector<const char*> allowed;
                if (valueAllowed) allowed.push_back("a value");
                if (commaAllowed) allowed.push_back("a comma");
                if (closeAllowed) allowed.push_back("a ']'");
                failExpected(allowed);
                return abandon(base);
            }
        }
    }

    // The key `expected` when the text at p (after white space) is exactly
    // it between quotes: the token is then taken without scanning, hashing
    // or looking it up.
    bool readExpectedKey(const JCString* expected) {
        skipWhiteSpace();
        if (expected == nullptr) return false;
        const std::size_t n = expected->size();
        if (static_cast<std::size_t>(end - p) < n + 2 || p[0] != '"' || p[n + 1] != '"' ||
            !sameBytes(p + 1, expected->data(), n))
            return false;
        tokenStart = p;
        tokenLine = line;
        p += n + 2;
        tokenString = expected;
        return true;
    }

    bool buildDictionary(JCValue& value) {
        if (!enter()) return false;
        const std::size_t base = stack.size();
        if (rowShapes.size() <= depth) rowShapes.resize(depth + 1);
        enum class Want { KeyOrClose, Key, Colon, Value, CommaOrClose } want = Want::KeyOrClose;
        bool closeAllowedAtPairStart = true;
        std::size_t pair = 0;  // the pairs begun
        bool asExpected = true;  // every key so far the one at its place in `shape`
        std::size_t shape = kNoShape;
        for (;;) {
            // The bytes that most often follow a key and a value in compact
            // text, taken without the tokenizer.
            if (p < end) {
                if (want == Want::Colon && *p == ':') {
                    ++p;
                    want = Want::Value;
                    continue;
                }
                if (want == Want::CommaOrClose && *p == ',') {
                    ++p;
                    want = Want::Key;
                    continue;
                }
            }
            Token token;
            if (want == Want::Key || want == Want::KeyOrClose) {
                if (asExpected && readShapedKey(base, pair, shape)) {
                    token = Token::String;
                } else {
                    token = readToken();
                    asExpected = false;
                }
            } else {
                token = readToken();
            }
            if (token == Token::End || token == Token::Failed) return abandon(base);
            switch (want) {
            case Want::KeyOrClose:
            case Want::Key:
                if (token == Token::String) {
                    closeAllowedAtPairStart = want == Want::KeyOrClose;
                    stack.emplace_back(tokenString);
                    ++pair;
                    want = Want::Colon;
                } else if (token == Token::CloseBrace && want == Want::KeyOrClose) {
                    value = JCValue(static_cast<const JCDictionary*>(finishDictionary(base, asExpected, shape)));
                    return true;
                } else if (token == Token::CloseBrace) {
                    failAtToken("Unexpected '}'.");
                    return abandon(base);
                } else if (token == Token::Comma) {
                    failAtToken("Unexpected ','.");
                    return abandon(base);
                } else if (want == Want::KeyOrClose) {
                    failExpected({"a \"STRING\"", "a '}'"});
                    return abandon(base);
                } else {
                    failExpected({"a \"STRING\""});
                    return abandon(base);
                }
                break;
            case Want::Colon:
                if (token != Token::Colon) {
                    failAtToken("Expected ':'.");
                    return abandon(base);
                }
                want = Want::Value;
                break;
            case Want::Value: {
                if (!startsValue(token)) {
                    if (closeAllowedAtPairStart) {
                        failExpected({"a value", "a '}'"});
                    } else {
                        failExpected({"a value"});
                    }
                    return abandon(base);
                }
                if (!pushValue(token)) return abandon(base);
                want = Want::CommaOrClose;
                break;
            }
            case Want::CommaOrClose:
                if (token == Token::Comma) {
                    want = Want::Key;
                } else if (token == Token::CloseBrace) {
                    value = JCValue(static_cast<const JCDictionary*>(finishDictionary(base, asExpected, shape)));
                    return true;
                } else if (token == Token::String) {
                    failAtToken("Unexpected string.");
                    return abandon(base);
                } else if (startsValue(token)) {
                    failAtToken("Unexpected value.");
                    return abandon(base);
                } else {
                    failExpected({"a comma", "a '}'"});
                    return abandon(base);
                }
                break;
            }
        }
    }

    // Whether the first `pairs` keys of `shape` are the keys on the stack
    // from `base`.
    bool agreesWith(const KeyShape& shape, std::size_t base, std::size_t pairs) const {
        if (shape.keys.size() < pairs) return false;
        for (std::size_t i = 0; i < pairs; ++i)
            if (shape.keys[i] != stack[base + 2 * i].string()) return false;
        return true;
    }

    // Takes the key at `pair` of `shape`, or of another shape of this depth
    // that agrees with the keys so far (which `shape` then names), when the
    // text holds it next.
    bool readShapedKey(std::size_t base, std::size_t pair, std::size_t& shape) {
        const DepthShapes& here = rowShapes[depth];
        if (shape != kNoShape) {
            const KeyShape& current = here.shapes[shape];
            if (pair < current.keys.size() && readExpectedKey(current.keys[pair])) return true;
        }
        for (std::size_t i = 0; i < kShapesPerDepth; ++i) {
            const KeyShape& other = here.shapes[i];
            if (i == shape || other.keys.size() <= pair || !agreesWith(other, base, pair)) continue;
            if (readExpectedKey(other.keys[pair])) {
                shape = i;
                return true;
            }
        }
        return false;
    }

    // `asExpected`: every key was the one at its place in `shape`.
    JCDictionary* finishDictionary(std::size_t base, bool asExpected, std::size_t shape) {
        const std::size_t pairs = (stack.size() - base) / 2;
        DepthShapes& here = rowShapes[depth];
        if (asExpected && pairs > 0 && (shape == kNoShape || here.shapes[shape].keys.size() != pairs)) {
            // The keys so far were a shorter or longer shape's: one of
            // exactly these keys may be there too.
            shape = kNoShape;
            for (std::size_t i = 0; i < kShapesPerDepth; ++i) {
                if (here.shapes[i].keys.size() == pairs && agreesWith(here.shapes[i], base, pairs)) {
                    shape = i;
                    break;
                }
            }
        }
        std::uint64_t remainderMultiplier = 0;
        if (asExpected && shape != kNoShape && !here.shapes[shape].slots.empty()) {
            const KeyShape& known = here.shapes[shape];
            JCDictionary* dictionary = makeDictionary(*pool, known.capacityIndex, pairs, isMutable, remainderMultiplier);
            for (std::size_t i = 0; i < pairs; ++i)
                placePair(*dictionary, known.slots[i], known.hashes[i], known.keys[i], stack[base + 2 * i + 1]);
            stack.resize(base);
            --depth;
            return dictionary;
        }
        const std::size_t capacityIndex = capacityIndexForPairs(pairs);
        JCDictionary* dictionary = makeDictionary(*pool, capacityIndex, pairs, isMutable, remainderMultiplier);
        // In order, so that a later duplicate key replaces the earlier pair.
        for (std::size_t i = base; i < stack.size(); i += 2) {
            const JCString* key = stack[i].string();
            insertPair(*dictionary, key, stack[i + 1], remainderMultiplier);
        }
        if (!(asExpected && shape != kNoShape)) rememberShape(here, base, pairs, capacityIndex, *dictionary);
        stack.resize(base);
        --depth;
        return dictionary;
    }

    // The keys of a dictionary just made become a shape of its depth, in
    // place of the one least recently made there. Keys whose text does not
    // stand for itself could never be compared raw, so their dictionaries
    // leave the shapes as they are.
    void rememberShape(DepthShapes& here, std::size_t base, std::size_t pairs, std::size_t capacityIndex,
                       const JCDictionary& dictionary) {
        if (pairs == 0) return;
        for (std::size_t i = 0; i < pairs; ++i)
            if (!standsForItself(stack[base + 2 * i].string())) return;
        KeyShape& shape = here.shapes[here.next];
        here.next = (here.next + 1) % kShapesPerDepth;
        shape.keys.clear();
        shape.hashes.clear();
        shape.slots.clear();
        shape.capacityIndex = capacityIndex;
        for (std::size_t i = 0; i < pairs; ++i) {
            const JCString* key = stack[base + 2 * i].string();
            shape.keys.push_back(key);
            shape.hashes.push_back(key->hash());
        }
        if (dictionary.count() != pairs) return;
        for (const JCString* key : shape.keys) shape.slots.push_back(slotOfPair(dictionary, key));
    }

    // ---- One parse ------------------------------------------------------

    std::shared_ptr<JCObject> run(const char* bytes, std::size_t length, bool mutableResult) {
        begin = reinterpret_cast<const unsigned char*>(bytes);
        end = begin + length;
        p = tokenStart = begin;
        line = tokenLine = 1;
        failed = false;
        errorMessage.clear();
        isMutable = mutableResult;
        depth = 0;
        stack.clear();
        for (DepthShapes& here : rowShapes) {
            for (KeyShape& shape : here.shapes) shape.keys.clear();
            here.next = 0;
        }
        // A first block about the size of the text (the pool keeps its
        // blocks below a size it can reuse from the heap; a document takes
        // about four times its text).
        pool = std::make_shared<JCPool>(length + length / 4 + 1024);
        pool->keepAlive(cachePool);

        JCValue root;
        bool built = false;
        if (p < end) {
            const Token token = readToken();
            if (token == Token::End) {
                failHere(kUnexpectedToken, p);
            } else if (token == Token::OpenBracket || token == Token::OpenBrace) {
                built = buildValue(token, root);
            } else if (token != Token::Failed) {
                failAtToken("Expected either '[' or '{'.");
            }
        }
        if (!built) {
            if (p == end) failHere("Reached the end of the buffer.", p);
            failHere("Unable to parse JSON.", p);
        } else if (!(options & kParseOptionPermitTextAfterValidJSON)) {
            skipWhiteSpace();
            if (p != end) {
                failHere(
                    "A valid JSON object was parsed but there were additional non-white-space characters remaining.",
                    p);
                built = false;
            }
        }
        std::shared_ptr<JCPool> document = std::move(pool);
        stack.clear();
        begin = end = p = tokenStart = nullptr;
        if (!built) return nullptr;
        JCObject* object = root.isArray() ? static_cast<JCObject*>(root.mutableArray())
                                          : static_cast<JCObject*>(root.mutableDictionary());
        return std::shared_ptr<JCObject>(std::move(document), object);
    }

    platform::Error error() const {
        platform::Value::Dictionary userInfo;
        userInfo.emplace(std::string(platform::Error::kLocalizedDescriptionKey), platform::Value(errorMessage));
        userInfo.emplace(std::string(kAtIndexKey), platform::Value(static_cast<unsigned long long>(errorIndex)));
        userInfo.emplace(std::string(kLineNumberKey), platform::Value(static_cast<unsigned long long>(errorLine)));
        return platform::Error(std::string(kErrorDomain), kErrorCode, std::move(userInfo));
    }
};

JSONDecoder::JSONDecoder(unsigned parseOptions) : options_(parseOptions) {
    if (parseOptions > kParseOptionValidFlags) throw platform::InvalidArgumentException("Invalid parse options.");
    state_ = std::make_unique<ParseState>();
    state_->options = options_;
    state_->clearCache();
}

JSONDecoder::~JSONDecoder() = default;

std::shared_ptr<JSONDecoder> JSONDecoder::decoderWithParseOptions(unsigned parseOptions) {
    return std::make_shared<JSONDecoder>(parseOptions);
}

void JSONDecoder::clearCache() { state_->clearCache(); }

std::shared_ptr<JCObject> JSONDecoder::parse(const char* bytes, std::size_t length, bool isMutable,
                                             std::optional<platform::Error>* error) {
    if (!state_) throw platform::Exception(platform::Exception::kInternalInconsistencyName, "parseState is NULL.");
    if (bytes == nullptr) throw platform::InvalidArgumentException("The string argument is NULL.");
    auto result = state_->run(bytes, length, isMutable);
    if (error) {
        if (result) {
            error->reset();
        } else {
            *error = state_->error();
        }
    }
    return result;
}

std::shared_ptr<JCObject> JSONDecoder::objectWithUTF8StringLengthError(const char* bytes, std::size_t length,
                                                                       std::optional<platform::Error>* error) {
    return parse(bytes, length, false, error);
}

std::shared_ptr<JCObject> JSONDecoder::mutableObjectWithUTF8StringLengthError(const char* bytes, std::size_t length,
                                                                              std::optional<platform::Error>* error) {
    return parse(bytes, length, true, error);
}

namespace {
// A data object's bytes; an empty one has no pointer of its own.
const char* bytesOf(const platform::Data* data) {
    if (data == nullptr) throw platform::InvalidArgumentException("The jsonData argument is NULL.");
    return data->empty() ? "" : reinterpret_cast<const char*>(data->data());
}
}  // namespace

std::shared_ptr<JCObject> JSONDecoder::objectWithDataError(const platform::Data* data,
                                                           std::optional<platform::Error>* error) {
    const char* bytes = bytesOf(data);
    return parse(bytes, data->size(), false, error);
}

std::shared_ptr<JCObject> JSONDecoder::mutableObjectWithDataError(const platform::Data* data,
                                                                  std::optional<platform::Error>* error) {
    const char* bytes = bytesOf(data);
    return parse(bytes, data->size(), true, error);
}

std::shared_ptr<JCObject> JSONDecoder::objectFromJSONStringWithParseOptionsError(
    std::string_view text, unsigned parseOptions, std::optional<platform::Error>* error) {
    JSONDecoder decoder(parseOptions);
    return decoder.parse(text.empty() ? "" : text.data(), text.size(), false, error);
}

std::shared_ptr<JCObject> JSONDecoder::mutableObjectFromJSONStringWithParseOptionsError(
    std::string_view text, unsigned parseOptions, std::optional<platform::Error>* error) {
    JSONDecoder decoder(parseOptions);
    return decoder.parse(text.empty() ? "" : text.data(), text.size(), true, error);
}

std::shared_ptr<JCObject> JSONDecoder::objectFromJSONDataWithParseOptionsError(const platform::Data& data,
                                                                               unsigned parseOptions,
                                                                               std::optional<platform::Error>* error) {
    JSONDecoder decoder(parseOptions);
    return decoder.objectWithDataError(&data, error);
}

std::shared_ptr<JCObject> JSONDecoder::mutableObjectFromJSONDataWithParseOptionsError(
    const platform::Data& data, unsigned parseOptions, std::optional<platform::Error>* error) {
    JSONDecoder decoder(parseOptions);
    return decoder.mutableObjectWithDataError(&data, error);
}

JCValue JSONDecoder::rootValue(const JCObject& object) {
    if (const auto* array = dynamic_cast<const JCArray*>(&object)) return JCValue(array);
    if (const auto* dictionary = dynamic_cast<const JCDictionary*>(&object)) return JCValue(dictionary);
    return JCValue();
}

JCArray* JSONDecoder::makeArray(JCPool& pool, JCValue* objects, std::size_t count, bool isMutable) {
    return new (pool.allocate(sizeof(JCArray), alignof(JCArray)))
        JCArray(pool, objects, static_cast<std::uint32_t>(count), isMutable);
}

JCDictionary* JSONDecoder::makeDictionary(JCPool& pool, std::size_t capacityIndex, std::size_t pairs, bool isMutable,
                                          std::uint64_t& remainderMultiplier) {
    return JCDictionary::make(pool, capacityIndex, pairs, isMutable, false, &remainderMultiplier);
}

std::size_t JSONDecoder::capacityIndexForPairs(std::size_t pairs) { return JCDictionary::capacityIndexForCount(pairs); }

void JSONDecoder::insertPair(JCDictionary& dictionary, const JCString* key, const JCValue& value,
                             std::uint64_t remainderMultiplier) {
    dictionary.insertNew(key->hash(), key, value, remainderMultiplier);
}

void JSONDecoder::placePair(JCDictionary& dictionary, std::uint32_t slot, std::uint32_t hash, const JCString* key,
                            const JCValue& value) {
    dictionary.placeAt(slot, hash, key, value);
}

std::uint32_t JSONDecoder::slotOfPair(const JCDictionary& dictionary, const JCString* key) {
    return dictionary.slotOfKeyObject(key);
}

}  // namespace clipora
