/*
 * Wraps a platform operation queue so that it takes only RQHTTPRequest objects, counts them, and
 * passes their reports on to one weakly held delegate through selectors that the caller sets.
 * Adding a request sizes the upload and download totals, either in bytes or as one unit each. It
 * can also put a HEAD request ahead of a GET, and it points the request back at this queue. The
 * requests then call the report and byte methods, which update the shared counters and progress
 * delegates. Every counter, selector and delegate is an RQLockedProperty bound to mutex_, and the
 * delegate calls here are made after that lock is released.
 */
#include "net/request/RQNetworkQueue.h"

#include <algorithm>
#include <utility>

#include "net/request/RQError.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace clipora {

using platform::HTTPHeaders;
using platform::URL;

// addOperation and addHEADOperation call shared_from_this, which only works when the queue is
// owned by a shared_ptr, as make_shared guarantees here.
std::shared_ptr<RQNetworkQueue> RQNetworkQueue::queue() { return std::make_shared<RQNetworkQueue>(); }

RQNetworkQueue::RQNetworkQueue() {
    OperationQueue::setMaxConcurrentOperationCount(kDefaultWidth);
    // Starting suspended makes requests added before go() wait, and it is also the condition under
    // which addOperation schedules HEAD requests.
    OperationQueue::setSuspended(true);
}

// Requests hold their queue, so by the time it goes none of them points at
// it any more: there is nothing to detach.
RQNetworkQueue::~RQNetworkQueue() = default;

void RQNetworkQueue::go() { setSuspended(false); }

void RQNetworkQueue::setSuspended(bool suspended) { OperationQueue::setSuspended(suspended); }

// ===========================================================================
// Adding and cancelling
// ===========================================================================

void RQNetworkQueue::addOperation(std::shared_ptr<platform::Operation> op) {
    // Anything that is not an RQHTTPRequest casts to null and is rejected with an exception rather
    // than queued.
    auto request = std::dynamic_pointer_cast<RQHTTPRequest>(op);
    if (!request) {
        throw platform::Exception("AttemptToAddInvalidRequest",
                                  "Attempted to add an object that was not an RQHTTPRequest to an RQNetworkQueue");
    }
    bool accurate;
    {
        // The count goes up and the accurate-progress flag is read under one lock, so this request
        // is sized with a single setting even if it changes meanwhile.
        std::lock_guard lock(mutex_);
        ++requestsCount_.unlocked();
        accurate = showAccurateProgress_.unlocked();
    }
    if (accurate) {
        // Building the body may turn the method into POST.
        request->buildPostBody();
        // A HEAD request is added only for a GET while the queue is suspended; the dependency
        // makes the GET wait until its HEAD has ended.
        if (request->requestMethod() == "GET" && isSuspended()) {
            auto head = request->HEADRequest();
            addHEADOperation(head);
            request->addDependency(head);
            // The download bar is zeroed here once, and the flag is cleared so this request does
            // not zero it again.
            if (request->shouldResetDownloadProgress()) {
                resetProgressDelegate(Direction::Download);
                request->setShouldResetDownloadProgress(false);
            }
        }
        request->buildPostBody();
        std::lock_guard lock(mutex_);
        // In byte mode the upload total grows by the body length, so bodies of 300 and 700 bytes
        // give a total of 1000; the download total grows later through
        // requestIncrementDownloadSizeBy.
        totalBytesToUpload_.unlocked() += request->postLength();
    } else {
        std::lock_guard lock(mutex_);
        // Without accurate progress each request is one unit each way: three requests give totals
        // of 3, and each one ends with a step of 1, so the bar goes 1/3, 2/3, full.
        totalBytesToDownload_.unlocked() += 1;
        totalBytesToUpload_.unlocked() += 1;
    }
    if (request->shouldResetUploadProgress()) {
        resetProgressDelegate(Direction::Upload);
        request->setShouldResetUploadProgress(false);
    }
    request->setShowAccurateProgress(accurate);
    // The request holds the queue through this shared_ptr, which keeps the queue alive while it
    // has requests.
    request->setQueue(shared_from_this());
    OperationQueue::addOperation(request);
}

