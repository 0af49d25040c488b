#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cfnetwork/HTTPMessage.h"
#include "platform/cfnetwork/HTTPTransactionObserver.h"
#include "platform/cfnetwork/TLSIdentity.h"
#include "platform/cfnetwork/TLSTrust.h"
#include "platform/foundation/Error.h"

namespace clipora::platform {

class HTTPClientCore;
class HTTPConnection;
struct HTTPRoute;

// The proxy one transaction goes through. An HTTP proxy carries plain-http
// requests in absolute form and tunnels https requests with CONNECT; a SOCKS
// proxy is SOCKS5 without authentication.
struct HTTPProxy {
    enum class Type { None, HTTP, SOCKS };
    Type type = Type::None;
    std::string host;
    std::uint16_t port = 0;

    bool isNone() const { return type == Type::None || host.empty() || port == 0; }
    friend bool operator==(const HTTPProxy& a, const HTTPProxy& b) = default;
};

// How one transaction is carried. Connections are shared only between
// transactions whose scheme, host, port, proxy, certificate validation,
// client identity and connection group are all equal.
struct HTTPTransactionOptions {
    // False: neither the chain nor the host name is checked.
    bool validatesCertificateChain = true;
    std::shared_ptr<TLSIdentity> clientIdentity;
    HTTPProxy proxy;
    // Where to go, in order, when no connection can be made through `proxy`
    // (or straight to the server, when it is none): name resolution or TCP
    // connect failed, or the route did not answer in time (a route with
    // others after it gets HTTPConnection::kRouteAnswerLimit seconds at
    // most, and no more than its share of the caller's time-out, split
    // among it and the routes left; answering is connecting, for a proxy
    // that tunnels or speaks SOCKS replying too). A None entry is a direct connection. A proxy that
    // answers at all, with whatever status, carries the transaction; when
    // every entry fails, the error is that of the last one.
    // "Proxy-Authorization" goes to `proxy` alone: the caller's credentials
    // were given for that proxy, never for the others of the list (nor for
    // the server of a direct connection).
    std::vector<HTTPProxy> fallbackProxies;
    // False: a connection of its own, closed after the response.
    bool persistentConnection = true;
    // Extra text in the sharing key; the read stream puts its custom
    // properties (the request engine's connection number) here.
    std::string connectionGroup;
    // Whom the request speaks for (its credentials, as the caller names
    // them; empty: none). A connection that carried credentials of a scheme
    // that signs in the connection rather than the request (NTLM,
    // Negotiate) serves only transactions with the same account from then
    // on: never one with other credentials or none.
    std::string connectionAccount;
    // Seconds without any progress (connect, handshake, bytes sent or
    // received) after which the transaction fails with POSIX 60; 0 = never.
    double inactivityTimeout = 0;
    // The time-out of a caller that keeps time itself (and leaves
    // inactivityTimeout at 0), for the routes' shares of it; 0 = none known.
    double callerTimeout = 0;
    // The request body is pulled from the caller (appendBody/finishBody)
    // instead of the message's in-memory body. Without a "Content-Length"
    // field an HTTP/1.1 body is sent chunked.
    bool streamedBody = false;
    // When set, the server's certificate is not enforced during the
    // handshake; instead this runs on the I/O thread after the handshake and
    // before any request byte is sent, and the request goes ahead only if
    // `answer(true)` is called (from any thread, now or later). Asked again
    // before a request goes out on a reused connection, unless the handler
    // that accepted the connection had the same `serverTrustJudge`.
    std::function<void(const TLSPeerTrust& trust, std::function<void(bool proceed)> answer)> serverTrustHandler;
    // Who answers serverTrustHandler (one URL connection, say), so that its
    // own later exchanges on a connection it accepted are not asked again;
    // 0: asked on every exchange.
    std::uint64_t serverTrustJudge = 0;
    // The pooled connection (by serial) whose server serverTrustJudge
    // accepted before the transaction started, on the trust that
    // HTTPClientCore::idleServerTrust() showed it: not asked again there.
    std::uint64_t trustAcceptedOn = 0;
    // Never a pooled connection: a new one, pooled afterwards as any other
    // (the second attempt of a request whose pooled connection was lost).
    bool newConnection = false;
};

// One request and its response on the HTTP core: made by
// HTTPClientCore::start(), driven by the core's I/O thread, and read by the
// caller from any thread. See HTTPClientCore.h for the whole picture.
class HTTPTransaction : public std::enable_shared_from_this<HTTPTransaction> {
public:
    // Body bytes buffered before the core stops reading the socket (TCP flow
    // control then throttles the peer), and the level at which it resumes.
    static constexpr std::size_t kReceiveHighWater = 256 * 1024;
    static constexpr std::size_t kReceiveLowWater = 128 * 1024;
    // Streamed request body queued before wantsBody() says no.
    static constexpr std::size_t kSendHighWater = 128 * 1024;
    // An in-memory body of at most this size goes out in the same write as
    // the request head: one segment (one TLS record), and no moment at
    // which the server has the head while the body is still to be written.
    static constexpr std::size_t kInlineBodyLimit = 64 * 1024;
    // The receive buffer: a ring with room for the high-water mark plus
    // the largest single read, at most. It starts small and doubles as a
    // read needs more room, so that a small answer costs no half-megabyte
    // allocation (nor its zeroing and page faults).
    static constexpr std::size_t kReceiveCapacity = 2 * kReceiveHighWater;
    static constexpr std::size_t kInitialReceiveCapacity = 16 * 1024;

