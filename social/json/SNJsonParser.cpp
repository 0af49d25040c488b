/*
 * Parses JSON text into either platform Values or a DocumentBuilder document, using one
 * recursive-descent scanner templated over two sinks that make the nodes. A public call goes
 * through parse, which resets the read position and depth, runs scanValue, then empties the shared
 * stacks and accepts nothing but whitespace after the value. Arrays and objects push their
 * children onto stacks that the parser owns and that every level of nesting shares. Each container
 * remembers the stack size at its start and turns everything above it into one node when it
 * closes. A string stays a view into the input unless it holds a byte that stops a plain run, in
 * which case it is decoded into scratch_. Object keys pass through sortKeys before a dictionary is
 * built, and every failure appends to the error trace and unwinds by returning false.
 */
#include "social/json/SNJsonParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/foundation/Text.h"
#include "social/json/SNJsonScan.h"

namespace clipora {

using platform::Value;

namespace {

// JSON's four whitespace characters: space, tab, LF, CR. VT and FF are not
// whitespace between tokens (no reply or file of ours holds them there).
constexpr std::array<bool, 256> kWhitespace = [] {
    // Value-initialised, so every byte not set below is false; the table is built at compile time.
    std::array<bool, 256> table{};
    for (unsigned char ch : {' ', '\t', '\n', '\r'}) table[ch] = true;
    return table;
}();

// What each one-character escape stands for (0: not one).
constexpr std::array<char, 256> kEscapes = [] {
    // 'u' stays at zero here and is handled apart by scanRestOfEscapedString, so any other byte
    // that maps to zero is an illegal escape.
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

inline bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// A UTF-8 continuation byte has the form 10xxxxxx, so masking its top two bits must leave 0x80:
// 0xA9 & 0xC0 is 0x80, while 0x41 & 0xC0 is 0x40.
inline bool isContinuation(const char* p) { return (static_cast<unsigned char>(*p) & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at the non-ASCII byte p,
// or 0 when it is not one (overlong forms, surrogates and values above
// U+10FFFF are refused).
std::size_t utf8SequenceLength(const char* p, const char* end) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    const auto left = static_cast<std::size_t>(end - p);
    // Below 0xC2 lie the continuation bytes 0x80 to 0xBF, which cannot start a sequence, and 0xC0
    // and 0xC1, which could only give overlong two-byte forms.
    if (b0 < 0xC2) return 0;
    if (b0 < 0xE0) return left >= 2 && isContinuation(p + 1) ? 2 : 0;
    if (b0 < 0xF0) {
        if (left < 3 || !isContinuation(p + 1) || !isContinuation(p + 2)) return 0;
        const auto b1 = static_cast<unsigned char>(p[1]);
        // 0xE0 followed by less than 0xA0 would encode a value below U+0800 in three bytes, an
        // overlong form; 0xED followed by more than 0x9F would land in the surrogates U+D800 to
        // U+DFFF.
        if (b0 == 0xE0 && b1 < 0xA0) return 0;
        if (b0 == 0xED && b1 > 0x9F) return 0;
        return 3;
    }
    if (b0 < 0xF5) {
        if (left < 4 || !isContinuation(p + 1) || !isContinuation(p + 2) || !isContinuation(p + 3)) return 0;
        const auto b1 = static_cast<unsigned char>(p[1]);
        // 0xF0 followed by less than 0x90 is an overlong form below U+10000; 0xF4 followed by more
        // than 0x8F is above U+10FFFF, as is any first byte from 0xF5, which falls through to 0.
        if (b0 == 0xF0 && b1 < 0x90) return 0;
        if (b0 == 0xF4 && b1 > 0x8F) return 0;
        return 4;
    }
    return 0;
}

// Writes the UTF-8 form of cp (at most four bytes) and answers its length.
int hexValue(char ch) {
    // Accepts both letter cases; -1 lets scanHexQuad treat any other byte as a missing digit.
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

// Builds platform Values: scalars at once, and containers from the top of the parser's stack_ and
// entries_, which it cuts back to the container's base once the node is made.
struct SNJsonParser::ValueSink {
    using Node = Value;

    SNJsonParser& parser;

    std::vector<Value>& items() { return parser.stack_; }
    std::vector<std::pair<std::string_view, Value>>& entries() { return parser.entries_; }
    static Value null() { return Value(); }
    static Value boolean(bool b) { return Value(b); }
    static Value integer(std::int64_t i) { return Value(static_cast<long long>(i)); }
    static Value unsignedInteger(std::uint64_t u) { return Value(static_cast<unsigned long long>(u)); }
    static Value real(double d) { return Value(d); }
    static Value string(std::string_view text) { return Value(std::string(text)); }
    Value array(std::size_t base) {
        auto& stack = parser.stack_;
        // The elements from base to the top belong to the array being closed; they are moved into
        // the Array in input order and then cut off, so the enclosing container's children lie on
        // top again.
        Value::Array items(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                           std::make_move_iterator(stack.end()));
        stack.resize(base);
        return Value(std::move(items));
    }
    Value dictionary(std::size_t base, const std::vector<std::uint32_t>& order) {
        auto& entries = parser.entries_;
        // order holds positions relative to base, in ascending key order with duplicates dropped,
        // so it can be shorter than the entries pushed; the entries it does not name are discarded
        // by the resize.
        Value::Dictionary pairs(platform::kSortedUnique, order.size(),
                                [&](std::size_t i) -> auto& { return entries[base + order[i]]; });
        entries.resize(base);
        return Value(std::move(pairs));
    }
};

// Has the same interface as ValueSink, but strings and containers are made through builder_ and
// scalars through static DocumentBuilder calls.
struct SNJsonParser::DocumentSink {
    using Node = platform::DocumentBuilder::Node;

    SNJsonParser& parser;

    std::vector<Node>& items() { return parser.nodes_; }
    std::vector<std::pair<std::string_view, Node>>& entries() { return parser.nodeEntries_; }
    static Node null() { return platform::DocumentBuilder::null(); }
    static Node boolean(bool b) { return platform::DocumentBuilder::boolean(b); }
    static Node integer(std::int64_t i) { return platform::DocumentBuilder::integer(i); }
    static Node unsignedInteger(std::uint64_t u) { return platform::DocumentBuilder::unsignedInteger(u); }
    static Node real(double d) { return platform::DocumentBuilder::real(d); }
    Node string(std::string_view text) { return parser.builder_.string(text); }
    Node array(std::size_t base) {
        auto& stack = parser.nodes_;
        // The builder is given a pointer and a count into nodes_; the resize comes only after it
        // returns with the array node made.
        const Node made = parser.builder_.array(stack.data() + base, stack.size() - base);
        stack.resize(base);
        return made;
    }
    Node dictionary(std::size_t base, const std::vector<std::uint32_t>& order) {
        auto& entries = parser.nodeEntries_;
        const Node made = parser.builder_.dictionary(
            order.size(), [&](std::size_t i) -> const auto& { return entries[base + order[i]]; });
        entries.resize(base);
        return made;
    }
};

// Inline: every key and string value passes here, most of them in the
// first few lines.
inline bool SNJsonParser::scanRestOfString(std::string_view& out) {
    // Most strings hold no escape: they are a piece of the input. The others
    // are put together in a buffer that lives as long as the parser. Either
    // way the caller makes the one string it keeps straight from the text.
    const char* start = c_;
    // skipPlainRun stops at a quote, a backslash, a control byte, any byte from 0x80, or end_.
    // Only a quote lets the string stay a view: for abc" the view is abc and c_ ends past the
    // quote.
    c_ = SNJsonScan::skipPlainRun(c_, end_);
    if (c_ < end_ && *c_ == '"') {
        out = std::string_view(start, static_cast<std::size_t>(c_ - start));
        ++c_;
        return true;
    }
    // The plain run found so far is kept; decoding goes on from where it
    // stopped.
    std::size_t length = 0;
    // start is passed so that the decoder copies the plain prefix as well; length starts at 0
    // because each string reuses scratch_ from its first byte.
    if (!scanRestOfEscapedString(start, length)) return false;
    out = std::string_view(scratch_.data(), length);
    return true;
}

inline char* SNJsonParser::scratchRoom(std::size_t used, std::size_t more) {
    // scratch_ grows at least to double its size, and resize keeps the first used bytes. Example:
    // with size 64, used 60 and more 8, 68 bytes are needed, so it grows to 128.
    if (scratch_.size() - used < more) scratch_.resize(std::max(2 * scratch_.size(), used + more));
    return scratch_.data() + used;
}

void SNJsonParser::skipWhitespace() {
    while (c_ < end_ && kWhitespace[static_cast<unsigned char>(*c_)]) ++c_;
}

bool SNJsonParser::scanIsAtEnd() {
    skipWhitespace();
    return c_ == end_;
}

bool SNJsonParser::enterContainer() {
    // depth_ counts the containers open now. With a limit of 2, "[[1]]" passes, and the third '['
    // of "[[[1]]]" is refused before anything inside it is read.
    if (depth_ + 1 > effectiveMaxDepth()) {
        addErrorWithCodeDescription(kErrorDepth, "Nested too deep");
        return false;
    }
    ++depth_;
    return true;
}

template <class Sink>
bool SNJsonParser::parse(Sink& sink, std::optional<std::string_view> text, typename Sink::Node& out) {
    // Cleared first so that the trace after a call holds only that call's errors; objectWithString
    // may add one more after a parse succeeds.
    clearErrorTrace();
    if (!text) {
        addErrorWithCodeDescription(kErrorNoInput, "Input was 'nil'");
        return false;
    }
    // Reset because a failed parse returns without leaving the containers it entered, so depth_
    // may still be raised from the last call.
    depth_ = 0;
    c_ = text->data();
    end_ = c_ + text->size();
    const bool parsed = scanValue(sink, out);
    // A failure leaves the elements of the arrays and the entries of the
    // objects it was in on the stacks.
    sink.items().clear();
    sink.entries().clear();
    // Dropped only here, after every dictionary whose keys pointed into it has been made.
    escapedKeys_.clear();
    if (!parsed) return false;
    // Only whitespace may follow the value: "1 2" parses 1 and then fails here, unlike inside an
    // array, where the comma may be left out.
    if (!scanIsAtEnd()) {
        addErrorWithCodeDescription(kErrorGarbage, "Garbage after JSON");
        return false;
    }
    return true;
}

std::optional<Value> SNJsonParser::fragmentWithString(std::optional<std::string_view> text) {
    ValueSink sink{*this};
    Value value;
    if (!parse(sink, text, value)) return std::nullopt;
    return value;
}

std::optional<Value> SNJsonParser::objectWithString(std::optional<std::string_view> text) {
    auto value = fragmentWithString(text);
    // The kind is checked after a full parse, so "5" is parsed and then refused. A failed parse is
    // returned as nullopt unchanged, with its own trace.
    if (value && !value->isDictionary() && !value->isArray()) {
        addErrorWithCodeDescription(kErrorNotContainer, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return value;
}

std::optional<platform::Document> SNJsonParser::fragmentDocumentWithString(std::optional<std::string_view> text) {
    DocumentSink sink{*this};
    // The input size goes to start, or 0 when there is no text; parse then reports the missing
    // input itself.
    builder_.start(text ? text->size() : 0);
    DocumentSink::Node root;
    if (!parse(sink, text, root)) {
        // abandon pairs with start on the failing path, and finish pairs with it on success.
        builder_.abandon();
        return std::nullopt;
    }
    return builder_.finish(root);
}

std::optional<platform::Document> SNJsonParser::objectDocumentWithString(std::optional<std::string_view> text) {
    auto document = fragmentDocumentWithString(text);
    if (document && !document->root().isDictionary() && !document->root().isArray()) {
        addErrorWithCodeDescription(kErrorNotContainer, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return document;
}

template <class Sink>
bool SNJsonParser::scanValue(Sink& sink, typename Sink::Node& out) {
    skipWhitespace();
    // Reached for empty or all-whitespace input, and when a container's text ends in whitespace
    // where a value should be.
    if (c_ == end_) {
        addErrorWithCodeDescription(kErrorEndOfInput, "Unexpected end of string");
        return false;
    }
    switch (*c_) {
    case '"': {
        ++c_;
        std::string_view text;
        if (!scanRestOfString(text)) return false;
        out = sink.string(text);
        return true;
    }
    case '{': ++c_; return scanRestOfDictionary(sink, out);
    case '[': ++c_; return scanRestOfArray(sink, out);
    case 't':
        // The node is made before the rest of the literal is checked; on failure it stays in out,
        // but false tells the caller to ignore it. "trUe" fails here, while "truex" passes and is
        // refused by whatever reads next.
        ++c_;
        out = sink.boolean(true);
        return scanLiteral("rue", "Expected 'true'");
    case 'f':
        ++c_;
        out = sink.boolean(false);
        return scanLiteral("alse", "Expected 'false'");
    case 'n':
        ++c_;
        out = sink.null();
        return scanLiteral("ull", "Expected 'null'");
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
    case '9': return scanNumber(sink, out);
    case '+': addErrorWithCodeDescription(kErrorBadNumber, "Leading + disallowed in number"); return false;
    default: addErrorWithCodeDescription(kErrorParse, "Unrecognised leading character"); return false;
    }
}

namespace {
bool consume(const char*& c, const char* end, std::string_view rest) {
    // The length test comes first, so the comparison never reads past end: "nu" at the end of
    // input leaves one byte for "ull" and fails.
    if (static_cast<std::size_t>(end - c) < rest.size() || std::string_view(c, rest.size()) != rest) return false;
    c += rest.size();
    return true;
}
}  // namespace

bool SNJsonParser::scanLiteral(std::string_view rest, const char* error) {
    if (!consume(c_, end_, rest)) {
        addErrorWithCodeDescription(kErrorParse, error);
        return false;
    }
    return true;
}

template <class Sink>
bool SNJsonParser::scanRestOfArray(Sink& sink, typename Sink::Node& out) {
    if (!enterContainer()) return false;
    // The elements gather on the parser's stack of values, shared by every
    // array being parsed, so that each array is allocated once at its size.
    const std::size_t base = sink.items().size();
    for (;;) {
        // Checked before whitespace is skipped. When only whitespace remains, scanValue reports
        // the end, and this array's own error is added after it.
        if (c_ == end_) {
            addErrorWithCodeDescription(kErrorEndOfInput, "End of input while parsing array");
            return false;
        }
        skipWhitespace();
        if (c_ < end_ && *c_ == ']') {
            ++c_;
            // depth_ is lowered only on success; a failure unwinds with it still raised, and parse
            // resets it.
            --depth_;
            out = sink.array(base);
            return true;
        }
        // Not parsed in place: a nested array may move the stack.
        typename Sink::Node item;
        if (!scanValue(sink, item)) {
            // Added on top of the nested error, so a failure deep inside nested arrays leaves one
            // of these per level in the trace.
            addErrorWithCodeDescription(kErrorParse, "Expected value while parsing array");
            return false;
        }
        sink.items().push_back(std::move(item));
        skipWhitespace();
        // The comma is optional: without one, the loop reads the next value, so "[1 2]" gives two
        // elements. A closing bracket right after a comma is refused, and a second comma fails in
        // scanValue.
        if (c_ < end_ && *c_ == ',') {
            ++c_;
            skipWhitespace();
            if (c_ < end_ && *c_ == ']') {
                addErrorWithCodeDescription(kErrorTrailingComma, "Trailing comma disallowed in array");
                return false;
            }
        }
    }
}

template <class Sink>
bool SNJsonParser::scanRestOfDictionary(Sink& sink, typename Sink::Node& out) {
    if (!enterContainer()) return false;
    // Captured before the loop because depth_ is lowered before sortKeys, which must index
    // keyOrders_ by this object's own depth. The top-level object has depth 1 and its child
    // objects depth 2.
    const unsigned depth = depth_;
    // The entries gather on the parser's stack of entries, shared by every
    // object being parsed, so that each dictionary is made once, sorted, at
    // its size.
    auto& entries = sink.entries();
    const std::size_t base = entries.size();
    for (;;) {
        if (c_ == end_) {
            addErrorWithCodeDescription(kErrorEndOfInput, "End of input while parsing object");
            return false;
        }
        skipWhitespace();
        if (c_ < end_ && *c_ == '}') {
            ++c_;
            --depth_;
            // The dictionary is made from the entries above base, in the order sortKeys answers,
            // and the sink then cuts them off.
            out = sink.dictionary(base, sortKeys(depth, entries, base));
            return true;
        }
        std::string_view key;
        // The comma operator steps past the quote only when one is there and then scans the key.
        // Any failure, a bad escape in the key included, adds this error on top of the string's
        // own.
        if (c_ == end_ || *c_ != '"' || (++c_, !scanRestOfString(key))) {
            addErrorWithCodeDescription(kErrorParse, "Object key string expected");
            return false;
        }
        skipWhitespace();
        if (c_ == end_ || *c_ != ':') {
            addErrorWithCodeDescription(kErrorParse, "Expected ':' separating key and value");
            return false;
        }
        ++c_;
        // The entry is made once its value is read, straight from the text
        // for a string value (the commonest). A key waiting in the escape
        // buffer is kept first, as the value would overwrite it.
        if (key.data() == scratch_.data()) key = escapedKeys_.emplace_back(key);
        skipWhitespace();
        // A string value bypasses scanValue so that it becomes a node at once, while its text,
        // possibly in scratch_, is still valid.
        if (c_ < end_ && *c_ == '"') {
            ++c_;
            std::string_view text;
            if (!scanRestOfString(text)) {
                addErrorWithCodeDescription(
                    kErrorParse, platform::Text::format("Object value expected for key: %@", std::string(key)));
                return false;
            }
            entries.emplace_back(key, sink.string(text));
        } else {
            // Parsed aside: a nested object or array may move the stack.
            typename Sink::Node item;
            if (!scanValue(sink, item)) {
                addErrorWithCodeDescription(
                    kErrorParse, platform::Text::format("Object value expected for key: %@", std::string(key)));
                return false;
            }
            entries.emplace_back(key, std::move(item));
        }
        skipWhitespace();
        // As in arrays, the comma between pairs may be missing: {"a":1 "b":2} gives two entries.
        if (c_ < end_ && *c_ == ',') {
            ++c_;
            skipWhitespace();
            if (c_ < end_ && *c_ == '}') {
                addErrorWithCodeDescription(kErrorTrailingComma, "Trailing comma disallowed in object");
                return false;
            }
        }
    }
}

template <class Entries>
const std::vector<std::uint32_t>& SNJsonParser::sortKeys(unsigned depth, const Entries& entries, std::size_t base) {
    const std::size_t count = entries.size() - base;
    const auto keyAt = [&](std::uint32_t i) { return entries[base + i].first; };
    // Grown on the first object reached at a new depth; index 0 is never used, since an object's
    // depth here is at least 1.
    if (keyOrders_.size() <= depth) keyOrders_.resize(depth + 1);
    // The order of the last object at this depth holds when it names as many
    // entries and they ascend strictly in it.
    auto& remembered = keyOrders_[depth];
    if (remembered.size() == count) {
        bool ascending = true;
        // Example: for rows {"id":..,"name":..}, the first leaves remembered as [0,1], and the
        // next is checked with one comparison, "id" < "name", and reuses it. A row with another
        // order or another count is sorted afresh. Strict < also rules out equal keys, so a reused
        // order needs no deduplicating.
        for (std::size_t i = 1; i < count && ascending; ++i) ascending = keyAt(remembered[i - 1]) < keyAt(remembered[i]);
        if (ascending) return remembered;
    }
    order_.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) order_[i] = i;
    // Equal keys stay in input order, and only the last of them is kept.
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) {
        const int compared = keyAt(x).compare(keyAt(y));
        return compared < 0 || (compared == 0 && x < y);
    });
    // Of each run of equal keys, only the last position survives, being the highest index and so
    // the latest in the input. Example: {"a":1,"b":2,"a":3} sorts to [0,2,1] and keeps [2,1].
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 1 < count && keyAt(order_[i]) == keyAt(order_[i + 1])) continue;
        order_[kept++] = order_[i];
    }
    // An order that dropped duplicates is answered from order_ and not remembered, so keyOrders_
    // only holds orders whose keys were all distinct.
    if (kept < count) {
        order_.resize(kept);
        return order_;
    }
    // Swapping stores the new order for the next object at this depth without copying, and leaves
    // the old one in order_ as scratch for the next sort.
    remembered.swap(order_);
    return remembered;
}

bool SNJsonParser::scanRestOfEscapedString(const char* run, std::size_t& length) {
    // The read position is kept in a local while the text is plain and
    // handed back to c_ for every step that reads on its own or fails.
    const char* p = c_;
    for (;;) {
        // The longest plain run, multi-byte characters included, in one step.
        for (;;) {
            p = SNJsonScan::skipPlainRun(p, end_);
            // The inner loop stops only at a quote, a backslash, a control byte or end_. Each byte
            // from 0x80 must start a whole well-formed sequence, which is then passed over as
            // plain text.
            if (p == end_ || static_cast<unsigned char>(*p) < 0x80) break;
            const std::size_t sequence = utf8SequenceLength(p, end_);
            if (sequence == 0) {
                c_ = p;
                addErrorWithCodeDescription(kErrorParse, "Invalid UTF-8 in string");
                return false;
            }
            p += sequence;
        }
        // Room for the run and for the longest character an escape gives.
        const auto runLength = static_cast<std::size_t>(p - run);
        // Four bytes beyond the run are reserved, as no code point up to U+10FFFF takes more in
        // UTF-8. out stays valid through the escape, since nothing before the next scratchRoom
        // resizes scratch_.
        char* out = scratchRoom(length, runLength + 4);
        std::memcpy(out, run, runLength);
        out += runLength;
        length += runLength;
        // c_ is synced here so that every error below reports where the run stopped.
        c_ = p;
        if (p == end_) {
            addErrorWithCodeDescription(kErrorEndOfInput, "Unexpected EOF while parsing string");
            return false;
        }
        const auto ch = static_cast<unsigned char>(*p);
        if (ch == '"') {
            c_ = p + 1;
            return true;
        }
        // Bytes from 0x80 never get here, so any other stop is a control byte below 0x20, such as
        // a raw tab, which must be escaped.
        if (ch != '\\') {
            addErrorWithCodeDescription(kErrorControlCharacter,
                                        platform::Text::format("Unescaped control character '0x%x'", ch));
            return false;
        }
        ++p;
        if (p == end_) {
            c_ = p;
            addErrorWithCodeDescription(kErrorEndOfInput, "Unexpected EOF while parsing string");
            return false;
        }
        const auto escaped = static_cast<unsigned char>(*p++);
        // A simple escape gives exactly one byte, written where the run ended: \n becomes 0x0A.
        if (const char decoded = kEscapes[escaped]) {
            *out = decoded;
            ++length;
        } else if (escaped == 'u') {
            // scanUnicodeChar reads from c_, so the position is handed over and taken back
            // afterwards.
            c_ = p;
            char32_t codePoint = 0;
            if (!scanUnicodeChar(codePoint)) {
                addErrorWithCodeDescription(kErrorUnicode, "Broken unicode character");
                return false;
            }
            p = c_;
            length += platform::Text::writeUTF8(out, codePoint);
        } else {
            c_ = p;
            addErrorWithCodeDescription(kErrorEscape,
                                        platform::Text::format("Illegal escape sequence '0x%x'", escaped));
            return false;
        }
        // The next run starts after the escape, and length carries on, so the next copy lands
        // right after the decoded bytes.
        run = p;
    }
}

bool SNJsonParser::scanUnicodeChar(char32_t& out) {
    char32_t high = 0;
    if (!scanHexQuad(high)) return false;
    if (high >= 0xDC00 && high <= 0xDFFF) {
        addErrorWithCodeDescription(kErrorUnicode, "Invalid high character in surrogate pair");
        return false;
    }
    if (high < 0xD800 || high > 0xDFFF) {
        out = high;
        return true;
    }
    char32_t low = 0;
    if (end_ - c_ < 2 || c_[0] != '\\' || c_[1] != 'u') {
        addErrorWithCodeDescription(kErrorUnicode, "Missing low character in surrogate pair");
        return false;
    }
    c_ += 2;
    if (!scanHexQuad(low)) {
        addErrorWithCodeDescription(kErrorUnicode, "Missing low character in surrogate pair");
        return false;
    }
    if (low < 0xDC00 || low > 0xDFFF) {
        addErrorWithCodeDescription(kErrorUnicode, "Invalid low surrogate char");
        return false;
    }
    out = 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00);
    return true;
}

bool SNJsonParser::scanHexQuad(char32_t& out) {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // The end of input counts as a non-digit, so nothing is read past end_. Example: "00e9"
        // accumulates 0, 0, 0xE and then 0xE9.
        const int digit = c_ < end_ ? hexValue(*c_) : -1;
        if (digit < 0) {
            addErrorWithCodeDescription(kErrorUnicode, "Missing hex digit in quad");
            // Two errors are pushed, and callers add their own on top.
            addErrorWithCodeDescription(kErrorUnicode, "Missing hex quad");
            return false;
        }
        ++c_;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    out = value;
    return true;
}

template <class Sink>
bool SNJsonParser::scanNumber(Sink& sink, typename Sink::Node& out) {
    const char* start = c_;
    // The sign is noted, but start keeps the minus, so the real path below parses it too.
    const bool negative = *c_ == '-';
    if (negative) ++c_;
    const char* digits = c_;
    // A lone 0 may start the integer part only when no digit follows: "0", "0.5" and "0e1" pass,
    // while "01" is refused.
    if (c_ < end_ && *c_ == '0') {
        ++c_;
        if (c_ < end_ && isDigit(*c_)) {
            addErrorWithCodeDescription(kErrorBadNumber, "Leading 0 disallowed in number");
            return false;
        }
    } else if (c_ < end_ && isDigit(*c_)) {
        while (c_ < end_ && isDigit(*c_)) ++c_;
    } else {
        addErrorWithCodeDescription(kErrorBadNumber, "No digits after initial minus");
        return false;
    }
    // digits to digitsEnd is the integer part alone, without sign, fraction or exponent, and the
    // integer paths below read only that.
    const char* digitsEnd = c_;
    bool integral = true;
    if (c_ < end_ && *c_ == '.') {
        integral = false;
        ++c_;
        if (c_ == end_ || !isDigit(*c_)) {
            addErrorWithCodeDescription(kErrorBadNumber, "No digits after decimal point");
            return false;
        }
        while (c_ < end_ && isDigit(*c_)) ++c_;
    }
    if (c_ < end_ && (*c_ == 'e' || *c_ == 'E')) {
        integral = false;
        ++c_;
        if (c_ < end_ && (*c_ == '+' || *c_ == '-')) ++c_;
        if (c_ == end_ || !isDigit(*c_)) {
            addErrorWithCodeDescription(kErrorBadNumber, "No digits after exponent");
            return false;
        }
        while (c_ < end_ && isDigit(*c_)) ++c_;
    }

    if (integral) {
        const auto count = digitsEnd - digits;
        // Eighteen decimal digits stay below 10^18, well inside int64, so this loop cannot
        // overflow. Example: "-42" gives magnitude 42 and the integer -42, and "-0" gives the
        // integer 0.
        if (count <= 18) {
            std::int64_t magnitude = 0;
            for (const char* p = digits; p < digitsEnd; ++p) magnitude = magnitude * 10 + (*p - '0');
            out = sink.integer(negative ? -magnitude : magnitude);
            return true;
        }
        std::uint64_t magnitude = 0;
        // From 19 digits on, from_chars fails with result_out_of_range above UINT64_MAX, and the
        // number falls through to the real path.
        const auto parsed = std::from_chars(digits, digitsEnd, magnitude);
        if (parsed.ec == std::errc() && parsed.ptr == digitsEnd) {
            constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            if (!negative) {
                // Example: 9223372036854775807 stays a signed integer, while 9223372036854775808
                // becomes an unsigned one.
                out = magnitude <= kInt64Max ? sink.integer(static_cast<std::int64_t>(magnitude))
                                             : sink.unsignedInteger(magnitude);
                return true;
            }
            // A negative number may reach INT64_MAX + 1: "-9223372036854775808" gives a magnitude
            // of 2^63, whose negation, cast to int64, is INT64_MIN. A magnitude one larger is read
            // as a real.
            if (magnitude <= kInt64Max + 1) {
                // Two's complement negation of the magnitude, INT64_MIN included.
                out = sink.integer(static_cast<std::int64_t>(0 - magnitude));
                return true;
            }
        }
        // Beyond 64 bits: read as a real below.
    }

    double real = 0;
    // Parsed from start, sign included. This covers fractions, exponents and integers too large
    // for 64 bits; a value such as "1e400", which does not fit a finite double, fails one of the
    // tests below and is refused.
    const auto parsed = std::from_chars(start, c_, real);
    if (parsed.ec != std::errc() || parsed.ptr != c_ || !std::isfinite(real)) {
        addErrorWithCodeDescription(kErrorBadNumber, "Failed creating decimal instance");
        return false;
    }
    out = sink.real(real);
    return true;
}

}  // namespace clipora
