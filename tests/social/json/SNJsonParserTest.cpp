/*
 * Exercises SNJsonParser through its value forms and its document forms, which must either give
 * the same value or refuse with the same trace. A failing call leaves an error trace with the
 * innermost error first, and each error carries the one before it as its underlying error.
 * Table-driven cases compare whole traces as code and description pairs. One test reuses a single
 * parser across many texts to show that the state it keeps between objects never changes a result.
 * The depth tests cover both the caller's limit and kHardMaxDepth.
 */
#include "social/json/SNJsonParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clipora {
namespace {

using platform::Value;

// One error of a trace: code and localized description.
using TraceEntry = std::pair<std::int64_t, std::string>;

// Flattens a parser's or writer's trace into code and description pairs, so a whole trace can be
// compared at once; it also checks each error's domain along the way.
std::vector<TraceEntry> traceOf(const SNJsonBase& codec) {
    std::vector<TraceEntry> entries;
    for (const auto& error : codec.errorTrace()) {
        EXPECT_EQ(error.domain(), "org.wendrel.JSON.ErrorDomain");
        entries.emplace_back(error.code(), error.localizedDescription());
    }
    return entries;
}

// nested(3) gives "[[[]]]": levels opening brackets followed by as many closing ones, so the text
// is nested exactly levels deep.
std::string nested(std::size_t levels, char open = '[', char close = ']') {
    return std::string(levels, open) + std::string(levels, close);
}

struct ValidCase {
    std::string text;
    Value expected;
};

TEST(SNJsonParserTest, ParsesValidTexts) {
    // Integers up to the unsigned 64-bit maximum stay integers, while one past it, or one below
    // the signed minimum, becomes a double. "-0" gives the integer 0, and a duplicate key keeps
    // its later value.
    const std::vector<ValidCase> cases = {
        {" \t\n\r{} \r\n", Value::makeDictionary()},
        {"[]", Value::makeArray()},
        {"[1,2]", Value::makeArray({1, 2})},
        // Commas between elements and pairs may be left out.
        {"[1 2]", Value::makeArray({1, 2})},
        {"[truefalse]", Value::makeArray({true, false})},
        {R"({"a":1 "b":"x"})", Value::makeDictionary({{"a", 1}, {"b", "x"}})},
        {R"({"a":1,"a":2})", Value::makeDictionary({{"a", 2}})},
        {R"({ "k" : [ null , { } ] })",
         Value::makeDictionary({{"k", Value::makeArray({Value(), Value::makeDictionary()})}})},
        {"true", Value(true)},
        {"false", Value(false)},
        {"null", Value()},
        {"0", Value(0)},
        {"-0", Value(0)},
        {"123", Value(123)},
        {"-45", Value(-45)},
        {"9223372036854775807", Value(std::numeric_limits<long long>::max())},
        {"-9223372036854775808", Value(std::numeric_limits<long long>::min())},
        {"18446744073709551615", Value(std::numeric_limits<unsigned long long>::max())},
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-9223372036854775809", Value(-9223372036854775809.0)},
        {"1.5", Value(1.5)},
        {"0.1", Value(0.1)},
        {"1e2", Value(100.0)},
        {"-1.25E-2", Value(-0.0125)},
        {"2E+3", Value(2000.0)},
        {R"("")", Value("")},
        {R"("plain text")", Value("plain text")},
        // Around the length a document keeps inside a value.
        {R"({"fourteen bytes":"12345678901234","fifteen bytes!!":"123456789012345"})",
         Value::makeDictionary({{"fourteen bytes", "12345678901234"}, {"fifteen bytes!!", "123456789012345"}})},
        {R"("\"\\\/\b\f\n\r\t")", Value("\"\\/\b\f\n\r\t")},
        {R"("caf\u00e9 \u20AC")", Value("caf\xC3\xA9 \xE2\x82\xAC")},
        {"\"h\xC3\xA9llo \xF0\x9F\x98\x80\"", Value("h\xC3\xA9llo \xF0\x9F\x98\x80")},
        // A surrogate pair is one supplementary character.
        {R"("\uD83D\uDE00")", Value("\xF0\x9F\x98\x80")},
        {R"("\ud83d\udfff")", Value("\xF0\x9F\x9F\xBF")},
        {R"("a\u0000b")", Value(std::string("a\0b", 3))},
    };
    // A fresh parser per case keeps each case independent of the ones before it.
    for (const auto& c : cases) {
        SNJsonParser parser;
        // fragmentWithString accepts any top-level value, so bare scalars pass as well as
        // containers.
        const auto value = parser.fragmentWithString(c.text);
        // On failure, the message prints the outermost error, which is the last trace entry.
        ASSERT_TRUE(value.has_value()) << c.text << ": " << parser.errorTrace().back().description();
        EXPECT_EQ(*value, c.expected) << c.text << " gave " << value->description();
        // A success leaves an empty trace and brings the depth counter back to 0, so every level
        // opened was closed again.
        EXPECT_TRUE(parser.errorTrace().empty());
        EXPECT_EQ(parser.depth(), 0u);
        // A document holds the same value.
        const auto document = parser.fragmentDocumentWithString(c.text);
        ASSERT_TRUE(document.has_value()) << c.text;
        EXPECT_EQ(document->root().toValue(), c.expected) << c.text;
        EXPECT_TRUE(parser.errorTrace().empty());
    }
}

