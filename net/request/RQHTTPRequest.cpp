/*
 * Runs one HTTP exchange on a request's thread. main() checks the URL and download destination,
 * builds the body and headers, and consults the cache and proxies; startRequest() then opens a
 * read stream, on a pooled connection when the pool key allows. Stream events reach
 * handleNetworkEvent through streamClient(). It reads the head and sends body bytes to a listener,
 * memory or a temporary file; at the end it moves the download into place, then redirects, answers
 * a challenge or reports. A StatusTicker on each thread drives time-outs, retries and progress.
 * Every failure passes through failWithError, and markAsFinished ends the operation.
 */
#include "net/request/RQHTTPRequest.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <utility>

#include "net/DownloadFile.h"
#include "net/request/RQAuthenticationDialog.h"
#include "net/request/RQBandwidthThrottle.h"
#include "net/request/RQDataDecompressor.h"
#include "net/request/RQError.h"
#include "net/request/RQInputStream.h"
#include "net/request/RQProxyResolver.h"
#include "net/request/RQProxyScriptLoader.h"
#include "net/request/RQRedirectPolicy.h"
#include "net/request/RQResponseBodyWriter.h"
#include "net/request/RQResponseHead.h"
#include "net/request/RQSessionCookieStore.h"
#include "net/request/RQUserAgent.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/HTTPTransaction.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MimeType.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"

namespace clipora {

using platform::Data;
using platform::Date;
using platform::Error;
using platform::FileManager;
using platform::HTTPAuthentication;
using platform::HTTPCookie;
using platform::HTTPCookieStorage;
using platform::HTTPHeaders;
using platform::HTTPMessage;
using platform::HTTPReadStream;
using platform::RunLoop;
using platform::Text;
using platform::Thread;
using platform::Timer;
using platform::URL;
using platform::Value;

namespace {

// Process-wide state of the engine. Made once and never destroyed: the
// network thread may still touch it while the process exits.
struct ClassState {
    // This lock guards only defaultCache and defaultTimeOut, which are always read and written
    // under it.
    std::mutex defaultsMutex;
    std::shared_ptr<RQCacheDelegate> defaultCache;
    // The time-out is in seconds. Each request copies it in its constructor, so a change affects
    // only requests made afterwards; resetClassStateForTesting restores 10.
    double defaultTimeOut = 10.0;

    // Ensures the shared network thread is created only once, on the first call to
    // threadForRequest.
    std::once_flag threadOnce;
    std::shared_ptr<Thread> networkThread;
    std::shared_ptr<platform::OperationQueue> sharedQueue;

