/*
 * An HTTPS test server that sends a forged response after its first answer. cases() crosses the
 * four shapes with the two record layouts, giving eight cases named like "a 204 with a body, one
 * record". Each connection completes a TLS handshake and then reads whole requests in a loop. Only
 * the first request on connection 0 gets a crafted head for the case's shape, followed at once by
 * a complete response whose body is kForgedBody. That pair goes out in one TLS record or two.
 * Every other request is answered with answerWith(ownAnswer) of its path.
 */
#include "tests/support/ForgedAnswerServer.h"

#include "tests/support/RawHTTP.h"
#include "tests/support/TLSPeer.h"

namespace clipora::test {

std::vector<ForgedAnswerServer::Case> ForgedAnswerServer::cases() {
    std::vector<Case> all;
    const std::pair<Shape, const char*> shapes[] = {
        {Shape::LongerBody, "a body longer than its length"},
        {Shape::AfterHead, "a body after a HEAD"},
        {Shape::After204, "a 204 with a body"},
        {Shape::After304, "a 304 with a body"},
    };
    for (const auto& [shape, name] : shapes) {
        all.push_back({std::string(name) + ", one record", shape, Records::One});
        all.push_back({std::string(name) + ", a record of its own", shape, Records::Two});
    }
    return all;
}

ForgedAnswerServer::ForgedAnswerServer(const TestCA::Leaf& leaf, Case how)
    : case_(std::move(how)), server_([this, leaf](RawServer::Connection& connection) {
          TLSPeer tls(connection, leaf.certificateFile, leaf.privateKeyFile);
          if (!tls.handshake()) return;
          // first is true only for the first request on connection 0; it is false on every later
          // pass and on every other connection.
          for (bool first = connection.index() == 0;; first = false) {
              const std::string request = tls.readWholeRequest();
              if (request.empty()) return;
              if (!first) {
                  tls.send(answerWith(ownAnswer(pathOf(request))));
                  continue;
              }
              std::string head;
              switch (case_.shape) {
                  case Shape::LongerBody:
                      // Content-Length 5 matches "first" exactly, so the forged response is
                      // exactly the bytes past the stated length.
                      head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
                      break;
                  case Shape::AfterHead:
                      // Declares 5 bytes but sends none, as an answer to a HEAD must; anything
                      // after the blank line is the forged response.
                      head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
                      break;
                  case Shape::After204:
                      head = "HTTP/1.1 204 No Content\r\n\r\n";
                      break;
                  case Shape::After304:
                      head = "HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\n\r\n";
                      break;
              }
              const std::string forged = answerWith(kForgedBody);
              // One puts head and forged response in a single record; Two sends them as separate
              // records, received together.
              if (case_.records == Records::One)
                  tls.sendRecords({head + forged});
              else
                  tls.sendRecords({head, forged});
          }
      }) {}

std::string ForgedAnswerServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(server_.port()) + path;
}

}  // namespace clipora::test
