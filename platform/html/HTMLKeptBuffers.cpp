#include "platform/html/HTMLKeptBuffers.h"

#include <sys/types.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace clipora::platform {

struct HTMLKeptBuffers::Shelf {
    explicit Shelf(pid_t process) : owner(process) {}
    const pid_t owner;  // the process whose threads take this lock
    std::mutex lock;
    std::vector<std::string> buffers;
};

HTMLKeptBuffers::HTMLKeptBuffers(std::size_t smallest, std::size_t largest, std::size_t count)
    : smallest_(smallest), largest_(largest), count_(count), shelf_(new Shelf(::getpid())) {}

// This process's shelf; one a forked child replaced is never freed there
// (its lock may be taken for ever).
HTMLKeptBuffers::~HTMLKeptBuffers() { delete shelf_.load(); }

HTMLKeptBuffers::Shelf& HTMLKeptBuffers::shelf() {
    Shelf* current = shelf_.load(std::memory_order_acquire);
    const pid_t self = ::getpid();
    while (current->owner != self) {
        // The first use in a forked child. The parent's shelf is never
        // freed here (another thread of the child may be reading its
        // owner), nor its lock used again.
        auto* own = new Shelf(self);
        std::unique_lock<std::mutex> filling(own->lock);
        if (shelf_.compare_exchange_strong(current, own, std::memory_order_acq_rel)) {
            if (current->lock.try_lock()) own->buffers = std::move(current->buffers);
            return *own;
        }
        filling.unlock();
        delete own;
    }
    return *current;
}

std::string HTMLKeptBuffers::take() {
    Shelf& kept = shelf();
    const std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.buffers.empty()) return std::string();
    std::string buffer = std::move(kept.buffers.back());
    kept.buffers.pop_back();
    return buffer;
}

void HTMLKeptBuffers::giveBack(std::string&& buffer) {
    if (buffer.capacity() < smallest_ || buffer.capacity() > largest_) return;
    Shelf& kept = shelf();
    const std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.buffers.size() < count_) kept.buffers.push_back(std::move(buffer));
}

}  // namespace clipora::platform
