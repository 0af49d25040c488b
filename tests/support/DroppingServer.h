#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/RawServer.h"
#include "tests/support/TestCA.h"

namespace clipora::test {

// A keep-alive server on 127.0.0.1, plain or TLS, whose first connection
// answers one request and then drops the next one unanswered, as a server
// whose keep-alive time ran out just as the request came. Every later
// connection answers all its requests, or drops its first one too (the
// case of a failed second attempt). An answer is 200 with the body
// answerTo(path), the connection kept alive.
class DroppingServer {
public:
    enum class Drop {
        // The request is read whole (its body too), then the connection
        // closes: over TLS with close_notify.
        AfterReadingRequest,
        // Only the request's head is read, then the connection is reset
        // while the body is still coming.
        WhileBodyIsSent,
    };
    // What one connection read of one request.
    struct Received {
        std::size_t connection;
        std::string method;
        std::string path;
        bool whole;  // its body too
    };

    // What every client is held to: a kept connection dropped under the
    // request at `path`, and what must come of it.
    struct Case {
        std::string name;
        Drop drop;
        bool secondDropped;  // the new connection drops the request too
        std::string method;
        std::size_t bodySize;  // large enough not to be taken whole before a reset
        bool answered;         // the second attempt's answer is the caller's
        std::size_t sends;     // the request's arrivals (its head at least)
        std::size_t wholeRequests;  // of those, read whole
        bool requestSent;      // the failure tells the request went out whole
    };
    static std::vector<Case> cases();
    static constexpr const char* kPath = "/again";
    // The request's arrivals, whole or not.
    std::size_t sends(const std::string& path) const;

    // `leaf`: TLS with that certificate (the caller trusts its CA); none:
    // plain HTTP.
    DroppingServer(Drop drop, const TestCA::Leaf* leaf = nullptr, bool laterConnectionsDropToo = false);

    static std::string answerTo(const std::string& path) { return "the answer to " + path; }

    // "http://127.0.0.1:<port><path>", or "https://localhost:<port><path>".
    std::string url(const std::string& path) const;
    std::size_t connectionsAccepted() const { return server_.connectionsAccepted(); }
    std::vector<Received> received() const;
    // Requests of `method` to `path` read whole.
    std::size_t wholeRequests(const std::string& method, const std::string& path) const;

private:
    void serve(RawServer::Connection& connection);
    void note(std::size_t connection, const std::string& request, bool whole);

    const Drop drop_;
    const TestCA::Leaf* const leaf_;
    const bool laterConnectionsDropToo_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    RawServer server_;  // last: its threads use the members above
};

}  // namespace clipora::test
