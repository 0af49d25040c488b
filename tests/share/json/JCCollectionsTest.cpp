#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/foundation/KeyedHash.h"
#include "share/json/JCArray.h"
#include "share/json/JCDictionary.h"
#include "share/json/JCDictionaryEnumerator.h"
#include "share/json/JSONDecoder.h"

namespace clipora {
namespace {

std::shared_ptr<JCDictionary> dictionaryOf(std::string_view text, bool isMutable = true) {
    JSONDecoder decoder;
    auto object = isMutable ? decoder.mutableObjectWithUTF8StringLengthError(text.data(), text.size())
                            : decoder.objectWithUTF8StringLengthError(text.data(), text.size());
    return std::dynamic_pointer_cast<JCDictionary>(object);
}

std::shared_ptr<JCArray> arrayOf(std::string_view text, bool isMutable = true) {
    JSONDecoder decoder;
    auto object = isMutable ? decoder.mutableObjectWithUTF8StringLengthError(text.data(), text.size())
                            : decoder.objectWithUTF8StringLengthError(text.data(), text.size());
    return std::dynamic_pointer_cast<JCArray>(object);
}

// `count` keys whose hashes share one home slot in a table of `capacity`.
std::vector<std::string> collidingKeys(std::size_t count, std::uint32_t capacity, std::uint32_t home) {
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < count; ++i) {
        std::string key = "k" + std::to_string(i);
        if (JCString::hashBytes(key) % capacity == home) keys.push_back(key);
    }
    return keys;
}

// The key each slot of the hash table leads to ("" for an empty one).
std::vector<std::string> table(const JCDictionary& dictionary) {
    std::vector<std::string> slots;
    for (std::size_t slot = 0; slot < dictionary.capacity(); ++slot) {
        const JCHashTableSlot& at = dictionary.slotAt(slot);
        slots.emplace_back(at.entry ? std::string(dictionary.entryAt(at.entry - 1).key->view()) : std::string());
    }
    return slots;
}

// The keys in the dictionary's order.
std::vector<std::string> keysInOrder(const JCDictionary& dictionary) {
    std::vector<std::string> keys;
    for (const JCString* key : dictionary.keyEnumerator()->allObjects()) keys.emplace_back(key->view());
    return keys;
}

// Every key sits in the cluster that starts at its home slot: no empty slot
// lies between them, so every lookup reaches it; every pair has one slot.
void expectChainsUnbroken(const JCDictionary& dictionary) {
    std::size_t occupied = 0;
    std::vector<int> slotsOfEntry(dictionary.entriesUsed(), 0);
    for (std::size_t slot = 0; slot < dictionary.capacity(); ++slot) {
        const JCHashTableSlot& at = dictionary.slotAt(slot);
        if (!at.entry) continue;
        ++occupied;
        ASSERT_LE(at.entry, dictionary.entriesUsed());
        const JCHashTableEntry& entry = dictionary.entryAt(at.entry - 1);
        ASSERT_TRUE(entry.key);
        ++slotsOfEntry[at.entry - 1];
        EXPECT_EQ(at.keyHash, entry.keyHash);
        EXPECT_EQ(entry.keyHash, JCString::hashBytes(entry.key->view()));
        for (std::size_t from = at.keyHash % dictionary.capacity(); from != slot; from = (from + 1) % dictionary.capacity())
            EXPECT_TRUE(dictionary.slotAt(from).entry) << "hole before " << entry.key->view();
    }
    EXPECT_EQ(occupied, dictionary.count());
    for (std::size_t i = 0; i < dictionary.entriesUsed(); ++i)
        EXPECT_EQ(slotsOfEntry[i], dictionary.entryAt(i).key ? 1 : 0) << "entry " << i;
}

// `count` keys that share one home slot under the decoder's public hash
// (the token cache's, which dictionaries once filed keys by) in a table of
// `capacity`: what anyone can find by trying names in order.
std::vector<std::string> publiclyCollidingKeys(std::size_t count, std::uint32_t capacity) {
    std::vector<std::string> keys;
    for (std::uint64_t i = 0; keys.size() < count; ++i) {
        std::string key = "k" + std::to_string(i);
        if (JCString::quickHash(key) % capacity == 0) keys.push_back(std::move(key));
    }
    return keys;
}

std::string objectOf(const std::vector<std::string>& keys, std::size_t times) {
    std::string text = "{";
    for (std::size_t round = 0; round < times; ++round)
        for (std::size_t i = 0; i < keys.size(); ++i)
            text += (text.size() > 1 ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(round * keys.size() + i);
    return text + "}";
}

// The hash read eight bytes at a time and the last few bytes one by one, as
// a little-endian word: where each key sits in a table, and so the order in
// which a document's keys are written, follows from it.
std::uint32_t bytewiseHash(std::string_view text) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = 0x2D358DCCAA6C78A5ull ^ (text.size() * kMultiplier);
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < 8; ++i) word |= std::uint64_t{static_cast<unsigned char>(text[at + i])} << (8 * i);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 32;
    }
    if (at < text.size()) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; at + i < text.size(); ++i)
            word |= std::uint64_t{static_cast<unsigned char>(text[at + i])} << (8 * i);
        h = (h ^ word) * kMultiplier;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::uint32_t>(h);
}

