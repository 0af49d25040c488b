#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace clipora::platform {

// The hash of every table that text from outside fills (the decoders'
// dictionaries, the archive tree's leaves, the graph's id index): SipHash
// with one compression round per word and three at the end, keyed with a
// secret drawn from the kernel's random source once per process. A table
// filed by a fixed public hash lets whoever writes the text choose keys that
// all land in one slot, so that each one costs a search through all before
// it; under a secret key nobody outside can tell which texts collide.
//
// The hash of a text therefore differs from one run of the program to the
// next: nothing may show an order that follows from it, or keep it on disk.
// A forked child keeps its parent's key.
class KeyedHash {
public:
    // The hash of `bytes` under the process's key.
    static std::uint64_t of(std::string_view bytes) {
        const Key& key = processKey();
        return sip13(key.k0, key.k1, bytes.data(), bytes.size());
    }
    static std::uint64_t of(const void* bytes, std::size_t length) {
        const Key& key = processKey();
        return sip13(key.k0, key.k1, static_cast<const char*>(bytes), length);
    }

    // The same function under a given key (the process key is secret, so
    // the function itself is checked with this one against published
    // values), with the rounds of SipHash-1-3 or, for those values,
    // SipHash-2-4.
    static std::uint64_t sip13(std::uint64_t k0, std::uint64_t k1, const char* bytes, std::size_t length);
    static std::uint64_t sip24(std::uint64_t k0, std::uint64_t k1, const char* bytes, std::size_t length);

    // The last `left` bytes (0 to 7) of a text of `size` bytes, ending at
    // p + left, as a little-endian word zero-extended: read in at most two
    // loads, since a copy of a variable length goes byte by byte through the
    // stack and a hash's multiplication waits on it.
    static std::uint64_t tailWord(const char* p, std::size_t left, std::size_t size);

private:
    struct Key {
        std::uint64_t k0;
        std::uint64_t k1;
    };
    static const Key& processKey();
};

// The same hash for the standard unordered containers whose keys come from
// outside (a table keyed by a page's ids, or by numbers read from a file).
struct KeyedHasher {
    std::size_t operator()(std::string_view text) const { return KeyedHash::of(text); }
    std::size_t operator()(std::uint64_t value) const { return KeyedHash::of(&value, sizeof value); }
};

}  // namespace clipora::platform
