#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "net/request/RQHTTPRequestDelegate.h"
#include "net/request/RQLockedProperty.h"
#include "net/request/RQProgressDelegate.h"
#include "platform/cfnetwork/HTTPHeaders.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace clipora {

class RQHTTPRequest;

// Who hears of one request, and how: its delegate (through the per-request
// selectors), its blocks, its queue, and its upload and download progress
// delegates.
//
// Contract:
// - Threads: setters and getters may be called from any thread (one lock);
//   the report operations are called by the request on the main thread,
//   and read the listeners afresh there, so a listener cleared meanwhile
//   hears nothing. No lock is held while a listener runs.
// - Order of each report: the delegate (when it answers the selector),
//   then the block, then the queue.
// - Ownership: the delegate and the progress delegates are not owned
//   (weak); the queue is (a queue lives while any of its requests does);
//   the blocks are, and takeBlocks() hands them over so the caller chooses
//   the thread they are released on.
class RQRequestListeners {
public:
    // Selectors: which operation of the delegate hears of an event.
    using RequestSelector = std::function<void(RQHTTPRequestDelegate&, RQHTTPRequest&)>;
    using HeadersSelector = std::function<void(RQHTTPRequestDelegate&, RQHTTPRequest&, const platform::HTTPHeaders&)>;
    using RedirectSelector = std::function<void(RQHTTPRequestDelegate&, RQHTTPRequest&, const platform::URL&)>;
    using DataSelector = std::function<void(RQHTTPRequestDelegate&, RQHTTPRequest&, const platform::Data&)>;

    // Blocks.
    using BasicBlock = std::function<void()>;
    using HeadersBlock = std::function<void(const platform::HTTPHeaders&)>;
    // The amount is negative when bytes already reported as sent are taken
    // back (the body is sent again).
    using ProgressBlock = std::function<void(std::int64_t amount, std::uint64_t total)>;
    using SizeBlock = std::function<void(std::int64_t amount)>;
    using DataBlock = std::function<void(const platform::Data&)>;

    // The selectors start as the delegate protocol's operations.
    RQRequestListeners();
    RQRequestListeners(const RQRequestListeners&) = delete;
    RQRequestListeners& operator=(const RQRequestListeners&) = delete;

    std::shared_ptr<RQHTTPRequestDelegate> delegate() const;
    std::weak_ptr<RQHTTPRequestDelegate> weakDelegate() const;
    void setDelegate(std::weak_ptr<RQHTTPRequestDelegate> delegate);
    std::shared_ptr<RQHTTPRequestDelegate> queue() const;
    void setQueue(std::shared_ptr<RQHTTPRequestDelegate> queue);
    std::shared_ptr<RQProgressDelegate> progressDelegate(bool upload) const;
    std::weak_ptr<RQProgressDelegate> weakProgressDelegate(bool upload) const;
    void setProgressDelegate(bool upload, std::weak_ptr<RQProgressDelegate> delegate);

    void setDidStartSelector(RequestSelector selector);
    void setDidReceiveResponseHeadersSelector(HeadersSelector selector);
    // A custom selector makes the request wait for the delegate's decision.
    void setWillRedirectSelector(RedirectSelector selector);
    void setDidFinishSelector(RequestSelector selector);
    void setDidFailSelector(RequestSelector selector);
    // A custom selector takes the body bytes: the request keeps none.
    void setDidReceiveDataSelector(DataSelector selector);
    // The start, finish and fail selectors go to a copy of the request.
    void copySelectorsTo(RQRequestListeners& other) const;

    void setStartedBlock(BasicBlock block);
    void setHeadersReceivedBlock(HeadersBlock block);
    void setCompletionBlock(BasicBlock block);
    void setFailedBlock(BasicBlock block);
    void setBytesReceivedBlock(ProgressBlock block);
    void setBytesSentBlock(ProgressBlock block);
    void setDownloadSizeIncrementedBlock(SizeBlock block);
    void setUploadSizeIncrementedBlock(SizeBlock block);
    void setDataReceivedBlock(DataBlock block);
    void setAuthenticationNeededBlock(BasicBlock block);
    void setProxyAuthenticationNeededBlock(BasicBlock block);
    void setRequestRedirectedBlock(BasicBlock block);

    // Moves every block out into one holder; the caller picks the thread
    // the holder dies on. None when there is no block.
    std::shared_ptr<void> takeBlocks();
    // Forgets the delegate, the queue and both progress delegates.
    void clearDelegates();

    // Whether someone decides on redirects: the delegate (with a custom
    // selector, or answering the operation), else the queue.
    bool respondsToWillRedirect() const;
    // Whether someone takes the body bytes (a data block, or the delegate).
    bool takesReceivedData() const;
    // Whether someone answers a challenge of the server or of a proxy: the
    // delegate (else the queue) answering the operation, or a block.
    bool answersAuthentication(bool proxy) const;
    // Who a progress message can reach now, read under one lock (index
    // [true] is the upload, [false] the download): `delegates`, the byte
    // and size messages (the progress delegate, or a queue that is a
    // progress delegate); `fraction`, the progress delegate alone; and the
    // progress and size blocks. Asked before messages are posted: one that
    // reaches nobody is not sent (the targets are read again on the main
    // thread all the same).
    struct ProgressHearing {
        bool delegates[2];
        bool fraction[2];
        bool progressBlock[2];
        bool sizeBlock[2];
    };
    ProgressHearing progressHearing() const;
    // Whether the start has anyone to reach now (the delegate with its
    // start selector, the block, the queue): a start that reaches nobody is
    // not handed to the main thread, which then wakes once a request, for
    // the answer (the listeners are read again there all the same).
    bool hearsStarted() const;

