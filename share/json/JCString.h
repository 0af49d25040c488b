#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace clipora {

class JCPool;

// A decoded JSON string: UTF-8 bytes with a terminating zero and their hash,
// placed in a pool. Strings that come from a decoder's token cache are
// shared, so the same text decoded again can answer the very same object.
class JCString {
public:
    std::string_view view() const { return {data_, length_}; }
    const char* data() const { return data_; }
    std::size_t size() const { return length_; }
    // The hash that dictionaries keep for their keys (hashBytes of the text),
    // worked out when first asked for where the string was made without it.
    // It differs from one run of the program to the next.
    std::uint32_t hash() const {
        return hashKnown_.load(std::memory_order_acquire) ? hash_.load(std::memory_order_relaxed) : computeHash();
    }

    // A copy of `text` in `pool`, with its hash: carved from the pool's
    // blocks, or as a piece of its own that its document gives back when it
    // drops the string (`reclaimable`, see JCPool).
    static const JCString* make(JCPool& pool, std::string_view text, std::uint32_t hash, bool reclaimable = false);
    // The same without the hash, for a decoded value: most are never keys,
    // and the hash of a long text costs more than copying it.
    static const JCString* make(JCPool& pool, std::string_view text);
    // The one empty string, shared by every document.
    static const JCString* empty();

    // The hash dictionaries file a key by: the process's keyed hash of the
    // text (platform::KeyedHash), so that no document can choose keys that
    // share a slot.
    static std::uint32_t hashBytes(std::string_view text);
    // The decoder's token cache's index of a text: fast, eight bytes a step,
    // well spread in its low ten bits, and public. The cache looks at a few
    // places at most, so texts made to share them cost a miss each, never a
    // longer search; no table that grows with its input may use it.
    static std::uint32_t quickHash(std::string_view text);

    JCString(const char* data, std::size_t length, std::uint32_t hash)
        : data_(data), length_(length), hash_(hash), hashKnown_(true) {}
    // A string whose hash is worked out when first asked for.
    JCString(const char* data, std::size_t length) : data_(data), length_(length), hash_(0), hashKnown_(false) {}

private:
    friend class JCObject;

    static JCString* place(JCPool& pool, std::string_view text, bool reclaimable);
    std::uint32_t computeHash() const;

    const char* data_;
    std::size_t length_;
    // Threads may read one frozen document at once: the first to ask for a
    // missing hash stores it, and any other that asks meanwhile works out
    // and stores the very same value.
    mutable std::atomic<std::uint32_t> hash_;
    mutable std::atomic<bool> hashKnown_;
    bool reclaimable_ = false;
};

}  // namespace clipora