void RQNetworkQueue::addHEADOperation(std::shared_ptr<platform::Operation> op) {
    auto request = std::dynamic_pointer_cast<RQHTTPRequest>(op);
    // Unlike addOperation, a non-request is silently ignored here.
    if (!request) return;
    request->setRequestMethod("HEAD");
    // The higher priority lets the HEAD run ahead of ordinary requests that are waiting.
    request->setQueuePriority(kHEADPriority);
    request->setShowAccurateProgress(true);
    request->setQueue(shared_from_this());
    OperationQueue::addOperation(request);
}

void RQNetworkQueue::cancelAllOperations() { cancelAll(std::nullopt); }

void RQNetworkQueue::cancelAll(const std::optional<platform::Error>& cause) {
    {
        std::lock_guard lock(mutex_);
        // The counters are zeroed before any cancel, so the bars restart from empty for whatever
        // is added next.
        bytesUploadedSoFar_.unlocked() = 0;
        totalBytesToUpload_.unlocked() = 0;
        bytesDownloadedSoFar_.unlocked() = 0;
        totalBytesToDownload_.unlocked() = 0;
    }
    // With no cause, the plain queue cancel is used; with one, each request is cancelled through
    // cancelBecauseOf, so its error names the cause, and any other operation gets a plain cancel.
    if (!cause) return OperationQueue::cancelAllOperations();
    for (const auto& op : operations()) {
        if (auto request = std::dynamic_pointer_cast<RQHTTPRequest>(op)) {
            request->cancelBecauseOf(*cause);
        } else {
            op->cancel();
        }
    }
}

void RQNetworkQueue::reset() {
    // Cancelling comes first, while the delegate and selectors are still set, so the cancelled
    // requests can still report.
    cancelAllOperations();
    {
        std::lock_guard lock(mutex_);
        delegate_.unlocked().reset();
        uploadProgressDelegate_.unlocked().reset();
        downloadProgressDelegate_.unlocked().reset();
        requestDidStartSelector_.unlocked() = nullptr;
        requestDidReceiveResponseHeadersSelector_.unlocked() = nullptr;
        requestDidFailSelector_.unlocked() = nullptr;
        requestDidFinishSelector_.unlocked() = nullptr;
        queueDidFinishSelector_.unlocked() = nullptr;
    }
    // The queue is left suspended, so requests added after a reset wait for go().
    setSuspended(true);
}

std::shared_ptr<RQNetworkQueue> RQNetworkQueue::copy() const {
    // The copy is a fresh, suspended queue that no other thread can yet reach, so taking its lock
    // after this one cannot deadlock.
    auto other = queue();
    std::lock_guard lock(mutex_);
    std::lock_guard otherLock(other->mutex_);
    other->delegate_.unlocked() = delegate_.unlocked();
    other->requestDidStartSelector_.unlocked() = requestDidStartSelector_.unlocked();
    other->requestDidReceiveResponseHeadersSelector_.unlocked() = requestDidReceiveResponseHeadersSelector_.unlocked();
    other->requestWillRedirectSelector_.unlocked() = requestWillRedirectSelector_.unlocked();
    other->requestDidFinishSelector_.unlocked() = requestDidFinishSelector_.unlocked();
    other->requestDidFailSelector_.unlocked() = requestDidFailSelector_.unlocked();
    other->queueDidFinishSelector_.unlocked() = queueDidFinishSelector_.unlocked();
    other->uploadProgressDelegate_.unlocked() = uploadProgressDelegate_.unlocked();
    other->downloadProgressDelegate_.unlocked() = downloadProgressDelegate_.unlocked();
    other->shouldCancelAllRequestsOnFailure_.unlocked() = shouldCancelAllRequestsOnFailure_.unlocked();
    other->showAccurateProgress_.unlocked() = showAccurateProgress_.unlocked();
    other->userInfo_.unlocked() = userInfo_.unlocked();
    return other;
}

