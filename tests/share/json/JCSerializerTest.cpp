/*
 * Checks, byte for byte, the text JCSerializer produces from platform values and from JSONDecoder
 * documents. It covers compact and pretty layout, key order, string escaping under each option,
 * number formatting, formatters for unsupported values, the nesting limit and the encode options.
 * The helpers write and failureOf call the static string entry point and assert success or
 * failure. Several tests build their input with JSONDecoder, so they also depend on its key order
 * and mutable documents.
 */
#include "share/json/JCSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/Exception.h"
#include "share/json/JCDictionary.h"
#include "share/json/JSONDecoder.h"

namespace clipora {
namespace {

using platform::Value;

// Expects success and returns the text; on failure the error's description is reported and the
// placeholder makes the caller's comparison fail too.
std::string write(const Value& value, unsigned options = 0) {
    std::optional<platform::Error> error;
    const auto text = JCSerializer::JSONStringWithOptionsError(value, options, &error);
    EXPECT_TRUE(text) << (error ? error->localizedDescription() : "");
    return text.value_or("<failed>");
}

// Expects failure and returns the error's description, or a marker if no error was filled in; a
// failure must carry domain JCErrorDomain and code -1.
std::string failureOf(const Value& value, unsigned options = 0) {
    std::optional<platform::Error> error;
    EXPECT_FALSE(JCSerializer::JSONStringWithOptionsError(value, options, &error));
    if (!error) return "<no error>";
    EXPECT_EQ(error->domain(), "JCErrorDomain");
    EXPECT_EQ(error->code(), -1);
    return error->localizedDescription();
}

// Keys are given as b, a, c, d so the output shows the order the serializer picks; 0.1 has no
// exact binary form, and c and d are empty containers.
Value sample() {
    return Value::makeDictionary({{"b", Value::makeArray({true, false, Value(), -7, 0.1})},
                                  {"a", "x"},
                                  {"c", Value::makeDictionary()},
                                  {"d", Value::makeArray()}});
}

TEST(JCSerializerTest, WritesCompactAndPrettyTextByteForByte) {
    // Compact output has no spaces, the keys come out a, b, c, d, and 0.1 is written with 17
    // significant digits.
    EXPECT_EQ(write(sample()), R"({"a":"x","b":[true,false,null,-7,0.10000000000000001],"c":{},"d":[]})");
    // Pretty output indents two spaces per level and adds a space after each colon; an empty
    // container still gets a line break, an indented empty line and a closing line.
    EXPECT_EQ(
        write(sample(), JCSerializer::kSerializeOptionPretty),
        "{\n  \"a\": \"x\",\n  \"b\": [\n    true,\n    false,\n    null,\n    -7,\n    0.10000000000000001\n  ],\n"
        "  \"c\": {\n    \n  },\n  \"d\": [\n    \n  ]\n}");
    EXPECT_EQ(write(Value::makeArray(), JCSerializer::kSerializeOptionPretty), "[\n  \n]");
    EXPECT_EQ(write(Value::makeArray()), "[]");
}

// Decoded and mutable dictionaries are written in their slot order, while the pretty option writes
// the same keys sorted.
TEST(JCSerializerTest, DecodedDictionariesKeepTheirKeysOrderUnlessPretty) {
    // Key a appears twice, so one slot must hold the later value 2.
    const auto object =
        JSONDecoder::objectFromJSONStringWithParseOptionsError(R"({"b":1,"a":0,"c":{"z":[]},"a":2})");
    ASSERT_TRUE(object);
    const JCValue root = JSONDecoder::rootValue(*object);
    // The order the keys first came in, a later value in its key's place,
    // the same in every run (a key's hash is not).
    EXPECT_EQ(JCSerializer::JSONStringWithOptionsError(root), R"({"b":1,"a":2,"c":{"z":[]}})");
    // Builds 40 distinct keys in an order that is neither ascending nor descending: 7919 % 40 is
    // 39, so after key 0, i = 1 gives 39, i = 2 gives 38 and so on down to 1.
    std::string keys;
    for (int i = 0; i < 40; ++i) {
        const std::string key = std::to_string((i * 7919) % 40);
        keys += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
    }
    const auto many = JSONDecoder::objectFromJSONStringWithParseOptionsError("{" + keys + "}");
    ASSERT_TRUE(many);
    // The output equals the input only if all 40 keys keep their first-seen order.
    EXPECT_EQ(JCSerializer::JSONStringWithOptionsError(JSONDecoder::rootValue(*many)), "{" + keys + "}");
    // A mutable document: a key set again keeps its place, a new one goes
    // last, one removed and set again goes last too.
    const auto open = JSONDecoder::mutableObjectFromJSONStringWithParseOptionsError(R"({"b":1,"a":2,"c":3})");
    ASSERT_TRUE(open);
    JCDictionary& changed = *JSONDecoder::rootValue(*open).mutableDictionary();
    // Trace: b, a, c; setting a keeps its slot; new key 0 is appended (b, a, c, 0); removing b
    // leaves a, c, 0; setting b again appends it, giving a, c, 0, b.
    changed.setObjectForKey(JCValue(std::int64_t{5}), "a");
    changed.setObjectForKey(JCValue(std::int64_t{6}), "0");
    changed.removeObjectForKey("b");
    changed.setObjectForKey(JCValue(std::int64_t{7}), "b");
    EXPECT_EQ(JCSerializer::JSONStringWithOptionsError(JSONDecoder::rootValue(*open)), R"({"a":5,"c":3,"0":6,"b":7})");
    // The pretty option writes this root's keys sorted a, b, c instead of in slot order b, a, c.
    EXPECT_EQ(JCSerializer::JSONStringWithOptionsError(root, JCSerializer::kSerializeOptionPretty),
              "{\n  \"a\": 2,\n  \"b\": 1,\n  \"c\": {\n    \"z\": [\n      \n    ]\n  }\n}");
    // A decoded collection inside a platform value is written as itself.
    EXPECT_EQ(write(Value::makeArray({Value(std::static_pointer_cast<platform::Object>(object))}),
                    JCSerializer::kSerializeOptionPretty),
              "[\n  {\n    \"a\": 2,\n    \"b\": 1,\n    \"c\": {\n      \"z\": [\n        \n      ]\n    }\n  }\n]");
}

TEST(JCSerializerTest, EscapesStringsAsTheOptionsSay) {
    const std::string text = "q\"b\\s/n\n\x01\x1f\b\f\r\t caf\xC3\xA9 \xF0\x9F\x98\x80";
    const Value array = Value::makeArray({text});
    EXPECT_EQ(write(array), "[\"q\\\"b\\\\s/n\\n\\u0001\\u001f\\b\\f\\r\\t caf\xC3\xA9 \xF0\x9F\x98\x80\"]");
    EXPECT_EQ(write(array, JCSerializer::kSerializeOptionEscapeForwardSlashes),
              "[\"q\\\"b\\\\s\\/n\\n\\u0001\\u001f\\b\\f\\r\\t caf\xC3\xA9 \xF0\x9F\x98\x80\"]");
    EXPECT_EQ(write(array, JCSerializer::kSerializeOptionEscapeUnicode),
              "[\"q\\\"b\\\\s/n\\n\\u0001\\u001f\\b\\f\\r\\t caf\\u00e9 \\ud83d\\ude00\"]");
    // Bytes that are not UTF-8 cannot pass as they are.
    EXPECT_EQ(write(Value::makeArray({"a\xFF"
                                      "b\xC3"})),
              "[\"a?b?\"]");
    // Under Unicode escaping this sequence makes the whole call fail, whereas the default mode
    // above writes '?' for bad bytes.
    EXPECT_EQ(failureOf(Value::makeArray({"\xEF\xBF\xBE"}), JCSerializer::kSerializeOptionEscapeUnicode),
              "Error converting UTF8.");
    // Option value 16 escapes the slash, as the forward-slash option does above, and false leaves
    // out the surrounding quotes.
    EXPECT_EQ(JCSerializer::JSONStringWithOptionsIncludeQuotesError("a\"\n/", 16, false), "a\\\"\\n\\/");
    EXPECT_EQ(JCSerializer::JSONStringWithOptionsIncludeQuotesError("a", 0, true), "\"a\"");
    const auto data = JCSerializer::JSONDataWithOptionsIncludeQuotesError("\xC3\xA9", 2, true);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "\"\\u00e9\"");
}

TEST(JCSerializerTest, WritesNumbers) {
    const Value numbers = Value::makeArray({0.1, 1.0, -0.0, 1e300, 5e-324, std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::uint64_t>::max(), true, 12});
    // Worked forms: 1.0 becomes 1, -0.0 keeps its sign, 5e-324 becomes 4.9406564584124654e-324,
    // and true stays a literal rather than 1.
    EXPECT_EQ(write(numbers),
              "[0.10000000000000001,1,-0,1.0000000000000001e+300,4.9406564584124654e-324,-9223372036854775808,"
              "18446744073709551615,true,12]");
    // Infinity and NaN both fail with the same message.
    EXPECT_EQ(failureOf(Value::makeArray({std::numeric_limits<double>::infinity()})),
              "Floating point values must be finite.  JSON does not support NaN or Infinity.");
    EXPECT_EQ(failureOf(Value::makeArray({std::nan("")})),
              "Floating point values must be finite.  JSON does not support NaN or Infinity.");
}

// Test delegate that turns dates into a fixed string, declines any other value and counts its
// calls.
class DateFormatter : public JCSerializerDelegate {
public:
    std::optional<Value> format(const Value& object) {
        ++calls;
        if (object.isDate()) return Value("a date");
        return std::nullopt;
    }
    int calls = 0;
};

// Unsupported values fail unless a block or a delegate selector turns them into something the
// serializer can write.
TEST(JCSerializerTest, HandsUnsupportedValuesToTheBlockOrDelegate) {
    const Value withDate = Value::makeArray({platform::Date(0)});
    EXPECT_EQ(failureOf(withDate), "Unable to serialize object class Date.");
    // Anything other than a date becomes Data, which is itself unsupported and so triggers the
    // second error.
    const auto block = [](const Value& object) -> std::optional<Value> {
        if (object.isDate()) return Value::makeDictionary({{"at", 0}});
        return Value(platform::Data{1});
    };
    EXPECT_EQ(JCSerializer::JSONStringWithOptionsSerializeUnsupportedClassesUsingBlockError(withDate, 0, block),
              "[{\"at\":0}]");
    std::optional<platform::Error> error;
    // The replacement is unsupported too, so the message names both the class the formatter
    // returned and the original class.
    EXPECT_FALSE(JCSerializer::JSONStringWithOptionsSerializeUnsupportedClassesUsingBlockError(
        Value::makeArray({platform::Data{1}}), 0, block, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              "Unable to serialize object class Data that was returned by the unsupported class formatter.  Original "
              "object class was Data.");
    // A block that answers nothing.
    EXPECT_FALSE(JCSerializer::JSONStringWithOptionsSerializeUnsupportedClassesUsingBlockError(
        withDate, 0, [](const Value&) { return std::optional<Value>(); }, &error));
    // A block that declines gives the same message as having no formatter.
    EXPECT_EQ(error->localizedDescription(), "Unable to serialize object class Date.");

    auto delegate = std::make_shared<DateFormatter>();
    const auto selector = static_cast<JCSerializerDelegate::Selector>(&DateFormatter::format);
    EXPECT_EQ(JCSerializer::JSONStringWithOptionsSerializeUnsupportedClassesUsingDelegateSelectorError(
                  Value::makeArray({platform::Date(0), platform::Date(1)}), 0, delegate, selector),
              "[\"a date\",\"a date\"]");
    // One call for each of the two dates.
    EXPECT_EQ(delegate->calls, 2);
    // A null selector throws rather than returning an error.
    EXPECT_THROW(JCSerializer::JSONStringWithOptionsSerializeUnsupportedClassesUsingDelegateSelectorError(
                     withDate, 0, delegate, nullptr),
                 platform::Exception);
}

TEST(JCSerializerTest, NestingIsLimited) {
    Value deep = Value::makeArray();
    // deep starts as one empty array and gains a level on each of 511 passes, ending 512 arrays
    // deep; one more wrap below makes 513, past the limit.
    for (int level = 1; level < 512; ++level) deep = Value::makeArray({deep});
    EXPECT_TRUE(JCSerializer::JSONStringWithOptionsError(deep));
    EXPECT_EQ(failureOf(Value::makeArray({deep})), "nesting too deep");
    // A formatter that answers ever deeper values ends the same way.
    std::optional<platform::Error> error;
    // Each answer wraps the same date in another array, which goes back to the block; the levels
    // grow until the nesting limit stops the recursion.
    EXPECT_FALSE(JCSerializer::JSONStringWithOptionsSerializeUnsupportedClassesUsingBlockError(
        Value::makeArray({platform::Date(0)}), 0,
        [](const Value& object) -> std::optional<Value> { return Value::makeArray({object}); }, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "nesting too deep");
}

// The encode option picks data or string as the result, and whether the top level must be a
// collection, must be a string, or may be any value.
TEST(JCSerializerTest, EncodeOptionsChooseTheAnswerAndTheTopLevel) {
    JCSerializer serializer;
    std::optional<platform::Error> error;
    const auto data = serializer.serializeObjectOptionsEncodeOptionBlockDelegateSelectorError(
        Value::makeArray({1}), 0, JCSerializer::kEncodeAsData, nullptr, nullptr, nullptr, &error);
    ASSERT_TRUE(data && data->isData());
    EXPECT_EQ(*data->data(), (platform::Data{'[', '1', ']'}));
    // 3 is not an accepted encode value.
    EXPECT_FALSE(serializer.serializeObjectOptionsEncodeOptionBlockDelegateSelectorError(
        Value::makeArray({1}), 0, 3, nullptr, nullptr, nullptr, &error));
    EXPECT_EQ(error->localizedDescription(), "Unknown encode as type.");
    // The plain string entry point requires an array or a dictionary at the top level.
    EXPECT_EQ(failureOf(Value("text")), "Unable to serialize object class String, expected a NSArray or NSDictionary.");
    EXPECT_FALSE(serializer.serializeObjectOptionsEncodeOptionBlockDelegateSelectorError(
        Value(1), 0, JCSerializer::kEncodeAsString | JCSerializer::kEncodeOnlyString, nullptr, nullptr, nullptr,
        &error));
    EXPECT_EQ(error->localizedDescription(), "Unable to serialize object class Number, expected a NSString.");
    // Fragments are fine when nothing is required of the top level.
    const auto fragment = serializer.serializeObjectOptionsEncodeOptionBlockDelegateSelectorError(
        Value(2.5), 0, JCSerializer::kEncodeAsString, nullptr, nullptr, nullptr, &error);
    // kEncodeAsString alone accepts a bare number at the top level.
    EXPECT_EQ(fragment, Value("2.5"));
    // Success clears the error left by the earlier failure.
    EXPECT_FALSE(error);
}

// Round trip: decode, write, decode again, and compare both as documents and as platform values.
TEST(JCSerializerTest, DecodedTextWritesBackToTheSameValue) {
    const std::string text =
        R"({"list":[1,-2,3.25,18446744073709551615,"\u00e9\ud83d\ude00\n",true,null,{"k":"v"}],"empty":{}})";
    const auto object = JSONDecoder::objectFromJSONStringWithParseOptionsError(text);
    ASSERT_TRUE(object);
    const auto written = JCSerializer::JSONStringWithOptionsError(JSONDecoder::rootValue(*object));
    ASSERT_TRUE(written);
    const auto again = JSONDecoder::objectFromJSONStringWithParseOptionsError(*written);
    ASSERT_TRUE(again);
    EXPECT_TRUE(JSONDecoder::rootValue(*object) == JSONDecoder::rootValue(*again));
    EXPECT_EQ(again->toValue(), object->toValue());
}

}  // namespace
}  // namespace clipora
