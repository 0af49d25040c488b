#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/RawServer.h"
#include "tests/support/TestCA.h"

namespace clipora::test {

// An HTTPS server on 127.0.0.1 that writes a forged response right after its
// answer to the first request of its first connection, as a keep-alive
// server that pads its answers might, or a hostile one. A client must never
// take those bytes for the answer to its next request on that connection.
// Every other request is answered with ownAnswer(its path), 200 and a
// length, the connection kept alive.
class ForgedAnswerServer {
public:
    // How the first answer ends and the forged response follows.
    enum class Shape {
        LongerBody,  // a body longer than its Content-Length
        AfterHead,   // the answer to a HEAD with a body after it
        After204,    // a 204 with a body
        After304,    // a 304 with a body
    };
    // Whether the forged response travels in the answer's TLS record or in
    // a record of its own (received with it).
    enum class Records { One, Two };

    struct Case {
        std::string name;
        Shape shape;
        Records records;
        // The first request's method: HEAD for AfterHead, else GET.
        std::string method() const { return shape == Shape::AfterHead ? "HEAD" : "GET"; }
    };
    // Every shape in each way of sending it.
    static std::vector<Case> cases();

    static constexpr const char* kForgedBody = "forged";
    static std::string ownAnswer(const std::string& path) { return "the answer to " + path; }

    // `leaf` names "localhost"; its CA must be trusted by the client.
    ForgedAnswerServer(const TestCA::Leaf& leaf, Case how);

    // "https://localhost:<port><path>".
    std::string url(const std::string& path) const;
    std::size_t connectionsAccepted() const { return server_.connectionsAccepted(); }

private:
    Case case_;
    RawServer server_;
};

}  // namespace clipora::test
