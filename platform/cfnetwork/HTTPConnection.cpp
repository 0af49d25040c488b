#include "platform/cfnetwork/HTTPConnection.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/HostResolver.h"
#include "platform/cfnetwork/TLSTrust.h"
#include "platform/foundation/Date.h"

namespace clipora::platform {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;

namespace {

constexpr std::size_t kWriteChunk = 64 * 1024;

std::string hexSize(std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[n & 0xf]);
        n >>= 4;
    } while (n);
    return out;
}

bool isDroppedConnection(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::error::not_connected || ec == asio::ssl::error::stream_truncated ||
           ec == http::error::end_of_stream;
}

}  // namespace

HTTPConnection::HTTPConnection(std::weak_ptr<HTTPClientCore> core, asio::io_context& io, std::string key,
                               std::uint64_t serial)
    : core_(std::move(core)), io_(io), key_(std::move(key)), serial_(serial), socket_(io), timer_(io), routeTimer_(io),
      buffer_(kHeaderLimit + 8 * 1024) {
    // Beast sizes each socket read by the buffer's spare capacity.
    buffer_.reserve(kHeaderLimit);
}

HTTPConnection::~HTTPConnection() {
    error_code ignored;
    lowestLayer().close(ignored);
}

bool HTTPConnection::isUsable() {
    if (state_ != State::Ready || tx_) return false;
    if (!lowestLayer().is_open()) return false;
    return !holdsUnreadBytes();
}

