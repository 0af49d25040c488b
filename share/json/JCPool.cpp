#include "share/json/JCPool.h"

#include <algorithm>
#include <utility>

namespace clipora {

// A piece's header: the links of the pool's list of pieces, sized so that
// what follows keeps the default alignment.
struct alignas(std::max_align_t) JCPool::Piece {
    Piece* previous;
    Piece* next;
};

JCPool::JCPool(std::size_t firstBlock) : nextBlock_(std::clamp<std::size_t>(firstBlock, 256, kMaxBlock)) {}

JCPool::~JCPool() {
    // What lives in a pool has no destructor to run (see above).
    while (pieces_) {
        Piece* next = pieces_->next;
        ::operator delete(pieces_);
        pieces_ = next;
    }
}

void* JCPool::takePiece(std::size_t bytes) {
    auto* piece = static_cast<Piece*>(::operator new(sizeof(Piece) + bytes));
    piece->previous = nullptr;
    piece->next = pieces_;
    if (pieces_) pieces_->previous = piece;
    pieces_ = piece;
    return piece + 1;
}

void JCPool::givePiece(void* memory) noexcept {
    if (!memory) return;
    Piece* piece = static_cast<Piece*>(memory) - 1;
    if (piece->previous) piece->previous->next = piece->next;
    else pieces_ = piece->next;
    if (piece->next) piece->next->previous = piece->previous;
    ::operator delete(piece);
}

void JCPool::hold(const void* collection) {
    ++holds_.try_emplace(collection, Hold{0, false}).first->second.count;
}

bool JCPool::letGo(const void* collection) {
    const auto at = holds_.find(collection);
    if (at == holds_.end() || --at->second.count > 0) return false;
    const bool dropped = at->second.dropped;
    holds_.erase(at);
    return dropped;
}

bool JCPool::keepIfHeldSlow(const void* collection) {
    const auto at = holds_.find(collection);
    if (at == holds_.end()) return false;
    at->second.dropped = true;
    return true;
}

void* JCPool::allocateSlow(std::size_t bytes) {
    // A request larger than a block gets a block of its own size, so that a
    // single huge string does not double every later block.
    const std::size_t size = std::max(nextBlock_, bytes + alignof(std::max_align_t));
    used_ += static_cast<std::size_t>(cursor_ - blockStart_);
    // Not value-initialised: every byte handed out is written before use.
    blocks_.emplace_back(new std::byte[size]);
    blockStart_ = blocks_.back().get();
    cursor_ = blockStart_;
    end_ = blockStart_ + size;
    nextBlock_ = std::min(nextBlock_ * 2, kMaxBlock);
    return allocate(bytes);
}

void JCPool::keepAlive(std::shared_ptr<const JCPool> other) {
    if (other && other.get() != this && !keeps(other.get())) kept_.push_back(std::move(other));
}

bool JCPool::keeps(const JCPool* other) const {
    return std::any_of(kept_.begin(), kept_.end(), [other](const auto& kept) { return kept.get() == other; });
}

}  // namespace clipora
