#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/RawServer.h"

namespace clipora::test {

// A keep-alive server on 127.0.0.1 that answers each request as soon as
// its head is in, before reading its body, as servers do for a 401, a 413,
// a redirect or a handler that ignores the body. Then it reads the body
// and drops it, and waits for the next request on the connection; or, with
// `readsBodies` false, reads nothing more until the client closes or the
// server goes.
class EarlyAnswerServer {
public:
    // The whole answer (head and body) to a request with that method and
    // path.
    using Answer = std::function<std::string(const std::string& method, const std::string& path)>;

    explicit EarlyAnswerServer(Answer answer, bool readsBodies = true);
    ~EarlyAnswerServer();
    EarlyAnswerServer(const EarlyAnswerServer&) = delete;
    EarlyAnswerServer& operator=(const EarlyAnswerServer&) = delete;

    // An answer with the status line's rest ("401 Unauthorized"), the body
    // and extra header lines (each ending in CR LF).
    static std::string answer(const std::string& status, const std::string& body, const std::string& extra = {});

    std::string url(const std::string& path) const { return server_.url(path); }
    std::size_t connections() const { return server_.connectionsAccepted(); }
    // Body bytes read (and dropped) so far.
    std::uint64_t bodyBytesRead() const { return bodyBytesRead_.load(); }

private:
    void serve(RawServer::Connection& connection);

    Answer answer_;
    const bool readsBodies_;
    std::atomic<std::uint64_t> bodyBytesRead_{0};
    std::atomic<bool> closing_{false};
    RawServer server_;  // last: its threads use the members above
};

}  // namespace clipora::test