bool HTTPConnection::holdsUnreadBytes() {
    if (buffer_.size() != 0) return true;
    auto& s = lowestLayer();
    if (!s.is_open()) return false;
    auto onSocket = [&s] {
        char c;
        ssize_t n = ::recv(s.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        // Bytes, or the server's close (0): either way something came.
        return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    };
    if (!tls_) return onSocket();
    // A response is read record by record: whatever came after its end may
    // already sit in the TLS layer, as decrypted bytes of the last record,
    // as a record read in part, or as raw bytes taken off the socket and not
    // yet read by the session (in the memory BIO or in the stream's own
    // input buffer, which only the count of raw bytes received against the
    // session's reads reveals). A server that wrote past its answer must
    // not have the rest taken for the next request's.
    SSL* ssl = tls_->native_handle();
    if (SSL_pending(ssl) > 0) return true;
    auto heldBySession = [&] { return SSL_has_pending(ssl) || BIO_number_read(SSL_get_rbio(ssl)) < tlsBytesReceived_; };
    if (!heldBySession() && !onSocket()) return false;
    // Not while an operation of the stream runs: it owns the session.
    if (reading_ || writing_) return true;
    // Servers send records of the session's own after an answer (TLS 1.3
    // session tickets, key updates): the session reads everything it holds
    // and everything on the socket without waiting, so those are taken in
    // (a requested key update answered) and only what is left is judged.
    // A byte of application data read here is past the answer and ends the
    // connection anyway.
    error_code ec;
    const bool wasNonBlocking = s.non_blocking();
    s.non_blocking(true, ec);
    std::uint8_t byte;
    const std::size_t n = ec ? 0 : tls_->read_some(asio::buffer(&byte, 1), ec);
    error_code ignored;
    s.non_blocking(wasNonBlocking, ignored);
    // Application data, the peer's closure (with or without close_notify)
    // or a failure.
    if (n > 0 || ec != asio::error::would_block) return true;
    // A record that arrived in part may be anything.
    return heldBySession();
}

void HTTPConnection::begin(const std::shared_ptr<HTTPTransaction>& transaction, HTTPExchangePlan plan) {
    pooledIdle_ = false;
    deadline_.reset();
    tx_ = transaction;
    plan_ = std::move(plan);
    ++generation_;
    reusedForThis_ = served_ > 0;
    routePending_ = false;
    headDelivered_ = false;
    gotResponseBytes_ = false;
    bodySent_ = false;
    writing_ = false;
    requestSentWhole_ = false;
    streamedHanded_ = 0;
    streamedWritten_ = 0;
    sendFailed_ = false;
    answeredEarly_ = false;
    closeWhenDone_ = false;
    lostBeforeAnswer_ = false;
    reading_ = false;
    refusedConnect_ = false;
    connectPhase_ = false;
    rawBody_ = false;
    rawRemaining_.reset();
    overflow_ = false;
    bodyOffset_ = 0;
    lastTransaction_ = transaction->identifier();
    if (plan_.signsIn) signedInAccount_ = transaction->options().connectionAccount;
    tx_->attach(shared_from_this(), reusedForThis_, plan_.proxy);
    touch();
    if (state_ == State::Ready) {
        state_ = State::Busy;
        // A judge of the server's trust that did not accept this connection
        // itself is asked before its request goes out: another load's
        // judgement (a delegate that accepts what this one would refuse)
        // does not stand for it.
        const auto& options = tx_->options();
        // Accepted by this judge on its own thread before it started, on
        // the trust this connection showed it.
        if (tls_ && options.serverTrustJudge != 0 && options.trustAcceptedOn == serial_ && peerTrust_)
            trustAcceptedBy_ = options.serverTrustJudge;
        if (tls_ && options.serverTrustHandler &&
            (options.serverTrustJudge == 0 || options.serverTrustJudge != trustAcceptedBy_))
            return judgeTrust();
        sendHead();
    } else {
        connect();
    }
}

// --- Connecting ---

void HTTPConnection::connect() {
    state_ = State::Connecting;
    const auto& proxy = plan_.proxy;
    std::string host = proxy.isNone() ? plan_.host : proxy.host;
    std::uint16_t port = proxy.isNone() ? plan_.port : proxy.port;
    auto self = shared_from_this();
    auto gen = generation_;
    // A proxy that never answers (its SYNs dropped, or connections taken
    // but never replied to) must not use up the whole time-out while other
    // routes wait: it gets a deadline of its own, then the next is tried.
    if (const std::size_t left = tx_->fallbackRoutes_.size() - tx_->nextRoute_; left > 0) {
        routePending_ = true;
        double seconds = kRouteAnswerLimit;
        const auto& options = tx_->options();
        if (const double timeout = options.inactivityTimeout > 0 ? options.inactivityTimeout : options.callerTimeout;
            timeout > 0)
            seconds = std::min(seconds, timeout / static_cast<double>(left + 1));
        routeTimer_.expires_after(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
        routeTimer_.async_wait([self, gen](const error_code& ec) {
            if (ec || !self->current(gen) || !self->routePending_) return;
            self->connectFailed(HTTPStreamError::posix(HTTPStreamError::kTimedOut, "The proxy did not answer in time"));
        });
    }
    HostResolver::resolve(io_, host, port, [self, gen](std::optional<Error> error, HostResolver::Endpoints endpoints) {
        if (!self->current(gen)) return;
        if (error) return self->connectFailed(*error);
        self->touch();
        asio::async_connect(self->socket_, endpoints,
                            [self, gen](const error_code& ec, const asio::ip::tcp::endpoint&) {
                                if (!self->current(gen)) return;
                                if (ec) return self->connectFailed(HTTPStreamError::fromSystem(ec));
                                self->onConnected();
                            });
    });
}

void HTTPConnection::connectFailed(const Error& error) {
    auto core = core_.lock();
    if (!core || !tx_ || tx_->nextRoute_ >= tx_->fallbackRoutes_.size()) return failExchange(error);
    auto tx = std::move(tx_);
    tx_.reset();
    ++generation_;
    Data body = std::move(plan_.body);
    close();
    HTTPRoute& next = tx->fallbackRoutes_[tx->nextRoute_++];
    // An in-memory body is carried once, by the route in use.
    next.plan.body = std::move(body);
    core->dispatch(tx, next.key, std::move(next.plan));
}

void HTTPConnection::routeAnswered() {
    routePending_ = false;
    routeTimer_.cancel();
}

void HTTPConnection::onConnected() {
    touch();
    error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    const auto& proxy = plan_.proxy;
    if (!proxy.isNone() && proxy.type == HTTPProxy::Type::SOCKS) return socksGreeting();
    if (!proxy.isNone() && proxy.type == HTTPProxy::Type::HTTP && plan_.secure) return sendConnect();
    routeAnswered();
    if (plan_.secure) return startTLS();
    ready();
}

void HTTPConnection::socksGreeting() {
    auto self = shared_from_this();
    auto gen = generation_;
    scratch_ = {0x05, 0x01, 0x00};
    asio::async_write(socket_, asio::buffer(scratch_), [self, gen](const error_code& ec, std::size_t) {
        if (!self->current(gen)) return;
        if (ec) return self->failExchange(HTTPStreamError::fromSystem(ec));
        self->scratch_.assign(2, 0);
        asio::async_read(self->socket_, asio::buffer(self->scratch_), [self, gen](const error_code& ec, std::size_t) {
            if (!self->current(gen)) return;
            if (ec) return self->failExchange(HTTPStreamError::fromSystem(ec));
            if (self->scratch_[0] != 0x05) {
                return self->failExchange(HTTPStreamError::network(HTTPStreamError::kSOCKSUnsupportedServerVersion,
                                                                   "The SOCKS proxy does not speak SOCKS5"));
            }
            if (self->scratch_[1] != 0x00) {
                return self->failExchange(HTTPStreamError::network(HTTPStreamError::kSOCKS5NoAcceptableMethod,
                                                                   "The SOCKS proxy wants authentication"));
            }
            // CONNECT to the URL's host by name (or address), so the proxy resolves it.
            std::vector<std::uint8_t> request{0x05, 0x01, 0x00};
            error_code aec;
            auto address = asio::ip::make_address(self->plan_.host, aec);
            if (!aec && address.is_v4()) {
                request.push_back(0x01);
                auto bytes = address.to_v4().to_bytes();
                request.insert(request.end(), bytes.begin(), bytes.end());
            } else if (!aec && address.is_v6()) {
                request.push_back(0x04);
                auto bytes = address.to_v6().to_bytes();
                request.insert(request.end(), bytes.begin(), bytes.end());
            } else {
                if (self->plan_.host.size() > 255) {
                    return self->failExchange(HTTPStreamError::network(HTTPStreamError::kSOCKS5BadResponseAddress,
                                                                       "The host name is too long for SOCKS"));
                }
                request.push_back(0x03);
                request.push_back(static_cast<std::uint8_t>(self->plan_.host.size()));
                request.insert(request.end(), self->plan_.host.begin(), self->plan_.host.end());
            }
            request.push_back(static_cast<std::uint8_t>(self->plan_.port >> 8));
            request.push_back(static_cast<std::uint8_t>(self->plan_.port & 0xff));
            self->scratch_ = std::move(request);
            asio::async_write(
                self->socket_, asio::buffer(self->scratch_), [self, gen](const error_code& ec, std::size_t) {
                    if (!self->current(gen)) return;
                    if (ec) return self->failExchange(HTTPStreamError::fromSystem(ec));
                    self->scratch_.assign(5, 0);  // VER REP RSV ATYP and the first address byte
                    asio::async_read(
                        self->socket_, asio::buffer(self->scratch_), [self, gen](const error_code& ec, std::size_t) {
                            if (!self->current(gen)) return;
                            if (ec) return self->failExchange(HTTPStreamError::fromSystem(ec));
                            auto& r = self->scratch_;
                            if (r[0] != 0x05) {
                                return self->failExchange(
                                    HTTPStreamError::network(HTTPStreamError::kSOCKSUnsupportedServerVersion,
                                                             "The SOCKS proxy answered in another version"));
                            }
                            if (r[1] != 0x00) {
                                switch (r[1]) {
                                case 0x03:
                                    return self->failExchange(
                                        HTTPStreamError::posix(HTTPStreamError::kNetworkUnreachable,
                                                               "The SOCKS proxy cannot reach the network"));
                                case 0x04:
                                    return self->failExchange(HTTPStreamError::posix(
                                        HTTPStreamError::kHostUnreachable, "The SOCKS proxy cannot reach the host"));
                                case 0x05:
                                    return self->failExchange(
                                        HTTPStreamError::posix(HTTPStreamError::kConnectionRefused,
                                                               "The host refused the SOCKS proxy's connection"));
                                default:
                                    return self->failExchange(HTTPStreamError::network(
                                        HTTPStreamError::kProxyConnectionFailure,
                                        "The SOCKS proxy refused the connection (reply " + std::to_string(r[1]) + ")"));
                                }
                            }
                            std::size_t rest;
                            switch (r[3]) {
                            case 0x01: rest = 4 - 1 + 2; break;
                            case 0x04: rest = 16 - 1 + 2; break;
                            case 0x03: rest = static_cast<std::size_t>(r[4]) + 2; break;
                            default:
                                return self->failExchange(HTTPStreamError::network(
                                    HTTPStreamError::kSOCKS5BadResponseAddress, "The SOCKS proxy sent a bad address"));
                            }
                            self->scratch_.assign(rest, 0);
                            asio::async_read(self->socket_, asio::buffer(self->scratch_),
                                             [self, gen](const error_code& ec, std::size_t) {
                                                 if (!self->current(gen)) return;
                                                 if (ec) return self->failExchange(HTTPStreamError::fromSystem(ec));
                                                 self->touch();
                                                 self->routeAnswered();
                                                 if (self->plan_.secure) return self->startTLS();
                                                 self->ready();
                                             });
                        });
                });
        });
    });
}

void HTTPConnection::sendConnect() {
    std::string authority = plan_.host.find(':') != std::string::npos ? "[" + plan_.host + "]" : plan_.host;
    authority += ":" + std::to_string(plan_.port);
    std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (plan_.proxyAuthorization) head += "Proxy-Authorization: " + *plan_.proxyAuthorization + "\r\n";
    head += "\r\n";
    scratch_.assign(head.begin(), head.end());
    connectPhase_ = true;
    auto self = shared_from_this();
    auto gen = generation_;
    asio::async_write(socket_, asio::buffer(scratch_), [self, gen](const error_code& ec, std::size_t) {
        if (!self->current(gen)) return;
        if (ec) return self->failExchange(HTTPStreamError::fromSystem(ec));
        self->touch();
        self->newParser();
        http::async_read_header(
            self->socket_, self->buffer_, *self->parser_, [self, gen](const error_code& ec, std::size_t) {
                if (!self->current(gen)) return;
                self->touch();
                self->routeAnswered();
                if (ec) {
                    if (isDroppedConnection(ec)) {
                        return self->failExchange(
                            HTTPStreamError::network(HTTPStreamError::kHTTPSProxyConnectionFailure,
                                                     "The proxy closed the connection during CONNECT"));
                    }
                    return self->failExchange(self->readError(ec));
                }
                int status = self->parser_->get().result_int();
                if (status >= 200 && status < 300) {
                    if (self->buffer_.size() != 0) {
                        return self->failExchange(
                            HTTPStreamError::network(HTTPStreamError::kHTTPSProxyConnectionFailure,
                                                     "The proxy sent data before the tunnel was open"));
                    }
                    self->connectPhase_ = false;
                    return self->startTLS();
                }
                // Refused. The reply is the proxy's, whoever may have written
                // it on the clear-text leg: nothing of it may pass for the
                // server's answer (a 302 with a cookie for the bank, say).
                // Only its challenge is of use, and only to the proxy.
                if (status != 407) {
                    return self->failExchange(HTTPStreamError::network(
                        HTTPStreamError::kHTTPSProxyConnectionFailure,
                        "The proxy refused the tunnel to " + self->plan_.host + " (status " + std::to_string(status) +
                            ")"));
                }
                // The challenge's head without its body; the connection is
                // not used again.
                self->refusedConnect_ = true;
                self->bodySent_ = true;
                self->state_ = State::Busy;
                if (!self->takeHead(true)) return;
                self->finishExchange();
            });
    });
}

void HTTPConnection::startTLS() {
    const auto& options = tx_->options();
    std::string problem;
    SSL_CTX* context = TLSTrust::clientContext(options.clientIdentity, &problem);
    if (!context) return failExchange(HTTPStreamError::tls(HTTPStreamError::kTLSBadCertificate, problem));
    tlsContext_ = std::make_unique<asio::ssl::context>(context);  // takes the reference
    std::weak_ptr<HTTPConnection> watcher = shared_from_this();
    tls_ = std::make_unique<TLSStream>(WatchedSocket(std::move(socket_),
                                                     [watcher](std::size_t n) {
                                                         auto connection = watcher.lock();
                                                         if (!connection) return;
                                                         connection->tlsBytesReceived_ += n;
                                                         connection->touch();
                                                     }),
                                       *tlsContext_);
    bool enforce = options.validatesCertificateChain && !options.serverTrustHandler;
    TLSTrust::configureSession(tls_->native_handle(), plan_.host, enforce, plan_.tlsSessionKey);
    auto self = shared_from_this();
    auto gen = generation_;
    tls_->async_handshake(asio::ssl::stream_base::client, [self, gen](const error_code& ec) {
        if (!self->current(gen)) return;
        self->touch();
        SSL* ssl = self->tls_->native_handle();
        if (ec) {
            TLSTrust::forgetSession(ssl);
            return self->failExchange(TLSTrust::handshakeError(ssl, ec));
        }
        if (auto refused = TLSTrust::checkResumedSession(ssl)) return self->failExchange(*refused);
        self->judgeTrust();
    });
}

void HTTPConnection::judgeTrust() {
    const auto& options = tx_->options();
    if (!options.validatesCertificateChain || !options.serverTrustHandler) return ready();
    if (!peerTrust_) peerTrust_ = TLSTrust::peerTrust(tls_->native_handle(), plan_.host);
    TLSPeerTrust trust = *peerTrust_;
    trust.host = plan_.host;
    trust.reusedConnection = reusedForThis_;
    auto core = core_.lock();
    if (!core) return;
    std::weak_ptr<HTTPConnection> weak = shared_from_this();
    auto answer = [weak, gen = generation_, judge = options.serverTrustJudge, trust, core](bool proceed) {
        core->post([weak, gen, judge, trust, proceed]() {
            auto connection = weak.lock();
            if (!connection || !connection->current(gen)) return;
            if (proceed) {
                connection->trustAcceptedBy_ = judge;
                return connection->ready();
            }
            // Its next connection meets the server afresh.
            TLSTrust::forgetSession(connection->tls_->native_handle());
            connection->failExchange(trust.trusted() ? HTTPStreamError::tls(HTTPStreamError::kTLSChainNotTrusted,
                                                                            "The server's certificate was refused")
                                                     : trust.error());
        });
    };
    options.serverTrustHandler(trust, answer);
}

void HTTPConnection::ready() {
    state_ = State::Busy;
    sendHead();
}

// --- Sending ---

void HTTPConnection::sendHead() {
    auto self = shared_from_this();
    auto gen = generation_;
    writing_ = true;
    // A small in-memory body goes in the same write as the head.
    std::size_t inlined = 0;
    std::shared_ptr<std::string> wire;
    if (!plan_.streamed && !plan_.body.empty() && plan_.body.size() <= HTTPTransaction::kInlineBodyLimit) {
        inlined = plan_.body.size();
        wire = std::make_shared<std::string>();
        wire->reserve(plan_.head.size() + inlined);
        wire->append(plan_.head).append(reinterpret_cast<const char*>(plan_.body.data()), inlined);
        bodyOffset_ = inlined;
    }
    withStream([&](auto& stream) {
        asio::async_write(stream, wire ? asio::buffer(*wire) : asio::buffer(plan_.head),
                          [self, gen, wire, inlined](const error_code& ec, std::size_t) {
                              if (!self->current(gen)) return;
                              self->writing_ = false;
                              if (ec) return self->failExchange(self->writeError(ec));
                              self->touch();
                              if (inlined) self->tx_->addBodyBytesWritten(inlined);
                              self->newParser();
                              self->readResponse();
                              self->sendBody();
                          });
    });
}

void HTTPConnection::sendBody() {
    if (!tx_ || writing_ || bodySent_ || state_ != State::Busy) return;
    if (!plan_.streamed) {
        if (bodyOffset_ >= plan_.body.size()) {
            bodySent_ = true;
            return requestWritten();
        }
        std::size_t n = std::min(kWriteChunk, plan_.body.size() - bodyOffset_);
        std::string piece(reinterpret_cast<const char*>(plan_.body.data() + bodyOffset_), n);
        bodyOffset_ += n;
        return writeBodyBytes(std::move(piece), n);
    }
    bool finished = false;
    bool waiting = false;
    auto bytes = tx_->takeBody(kWriteChunk, finished, waiting);
    // A body longer or shorter than its "Content-Length" would leave the
    // server reading the next request as its rest, or waiting for bytes
    // that never come.
    if (plan_.declaredLength) {
        const std::uint64_t handed = streamedHanded_ + bytes.size();
        if (handed > *plan_.declaredLength) return bodyLengthMismatch(true);
        if (finished && handed < *plan_.declaredLength) return bodyLengthMismatch(false);
    }
    if (!bytes.empty()) {
        std::string framed;
        if (plan_.chunked) framed = hexSize(bytes.size()) + "\r\n";
        framed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (plan_.chunked) framed += "\r\n";
        if (finished && plan_.chunked) framed += "0\r\n\r\n";
        if (finished) bodySent_ = true;
        writeBodyBytes(std::move(framed), bytes.size());
        tx_->notify();  // room for more
        return;
    }
    if (finished) {
        bodySent_ = true;
        if (plan_.chunked) return writeBodyBytes("0\r\n\r\n", 0);
        return requestWritten();
    }
    if (waiting) tx_->notify();
}

void HTTPConnection::bodyLengthMismatch(bool longer) {
    // An answer already delivered stands; the connection, left inside the
    // request, is not used again.
    if (answeredEarly_) return leaveExchange(false);
    failExchange(HTTPStreamError::network(HTTPStreamError::kParseFailure,
                                          longer ? "The request body is longer than its Content-Length"
                                                 : "The request body is shorter than its Content-Length"));
}

void HTTPConnection::writeBodyBytes(std::string framed, std::size_t payload) {
    auto self = shared_from_this();
    auto gen = generation_;
    writing_ = true;
    auto buffer = std::make_shared<std::string>(std::move(framed));
    if (plan_.streamed) streamedHanded_ += payload;
    withStream([&](auto& stream) {
        asio::async_write(stream, asio::buffer(*buffer),
                          [self, gen, buffer, payload](const error_code& ec, std::size_t) {
                              if (!self->current(gen)) return;
                              self->writing_ = false;
                              if (ec) {
                                  // A server may answer (and close) before it has read the whole
                                  // body; that answer wins over the failed write, but the
                                  // connection, left inside a request, is not used again.
                                  self->sendFailed_ = true;
                                  if (self->answeredEarly_) return self->leaveExchange(false);
                                  if (self->headDelivered_) return;
                                  return self->failExchange(self->writeError(ec));
                              }
                              self->touch();
                              self->tx_->addBodyBytesWritten(payload);
                              if (self->plan_.streamed) {
                                  self->streamedWritten_ += payload;
                                  if (self->plan_.declaredLength &&
                                      self->streamedWritten_ >= *self->plan_.declaredLength)
                                      self->markSentWhole();
                              }
                              if (payload && !self->answeredEarly_) self->tx_->notify();
                              if (self->bodySent_) return self->requestWritten();
                              self->sendBody();
                          });
    });
}

// --- Receiving ---

void HTTPConnection::newParser() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    // No limit on bodies (downloads run to gigabytes). Beast 1.74 mishandles
    // an absent limit, so the largest one stands in for it.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->get().body().sink = [this](const char* bytes, std::size_t length) {
        if (!tx_) return;
        if (tx_->bytesAvailable() + length > HTTPTransaction::kReceiveCapacity) {
            overflow_ = true;  // cannot happen while reading pauses at the high-water mark
            return;
        }
        if (tx_->appendResponseBody(bytes, length)) bodyBecameReadable_ = true;
    };
    if (plan_.headRequest && !connectPhase_) parser_->skip(true);
}