TEST(JCCollectionsTest, CacheHashOfEveryLengthAndPlaceIsTheBytewiseOne) {
    // Bytes of every value, the text at every offset within a word, every
    // length of tail; the bytes around the text differ from it, so that a
    // read past either end would show.
    std::mt19937 random(7);
    std::string buffer(128, '\0');
    for (int round = 0; round < 20; ++round) {
        for (char& ch : buffer) ch = static_cast<char>(random());
        for (std::size_t offset = 0; offset < 8; ++offset) {
            for (std::size_t length = 0; length <= 40; ++length) {
                const std::string_view text(buffer.data() + 16 + offset, length);
                ASSERT_EQ(JCString::quickHash(text), bytewiseHash(text)) << "length " << length << " offset " << offset;
            }
        }
    }
    // Keys as documents have them.
    for (const char* key : {"", "a", "id", "src", "name", "title", "src_hq", "video_id", "thumbnail_link",
                            "description_of_a_longer_key", "caf\xC3\xA9"})
        EXPECT_EQ(JCString::quickHash(key), bytewiseHash(key)) << key;
}

TEST(JCCollectionsTest, KeysFiledByTheKeyedHash) {
    // A key's hash is the process's keyed hash of its text, whichever way
    // the string was made.
    for (const char* key : {"", "a", "id", "name", "thumbnail_link", "caf\xC3\xA9"})
        EXPECT_EQ(JCString::hashBytes(key), static_cast<std::uint32_t>(platform::KeyedHash::of(key))) << key;
    const auto dictionary = dictionaryOf(R"({"id":1,"name":"x","a":{"b":2}})", false);
    ASSERT_TRUE(dictionary);
    expectChainsUnbroken(*dictionary);
}

TEST(JCCollectionsTest, KeysSharingAPublicHomeSlotCostAFewProbesEach) {
    // Keys chosen to share one home slot under the public hash: filed by
    // it, the n-th key took n probes and the object n * n / 2. Each key's
    // lookup is counted, the whole object given once and with every key
    // twice (the later value wins, in the place the key first had).
    const std::size_t count = 2000;
    const auto keys = publiclyCollidingKeys(count, JCDictionary::capacityForCount(count));
    for (const std::size_t times : {1, 2}) {
        for (const bool isMutable : {false, true}) {
            const auto dictionary = dictionaryOf(objectOf(keys, times), isMutable);
            ASSERT_TRUE(dictionary);
            ASSERT_EQ(dictionary->count(), count);
            std::size_t probes = 0;
            for (std::size_t i = 0; i < count; ++i) {
                probes += dictionary->probesFor(keys[i]);
                ASSERT_EQ(dictionary->objectForKey(keys[i])->integer(),
                          static_cast<std::int64_t>((times - 1) * count + i));
            }
            EXPECT_LT(probes, 5 * count) << times << " times, mutable " << isMutable;
            EXPECT_EQ(keysInOrder(*dictionary), keys);
            expectChainsUnbroken(*dictionary);
        }
    }
    // Set one by one into a mutable dictionary, and given twice.
    auto built = dictionaryOf("{}");
    for (std::size_t round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < count; ++i) built->setObjectForKey(JCValue(std::int64_t(round)), keys[i]);
    std::size_t probes = 0;
    for (const auto& key : keys) probes += built->probesFor(key);
    EXPECT_LT(probes, 5 * count);
    EXPECT_EQ(keysInOrder(*built), keys);
}