    ClassState() {
        sharedQueue = std::make_shared<platform::OperationQueue>();
        // At most four queued requests run at once; startAsynchronous adds requests to this queue.
        sharedQueue->setMaxConcurrentOperationCount(4);
        sharedQueue->setName("RQHTTPRequest");
    }
};

ClassState& state() {
    static ClassState* instance = new ClassState;
    return *instance;
}

RQBandwidthThrottle& throttle() { return RQBandwidthThrottle::shared(); }

RQConnectionPool& pool() { return RQConnectionPool::shared(); }

// handleBytesAvailable compares the running totalBytesRead of a proxy auto-configuration request
// against this cap.
constexpr std::size_t kMaxPACScriptSize = platform::ProxySettings::kMaxPACScriptSize;

std::string lower(std::string_view text) { return Text::lowercase(text); }

std::optional<std::uint64_t> parseContentLength(const std::string& text) { return RQResponseHead::contentLength(text); }

using Side = RQSessionCredentialStore::Side;
RQSessionCredentialStore& credentialStore() { return RQSessionCredentialStore::shared(); }
RQSessionCookieStore& cookieStore() { return RQSessionCookieStore::shared(); }

// These methods may be sent again on a new connection after a pooled connection is lost, even when
// their body may already have gone out; handleStreamError passes the answer to the stream.
bool idempotentMethod(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS" ||
           method == "TRACE";
}

}  // namespace

// ===========================================================================
// Construction
// ===========================================================================

RQHTTPRequest::RQHTTPRequest(std::optional<URL> url) {
    // The class default is read once here; changing it later leaves this request alone.
    timeOut_.timeOutSeconds.store(defaultTimeOutSeconds());
    // The URL is held as a shared immutable object, so url(), startRequest and isOriginalOrigin
    // can share it without copying.
    if (url) url_.unlocked() = std::make_shared<const URL>(std::move(*url));
    downloadCache_.unlocked() = defaultCache();
}

RQHTTPRequest::~RQHTTPRequest() {
    // Whatever is still open is closed here; nothing is reported.
    if (readStream_.unlocked()) {
        // The client is cleared first, so the stream cannot call back into a request that is being
        // destroyed.
        readStream_.unlocked()->setClient(0, nullptr);
        // A stream marked reusable stays open, because its connection belongs to the pool.
        if (!connectionCanBeReused_.load()) readStream_.unlocked()->close();
    }
    // Keeps the pool's count of scheduled streams balanced when a scheduled request goes away.
    if (readStreamIsScheduled_) pool().streamUnscheduled(false);
    // A partial download is removed here only when resuming is not allowed and the request never
    // completed.
    if (!temporaryFileDownloadPath_.unlocked().empty() && !allowResumeForFileDownloads_.load() && !complete_.load())
        FileManager::removeItem(temporaryFileDownloadPath_.unlocked());
    if (!temporaryUncompressedDataDownloadPath_.unlocked().empty())
        FileManager::removeItem(temporaryUncompressedDataDownloadPath_.unlocked());
    // Blocks may capture objects that must be released on the main thread.
    auto blocks = listeners_.takeBlocks();
    // On the main thread the blocks are simply released when this local goes out of scope.
    if (blocks && !RunLoop::isMainThread()) {
        Thread::performOnMainThread([blocks]() mutable { blocks.reset(); }, false);
    }
}

std::shared_ptr<RQHTTPRequest> RQHTTPRequest::requestWithURL(std::optional<URL> url) {
    return std::make_shared<RQHTTPRequest>(std::move(url));
}

std::shared_ptr<RQHTTPRequest> RQHTTPRequest::requestWithURLUsingCache(std::optional<URL> url,
                                                                       std::shared_ptr<RQCacheDelegate> cache) {
    // Policy 0 means that no policy was chosen; main() replaces it with the cache's default policy
    // before sending.
    return requestWithURLUsingCacheAndCachePolicy(std::move(url), std::move(cache), 0);
}

std::shared_ptr<RQHTTPRequest> RQHTTPRequest::requestWithURLUsingCacheAndCachePolicy(
    std::optional<URL> url, std::shared_ptr<RQCacheDelegate> cache, int policy) {
    auto request = requestWithURL(std::move(url));
    request->setDownloadCache(cache);
    request->setCachePolicy(policy);
    return request;
}

std::shared_ptr<RQHTTPRequest> RQHTTPRequest::makeRequestOfSameClass(std::optional<URL> url) const {
    // Subclasses override this so that copy() and HEADRequest() produce an object of their own
    // class.
    return std::make_shared<RQHTTPRequest>(std::move(url));
}

std::shared_ptr<RQHTTPRequest> RQHTTPRequest::self() {
    // This works only once the request is owned by a shared_ptr; from a constructor, or on an
    // object not owned that way, shared_from_this throws std::bad_weak_ptr.
    return std::static_pointer_cast<RQHTTPRequest>(shared_from_this());
}

void RQHTTPRequest::copySharedSettingsTo(RQHTTPRequest& other) const {
    // Only settings are copied: no body, method, destination or listeners. HEADRequest relies on
    // this to get a companion with the same headers, credentials and proxy but nothing to send.
    other.setRequestHeaders(headersWithoutCacheConditions());
    other.setRequestCookies(requestCookies());
    other.setUseCookiePersistence(useCookiePersistence());
    other.setUseKeychainPersistence(useKeychainPersistence());
    other.setUseSessionPersistence(useSessionPersistence());
    other.setAllowCompressedResponse(allowCompressedResponse());
    other.setUsername(username());
    other.setPassword(password());
    other.setDomain(domain());
    other.setProxyUsername(proxyUsername());
    other.setProxyPassword(proxyPassword());
    other.setProxyDomain(proxyDomain());
    other.setProxyHost(proxyHost());
    other.setProxyPort(proxyPort());
    other.setProxyType(proxyType());
    other.setShouldPresentAuthenticationDialog(shouldPresentAuthenticationDialog());
    other.setShouldPresentProxyAuthenticationDialog(shouldPresentProxyAuthenticationDialog());
    other.setTimeOutSeconds(timeOutSeconds());
    other.setUseHTTPVersionOne(useHTTPVersionOne());
    other.setValidatesSecureCertificate(validatesSecureCertificate());
    other.setClientCertificateIdentity(clientCertificateIdentity());
    other.setClientCertificates(clientCertificates());
    other.setPACurl(PACurl());
    other.setShouldPresentCredentialsBeforeChallenge(shouldPresentCredentialsBeforeChallenge());
    other.setNumberOfTimesToRetryOnTimeout(numberOfTimesToRetryOnTimeout());
    other.setShouldUseRFC2616RedirectBehaviour(shouldUseRFC2616RedirectBehaviour());
    other.setShouldAttemptPersistentConnection(shouldAttemptPersistentConnection());
    other.setPersistentConnectionTimeoutSeconds(persistentConnectionTimeoutSeconds());
}

std::shared_ptr<RQHTTPRequest> RQHTTPRequest::copy() const {
    auto c = makeRequestOfSameClass(url());
    copySharedSettingsTo(*c);
    // The copy's delegate is held weakly, as it is here.
    c->setDelegate(listeners_.weakDelegate());
    c->setRequestMethod(requestMethod());
    // This call is virtual; a form request replaces it, so its copy rebuilds the body from its
    // lists.
    copyBodyTo(*c);
    c->setDownloadDestinationPath(downloadDestinationPath());
    // Sharing the temporary path lets the copy resume the same partial file when resuming is
    // allowed.
    c->setTemporaryFileDownloadPath(temporaryFileDownloadPath());
    c->setUploadProgressDelegate(listeners_.weakProgressDelegate(true));
    c->setDownloadProgressDelegate(listeners_.weakProgressDelegate(false));
    listeners_.copySelectorsTo(c->listeners_);
    c->setShouldResetDownloadProgress(shouldResetDownloadProgress());
    c->setShouldResetUploadProgress(shouldResetUploadProgress());
    c->setShowAccurateProgress(showAccurateProgress());
    c->setDefaultResponseEncoding(defaultResponseEncoding());
    c->setAllowResumeForFileDownloads(allowResumeForFileDownloads());
    c->setUserInfo(userInfo());
    c->setShouldRedirect(shouldRedirect());
    return c;
}

void RQHTTPRequest::copyBodyTo(RQHTTPRequest& other) const { body_.copyTo(other.body_); }

// ===========================================================================
// Hand-written accessors
// ===========================================================================

std::optional<URL> RQHTTPRequest::url() const {
    // cancelledLock_ keeps the URL from changing in the middle of a cancel or an attempt. It is
    // locked again on a thread that already holds it (main() holds it and calls failWithError,
    // which locks it again), so it must allow that.
    std::lock_guard lock(cancelledLock_);
    auto current = url_.get();
    return current ? std::optional<URL>(*current) : std::nullopt;
}

void RQHTTPRequest::setURL(std::optional<URL> newURL) {
    std::lock_guard lock(cancelledLock_);
    std::lock_guard propertyLock(propertyMutex_);
    const auto& current = url_.unlocked();
    // Nothing changes when the new URL equals the current one, or when both are absent. The built
    // message, the authentication state and the redirect target then survive.
    if (current ? newURL && *current == *newURL : !newURL) return;
    url_.unlocked() = newURL ? std::make_shared<const URL>(std::move(*newURL)) : nullptr;
    // A new address invalidates the authentication objects, the built message and any pending
    // redirect target; main() builds a new message for the new URL.
    challenges_.forgetAuthenticationObjectsLocked();
    request_.unlocked().reset();
    redirectURL_.unlocked().reset();
}

std::optional<int> RQHTTPRequest::connectionID() const {
    auto record = connectionInfo_.get();
    // The result is empty while the request is not attached to a pooled connection.
    if (!record) return std::nullopt;
    return record->id;
}

bool RQHTTPRequest::isCancelled() const {
    std::lock_guard lock(cancelledLock_);
    return cancelled_.load();
}

void RQHTTPRequest::addRequestHeaderValue(const std::string& header, const std::string& value) {
    std::lock_guard lock(propertyMutex_);
    requestHeaders_.unlocked().set(header, value);
}

// ===========================================================================
// Class-level services
// ===========================================================================

std::shared_ptr<Thread> RQHTTPRequest::threadForRequest(const std::shared_ptr<RQHTTPRequest>&) {
    // Every request shares the one network thread, so the argument is ignored.
    auto& st = state();
    std::call_once(st.threadOnce, [&st] {
        st.networkThread = Thread::detach(
            [] {
                auto loop = RunLoop::current();
                // A source that never fires, so that the loop always has
                // something to wait for.
                auto keepAlive = platform::RunLoopSource::create(nullptr);
                loop->addSource(keepAlive, RunLoop::defaultMode);
                // What one turn reports goes to the main thread together:
                // the ends of many requests in flight wake it once.
                for (;;) {
                    // One batch covers each turn of the loop: it is created before the turn and
                    // ends after it.
                    Thread::MainThreadBatch batch;
                    // The hour is only an upper bound on one turn. Because the keep-alive source
                    // is always there, the loop waits instead of returning at once when nothing
                    // else is scheduled.
                    loop->runOnce(RunLoop::defaultMode, std::chrono::hours(1));
                }
            },
            "RQHTTPRequest");
    });
    return st.networkThread;
}

std::shared_ptr<platform::OperationQueue> RQHTTPRequest::sharedQueue() { return state().sharedQueue; }

bool RQHTTPRequest::isNetworkInUse() { return pool().isNetworkInUse(); }
void RQHTTPRequest::expirePersistentConnections() { pool().expire(); }
std::size_t RQHTTPRequest::connectionPoolSize() { return pool().size(); }
void RQHTTPRequest::setShouldUpdateNetworkActivityIndicator(bool value) {
    pool().setShouldUpdateNetworkActivityIndicator(value);
}

void RQHTTPRequest::showNetworkActivityIndicator() {
    platform::Application::sharedApplication()->setNetworkActivityIndicatorVisible(true);
}

void RQHTTPRequest::hideNetworkActivityIndicator() {
    platform::Application::sharedApplication()->setNetworkActivityIndicatorVisible(false);
}

void RQHTTPRequest::hideNetworkActivityIndicatorAfterDelay() {
    RunLoop::current()->performAfterDelay(0.5, [] { hideNetworkActivityIndicatorIfNeeeded(); });
}

void RQHTTPRequest::hideNetworkActivityIndicatorIfNeeeded() { pool().hideNetworkActivityIndicatorIfNeeded(); }

double RQHTTPRequest::defaultTimeOutSeconds() {
    std::lock_guard lock(state().defaultsMutex);
    return state().defaultTimeOut;
}

void RQHTTPRequest::setDefaultTimeOutSeconds(double seconds) {
    std::lock_guard lock(state().defaultsMutex);
    state().defaultTimeOut = seconds;
}

std::optional<std::string> RQHTTPRequest::defaultUserAgentString() { return RQUserAgent::defaultString(); }

void RQHTTPRequest::setDefaultUserAgentString(std::optional<std::string> agent) {
    RQUserAgent::setDefaultString(std::move(agent));
}

std::shared_ptr<RQCacheDelegate> RQHTTPRequest::defaultCache() {
    std::lock_guard lock(state().defaultsMutex);
    return state().defaultCache;
}

void RQHTTPRequest::setDefaultCache(std::shared_ptr<RQCacheDelegate> cache) {
    std::lock_guard lock(state().defaultsMutex);
    state().defaultCache = std::move(cache);
}

bool RQHTTPRequest::isMultitaskingSupported() {
    auto device = platform::Device::currentDevice();
    return device->answersMultitaskingSupported() && device->isMultitaskingSupported();
}

// --- Session credentials, permanent credentials, cookies ---

std::vector<std::shared_ptr<RQHTTPRequest::SessionCredentials>> RQHTTPRequest::sessionCredentialsStore() {
    return credentialStore().records(Side::Server);
}

std::vector<std::shared_ptr<RQHTTPRequest::SessionCredentials>> RQHTTPRequest::sessionProxyCredentialsStore() {
    return credentialStore().records(Side::Proxy);
}

void RQHTTPRequest::storeAuthenticationCredentialsInSessionStore(std::shared_ptr<SessionCredentials> record) {
    credentialStore().store(Side::Server, std::move(record));
}

void RQHTTPRequest::storeProxyAuthenticationCredentialsInSessionStore(std::shared_ptr<SessionCredentials> record) {
    credentialStore().store(Side::Proxy, std::move(record));
}

void RQHTTPRequest::removeAuthenticationCredentialsFromSessionStore(
    const std::shared_ptr<const Value::Dictionary>& credentials) {
    credentialStore().remove(Side::Server, credentials);
}

void RQHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(
    const std::shared_ptr<const Value::Dictionary>& credentials) {
    credentialStore().remove(Side::Proxy, credentials);
}

std::shared_ptr<RQHTTPRequest::SessionCredentials> RQHTTPRequest::findSessionAuthenticationCredentials() {
    return challenges_.findSessionCredentials(Side::Server);
}

std::shared_ptr<RQHTTPRequest::SessionCredentials> RQHTTPRequest::findSessionProxyAuthenticationCredentials() {
    return challenges_.findSessionCredentials(Side::Proxy);
}

void RQHTTPRequest::clearSession() {
    credentialStore().clear(Side::Server);
    setSessionCookies({});
    if (auto cache = defaultCache()) cache->clearCachedResponsesForStoragePolicy(0);
}

void RQHTTPRequest::saveCredentialsForHostPortProtocolRealm(const platform::URLCredential& credential,
                                                            const std::string& host, int port,
                                                            const std::string& protocol,
                                                            const std::optional<std::string>& realm) {
    RQSessionCredentialStore::savePermanentServerCredential(credential, host, port, protocol, realm);
}

void RQHTTPRequest::saveCredentialsForProxyPortRealm(const platform::URLCredential& credential, const std::string& host,
                                                     int port, const std::optional<std::string>& realm) {
    RQSessionCredentialStore::savePermanentProxyCredential(credential, host, port, realm);
}

std::optional<platform::URLCredential> RQHTTPRequest::savedCredentialsForHostPortProtocolRealm(
    const std::string& host, int port, const std::string& protocol, const std::optional<std::string>& realm) {
    return RQSessionCredentialStore::permanentServerCredential(host, port, protocol, realm);
}

std::optional<platform::URLCredential> RQHTTPRequest::savedCredentialsForProxyPortProtocolRealm(
    const std::string& host, int port, const std::string&, const std::optional<std::string>& realm) {
    return RQSessionCredentialStore::permanentProxyCredential(host, port, realm);
}

void RQHTTPRequest::removeCredentialsForHostPortProtocolRealm(const std::string& host, int port,
                                                              const std::string& protocol,
                                                              const std::optional<std::string>& realm) {
    RQSessionCredentialStore::removePermanentServerCredential(host, port, protocol, realm);
}

void RQHTTPRequest::removeCredentialsForProxyPortRealm(const std::string& host, int port,
                                                       const std::optional<std::string>& realm) {
    RQSessionCredentialStore::removePermanentProxyCredential(host, port, realm);
}

std::vector<std::shared_ptr<HTTPCookie>> RQHTTPRequest::sessionCookies() { return cookieStore().cookies(); }

void RQHTTPRequest::setSessionCookies(std::vector<std::shared_ptr<HTTPCookie>> cookies) {
    cookieStore().setCookies(std::move(cookies));
}

void RQHTTPRequest::addSessionCookie(const std::shared_ptr<HTTPCookie>& cookie) { cookieStore().add(cookie); }

// --- Bandwidth ---

std::uint64_t RQHTTPRequest::maxBandwidthPerSecond() { return throttle().maxBandwidthPerSecond(); }
void RQHTTPRequest::setMaxBandwidthPerSecond(std::uint64_t bytes) { throttle().setMaxBandwidthPerSecond(bytes); }
void RQHTTPRequest::incrementBandwidthUsedInLastSecond(std::uint64_t bytes) {
    throttle().incrementBandwidthUsedInLastSecond(bytes);
}
bool RQHTTPRequest::isBandwidthThrottled() { return throttle().isBandwidthThrottled(); }
void RQHTTPRequest::measureBandwidthUsage() { throttle().measureBandwidthUsage(); }
std::uint64_t RQHTTPRequest::maxUploadReadLength() { return throttle().maxUploadReadLength(); }
std::uint64_t RQHTTPRequest::averageBandwidthUsedPerSecond() { return throttle().averageBandwidthUsedPerSecond(); }

void RQHTTPRequest::setShouldThrottleBandwidthForWWAN(bool shouldThrottle) {
    if (shouldThrottle) {
        throttle().throttleForWWANUsingLimit(RQBandwidthThrottle::kWWANDefaultLimit);
    } else {
        throttle().stopWWANThrottling();
    }
}

void RQHTTPRequest::throttleBandwidthForWWANUsingLimit(std::uint64_t limit) {
    throttle().throttleForWWANUsingLimit(limit);
}
bool RQHTTPRequest::isNetworkReachableViaWWAN() { return throttle().isNetworkReachableViaWWAN(); }
void RQHTTPRequest::reachabilityChanged() { throttle().reachabilityChanged(); }

// --- Parsing and encoding ---

std::optional<std::string> RQHTTPRequest::mimeTypeForFileAtPath(const std::string& path) {
    if (!FileManager::fileExists(path)) return std::nullopt;
    return platform::MimeType::forPath(path);
}

std::string RQHTTPRequest::base64forData(const Data& data) { return platform::Base64::encode(data); }

std::optional<Date> RQHTTPRequest::dateFromRFC1123String(const std::string& text) {
    return platform::DateFormatter::dateFromHTTPDate(text);
}

void RQHTTPRequest::parseMimeTypeAndResponseEncodingFromContentType(std::string* mimeType, Text::Encoding* encoding,
                                                                    const std::optional<std::string>& contentType) {
    RQResponseHead::mimeTypeAndEncoding(mimeType, encoding, contentType);
}

void RQHTTPRequest::resetClassStateForTesting() {
    auto& st = state();
    pool().reset();
    credentialStore().clear(Side::Server);
    credentialStore().clear(Side::Proxy);
    cookieStore().reset();
    {
        std::lock_guard lock(st.defaultsMutex);
        st.defaultCache.reset();
        st.defaultTimeOut = 10.0;
    }
    RQUserAgent::reset();
    setShouldThrottleBandwidthForWWAN(false);
    throttle().reset();
    RQProxyResolver::shared().clear();
}

// ===========================================================================
// Threads and main-thread delivery
// ===========================================================================

void RQHTTPRequest::performOnRequestThread(std::function<void()> task) {
    std::shared_ptr<Thread> thread;
    std::string mode;
    {
        std::lock_guard lock(propertyMutex_);
        thread = requestThread_.unlocked();
        mode = runLoopMode_.unlocked();
    }
    if (!thread) {
        // A request that was never given a thread, for instance one never started, uses the shared
        // network thread in the default mode.
        thread = threadForRequest();
        mode = RunLoop::defaultMode;
    }
    std::vector<std::string> modes{mode};
    // The task is posted in the request's mode and in the default mode, so it runs whether the
    // thread turns in the private synchronous mode or normally.
    if (mode != RunLoop::defaultMode) modes.push_back(RunLoop::defaultMode);
    Thread::performOnThread(thread, onRequestThread(std::move(task)), false, std::move(modes));
}

std::function<void()> RQHTTPRequest::onRequestThread(std::function<void()> task) {
    // The reports one turn of the request's thread makes reach the main
    // thread together.
    return [task = std::move(task)] {
        Thread::MainThreadBatch batch;
        task();
    };
}

void RQHTTPRequest::performOnMainThread(std::function<void()> task) {
    Thread::performOnMainThread(std::move(task), RunLoop::isMainThread());
}

// ===========================================================================
// Running
// ===========================================================================

void RQHTTPRequest::startSynchronous() {
    // The request runs on the caller's thread in kRunLoopMode: main() starts the attempt, and the
    // loop below keeps the caller's run loop turning until the request has finished.
    setSynchronous(true);
    runLoopMode_.set(std::string(kRunLoopMode));
    // inProgress is set before main(), so a failure inside main() reaches markAsFinished;
    // failWithError calls it only while the request is in progress.
    inProgress_.store(true);
    setExecuting(true);
    // A request cancelled or failed before it starts never reaches main(). The exchange on
    // finished_ makes sure stateDidChange is sent once, even if markAsFinished has already run.
    if (!isCancelled() && !complete()) {
        // The caller's loop turns in a private mode until the end: what
        // this thread kept for the main thread goes before that.
        Thread::flushMainThreadBatch();
        // The caller's thread becomes the request thread, so cancels and credential retries are
        // posted to this thread.
        requestThread_.set(Thread::current());
        main();
        // Until the request has finished, not merely completed an attempt:
        // a request that waits for credentials or a redirect decision keeps
        // the caller's loop turning in the private mode, where the answer
        // (or a cancel) arrives.
        auto loop = RunLoop::current();
        while (!finished_.load()) loop->runMode(kRunLoopMode, Date::distantFuture());
    } else if (!finished_.exchange(true)) {
        // Cancelled (or failed) before it started: it is over all the same.
        setExecuting(false);
        stateDidChange();
    }
    inProgress_.store(false);
}

bool RQHTTPRequest::startsOnAnyThread() const { return true; }

// The request goes through the shared queue, which runs at most four requests at once.
void RQHTTPRequest::startAsynchronous() { sharedQueue()->addOperation(self()); }

void RQHTTPRequest::start() {
    inProgress_.store(true);
    setExecuting(true);
    // keep holds the request alive until main() has run on the network thread.
    auto keep = self();
    auto thread = threadForRequest(keep);
    requestThread_.set(thread);
    Thread::performOnThread(thread, onRequestThread([keep] { keep->main(); }), false, {RunLoop::defaultMode});
}

void RQHTTPRequest::main() {
    auto keep = self();
    // The lock is held for the whole setup; methods called below take it again on this same
    // thread.
    std::unique_lock lock(cancelledLock_);
    requestThread_.set(Thread::current());
    try {
        // The background task is asked for once per request. When it expires, the handler ends the
        // task and cancels the request on the main thread.
        if (isMultitaskingSupported() && shouldContinueWhenAppEntersBackground() &&
            backgroundTask_ == platform::Application::kBackgroundTaskInvalid) {
            std::weak_ptr<Operation> weak = weak_from_this();
            auto application = platform::Application::sharedApplication();
            backgroundTask_ = application->beginBackgroundTaskWithExpirationHandler([weak] {
                Thread::performOnMainThread(
                    [weak] {
                        auto request = std::static_pointer_cast<RQHTTPRequest>(weak.lock());
                        if (!request) return;
                        auto task = request->backgroundTask_;
                        // markAsFinished also ends the task on the main thread; this check keeps
                        // the task from being ended twice.
                        if (task != platform::Application::kBackgroundTaskInvalid) {
                            platform::Application::sharedApplication()->endBackgroundTask(task);
                            request->backgroundTask_ = platform::Application::kBackgroundTaskInvalid;
                            request->cancel();
                        }
                    },
                    RunLoop::isMainThread());
            });
        }
        // An error from before the start, such as a file added from a missing path, has already
        // been reported by failWithError. The request finishes here without sending anything.
        if (error()) {
            complete_.store(true);
            markAsFinished();
            return;
        }
        // These flags are reset on every run, because retryUsingSuppliedCredentials calls main()
        // again when no message has been built.
        complete_.store(false);
        didUseCachedResponse_.store(false);
        auto requestURL = this->requestURL();
        if (!requestURL) {
            failWithError(RQError::unableToCreateRequest());
            return;
        }
        // A download whose folder is missing fails before the first byte,
        // not after the whole body has been fetched.
        if (const std::string destination = downloadDestinationPath(); !destination.empty()) {
            // Example: the destination "report.pdf" has an empty parent, which is checked as ".",
            // the working folder.
            std::filesystem::path folder = std::filesystem::path(destination).parent_path();
            if (folder.empty()) folder = ".";
            if (!FileManager::isDirectory(folder)) {
                failWithError(RQError::make(
                    RQError::kFileManagement,
                    Text::format("The folder of the download destination '%@' does not exist", destination)));
                return;
            }
            if (auto refused = DownloadFile::checkDestination(destination)) {
                failWithError(RQError::make(
                    RQError::kFileManagement,
                    Text::format("The download destination '%@' is not a file that may be replaced", destination),
                    *refused));
                return;
            }
        }
        // A HEAD companion builds no body of its own; buildRequestHeaders copies its headers from
        // the main request instead.
        auto mainReq = mainRequest();
        if (!mainReq) {
            buildPostBody();
            if (error()) return;
        }
        noteMethodForCache();

        auto message = HTTPMessage::createRequest(
            requestMethod(), *requestURL, useHTTPVersionOne() ? HTTPMessage::kVersion10 : HTTPMessage::kVersion11);
        request_.set(message);
        if (!message) {
            failWithError(RQError::unableToCreateRequest());
            return;
        }
        // The main request's headers are built first, so the companion's copy of them in
        // buildRequestHeaders is complete.
        if (mainReq) mainReq->buildRequestHeaders();
        buildRequestHeaders();
        if (error()) return;

        if (auto cache = downloadCache()) {
            // A policy of 0 means none was chosen: the cache's default policy is stored on the
            // request and used.
            if (cachePolicy() == 0) setCachePolicy(cache->defaultCachePolicy());
            // When the cache answers without sending, useCacheBeforeSending returns true and
            // nothing below runs.
            if (useCacheBeforeSending(*cache)) return;
        }

        // Credentials are added after the cache check, so only requests that actually go out carry
        // them.
        challenges_.applyUpFrontCredentials();

        {
            // Straight from the request's own fields: no copy of them.
            std::lock_guard propertyLock(propertyMutex_);
            for (const auto& field : requestHeaders_.unlocked().fields()) {
                // Several values for one field go out as a single line joined by ", ": the values
                // "a" and "b" become "a, b".
                if (field.values.size() == 1) {
                    message->setHeaderFieldValue(field.name, field.values.front());
                } else {
                    message->setHeaderFieldValue(field.name, Text::join(field.values, ", "));
                }
            }
        }

        if (configureProxies()) startRequest();
    } catch (const platform::Exception& exception) {
        // An exception from any step becomes error code 10. Its name becomes the description, its
        // reason the failure reason, and its user info travels on an underlying error with the
        // same domain and code.
        auto error = RQError::make(RQError::kUnhandledException, exception.name());
        error.setUserInfoValue(std::string(Error::kLocalizedFailureReasonKey), exception.reason());
        error = error.withUnderlyingError(
            Error(std::string(RQError::kDomain), RQError::kUnhandledException, exception.userInfo()));
        failWithError(error);
    } catch (const std::exception& exception) {
        // A std::exception gives the same error code, with what() as the failure reason and no
        // user info.
        auto error = RQError::make(RQError::kUnhandledException, "std::exception");
        error.setUserInfoValue(std::string(Error::kLocalizedFailureReasonKey), std::string(exception.what()));
        error = error.withUnderlyingError(Error(std::string(RQError::kDomain), RQError::kUnhandledException));
        failWithError(error);
    }
}

// ===========================================================================
// Cancelling
// ===========================================================================

void RQHTTPRequest::cancel() {
    auto keep = self();
    // The cancel is posted to the request's thread, which handles the stream's events, so it runs
    // between two events and never in the middle of one.
    performOnRequestThread([keep] { keep->cancelOnRequestThread(RQError::cancelled()); });
}

void RQHTTPRequest::cancelBecauseOf(const Error& cause) {
    auto keep = self();
    // The error is made on the calling thread and carries cause as its underlying error into the
    // posted task.
    performOnRequestThread([keep, error = RQError::cancelledBecauseOf(cause)] { keep->cancelOnRequestThread(error); });
}

void RQHTTPRequest::cancelOnRequestThread(const Error& error) {
    auto keep = self();
    std::lock_guard lock(cancelledLock_);
    // A request whose attempt is over but which still waits (for
    // credentials, a redirect decision or a proxy script) can be cancelled;
    // one that has finished cannot.
    if (cancelled_.load() || finished_.load() || (complete() && !inProgress())) return;
    // failWithError runs before cancelled_ is set, because it returns early once cancelled_ is
    // true; the reverse order would leave the request without its error and its report.
    failWithError(error);
    complete_.store(true);
    // cancelLoad closes the stream, the body stream and the download files once the request counts
    // as complete.
    cancelLoad();
    cancelled_.store(true);
    // A cancelled request gets no login sheet, now or after the one on
    // screen. Posted after the dialog was asked for, so it runs after it.
    if (askedDialog_.exchange(false)) performOnMainThread([keep] { RQAuthenticationDialog::withdrawRequest(keep); });
}

void RQHTTPRequest::clearDelegatesAndCancel() {
    {
        std::lock_guard lock(cancelledLock_);
        // The listeners are removed before the cancel is posted, so the failure that the cancel
        // reports reaches nobody.
        listeners_.clearDelegates();
        releaseBlocksOnMainThread();
    }
    cancel();
}

void RQHTTPRequest::releaseBlocksOnMainThread() {
    if (auto blocks = listeners_.takeBlocks()) performOnMainThread([blocks]() mutable { blocks.reset(); });
}

// ===========================================================================
// Body
// ===========================================================================

void RQHTTPRequest::setupPostBody() { body_.setUp(); }

void RQHTTPRequest::appendPostData(const Data& data) {
    body_.setUp();
    // The body is set up even for empty data, so it exists once anything has been appended; an
    // empty piece adds no bytes.
    if (data.empty()) return;
    if (auto failure = body_.append(data.data(), data.size())) failWithError(*failure);
}

void RQHTTPRequest::appendPostDataFromFile(const std::string& path) {
    body_.setUp();
    if (auto failure = body_.appendFile(path)) failWithError(*failure);
}

void RQHTTPRequest::buildPostBody() {
    if (haveBuiltPostBody()) return;
    // build() finishes the body that the appends wrote, and returns a failure rather than
    // throwing.
    if (auto failure = body_.build()) {
        failWithError(*failure);
        return;
    }
    if (postLength() > 0) {
        const std::string method = requestMethod();
        // Example: a GET with a 12-byte body goes out as a POST with "Content-Length: 12". PUT,
        // PATCH and the other methods keep their method.
        if (method == "GET" || method == "DELETE" || method == "HEAD") setRequestMethod("POST");
        addRequestHeaderValue("Content-Length", std::to_string(postLength()));
    } else if (const std::string method = requestMethod(); method == "POST" || method == "PUT") {
        // An empty body is said out loud: servers may refuse a body-carrying
        // method without a length (411) instead of reading it as empty.
        addRequestHeaderValue("Content-Length", "0");
    }
    // The flag is set only after success, so a build that failed has no length and no changed
    // method.
    setHaveBuiltPostBody(true);
}

// ===========================================================================
// Headers
// ===========================================================================

void RQHTTPRequest::buildRequestHeaders() {
    if (haveBuiltRequestHeaders()) return;
    // The flag is set before building, so the second call (the main request first asked through
    // its companion, then by itself) does nothing.
    setHaveBuiltRequestHeaders(true);
    if (auto mainReq = mainRequest()) {
        const HTTPHeaders headers = mainReq->requestHeaders();
        // A HEAD companion takes the main request's finished headers, including cookie, agent and
        // range, and adds none of its own.
        for (const auto& field : headers.fields()) addRequestHeaderValue(field.name, Text::join(field.values, ", "));
        return;
    }
    applyCookieHeader();
    // A User-Agent that the caller set wins. Otherwise the request's own agent is used, then the
    // class default; with none of them, no header is sent.
    if (!requestHeaders().contains("User-Agent")) {
        auto agent = userAgent();
        if (!agent) agent = defaultUserAgentString();
        if (agent) addRequestHeaderValue("User-Agent", *agent);
    }
    if (allowCompressedResponse()) addRequestHeaderValue("Accept-Encoding", "gzip");
    if (shouldCompressRequestBody()) addRequestHeaderValue("Content-Encoding", "gzip");
    updatePartialDownloadSize();
    // A Range is sent only when resuming found a partial file: 4096 bytes already on disk give
    // "bytes=4096-".
    if (partialDownloadSize() > 0)
        addRequestHeaderValue("Range",
                              Text::format("bytes=%llu-", static_cast<unsigned long long>(partialDownloadSize())));
}

void RQHTTPRequest::applyCookieHeader() {
    auto requestURL = this->requestURL();
    if (useCookiePersistence() && requestURL) {
        auto stored = HTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForURL(*requestURL);
        std::lock_guard lock(propertyMutex_);
        // The stored cookies go after the caller's own cookies, in the request's list, and are
        // sent together with them.
        requestCookies_.unlocked().insert(requestCookies_.unlocked().end(), stored.begin(), stored.end());
    }
    auto mainReq = mainRequest();
    // A companion sends the main request's cookies, not its own.
    auto cookies = mainReq ? mainReq->requestCookies() : requestCookies();
    if (cookies.empty()) return;
    std::string header;
    // Example: the cookies a=1 and b=2 give the header "a=1; b=2".
    for (const auto& cookie : cookies) {
        if (header.empty()) {
            header = cookie->name() + "=" + cookie->value();
        } else {
            header += "; " + cookie->name() + "=" + cookie->value();
        }
    }
    addRequestHeaderValue("Cookie", header);
}

void RQHTTPRequest::updatePartialDownloadSize() {
    if (!allowResumeForFileDownloads()) return;
    const std::string temporary = temporaryFileDownloadPath();
    // Resuming needs a destination, a temporary path and an existing file at that path; otherwise
    // the partial size stays as it was.
    if (downloadDestinationPath().empty() || temporary.empty() || !FileManager::fileExists(temporary)) return;
    std::optional<Error> failure;
    const auto size = RQResponseBodyWriter::partialFileSize(temporary, &failure);
    // A size that cannot be read fails the request only when a failure was given; otherwise the
    // previous size stays.
    if (!size) {
        if (failure) failWithError(*failure);
        return;
    }
    partialDownloadSize_.store(*size);
}

// ===========================================================================
// Sending
// ===========================================================================

void RQHTTPRequest::startRequest() {
    // One attempt starts here. Retries, redirects and credential retries call this again, which is
    // why each per-attempt flag and count is reset below.
    if (isCancelled()) return;
    auto keep = self();
    std::lock_guard lock(cancelledLock_);

    if (listeners_.hearsStarted()) performOnMainThread([keep] { keep->requestStarted(); });

    downloadComplete_.store(false);
    complete_.store(false);
    totalBytesRead_.store(0);
    receivedResponseBytes_.store(false);
    bodyGoesToFile_.store(false);
    resumeAlreadyComplete_.store(false);
    servedFromCache_.store(false);
    haveExaminedHeaders_ = false;
    connectionCanBeReused_.store(false);
    progress_.attemptStarting();
    // The new attempt's body is counted from its first byte: its stream's
    // count starts at 0, and a count left from the last attempt would make
    // its steps negative or nothing.
    totalBytesSent_.store(0);
    contentLength_.store(0);
    readStreamIsScheduled_ = false;

    std::shared_ptr<const URL> requestURL;
    std::shared_ptr<HTTPMessage> message;
    {
        // The attempt's properties under one hold of the lock.
        std::lock_guard propertyLock(propertyMutex_);
        fileError_.unlocked().reset();
        requestURL = url_.unlocked();
        // originalURL_ is taken only on the first attempt of a redirect chain; isOriginalOrigin
        // compares later URLs with it.
        if (redirectCount() == 0) originalURL_.unlocked() = requestURL;
        responseHeaders_.unlocked().reset();
        // A download keeps its body in the file; what the server sends
        // instead (an error page, a redirect's or a challenge's body) stays
        // in memory.
        rawResponseData_.unlocked() = downloadDestinationPath_.unlocked().empty() ? std::optional<Data>(Data{})
                                                                                  : std::nullopt;
        message = request_.unlocked();
    }
    if (!requestURL || !message) {
        failWithError(RQError::unableToCreateRequest());
        return;
    }

    // A small body held in memory goes with the head, in one write, as the
    // core sends small bodies of its own: a server that answers on the head
    // (401, 413, a redirect) then has the whole request, and the connection
    // stays fit for the next one. A throttled upload reads through the body
    // stream, which keeps to the allowance. Otherwise the body stream.
    std::optional<Data> smallBody;
    if (!throttle().isBandwidthThrottled())
        smallBody = body_.smallBodyInMemory(platform::HTTPTransaction::kInlineBodyLimit);
    // Counted as the body stream counts what is read from it.
    if (smallBody) throttle().incrementBandwidthUsedInLastSecond(smallBody->size());
    // When a stream supplies the body, the message carries an empty body.
    message->setBody(smallBody ? std::move(*smallBody) : Data());
    auto bodyStream = smallBody ? nullptr : body_.openStream(keep);
    auto stream = bodyStream ? HTTPReadStream::create(message, bodyStream) : HTTPReadStream::create(message);
    if (!stream) {
        failWithError(RQError::make(RQError::kInternalError, "Unable to create read stream"));
        return;
    }
    readStream_.set(stream);
    // A lost pooled connection is this request's to retry: with its body
    // stream made again, its count of retries, and a connection record of
    // its own.
    stream->setResendsOnNewConnection(false);

    // The scheme is compared without regard to case, so "HTTPS" counts as secure too.
    const bool secure = Text::equalsCaseInsensitive(requestURL->scheme(), "https");
    if (secure) {
        HTTPReadStream::SSLSettings settings;
        settings.validatesCertificateChain = validatesSecureCertificate();
        // Extra certificates are attached only together with a client identity.
        if (auto identity = clientCertificateIdentity()) {
            settings.identity = identity;
            settings.extraCertificates = clientCertificates();
        }
        stream->setSSLSettings(std::move(settings));
    }

    const std::string host = proxyHost();
    const int port = proxyPort();
    std::string type = proxyType();
    // A proxy counts only with a host and a port above 0. An empty type becomes HTTP and is stored
    // on the request, where the pool key and later attempts read it.
    if (!host.empty() && port > 0) {
        if (type.empty()) {
            type = kProxyTypeHTTP;
            setProxyType(type);
        }
        const auto port16 = static_cast<std::uint16_t>(port);
        // A SOCKS proxy is used for any scheme; an HTTP proxy gets HTTPS settings for secure URLs
        // and HTTP settings otherwise.
        if (type == kProxyTypeSOCKS) {
            stream->setSOCKSProxy(host, port16);
        } else if (secure) {
            stream->setHTTPSProxy(host, port16);
        } else {
            stream->setHTTPProxy(host, port16);
        }
    }
    stream->setFallbackProxies(fallbackProxies_.get());
    // The caller's time-out is given to the stream; checkRequestStatus also watches it.
    stream->setCallerTimeout(timeOutSeconds());

    // The connection pool.
    pool().expire();
    std::shared_ptr<HTTPReadStream> oldStream;
    const std::string urlHost = requestURL->host();
    // A URL without a host or scheme cannot be pooled. The record goes, and persistent connections
    // are switched off for this and later attempts.
    if (urlHost.empty() || requestURL->scheme().empty()) {
        connectionInfo_.set(std::shared_ptr<ConnectionRecord>());
        setShouldAttemptPersistentConnection(false);
    }
    if (shouldAttemptPersistentConnection()) {
        // Connections are shared only between requests whose keys match: same endpoint,
        // certificate checking, client identity, proxy, and the account and signing the challenges
        // put on the connection.
        RQConnectionPool::Key key{requestURL->scheme(),
                                  urlHost,
                                  requestURL->port().value_or(0),
                                  validatesSecureCertificate(),
                                  clientCertificateIdentity(),
                                  host,
                                  port,
                                  type,
                                  challenges_.connectionAccount(),
                                  challenges_.signsInConnection()};
        auto attached = pool().attach(key, connectionInfo_.get(), requestID(), stream);
        // attach may return the stream that last used the connection; it is closed below, only
        // after the new stream has opened, and never when it is the same stream.
        oldStream = std::move(attached.previousStream);
        requestID_.set(std::optional<std::uint64_t>(attached.requestNumber));
        connectionInfo_.set(std::move(attached.record));
    }

    // While the throttle is sleeping the stream stays unscheduled; performThrottling schedules it
    // once the wake-up time has passed.
    if (!readStreamIsScheduled_ && !throttle().isSleeping()) scheduleReadStream();

    // Scheduling gave the stream its client already.
    if (!readStreamIsScheduled_) stream->setClient(HTTPReadStream::kDefaultEvents, streamClient());
    const bool opened = stream->open();
    if (oldStream && oldStream != stream) oldStream->close();

    if (!opened) {
        connectionCanBeReused_.store(false);
        destroyReadStream();
        failWithError(RQError::make(RQError::kInternalError, "Unable to start HTTP connection"));
        return;
    }

    // This runs only after a successful open, so the progress reporter hears only about attempts
    // that really started.
    progress_.attemptOpened();

    timeOut_.noteActivity();
    // Each attempt gets a new status ticket, so a ticker entry left from the previous attempt
    // stops being checked.
    startStatusChecks();
}

HTTPReadStream::ClientCallback RQHTTPRequest::streamClient() {
    // The request is held weakly, so a stream that outlives its request calls nothing.
    std::weak_ptr<Operation> weak = weak_from_this();
    return [weak](HTTPReadStream& s, unsigned event) {
        // The stream is kept alive for the callback, because handling the event may drop the
        // request's reference to it.
        auto keepStream = s.shared_from_this();
        Thread::MainThreadBatch batch;
        if (auto request = std::static_pointer_cast<RQHTTPRequest>(weak.lock())) request->handleNetworkEvent(event);
    };
}

// The requests in progress on one thread in one run loop mode, checked by
// one repeating timer: a timer of each request's own cost a creation, an
// entry in the run loop and its removal for every attempt. The timer goes
// when a tick finds no request left to check, and comes again with the
// next. Only the thread that owns it touches it.
class StatusTicker {
public:
    static constexpr double kInterval = 0.25;