    ~HTTPTransaction();
    HTTPTransaction(const HTTPTransaction&) = delete;
    HTTPTransaction& operator=(const HTTPTransaction&) = delete;

    std::uint64_t identifier() const { return identifier_; }
    const HTTPTransactionOptions& options() const { return options_; }
    std::shared_ptr<HTTPMessage> request() const { return request_; }

    // --- Response (any thread) ---
    // The final response head (1xx heads are swallowed), or null until it
    // is complete. For an https request through a proxy that answered the
    // CONNECT with 407, the proxy's challenge (see isProxyChallenge()).
    std::shared_ptr<HTTPMessage> response() const;
    // The response is a proxy's 407 to the CONNECT of an https request, not
    // the server's answer: it comes without its body, and nothing in it
    // (cookies, Location) belongs to the server. Any other refusal of the
    // CONNECT fails the transaction (network domain -1013) instead.
    bool isProxyChallenge() const;
    // Body bytes buffered and not yet read.
    std::size_t bytesAvailable() const;
    // Copies up to `max` buffered body bytes (transfer coding removed,
    // content coding untouched). Returns the count, 0 when nothing is
    // buffered (check atEnd()/error()), or -1 when the transaction failed and
    // every byte received before the failure has been read.
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t max);
    // The whole response arrived (it may still have unread bytes).
    bool isComplete() const;
    // Complete and every body byte read.
    bool atEnd() const;
    std::optional<Error> error() const;
    bool isCancelled() const;

    // --- Request body (streamedBody only; any thread) ---
    // Request-body bytes accepted by the kernel socket; headers excluded,
    // monotonic.
    std::uint64_t requestBodyBytesWritten() const { return bodyBytesWritten_.load(); }
    // When the exchange last moved on the wire (connected, sent, or received
    // bytes, also bytes of a TLS record that cannot be read before it is
    // whole), as seconds since the reference date of the platform's clock;
    // 0 before it started. Its own inactivity time-out restarts at each.
    double lastWireActivity() const { return lastWireActivity_.load(); }
    // True while the core has room for more body and the body is not
    // finished (after the answer only while wantsRestOfBody()).
    bool wantsBody() const;
    void appendBody(const std::uint8_t* bytes, std::size_t length);
    void finishBody();
    // The body source failed: the transaction fails with `error`. After the
    // answer (wantsRestOfBody()) the answer stands and the connection,
    // left inside the request, is closed.
    void failBody(const Error& error);
    // The answer came whole before the body did (a server may answer on
    // the head: 401, 413, a redirect) and allows the connection to stay:
    // the connection waits for the rest of the body, to end at a message
    // boundary fit for the next request. The caller hands it over as before
    // and finishes it, or gives it up with failBody(); releasing the
    // transaction before either closes the connection.
    bool wantsRestOfBody() const;

    // --- Ending (any thread) ---
    // Stops the transaction; no further change is reported. A connection
    // that was mid-exchange is closed. One whose exchange ended on the I/O
    // thread before the cancel reached it stays pooled: it is at a message
    // boundary, and later transactions of the same key take it.
    void cancel();
    // The caller is done with a transaction (cancelling it when it has not
    // ended). With `closeIdleConnection` the connection it left idle in the
    // pool is closed too, also when its exchange ended only as it was
    // released, unless a later transaction has taken it over meanwhile;
    // otherwise it stays pooled.
    void release(bool closeIdleConnection);

    // --- How far the request got (any thread) ---
    // The whole request, head and body, went to the kernel socket: from then
    // on the server may have read it and acted on it, so a failure leaves
    // its outcome unknown (the core's error then carries
    // Error::kRequestSentKey).
    bool requestWasSentWhole() const;
    // Whether this failed transaction may go once more on a new connection
    // (see HTTPTransactionOptions::newConnection): it went on a connection
    // taken from the pool that ended before any response byte (the server
    // closed it as the request came), and the server cannot have read the
    // request whole, or the caller deems it `repeatable` (a request without
    // a body, GET or HEAD, that changes nothing when it comes twice).
    bool maySendAgainOnNewConnection(bool repeatable) const;

