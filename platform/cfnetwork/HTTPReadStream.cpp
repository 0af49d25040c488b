/*
 * Exposes one HTTP request as a readable stream. open() snapshots the stream's settings into
 * transaction options and starts a transaction on the shared HTTPClientCore, which reports
 * progress through httpTransactionChanged(). Every such report, and each read that leaves more to
 * tell, signals a run-loop source. The source's callback, deliver(), acts only while the stream is
 * scheduled: it feeds any streamed request body and then hands the client one event. Settings and
 * the current transaction sit behind mutex_. A pooled connection lost under the request may be
 * retried once on a new connection before the caller hears of the failure.
 */
#include "platform/cfnetwork/HTTPReadStream.h"

#include "platform/cfnetwork/HTTPAuthentication.h"

#include <algorithm>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

namespace clipora::platform {

namespace {

// Each piece read from the request body stream is 32 KiB.
constexpr std::size_t kBodyReadSize = 32 * 1024;

// Builds a proxy description for the proxy setters.
HTTPProxy proxy(const std::string& host, std::uint16_t port, HTTPProxy::Type type) {
    HTTPProxy p;
    p.type = type;
    p.host = host;
    p.port = port;
    return p;
}

}  // namespace

HTTPReadStream::HTTPReadStream(std::shared_ptr<HTTPMessage> request, std::shared_ptr<InputStream> body)
    : request_(std::move(request)), body_(std::move(body)) {}

std::shared_ptr<HTTPReadStream> HTTPReadStream::create(std::shared_ptr<HTTPMessage> request) {
    return create(std::move(request), nullptr);
}

std::shared_ptr<HTTPReadStream> HTTPReadStream::create(std::shared_ptr<HTTPMessage> request,
                                                       std::shared_ptr<InputStream> body) {
    if (!request || !request->isRequest()) return nullptr;
    // The constructor is private and create() wraps it in a shared_ptr, which open() and deliver()
    // need for shared_from_this().
    auto stream = std::shared_ptr<HTTPReadStream>(new HTTPReadStream(std::move(request), std::move(body)));
    std::weak_ptr<HTTPReadStream> weak = stream;
    // The source holds only a weak pointer, so it does not keep the stream alive; a callback after
    // the stream is gone does nothing.
    stream->source_ = RunLoopSource::create([weak]() {
        if (auto s = weak.lock()) s->deliver();
    });
    return stream;
}

HTTPReadStream::~HTTPReadStream() {
    // Invalidating the source first keeps the run loop from firing deliver() while the stream is
    // torn down.
    source_->invalidate();
    if (transaction_) transaction_->release(true);
    // The body is closed here only when open() opened it and neither its end, a failure nor
    // close() closed it already.
    if (bodyOpen_ && !bodyDone_) body_->close();
}

// --- Properties ---

void HTTPReadStream::setSSLSettings(SSLSettings settings) {
    std::lock_guard lock(mutex_);
    ssl_ = std::move(settings);
}

HTTPReadStream::SSLSettings HTTPReadStream::sslSettings() const {
    std::lock_guard lock(mutex_);
    return ssl_;
}

void HTTPReadStream::setHTTPProxy(const std::string& host, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    httpProxy_ = proxy(host, port, HTTPProxy::Type::HTTP);
}

void HTTPReadStream::setHTTPSProxy(const std::string& host, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    httpsProxy_ = proxy(host, port, HTTPProxy::Type::HTTP);
}

void HTTPReadStream::setSOCKSProxy(const std::string& host, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    socksProxy_ = proxy(host, port, HTTPProxy::Type::SOCKS);
}

void HTTPReadStream::setFallbackProxies(std::vector<HTTPProxy> proxies) {
    std::lock_guard lock(mutex_);
    fallbackProxies_ = std::move(proxies);
}

void HTTPReadStream::setCallerTimeout(double seconds) {
    std::lock_guard lock(mutex_);
    callerTimeout_ = seconds;
}

HTTPProxy HTTPReadStream::proxyUsed() const {
    std::lock_guard lock(mutex_);
    if (transaction_) return transaction_->proxy();
    // Before a transaction exists this mirrors open()'s choice: a SOCKS proxy wins, otherwise the
    // proxy for the request's scheme is used.
    if (!socksProxy_.isNone()) return socksProxy_;
    return request_->isSecure() ? httpsProxy_ : httpProxy_;
}

void HTTPReadStream::setPersistentConnection(bool persistent) {
    std::lock_guard lock(mutex_);
    persistent_ = persistent;
}

void HTTPReadStream::setResendsOnNewConnection(bool resends) {
    std::lock_guard lock(mutex_);
    resends_ = resends;
}

bool HTTPReadStream::persistentConnection() const {
    std::lock_guard lock(mutex_);
    return persistent_;
}

void HTTPReadStream::setProperty(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    // A null value removes the property, so it no longer counts in connectionGroup().
    if (value.isNull()) {
        custom_.erase(key);
    } else {
        custom_[key] = std::move(value);
    }
}

Value HTTPReadStream::property(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = custom_.find(key);
    return it == custom_.end() ? Value() : it->second;
}

std::string HTTPReadStream::connectionGroup() const {
    std::string group;
    // Reads custom_ without locking because its caller, open(), holds mutex_. Each property adds
    // "key=description;" in custom_'s iteration order, so streams with equal properties give equal
    // strings.
    for (const auto& [key, value] : custom_) group.append(key).append("=").append(value.description()).append(";");
    return group;
}

std::shared_ptr<HTTPMessage> HTTPReadStream::responseHeader() const {
    std::lock_guard lock(mutex_);
    return transaction_ ? transaction_->response() : nullptr;
}

bool HTTPReadStream::responseIsProxyChallenge() const {
    std::lock_guard lock(mutex_);
    return transaction_ && transaction_->isProxyChallenge();
}

std::uint64_t HTTPReadStream::requestBytesWritten() const {
    std::lock_guard lock(mutex_);
    return transaction_ ? transaction_->requestBodyBytesWritten() : 0;
}

std::optional<Date> HTTPReadStream::lastWireActivity() const {
    std::lock_guard lock(mutex_);
    const double seconds = transaction_ ? transaction_->lastWireActivity() : 0;
    // The transaction reports 0 when nothing has crossed the wire yet; that maps to no date.
    if (seconds == 0) return std::nullopt;
    return Date(seconds);
}

// --- Life ---

bool HTTPReadStream::open() {
    HTTPTransactionOptions options;
    {
        std::lock_guard lock(mutex_);
        // Only the first open() proceeds; the Opening status also refuses a second call made while
        // this one runs outside the lock.
        if (status_ != Status::NotOpen) return false;
        options.validatesCertificateChain = ssl_.validatesCertificateChain;
        options.clientIdentity = ssl_.identity;
        // Extra certificates matter only with an identity, whose chain they are added to.
        if (ssl_.identity && !ssl_.extraCertificates.empty()) {
            options.clientIdentity = ssl_.identity->withChainCertificates(ssl_.extraCertificates);
        }
        if (!socksProxy_.isNone()) {
            options.proxy = socksProxy_;
        } else {
            options.proxy = request_->isSecure() ? httpsProxy_ : httpProxy_;
        }
        options.fallbackProxies = fallbackProxies_;
        options.callerTimeout = callerTimeout_;
        options.persistentConnection = persistent_;
        options.connectionGroup = connectionGroup();
        options.streamedBody = body_ != nullptr;
        status_ = Status::Opening;
    }
    // The body stream is opened outside the lock. If it reports an error, the stream ends in Error
    // with that error or a generic one, and no transaction starts.
    if (body_) {
        body_->open();
        if (body_->status() == Stream::Status::Error) {
            std::lock_guard lock(mutex_);
            status_ = Status::Error;
            error_ = body_->error().value_or(
                HTTPStreamError::network(HTTPStreamError::kBadURL, "The request body could not be opened"));
            return false;
        }
        bodyOpen_ = true;
    }
    // The observer is passed weakly, so the core does not keep the stream alive.
    auto transaction = HTTPClientCore::shared()->start(request_, std::move(options),
                                                       std::weak_ptr<HTTPTransactionObserver>(shared_from_this()));
    bool pullsBody;
    {
        std::lock_guard lock(mutex_);
        if (!transaction) {
            status_ = Status::Error;
            error_ = HTTPStreamError::network(HTTPStreamError::kBadURL, "The request cannot be sent");
            return false;
        }
        transaction_ = std::move(transaction);
        status_ = Status::Open;
        // Without a run loop the body pull waits until scheduleInRunLoop() signals.
        pullsBody = body_ && !schedules_.empty();
    }
    // The body is read on the run loop: its first piece goes on the next
    // turn there.
    if (pullsBody) signal();
    return true;
}

void HTTPReadStream::close() {
    std::vector<Schedule> schedules;
    std::shared_ptr<HTTPTransaction> transaction;
    {
        std::lock_guard lock(mutex_);
        // A second close() returns at once.
        if (status_ == Status::Closed) return;
        status_ = Status::Closed;
        schedules = std::move(schedules_);
        // A moved-from vector is only guaranteed valid, not empty; clear() makes isScheduled()
        // false at once, which stops the body loops.
        schedules_.clear();
        // Dropping the callback means no event reaches the client after close().
        client_ = nullptr;
        transaction = transaction_;
    }
    // Sources are removed outside the lock; a run loop that is already gone is skipped.
    for (const auto& s : schedules) {
        if (auto loop = s.loop.lock()) loop->removeSource(source_, s.mode);
    }
    if (transaction) transaction->release(true);
    if (bodyOpen_ && !bodyDone_) {
        bodyDone_ = true;
        body_->close();
    }
}

HTTPReadStream::Status HTTPReadStream::status() const {
    std::lock_guard lock(mutex_);
    // Only an open stream with a transaction derives its status. Available bytes outrank an error,
    // so data that arrived before a failure is still read first.
    if (status_ != Status::Open || !transaction_) return status_;
    if (transaction_->bytesAvailable() > 0) return Status::Open;
    if (transaction_->error()) return Status::Error;
    // Not isComplete(): bytes that came with the end may have landed since
    // the first look, and the stream is not at its end before they are read.
    if (transaction_->atEnd()) return Status::AtEnd;
    return Status::Open;
}

std::optional<Error> HTTPReadStream::error() const {
    std::lock_guard lock(mutex_);
    if (error_) return error_;
    return transaction_ ? transaction_->error() : std::nullopt;
}

bool HTTPReadStream::requestWasSentWhole() const {
    std::lock_guard lock(mutex_);
    return transaction_ && transaction_->requestWasSentWhole();
}

bool HTTPReadStream::maySendAgainOnNewConnection(bool repeatable) const {
    std::lock_guard lock(mutex_);
    return transaction_ && transaction_->maySendAgainOnNewConnection(repeatable);
}

// Called from deliver() when the transaction failed with nothing left to read.
bool HTTPReadStream::resendOnNewConnection(const std::shared_ptr<HTTPTransaction>& failed) {
    HTTPTransactionOptions options;
    {
        std::lock_guard lock(mutex_);
        // A retry happens at most once and only when enabled. It is never done with a streamed
        // body, which cannot be read again, and only for the transaction still in use.
        if (!resends_ || resent_ || body_ || transaction_ != failed) return false;
        const std::string method = request_->requestMethod();
        // A request counts as repeatable only with no in-memory body and a GET or HEAD method; a
        // POST, for example, is never repeatable here.
        const bool repeatable = request_->body().empty() && (method == "GET" || method == "HEAD");
        if (!failed->maySendAgainOnNewConnection(repeatable)) return false;
        resent_ = true;
        // The transaction keeps the options open() made for it.
        options = failed->options();
    }
    options.newConnection = true;
    auto transaction = HTTPClientCore::shared()->start(request_, std::move(options),
                                                       std::weak_ptr<HTTPTransactionObserver>(shared_from_this()));
    if (!transaction) return false;
    {
        std::lock_guard lock(mutex_);
        transaction_ = std::move(transaction);
    }
    // The failed transaction is released only after the new one has replaced it, so readers never
    // find transaction_ empty.
    failed->release(false);
    return true;
}

bool HTTPReadStream::setClient(unsigned eventMask, ClientCallback callback) {
    std::lock_guard lock(mutex_);
    // Without a callback the mask is cleared, so deliver() sends nothing.
    eventMask_ = callback ? eventMask : 0;
    client_ = std::move(callback);
    return true;
}

void HTTPReadStream::scheduleInRunLoop(const std::shared_ptr<RunLoop>& runLoop, const std::string& mode) {
    if (!runLoop) return;
    bool opened;
    {
        std::lock_guard lock(mutex_);
        if (status_ == Status::Closed) return;
        // Each run loop and mode pair is added once; a pair whose run loop is gone never matches.
        bool known = std::any_of(schedules_.begin(), schedules_.end(),
                                 [&](const Schedule& s) { return s.loop.lock() == runLoop && s.mode == mode; });
        if (known) return;
        schedules_.push_back(Schedule{runLoop, mode});
        opened = status_ != Status::NotOpen;
    }
    runLoop->addSource(source_, mode);
    // Whatever arrived while unscheduled; a stream not yet opened has
    // nothing (open() starts its body itself), and the answer signals.
    if (opened) signal();
}

void HTTPReadStream::unscheduleFromRunLoop(const std::shared_ptr<RunLoop>& runLoop, const std::string& mode) {
    if (!runLoop) return;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(schedules_.begin(), schedules_.end(),
                               [&](const Schedule& s) { return s.loop.lock() == runLoop && s.mode == mode; });
        if (it == schedules_.end()) return;
        schedules_.erase(it);
    }
    runLoop->removeSource(source_, mode);
}

