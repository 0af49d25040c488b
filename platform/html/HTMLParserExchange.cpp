#include "platform/html/HTMLParserExchange.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace clipora::platform::htmlparser {

namespace {

// An answer's memory grows with the bytes that came, never ahead of them
// by more than this (or than what came already): a length is a claim.
constexpr std::size_t kAnswerStep = std::size_t{1} << 20;
constexpr std::size_t kAnswerAheadOfRequest = 4;

// A large answer's memory in huge pages where the system allows: it is
// fresh memory for every large page (more than is kept between pages), and
// faulting it in a small page at a time costs more than the bytes' copy.
void adviseHugePages(std::string& buffer) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (start + buffer.capacity()) & ~(kHuge - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

Exchanged exchangeOn(Parser& parser, std::string_view request, Clock::time_point deadline, std::size_t maxAnswer,
                     std::string& buffer, std::size_t& size) {
    const std::uint64_t length = request.size();
    const Sent head =
        sendAll(parser.socket, std::string_view(reinterpret_cast<const char*>(&length), sizeof length), deadline);
    if (head == Sent::none) return Exchanged::unsent;
    // The answer comes as the parser writes it: the size of its head, then
    // pieces of its body, then the head (in its place at the front).
    std::uint64_t headBytes = 0;
    bool answered = head == Sent::all && sendAll(parser.socket, request, deadline) == Sent::all &&
                    receiveAll(parser.socket, reinterpret_cast<char*>(&headBytes), sizeof headBytes, deadline) &&
                    headBytes <= kMaxAnswerHead && headBytes <= maxAnswer;
    // The memory grows as the answer's bytes come, whatever a piece claims:
    // ahead of them by no more than a step, the bytes already there, or
    // what the request itself holds (an answer of ordinary size lands in
    // memory reserved once, never moved).
    const std::size_t ahead = std::max(kAnswerStep, kAnswerAheadOfRequest * request.size());
    if (answered && buffer.capacity() < std::min<std::size_t>(maxAnswer, headBytes + ahead)) {
        buffer.reserve(std::min<std::size_t>(maxAnswer, headBytes + ahead));
        adviseHugePages(buffer);
    }
    std::size_t got = static_cast<std::size_t>(headBytes);
    bool ended = false;
    while (answered && !ended) {
        std::uint64_t piece = 0;
        answered = receiveAll(parser.socket, reinterpret_cast<char*>(&piece), sizeof piece, deadline);
        if (!answered) break;
        if (piece & kHeadPiece) {
            answered = (piece & ~kHeadPiece) == headBytes;
            if (!answered) break;
            if (buffer.size() < got) buffer.resize(got);
            answered = receiveAll(parser.socket, buffer.data(), static_cast<std::size_t>(headBytes), deadline);
            ended = true;
            break;
        }
        answered = piece <= maxAnswer - got;
        const std::size_t end = got + static_cast<std::size_t>(std::min<std::uint64_t>(piece, maxAnswer));
        while (answered && got < end) {
            const std::size_t want = std::min(end, got + std::max(ahead, got));
            if (buffer.capacity() < want) {
                buffer.reserve(std::max(want, buffer.capacity() + buffer.capacity() / 2));
                adviseHugePages(buffer);
            }
            if (buffer.size() < want) buffer.resize(want);
            const std::size_t n = receiveSome(parser.socket, buffer.data() + got, want - got, deadline);
            got += n;
            answered = got == want;
        }
    }
    // The caller's limit holds for the whole answer: one that came whole
    // only once the limit had passed (its bytes found waiting, with no wait
    // left) is as late as one still on its way, whatever the machine's pace.
    if (!answered || Clock::now() >= deadline) return Exchanged::failed;
    size = got;
    return Exchanged::answered;
}

}  // namespace clipora::platform::htmlparser
