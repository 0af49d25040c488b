#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PlistNode.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/Text.h"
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

// Thousands of distinct values of every kind, counts past what a marker
// holds, texts beyond ASCII and beyond the first plane; equal values are
// written once.
TEST_F(PropertyListTest, ManyValuesReadBackAndEqualOnesAreWrittenOnce) {
    Value::Array distinct;
    for (int i = 0; i < 3000; ++i) {
        distinct.push_back(Value(i * 977 - 1000000));
        distinct.push_back(Value(i * 0.37));
        distinct.push_back(Value(Date(i * 86400.25)));
        distinct.push_back(Value("caf\u00e9 \U0001F600 " + std::to_string(i)));
        distinct.push_back(Value(Data(static_cast<std::size_t>(i % 40), static_cast<std::uint8_t>(i))));
    }
    Value::Dictionary keyed;
    for (int i = 0; i < 300; ++i) keyed.emplace("key " + std::to_string(i), Value(i % 2 == 0));
    const Value list = Value::makeArray({Value(distinct), Value(keyed), Value(std::string(300, 'x'))});
    std::optional<Error> error;
    const auto bytes = PropertyList::toData(list, PropertyList::Format::Binary, &error);
    ASSERT_TRUE(bytes) << error->description();
    const auto back = PropertyList::fromData(*bytes, &error);
    ASSERT_TRUE(back) << error->description();
    EXPECT_EQ(*back, list);

    const std::string text(100, 't');
    const Value equal(Value::Array(10000, Value(text)));
    const auto shared = PropertyList::toData(equal, PropertyList::Format::Binary, &error);
    ASSERT_TRUE(shared) << error->description();
    EXPECT_LT(shared->size(), 10000u * 8);
    EXPECT_EQ(PropertyList::fromData(*shared, &error), equal);
}

// Texts whose leaf bytes (an ASCII text below 15 bytes is its marker 0x5n,
// then the text) share the low `bits` bits of the standard library's hash,
// fixed and public, which the leaf table was filed by: anyone can find them
// by trying names in order.
std::vector<std::string> publiclyCollidingTexts(std::size_t count, unsigned bits) {
    std::vector<std::string> texts;
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    for (std::uint64_t i = 0; texts.size() < count; ++i) {
        std::string text = "t" + std::to_string(i);
        std::string leaf(1, static_cast<char>(0x50 | text.size()));
        leaf += text;
        if ((std::hash<std::string_view>()(leaf) & mask) == 0) texts.push_back(std::move(text));
    }
    return texts;
}

// Texts from outside (an archive's titles, a dictionary's keys) cost a few
// probes each in the leaf table, even texts that share a slot under a public
// hash: filed by that hash, the n-th such text took n probes.
TEST_F(PropertyListTest, TextsSharingAPublicSlotCostAFewProbesEach) {
    constexpr std::size_t kTexts = 2000;
    // 2000 leaves fill a table of 4096 slots at most.
    const auto texts = publiclyCollidingTexts(kTexts, 12);
    PlistTree listed;
    const PlistTree::Ref array = listed.array();
    for (const auto& text : texts) listed.append(array, listed.text(text));
    EXPECT_LT(listed.leafProbes(), 4 * kTexts);
    PlistTree keyed;
    const PlistTree::Ref dictionary = keyed.dictionary();
    for (std::size_t i = 0; i < kTexts; ++i) keyed.set(dictionary, texts[i], keyed.integer(0));
    for (std::size_t i = 0; i < kTexts; ++i) keyed.set(dictionary, texts[i], keyed.integer(static_cast<std::int64_t>(i)));
    // The integers are leaves too: 2000 keys and 2000 numbers, each filed
    // or found twice or three times.
    EXPECT_LT(keyed.leafProbes() + keyed.keyProbes(), 6 * 3 * kTexts);
    // The same lists as from the values themselves.
    Value::Array values;
    Value::Dictionary pairs;
    for (std::size_t i = 0; i < kTexts; ++i) {
        values.emplace_back(texts[i]);
        pairs.emplace(texts[i], Value(static_cast<std::int64_t>(i)));
    }
    std::optional<Error> error;
    EXPECT_EQ(PropertyList::fromData(*listed.toBinary(array), &error), Value(values));
    EXPECT_EQ(PropertyList::fromData(*keyed.toBinary(dictionary), &error), Value(pairs));
}

