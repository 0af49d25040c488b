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

// The most pairs a table of `capacity` slots holds: the largest count for
// which capacityForCount answers no more than it.
std::uint32_t roomFor(std::uint32_t capacity) {
    return static_cast<std::uint32_t>((std::uint64_t{capacity} * 100 + 99) / 133);
}

std::uint32_t next(std::uint32_t slot, std::uint32_t capacity) { return slot + 1 == capacity ? 0 : slot + 1; }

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

JCDictionary::JCDictionary(JCPool& pool, std::uint32_t capacity, std::uint32_t room, bool isMutable,
                           bool reclaimable)
    : JCObject(pool, isMutable, reclaimable ? kReclaimableHeader | kReclaimableSlots : 0), room_(room),
      capacity_(capacity) {
    // The pairs first, then the slots, in one block; only the slots need
    // clearing (no pair past used_ is read).
    void* memory = pool.take(sizeof(JCHashTableEntry) * room + sizeof(JCHashTableSlot) * capacity,
                             alignof(JCHashTableEntry), reclaimable);
    entries_ = static_cast<JCHashTableEntry*>(memory);
    slots_ = reinterpret_cast<JCHashTableSlot*>(entries_ + room);
    if (capacity > 0) std::memset(static_cast<void*>(slots_), 0, sizeof(JCHashTableSlot) * capacity);
}

JCDictionary* JCDictionary::make(JCPool& pool, std::size_t pairs, bool isMutable, bool reclaimable) {
    return make(pool, capacityIndexForCount(pairs), pairs, isMutable, reclaimable, nullptr);
}

JCDictionary* JCDictionary::make(JCPool& pool, std::size_t capacityIndex, std::size_t pairs, bool isMutable,
                                 bool reclaimable, std::uint64_t* remainderMultiplier) {
    const std::uint32_t capacity = kCapacities[capacityIndex];
    if (remainderMultiplier) *remainderMultiplier = kRemainderMultipliers[capacityIndex];
    void* memory = pool.take(sizeof(JCDictionary), alignof(JCDictionary), reclaimable);
    return new (memory) JCDictionary(pool, capacity, static_cast<std::uint32_t>(pairs), isMutable, reclaimable);
}

JCDictionary* JCDictionary::makeCopy(JCPool& pool, const JCDictionary& source, bool isMutable, bool reclaimable) {
    JCDictionary* copy = make(pool, source.count_, isMutable, reclaimable);
    for (std::uint32_t at = 0; at < source.used_; ++at) {
        const JCHashTableEntry& entry = source.entries_[at];
        if (!entry.key) continue;
        copy->insert(entry.keyHash, JCString::make(pool, entry.key->view(), entry.keyHash, reclaimable),
                     copy->adopt(entry.object));
    }
    return copy;
}

void JCDictionary::releaseContents() {
    for (std::uint32_t at = 0; at < used_; ++at) {
        if (!entries_[at].key) continue;
        release(JCValue(entries_[at].key));
        release(entries_[at].object);
    }
    giveSlots(entries_);
    entries_ = nullptr;
    slots_ = nullptr;
    count_ = used_ = room_ = capacity_ = 0;
}

std::uint32_t JCDictionary::slotOf(std::string_view key, std::uint32_t hash) const {
    if (capacity_ == 0) return capacity_;
    for (std::uint32_t i = 0, slot = hash % capacity_; i < capacity_; ++i, slot = next(slot, capacity_)) {
        const JCHashTableSlot& at = slots_[slot];
        if (at.entry == 0) break;
        if (at.keyHash == hash && entries_[at.entry - 1].key->view() == key) return slot;
    }
    return capacity_;
}

std::size_t JCDictionary::indexOfKey(std::string_view key) const {
    const std::uint32_t slot = slotOf(key, JCString::hashBytes(key));
    return slot < capacity_ ? slots_[slot].entry - 1 : used_;
}

std::size_t JCDictionary::probesFor(std::string_view key) const {
    if (capacity_ == 0) return 0;
    const std::uint32_t hash = JCString::hashBytes(key);
    std::size_t probes = 0;
    for (std::uint32_t slot = hash % capacity_; probes < capacity_; slot = next(slot, capacity_)) {
        const JCHashTableSlot& at = slots_[slot];
        ++probes;
        if (at.entry == 0 || (at.keyHash == hash && entries_[at.entry - 1].key->view() == key)) break;
    }
    return probes;
}

std::uint32_t JCDictionary::slotOfKeyObject(const JCString* key) const {
    // Along the key's run from its home slot, as insert placed it: a scan
    // of the whole table per key made remembering a dictionary of n keys
    // cost n * capacity.
    if (capacity_ == 0) return capacity_;
    for (std::uint32_t i = 0, slot = key->hash() % capacity_; i < capacity_; ++i, slot = next(slot, capacity_)) {
        const JCHashTableSlot& at = slots_[slot];
        if (at.entry == 0) break;
        if (entries_[at.entry - 1].key == key) return slot;
    }
    return capacity_;
}

const JCValue* JCDictionary::objectForKey(std::string_view key) const {
    const std::uint32_t slot = slotOf(key, JCString::hashBytes(key));
    return slot < capacity_ ? &entries_[slots_[slot].entry - 1].object : nullptr;
}

void JCDictionary::getObjectsAndKeys(JCValue* objects, const JCString** keys) const {
    for (std::uint32_t at = 0; at < used_; ++at) {
        if (!entries_[at].key) continue;
        if (objects) *objects++ = entries_[at].object;
        if (keys) *keys++ = entries_[at].key;
    }
}

