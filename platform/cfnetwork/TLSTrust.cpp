#include "platform/cfnetwork/TLSTrust.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>

#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/foundation/Log.h"

namespace clipora::platform {

namespace {

bool isAddressLiteral(const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

std::optional<std::string> nonEmpty(std::optional<std::string> path) {
    if (path && path->empty()) return std::nullopt;
    return path;
}

struct ExtraCAFile {
    std::mutex mutex;
    std::optional<std::string> path;
    // The system's bundle and its hashed certificate folders, where OpenSSL
    // finds them.
    std::string systemBundle;
    std::vector<std::string> systemFolders;
};

ExtraCAFile& extraCAFileState() {
    // Never destroyed: detached I/O threads may still configure a context
    // while the process exits.
    static ExtraCAFile* state = [] {
        auto* made = new ExtraCAFile;
        if (const char* file = std::getenv(TLSTrust::kExtraCAFileVariable)) made->path = nonEmpty(file);
        const char* bundle = std::getenv(X509_get_default_cert_file_env());
        made->systemBundle = bundle ? bundle : X509_get_default_cert_file();
        // A list of folders, as OpenSSL reads it.
        const char* folders = std::getenv(X509_get_default_cert_dir_env());
        std::string_view rest = folders ? folders : X509_get_default_cert_dir();
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find(':'), rest.size());
            if (end > 0) made->systemFolders.emplace_back(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        return made;
    }();
    return *state;
}

// The environment is read during start-up, before any thread runs that
// could change it.
[[maybe_unused]] const bool kExtraCAFileRead = (extraCAFileState(), true);

// What tells one state of a trust file from another without reading it. For
// a hashed folder, whose CAs OpenSSL reads as connections need them and then
// keeps, the modification time tells that a link was added or removed.
std::string fileIdentity(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return path + ":absent";
    return path + ':' + std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) + ':' +
           std::to_string(status.st_size) + ':' + std::to_string(status.st_mtim.tv_sec) + '.' +
           std::to_string(status.st_mtim.tv_nsec);
}

std::vector<Data> chainOf(STACK_OF(X509) * chain) {
    std::vector<Data> out;
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) out.push_back(TLSIdentity::derOf(sk_X509_value(chain, i)));
    return out;
}

// A session a server issued, with the chain its first handshake showed.
struct KeptSession {
    SSL_SESSION* session = nullptr;
    std::vector<Data> chain;
    std::uint64_t stamp = 0;
};

// A client context: the anchors of one trust configuration, one client
// identity (or none), and the sessions its servers issued, by session key.
struct ClientContext {
    static constexpr std::size_t kSessionLimit = 256;

    SSL_CTX* context = nullptr;
    std::weak_ptr<TLSIdentity> identity;
    std::mutex mutex;
    std::map<std::string, KeptSession> sessions;
    std::uint64_t stamps = 0;

    ClientContext() = default;
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;
    ~ClientContext() {
        for (auto& entry : sessions) SSL_SESSION_free(entry.second.session);
        SSL_CTX_free(context);
    }

    // Under `mutex`.
    void keep(const std::string& key, SSL_SESSION* session, std::vector<Data> chain) {
        auto found = sessions.find(key);
        if (found == sessions.end() && sessions.size() >= kSessionLimit) {
            auto oldest = sessions.begin();
            for (auto it = sessions.begin(); it != sessions.end(); ++it)
                if (it->second.stamp < oldest->second.stamp) oldest = it;
            SSL_SESSION_free(oldest->second.session);
            sessions.erase(oldest);
        }
        KeptSession& kept = sessions[key];
        SSL_SESSION_free(kept.session);
        kept = {session, std::move(chain), ++stamps};
    }
    void forget(const std::string& key) {
        auto found = sessions.find(key);
        if (found == sessions.end()) return;
        SSL_SESSION_free(found->second.session);
        sessions.erase(found);
    }
};

// What a connection's SSL carries: where its sessions are kept, and the
// chain of the session it was offered.
struct SessionSlot {
    std::weak_ptr<ClientContext> owner;
    std::string key;
    std::vector<Data> offeredChain;
};

void freeSlot(void*, void* slot, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<SessionSlot*>(slot); }

int slotIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeSlot);
    return index;
}