    // --- Reports (main thread) ---
    void started(RQHTTPRequest& request) const;
    void receivedResponseHeaders(RQHTTPRequest& request, const platform::HTTPHeaders& headers) const;
    void willRedirect(RQHTTPRequest& request, const platform::URL& url) const;
    // The delegate, then the block; the queue does not hear of redirects.
    void redirected(RQHTTPRequest& request) const;
    void finished(RQHTTPRequest& request) const;
    void failed(RQHTTPRequest& request) const;
    // The delegate, then the block.
    void receivedData(RQHTTPRequest& request, const platform::Data& data) const;
    // The delegate (else the queue) when it answers, otherwise the block.
    void askForCredentials(RQHTTPRequest& request, bool proxy) const;
    // A byte or size message to the queue (when it is a progress
    // delegate), then to the progress delegate of that direction.
    using ProgressMessage = void (RQProgressDelegate::*)(RQHTTPRequest&, std::int64_t);
    void progress(bool upload, ProgressMessage message, RQHTTPRequest& request, std::int64_t amount) const;
    void progressBlock(bool upload, std::int64_t amount, std::uint64_t total) const;
    void sizeBlock(bool upload, std::int64_t amount) const;

private:
    template <class T>
    using Locked = RQLockedProperty<T>;

    // The delegate with its selector, the block, then the queue's own
    // operation: one lock while nobody runs in between, and each read again
    // after a listener ran (it may have changed them).
    template <class Selector, class Block, class... Args>
    void report(const Locked<Selector>& selector, const Locked<Block>& block,
                void (RQHTTPRequestDelegate::*toQueue)(RQHTTPRequest&, const Args&...), RQHTTPRequest& request,
                const Args&... args) const;

    // Sets a listener that the questions before a hand-over read.
    template <class T, class U>
    void setHeard(Locked<T>& property, U&& value);
    // Under the lock, after any change to what heard_ mirrors.
    void refreshHeardLocked();

    // Which listeners are there, for the questions asked before every
    // hand-over and with every body piece (hearsStarted(),
    // progressHearing(), takesReceivedData()), read without the lock in
    // the common case. Written under the lock whenever one of them
    // changes; a weak one's bit means "was alive when set" and is checked
    // under the lock.
    enum : unsigned {
        kQueue = 1u << 0,
        kQueueProgress = 1u << 1,
        kDelegate = 1u << 2,
        kUploadDelegate = 1u << 3,
        kDownloadDelegate = 1u << 4,
        kStartSelector = 1u << 5,
        kStartedBlock = 1u << 6,
        kUploadProgressBlock = 1u << 7,
        kDownloadProgressBlock = 1u << 8,
        kUploadSizeBlock = 1u << 9,
        kDownloadSizeBlock = 1u << 10,
        kDataBlock = 1u << 11,
    };
    std::atomic<unsigned> heard_{0};

    mutable std::mutex mutex_;
    Locked<std::weak_ptr<RQHTTPRequestDelegate>> delegate_{mutex_};
    Locked<std::shared_ptr<RQHTTPRequestDelegate>> queue_{mutex_};
    // The queue as a progress delegate (null when it is none), found once
    // when it is set rather than with every progress message.
    Locked<RQProgressDelegate*> queueProgress_{mutex_, nullptr};
    Locked<std::weak_ptr<RQProgressDelegate>> uploadProgressDelegate_{mutex_};
    Locked<std::weak_ptr<RQProgressDelegate>> downloadProgressDelegate_{mutex_};

    Locked<RequestSelector> didStartSelector_{mutex_};
    Locked<HeadersSelector> didReceiveResponseHeadersSelector_{mutex_};
    Locked<RedirectSelector> willRedirectSelector_{mutex_};
    Locked<bool> customWillRedirectSelector_{mutex_, false};
    Locked<RequestSelector> didFinishSelector_{mutex_};
    Locked<RequestSelector> didFailSelector_{mutex_};
    Locked<DataSelector> didReceiveDataSelector_{mutex_};
    Locked<bool> customDidReceiveDataSelector_{mutex_, false};

    Locked<BasicBlock> startedBlock_{mutex_};
    Locked<HeadersBlock> headersReceivedBlock_{mutex_};
    Locked<BasicBlock> completionBlock_{mutex_};
    Locked<BasicBlock> failureBlock_{mutex_};
    Locked<ProgressBlock> bytesReceivedBlock_{mutex_};
    Locked<ProgressBlock> bytesSentBlock_{mutex_};
    Locked<SizeBlock> downloadSizeIncrementedBlock_{mutex_};
    Locked<SizeBlock> uploadSizeIncrementedBlock_{mutex_};
    Locked<DataBlock> dataReceivedBlock_{mutex_};
    Locked<BasicBlock> authenticationNeededBlock_{mutex_};
    Locked<BasicBlock> proxyAuthenticationNeededBlock_{mutex_};
    Locked<BasicBlock> requestRedirectedBlock_{mutex_};
};

}  // namespace clipora