void HTTPConnection::resumeReading() {
    if (!tx_ || state_ != State::Busy || answeredEarly_) return;
    if (rawBody_) {
        readRawBody();
    } else {
        readResponse();
    }
}

bool HTTPConnection::startRawBody() {
    // A body framed by its length or by the end of the connection needs no
    // parsing: it goes from the socket straight into the transaction's
    // buffer. Chunked bodies stay with the parser.
    if (parser_->is_done() || parser_->chunked()) return false;
    auto remaining = parser_->content_length_remaining();
    if (!remaining && !parser_->need_eof()) return false;
    rawBody_ = true;
    rawRemaining_.reset();
    if (remaining) rawRemaining_ = *remaining;
    if (buffer_.size() > 0) {
        std::size_t n = buffer_.size();
        if (rawRemaining_) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *rawRemaining_));
        const char* bytes = static_cast<const char*>(buffer_.data().data());
        if (n > 0 && tx_->appendResponseBody(bytes, n)) bodyBecameReadable_ = true;
        buffer_.consume(n);
        if (rawRemaining_) *rawRemaining_ -= n;
    }
    return true;
}

void HTTPConnection::readRawBody() {
    if (reading_ || !tx_) return;
    if (rawRemaining_ && *rawRemaining_ == 0) return finishExchange();
    if (tx_->shouldPauseReading()) return;
    std::size_t want = kRawReadSize;
    if (rawRemaining_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *rawRemaining_));
    const auto received = tx_->receiveWindow(want);
    std::uint8_t* const window = received.first;
    const std::size_t length = received.second;
    if (length == 0) return;  // full: read() resumes us
    reading_ = true;
    auto self = shared_from_this();
    auto gen = generation_;
    // The read writes into the transaction's buffer: the transaction (and
    // so the buffer) stays alive until the read has ended, even when it is
    // aborted meanwhile.
    withStream([&](auto& stream) {
        stream.async_read_some(
            asio::buffer(window, length), [self, gen, tx = tx_](const error_code& ec, std::size_t n) {
                if (!self->current(gen)) return;
                self->reading_ = false;
                self->touch();
                if (n > 0) {
                    self->gotResponseBytes_ = true;
                    if (self->tx_->commitReceived(n)) self->tx_->notify();
                    if (self->rawRemaining_) *self->rawRemaining_ -= n;
                }
                if (ec) {
                    // Over TLS, only a closure alert ends a body framed by
                    // the end of the connection: a cut without one may be an
                    // attacker's, and the body is not known to be whole.
                    if (ec == asio::ssl::error::stream_truncated && !self->rawRemaining_) {
                        return self->failExchange(self->truncatedError());
                    }
                    bool closed = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
                    if (closed && !self->rawRemaining_) return self->finishExchange();
                    if (closed) {
                        return self->failExchange(HTTPStreamError::network(
                            HTTPStreamError::kParseFailure, "The connection closed before the whole response arrived"));
                    }
                    return self->failExchange(self->readError(ec));
                }
                self->readRawBody();
            });
    });
}

