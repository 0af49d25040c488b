/*
 * Runs one HTTP request at a time over a read stream scheduled in the calling thread's run loop
 * and reports its course to a weakly held delegate. perform builds the message, and openStream
 * picks a system proxy and opens the stream. A once-a-second timer then watches the upload, and
 * with shouldWaitUntilDone_ perform spins the run loop until the transfer ends. Stream events
 * reach handleEvent: the first bytes or the end call handleResponseHead, which either follows a
 * redirect on a new stream or records length and type and starts the download timer. The request
 * ends through readStreamEndEncountered, fail or cancel, each of which cleans up before the
 * delegate hears of it.
 */
#include "share/Sharers/photo/PHHTTPRequest.h"

#include <algorithm>
#include <chrono>

#include "platform/cfnetwork/HTTPMessage.h"
#include "platform/cfnetwork/HTTPReadStream.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Timer.h"

namespace clipora {

using platform::Data;
using platform::Date;
using platform::HTTPMessage;
using platform::HTTPReadStream;
using platform::RunLoop;
using platform::Text;
using platform::Timer;
using platform::URL;

namespace {

// Both trackers tick once a second, so a timeout is noticed up to a second after it is due.
constexpr double kTrackerInterval = 1.0;

// Only these statuses are followed; any other reply, 304 included, is handed on as final.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The read buffer starts at kDefaultReadBufferSize bytes, all zero.
PHHTTPRequest::PHHTTPRequest() : readBuffer_(kDefaultReadBufferSize, 0) {}

PHHTTPRequest::~PHHTTPRequest() { cleanUp(); }

// A size of zero becomes 1 so that each read has room for at least one byte.
void PHHTTPRequest::setReadBufferSize(std::size_t size) { readBuffer_.assign(std::max<std::size_t>(size, 1), 0); }

// False when there is no delegate, so the reply then goes into receivedData_.
bool PHHTTPRequest::takesBytes() const {
    auto delegate = delegate_.lock();
    return delegate && delegate->httpRequestTakesReceivedBytes(*this);
}

bool PHHTTPRequest::performMethodOnURLWithData(const std::string& method, const std::optional<URL>& url,
                                               const std::optional<Data>& body) {
    return perform(method, url, body, nullptr, 0);
}

bool PHHTTPRequest::performMethodOnURLWithInputStreamKnownContentSize(const std::string& method,
                                                                      const std::optional<URL>& url,
                                                                      std::shared_ptr<platform::InputStream> stream,
                                                                      std::uint32_t size) {
    return perform(method, url, std::nullopt, std::move(stream), size);
}

bool PHHTTPRequest::perform(const std::string& method, const std::optional<URL>& url, const std::optional<Data>& body,
                            std::shared_ptr<platform::InputStream> stream, std::uint32_t size) {
    // A missing address or a request already running is refused; false means nothing was started.
    if (!url || isRunning()) return false;
    auto message = HTTPMessage::createRequest(method, *url);
    if (!message) return false;

    if (userAgent_) message->setHeaderFieldValue("User-Agent", *userAgent_);
    if (contentType_) message->setHeaderFieldValue("Content-Type", *contentType_);
    // For example, a stream of size 0 or kUnknownSize is sent with no Content-Length and an
    // unknown size, a stream of 5000 bytes with "5000", and empty data with no header at all.
    requestMessageBodySize_ = 0;
    if (stream) {
        if (size == 0 || size == kUnknownSize) {
            requestMessageBodySize_ = kUnknownSize;
        } else {
            requestMessageBodySize_ = size;
            message->setHeaderFieldValue("Content-Length", std::to_string(size));
        }
    } else if (body && !body->empty()) {
        // Clamped one below kUnknownSize so that a real size never reads as unknown, while the
        // header still carries the full size.
        requestMessageBodySize_ = static_cast<std::uint32_t>(std::min<std::size_t>(body->size(), kUnknownSize - 1));
        message->setHeaderFieldValue("Content-Length", std::to_string(body->size()));
    }
    // The caller's fields are applied after the defaults, so theirs is the last value set for a
    // name.
    for (const auto& [name, value] : requestHeader_) message->setHeaderFieldValue(name, value);
    if (!stream && body) message->setBody(*body);

    message_ = message;
    // The body is kept only when it is not streamed, so that a redirect can send it again.
    body_ = stream ? std::nullopt : body;
    bodyIsStream_ = stream != nullptr;
    redirects_ = 0;
    error_.reset();
    // Clears what the previous request left behind, since one object may run several requests in
    // turn.
    if (!receivedData_.empty()) receivedData_ = Data();
    receivedContentType_.reset();
    // On failure the stream is detached and no timer has started yet.
    if (!openStream(message, std::move(stream))) return false;

    lastSentBytes_ = 0;
    lastSentDataUpdateTime_ = Date::now();
    std::weak_ptr<PHHTTPRequest> weak = weak_from_this();
    // The first tick is immediate; the weak capture keeps the timer from holding the request
    // alive.
    requestMessageBodyTracker_ = Timer::create(Date::now(), kTrackerInterval, true, [weak](Timer& timer) {
        if (auto self = weak.lock()) self->handleRequestMessageBodyTrackerTick(timer);
    });
    runLoop_->addTimer(requestMessageBodyTracker_, RunLoop::commonModes);

    if (shouldWaitUntilDone_) {
        // The caller waits while its run loop keeps serving the transfer.
        auto keep = shared_from_this();
        // Runs in the current mode, or the default one, in 50 ms slices, so that isRunning is
        // checked often; exitRunLoop wakes it at once. keep holds the request for the whole wait.
        const std::string mode = runLoop_->currentMode().value_or(RunLoop::defaultMode);
        auto loop = runLoop_;
        while (isRunning()) loop->runOnce(mode, std::chrono::milliseconds(50));
    }
    return true;
}

bool PHHTTPRequest::openStream(const std::shared_ptr<HTTPMessage>& message,
                               std::shared_ptr<platform::InputStream> stream) {
    auto readStream = stream ? HTTPReadStream::create(message, std::move(stream)) : HTTPReadStream::create(message);
    if (!readStream) return false;
    const URL url = message->requestURL();
    // The first SOCKS or HTTP(S) entry wins, and an https address uses its host as an HTTPS proxy;
    // other kinds are skipped, and with none the connection is direct.
    const bool secure = Text::lowercase(url.scheme()) == "https";
    for (const auto& proxy : platform::ProxySettings::systemProxySettings()->proxiesForURL(url)) {
        using Type = platform::ProxyEntry::Type;
        if (proxy.type == Type::SOCKS) {
            readStream->setSOCKSProxy(proxy.host, proxy.port);
        } else if (proxy.type == Type::HTTP || proxy.type == Type::HTTPS) {
            if (secure) {
                readStream->setHTTPSProxy(proxy.host, proxy.port);
            } else {
                readStream->setHTTPProxy(proxy.host, proxy.port);
            }
        } else {
            continue;
        }
        break;
    }
    std::weak_ptr<PHHTTPRequest> weak = weak_from_this();
    readStream->setClient(HTTPReadStream::kDefaultEvents, [weak](HTTPReadStream& s, unsigned event) {
        if (auto self = weak.lock()) self->handleEvent(s, event);
    });
    // The thread that opens the stream serves all its events and both timers.
    runLoop_ = RunLoop::current();
    readStream->scheduleInRunLoop(runLoop_, RunLoop::commonModes);
    // Reset for each stream, so that a redirected request starts again with an unknown length and
    // an unreported head.
    expectedDataLength_ = kUnknownSize;
    headReported_ = false;
    readStream_ = readStream;
    // A stream that fails to open is detached and unscheduled, so none of its events can arrive.
    if (!readStream->open()) {
        readStream->setClient(0, nullptr);
        readStream->unscheduleFromRunLoop(runLoop_, RunLoop::commonModes);
        readStream_.reset();
        return false;
    }
    return true;
}

void PHHTTPRequest::handleEvent(HTTPReadStream& stream, unsigned event) {
    // Events of a stream that is no longer ours (stopped, or replaced by a
    // redirect) are ignored.
    if (&stream != readStream_.get()) return;
    // Holds the request while handlers run cleanUp and a delegate that might drop the last
    // reference.
    auto keep = shared_from_this();
    switch (event) {
    case HTTPReadStream::kEventHasBytesAvailable: readStreamHasBytesAvailable(); break;
    case HTTPReadStream::kEventEndEncountered: readStreamEndEncountered(); break;
    case HTTPReadStream::kEventErrorOccurred: readStreamErrorOccurred(); break;
    default: break;
    }
}

bool PHHTTPRequest::handleResponseHead() {
    // Runs once per stream, on its first bytes or on its end.
    headReported_ = true;
    // The whole body has gone out by the time the reply comes.
    lastSentBytes_ =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(readStream_->requestBytesWritten(), kUnknownSize - 1));
    auto delegate = delegate_.lock();
    if (delegate) delegate->httpRequestSentBytesTotal(*this, lastSentBytes_, lastSentBytes_);
    // The upload timer stops here; the download timer takes over once the head is handled.
    if (requestMessageBodyTracker_) requestMessageBodyTracker_->invalidate();
    requestMessageBodyTracker_.reset();

