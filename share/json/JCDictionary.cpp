#include "share/json/JCDictionary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "platform/foundation/Exception.h"
#include "share/json/JCDictionaryEnumerator.h"
#include "share/json/JCPool.h"

namespace clipora {

namespace {

constexpr std::array<std::uint32_t, 40> kCapacities = {
    0,       3,        7,        13,       23,       41,       71,        127,       191,       251,
    383,     631,      1087,     1723,     2803,     4523,     7351,      11959,     19447,     31231,
    50683,   81919,    132607,   214519,   346607,   561109,   907759,    1468927,   2376191,   3845119,
    6221311, 10066421, 16287743, 26354171, 42641881, 68996069, 111638519, 180634607, 292272623, 472907251};

// The remainder by a table capacity without a division (the decoder puts
// a dozen pairs a row into new tables, and a division by a number known only
// at run time took longer than the rest of an insert): for a divisor d below
// 2^32, m = floor((2^64 - 1) / d) + 1 gives, for every 32-bit a, the low
// 64 bits of m * a as the fraction a / d, and that fraction times d, above
// the 64th bit, as a % d exactly.
__extension__ using Wide = unsigned __int128;

constexpr std::array<std::uint64_t, kCapacities.size()> kRemainderMultipliers = [] {
    std::array<std::uint64_t, kCapacities.size()> multipliers{};
    for (std::size_t i = 1; i < kCapacities.size(); ++i) multipliers[i] = ~std::uint64_t{0} / kCapacities[i] + 1;
    return multipliers;
}();

std::uint32_t remainder(std::uint32_t hash, std::uint64_t multiplier, std::uint32_t divisor) {
    const std::uint64_t fraction = multiplier * hash;
    return static_cast<std::uint32_t>((static_cast<Wide>(fraction) * divisor) >> 64);
}

JCHashTableEntry* clearEntries(void* memory, std::uint32_t capacity) {
    auto* entries = static_cast<JCHashTableEntry*>(memory);
    for (std::uint32_t slot = 0; slot < capacity; ++slot) new (&entries[slot]) JCHashTableEntry{0, nullptr, JCValue()};
    return entries;
}

// The capacity's place for the few pairs most dictionaries hold, looked up
// instead of searched for.
constexpr std::size_t kSmallCounts = 32;
constexpr std::array<std::uint8_t, kSmallCounts> kSmallCapacityIndexes = [] {
    std::array<std::uint8_t, kSmallCounts> indexes{};
    for (std::size_t count = 0; count < kSmallCounts; ++count) {
        const std::uint64_t wanted = static_cast<std::uint64_t>(count) * 133 / 100;
        std::uint8_t index = 0;
        while (kCapacities[index] < wanted) ++index;
        indexes[count] = index;
    }
    return indexes;
}();

}  // namespace

std::size_t JCDictionary::capacityIndexForCount(std::size_t count) {
    if (count < kSmallCounts) return kSmallCapacityIndexes[count];
    const std::uint64_t wanted = static_cast<std::uint64_t>(count) * 133 / 100;
    const auto* found = std::lower_bound(kCapacities.begin(), kCapacities.end(), wanted);
    if (found == kCapacities.end())
        throw platform::Exception(platform::Exception::kMallocName, "Unable to allocate memory for hash table.");
    return static_cast<std::size_t>(found - kCapacities.begin());
}

std::uint32_t JCDictionary::capacityForCount(std::size_t count) { return kCapacities[capacityIndexForCount(count)]; }

JCDictionary::JCDictionary(JCPool& pool, std::uint32_t capacity, bool isMutable, bool reclaimable)
    : JCObject(pool, isMutable, reclaimable ? kReclaimableHeader | kReclaimableSlots : 0),
      entries_(clearEntries(pool.takeArray<JCHashTableEntry>(capacity, reclaimable), capacity)),
      capacity_(capacity) {}

JCDictionary* JCDictionary::make(JCPool& pool, std::size_t pairs, bool isMutable, bool reclaimable) {
    return make(pool, capacityIndexForCount(pairs), isMutable, reclaimable, nullptr);
}

JCDictionary* JCDictionary::make(JCPool& pool, std::size_t capacityIndex, bool isMutable, bool reclaimable,
                                 std::uint64_t* remainderMultiplier) {
    const std::uint32_t capacity = kCapacities[capacityIndex];
    if (remainderMultiplier) *remainderMultiplier = kRemainderMultipliers[capacityIndex];
    void* memory = pool.take(sizeof(JCDictionary), alignof(JCDictionary), reclaimable);
    return new (memory) JCDictionary(pool, capacity, isMutable, reclaimable);
}

JCDictionary* JCDictionary::makeCopy(JCPool& pool, const JCDictionary& source, bool isMutable, bool reclaimable) {
    JCDictionary* copy = make(pool, source.count_, isMutable, reclaimable);
    for (std::uint32_t slot = 0; slot < source.capacity_; ++slot) {
        const JCHashTableEntry& entry = source.entries_[slot];
        if (!entry.key) continue;
        copy->insert(entry.keyHash, JCString::make(pool, entry.key->view(), entry.keyHash, reclaimable),
                     copy->adopt(entry.object));
    }
    return copy;
}

void JCDictionary::releaseContents() {
    for (std::uint32_t slot = 0; slot < capacity_; ++slot) {
        if (!entries_[slot].key) continue;
        release(JCValue(entries_[slot].key));
        release(entries_[slot].object);
    }
    giveSlots(entries_);
    entries_ = nullptr;
    count_ = capacity_ = 0;
}

std::size_t JCDictionary::slotOfKey(std::string_view key) const {
    if (capacity_ == 0) return capacity_;
    const std::uint32_t hash = JCString::hashBytes(key);
    for (std::uint32_t i = 0, slot = hash % capacity_; i < capacity_;
         ++i, slot = slot + 1 == capacity_ ? 0 : slot + 1) {
        const JCHashTableEntry& entry = entries_[slot];
        if (!entry.key) break;
        if (entry.keyHash == hash && entry.key->view() == key) return slot;
    }
    return capacity_;
}

std::uint32_t JCDictionary::slotOfKeyObject(const JCString* key) const {
    // Along the key's run from its home slot, as insert placed it: a scan
    // of the whole table per key made remembering a dictionary of n keys
    // cost n * capacity.
    if (capacity_ == 0) return capacity_;
    for (std::uint32_t i = 0, slot = key->hash() % capacity_; i < capacity_;
         ++i, slot = slot + 1 == capacity_ ? 0 : slot + 1) {
        const JCHashTableEntry& entry = entries_[slot];
        if (entry.key == key) return slot;
        if (!entry.key) break;
    }
    return capacity_;
}

const JCValue* JCDictionary::objectForKey(std::string_view key) const {
    const std::size_t slot = slotOfKey(key);
    return slot < capacity_ ? &entries_[slot].object : nullptr;
}

void JCDictionary::getObjectsAndKeys(JCValue* objects, const JCString** keys) const {
    for (std::uint32_t slot = 0; slot < capacity_; ++slot) {
        if (!entries_[slot].key) continue;
        if (objects) *objects++ = entries_[slot].object;
        if (keys) *keys++ = entries_[slot].key;
    }
}

void JCDictionary::insert(std::uint32_t hash, const JCString* key, const JCValue& object) {
    insertFrom(hash % capacity_, hash, key, object);
}

void JCDictionary::insertFrom(std::uint32_t home, std::uint32_t hash, const JCString* key, const JCValue& object) {
    for (std::uint32_t i = 0, slot = home; i < capacity_;
         ++i, slot = slot + 1 == capacity_ ? 0 : slot + 1) {
        JCHashTableEntry& entry = entries_[slot];
        // The pair an equal key held goes first; the cluster behind it moves
        // back, so this slot may be taken again and the search goes on.
        if (entry.key && entry.keyHash == hash && (entry.key == key || entry.key->view() == key->view()))
            removeSlot(slot);
        if (!entry.key) {
            entry = JCHashTableEntry{hash, key, object};
            ++count_;
            return;
        }
    }
    // Unreachable: the capacity always leaves room for one more pair.
}

void JCDictionary::insertNew(std::uint32_t hash, const JCString* key, const JCValue& object,
                             std::uint64_t remainderMultiplier) {
    insertFrom(remainder(hash, remainderMultiplier, capacity_), hash, key, object);
}

void JCDictionary::removeSlot(std::size_t slot) {
    const JCHashTableEntry removed = entries_[slot];
    entries_[slot] = JCHashTableEntry{0, nullptr, JCValue()};
    --count_;
    release(JCValue(removed.key));
    release(removed.object);
    // Every pair of the cluster after the hole goes back to the first empty
    // slot from its own home, so no lookup chain is broken.
    for (std::size_t next = slot + 1 == capacity_ ? 0 : slot + 1; entries_[next].key;
         next = next + 1 == capacity_ ? 0 : next + 1) {
        const JCHashTableEntry moved = entries_[next];
        entries_[next] = JCHashTableEntry{0, nullptr, JCValue()};
        std::size_t home = moved.keyHash % capacity_;
        while (entries_[home].key) home = home + 1 == capacity_ ? 0 : home + 1;
        entries_[home] = moved;
    }
}

void JCDictionary::growFor(std::size_t count) {
    const std::uint32_t capacity = capacityForCount(count);
    if (capacity_ >= capacity) return;
    JCHashTableEntry* old = entries_;
    const std::uint32_t oldCapacity = capacity_;
    void* memory = nullptr;
    try {
        memory = takeSlots(sizeof(JCHashTableEntry) * capacity);
    } catch (const std::bad_alloc&) {
        throw platform::Exception(platform::Exception::kMallocName, "Unable to allocate memory for hash table.");
    }
    entries_ = clearEntries(memory, capacity);
    capacity_ = capacity;
    count_ = 0;
    for (std::uint32_t slot = 0; slot < oldCapacity; ++slot)
        if (old[slot].key) insert(old[slot].keyHash, old[slot].key, old[slot].object);
    giveSlots(old);
    storage_ |= kReclaimableSlots;
}

void JCDictionary::setObjectForKey(const JCValue& object, std::string_view key) {
    checkMutable("JCDictionary", "setObjectForKey");
    // The value and the key are copied before anything is given back: either
    // may lie in this dictionary (a value of one of its slots, the text of
    // the key being replaced).
    const JCValue adopted = adopt(object);
    const JCString* copy = key.empty() ? JCString::empty() : JCString::make(*pool_, key, JCString::hashBytes(key), true);
    try {
        growFor(count_ + std::size_t{1});
    } catch (...) {
        release(adopted);
        release(JCValue(copy));
        throw;
    }
    insert(copy->hash(), copy, adopted);
    countMutation();
}

void JCDictionary::removeObjectForKey(std::string_view key) {
    checkMutable("JCDictionary", "removeObjectForKey");
    const std::size_t slot = slotOfKey(key);
    if (slot == capacity_) return;
    removeSlot(slot);
    countMutation();
}

std::unique_ptr<JCDictionaryEnumerator> JCDictionary::keyEnumerator() const {
    return std::make_unique<JCDictionaryEnumerator>(retained());
}

std::shared_ptr<JCDictionary> JCDictionary::retained() const {
    return std::shared_ptr<JCDictionary>(hold(), const_cast<JCDictionary*>(this));
}

std::shared_ptr<JCDictionary> JCDictionary::copyInto(bool isMutable) const {
    auto pool = std::make_shared<JCPool>(pool_->bytesUsed() / 2 + 256);
    JCDictionary* copy = makeCopy(*pool, *this, isMutable, isMutable);
    return std::shared_ptr<JCDictionary>(std::move(pool), copy);
}

std::shared_ptr<const JCDictionary> JCDictionary::copy() const {
    return isMutable() ? std::shared_ptr<const JCDictionary>(copyInto(false)) : retained();
}

std::shared_ptr<JCDictionary> JCDictionary::mutableCopy() const { return copyInto(true); }

platform::Value JCDictionary::toValue() const {
    platform::Value::Dictionary pairs;
    for (std::uint32_t slot = 0; slot < capacity_; ++slot) {
        const JCHashTableEntry& entry = entries_[slot];
        if (entry.key) pairs.insert_or_assign(std::string(entry.key->view()), entry.object.toValue());
    }
    return platform::Value(std::move(pairs));
}

}  // namespace clipora
