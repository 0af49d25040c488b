#include "net/request/RQConnectionPool.h"

#include <algorithm>
#include <atomic>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Application.h"

namespace clipora {

using platform::Date;
using platform::RunLoop;

namespace {

void setIndicatorVisible(bool visible) {
    platform::Application::sharedApplication()->setNetworkActivityIndicatorVisible(visible);
}

// Whether a connection-bound scheme ever signed a connection in. Until one
// has, no record is preferred over another and a search for an idle one
// stops at the first it finds: with hundreds of requests in flight, most
// of the walk would only compare keys.
std::atomic<bool> anyConnectionSignedIn{false};

}  // namespace

bool RQConnectionPool::Key::matches(const Record& record) const {
    return record.host == host && record.scheme == scheme && record.port == port &&
           record.validatesSecureCertificate == validatesSecureCertificate && record.clientIdentity == clientIdentity &&
           record.proxyHost == proxyHost && record.proxyPort == proxyPort && record.proxyType == proxyType &&
           (!record.signedInAccount || *record.signedInAccount == account);
}

RQConnectionPool& RQConnectionPool::shared() {
    // Never destroyed: the network thread may still use it while the
    // process exits.
    static RQConnectionPool* pool = new RQConnectionPool;
    return *pool;
}

RQConnectionPool::Attachment RQConnectionPool::attach(const Key& key, std::shared_ptr<Record> current,
                                                      std::optional<std::uint64_t> requestNumber,
                                                      const std::shared_ptr<platform::HTTPReadStream>& stream) {
    std::lock_guard lock(mutex_);
    Attachment result;
    auto record = std::move(current);
    if (record) {
        const bool expired = record->expires && *record->expires < Date::now();
        const bool ours = !record->request || (requestNumber && *record->request == *requestNumber);
        if (!key.matches(*record) || expired || !ours) {
            if (key.matches(*record) && expired) std::erase(records_, record);
            record.reset();
        }
    }
    if (!record) {
        // A connection already signed in for the request's account first:
        // it serves without another handshake.
        // Among equals, the one made last.
        std::shared_ptr<Record> signedIn;
        const bool anySignedIn = anyConnectionSignedIn.load();
        for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
            const auto& candidate = *it;
            if (candidate->request || !key.matches(*candidate)) continue;
            auto& kind = candidate->signedInAccount ? signedIn : record;
            if (!kind) kind = candidate;
            if (signedIn || (record && !anySignedIn)) break;
        }
        if (signedIn) record = std::move(signedIn);
    }
    if (record && record->stream) result.previousStream = record->stream;
    if (!record) {
        record = std::make_shared<Record>();
        record->id = ++nextConnectionNumber_;
        record->host = key.host;
        record->port = key.port;
        record->scheme = key.scheme;
        record->validatesSecureCertificate = key.validatesSecureCertificate;
        record->clientIdentity = key.clientIdentity;
        record->proxyHost = key.proxyHost;
        record->proxyPort = key.proxyPort;
        record->proxyType = key.proxyType;
        records_.push_back(record);
    }
    if (key.signsIn) {
        record->signedInAccount = key.account;
        anyConnectionSignedIn.store(true);
    }
    result.requestNumber = requestNumber ? *requestNumber : ++nextRequestNumber_;
    record->request = result.requestNumber;
    record->stream = stream;
    stream->setPersistentConnection(true);
    stream->setProperty(std::string(kStreamIDProperty), platform::Value(record->id));
    result.record = std::move(record);
    return result;
}

void RQConnectionPool::release(const std::shared_ptr<Record>& record, Date expires, bool keepStream) {
    if (!record) return;
    std::lock_guard lock(mutex_);
    record->request.reset();
    record->expires = expires;
    if (!keepStream) record->stream.reset();
}

void RQConnectionPool::setExpiry(const std::shared_ptr<Record>& record, Date expires) {
    if (!record) return;
    std::lock_guard lock(mutex_);
    record->expires = expires;
}

void RQConnectionPool::discard(const std::shared_ptr<Record>& record) {
    if (!record) return;
    std::lock_guard lock(mutex_);
    record->request.reset();
    std::erase(records_, record);
}

void RQConnectionPool::expire() {
    std::lock_guard lock(mutex_);
    const Date now = Date::now();
    std::erase_if(records_, [&now](const std::shared_ptr<Record>& record) {
        if (record->request || (record->expires && *record->expires > now)) return false;
        if (record->stream) record->stream->close();
        return true;
    });
}

std::size_t RQConnectionPool::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

void RQConnectionPool::streamScheduled() {
    std::lock_guard lock(mutex_);
    ++runningStreams_;
    if (shouldUpdateNetworkActivityIndicator_) setIndicatorVisible(true);
}

void RQConnectionPool::streamUnscheduled(bool updateIndicator) {
    std::lock_guard lock(mutex_);
    --runningStreams_;
    if (!updateIndicator || !shouldUpdateNetworkActivityIndicator_ || runningStreams_ != 0) return;
    hideAt_ = Date::now().addingTimeInterval(kHideDelay);
    // One check waits on the main thread at a time and moves itself on to
    // the latest end: requests one after another neither post to the main
    // thread nor make a timer each.
    if (!hideCheckToken_.expired()) return;
    auto token = std::make_shared<int>(0);
    hideCheckToken_ = token;
    platform::Thread::performOnMainThread([this, token] { scheduleHideCheck(token); }, RunLoop::isMainThread());
}

void RQConnectionPool::scheduleHideCheck(const std::shared_ptr<void>& token) {
    double delay;
    {
        std::lock_guard lock(mutex_);
        delay = std::max(0.0, hideAt_.timeIntervalSince(Date::now()));
    }
    // The token lives as long as the check is pending (also when the main
    // loop drops it), so that the next end posts a new one.
    RunLoop::current()->performAfterDelay(delay, [this, token] {
        std::lock_guard lock(mutex_);
        if (runningStreams_ == 0 && hideAt_ > Date::now()) {
            scheduleHideCheck(token);
            return;
        }
        // This check is over once the lock is let go: an end that comes
        // after that posts a check of its own, also before the closure and
        // its token are gone. (A stream at work now ends later: its end
        // posts the next check.)
        hideCheckToken_.reset();
        if (runningStreams_ == 0) setIndicatorVisible(false);
    });
}

bool RQConnectionPool::isNetworkInUse() const {
    std::lock_guard lock(mutex_);
    return runningStreams_ != 0;
}

void RQConnectionPool::setShouldUpdateNetworkActivityIndicator(bool value) {
    std::lock_guard lock(mutex_);
    shouldUpdateNetworkActivityIndicator_ = value;
}

void RQConnectionPool::hideNetworkActivityIndicatorIfNeeded() const {
    std::lock_guard lock(mutex_);
    if (runningStreams_ == 0) setIndicatorVisible(false);
}

void RQConnectionPool::reset() {
    std::lock_guard lock(mutex_);
    for (auto& record : records_) {
        if (record->stream && !record->request) record->stream->close();
    }
    records_.clear();
    shouldUpdateNetworkActivityIndicator_ = true;
}

}  // namespace clipora
