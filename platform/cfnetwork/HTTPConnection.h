#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/cfnetwork/HTTPTransaction.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace clipora::platform {

class HTTPClientCore;

// The TCP socket under a TLS stream, telling its owner of every raw read.
// A record that crosses a slow link arrives a few bytes at a time, and none
// of its bytes can be handed on before the whole record is in: the socket's
// own reads are the only sign that the transfer is alive meanwhile. The
// owner also counts the bytes: what the TLS layer took off the socket and
// has not yet read is hidden from the socket and the parser alike.
class WatchedSocket {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;

    WatchedSocket(boost::asio::ip::tcp::socket socket, std::function<void(std::size_t)> onBytes)
        : socket_(std::move(socket)), onBytes_(std::move(onBytes)) {}

    executor_type get_executor() { return socket_.get_executor(); }
    lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }
    boost::asio::ip::tcp::socket& socket() { return socket_; }

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        // A copy of the callback: the handler may run after this object is
        // gone (an aborted read), and then reports no bytes.
        socket_.async_read_some(buffers, [onBytes = onBytes_, handler = std::forward<Handler>(handler)](
                                             const boost::system::error_code& ec, std::size_t n) mutable {
            if (n > 0 && onBytes) onBytes(n);
            handler(ec, n);
        });
    }
    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        socket_.async_write_some(buffers, std::forward<Handler>(handler));
    }
    // Synchronous forms, for a TLS session that takes in what an idle
    // connection holds (on a socket made non-blocking for it).
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        const std::size_t n = socket_.read_some(buffers, ec);
        if (n > 0 && onBytes_) onBytes_(n);
        return n;
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        return socket_.write_some(buffers, ec);
    }

private:
    boost::asio::ip::tcp::socket socket_;
    std::function<void(std::size_t)> onBytes_;
};

// What the core prepared for one exchange: the request head as it goes on
// the wire and what follows it.
struct HTTPExchangePlan {
    std::string head;
    Data body;                 // in-memory body
    bool streamed = false;     // body pulled from the transaction
    bool chunked = false;      // streamed body framed in chunks
    std::optional<std::uint64_t> declaredLength;  // a streamed body's Content-Length
    bool headRequest = false;  // the response has no body
    bool secure = false;
    std::string host;  // the URL's host: SNI, certificate name, CONNECT target
    std::uint16_t port = 0;
    // What a TLS session of this exchange's server may be resumed under:
    // host, port, route and trust settings (the trust store and the client
    // identity part the sessions by context).
    std::string tlsSessionKey;
    std::optional<std::string> proxyAuthorization;  // goes on the CONNECT only
    bool signsIn = false;  // carries NTLM or Negotiate credentials, to the server or the proxy
    HTTPProxy proxy;                                // the way to the server
};

// One way a transaction can go: its plan and the key of the connections
// that may carry it.
struct HTTPRoute {
    std::string key;
    HTTPExchangePlan plan;
};

// A Beast body that hands every decoded body byte to a callback, so the
// bytes land straight in the transaction's bounded buffer.
struct HTTPSinkBody {
    struct value_type {
        std::function<void(const char*, std::size_t)> sink;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec);
        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

template <class ConstBufferSequence>
std::size_t HTTPSinkBody::reader::put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
    ec = {};
    std::size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::const_buffer b = *it;
        if (body_.sink) body_.sink(static_cast<const char*>(b.data()), b.size());
        total += b.size();
    }
    return total;
}

// One TCP (and maybe TLS, maybe proxied) connection of the core, carrying one
// exchange at a time. Lives on the I/O thread: every member function is
// called there.
class HTTPConnection : public std::enable_shared_from_this<HTTPConnection> {
public:
    static constexpr std::size_t kHeaderLimit = 64 * 1024;
    static constexpr std::size_t kFieldLimit = 100;
    static constexpr std::size_t kRawReadSize = 256 * 1024;
    // How long a route (a proxy, or DIRECT) with others after it may take to
    // answer before the next is tried: at most this, and no more than its
    // share of the time-out, split among it and the routes still left.
    static constexpr double kRouteAnswerLimit = 5;

