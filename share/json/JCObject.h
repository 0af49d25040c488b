#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace clipora {

class JCPool;
class JCValue;

// What the decoder's two collections share: the document they belong to, and
// the flag (the mutation count) that decides whether they accept changes.
// They can travel inside a platform::Value as an object.
//
// Collections are made only by the decoder (and by copying one), inside
// their document's pool; a shared_ptr to one keeps the whole document alive.
//
// A mutable document is a tree: every value a change puts in is a copy of
// its own, and whatever a change drops (the value replaced or removed, its
// key, an outgrown slot array) is given back at once, save a collection a
// caller holds through retained(), which stays until the last such hold
// goes.
class JCObject : public platform::Object {
public:
    // 0 for a frozen collection; from 1 and rising by one with every change
    // (wrapping from the largest value back to 1) for a mutable one.
    std::uint32_t mutations() const { return mutations_; }
    bool isMutable() const { return mutations_ != 0; }

    // The collection's platform form (a platform array or dictionary).
    virtual platform::Value toValue() const = 0;
    std::string description() const override;
    bool isEqual(const platform::Object& other) const override;

protected:
    // What of a collection's memory is a piece of its own (JCPool::takePiece)
    // rather than carved from the pool's blocks.
    static constexpr std::uint8_t kReclaimableHeader = 1;
    static constexpr std::uint8_t kReclaimableSlots = 2;

    JCObject(JCPool& pool, bool isMutable, std::uint8_t storage = 0)
        : pool_(&pool), mutations_(isMutable ? 1 : 0), storage_(storage) {}
    // Throws the internal-inconsistency exception for a frozen collection.
    void checkMutable(const char* className, const char* operation) const;
    void countMutation() {
        if (++mutations_ == 0) mutations_ = 1;
    }
    // A copy of `value` (and everything it holds) in this collection's pool,
    // reclaimable when this collection is mutable.
    JCValue adopt(const JCValue& value) const;
    // Gives back a value this (mutable) collection has just dropped, with
    // everything it holds.
    void release(const JCValue& value) const;
    // Room for a slot array of `bytes` bytes: a piece of its own in a
    // mutable collection (which then marks it kReclaimableSlots), carved
    // from the blocks in a frozen one.
    void* takeSlots(std::size_t bytes) const;
    // Gives back the slot array the collection held, if it was a piece.
    void giveSlots(void* slots) const;
    // Keeps the document alive and, in a mutable one, this collection too,
    // should its parent drop it: what retained() shares.
    std::shared_ptr<void> hold() const;
    std::shared_ptr<JCPool> sharedPool() const;

    JCPool* pool_;
    std::uint32_t mutations_;
    std::uint8_t storage_;

private:
    // Releases every value (and key) held and gives back the slots.
    virtual void releaseContents() = 0;
    // releaseContents, then the collection itself.
    void dispose();
};

}  // namespace clipora