TEST(JCCollectionsTest, CapacityIsTheFirstPrimeNotBelowFourThirdsOfTheCount) {
    const std::vector<std::pair<std::size_t, std::uint32_t>> cases = {
        {0, 0}, {1, 3}, {3, 3}, {4, 7}, {6, 7}, {7, 13}, {10, 13}, {11, 23}, {18, 23}, {19, 41}, {1000, 1723}};
    for (const auto& [count, capacity] : cases) EXPECT_EQ(JCDictionary::capacityForCount(count), capacity) << count;
    EXPECT_EQ(dictionaryOf(R"({"a":1,"b":2,"c":3})")->capacity(), 3u);
}

TEST(JCCollectionsTest, DecodedTablesPlaceEveryKeyWhereItsHashSays) {
    // Pair counts that reach the first few dozen capacities of the table.
    for (const std::size_t count : {1, 2, 3, 5, 6, 10, 17, 31, 54, 95, 143, 188, 288, 474, 817, 1295, 2107, 3400,
                                    5527, 8991}) {
        std::string text = "{";
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < count; ++i) {
            keys.push_back("key" + std::to_string(i * 7919));
            text += (i ? ",\"" : "\"") + keys.back() + "\":" + std::to_string(i);
        }
        text += "}";
        const auto dictionary = dictionaryOf(text, false);
        ASSERT_TRUE(dictionary);
        const std::uint32_t capacity = JCDictionary::capacityForCount(count);
        ASSERT_EQ(dictionary->capacity(), capacity);
        // The pairs put in in order, each in the first free slot from
        // hash % capacity on.
        std::vector<std::string> expected(capacity);
        for (const auto& key : keys) {
            std::size_t slot = JCString::hashBytes(key) % capacity;
            while (!expected[slot].empty()) slot = (slot + 1) % capacity;
            expected[slot] = key;
        }
        EXPECT_EQ(table(*dictionary), expected) << count << " pairs";
    }
}

TEST(JCCollectionsTest, StringsAnswerTheHashOfTheirTextFromAnyThread) {
    // Short values, values past the length the decoder caches, and keys.
    const std::string longText(300, 'x');
    const auto array = arrayOf("[\"short\", \"" + longText + "\", \"" + longText + "y\\n\", {\"" + longText + "\": 1}]", false);
    ASSERT_TRUE(array);
    std::vector<const JCString*> strings;
    for (std::size_t i = 0; i < 3; ++i) strings.push_back(array->objectAtIndex(i).string());
    strings.push_back(array->objectAtIndex(3).dictionary()->keyEnumerator()->nextObject());
    for (const JCString* string : strings) ASSERT_NE(string, nullptr);
    // Threads that read one frozen document at once agree.
    std::vector<std::thread> readers;
    std::vector<std::vector<std::uint32_t>> seen(4);
    for (auto& hashes : seen) {
        readers.emplace_back([&strings, &hashes] {
            for (const JCString* string : strings) hashes.push_back(string->hash());
        });
    }
    for (auto& reader : readers) reader.join();
    for (const auto& hashes : seen) {
        ASSERT_EQ(hashes.size(), strings.size());
        for (std::size_t i = 0; i < strings.size(); ++i) EXPECT_EQ(hashes[i], JCString::hashBytes(strings[i]->view()));
    }
    // A copy into a mutable document keeps it.
    const auto open = array->mutableCopy();
    EXPECT_EQ(open->objectAtIndex(1).string()->hash(), JCString::hashBytes(longText));
}

TEST(JCCollectionsTest, AFullTableHoldsEveryPairAndGrowsOnTheNextOne) {
    auto dictionary = dictionaryOf(R"({"a":1,"b":2,"c":3})");
    for (const auto& key : table(*dictionary)) EXPECT_FALSE(key.empty());
    EXPECT_EQ(dictionary->objectForKey("missing"), nullptr);
    dictionary->setObjectForKey(JCValue(std::int64_t{4}), "d");
    EXPECT_EQ(dictionary->capacity(), 7u);
    for (std::string key : {"a", "b", "c", "d"}) EXPECT_NE(dictionary->objectForKey(key), nullptr) << key;
    expectChainsUnbroken(*dictionary);
}