SessionSlot* slotOf(const SSL* ssl) { return static_cast<SessionSlot*>(SSL_get_ex_data(ssl, slotIndex())); }

// OpenSSL hands over every session the server issues (with TLS 1.3 after
// the handshake, as the first records read): kept under the connection's
// key, it replaces the one before.
int keepSession(SSL* ssl, SSL_SESSION* session) {
    SessionSlot* slot = slotOf(ssl);
    if (!slot || slot->key.empty()) return 0;
    auto owner = slot->owner.lock();
    if (!owner) return 0;
    std::vector<Data> chain = chainOf(SSL_get_peer_cert_chain(ssl));
    if (chain.empty() && SSL_session_reused(ssl)) chain = slot->offeredChain;
    if (chain.empty()) return 0;
    // A copy: OpenSSL marks the connection's own session unfit for
    // resumption when the connection is closed without a closure alert,
    // which is how this client closes one it is done with.
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (!copy) return 0;
    std::lock_guard lock(owner->mutex);
    owner->keep(slot->key, copy, std::move(chain));
    return 0;  // OpenSSL lets go of its own reference
}

// The trust configuration in force: the anchors, read once for each state
// of the files they come from, and the contexts made on them.
struct Trust {
    std::mutex mutex;
    std::string configuration;
    X509_STORE* store = nullptr;
    std::map<std::uint64_t, std::shared_ptr<ClientContext>> contexts;  // by identity serial; 0: none
};

Trust& trustState() {
    static Trust* state = new Trust;  // never destroyed, as above
    return *state;
}

X509_STORE* loadStore(const std::optional<std::string>& extraFile) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    X509_STORE_set_default_paths(store);
    if (extraFile && X509_STORE_load_locations(store, extraFile->c_str(), nullptr) != 1)
        Log::write("TLS: cannot load the CA file " + *extraFile);
    ERR_clear_error();
    return store;
}

std::shared_ptr<ClientContext> makeContext(X509_STORE* store, const std::shared_ptr<TLSIdentity>& identity,
                                           std::string* problem) {
    auto made = std::make_shared<ClientContext>();
    made->context = SSL_CTX_new(TLS_client_method());
    if (!made->context) {
        ERR_clear_error();
        if (problem) *problem = "No TLS context could be made";
        return nullptr;
    }
    SSL_CTX* context = made->context;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set1_cert_store(context, store);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, &keepSession);
    if (identity) {
        made->identity = identity;
        if (SSL_CTX_use_certificate(context, identity->certificate()) != 1 ||
            SSL_CTX_use_PrivateKey(context, identity->privateKey()) != 1 || SSL_CTX_check_private_key(context) != 1) {
            ERR_clear_error();
            if (problem) *problem = "The client certificate does not match its key";
            return nullptr;
        }
        for (X509* extra : identity->chain()) {
            X509_up_ref(extra);
            if (SSL_CTX_add_extra_chain_cert(context, extra) != 1) X509_free(extra);
        }
    }
    return made;
}

// The chain a resumed session's first handshake showed, verified as the
// handshake verifies one: against the anchors in force, for the host and
// purpose the connection names, now.
long verifyAgain(SSL* ssl, const std::vector<Data>& chain) {
    if (chain.empty()) return X509_V_ERR_UNSPECIFIED;
    STACK_OF(X509)* certificates = sk_X509_new_null();
    for (const Data& der : chain) {
        const unsigned char* p = der.data();
        if (X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
            if (!sk_X509_push(certificates, certificate)) X509_free(certificate);
        }
    }
    long result = X509_V_ERR_UNSPECIFIED;
    X509_STORE_CTX* verifying = X509_STORE_CTX_new();
    if (verifying && sk_X509_num(certificates) > 0 &&
        X509_STORE_CTX_init(verifying, SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl)), sk_X509_value(certificates, 0),
                            certificates) == 1) {
        X509_STORE_CTX_set_default(verifying, "ssl_server");
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(verifying);
        X509_VERIFY_PARAM_set1(param, SSL_get0_param(ssl));
        X509_VERIFY_PARAM_set_auth_level(param, SSL_get_security_level(ssl));
        result = X509_verify_cert(verifying) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(verifying);
    }
    X509_STORE_CTX_free(verifying);
    sk_X509_pop_free(certificates, X509_free);
    ERR_clear_error();
    return result;
}

}  // namespace

