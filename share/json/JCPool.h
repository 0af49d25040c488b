#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace clipora {

// The memory of one decoded document: its containers, their entries and its
// strings are carved from a few large blocks and given back all at once when
// the last reference to the document goes. Nothing placed here has a
// destructor that must run.
//
// A document's strings that came from a decoder's token cache live in the
// cache's own pool; the document keeps that pool alive (keepAlive).
//
// What the changes of a mutable document put in (copied values, keys, grown
// slot arrays) is not carved from the blocks but taken as pieces of its own
// (takePiece), each given back as soon as the document drops it
// (givePiece), so that a document's memory follows what it holds however
// often it changes; the pieces still held go with the pool.
class JCPool : public std::enable_shared_from_this<JCPool> {
public:
    // `firstBlock` bytes (at most kMaxBlock) are taken at the first
    // allocation; later blocks double up to kMaxBlock.
    explicit JCPool(std::size_t firstBlock = 4096);

    // Blocks stay well below the size from which the heap maps memory of its
    // own for a request: a mapped block is handed back to the kernel when
    // the document goes and faulted in page by page by the next one, so a
    // document of a few blocks that doubled past that size cost more per
    // byte the larger it was. Blocks of this size are reused from the heap.
    static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;
    ~JCPool();
    JCPool(const JCPool&) = delete;
    JCPool& operator=(const JCPool&) = delete;

    // Uninitialised memory for `bytes` bytes aligned to `alignment` (a power
    // of two up to alignof(std::max_align_t)); throws std::bad_alloc.
    void* allocate(std::size_t bytes, std::size_t alignment = alignof(std::max_align_t)) {
        auto at = reinterpret_cast<std::uintptr_t>(cursor_);
        at = (at + alignment - 1) & ~static_cast<std::uintptr_t>(alignment - 1);
        if (at + bytes > reinterpret_cast<std::uintptr_t>(end_) || cursor_ == nullptr) return allocateSlow(bytes);
        cursor_ = reinterpret_cast<std::byte*>(at + bytes);
        return reinterpret_cast<void*>(at);
    }
    template <class T>
    T* allocateArray(std::size_t count) {
        return static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
    }

    // Keeps another pool alive as long as this one.
    void keepAlive(std::shared_ptr<const JCPool> other);
    bool keeps(const JCPool* other) const;

    // Bytes taken from the blocks so far.
    std::size_t bytesUsed() const { return used_ + static_cast<std::size_t>(cursor_ - blockStart_); }

    // A piece of `bytes` bytes aligned like allocate's default, kept until
    // givePiece or the pool's end; throws std::bad_alloc.
    void* takePiece(std::size_t bytes);
    void givePiece(void* piece) noexcept;
    // A piece when `reclaimable` (what a change of a mutable document puts
    // in), else carved from the blocks.
    void* take(std::size_t bytes, std::size_t alignment, bool reclaimable) {
        return reclaimable ? takePiece(bytes) : allocate(bytes, alignment);
    }
    template <class T>
    T* takeArray(std::size_t count, bool reclaimable) {
        return static_cast<T*>(take(sizeof(T) * count, alignof(T), reclaimable));
    }

    // Holds on single collections of the document (a caller's retained
    // one): a held collection its parent drops stays, with all it holds,
    // until the last hold goes.
    void hold(const void* collection);
    // Ends one hold; true when it was the last and the collection was
    // dropped meanwhile, so that it is now to be given back.
    bool letGo(const void* collection);
    // Called as the collection's parent drops it: true when it is held (it
    // stays until letGo says otherwise).
    bool keepIfHeld(const void* collection) {
        return !holds_.empty() && keepIfHeldSlow(collection);
    }

private:
    struct Piece;
    struct Hold {
        std::uint32_t count;
        bool dropped;
    };

    void* allocateSlow(std::size_t bytes);
    bool keepIfHeldSlow(const void* collection);

    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* blockStart_ = nullptr;
    std::byte* cursor_ = nullptr;
    std::byte* end_ = nullptr;
    std::size_t nextBlock_;
    std::size_t used_ = 0;  // in the blocks before the current one
    std::vector<std::shared_ptr<const JCPool>> kept_;
    Piece* pieces_ = nullptr;  // a list of every piece still held
    std::unordered_map<const void*, Hold> holds_;
};

}  // namespace clipora