    auto header = readStream_->responseHeader();
    URL finalURL = message_->requestURL();
    const int status = header ? header->responseStatusCode() : 0;
    // At most kMaxRedirects are followed; past that, the redirect reply itself reaches the
    // delegate as the final one.
    if (header && isRedirect(status) && redirects_ < kMaxRedirects) {
        auto location = header->headerFieldValue("Location");
        auto target = location ? URL::fromString(*location, finalURL) : std::nullopt;
        std::string method = message_->requestMethod();
        // For example, a 302 after a POST becomes a GET without Content-Length, Content-Type or
        // body; a 307 after a POST keeps both method and body; a 303 after a PUT becomes a GET;
        // HEAD stays HEAD.
        const bool becomesGet = status == 303 || ((status == 301 || status == 302) && method == kMethodPOST);
        // A streamed body cannot be sent twice.
        const bool replayable = becomesGet || !bodyIsStream_;
        // A relative Location is resolved against the current address; targets with other schemes
        // are not followed.
        if (target && replayable && (target->scheme() == "http" || target->scheme() == "https")) {
            if (becomesGet && method != kMethodHEAD) method = kMethodGET;
            auto next = HTTPMessage::createRequest(method, *target);
            for (const auto& [name, value] : message_->allHeaderFields().joined()) {
                if (becomesGet && (Text::equalsCaseInsensitive(name, "Content-Length") ||
                                   Text::equalsCaseInsensitive(name, "Content-Type"))) {
                    continue;
                }
                next->setHeaderFieldValue(name, value);
            }
            if (!becomesGet && body_) next->setBody(*body_);
            if (becomesGet) body_.reset();
            // The old stream is detached before being closed, so its remaining events no longer
            // reach handleEvent.
            auto old = std::move(readStream_);
            old->setClient(0, nullptr);
            old->unscheduleFromRunLoop(runLoop_, RunLoop::commonModes);
            old->close();
            message_ = next;
            ++redirects_;
            // Returning true tells the caller to stop handling the old stream's event.
            if (openStream(next, nullptr)) {
                lastReceivedBytes_ = 0;
                lastReceivedDataUpdateTime_ = Date::now();
                startReceivedDataTracker();
                return true;
            }
            // A redirect target that cannot be opened ends the request as a lost connection.
            fail(kConnectionLostError);
            return true;
        }
    }