    HTTPConnection(std::weak_ptr<HTTPClientCore> core, boost::asio::io_context& io, std::string key,
                   std::uint64_t serial);
    ~HTTPConnection();
    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;

    const std::string& key() const { return key_; }
    std::uint64_t serial() const { return serial_; }
    std::uint64_t lastTransaction() const { return lastTransaction_; }
    // Where the core keeps this connection among those carrying an
    // exchange (kNotBusy when it is not there): I/O thread only.
    static constexpr std::size_t kNotBusy = static_cast<std::size_t>(-1);
    std::size_t busySlot = kNotBusy;

    // An idle connection that can carry another exchange: open, and the
    // server has neither closed it nor sent anything unasked.
    bool isUsable();
    // Whether a transaction speaking for `account` may ride this
    // connection: any, unless a connection-bound scheme signed it in for
    // another.
    bool serves(const std::string& account) const { return !signedInAccount_ || *signedInAccount_ == account; }
    // The server's trust as its trust handler was shown it after the
    // handshake (nothing when none was asked), and the judge that last
    // accepted it. Set on the I/O thread while an exchange runs; read by
    // the core's pool while the connection is idle.
    const std::optional<TLSPeerTrust>& peerTrust() const { return peerTrust_; }
    std::uint64_t trustAcceptedBy() const { return trustAcceptedBy_; }

    void begin(const std::shared_ptr<HTTPTransaction>& transaction, HTTPExchangePlan plan);
    // A connection whose answer is in while the last bytes of its request
    // are still on their way (answered early) can carry `transaction` next:
    // it begins as soon as they are written, or goes to the core again when
    // the connection cannot be kept.
    bool canTakeNext(const HTTPTransaction& transaction) const;
    void takeNext(const std::shared_ptr<HTTPTransaction>& transaction, HTTPExchangePlan plan);
    void resumeReading();
    void sendBody();
    // Ends the exchange of that transaction: with an error it fails,
    // without one it was cancelled and reports nothing. An exchange whose
    // answer was delivered and whose rest of the request is all in hand
    // still sends it (the connection then stays fit for another request);
    // with `closeWhenIdle`, unless a next transaction waits for it, it is
    // closed rather than pooled afterwards.
    void abortTransaction(std::uint64_t transaction, std::optional<Error> error, bool closeWhenIdle = false);
    void startIdleLifetime(double seconds);
    void close();

private:
    enum class State { Fresh, Connecting, Ready, Busy, Closed };
    using Parser = boost::beast::http::response_parser<HTTPSinkBody>;
    using TLSStream = boost::asio::ssl::stream<WatchedSocket>;

    template <class F>
    void withStream(F&& f) {
        if (tls_)
            f(*tls_);
        else
            f(socket_);
    }
    boost::asio::ip::tcp::socket& lowestLayer() { return tls_ ? tls_->next_layer().socket() : socket_; }

