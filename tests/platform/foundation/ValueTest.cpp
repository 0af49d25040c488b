/*
 * Tests Value, which holds one of several kinds: bool, signed or unsigned 64-bit integer, real,
 * string, data, date, array, dictionary, shared object or null. The tests check that integers stay
 * exact across both 64-bit ranges and what description() prints for each kind. They check that
 * equality depends on the kind and compares nested contents, and that copies clone containers but
 * share objects. Accessors give nullopt or nullptr on the wrong kind, and the lenient conversions
 * never fail. isEqualToNumber compares numbers of different kinds by their exact value.
 */
#include "platform/foundation/Value.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/InvalidArgumentException.h"
#include "platform/foundation/ValueNumbers.h"

namespace clipora::platform {
namespace {

// Integers are stored as integers, not as doubles. The unsigned maximum reads back through
// unsignedInteger() but has no signed reading.
TEST(ValueTest, IntegersStayExactAcrossTheWhole64BitRange) {
    const std::int64_t id = 10150000000000001;  // above 2^53: a double would round it
    Value v(id);
    EXPECT_EQ(v.integer(), id);
    EXPECT_EQ(v.longLongValue(), id);
    EXPECT_EQ(v.description(), "10150000000000001");
    EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::max()).description(), "9223372036854775807");
    EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::min()).description(), "-9223372036854775808");
    Value big(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(big.description(), "18446744073709551615");
    EXPECT_EQ(big.unsignedInteger(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(big.integer(), std::nullopt);  // does not fit, so no silent wrap
    // A negative number has no unsigned reading either, in the same way that an unsigned number
    // too large for int64 has no signed one.
    EXPECT_EQ(Value(-1).unsignedInteger(), std::nullopt);
}

// Reals print in their shortest form that reads back the same: 0.1 prints "0.1", 2.0 prints "2",
// and 1e20 uses an exponent. Data prints as hex in groups of four bytes, so five bytes give
// "0a0b0c0d 0e". Date(0) prints as 2001-01-01 UTC.
TEST(ValueTest, TextForms) {
    struct Case {
        Value value;
        std::string text;
    };
    // Inside containers, strings with spaces and empty strings are quoted and each level is
    // indented four spaces. Dictionary keys print sorted: "b", "a" come out as a then b. A
    // top-level string prints bare.
    const Case cases[] = {
        {Value(true), "1"},
        {Value(false), "0"},
        {Value(0), "0"},
        {Value(-42), "-42"},
        {Value(0.5), "0.5"},
        {Value(2.0), "2"},
        {Value(-0.25), "-0.25"},
        {Value(0.1), "0.1"},
        {Value(1e20), "1e+20"},
        {Value(123456.789), "123456.789"},
        {Value("plain text"), "plain text"},
        {Value(std::string()), ""},
        {Value(), "<null>"},
        {Value(Data{0x0a, 0x0b, 0x0c, 0x0d, 0x0e}), "<0a0b0c0d 0e>"},
        {Value(Data{}), "<>"},
        {Value(Date(0)), "2001-01-01 00:00:00 +0000"},
        {Value::makeArray({1, "two words", Value::makeArray({true})}),
         "(\n    1,\n    \"two words\",\n    (\n        1\n    )\n)"},
        {Value::makeDictionary({{"b", 2}, {"a", "x"}, {"c d", Value::makeDictionary({{"k", ""}})}}),
         "{\n    a = x;\n    b = 2;\n    \"c d\" = {\n        k = \"\";\n    };\n}"},
        {Value::makeArray(), "(\n)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.description(), c.text);
}

// Equality depends on the kind: true differs from 1, and 1 differs from 1.0. Signed 1 equals
// unsigned 1, but the unsigned maximum does not equal -1, because nothing wraps.
TEST(ValueTest, KindsAreDistinctAndEqualityIsDeep) {
    EXPECT_TRUE(Value(true).isBool());
    EXPECT_TRUE(Value(1).isInteger());
    EXPECT_TRUE(Value(1.0).isReal());
    EXPECT_TRUE(Value(1).isNumber() && Value(true).isNumber() && !Value("1").isNumber());
    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value("1"));
    EXPECT_EQ(Value(1), Value(1u));
    EXPECT_NE(Value(std::numeric_limits<std::uint64_t>::max()), Value(-1));
    EXPECT_EQ(Value(), Value(nullptr));
    EXPECT_EQ(Value(static_cast<const char*>(nullptr)), Value());

    auto nested = [] {
        return Value::makeDictionary({{"list", Value::makeArray({1, 2.5, "x", Data{1}})}, {"n", Value()}});
    };
    EXPECT_EQ(nested(), nested());
    Value other = nested();
    *other.find("list")->at(1) = 2.6;
    EXPECT_NE(nested(), other);
}

// Changes to the copy's nested array and keys must not reach the original.
TEST(ValueTest, CopiesAreDeep) {
    Value original = Value::makeDictionary({{"tags", Value::makeArray({"a"})}});
    Value copy = original;
    copy.find("tags")->append("b");
    copy.set("new", 1);
    EXPECT_EQ(original.find("tags")->count(), 1u);
    EXPECT_FALSE(original.contains("new"));
    EXPECT_EQ(copy.find("tags")->count(), 2u);

    // Shared objects are shared, not cloned.
    auto object = std::make_shared<Object>();
    // For object values, copies hold the same pointer and compare equal. Two distinct objects
    // compare unequal.
    Value a(object);
    Value b = a;
    EXPECT_EQ(b.object(), object);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, Value(std::make_shared<Object>()));
}

// Every typed accessor on a string gives nullopt or nullptr, and count() is 0 for anything that is
// not a container.
TEST(ValueTest, AccessorsFailCleanly) {
    Value text("abc");
    EXPECT_EQ(text.integer(), std::nullopt);
    EXPECT_EQ(text.boolean(), std::nullopt);
    EXPECT_EQ(text.real(), std::nullopt);
    EXPECT_EQ(text.date(), std::nullopt);
    EXPECT_EQ(text.array(), nullptr);
    EXPECT_EQ(text.dictionary(), nullptr);
    EXPECT_EQ(text.data(), nullptr);
    EXPECT_EQ(text.object(), nullptr);
    EXPECT_EQ(text.find("k"), nullptr);
    EXPECT_EQ(text.at(0), nullptr);
    EXPECT_EQ(text.count(), 0u);
    EXPECT_EQ(Value(1).string(), nullptr);
    EXPECT_EQ(Value(1).objectAs<Object>(), nullptr);

    Value list = Value::makeArray({1});
    EXPECT_EQ(list.at(1), nullptr);
    Value map = Value::makeDictionary({{"null", Value()}});
    ASSERT_NE(map.find("null"), nullptr);  // a stored null is present
    EXPECT_TRUE(map.find("null")->isNull());
    EXPECT_EQ(map.find("absent"), nullptr);
    // remove() reports whether the key was there, so a second remove of the same key gives false.
    EXPECT_TRUE(map.remove("null"));
    EXPECT_FALSE(map.remove("null"));

    // append() and set() throw on a value of another kind. A null value becomes an array or a
    // dictionary on its first append or set.
    EXPECT_THROW(text.append(1), InvalidArgumentException);
    EXPECT_THROW(text.set("k", 1), InvalidArgumentException);
    Value fresh;
    fresh.set("k", 1);
    EXPECT_TRUE(fresh.isDictionary());
    Value freshList;
    freshList.append(1);
    EXPECT_TRUE(freshList.isArray());
}

// Strings are read from their leading digits, skipping leading spaces. Integer text is read
// exactly, without passing through a double, so 2^53 + 1 survives. Reals are truncated toward
// zero, values past the int64 range stop at its maximum, NaN gives 0, and an array or null gives
// false or 0.
TEST(ValueTest, LenientNumericReadings) {
    EXPECT_EQ(Value("  42abc").intValue(), 42);
    EXPECT_EQ(Value("9007199254740993").longLongValue(), 9007199254740993);
    EXPECT_EQ(Value(3.9).longLongValue(), 3);
    EXPECT_EQ(Value(-3.9).longLongValue(), -3);
    EXPECT_EQ(Value(1e30).longLongValue(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Value(std::nan("")).longLongValue(), 0);
    EXPECT_EQ(Value(true).intValue(), 1);
    EXPECT_DOUBLE_EQ(Value("2.5").doubleValue(), 2.5);
    EXPECT_DOUBLE_EQ(Value(std::numeric_limits<std::uint64_t>::max()).doubleValue(), 18446744073709551615.0);
    EXPECT_TRUE(Value("yes").boolValue());
    EXPECT_FALSE(Value("no").boolValue());
    EXPECT_TRUE(Value(0.5).boolValue());
    EXPECT_FALSE(Value(Value::makeArray({1})).boolValue());
    EXPECT_EQ(Value().longLongValue(), 0);
}

}  // namespace
}  // namespace clipora::platform

namespace {

// Numbers of any kind compare by their value, exactly; everything else as ==.
TEST(ValueTest, IsEqualToNumberComparesNumbersByValue) {
    using clipora::platform::Value;
    // Pairs cover each kind of number and the edges where converting to double would change the
    // value. For example, 2^53 + 1 would round to 2^53 and 2^64 - 1 would round to 2^64, and both
    // pairs must be unequal.
    struct Case {
        Value a;
        Value b;
        bool equal;
    };
    const Case cases[] = {
        {Value(2), Value(2.0), true},
        {Value(true), Value(1), true},
        {Value(false), Value(0.0), true},
        {Value(true), Value(2), false},
        {Value(2), Value(2.5), false},
        {Value(-3), Value(-3.0), true},
        {Value(9007199254740993LL), Value(9007199254740992.0), false},  // 2^53 + 1: no real is it
        {Value(18446744073709551615ULL), Value(18446744073709551616.0), false},
        {Value(9223372036854775808ULL), Value(9223372036854775808.0), true},
        {Value(-1), Value(18446744073709551615ULL), false},
        {Value(1), Value(std::nan("")), false},
        {Value(std::numeric_limits<double>::infinity()), Value(std::numeric_limits<double>::infinity()), true},
        {Value("2"), Value(2), false},
        {Value("a"), Value("a"), true},
        {Value(), Value(), true},
        {Value(), Value(0), false},
    };
    // Every case is checked in both orders, so the comparison must be symmetric.
    for (const Case& c : cases) {
        EXPECT_EQ(clipora::platform::isEqualToNumber(c.a, c.b), c.equal) << c.a.description() << " " << c.b.description();
        EXPECT_EQ(clipora::platform::isEqualToNumber(c.b, c.a), c.equal) << c.b.description() << " " << c.a.description();
    }
}

}  // namespace