void JCDictionary::insert(std::uint32_t hash, const JCString* key, const JCValue& object) {
    insertFrom(hash % capacity_, hash, key, object);
}

void JCDictionary::insertFrom(std::uint32_t home, std::uint32_t hash, const JCString* key, const JCValue& object) {
    for (std::uint32_t i = 0, slot = home; i < capacity_; ++i, slot = next(slot, capacity_)) {
        JCHashTableSlot& at = slots_[slot];
        if (at.entry == 0) {
            entries_[used_] = JCHashTableEntry{hash, key, object};
            at = JCHashTableSlot{hash, ++used_};
            ++count_;
            return;
        }
        JCHashTableEntry& entry = entries_[at.entry - 1];
        if (at.keyHash == hash && (entry.key == key || entry.key->view() == key->view())) {
            // A later equal key: its value takes the earlier one's place,
            // and the key first met stays. Replaced where it lies, so that
            // a text of one key given many times costs no more than its
            // length.
            const JCValue replaced = entry.object;
            entry.object = object;
            if (entry.key != key) release(JCValue(key));
            release(replaced);
            return;
        }
    }
    // Unreachable: the capacity always leaves room for one more pair.
}

void JCDictionary::insertNew(std::uint32_t hash, const JCString* key, const JCValue& object,
                             std::uint64_t remainderMultiplier) {
    insertFrom(remainder(hash, remainderMultiplier, capacity_), hash, key, object);
}

void JCDictionary::removeSlot(std::uint32_t slot) {
    const std::uint32_t index = slots_[slot].entry - 1;
    const JCHashTableEntry removed = entries_[index];
    entries_[index] = JCHashTableEntry{0, nullptr, JCValue()};
    --count_;
    while (used_ > 0 && !entries_[used_ - 1].key) --used_;
    // The slots of the cluster after the hole move back into it, each as
    // far as its own home allows, in one walk: a slot whose home lies
    // after the hole (cyclically, up to the slot itself) stays.
    // (The hole is emptied first: a full table's walk ends there.)
    std::uint32_t hole = slot;
    slots_[hole] = JCHashTableSlot{0, 0};
    for (std::uint32_t at = next(slot, capacity_); slots_[at].entry != 0; at = next(at, capacity_)) {
        const std::uint32_t home = slots_[at].keyHash % capacity_;
        const bool stays = hole < at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (stays) continue;
        slots_[hole] = slots_[at];
        slots_[at] = JCHashTableSlot{0, 0};
        hole = at;
    }
    release(JCValue(removed.key));
    release(removed.object);
}

void JCDictionary::makeRoomForOne() {
    if (used_ < room_) return;
    // Half as many again as the pairs held, so that the work of moving them
    // is spread over as many changes to come.
    const std::size_t wanted = std::size_t{count_} + 1 + count_ / 2;
    rebuild(std::max(capacity_, capacityForCount(wanted)));
}

void JCDictionary::rebuild(std::uint32_t capacity) {
    JCHashTableEntry* old = entries_;
    const std::uint32_t oldUsed = used_;
    const std::uint32_t room = roomFor(capacity);
    void* memory = nullptr;
    try {
        memory = takeSlots(sizeof(JCHashTableEntry) * room + sizeof(JCHashTableSlot) * capacity);
    } catch (const std::bad_alloc&) {
        throw platform::Exception(platform::Exception::kMallocName, "Unable to allocate memory for hash table.");
    }
    entries_ = static_cast<JCHashTableEntry*>(memory);
    slots_ = reinterpret_cast<JCHashTableSlot*>(entries_ + room);
    std::memset(static_cast<void*>(slots_), 0, sizeof(JCHashTableSlot) * capacity);
    room_ = room;
    capacity_ = capacity;
    used_ = 0;
    for (std::uint32_t at = 0; at < oldUsed; ++at) {
        const JCHashTableEntry& entry = old[at];
        if (!entry.key) continue;
        std::uint32_t slot = entry.keyHash % capacity_;
        while (slots_[slot].entry != 0) slot = next(slot, capacity_);
        entries_[used_] = entry;
        slots_[slot] = JCHashTableSlot{entry.keyHash, ++used_};
    }
    giveSlots(old);
    storage_ |= kReclaimableSlots;
}

void JCDictionary::setObjectForKey(const JCValue& object, std::string_view key) {
    checkMutable("JCDictionary", "setObjectForKey");
    // The value and the key are copied before anything is given back: either
    // may lie in this dictionary (a value of one of its pairs, the text of
    // a key it holds).
    const JCValue adopted = adopt(object);
    const std::uint32_t hash = JCString::hashBytes(key);
    const std::uint32_t slot = slotOf(key, hash);
    if (slot < capacity_) {
        JCHashTableEntry& entry = entries_[slots_[slot].entry - 1];
        const JCValue replaced = entry.object;
        entry.object = adopted;
        release(replaced);
        countMutation();
        return;
    }
    const JCString* copy = key.empty() ? JCString::empty() : JCString::make(*pool_, key, hash, true);
    try {
        makeRoomForOne();
    } catch (...) {
        release(adopted);
        release(JCValue(copy));
        throw;
    }
    insert(hash, copy, adopted);
    countMutation();
}

void JCDictionary::removeObjectForKey(std::string_view key) {
    checkMutable("JCDictionary", "removeObjectForKey");
    const std::uint32_t slot = slotOf(key, JCString::hashBytes(key));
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
    for (std::uint32_t at = 0; at < used_; ++at) {
        const JCHashTableEntry& entry = entries_[at];
        if (entry.key) pairs.insert_or_assign(std::string(entry.key->view()), entry.object.toValue());
    }
    return platform::Value(std::move(pairs));
}

}  // namespace clipora
