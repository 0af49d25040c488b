// The memory of a mutable decoded document follows what it holds: what a
// change drops is given back, and what callers still hold stays valid.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "share/json/JCArray.h"
#include "share/json/JCDictionary.h"
#include "share/json/JCDictionaryEnumerator.h"
#include "share/json/JCPool.h"
#include "share/json/JSONDecoder.h"
#include "tests/notes/AllocationMeter.h"

namespace clipora {
namespace {

constexpr int kChanges = 200000;
// A few pieces in flight and the meter's own rounding; the fault kept
// tens of megabytes.
constexpr std::size_t kBound = 64 * 1024;

std::shared_ptr<JCObject> decode(std::string_view text, bool isMutable) {
    JSONDecoder decoder;
    return isMutable ? decoder.mutableObjectWithUTF8StringLengthError(text.data(), text.size())
                     : decoder.objectWithUTF8StringLengthError(text.data(), text.size());
}

std::shared_ptr<JCDictionary> mutableDictionary(std::string_view text) {
    return std::dynamic_pointer_cast<JCDictionary>(decode(text, true));
}

// Values to put in, from a frozen document of their own: a short string, one
// too long for the token cache, and nested collections with such strings.
class Values {
public:
    Values()
        : document_(std::dynamic_pointer_cast<JCDictionary>(decode(
              R"({"short":"x","long":"a string long enough to stay out of the decoder's cache, well past sixty-four bytes",)"
              R"("nested":{"title":"another string that is long enough to be copied on its own, not shared","rows":)"
              R"([1,2.5,"three",{"four":[true,null,"a last string, long as the others are, to be copied too"]}]}})",
              false))) {}

