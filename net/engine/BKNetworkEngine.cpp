/*
 * Makes operations that carry the engine's headers and decides, for each one enqueued, whether a
 * cached body answers it, whether it joins an equal operation already queued, or whether it runs
 * on the one operation queue of the process. A cache look-up runs first, on the caller's thread or
 * on a global queue when a file must be read, and place() then runs on the main queue. Completed
 * operations feed bodies and headers back through cacheHandler(). Reachability changes resize the
 * shared queue, archive matching operations to files and later enqueue them again. cacheMutex_
 * guards all cache state.
 */
#include "net/engine/BKNetworkEngine.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "net/engine/BKDateEncoding.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/Application.h"

namespace clipora {

using platform::Data;
using platform::Value;

namespace {

std::shared_ptr<platform::OperationQueue>& sharedQueueSlot() {
    // Never destroyed: operations on queue workers and blocks on the global
    // queue reach it, also while statics are destroyed at exit.
    static std::shared_ptr<platform::OperationQueue>& queue = *new std::shared_ptr<platform::OperationQueue>;
    // Empty until initialize() fills it; sharedOperationQueue() calls initialize() first, so no
    // caller sees it empty.
    return queue;
}

// One flag for every engine, so coding registration and queue creation happen once per process
// however many engines are made.
std::once_flag& sharedQueueOnce() {
    static std::once_flag flag;
    return flag;
}

// The header list lies in Caches beside the cache folder, named after it with a .plist suffix, so
// emptying the folder does not remove it.
std::filesystem::path cachePlistPath() {
    return std::filesystem::path(platform::FileManager::cachesPath()) /
           (std::string(BKNetworkEngine::kCacheDirectoryName) + ".plist");
}

// The cache folder of the current home, built once per home: every
// enqueue looks at it, and building the path cost more than the look-up.
std::shared_ptr<const std::filesystem::path> cacheFolder() {
    struct Remembered {
        std::mutex mutex;
        std::string caches;
        std::shared_ptr<const std::filesystem::path> folder;
    };
    // Never destroyed: blocks on the global queue may enqueue at exit.
    static auto* remembered = new Remembered;
    // Read outside the lock on each call; the folder path is rebuilt only when the caches path
    // differs from the one remembered.
    std::string caches = platform::FileManager::cachesPath();
    std::lock_guard lock(remembered->mutex);
    if (!remembered->folder || remembered->caches != caches) {
        remembered->folder = std::make_shared<const std::filesystem::path>(std::filesystem::path(caches) /
                                                                           BKNetworkEngine::kCacheDirectoryName);
        remembered->caches = std::move(caches);
    }
    // A pointer to an unchanging path, so a caller keeps a valid folder even when another thread
    // swaps in a new one.
    return remembered->folder;
}

}  // namespace

void BKNetworkEngine::initialize() {
    // Every engine constructor calls initialize(), so coding is registered before any engine can
    // freeze or restore an operation.
    std::call_once(sharedQueueOnce(), [] {
        BKNetworkOperation::registerCoding();
        auto queue = std::make_shared<platform::OperationQueue>();
        queue->setName("BKNetworkEngine");
        // Starts at the Wi-Fi width; reachabilityChanged later switches between the Wi-Fi and
        // cellular widths.
        queue->setMaxConcurrentOperationCount(kWiFiQueueWidth);
        // Each change of the count is posted and shows the activity indicator while the count is
        // above zero.
        queue->addOperationCountObserver([](std::size_t count) {
            platform::NotificationCenter::defaultCenter().post(kOperationCountChangedNotification,
                                                               Value(static_cast<unsigned long long>(count)));
            platform::Application::sharedApplication()->setNetworkActivityIndicatorVisible(count > 0);
        });
        sharedQueueSlot() = std::move(queue);
    });
}

std::shared_ptr<platform::OperationQueue> BKNetworkEngine::sharedOperationQueue() {
    initialize();
    return sharedQueueSlot();
}

// Reachable only with a Passkey; initWithHostNameCustomHeaderFields calls setUp after
// construction, because setUp needs weak_from_this and so an engine already owned by a shared_ptr.
BKNetworkEngine::BKNetworkEngine(Passkey) { initialize(); }

std::shared_ptr<BKNetworkEngine> BKNetworkEngine::initWithHostNameCustomHeaderFields(
    const std::optional<std::string>& hostName, const std::optional<Value::Dictionary>& headers) {
    auto engine = std::make_shared<BKNetworkEngine>(Passkey{});
    engine->setUp(hostName, headers);
    return engine;
}

void BKNetworkEngine::setUp(const std::optional<std::string>& hostName,
                            const std::optional<Value::Dictionary>& headers) {
    // An absent or empty host name leaves no reachability monitor, so isReachable() is false and
    // place() calls freezeOperations, which then returns at once because hostName_ is unset.
    if (hostName && !hostName->empty()) {
        std::weak_ptr<BKNetworkEngine> weak = weak_from_this();
        // The observer holds only a weak pointer and is keyed by this, so the destructor can
        // remove it and a late notification finds no engine.
        platform::NotificationCenter::defaultCenter().addObserver(
            kReachabilityChangedNotification,
            [weak](const platform::Notification&) {
                if (auto engine = weak.lock()) engine->reachabilityChanged();
            },
            this);
        hostName_ = hostName;
        reachability_ = Reachability::reachabilityWithHostname(*hostName);
        if (reachability_) reachability_->startNotifier();
    }
    Value::Dictionary fields = headers.value_or(Value::Dictionary{});
    // A caller's own User-Agent is kept; otherwise it is built from the bundle, e.g. name App and
    // version 2 give "App/2", or "/" alone when both are missing.
    if (!fields.contains("User-Agent")) {
        auto bundle = platform::Bundle::mainBundle();
        fields["User-Agent"] = Value(bundle->infoString("CFBundleName").value_or("") + "/" +
                                     bundle->infoString("CFBundleVersion").value_or(""));
    }
    customHeaders_ = std::move(fields);
    // The default factory, replaced only through registerOperationFactory.
    operationFactory_ = [] { return std::make_shared<BKNetworkOperation>(); };
}

BKNetworkEngine::~BKNetworkEngine() {
    platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    // A running notifier keeps its monitor alive: stop it, or the monitor
    // and its notifications outlive the engine.
    if (reachability_) reachability_->stopNotifier();
}

void BKNetworkEngine::registerOperationFactory(OperationFactory factory) {
    // An empty function is ignored, so the engine always has a factory to call.
    if (factory) operationFactory_ = std::move(factory);
}

// ---------------------------------------------------------------------------
// Operations

std::shared_ptr<BKNetworkOperation> BKNetworkEngine::operationWithPath(const std::string& path) {
    return operationWithPathParams(path, std::nullopt);
}

std::shared_ptr<BKNetworkOperation> BKNetworkEngine::operationWithPathParams(
    const std::string& path, const std::optional<Value::Dictionary>& params) {
    return operationWithPathParamsHttpMethod(path, params, "GET");
}

std::shared_ptr<BKNetworkOperation> BKNetworkEngine::operationWithPathParamsHttpMethod(
    const std::string& path, const std::optional<Value::Dictionary>& params, const std::string& method) {
    return operationWithPathParamsHttpMethodSsl(path, params, method, false);
}

std::shared_ptr<BKNetworkOperation> BKNetworkEngine::operationWithPathParamsHttpMethodSsl(
    const std::string& path, const std::optional<Value::Dictionary>& params, const std::string& method, bool ssl) {
    const std::string url = std::string(ssl ? "https" : "http") + "://" + hostName_.value_or("(null)") + "/" + path;
    return operationWithURLStringParamsHttpMethod(url, params, method);
}

std::shared_ptr<BKNetworkOperation> BKNetworkEngine::operationWithURLString(const std::string& urlString) {
    return operationWithURLStringParams(urlString, std::nullopt);
}

std::shared_ptr<BKNetworkOperation> BKNetworkEngine::operationWithURLStringParams(
    const std::string& urlString, const std::optional<Value::Dictionary>& params) {
    return operationWithURLStringParamsHttpMethod(urlString, params, "GET");
}

std::shared_ptr<BKNetworkOperation> BKNetworkEngine::operationWithURLStringParamsHttpMethod(
    const std::string& urlString, const std::optional<Value::Dictionary>& params, const std::string& method) {
    // Every operation made here gets the engine's custom headers before the caller sees it.
    auto operation = operationFactory_();
    operation->initWithURLStringParamsHttpMethod(urlString, params, method);
    prepareHeaders(operation);
    return operation;
}

void BKNetworkEngine::prepareHeaders(const std::shared_ptr<BKNetworkOperation>& operation) {
    if (operation) operation->addHeaders(customHeaders_);
}

void BKNetworkEngine::enqueueOperationForceReload(const std::shared_ptr<BKNetworkOperation>& operation,
                                                  bool forceReload) {
    if (!operation) return;
    // Each block below holds the engine strongly, so the engine lives until the operation is
    // placed.
    auto engine = shared_from_this();
    // The caller's queue: callers enqueue from the main thread.
    auto callerQueue = platform::DispatchQueue::main();
    // Set on every path, force reload included, so any completed body can reach the cache.
    operation->setCacheHandler(cacheHandler());
    // Force reload skips every look-up and passes expiry 0; place() then queues it unless an equal
    // transfer can be joined.
    if (forceReload) return callerQueue->async([engine, operation] { engine->place(operation, true, 0, std::nullopt); });

    // Memory, or a cache without this body, answers at once; only a body
    // that must be read from its file is read on a global queue, off the
    // caller's thread. Either way the caller hears of it on its own queue,
    // after it has added its blocks.
    std::string key;
    bool mustRead = false;
    std::optional<Data> cached = cachedDataInMemory(*operation, key, mustRead);
    if (!mustRead) {
        // Expiry is worked out only on a hit; without a cached body it is 0, which place() treats
        // as expired.
        const double expiry = cached ? settleExpiry(*operation, key) : 0;
        return callerQueue->async([engine, operation, expiry, cached = std::move(cached)] {
            engine->place(operation, false, expiry, cached);
        });
    }
    // The one path that touches the disk: cachedDataForOperation reads the file under cacheMutex_,
    // and the result returns to the caller's queue.
    platform::DispatchQueue::global()->async([engine, operation, callerQueue] {
        auto cached = engine->cachedDataForOperation(operation);
        const double expiry = cached ? engine->settleExpiry(*operation, operation->uniqueIdentifier()) : 0;
        callerQueue->async([engine, operation, expiry, cached = std::move(cached)] {
            engine->place(operation, false, expiry, cached);
        });
    });
}

BKNetworkOperation::CacheBlock BKNetworkEngine::cacheHandler() {
    std::weak_ptr<BKNetworkEngine> weakEngine = weak_from_this();
    // Captures only a weak engine: an operation that outlives its engine stores nothing.
    return [weakEngine](const std::shared_ptr<BKNetworkOperation>& completed) {
        auto owner = weakEngine.lock();
        if (!owner) return;
        {
            // An engine that keeps no cache has nothing to store.
            std::lock_guard lock(owner->cacheMutex_);
            if (!owner->memoryCache_ && !owner->cacheInvalidationParams_) return;
        }
        // A download into streams has no body in memory to keep.
        auto data = completed->responseData();
        if (!data) return;
        const std::string key = completed->uniqueIdentifier();
        // Body and headers change together: a look-up in between would
        // pair the new body with the old expiry and validators.
        std::lock_guard lock(owner->cacheMutex_);
        // Marked unsaved, so eviction or saveCache writes it to the folder; the headers stored
        // beside it give expiry and validators on a later enqueue.
        owner->keepInMemoryLocked(*data, key, true);
        if (owner->cacheInvalidationParams_) (*owner->cacheInvalidationParams_)[key] = Value(completed->cacheHeaders());
    };
}

double BKNetworkEngine::settleExpiry(BKNetworkOperation& operation, const std::string& key) {
    // Expiry and revalidation headers are settled when the operation is
    // enqueued; the cached body and the queue decision then reach the
    // caller's queue in one task, so nothing (a moved clock, a caller
    // reacting to the cached body) can come between them.
    std::optional<Value::Dictionary> headers;
    {
        std::lock_guard lock(cacheMutex_);
        if (cacheInvalidationParams_) {
            auto it = cacheInvalidationParams_->find(key);
            if (it != cacheInvalidationParams_->end() && it->second.isDictionary()) headers = *it->second.dictionary();
        }
    }
    // No stored headers means expiry 0, and place() queues the operation.
    if (!headers) return 0;
    std::optional<std::string> expires;
    if (auto it = headers->find("Expires"); it != headers->end() && it->second.isString())
        expires = *it->second.string();
    // An absent or unreadable Expires gives no date, and so expiry 0.
    auto date = BKDateEncoding::dateFromRFC1123(expires);
    // The operation gets the stored headers whatever the expiry turns out to be.
    operation.updateOperationBasedOnPreviousHeaders(*headers);
    // Seconds left: e.g. an Expires one minute ahead gives about 60, one in the past a negative
    // number; only a value above zero can keep the operation off the queue.
    return date ? date->timeIntervalSinceNow() : 0;
}

void BKNetworkEngine::place(const std::shared_ptr<BKNetworkOperation>& operation, bool forceReload, double expiry,
                            const std::optional<Data>& cached) {
    // Set before any queue decision, so an operation that is joined or not queued still carries
    // the cached body.
    if (cached) operation->setCachedData(*cached);
    auto queue = sharedOperationQueue();
    std::shared_ptr<BKNetworkOperation> equal;
    bool alreadyQueued = false;
    // One pass over the queue: it stops at the operation itself and keeps only the first
    // unfinished, uncancelled equal one.
    for (const auto& queued : queue->operations()) {
        auto candidate = std::dynamic_pointer_cast<BKNetworkOperation>(queued);
        if (!candidate) continue;
        if (candidate == operation) {
            alreadyQueued = true;
            break;
        }
        // A cancelled transfer tells its callers nothing more: one that
        // joined it would wait for ever.
        if (!equal && !candidate->isFinished() && !candidate->isCancelled() && operation->isEqual(*candidate))
            equal = candidate;
    }
    if (!alreadyQueued) {
        // Streams joining a transfer whose body already began would get a
        // file without its beginning: such a caller gets a transfer of its
        // own.
        const bool joinable = equal && (!operation->hasDownloadStreams() || !equal->hasReceivedResponse());
        // A joining operation is never added itself: its handlers move onto the equal one.
        if (joinable) {
            equal->updateHandlersFromOperation(operation);
        } else if (equal || expiry <= 0 || forceReload) {
            try {
                queue->addOperation(operation);
            } catch (const std::invalid_argument&) {
                // Finished or in another queue: nothing to run.
            }
        }
    }
    // Checked after every placement, so an operation added while offline can be frozen at once.
    if (!isReachable()) freezeOperations();
}

std::shared_ptr<BKNetworkOperation> BKNetworkEngine::imageAtURLOnCompletion(const std::optional<platform::URL>& url,
                                                                            ImageBlock block) {
    // No URL gives no operation: null is returned and the block is never called.
    if (!url) return nullptr;
    auto operation = operationWithURLString(url->absoluteString());
    const platform::URL target = *url;
    operation->onCompletionOnError(
        [block, target](const std::shared_ptr<BKNetworkOperation>& completed) {
            // The error block does nothing, so a failed load never calls block.
            if (block) block(completed->responseImage(), target, completed->isCachedResponse());
        },
        [](const platform::Error&) {});
    enqueueOperation(operation);
    return operation;
}

// ---------------------------------------------------------------------------
// Network state

bool BKNetworkEngine::isReachable() const {
    // An engine with no reachability monitor counts as unreachable.
    return reachability_ && reachability_->currentReachabilityStatus() != ReachabilityStatus::Unreachable;
}

void BKNetworkEngine::reachabilityChanged() {
    // Without a monitor the status is taken as Unreachable, so operations are frozen.
    const ReachabilityStatus status =
        reachability_ ? reachability_->currentReachabilityStatus() : ReachabilityStatus::Unreachable;
    switch (status) {
    case ReachabilityStatus::ViaWiFi:
        // The width is set on the shared queue, so it applies to every engine's operations; frozen
        // operations are then enqueued again.
        sharedOperationQueue()->setMaxConcurrentOperationCount(kWiFiQueueWidth);
        checkAndRestoreFrozenOperations();
        break;
    case ReachabilityStatus::ViaCellular:
        sharedOperationQueue()->setMaxConcurrentOperationCount(kCellularQueueWidth);
        checkAndRestoreFrozenOperations();
        break;
    case ReachabilityStatus::Unreachable: freezeOperations(); break;
    }
    // The handler is copied under mutex_ and called outside it, so it may set a new handler
    // without blocking on the lock.
    if (auto handler = reachabilityChangedHandler()) handler(status);
}

std::filesystem::path BKNetworkEngine::frozenOperationPath(const std::string& uniqueIdentifier) const {
    // e.g. identifier abc gives "<cache folder>/abc.<frozen extension>".
    return cacheDirectoryName() / (uniqueIdentifier + "." + BKNetworkOperation::kFrozenExtension);
}

void BKNetworkEngine::freezeOperations() {
    // Nothing is frozen without a host name or without the cache folder on disk.
    if (!hostName_ || !isCacheEnabled()) return;
    for (const auto& queued : sharedOperationQueue()->operations()) {
        auto operation = std::dynamic_pointer_cast<BKNetworkOperation>(queued);
        if (!operation || !operation->freezable() || operation->isFinished()) continue;
        // A substring test: an operation is frozen only when its URL contains the host name.
        if (!platform::Text::contains(operation->url(), *hostName_)) continue;
        // Archived first, then cancelled: the file keeps the operation for
        // checkAndRestoreFrozenOperations, and a cancelled operation is never joined in place().
        platform::KeyedArchiver::archiveToFile(Value(std::static_pointer_cast<platform::Object>(operation)),
                                               frozenOperationPath(operation->uniqueIdentifier()));
        operation->cancel();
    }
}

void BKNetworkEngine::checkAndRestoreFrozenOperations() {
    if (!isCacheEnabled()) return;
    const std::filesystem::path directory = cacheDirectoryName();
    auto entries = platform::FileManager::contentsOfDirectory(directory);
    if (!entries) return;
    for (const std::string& name : *entries) {
        // Any name that contains the frozen extension anywhere counts, not only as a suffix.
        if (!platform::Text::contains(name, BKNetworkOperation::kFrozenExtension)) continue;
        const auto path = directory / name;
        auto value = platform::KeyedUnarchiver::unarchivedObjectFromFile(path, {BKNetworkOperation::kClassName});
        // The file is removed whether or not it unarchived, so each archive is tried once.
        if (auto operation = value ? value->objectAs<BKNetworkOperation>() : nullptr) enqueueOperation(operation);
        platform::FileManager::removeItem(path);
    }
}

// ---------------------------------------------------------------------------
// Cache

std::filesystem::path BKNetworkEngine::cacheDirectoryName() { return *cacheFolder(); }

// Enabled means the folder exists, whatever the memory level; freezing and restoring use this
// test.
bool BKNetworkEngine::isCacheEnabled() const { return platform::FileManager::fileExists(cacheDirectoryName()); }

void BKNetworkEngine::useCache() {
    const auto directory = cacheDirectoryName();
    {
        std::lock_guard lock(cacheMutex_);
        // Each call starts the memory level and its order list empty.
        memoryCache_.emplace();
        memoryCacheKeys_.emplace();
        // Room for kCacheMemoryCost keys, as many as the order list holds before
        // keepInMemoryLocked evicts.
        memoryCacheKeys_->reserve(kCacheMemoryCost);
        unsavedKeys_.clear();
        cacheInvalidationParams_.emplace();
        if (!platform::FileManager::isDirectory(directory)) platform::FileManager::createDirectory(directory, true);
        // Temporaries of writes a killed process left, of the entries and of the list.
        platform::FileManager::removeLeftoverTemporariesInDirectory(directory);
        platform::FileManager::removeLeftoverTemporaries(cachePlistPath());
        // A stored list replaces the empty one only when it parses as a dictionary; otherwise the
        // cache starts with no headers.
        if (platform::FileManager::fileExists(cachePlistPath())) {
            if (auto stored = platform::PropertyList::fromFile(cachePlistPath()); stored && stored->isDictionary())
                cacheInvalidationParams_ = *stored->dictionary();
        }
    }
    observeCacheNotifications();
}

void BKNetworkEngine::observeCacheNotifications() {
    std::weak_ptr<BKNetworkEngine> weak = weak_from_this();
    auto save = [weak](const platform::Notification&) {
        if (auto engine = weak.lock()) engine->saveCache();
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name :
         {platform::Application::kDidReceiveMemoryWarningNotification,
          platform::Application::kDidEnterBackgroundNotification, platform::Application::kWillTerminateNotification}) {
        // Removed before added, so calling useCache twice leaves one observer per notification.
        center.removeObserver(static_cast<const void*>(this), name);
        center.addObserver(name, save, this);
    }
}

std::optional<Data> BKNetworkEngine::cachedDataForOperation(const std::shared_ptr<BKNetworkOperation>& operation) {
    if (!operation) return std::nullopt;
    const std::string key = operation->uniqueIdentifier();
    // The main thread saves under this lock while this runs on a global
    // queue. The file is read under it too: a body saved meanwhile, and
    // pushed out to the file, must not be overtaken by the older bytes read
    // before it.
    std::lock_guard lock(cacheMutex_);
    if (memoryCache_) {
        // A memory hit is returned without moving its key to the front of the order list.
        if (auto it = memoryCache_->find(key); it != memoryCache_->end()) return it->second;
    }
    const auto path = cacheDirectoryName() / key;
    if (!platform::FileManager::fileExists(path)) return std::nullopt;
    auto data = platform::FileManager::contentsOfFile(path);
    // A body read from disk joins the memory level as saved, so its eviction writes nothing.
    if (data) keepInMemoryLocked(*data, key, false);
    return data;
}

std::optional<Data> BKNetworkEngine::cachedDataInMemory(const BKNetworkOperation& operation, std::string& key,
                                                        bool& mustRead) {
    mustRead = false;
    bool inMemory;
    {
        std::lock_guard lock(cacheMutex_);
        inMemory = memoryCache_.has_value();
    }
    const auto folder = cacheFolder();
    // Without a memory level and without the folder no cache can answer,
    // and the identity (a digest) is not worth working out.
    if (!inMemory && !platform::FileManager::fileExists(*folder)) return std::nullopt;
    key = operation.uniqueIdentifier();
    {
        std::lock_guard lock(cacheMutex_);
        if (memoryCache_) {
            // A memory hit needs no read, and mustRead stays false.
            if (auto it = memoryCache_->find(key); it != memoryCache_->end()) return it->second;
        }
    }
    // True only when the folder holds a file under this key; the caller then reads it on a global
    // queue.
    mustRead = platform::FileManager::fileExists(*folder / key);
    return std::nullopt;
}

void BKNetworkEngine::saveCacheDataForKey(const Data& data, const std::string& key) {
    std::lock_guard lock(cacheMutex_);
    keepInMemoryLocked(data, key, true);
}

// The order list has the most recent key at its front and the least recent at its back.
void BKNetworkEngine::keepInMemoryLocked(const Data& data, const std::string& key, bool unsaved) {
    if (!memoryCache_ || !memoryCacheKeys_) return;
    (*memoryCache_)[key] = data;
    if (unsaved) {
        unsavedKeys_.insert(key);
    } else {
        unsavedKeys_.erase(key);
    }
    // A key already present is moved to the front, not added twice.
    std::erase(*memoryCacheKeys_, key);
    memoryCacheKeys_->insert(memoryCacheKeys_->begin(), key);
    // Checked after the insert: e.g. if kCacheMemoryCost were 10, adding a tenth key evicts the
    // back one, leaving 9.
    if (memoryCacheKeys_->size() >= kCacheMemoryCost) {
        const std::string last = memoryCacheKeys_->back();
        // A body replaced since its file was written must replace the file,
        // or the older body comes back from it, in this launch and the next.
        if (unsavedKeys_.erase(last) != 0) writeBodyLocked(last, (*memoryCache_)[last]);
        memoryCacheKeys_->pop_back();
        memoryCache_->erase(last);
    }
}

void BKNetworkEngine::writeBodyLocked(const std::string& key, const Data& data) {
    const auto path = cacheDirectoryName() / key;
    // A failed write removes the older file under the key, so no outdated body is read back from
    // it.
    if (!platform::FileManager::writeData(path, data, true) && platform::FileManager::fileExists(path))
        platform::FileManager::removeItem(path);
}

// Writes only the unsaved bodies, then empties the memory level and its order list and writes the
// header list.
void BKNetworkEngine::saveCache() {
    std::lock_guard lock(cacheMutex_);
    if (memoryCache_) {
        for (const auto& [key, data] : *memoryCache_) {
            if (unsavedKeys_.contains(key)) writeBodyLocked(key, data);
        }
        memoryCache_->clear();
    }
    unsavedKeys_.clear();
    if (memoryCacheKeys_) memoryCacheKeys_->clear();
    if (cacheInvalidationParams_) {
        // The list lies beside the cache folder, in Caches, which nothing
        // else may have made yet.
        platform::FileManager::cachesDirectory();
        platform::PropertyList::writeToFile(Value(*cacheInvalidationParams_), cachePlistPath());
    }
}

void BKNetworkEngine::emptyCache() {
    // Saved first, so memory is emptied and nothing unsaved is written after the removal; then
    // every file in the folder and the header list go.
    saveCache();
    const auto directory = cacheDirectoryName();
    if (auto entries = platform::FileManager::contentsOfDirectory(directory)) {
        for (const std::string& name : *entries) platform::FileManager::removeItem(directory / name);
    }
    platform::FileManager::removeItem(cachePlistPath());
}

// ---------------------------------------------------------------------------
// Properties

Value::Dictionary BKNetworkEngine::customHeaders() const { return customHeaders_; }

BKNetworkEngine::ReachabilityBlock BKNetworkEngine::reachabilityChangedHandler() const {
    // Guarded by mutex_, which is separate from cacheMutex_.
    std::lock_guard lock(mutex_);
    return reachabilityChangedHandler_;
}

void BKNetworkEngine::setReachabilityChangedHandler(ReachabilityBlock handler) {
    std::lock_guard lock(mutex_);
    reachabilityChangedHandler_ = std::move(handler);
}

std::vector<std::string> BKNetworkEngine::memoryCacheKeys() const {
    std::lock_guard lock(cacheMutex_);
    // A copy; an engine on which useCache never ran gives an empty list.
    return memoryCacheKeys_.value_or(std::vector<std::string>{});
}

Value::Dictionary BKNetworkEngine::cacheInvalidationParams() const {
    std::lock_guard lock(cacheMutex_);
    return cacheInvalidationParams_.value_or(Value::Dictionary{});
}

}  // namespace clipora
