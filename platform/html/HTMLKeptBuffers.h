#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace clipora::platform {

// Memory for parsers' answers, handed from a page that is done to the next
// one, so that the next answer lands in memory already faulted in: at most
// `count` buffers, each kept only when its capacity lies within
// [smallest, largest]. Safe to use from any thread, and in a forked child
// of the program: the child keeps its buffers under a lock of its own,
// made at its first use there (the parent's may have been taken at the
// fork by a thread the child does not have, and would stay taken), with
// what the parent kept unless a thread of the parent's was changing it.
class HTMLKeptBuffers {
public:
    HTMLKeptBuffers(std::size_t smallest, std::size_t largest, std::size_t count);
    ~HTMLKeptBuffers();
    HTMLKeptBuffers(const HTMLKeptBuffers&) = delete;
    HTMLKeptBuffers& operator=(const HTMLKeptBuffers&) = delete;

    // A kept buffer as it was given back (its bytes are the last answer's;
    // callers count what they fill), or a new one.
    std::string take();
    // Keeps `buffer` for a later take() when it is within the bounds and
    // room is left; otherwise lets it go.
    void giveBack(std::string&& buffer);

private:
    // The buffers of one process, with the lock over them.
    struct Shelf;
    Shelf& shelf();

    const std::size_t smallest_;
    const std::size_t largest_;
    const std::size_t count_;
    std::atomic<Shelf*> shelf_;
};

}  // namespace clipora::platform