Error TLSPeerTrust::error() const { return TLSTrust::verifyError(verifyResult); }

std::optional<std::string> TLSTrust::extraCAFile() {
    auto& state = extraCAFileState();
    std::lock_guard lock(state.mutex);
    return state.path;
}

std::optional<std::string> TLSTrust::setExtraCAFile(std::optional<std::string> path) {
    auto& state = extraCAFileState();
    std::lock_guard lock(state.mutex);
    return std::exchange(state.path, nonEmpty(std::move(path)));
}

SSL_CTX* TLSTrust::clientContext(const std::shared_ptr<TLSIdentity>& identity, std::string* problem) {
    auto& files = extraCAFileState();
    std::optional<std::string> extraFile;
    {
        std::lock_guard lock(files.mutex);
        extraFile = files.path;
    }
    // The files and folders are looked at before they are read: one that
    // changes while it is read is read again for the next connection. (The
    // system's places are fixed at start-up.)
    std::string configuration = fileIdentity(files.systemBundle);
    for (const std::string& folder : files.systemFolders) configuration += '|' + fileIdentity(folder);
    if (extraFile) configuration += '|' + fileIdentity(*extraFile);
    auto& trust = trustState();
    std::lock_guard lock(trust.mutex);
    if (!trust.store || configuration != trust.configuration) {
        X509_STORE* store = loadStore(extraFile);
        if (!store) {
            if (problem) *problem = "The trust store could not be made";
            return nullptr;
        }
        X509_STORE_free(trust.store);
        trust.store = store;
        trust.configuration = std::move(configuration);
        // Their connections keep them; no new one is made with them.
        trust.contexts.clear();
    }
    for (auto it = trust.contexts.begin(); it != trust.contexts.end();)
        it = it->first != 0 && it->second->identity.expired() ? trust.contexts.erase(it) : std::next(it);
    const std::uint64_t serial = identity ? identity->serial() : 0;
    auto found = trust.contexts.find(serial);
    if (found == trust.contexts.end()) {
        auto made = makeContext(trust.store, identity, problem);
        if (!made) return nullptr;
        found = trust.contexts.emplace(serial, std::move(made)).first;
    }
    SSL_CTX_up_ref(found->second->context);
    return found->second->context;
}

void TLSTrust::configureSession(SSL* ssl, const std::string& host, bool enforce, const std::string& sessionKey) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (isAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param,
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
    SSL_set_verify(ssl, enforce ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    if (sessionKey.empty()) return;
    // The context's record: the contexts of the configuration in force are
    // the only ones that keep sessions.
    std::shared_ptr<ClientContext> owner;
    {
        auto& trust = trustState();
        std::lock_guard lock(trust.mutex);
        for (const auto& entry : trust.contexts) {
            if (entry.second->context == SSL_get_SSL_CTX(ssl)) owner = entry.second;
        }
    }
    if (!owner) return;
    auto* slot = new SessionSlot{owner, sessionKey, {}};
    if (SSL_set_ex_data(ssl, slotIndex(), slot) != 1) {
        delete slot;
        return;
    }
    std::lock_guard lock(owner->mutex);
    auto found = owner->sessions.find(sessionKey);
    if (found == owner->sessions.end()) return;
    SSL_SESSION* session = found->second.session;
    const auto now = static_cast<long>(std::time(nullptr));
    if (!SSL_SESSION_is_resumable(session) || SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session) <= now) {
        owner->forget(sessionKey);
        return;
    }
    // A copy again, so that the end of this connection leaves the kept one
    // fit for the next.
    SSL_SESSION* offered = SSL_SESSION_dup(session);
    if (offered && SSL_set_session(ssl, offered) == 1) slot->offeredChain = found->second.chain;
    SSL_SESSION_free(offered);
}