    JCValue operator[](int i) const {
        static const char* const kKeys[] = {"short", "long", "nested"};
        return *document_->objectForKey(kKeys[i % 3]);
    }

private:
    std::shared_ptr<JCDictionary> document_;
};

TEST(JCMemoryTest, RepeatedChangesKeepTheMemoryOfWhatIsHeld) {
    const Values values;
    struct Case {
        const char* name;
        const char* json;
        std::function<void(JCObject&, int)> change;
    };
    const std::vector<Case> cases = {
        {"a two-key dictionary, both keys set again and again", R"({"a":1,"b":2})",
         [&](JCObject& root, int i) {
             auto& dictionary = static_cast<JCDictionary&>(root);
             dictionary.setObjectForKey(values[i], "a");
             dictionary.setObjectForKey(values[i + 1], "b");
         }},
        {"a dictionary whose key comes and goes", R"({"a":1,"b":2,"c":3})",
         [&](JCObject& root, int i) {
             auto& dictionary = static_cast<JCDictionary&>(root);
             dictionary.setObjectForKey(values[i], "d");
             dictionary.removeObjectForKey("d");
         }},
        {"an array with a value inserted and removed", R"([1,"two",{"three":3}])",
         [&](JCObject& root, int i) {
             auto& array = static_cast<JCArray&>(root);
             array.insertObjectAtIndex(values[i], 1);
             array.removeObjectAtIndex(i % 2 ? 1 : array.count() - 1);
         }},
        {"an array whose values are replaced", R"([1,2,3])",
         [&](JCObject& root, int i) {
             static_cast<JCArray&>(root).replaceObjectAtIndexWithObject(static_cast<std::size_t>(i % 3), values[i]);
         }},
        {"an array that grows and is emptied", R"([])",
         [&](JCObject& root, int i) {
             auto& array = static_cast<JCArray&>(root);
             array.addObject(values[i]);
             if (array.count() == 50)
                 while (array.count() > 0) array.removeObjectAtIndex(array.count() - 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = decode(c.json, true);
        ASSERT_TRUE(root);
        // Every size of piece in use once before counting.
        for (int i = 0; i < 300; ++i) c.change(*root, i);
        const test::AllocationMeter meter;
        for (int i = 0; i < kChanges; ++i) c.change(*root, i);
        EXPECT_LT(meter.peakGrowth(), kBound);
    }
}

TEST(JCMemoryTest, APoolTakesAtMostOneBlockMoreThanItHandsOut) {
    // A large document's pool: its blocks stay small enough to be reused
    // from the heap, so that what it holds follows what it hands out. Doubled
    // without end, the blocks of a 24 MiB document passed the size from
    // which the heap maps fresh pages for every document, and held up to
    // twice what was used.
    struct Case {
        const char* name;
        std::size_t firstBlock;
        std::size_t piece;
    };
    const Case cases[] = {
        {"small pieces, a small first block", 4096, 24},
        {"small pieces, a first block sized from a 20 MiB text", std::size_t{25} << 20, 40},
        {"pieces of a few kilobytes", 4096, 3000},
    };
    constexpr std::size_t kTotal = std::size_t{24} << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::AllocationMeter meter;
        JCPool pool(c.firstBlock);
        std::size_t worst = 0;
        while (pool.bytesUsed() < kTotal) {
            pool.allocate(c.piece);
            // Beyond what is used: one block, what the heap rounds each
            // block up to (a page, for a block it maps), the list of blocks
            // and the meter's own rounding (kBound).
            const std::size_t held = meter.heldGrowth();
            const std::size_t allowed = pool.bytesUsed() + JCPool::kMaxBlock + pool.bytesUsed() / 64 + kBound;
            if (held > allowed) worst = std::max(worst, held - allowed);
        }
        EXPECT_EQ(worst, 0u);
    }
}

TEST(JCMemoryTest, WhatCallersHoldOutlivesTheChanges) {
    const Values values;
    auto root = mutableDictionary(R"({"keep":{"title":"kept through every change, and long enough to be copied",)"
                                  R"("rows":[1,"two",{"three":3.5}]},"churn":0})");
    ASSERT_TRUE(root);
    root->setObjectForKey(values[2], "added");

    // Views of values that stay in the document.
    const JCValue kept = *root->objectForKey("keep");
    const JCValue title = *kept.dictionary()->objectForKey("title");
    const JCValue added = *root->objectForKey("added");
    const platform::Value keptBefore = kept.toValue();
    const platform::Value addedBefore = added.toValue();

    // Collections held through retained(), then dropped by their parents.
    root->setObjectForKey(values[2], "held");
    auto held = root->objectForKey("held")->dictionary()->retained();
    auto heldRows = held->objectForKey("rows")->array()->retained();
    root->setObjectForKey(values[2], "walked");
    auto keys = root->objectForKey("walked")->dictionary()->keyEnumerator();
    const platform::Value heldBefore = held->toValue();
    const platform::Value rowsBefore = heldRows->toValue();
    root->setObjectForKey(JCValue(std::int64_t{1}), "held");
    root->removeObjectForKey("walked");
    held->removeObjectForKey("rows");

    for (int i = 0; i < kChanges; ++i) {
        root->setObjectForKey(values[i], "churn");
        root->setObjectForKey(values[i + 1], "other");
    }

    EXPECT_EQ(kept.toValue(), keptBefore);
    EXPECT_EQ(title.text(), "kept through every change, and long enough to be copied");
    EXPECT_EQ(added.toValue(), addedBefore);
    EXPECT_EQ(heldRows->toValue(), rowsBefore);
    EXPECT_EQ(held->objectForKey("rows"), nullptr);
    EXPECT_EQ(held->objectForKey("title")->text(), *heldBefore.dictionary()->at("title").string());
    // A held collection stays open to changes.
    heldRows->addObject(values[0]);
    EXPECT_EQ(heldRows->count(), 5u);
    std::vector<std::string> walked;
    for (const JCString* key : keys->allObjects()) walked.emplace_back(key->view());
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, (std::vector<std::string>{"rows", "title"}));

    // Once let go, a dropped collection is given back: over and over, the
    // memory stays flat.
    const auto holdAndDrop = [&](int i) {
        root->setObjectForKey(values[2], "held");
        auto inner = root->objectForKey("held")->dictionary()->retained();
        root->removeObjectForKey("held");
        inner->setObjectForKey(values[i], "more");
    };
    for (int i = 0; i < 300; ++i) holdAndDrop(i);
    const test::AllocationMeter meter;
    for (int i = 0; i < kChanges / 4; ++i) holdAndDrop(i);
    EXPECT_LT(meter.peakGrowth(), kBound);
}

TEST(JCMemoryTest, AValueFromTheCollectionItselfIsCopiedBeforeAnythingGoes) {
    // Each change takes its value from a slot (or from inside the value) it
    // replaces, or grows past the slot it reads.
    auto dictionary = mutableDictionary(R"({"a":"the first value, long enough to be copied on its own","b":[1,2],"c":3})");
    ASSERT_EQ(dictionary->capacity(), 3u);
    dictionary->setObjectForKey(*dictionary->objectForKey("a"), "d");  // grows
    EXPECT_GT(dictionary->capacity(), 3u);
    dictionary->setObjectForKey(*dictionary->objectForKey("b"), "b");
    dictionary->setObjectForKey(dictionary->objectForKey("b")->array()->objectAtIndex(1), "b");
    const std::size_t at = dictionary->indexOfKey("d");
    dictionary->setObjectForKey(JCValue(true), dictionary->entryAt(at).key->view());
    EXPECT_EQ(dictionary->objectForKey("d")->boolean(), true);
    EXPECT_EQ(dictionary->objectForKey("b")->integer(), 2);
    EXPECT_EQ(dictionary->objectForKey("a")->text(), "the first value, long enough to be copied on its own");

    auto array = std::dynamic_pointer_cast<JCArray>(decode(R"(["one, long enough to be copied on its own",[["two"]]])", true));
    ASSERT_TRUE(array);
    for (int i = 0; i < 40; ++i) array->insertObjectAtIndex(array->objectAtIndex(0), 0);  // grows
    array->replaceObjectAtIndexWithObject(40, array->objectAtIndex(41).array()->objectAtIndex(0));
    array->replaceObjectAtIndexWithObject(40, array->objectAtIndex(40).array()->objectAtIndex(0));
    ASSERT_EQ(array->count(), 42u);
    EXPECT_EQ(array->objectAtIndex(39).text(), "one, long enough to be copied on its own");
    EXPECT_EQ(array->objectAtIndex(40).text(), "two");
}

}  // namespace
}  // namespace clipora
