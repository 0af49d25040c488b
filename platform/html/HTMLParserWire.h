#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// The wire between the program and the HTML parser's processes, which both
// sides speak: what a request for a parser and an answer look like, and the
// reads and writes on their connections (bounded by a deadline where the
// program waits).
namespace clipora::platform::htmlparser {

// A request larger than this is not read (the pages the program reads are
// far smaller; a length past it is a broken connection).
constexpr std::uint64_t kMaxRequest = std::uint64_t{1} << 30;

// An answer's head is small (it counts what its body holds); a piece of
// the answer that is its head has this bit in its length.
constexpr std::uint64_t kMaxAnswerHead = 4096;
constexpr std::uint64_t kHeadPiece = std::uint64_t{1} << 63;

// What each end of a parser's connection may hold in flight.
constexpr int kSocketBufferBytes = 4 << 20;

// A request for a parser, to the first process: this byte, then the most
// bytes the parser's request may have (its limits are set for that size),
// with the connection to hand the parser over on.
constexpr char kAsk = 'p';
constexpr std::size_t kAskBytes = 1 + sizeof(std::uint64_t);

using Clock = std::chrono::steady_clock;

// Exactly `size` bytes, waiting as long as it takes: false when the peer
// ended or failed first.
bool readAll(int fd, char* out, std::size_t size);
bool writeAll(int fd, const char* data, std::size_t size);

// Whether `fd` has something to read (or has ended) now, without waiting;
// false when that cannot be told (poll refuses even one descriptor to a
// process whose descriptor limit is 0).
bool readableNow(int fd);

// Waits until `fd` is ready for `events` or the deadline passes.
bool ready(int fd, short events, Clock::time_point deadline);

enum class Sent { all, none, part };
Sent sendAll(int fd, std::string_view data, Clock::time_point deadline);

// Reads what came of `size` bytes into `out`, answering how many (short
// when the peer closed, failed or the deadline passed).
std::size_t receiveSome(int fd, char* out, std::size_t size, Clock::time_point deadline);
bool receiveAll(int fd, char* out, std::size_t size, Clock::time_point deadline);

// Sends `bytes` as one message with the descriptors `fds` (at most
// kMaxPassed), without waiting; true when it went whole, else false with
// errno.
constexpr std::size_t kMaxPassed = 3;
bool sendWith(int to, std::string_view bytes, std::initializer_list<int> fds);

// Receives one message into `bytes` with exactly `expected` descriptors
// (at most kMaxPassed) into `fds`: its length, 0 when the peer has gone,
// or -1 with errno. A message of another length, cut short, or with other
// descriptors (those this process had no room for are cut off,
// MSG_CTRUNC) answers -1 with EBADMSG, its descriptors closed (-1 in
// `fds`).
ssize_t receiveWith(int from, char* bytes, std::size_t size, int* fds, std::size_t expected, int flags);

}  // namespace clipora::platform::htmlparser