TEST(SNJsonParserTest, IntegersStayExactAndRealsStayReal) {
    SNJsonParser parser;
    // 12345678901234567 is above 2^53, where a double can no longer hold every integer, so an
    // exact result shows the value never passed through a double.
    auto big = parser.fragmentWithString("12345678901234567");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->integer(), 12345678901234567);
    // A fraction whose digits are zero still gives a real, not the integer 2.
    auto real = parser.fragmentWithString("2.0");
    ASSERT_TRUE(real);
    EXPECT_TRUE(real->isReal());
    // Above the signed maximum, the value must be held as unsigned.
    auto unsignedMax = parser.fragmentWithString("18446744073709551615");
    ASSERT_TRUE(unsignedMax);
    EXPECT_TRUE(unsignedMax->isUnsignedInteger());
}

// Whether every dictionary in `value` is one flat block, as a parse makes
// them (no entry in the level for later inserts).
bool allFlat(const Value& value) {
    // Scalars count as flat; a container is flat only if every item below it is flat too.
    if (const auto* dictionary = value.dictionary()) {
        if (dictionary->treeEntries() != 0 || dictionary->flatEntries() != dictionary->size()) return false;
        for (const auto& [key, item] : *dictionary) {
            if (!allFlat(item)) return false;
        }
    } else if (const auto* array = value.array()) {
        for (const auto& item : *array) {
            if (!allFlat(item)) return false;
        }
    }
    return true;
}

