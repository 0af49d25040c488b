#include "social/json/SNJsonScan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace clipora {
namespace {

// The scan both JSON decoders run over every string: the first byte that
// ends a plain run (quote, backslash, control character, any byte from
// 0x80), found a block of bytes at a time. Every byte value is put at every
// offset of texts long enough to take the block paths, so that a stop in any
// lane of a block, in the tail after the last block, or none at all is seen
// exactly where the byte-by-byte definition puts it.
TEST(SNJsonScanTest, PlainRunsEndAtTheFirstStopByteWhereverItFalls) {
    const auto reference = [](const char* p, const char* end) {
        while (p < end && !SNJsonScan::kStringStop[static_cast<unsigned char>(*p)]) ++p;
        return p;
    };
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{15},
                               std::size_t{16}, std::size_t{17}, std::size_t{31}, std::size_t{33}, std::size_t{47}}) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text(length, 'a');
                if (at < length) text[at] = static_cast<char>(byte);
                // A second stop after the first must not be the one found.
                if (at + 3 < length) text[at + 3] = '"';
                const char* begin = text.data();
                const char* end = begin + text.size();
                ASSERT_EQ(SNJsonScan::skipPlainRun(begin, end) - begin, reference(begin, end) - begin)
                    << "length " << length << ", byte " << byte << " at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace clipora
