#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>
#include <boost/system/error_code.hpp>

#include "platform/cfnetwork/TLSIdentity.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace clipora::platform {

// What the client learnt about a server's certificate during a handshake:
// the chain the server sent (leaf first, DER) and OpenSSL's verdict on the
// chain and on the host name, whether or not the connection enforced it.
struct TLSPeerTrust {
    std::string host;
    std::vector<Data> certificateChain;
    long verifyResult = -1;         // X509_V_OK (0) when chain and name are trusted
    std::string verifyDescription;  // OpenSSL's text for verifyResult
    // Put again for a connection an earlier exchange opened (no handshake
    // just happened).
    bool reusedConnection = false;

    bool trusted() const { return verifyResult == 0; }
    // The error the core reports when it refuses this peer.
    Error error() const;
};

// Trust policy for every TLS connection the HTTP core makes. Certificates are
// verified against the system store plus one extra CA file (extraCAFile()).
// Every function is safe from any thread.
// There is deliberately no process-wide switch that turns verification off:
// only a single connection may be made without it.
class TLSTrust {
public:
    TLSTrust() = delete;

    static constexpr const char* kExtraCAFileVariable = "CLIPORA_CA_FILE";

    // The extra CA file that contexts configured from now on load: the one
    // $CLIPORA_CA_FILE named when the process started, until
    // setExtraCAFile() names another (std::nullopt or empty: none). Safe from
    // any thread: I/O threads configure contexts while a test or the device
    // program changes the file, which the environment could not allow.
    static std::optional<std::string> extraCAFile();
    // Answers the file named before.
    static std::optional<std::string> setExtraCAFile(std::optional<std::string> path);

    // A client context for the trust in force and `identity` (null: none):
    // TLS 1.2 and later, with renegotiation refused (the trust is judged on
    // the first handshake's certificate, and a server must not swap it for
    // another afterwards). One reference, which the caller owns; null (and
    // the reason) when the identity does not fit. The anchors (the system
    // store, its bundle and its hashed folders ($SSL_CERT_DIR or the
    // default, as the process started), plus the extra CA file) are read
    // once for each state of those files and folders, judged by their
    // identity (device, inode, size, modification time: a CA linked into a
    // folder or removed from it counts from the next connection), and
    // shared by every context made while it lasts: a connection costs no
    // reading or parsing of them. A missing or unreadable CA file is only
    // logged.
    static SSL_CTX* clientContext(const std::shared_ptr<TLSIdentity>& identity, std::string* problem);

    // Per connection: SNI with the URL host (not for address literals) and
    // host-name matching against the certificate's subject alternative
    // names only (a name in the subject's CN alone does not count). With `enforce` a failed check fails the handshake;
    // without it the handshake completes and peerTrust() tells the verdict.
    // `sessionKey` names everything besides the context that a session may
    // be resumed under (host, port, route, trust settings): the session last
    // made under it with the same context is offered, and those the server
    // issues are kept under it. Empty: none offered or kept.
    static void configureSession(SSL* ssl, const std::string& host, bool enforce, const std::string& sessionKey);

    // After a handshake that completed: a resumed session's chain (the one
    // its first handshake showed) is verified again against the trust in
    // force and the host, now, as a full handshake would be. The error when
    // it fails and `ssl` enforces trust; the verdict is peerTrust()'s
    // either way.
    static std::optional<Error> checkResumedSession(SSL* ssl);
    // The session of `ssl` is not offered again (its handshake failed, or
    // its server was refused).
    static void forgetSession(SSL* ssl);

    // The chain the server showed (for a resumed session, the one its first
    // handshake showed) and the verdict on it.
    static TLSPeerTrust peerTrust(SSL* ssl, const std::string& host);

    // The error for a failed handshake, in the OSStatus TLS range.
    static Error handshakeError(SSL* ssl, const boost::system::error_code& ec);
    // The error for a TLS failure on an established connection (an alert,
    // a refused renegotiation), in the same range.
    static Error sessionError(SSL* ssl, const boost::system::error_code& ec);
    static Error verifyError(long verifyResult);
};

}  // namespace clipora::platform
