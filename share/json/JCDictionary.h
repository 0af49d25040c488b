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

// One slot of a JCDictionary's table; an empty slot has no key.
struct JCHashTableEntry {
    std::uint32_t keyHash;
    const JCString* key;
    JCValue object;
};

// The decoder's dictionary: an open-addressing hash table whose capacity
// comes from a fixed table of primes (the first one not below 1.33 times the
// number of pairs), with linear probing and removal that moves the rest of
// the cluster back instead of leaving tombstones. Entries live inline in one
// block of the document's pool.
class JCDictionary final : public JCObject {
public:
    std::size_t count() const { return count_; }
    std::size_t capacity() const { return capacity_; }
    // nullptr when absent.
    const JCValue* objectForKey(std::string_view key) const;
    // Fills either or both arrays (count() places each) in slot order.
    void getObjectsAndKeys(JCValue* objects, const JCString** keys) const;

    // Changes (mutable dictionaries only). Setting an existing key replaces
    // its value; removing an absent key changes nothing. The value and key
    // are copied in; the pair replaced or removed is given back (see
    // JCObject). objectForKey's answer holds until the dictionary next changes.
    void setObjectForKey(const JCValue& object, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // The slots in order, empty ones included.
    const JCHashTableEntry& entryAtSlot(std::size_t slot) const { return entries_[slot]; }
    // The slot holding `key`, or capacity() when absent.
    std::size_t slotOfKey(std::string_view key) const;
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
    JCDictionary(JCPool& pool, std::uint32_t capacity, bool isMutable, bool reclaimable);
    // An empty dictionary with room for `pairs`; `reclaimable` makes it (and
    // its slots) pieces of their own, for a mutable document.
    static JCDictionary* make(JCPool& pool, std::size_t pairs, bool isMutable, bool reclaimable = false);
    // The same from the capacity's place in the table (capacityIndexForCount),
    // storing the multiplier that insertNew takes for it.
    static JCDictionary* make(JCPool& pool, std::size_t capacityIndex, bool isMutable, bool reclaimable,
                              std::uint64_t* remainderMultiplier);
    static std::size_t capacityIndexForCount(std::size_t count);
    // A new dictionary in `pool` holding copies of `source`'s keys and values.
    static JCDictionary* makeCopy(JCPool& pool, const JCDictionary& source, bool isMutable, bool reclaimable);
    std::shared_ptr<JCDictionary> copyInto(bool isMutable) const;
    void releaseContents() override;
    // Puts a pair in (an equal key is replaced).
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
        entries_[slot] = JCHashTableEntry{hash, key, object};
        ++count_;
    }
    // The slot holding this very key object, or capacity() when absent.
    std::uint32_t slotOfKeyObject(const JCString* key) const;
    void removeSlot(std::size_t slot);
    void growFor(std::size_t count);

    JCHashTableEntry* entries_;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_;
};

}  // namespace clipora