    static void add(const std::string& mode, std::weak_ptr<platform::Operation> request, std::uint64_t ticket) {
        // operator[] creates the ticker for a mode the first time that mode is used on this
        // thread.
        StatusTicker& ticker = onThisThread()[mode];
        // An entry keeps its request's memory (made with its count) until
        // it goes: the ended ones go here too, not only at the next tick,
        // once they could be as many as the rest.
        if (ticker.entries_.size() >= ticker.pruneAt_) {
            std::erase_if(ticker.entries_, [](const Entry& entry) { return !entry.current(); });
            // Example: when 40 live entries remain after pruning, the next prune comes at 80
            // entries; the threshold never drops below 16.
            ticker.pruneAt_ = std::max<std::size_t>(16, 2 * ticker.entries_.size());
        }
        ticker.entries_.push_back({std::move(request), ticket});
        if (ticker.timer_) return;
        // The timer captures the mode, not the ticker, and finds its ticker again by mode on every
        // tick.
        ticker.timer_ = Timer::create(kInterval, true, [mode](Timer&) { tick(mode); });
        RunLoop::current()->addTimer(ticker.timer_, mode);
    }

    StatusTicker() = default;
    StatusTicker(const StatusTicker&) = delete;
    StatusTicker& operator=(const StatusTicker&) = delete;
    ~StatusTicker() {
        if (timer_) timer_->invalidate();
    }

private:
    struct Entry {
        std::weak_ptr<platform::Operation> request;
        std::uint64_t ticket;

