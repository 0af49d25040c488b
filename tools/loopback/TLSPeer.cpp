/*
 * Runs the server side of TLS over a socket that a RawServer script has already accepted, so a
 * script can play an HTTPS peer. The constructor builds a TLS 1.2 context with no session cache or
 * tickets and binds a session to the connection's descriptor. handshake() must come before any
 * read or send. readWholeRequest keeps bytes past one request in pending_ for the next call, while
 * readRequest keeps nothing between calls. sendRecords and renegotiate briefly swap the write BIO
 * or the blocking mode, and put them back before returning.
 */
#include "tools/loopback/TLSPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include <stdexcept>

#include <openssl/err.h>

namespace clipora::loopback {

namespace {

// Only O_NONBLOCK is switched; the socket's other status flags are kept.
void setBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

}  // namespace

TLSPeer::TLSPeer(RawServer::Connection& connection, const std::filesystem::path& certificateFile,
                 const std::filesystem::path& privateKeyFile)
    : fd_(connection.nativeHandle()) {
    // OpenSSL writes with plain write(): a client that has gone away must
    // make that fail with EPIPE on this script thread, not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_) throw std::runtime_error("TLSPeer: no context");
    // Capped at TLS 1.2 because renegotiate() needs renegotiation, which TLS 1.3 does not have.
    SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
    // A renegotiation is a full handshake that shows the new certificate,
    // never a resumption of the first session.
    SSL_CTX_set_options(context_, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION | SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
    if (SSL_CTX_use_certificate_chain_file(context_, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // A constructor that throws runs no destructor, so the context is freed here.
        SSL_CTX_free(context_);
        throw std::runtime_error("TLSPeer: cannot load " + certificateFile.string());
    }
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
}

TLSPeer::~TLSPeer() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ERR_clear_error();
}

bool TLSPeer::handshake() { return SSL_accept(ssl_) == 1; }

// Returns everything read up to the first blank line, plus any bytes that came after it in the
// same read, which are not kept for later. Returns empty on a failed read or a close.
std::string TLSPeer::readRequest() {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n <= 0) return {};
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
}

std::string TLSPeer::readWholeRequest() {
    char buffer[4096];
    auto more = [&] {
        int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!more()) return {};
    end += 4;
    // Only Content-Length counts the body; with no such header the request is the head alone. For
    // example, a head ending at index 100 gives end 104, and "content-length: 10" makes the
    // request the first 114 bytes, with the rest left in pending_.
    std::size_t length = 0;
    std::string lowered(pending_, 0, end);
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Searching for "\r\n" in front of the name keeps the request line out of the match; 17 is the
    // length of "\r\ncontent-length:".
    if (auto at = lowered.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::strtoull(lowered.c_str() + at + 17, nullptr, 10);
    while (pending_.size() < end + length)
        if (!more()) return {};
    std::string request = pending_.substr(0, end + length);
    pending_.erase(0, end + length);
    return request;
}

void TLSPeer::sendRecords(const std::vector<std::string>& pieces) {
    // Each SSL_write is encrypted into memory, and the records then go out in as few socket writes
    // as possible. The extra reference keeps the socket BIO alive while the session holds the
    // memory one.
    BIO* held = BIO_new(BIO_s_mem());
    BIO* socket = SSL_get_wbio(ssl_);
    BIO_up_ref(socket);
    SSL_set0_wbio(ssl_, held);
    for (const auto& piece : pieces) SSL_write(ssl_, piece.data(), static_cast<int>(piece.size()));
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(held, &bytes);
    std::string records(bytes, static_cast<std::size_t>(length));
    SSL_set0_wbio(ssl_, socket);  // frees the memory BIO
    std::string_view rest = records;
    while (!rest.empty()) {
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TLSPeer::send(std::string_view bytes) {
    while (!bytes.empty()) {
        int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Any application data that arrives during the new handshake is read and dropped one byte at a
// time. The timeout bounds each wait for the socket, not the whole exchange: 2.5 seconds gives
// 2500 ms per poll.
bool TLSPeer::renegotiate(const std::filesystem::path& certificateFile, const std::filesystem::path& privateKeyFile,
                          double timeoutSeconds) {
    if (SSL_use_certificate_chain_file(ssl_, certificateFile.c_str()) != 1 ||
        SSL_use_PrivateKey_file(ssl_, privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("TLSPeer: cannot load " + certificateFile.string());
    }
    if (SSL_renegotiate(ssl_) != 1 || SSL_do_handshake(ssl_) != 1) return false;
    // The client's new handshake arrives as records the read side handles;
    // reads go on until it is complete (a blocking read would then wait
    // for application data that never comes).
    setBlocking(fd_, false);
    bool completed = false;
    const int waitMilliseconds = static_cast<int>(timeoutSeconds * 1000);
    for (;;) {
        char byte;
        int n = SSL_read(ssl_, &byte, 1);
        if (n > 0) continue;
        int error = SSL_get_error(ssl_, n);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
        if (!SSL_renegotiate_pending(ssl_)) {
            completed = true;
            break;
        }
        pollfd wait{fd_, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (::poll(&wait, 1, waitMilliseconds) <= 0) break;
    }
    // Later reads and sends expect the socket to block again.
    setBlocking(fd_, true);
    return completed;
}

// A single call sends close_notify and does not wait for the client's own close_notify.
void TLSPeer::closeNotify() { SSL_shutdown(ssl_); }

}  // namespace clipora::loopback
