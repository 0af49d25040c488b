#include "platform/foundation/FlatDictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

namespace clipora::platform {
namespace {

// Counts the comparisons made through it and the moves and copies of the
// values, so that the work of a build is measured without a clock.
struct Work {
    static inline std::size_t comparisons = 0;
    static inline std::size_t moves = 0;
    static void reset() { comparisons = moves = 0; }
};

struct CountingLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        ++Work::comparisons;
        return a < b;
    }
};

struct Counted {
    int value = 0;
    Counted() = default;
    explicit Counted(int v) : value(v) {}
    Counted(const Counted& other) : value(other.value) { ++Work::moves; }
    Counted(Counted&& other) noexcept : value(other.value) { ++Work::moves; }
    Counted& operator=(const Counted& other) {
        value = other.value;
        ++Work::moves;
        return *this;
    }
    Counted& operator=(Counted&& other) noexcept {
        value = other.value;
        ++Work::moves;
        return *this;
    }
    friend bool operator==(const Counted& a, const Counted& b) { return a.value == b.value; }
};

using Dictionary = FlatDictionary<int>;
using Entries = std::vector<std::pair<std::string, int>>;

std::string keyOf(int i) {
    // Long enough that a key is a heap block, not a short string.
    return "key-" + std::to_string(i) + "-of-a-dictionary";
}

// A dictionary whose `flat` keys are in the flat level and `tree` keys in
// the second one.
Dictionary layered(const Entries& flat, const Entries& tree) {
    Dictionary d(flat.begin(), flat.end());
    for (const auto& [key, value] : tree) d.emplace(key, value);
    return d;
}

Entries entriesOf(const Dictionary& d) {
    Entries out;
    for (const auto& [key, value] : d) out.emplace_back(key, value);
    return out;
}

struct OrderCase {
    const char* name;
    Entries flat;
    Entries tree;
    std::vector<std::string> erased;
    Entries expected;
};

TEST(FlatDictionaryTest, IteratesInKeyOrderAcrossBothLevels) {
    const OrderCase cases[] = {
        {"empty", {}, {}, {}, {}},
        {"flat only", {{"b", 2}, {"a", 1}, {"c", 3}}, {}, {}, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"tree only", {}, {{"b", 2}, {"a", 1}}, {}, {{"a", 1}, {"b", 2}}},
        {"interleaved",
         {{"b", 2}, {"d", 4}, {"f", 6}},
         {{"a", 1}, {"c", 3}, {"e", 5}, {"g", 7}},
         {},
         {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7}}},
        {"tree before and after", {{"m", 1}}, {{"a", 0}, {"z", 2}}, {}, {{"a", 0}, {"m", 1}, {"z", 2}}},
        {"erased at both ends of the flat level",
         {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}},
         {{"bb", 5}},
         {"a", "d", "bb"},
         {{"b", 2}, {"c", 3}}},
        {"everything erased", {{"a", 1}}, {{"b", 2}}, {"a", "b"}, {}},
        {"byte order, not locale", {{"b", 1}, {"B", 2}}, {{"\xc3\xa9", 3}, {"", 4}}, {}, {{"", 4}, {"B", 2}, {"b", 1}, {"\xc3\xa9", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary d = layered(c.flat, c.tree);
        for (const auto& key : c.erased) EXPECT_EQ(d.erase(key), 1u);
        EXPECT_EQ(entriesOf(d), c.expected);
        EXPECT_EQ(d.size(), c.expected.size());
        EXPECT_EQ(d.empty(), c.expected.empty());
        EXPECT_EQ(static_cast<std::size_t>(std::distance(d.begin(), d.end())), c.expected.size());
        for (const auto& [key, value] : c.expected) {
            ASSERT_NE(d.find(key), d.end()) << key;
            EXPECT_EQ(d.find(key)->second, value);
            EXPECT_EQ(d.at(key), value);
            EXPECT_EQ(d.count(key), 1u);
        }
        for (const auto& key : c.erased) {
            EXPECT_EQ(d.find(key), d.end()) << key;
            EXPECT_EQ(d.count(key), 0u);
            EXPECT_THROW((void)d.at(key), std::out_of_range);
        }
        // A found entry goes on in order from where it is.
        for (auto it = d.begin(); it != d.end(); ++it) {
            auto found = d.find(it->first);
            EXPECT_EQ(found, it);
            EXPECT_EQ(entriesOf(d).size() - static_cast<std::size_t>(std::distance(d.begin(), found)),
                      static_cast<std::size_t>(std::distance(found, d.end())));
        }
    }
}

// How the entries held across the changes were made, and what changes.
struct StabilityCase {
    const char* name;
    bool heldInFlatLevel;  // else built key by key
    bool eraseOthers;
};

TEST(FlatDictionaryTest, AnEntryNeverMovesWhileOthersComeAndGo) {
    const StabilityCase cases[] = {
        {"flat entries, inserts", true, false},
        {"flat entries, inserts and erasures", true, true},
        {"tree entries, inserts", false, false},
        {"tree entries, inserts and erasures", false, true},
    };
    constexpr int kHeld = 200;
    constexpr int kMore = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Entries held;
        for (int i = 0; i < kHeld; ++i) held.emplace_back(keyOf(i * 7), i);
        Dictionary d;
        if (c.heldInFlatLevel) {
            d = Dictionary(held.begin(), held.end());
            ASSERT_EQ(d.flatEntries(), static_cast<std::size_t>(kHeld));
        } else {
            for (const auto& [key, value] : held) d.emplace(key, value);
            ASSERT_EQ(d.treeEntries(), static_cast<std::size_t>(kHeld));
        }
        std::vector<const std::pair<const std::string, int>*> addresses;
        std::vector<Dictionary::iterator> iterators;
        for (const auto& [key, value] : held) {
            addresses.push_back(&*d.find(key));
            iterators.push_back(d.find(key));
        }
        std::vector<int> more(kMore);
        for (int i = 0; i < kMore; ++i) more[static_cast<std::size_t>(i)] = kHeld * 7 + i;
        std::shuffle(more.begin(), more.end(), std::mt19937(7));
        // The new keys sort between the held ones ("key-14-..." < "key-1401-..."
        // < "key-147-...").
        for (int i : more) {
            const auto [it, inserted] = d.try_emplace(keyOf(i), i);
            EXPECT_TRUE(inserted);
            if (c.eraseOthers && i % 3 == 0) d.erase(it);
        }
        for (std::size_t i = 0; i < held.size(); ++i) {
            const auto found = d.find(held[i].first);
            ASSERT_NE(found, d.end());
            EXPECT_EQ(&*found, addresses[i]);
            EXPECT_EQ(&*iterators[i], addresses[i]);
            EXPECT_EQ(iterators[i]->second, held[i].second);
        }
        // Erasing half of the held ones leaves the other half where they were.
        for (std::size_t i = 0; i < held.size(); i += 2) d.erase(held[i].first);
        for (std::size_t i = 1; i < held.size(); i += 2) EXPECT_EQ(&*d.find(held[i].first), addresses[i]);
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }));
    }
}