void HTTPConnection::readResponse() {
    if (reading_ || !tx_ || !parser_) return;
    if (tx_->shouldPauseReading()) return;
    reading_ = true;
    auto self = shared_from_this();
    auto gen = generation_;
    withStream([&](auto& stream) {
        http::async_read_some(stream, buffer_, *parser_, [self, gen](const error_code& ec, std::size_t) {
            if (!self->current(gen)) return;
            self->reading_ = false;
            self->onRead(ec);
        });
    });
}

void HTTPConnection::onRead(const error_code& readEc) {
    touch();
    error_code ec = readEc;
    if (parser_->got_some()) gotResponseBytes_ = true;
    if (ec == asio::ssl::error::stream_truncated) {
        // A TLS peer that closes without close_notify: judged by the framing
        // like a TCP EOF, except that it cannot end a body framed by the
        // end of the connection.
        if (parser_->is_header_done() && parser_->need_eof()) return failExchange(truncatedError());
        if (parser_->got_some()) {
            ec = {};
            parser_->put_eof(ec);
        } else {
            ec = http::error::end_of_stream;
        }
    }
    if (ec) return failExchange(readError(ec));
    if (parser_->is_header_done() && !headDelivered_) {
        int status = parser_->get().result_int();
        if (status >= 100 && status < 200 && status != 101) {
            if (std::distance(parser_->get().begin(), parser_->get().end()) >
                static_cast<std::ptrdiff_t>(kFieldLimit)) {
                return failExchange(HTTPStreamError::network(HTTPStreamError::kParseFailure,
                                                             "The response has too many header fields"));
            }
            newParser();  // an interim response: the final one follows
            return readResponse();
        }
        if (!takeHead()) return;
        bodyBecameReadable_ = true;
        if (startRawBody()) {
            // A body that came whole with its head: one piece of news for
            // the head, the body and the end, so that the reader's thread is
            // woken once.
            if (rawRemaining_ && *rawRemaining_ == 0) return finishExchange();
            tx_->notify();
            bodyBecameReadable_ = false;
            return readRawBody();
        }
    }
    if (overflow_) {
        return failExchange(
            HTTPStreamError::network(HTTPStreamError::kParseFailure, "The response overran the receive buffer"));
    }
    if (parser_->is_done()) return finishExchange();
    // The reader drains the buffer on each notification, so news is only
    // due when the buffer turns from empty to non-empty.
    if (bodyBecameReadable_) {
        bodyBecameReadable_ = false;
        tx_->notify();
    }
    readResponse();
}