bool HTTPReadStream::isScheduled() const {
    std::lock_guard lock(mutex_);
    return !schedules_.empty();
}

std::int64_t HTTPReadStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    std::shared_ptr<HTTPTransaction> transaction;
    {
        std::lock_guard lock(mutex_);
        // The transaction pointer is copied so the read runs outside the lock, where deliver() may
        // swap transaction_ for a retry.
        if (status_ != Status::Open || !transaction_) return status_ == Status::AtEnd ? 0 : -1;
        transaction = transaction_;
    }
    std::ptrdiff_t n = transaction->read(buffer, maxLength);
    if (n < 0) return -1;
    // Signals again when bytes remain or the transaction completed or failed, so the client hears
    // the next event even after reading less than was there.
    if (transaction->bytesAvailable() > 0 || transaction->isComplete() || transaction->error()) signal();
    return n;
}

bool HTTPReadStream::hasBytesAvailable() const {
    std::lock_guard lock(mutex_);
    return transaction_ && transaction_->bytesAvailable() > 0;
}

std::uint64_t HTTPReadStream::connectionSerial() const {
    std::lock_guard lock(mutex_);
    return transaction_ ? transaction_->connectionSerial() : 0;
}

bool HTTPReadStream::connectionWasReused() const {
    std::lock_guard lock(mutex_);
    return transaction_ && transaction_->connectionWasReused();
}

