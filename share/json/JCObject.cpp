/*
 * Holds what both collections share: equality and description through their platform form, the
 * frozen check, and a mutable document's cycle of copying values in (adopt) and giving dropped
 * ones back (release, dispose). A collection a retained() caller holds is kept until its last hold
 * goes.
 */
#include "share/json/JCObject.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/Text.h"
#include "share/json/JCArray.h"
#include "share/json/JCDictionary.h"
#include "share/json/JCPool.h"

namespace clipora {

std::string JCObject::description() const { return toValue().description(); }

// Only another JCObject with an equal platform form matches, so any other platform::Object
// compares unequal.
bool JCObject::isEqual(const platform::Object& other) const {
    const auto* collection = dynamic_cast<const JCObject*>(&other);
    return collection && toValue() == collection->toValue();
}

void JCObject::checkMutable(const char* className, const char* operation) const {
    if (mutations_ == 0)
        throw platform::Exception(
            platform::Exception::kInternalInconsistencyName,
            platform::Text::format("*** -[%s %s]: mutating method sent to immutable object", className, operation));
}

// Empty strings are passed through as they are; other strings, arrays and dictionaries get new
// copies in this pool, reclaimable only when this collection is mutable; other kinds come back
// unchanged.
JCValue JCObject::adopt(const JCValue& value) const {
    switch (value.kind()) {
    case JCValue::Kind::String: {
        const JCString* string = value.string();
        return string->size() == 0 ? value
                                   : JCValue(JCString::make(*pool_, string->view(), string->hash(), isMutable()));
    }
    case JCValue::Kind::Array: {
        const JCArray* array = value.array();
        return JCValue(JCArray::make(*pool_, array->begin(), array->count(), isMutable(), isMutable()));
    }
    case JCValue::Kind::Dictionary:
        return JCValue(JCDictionary::makeCopy(*pool_, *value.dictionary(), isMutable(), isMutable()));
    default: return value;
    }
}

void JCObject::release(const JCValue& value) const {
    // Nothing of a frozen document is ever given back (a duplicate key of a
    // frozen parse drops its pair this way too).
    if (!isMutable()) return;
    JCObject* collection = nullptr;
    switch (value.kind()) {
    case JCValue::Kind::String:
        if (value.string()->reclaimable_) pool_->givePiece(const_cast<JCString*>(value.string()));
        return;
    case JCValue::Kind::Array: collection = value.mutableArray(); break;
    case JCValue::Kind::Dictionary: collection = value.mutableDictionary(); break;
    default: return;
    }
    // A collection a retained() caller still holds stays for now; otherwise it and all it holds go
    // at once.
    if (!pool_->keepIfHeld(collection)) collection->dispose();
}

void JCObject::dispose() {
    // Children of a block-carved collection may still be pieces put in by
    // later changes, so every dropped tree is walked.
    releaseContents();
    if (storage_ & kReclaimableHeader) {
        JCPool* pool = pool_;
        // dynamic_cast to void* gives the start of the whole object, the address the piece was
        // taken at; it is read before the destructor runs.
        void* memory = dynamic_cast<void*>(this);
        this->~JCObject();
        pool->givePiece(memory);
    }
}

void* JCObject::takeSlots(std::size_t bytes) const {
    return pool_->take(bytes, alignof(std::max_align_t), isMutable());
}

void JCObject::giveSlots(void* slots) const {
    if (storage_ & kReclaimableSlots) pool_->givePiece(slots);
}

std::shared_ptr<void> JCObject::hold() const {
    std::shared_ptr<JCPool> pool = sharedPool();
    // A frozen document never drops anything: the document is enough.
    if (!isMutable()) return pool;
    pool->hold(this);
    // The deleter runs when the last copy of this hold goes; the collection is disposed only if
    // letGo says so.
    return std::shared_ptr<void>(const_cast<JCObject*>(this), [pool = std::move(pool)](JCObject* collection) {
        if (pool->letGo(collection)) collection->dispose();
    });
}

std::shared_ptr<JCPool> JCObject::sharedPool() const { return pool_->shared_from_this(); }

}  // namespace clipora