    // For example, "  1024\n" gives 1024; a negative or unparsable value leaves the length
    // unknown, and larger ones clamp to kUnknownSize.
    expectedDataLength_ = kUnknownSize;
    if (header) {
        if (auto length = header->headerFieldValue("Content-Length")) {
            if (auto value = Text::parseInt64(Text::trimWhitespaceAndNewlines(*length)); value && *value >= 0) {
                expectedDataLength_ = static_cast<std::uint32_t>(std::min<std::int64_t>(*value, kUnknownSize));
            }
        }
        receivedContentType_ = header->headerFieldValue("Content-Type");
    }
    // finalURL is the address of the last request sent, after any redirects; false lets the caller
    // go on reading.
    if (delegate) delegate->httpRequestDidReceiveStatusCodeURLResponseHeader(*this, status, finalURL, header);
    return false;
}

void PHHTTPRequest::startReceivedDataTracker() {
    // Replaces the tracker of a previous stream; the first tick comes one interval after the
    // start.
    if (receivedDataTracker_) receivedDataTracker_->invalidate();
    std::weak_ptr<PHHTTPRequest> weak = weak_from_this();
    receivedDataTracker_ =
        Timer::create(Date::now().addingTimeInterval(kTrackerInterval), kTrackerInterval, true, [weak](Timer& timer) {
            if (auto self = weak.lock()) self->handleReceivedDataTrackerTick(timer);
        });
    runLoop_->addTimer(receivedDataTracker_, RunLoop::commonModes);
}

void PHHTTPRequest::readStreamHasBytesAvailable() {
    if (!headReported_) {
        auto stream = readStream_;
        if (handleResponseHead()) return;
        // The delegate stopped or replaced the transfer meanwhile.
        if (readStream_ != stream) return;
        lastReceivedBytes_ = 0;
        lastReceivedDataUpdateTime_ = Date::now();
        startReceivedDataTracker();
    }
    readAvailableBytes();
}

bool PHHTTPRequest::readAvailableBytes() {
    auto stream = readStream_;
    // Reads until the stream has nothing more (a count of zero or less) or is no longer the
    // current one.
    while (stream && stream == readStream_) {
        const auto count = stream->read(readBuffer_.data(), readBuffer_.size());
        if (count <= 0) return true;
        const auto size = static_cast<std::size_t>(count);
        auto delegate = delegate_.lock();
        // Bytes the delegate takes are not kept, and no size limit applies to them; the counter
        // only tracks how many were handed over.
        if (delegate && delegate->httpRequestTakesReceivedBytes(*this)) {
            delegate->httpRequestWriteReceivedBytesSizeExpectedTotal(*this, readBuffer_.data(), size,
                                                                     expectedDataLength_);
            lastReceivedBytes_ += static_cast<std::uint32_t>(size);
            lastReceivedDataUpdateTime_ = Date::now();
            continue;
        }
        // Bytes kept in memory are capped at maxReceivedDataLength_; going past it ends the
        // request with kResponseTooLargeError.
        if (receivedData_.size() + size > maxReceivedDataLength_) {
            // A broken or hostile peer must not fill the memory.
            fail(kResponseTooLargeError);
            return false;
        }
        receivedData_.insert(receivedData_.end(), readBuffer_.begin(), readBuffer_.begin() + count);
        // Clamped, since the total can pass what the 32-bit counter holds.
        lastReceivedBytes_ = static_cast<std::uint32_t>(std::min<std::size_t>(receivedData_.size(), kUnknownSize));
        lastReceivedDataUpdateTime_ = Date::now();
        if (delegate) delegate->httpRequestReceivedBytesExpectedTotal(*this, lastReceivedBytes_, expectedDataLength_);
    }
    return true;
}

void PHHTTPRequest::readStreamEndEncountered() {
    if (!headReported_) {
        // An end with no bytes still needs the head handled, which may start a redirect instead.
        if (handleResponseHead()) return;
        if (!readStream_) return;
    }
    // Bytes that arrived with the end are still part of the reply.
    if (!readAvailableBytes() || !readStream_) return;
    auto keep = shared_from_this();
    // The run loop is woken and the stream closed before the delegate hears of completion.
    exitRunLoop();
    cleanUp();
    if (auto delegate = delegate_.lock()) delegate->httpRequestDidComplete(*this);
}

void PHHTTPRequest::readStreamErrorOccurred() { fail(kConnectionLostError); }

void PHHTTPRequest::handleRequestMessageBodyTrackerTick(Timer& timer) {
    // Ticks from a replaced timer, or arriving after cleanUp, are ignored.
    if (&timer != requestMessageBodyTracker_.get() || !readStream_) return;
    const auto written =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(readStream_->requestBytesWritten(), kUnknownSize - 1));
    // Progress is reported; with none for longer than timeoutInterval_ seconds, the timer stops
    // and the request times out.
    if (written > lastSentBytes_) {
        lastSentBytes_ = written;
        lastSentDataUpdateTime_ = Date::now();
        if (auto delegate = delegate_.lock())
            delegate->httpRequestSentBytesTotal(*this, written, requestMessageBodySize_);
        return;
    }
    if (Date::now().timeIntervalSince(lastSentDataUpdateTime_) > timeoutInterval_) {
        timer.invalidate();
        handleTimeout();
    }
}

