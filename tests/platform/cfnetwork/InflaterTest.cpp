/*
 * Tests that Inflater gives the same output, result and completeness when a compressed body is fed
 * in any split as when it is fed whole. Helpers build gzip, zlib and raw deflate bodies with
 * zlib's deflate, and inflate() passes the pieces to feed() with a sink that gathers output, then
 * reads complete(). The cases cover concatenated gzip members, a cut trailer, trailing bytes that
 * look like the start of a gzip header, and Deflate bodies in zlib or raw form followed by a gzip
 * member.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/cfnetwork/Inflater.h"

namespace clipora::test {
namespace {

using platform::Inflater;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The left side is taken by value, so the sum is a new vector holding a's bytes followed by b's.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// windowBits as deflateInit2 takes them: 31 gzip, 15 zlib, -15 raw.
Bytes coded(const std::string& text, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus a margin gives room for the whole output, so one deflate call with
    // Z_FINISH ends the stream.
    Bytes out(deflateBound(&stream, text.size()) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // total_out is how many bytes deflate wrote, so resizing drops the unused tail of the buffer.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}
Bytes gzip(const std::string& text) { return coded(text, 31); }
Bytes zlib(const std::string& text) { return coded(text, 15); }
Bytes raw(const std::string& text) { return coded(text, -15); }

// Output, result and completeness are compared as one value through the defaulted ==.
struct Outcome {
    std::string output;
    Inflater::Result result = Inflater::Result::Ok;
    bool complete = false;
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print an Outcome when a comparison fails; result is printed as its integer value.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{\"" << o.output << "\", result " << static_cast<int>(o.result) << ", complete " << o.complete
               << "}";
}

// Feeds `body` cut before each offset in `cuts` (ascending); stops at the
// first result that is not Ok, as callers do.
Outcome inflate(Inflater::Format format, const Bytes& body, const std::vector<std::size_t>& cuts) {
    Inflater inflater(format);
    Outcome outcome;
    // The sink appends each chunk it is given and returns true.
    auto sink = [&](const std::uint8_t* out, std::size_t n) {
        outcome.output.append(reinterpret_cast<const char*>(out), n);
        return true;
    };
    std::size_t from = 0;
    // Pieces run from one cut to the next and then to the end: a 10-byte body with cuts {3, 7} is
    // fed as [0,3), [3,7) and [7,10).
    for (std::size_t i = 0; i <= cuts.size() && outcome.result == Inflater::Result::Ok; ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : body.size();
        outcome.result = inflater.feed(body.data() + from, to - from, sink);
        from = to;
    }
    // complete() is read even after a failed feed, so the expected outcome records it for Invalid
    // results too.
    outcome.complete = inflater.complete();
    return outcome;
}

TEST(InflaterTest, PiecesGiveWhatTheWholeBodyGives) {
    using F = Inflater::Format;
    const Bytes first = gzip("first member, ");
    const Bytes second = gzip("second member");
    const Bytes junk = bytes("junk after the end");
    // Dropping 5 bytes cuts into gzip's 8-byte trailer but leaves the compressed data whole, so
    // all of the text comes out yet the member does not end.
    const Bytes cutShort(second.begin(), second.end() - 5);
    struct Case {
        const char* name;
        F format;
        Bytes body;
        Outcome whole;
    };
    // Each case's expected outcome is what feeding the body whole gives; the loop below demands
    // the same from every split.
    const Case cases[] = {
        {"two members", F::GzipOrZlib, first + second, {"first member, second member", Inflater::Result::Ok, true}},
        // Its trailer is cut: all of its text, but not the end.
        {"second member cut short", F::GzipOrZlib, first + cutShort,
         {"first member, second member", Inflater::Result::Ok, false}},
        {"member, garbage", F::GzipOrZlib, first + junk, {"first member, ", Inflater::Result::Ok, true}},
        {"member, 1f then garbage", F::GzipOrZlib, first + Bytes{0x1f, 0x00} + junk,
         {"first member, ", Inflater::Result::Ok, true}},
        {"member, a lone 1f", F::GzipOrZlib, first + Bytes{0x1f}, {"first member, ", Inflater::Result::Ok, true}},
        // Once bytes after the end are trailing, a member among them is too.
        {"member, garbage, member", F::GzipOrZlib, first + junk + second,
         {"first member, ", Inflater::Result::Ok, true}},
        {"member, 1f 8b that opens no member", F::GzipOrZlib, first + Bytes{0x1f, 0x8b, 0x00, 0x00} + junk,
         {"first member, ", Inflater::Result::Invalid, false}},
        {"zlib, then a gzip member", F::GzipOrZlib, zlib("zlib body") + second, {"zlib body", Inflater::Result::Ok, true}},
        {"deflate (zlib), then a gzip member", F::Deflate, zlib("zlib body") + second,
         {"zlib body", Inflater::Result::Ok, true}},
        {"deflate (raw), then a gzip member", F::Deflate, raw("raw body") + second,
         {"raw body", Inflater::Result::Ok, true}},
        {"deflate (raw), then 1f 8b alone", F::Deflate, raw("raw body") + Bytes{0x1f, 0x8b},
         {"raw body", Inflater::Result::Ok, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole body first, then for each cut point one split there, then single bytes from
        // that point on.
        ASSERT_EQ(inflate(c.format, c.body, {}), c.whole);
        for (std::size_t cut = 1; cut < c.body.size(); ++cut) {
            ASSERT_EQ(inflate(c.format, c.body, {cut}), c.whole) << "cut at " << cut;
            // Every piece from there on one byte long.
            std::vector<std::size_t> cuts;
            for (std::size_t at = cut; at < c.body.size(); ++at) cuts.push_back(at);
            ASSERT_EQ(inflate(c.format, c.body, cuts), c.whole) << "single bytes from " << cut;
        }
        // Every byte fed separately, the finest split.
        std::vector<std::size_t> everyByte;
        for (std::size_t at = 1; at < c.body.size(); ++at) everyByte.push_back(at);
        ASSERT_EQ(inflate(c.format, c.body, everyByte), c.whole) << "single bytes";
    }
}

}  // namespace
}  // namespace clipora::test
