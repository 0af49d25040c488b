/*
 * Checks JSONDecoder on invalid and valid texts, including the exact message, byte index and line
 * of each failure and the effect of each option bit. Further tests cover a reused decoder's key
 * cache across rows and parses, and shared key objects that stay valid after the cache is cleared.
 * They also cover documents outliving their decoder, mutable versus frozen results, the nesting
 * limit, and misuse that throws. JCSerializer writes decoded rows back to text so that comparisons
 * also see key slot order.
 */
#include "share/json/JSONDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/Exception.h"
#include "share/json/JCArray.h"
#include "share/json/JCDictionary.h"
#include "share/json/JCSerializer.h"

namespace clipora {
namespace {

using platform::Value;

// Details of a failed decode: its description, zero-based byte offset and one-based line.
struct Failure {
    std::string message;
    std::uint64_t index;
    std::uint64_t line;
};

// The error a text fails with, or nothing when it decodes.
std::optional<Failure> failureOf(std::string_view text, unsigned options = 0) {
    // A fresh decoder per call, so no cache from an earlier text plays a part.
    JSONDecoder decoder(options);
    std::optional<platform::Error> error;
    const auto object = decoder.objectWithUTF8StringLengthError(text.data(), text.size(), &error);
    // Exactly one of a result and an error must come back.
    EXPECT_EQ(object == nullptr, error.has_value()) << text;
    if (!error) return std::nullopt;
    EXPECT_EQ(error->domain(), "JCErrorDomain");
    EXPECT_EQ(error->code(), -1);
    // A missing or non-unsigned entry becomes 999999, which no table case expects, so the
    // comparison fails.
    const auto index = error->userInfo().at("JCAtIndexKey").unsignedInteger();
    const auto line = error->userInfo().at("JCLineNumberKey").unsignedInteger();
    return Failure{error->localizedDescription(), index.value_or(999999), line.value_or(999999)};
}

// Decodes with the static entry point and converts to a platform value; a failure yields a string
// that will not match.
Value decodedValue(std::string_view text, unsigned options = 0) {
    const auto object = JSONDecoder::objectFromJSONStringWithParseOptionsError(text, options);
    EXPECT_TRUE(object) << text;
    return object ? object->toValue() : Value("<failed>");
}

// The given number of opening brackets, then as many closing ones: nested(2) is [[]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct InvalidCase {
    std::string text;
    unsigned options;
    std::string message;
    std::uint64_t index;
    std::uint64_t line;
};

TEST(JSONDecoderTest, RefusesInvalidTextsWithMessageIndexAndLine) {
    const std::string unexpected =
        "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', '\"STRING\"', 'NUMBER'.";
    const std::vector<InvalidCase> cases = {
        {"", 0, "Reached the end of the buffer.", 0, 1},
        {"  \n ", 0, unexpected, 4, 2},
        {"1 ", 0, "Expected either '[' or '{'.", 0, 1},
        {"\"a\" ", 0, "Expected either '[' or '{'.", 0, 1},
        {"null ", 0, "Expected either '[' or '{'.", 0, 1},
        {"[1,", 0, "Reached the end of the buffer.", 3, 1},
        {"[1", 0, "Invalid number.", 2, 1},
        {"[1,]", 0, "Unexpected ']'.", 3, 1},
        {"[1 2]", 0, "Unexpected value.", 3, 1},
        {"[1:2]", 0, "Expected a comma or a ']', not ':'", 2, 1},
        {"[:]", 0, "Expected a value or a ']', not ':'", 1, 1},
        {"[1,:]", 0, "Expected a value, not ':'", 3, 1},
        {"[,]", 0, "Unexpected ','.", 1, 1},
        {"[}", 0, "Expected a value or a ']', not '}'", 1, 1},
        {"{\"a\" 1}", 0, "Expected ':'.", 5, 1},
        {"{\"a\":}", 0, "Expected a value or a '}', not '}'", 5, 1},
        {"{\"a\":1,\"b\":}", 0, "Expected a value, not '}'", 11, 1},
        {"{1:2}", 0, "Expected a \"STRING\" or a '}', not '1'", 1, 1},
        {"{\"a\":1,2}", 0, "Expected a \"STRING\", not '2'", 7, 1},
        {"{\"a\":1 \"b\":2}", 0, "Unexpected string.", 7, 1},
        {"{\"a\":1 2}", 0, "Unexpected value.", 7, 1},
        {"{\"a\":1 :}", 0, "Expected a comma or a '}', not ':'", 7, 1},
        {"{\"a\":1,}", 0, "Unexpected '}'.", 7, 1},
        {"{,}", 0, "Unexpected ','.", 1, 1},
        {"[01]", 0, "Unexpected value.", 2, 1},
        {"[-]", 0, "Invalid number.", 2, 1},
        {"[1.]", 0, "Invalid number.", 3, 1},
        {"[1e+]", 0, "Invalid number.", 4, 1},
        {"[18446744073709551616 ]", 0,
         "The value '18446744073709551616' exceeded the maximum value that could be represented: 18446744073709551615.",
         1, 1},
        {"[-9223372036854775809 ]", 0,
         "The value '-9223372036854775809' exceeded the minimum value that could be represented: -9223372036854775808.",
         1, 1},
        {"[1e400 ]", 0, "The value '1e400' could not be represented as a 'double' due to overflow.", 1, 1},
        {"[1e-400 ]", 0, "The value '1e-400' could not be represented as a 'double' due to underflow.", 1, 1},
        {"[\"a\nb\"]", 0, "Invalid character < 0x20 found in string: 0x0a.", 3, 1},
        {"[\"\\x\"]", 0, "Invalid escape sequence found in \"\" string.", 3, 1},
        {"[\"\\u12G4\"]", 0,
         "Unexpected character found in \\u Unicode escape sequence.  Found 'G', expected [0-9a-fA-F].", 6, 1},
        {"[\"\\u0000\"]", 0, "Illegal \\u Unicode escape sequence.", 2, 1},
        {"[\"\\uDC00\"]", 0, "Illegal \\u Unicode escape sequence.", 2, 1},
        {"[\"\\uFFFE\"]", 0, "Illegal \\u Unicode escape sequence.", 2, 1},
        {"[\"\\uD83Dx\"]", 0,
         "Required a second \\u Unicode escape sequence following a surrogate \\u Unicode escape sequence.", 8, 1},
        {"[\"\\uD83D\\u0041\"]", 0, "Illegal \\u Unicode escape sequence.", 2, 1},
        {"[\"\xC0\x80\"]", 0, "Illegal UTF8 sequence found in \"\" string.", 2, 1},
        {"[\"\xED\xA0\x80\"]", 0, "Illegal UTF8 sequence found in \"\" string.", 2, 1},      // a raw surrogate
        {"[\"\xEF\xB7\x90\"]", 0, "Illegal UTF8 sequence found in \"\" string.", 2, 1},      // U+FDD0
        {"[\"\xF4\x90\x80\x80\"]", 0, "Illegal UTF8 sequence found in \"\" string.", 2, 1},  // above U+10FFFF
        {"[\"\xE2\x82", 0, "End of buffer reached while parsing UTF8 in \"\" string.", 2, 1},
        {"[\"abc", 0, "Invalid string.", 5, 1},
        {"{} x", 0, "A valid JSON object was parsed but there were additional non-white-space characters remaining.", 3,
         1},
        {"{} // note", 0,
         "A valid JSON object was parsed but there were additional non-white-space characters remaining.", 3, 1},
        {"[true", 0, unexpected, 1, 1},
        {"[truex]", 0, unexpected, 5, 1},
        {"[\r\n1,\r\n]", 0, "Unexpected ']'.", 7, 3},
        {"[\n\r\r\n\"\x01\"]", 0, "Invalid character < 0x20 found in string: 0x01.", 6, 4},
        // Comments only with their option; line ends inside them count.
        {"[/* a */]", 0, unexpected, 1, 1},
        {"[1,/* a\n b */ x]", 1, unexpected, 14, 2},
        {"[1,// a\r\n x]", 1, unexpected, 10, 2},
        // U+2028 is a line end only with its option.
        {"[\xE2\x80\xA8]]", 0, unexpected, 1, 1},
        {"[\xE2\x80\xA8]]", 2,
         "A valid JSON object was parsed but there were additional non-white-space characters remaining.", 5, 2},
        {"[\xC2\x85 x]", 2, unexpected, 4, 2},
        // Loose Unicode does not excuse a bad hex digit or a control character.
        {"[\"\\u00G0\"]", 4,
         "Unexpected character found in \\u Unicode escape sequence.  Found 'G', expected [0-9a-fA-F].", 6, 1},
        {"[\"\x1f\"]", 4, "Invalid character < 0x20 found in string: 0x1f.", 2, 1},
        // Faults right after a key that repeats the row before.
        {"[{\"ab\":1},{\"ab\"", 0, "Reached the end of the buffer.", 15, 1},
        {"[{\"ab\":1},{\"ab", 0, "Invalid string.", 14, 1},
        {"[{\"ab\":1},{\"ab\" 1}]", 0, "Expected ':'.", 16, 1},
        {"[{\"ab\":1},\n{\"ab\":}]", 0, "Expected a value or a '}', not '}'", 17, 2},
        {"[{\"ab\":1},{\"ab\":2 \"ab\":3}]", 0, "Unexpected string.", 18, 1},
        {"[{\"ab\":1},{\"a\x01\":2}]", 0, "Invalid character < 0x20 found in string: 0x01.", 13, 1},
    };
    // ASSERT stops at the first text that decodes, since the lines below dereference the result.
    for (const auto& c : cases) {
        const auto failure = failureOf(c.text, c.options);
        ASSERT_TRUE(failure) << c.text;
        EXPECT_EQ(failure->message, c.message) << c.text;
        EXPECT_EQ(failure->index, c.index) << c.text;
        EXPECT_EQ(failure->line, c.line) << c.text;
    }
}

struct ValidCase {
    std::string text;
    unsigned options;
    Value expected;
};

// Covers all escapes, surrogate pairs, a duplicate key whose later value wins, integer limits,
// negative zero, exponents, option 1 with a comment left open at the end, and option 8 allowing
// trailing text.
TEST(JSONDecoderTest, DecodesValidTexts) {
    const auto array = [](std::initializer_list<Value> items) { return Value::makeArray(items); };
    const std::vector<ValidCase> cases = {
        {"[]", 0, array({})},
        {" {\"a\" : [1, -2, 3.5, true, false, null, \"x\"]}\r\n", 0,
         Value::makeDictionary({{"a", array({1, -2, 3.5, true, false, Value(), "x"})}})},
        {"[\"\", \"caf\xC3\xA9\", \"\\u00e9\\/\\\\\\\"\\b\\f\\n\\r\\t\"]", 0,
         array({"", "caf\xC3\xA9", "\xC3\xA9/\\\"\b\f\n\r\t"})},
        {"[\"\\uD83D\\uDE00\", \"\xF0\x9F\x98\x80\"]", 0, array({"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"})},
        {"{\"k\":1,\"k\":2}", 0, Value::makeDictionary({{"k", 2}})},
        {"[9223372036854775807, -9223372036854775808, 18446744073709551615, 0, -0.0, 1E2, 1e-2]", 0,
         array({std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                std::numeric_limits<std::uint64_t>::max(), 0, -0.0, 100.0, 0.01})},
        // Options.
        {"/* head */ [1, // one\n 2] /* open", 1, array({1, 2})},
        {"{} tail", 8, Value::makeDictionary()},
        {"[\"\xC0\", \"a\xFF"
         "b\", \"\\uDC00\", \"\\uD83D\\u0041\", \"\\uD83Dz\", \"\\u0000\"]",
         4,
         array({"\xEF\xBF\xBD",
                "a\xEF\xBF\xBD"
                "b",
                "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBDz", "\xEF\xBF\xBD"})},
        {"[\"\xE2\x80\xA8\"]", 2, array({"\xE2\x80\xA8"})},
    };
    for (const auto& c : cases) EXPECT_EQ(decodedValue(c.text, c.options), c.expected) << c.text;
}

// A row as JCSerializer writes it: its values, and every dictionary's keys
// in slot order.
std::string written(const JCValue& value) {
    // Default options write keys in their slot order, not sorted.
    const auto text = JCSerializer::JSONStringWithOptionsError(value, 0, nullptr);
    EXPECT_TRUE(text);
    return text.value_or("<failed>");
}

// A reused decoder caches dictionary keys between rows and between parses. Each row decoded inside
// the reply must equal the same row decoded alone, both as a value and as written text, so the
// cache may neither change values nor reorder keys.
TEST(JSONDecoderTest, RowsDecodeAsEachRowAlone) {
    const std::string longKey(100, 'k');
    // Replies whose rows repeat their keys, change them a little, write the
    // same key another way or hold keys that a raw comparison must not take.
    // A dictionary of many keys, met again: its remembered slots lie in
    // long runs of the table, some wrapping round its end.
    const auto many = [](int first, int value) {
        // 3000 keys k0 to k2999, starting at k<first> and wrapping, with values counting up from
        // value; many(1500, 0) starts at k1500 and reaches k0 after 1500 entries.
        std::string row = "{";
        for (int i = 0; i < 3000; ++i)
            row += (i ? ",\"k" : "\"k") + std::to_string((first + i) % 3000) + "\":" + std::to_string(value + i);
        return row + "}";
    };
    // Groups of rows that share, reorder, extend, drop or slightly alter keys; each group becomes
    // one array text.
    std::vector<std::vector<std::string>> replies = {
        {R"({"id":1,"name":"a"})", R"({"id":2,"name":"b"})", R"({"id":3,"name":"c","x":0})", R"({"id":4})",
         R"({"name":"e","id":5})", R"({"i":6,"nam":"f"})", R"({"idd":7,"names":"g"})", R"({})", R"({"id":8})"},
        {R"({"ab":1})", R"({"a\u0062":2})", R"({"ab":3})", R"({"a\"b":4})", R"({"a\"b":5})", R"({"a\\":6})",
         R"({"a\\":7})", R"({"a\nb":8})", R"({"a\nb":9})", R"({"a\/b":10})", R"({"a/b":11})"},
        {R"({"":1,"\u00e9":2})", "{ \"\" : 3 ,\n\"\xC3\xA9\"\t:4}", "{\"" + longKey + "\":5}",
         "{\"" + longKey + "\":6}", "{\"" + longKey + "k\":7}"},
        {R"({"a":{"a":{"b":1}}})", R"({"a":{"b":{"a":2}}})", R"({"a":{"a":{"b":3}}})", R"({"k":1,"k":2})",
         R"({"k":3,"k":4})", R"({"k":[{"k":5},{"k":6,"j":7}]})", R"({"k":[{"k":8},{"j":9,"k":10}]})"},
        // Several kinds of dictionary at one depth, taking turns: some the
        // start of another, more kinds than a depth remembers, a kind met
        // again after others pushed it out, a key repeated after a kind's
        // keys.
        {R"({"from":{"name":"a","id":"1"},"likes":{"data":[{"name":"b","id":"2"}],"count":1},"app":{"name":"m","id":"3"}})",
         R"({"from":{"name":"c","id":"4"},"comments":{"data":[{"id":"5","from":{"name":"d","id":"6"}}],"count":1,"paging":{"after":"x"}},"privacy":{"value":"E"}})",
         R"({"from":{"name":"e","id":"7"},"likes":{"data":[],"count":0},"comments":{"data":[],"count":0,"paging":{}}})",
         R"({"from":{"name":"f"},"likes":{"data":[]},"comments":{"data":[],"count":2,"paging":{"after":"y"},"more":1}})",
         R"({"a":{"p":1},"b":{"q":2},"c":{"r":3},"d":{"s":4},"e":{"t":5},"f":{"u":6},"g":{"v":7},"h":{"w":8}})",
         R"({"a":{"p":9},"b":{"q":10},"c":{"r":11},"d":{"s":12},"e":{"t":13},"f":{"u":14},"g":{"v":15},"h":{"w":16}})",
         R"({"from":{"name":"g","id":"8","name":"h"},"likes":{"count":3,"data":[]},"privacy":{"value":"F","value":"G"}})",
         R"({"from":{"id":"9","name":"i"},"likes":{"data":[],"count":4},"privacy":{"value":"H","value":"I"}})",
         R"({"from":{"name":"j","id":"10"},"likes":{"data":[{"name":"k","id":"11"},{"id":"12","name":"l"}],"count":2}})"},
    };
    // The same keys with new values, then rotated by half, then the first order again with other
    // values.
    replies.push_back({many(0, 0), many(0, 5000), many(1500, 0), many(0, 9000)});
    for (const auto& rows : replies) {
        std::string text = "[";
        // A comma goes before every row but the first, since text is longer than "[" only once a
        // row has been added.
        for (const auto& row : rows) text += (text.size() > 1 ? "," : "") + row;
        text += "]";
        JSONDecoder decoder;
        // Twice: the second parse meets the keys in the decoder's cache.
        for (int parse = 0; parse < 2; ++parse) {
            const auto whole = decoder.objectWithUTF8StringLengthError(text.data(), text.size());
            ASSERT_TRUE(whole) << text;
            // dynamic_cast to a reference throws std::bad_cast if the root is not a JCArray.
            const auto& array = dynamic_cast<const JCArray&>(*whole);
            ASSERT_EQ(array.count(), rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // The expected value comes from the row parsed alone, wrapped in its own array.
                const auto alone = JSONDecoder::objectFromJSONStringWithParseOptionsError("[" + rows[i] + "]");
                ASSERT_TRUE(alone) << rows[i];
                const JCValue expected = dynamic_cast<const JCArray&>(*alone).objectAtIndex(0);
                EXPECT_EQ(array.objectAtIndex(i), expected) << rows[i];
                // Written text also shows key order, which a value comparison may not.
                EXPECT_EQ(written(array.objectAtIndex(i)), written(expected)) << rows[i];
            }
        }
    }
}

