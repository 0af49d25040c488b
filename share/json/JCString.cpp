/*
 * Builds pool-backed strings whose header and NUL-terminated bytes share one allocation, either
 * carved from the pool's blocks or taken as a reclaimable piece. A string's 32-bit hash is either
 * supplied at make or computed once on demand and cached in atomic fields; quickHash is a separate
 * mixing hash cut down to 32 bits.
 */
#include "share/json/JCString.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/foundation/KeyedHash.h"
#include "share/json/JCPool.h"

namespace clipora {

JCString* JCString::place(JCPool& pool, std::string_view text, bool reclaimable) {
    // The header and the bytes in one piece.
    const std::size_t size = sizeof(JCString) + text.size() + 1;
    // One extra byte holds the terminating NUL: "abc" takes sizeof(JCString) plus 4 bytes.
    void* memory = pool.take(size, alignof(JCString), reclaimable);
    char* bytes = static_cast<char*>(memory) + sizeof(JCString);
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    // The header goes at the start of the memory and points at the bytes right behind it.
    auto* string = new (memory) JCString(bytes, text.size());
    string->reclaimable_ = reclaimable;
    return string;
}

const JCString* JCString::make(JCPool& pool, std::string_view text, std::uint32_t hash, bool reclaimable) {
    JCString* string = place(pool, text, reclaimable);
    // Relaxed stores suffice because the string has not yet been returned to any caller.
    string->hash_.store(hash, std::memory_order_relaxed);
    string->hashKnown_.store(true, std::memory_order_relaxed);
    return string;
}

const JCString* JCString::make(JCPool& pool, std::string_view text) { return place(pool, text, false); }

std::uint32_t JCString::computeHash() const {
    const std::uint32_t hash = hashBytes(view());
    hash_.store(hash, std::memory_order_relaxed);
    // The flag is stored with release after the hash, so a reader that sees the flag with acquire
    // also sees the hash.
    hashKnown_.store(true, std::memory_order_release);
    return hash;
}

const JCString* JCString::empty() {
    static const JCString kEmpty("", 0, hashBytes({}));
    return &kEmpty;
}

std::uint32_t JCString::hashBytes(std::string_view text) {
    return static_cast<std::uint32_t>(platform::KeyedHash::of(text));
}

std::uint32_t JCString::quickHash(std::string_view text) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    const char* p = text.data();
    std::size_t left = text.size();
    std::uint64_t h = 0x2D358DCCAA6C78A5ull ^ (left * kMultiplier);
    // Reads eight bytes at a time through memcpy, so the text need not be aligned; the length was
    // already mixed into the starting value.
    while (left >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 32;
        p += 8;
        left -= 8;
    }
    if (left > 0) {
        h = (h ^ platform::KeyedHash::tailWord(p, left, text.size())) * kMultiplier;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::uint32_t>(h);
}

}  // namespace clipora