    void connect();
    // The connection could not be made: the transaction goes on by its next
    // route, or fails with `error` when none is left.
    void connectFailed(const Error& error);
    void onConnected();
    // The route answered (connected, or the proxy replied): its own
    // deadline no longer runs.
    void routeAnswered();
    void socksGreeting();
    void sendConnect();
    void startTLS();
    // Puts the server's trust to the transaction's handler, if it has one,
    // then sends the request.
    void judgeTrust();
    void ready();
    void sendHead();
    void writeBodyBytes(std::string framed, std::size_t payload);
    // The last byte of the request went to the kernel.
    void requestWritten();
    void markSentWhole();
    // The request's last bytes are handed to the socket and their write has
    // not completed yet.
    bool lastRequestBytesInFlight() const;
    void newParser();
    void readResponse();
    bool startRawBody();
    void readRawBody();
    void onRead(const boost::beast::error_code& ec);
    // `proxyChallenge`: the head is a proxy's 407 to our CONNECT.
    bool takeHead(bool proxyChallenge = false);
    void finishExchange();
    // Answered early, with every byte of the request still to write in hand.
    bool finishingRequest() const;
    // The streamed body handed over does not match its "Content-Length".
    void bodyLengthMismatch(bool longer);
    // The connection is done with its transaction: pooled when `reusable`,
    // closed otherwise.
    void leaveExchange(bool reusable);
    void failExchange(const Error& error);
    // Both note a reused connection that ended before any response byte.
    Error readError(const boost::beast::error_code& ec);
    Error writeError(const boost::beast::error_code& ec);
    // A TLS connection that ended without close_notify inside a body framed
    // by the end of the connection.
    Error truncatedError() const;
    void touch();
    // One timer serves the exchange's inactivity limit and the idle
    // lifetime. It is moved only when something must happen sooner than it
    // is set for, and looks at the state when it strikes; so a connection
    // that serves one request after another does not set it for each.
    void armTimerBy(std::chrono::steady_clock::time_point when);
    void onTimer();
    bool current(std::uint64_t generation) const { return generation == generation_ && tx_ != nullptr; }
    // Bytes received past the end of the last response: in the parser's
    // buffer, in the TLS layer (decrypted or not) or on the socket. The TLS
    // session first takes in, without waiting, what it holds and what
    // arrived: records of its own (a session ticket, a key update) leave
    // the connection usable; application data, a closure or a record not
    // yet whole do not.
    bool holdsUnreadBytes();

    std::weak_ptr<HTTPClientCore> core_;
    boost::asio::io_context& io_;
    const std::string key_;
    const std::uint64_t serial_;
    State state_ = State::Fresh;
    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<boost::asio::ssl::context> tlsContext_;
    std::unique_ptr<TLSStream> tls_;
    std::uint64_t tlsBytesReceived_ = 0;  // raw bytes the TLS layer took off the socket
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer routeTimer_;
    bool routePending_ = false;  // the route's own deadline runs
    // The exchange's inactivity limit (none when it has no time-out), and
    // the end of the idle lifetime while pooled (`pooledIdle_`).
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::chrono::steady_clock::time_point idleUntil_;
    bool pooledIdle_ = false;
    std::chrono::steady_clock::time_point armedFor_;
    bool timerArmed_ = false;
    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;

    std::shared_ptr<HTTPTransaction> tx_;
    HTTPExchangePlan plan_;
    std::uint64_t generation_ = 0;
    std::uint64_t served_ = 0;  // exchanges completed on this connection
    std::uint64_t lastTransaction_ = 0;
    bool reusedForThis_ = false;
    std::optional<std::string> signedInAccount_;
    std::uint64_t trustAcceptedBy_ = 0;  // the judge whose handler last accepted the server
    std::optional<TLSPeerTrust> peerTrust_;  // taken once: renegotiation is refused
    bool reading_ = false;
    bool headDelivered_ = false;
    bool gotResponseBytes_ = false;
    bool bodyBecameReadable_ = false;  // news for the reader since the last notification
    bool overflow_ = false;
    bool rawBody_ = false;                       // the body bypasses the parser
    std::optional<std::uint64_t> rawRemaining_;  // for a body with a length
    bool bodySent_ = false;
    bool writing_ = false;
    bool requestSentWhole_ = false;   // the last request byte went to the kernel
    std::uint64_t streamedHanded_ = 0;   // streamed body bytes handed to the socket
    std::uint64_t streamedWritten_ = 0;  // ... and written
    bool sendFailed_ = false;         // a write failed after the answer began
    bool answeredEarly_ = false;      // answered whole before the request was: still sending
    bool lostBeforeAnswer_ = false;   // reused, and ended before any response byte
    bool connectPhase_ = false;
    bool refusedConnect_ = false;
    std::size_t bodyOffset_ = 0;
    std::vector<std::uint8_t> scratch_;

    // Answered early: its caller let go of it, so it is closed, not pooled,
    // once the request is written.
    bool closeWhenDone_ = false;
    // Answered early: the transaction that begins once the request is
    // written.
    struct Waiting {
        std::shared_ptr<HTTPTransaction> transaction;
        HTTPExchangePlan plan;
    };
    std::optional<Waiting> next_;
};

}  // namespace clipora::platform
