#include "platform/cfnetwork/Inflater.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <zlib.h>

namespace clipora::platform {

struct Inflater::State {
    z_stream stream{};
    std::vector<std::uint8_t> output;
};

Inflater::Inflater(Format format) : format_(format), state_(std::make_unique<State>()) {}

Inflater::~Inflater() {
    if (started_) inflateEnd(&state_->stream);
}

bool Inflater::beginMember() {
    if (started_) {
        // The body is gzip: the next member has the same wrapping.
        if (const int status = inflateReset(&state_->stream); status != Z_OK) {
            lastStatus_ = status;
            return false;
        }
    } else {
        int windowBits = 15 + 32;  // gzip or zlib, told apart by zlib
        if (format_ == Format::Deflate) {
            // Raw deflate or zlib-wrapped: a zlib header is a multiple of 31
            // with the deflate method in its low bits.
            const bool wrapped = (head_[0] & 0x0F) == 8 && ((head_[0] << 8) | head_[1]) % 31 == 0;
            windowBits = wrapped ? 15 : -15;
        }
        gzip_ = format_ == Format::GzipOrZlib && head_[0] == 0x1f && head_[1] == 0x8b;
        if (const int status = inflateInit2(&state_->stream, windowBits); status != Z_OK) {
            lastStatus_ = status;
            return false;
        }
        started_ = true;
        state_->output.resize(kOutputPiece);
    }
    inMember_ = true;
    ended_ = false;
    return true;
}

Inflater::Result Inflater::feed(const std::uint8_t* bytes, std::size_t length, const Sink& sink) {
    if (length == 0) return Result::Ok;
    sawInput_ = true;
    while (length > 0 && !ignoring_) {
        if (inMember_) {
            std::size_t used = 0;
            if (Result result = inflateMember(bytes, length, sink, &used); result != Result::Ok) return result;
            bytes += used;
            length -= used;
            continue;
        }
        // Before a member: its two opening bytes are gathered first, as a
        // piece may end between them.
        while (headLength_ < 2 && length > 0) {
            head_[headLength_++] = *bytes++;
            --length;
        }
        if (ended_) {
            // After the end only another gzip member continues the body;
            // the first byte that cannot open one makes the rest trailing.
            const bool member = gzip_ && head_[0] == 0x1f && (headLength_ < 2 || head_[1] == 0x8b);
            if (!member) {
                ignoring_ = true;
                headLength_ = 0;
                break;
            }
        }
        if (headLength_ < 2) break;
        if (!beginMember()) return Result::Invalid;
        const std::uint8_t head[2] = {head_[0], head_[1]};
        headLength_ = 0;
        // No coded stream ends within its first byte, so both are taken.
        std::size_t used = 0;
        if (Result result = inflateMember(head, 2, sink, &used); result != Result::Ok) return result;
    }
    return Result::Ok;
}

Inflater::Result Inflater::inflateMember(const std::uint8_t* bytes, std::size_t length, const Sink& sink,
                                         std::size_t* used) {
    z_stream& stream = state_->stream;
    std::vector<std::uint8_t>& output = state_->output;
    const auto offered = static_cast<uInt>(std::min<std::size_t>(length, std::numeric_limits<uInt>::max()));
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = offered;
    for (;;) {
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = output.size() - stream.avail_out;
        totalOut_ += produced;
        *used = offered - stream.avail_in;
        if (status == Z_STREAM_END) {
            inMember_ = false;
            ended_ = true;
        }
        if (produced > 0 && !sink(output.data(), produced)) return Result::Stopped;
        if (status == Z_STREAM_END) return Result::Ok;
        if (status == Z_BUF_ERROR && stream.avail_in == 0) return Result::Ok;
        if (status != Z_OK && status != Z_BUF_ERROR) {
            lastStatus_ = status;
            return Result::Invalid;
        }
        // All input taken and room left over: the piece is done.
        if (stream.avail_in == 0 && stream.avail_out != 0) return Result::Ok;
    }
}

}  // namespace clipora::platform
