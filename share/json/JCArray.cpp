/*
 * Implements a JSON array whose header and value slots live in a JCPool. make places both in the
 * pool and fills the slots with values passed through adopt. Reads check bounds and throw range
 * exceptions. Each mutation checks mutability, adopts the incoming value, releases the outgoing
 * one and counts the mutation. Growing moves the slots to storage from takeSlots and marks them
 * reclaimable. A copy of a mutable array is built in a new pool owned by the returned pointer,
 * while an immutable array's copy just shares the original.
 */
#include "share/json/JCArray.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Text.h"
#include "share/json/JCPool.h"

namespace clipora {

namespace {

[[noreturn]] void throwBeyondBounds(const char* operation, std::size_t index, std::size_t bound) {
    throw platform::Exception(
        platform::Exception::kRangeName,
        platform::Text::format("*** -[JCArray %s]: index (%lu) beyond bounds (%lu)", operation, index, bound));
}

}  // namespace

JCArray* JCArray::make(JCPool& pool, const JCValue* values, std::size_t count, bool isMutable, bool reclaimable) {
    auto* objects = pool.takeArray<JCValue>(count, reclaimable);
    void* memory = pool.take(sizeof(JCArray), alignof(JCArray), reclaimable);
    // A reclaimable array marks both its header and its slots as reclaimable.
    auto* array = new (memory) JCArray(pool, objects, static_cast<std::uint32_t>(count), isMutable,
                                       reclaimable ? kReclaimableHeader | kReclaimableSlots : 0);
    for (std::size_t i = 0; i < count; ++i) new (&objects[i]) JCValue(array->adopt(values[i]));
    return array;
}

void JCArray::releaseContents() {
    // Afterwards the array is empty, with no slots and zero capacity.
    for (std::uint32_t i = 0; i < count_; ++i) release(objects_[i]);
    giveSlots(objects_);
    objects_ = nullptr;
    count_ = capacity_ = 0;
}

const JCValue& JCArray::objectAtIndex(std::size_t index) const {
    if (index >= count_) throwBeyondBounds("objectAtIndex", index, count_);
    return objects_[index];
}

void JCArray::getObjectsRange(JCValue* destination, std::size_t location, std::size_t length) const {
    if (destination == nullptr && length > 0)
        throw platform::Exception(
            platform::Exception::kRangeName,
            platform::Text::format(
                "*** -[JCArray getObjectsRange]: pointer to objects array is NULL but range length is %lu",
                location + length));
    // The second test catches a wrap-around; for example location 5 and length 3 against a count
    // of 6 gives 8, which throws.
    if (location + length > count_ || location + length < location)
        throwBeyondBounds("getObjectsRange", location + length, count_);
    std::copy_n(objects_ + location, length, destination);
}

void JCArray::insertObjectAtIndex(const JCValue& object, std::size_t index) {
    checkMutable("JCArray", "insertObjectAtIndex");
    // An index equal to the count appends, which is why the reported bound is count + 1.
    if (index > count_) throwBeyondBounds("insertObjectAtIndex", index, count_ + 1);
    // Copied first: `object` may be one of this array's slots, which growing
    // gives back.
    const JCValue adopted = adopt(object);
    if (count_ + 1 >= capacity_) {
        // The slots grow by half again (at least 16) rather than a fixed
        // step, so that growing stays amortised O(1).
        const std::size_t capacity = capacity_ + std::max<std::size_t>(16, capacity_ / 2);
        JCValue* objects = nullptr;
        // A capacity beyond 32 bits, or a failed allocation, leaves objects null and ends in the
        // exception below.
        if (capacity <= std::numeric_limits<std::uint32_t>::max()) {
            try {
                objects = static_cast<JCValue*>(takeSlots(sizeof(JCValue) * capacity));
            } catch (const std::bad_alloc&) {
            }
        }
        if (!objects) {
            // The adopted copy is released so a failed insert keeps nothing.
            release(adopted);
            throw platform::Exception(platform::Exception::kMallocName, "Unable to resize objects array.");
        }
        // The old values move to the new slots before the old storage is given back.
        std::uninitialized_copy_n(objects_, count_, objects);
        giveSlots(objects_);
        objects_ = objects;
        capacity_ = static_cast<std::uint32_t>(capacity);
        storage_ |= kReclaimableSlots;
    }
    // The tail shifts right by one; for example with a count of 3, inserting at 1 moves slots 1
    // and 2 to 2 and 3.
    std::copy_backward(objects_ + index, objects_ + count_, objects_ + count_ + 1);
    objects_[index] = adopted;
    ++count_;
    countMutation();
}

void JCArray::removeObjectAtIndex(std::size_t index) {
    checkMutable("JCArray", "removeObjectAtIndex");
    if (index >= count_) throwBeyondBounds("removeObjectAtIndex", index, count_);
    // The removed value is kept until the slots are closed up and the count is lowered, and only
    // then released.
    const JCValue removed = objects_[index];
    std::copy(objects_ + index + 1, objects_ + count_, objects_ + index);
    --count_;
    release(removed);
    countMutation();
}

void JCArray::replaceObjectAtIndexWithObject(std::size_t index, const JCValue& object) {
    checkMutable("JCArray", "replaceObjectAtIndexWithObject");
    if (index >= count_) throwBeyondBounds("replaceObjectAtIndexWithObject", index, count_);
    // Copied before the old value goes: `object` may lie inside it.
    const JCValue adopted = adopt(object);
    const JCValue replaced = objects_[index];
    objects_[index] = adopted;
    release(replaced);
    countMutation();
}

std::shared_ptr<JCArray> JCArray::retained() const {
    // The returned pointer shares ownership through hold() and does not own the array itself.
    return std::shared_ptr<JCArray>(hold(), const_cast<JCArray*>(this));
}

std::shared_ptr<JCArray> JCArray::copyInto(bool isMutable) const {
    // The new pool starts at half the source pool's used bytes plus 256, so 4096 used bytes gives
    // 2304.
    auto pool = std::make_shared<JCPool>(pool_->bytesUsed() / 2 + 256);
    JCArray* copy = make(*pool, objects_, count_, isMutable, isMutable);
    return std::shared_ptr<JCArray>(std::move(pool), copy);
}

// A mutable array is copied into a frozen array, while an immutable one is simply shared.
std::shared_ptr<const JCArray> JCArray::copy() const { return isMutable() ? copyInto(false) : retained(); }

std::shared_ptr<JCArray> JCArray::mutableCopy() const { return copyInto(true); }

platform::Value JCArray::toValue() const {
    platform::Value::Array values;
    values.reserve(count_);
    // Each element converts itself, so nested arrays convert recursively.
    for (const JCValue& value : *this) values.push_back(value.toValue());
    return platform::Value(std::move(values));
}

}  // namespace clipora