bool HTTPConnection::takeHead(bool proxyChallenge) {
    auto& message = parser_->get();
    if (std::distance(message.begin(), message.end()) > static_cast<std::ptrdiff_t>(kFieldLimit)) {
        failExchange(
            HTTPStreamError::network(HTTPStreamError::kParseFailure, "The response has too many header fields"));
        return false;
    }
    HTTPHeaders headers;
    for (const auto& field : message) {
        headers.add(std::string_view(field.name_string().data(), field.name_string().size()),
                    std::string_view(field.value().data(), field.value().size()));
    }
    std::string version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    std::string line = version + " " + std::to_string(message.result_int());
    if (!message.reason().empty()) line += " " + std::string(message.reason());
    tx_->setResponse(
        HTTPMessage::createResponse(message.result_int(), std::move(line), std::move(version), std::move(headers)),
        proxyChallenge);
    headDelivered_ = true;
    return true;
}

void HTTPConnection::markSentWhole() {
    if (requestSentWhole_ || !tx_) return;
    requestSentWhole_ = true;
    tx_->noteRequestSentWhole();
}

void HTTPConnection::requestWritten() {
    if (!tx_) return;
    markSentWhole();
    // The answer came first; the connection is at a message boundary now.
    if (answeredEarly_) leaveExchange(!holdsUnreadBytes());
}

