#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>

#include "tools/loopback/RawServer.h"

namespace clipora::loopback {

// The server side of TLS 1.2 (1.3 has no renegotiation) over one connection
// of a RawServer, for peers that misbehave in the TLS layer itself: a body
// cut off without close_notify, a renegotiation into another certificate.
// Blocking, on the connection's script thread; nothing has been read from
// the connection before. Closing the connection afterwards without
// closeNotify() ends the TCP stream with no closure alert. The script
// thread no longer takes SIGPIPE (a write to a client that left fails).
class TLSPeer {
public:
    TLSPeer(RawServer::Connection& connection, const std::filesystem::path& certificateFile,
            const std::filesystem::path& privateKeyFile);
    ~TLSPeer();
    TLSPeer(const TLSPeer&) = delete;
    TLSPeer& operator=(const TLSPeer&) = delete;

    // The first handshake; false when the client gave up on it.
    bool handshake();
    // One request head (a body is not read); empty when the client closed or
    // failed first.
    std::string readRequest();
    // One whole request: its head and its body of "Content-Length" bytes;
    // what the client sent after it is kept for the next call. Empty when
    // the client closed or failed first. Not to be mixed with readRequest().
    std::string readWholeRequest();
    void send(std::string_view bytes);
    // Each piece as a TLS record of its own, all of them in one write to
    // the socket: the client receives them together.
    void sendRecords(const std::vector<std::string>& pieces);
    // Asks the client for a new handshake and answers it with this
    // certificate. True once the client has completed it; false when it
    // refused (an alert) or closed, or after `timeoutSeconds` without news.
    bool renegotiate(const std::filesystem::path& certificateFile, const std::filesystem::path& privateKeyFile,
                     double timeoutSeconds = 10);
    // Sends the closure alert.
    void closeNotify();

private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_;
    std::string pending_;  // read past the last whole request
};

}  // namespace clipora::loopback
