/*
 * Serves each connection with its own TLS 1.3 context, reading request heads through OpenSSL; each
 * answer, a session ticket and a key update are encrypted into a memory buffer, then sent in one
 * raw write. The loop runs until a read or write fails.
 */
#include "tests/support/SessionRecordsServer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "tests/support/RawHTTP.h"

namespace clipora::test {

namespace {

struct Freer {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

SessionRecordsServer::SessionRecordsServer(const TestCA::Leaf& leaf, bool forgeAfterFirst)
    : leaf_(leaf), forgeAfterFirst_(forgeAfterFirst), server_([this](RawServer::Connection& c) { serve(c); }) {}

std::string SessionRecordsServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(server_.port()) + path;
}

void SessionRecordsServer::serve(RawServer::Connection& connection) {
    // A client that left makes the server's writes fail, not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocked for this serving thread only: a write to a closed peer returns an error instead.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_ptr<SSL_CTX, Freer> context(SSL_CTX_new(TLS_server_method()));
    if (!context) return;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    // No tickets after the handshake: the ones that count come after answers.
    SSL_CTX_set_num_tickets(context.get(), 0);
    if (SSL_CTX_use_certificate_chain_file(context.get(), leaf_.certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), leaf_.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    std::unique_ptr<SSL, Freer> owned(SSL_new(context.get()));
    SSL* ssl = owned.get();
    const int fd = connection.nativeHandle();
    SSL_set_fd(ssl, fd);
    // A failed handshake ends the connection; the OpenSSL error queue is cleared so it does not
    // reach later calls on this thread.
    if (SSL_accept(ssl) != 1) return ERR_clear_error();

    std::string pending;
    for (int served = 0;; ++served) {
        std::size_t end;
        char buffer[4096];
        // Reads until a blank line ends a head; bytes past it stay in `pending` for the next
        // request, and bodies are not read.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return ERR_clear_error();
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string request = pending.substr(0, end + 4);
        pending.erase(0, end + 4);

        // The answer and what follows it go into memory first, then onto
        // the socket in one write: the client receives them together.
        BIO* held = BIO_new(BIO_s_mem());
        BIO* socket = SSL_get_wbio(ssl);
        // SSL_set0_wbio releases the BIO it replaces; this extra reference keeps the socket BIO
        // alive to put back.
        BIO_up_ref(socket);
        SSL_set0_wbio(ssl, held);
        const std::string own = answerWith(ownAnswer(pathOf(request)));
        SSL_write(ssl, own.data(), static_cast<int>(own.size()));
        // SSL_do_handshake flushes the pending record into the memory BIO.
        const bool ticket = SSL_new_session_ticket(ssl) == 1 && SSL_do_handshake(ssl) == 1;
        const bool keyUpdate =
            SSL_key_update(ssl, served % 2 == 0 ? SSL_KEY_UPDATE_NOT_REQUESTED : SSL_KEY_UPDATE_REQUESTED) == 1 &&
            SSL_do_handshake(ssl) == 1;
        if (forgeAfterFirst_ && connection.index() == 0 && served == 0) {
            const std::string forged = answerWith(kForgedBody);
            SSL_write(ssl, forged.data(), static_cast<int>(forged.size()));
        }
        char* bytes = nullptr;
        const long length = BIO_get_mem_data(held, &bytes);
        std::string records(bytes, static_cast<std::size_t>(length));
        SSL_set0_wbio(ssl, socket);  // frees the memory BIO
        if (ticket && keyUpdate) ++answersWithRecords_;
        std::string_view rest = records;
        while (!rest.empty()) {
            // The records are already encrypted, so they go straight onto the descriptor; a
            // partial write is continued from where it stopped.
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n <= 0) return ERR_clear_error();
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
}

}  // namespace clipora::test