// ===========================================================================
// Request reports
// ===========================================================================

template <class F>
std::pair<std::shared_ptr<RQHTTPRequestDelegate>, RQSharedCallable<F>> RQNetworkQueue::delegateWith(
    const Selector<F>& selector) const {
    std::lock_guard lock(mutex_);
    auto d = delegate_.unlocked().lock();
    // An empty pair comes back when the delegate has gone or the selector is unset; callers test
    // only the delegate.
    if (!d || !selector.unlocked()) return {};
    return {std::move(d), selector.unlocked()};
}

void RQNetworkQueue::requestStarted(RQHTTPRequest& request) {
    if (auto [d, selector] = delegateWith(requestDidStartSelector_); d) selector(*d, request);
}

void RQNetworkQueue::requestDidReceiveResponseHeaders(RQHTTPRequest& request, const HTTPHeaders& headers) {
    if (auto [d, selector] = delegateWith(requestDidReceiveResponseHeadersSelector_); d) selector(*d, request, headers);
}

void RQNetworkQueue::requestWillRedirectToURL(RQHTTPRequest& request, const URL& url) {
    if (auto [d, selector] = delegateWith(requestWillRedirectSelector_); d) selector(*d, request, url);
}

void RQNetworkQueue::queueDidFinishIfEmpty(int remaining) {
    // Only the report that brings the count to exactly zero announces that the queue has finished.
    if (remaining != 0) return;
    if (auto [d, selector] = delegateWith(queueDidFinishSelector_); d) selector(*d, *this);
}

int RQNetworkQueue::requestEnded(RQHTTPRequest& request, const Selector<RequestSelector>& selector) {
    int remaining;
    std::shared_ptr<RQHTTPRequestDelegate> d;
    RQSharedCallable<RequestSelector> run;
    {
        // The count and the delegate's selector in one look.
        std::lock_guard lock(mutex_);
        // With two requests, the first to end leaves 1 and the second leaves 0, which triggers
        // queueDidFinish.
        remaining = --requestsCount_.unlocked();
        d = delegate_.unlocked().lock();
        if (d) run = selector.unlocked();
    }
    // The selector runs after the lock is released, so it may call back into the queue without
    // deadlocking.
    if (d && run) run(*d, request);
    return remaining;
}

void RQNetworkQueue::requestFinished(RQHTTPRequest& request) {
    // This holds the queue alive while the delegate's selectors run, even if they drop every other
    // reference to it.
    auto keep = shared_from_this();
    queueDidFinishIfEmpty(requestEnded(request, requestDidFinishSelector_));
}

void RQNetworkQueue::requestFailed(RQHTTPRequest& request) {
    auto keep = shared_from_this();
    // The count is taken before the notices, and cancelling follows only when other requests
    // remain; the cause is the failed request's error, or RQError::cancelled() if it has none.
    const int remaining = requestEnded(request, requestDidFailSelector_);
    queueDidFinishIfEmpty(remaining);
    // The requests cancelled for it are told which failure ended them.
    if (shouldCancelAllRequestsOnFailure() && remaining > 0) cancelAll(request.error().value_or(RQError::cancelled()));
}

void RQNetworkQueue::authenticationNeededForRequest(RQHTTPRequest& request) {
    if (auto d = delegate(); d && d->respondsToAuthenticationNeeded()) d->authenticationNeededForRequest(request);
}

void RQNetworkQueue::proxyAuthenticationNeededForRequest(RQHTTPRequest& request) {
    if (auto d = delegate(); d && d->respondsToProxyAuthenticationNeeded())
        d->proxyAuthenticationNeededForRequest(request);
}

bool RQNetworkQueue::respondsToWillRedirectToURL() const {
    // Redirects come through the queue only when both a redirect selector and a live delegate
    // exist.
    return static_cast<bool>(requestWillRedirectSelector_.get()) && delegate();
}

bool RQNetworkQueue::respondsToAuthenticationNeeded() const {
    auto d = delegate();
    return d && d->respondsToAuthenticationNeeded();
}

