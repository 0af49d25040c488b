#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace clipora {

// Scanning helpers that the JSON decoders share.
class SNJsonScan {
public:
    // Bytes that end a plain run inside a string: quote, backslash, control
    // characters (0 to 31) and every byte from 0x80 (the start or the rest of
    // a multi-byte UTF-8 sequence, which the caller checks).
    static constexpr std::array<bool, 256> kStringStop = [] {
        std::array<bool, 256> table{};
        for (int ch = 0; ch < 32; ++ch) table[static_cast<std::size_t>(ch)] = true;
        for (int ch = 0x80; ch < 256; ++ch) table[static_cast<std::size_t>(ch)] = true;
        table['"'] = true;
        table['\\'] = true;
        return table;
    }();

    // The first byte at or after p that kStringStop holds, or end: sixteen
    // bytes at a time where the processor compares them at once, else eight
    // while none of them stops the run.
    static const char* skipPlainRun(const char* p, const char* end) {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // As signed bytes, every byte from 0x80 is negative: one
            // comparison finds it and the controls below 0x20.
            const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
            const __m128i stops = _mm_or_si128(marks, _mm_cmplt_epi8(bytes, space));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
            if (mask != 0) return p + std::countr_zero(mask);
            p += 16;
        }
#endif
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        constexpr std::uint64_t kHighs = 0x8080808080808080ull;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            // A high bit marks a byte below 0x20, a quote, a backslash or a
            // byte from 0x80. A borrow can also mark a byte above one of
            // those, never one below the first: the lowest mark is exact.
            const std::uint64_t quote = word ^ (kOnes * '"');
            const std::uint64_t backslash = word ^ (kOnes * '\\');
            const std::uint64_t stops = ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | word) & kHighs;
            if (stops) {
                if constexpr (std::endian::native == std::endian::little) {
                    return p + (std::countr_zero(stops) >> 3);
                } else {
                    break;
                }
            }
            p += 8;
        }
        while (p < end && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
        return p;
    }
};

}  // namespace clipora
