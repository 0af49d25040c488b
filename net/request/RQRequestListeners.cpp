/*
 * Holds every party that hears about a request (a weak delegate, a queue delegate, weak progress
 * delegates, per-event selectors and callback blocks) under one mutex, and delivers events to
 * them. Setters that affect the quick checks end in refreshHeardLocked(), which caches one bit per
 * present listener in heard_. Hot checks such as takesReceivedData() and hearsStarted() can then
 * answer from an atomic load, and take the lock only when a weak delegate's liveness matters.
 * Delivery copies what it needs under the lock and calls out without it, so a listener may call
 * back into these setters.
 */
#include "net/request/RQRequestListeners.h"

#include <utility>

namespace clipora {

// Nobody else sees the object before its constructor returns: the
// selectors are set without the lock.
RQRequestListeners::RQRequestListeners() {
    // Default selectors forward each event to the delegate's matching method; a setter replaces
    // one, and an empty selector means the delegate is not told that event.
    didStartSelector_.unlocked() = [](RQHTTPRequestDelegate& d, RQHTTPRequest& r) { d.requestStarted(r); };
    didReceiveResponseHeadersSelector_.unlocked() = [](RQHTTPRequestDelegate& d, RQHTTPRequest& r,
                                                       const platform::HTTPHeaders& h) {
        d.requestDidReceiveResponseHeaders(r, h);
    };
    willRedirectSelector_.unlocked() = [](RQHTTPRequestDelegate& d, RQHTTPRequest& r, const platform::URL& u) {
        d.requestWillRedirectToURL(r, u);
    };
    didFinishSelector_.unlocked() = [](RQHTTPRequestDelegate& d, RQHTTPRequest& r) { d.requestFinished(r); };
    didFailSelector_.unlocked() = [](RQHTTPRequestDelegate& d, RQHTTPRequest& r) { d.requestFailed(r); };
    didReceiveDataSelector_.unlocked() = [](RQHTTPRequestDelegate& d, RQHTTPRequest& r, const platform::Data& data) {
        d.requestDidReceiveData(r, data);
    };
    // Sets the start-selector bit for the default selector.
    refreshHeardLocked();
}

// An expired delegate gives null.
std::shared_ptr<RQHTTPRequestDelegate> RQRequestListeners::delegate() const { return delegate_.get().lock(); }
std::weak_ptr<RQHTTPRequestDelegate> RQRequestListeners::weakDelegate() const { return delegate_.get(); }
void RQRequestListeners::setDelegate(std::weak_ptr<RQHTTPRequestDelegate> delegate) {
    setHeard(delegate_, std::move(delegate));
}
std::shared_ptr<RQHTTPRequestDelegate> RQRequestListeners::queue() const { return queue_.get(); }
void RQRequestListeners::setQueue(std::shared_ptr<RQHTTPRequestDelegate> queue) {
    // The queue's progress interface is looked up before the lock is taken, so no call into the
    // queue runs under it.
    auto* progress = queue ? queue->asProgressDelegate() : nullptr;
    std::lock_guard lock(mutex_);
    queueProgress_.unlocked() = progress;
    // The old queue goes after the lock: it may be the last hold on it.
    std::swap(queue_.unlocked(), queue);
    refreshHeardLocked();
}

std::shared_ptr<RQProgressDelegate> RQRequestListeners::progressDelegate(bool upload) const {
    return weakProgressDelegate(upload).lock();
}

std::weak_ptr<RQProgressDelegate> RQRequestListeners::weakProgressDelegate(bool upload) const {
    return upload ? uploadProgressDelegate_.get() : downloadProgressDelegate_.get();
}

void RQRequestListeners::setProgressDelegate(bool upload, std::weak_ptr<RQProgressDelegate> delegate) {
    setHeard(upload ? uploadProgressDelegate_ : downloadProgressDelegate_, std::move(delegate));
}

void RQRequestListeners::setDidStartSelector(RequestSelector selector) { setHeard(didStartSelector_, std::move(selector)); }
// Selectors and blocks that have no bit in heard_ are set with a plain locked set; no refresh is
// needed.
void RQRequestListeners::setDidReceiveResponseHeadersSelector(HeadersSelector selector) {
    didReceiveResponseHeadersSelector_.set(std::move(selector));
}
void RQRequestListeners::setWillRedirectSelector(RedirectSelector selector) {
    std::lock_guard lock(mutex_);
    // Records whether a selector was set; a set one makes the delegate take part even if it does
    // not answer respondsToWillRedirectToURL(), and an empty one clears both.
    customWillRedirectSelector_.unlocked() = static_cast<bool>(selector);
    willRedirectSelector_.unlocked() = std::move(selector);
}
void RQRequestListeners::setDidFinishSelector(RequestSelector selector) { didFinishSelector_.set(std::move(selector)); }
void RQRequestListeners::setDidFailSelector(RequestSelector selector) { didFailSelector_.set(std::move(selector)); }
void RQRequestListeners::setDidReceiveDataSelector(DataSelector selector) {
    std::lock_guard lock(mutex_);
    customDidReceiveDataSelector_.unlocked() = static_cast<bool>(selector);
    didReceiveDataSelector_.unlocked() = std::move(selector);
}

void RQRequestListeners::copySelectorsTo(RQRequestListeners& other) const {
    // Both mutexes are taken together so the lock order cannot deadlock; only the start, finish
    // and fail selectors are copied, and the target's heard_ is refreshed for its start selector.
    std::scoped_lock lock(mutex_, other.mutex_);
    other.didStartSelector_.unlocked() = didStartSelector_.unlocked();
    other.didFinishSelector_.unlocked() = didFinishSelector_.unlocked();
    other.didFailSelector_.unlocked() = didFailSelector_.unlocked();
    other.refreshHeardLocked();
}

void RQRequestListeners::setStartedBlock(BasicBlock block) { setHeard(startedBlock_, std::move(block)); }
void RQRequestListeners::setHeadersReceivedBlock(HeadersBlock block) { headersReceivedBlock_.set(std::move(block)); }
void RQRequestListeners::setCompletionBlock(BasicBlock block) { completionBlock_.set(std::move(block)); }
void RQRequestListeners::setFailedBlock(BasicBlock block) { failureBlock_.set(std::move(block)); }
void RQRequestListeners::setBytesReceivedBlock(ProgressBlock block) { setHeard(bytesReceivedBlock_, std::move(block)); }
void RQRequestListeners::setBytesSentBlock(ProgressBlock block) { setHeard(bytesSentBlock_, std::move(block)); }
void RQRequestListeners::setDownloadSizeIncrementedBlock(SizeBlock block) {
    setHeard(downloadSizeIncrementedBlock_, std::move(block));
}
void RQRequestListeners::setUploadSizeIncrementedBlock(SizeBlock block) {
    setHeard(uploadSizeIncrementedBlock_, std::move(block));
}
void RQRequestListeners::setDataReceivedBlock(DataBlock block) { setHeard(dataReceivedBlock_, std::move(block)); }
void RQRequestListeners::setAuthenticationNeededBlock(BasicBlock block) {
    authenticationNeededBlock_.set(std::move(block));
}
void RQRequestListeners::setProxyAuthenticationNeededBlock(BasicBlock block) {
    proxyAuthenticationNeededBlock_.set(std::move(block));
}
void RQRequestListeners::setRequestRedirectedBlock(BasicBlock block) { requestRedirectedBlock_.set(std::move(block)); }

// Moves all twelve blocks out in one locked step into a shared object whose type is hidden behind
// shared_ptr<void>; the blocks end when the last holder drops it, and these listeners keep none
// afterwards.
std::shared_ptr<void> RQRequestListeners::takeBlocks() {
    struct Blocks {
        BasicBlock a, b, c, d, e, f;
        HeadersBlock g;
        ProgressBlock h, i;
        SizeBlock j, k;
        DataBlock l;
    };
    std::lock_guard lock(mutex_);
    // Most requests have no block: nothing to hand over then.
    if (!completionBlock_.unlocked() && !failureBlock_.unlocked() && !startedBlock_.unlocked() &&
        !proxyAuthenticationNeededBlock_.unlocked() && !authenticationNeededBlock_.unlocked() &&
        !requestRedirectedBlock_.unlocked() && !headersReceivedBlock_.unlocked() && !bytesReceivedBlock_.unlocked() &&
        !bytesSentBlock_.unlocked() && !downloadSizeIncrementedBlock_.unlocked() &&
        !uploadSizeIncrementedBlock_.unlocked() && !dataReceivedBlock_.unlocked())
        return nullptr;
    auto take = [](auto& property) { return std::exchange(property.unlocked(), nullptr); };
    auto blocks = std::make_shared<Blocks>(
        Blocks{take(completionBlock_), take(failureBlock_), take(startedBlock_), take(proxyAuthenticationNeededBlock_),
               take(authenticationNeededBlock_), take(requestRedirectedBlock_), take(headersReceivedBlock_),
               take(bytesReceivedBlock_), take(bytesSentBlock_), take(downloadSizeIncrementedBlock_),
               take(uploadSizeIncrementedBlock_), take(dataReceivedBlock_)});
    // The block bits in heard_ are now clear.
    refreshHeardLocked();
    return blocks;
}

// Only the delegates and the queue are dropped; selectors and blocks stay.
void RQRequestListeners::clearDelegates() {
    std::lock_guard lock(mutex_);
    delegate_.unlocked().reset();
    queue_.unlocked().reset();
    queueProgress_.unlocked() = nullptr;
    uploadProgressDelegate_.unlocked().reset();
    downloadProgressDelegate_.unlocked().reset();
    refreshHeardLocked();
}

// The set and the refresh happen under one hold of the lock.
template <class T, class U>
void RQRequestListeners::setHeard(Locked<T>& property, U&& value) {
    std::lock_guard lock(mutex_);
    property.unlocked() = std::forward<U>(value);
    refreshHeardLocked();
}

// Needs mutex_ held, except in the constructor; the release store pairs with the acquire loads of
// heard_ in the checks below.
void RQRequestListeners::refreshHeardLocked() {
    // A weak listener gone now stays gone until it is set again (which
    // comes here), so a clear bit is final; a set one is checked again.
    unsigned heard = 0;
    if (queue_.unlocked()) heard |= kQueue;
    if (queueProgress_.unlocked()) heard |= kQueueProgress;
    if (!delegate_.unlocked().expired()) heard |= kDelegate;
    if (!uploadProgressDelegate_.unlocked().expired()) heard |= kUploadDelegate;
    if (!downloadProgressDelegate_.unlocked().expired()) heard |= kDownloadDelegate;
    if (didStartSelector_.unlocked()) heard |= kStartSelector;
    if (startedBlock_.unlocked()) heard |= kStartedBlock;
    if (bytesSentBlock_.unlocked()) heard |= kUploadProgressBlock;
    if (bytesReceivedBlock_.unlocked()) heard |= kDownloadProgressBlock;
    if (uploadSizeIncrementedBlock_.unlocked()) heard |= kUploadSizeBlock;
    if (downloadSizeIncrementedBlock_.unlocked()) heard |= kDownloadSizeBlock;
    if (dataReceivedBlock_.unlocked()) heard |= kDataBlock;
    heard_.store(heard, std::memory_order_release);
}

// Example: a live delegate that does not answer and has no custom selector falls through to the
// queue's answer; with no queue the result is false.
bool RQRequestListeners::respondsToWillRedirect() const {
    const bool custom = customWillRedirectSelector_.get();
    // The request's own delegate decides when it takes part; otherwise the
    // queue's delegate may.
    if (auto d = delegate(); d && (custom || d->respondsToWillRedirectToURL())) return true;
    if (auto q = queue()) return q->respondsToWillRedirectToURL();
    return false;
}

bool RQRequestListeners::takesReceivedData() const {
    // Asked with every piece of the body: most requests have neither.
    const unsigned heard = heard_.load(std::memory_order_acquire);
    if (heard & kDataBlock) return true;
    if (!(heard & kDelegate)) return false;
    bool custom;
    bool block;
    {
        std::lock_guard lock(mutex_);
        custom = customDidReceiveDataSelector_.unlocked();
        block = static_cast<bool>(dataReceivedBlock_.unlocked());
    }
    if (block) return true;
    // The delegate counts when a custom selector is set or when it answers
    // respondsToDidReceiveData() itself.
    if (auto d = delegate()) return custom || d->respondsToDidReceiveData();
    return false;
}

bool RQRequestListeners::answersAuthentication(bool proxy) const {
    // The request's delegate is asked, or the queue when there is no delegate; a block for this
    // kind of challenge answers yes by itself.
    auto party = delegate();
    if (!party) party = queue();
    const bool block =
        static_cast<bool>(proxy ? proxyAuthenticationNeededBlock_.get() : authenticationNeededBlock_.get());
    if (block) return true;
    return party && (proxy ? party->respondsToProxyAuthenticationNeeded() : party->respondsToAuthenticationNeeded());
}

RQRequestListeners::ProgressHearing RQRequestListeners::progressHearing() const {
    // The delegate bits may be stale once a weak delegate has expired, so set ones are checked
    // again.
    unsigned heard = heard_.load(std::memory_order_acquire);
    if (heard & (kUploadDelegate | kDownloadDelegate)) {
        // Whether a progress delegate is still there takes the lock.
        std::lock_guard lock(mutex_);
        if (uploadProgressDelegate_.unlocked().expired()) heard &= ~kUploadDelegate;
        if (downloadProgressDelegate_.unlocked().expired()) heard &= ~kDownloadDelegate;
    }
    const bool queue = heard & kQueueProgress;
    const bool upload = heard & kUploadDelegate;
    const bool download = heard & kDownloadDelegate;
    // Four download/upload pairs: anyone hearing progress (a delegate or the queue's progress
    // interface), the delegates alone, the progress blocks, and the size blocks. Example: a queue
    // with a progress interface and nothing else gives {true, true}, {false, false}, {false,
    // false}, {false, false}.
    return {{download || queue, upload || queue},
            {download, upload},
            {static_cast<bool>(heard & kDownloadProgressBlock), static_cast<bool>(heard & kUploadProgressBlock)},
            {static_cast<bool>(heard & kDownloadSizeBlock), static_cast<bool>(heard & kUploadSizeBlock)}};
}

bool RQRequestListeners::hearsStarted() const {
    const unsigned heard = heard_.load(std::memory_order_acquire);
    if (heard & (kStartedBlock | kQueue)) return true;
    // A delegate counts only with a start selector set too; with both bits set, the weak
    // delegate's liveness is checked under the lock.
    if ((heard & (kDelegate | kStartSelector)) != (kDelegate | kStartSelector)) return false;
    std::lock_guard lock(mutex_);
    return !delegate_.unlocked().expired();
}

template <class Selector, class Block, class... Args>
void RQRequestListeners::report(const Locked<Selector>& selector, const Locked<Block>& block,
                                void (RQHTTPRequestDelegate::*toQueue)(RQHTTPRequest&, const Args&...),
                                RQHTTPRequest& request, const Args&... args) const {
    // Delivery order is the delegate's selector, then the block, then the queue's method. Each
    // callee is copied under the lock and run with it released, so a callback may call the
    // setters, which take this same non-recursive mutex.
    std::unique_lock lock(mutex_);
    if (auto d = delegate_.unlocked().lock()) {
        Selector run = selector.unlocked();
        lock.unlock();
        if (run) run(*d, request, args...);
        // Released before the lock is taken again: either may be the last
        // hold on something whose end calls back.
        run = nullptr;
        d.reset();
        lock.lock();
    }
    if (Block run = block.unlocked()) {
        lock.unlock();
        run(args...);
        run = nullptr;
        lock.lock();
    }
    // The queue is told whether or not the delegate or the block ran.
    auto q = queue_.unlocked();
    lock.unlock();
    if (q) ((*q).*toQueue)(request, args...);
}

void RQRequestListeners::started(RQHTTPRequest& request) const {
    report(didStartSelector_, startedBlock_, &RQHTTPRequestDelegate::requestStarted, request);
}

void RQRequestListeners::receivedResponseHeaders(RQHTTPRequest& request, const platform::HTTPHeaders& headers) const {
    report(didReceiveResponseHeadersSelector_, headersReceivedBlock_,
           &RQHTTPRequestDelegate::requestDidReceiveResponseHeaders, request, headers);
}

void RQRequestListeners::willRedirect(RQHTTPRequest& request, const platform::URL& url) const {
    // Unlike report(), this tells the queue only when it answers respondsToWillRedirectToURL(),
    // and no block is involved.
    const bool custom = customWillRedirectSelector_.get();
    if (auto d = delegate(); d && (custom || d->respondsToWillRedirectToURL())) {
        if (auto selector = willRedirectSelector_.get()) selector(*d, request, url);
    }
    if (auto q = queue(); q && q->respondsToWillRedirectToURL()) q->requestWillRedirectToURL(request, url);
}

// Calls the delegate's own requestRedirected() rather than a selector, then the block; the queue
// is not told here.
void RQRequestListeners::redirected(RQHTTPRequest& request) const {
    if (auto d = delegate()) d->requestRedirected(request);
    if (auto block = requestRedirectedBlock_.get()) block();
}

void RQRequestListeners::finished(RQHTTPRequest& request) const {
    report(didFinishSelector_, completionBlock_, &RQHTTPRequestDelegate::requestFinished, request);
}

void RQRequestListeners::failed(RQHTTPRequest& request) const {
    report(didFailSelector_, failureBlock_, &RQHTTPRequestDelegate::requestFailed, request);
}

// The delegate is told only with a custom selector or when it answers respondsToDidReceiveData();
// the block is called in any case.
void RQRequestListeners::receivedData(RQHTTPRequest& request, const platform::Data& data) const {
    const bool custom = customDidReceiveDataSelector_.get();
    if (auto d = delegate(); d && (custom || d->respondsToDidReceiveData())) {
        if (auto selector = didReceiveDataSelector_.get()) selector(*d, request, data);
    }
    if (auto block = dataReceivedBlock_.get()) block(data);
}

void RQRequestListeners::askForCredentials(RQHTTPRequest& request, bool proxy) const {
    auto party = delegate();
    if (!party) party = queue();
    // A party that answers handles the challenge and the block is then not called; the block runs
    // only when no party answers.
    if (party && (proxy ? party->respondsToProxyAuthenticationNeeded() : party->respondsToAuthenticationNeeded())) {
        if (proxy) {
            party->proxyAuthenticationNeededForRequest(request);
        } else {
            party->authenticationNeededForRequest(request);
        }
        return;
    }
    if (auto block = proxy ? proxyAuthenticationNeededBlock_.get() : authenticationNeededBlock_.get()) block();
}

void RQRequestListeners::progress(bool upload, ProgressMessage message, RQHTTPRequest& request,
                                  std::int64_t amount) const {
    std::shared_ptr<RQProgressDelegate> q;
    {
        std::lock_guard lock(mutex_);
        // Shares the queue's ownership.
        if (auto* progress = queueProgress_.unlocked()) q = std::shared_ptr<RQProgressDelegate>(queue_.unlocked(), progress);
    }
    if (q) ((*q).*message)(request, amount);
    // The queue hold is dropped before the upload or download delegate is called; the queue is
    // always told first.
    q.reset();
    if (auto target = progressDelegate(upload)) ((*target).*message)(request, amount);
}

void RQRequestListeners::progressBlock(bool upload, std::int64_t amount, std::uint64_t total) const {
    // The block for the direction is copied out and called with no lock held here.
    if (auto block = upload ? bytesSentBlock_.get() : bytesReceivedBlock_.get()) block(amount, total);
}

void RQRequestListeners::sizeBlock(bool upload, std::int64_t amount) const {
    // The size blocks are handled the same way as the progress blocks.
    if (auto block = upload ? uploadSizeIncrementedBlock_.get() : downloadSizeIncrementedBlock_.get()) block(amount);
}

}  // namespace clipora