TEST(FlatDictionaryTest, ARandomOrderBuildCostsLogarithmicWorkAndMovesNothing) {
    constexpr std::size_t kKeys = 100'000;
    std::vector<std::string> keys;
    keys.reserve(kKeys);
    for (std::size_t i = 0; i < kKeys; ++i) keys.push_back(keyOf(static_cast<int>(i)));
    std::shuffle(keys.begin(), keys.end(), std::mt19937(59));
    const double log2n = std::log2(static_cast<double>(kKeys));

    struct Case {
        const char* name;
        std::size_t flatFirst;  // keys made flat (a copy) before the rest come one by one
    };
    for (const Case c : {Case{"from empty", 0}, Case{"onto a flat half", kKeys / 2}}) {
        SCOPED_TRACE(c.name);
        using Counting = FlatDictionary<Counted, CountingLess>;
        Counting d;
        for (std::size_t i = 0; i < c.flatFirst; ++i) d.try_emplace(keys[i], static_cast<int>(i));
        d = Counting(d);
        ASSERT_EQ(d.flatEntries(), c.flatFirst);
        Work::reset();
        for (std::size_t i = c.flatFirst; i < kKeys; ++i) d.try_emplace(keys[i], static_cast<int>(i));
        const std::size_t inserted = kKeys - c.flatFirst;
        // A search in each level per insert; a sorted array shifted on every
        // insert would move about n^2 / 4 values.
        EXPECT_EQ(Work::moves, 0u);
        EXPECT_LE(static_cast<double>(Work::comparisons), 4.0 * log2n * static_cast<double>(inserted));
        ASSERT_EQ(d.size(), kKeys);
        Work::reset();
        for (std::size_t i = 0; i < kKeys; i += 97) EXPECT_EQ(d.at(keys[i]).value, static_cast<int>(i));
        EXPECT_LE(static_cast<double>(Work::comparisons), 4.0 * log2n * static_cast<double>(kKeys / 97 + 1));
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
    }
}

