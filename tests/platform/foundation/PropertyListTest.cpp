#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PlistNode.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringsTable.h"
#include "tests/platform/foundation/BinaryPlistBuilder.h"
#include "tests/support/Nesting.h"
#include "tests/support/TestHome.h"

namespace clipora::platform {
namespace {

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

class PropertyListTest : public test::PlatformTest {
protected:
    // Everything a property list carries, with the values that break naive
    // codecs: 64-bit extremes, ids beyond double precision, dates far from
    // the reference date, bytes with zeros, markup characters in text.
    static Value sample(bool wholeSecondDates) {
        Value::Dictionary d;
        d["max"] = Value(std::numeric_limits<std::int64_t>::max());
        d["min"] = Value(std::numeric_limits<std::int64_t>::min());
        d["negative"] = Value(-5);
        d["id"] = Value(100001234567890123LL);  // not exact as a double
        d["yes"] = Value(true);
        d["no"] = Value(false);
        d["real"] = Value(0.1);
        d["text"] = Value("h\xC3\xA9llo <&> \"quoted\"");
        d["empty"] = Value("");
        d["data"] = Value(Data{0, 1, 2, 0xFF, 0});
        d["future"] = Value(Date::distantFuture());
        d["past"] = Value(Date::distantPast());
        d["when"] = Value(wholeSecondDates ? Date(360000000.0) : Date(360000000.25));
        d["beforeReference"] = Value(wholeSecondDates ? Date(-86400.0) : Date(-0.5));
        d["list"] = Value::makeArray({1, "two", Value::makeArray(), Value::makeDictionary()});
        d["nested"] = Value::makeDictionary({{"inner", Value::makeDictionary({{"k", 3.5}})}});
        return Value(std::move(d));
    }
};

TEST_F(PropertyListTest, BinaryRoundTripIsExact) {
    Value original = sample(false);
    std::optional<Error> error;
    auto bytes = PropertyList::toData(original, PropertyList::Format::Binary, &error);
    ASSERT_TRUE(bytes) << error->description();
    EXPECT_EQ(PropertyList::detectFormat(*bytes), PropertyList::Format::Binary);

    PropertyList::Format format = PropertyList::Format::XML;
    auto back = PropertyList::fromData(*bytes, &error, &format);
    ASSERT_TRUE(back) << error->description();
    EXPECT_EQ(format, PropertyList::Format::Binary);
    EXPECT_EQ(*back, original);
    EXPECT_TRUE(back->find("yes")->isBool());  // booleans stay booleans
    EXPECT_TRUE(back->find("real")->isReal());
}

TEST_F(PropertyListTest, XmlRoundTripKeepsValuesAndWholeSecondDates) {
    Value original = sample(true);
    auto bytes = PropertyList::toData(original, PropertyList::Format::XML);
    ASSERT_TRUE(bytes);
    std::string text(bytes->begin(), bytes->end());
    EXPECT_NE(text.find("<integer>9223372036854775807</integer>"), std::string::npos);
    EXPECT_NE(text.find("<integer>100001234567890123</integer>"), std::string::npos);
    EXPECT_NE(text.find("&lt;&amp;&gt;"), std::string::npos);

    auto back = PropertyList::fromData(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);
}

TEST_F(PropertyListTest, ReadsHandWrittenXml) {
    auto value = PropertyList::fromData(
        bytesOf("\xEF\xBB\xBF\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>a</key><integer>-12</integer><key>b</key><true/><key>c</key><date>2012-06-01T12:00:00Z</date>"
                "<key>d</key><data>AAEC</data><key>e</key><array><real>2.5</real><string>x</string></array>"
                "</dict></plist>"));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value->find("a"), Value(-12));
    EXPECT_EQ(*value->find("b"), Value(true));
    EXPECT_EQ(*value->find("c"), Value(Date::fromTimeIntervalSince1970(1338552000.0)));
    EXPECT_EQ(*value->find("d"), Value(Data{0, 1, 2}));
    EXPECT_EQ(*value->find("e"), Value::makeArray({2.5, "x"}));
}

TEST_F(PropertyListTest, RejectsWhatIsNotAPropertyList) {
    Data binary = *PropertyList::toData(sample(false), PropertyList::Format::Binary);
    Data xml = *PropertyList::toData(sample(true), PropertyList::Format::XML);
    struct Case {
        const char* name;
        Data bytes;
    } cases[] = {
        {"empty", {}},
        {"plain text", bytesOf("hello")},
        {"binary truncated", Data(binary.begin(), binary.begin() + static_cast<long>(binary.size() / 2))},
        {"binary header only", bytesOf("bplist00")},
        {"xml truncated", Data(xml.begin(), xml.begin() + static_cast<long>(xml.size() - 40))},
        {"external entity",
         bytesOf("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                 "<plist><string>&e;</string></plist>")},
    };
    for (const Case& c : cases) {
        std::optional<Error> error;
        EXPECT_FALSE(PropertyList::fromData(c.bytes, &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), PropertyList::kErrorDomain) << c.name;
        EXPECT_EQ(error->code(), PropertyList::kReadCorruptError) << c.name;
    }
}

// `levels` arrays one inside another, the innermost holding one string.
Value nestedArrays(std::size_t levels) {
    Value value("leaf");
    for (std::size_t i = 0; i < levels; ++i) value = Value(Value::Array{std::move(value)});
    return value;
}

TEST_F(PropertyListTest, NestingPastTheLimitIsRefusedCleanly) {
    for (const auto& [levels, accepted] : test::depthCases(PlistNode::kMaxDepth)) {
        const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">" +
                                test::nested("<array>", "<string>leaf</string>", "</array>", levels) + "</plist>";
        const struct {
            const char* form;
            Data bytes;
        } inputs[] = {{"xml", bytesOf(xml)}, {"binary", test::nestedBinaryPlist(levels)}};
        for (const auto& input : inputs) {
            std::optional<Error> error;
            const auto value = PropertyList::fromData(input.bytes, &error);
            EXPECT_EQ(value.has_value(), accepted) << input.form << " " << levels;
            if (accepted) {
                EXPECT_EQ(*value, nestedArrays(levels)) << input.form;
            } else {
                ASSERT_TRUE(error) << input.form << " " << levels;
                EXPECT_EQ(error->code(), PropertyList::kReadCorruptError) << input.form << " " << levels;
            }
        }
        // Writing has the same limit, so whatever is written can be read.
        if (levels == test::kMillionLevels) continue;  // a Value this deep could not even be freed
        for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
            std::optional<Error> error;
            EXPECT_EQ(PropertyList::toData(nestedArrays(levels), format, &error).has_value(), accepted) << levels;
            EXPECT_EQ(error.has_value(), !accepted);
        }
    }
}

TEST_F(PropertyListTest, NestingIsMeasuredWhateverTheMarkupHides) {
    const std::string deep = test::nested("<array>", "", "</array>", 100000);
    const std::pair<const char*, std::string> cases[] = {
        {"a quoted '>' in a tag", "<plist version=\">\">" + deep + "</plist>"},
        {"a tag inside a comment", "<plist><!-- <array> -->" + deep + "</plist>"},
        {"a reference loop", ""},
    };
    for (const auto& [label, text] : cases) {
        Data bytes = bytesOf(text);
        if (text.empty()) {
            // A binary list whose only array holds itself.
            bytes = test::nestedBinaryPlist(1);
            bytes[9 + 3] = 0;  // the array's reference now points at object 0
        }
        std::optional<Error> error;
        EXPECT_FALSE(PropertyList::fromData(bytes, &error)) << label;
        EXPECT_TRUE(error) << label;
    }
    // Markup that every reader reads alike is still fine.
    EXPECT_TRUE(PropertyList::fromData(bytesOf("<plist><!-- a > b --><array><true/><false/></array></plist>")));
}

// A chain of `links` arrays one inside another around `held`.
Value wrapped(Value held, std::size_t links) {
    for (std::size_t i = 0; i < links; ++i) held = Value(Value::Array{std::move(held)});
    return held;
}

// A binary list may list one object in several containers, and libplist
// copies it at each: the depth and the size of the copy are what count.
TEST_F(PropertyListTest, SharedObjectsAreMeasuredAtEveryPlaceTheyAreListed) {
    const struct {
        const char* label;
        Data bytes;
    } refused[] = {
        {"60 chains of 511 arrays, each inside the one before", test::chainsThroughOneAnother(60, 511)},
        {"200 chains of 511 arrays, each inside the one before", test::chainsThroughOneAnother(200, 511)},
        {"2 chains of 256 arrays: 513 deep", test::chainsThroughOneAnother(2, 256)},
        {"24 arrays, each listing the next twice", test::doublingArrays(24)},
        {"64 arrays, each listing the next twice", test::doublingArrays(64)},
        {"a long text listed ten thousand times",
         [] {
             test::BinaryPlistBuilder list;
             const auto text = list.text(std::string(60000, 'a'));
             return list.bytes(list.array(std::vector(10000, text)));
         }()},
    };
    for (const auto& c : refused) {
        std::optional<Error> error;
        EXPECT_FALSE(PropertyList::fromData(c.bytes, &error)) << c.label;
        ASSERT_TRUE(error) << c.label;
        EXPECT_EQ(error->code(), PropertyList::kReadCorruptError) << c.label;
        EXPECT_EQ(error->localizedFailureReason().value_or(""), "malformed binary property list") << c.label;
        EXPECT_FALSE(PlistNode::parse(c.bytes.data(), c.bytes.size())) << c.label;
    }

    // Sharing that stays within the depth: 7 chains of 73 arrays nest 512 deep.
    Value::Array heads;
    Value held("leaf");
    for (int c = 0; c < 7; ++c) {
        held = wrapped(std::move(held), 73);
        heads.push_back(held);
    }
    std::optional<Error> error;
    const auto value = PropertyList::fromData(test::chainsThroughOneAnother(7, 73), &error);
    ASSERT_TRUE(value) << error->description();
    EXPECT_EQ(*value, Value(std::move(heads)));
}

TEST_F(PropertyListTest, CopiesOfSharedObjectsMayCostUpToTheLimit) {
    // A top array listing 270 times an array that lists a string 255 times,
    // then that string 100 times: it costs 1 + 270 * 256 + 100. A text that
    // nothing lists pads the list to `length` bytes.
    constexpr std::uint64_t kCost = 1 + 270 * 256 + 100;
    auto withPad = [](std::size_t pad) {
        test::BinaryPlistBuilder list;
        const auto text = list.text("x");
        const auto inner = list.array(std::vector(255, text));
        std::vector<test::BinaryPlistBuilder::Object> items(270, inner);
        items.resize(items.size() + 100, text);
        list.text(std::string(pad, 'p'));
        return list.bytes(list.array(items));
    };
    // From 15 bytes on, a byte more of text is a byte more of list.
    auto padded = [&](std::size_t length) { return withPad(15 + length - withPad(15).size()); };
    // While 16 times the length is below the floor, the limit grows with
    // the length one for one.
    const std::size_t length = kCost - PlistNode::kExpansionFloor;
    ASSERT_LT(length * PlistNode::kExpansionPerByte, PlistNode::kExpansionFloor);
    const Data atLimit = padded(length), pastIt = padded(length - 1);
    ASSERT_EQ(atLimit.size(), length);
    ASSERT_EQ(pastIt.size(), length - 1);
    ASSERT_EQ(PlistNode::expansionLimit(atLimit.size()), kCost);
    const auto value = PropertyList::fromData(atLimit);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->count(), 370u);
    std::optional<Error> error;
    EXPECT_FALSE(PropertyList::fromData(pastIt, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), PropertyList::kReadCorruptError);

    // What sharing may add grows with the length between a floor and a
    // ceiling; a list's own length always comes on top.
    constexpr std::uint64_t floor = PlistNode::kExpansionFloor, ceiling = PlistNode::kExpansionCeiling,
                            perByte = PlistNode::kExpansionPerByte;
    const struct {
        std::size_t length;
        std::uint64_t limit;
    } limits[] = {
        {0, floor},
        {floor / perByte, floor / perByte + floor},
        {floor / perByte * 2, floor / perByte * 2 + floor * 2},
        {ceiling / perByte * 4, ceiling / perByte * 4 + ceiling},
        {ceiling * 3, ceiling * 4},
        {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& l : limits) EXPECT_EQ(PlistNode::expansionLimit(l.length), l.limit) << l.length;
}

TEST_F(PropertyListTest, ModerateSharingStillReads) {
    // By hand: one string listed a thousand times, one small dictionary five
    // times, a long text ten times.
    test::BinaryPlistBuilder list;
    const auto same = list.text("same");
    const auto title = list.text("title"), count = list.text("n"), names = list.text("names"),
               cards = list.text("cards"), longs = list.text("long");
    const auto card = list.dictionary({{title, same}, {count, list.integer(7)}});
    const auto text = list.text(std::string(1000, 't'));
    const Data bytes = list.bytes(list.dictionary({{names, list.array(std::vector(1000, same))},
                                                   {cards, list.array(std::vector(5, card))},
                                                   {longs, list.array(std::vector(10, text))}}));
    const Value cardValue = Value::makeDictionary({{"title", "same"}, {"n", 7}});
    const Value expected = Value::makeDictionary({{"names", Value(Value::Array(1000, Value("same")))},
                                                  {"cards", Value(Value::Array(5, cardValue))},
                                                  {"long", Value(Value::Array(10, Value(std::string(1000, 't'))))}});
    std::optional<Error> error;
    const auto value = PropertyList::fromData(bytes, &error);
    ASSERT_TRUE(value) << error->description();
    EXPECT_EQ(*value, expected);

    // XML has nothing to share.
    const auto xml = PropertyList::toData(expected, PropertyList::Format::XML);
    ASSERT_TRUE(xml);
    EXPECT_EQ(PropertyList::fromData(*xml), expected);

    // Our own writer lists each equal string once however many records hold
    // it, and shares no container: such a list costs no more than its
    // length, so it reads at any size, here well past the floor.
    Value::Array records;
    for (int i = 0; i < 10000; ++i)
        records.push_back(
            Value::makeDictionary({{"title", std::string(100, 'v')}, {"kind", "video"}, {"n", Value(i)}}));
    const Value many(std::move(records));
    for (const Value* v : {&expected, &many}) {
        const auto written = PropertyList::toData(*v, PropertyList::Format::Binary, &error);
        ASSERT_TRUE(written) << error->description();
        EXPECT_EQ(PropertyList::fromData(*written), *v);
    }
}

TEST_F(PropertyListTest, RefusesValuesWithoutAPropertyListForm) {
    struct Case {
        const char* name;
        Value value;
        PropertyList::Format format;
    } cases[] = {
        {"null", Value(), PropertyList::Format::Binary},
        {"null inside", Value::makeDictionary({{"k", Value::makeArray({Value()})}}), PropertyList::Format::XML},
        {"object", Value(std::make_shared<Object>()), PropertyList::Format::Binary},
        {"huge unsigned in XML", Value(std::numeric_limits<std::uint64_t>::max()), PropertyList::Format::XML},
    };
    for (const Case& c : cases) {
        std::optional<Error> error;
        EXPECT_FALSE(PropertyList::toData(c.value, c.format, &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), PropertyList::kWriteInvalidError) << c.name;
        EXPECT_FALSE(PropertyList::isValid(c.value) && c.format == PropertyList::Format::Binary) << c.name;
    }
    // Binary lists carry the full unsigned range.
    Value huge(std::numeric_limits<std::uint64_t>::max());
    auto bytes = PropertyList::toData(huge, PropertyList::Format::Binary);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(PropertyList::fromData(*bytes)->unsignedLongLongValue(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(PropertyListTest, WritesFilesAtomically) {
    auto path = home() / "Library" / "settings.plist";
    ASSERT_TRUE(PropertyList::writeToFile(sample(true), path));
    ASSERT_TRUE(PropertyList::writeToFile(Value::makeDictionary({{"v", 2}}), path, PropertyList::Format::Binary));
    EXPECT_EQ(*FileManager::contentsOfDirectory(home() / "Library"),
              (std::vector<std::string>{"Caches", "Preferences", "settings.plist"}));
    PropertyList::Format format = PropertyList::Format::XML;
    EXPECT_EQ(PropertyList::fromFile(path, nullptr, &format), Value::makeDictionary({{"v", 2}}));
    EXPECT_EQ(format, PropertyList::Format::Binary);

    std::optional<Error> error;
    EXPECT_FALSE(PropertyList::writeToFile(Value(), path, PropertyList::Format::XML, &error));
    EXPECT_EQ(PropertyList::fromFile(path), Value::makeDictionary({{"v", 2}}));  // untouched
    EXPECT_FALSE(PropertyList::fromFile(home() / "missing.plist", &error));
    EXPECT_EQ(error->domain(), Error::kPOSIXErrorDomain);
}

// ---- .strings tables ----

TEST_F(PropertyListTest, StringsTablesInTextAndPropertyListForm) {
    auto entries = StringsTable::parse(
        "/* comment */ \"greeting\" = \"Hello, \\\"you\\\"\\n\";\n"
        "// line comment\n"
        "plain = word.with-chars;\n"
        "\"alone\";\n"
        "\"escapes\" = \"\\t\\u00e9\\U00C9\\101\\\\\";\n"
        "\"pair\" = \"\\ud83d\\ude00\";\n"
        "\"greeting2\" /* between */ = /* tokens */ \"x\";");
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->at("greeting"), "Hello, \"you\"\n");
    EXPECT_EQ(entries->at("plain"), "word.with-chars");
    EXPECT_EQ(entries->at("alone"), "alone");
    EXPECT_EQ(entries->at("escapes"),
              "\t\xC3\xA9\xC3\x89"
              "A\\");
    EXPECT_EQ(entries->at("pair"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(entries->at("greeting2"), "x");

    auto fromPlist = StringsTable::fromData(
        *PropertyList::toData(Value::makeDictionary({{"Title", "R\xC3\xA9glages"}}), PropertyList::Format::Binary));
    ASSERT_TRUE(fromPlist);
    EXPECT_EQ(fromPlist->at("Title"), "R\xC3\xA9glages");

    // UTF-16 little-endian with its byte-order mark.
    Data utf16{0xFF, 0xFE};
    for (char c : std::string("\"k\"=\"v\";")) {
        utf16.push_back(static_cast<std::uint8_t>(c));
        utf16.push_back(0);
    }
    auto wide = StringsTable::fromData(utf16);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->at("k"), "v");
}

TEST_F(PropertyListTest, MalformedStringsTablesFailWithTheLine) {
    const char* cases[] = {
        "\"a\" = \"b\"",         // no semicolon
        "\"a\" = \"b;",          // unterminated string
        "\"a\" \"b\";",          // no '='
        "/* never closed",       // unterminated comment
        "\"a\" = \"\\uZZZZ\";",  // bad escape
        "\"a\" = ;",             // no value
    };
    for (const char* text : cases) {
        std::optional<Error> error;
        EXPECT_FALSE(StringsTable::parse(text, &error)) << text;
        ASSERT_TRUE(error) << text;
        EXPECT_TRUE(error->localizedFailureReason()) << text;
    }
    std::optional<Error> error;
    EXPECT_FALSE(StringsTable::parse("\"a\" = \"b\";\n\"c\" = \"d\"\n\"e\" = \"f\";", &error));
    EXPECT_NE(error->localizedFailureReason()->find("line 3"), std::string::npos);
    EXPECT_FALSE(StringsTable::fromData(*PropertyList::toData(Value::makeDictionary({{"n", 1}}))));
    EXPECT_FALSE(StringsTable::fromData(Data{'"', 0xFF, '"'}));  // not UTF-8
}

}  // namespace
}  // namespace clipora::platform