        // The request while this entry is its attempt's; null once not.
        std::shared_ptr<RQHTTPRequest> current() const {
            auto alive = std::static_pointer_cast<RQHTTPRequest>(request.lock());
            return alive && alive->statusTicket_.load() == ticket ? alive : nullptr;
        }
    };

    // Node-based: a ticker stays where it is while a check adds another.
    static std::map<std::string, StatusTicker>& onThisThread() {
        // Tickers are per thread, and only their own thread touches them, so they need no lock.
        thread_local std::map<std::string, StatusTicker> tickers;
        return tickers;
    }

    static void tick(const std::string& mode) {
        StatusTicker& ticker = onThisThread()[mode];
        // A check may start an attempt (a retry after a time-out), which
        // adds to the list being walked: the walk takes the list out first.
        std::vector<Entry> due;
        due.swap(ticker.entries_);
        Thread::MainThreadBatch batch;
        for (Entry& entry : due) {
            auto request = entry.current();
            if (!request) continue;
            // updateStatus can stop the checks, fail the request or start a retry, which gives the
            // request a new ticket.
            request->updateStatus();
            // The entry is kept only while the ticket is still its own. A stopped or restarted
            // attempt drops it, and a restarted attempt has already added a new entry through
            // add().
            if (request->statusTicket_.load() == entry.ticket) ticker.entries_.push_back(std::move(entry));
        }
        // The timer pointer is cleared before invalidate, so a check that runs during invalidate
        // and calls add() creates a fresh timer.
        if (ticker.entries_.empty() && ticker.timer_) std::exchange(ticker.timer_, nullptr)->invalidate();
    }