// --- Events ---

void HTTPReadStream::httpTransactionChanged(HTTPTransaction&) { signal(); }

// Only marks the source; deliver() then runs on a turn of a run loop the stream is scheduled in.
void HTTPReadStream::signal() { source_->signal(); }

void HTTPReadStream::pullBody() {
    std::shared_ptr<HTTPTransaction> transaction;
    {
        std::lock_guard lock(mutex_);
        // Pulls only an opened, unfinished streamed body, and only while there is a transaction
        // and the stream is scheduled.
        if (!body_ || !bodyOpen_ || bodyDone_ || !transaction_ || schedules_.empty()) return;
        transaction = transaction_;
    }
    std::vector<std::uint8_t> buffer(kBodyReadSize);
    // The body stream may run its owner's code (throttling), which can
    // unschedule this stream: check again before every read.
    while (isScheduled() && !bodyDone_ && transaction->wantsBody()) {
        std::int64_t n = body_->read(buffer.data(), buffer.size());
        // A read of 0 ends the body and a negative read fails it. Either way the body stream is
        // closed, and bodyDone_ stops further pulls.
        if (n > 0) {
            transaction->appendBody(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            bodyDone_ = true;
            transaction->finishBody();
            body_->close();
        } else {
            bodyDone_ = true;
            transaction->failBody(body_->error().value_or(
                HTTPStreamError::posix(HTTPStreamError::kBrokenPipe, "The request body could not be read")));
            body_->close();
        }
    }
}

void HTTPReadStream::sendRestOfBody(HTTPTransaction& transaction) {
    std::vector<std::uint8_t> buffer(kBodyReadSize);
    // With a limit of 100 and a 32 KiB buffer, the first read asks for 101 bytes. If 101 come
    // back, more than the limit remains, so the loop breaks and the body fails. If up to 100 come
    // back, they are sent, and a later read of 0 finishes the body normally.
    std::size_t left = kRestOfBodyLimit;
    while (!bodyDone_ && isScheduled()) {
        // One byte past the limit tells whether more than that is left.
        std::int64_t n = body_->read(buffer.data(), std::min(buffer.size(), left + 1));
        if (n > static_cast<std::int64_t>(left)) break;
        if (n > 0) {
            transaction.appendBody(buffer.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::size_t>(n);
        } else {
            bodyDone_ = true;
            if (n == 0) {
                transaction.finishBody();
            } else {
                transaction.failBody(body_->error().value_or(
                    HTTPStreamError::posix(HTTPStreamError::kBrokenPipe, "The request body could not be read")));
            }
            body_->close();
        }
    }
    // Reached without bodyDone_ when more than the limit remained or the stream was unscheduled;
    // the transaction is then failed with a lost-connection error and the body closed.
    if (bodyDone_) return;
    bodyDone_ = true;
    transaction.failBody(HTTPStreamError::network(HTTPStreamError::kConnectionLost,
                                                  "The rest of the request body was not sent after the answer"));
    body_->close();
}

void HTTPReadStream::deliver() {
    // Keeps the stream alive through the client callback, which may drop the caller's last
    // reference.
    auto self = shared_from_this();
    std::shared_ptr<HTTPTransaction> transaction;
    {
        std::lock_guard lock(mutex_);
        if (status_ != Status::Open || !transaction_ || schedules_.empty()) return;
        transaction = transaction_;
    }
    pullBody();
    // The rest of the body goes only once the answer is complete and the transaction still asks
    // for it.
    if (bodyOpen_ && !bodyDone_ && transaction->isComplete() && transaction->wantsRestOfBody())
        sendRestOfBody(*transaction);
    // Authentication objects that signed this request learn of the answer
    // once, so a refused credential turns its object invalid.
    if (!responseNoted_) {
        if (auto response = transaction->response()) {
            responseNoted_ = true;
            HTTPAuthentication::noteResponse(request_, *response);
        }
    }
    // A pooled connection lost under the request: the caller hears of the
    // second attempt only.
    if (transaction->bytesAvailable() == 0 && transaction->error() && resendOnNewConnection(transaction)) return;
    unsigned event = kEventNone;
    ClientCallback client;
    {
        std::lock_guard lock(mutex_);
        // Checked again because close() or unscheduling may have happened during the body pull or
        // the retry.
        if (status_ != Status::Open || schedules_.empty()) return;
        if (transaction->bytesAvailable() > 0) {
            event = kEventHasBytesAvailable;
        } else if (auto error = transaction->error()) {
            // Error and end events are each delivered once; a bytes-available event may repeat on
            // every signal.
            if (errorDelivered_) return;
            errorDelivered_ = true;
            event = kEventErrorOccurred;
        } else if (transaction->atEnd()) {
            // Complete with nothing left unread, in one look: the last
            // bytes may come with the end, after the first look found none.
            if (endDelivered_) return;
            endDelivered_ = true;
            event = kEventEndEncountered;
        } else if (transaction->bytesAvailable() > 0) {
            event = kEventHasBytesAvailable;
        } else {
            return;
        }
        // An event outside the client's mask is dropped, not held for later.
        if (!(eventMask_ & event) || !client_) return;
        client = client_;
    }
    // The client runs outside the lock, so it may call read(), close() or other members of this
    // stream.
    client(*this, event);
}

}  // namespace clipora::platform