// A platform dictionary built key by key, as callers build one, to a
// million entries in a shuffled order: each insert links one entry and moves
// none, so the build's work is its inserts' searches (counted above) and
// every entry stays where it was first put.
TEST(FlatDictionaryTest, AValueBuiltKeyByKeyToAMillionEntriesMovesNoEntry) {
    constexpr std::size_t kKeys = 1'000'000;
    std::vector<std::size_t> order(kKeys);
    for (std::size_t i = 0; i < kKeys; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(70));
    Value dictionary;
    std::vector<std::pair<std::size_t, const Value*>> watched;
    for (std::size_t n = 0; n < kKeys; ++n) {
        const std::size_t i = order[n];
        dictionary.set("k" + std::to_string(i), static_cast<long long>(i));
        if (n % 9973 == 0) watched.emplace_back(i, dictionary.find("k" + std::to_string(i)));
    }
    ASSERT_EQ(dictionary.count(), kKeys);
    EXPECT_EQ(dictionary.dictionary()->treeEntries(), kKeys);
    for (const auto& [i, where] : watched) {
        EXPECT_EQ(dictionary.find("k" + std::to_string(i)), where) << i;
        EXPECT_EQ(where->integer(), static_cast<std::int64_t>(i));
    }
    std::size_t visited = 0;
    const std::string* previous = nullptr;
    for (const auto& [key, value] : *dictionary.dictionary()) {
        if (previous) {
            ASSERT_LT(*previous, key);
        }
        previous = &key;
        ++visited;
    }
    EXPECT_EQ(visited, kKeys);
}

TEST(FlatDictionaryTest, CopiesAreFlatAndEqualityIgnoresTheLayout) {
    struct Case {
        const char* name;
        Entries flat;
        Entries tree;
        std::vector<std::string> erased;
    };
    const Case cases[] = {
        {"empty", {}, {}, {}},
        {"flat", {{"a", 1}, {"b", 2}}, {}, {}},
        {"tree", {}, {{"b", 2}, {"a", 1}}, {}},
        {"both, with tombstones", {{"a", 1}, {"c", 3}, {"e", 5}}, {{"b", 2}, {"d", 4}}, {"c", "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Dictionary original = layered(c.flat, c.tree);
        Dictionary d = original;
        for (const auto& key : c.erased) d.erase(key);
        const Dictionary copy = d;
        EXPECT_EQ(copy.treeEntries(), 0u);
        EXPECT_EQ(copy.flatEntries(), d.size());
        EXPECT_EQ(entriesOf(copy), entriesOf(d));
        EXPECT_TRUE(copy == d);
        // The same entries in one level or the other are equal.
        Dictionary keyByKey;
        for (const auto& [key, value] : entriesOf(d)) keyByKey[key] = value;
        EXPECT_TRUE(keyByKey == copy);
        EXPECT_EQ(c.erased.empty(), d == original);
        Dictionary changed = copy;
        changed["new"] = 1;
        EXPECT_FALSE(changed == copy);
        if (!copy.empty()) {
            Dictionary otherValue = copy;
            otherValue.begin()->second += 1;
            EXPECT_FALSE(otherValue == copy);
        }
        Dictionary moved = std::move(changed);
        EXPECT_EQ(moved.size(), copy.size() + 1);
        EXPECT_TRUE(changed.empty());
    }
}

TEST(FlatDictionaryTest, ErasingAndInsertingAgainReusesTheSlot) {
    Dictionary d{{"a", 1}, {"b", 2}, {"c", 3}};
    const auto* b = &*d.find("b");
    // erase(iterator) answers the entry after, across the levels.
    d.emplace("bb", 22);
    auto next = d.erase(d.find("b"));
    ASSERT_NE(next, d.end());
    EXPECT_EQ(next->first, "bb");
    next = d.erase(next);
    EXPECT_EQ(next->first, "c");
    EXPECT_EQ(d.erase("b"), 0u);
    EXPECT_EQ(d.size(), 2u);
    const auto [it, inserted] = d.insert_or_assign("b", 20);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(&*it, b);
    EXPECT_EQ(d.flatEntries(), 3u);
    EXPECT_EQ(d.treeEntries(), 0u);
    EXPECT_EQ(entriesOf(d), (Entries{{"a", 1}, {"b", 20}, {"c", 3}}));
    EXPECT_FALSE(d.emplace("b", 30).second);
    EXPECT_EQ(d.at("b"), 20);
    d.clear();
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.begin(), d.end());
}

// The platform's values keep every result they had: an erased entry's value
// is released at once, a parsed object keeps the last of equal keys.
TEST(FlatDictionaryTest, ValuesReleaseErasedEntriesAndKeepTheirMeaning) {
    auto shared = std::make_shared<Object>();
    Value v = Value::makeDictionary({{"z", 1}, {"o", Value(shared)}, {"a", "x"}});
    ASSERT_EQ(shared.use_count(), 2);
    EXPECT_TRUE(v.remove("o"));
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_FALSE(v.remove("o"));
    v.set("m", 2);
    EXPECT_EQ(v.description(), "{\n    a = x;\n    m = 2;\n    z = 1;\n}");
    EXPECT_EQ(v, Value::makeDictionary({{"a", "x"}, {"m", 2}, {"z", 1}}));
    // The first of equal keys, as a map made from the list keeps it.
    EXPECT_EQ(Value::makeDictionary({{"k", 1}, {"k", 2}}), Value::makeDictionary({{"k", 1}}));
}

}  // namespace
}  // namespace clipora::platform
