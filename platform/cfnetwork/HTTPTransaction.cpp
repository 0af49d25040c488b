/*
 * Holds one HTTP exchange's state, shared between client-side callers and the I/O thread that
 * core_->post() runs on. Response body bytes go into a growable ring. The I/O thread writes to it
 * through receiveWindow()/commitReceived() or appendResponseBody(), and read() drains it, pausing
 * and resuming the connection around the high and low water marks. The request body flows the
 * other way: appendBody()/finishBody() queue bytes, takeBody() hands them to the connection, and a
 * connection left waiting is woken by the next append or finish. cancel() and release() send the
 * abort to the I/O thread, and notify() calls the observer only while the transaction is not
 * cancelled.
 */
#include "platform/cfnetwork/HTTPTransaction.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPConnection.h"

namespace clipora::platform {

// proxy_ starts as the option's proxy, or an empty HTTPProxy when that is none; attach() later
// replaces it with the route actually taken.
HTTPTransaction::HTTPTransaction(std::shared_ptr<HTTPClientCore> core, std::uint64_t identifier,
                                 std::shared_ptr<HTTPMessage> request, HTTPTransactionOptions options,
                                 std::weak_ptr<HTTPTransactionObserver> observer)
    : core_(std::move(core)), identifier_(identifier), request_(std::move(request)), options_(std::move(options)),
      observer_(std::move(observer)), proxy_(options_.proxy.isNone() ? HTTPProxy{} : options_.proxy) {}

// An exchange that completed, failed or was cancelled needs nothing here; otherwise the abort is
// posted with the connection captured strongly, so it is still there when the post runs.
HTTPTransaction::~HTTPTransaction() {
    // Dropped without cancel() or release(): stop the exchange all the same.
    if (complete_ || error_ || cancelled_) return;
    if (auto connection = connection_.lock()) {
        auto id = identifier_;
        core_->post([connection, id]() { connection->abortTransaction(id, std::nullopt); });
    }
}

std::shared_ptr<HTTPMessage> HTTPTransaction::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

bool HTTPTransaction::isProxyChallenge() const {
    std::lock_guard lock(mutex_);
    return proxyChallenge_;
}

std::size_t HTTPTransaction::bytesAvailable() const {
    std::lock_guard lock(mutex_);
    // head_ and tail_ are running 64-bit byte counts, not ring indices, so their difference is the
    // unread count and never wraps in practice.
    return static_cast<std::size_t>(tail_ - head_);
}

// readMutex_ keeps readers one at a time and stops makeRoom() from swapping the ring mid-copy;
// buffered bytes are still handed out after an error, and -1 comes only once the ring is empty.
std::ptrdiff_t HTTPTransaction::read(std::uint8_t* buffer, std::size_t max) {
    std::lock_guard consumer(readMutex_);
    std::uint64_t head;
    std::size_t n;
    std::size_t capacity;
    const std::uint8_t* ring;
    {
        std::lock_guard lock(mutex_);
        if (tail_ == head_) return error_ ? -1 : 0;
        head = head_;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(max, tail_ - head_));
        capacity = capacity_;
        ring = ring_.get();
    }
    // [head, head + n) is the consumer's: the producer only writes past
    // tail_, and moves the ring only while holding readMutex_ too.
    std::size_t index = static_cast<std::size_t>(head % capacity);
    // Example: capacity 8, head 6, n 5 gives index 6, first 2 bytes from positions 6..7, then 3
    // bytes from the ring's start.
    std::size_t first = std::min(n, capacity - index);
    std::memcpy(buffer, ring + index, first);
    if (first < n) std::memcpy(buffer + first, ring, n - first);
    std::shared_ptr<HTTPConnection> resume;
    {
        std::lock_guard lock(mutex_);
        head_ += n;
        // Reading is resumed only if shouldPauseReading() paused it and the unread count has
        // dropped below kReceiveLowWater; the post happens after the lock is released.
        if (readPaused_ && tail_ - head_ < kReceiveLowWater) {
            readPaused_ = false;
            resume = connection_.lock();
        }
    }
    if (resume) core_->post([resume]() { resume->resumeReading(); });
    return static_cast<std::ptrdiff_t>(n);
}

bool HTTPTransaction::isComplete() const {
    std::lock_guard lock(mutex_);
    return complete_;
}