bool RQNetworkQueue::respondsToProxyAuthenticationNeeded() const {
    auto d = delegate();
    return d && d->respondsToProxyAuthenticationNeeded();
}

// ===========================================================================
// Progress
// ===========================================================================

void RQNetworkQueue::requestDidReceiveBytes(RQHTTPRequest&, std::int64_t bytes) {
    addProgress(Direction::Download, bytes);
}

void RQNetworkQueue::requestDidSendBytes(RQHTTPRequest&, std::int64_t bytes) { addProgress(Direction::Upload, bytes); }

void RQNetworkQueue::requestIncrementDownloadSizeBy(RQHTTPRequest&, std::int64_t amount) {
    std::lock_guard lock(mutex_);
    // A negative amount wraps on the cast, so adding it subtracts: a total of 1000 plus -200
    // becomes 800.
    totalBytesToDownload_.unlocked() += static_cast<std::uint64_t>(amount);
}

void RQNetworkQueue::requestIncrementUploadSizeBy(RQHTTPRequest&, std::int64_t amount) {
    std::lock_guard lock(mutex_);
    totalBytesToUpload_.unlocked() += static_cast<std::uint64_t>(amount);
}

void RQNetworkQueue::addProgress(Direction direction, std::int64_t bytes) {
    std::shared_ptr<RQProgressDelegate> target;
    std::int64_t soFar;
    std::int64_t total;
    {
        // The count and what the bar shows in one look.
        std::lock_guard lock(mutex_);
        const bool upload = direction == Direction::Upload;
        (upload ? bytesUploadedSoFar_ : bytesDownloadedSoFar_).unlocked() += static_cast<std::uint64_t>(bytes);
        target = (upload ? uploadProgressDelegate_.unlocked() : downloadProgressDelegate_.unlocked()).lock();
        // Reading the counters back as signed makes one that has wrapped below zero come out
        // negative, and the clamp then shows it as empty.
        soFar = static_cast<std::int64_t>(upload ? bytesUploadedSoFar_.unlocked() : bytesDownloadedSoFar_.unlocked());
        total = static_cast<std::int64_t>(upload ? totalBytesToUpload_.unlocked() : totalBytesToDownload_.unlocked());
    }
    if (!target) return;
    // A bar never runs backwards past empty nor beyond full, even while a
    // size is still on its way.
    double value = total > 0 ? static_cast<double>(soFar) / static_cast<double>(total) : 0.0;
    value = std::clamp(value, 0.0, 1.0);
    target->setProgress(static_cast<float>(value));
}

void RQNetworkQueue::resetProgressDelegate(Direction direction) {
    auto target = direction == Direction::Upload ? uploadProgressDelegate() : downloadProgressDelegate();
    if (!target) return;
    std::weak_ptr<RQProgressDelegate> weak = target;
    // Only a weak reference is captured, so a delegate destroyed before the main thread runs the
    // task is skipped.
    auto task = [weak] {
        if (auto delegate = weak.lock()) delegate->setProgress(0.0f);
    };
    // On the main thread the reset happens at once; otherwise it is handed to the main thread.
    if (platform::RunLoop::isMainThread()) {
        task();
    } else {
        platform::Thread::performOnMainThread(std::move(task), false);
    }
}

// ===========================================================================
// Properties
// ===========================================================================

void RQNetworkQueue::setUploadProgressDelegate(std::weak_ptr<RQProgressDelegate> delegate) {
    uploadProgressDelegate_.set(std::move(delegate));
    // A newly set upload delegate starts at 0 rather than showing whatever value it held before.
    resetProgressDelegate(Direction::Upload);
}

void RQNetworkQueue::setDownloadProgressDelegate(std::weak_ptr<RQProgressDelegate> delegate) {
    downloadProgressDelegate_.set(std::move(delegate));
    // The download delegate is likewise zeroed when it is set.
    resetProgressDelegate(Direction::Download);
}

}  // namespace clipora