// A parser keeps state from one object to the next (where the last object's
// keys went) and from one call to the next: whatever came before, each text
// gives the dictionaries it spells, later duplicates winning.
TEST(SNJsonParserTest, ObjectsParseAloneWhateverCameBefore) {
    const std::vector<ValidCase> cases = {
        {R"([{"id":1,"name":"a","tags":[{"w":1,"h":2},{"w":3,"h":4}]},{"id":2,"name":"b","tags":[]}])",
         Value::makeArray(
             {Value::makeDictionary({{"id", 1},
                                     {"name", "a"},
                                     {"tags", Value::makeArray({Value::makeDictionary({{"w", 1}, {"h", 2}}),
                                                                Value::makeDictionary({{"w", 3}, {"h", 4}})})}}),
              Value::makeDictionary({{"id", 2}, {"name", "b"}, {"tags", Value::makeArray()}})})},
        // The same keys in another order, one left out, one added.
        {R"([{"name":"c","id":3},{"id":4},{"zz":0,"id":5,"aa":"x","name":"d"}])",
         Value::makeArray({Value::makeDictionary({{"id", 3}, {"name", "c"}}), Value::makeDictionary({{"id", 4}}),
                           Value::makeDictionary({{"aa", "x"}, {"id", 5}, {"name", "d"}, {"zz", 0}})})},
        // Duplicates, also of a string value and after the order was learnt.
        {R"([{"id":1,"id":"one","name":"e"},{"id":1,"name":"f","id":"two"},{"id":1,"name":"g"}])",
         Value::makeArray({Value::makeDictionary({{"id", "one"}, {"name", "e"}}),
                           Value::makeDictionary({{"id", "two"}, {"name", "f"}}),
                           Value::makeDictionary({{"id", 1}, {"name", "g"}})})},
        // As many keys as the last object at that depth, but others.
        {R"([{"a":1,"b":2},{"c":3,"b":4},{"b":5,"a":6},{"a":7,"a":8}])",
         Value::makeArray({Value::makeDictionary({{"a", 1}, {"b", 2}}), Value::makeDictionary({{"b", 4}, {"c", 3}}),
                           Value::makeDictionary({{"a", 6}, {"b", 5}}), Value::makeDictionary({{"a", 8}})})},
        // Escaped keys before escaped and plain string values.
        {R"({"k\u00e9y":"v\nw","caf\u00e9":"plain","\"q\"":{"\/":"\/"}})",
         Value::makeDictionary(
             {{"k\xC3\xA9y", "v\nw"}, {"caf\xC3\xA9", "plain"}, {"\"q\"", Value::makeDictionary({{"/", "/"}})}})},
        // A failure in the middle of an object leaves nothing behind.
        {R"([{"id":1,"name":)", Value()},
        {R"([{"id":6,"name":"h"},{"name":"i","id":7}])",
         Value::makeArray(
             {Value::makeDictionary({{"id", 6}, {"name", "h"}}), Value::makeDictionary({{"id", 7}, {"name", "i"}})})},
    };
    // One parser serves all texts in both rounds, so the second round meets every key order the
    // first round left behind.
    SNJsonParser reused;
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            // A fresh parser gives the reference result, including whether the text should parse
            // at all.
            SNJsonParser fresh;
            const auto alone = fresh.fragmentWithString(c.text);
            const auto after = reused.fragmentWithString(c.text);
            ASSERT_EQ(after.has_value(), alone.has_value()) << c.text;
            // Failing texts, such as the one ending mid-object, are compared only on whether they
            // fail, so their expected Value() is never read.
            if (!alone) continue;
            EXPECT_EQ(*alone, c.expected) << c.text << " gave " << alone->description();
            EXPECT_EQ(*after, c.expected) << c.text << " gave " << after->description();
            // Parsed dictionaries must be flat no matter what the reused parser kept.
            EXPECT_TRUE(allFlat(*alone)) << c.text;
            EXPECT_TRUE(allFlat(*after)) << c.text;
            // A document made by the same parser, keys it met before included.
            const auto document = reused.fragmentDocumentWithString(c.text);
            ASSERT_TRUE(document.has_value()) << c.text;
            EXPECT_EQ(document->root().toValue(), c.expected) << c.text;
        }
    }
}

// objectForm chooses objectWithString over fragmentWithString, and the same choice applies to the
// document forms.
struct InvalidCase {
    std::optional<std::string> text;
    bool objectForm;
    std::vector<TraceEntry> trace;  // innermost first
};

