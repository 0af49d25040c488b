#include "platform/foundation/KeyedHash.h"

#include <bit>
#include <cstring>

#include "platform/foundation/Digest.h"

namespace clipora::platform {

namespace {

template <class Word>
Word load(const char* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

std::uint64_t littleEndian64(const char* p) {
    const auto word = load<std::uint64_t>(p);
    if constexpr (std::endian::native == std::endian::little) return word;
    std::uint64_t swapped = 0;
    for (std::size_t i = 0; i < 8; ++i)
        swapped |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return swapped;
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

template <int CompressionRounds, int FinalRounds>
std::uint64_t sip(std::uint64_t k0, std::uint64_t k1, const char* p, std::size_t length) {
    State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
            k1 ^ 0x7465646279746573ull};
    const auto absorb = [&s](std::uint64_t m) {
        s.v3 ^= m;
        for (int i = 0; i < CompressionRounds; ++i) s.round();
        s.v0 ^= m;
    };
    std::size_t left = length;
    while (left >= 8) {
        absorb(littleEndian64(p));
        p += 8;
        left -= 8;
    }
    absorb((std::uint64_t{length} << 56) | KeyedHash::tailWord(p, left, length));
    s.v2 ^= 0xff;
    for (int i = 0; i < FinalRounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t KeyedHash::tailWord(const char* p, std::size_t left, std::size_t size) {
    if (left == 0) return 0;
    if constexpr (std::endian::native != std::endian::little) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < left; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
        return word;
    } else {
        // Eight bytes ending where the text ends, the ones before p shifted out.
        if (size >= 8) return load<std::uint64_t>(p + left - 8) >> (8 * (8 - left));
        // Two overlapping loads: the bytes they share are the same.
        if (left >= 4)
            return load<std::uint32_t>(p) | std::uint64_t{load<std::uint32_t>(p + left - 4)} << (8 * (left - 4));
        if (left >= 2)
            return load<std::uint16_t>(p) | std::uint64_t{load<std::uint16_t>(p + left - 2)} << (8 * (left - 2));
        return static_cast<unsigned char>(p[0]);
    }
}

std::uint64_t KeyedHash::sip13(std::uint64_t k0, std::uint64_t k1, const char* bytes, std::size_t length) {
    return sip<1, 3>(k0, k1, bytes, length);
}

std::uint64_t KeyedHash::sip24(std::uint64_t k0, std::uint64_t k1, const char* bytes, std::size_t length) {
    return sip<2, 4>(k0, k1, bytes, length);
}

const KeyedHash::Key& KeyedHash::processKey() {
    // Drawn from the kernel once (at the start, see below, or by a static
    // initialiser that hashes before that one runs).
    static const Key key = [] {
        const Data bytes = Digest::randomBytes(sizeof(Key));
        Key drawn{};
        std::memcpy(&drawn, bytes.data(), sizeof drawn);
        return drawn;
    }();
    return key;
}

namespace {

// The key is drawn as the program starts, not in the middle of the first
// table's first insertion (which would then allocate and wait on the
// kernel once).
[[maybe_unused]] const std::uint64_t kDrawnAtStart = KeyedHash::of(std::string_view());

}  // namespace

}  // namespace clipora::platform