    std::vector<Entry> entries_;
    std::size_t pruneAt_ = 16;
    std::shared_ptr<Timer> timer_;
};

void RQHTTPRequest::startStatusChecks() {
    static std::atomic<std::uint64_t> lastTicket{0};
    // Tickets are unique across the process, and the first one handed out is 1.
    const std::uint64_t ticket = ++lastTicket;
    statusTicket_.store(ticket);
    // The ticket is registered on the current thread in the request's run-loop mode, which is
    // where startRequest runs.
    StatusTicker::add(runLoopMode(), weak_from_this(), ticket);
}

void RQHTTPRequest::updateStatus() {
    auto keep = self();
    checkRequestStatus();
    // Once the request is no longer in progress the checks stop, and the next tick drops the
    // entry.
    if (!inProgress()) stopStatusChecks();
}

void RQHTTPRequest::scheduleReadStream() {
    auto stream = readStream();
    // Scheduling again, or scheduling with no stream, does nothing; unscheduleReadStream mirrors
    // this.
    if (!stream || readStreamIsScheduled_) return;
    pool().streamScheduled();
    timeOut_.noteActivity();
    // The client is set before the stream joins the run loop, so its first event already has a
    // receiver.
    stream->setClient(HTTPReadStream::kDefaultEvents, streamClient());
    stream->scheduleInRunLoop(RunLoop::current(), runLoopMode());
    readStreamIsScheduled_ = true;
}

void RQHTTPRequest::unscheduleReadStream() {
    auto stream = readStream();
    if (!stream || !readStreamIsScheduled_) return;
    pool().streamUnscheduled();
    // The client is cleared, so an unscheduled stream delivers no events.
    stream->setClient(0, nullptr);
    stream->unscheduleFromRunLoop(RunLoop::current(), runLoopMode());
    readStreamIsScheduled_ = false;
}

void RQHTTPRequest::destroyReadStream() {
    auto stream = readStream();
    if (!stream) return;
    unscheduleReadStream();
    // A reusable connection's stream stays open for the pool; only the request's reference to it
    // goes.
    if (!connectionCanBeReused()) {
        stream->setClient(0, nullptr);
        stream->close();
    }
    readStream_.set(std::shared_ptr<HTTPReadStream>());
}

void RQHTTPRequest::closeDownloadStreams() { bodyWriter_.closeFiles(); }

void RQHTTPRequest::cancelLoad() {
    // A pending proxy auto-configuration fetch is cancelled together with the attempt.
    if (auto loader = std::exchange(pacLoader_, nullptr)) loader->cancel();
    destroyReadStream();
    body_.closeStream();
    rawResponseData_.set(std::optional<Data>());
    if (!temporaryFileDownloadPath().empty() || !temporaryUncompressedDataDownloadPath().empty()) {
        closeDownloadStreams();
        // A partial download is kept for resuming when resuming is allowed; an inflated temporary
        // file is always removed.
        if (!allowResumeForFileDownloads()) removeTemporaryDownloadFile();
        removeTemporaryUncompressedDownloadFile();
    }
    // Passing false ends any inflation under way without checking that it reached the end.
    bodyWriter_.finishInflating(false);
    // The body files the request made stay until it ends: a retry on a new
    // connection sends the same body again. failWithError and the end of
    // the response remove them.
    responseHeaders_.set(std::optional<HTTPHeaders>());
}

// ===========================================================================
// Status, time-outs and retries
// ===========================================================================

void RQHTTPRequest::checkRequestStatus() {
    auto keep = self();
    std::unique_lock lock(cancelledLock_);
    // A cancelled or complete request has nothing left to check.
    if (cancelled_.load() || complete()) return;
    performThrottling();
    // Bytes on the wire count as activity before they can be read.
    if (auto stream = readStream()) timeOut_.noteWireActivity(stream->lastWireActivity());
    const RQTimeOutWatch::Attempt attempt{readStream() && readStreamIsScheduled_, postLength(), uploadBufferSize(),
                                          totalBytesSent()};
    if (timeOut_.timedOut(attempt)) {
        // While retries remain, a time-out starts the attempt over instead of failing; otherwise
        // the request fails with the time-out error.
        if (timeOut_.mayRetryAfterTimeOut()) {
            retryAfterTimeOut();
            return;
        }
        failWithError(RQError::timedOut());
        cancelLoad();
        complete_.store(true);
        return;
    }
    auto stream = readStream();
    if (stream && postLength() > 0) {
        // Example: 1000 bytes counted last tick and 4000 written now add 3000 bytes of bandwidth
        // use and count as activity.
        const std::uint64_t before = totalBytesSent_.load();
        progress_.sentSince(before);
        const std::uint64_t written = stream->requestBytesWritten();
        totalBytesSent_.store(written);
        if (written > before) {
            timeOut_.noteActivity();
            incrementBandwidthUsedInLastSecond(written - before);
        }
    }
    if (stream) progress_.updateIndicators();
}

void RQHTTPRequest::retryAfterTimeOut() {
    // The stalled attempt goes completely: its stream and connection (so the
    // retry does not queue behind a dead connection), its body stream and
    // its download streams (so the file is rewritten, or resumed only with a
    // "Range" the server honours).
    timeOut_.countRetry();
    pool().discard(connectionInfo_.get());
    connectionInfo_.set(std::shared_ptr<ConnectionRecord>());
    connectionCanBeReused_.store(false);
    stopStatusChecks();
    destroyReadStream();
    body_.closeStream();
    closeDownloadStreams();
    bodyWriter_.finishInflating(false);
    // The partial size is measured again after the download streams closed, so the Range asks for
    // exactly what is on disk.
    partialDownloadSize_.store(0);
    updatePartialDownloadSize();
    if (error()) return;
    auto message = request_.get();
    if (partialDownloadSize() > 0) {
        if (message)
            message->setHeaderFieldValue(
                "Range", Text::format("bytes=%llu-", static_cast<unsigned long long>(partialDownloadSize())));
    } else {
        // Without a usable partial file, the Range goes and the temporary file is removed, so the
        // retry writes the file from its first byte.
        if (message) message->removeHeaderField("Range");
        const std::string temporary = temporaryFileDownloadPath();
        if (!temporary.empty()) FileManager::removeItem(temporary);
    }
    startRequest();
}

bool RQHTTPRequest::retryUsingNewConnection() {
    // Only one retry on a new connection: once any retry has been counted, the caller fails
    // instead.
    if (retryCount() != 0) return false;
    pool().discard(connectionInfo_.get());
    connectionInfo_.set(std::shared_ptr<ConnectionRecord>());
    timeOut_.countRetry();
    startRequest();
    return true;
}

// ===========================================================================
// Stream events and reading
// ===========================================================================

void RQHTTPRequest::handleNetworkEvent(unsigned event) {
    auto keep = self();
    std::unique_lock lock(cancelledLock_);
    // Events that arrive after the request completed or was cancelled are ignored.
    if (complete() || cancelled_.load()) return;
    switch (event) {
    case HTTPReadStream::kEventEndEncountered: handleStreamComplete(); break;
    case HTTPReadStream::kEventErrorOccurred: handleStreamError(); break;
    case HTTPReadStream::kEventHasBytesAvailable: {
        handleBytesAvailable();
        // The last bytes read with the end already in: the end is handled in
        // this turn rather than the stream's next, so that the answer's
        // reports reach the main thread together.
        auto stream = readStream();
        if (!complete() && !cancelled_.load() && stream && stream->status() == HTTPReadStream::Status::AtEnd)
            handleStreamComplete();
        break;
    }
    default: break;
    }
    performThrottling();
    lock.unlock();

    // This runs after the lock is released, because a redirect or a credential retry starts a new
    // attempt.
    if (downloadComplete() && needsRedirect_.load()) {
        if (listeners_.respondsToWillRedirect()) {
            auto target = redirectURL();
            // The target is cleared when it is handed to the delegate, which decides whether the
            // redirect happens.
            redirectURL_.set(std::optional<URL>());
            if (target) performOnMainThread([keep, target] { keep->requestWillRedirectToURL(*target); });
        } else {
            performRedirect();
        }
    } else if (downloadComplete() && authenticationNeeded() != kNoAuthenticationNeeded && !error()) {
        attemptToApplyCredentialsAndResume();
    }
}

void RQHTTPRequest::handleBytesAvailable() {
    if (!haveExaminedHeaders_) {
        haveExaminedHeaders_ = true;
        readResponseHeaders();
    }
    auto stream = readStream();
    if (complete() || !stream || !stream->hasBytesAvailable()) return;

    const std::uint64_t length = contentLength();
    // The read size follows the announced length: more than 262144 bytes reads 262144 at a time,
    // more than 65536 reads 65536, and anything else, including an unknown length of 0, reads
    // 16384.
    std::uint64_t size = length > 262144 ? 262144 : length > 65536 ? 65536 : 16384;
    if (isBandwidthThrottled()) size = throttle().maxDownloadReadLength(size);

    // One buffer of the largest read size per thread, shared by every request on it. Each consumer
    // below copies or writes the bytes before this call returns.
    thread_local std::vector<std::uint8_t> buffer(262144);
    const std::int64_t got = stream->read(buffer.data(), static_cast<std::size_t>(size));
    // A negative count is a stream error and is handled as one.
    if (got < 0) {
        handleStreamError();
        return;
    }
    if (got == 0) return;
    receivedResponseBytes_.store(true);
    const auto count = static_cast<std::size_t>(got);
    const std::uint8_t* bytes = buffer.data();

    const bool compressed = isResponseCompressed();
    const bool inflateNow = compressed && !shouldWaitToInflateCompressedResponses();
    const bool passOn = listeners_.takesReceivedData();
    const bool toFile = bodyGoesToFile_.load();
    if (inflateNow) bodyWriter_.decompressor(passOn || toFile);
    // Inflates this piece straight into its destination (the decompressor's
    // one buffer, no copy per piece); false after failing the request.
    auto inflateInto = [&](const platform::Inflater::Sink& sink) {
        auto failure = bodyWriter_.inflate(bytes, count, sink);
        if (failure) failWithError(*failure);
        return !failure;
    };

    totalBytesRead_.fetch_add(count);
    timeOut_.noteActivity();
    incrementBandwidthUsedInLastSecond(count);
    // A proxy script larger than the cap fails the request once the bytes read so far pass it.
    if (isPACFileRequest() && totalBytesRead() > kMaxPACScriptSize) {
        failWithError(RQError::make(RQError::kInternalError, "The proxy auto-configuration script is too large"));
        return;
    }

    // The answer to a resume that already holds every byte carries nothing
    // for the file.
    if (resumeAlreadyComplete_.load()) return;

    // A received-data listener takes the body instead of memory or the file, and none of it is
    // kept.
    if (passOn) {
        Data data;
        if (!inflateNow) {
            data.assign(bytes, bytes + count);
        } else if (!inflateInto([&data](const std::uint8_t* out, std::size_t n) {
                       data.insert(data.end(), out, out + n);
                       return true;
                   })) {
            return;
        }
        // An inflated piece can produce no output yet, and then nothing is posted.
        if (data.empty()) return;
        auto keep = self();
        performOnMainThread([keep, data = std::move(data)] { keep->passOnReceivedData(data); });
        return;
    }
    if (toFile) {
        // The download files are opened with the first piece of a body that goes to a file.
        if (!bodyWriter_.hasOpenFiles()) {
            bool append = false;
            const std::string destination = downloadDestinationPath();
            std::string temporary = temporaryFileDownloadPath();
            if (!temporary.empty()) {
                auto message = request_.get();
                const bool rangeSent = message && message->headerFieldValue("Range").has_value();
                // The piece is appended only when resuming is allowed, a Range was sent and the
                // answer is 206 with a Content-Range that continues at the partial size;
                // checkContinuation refuses any mismatch.
                if (allowResumeForFileDownloads() && rangeSent && responseStatusCode() == 206) {
                    if (auto refused = RQResponseBodyWriter::checkContinuation(responseHeaderValue("Content-Range"),
                                                                               partialDownloadSize())) {
                        failWithError(*refused);
                        return;
                    }
                    append = true;
                } else if (rangeSent) {
                    // When the server ignored the Range, the file is rewritten. Example: 500 bytes
                    // on disk were counted in the expected total, so 500 is taken off again.
                    progress_.incrementSizeBy(false, -static_cast<std::int64_t>(partialDownloadSize()));
                    partialDownloadSize_.store(0);
                }
            } else {
                // With no temporary path yet, one is made beside the destination and stored on the
                // request for resuming.
                temporary = RQResponseBodyWriter::temporaryPathBeside(destination);
                setTemporaryFileDownloadPath(temporary);
            }
            std::string inflatedPath;
            if (inflateNow) {
                inflatedPath = temporaryUncompressedDataDownloadPath();
                if (inflatedPath.empty()) {
                    inflatedPath = RQResponseBodyWriter::temporaryPathBeside(destination);
                    setTemporaryUncompressedDataDownloadPath(inflatedPath);
                }
            }
            bodyWriter_.openFiles(temporary, inflatedPath, append, isResponseCompressed());
        }
        if (auto failure = bodyWriter_.write(bytes, count, inflateNow, temporaryFileDownloadPath(),
                                             temporaryUncompressedDataDownloadPath()))
            failWithError(*failure);
        return;
    }
    if (!inflateNow) {
        std::lock_guard lock(propertyMutex_);
        if (!rawResponseData_.unlocked()) rawResponseData_.unlocked() = Data{};
        rawResponseData_.unlocked()->insert(rawResponseData_.unlocked()->end(), bytes, bytes + count);
        return;
    }
    inflateInto([this](const std::uint8_t* out, std::size_t n) {
        std::lock_guard lock(propertyMutex_);
        if (!rawResponseData_.unlocked()) rawResponseData_.unlocked() = Data{};
        rawResponseData_.unlocked()->insert(rawResponseData_.unlocked()->end(), out, out + n);
        return true;
    });
}

void RQHTTPRequest::handleStreamComplete() {
    auto keep = self();
    // The checks stop first, so a tick cannot time the attempt out while it is being finished.
    stopStatusChecks();
    downloadComplete_.store(true);
    if (!haveExaminedHeaders_) {
        haveExaminedHeaders_ = true;
        readResponseHeaders();
    }
    // When the cache has already answered this request, the end of the stream adds nothing.
    if (complete() && didUseCachedResponse()) return;
    const bool fromCache = servedFromCache_.load();
    auto stream = readStream();
    // A redirect counts as pending only when the request follows redirects.
    const bool redirectPending = needsRedirect_.load() && shouldRedirect();
    const bool authenticationPending = authenticationNeeded() != kNoAuthenticationNeeded;
    std::optional<Error> fileError;
    {
        // The shared progress lock is held across the final counts, so the progress figures see
        // one consistent end of the attempt.
        std::lock_guard progressLock(RQProgressReporter::lock());
        progress_.sentSince(totalBytesSent_.load());
        if (stream) totalBytesSent_.store(stream->requestBytesWritten());
        complete_.store(true);
        // Without a Content-Length, the length becomes the number of bytes read.
        if (contentLength() == 0) contentLength_.store(totalBytesRead());
        progress_.updateIndicators();
        // Nothing to send is all sent.
        if (postLength() == 0 && !mainRequest() && !redirectPending && !authenticationPending)
            progress_.setProgress(true, 0, 0);
        body_.closeStream();
        // A compressed body inflated on the fly must have reached its end:
        // a truncated one is an error, not a shorter success.
        fileError = bodyWriter_.finishInflating(!redirectPending && !authenticationPending);
        // A redirect that keeps its method sends the same body again.
        if (!authenticationPending && !redirectPending) {
            if (auto failure = body_.removeTemporaryFiles()) failWithError(*failure);
        }

        if (!temporaryFileDownloadPath().empty() || !temporaryUncompressedDataDownloadPath().empty()) {
            // The body of a redirect or of a challenge is not the download:
            // the file waits for the next attempt. Neither is an error page:
            // the destination keeps what it held, a partial file kept for
            // resuming stays, any other temporary file goes.
            if (redirectPending || authenticationPending) {
                closeDownloadStreams();
            } else if (!bodyGoesToFile_.load() && !resumeAlreadyComplete_.load()) {
                closeDownloadStreams();
                if (!allowResumeForFileDownloads()) removeTemporaryDownloadFile();
                removeTemporaryUncompressedDownloadFile();
            } else {
                using Finish = RQResponseBodyWriter::Finish;
                const bool compressed = isResponseCompressed() && !resumeAlreadyComplete_.load();
                // A plain body moves into place. A compressed body is either inflated from the
                // whole file now (when inflation waits) or moved already inflated. A resume that
                // already holds every byte counts as plain.
                const Finish how = !compressed                                ? Finish::Move
                                   : shouldWaitToInflateCompressedResponses() ? Finish::InflateFile
                                                                              : Finish::MoveInflated;
                // The download is done once its bytes are on disk: a file
                // that cannot be flushed or closed fails it.
                auto closed = bodyWriter_.closeFinishedFiles(how, temporaryFileDownloadPath(),
                                                             temporaryUncompressedDataDownloadPath());
                fileError = RQResponseBodyWriter::finishDownload(how, temporaryFileDownloadPath(),
                                                                 temporaryUncompressedDataDownloadPath(),
                                                                 downloadDestinationPath(),
                                                                 fileError ? fileError : closed);
                if (how == Finish::Move) {
                    // A download that did not reach its destination leaves
                    // its file to the failure, which keeps it for resuming
                    // or removes it.
                    if (!fileError) setTemporaryFileDownloadPath({});
                } else {
                    if (how == Finish::MoveInflated) setTemporaryUncompressedDataDownloadPath({});
                    removeTemporaryDownloadFile();
                }
            }
        }
        // Only a fresh answer whose files were finished without error is stored in the cache.
        if (auto cache = downloadCache(); cache && !didUseCachedResponse() && !fromCache && !fileError)
            cache->storeResponseForRequestMaxAge(*this, secondsToCache());
    }
    // An unreusable connection's stream is unscheduled before the pool gets the record back with
    // its expiry.
    if (!connectionCanBeReused()) unscheduleReadStream();
    pool().release(connectionInfo_.get(), Date::now().addingTimeInterval(persistentConnectionTimeoutSeconds()),
                   connectionCanBeReused());
    // With a challenge pending the stream stays, because challengeHead reads the challenge from
    // its response head.
    if (!authenticationPending) destroyReadStream();

    if (fromCache) {
        answerFromCacheAfterExchange();
        return;
    }
    if (redirectPending || authenticationPending || didUseCachedResponse()) {
        // The stop ends the current runMode of a synchronous caller, whose loop turns again while
        // the challenge is answered.
        if (authenticationPending) RunLoop::current()->stop();
        return;
    }
    if (fileError) {
        failWithError(*fileError);
    } else {
        requestFinished();
        // The reply asked for a second attempt, which is under way.
        if (!complete()) return;
    }
    markAsFinished();
}

void RQHTTPRequest::handleStreamError() {
    auto keep = self();
    auto stream = readStream();
    // The stream's error is read before cancelLoad destroys the stream.
    std::optional<Error> streamError = stream ? stream->error() : std::nullopt;
    // Only a connection taken from the pool that ended before any response
    // byte was the server closing an idle connection; a body that may have
    // been taken in full is not sent again unless the method may be
    // repeated. Whether it went out whole is what counts, not which side of
    // the connection saw the end first.
    const bool resendable = stream && stream->maySendAgainOnNewConnection(idempotentMethod(requestMethod()));
    cancelLoad();
    if (!error()) {
        const Error underlying =
            streamError.value_or(Error(std::string(platform::HTTPStreamError::kNetworkDomain), -1));
        using platform::HTTPStreamError;
        // A pooled connection lost before any response byte arrived is retried once on a new
        // connection, when the stream judges that sending again is allowed.
        if (resendable && !receivedResponseBytes_.load()) {
            if (retryUsingNewConnection()) return;
        }
        std::string description = "A connection failure occurred";
        // TLS failures get a longer description that lists certificate and clock problems.
        if (HTTPStreamError::isTLSError(underlying)) {
            description = Text::format(
                "%@: SSL problem (Possible causes may include a bad/expired/self-signed certificate, clock set to "
                "wrong date)",
                std::string("A connection failure occurred"));
        }
        failWithError(RQError::make(RQError::kConnectionFailure, description, underlying));
    }
    checkRequestStatus();
}

// ===========================================================================
// Response head
// ===========================================================================

void RQHTTPRequest::readResponseHeaders() {
    // Each head starts with no authentication needed; the status below sets it again.
    authenticationNeeded_.store(kNoAuthenticationNeeded);
    auto stream = readStream();
    auto head = stream ? stream->responseHeader() : nullptr;
    if (!head || !head->isHeaderComplete()) return;
    receivedResponseBytes_.store(true);
    noteProxyUsed(*stream);

    HTTPHeaders headers = head->allHeaderFields();
    responseHeaders_.set(std::optional<HTTPHeaders>(headers));
    responseStatusCode_.store(head->responseStatusCode());
    responseStatusMessage_.set(head->responseStatusLine());

    if (stream->responseIsProxyChallenge()) {
        // The proxy's 407 to the CONNECT: its challenge is answered for the
        // proxy, and nothing else of it is the server's (no cookie, no
        // redirect, no headers for the delegate, no body).
        decideBodyPlacement(407, headers);
        authenticationNeeded_.store(kProxyAuthenticationNeeded);
        return;
    }

    // The cache is told about every answer from the server; a proxy's 407 to the CONNECT returns
    // earlier and is not included.
    noteAnswerForCache(head->responseStatusCode());
    if (answeredByCache(head->responseStatusCode())) {
        // The cached body answers once this exchange has ended, so that its
        // stream and pool record are given back like any other's.
        servedFromCache_.store(true);
        readConnectionReuse(*head, headers);
        return;
    }

    const int status = head->responseStatusCode();
    decideBodyPlacement(status, headers);
    // A 401 always needs server authentication.
    if (status == 401) authenticationNeeded_.store(kHTTPAuthenticationNeeded);
    // A 407 is a proxy's challenge only when a proxy answered: one that
    // carries plain http. Through a tunnel or without a proxy it is the
    // server's own answer, and no proxy password goes to a server.
    if (status == 407) {
        const auto carrier = stream->proxyUsed();
        const auto sentTo = requestURL();
        if (!carrier.isNone() && carrier.type == platform::HTTPProxy::Type::HTTP && sentTo &&
            lower(sentTo->scheme()) == "http")
            authenticationNeeded_.store(kProxyAuthenticationNeeded);
    }

    // Up-front credentials count as accepted only when the answer asks for none.
    if (authenticationNeeded() == kNoAuthenticationNeeded) challenges_.rememberAcceptedUpFrontCredentials();

    parseStringEncodingFromHeaders();

    auto requestURL = this->requestURL();
    if (requestURL) {
        auto cookies = HTTPCookie::cookiesWithResponseHeaderFields(headers, *requestURL);
        responseCookies_.set(cookies);
        // Received cookies go into the shared cookie storage and the session store only when
        // cookie persistence is on; responseCookies holds them either way.
        if (useCookiePersistence() && !cookies.empty()) {
            HTTPCookieStorage::sharedHTTPCookieStorage()->setCookiesForURL(cookies, *requestURL, std::nullopt);
            for (const auto& cookie : cookies) addSessionCookie(cookie);
        }
    }

    if (requestURL) noteRedirect(status, headers, *requestURL);

    if (!needsRedirect_.load()) {
        auto mainReq = mainRequest();
        RQHTTPRequest& target = mainReq ? *mainReq : *this;
        const bool challenge = authenticationNeeded() != kNoAuthenticationNeeded;
        auto lengthText = headers.value("Content-Length");
        std::optional<std::uint64_t> length = lengthText ? parseContentLength(*lengthText) : std::nullopt;
        // The counting flags are this request's own: a queue clears the
        // reset flag on a GET whose size its HEAD companion already counts,
        // while the companion keeps it, so the size is counted exactly once.
        // The numbers themselves go to the main request.
        const bool counts = !challenge && showAccurateProgress() && shouldResetDownloadProgress();
        if (length) {
            if (mainReq && mainReq->allowCompressedResponse() && *length == 20 && showAccurateProgress() &&
                shouldResetDownloadProgress()) {
                mainReq->setShowAccurateProgress(false);
                mainReq->progress_.incrementSizeBy(false, 1);
            } else {
                // Example: a 1000-byte answer to a resume with 400 bytes on disk adds 1400 to the
                // expected total.
                target.contentLength_.store(*length);
                // The body of a challenge is not what the caller counts.
                if (counts)
                    target.progress_.incrementSizeBy(false,
                                                     static_cast<std::int64_t>(*length + target.partialDownloadSize()));
            }
        } else if (counts) {
            // With no length, progress can no longer be exact: accurate progress is switched off
            // and the total counts one unit.
            target.setShowAccurateProgress(false);
            target.progress_.incrementSizeBy(false, 1);
        }
    }

    readConnectionReuse(*head, headers);

    auto keep = self();
    // The headers are moved into the report, which runs on the main thread.
    performOnMainThread([keep, headers = std::move(headers)] { keep->requestReceivedResponseHeaders(headers); });
}

void RQHTTPRequest::readConnectionReuse(const HTTPMessage& head, const HTTPHeaders& headers) {
    // Reuse is considered only when a persistent connection was attempted.
    if (!shouldAttemptPersistentConnection()) return;
    const auto reuse = RQResponseHead::connectionReuse(head, headers);
    if (!reuse.reusable) return;
    connectionCanBeReused_.store(true);
    // A time-out the server states replaces the request's own persistent-connection time-out.
    if (reuse.timeoutSeconds) setPersistentConnectionTimeoutSeconds(*reuse.timeoutSeconds);
}

void RQHTTPRequest::decideBodyPlacement(int status, const HTTPHeaders& headers) {
    // Only a successful answer is the download; an error page, a redirect's
    // or a challenge's body never lands in the file or at the destination.
    bodyGoesToFile_.store(!downloadDestinationPath().empty() && status >= 200 && status < 300);
    resumeAlreadyComplete_.store(false);
    // The 416 check below applies only to a resume that sent a Range for an existing partial file.
    if (status != 416 || !allowResumeForFileDownloads() || partialDownloadSize() == 0 ||
        temporaryFileDownloadPath().empty())
        return;
    auto message = request_.get();
    if (!message || !message->headerFieldValue("Range")) return;
    auto range = headers.value("Content-Range");
    auto length = range ? RQResponseHead::unsatisfiedRangeLength(*range) : std::nullopt;
    // "Nothing from there on" with a complete length equal to the partial
    // file: the file already holds every byte.
    resumeAlreadyComplete_.store(length && *length == partialDownloadSize());
}

void RQHTTPRequest::parseStringEncodingFromHeaders() {
    // The default encoding is kept when the Content-Type names none.
    Text::Encoding encoding = defaultResponseEncoding();
    Text::Encoding found = encoding;
    std::string mime;
    parseMimeTypeAndResponseEncodingFromContentType(&mime, &found, responseHeaderValue("Content-Type"));
    responseEncoding_.set(found);
}

std::optional<std::string> RQHTTPRequest::responseHeaderValue(std::string_view name) const {
    std::lock_guard lock(propertyMutex_);
    const auto& headers = responseHeaders_.unlocked();
    return headers ? headers->value(name) : std::nullopt;
}

bool RQHTTPRequest::isResponseCompressed() const {
    auto encoding = responseHeaderValue("Content-Encoding");
    // Any Content-Encoding value that contains "gzip" counts as compressed.
    return encoding && Text::contains(*encoding, "gzip");
}

// ===========================================================================
// Authentication
// ===========================================================================

void RQHTTPRequest::attemptToApplyCredentialsAndResume() {
    auto keep = self();
    if (error() || isCancelled()) return;
    std::unique_lock lock(cancelledLock_);
    // A proxy challenge is answered for the proxy side; every other challenge is answered for the
    // server side.
    challenges_.answer(authenticationNeeded() == kProxyAuthenticationNeeded ? Side::Proxy : Side::Server);
}

bool RQHTTPRequest::carriesBodyOrCredentials() const {
    // Any body counts, as do credentials in the caller's headers or in the message built from
    // them.
    if (postLength() > 0) return true;
    if (RQRedirectPolicy::carriesCredentials(requestHeaders())) return true;
    auto sent = request_.get();
    return sent && RQRedirectPolicy::carriesCredentials(sent->allHeaderFields());
}

bool RQHTTPRequest::isOriginalOrigin() const {
    // Shared, not copied: asked several times for every request, and until
    // a redirect both are the same object.
    return RQRedirectPolicy::sameOrigin(requestURL().get(), originalURL_.get().get());
}

RQChallengeResponder::Account RQHTTPRequest::account(Side side, bool ofMainRequest) const {
    auto mainReq = ofMainRequest ? mainRequest() : nullptr;
    const RQHTTPRequest& source = mainReq ? *mainReq : *this;
    // The three fields under one hold of the lock: asked a few times for
    // every request.
    std::lock_guard lock(source.propertyMutex_);
    // The proxy side reads the proxy fields, and the server side reads the server fields.
    if (side == Side::Proxy)
        return {source.proxyUsername_.unlocked(), source.proxyPassword_.unlocked(), source.proxyDomain_.unlocked()};
    return {source.username_.unlocked(), source.password_.unlocked(), source.domain_.unlocked()};
}

std::pair<std::string, int> RQHTTPRequest::proxyEndpoint() const { return {proxyHost(), proxyPort()}; }

bool RQHTTPRequest::hasResponse() const { return responseStatusCode() != 0; }

std::shared_ptr<HTTPMessage> RQHTTPRequest::outgoingMessage() const { return request_.get(); }

bool RQHTTPRequest::isCredentialHeader(std::string_view name) {
    for (std::string_view credential : {"Authorization", "Proxy-Authorization", "Cookie"}) {
        if (Text::equalsCaseInsensitive(name, credential)) return true;
    }
    // Every "X-Auth-" field, the cloud files' User, Key and Token and any
    // other a service signs its callers with: two requests that differ in
    // one are two callers.
    static constexpr std::string_view kAuthPrefix = "X-Auth-";
    // Example: "x-auth-token" matches, while "X-Auth-" alone does not, because at least one
    // character must follow the prefix.
    return name.size() > kAuthPrefix.size() &&
           Text::equalsCaseInsensitive(name.substr(0, kAuthPrefix.size()), kAuthPrefix);
}

HTTPHeaders RQHTTPRequest::headersAsSent() const {
    HTTPHeaders sent;
    auto take = [&sent](const HTTPHeaders& headers) {
        for (const auto& field : headers.fields()) sent.set(field.name, Text::join(field.values, ", "));
    };
    take(requestHeaders());
    if (auto message = request_.get()) take(message->allHeaderFields());
    return sent;
}

HTTPHeaders RQHTTPRequest::credentialHeaders() const {
    HTTPHeaders credentials;
    const HTTPHeaders sent = headersAsSent();
    for (const auto& field : sent.fields()) {
        // Only the first value of each credential field is kept.
        if (isCredentialHeader(field.name)) credentials.set(field.name, field.values.front());
    }
    return credentials;
}

std::shared_ptr<HTTPMessage> RQHTTPRequest::challengeHead() const {
    auto stream = readStream();
    return stream ? stream->responseHeader() : nullptr;
}

bool RQHTTPRequest::hasRequestHeader(const std::string& name) const { return requestHeaders().contains(name); }

void RQHTTPRequest::addRequestHeader(const std::string& name, const std::string& value) {
    addRequestHeaderValue(name, value);
}

bool RQHTTPRequest::hasEnded() const { return error() || isCancelled(); }

void RQHTTPRequest::stopAttempt() { cancelLoad(); }

void RQHTTPRequest::fail(const Error& failure) { failWithError(failure); }

void RQHTTPRequest::sendAgain() { startRequest(); }

void RQHTTPRequest::forgetLastActivity() { timeOut_.forgetActivity(); }

bool RQHTTPRequest::askDelegateForCredentials(Side side) {
    const bool proxy = side == Side::Proxy;
    if (!listeners_.answersAuthentication(proxy)) return false;
    auto keep = self();
    performOnMainThread([keep, proxy] { keep->listeners_.askForCredentials(*keep, proxy); });
    return true;
}

bool RQHTTPRequest::showCredentialsDialog() {
    // A synchronous request on the main thread holds the main loop in its
    // private mode: nobody could ever answer the dialog.
    if (isSynchronous() && RunLoop::isMainThread()) return false;
    auto keep = self();
    // The flag lets cancelOnRequestThread withdraw the request from the dialog later.
    askedDialog_.store(true);
    performOnMainThread([keep] { RQAuthenticationDialog::presentAuthenticationDialogForRequest(keep); });
    return true;
}

void RQHTTPRequest::retryUsingSuppliedCredentials() {
    auto keep = self();
    performOnRequestThread([keep] {
        // With no built message (the URL changed, or setup never got that far), main() runs the
        // whole setup again.
        if (keep->request_.get()) {
            keep->attemptToApplyCredentialsAndResume();
        } else {
            keep->main();
        }
    });
}

RQChallengedRequest::Challenge RQHTTPRequest::credentialsChallenge() const {
    const auto party = static_cast<Party>(authenticationNeeded());
    Challenge challenge = challenges_.challenge(party == kProxy ? Side::Proxy : Side::Server);
    challenge.party = party;
    return challenge;
}

void RQHTTPRequest::retryWithCredentials(const std::string& user, const std::string& password,
                                         const std::optional<std::string>& domain) {
    if (authenticationNeeded() == kProxyAuthenticationNeeded) {
        setProxyUsername(user);
        setProxyPassword(password);
        // A domain is replaced only when one is given.
        if (domain) setProxyDomain(*domain);
    } else {
        setUsername(user);
        setPassword(password);
        if (domain) setDomain(*domain);
    }
    retryUsingSuppliedCredentials();
}

void RQHTTPRequest::cancelAuthentication() {
    auto keep = self();
    performOnRequestThread([keep] { keep->failAuthentication(); });
}

void RQHTTPRequest::failAuthentication() {
    std::lock_guard lock(cancelledLock_);
    // A request that already failed or finished is left as it is.
    if (error() || finished_.load()) return;
    cancelLoad();
    failWithError(RQError::authenticationNeeded());
}

// ===========================================================================
// Completion and failure
// ===========================================================================

void RQHTTPRequest::failWithError(const Error& given) {
    auto keep = self();
    std::lock_guard lock(cancelledLock_);
    // A connection failure or time-out after the whole request went out
    // leaves its outcome unknown: the server may have acted on it.
    Error failure = given;
    if (RQError::is(given, RQError::kConnectionFailure) || RQError::is(given, RQError::kRequestTimedOut)) {
        auto stream = readStream();
        if (given.requestMayHaveBeenProcessed() || (stream && stream->requestWasSentWhole())) failure.markRequestSent();
    }
    complete_.store(true);
    // Authentication and redirect-limit failures follow a complete answer, so the connection can
    // return to the pool. Every other failure discards it.
    const bool keepsConnection =
        RQError::is(failure, RQError::kAuthenticationNeeded) || RQError::is(failure, RQError::kTooManyRedirects);
    if (!keepsConnection) {
        pool().discard(connectionInfo_.get());
        connectionInfo_.set(std::shared_ptr<ConnectionRecord>());
        // The stream goes with its record: nothing else would close it.
        connectionCanBeReused_.store(false);
    }
    destroyReadStream();
    stopStatusChecks();
    removeTemporaryFilesAfterFailure();
    if (connectionCanBeReused())
        pool().setExpiry(connectionInfo_.get(), Date::now().addingTimeInterval(persistentConnectionTimeoutSeconds()));
    // The report happens at most once; a request that already failed or was cancelled only has its
    // attempt torn down.
    if (cancelled_.load() || error()) return;
    // With the fallback policy, stored cached data answers instead of the failure.
    if (auto cache = downloadCache(); cache && (cachePolicy() & RQCacheDelegate::kFallbackToCacheIfLoadFails) &&
                                      cache->canUseCachedDataForRequest(*this)) {
        if (useDataFromCache(CacheUse::IfStored)) return;
    }
    error_.set(std::optional<Error>(failure));
    auto reporting = keep;
    // A companion's failure is set on the main request too and reported from there.
    if (auto mainReq = mainRequest()) {
        mainReq->error_.set(std::optional<Error>(failure));
        reporting = mainReq;
    }
    // A proxy script request reports on this thread; every other request reports on the main
    // thread.
    if (isPACFileRequest()) {
        reporting->reportFailure();
    } else {
        performOnMainThread([reporting] { reporting->reportFailure(); });
    }
    // Only a request in progress is finished here; before start, startSynchronous or main()
    // finishes it.
    if (inProgress()) markAsFinished();
}

void RQHTTPRequest::markAsFinished() {
    auto keep = self();
    // Whoever sees the request finished finds every report it made (its
    // progress, its finish) posted to the main thread already: the turn's
    // batch goes now, not when the turn ends.
    Thread::flushMainThreadBatch();
    // The exchange makes sure stateDidChange is sent only once, even when markAsFinished runs
    // again.
    const bool wasFinished = finished_.exchange(true);
    inProgress_.store(false);
    setExecuting(false);
    stopStatusChecks();
    // Stopping the current loop lets a synchronous caller's runMode return and see finished_.
    RunLoop::current()->stop();
    if (isMultitaskingSupported() && shouldContinueWhenAppEntersBackground()) {
        std::weak_ptr<Operation> weak = weak_from_this();
        Thread::performOnMainThread(
            [weak] {
                auto request = std::static_pointer_cast<RQHTTPRequest>(weak.lock());
                if (!request) return;
                if (request->backgroundTask_ != platform::Application::kBackgroundTaskInvalid) {
                    platform::Application::sharedApplication()->endBackgroundTask(request->backgroundTask_);
                    request->backgroundTask_ = platform::Application::kBackgroundTaskInvalid;
                }
            },
            RunLoop::isMainThread());
    }
    if (!wasFinished) stateDidChange();
}

void RQHTTPRequest::removeTemporaryFilesAfterFailure() {
    // Plain removals: a removal that fails must not fail the request again.
    closeDownloadStreams();
    std::string partial;
    std::string inflated;
    {
        std::lock_guard lock(propertyMutex_);
        // A partial file is kept for resuming when resuming is allowed; an inflated temporary file
        // always goes.
        if (!allowResumeForFileDownloads_.load()) partial = std::exchange(temporaryFileDownloadPath_.unlocked(), {});
        inflated = std::exchange(temporaryUncompressedDataDownloadPath_.unlocked(), {});
    }
    for (const std::string* path : {&partial, &inflated})
        if (!path->empty()) FileManager::removeItem(*path);
    body_.removeTemporaryFilesQuietly();
}

bool RQHTTPRequest::removeTemporaryDownloadFile() {
    const std::string path = temporaryFileDownloadPath();
    // An empty path means there is nothing to remove, which counts as success.
    if (path.empty()) return true;
    const auto failure = RQResponseBodyWriter::removeFile(path);
    if (failure) failWithError(*failure);
    const bool removed = !failure;
    // The path is cleared even when the removal failed, so the removal is never tried twice.
    setTemporaryFileDownloadPath({});
    return removed;
}

bool RQHTTPRequest::removeTemporaryUncompressedDownloadFile() {
    const std::string path = temporaryUncompressedDataDownloadPath();
    if (path.empty()) return true;
    const auto failure = RQResponseBodyWriter::removeFile(path);
    if (failure) failWithError(*failure);
    const bool removed = !failure;
    setTemporaryUncompressedDataDownloadPath({});
    return removed;
}

// ===========================================================================
// Reports (main thread)
// ===========================================================================

void RQHTTPRequest::requestStarted() {
    // The reports come only from a main request, and only while it has no error.
    if (!error() && !mainRequest()) listeners_.started(*this);
}

void RQHTTPRequest::requestReceivedResponseHeaders(const HTTPHeaders& headers) {
    if (!error() && !mainRequest()) listeners_.receivedResponseHeaders(*this, headers);
}

void RQHTTPRequest::requestWillRedirectToURL(const URL& target) {
    if (!error() && !mainRequest()) listeners_.willRedirect(*this, target);
}

void RQHTTPRequest::requestRedirected() {
    if (!error() && !mainRequest()) listeners_.redirected(*this);
}

void RQHTTPRequest::requestFinished() {
    if (error() || mainRequest()) return;
    auto keep = self();
    if (isPACFileRequest()) {
        reportFinished();
    } else {
        performOnMainThread([keep] { keep->reportFinished(); });
    }
}

void RQHTTPRequest::reportFinished() { listeners_.finished(*this); }

void RQHTTPRequest::reportFailure() { listeners_.failed(*this); }

void RQHTTPRequest::passOnReceivedData(const Data& data) { listeners_.receivedData(*this, data); }

// ===========================================================================
// Progress
// ===========================================================================

RQProgressReporter::Transfer::Counts RQHTTPRequest::progressCounts() const {
    Counts counts;
    // A snapshot for the progress figures: the flag alone, without waiting
    // for a cancel under way to finish.
    counts.cancelled = cancelled_.load();
    {
        // One look under the lock, without copying the headers.
        std::lock_guard lock(propertyMutex_);
        counts.forAnotherRequest = !mainRequest_.unlocked().expired();
        // The answer counts as arrived only once response headers exist and no redirect is
        // pending.
        counts.answerArrived = responseHeaders_.unlocked().has_value() && !needsRedirect_.load();
    }
    counts.complete = complete();
    counts.postLength = postLength();
    counts.bytesSent = totalBytesSent();
    counts.bytesRead = totalBytesRead();
    counts.contentLength = contentLength();
    counts.partialDownloadSize = partialDownloadSize();
    return counts;
}

// ===========================================================================
// Throttling
// ===========================================================================

void RQHTTPRequest::performThrottling() {
    if (!readStream()) return;
    throttle().measureBandwidthUsage();
    if (throttle().isBandwidthThrottled()) {
        if (auto wake = throttle().wakeUpTime()) {
            // While the throttle sleeps the stream is unscheduled; once the wake-up time has
            // passed it is scheduled again.
            if (*wake > Date::now()) {
                if (readStreamIsScheduled_) unscheduleReadStream();
            } else if (!readStreamIsScheduled_) {
                scheduleReadStream();
            }
        }
    } else if (!readStreamIsScheduled_) {
        scheduleReadStream();
    }
}

// ===========================================================================
// Response body, HEAD companion
// ===========================================================================

std::optional<Data> RQHTTPRequest::responseData() {
    // When inflation waits, each call inflates the whole raw body again, and the result is not
    // kept.
    if (isResponseCompressed() && shouldWaitToInflateCompressedResponses()) {
        auto raw = rawResponseData();
        if (!raw) return std::nullopt;
        return RQDataDecompressor::uncompressDataError(*raw, nullptr);
    }
    return rawResponseData();
}

std::optional<std::string> RQHTTPRequest::responseString() {
    auto data = responseData();
    if (!data) return std::nullopt;
    // The text is decoded with the encoding that parseStringEncodingFromHeaders chose, or with the
    // default.
    return Text::decode(*data, responseEncoding());
}

std::shared_ptr<RQHTTPRequest> RQHTTPRequest::HEADRequest() {
    auto head = makeRequestOfSameClass(url());
    copySharedSettingsTo(*head);
    head->setRequestMethod("HEAD");
    // The companion points back at this request weakly, so it does not keep the main request
    // alive.
    head->mainRequest_.set(std::weak_ptr<RQHTTPRequest>(self()));
    head->hasMainRequest_.store(true, std::memory_order_release);
    return head;
}

}  // namespace clipora