TEST(SNJsonParserTest, RejectsInvalidTextsWithTheirErrorTrace) {
    const std::string expectedValue = "Expected value while parsing array";
    // A bare number or string fails only in the object form. An error inside an array gains an
    // outer "Expected value while parsing array" entry, and an error inside an object gains an
    // entry that names the key or asks for a key string.
    const std::vector<InvalidCase> cases = {
        {std::nullopt, false, {{12, "Input was 'nil'"}}},
        {"", false, {{11, "Unexpected end of string"}}},
        {"   ", false, {{11, "Unexpected end of string"}}},
        {"[1,2,]", false, {{9, "Trailing comma disallowed in array"}}},
        {R"({"a":1, })", false, {{9, "Trailing comma disallowed in object"}}},
        {"01", false, {{2, "Leading 0 disallowed in number"}}},
        {"[-01]", false, {{2, "Leading 0 disallowed in number"}, {3, expectedValue}}},
        {"-", false, {{2, "No digits after initial minus"}}},
        {"-x", false, {{2, "No digits after initial minus"}}},
        {"1.", false, {{2, "No digits after decimal point"}}},
        {"1.e5", false, {{2, "No digits after decimal point"}}},
        {"1e", false, {{2, "No digits after exponent"}}},
        {"1e+", false, {{2, "No digits after exponent"}}},
        {"+1", false, {{2, "Leading + disallowed in number"}}},
        {"1e400", false, {{2, "Failed creating decimal instance"}}},
        {".5", false, {{3, "Unrecognised leading character"}}},
        {"'a'", false, {{3, "Unrecognised leading character"}}},
        {"[tru]", false, {{3, "Expected 'true'"}, {3, expectedValue}}},
        {"fals", false, {{3, "Expected 'false'"}}},
        {"nul", false, {{3, "Expected 'null'"}}},
        {"{} x", false, {{10, "Garbage after JSON"}}},
        {"[1]]", false, {{10, "Garbage after JSON"}}},
        {R"("text")", true, {{4, "Valid fragment, but not JSON"}}},
        {"42", true, {{4, "Valid fragment, but not JSON"}}},
        {"[", false, {{11, "End of input while parsing array"}}},
        {"[1", false, {{11, "End of input while parsing array"}}},
        {"[1, ", false, {{11, "End of input while parsing array"}}},
        {"[ ", false, {{11, "Unexpected end of string"}, {3, expectedValue}}},
        {"{", false, {{11, "End of input while parsing object"}}},
        {R"({"a":1)", false, {{11, "End of input while parsing object"}}},
        {R"({"a)", false, {{11, "Unexpected EOF while parsing string"}, {3, "Object key string expected"}}},
        {"{1:2}", false, {{3, "Object key string expected"}}},
        {R"({"a" 1})", false, {{3, "Expected ':' separating key and value"}}},
        {R"({"a":})", false, {{3, "Unrecognised leading character"}, {3, "Object value expected for key: a"}}},
        {R"("abc)", false, {{11, "Unexpected EOF while parsing string"}}},
        {"\"abc\\", false, {{11, "Unexpected EOF while parsing string"}}},
        {"\"a\tb\"", false, {{5, "Unescaped control character '0x9'"}}},
        {"\"a\x1f\"", false, {{5, "Unescaped control character '0x1f'"}}},
        {R"("\x")", false, {{8, "Illegal escape sequence '0x78'"}}},
        {R"({"k":"\x"})", false, {{8, "Illegal escape sequence '0x78'"}, {3, "Object value expected for key: k"}}},
        {R"(["\uDC00"])",
         false,
         {{6, "Invalid high character in surrogate pair"}, {6, "Broken unicode character"}, {3, expectedValue}}},
        {R"("\uD800x")", false, {{6, "Missing low character in surrogate pair"}, {6, "Broken unicode character"}}},
        {R"("\uD800\u0041")", false, {{6, "Invalid low surrogate char"}, {6, "Broken unicode character"}}},
        {R"("\u12G4")",
         false,
         {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, "Broken unicode character"}}},
        {R"("\u12)",
         false,
         {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, "Broken unicode character"}}},
        // Bytes that are not UTF-8 cannot become a text.
        {"[\"\xFF\"]", false, {{3, "Invalid UTF-8 in string"}, {3, expectedValue}}},
        {"\"\xC3\"", false, {{3, "Invalid UTF-8 in string"}}},
        {"\"\xED\xA0\x80\"", false, {{3, "Invalid UTF-8 in string"}}},
        // The whole input counts, embedded zero bytes included.
        {std::string("{}\0garbage", 10), false, {{10, "Garbage after JSON"}}},
        // Only space, tab, LF and CR are whitespace between tokens.
        {"\v{}", false, {{3, "Unrecognised leading character"}}},
        {"\f[]", false, {{3, "Unrecognised leading character"}}},
        {"{}\v", false, {{10, "Garbage after JSON"}}},
        {"[1\f]", false, {{3, "Unrecognised leading character"}, {3, expectedValue}}},
        {"{\"a\":\v1}", false, {{3, "Unrecognised leading character"}, {3, "Object value expected for key: a"}}},
        {std::string("[\0]", 3), false, {{3, "Unrecognised leading character"}, {3, expectedValue}}},
        {std::string("[\"a\0b\"]", 7), false, {{5, "Unescaped control character '0x0'"}, {3, expectedValue}}},
    };
    // A fresh parser per case means each trace holds only that case's errors.
    for (const auto& c : cases) {
        SNJsonParser parser;
        const auto value = c.objectForm ? parser.objectWithString(c.text) : parser.fragmentWithString(c.text);
        // nullopt is labelled "(nil)" in failure messages.
        const std::string label = c.text ? *c.text : std::string("(nil)");
        EXPECT_FALSE(value.has_value()) << label;
        EXPECT_EQ(traceOf(parser), c.trace) << label;
        // A document is refused alike.
        const auto document =
            c.objectForm ? parser.objectDocumentWithString(c.text) : parser.fragmentDocumentWithString(c.text);
        EXPECT_FALSE(document.has_value()) << label;
        EXPECT_EQ(traceOf(parser), c.trace) << label;
    }
}