bool HTTPTransaction::atEnd() const {
    std::lock_guard lock(mutex_);
    return complete_ && tail_ == head_;
}

std::optional<Error> HTTPTransaction::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool HTTPTransaction::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool HTTPTransaction::wantsBody() const {
    std::lock_guard lock(mutex_);
    // After the response is complete the body is wanted only when the connection asked for the
    // rest; at kSendHighWater queued bytes the producer stops until takeBody() drains the queue.
    return options_.streamedBody && !bodyFinished_ && !error_ && !cancelled_ && (!complete_ || restOfBodyWanted_) &&
           sendQueued_ < kSendHighWater;
}

bool HTTPTransaction::wantsRestOfBody() const {
    std::lock_guard lock(mutex_);
    return restOfBodyWanted_ && !bodyFinished_ && !cancelled_;
}

void HTTPTransaction::appendBody(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return;
    std::shared_ptr<HTTPConnection> wake;
    {
        std::lock_guard lock(mutex_);
        if (bodyFinished_ || cancelled_) return;
        sendQueue_.emplace_back(bytes, bytes + length);
        sendQueued_ += length;
        // connectionWaitsForBody_ is set by takeBody() when it found nothing to send; clearing it
        // here means one wake is posted per wait.
        if (connectionWaitsForBody_) {
            connectionWaitsForBody_ = false;
            wake = connection_.lock();
        }
    }
    if (wake) core_->post([wake]() { wake->sendBody(); });
}

void HTTPTransaction::finishBody() {
    std::shared_ptr<HTTPConnection> wake;
    {
        std::lock_guard lock(mutex_);
        if (bodyFinished_) return;
        bodyFinished_ = true;
        if (connectionWaitsForBody_) {
            connectionWaitsForBody_ = false;
            wake = connection_.lock();
        }
    }
    if (wake) core_->post([wake]() { wake->sendBody(); });
}

void HTTPTransaction::failBody(const Error& error) {
    std::shared_ptr<HTTPConnection> connection;
    {
        std::lock_guard lock(mutex_);
        // Ignored once the exchange failed, was cancelled, or the body already ended, and after a
        // complete answer unless the rest of the body was still wanted.
        if (error_ || cancelled_ || bodyFinished_ || (complete_ && !restOfBodyWanted_)) return;
        bodyFinished_ = true;
        bodyFailed_ = true;
        connection = connection_.lock();
        // After the answer the error only ends the connection.
        if (!connection && !complete_) error_ = error;
    }
    auto id = identifier_;
    // With a connection the abort carries the error; without one, only notify() runs, so the
    // observer sees error_ (set above when the answer had not come).
    if (connection) {
        core_->post([connection, id, error]() { connection->abortTransaction(id, error); });
    } else {
        core_->post([self = shared_from_this()]() { self->notify(); });
    }
}