void HTTPConnection::finishExchange() {
    // Anything received past the response's end is no answer to anything
    // (a client never takes it for the next response): the connection is
    // not used again.
    bool reusable = tx_->options().persistentConnection && parser_->keep_alive() && !parser_->need_eof() &&
                    !sendFailed_ && !refusedConnect_ && parser_->get().result_int() != 101 && !holdsUnreadBytes();
    // Before the caller hears of the end, so that it goes on handing the
    // body over.
    if (reusable && !requestSentWhole_ && plan_.streamed && !tx_->bodyFinished()) tx_->wantRestOfBody();
    tx_->complete();
    if (reusable && requestSentWhole_) {
        // Back in the pool before the caller hears of the end: its next
        // request, made at once, finds the connection idle.
        auto tx = tx_;
        leaveExchange(true);
        tx->notify();
        return;
    }
    tx_->notify();
    if (reusable && !requestSentWhole_) {
        // A server may answer once it has read the head, before the body
        // is all written (a 401, a 413, a redirect, a handler that ignores
        // the body). The answer is the caller's now; the rest of the
        // request still goes out, which leaves the connection at a message
        // boundary, fit for the next request. A streamed body comes as its
        // caller hands it over (see HTTPTransaction::wantsRestOfBody).
        answeredEarly_ = true;
        return sendBody();
    }
    leaveExchange(reusable);
}