TEST(SNJsonParserTest, EachErrorCarriesThePreviousOneAsUnderlyingError) {
    SNJsonParser parser;
    // The escape error sits in an array inside an object, which gives three errors with the
    // innermost at index 0.
    ASSERT_FALSE(parser.objectWithString(R"({"k":["\x"]})"));
    const auto& trace = parser.errorTrace();
    ASSERT_EQ(trace.size(), 3u);
    // The innermost error has no cause.
    EXPECT_EQ(trace[0].underlyingError(), nullptr);
    ASSERT_NE(trace[2].underlyingError(), nullptr);
    // Each later entry's underlying error equals the entry just before it.
    EXPECT_EQ(*trace[2].underlyingError(), trace[1]);
    ASSERT_NE(trace[1].underlyingError(), nullptr);
    EXPECT_EQ(trace[1].underlyingError()->code(), 8);
}

TEST(SNJsonParserTest, TheNextCallClearsTheTrace) {
    SNJsonParser parser;
    ASSERT_FALSE(parser.objectWithString("[1,]"));
    ASSERT_FALSE(parser.errorTrace().empty());
    // On the parser itself, a success empties the trace, whereas the SNJSON facade keeps the last
    // failure's trace after a success.
    ASSERT_TRUE(parser.objectWithString("[1]"));
    EXPECT_TRUE(parser.errorTrace().empty());
}

TEST(SNJsonParserTest, NestingLimitDefaultsTo512) {
    SNJsonParser parser;
    EXPECT_EQ(parser.maxDepth(), 512u);
    // 512 levels equals the default limit and is accepted.
    EXPECT_TRUE(parser.objectWithString(nested(512)));

    ASSERT_FALSE(parser.objectWithString(nested(513)));
    const auto trace = traceOf(parser);
    // 513 entries: the nesting error at the innermost level, plus one array error for each of the
    // 512 arrays already opened.
    ASSERT_EQ(trace.size(), 513u);
    EXPECT_EQ(trace.front(), TraceEntry(7, "Nested too deep"));
    EXPECT_EQ(trace.back(), TraceEntry(3, "Expected value while parsing array"));

    // objects(2) gives {"a":{"a":1}}, that is, levels dictionaries nested under key "a" with 1 at
    // the centre.
    const auto objects = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
        return text + "1" + std::string(levels, '}');
    };
    EXPECT_TRUE(parser.objectWithString(objects(512)));
    ASSERT_FALSE(parser.objectWithString(objects(513)));
    EXPECT_EQ(traceOf(parser).front(), TraceEntry(7, "Nested too deep"));
    // With nested objects, the outermost error names the key whose value failed.
    EXPECT_EQ(traceOf(parser).back(), TraceEntry(3, "Object value expected for key: a"));

    // With a limit of 3, "[[[]]]" (three levels) passes and four levels fail.
    parser.setMaxDepth(3);
    EXPECT_TRUE(parser.objectWithString("[[[]]]"));
    EXPECT_FALSE(parser.objectWithString("[[[[]]]]"));
}

TEST(SNJsonParserTest, DeepInputCannotExhaustTheStack) {
    // Without a limit of the caller's own, nesting is still capped.
    SNJsonParser parser;
    // A limit of 0 turns off the caller's limit, but kHardMaxDepth still applies.
    parser.setMaxDepth(0);
    EXPECT_TRUE(parser.objectWithString(nested(1000)));
    // Exactly kHardMaxDepth levels pass, and one more fails.
    EXPECT_TRUE(parser.objectWithString(nested(SNJsonBase::kHardMaxDepth)));
    EXPECT_FALSE(parser.objectWithString(nested(SNJsonBase::kHardMaxDepth + 1)));

    // Even with a caller limit of 1000000, above the text's 100000 levels, the trace must begin
    // with the nesting error, so the hard cap stops the parse before the missing closing brackets
    // are reached.
    const std::string hostile(100000, '[');
    for (unsigned maxDepth : {0u, 512u, 1000000u}) {
        parser.setMaxDepth(maxDepth);
        ASSERT_FALSE(parser.objectWithString(hostile));
        EXPECT_EQ(traceOf(parser).front(), TraceEntry(7, "Nested too deep")) << maxDepth;
        // The document path is held to the same caps.
        ASSERT_FALSE(parser.objectDocumentWithString(hostile));
        EXPECT_EQ(traceOf(parser).front(), TraceEntry(7, "Nested too deep")) << maxDepth;
    }
}

}  // namespace
}  // namespace clipora