void PHHTTPRequest::handleReceivedDataTrackerTick(Timer& timer) {
    if (&timer != receivedDataTracker_.get() || !readStream_) return;
    // The download times out the same way once no byte has arrived for longer than
    // timeoutInterval_.
    if (Date::now().timeIntervalSince(lastReceivedDataUpdateTime_) > timeoutInterval_) {
        timer.invalidate();
        handleTimeout();
    }
}

void PHHTTPRequest::handleTimeout() { fail(kTimeoutError); }

std::optional<platform::Error> PHHTTPRequest::transportError(const std::string& error) const {
    // Only a lost connection or a timeout maps to a transport error, and only while the stream is
    // still there to ask.
    if (!readStream_ || (error != kConnectionLostError && error != kTimeoutError)) return std::nullopt;
    using platform::Error;
    // The stream's own error comes first; otherwise one in the URL domain is built with the
    // matching code.
    Error transport = readStream_->error().value_or(Error::withDescription(
        std::string(Error::kURLErrorDomain),
        error == kTimeoutError ? Error::kURLErrorTimedOut : Error::kURLErrorNetworkConnectionLost, error));
    // A time-out after the last byte went out leaves the outcome as unknown
    // as a connection lost then.
    if (readStream_->requestWasSentWhole() && !transport.requestMayHaveBeenProcessed()) transport.markRequestSent();
    return transport;
}

