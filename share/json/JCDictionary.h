#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "share/json/JCObject.h"
#include "share/json/JCValue.h"

namespace clipora {

class JSONDecoder;
class JCDictionaryEnumerator;

// One pair of a JCDictionary; a removed pair has no key.
struct JCHashTableEntry {
    std::uint32_t keyHash;
    const JCString* key;
    JCValue object;
};

// One slot of a JCDictionary's hash table: the hash of the key it leads to
// and that pair's place among the entries plus one (0 for an empty slot).
struct JCHashTableSlot {
    std::uint32_t keyHash;
    std::uint32_t entry;
};

// The decoder's dictionary. Its pairs are kept in the order their keys first
// came (the order of the text they were decoded from, then of the keys
// set), which is the order every walk of it sees (enumerators, the
// serializer, getObjectsAndKeys): the same from one run to the next, since
// a key's hash is not (JCString::hashBytes). A later equal key replaces the
// value in the place its key first had.
//
// The keys are found through an open-addressing hash table whose capacity
// comes from a fixed table of primes (the first one not below 1.33 times the
// number of pairs), with linear probing and removal that moves the rest of
// the cluster back instead of leaving tombstones. The table's slots and the
// pairs live inline in one block of the document's pool.
class JCDictionary final : public JCObject {
public:
    std::size_t count() const { return count_; }
    // The hash table's slots.
    std::size_t capacity() const { return capacity_; }
    // nullptr when absent.
    const JCValue* objectForKey(std::string_view key) const;
    // Fills either or both arrays (count() places each) in the pairs' order.
    void getObjectsAndKeys(JCValue* objects, const JCString** keys) const;

    // Changes (mutable dictionaries only). Setting an existing key replaces
    // its value in its place; a new key goes after the others; removing an
    // absent key changes nothing. The value and key are copied in; the value
    // replaced, or the pair removed, is given back (see JCObject).
    // objectForKey's answer holds until the dictionary next changes.
    void setObjectForKey(const JCValue& object, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // The pairs in order, removed ones included (entriesUsed() of them).
    std::size_t entriesUsed() const { return used_; }
    const JCHashTableEntry& entryAt(std::size_t index) const { return entries_[index]; }
    // The place of `key`'s pair, or entriesUsed() when absent.
    std::size_t indexOfKey(std::string_view key) const;
    // The hash table's slots in order, empty ones included, and the slots a
    // lookup of `key` reads.
    const JCHashTableSlot& slotAt(std::size_t slot) const { return slots_[slot]; }
    std::size_t probesFor(std::string_view key) const;
    std::unique_ptr<JCDictionaryEnumerator> keyEnumerator() const;

    std::shared_ptr<const JCDictionary> copy() const;
    std::shared_ptr<JCDictionary> mutableCopy() const;
    std::shared_ptr<JCDictionary> retained() const;

    platform::Value toValue() const override;

    // The table capacity for `count` pairs.
    static std::uint32_t capacityForCount(std::size_t count);

private:
    friend class JSONDecoder;
    friend class JCObject;
    JCDictionary(JCPool& pool, std::uint32_t capacity, std::uint32_t room, bool isMutable, bool reclaimable);
    // An empty dictionary with room for `pairs`; `reclaimable` makes it (and
    // its slots) pieces of their own, for a mutable document.
    static JCDictionary* make(JCPool& pool, std::size_t pairs, bool isMutable, bool reclaimable = false);
    // The same from the capacity's place in the table (capacityIndexForCount
    // of at least `pairs`), storing the multiplier that insertNew takes for it.
    static JCDictionary* make(JCPool& pool, std::size_t capacityIndex, std::size_t pairs, bool isMutable,
                              bool reclaimable, std::uint64_t* remainderMultiplier);
    static std::size_t capacityIndexForCount(std::size_t count);
    // A new dictionary in `pool` holding copies of `source`'s keys and values.
    static JCDictionary* makeCopy(JCPool& pool, const JCDictionary& source, bool isMutable, bool reclaimable);
    std::shared_ptr<JCDictionary> copyInto(bool isMutable) const;
    void releaseContents() override;
    // Puts a pair in (an equal key has its value replaced).
    void insert(std::uint32_t hash, const JCString* key, const JCValue& object);
    // insert into a dictionary just made with the multiplier make stored:
    // the same slots, the home slot found without a division.
    void insertNew(std::uint32_t hash, const JCString* key, const JCValue& object, std::uint64_t remainderMultiplier);
    // The search of both, from the key's home slot (hash % capacity).
    void insertFrom(std::uint32_t home, std::uint32_t hash, const JCString* key, const JCValue& object);
    // A pair put straight into `slot` of a dictionary just made: the slot
    // where insertNew put the same key, in the same order, into a
    // dictionary of the same capacity.
    void placeAt(std::uint32_t slot, std::uint32_t hash, const JCString* key, const JCValue& object) {
        entries_[used_] = JCHashTableEntry{hash, key, object};
        slots_[slot] = JCHashTableSlot{hash, ++used_};
        ++count_;
    }
    // The slot leading to `key` (of hash `hash`), or capacity() when absent.
    std::uint32_t slotOf(std::string_view key, std::uint32_t hash) const;
    // The slot leading to this very key object, or capacity() when absent.
    std::uint32_t slotOfKeyObject(const JCString* key) const;
    void removeSlot(std::uint32_t slot);
    // Room for one more pair: the pairs moved to a larger table, or packed
    // where removals left places free.
    void makeRoomForOne();
    void rebuild(std::uint32_t capacity);

    JCHashTableEntry* entries_;
    JCHashTableSlot* slots_;
    std::uint32_t count_ = 0;
    std::uint32_t used_ = 0;  // entries taken, removed ones included
    std::uint32_t room_;      // entries there is room for
    std::uint32_t capacity_;
};

}  // namespace clipora
