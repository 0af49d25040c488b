#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace clipora::platform {

// Memory for parsers' answers, handed from a page that is done to the next
// one, so that the next answer lands in memory already faulted in: at most
// `count` buffers, each kept only when its capacity lies within
// [smallest, largest]. Safe to use from any thread.
class HTMLKeptBuffers {
public:
    HTMLKeptBuffers(std::size_t smallest, std::size_t largest, std::size_t count);

    // A kept buffer as it was given back (its bytes are the last answer's;
    // callers count what they fill), or a new one.
    std::string take();
    // Keeps `buffer` for a later take() when it is within the bounds and
    // room is left; otherwise lets it go.
    void giveBack(std::string&& buffer);

private:
    const std::size_t smallest_;
    const std::size_t largest_;
    const std::size_t count_;
    std::mutex lock_;
    std::vector<std::string> buffers_;
};

}  // namespace clipora::platform