// Integers that fit int64 stay Integer, larger positive ones become UnsignedInteger, and anything
// with a fraction, or -0, becomes Real.
TEST(JSONDecoderTest, NumbersKeepTheirKind) {
    const auto object = JSONDecoder::objectFromJSONStringWithParseOptionsError(
        "[-0, 18446744073709551615, 9223372036854775807, 1.5, 7]");
    ASSERT_TRUE(object);
    const JCArray& array = dynamic_cast<const JCArray&>(*object);
    EXPECT_EQ(array.objectAtIndex(0).kind(), JCValue::Kind::Real);
    // -0 stays a negative-zero double instead of being folded into integer 0.
    EXPECT_TRUE(std::signbit(array.objectAtIndex(0).real()));
    EXPECT_EQ(array.objectAtIndex(1).kind(), JCValue::Kind::UnsignedInteger);
    EXPECT_EQ(array.objectAtIndex(1).unsignedValue(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(array.objectAtIndex(2).kind(), JCValue::Kind::Integer);
    EXPECT_EQ(array.objectAtIndex(3).kind(), JCValue::Kind::Real);
    EXPECT_EQ(array.objectAtIndex(4).integer(), 7);
}

// One decoder reuses a single key object for equal key strings within a parse and across parses,
// until clearCache.
TEST(JSONDecoderTest, RepeatedStringsAreOneObjectWithinAndAcrossParses) {
    JSONDecoder decoder;
    const std::string text = R"([{"name":"a","id":1},{"name":"b","id":2}])";
    const auto first = decoder.objectWithUTF8StringLengthError(text.data(), text.size());
    const auto second = decoder.objectWithUTF8StringLengthError(text.data(), text.size());
    ASSERT_TRUE(first && second);
    // Returns the stored key object of the row's name entry, found through its slot index;
    // comparing these compares identity, not text.
    const auto keyOf = [](const JCObject& root, std::size_t row) {
        const JCDictionary* dictionary = dynamic_cast<const JCArray&>(root).objectAtIndex(row).dictionary();
        return dictionary->entryAt(dictionary->indexOfKey("name")).key;
    };
    EXPECT_EQ(keyOf(*first, 0), keyOf(*first, 1));
    EXPECT_EQ(keyOf(*first, 0), keyOf(*second, 0));
    // The documents outlive the decoder and its cache.
    decoder.clearCache();
    const auto third = decoder.objectWithUTF8StringLengthError(text.data(), text.size());
    // After clearCache the decoder makes a fresh key object, so the third parse shares nothing
    // with the first.
    EXPECT_NE(keyOf(*first, 0), keyOf(*third, 0));
    // The first document's key is still readable after the cache that made it was cleared.
    EXPECT_EQ(keyOf(*first, 1)->view(), "name");
}

TEST(JSONDecoderTest, DocumentsOutliveTheirDecoder) {
    std::shared_ptr<JCObject> object;
    {
        // The decoder is destroyed at the end of this scope, before the document is read.
        JSONDecoder decoder;
        const std::string text = R"({"key":["value", {"inner":"text"}]})";
        object = decoder.objectWithUTF8StringLengthError(text.data(), text.size());
    }
    ASSERT_TRUE(object);
    EXPECT_EQ(
        object->toValue(),
        Value::makeDictionary({{"key", Value::makeArray({"value", Value::makeDictionary({{"inner", "text"}})})}}));
}

TEST(JSONDecoderTest, MutableFormsAnswerCollectionsThatAcceptChanges) {
    JSONDecoder decoder;
    const std::string text = R"({"list":[1]})";
    const auto frozen = decoder.objectWithUTF8StringLengthError(text.data(), text.size());
    const auto open = decoder.mutableObjectWithUTF8StringLengthError(text.data(), text.size());
    ASSERT_TRUE(frozen && open);
    EXPECT_FALSE(frozen->isMutable());
    // A freshly decoded mutable document reports one mutation.
    EXPECT_EQ(open->mutations(), 1u);
    JCArray* list = dynamic_cast<JCDictionary&>(*open).objectForKey("list")->mutableArray();
    list->addObject(JCValue(std::int64_t{2}));
    EXPECT_EQ(open->toValue(), Value::makeDictionary({{"list", Value::makeArray({1, 2})}}));
    // mutableArray still returns a pointer for a frozen document; the refusal comes from
    // addObject, which throws.
    JCArray* frozenList = dynamic_cast<JCDictionary&>(*frozen).objectForKey("list")->mutableArray();
    EXPECT_THROW(frozenList->addObject(JCValue()), platform::Exception);
}

TEST(JSONDecoderTest, NestingIsLimitedSoTheStackStaysSafe) {
    // 512 levels decode; the 513th opening bracket sits at index 512, where the failure is
    // reported.
    EXPECT_TRUE(JSONDecoder::objectFromJSONStringWithParseOptionsError(nested(512)));
    const auto tooDeep = failureOf(nested(513));
    ASSERT_TRUE(tooDeep);
    EXPECT_EQ(tooDeep->message, "nesting too deep");
    EXPECT_EQ(tooDeep->index, 512u);
    // Far deeper input fails the same way instead of overflowing the stack.
    const auto hostile = failureOf(std::string(1000000, '[') + std::string(1000000, ']'));
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->message, "nesting too deep");
    // 600 braces fail at the second brace because an object must begin with a key, long before
    // depth matters.
    const auto objects = failureOf(std::string(600, '{') + "}");
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->message, "Expected a \"STRING\" or a '}', not '{'");
}