// A dictionary built key by key (as the keyed archiver builds an object's
// keys) finds each key through a few probes, however many keys it holds, and
// a key set again keeps its place with the later value: the list equals the
// one built with the final values.
TEST_F(PropertyListTest, ADictionaryBuiltKeyByKeyFindsEachKeyInAFewProbes) {
    constexpr std::uint64_t kProbesAKey = 8;
    for (const int keys : {1000, 4000, 16000}) {
        PlistTree built;
        const PlistTree::Ref dictionary = built.dictionary();
        for (int i = 0; i < keys; ++i) built.set(dictionary, "key " + std::to_string(i), built.integer(i));
        EXPECT_LE(built.keyProbes(), kProbesAKey * keys) << keys << " keys";
        // Set again: the first key, one in the middle, the last.
        const std::uint64_t before = built.keyProbes();
        for (const int i : {0, keys / 2, keys - 1})
            built.set(dictionary, "key " + std::to_string(i), built.integer(-i - 1));
        EXPECT_LE(built.keyProbes() - before, 3 * kProbesAKey) << keys << " keys";

        PlistTree expected;
        const PlistTree::Ref final = expected.dictionary();
        for (int i = 0; i < keys; ++i) {
            const bool replaced = i == 0 || i == keys / 2 || i == keys - 1;
            expected.add(final, "key " + std::to_string(i), expected.integer(replaced ? -i - 1 : i));
        }
        EXPECT_EQ(built.toBinary(dictionary), expected.toBinary(final)) << keys << " keys";
    }
    // Small dictionaries (an object's few keys) and keys added before the
    // first set() are found as well.
    PlistTree tree;
    const PlistTree::Ref small = tree.dictionary();
    tree.add(small, "$class", tree.text("Record"));
    for (int i = 0; i < 40; ++i) tree.set(small, "field " + std::to_string(i % 20), tree.integer(i));
    tree.set(small, "$class", tree.text("Other"));
    std::optional<Error> error;
    const auto back = PropertyList::fromData(*tree.toBinary(small), &error);
    ASSERT_TRUE(back) << error->description();
    ASSERT_EQ(back->dictionary()->size(), 21u);
    EXPECT_EQ(*back->find("$class"), Value("Other"));
    EXPECT_EQ(*back->find("field 3"), Value(23));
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

// libplist's binary writer lists equal texts, data and numbers once and
// refers to that copy from every place: what the system writes so must read
// back at the next launch, written now or by the version before (which
// wrote libplist's bytes as they come).
TEST_F(PropertyListTest, ListsSharingLongTextsReadBackAtTheNextLaunch) {
    const std::string token = "session-token-0123456789";
    const std::string page(8 * 1024, 'p'), title(64 * 1024, 't');
    Value::Array history(1600, Value(page));
    Value::Array bookmarks;
    for (int i = 0; i < 700; ++i)
        bookmarks.push_back(Value::makeDictionary({{"title", title}, {"owner", title}, {"n", Value(i)}}));
    Value::Array manyLong;
    for (int i = 0; i < 40; ++i) manyLong.push_back(Value(std::string(1 << 20, static_cast<char>('a' + i % 3))));
    const struct {
        const char* label;
        Value value;
    } stores[] = {
        {"user defaults: 1,600 equal 8 KiB texts under one key",
         Value::makeDictionary({{"token", token}, {"history", Value(std::move(history))}})},
        {"site store: 700 records whose two texts are one 64 KiB text", Value(std::move(bookmarks))},
        {"forty texts of 1 MiB, three of them distinct", Value(std::move(manyLong))},
    };
    for (const auto& store : stores) {
        const auto path = home() / "Library" / "Preferences" / "Clipora.plist";
        std::optional<Error> error;
        ASSERT_TRUE(PropertyList::writeToFile(store.value, path, PropertyList::Format::Binary, &error))
            << store.label << ": " << error->description();
        EXPECT_EQ(PropertyList::fromFile(path, &error), store.value) << store.label;
        EXPECT_FALSE(error) << store.label;

        // The bytes the version before wrote: libplist's, unchecked.
        PlistNode tree(PlistNode::fromValue(store.value, false, nullptr));
        const auto before = PlistNode::toBinary(tree.get());
        ASSERT_TRUE(before) << store.label;
        EXPECT_EQ(PropertyList::fromData(*before), store.value) << store.label;
    }
}

TEST_F(PropertyListTest, CopiesOfSharedTextsAreBoundedWhenReadAndWritten) {
    // Each distinct text is part of the list; copies of shared ones may add
    // a fixed ceiling of bytes, which a small list cannot pass unseen.
    constexpr std::size_t kText = 1 << 20;
    constexpr std::size_t kPastCeiling = PlistNode::kSharedBytesCeiling / kText + 2;
    auto listing = [](std::size_t times) {
        test::BinaryPlistBuilder list;
        const auto text = list.text(std::string(kText, 'x'));
        return list.bytes(list.array(std::vector(times, text)));
    };
    const Data past = listing(kPastCeiling);
    std::optional<Error> error;
    EXPECT_FALSE(PropertyList::fromData(past, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), PropertyList::kReadCorruptError);
    EXPECT_FALSE(PlistNode::binaryIsReadable(past.data(), past.size()));
    const Data within = listing(16);
    EXPECT_TRUE(PlistNode::binaryIsReadable(within.data(), within.size()));

    // The writer never writes what its reader refuses: the same texts as
    // values are refused with a write error, and nothing is written.
    const Value tooMany(Value::Array(kPastCeiling, Value(std::string(kText, 'x'))));
    const auto path = home() / "Documents" / "store.plist";
    ASSERT_TRUE(PropertyList::writeToFile(Value::makeDictionary({{"kept", 1}}), path, PropertyList::Format::Binary));
    error.reset();
    EXPECT_FALSE(PropertyList::toData(tooMany, PropertyList::Format::Binary, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), PropertyList::kErrorDomain);
    EXPECT_EQ(error->code(), PropertyList::kWriteInvalidError);
    EXPECT_NE(error->localizedFailureReason().value_or("").find("too large to read back"), std::string::npos);
    EXPECT_FALSE(PropertyList::writeToFile(tooMany, path, PropertyList::Format::Binary));
    EXPECT_EQ(PropertyList::fromFile(path), Value::makeDictionary({{"kept", 1}}));
}

// Every text comes back as it was stored, or in the one form a property
// list gives it (PlistNode::storedText): bytes that are not UTF-8 and U+0000
// become U+FFFD, in both forms and as keys alike; nothing is cut.
TEST_F(PropertyListTest, TextsReadBackWholeInEitherForm) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    const struct {
        const char* label;
        std::string stored;
        std::string read;
    } texts[] = {
        {"Latin-1 bytes", "caf\xE9 cr\xE8me", "caf" + kReplacement + " cr" + kReplacement + "me"},
        {"a lone surrogate's three bytes", "a\xED\xA0\x80z", "a" + kReplacement + kReplacement + kReplacement + "z"},
        {"U+0000 inside", std::string("be\0fore", 7), "be" + kReplacement + "fore"},
        {"U+0000 alone", std::string(1, '\0'), kReplacement},
        {"a cut sequence at the end", "end\xC3", "end" + kReplacement},
        {"clean UTF-8", "h\xC3\xA9llo \xF0\x9F\x98\x80 \xEF\xBF\xBF", "h\xC3\xA9llo \xF0\x9F\x98\x80 \xEF\xBF\xBF"},
        {"controls and blanks", "  \x01\x1F\t\r\n<&>]]> ", "  \x01\x1F\t\r\n<&>]]> "},
        {"U+FFFD itself", kReplacement, kReplacement},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(PlistNode::storedText(t.stored), t.read) << t.label;
        const Value written = Value::makeDictionary({{"text", t.stored}, {t.stored, "as a key"}});
        const Value expected = Value::makeDictionary({{"text", t.read}, {t.read, "as a key"}});
        for (auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
            const auto path = home() / "Documents" / "texts.plist";
            std::optional<Error> error;
            ASSERT_TRUE(PropertyList::writeToFile(written, path, format, &error)) << t.label;
            EXPECT_EQ(PropertyList::fromFile(path, &error), expected)
                << t.label << (format == PropertyList::Format::XML ? " (XML)" : " (binary)");
        }
    }

    // XML from elsewhere: a character reference to a lone surrogate.
    const auto foreign = PropertyList::fromData(bytesOf(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a&#xD800;b</string></array></plist>"));
    ASSERT_TRUE(foreign);
    EXPECT_TRUE(Text::isValidUTF8(*foreign->at(0)->string()));
    EXPECT_EQ(foreign->at(0)->string()->front(), 'a');
    EXPECT_EQ(foreign->at(0)->string()->back(), 'b');

    // Two keys that would be stored as one are refused, not merged.
    std::optional<Error> error;
    const Value clash = Value::makeDictionary({{"a\xFF", 1}, {"a" + kReplacement, 2}});
    for (auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        EXPECT_FALSE(PropertyList::toData(clash, format, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), PropertyList::kWriteInvalidError);
    }
}

// Every value the layer takes reads back equal, or is refused when written.
TEST_F(PropertyListTest, ValuesReadBackEqualOrAreRefusedWhenWritten) {
    constexpr double kYearOne = -63113904000.0, kLastSecondOf9999 = 252423993599.0;
    const struct {
        const char* label;
        Value value;
        bool inXML;  // false: XML refuses it when written
    } values[] = {
        {"UINT64_MAX", Value(std::numeric_limits<std::uint64_t>::max()), false},
        {"2^63", Value(std::uint64_t{1} << 63), false},
        {"2^63-1 unsigned", Value(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())), true},
        {"INT64_MIN", Value(std::numeric_limits<std::int64_t>::min()), true},
        {"-1", Value(-1), true},
        {"-0.0", Value(-0.0), true},
        {"0.0", Value(0.0), true},
        {"infinity", Value(std::numeric_limits<double>::infinity()), true},
        {"-infinity", Value(-std::numeric_limits<double>::infinity()), true},
        {"the smallest subnormal", Value(std::numeric_limits<double>::denorm_min()), true},
        {"10^12 s after the reference date", Value(Date(1e12)), false},
        {"10^12 s before", Value(Date(-1e12)), false},
        {"year 1, first second", Value(Date(kYearOne)), true},
        {"year 9999, last second", Value(Date(kLastSecondOf9999)), true},
        {"before year 1", Value(Date(kYearOne - 1)), false},
        {"after year 9999", Value(Date(kLastSecondOf9999 + 1)), false},
        {"1900", Value(Date(-3187296000.0)), true},
        {"2100", Value(Date(3124137600.0)), true},
    };
    // Equality with the sign of a zero (Value's == takes -0.0 for 0.0), and
    // unsigned above 2^63-1 (where no signed integer has the same bits).
    auto same = [](const Value& a, const Value& b) {
        if (a != b) return false;
        if (b.isUnsignedInteger() && !b.integer() && !a.isUnsignedInteger()) return false;
        return !a.isReal() || std::signbit(*a.real()) == std::signbit(*b.real());
    };
    for (const auto& v : values) {
        const Value list = Value::makeArray({v.value, Value::makeDictionary({{"k", v.value}})});
        std::optional<Error> error;
        const auto binary = PropertyList::toData(list, PropertyList::Format::Binary, &error);
        ASSERT_TRUE(binary) << v.label;
        const auto fromBinary = PropertyList::fromData(*binary);
        ASSERT_TRUE(fromBinary) << v.label;
        EXPECT_TRUE(same(*fromBinary->at(0), v.value)) << v.label << " (binary): " << fromBinary->description();
        EXPECT_TRUE(same(*fromBinary->at(1)->find("k"), v.value)) << v.label << " (binary, inside)";

        const auto xml = PropertyList::toData(list, PropertyList::Format::XML, &error);
        if (!v.inXML) {
            EXPECT_FALSE(xml) << v.label;
            ASSERT_TRUE(error) << v.label;
            EXPECT_EQ(error->code(), PropertyList::kWriteInvalidError) << v.label;
            continue;
        }
        ASSERT_TRUE(xml) << v.label;
        const auto fromXML = PropertyList::fromData(*xml);
        ASSERT_TRUE(fromXML) << v.label;
        EXPECT_TRUE(same(*fromXML->at(0), v.value)) << v.label << " (XML): " << fromXML->description();
        EXPECT_TRUE(same(*fromXML->at(1)->find("k"), v.value)) << v.label << " (XML, inside)";
    }

    // Negative zeros among other reals, keys that look like markup: each
    // real keeps its own sign.
    const Value reals = Value::makeDictionary({{"<real>", Value::makeArray({0.0, -0.0, 1.5, -0.0})},
                                               {"a", -0.0},
                                               {"b", Value::makeDictionary({{"c", 0.0}, {"d", -0.0}})}});
    const auto back = PropertyList::fromData(*PropertyList::toData(reals, PropertyList::Format::XML));
    ASSERT_TRUE(back);
    const Value::Array& items = *back->find("<real>")->array();
    EXPECT_EQ(items.size(), 4u);
    EXPECT_FALSE(std::signbit(*items[0].real()));
    EXPECT_TRUE(std::signbit(*items[1].real()));
    EXPECT_EQ(*items[2].real(), 1.5);
    EXPECT_TRUE(std::signbit(*items[3].real()));
    EXPECT_TRUE(std::signbit(*back->find("a")->real()));
    EXPECT_FALSE(std::signbit(*back->find("b")->find("c")->real()));
    EXPECT_TRUE(std::signbit(*back->find("b")->find("d")->real()));

    // XML from elsewhere may hold an integer above 2^63-1: it reads as one.
    const auto big = PropertyList::fromData(
        bytesOf("<plist version=\"1.0\"><array><integer>18446744073709551615</integer>"
                "<integer>9223372036854775808</integer><integer>-9223372036854775808</integer></array></plist>"));
    ASSERT_TRUE(big);
    EXPECT_TRUE(same(*big->at(0), Value(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_TRUE(same(*big->at(1), Value(std::uint64_t{1} << 63)));
    EXPECT_TRUE(same(*big->at(2), Value(std::numeric_limits<std::int64_t>::min())));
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
