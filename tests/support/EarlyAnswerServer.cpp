/*
 * A server that answers each request as soon as its head is in. Each connection buffers bytes
 * until a blank line ends the head, takes the method, the path and any Content-Length, and sends
 * answer_ for that method and path. With readsBodies_ it then reads and drops that many body
 * bytes, counting them, and goes on to the next request. Without it, it only waits until the
 * client hangs up or closing_ is set.
 */
#include "tests/support/EarlyAnswerServer.h"

#include <poll.h>

#include <utility>

namespace clipora::test {

EarlyAnswerServer::EarlyAnswerServer(Answer answer, bool readsBodies)
    : answer_(std::move(answer)), readsBodies_(readsBodies),
      server_([this](RawServer::Connection& connection) { serve(connection); }) {}

// closing_ is set in the destructor's body, before server_ (the last member) is destroyed, so a
// waiting poll loop ends within one 50 ms wait.
EarlyAnswerServer::~EarlyAnswerServer() { closing_ = true; }

std::string EarlyAnswerServer::answer(const std::string& status, const std::string& body, const std::string& extra) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

void EarlyAnswerServer::serve(RawServer::Connection& c) {
    std::string buffer;
    auto fill = [&] {
        std::string more = c.readSome();
        buffer += more;
        return !more.empty();
    };
    for (;;) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return;
        const std::string head = buffer.substr(0, end + 4);
        buffer.erase(0, end + 4);
        const std::string method = head.substr(0, head.find(' '));
        const std::size_t pathAt = method.size() + 1;
        const std::string path = head.substr(pathAt, head.find(' ', pathAt) - pathAt);
        std::size_t length = 0;
        if (auto at = head.find("\r\nContent-Length: "); at != std::string::npos)
            length = std::stoul(head.substr(at + 18));
        c.send(answer_(method, path));
        if (!readsBodies_) {
            // Without reading: the client's close is seen as a hang-up.
            while (!closing_) {
                // POLLRDHUP reports the peer shutting down its sending side; the 50 ms timeout
                // lets the loop check closing_ again.
                pollfd p{c.nativeHandle(), POLLRDHUP, 0};
                if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
            }
            return;
        }
        // Part of the body may already be in the buffer from reading the head; bytes past `length`
        // stay there as the start of the next request.
        while (buffer.size() < length)
            if (!fill()) return;
        buffer.erase(0, length);
        bodyBytesRead_ += length;
    }
}

}  // namespace clipora::test