// Copies up to max bytes across queued chunks and trims a partly used front chunk. Example: chunks
// of 5 and 10 with max 8 take all 5, then 3 of the second, leaving 7 queued.
std::vector<std::uint8_t> HTTPTransaction::takeBody(std::size_t max, bool& finished, bool& waiting) {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> out;
    while (!sendQueue_.empty() && out.size() < max) {
        auto& front = sendQueue_.front();
        std::size_t n = std::min(max - out.size(), front.size());
        out.insert(out.end(), front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        if (n == front.size()) {
            sendQueue_.pop_front();
        } else {
            front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    sendQueued_ -= out.size();
    // A failed body is never ended as if whole (a chunked body's last
    // chunk): the connection waits for the abort that failBody() sent.
    finished = bodyFinished_ && !bodyFailed_ && sendQueue_.empty();
    waiting = out.empty() && !finished;
    if (waiting) connectionWaitsForBody_ = true;
    return out;
}

std::size_t HTTPTransaction::queuedBodySize() const {
    std::lock_guard lock(mutex_);
    return sendQueued_;
}

// Past a complete answer with no rest of body due, or past an error, nothing runs to stop; the
// flag alone silences notify().
void HTTPTransaction::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        // A connection that still waits for the rest of the body is inside
        // the request: it goes too.
        if ((complete_ && !(restOfBodyWanted_ && !bodyFinished_)) || error_) return;
    }
    stopOnIOThread(false);
}

// Always silences the observer. The connection is stopped when closing an idle connection is asked
// for, or when the exchange still runs (or owes body bytes) and no earlier cancel() already
// stopped it.
void HTTPTransaction::release(bool closeIdleConnection) {
    bool stop;
    {
        std::lock_guard lock(mutex_);
        if (released_) return;
        released_ = true;
        const bool wasCancelled = std::exchange(cancelled_, true);  // no further notification
        const bool finished = complete_ || error_.has_value();
        const bool restDue = restOfBodyWanted_ && !bodyFinished_;
        stop = closeIdleConnection || ((!finished || restDue) && !wasCancelled);
    }
    if (stop) stopOnIOThread(closeIdleConnection);
}

void HTTPTransaction::stopOnIOThread(bool closeIdleConnection) {
    // Which connection carries the exchange, and whether it is still busy
    // with it, is known for sure only on the I/O thread: a dispatch under
    // way there may attach one after the caller looked, and an exchange
    // may end there and pool its connection before a cancel arrives. Seen
    // from here, an exchange still running is aborted (its connection
    // closed); one that ended left its connection in the pool, closed too
    // when asked, unless a later transaction has taken it over.
    core_->post([self = shared_from_this(), closeIdleConnection]() {
        std::shared_ptr<HTTPConnection> connection;
        {
            std::lock_guard lock(self->mutex_);
            connection = self->connection_.lock();
        }
        if (!connection) return;  // none attached, or closed and gone
        connection->abortTransaction(self->identifier_, std::nullopt, closeIdleConnection);
        // Only when asked: after the abort, the connection's idle state is also closed.
        if (closeIdleConnection) self->core_->closeIdleConnectionOf(connection, self->identifier_);
    });
}

std::uint64_t HTTPTransaction::connectionSerial() const {
    std::lock_guard lock(mutex_);
    return connectionSerial_;
}

bool HTTPTransaction::connectionWasReused() const {
    std::lock_guard lock(mutex_);
    return reused_;
}

// --- I/O thread ---

void HTTPTransaction::notify() {
    {
        std::lock_guard lock(mutex_);
        // A cancelled or released transaction never reaches its observer; the observer is called
        // outside mutex_, so it may call the locked getters.
        if (cancelled_) return;
    }
    if (auto observer = observer_.lock()) observer->httpTransactionChanged(*this);
}

// connection_ is held weakly: once the connection is gone, lock() yields null and the abort and
// wake paths do nothing.
void HTTPTransaction::attach(const std::shared_ptr<HTTPConnection>& connection, bool reused,
                             const HTTPProxy& proxy) {
    std::lock_guard lock(mutex_);
    connection_ = connection;
    connectionSerial_ = connection->serial();
    reused_ = reused;
    proxy_ = proxy;
}

HTTPProxy HTTPTransaction::proxy() const {
    std::lock_guard lock(mutex_);
    return proxy_;
}

void HTTPTransaction::setResponse(std::shared_ptr<HTTPMessage> response, bool proxyChallenge) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
    proxyChallenge_ = proxyChallenge;
}

// Fast path when the free space already fits. The ring never grows past kReceiveCapacity;
// otherwise it doubles from at least kInitialReceiveCapacity until length fits. Example: capacity
// 16, 10 unread, length 20 grows it to 32 (22 free).
bool HTTPTransaction::makeRoom(std::size_t length) {
    {
        std::lock_guard lock(mutex_);
        if (capacity_ - (tail_ - head_) >= length) return true;
        if (capacity_ == kReceiveCapacity) return false;
    }
    // The reader copies its stretch outside mutex_ but under readMutex_:
    // the ring moves only while no read copies out of it.
    std::lock_guard consumer(readMutex_);
    std::lock_guard lock(mutex_);
    const std::size_t used = static_cast<std::size_t>(tail_ - head_);
    std::size_t capacity = std::max(capacity_, kInitialReceiveCapacity);
    while (capacity < kReceiveCapacity && capacity - used < length) capacity *= 2;
    capacity = std::min(capacity, kReceiveCapacity);
    if (capacity != capacity_) {
        auto ring = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        // Every unread byte goes where its position falls in the new ring.
        for (std::uint64_t at = head_; at < tail_;) {
            const std::size_t from = static_cast<std::size_t>(at % capacity_);
            const std::size_t to = static_cast<std::size_t>(at % capacity);
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>({tail_ - at, capacity_ - from, capacity - to}));
            std::memcpy(ring.get() + to, ring_.get() + from, n);
            at += n;
        }
        ring_ = std::move(ring);
        capacity_ = capacity;
    }
    // Can still be false when the ring is at kReceiveCapacity and too full.
    return capacity_ - used >= length;
}

