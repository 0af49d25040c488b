/*
 * A keep-alive test server that drops a request on purpose, with the expectations client tests
 * check against it. Each accepted connection runs serve on a server thread. Connection 0 answers
 * one request whole and then drops the next one. Later connections answer every request, or, with
 * laterConnectionsDropToo, drop their first one as well. Every request read, whether whole or head
 * only, is recorded under the mutex. sends, wholeRequests and received all work on a locked copy
 * of that record.
 */
#include "tests/support/DroppingServer.h"

#include <memory>

#include "tests/support/TLSPeer.h"

namespace clipora::test {

// server_ is declared, and so built, last; its lambda captures this, so serve runs on the server's
// threads against members that already exist.
DroppingServer::DroppingServer(Drop drop, const TestCA::Leaf* leaf, bool laterConnectionsDropToo)
    : drop_(drop), leaf_(leaf), laterConnectionsDropToo_(laterConnectionsDropToo),
      server_([this](RawServer::Connection& connection) { serve(connection); }) {}

std::vector<DroppingServer::Case> DroppingServer::cases() {
    // 8 << 20 is 8,388,608 bytes, far more than the server reads before it resets, so the body
    // cannot all arrive first.
    constexpr std::size_t kLarge = 8u << 20;
    // Fields in order: name, drop, secondDropped, method, bodySize, answered, sends,
    // wholeRequests, requestSent. For example, "POST read whole" expects one arrival read whole,
    // with the failure telling that it went out.
    return {
        {"GET", Drop::AfterReadingRequest, false, "GET", 0, true, 2, 2, false},
        {"GET dropped twice", Drop::AfterReadingRequest, true, "GET", 0, false, 2, 2, true},
        {"POST reset while its body is sent", Drop::WhileBodyIsSent, false, "POST", kLarge, true, 2, 1, false},
        {"POST reset while its body is sent, twice", Drop::WhileBodyIsSent, true, "POST", kLarge, false, 2, 0, false},
        {"POST read whole", Drop::AfterReadingRequest, false, "POST", 16, false, 1, 1, true},
    };
}

std::size_t DroppingServer::sends(const std::string& path) const {
    std::size_t count = 0;
    // A true comparison adds 1, so this counts the arrivals at `path`, whole or not.
    for (const Received& r : received()) count += r.path == path;
    return count;
}

std::string DroppingServer::url(const std::string& path) const {
    // TLS URLs use the host name "localhost" rather than the address; plain ones come from
    // server_.url.
    return leaf_ ? "https://localhost:" + std::to_string(server_.port()) + path : server_.url(path);
}

std::vector<DroppingServer::Received> DroppingServer::received() const {
    // The list is copied under the lock, so callers can iterate over it while server threads keep
    // appending.
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t DroppingServer::wholeRequests(const std::string& method, const std::string& path) const {
    std::size_t count = 0;
    for (const Received& r : received()) count += r.whole && r.method == method && r.path == path;
    return count;
}

void DroppingServer::note(std::size_t connection, const std::string& request, bool whole) {
    // The method and path are taken from the request line "METHOD SP PATH SP ...", e.g. "POST
    // /again HTTP/1.1" gives "POST" and "/again".
    const auto space = request.find(' ');
    const auto end = request.find(' ', space + 1);
    std::lock_guard lock(mutex_);
    received_.push_back({connection, request.substr(0, space), request.substr(space + 1, end - space - 1), whole});
}

void DroppingServer::serve(RawServer::Connection& c) {
    // tls stays null for plain HTTP; a failed handshake ends the connection with nothing recorded.
    std::unique_ptr<TLSPeer> tls;
    if (leaf_) {
        tls = std::make_unique<TLSPeer>(c, leaf_->certificateFile, leaf_->privateKeyFile);
        if (!tls->handshake()) return;
    }
    auto readWhole = [&] { return tls ? tls->readWholeRequest() : c.readRequest(); };
    // Reads only until the blank line that ends the head, leaving most of the body unread; returns
    // "" if the peer closes before the head is complete.
    auto readHead = [&] {
        if (tls) return tls->readRequest();
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            std::string more = c.readSome();
            if (more.empty()) return std::string();
            head += more;
        }
        return head;
    };
    // The answer carries Content-Length, so a keep-alive client knows where it ends and can reuse
    // the connection.
    auto answer = [&](const std::string& request) {
        const auto space = request.find(' ');
        const std::string body = answerTo(request.substr(space + 1, request.find(' ', space + 1) - space - 1));
        const std::string bytes =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (tls)
            tls->send(bytes);
        else
            c.send(bytes);
    };
    // Connection 0 always drops; a later one drops only with laterConnectionsDropToo. A
    // non-dropping connection stays in the loop for good, connection 0 leaves it after one answer,
    // and a later dropping connection skips it and drops its first request.
    const bool drops = c.index() == 0 || laterConnectionsDropToo_;
    if (!drops || c.index() == 0) {
        // Answers while it lives; the first connection only once.
        for (;;) {
            const std::string request = readWhole();
            if (request.empty()) return;
            note(c.index(), request, true);
            answer(request);
            if (drops) break;
        }
    }
    if (drop_ == Drop::AfterReadingRequest) {
        const std::string request = readWhole();
        if (request.empty()) return;
        note(c.index(), request, true);
        // close_notify is sent before closing, so over TLS the client sees an orderly close rather
        // than a truncated stream.
        if (tls) tls->closeNotify();
        c.close();
        return;
    }
    const std::string head = readHead();
    if (head.empty()) return;
    // Recorded as not whole, then the connection is reset with the body still unread.
    note(c.index(), head, false);
    c.reset();
}

}  // namespace clipora::test