TEST(JCCollectionsTest, RemovalMovesTheRestOfTheClusterBack) {
    // Three keys with home 5 in a table of 7 fill slots 5, 6 and 0 (wrapping),
    // then a key with home 6 lands in slot 1.
    const auto keys = collidingKeys(3, 7, 5);
    const auto other = collidingKeys(1, 7, 6).front();
    auto dictionary = dictionaryOf("{}");
    // Four pairs: 7 slots from the start.
    dictionary->setObjectForKey(JCValue(std::int64_t{0}), "zzfill");
    dictionary->removeObjectForKey("zzfill");
    dictionary->setObjectForKey(JCValue(std::int64_t{1}), keys[0]);
    dictionary->setObjectForKey(JCValue(std::int64_t{2}), keys[1]);
    dictionary->setObjectForKey(JCValue(std::int64_t{3}), keys[2]);
    dictionary->setObjectForKey(JCValue(std::int64_t{4}), other);
    ASSERT_EQ(dictionary->capacity(), 7u);
    EXPECT_EQ(table(*dictionary), (std::vector<std::string>{keys[2], other, "", "", "", keys[0], keys[1]}));
    // Out of the middle: the key from slot 0 moves to 6, the other key to 0.
    dictionary->removeObjectForKey(keys[1]);
    EXPECT_EQ(table(*dictionary), (std::vector<std::string>{other, "", "", "", "", keys[0], keys[2]}));
    // Out of the head: the next one comes home, the one with home 6 follows.
    dictionary->removeObjectForKey(keys[0]);
    EXPECT_EQ(table(*dictionary), (std::vector<std::string>{"", "", "", "", "", keys[2], other}));
    EXPECT_EQ(dictionary->objectForKey(other)->integer(), 4);
    EXPECT_EQ(dictionary->count(), 2u);
    // Replacing keeps the count; removing an absent key is no change.
    const auto before = dictionary->mutations();
    dictionary->setObjectForKey(JCValue(std::int64_t{9}), other);
    EXPECT_EQ(dictionary->count(), 2u);
    EXPECT_EQ(dictionary->objectForKey(other)->integer(), 9);
    dictionary->removeObjectForKey("absent");
    EXPECT_EQ(dictionary->mutations(), before + 1);
}

TEST(JCCollectionsTest, RandomChangesAgreeWithAnOrderedMap) {
    auto dictionary = dictionaryOf(R"({"key5":-1,"key17":-2})");
    std::map<std::string, std::int64_t> model = {{"key5", -1}, {"key17", -2}};
    // The keys in the order they came: a key set again keeps its place, one
    // removed and set again goes last.
    std::vector<std::string> order = {"key5", "key17"};
    std::mt19937 random(7);
    for (int step = 0; step < 3000; ++step) {
        const std::string key = "key" + std::to_string(random() % 300);
        if (random() % 3 == 0) {
            dictionary->removeObjectForKey(key);
            if (model.erase(key)) order.erase(std::find(order.begin(), order.end(), key));
        } else {
            dictionary->setObjectForKey(JCValue(std::int64_t{step}), key);
            if (!model.count(key)) order.push_back(key);
            model[key] = step;
        }
        if (step % 100 == 0) {
            expectChainsUnbroken(*dictionary);
            ASSERT_EQ(keysInOrder(*dictionary), order) << "step " << step;
        }
    }
    expectChainsUnbroken(*dictionary);
    ASSERT_EQ(dictionary->count(), model.size());
    for (const auto& [key, value] : model) EXPECT_EQ(dictionary->objectForKey(key)->integer(), value) << key;
    EXPECT_EQ(keysInOrder(*dictionary), order);
    std::vector<const JCString*> keys(dictionary->count());
    dictionary->getObjectsAndKeys(nullptr, keys.data());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i]->view(), order[i]);
}

TEST(JCCollectionsTest, FrozenCollectionsRefuseChanges) {
    auto dictionary = dictionaryOf(R"({"a":1})", false);
    auto array = arrayOf("[1]", false);
    const auto expectRefusal = [](auto&& change, const std::string& reason) {
        try {
            change();
            ADD_FAILURE() << "no exception: " << reason;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), platform::Exception::kInternalInconsistencyName);
            EXPECT_EQ(e.reason(), reason);
        }
    };
    expectRefusal([&] { dictionary->setObjectForKey(JCValue(), "b"); },
                  "*** -[JCDictionary setObjectForKey]: mutating method sent to immutable object");
    expectRefusal([&] { dictionary->removeObjectForKey("a"); },
                  "*** -[JCDictionary removeObjectForKey]: mutating method sent to immutable object");
    expectRefusal([&] { array->insertObjectAtIndex(JCValue(), 0); },
                  "*** -[JCArray insertObjectAtIndex]: mutating method sent to immutable object");
    expectRefusal([&] { array->removeObjectAtIndex(0); },
                  "*** -[JCArray removeObjectAtIndex]: mutating method sent to immutable object");
    expectRefusal([&] { array->replaceObjectAtIndexWithObject(0, JCValue()); },
                  "*** -[JCArray replaceObjectAtIndexWithObject]: mutating method sent to immutable object");
}