bool HTTPConnection::finishingRequest() const {
    return tx_ && answeredEarly_ && state_ == State::Busy && (!plan_.streamed || tx_->bodyFinished());
}

bool HTTPConnection::canTakeNext(const HTTPTransaction& transaction) const {
    if (!finishingRequest() || next_ || closeWhenDone_ || !serves(transaction.options().connectionAccount))
        return false;
    // Only behind a small rest: a server that answered and wants the
    // connection kept reads it at once, but one that does not must not
    // hold the next request for long.
    const std::size_t rest = plan_.streamed ? tx_->queuedBodySize() : plan_.body.size() - bodyOffset_;
    return rest <= HTTPTransaction::kInlineBodyLimit;
}

void HTTPConnection::takeNext(const std::shared_ptr<HTTPTransaction>& transaction, HTTPExchangePlan plan) {
    next_ = Waiting{transaction, std::move(plan)};
}

void HTTPConnection::leaveExchange(bool reusable) {
    auto tx = std::move(tx_);
    tx_.reset();
    ++generation_;
    ++served_;
    deadline_.reset();
    if (closeWhenDone_ && !next_) reusable = false;
    auto core = core_.lock();
    if (!reusable || !core) return close();  // a waiting transaction goes to the core again
    state_ = State::Ready;
    if (next_) {
        auto next = std::move(*next_);
        next_.reset();
        if (!next.transaction->isFinished()) return begin(next.transaction, std::move(next.plan));
    }
    core->returnToPool(shared_from_this());
}

bool HTTPConnection::lastRequestBytesInFlight() const {
    if (!writing_) return false;
    if (!plan_.streamed) return bodyOffset_ >= plan_.body.size();
    return bodySent_ || (plan_.declaredLength && streamedHanded_ >= *plan_.declaredLength);
}

