#pragma once

#include <atomic>
#include <string>

#include "tests/support/RawServer.h"
#include "tests/support/TestCA.h"

namespace clipora::test {

// An HTTPS server on 127.0.0.1 speaking TLS 1.3 only that writes records of
// the session's own right after each answer, in the same write as the
// answer: a new session ticket and a key update (every other one asking the
// client to update its keys too), as servers do to renew tickets and keys
// on long-lived connections. Those records are no bytes of any answer: a
// client keeps using the connection. Every request is answered with
// ownAnswer(its path), 200 and a length, the connection kept alive.
//
// With `forgeAfterFirst`, the first answer of the first connection is also
// followed, after those records, by a forged response (application data):
// the client must never take it for the answer to its next request.
class SessionRecordsServer {
public:
    static constexpr const char* kForgedBody = "forged";
    static std::string ownAnswer(const std::string& path) { return "the answer to " + path; }

    // `leaf` names "localhost"; its CA must be trusted by the client.
    SessionRecordsServer(const TestCA::Leaf& leaf, bool forgeAfterFirst = false);

    // "https://localhost:<port><path>".
    std::string url(const std::string& path) const;
    std::size_t connectionsAccepted() const { return server_.connectionsAccepted(); }
    // Answers written with both records after them, on all connections.
    int answersWithRecords() const { return answersWithRecords_.load(); }

private:
    void serve(RawServer::Connection& connection);

    const TestCA::Leaf leaf_;
    const bool forgeAfterFirst_;
    std::atomic<int> answersWithRecords_{0};
    RawServer server_;
};

}  // namespace clipora::test
