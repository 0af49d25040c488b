#include "platform/html/HTMLKeptBuffers.h"

#include <utility>

namespace clipora::platform {

HTMLKeptBuffers::HTMLKeptBuffers(std::size_t smallest, std::size_t largest, std::size_t count)
    : smallest_(smallest), largest_(largest), count_(count) {}

std::string HTMLKeptBuffers::take() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (buffers_.empty()) return std::string();
    std::string buffer = std::move(buffers_.back());
    buffers_.pop_back();
    return buffer;
}

void HTMLKeptBuffers::giveBack(std::string&& buffer) {
    if (buffer.capacity() < smallest_ || buffer.capacity() > largest_) return;
    const std::lock_guard<std::mutex> hold(lock_);
    if (buffers_.size() < count_) buffers_.push_back(std::move(buffer));
}

}  // namespace clipora::platform