void HTTPConnection::failExchange(const Error& error) {
    // The read side can see the server's close before the write's completion
    // is handled, though the server read the request whole and acted on it:
    // with the last bytes already with the socket, the request counts as
    // sent whole (told as such, and not sent again unless repeatable).
    if (lastRequestBytesInFlight()) markSentWhole();
    auto tx = std::move(tx_);
    tx_.reset();
    ++generation_;
    if (tx) {
        Error told = error;
        // The server may have acted on a request it had whole: the caller
        // must not take the failure for "not done".
        if (requestSentWhole_) told.markRequestSent();
        tx->fail(told, lostBeforeAnswer_);
        tx->notify();
    }
    close();
}

void HTTPConnection::abortTransaction(std::uint64_t transaction, std::optional<Error> error, bool closeWhenIdle) {
    if (!tx_ || tx_->identifier() != transaction) return;
    if (error) return failExchange(*error);
    if (finishingRequest()) {
        if (closeWhenIdle) closeWhenDone_ = true;
        return;
    }
    tx_.reset();
    ++generation_;
    close();
}

Error HTTPConnection::readError(const error_code& ec) {
    bool beforeResponse = !gotResponseBytes_;
    if (reusedForThis_ && beforeResponse && isDroppedConnection(ec)) {
        lostBeforeAnswer_ = true;
        return HTTPStreamError::network(HTTPStreamError::kConnectionLost, "The network connection was lost");
    }
    if (ec == http::error::end_of_stream) {
        return HTTPStreamError::network(HTTPStreamError::kParseFailure,
                                        "The server closed the connection without a response");
    }
    if (ec == http::error::partial_message) {
        return HTTPStreamError::network(HTTPStreamError::kParseFailure,
                                        "The connection closed before the whole response arrived");
    }
    if (ec == http::error::header_limit) {
        return HTTPStreamError::network(HTTPStreamError::kParseFailure, "The response head is larger than 64 KiB");
    }
    if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
        return HTTPStreamError::network(HTTPStreamError::kParseFailure,
                                        "The response could not be parsed: " + ec.message());
    }
    if (tls_ && ec.category() == asio::error::get_ssl_category())
        return TLSTrust::sessionError(tls_->native_handle(), ec);
    return HTTPStreamError::fromSystem(ec);
}

Error HTTPConnection::writeError(const error_code& ec) {
    if (reusedForThis_ && !gotResponseBytes_ && isDroppedConnection(ec)) {
        lostBeforeAnswer_ = true;
        return HTTPStreamError::posix(HTTPStreamError::kBrokenPipe, "Broken pipe");
    }
    if (tls_ && ec.category() == asio::error::get_ssl_category())
        return TLSTrust::sessionError(tls_->native_handle(), ec);
    return HTTPStreamError::fromSystem(ec);
}

Error HTTPConnection::truncatedError() const {
    return HTTPStreamError::network(HTTPStreamError::kConnectionLost,
                                    "The connection closed without TLS close_notify before the response's end");
}

// --- Time ---

void HTTPConnection::touch() {
    if (!tx_) return;
    tx_->noteWireActivity(Date::now().timeIntervalSinceReferenceDate());
    double seconds = tx_->options().inactivityTimeout;
    if (seconds <= 0) return;
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    armTimerBy(*deadline_);
}

void HTTPConnection::armTimerBy(std::chrono::steady_clock::time_point when) {
    if (timerArmed_ && armedFor_ <= when) return;
    timerArmed_ = true;
    armedFor_ = when;
    timer_.expires_at(when);  // a wait set for later ends as cancelled
    std::weak_ptr<HTTPConnection> weak = shared_from_this();
    timer_.async_wait([weak](const error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->onTimer();
    });
}

void HTTPConnection::onTimer() {
    timerArmed_ = false;
    if (state_ == State::Closed) return;
    const auto now = std::chrono::steady_clock::now();
    if (tx_) {
        if (!deadline_) return;  // no limit; the idle lifetime sets the timer again
        if (now < *deadline_) return armTimerBy(*deadline_);
        return failExchange(HTTPStreamError::posix(HTTPStreamError::kTimedOut, "The request timed out"));
    }
    if (!pooledIdle_) return;
    if (now < idleUntil_) return armTimerBy(idleUntil_);
    close();
}

void HTTPConnection::startIdleLifetime(double seconds) {
    pooledIdle_ = true;
    idleUntil_ = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    armTimerBy(idleUntil_);
}

void HTTPConnection::close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    timer_.cancel();
    timerArmed_ = false;
    routeTimer_.cancel();
    error_code ignored;
    lowestLayer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    lowestLayer().close(ignored);
    auto core = core_.lock();
    if (!core) return;
    core->removeFromPool(this);
    if (next_) {
        auto next = std::move(*next_);
        next_.reset();
        core->dispatch(next.transaction, key_, std::move(next.plan));
    }
}

}  // namespace clipora::platform