std::optional<Error> TLSTrust::checkResumedSession(SSL* ssl) {
    if (!SSL_session_reused(ssl)) return std::nullopt;
    const SessionSlot* slot = slotOf(ssl);
    std::vector<Data> chain = chainOf(SSL_get_peer_cert_chain(ssl));
    if (chain.empty() && slot) chain = slot->offeredChain;
    const long result = verifyAgain(ssl, chain);
    SSL_set_verify_result(ssl, result);
    if (result == X509_V_OK) return std::nullopt;
    forgetSession(ssl);
    if (SSL_get_verify_mode(ssl) == SSL_VERIFY_NONE) return std::nullopt;
    return verifyError(result);
}

void TLSTrust::forgetSession(SSL* ssl) {
    const SessionSlot* slot = slotOf(ssl);
    if (!slot) return;
    if (auto owner = slot->owner.lock()) {
        std::lock_guard lock(owner->mutex);
        owner->forget(slot->key);
    }
}

TLSPeerTrust TLSTrust::peerTrust(SSL* ssl, const std::string& host) {
    TLSPeerTrust trust;
    trust.host = host;
    trust.certificateChain = chainOf(SSL_get_peer_cert_chain(ssl));
    if (trust.certificateChain.empty() && SSL_session_reused(ssl)) {
        if (const SessionSlot* slot = slotOf(ssl)) trust.certificateChain = slot->offeredChain;
    }
    trust.verifyResult = trust.certificateChain.empty() ? X509_V_ERR_UNSPECIFIED : SSL_get_verify_result(ssl);
    trust.verifyDescription = X509_verify_cert_error_string(trust.verifyResult);
    return trust;
}

Error TLSTrust::verifyError(long verifyResult) {
    std::string text = X509_verify_cert_error_string(verifyResult);
    switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return HTTPStreamError::tls(HTTPStreamError::kTLSBadCertificate,
                                    "The certificate does not name the host: " + text);
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return HTTPStreamError::tls(HTTPStreamError::kTLSCertificateExpired, "The certificate has expired: " + text);
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return HTTPStreamError::tls(HTTPStreamError::kTLSCertificateNotYetValid,
                                    "The certificate is not yet valid: " + text);
    default:
        return HTTPStreamError::tls(HTTPStreamError::kTLSChainNotTrusted, "The certificate is not trusted: " + text);
    }
}

namespace {

// What a failed exchange says about the peer, alike in the handshake and
// later in the session: a certificate that did not verify, or a fatal alert
// the peer sent (`alertWording` before the library's message). Nothing when
// it says neither.
std::optional<Error> certificateOrAlertError(SSL* ssl, const boost::system::error_code& ec,
                                             const std::string& alertWording) {
    if (ssl) {
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK && SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE) return TLSTrust::verifyError(verify);
    }
    if (ec.category() == boost::asio::error::get_ssl_category()) {
        int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
        if (reason >= SSL_AD_REASON_OFFSET) {
            return HTTPStreamError::tls(HTTPStreamError::kTLSFatalAlert, alertWording + ec.message());
        }
        if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            return HTTPStreamError::tls(HTTPStreamError::kTLSChainNotTrusted, "The certificate is not trusted");
        }
    }
    return std::nullopt;
}

}  // namespace

Error TLSTrust::handshakeError(SSL* ssl, const boost::system::error_code& ec) {
    if (auto error = certificateOrAlertError(ssl, ec, "The server refused the TLS handshake: ")) return *error;
    if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated ||
        ec == boost::asio::error::connection_reset) {
        return HTTPStreamError::tls(HTTPStreamError::kTLSClosedAbort,
                                    "The server closed the connection during the TLS handshake");
    }
    if (ec.category() == boost::asio::error::get_ssl_category()) {
        return HTTPStreamError::tls(HTTPStreamError::kTLSNegotiation, "TLS negotiation failed: " + ec.message());
    }
    return HTTPStreamError::tls(HTTPStreamError::kTLSProtocol, "TLS handshake failed: " + ec.message());
}

Error TLSTrust::sessionError(SSL* ssl, const boost::system::error_code& ec) {
    if (auto error = certificateOrAlertError(ssl, ec, "The server ended the TLS session: ")) return *error;
    return HTTPStreamError::tls(HTTPStreamError::kTLSProtocol, "The TLS session failed: " + ec.message());
}

}  // namespace clipora::platform