TEST(JCCollectionsTest, ArraysCheckTheirBoundsAndKeepOrder) {
    auto array = arrayOf("[1,2,3]");
    try {
        (void)array->objectAtIndex(3);
        ADD_FAILURE();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), platform::Exception::kRangeName);
        EXPECT_EQ(e.reason(), "*** -[JCArray objectAtIndex]: index (3) beyond bounds (3)");
    }
    try {
        array->insertObjectAtIndex(JCValue(), 5);
        ADD_FAILURE();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.reason(), "*** -[JCArray insertObjectAtIndex]: index (5) beyond bounds (4)");
    }
    try {
        array->getObjectsRange(nullptr, 1, 2);
        ADD_FAILURE();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.reason(), "*** -[JCArray getObjectsRange]: pointer to objects array is NULL but range length is 3");
    }
    EXPECT_THROW(array->removeObjectAtIndex(3), platform::Exception);
    for (int i = 0; i < 40; ++i) array->insertObjectAtIndex(JCValue(std::int64_t{100 + i}), 1);
    array->removeObjectAtIndex(0);
    array->replaceObjectAtIndexWithObject(0, JCValue(true));
    ASSERT_EQ(array->count(), 42u);
    EXPECT_TRUE(array->objectAtIndex(0).boolean());
    EXPECT_EQ(array->objectAtIndex(1).integer(), 138);
    EXPECT_EQ(array->objectAtIndex(41).integer(), 3);
    JCValue last[2];
    array->getObjectsRange(last, 40, 2);
    EXPECT_EQ(last[0].integer(), 2);
    EXPECT_EQ(last[1].integer(), 3);
}

TEST(JCCollectionsTest, InsertedValuesAreCopiedIntoTheDocument) {
    auto target = arrayOf("[]");
    {
        auto source =
            dictionaryOf(R"({"text":"a long enough string to stay out of the cache, surely more than 64 bytes"})");
        target->addObject(JCValue(static_cast<const JCDictionary*>(source.get())));
        target->addObject(*source->objectForKey("text"));
    }
    EXPECT_EQ(target->objectAtIndex(1).text(),
              "a long enough string to stay out of the cache, surely more than 64 bytes");
    EXPECT_EQ(target->objectAtIndex(0).dictionary()->objectForKey("text")->text(), target->objectAtIndex(1).text());
}

TEST(JCCollectionsTest, CopiesAndEnumerators) {
    auto frozen = dictionaryOf(R"({"a":1,"b":2,"c":3})", false);
    EXPECT_EQ(frozen->copy().get(), frozen.get());
    auto open = dictionaryOf(R"({"a":1,"b":2,"c":3})");
    const auto copy = open->copy();
    EXPECT_NE(copy.get(), open.get());
    EXPECT_FALSE(copy->isMutable());
    EXPECT_EQ(copy->toValue(), open->toValue());
    const auto mutableCopy = frozen->mutableCopy();
    EXPECT_TRUE(mutableCopy->isMutable());
    mutableCopy->removeObjectForKey("a");
    EXPECT_EQ(frozen->count(), 3u);

    auto enumerator = frozen->keyEnumerator();
    const JCString* first = enumerator->nextObject();
    ASSERT_NE(first, nullptr);
    const auto rest = enumerator->allObjects();
    EXPECT_EQ(rest.size(), 2u);
    for (const JCString* key : rest) EXPECT_NE(key->view(), first->view());
    EXPECT_EQ(enumerator->nextObject(), nullptr);
    EXPECT_EQ(JCDictionaryEnumerator(nullptr).nextObject(), nullptr);

    auto array = arrayOf("[1,[2]]", false);
    EXPECT_EQ(array->copy().get(), array.get());
    EXPECT_EQ(array->mutableCopy()->toValue(), array->toValue());
}

}  // namespace
}  // namespace clipora
