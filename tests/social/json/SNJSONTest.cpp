/*
 * Checks the SNJSON facade, one object whose depth, sorting and layout settings serve both parsing
 * and writing, along with the SNJsonCategories convenience calls that log their failures. Each
 * test makes a fresh SNJSON, so it starts from the defaults: maxDepth 512, compact output and
 * unsorted keys. The object forms accept only arrays and dictionaries, while the fragment forms
 * take any value. The Error variants hand back the outermost error, whose underlyingError chain
 * leads to the innermost. Only a failing call replaces the trace.
 */
#include "social/json/SNJSON.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "platform/foundation/Log.h"
#include "social/json/SNJsonCategories.h"

namespace clipora {
namespace {

using platform::Error;
using platform::Value;

TEST(SNJSONTest, ParsesAndWritesWithOneSetOfSettings) {
    SNJSON json;
    EXPECT_EQ(json.maxDepth(), 512u);
    EXPECT_FALSE(json.humanReadable());
    EXPECT_FALSE(json.sortKeys());

    // Parsing happens before sorting and layout are turned on, because those settings act only on
    // writing; the output below puts "a" before "b" although the text lists "b" first.
    const auto value = json.objectWithString(R"({"b":1,"a":[true,null]})");
    ASSERT_TRUE(value);
    json.setSortKeys(true);
    json.setHumanReadable(true);
    EXPECT_TRUE(json.sortKeys());
    // Human-readable layout indents two spaces per level, puts " : " between key and value, and
    // gives each element its own line.
    EXPECT_EQ(json.stringWithObject(*value), "{\n  \"a\" : [\n    true,\n    null\n  ],\n  \"b\" : 1\n}");

    // The limit reaches both the parser and the writer.
    json.setMaxDepth(2);
    EXPECT_EQ(json.maxDepth(), 2u);
    // Three nested arrays exceed a limit of 2 in the parser, and the writer call below fails in
    // the same way.
    EXPECT_FALSE(json.objectWithString("[[[]]]"));
    EXPECT_FALSE(json.stringWithObject(Value::makeArray({Value::makeArray({Value::makeArray()})})));
    // The writer's failure has replaced the parse trace, so front() is that write's innermost
    // error.
    EXPECT_EQ(json.errorTrace().front().code(), 7);
    // Two levels exactly meet the limit, so only a third level is refused.
    EXPECT_TRUE(json.stringWithObject(Value::makeArray({Value::makeArray()})));
}

TEST(SNJSONTest, ObjectFormsAcceptOnlyContainersAndFragmentFormsAnyValue) {
    SNJSON json;
    std::optional<Error> error;
    EXPECT_EQ(json.fragmentWithStringError("\"x\"", &error), Value("x"));
    EXPECT_FALSE(error);
    // The same text is refused by the object form with code 4, because its top level is neither an
    // array nor a dictionary.
    EXPECT_FALSE(json.objectWithStringError("\"x\"", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "org.wendrel.JSON.ErrorDomain");
    EXPECT_EQ(error->code(), 4);
    EXPECT_EQ(error->localizedDescription(), "Valid fragment, but not JSON");

    // This reset is needed for the EXPECT_FALSE below to prove that the fragment write set
    // nothing; without it, the parse error above would still be held.
    error.reset();
    EXPECT_EQ(json.stringWithFragmentError(Value(3), &error), "3");
    EXPECT_FALSE(error);
    // Writing a bare integer as an object also gives code 4, but its description differs from the
    // parser's.
    EXPECT_FALSE(json.stringWithObjectError(Value(3), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 4);
    EXPECT_EQ(error->localizedDescription(), "Not valid type for JSON");

    // The flag picks between the two behaviours: true accepts a bare null and false refuses it. A
    // null out pointer is passed where the error is not wanted.
    EXPECT_EQ(json.objectWithStringAllowScalarError("null", true, nullptr), Value());
    EXPECT_FALSE(json.objectWithStringAllowScalarError("null", false, nullptr));
    // An absent input is refused with code 12 even when scalars are allowed.
    EXPECT_FALSE(json.objectWithStringAllowScalarError(std::nullopt, true, &error));
    EXPECT_EQ(error->code(), 12);
}

TEST(SNJSONTest, TheOutErrorIsTheMostGeneralAndLeadsToTheInnermost) {
    SNJSON json;
    std::optional<Error> error;
    // The illegal escape \x in the value for key k yields an escape error (code 8), wrapped by an
    // object error (code 3).
    ASSERT_FALSE(json.objectWithStringError(R"({"k":"\x"})", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3);
    EXPECT_EQ(error->localizedDescription(), "Object value expected for key: k");
    ASSERT_NE(error->underlyingError(), nullptr);
    EXPECT_EQ(error->underlyingError()->code(), 8);
    EXPECT_EQ(error->underlyingError()->localizedDescription(), "Illegal escape sequence '0x78'");
    // The trace lists the innermost error first, so its last entry equals the error handed back
    // through the out pointer.
    ASSERT_EQ(json.errorTrace().size(), 2u);
    EXPECT_EQ(json.errorTrace().back(), *error);
}

TEST(SNJSONTest, KeepsTheTraceOfTheLastFailingCall) {
    SNJSON json;
    ASSERT_FALSE(json.objectWithString("[1,]"));
    ASSERT_EQ(json.errorTrace().size(), 1u);
    EXPECT_EQ(json.errorTrace()[0].code(), 9);
    ASSERT_TRUE(json.objectWithString("[1]"));
    EXPECT_EQ(json.errorTrace().size(), 1u);  // a success leaves it
    // Infinity cannot be written, so this failure replaces the parse trace with a single write
    // error of code 1.
    ASSERT_FALSE(json.stringWithObject(Value::makeArray({std::numeric_limits<double>::infinity()})));
    ASSERT_EQ(json.errorTrace().size(), 1u);
    EXPECT_EQ(json.errorTrace()[0].code(), 1);
}

TEST(SNJSONTest, ConvenienceCallsLogTheirFailures) {
    EXPECT_EQ(SNJsonCategories::JSONValue(R"({"a":[1]})"), Value::makeDictionary({{"a", Value::makeArray({1})}}));
    EXPECT_EQ(SNJsonCategories::JSONFragmentValue("12"), Value(12));
    EXPECT_EQ(SNJsonCategories::JSONRepresentation(Value::makeArray({"x"})), R"(["x"])");
    EXPECT_EQ(SNJsonCategories::JSONFragment(Value(false)), "false");

    // Capture starts after the successful calls, so the four lines counted below come only from
    // the four failing calls.
    platform::Log::Capture capture;
    // "12" is a valid fragment, so only the object form refuses it.
    EXPECT_FALSE(SNJsonCategories::JSONValue("12"));
    EXPECT_FALSE(SNJsonCategories::JSONFragmentValue("[1,]"));
    EXPECT_FALSE(SNJsonCategories::JSONRepresentation(Value(1)));
    // Data has no JSON form, so writing it fails even as a fragment.
    EXPECT_FALSE(SNJsonCategories::JSONFragment(Value(platform::Data{1})));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    // An rfind at position 0 tests for a prefix: each line must start with the call's name and the
    // opening of its trace.
    EXPECT_EQ(lines[0].rfind("-JSONValue failed. Error trace is: (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("Valid fragment, but not JSON"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("-JSONFragmentValue failed. Error trace is: (", 0), 0u);
    EXPECT_NE(lines[1].find("Trailing comma disallowed in array"), std::string::npos);
    EXPECT_EQ(lines[2].rfind("-JSONRepresentation failed. Error trace is: (", 0), 0u);
    EXPECT_EQ(lines[3].rfind("-JSONFragment failed. Error trace is: (", 0), 0u);
    EXPECT_NE(lines[3].find("JSON serialisation not supported for Data"), std::string::npos);
}

// Every level of nesting adds an error whose cause is the one below; the
// trace logged describes each cause once, so 30 brackets and a stray
// letter log a few kilobytes (the causes once quoted inside each other
// doubled at every level, past a gigabyte).
TEST(SNJSONTest, ADeepFailureLogsEachCauseOnce) {
    // The letter fails at the innermost level, and each of the 30 enclosing arrays adds its own
    // error.
    const std::string text = std::string(30, '[') + "x";
    platform::Log::Capture capture;
    EXPECT_FALSE(SNJsonCategories::JSONValue(text));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The line must stay under 256 bytes per level, which is 7680 bytes for 30 levels.
    EXPECT_LT(lines[0].size(), 30u * 256);
    auto count = [&](const std::string& what) {
        std::size_t found = 0;
        // Each search restarts one byte past the last match, so every occurrence is counted.
        for (auto at = lines[0].find(what); at != std::string::npos; at = lines[0].find(what, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("Unrecognised leading character"), 2u);  // as the description and in the user info
    // There are 30 array errors, so a count of 60 means each array error's text appears twice,
    // like the innermost cause.
    EXPECT_EQ(count("Expected value while parsing array"), 60u);
    EXPECT_EQ(lines[0].find("\\\""), std::string::npos);  // no quote escaped inside another text
}

}  // namespace
}  // namespace clipora
