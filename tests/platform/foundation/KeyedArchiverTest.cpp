/*
 * Exercises the keyed archiver and unarchiver with gtest: round trips of value graphs and
 * registered records, keyed and unkeyed coding, archive files, and rejection of archives that are
 * type-confused, corrupt, too deep, too shared, truncated or damaged. Four decodable test classes
 * cover the coding styles: TestTag writes explicit keys, TestVideo writes one dictionary built
 * from its registered property table, TestList writes an unkeyed count and then items, and
 * TestNode holds another node so chains and cycles can be made; HeapProbe records heap use at the
 * moment it is encoded. SetUpTestSuite registers these classes and TestVideo's table once, and the
 * decoders are then found by class name. Hand-built archives come from craft, classEntry and
 * arrayEntry editing a libplist tree, or from BinaryPlistBuilder for layouts libplist would not
 * write. Each expected rejection goes through expectRejected, which demands no value and an error
 * in the unarchiver's domain.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "platform/foundation/Coding.h"
#include "platform/foundation/CodingRegistry.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/InvalidArgumentException.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/PlistNode.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyTable.h"
#include "tests/notes/AllocationMeter.h"
#include "tests/platform/foundation/BinaryPlistBuilder.h"
#include "tests/support/Nesting.h"
#include "tests/support/TestHome.h"

namespace clipora::platform {
namespace {

using ClassList = KeyedUnarchiver::ClassList;

// Maps an absent text to an absent value, so encodeObject gets nullopt and the key is still
// written as holding no object; decodeString then reads it back as nullopt, which is how TestTag's
// uid comes back absent in the record round trip.
std::optional<Value> optionalText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return Value(*text);
}

// A record with explicit keys, one of them a point.
class TestTag : public Object, public Coding {
public:
    // Both texts may be absent; each goes under its own key and is read independently of the
    // other.
    std::optional<std::string> name;
    std::optional<std::string> uid;
    // Written with encodePoint; the impostor cases expect text or a plain integer under this key
    // to be refused by decodePoint.
    Point location;

    std::string classNameForCoder() const override { return "TestTag"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(optionalText(name), "TagName");
        coder.encodeObject(optionalText(uid), "TagUID");
        coder.encodePoint(location, "TagLocation");
    }
    // Reads each key on its own: an absent key leaves the default (nullopt, or a zero Point as the
    // keyed-scalar test shows), while a value of the wrong kind makes the whole decode end in a
    // read error, as the type-confusion cases expect.
    static std::shared_ptr<TestTag> initWithCoder(KeyedUnarchiver& coder) {
        auto tag = std::make_shared<TestTag>();
        tag->name = coder.decodeString("TagName");
        tag->uid = coder.decodeString("TagUID");
        tag->location = coder.decodePoint("TagLocation");
        return tag;
    }
};

// A record archived through its property table, as one dictionary.
class TestVideo : public Object, public Coding {
public:
    // Each field is one entry in table(); the optional ones may be absent and are archived as
    // null.
    std::optional<std::string> videoID;
    std::optional<std::string> srcHD;
    std::shared_ptr<TestTag> thumbnail;
    std::optional<Date> updatedTime;
    std::int32_t width = 0;
    float scale = 0;
    bool isLocal = false;

    // The property table reaches the fields only through these getter and setter pairs.
    std::optional<std::string> getVideoID() const { return videoID; }
    void setVideoID(std::optional<std::string> v) { videoID = std::move(v); }
    std::optional<std::string> getSrcHD() const { return srcHD; }
    void setSrcHD(std::optional<std::string> v) { srcHD = std::move(v); }
    std::shared_ptr<TestTag> getThumbnail() const { return thumbnail; }
    void setThumbnail(std::shared_ptr<TestTag> v) { thumbnail = std::move(v); }
    std::optional<Date> getUpdatedTime() const { return updatedTime; }
    void setUpdatedTime(std::optional<Date> v) { updatedTime = v; }
    std::int32_t getWidth() const { return width; }
    void setWidth(std::int32_t v) { width = v; }
    float getScale() const { return scale; }
    void setScale(float v) { scale = v; }
    bool getIsLocal() const { return isLocal; }
    void setIsLocal(bool v) { isLocal = v; }

    // Gives the properties in the order names() later reports and binds each to its accessors and
    // a kind; the kind decides what set accepts, for example width takes 2.0 as 2 but refuses
    // 2^33, text or no value.
    static PropertyTable table() {
        return PropertyTable::Builder<TestVideo>()
            .string("videoID", &TestVideo::getVideoID, &TestVideo::setVideoID)
            .string("srcHD", &TestVideo::getSrcHD, &TestVideo::setSrcHD)
            .object<TestTag>("thumbnail", &TestVideo::getThumbnail, &TestVideo::setThumbnail)
            .date("updatedTime", &TestVideo::getUpdatedTime, &TestVideo::setUpdatedTime)
            .int32("width", &TestVideo::getWidth, &TestVideo::setWidth)
            .float32("scale", &TestVideo::getScale, &TestVideo::setScale)
            .boolean("isLocal", &TestVideo::getIsLocal, &TestVideo::setIsLocal)
            .build();
    }

    std::string classNameForCoder() const override { return "TestVideo"; }
    // Uses the table registered in SetUpTestSuite rather than calling table(); a property whose
    // getter yields nothing is stored as a null Value, so every name in the table appears in the
    // written dictionary.
    void encodeWithCoder(KeyedArchiver& coder) const override {
        auto properties = CodingRegistry::propertiesFor("TestVideo");
        Value::Dictionary values;
        for (const auto& property : properties->properties())
            values[property.name] = property.get(*this).value_or(Value());
        coder.encodeObject(Value(std::move(values)), "values");
    }
    // Reads the one "values" dictionary, allowing only the classes a property can hold; each entry
    // goes through the table's set, and null entries are passed as nullopt, which clears an
    // optional field but is refused for width.
    static std::shared_ptr<TestVideo> initWithCoder(KeyedUnarchiver& coder) {
        auto video = std::make_shared<TestVideo>();
        auto values = coder.decodeDictionary(
            "values", {Coding::kStringClass, Coding::kNumberClass, Coding::kDateClass, Coding::kNullClass, "TestTag"});
        // No dictionary has two meanings: if the coder failed (for example text stored under
        // "values") the decode fails; if the key is merely absent an empty video is returned.
        if (!values) return coder.failed() ? nullptr : video;
        auto properties = CodingRegistry::propertiesFor("TestVideo");
        for (const auto& [name, value] : *values) {
            // Null is turned back into "no value", mirroring encodeWithCoder, which stored absent
            // properties as null.
            std::optional<Value> v = value.isNull() ? std::nullopt : std::optional<Value>(value);
            // Any value the table refuses (text for width, a list for videoID, a width of 2^40)
            // becomes a corrupt-read error on the coder and ends the decode with no object.
            if (!properties->set(*video, name, v)) {
                coder.failWithError(Error::withDescription(std::string(KeyedUnarchiver::kErrorDomain),
                                                           KeyedUnarchiver::kReadCorruptError, "bad property " + name));
                return nullptr;
            }
        }
        return video;
    }
};

// A sequence written without keys: a count, then the objects.
class TestList : public Object, public Coding {
public:
    std::vector<Value> items;
    std::string classNameForCoder() const override { return "TestList"; }
    // Writes without keys, the count first and then each item in order; initWithCoder must consume
    // them in exactly this order.
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeNextUInt32(static_cast<std::uint32_t>(items.size()));
        for (const Value& item : items) coder.encodeNextObject(item);
    }
    static std::shared_ptr<TestList> initWithCoder(KeyedUnarchiver& coder) {
        auto list = std::make_shared<TestList>();
        // The count is not trusted: the loop also stops once the coder has failed, so a stored
        // count of 4000000000 with one item behind it does not run four billion reads.
        std::uint32_t count = coder.decodeNextUInt32();
        for (std::uint32_t i = 0; i < count && !coder.failed(); ++i) {
            auto item = coder.decodeNextObject({Coding::kStringClass, Coding::kNumberClass, "TestTag"});
            // An item that decodes to no object is not pushed, so the list can come back shorter
            // than its count.
            if (item) list->items.push_back(*item);
        }
        return list;
    }
};

// Holds another node: enough to make a reference cycle.
class TestNode : public Object, public Coding {
public:
    std::shared_ptr<TestNode> next;
    std::string classNameForCoder() const override { return "TestNode"; }
    // A null next goes through encodeObject as a null pointer, which the keyed-scalar test shows
    // reads back as no object.
    void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(next, "next"); }
    static std::shared_ptr<TestNode> initWithCoder(KeyedUnarchiver& coder) {
        auto node = std::make_shared<TestNode>();
        // The allowed list limits the entry to TestNode, so objectAs<TestNode> gets a node; a
        // chain of these is what the depth and cycle cases build.
        if (auto next = coder.decodeObject("next", {"TestNode"})) node->next = next->objectAs<TestNode>();
        return node;
    }
};

// Notes the heap in use when it is written: placed after other values, it
// sees what the archive holds for them while it is being built.
class HeapProbe : public Object, public Coding {
public:
    // Mutable because encodeWithCoder is const; holds mallinfo2().uordblks, the bytes in allocated
    // heap blocks, at the moment this probe is encoded.
    mutable std::size_t inUse = 0;
    std::string classNameForCoder() const override { return "HeapProbe"; }
    // Writes no keys; its only effect is taking the heap reading while the archive is being built.
    void encodeWithCoder(KeyedArchiver&) const override { inUse = mallinfo2().uordblks; }
    static std::shared_ptr<HeapProbe> initWithCoder(KeyedUnarchiver&) { return std::make_shared<HeapProbe>(); }
};

// Codable, but nobody registered it.
class Unregistered : public Object, public Coding {
public:
    // Never registered, so archiving it is expected to fail with kInvalidValueError; it has no
    // initWithCoder to decode with.
    std::string classNameForCoder() const override { return "Unregistered"; }
    void encodeWithCoder(KeyedArchiver&) const override {}
};

class KeyedArchiverTest : public test::PlatformTest {
protected:
    // gtest calls this once before the suite's first test; registrations go to the static
    // CodingRegistry, so every test below can decode these classes by name.
    static void SetUpTestSuite() {
        CodingRegistry::registerClass<TestTag>("TestTag");
        CodingRegistry::registerClass<TestVideo>("TestVideo");
        CodingRegistry::registerProperties("TestVideo", TestVideo::table());
        CodingRegistry::registerClass<TestList>("TestList");
        CodingRegistry::registerClass<TestNode>("TestNode");
        CodingRegistry::registerClass<HeapProbe>("HeapProbe");
    }

    // uid is left absent, which several tests check comes back as nullopt.
    static std::shared_ptr<TestTag> tag(const char* name, Point location = {}) {
        auto t = std::make_shared<TestTag>();
        t->name = name;
        t->location = location;
        return t;
    }

    // Fails the current test without stopping it if archiving fails, printing the error's
    // description, and then returns empty Data so the caller goes on with bytes the unarchiver
    // rejects.
    static Data archive(const Value& root) {
        std::optional<Error> error;
        auto data = KeyedArchiver::archivedData(root, KeyedArchiver::kRootKey, &error);
        EXPECT_TRUE(data) << (error ? error->description() : "");
        return data.value_or(Data());
    }

    // Fails the test unless decoding ends in a clean read error.
    static void expectRejected(const Data& bytes, const ClassList& allowed, const std::string& label) {
        std::optional<Error> error;
        // The "root" key here matches what archive() writes under kRootKey, as the round-trip
        // tests rely on.
        auto value = KeyedUnarchiver::unarchivedObject(bytes, allowed, "root", &error);
        EXPECT_FALSE(value) << label;
        // This ASSERT returns only from this void helper, not from the calling test, so the
        // remaining cases still run.
        ASSERT_TRUE(error) << label;
        EXPECT_EQ(error->domain(), KeyedUnarchiver::kErrorDomain) << label;
    }
};

// The built-in classes and the four decodable test classes; HeapProbe and Unregistered are left
// out.
const ClassList kEverything = {Coding::kStringClass,
                               Coding::kNumberClass,
                               Coding::kDataClass,
                               Coding::kDateClass,
                               Coding::kArrayClass,
                               Coding::kDictionaryClass,
                               Coding::kNullClass,
                               "TestTag",
                               "TestVideo",
                               "TestList",
                               "TestNode"};

TEST_F(KeyedArchiverTest, ValueGraphRoundTrips) {
    // Covers the edges of each kind: the most negative int64, a date a fraction before the
    // reference date, a text equal to the archive's null marker, a key starting with "$" like the
    // archive's own keys, and empty containers.
    Value root = Value::makeDictionary({
        {"id", Value(100001234567890123LL)},
        {"min", Value(std::numeric_limits<std::int64_t>::min())},
        {"flag", Value(true)},
        {"real", Value(0.1)},
        {"text", Value("$null")},  // the table's own marker, as plain text
        {"data", Value(Data{0, 0xFF})},
        {"date", Value(Date::distantFuture())},
        {"fraction", Value(Date(-0.25))},
        {"null", Value()},
        {"$dollar", Value("key with a dollar")},
        {"list", Value::makeArray({1, "two", Value::makeArray(), Value::makeDictionary({{"k", Value()}})})},
    });
    std::optional<Error> error;
    auto back = KeyedUnarchiver::unarchivedObject(archive(root), kEverything, "root", &error);
    ASSERT_TRUE(back) << (error ? error->description() : "");
    // Equality covers the whole graph, including the null entry and the nested empty array.
    EXPECT_EQ(*back, root);
    // The kind is checked on its own as well, so true must come back as a bool and not as a
    // number.
    EXPECT_TRUE(back->find("flag")->isBool());
}

TEST_F(KeyedArchiverTest, RecordsRoundTripAndSharedObjectsStayShared) {
    auto thumb = tag("thumb", {12.5f, 40.0f});
    auto video = std::make_shared<TestVideo>();
    video->videoID = "10150";
    video->thumbnail = thumb;
    video->updatedTime = Date(360000000.5);
    video->width = -7;
    video->scale = 0.75f;
    video->isLocal = true;  // srcHD stays absent

    // thumb is both inside the video and the array's second element, so the archive must write it
    // once and refer to it twice.
    Value root = Value::makeArray(
        {Value(std::static_pointer_cast<Object>(video)), Value(std::static_pointer_cast<Object>(thumb))});
    // The strings, numbers and dates inside the records are read by the records' own decode calls,
    // which pass their own class lists, so only the outer classes are named here.
    auto back = KeyedUnarchiver::unarchivedObject(archive(root), {Coding::kArrayClass, "TestVideo", "TestTag"});
    ASSERT_TRUE(back);
    auto video2 = back->at(0)->objectAs<TestVideo>();
    auto thumb2 = back->at(1)->objectAs<TestTag>();
    ASSERT_TRUE(video2);
    ASSERT_TRUE(thumb2);
    EXPECT_EQ(video2->videoID, "10150");
    EXPECT_EQ(video2->srcHD, std::nullopt);
    EXPECT_TRUE(video2->isLocal);
    EXPECT_EQ(video2->width, -7);
    EXPECT_EQ(video2->scale, 0.75f);
    EXPECT_EQ(video2->updatedTime, Date(360000000.5));
    // Pointer equality: decoding must rebuild the one shared tag, not two copies.
    EXPECT_EQ(video2->thumbnail, thumb2);  // one object, referenced twice
    EXPECT_EQ(thumb2->name, "thumb");
    EXPECT_EQ(thumb2->uid, std::nullopt);
    EXPECT_EQ(thumb2->location, (Point{12.5f, 40.0f}));
}

// Uses the coder directly, the way an encodeWithCoder or initWithCoder would, to check scalars,
// three kinds of nothing, and keys that were never written.
TEST_F(KeyedArchiverTest, KeyedScalarsAbsentKeysAndNoObject) {
    KeyedArchiver archiver;
    archiver.encodeBool(true, "b");
    archiver.encodeInt32(-5, "i32");
    archiver.encodeInt64(std::numeric_limits<std::int64_t>::max(), "i64");
    archiver.encodeDouble(2.5, "d");
    archiver.encodeFloat(1.25f, "f");
    // Three forms of nothing: no value, a null Value and a null object pointer; the reads below
    // show only the null Value comes back as a value.
    archiver.encodeObject(std::nullopt, "nothing");
    archiver.encodeObject(Value(), "null");
    archiver.encodeObject(std::shared_ptr<TestTag>(), "nullTag");
    auto bytes = archiver.finishEncoding();
    ASSERT_TRUE(bytes);

    // Built straight from the bytes with no class list, so per-key reads can be made as a record's
    // initWithCoder would make them.
    KeyedUnarchiver coder(*bytes);
    EXPECT_TRUE(coder.decodeBool("b"));
    EXPECT_EQ(coder.decodeInt32("i32"), -5);
    EXPECT_EQ(coder.decodeInt64("i64"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(coder.decodeDouble("d"), 2.5);
    EXPECT_EQ(coder.decodeFloat("f"), 1.25f);
    // true was stored as a number-like value, so reading it as int64 gives 1.
    EXPECT_EQ(coder.decodeInt64("b"), 1);  // numbers convert among themselves
    // The key written with no object is still present, unlike a key never written.
    EXPECT_TRUE(coder.containsValue("nothing"));
    EXPECT_EQ(coder.decodeObject("nothing"), std::nullopt);
    EXPECT_EQ(coder.decodeObject("null"), Value());
    EXPECT_EQ(coder.decodeObject("nullTag"), std::nullopt);
    EXPECT_FALSE(coder.containsValue("missing"));
    EXPECT_EQ(coder.decodeObject("missing"), std::nullopt);
    // Absent keys give zero defaults and, as the last check shows, do not mark the coder failed.
    EXPECT_FALSE(coder.decodeBool("missing"));
    EXPECT_EQ(coder.decodeInt32("missing"), 0);
    EXPECT_EQ(coder.decodePoint("missing"), Point{});
    EXPECT_FALSE(coder.failed());
}

TEST_F(KeyedArchiverTest, UnkeyedSequenceRoundTrips) {
    auto list = std::make_shared<TestList>();
    list->items = {Value("a"), Value(2), Value(std::static_pointer_cast<Object>(tag("t")))};
    // Only TestList is allowed at the top; its items are checked against the list TestList passes
    // to decodeNextObject.
    auto back = KeyedUnarchiver::unarchivedObject(archive(Value(std::static_pointer_cast<Object>(list))), {"TestList"});
    ASSERT_TRUE(back);
    auto list2 = back->objectAs<TestList>();
    ASSERT_EQ(list2->items.size(), 3u);
    EXPECT_EQ(list2->items[0], Value("a"));
    EXPECT_EQ(list2->items[1], Value(2));
    EXPECT_EQ(list2->items[2].objectAs<TestTag>()->name, "t");
}

// Each case must fail with kInvalidValueError rather than writing a partial archive: a stream, a
// plain Object inside a list, and a class no one registered.
TEST_F(KeyedArchiverTest, WhatCannotBeArchivedFailsCleanly) {
    struct Case {
        const char* name;
        Value value;
    } cases[] = {
        {"stream", Value(std::static_pointer_cast<Object>(InputStream::withData(Data{1})))},
        {"plain object in a list", Value::makeArray({Value(std::make_shared<Object>())})},
        {"unregistered class", Value(std::static_pointer_cast<Object>(std::make_shared<Unregistered>()))},
    };
    for (const Case& c : cases) {
        std::optional<Error> error;
        EXPECT_FALSE(KeyedArchiver::archivedData(c.value, KeyedArchiver::kRootKey, &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), KeyedArchiver::kInvalidValueError) << c.name;
    }
    // A built-in name such as "Array" cannot be registered, so no class can take over how arrays
    // decode.
    EXPECT_THROW(CodingRegistry::registerClass("Array", [](KeyedUnarchiver&) { return std::shared_ptr<Object>(); }),
                 InvalidArgumentException);
}

TEST_F(KeyedArchiverTest, FilesAreWrittenAtomicallyAndReadBack) {
    auto path = home() / "Documents" / "DownloadList";
    Value root = Value::makeArray({Value::makeDictionary({{"status", 1}, {"path", "/x.mp4"}})});
    // Written twice to the same path; the directory must then hold only the final file, with
    // nothing left beside it from the writes.
    ASSERT_TRUE(KeyedArchiver::archiveToFile(root, path, "DownloadList"));
    ASSERT_TRUE(KeyedArchiver::archiveToFile(root, path, "DownloadList"));
    EXPECT_EQ(*FileManager::contentsOfDirectory(home() / "Documents"), std::vector<std::string>{"DownloadList"});
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectFromFile(path, kEverything, "DownloadList"), root);

    std::optional<Error> error;
    // A file that lacks the requested key gives no value and no error.
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectFromFile(path, kEverything, "OtherKey", &error), std::nullopt);
    EXPECT_FALSE(error);  // an absent key is no failure
    // A missing file reports its error in the POSIX domain, not the unarchiver's.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectFromFile(home() / "missing", kEverything, "root", &error));
    EXPECT_EQ(error->domain(), Error::kPOSIXErrorDomain);
}

TEST_F(KeyedArchiverTest, TypeConfusedArchivesAreRejected) {
    Value tagValue(std::static_pointer_cast<Object>(tag("x")));
    // The root is of a class the caller does not allow, at the top or inside.
    expectRejected(archive(Value("text")), {Coding::kArrayClass}, "string where an array is expected");
    expectRejected(archive(Value::makeArray({1})), {Coding::kArrayClass, Coding::kStringClass}, "number inside");
    expectRejected(archive(tagValue), {"TestVideo"}, "tag where a video is expected");
    expectRejected(archive(Value()), {Coding::kStringClass}, "null not allowed");

    // A class writes under a registered name what the real class cannot read.
    struct Impostor : Object, Coding {
        // The impostor writes whatever the case supplies under the class name it claims, so the
        // real decoder meets data it never wrote.
        std::function<void(KeyedArchiver&)> write;
        std::string name = "TestTag";
        std::string classNameForCoder() const override { return name; }
        void encodeWithCoder(KeyedArchiver& coder) const override { write(coder); }
    };
    // Each case pairs a claimed class with bytes it cannot read; the last one writes -1 by hand
    // under "$0", the key the case relies on for the first unkeyed value, so the count read meets
    // a negative number.
    struct Case {
        const char* label;
        const char* asClass;
        std::function<void(KeyedArchiver&)> write;
    } cases[] = {
        {"number for a text", "TestTag", [](KeyedArchiver& c) { c.encodeObject(Value(5), "TagName"); }},
        {"scalar for an object", "TestTag", [](KeyedArchiver& c) { c.encodeInt32(5, "TagName"); }},
        {"text for a point", "TestTag", [](KeyedArchiver& c) { c.encodeObject(Value("1,2"), "TagLocation"); }},
        {"integer for a point", "TestTag", [](KeyedArchiver& c) { c.encodeInt32(3, "TagLocation"); }},
        {"text for a property", "TestVideo",
         [](KeyedArchiver& c) {
             c.encodeObject(Value::makeDictionary({{"width", "wide"}}), "values");
         }},
        {"text for the property dictionary", "TestVideo",
         [](KeyedArchiver& c) { c.encodeObject(Value("x"), "values"); }},
        {"a list inside the property dictionary", "TestVideo",
         [](KeyedArchiver& c) {
             c.encodeObject(Value::makeDictionary({{"videoID", Value::makeArray()}}), "values");
         }},
        {"int32 overflow", "TestVideo",
         [](KeyedArchiver& c) {
             // 1 << 40 is 1099511627776, a valid int64 but beyond int32, so the table's set for
             // width must refuse it.
             c.encodeObject(Value::makeDictionary({{"width", Value(1LL << 40)}}), "values");
         }},
        {"count beyond the items", "TestList",
         [](KeyedArchiver& c) {
             // Claims 4000000000 items but writes one, so the reads after it find nothing.
             c.encodeNextUInt32(4000000000u);
             c.encodeNextObject(Value("only one"));
         }},
        {"negative count", "TestList", [](KeyedArchiver& c) { c.encodeInt64(-1, "$0"); }},
    };
    for (const Case& c : cases) {
        auto impostor = std::make_shared<Impostor>();
        impostor->write = c.write;
        impostor->name = c.asClass;
        // Registers the claimed name again with the decoder looked up for that same name, so the
        // archive is decoded by the real class's initWithCoder.
        CodingRegistry::registerClass(c.asClass, CodingRegistry::decoderFor(c.asClass));
        expectRejected(archive(Value(std::static_pointer_cast<Object>(impostor))), {c.asClass}, c.label);
    }
}

// Builds an archive by hand, to say what no well-behaved archiver writes.
Data craft(const std::function<void(plist_t root, plist_t top, plist_t objects)>& edit) {
    // Starts from the skeleton of a valid archive, with archiver name, version 1, $top and
    // $objects holding the "$null" marker at index 0, then lets edit break one part. PlistNode
    // owns the root; top and objects are handed to the root dictionary, so edit works on handles
    // the root owns.
    PlistNode root(plist_new_dict());
    plist_t top = plist_new_dict();
    plist_t objects = plist_new_array();
    // Index 0 is the null marker, so a reference to 0 means no object; this is why the cases
    // number their own entries from 1.
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_dict_set_item(root.get(), "$archiver", plist_new_string("CliporaKeyedArchiver"));
    plist_dict_set_item(root.get(), "$version", plist_new_uint(1));
    plist_dict_set_item(root.get(), "$top", top);
    plist_dict_set_item(root.get(), "$objects", objects);
    edit(root.get(), top, objects);
    return *PlistNode::toBinary(root.get());
}

// An archived entry is a dictionary whose "$class" names the class to decode it with.
plist_t classEntry(const char* name) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "$class", plist_new_string(name));
    return dict;
}

// "$items" holds UIDs, each an index into $objects, for example {1} refers to the entry just after
// the null marker.
plist_t arrayEntry(std::vector<std::uint64_t> items) {
    plist_t dict = classEntry("Array");
    plist_t list = plist_new_array();
    for (auto item : items) plist_array_append_item(list, plist_new_uid(item));
    plist_dict_set_item(dict, "$items", list);
    return dict;
}

TEST_F(KeyedArchiverTest, CorruptArchivesAreRejected) {
    using Edit = std::function<void(plist_t, plist_t, plist_t)>;
    // Returns an edit of $top that points "root" at the given index of $objects.
    auto rootIs = [](std::uint64_t index) {
        return [index](plist_t top) { plist_dict_set_item(top, "root", plist_new_uid(index)); };
    };
    struct Case {
        const char* label;
        Edit edit;
    } cases[] = {
        {"other archiver",
         [](plist_t root, plist_t, plist_t) { plist_dict_set_item(root, "$archiver", plist_new_string("X")); }},
        {"newer version",
         [](plist_t root, plist_t, plist_t) { plist_dict_set_item(root, "$version", plist_new_uint(2)); }},
        {"no object table", [](plist_t root, plist_t, plist_t) { plist_dict_remove_item(root, "$objects"); }},
        {"no null marker",
         [](plist_t, plist_t, plist_t objects) { plist_array_set_item(objects, plist_new_uint(0), 0); }},
        {"reference past the end", [=](plist_t, plist_t top, plist_t) { rootIs(999)(top); }},
        {"root not a reference",
         [](plist_t, plist_t top, plist_t) { plist_dict_set_item(top, "root", plist_new_string("x")); }},
        {"entry without class",
         [=](plist_t, plist_t top, plist_t objects) {
             plist_array_append_item(objects, plist_new_dict());
             rootIs(1)(top);
         }},
        {"unknown class",
         [=](plist_t, plist_t top, plist_t objects) {
             plist_array_append_item(objects, classEntry("NoSuchClass"));
             rootIs(1)(top);
         }},
        {"array without items",
         [=](plist_t, plist_t top, plist_t objects) {
             plist_array_append_item(objects, classEntry("Array"));
             rootIs(1)(top);
         }},
        {"array holding a scalar",
         [=](plist_t, plist_t top, plist_t objects) {
             plist_t entry = classEntry("Array");
             plist_t list = plist_new_array();
             plist_array_append_item(list, plist_new_uint(1));
             plist_dict_set_item(entry, "$items", list);
             plist_array_append_item(objects, entry);
             rootIs(1)(top);
         }},
        {"array holding no object",
         [=](plist_t, plist_t top, plist_t objects) {
             plist_array_append_item(objects, arrayEntry({0}));
             rootIs(1)(top);
         }},
        {"array containing itself",
         [=](plist_t, plist_t top, plist_t objects) {
             // The array at index 1 lists index 1, so following it never reaches a leaf.
             plist_array_append_item(objects, arrayEntry({1}));
             rootIs(1)(top);
         }},
        {"dictionary entries not references",
         [=](plist_t, plist_t top, plist_t objects) {
             plist_t entry = classEntry("Dictionary");
             plist_t entries = plist_new_dict();
             plist_dict_set_item(entries, "k", plist_new_string("v"));
             plist_dict_set_item(entry, "$entries", entries);
             plist_array_append_item(objects, entry);
             rootIs(1)(top);
         }},
        {"references that fan out",
         [=](plist_t, plist_t top, plist_t objects) {
             // Each array lists the previous one twice: 2^60 elements if expanded.
             plist_array_append_item(objects, plist_new_string("leaf"));
             // Index 1 is the leaf, index 2 lists it twice, and each later index k lists k-1
             // twice, so index k stands for 2^(k-1) leaves: 4 at index 3, and 2^60 at the root,
             // index 61.
             plist_array_append_item(objects, arrayEntry({1, 1}));
             for (std::uint64_t i = 2; i < 62; ++i) plist_array_append_item(objects, arrayEntry({i, i}));
             rootIs(61)(top);
         }},
        {"nesting too deep",
         [=](plist_t, plist_t top, plist_t objects) {
             plist_array_append_item(objects, plist_new_string("leaf"));
             // Index i wraps index i-1, so the root at 1999 is 1998 arrays around the leaf.
             for (std::uint64_t i = 2; i < 2000; ++i) plist_array_append_item(objects, arrayEntry({i - 1}));
             rootIs(1999)(top);
         }},
        {"object chain too deep",
         [=](plist_t, plist_t top, plist_t objects) {
             // Index 1 is a node with no next; each later node points at the one before, giving a
             // chain of 1999 nodes from the root.
             plist_array_append_item(objects, classEntry("TestNode"));
             for (std::uint64_t i = 2; i < 2000; ++i) {
                 plist_t node = classEntry("TestNode");
                 plist_dict_set_item(node, "next", plist_new_uid(i - 1));
                 plist_array_append_item(objects, node);
             }
             rootIs(1999)(top);
         }},
    };
    // Every case is decoded with the widest class list, so the refusal comes from the archive's
    // structure, not from a class check.
    for (const Case& c : cases) expectRejected(craft(c.edit), kEverything, c.label);

    // A reference cycle between objects is refused as well.
    auto a = std::make_shared<TestNode>();
    a->next = std::make_shared<TestNode>();
    // Builds a two-node cycle; archive() expects writing it to succeed.
    a->next->next = a;
    Data cyclic = archive(Value(std::static_pointer_cast<Object>(a)));
    // Breaks the cycle in memory once the bytes exist, since two shared_ptrs pointing at each
    // other would never be freed.
    a->next->next.reset();
    expectRejected(cyclic, {"TestNode"}, "cycle");
}

TEST_F(KeyedArchiverTest, ObjectsNestedPastTheLimitAreRefusedCleanly) {
    // `levels` arrays one inside another around a string, as archived objects.
    auto chain = [](std::size_t levels) {
        // With index 1 as the leaf and index i wrapping i-1, the root at levels + 1 is exactly
        // levels arrays deep.
        return craft([levels](plist_t, plist_t top, plist_t objects) {
            plist_array_append_item(objects, plist_new_string("leaf"));
            for (std::uint64_t i = 2; i < levels + 2; ++i) plist_array_append_item(objects, arrayEntry({i - 1}));
            plist_dict_set_item(top, "root", plist_new_uid(levels + 1));
        });
    };
    // depthCases pairs each depth with whether it must be accepted under kMaxDepth.
    for (const auto& [levels, accepted] : test::depthCases(KeyedUnarchiver::kMaxDepth)) {
        // A million objects is no archive to build here; a million levels of
        // the property list beneath is, and must fail as cleanly.
        const Data bytes = levels == test::kMillionLevels ? test::nestedBinaryPlist(levels) : chain(levels);
        std::optional<Error> error;
        const auto value = KeyedUnarchiver::unarchivedObject(bytes, kEverything, "root", &error);
        EXPECT_EQ(value.has_value(), accepted) << levels;
        EXPECT_EQ(error.has_value(), !accepted) << levels;
        if (error) {
            EXPECT_EQ(error->domain(), KeyedUnarchiver::kErrorDomain) << levels;
        }
        if (!accepted) continue;
        std::size_t depth = 0;
        // Follows the first element down until the leaf text, so depth counts the arrays and must
        // equal levels.
        for (const Value* v = &*value; v->isArray(); v = v->at(0)) ++depth;
        EXPECT_EQ(depth, levels);
    }
}

TEST_F(KeyedArchiverTest, SharedContainersInTheListBeneathAreRefused) {
    // An archive written by hand whose object table also holds `levels`
    // arrays each listing the next twice: copied, the property list beneath
    // would hold 2^levels strings before the archive is even looked at.
    auto archiveWith = [](std::size_t levels) {
        test::BinaryPlistBuilder list;
        const auto leaf = list.text("leaf");
        // The table holds the null marker and the leaf, which the root refers to, and for levels >
        // 0 one more unused entry built from shared arrays.
        std::vector<test::BinaryPlistBuilder::Object> objects{list.text("$null"), leaf};
        if (levels > 0) {
            auto held = leaf;
            // Each level refers to the one before twice within the property list, so 24 levels
            // stand for 2^24 = 16777216 leaf texts if expanded.
            for (std::size_t l = 0; l < levels; ++l) held = list.array({held, held});
            objects.push_back(held);
        }
        const auto top = list.dictionary({{list.text("root"), list.uid(1)}});
        return list.bytes(list.dictionary({{list.text("$archiver"), list.text("CliporaKeyedArchiver")},
                                           {list.text("$version"), list.integer(1)},
                                           {list.text("$top"), top},
                                           {list.text("$objects"), list.array(objects)}}));
    };
    std::optional<Error> error;
    // With no shared arrays the same layout reads back, so only the sharing in the larger archives
    // causes the refusal.
    EXPECT_EQ(KeyedUnarchiver::unarchivedObject(archiveWith(0), kEverything, "root", &error), Value("leaf"));
    EXPECT_FALSE(error);
    for (std::size_t levels : {24, 64}) expectRejected(archiveWith(levels), kEverything, std::to_string(levels));
}

TEST_F(KeyedArchiverTest, ArchivesOfManyObjectsStillRead) {
    // Thousands of records, and one listed hundreds of times: an archive
    // refers to an object by its number, so no container beneath is shared.
    const auto shared = tag("shared", {1, 2});
    Value::Array items;
    // i % 100 makes names repeat every hundred tags while each location stays distinct.
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "tag " + std::to_string(i % 100);
        items.push_back(Value(std::static_pointer_cast<Object>(tag(name.c_str(), {static_cast<float>(i), 0}))));
    }
    // The same tag listed 500 times must be written once and come back as one object.
    for (int i = 0; i < 500; ++i) items.push_back(Value(std::static_pointer_cast<Object>(shared)));
    std::optional<Error> error;
    const auto back = KeyedUnarchiver::unarchivedObject(archive(Value(std::move(items))), kEverything, "root", &error);
    ASSERT_TRUE(back) << error->description();
    ASSERT_EQ(back->count(), 2500u);
    for (std::size_t i = 0; i < 2000; ++i) {
        const auto read = back->at(i)->objectAs<TestTag>();
        ASSERT_TRUE(read) << i;
        EXPECT_EQ(read->name, "tag " + std::to_string(i % 100)) << i;
        EXPECT_EQ(read->location, (Point{static_cast<float>(i), 0})) << i;
    }
    const auto first = back->at(2000)->objectAs<TestTag>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "shared");
    // Every later entry must be the same pointer as the first, not an equal copy.
    for (std::size_t i = 2000; i < 2500; ++i) EXPECT_EQ(back->at(i)->objectAs<TestTag>(), first) << i;
}

// An archive refers to each entry by a number of its own, so a list of a
// hundred thousand equal dates holds as many distinct references: it is
// written (the equal dates once) and reads back whole.
TEST_F(KeyedArchiverTest, ArchivesOfManyEqualValuesAreWrittenAndRead) {
    // 100000 equal dates plus one number, so the list is not entirely uniform.
    const Value date(Date(123456.5));
    Value::Array dates(100000, date);
    dates.push_back(Value(7));
    const Data bytes = archive(Value(dates));
    // A bound of 24 bytes per element: for 100001 elements, under 2400024 bytes.
    EXPECT_LT(bytes.size(), dates.size() * 24);  // a date written once is 9 bytes fewer a value
    std::optional<Error> error;
    const auto back = KeyedUnarchiver::unarchivedObject(bytes, kEverything, "root", &error);
    ASSERT_TRUE(back) << error->description();
    EXPECT_EQ(*back, Value(std::move(dates)));
}

// A long list of equal dates, written and read back: the writer files each
// reference of an archive by its number and each reader recognises a date
// it has read before, so neither takes a block of memory per value. (A
// table of the references' bytes took one per value and fell out of the
// caches as the list grew; libplist gives a date's exact bits only through
// a list written for it, a block and more per date.)
TEST_F(KeyedArchiverTest, ALongListOfEqualDatesTakesNoBlockPerValue) {
    // The allocation limit is count / 100: 250 allocations for 25000 dates and 1000 for 100000,
    // far fewer than one per value.
    for (const std::size_t count : {std::size_t{25000}, std::size_t{100000}}) {
        const Value list(Value::Array(count, Value(Date(123456.5))));
        std::optional<Data> archived, plain;
        {
            test::AllocationMeter meter;
            archived = KeyedArchiver::archivedData(list);
            EXPECT_LT(meter.allocations(), count / 100) << count << " values archived";
        }
        {
            test::AllocationMeter meter;
            // The same list as a plain binary property list, measured separately from the keyed
            // archive.
            plain = PropertyList::toData(list, PropertyList::Format::Binary);
            EXPECT_LT(meter.allocations(), count / 100) << count << " values listed";
        }
        ASSERT_TRUE(archived && plain) << count;
        {
            test::AllocationMeter meter;
            const std::optional<Value> back = PropertyList::fromData(*plain);
            EXPECT_LT(meter.allocations(), count / 100) << count << " values read from the list";
            EXPECT_EQ(back, list);
        }
        {
            test::AllocationMeter meter;
            // Reads with no class list, so only the cost of unarchiving is measured.
            const std::optional<Value> back = KeyedUnarchiver::unarchivedObjectOfAnyClass(*archived, "root");
            EXPECT_LT(meter.allocations(), count / 100) << count << " values unarchived";
            EXPECT_EQ(back, list);
        }
    }
}

// While an archive is built it holds a few words per value (the references
// of the list and of the table of objects), in blocks of the heap, and no
// copy of what it is given. (A node of libplist per value and per reference
// took about 250 bytes a value, and the root was copied whole first.)
TEST_F(KeyedArchiverTest, AnArchiveBeingBuiltHoldsAFewWordsPerValue) {
    for (const std::size_t count : {std::size_t{25000}, std::size_t{100000}}) {
        auto probe = std::make_shared<HeapProbe>();
        Value::Array items(count, Value(Date(123456.5)));
        // The probe is last, so it is encoded after every date has been handled and sees what the
        // archive holds for them.
        items.push_back(Value(std::static_pointer_cast<Object>(probe)));
        const Value list(std::move(items));
        // Taken after the list is built, so the list itself is not counted in what the archive
        // holds.
        const std::size_t before = mallinfo2().uordblks;
        ASSERT_TRUE(KeyedArchiver::archivedData(list)) << count;
        // Clamped to 0 because the heap in use may have fallen below the earlier reading, and the
        // unsigned subtraction would wrap.
        const std::size_t held = probe->inUse > before ? probe->inUse - before : 0;
        // 64 bytes per value: at most 1600000 bytes for 25000 dates and 6400000 for 100000.
        EXPECT_LT(held, 64 * count) << count << " values: " << held / count << " bytes a value";
    }
}

// The site store, download list and video list are keyed archives written
// through libplist, which lists equal texts once: what they hold must read
// back whole at the next launch, with a fresh unarchiver.
TEST_F(KeyedArchiverTest, ArchivesSharingLongTextsReadBackAtTheNextLaunch) {
    // 700 bookmarks, each with the same 64 KiB text as name and uid: 1400 uses, 91750400 bytes if
    // every copy were held separately.
    const std::string title(64 * 1024, 't');
    Value::Array bookmarks;
    for (int i = 0; i < 700; ++i) {
        auto bookmark = tag(title.c_str(), {static_cast<float>(i), 0});
        bookmark->uid = title;  // the owner's name: the same text
        bookmarks.push_back(Value(std::static_pointer_cast<Object>(bookmark)));
    }
    const auto sites = home() / "Documents" / "SiteStore";
    std::optional<Error> error;
    ASSERT_TRUE(KeyedArchiver::archiveToFile(Value(std::move(bookmarks)), sites, "root", &error))
        << error->description();
    // Read back from the file, so sharing of equal texts must not be refused the way shared arrays
    // are.
    const auto read = KeyedUnarchiver::unarchivedObjectFromFile(sites, kEverything, "root", &error);
    ASSERT_TRUE(read) << error->description();
    ASSERT_EQ(read->count(), 700u);
    for (std::size_t i = 0; i < 700; ++i) {
        const auto bookmark = read->at(i)->objectAs<TestTag>();
        ASSERT_TRUE(bookmark) << i;
        EXPECT_EQ(bookmark->name, title) << i;
        EXPECT_EQ(bookmark->uid, title) << i;
    }

    // 1600 dictionaries with the same 8 KiB path, 13107200 bytes of path text in all if copied.
    const Value downloads(Value::Array(
        1600, Value::makeDictionary({{"path", std::string(8 * 1024, 'p')}, {"status", 1}})));
    const auto list = home() / "Documents" / "DownloadList";
    ASSERT_TRUE(KeyedArchiver::archiveToFile(downloads, list, "DownloadList", &error)) << error->description();
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectFromFile(list, kEverything, "DownloadList", &error), downloads);
}

// Texts and values through an archive file read by a fresh unarchiver: as
// stored, or in the one form a property list gives a text.
TEST_F(KeyedArchiverTest, TextsAndValuesReadBackAsStored) {
    // The text the reader gives in place of input that is not valid UTF-8, as the cases below
    // expect.
    const std::string kReplacement = "\xEF\xBF\xBD";
    const struct {
        const char* label;
        Value written;
        Value read;
    } cases[] = {
        {"Latin-1 bytes", Value("caf\xE9"), Value("caf" + kReplacement)},
        {"a lone surrogate's bytes", Value("\xED\xA0\x80"), Value(kReplacement + kReplacement + kReplacement)},
        {"U+0000 inside", Value(std::string("be\0fore", 7)), Value("be" + kReplacement + "fore")},
        {"a key with U+0000", Value::makeDictionary({{std::string("k\0", 2), 1}}),
         Value::makeDictionary({{"k" + kReplacement, 1}})},
        {"UINT64_MAX", Value(std::numeric_limits<std::uint64_t>::max()),
         Value(std::numeric_limits<std::uint64_t>::max())},
        {"2^63", Value(std::uint64_t{1} << 63), Value(std::uint64_t{1} << 63)},
        {"-1", Value(-1), Value(-1)},
        {"INT64_MIN", Value(std::numeric_limits<std::int64_t>::min()), Value(std::numeric_limits<std::int64_t>::min())},
        {"a date 10^12 s away", Value(Date(-1e12)), Value(Date(-1e12))},
    };
    const auto path = home() / "Documents" / "VideoList";
    for (const auto& c : cases) {
        // Each value is stored both as an array element and as a dictionary value, so both paths
        // are checked.
        const Value root = Value::makeArray({c.written, Value::makeDictionary({{"v", c.written}})});
        std::optional<Error> error;
        ASSERT_TRUE(KeyedArchiver::archiveToFile(root, path, "root", &error)) << c.label;
        const auto back = KeyedUnarchiver::unarchivedObjectFromFile(path, kEverything, "root", &error);
        ASSERT_TRUE(back) << c.label << ": " << error->description();
        for (const Value* v : {back->at(0), back->at(1)->find("v")}) {
            EXPECT_EQ(*v, c.read) << c.label;
            // An unsigned integer must keep its unsigned kind, for example 2^63 and UINT64_MAX,
            // while -1 and INT64_MIN stay signed.
            EXPECT_EQ(v->isUnsignedInteger(), c.read.isUnsignedInteger()) << c.label;
        }
    }
    // Negative zero must keep its sign bit, which equality with 0.0 would not show.
    const auto zero = KeyedUnarchiver::unarchivedObject(archive(Value(-0.0)), kEverything, "root");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(std::signbit(*zero->real()));

    std::optional<Error> error;
    // The invalid byte in the first key would read back as kReplacement, as the Latin-1 case
    // shows, making both keys equal; archiving is expected to fail instead of merging them.
    EXPECT_FALSE(KeyedArchiver::archivedData(Value::makeDictionary({{"a\xFF", 1}, {"a" + kReplacement, 2}}),
                                             "root", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), KeyedArchiver::kErrorDomain);
}

TEST_F(KeyedArchiverTest, TruncatedOrDamagedBytesNeverCrash) {
    auto list = std::make_shared<TestList>();
    list->items = {Value("a"), Value(std::static_pointer_cast<Object>(tag("t", {1, 2})))};
    auto video = std::make_shared<TestVideo>();
    video->videoID = "v";
    video->thumbnail = tag("thumb");
    Value root = Value::makeDictionary({{"list", Value(std::static_pointer_cast<Object>(list))},
                                        {"video", Value(std::static_pointer_cast<Object>(video))},
                                        {"numbers", Value::makeArray({1, 2.5, true, Date(3)})}});
    // Mixes an unkeyed list, a property-table record with a tag inside, and numbers of each kind,
    // so damage hits every reading path.
    const Data good = archive(root);
    ASSERT_TRUE(KeyedUnarchiver::unarchivedObject(good, kEverything));

    // Every prefix shorter than the whole archive, down to zero bytes, must end in a clean error.
    for (std::size_t length = 0; length < good.size(); ++length)
        expectRejected(Data(good.begin(), good.begin() + static_cast<long>(length)), kEverything,
                       "truncated to " + std::to_string(length));

    // Random damage: every outcome is an object, an absent root or a clean error.
    std::mt19937 random(20120601);
    int rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        Data bytes = good;
        // Changes 1 to 4 random bytes of the good archive.
        int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        std::optional<Error> error;
        auto value = KeyedUnarchiver::unarchivedObject(bytes, kEverything, "root", &error);
        // Damage may still leave a readable archive or an absent root; only when an error is given
        // must there be no value.
        if (error) {
            EXPECT_FALSE(value);
            ++rejected;
        }
    }
    // More than 1000 of the 3000 rounds must be refused, so the error path is exercised by the
    // damage.
    EXPECT_GT(rejected, 1000);
}

TEST_F(KeyedArchiverTest, PropertyTableListsInOrderAndBoxesScalars) {
    auto table = CodingRegistry::propertiesFor("TestVideo");
    ASSERT_TRUE(table);
    // The order given in table() is kept, the order encodeWithCoder walks.
    EXPECT_EQ(table->names(),
              (std::vector<std::string>{"videoID", "srcHD", "thumbnail", "updatedTime", "width", "scale", "isLocal"}));
    // Only TestVideo registered a table.
    EXPECT_EQ(CodingRegistry::propertiesFor("TestTag"), nullptr);

    TestVideo video;
    video.isLocal = true;
    video.width = 640;
    video.scale = 0.5f;
    EXPECT_EQ(table->get(video, "isLocal"), Value(true));
    EXPECT_EQ(table->get(video, "width"), Value(640));
    // A float property is boxed as a double value, so 0.5f equals Value(0.5).
    EXPECT_EQ(table->get(video, "scale"), Value(0.5));
    // An absent optional and an unknown name both give no value.
    EXPECT_EQ(table->get(video, "videoID"), std::nullopt);
    EXPECT_EQ(table->get(video, "noSuchProperty"), std::nullopt);

    EXPECT_TRUE(table->set(video, "videoID", Value("42")));
    EXPECT_EQ(video.videoID, "42");
    // nullopt clears an optional property.
    EXPECT_TRUE(table->set(video, "videoID", std::nullopt));
    EXPECT_EQ(video.videoID, std::nullopt);
    // Numbers convert where they fit: 0 sets a bool to false and 2.0 sets width to 2.
    EXPECT_TRUE(table->set(video, "isLocal", Value(0)));
    EXPECT_FALSE(video.isLocal);
    EXPECT_TRUE(table->set(video, "width", Value(2.0)));
    EXPECT_EQ(video.width, 2);
    auto thumb = tag("t");
    EXPECT_TRUE(table->set(video, "thumbnail", Value(std::static_pointer_cast<Object>(thumb))));
    EXPECT_EQ(video.thumbnail, thumb);

    struct Case {
        const char* name;
        std::optional<Value> value;
    } refused[] = {
        {"videoID", Value(5)},
        {"width", Value("640")},
        {"width", Value(1LL << 33)},
        {"width", std::nullopt},
        {"isLocal", Value("YES")},
        {"thumbnail", Value("image")},
        {"thumbnail", Value(std::static_pointer_cast<Object>(std::make_shared<TestVideo>()))},
        {"updatedTime", Value(3)},
        {"noSuchProperty", Value(1)},
    };
    // Each refused set must report failure; refused values include 2^33 for an int32, no value for
    // a non-optional field, and an object of the wrong class.
    for (const Case& c : refused) EXPECT_FALSE(table->set(video, c.name, c.value)) << c.name;
    // Refused sets leave the earlier values untouched.
    EXPECT_EQ(video.width, 2);
    EXPECT_EQ(video.thumbnail, thumb);
}

}  // namespace
}  // namespace clipora::platform