void PHHTTPRequest::fail(const std::string& error) {
    auto keep = shared_from_this();
    // Computed before cleanUp, because transportError reads the stream that cleanUp closes.
    error_ = transportError(error);
    exitRunLoop();
    cleanUp();
    if (auto delegate = delegate_.lock()) delegate->httpRequestDidFailWithError(*this, error);
}

void PHHTTPRequest::cancel() {
    auto keep = shared_from_this();
    cancelWithoutDelegateMessage();
    // Unlike cancelWithoutDelegateMessage, the delegate hears of the cancellation.
    if (auto delegate = delegate_.lock()) delegate->httpRequestDidCancel(*this);
}

void PHHTTPRequest::cancelWithoutDelegateMessage() {
    exitRunLoop();
    cleanUp();
}

Data PHHTTPRequest::getReceivedDataAndDetachFromRequest() {
    // Hands the reply to the caller; its content type is cleared with it.
    Data data = std::move(receivedData_);
    receivedData_ = Data();
    receivedContentType_.reset();
    return data;
}

void PHHTTPRequest::exitRunLoop() {
    // Only a request whose caller waits in perform has a loop to wake.
    if (shouldWaitUntilDone_ && runLoop_) runLoop_->wakeUp();
}

void PHHTTPRequest::stopTrackers() {
    if (receivedDataTracker_) receivedDataTracker_->invalidate();
    receivedDataTracker_.reset();
    if (requestMessageBodyTracker_) requestMessageBodyTracker_->invalidate();
    requestMessageBodyTracker_.reset();
}

void PHHTTPRequest::cleanUp() {
    if (readStream_) {
        // Moved out first, so that handleEvent no longer sees it as current while it is detached
        // and closed.
        auto stream = std::move(readStream_);
        readStream_.reset();
        stream->setClient(0, nullptr);
        if (runLoop_) stream->unscheduleFromRunLoop(runLoop_, RunLoop::commonModes);
        stream->close();
    }
    stopTrackers();
    requestMessageBodySize_ = 0;
    expectedDataLength_ = kUnknownSize;
    // Progress times and counters go back to their starting values for the next request.
    lastReceivedDataUpdateTime_ = Date();
    lastSentDataUpdateTime_ = Date();
    lastReceivedBytes_ = 0;
    lastSentBytes_ = 0;
}

}  // namespace clipora