TEST(JSONDecoderTest, MisuseThrows) {
    // 16 is refused at construction, while 15, combining bits 1, 2, 4 and 8, is accepted.
    EXPECT_THROW(JSONDecoder(16), platform::Exception);
    JSONDecoder decoder(15);
    // A null buffer throws even with length 0, as does a null data pointer below: usage errors,
    // not decode errors.
    EXPECT_THROW(decoder.objectWithUTF8StringLengthError(nullptr, 0), platform::Exception);
    EXPECT_THROW(decoder.objectWithDataError(nullptr), platform::Exception);
    const platform::Data data{'[', ']'};
    EXPECT_TRUE(decoder.objectWithDataError(&data));
    EXPECT_TRUE(JSONDecoder::objectFromJSONDataWithParseOptionsError(data));
}

// A failed decode fills the caller's error slot; a later successful decode with the same slot
// clears it, so no stale failure is left behind.
TEST(JSONDecoderTest, KeepsOnlyTheFirstErrorAndClearsItOnSuccess) {
    JSONDecoder decoder;
    std::optional<platform::Error> error;
    const std::string bad = "[1e400 ]";
    EXPECT_FALSE(decoder.objectWithUTF8StringLengthError(bad.data(), bad.size(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              "The value '1e400' could not be represented as a 'double' due to overflow.");
    const std::string good = "[1]";
    EXPECT_TRUE(decoder.objectWithUTF8StringLengthError(good.data(), good.size(), &error));
    EXPECT_FALSE(error);
}

}  // namespace
}  // namespace clipora