bool HTTPTransaction::appendResponseBody(const char* bytes, std::size_t length) {
    if (length == 0 || !makeRoom(length)) return false;  // cannot fail: reading pauses well before
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    bool wasEmpty = tail_ == head_;
    std::size_t index = static_cast<std::size_t>(tail_ % capacity_);
    std::size_t first = std::min(length, capacity_ - index);
    std::memcpy(ring_.get() + index, bytes, first);
    if (first < length) std::memcpy(ring_.get(), bytes + first, length - first);
    // The result tells the caller whether this append made the empty ring readable.
    tail_ += length;
    return wasEmpty;
}

// Returns one contiguous writable span, cut at the ring's end even when more space is free past
// the wrap; the caller fills it and then calls commitReceived() with the count written.
std::pair<std::uint8_t*, std::size_t> HTTPTransaction::receiveWindow(std::size_t max) {
    makeRoom(max);
    std::lock_guard lock(mutex_);
    // With no ring yet and max 0, makeRoom() allocates nothing, so the window is empty.
    if (capacity_ == 0) return {nullptr, 0};
    std::size_t free = capacity_ - static_cast<std::size_t>(tail_ - head_);
    std::size_t index = static_cast<std::size_t>(tail_ % capacity_);
    return {ring_.get() + index, std::min({max, free, capacity_ - index})};
}

bool HTTPTransaction::commitReceived(std::size_t length) {
    std::lock_guard lock(mutex_);
    // length must not exceed the window last returned; the count is added unchecked.
    if (cancelled_ || length == 0) return false;
    bool wasEmpty = tail_ == head_;
    tail_ += length;
    return wasEmpty;
}

bool HTTPTransaction::shouldPauseReading() {
    std::lock_guard lock(mutex_);
    if (tail_ - head_ >= kReceiveHighWater) {
        // readPaused_ tells read() that it must post resumeReading() once below low water.
        readPaused_ = true;
        return true;
    }
    return false;
}

void HTTPTransaction::complete() {
    std::lock_guard lock(mutex_);
    // The first outcome wins: complete() after fail() is ignored, as is fail() after complete()
    // below.
    if (!error_) complete_ = true;
}

void HTTPTransaction::fail(const Error& error, bool lostReusedConnection) {
    std::lock_guard lock(mutex_);
    if (complete_ || error_) return;
    error_ = error;
    // Kept for maySendAgainOnNewConnection().
    lostReusedConnection_ = lostReusedConnection;
}

void HTTPTransaction::noteRequestSentWhole() {
    std::lock_guard lock(mutex_);
    requestSentWhole_ = true;
}

void HTTPTransaction::wantRestOfBody() {
    std::lock_guard lock(mutex_);
    restOfBodyWanted_ = true;
}

bool HTTPTransaction::bodyFinished() const {
    std::lock_guard lock(mutex_);
    // A failed body never counts as finished, matching takeBody().
    return bodyFinished_ && !bodyFailed_;
}

bool HTTPTransaction::requestWasSentWhole() const {
    std::lock_guard lock(mutex_);
    return requestSentWhole_;
}

bool HTTPTransaction::maySendAgainOnNewConnection(bool repeatable) const {
    std::lock_guard lock(mutex_);
    // Needs an error from losing a reused connection, and either a request not wholly sent or one
    // the caller calls repeatable.
    return error_ && lostReusedConnection_ && (!requestSentWhole_ || repeatable);
}

bool HTTPTransaction::isFinished() const {
    std::lock_guard lock(mutex_);
    // Unlike atEnd(), this ignores unread bytes, and a cancelled transaction also counts as
    // finished.
    return complete_ || error_.has_value() || cancelled_;
}

}  // namespace clipora::platform