    // --- Diagnostics ---
    // Serial number of the TCP connection that carries the transaction (0
    // before there is one); equal numbers mean a shared connection.
    std::uint64_t connectionSerial() const;
    bool connectionWasReused() const;
    // The entry of options().proxy and options().fallbackProxies that
    // carries the transaction (or was tried last).
    HTTPProxy proxy() const;

private:
    friend class HTTPClientCore;
    friend class HTTPConnection;

    HTTPTransaction(std::shared_ptr<HTTPClientCore> core, std::uint64_t identifier,
                    std::shared_ptr<HTTPMessage> request, HTTPTransactionOptions options,
                    std::weak_ptr<HTTPTransactionObserver> observer);

    // Posts to the I/O thread the end of the exchange this transaction may
    // still have, and with `closeIdleConnection` the closing of the
    // connection it left pooled.
    void stopOnIOThread(bool closeIdleConnection);

    // Called by the connection on the I/O thread.
    void notify();
    void attach(const std::shared_ptr<HTTPConnection>& connection, bool reused, const HTTPProxy& proxy);
    void setResponse(std::shared_ptr<HTTPMessage> response, bool proxyChallenge = false);
    // Appends received body bytes; answers whether the buffer was empty
    // before (the reader then needs news). False also when they do not fit.
    bool appendResponseBody(const char* bytes, std::size_t length);
    // For reading the socket straight into the buffer: a free stretch of
    // at most `max` bytes, then commitReceived() with what was written.
    std::pair<std::uint8_t*, std::size_t> receiveWindow(std::size_t max);
    // Grows the ring (up to kReceiveCapacity) until `length` more bytes
    // fit; false when they cannot.
    bool makeRoom(std::size_t length);
    bool commitReceived(std::size_t length);
    bool shouldPauseReading();
    void complete();
    // `lostReusedConnection`: a connection from the pool ended before any
    // response byte.
    void fail(const Error& error, bool lostReusedConnection = false);
    void noteRequestSentWhole();
    // The answer is complete and the connection waits for the rest of the
    // streamed body (see wantsRestOfBody()).
    void wantRestOfBody();
    // The caller has finished the streamed body (finishBody(), not
    // failBody()).
    bool bodyFinished() const;
    bool isFinished() const;
    // Streamed body for the connection: takes up to `max` queued bytes;
    // `finished` tells that nothing more will come.
    std::vector<std::uint8_t> takeBody(std::size_t max, bool& finished, bool& waiting);
    void addBodyBytesWritten(std::uint64_t count) { bodyBytesWritten_ += count; }
    void noteWireActivity(double now) { lastWireActivity_.store(now); }
    // Streamed body bytes handed over and not yet taken by the connection.
    std::size_t queuedBodySize() const;

    const std::shared_ptr<HTTPClientCore> core_;
    const std::uint64_t identifier_;
    const std::shared_ptr<HTTPMessage> request_;
    const HTTPTransactionOptions options_;
    const std::weak_ptr<HTTPTransactionObserver> observer_;

    mutable std::mutex mutex_;
    std::weak_ptr<HTTPConnection> connection_;
    std::uint64_t connectionSerial_ = 0;
    bool reused_ = false;
    HTTPProxy proxy_;
    // The ways still to try after the current one fails to connect
    // (options_.fallbackProxies prepared); the I/O thread's alone.
    std::vector<HTTPRoute> fallbackRoutes_;
    std::size_t nextRoute_ = 0;
    std::shared_ptr<HTTPMessage> response_;
    bool proxyChallenge_ = false;
    // Single producer (the I/O thread) and single consumer (read()): bytes
    // live in [head_, tail_) (positions counted from the start), and each
    // side copies outside the lock in its own stretch.
    std::mutex readMutex_;
    std::unique_ptr<std::uint8_t[]> ring_;
    std::size_t capacity_ = 0;
    std::uint64_t head_ = 0;
    std::uint64_t tail_ = 0;
    bool readPaused_ = false;
    bool complete_ = false;
    bool cancelled_ = false;
    bool released_ = false;
    std::optional<Error> error_;
    std::deque<std::vector<std::uint8_t>> sendQueue_;
    std::size_t sendQueued_ = 0;
    bool bodyFinished_ = false;
    bool bodyFailed_ = false;  // finished by failBody(): never taken for a whole body
    bool restOfBodyWanted_ = false;
    bool connectionWaitsForBody_ = false;
    bool requestSentWhole_ = false;
    bool lostReusedConnection_ = false;
    std::atomic<std::uint64_t> bodyBytesWritten_{0};
    std::atomic<double> lastWireActivity_{0};
};

}  // namespace clipora::platform
