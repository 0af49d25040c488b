#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/foundation/InputStream.h"

namespace clipora::test {

// An input stream that hands out `good` and then fails on the next read, as
// a file on a failing device or a vanished network share would.
class FailingStream : public platform::InputStream {
public:
    explicit FailingStream(std::string good) : good_(std::move(good)) {}

    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override {
        if (status() != Status::Open) return -1;
        if (offset_ < good_.size()) {
            const auto count = std::min(maxLength, good_.size() - offset_);
            std::memcpy(buffer, good_.data() + offset_, count);
            offset_ += count;
            return static_cast<std::int64_t>(count);
        }
        fail(platform::Error::fromErrno(EIO));
        return -1;
    }
    bool hasBytesAvailable() const override { return status() == Status::Open; }

private:
    std::string good_;
    std::size_t offset_ = 0;
};

}  // namespace clipora::test
