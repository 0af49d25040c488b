// Fuzz target for the inflater of compressed HTTP bodies, which come in
// pieces cut wherever the network cuts them. Whatever the cuts, the output,
// the result and whether the body ended must be what zlib gives for the
// whole body at once: gzip members one after another are one body, and
// anything else after the end is ignored.
//
// Input: one byte of settings (bit 0: the "deflate" coding rather than gzip
// or zlib; bits 1-3: how many piece lengths follow), the piece lengths (one
// byte each, 0 read as 1, used in turn), then the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/cfnetwork/Inflater.h"

namespace {

using clipora::platform::Inflater;

// Bodies stay small enough that what they inflate to (at most about a
// thousand times their length) is held twice without strain.
constexpr std::size_t kMaxBody = 8192;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "gzip_fuzz: %s\n", what);
        std::abort();
    }
}

struct Outcome {
    std::string output;
    bool invalid = false;
    bool complete = false;
};

// zlib over the whole body: after the end of a gzip member, two bytes 1f 8b
// start the next one; anything else ends the body.
Outcome wholeWithZlib(Inflater::Format format, const std::uint8_t* body, std::size_t size) {
    Outcome outcome;
    if (size < 2) {
        // No wrapping is told from fewer than two bytes; nothing comes out.
        outcome.complete = size == 0;
        return outcome;
    }
    int windowBits = 15 + 32;
    if (format == Inflater::Format::Deflate) {
        const bool wrapped = (body[0] & 0x0F) == 8 && ((body[0] << 8) | body[1]) % 31 == 0;
        windowBits = wrapped ? 15 : -15;
    }
    const bool gzip = format == Inflater::Format::GzipOrZlib && body[0] == 0x1f && body[1] == 0x8b;
    z_stream stream{};
    check(inflateInit2(&stream, windowBits) == Z_OK, "zlib would not start");
    stream.next_in = const_cast<Bytef*>(body);
    stream.avail_in = static_cast<uInt>(size);
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        outcome.output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        if (status == Z_STREAM_END) {
            if (gzip && stream.avail_in >= 2 && stream.next_in[0] == 0x1f && stream.next_in[1] == 0x8b) {
                inflateReset(&stream);
                continue;
            }
            outcome.complete = true;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            outcome.invalid = true;
            break;
        }
        if (stream.avail_in == 0 && stream.avail_out != 0) break;  // cut short
    }
    inflateEnd(&stream);
    return outcome;
}

// The inflater fed in pieces of the given lengths, in turn; it stops at the
// first result that is not Ok, as its callers do.
Outcome inPieces(Inflater::Format format, const std::uint8_t* body, std::size_t size,
                 const std::vector<std::size_t>& lengths) {
    Inflater inflater(format);
    Outcome outcome;
    auto sink = [&](const std::uint8_t* bytes, std::size_t length) {
        check(length > 0 && length <= Inflater::kOutputPiece, "an output piece out of bounds");
        outcome.output.append(reinterpret_cast<const char*>(bytes), length);
        return true;
    };
    for (std::size_t at = 0, turn = 0; at < size; ++turn) {
        const std::size_t length = std::min(lengths[turn % lengths.size()], size - at);
        const Inflater::Result result = inflater.feed(body + at, length, sink);
        check(result != Inflater::Result::Stopped, "stopped though the sink never asked");
        at += length;
        if (result == Inflater::Result::Invalid) {
            outcome.invalid = true;
            break;
        }
    }
    check(inflater.totalOutput() == outcome.output.size(), "the output count is off");
    check(inflater.complete() == (inflater.ended() || !inflater.sawInput()), "complete() disagrees with ended()");
    outcome.complete = inflater.complete();
    return outcome;
}

void compare(const Outcome& expected, const Outcome& got, const char* how) {
    if (expected.invalid != got.invalid) {
        std::fprintf(stderr, "gzip_fuzz: fed %s: invalid %d, zlib says %d\n", how, got.invalid, expected.invalid);
        std::abort();
    }
    // Up to an error the output depends on where zlib notices it.
    if (expected.invalid) return;
    if (expected.output != got.output || expected.complete != got.complete) {
        std::fprintf(stderr, "gzip_fuzz: fed %s: %zu bytes (complete %d), zlib gives %zu (complete %d)\n", how,
                     got.output.size(), got.complete, expected.output.size(), expected.complete);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto format = (data[0] & 1) ? Inflater::Format::Deflate : Inflater::Format::GzipOrZlib;
    const std::size_t count = (data[0] >> 1) & 7;
    if (size < 1 + count) return 0;
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < count; ++i) lengths.push_back(data[1 + i] == 0 ? 1 : data[1 + i]);
    const std::uint8_t* body = data + 1 + count;
    const std::size_t bodySize = size - 1 - count;
    if (bodySize > kMaxBody) return 0;

    const Outcome expected = wholeWithZlib(format, body, bodySize);
    compare(expected, inPieces(format, body, bodySize, {bodySize == 0 ? 1 : bodySize}), "whole");
    compare(expected, inPieces(format, body, bodySize, {1}), "byte by byte");
    if (!lengths.empty()) compare(expected, inPieces(format, body, bodySize, lengths), "in the given pieces");
    return 0;
}
