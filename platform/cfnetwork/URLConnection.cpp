#include "platform/cfnetwork/URLConnection.h"

#include <algorithm>
#include <utility>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/HostResolver.h"
#include "platform/cfnetwork/Inflater.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/cfnetwork/ServerTrust.h"
#include "platform/cfnetwork/URLCredentialStorage.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Text.h"
#include "platform/system/NetworkReachability.h"

namespace clipora::platform {

const std::string& URLConnection::kSynchronousMode = *new std::string("URLConnectionSynchronousMode");

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxPiece = 1024 * 1024;

std::uint64_t nextTrustJudge() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

bool isHTTPScheme(const URL& url) {
    return Text::equalsCaseInsensitive(url.scheme(), "http") || Text::equalsCaseInsensitive(url.scheme(), "https");
}

bool isSecure(const URL& url) { return Text::equalsCaseInsensitive(url.scheme(), "https"); }

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string spaceKey(const URLProtectionSpace& space) {
    return Text::lowercase(space.host()) + ":" + std::to_string(space.port()) + "|" + space.protocol().value_or("") +
           "|" + space.proxyType().value_or("") + "|" + space.realm().value_or("");
}

// NTLM (and Negotiate) sign in the connection rather than the request.
bool signsInConnection(const URLProtectionSpace& space) {
    return space.authenticationMethod() == URLProtectionSpace::kAuthenticationMethodNTLM ||
           space.authenticationMethod() == URLProtectionSpace::kAuthenticationMethodNegotiate;
}

// A credential as the core keeps it with a signed-in connection: the
// password only as its digest.
std::string accountOf(const URLCredential& credential) {
    return credential.user() + '|' + Digest::hex(Digest::sha256(credential.password().value_or("")));
}

std::string descriptionFor(std::int64_t code) {
    switch (code) {
    case Error::kURLErrorCancelled: return "cancelled";
    case Error::kURLErrorBadURL: return "bad URL";
    case Error::kURLErrorTimedOut: return "The request timed out.";
    case Error::kURLErrorUnsupportedURL: return "unsupported URL";
    case Error::kURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case Error::kURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case Error::kURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case Error::kURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case Error::kURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case Error::kURLErrorBadServerResponse: return "bad server response";
    case Error::kURLErrorUserCancelledAuthentication: return "The user cancelled the authentication.";
    case Error::kURLErrorCannotDecodeContentData: return "cannot decode content data";
    case URLConnection::kURLErrorCannotDecodeRawData: return "cannot decode raw data";
    case Error::kURLErrorCannotParseResponse: return "cannot parse response";
    case URLConnection::kURLErrorRequestBodyStreamExhausted: return "request body stream exhausted";
    case URLConnection::kURLErrorSecureConnectionRequired:
        return "The server redirected to an insecure address; the request was not sent in clear.";
    case Error::kURLErrorSecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case Error::kURLErrorServerCertificateHasBadDate: return "The certificate for this server has expired.";
    case Error::kURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
    case Error::kURLErrorServerCertificateHasUnknownRoot:
        return "The certificate for this server was signed by an unknown certifying authority.";
    case Error::kURLErrorServerCertificateNotYetValid: return "The certificate for this server is not yet valid.";
    case Error::kURLErrorClientCertificateRejected: return "The server did not accept the certificate.";
    case URLConnection::kURLErrorClientCertificateRequired: return "The server requires a client certificate.";
    default: return "unknown error";
    }
}

// A handshake the server failed because it wanted a certificate from us.
bool looksLikeCertificateDemand(const Error& error) {
    if (!HTTPStreamError::isTLSError(error) && error.domain() != HTTPStreamError::kPOSIXDomain) return false;
    std::string text = error.localizedDescription();
    return Text::containsCaseInsensitive(text, "certificate required") ||
           Text::containsCaseInsensitive(text, "handshake failure") ||
           Text::containsCaseInsensitive(text, "peer did not return a certificate");
}

// The connection went away under a request before any response byte.
bool isDroppedConnection(const Error& error) {
    if (error.domain() == HTTPStreamError::kPOSIXDomain)
        return error.code() == HTTPStreamError::kBrokenPipe || error.code() == HTTPStreamError::kConnectionReset ||
               error.code() == HTTPStreamError::kNotConnected || error.code() == HTTPStreamError::kConnectionAborted;
    if (error.domain() == HTTPStreamError::kNetworkDomain)
        return error.code() == HTTPStreamError::kConnectionLost ||
               (error.code() == HTTPStreamError::kParseFailure &&
                Text::containsCaseInsensitive(error.localizedDescription(), "closed"));
    return HTTPStreamError::isTLSError(error) && error.code() == HTTPStreamError::kTLSClosedAbort;
}

std::optional<URL> resolveLocation(std::string_view location, const URL& base) {
    std::string text = Text::trimWhitespaceAndNewlines(location);
    if (auto url = URL::fromString(text, base)) return url;
    // Servers write spaces and other raw characters into "Location".
    return URL::fromString(Text::percentEscapeLegalURL(text, {}, "%#[]"), base);
}

}  // namespace

// ---------------------------------------------------------------------------

class URLConnection::Sender : public URLAuthenticationChallengeSender {
public:
    explicit Sender(std::weak_ptr<URLConnection> connection) : connection_(std::move(connection)) {}

    void useCredentialForAuthenticationChallenge(
        const URLCredential& credential, const std::shared_ptr<URLAuthenticationChallenge>& challenge) override {
        forward(Answer::Use, credential, challenge);
    }
    void continueWithoutCredentialForAuthenticationChallenge(
        const std::shared_ptr<URLAuthenticationChallenge>& challenge) override {
        forward(Answer::ContinueWithout, std::nullopt, challenge);
    }
    void cancelAuthenticationChallenge(const std::shared_ptr<URLAuthenticationChallenge>& challenge) override {
        forward(Answer::Cancel, std::nullopt, challenge);
    }
    void performDefaultHandlingForAuthenticationChallenge(
        const std::shared_ptr<URLAuthenticationChallenge>& challenge) override {
        forward(Answer::Default, std::nullopt, challenge);
    }
    void rejectProtectionSpaceAndContinueWithChallenge(
        const std::shared_ptr<URLAuthenticationChallenge>& challenge) override {
        forward(Answer::Reject, std::nullopt, challenge);
    }

private:
    void forward(Answer kind, const std::optional<URLCredential>& credential,
                 const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
        if (auto connection = connection_.lock()) connection->answerOnLoop(kind, credential, challenge);
    }

    std::weak_ptr<URLConnection> connection_;
};

// ---------------------------------------------------------------------------

URLConnection::URLConnection(Passkey, const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate)
    : original_(request.copy()), current_(original_), delegate_(std::move(delegate)), trustJudge_(nextTrustJudge()) {}

URLConnection::~URLConnection() {
    if (source_) source_->invalidate();
    if (transaction_) {
        transaction_->cancel();
        transaction_->release(false);
    }
}

std::shared_ptr<URLConnection> URLConnection::create(const URLRequest& request,
                                                     std::shared_ptr<URLConnectionDelegate> delegate,
                                                     bool startImmediately) {
    auto connection = std::make_shared<URLConnection>(Passkey{}, request, std::move(delegate));
    std::weak_ptr<URLConnection> weak = connection;
    connection->sender_ = std::make_shared<Sender>(weak);
    connection->source_ = RunLoopSource::create([weak] {
        if (auto self = weak.lock()) self->process();
    });
    // Everything the delegate hears comes through the source. Once the last
    // loop that held it has let it go (its thread ended, or the loop was
    // cleared), nothing can reach the delegate any more: the load ends as if
    // cancelled, so the connection no longer holds itself and its delegate
    // (which usually holds the connection) for a load that cannot finish.
    connection->source_->setDroppedHandler([weak] {
        if (auto self = weak.lock()) self->cancel();
    });
    if (startImmediately) connection->start();
    return connection;
}

std::shared_ptr<URLConnection> URLConnection::connectionWithRequestDelegate(
    const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate) {
    return create(request, std::move(delegate), true);
}

bool URLConnection::canHandleRequest(const URLRequest& request) {
    return isHTTPScheme(request.url()) && !request.url().host().empty();
}

std::shared_ptr<URLRequest> URLConnection::originalRequest() const { return original_->copy(); }

std::shared_ptr<URLRequest> URLConnection::currentRequest() const {
    std::lock_guard lock(mutex_);
    return current_->copy();
}

std::shared_ptr<URLConnectionDelegate> URLConnection::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void URLConnection::scheduleInRunLoopForMode(const std::shared_ptr<RunLoop>& runLoop, const std::string& mode) {
    if (!runLoop || isFinished()) return;
    {
        std::lock_guard lock(mutex_);
        for (const Schedule& schedule : schedules_)
            if (schedule.loop.lock() == runLoop && schedule.mode == mode) return;
        schedules_.push_back({runLoop, mode});
    }
    runLoop->addSource(source_, mode);
}

void URLConnection::unscheduleFromRunLoopForMode(const std::shared_ptr<RunLoop>& runLoop, const std::string& mode) {
    if (!runLoop) return;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(schedules_, [&](const Schedule& s) { return s.loop.lock() == runLoop && s.mode == mode; });
    }
    runLoop->removeSource(source_, mode);
}

void URLConnection::start() {
    if (isFinished() || started_.exchange(true)) return;
    bool unscheduled;
    {
        std::lock_guard lock(mutex_);
        unscheduled = schedules_.empty();
        self_ = shared_from_this();
    }
    if (unscheduled) scheduleInRunLoopForMode(RunLoop::current(), RunLoop::defaultMode);
    phase_ = Phase::Starting;
    source_->signal();
}

void URLConnection::cancel() {
    if (finished_.exchange(true)) return;
    std::shared_ptr<HTTPTransaction> transaction;
    std::optional<PendingTrust> trust;
    std::shared_ptr<URLConnectionDelegate> delegate;
    std::shared_ptr<URLConnection> keep;
    {
        std::lock_guard lock(mutex_);
        noteSentWholeLocked();
        transaction = std::move(transaction_);
        trust = std::move(pendingTrust_);
        pendingTrust_.reset();
        delegate = std::move(delegate_);
        keep = std::move(self_);
        schedules_.clear();
    }
    if (transaction) {
        transaction->cancel();
        transaction->release(false);
    }
    if (trust) trust->answer(false);
    source_->invalidate();
    // `delegate` and `keep` go here, after the connection stopped.
}

void URLConnection::httpTransactionChanged(HTTPTransaction& transaction) {
    {
        std::lock_guard lock(mutex_);
        if (transaction_.get() != &transaction) {
            // Perhaps the news of a transaction launch() has not stored yet:
            // it looks once more when it has.
            changeMissed_ = true;
            return;
        }
    }
    source_->signal();
}

// --- Run-loop side ----------------------------------------------------------

void URLConnection::process() {
    auto self = shared_from_this();
    if (isFinished()) return;
    switch (phase_) {
    case Phase::Starting: begin(); break;
    case Phase::Loading: pump(); break;
    default: break;
    }
}

void URLConnection::begin() {
    auto self = shared_from_this();
    phase_ = Phase::Loading;
    std::shared_ptr<URLRequest> request = current_->copy();
    if (auto d = delegate()) {
        request = d->connectionWillSendRequestRedirectResponse(self, request, nullptr);
        if (isFinished()) return;
        if (!request) {
            // Nothing to load: the connection stops without a word.
            cancel();
            return;
        }
    }
    sendRequest(std::move(request));
}

void URLConnection::sendRequest(std::shared_ptr<URLRequest> request) {
    {
        std::lock_guard lock(mutex_);
        current_ = request;
    }
    headHandled_ = false;
    ntlmDraining_ = false;
    inflater_.reset();
    response_.reset();
    // The same message again on a new connection: what was reported sent
    // stands, and the delegate hears of progress past it.
    if (!resendOnNewConnection_) bodyReported_ = 0;
    bodyStreamDone_ = false;
    cacheable_ = false;
    cacheBuffer_.clear();

    const URL& url = request->url();  // `request` holds it
    if (!isHTTPScheme(url)) return fail(urlError(Error::kURLErrorUnsupportedURL, url));
    // Refused before a proxy is even looked up: a host that no name may be
    // (a CR LF in it would put a header on the wire).
    if (!HTTPMessage::isSendableHost(url.host())) return fail(urlError(Error::kURLErrorBadURL, url));

    // The system's proxy settings; a PAC script is run off the run loop and
    // the exchange starts when its answer is back.
    std::vector<ProxyEntry> entries = ProxySettings::systemProxySettings()->proxiesForURL(url);
    if (!entries.empty() && entries.front().type == ProxyEntry::Type::AutoConfigurationURL) {
        std::uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            generation = ++generation_;
        }
        std::weak_ptr<URLConnection> weak = weak_from_this();
        ProxySettings::resolveProxiesForURL(url, [weak, generation](std::vector<ProxyEntry> resolved) {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->generation_ != generation) return;
                self->pendingProxies_ = std::move(resolved);
            }
            self->source_->signal();
        });
        return;
    }
    startExchange(request, ProxyEntry::transactionRoute(entries));
}

void URLConnection::startExchange(const std::shared_ptr<URLRequest>& requestToSend, std::vector<HTTPProxy> route) {
    // Held here: a delegate that runs the run loop inside a call below may
    // replace the request the caller named.
    const std::shared_ptr<URLRequest> request = requestToSend;
    const URL& url = request->url();
    const std::string host = url.host();
    const HTTPProxy proxy = route.front();
    proxy_ = proxy;
    auto served = HostResolver::overrideFor(host, static_cast<std::uint16_t>(url.effectivePort()));
    bool local = NetworkReachability::isLocalHost(host) || (served && served->address().is_loopback());
    if (proxy.isNone() && !local) {
        auto flags = NetworkReachability::forInternetConnection()->flags();
        if (!flags || !(*flags & NetworkReachability::kReachable))
            return fail(urlError(Error::kURLErrorNotConnectedToInternet, url));
    }

    auto message = HTTPMessage::createRequest(request->HTTPMethod(), url);
    if (!message) return fail(urlError(Error::kURLErrorBadURL, url));
    for (const auto& field : request->headers().fields())
        for (const std::string& value : field.values) message->addHeaderFieldValue(field.name, value);
    if (!message->headerFieldValue("Accept-Encoding")) message->setHeaderFieldValue("Accept-Encoding", "gzip, deflate");
    if (request->HTTPShouldHandleCookies() && !message->headerFieldValue("Cookie")) {
        if (auto cookies = HTTPCookieStorage::sharedHTTPCookieStorage()->cookieHeaderForURL(url))
            message->setHeaderFieldValue("Cookie", *cookies);
    }
    std::map<std::string, std::string> account;  // whom the message speaks for, by protection space
    for (const AppliedAuthentication& applied : applied_) {
        if (!applied.space.isProxy() && !applied.origin.isSameOrigin(url)) continue;
        // A proxy's credentials go to that proxy only: not to a server
        // reached directly after a redirect, nor to another proxy.
        if (applied.space.isProxy() && (proxy.isNone() || proxy.type != HTTPProxy::Type::HTTP ||
                                        applied.space.host() != Text::lowercase(proxy.host) ||
                                        applied.space.port() != proxy.port))
            continue;
        applied.authentication->applyCredentials(message, applied.credential.user(),
                                                 applied.credential.password().value_or(""));
        // Credentials sent with every request speak for themselves; only a
        // scheme that signs in the connection makes it an account's own.
        if (signsInConnection(applied.space)) account[spaceKey(applied.space)] = accountOf(applied.credential);
    }
    nameAccount(url, host, proxy, account);
    if (isFinished()) return;

    HTTPTransactionOptions options;
    options.inactivityTimeout = request->timeoutInterval() > 0 ? request->timeoutInterval() : 0;
    options.proxy = proxy;
    options.fallbackProxies.assign(route.begin() + 1, route.end());
    options.clientIdentity = clientIdentity_;
    options.serverTrustJudge = trustJudge_;
    for (const auto& [space, credential] : account) options.connectionAccount += space + '|' + credential + '\n';
    options.newConnection = std::exchange(resendOnNewConnection_, false);

    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        pendingTrust_.reset();
    }
    if (isSecure(url)) {
        std::weak_ptr<URLConnection> weak = weak_from_this();
        options.serverTrustHandler = [weak, generation](const TLSPeerTrust& trust, std::function<void(bool)> answer) {
            auto self = weak.lock();
            if (!self) return answer(false);
            {
                std::lock_guard lock(self->mutex_);
                if (self->generation_ != generation || self->isFinished()) return answer(false);
                self->pendingTrust_ = PendingTrust{generation, trust, std::move(answer)};
            }
            self->source_->signal();
        };
    }

    const std::string method = Text::uppercase(request->HTTPMethod());
    if (const auto& body = request->HTTPBody(); body && !body->empty()) {
        message->setBody(*body);
        bodyExpected_ = static_cast<std::int64_t>(body->size());
    } else if (auto stream = request->HTTPBodyStream()) {
        if (bodyStreamUsed_) {
            // Read already: only a new stream from the delegate can send it again.
            std::shared_ptr<InputStream> fresh;
            if (auto d = delegate()) fresh = d->connectionNeedNewBodyStream(shared_from_this(), request);
            if (isFinished()) return;
            if (!fresh || fresh == usedBodyStream_) return fail(urlError(kURLErrorRequestBodyStreamExhausted, url));
            request->setHTTPBodyStream(fresh);
            stream = std::move(fresh);
        }
        bodyStreamUsed_ = true;
        usedBodyStream_ = stream;
        stream->open();
        options.streamedBody = true;
        bodyExpected_ = -1;
    } else {
        bodyExpected_ = 0;
        if ((method == "POST" || method == "PUT") && !message->headerFieldValue("Content-Length"))
            message->setHeaderFieldValue("Content-Length", "0");
    }

    message_ = message;
    // On a kept-alive connection that another load accepted, this load is
    // asked about the server's trust before its request goes out. Asked
    // here, on the run loop, before the exchange starts, the I/O thread
    // neither hands the question over nor waits for the answer.
    if (auto pooled = HTTPClientCore::shared()->idleServerTrust(*message, options)) {
        options.trustAcceptedOn = pooled->first;
        std::weak_ptr<URLConnection> weak = weak_from_this();
        auto proceed = [weak, message, options](bool accepted) {
            auto self = weak.lock();
            if (!self) return;
            if (accepted) self->launch(message, options);
        };
        return challengeServerTrust(PendingTrust{generation, std::move(pooled->second), std::move(proceed)});
    }
    launch(message, std::move(options));
}

void URLConnection::launch(const std::shared_ptr<HTTPMessage>& message, HTTPTransactionOptions options) {
    const bool sendsBody = options.streamedBody || bodyExpected_ != 0;
    auto transaction = HTTPClientCore::shared()->start(message, std::move(options), weak_from_this());
    if (!transaction) return fail(urlError(Error::kURLErrorBadURL, current_->url()));
    bool missed;
    {
        std::lock_guard lock(mutex_);
        noteSentWholeLocked();
        transaction_ = transaction;
        missed = std::exchange(changeMissed_, false);
    }
    // A body goes out (and its progress is told) from the run loop, so a
    // load with one looks at once. Without one there is nothing to do until
    // the core has news, which it tells from now on; news it told before
    // the transaction was stored is looked at now.
    if (sendsBody || missed) source_->signal();
}

void URLConnection::pump() {
    auto self = shared_from_this();
    std::optional<PendingTrust> trust;
    std::optional<std::vector<ProxyEntry>> proxies;
    std::shared_ptr<HTTPTransaction> transaction;
    {
        std::lock_guard lock(mutex_);
        if (pendingTrust_ && pendingTrust_->generation == generation_) trust = std::move(pendingTrust_);
        pendingTrust_.reset();
        proxies = std::move(pendingProxies_);
        pendingProxies_.reset();
        transaction = transaction_;
    }
    if (proxies) {
        return startExchange(current_, ProxyEntry::transactionRoute(*proxies));
    }
    if (trust) return challengeServerTrust(std::move(*trust));
    if (!transaction) return;

    feedBody();
    if (isFinished()) return;
    reportUploadProgress();
    if (isFinished()) return;

    if (ntlmDraining_) return drainForNTLM(transaction);
    if (!headHandled_) {
        auto head = transaction->response();
        // A proxy's challenge belongs to the proxy that answered.
        proxy_ = transaction->proxy();
        proxyChallenge_ = head && transaction->isProxyChallenge();
        if (!head) {
            if (auto error = transaction->error()) {
                const URL url = current_->url();
                // A pooled connection the server closed as the request came
                // (its keep-alive time ran out): once more on a new one, if
                // the server cannot have read it whole or it can come twice.
                const std::string method = Text::uppercase(current_->HTTPMethod());
                const bool bodyless = !bodyStreamUsed_ && (!current_->HTTPBody() || current_->HTTPBody()->empty());
                const bool repeatable = bodyless && (method == "GET" || method == "HEAD");
                if (!resent_ && !bodyStreamUsed_ && transaction->maySendAgainOnNewConnection(repeatable)) {
                    resent_ = true;
                    resendOnNewConnection_ = true;
                    dropTransaction();
                    return sendRequest(current_);
                }
                if (bodyStreamFailed_) return fail(urlError(Error::kURLErrorUnknown, url, error));
                if (isSecure(url) && !clientCertificateAsked_ && !clientIdentity_) {
                    // A server that wants a client certificate says so with
                    // an alert, or (TLS 1.3) simply drops the connection
                    // right after a handshake that seemed to succeed.
                    bool certain = looksLikeCertificateDemand(*error);
                    std::uint64_t generation;
                    {
                        std::lock_guard lock(mutex_);
                        generation = generation_;
                    }
                    bool droppedAfterHandshake = trustedGeneration_ == generation && isDroppedConnection(*error);
                    if (certain || droppedAfterHandshake) return challengeClientCertificate(*error, certain);
                }
                return fail(urlErrorFromStreamError(*error, url));
            }
            return;
        }
        if (!handleHead(head)) {
            if (ntlmDraining_) drainForNTLM(transaction);
            return;
        }
    }
    if (!deliverBody()) return;
    if (transaction->atEnd()) finish();
}

void URLConnection::feedBody() {
    const auto& stream = current_->HTTPBodyStream();
    if (!stream || bodyStreamDone_) return;
    std::shared_ptr<HTTPTransaction> transaction;
    {
        std::lock_guard lock(mutex_);
        transaction = transaction_;
    }
    if (!transaction || !transaction->options().streamedBody) return;
    Data buffer(kReadChunk);
    while (transaction->wantsBody()) {
        std::int64_t count = stream->read(buffer.data(), buffer.size());
        if (count > 0) {
            transaction->appendBody(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0) {
            transaction->finishBody();
            bodyStreamDone_ = true;
            stream->close();
            break;
        } else {
            bodyStreamFailed_ = true;
            bodyStreamDone_ = true;
            transaction->failBody(stream->error().value_or(Error::withDescription(
                std::string(Error::kURLErrorDomain), Error::kURLErrorUnknown, "The request body could not be read")));
            break;
        }
    }
}

void URLConnection::reportUploadProgress() {
    std::shared_ptr<HTTPTransaction> transaction;
    {
        std::lock_guard lock(mutex_);
        transaction = transaction_;
    }
    if (!transaction || bodyExpected_ == 0) return;
    std::uint64_t written = transaction->requestBodyBytesWritten();
    if (written <= bodyReported_) return;
    std::uint64_t delta = written - bodyReported_;
    bodyReported_ = written;
    if (auto d = delegate())
        d->connectionDidSendBodyDataTotalBytesWrittenTotalBytesExpectedToWrite(
            shared_from_this(), static_cast<std::int64_t>(delta), static_cast<std::int64_t>(written), bodyExpected_);
}

bool URLConnection::handleHead(const std::shared_ptr<HTTPMessage>& head) {
    resent_ = false;  // answered: the next message may be sent again in its turn
    HTTPAuthentication::noteResponse(message_, *head);
    const std::shared_ptr<URLRequest> request = current_;  // a redirect replaces current_
    const URL& url = request->url();
    const int status = head->responseStatusCode();
    if (proxyChallenge_) {
        // The proxy's 407 to the CONNECT: a challenge for the proxy and
        // nothing else (no cookie for the server, no redirect).
        if (authenticationAttempts_ < kMaxAuthenticationAttempts) {
            challengePassword(head);
        } else {
            failTunnel(head);
        }
        return false;
    }

    if (request->HTTPShouldHandleCookies()) {
        auto cookies = HTTPCookie::cookiesWithSetCookieValues(head->headerFieldValues("Set-Cookie"), url);
        if (!cookies.empty())
            HTTPCookieStorage::sharedHTTPCookieStorage()->setCookiesForURL(cookies, url, request->mainDocumentURL());
    }
    if (credentialToStore_ && status != 401 && status != 407) {
        URLCredentialStorage::sharedCredentialStorage()->setDefaultCredentialForProtectionSpace(
            credentialToStore_->first, credentialToStore_->second);
        credentialToStore_.reset();
    }

    if (isRedirectStatus(status)) {
        if (auto location = head->headerFieldValue("Location")) {
            if (auto target = resolveLocation(*location, url)) {
                redirect(head, *target);
                // Still reading only when the delegate declined the redirect.
                return headHandled_ && !isFinished();
            }
        }
    }
    // A 407 is a proxy's challenge only when a proxy answered; through a
    // tunnel or from a server reached directly it is the server's status.
    const bool challenged =
        status == 401 || (status == 407 && !proxy_.isNone() && proxy_.type == HTTPProxy::Type::HTTP && !isSecure(url));
    if (challenged && continuesNTLM(status == 407)) {
        ntlmDraining_ = true;
        return false;
    }
    if (challenged && authenticationAttempts_ < kMaxAuthenticationAttempts) {
        challengePassword(head);
        return false;
    }
    deliverResponse(head);
    return !isFinished();
}

void URLConnection::redirect(const std::shared_ptr<HTTPMessage>& head, const URL& target) {
    auto self = shared_from_this();
    const URL from = current_->url();
    if (++redirectCount_ > kMaxRedirects) return fail(urlError(Error::kURLErrorHTTPTooManyRedirects, from));

    auto redirectResponse = HTTPURLResponse::fromMessage(*head, from);
    auto proposed = current_->copy();
    proposed->setURL(target);
    const int status = head->responseStatusCode();
    const std::string method = Text::uppercase(proposed->HTTPMethod());
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        proposed->setHTTPMethod("GET");
        proposed->setHTTPBody(std::nullopt);
        proposed->setHTTPBodyStream(nullptr);
        for (const char* field : {"Content-Type", "Content-Length", "Transfer-Encoding"})
            proposed->setValueForHTTPHeaderField(std::nullopt, field);
    }

    std::shared_ptr<URLRequest> next = proposed;
    if (auto d = delegate()) {
        next = d->connectionWillSendRequestRedirectResponse(self, proposed, redirectResponse);
        if (isFinished()) return;
    }
    if (!next) {
        // Not followed: the redirect is the answer.
        deliverResponse(head);
        return;
    }
    if (isSecure(from) && Text::equalsCaseInsensitive(next->url().scheme(), "http")) {
        // What was to travel under TLS is not sent in clear: the body (an
        // access token, a key) or the credentials.
        const bool body = (next->HTTPBody() && !next->HTTPBody()->empty()) || next->HTTPBodyStream();
        const bool credentials = (message_ && message_->headerFieldValue("Authorization")) ||
                                 next->valueForHTTPHeaderField("Authorization");
        if (body || credentials) {
            Error refusal = urlError(kURLErrorSecureConnectionRequired, next->url());
            return fail(refusal);
        }
    }
    if (!next->url().isSameOrigin(from)) {
        // Credentials meant for one server never travel on to another,
        // even when the delegate copied them into the new request; nor does
        // a "Host" naming the old server, which would send the request to
        // the old origin's site at the new one (the new Host is written
        // from the URL).
        auto sanitized = next->copy();
        for (const char* field : {"Authorization", "Cookie", "Host"}) {
            auto carried = current_->valueForHTTPHeaderField(field);
            if (carried && sanitized->valueForHTTPHeaderField(field) == carried)
                sanitized->setValueForHTTPHeaderField(std::nullopt, field);
        }
        next = sanitized;
    }
    dropTransaction();
    sendRequest(next);
}

bool URLConnection::continuesNTLM(bool proxy) const {
    return std::any_of(applied_.begin(), applied_.end(), [&](const AppliedAuthentication& applied) {
        return applied.space.isProxy() == proxy && applied.authentication->awaitsNTLMAnswer();
    });
}

void URLConnection::drainForNTLM(const std::shared_ptr<HTTPTransaction>& transaction) {
    std::uint8_t scrap[16384];
    for (;;) {
        const std::ptrdiff_t count = transaction->read(scrap, sizeof scrap);
        if (count > 0) continue;
        if (count < 0) {
            return fail(
                urlErrorFromStreamError(transaction->error().value_or(HTTPStreamError::network(
                                            HTTPStreamError::kConnectionLost, "The network connection was lost")),
                                        current_->url()));
        }
        break;
    }
    if (!transaction->atEnd()) return;
    // The whole answer is read, so the connection goes back to the pool
    // and carries the next message.
    dropTransaction();
    sendRequest(current_);
}

URLProtectionSpace URLConnection::challengeSpace(const HTTPMessage& head, const URL& url, const HTTPProxy& proxy,
                                                 const HTTPAuthentication* authentication) {
    const bool ofProxy = head.responseStatusCode() == 407;
    std::string_view method = URLProtectionSpace::kAuthenticationMethodDefault;
    std::optional<std::string> realm;
    if (authentication) {
        const std::string scheme = authentication->method();
        method = scheme == HTTPAuthentication::kSchemeDigest ? URLProtectionSpace::kAuthenticationMethodHTTPDigest
                 : scheme == HTTPAuthentication::kSchemeNTLM ? URLProtectionSpace::kAuthenticationMethodNTLM
                                                             : URLProtectionSpace::kAuthenticationMethodHTTPBasic;
        realm = authentication->realm();
    } else {
        auto challenges = HTTPAuthentication::parseChallenges(
            head.headerFieldValue(ofProxy ? "Proxy-Authenticate" : "WWW-Authenticate").value_or(""));
        for (const auto& challenge : challenges) {
            if (Text::equalsCaseInsensitive(challenge.scheme, HTTPAuthentication::kSchemeNTLM))
                method = URLProtectionSpace::kAuthenticationMethodNTLM;
            else if (Text::equalsCaseInsensitive(challenge.scheme, HTTPAuthentication::kSchemeNegotiate) &&
                     method == URLProtectionSpace::kAuthenticationMethodDefault)
                method = URLProtectionSpace::kAuthenticationMethodNegotiate;
            if (!realm)
                if (auto it = challenge.parameters.find("realm"); it != challenge.parameters.end()) realm = it->second;
        }
    }
    // A proxy's space is the proxy's own host and port.
    std::string host = Text::lowercase(ofProxy && !proxy.isNone() ? proxy.host : url.host());
    int port = ofProxy && !proxy.isNone() ? proxy.port : url.effectivePort();
    return ofProxy ? URLProtectionSpace::proxySpace(
                         host, port, isSecure(url) ? URLProtectionSpace::kProxyTypeHTTPS : URLProtectionSpace::kProxyTypeHTTP,
                         realm, method)
                   : URLProtectionSpace(host, url.effectivePort(), Text::lowercase(url.scheme()), realm, method);
}

std::optional<URLCredential> URLConnection::defaultProxyCredential(const URLProtectionSpace& space,
                                                                   const HTTPProxy& proxy) {
    if (auto stored = URLCredentialStorage::sharedCredentialStorage()->defaultCredentialForProtectionSpace(space))
        return stored;
    // A proxy named with a user and password in the environment.
    if (proxy.isNone()) return std::nullopt;
    if (auto account = ProxySettings::systemProxySettings()->accountForProxy(proxy.host, proxy.port))
        return URLCredential(account->user, account->password, URLCredential::Persistence::None);
    return std::nullopt;
}

std::optional<URLCredential> URLConnection::proposedCredential(const URLProtectionSpace& space, const URL& url,
                                                               const HTTPProxy& proxy) {
    if (space.isProxy()) return defaultProxyCredential(space, proxy);
    if (url.user() && url.password())
        return URLCredential(*url.user(), *url.password(), URLCredential::Persistence::None);
    return URLCredentialStorage::sharedCredentialStorage()->defaultCredentialForProtectionSpace(space);
}

void URLConnection::nameAccount(const URL& url, std::string_view host, const HTTPProxy& proxy,
                                std::map<std::string, std::string>& account) {
    auto self = shared_from_this();
    // False when the load ended meanwhile.
    auto name = [&](const URLProtectionSpace& space) {
        std::string key;
        // Credentials applied in this load name the account themselves.
        if (!account.empty()) {
            key = spaceKey(space);
            if (account.contains(key)) return true;
        }
        std::optional<URLCredential> credential = proposedCredential(space, url, proxy);
        if (auto d = delegate()) {
            credential = d->connectionCredentialForProtectionSpace(self, space, credential);
            if (isFinished()) return false;
        }
        if (credential && credential->password()) account[key.empty() ? spaceKey(space) : key] = accountOf(*credential);
        return true;
    };
    // The spaces an NTLM challenge to this request would name (as
    // challengeSpace does), in this order: the proxy's, when one carries
    // plain http or the tunnel, and the server's.
    if (!proxy.isNone() && proxy.type == HTTPProxy::Type::HTTP &&
        !name(URLProtectionSpace::proxySpace(
            Text::lowercase(proxy.host), proxy.port,
            isSecure(url) ? URLProtectionSpace::kProxyTypeHTTPS : URLProtectionSpace::kProxyTypeHTTP, std::nullopt,
            URLProtectionSpace::kAuthenticationMethodNTLM)))
        return;
    name(URLProtectionSpace(Text::lowercase(host), url.effectivePort(), Text::lowercase(url.scheme()), std::nullopt,
                            URLProtectionSpace::kAuthenticationMethodNTLM));
}

void URLConnection::challengePassword(const std::shared_ptr<HTTPMessage>& head) {
    auto self = shared_from_this();
    const URL url = current_->url();
    const bool proxy = head->responseStatusCode() == 407;
    auto authentication = HTTPAuthentication::createFromResponse(*head);
    const URLProtectionSpace space = challengeSpace(*head, url, proxy_, authentication.get());

    // Credentials of ours that this answer refused count as a failure.
    const std::string key = spaceKey(space);
    std::optional<URLCredential> refused;
    for (auto it = applied_.begin(); it != applied_.end();) {
        if (spaceKey(it->space) == key && it->space.isProxy() == proxy) {
            refused = it->credential;
            ++failures_[key];
            it = applied_.erase(it);
        } else {
            ++it;
        }
    }
    const int previousFailures = failures_[key];

    std::optional<URLCredential> proposed = proposedCredential(space, url, proxy_);
    if (proposed && refused && *proposed == *refused) proposed.reset();

    ++authenticationAttempts_;
    phase_ = Phase::WaitingForAnswer;
    challengeKind_ = ChallengeKind::Password;
    challengeHead_ = head;
    challengeAuthentication_ = authentication;
    auto challenge = std::make_shared<URLAuthenticationChallenge>(
        space, proposed, previousFailures, HTTPURLResponse::fromMessage(*head, url), std::nullopt, sender_);
    challenge_ = challenge;
    if (auto d = delegate())
        d->connectionWillSendRequestForAuthenticationChallenge(self, challenge);
    else
        answer(Answer::Default, std::nullopt, challenge);
}

void URLConnection::challengeServerTrust(PendingTrust trust) {
    auto self = shared_from_this();
    const URL url = current_->url();
    auto serverTrust = std::make_shared<ServerTrust>(trust.peer);
    URLProtectionSpace space(Text::lowercase(url.host()), url.effectivePort(), "https", std::nullopt,
                             URLProtectionSpace::kAuthenticationMethodServerTrust);
    space.setServerTrust(serverTrust);
    phase_ = Phase::WaitingForAnswer;
    challengeKind_ = ChallengeKind::ServerTrust;
    challengeTrust_ = std::make_unique<PendingTrust>(std::move(trust));
    challengeServerTrust_ = serverTrust;
    auto challenge =
        std::make_shared<URLAuthenticationChallenge>(space, std::nullopt, 0, nullptr, std::nullopt, sender_);
    challenge_ = challenge;
    if (auto d = delegate())
        d->connectionWillSendRequestForAuthenticationChallenge(self, challenge);
    else
        answer(Answer::Default, std::nullopt, challenge);
}

void URLConnection::challengeClientCertificate(const Error& error, bool certain) {
    auto self = shared_from_this();
    const URL url = current_->url();
    clientCertificateAsked_ = true;
    clientCertificateCertain_ = certain;
    clientCertificateError_ = error;
    dropTransaction();
    URLProtectionSpace space(Text::lowercase(url.host()), url.effectivePort(), "https", std::nullopt,
                             URLProtectionSpace::kAuthenticationMethodClientCertificate);
    auto proposed = URLCredentialStorage::sharedCredentialStorage()->defaultCredentialForProtectionSpace(space);
    phase_ = Phase::WaitingForAnswer;
    challengeKind_ = ChallengeKind::ClientCertificate;
    auto challenge = std::make_shared<URLAuthenticationChallenge>(space, proposed, 0, nullptr, error, sender_);
    challenge_ = challenge;
    if (auto d = delegate())
        d->connectionWillSendRequestForAuthenticationChallenge(self, challenge);
    else
        answer(Answer::Default, std::nullopt, challenge);
}

void URLConnection::answerOnLoop(Answer kind, const std::optional<URLCredential>& credential,
                                 const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
    std::shared_ptr<RunLoop> target;
    std::string mode;
    {
        std::lock_guard lock(mutex_);
        for (const Schedule& schedule : schedules_) {
            auto loop = schedule.loop.lock();
            if (!loop) continue;
            if (loop->isCurrent()) {
                target.reset();
                break;
            }
            if (!target) {
                target = loop;
                mode = schedule.mode;
            }
        }
    }
    if (!target) return answer(kind, credential, challenge);
    std::weak_ptr<URLConnection> weak = weak_from_this();
    target->perform(
        [weak, kind, credential, challenge] {
            if (auto self = weak.lock()) self->answer(kind, credential, challenge);
        },
        {mode});
}

void URLConnection::answer(Answer kind, const std::optional<URLCredential>& givenCredential,
                           const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
    if (isFinished() || !challenge_ || challenge != challenge_) return;
    auto self = shared_from_this();
    challenge_.reset();
    phase_ = Phase::Loading;
    const URL url = current_->url();
    std::optional<URLCredential> credential = givenCredential;
    if (kind == Answer::Default) {
        if (challengeKind_ != ChallengeKind::ServerTrust && challenge->proposedCredential() &&
            challenge->previousFailureCount() == 0) {
            kind = Answer::Use;
            credential = challenge->proposedCredential();
        } else {
            kind = Answer::ContinueWithout;
        }
    }
    if (kind == Answer::Reject) kind = Answer::ContinueWithout;

    switch (challengeKind_) {
    case ChallengeKind::ServerTrust: {
        PendingTrust trust = std::move(*challengeTrust_);
        challengeTrust_.reset();
        auto serverTrust = std::move(challengeServerTrust_);
        if (kind == Answer::Cancel) {
            trust.answer(false);
            return fail(urlError(Error::kURLErrorUserCancelledAuthentication, url));
        }
        // Whatever the answer, a server whose certificate does not
        // verify is not talked to: accepting it would let anyone on the
        // path read and change the exchange.
        if (!serverTrust->isTrusted()) {
            trust.answer(false);
            Error reason = trust.peer.error();
            return fail(urlErrorFromStreamError(reason, url));
        }
        trust.answer(true);
        if (!trust.peer.reusedConnection) trustedGeneration_ = trust.generation;
        return pump();
    }
    case ChallengeKind::ClientCertificate: {
        if (kind == Answer::Use && credential && credential->identity()) {
            auto identity = credential->identity();
            if (!credential->certificates().empty())
                if (auto withChain = identity->withChainCertificates(credential->certificates())) identity = withChain;
            clientIdentity_ = identity;
            if (credential->persistence() != URLCredential::Persistence::None)
                URLCredentialStorage::sharedCredentialStorage()->setDefaultCredentialForProtectionSpace(
                    *credential, challenge->protectionSpace());
            return sendRequest(current_);
        }
        if (kind == Answer::Cancel) return fail(urlError(Error::kURLErrorUserCancelledAuthentication, url));
        if (!clientCertificateCertain_ && clientCertificateError_)
            return fail(urlErrorFromStreamError(*clientCertificateError_, url));
        return fail(urlError(kURLErrorClientCertificateRequired, url, clientCertificateError_));
    }
    case ChallengeKind::Password: {
        auto head = std::move(challengeHead_);
        auto authentication = std::move(challengeAuthentication_);
        if (kind == Answer::Cancel) return fail(urlError(Error::kURLErrorUserCancelledAuthentication, url));
        if (kind == Answer::Use && credential && credential->password() && authentication) {
            const URLProtectionSpace& space = challenge->protectionSpace();
            const std::string key = spaceKey(space);
            std::erase_if(applied_, [&](const AppliedAuthentication& a) {
                return spaceKey(a.space) == key && a.space.isProxy() == space.isProxy();
            });
            applied_.push_back({authentication, *credential, space, url});
            if (credential->persistence() != URLCredential::Persistence::None)
                credentialToStore_ = std::make_unique<std::pair<URLCredential, URLProtectionSpace>>(*credential, space);
            dropTransaction();
            return sendRequest(current_);
        }
        // A proxy that refused the tunnel has nothing to deliver: its 407
        // is no answer of the server's.
        if (proxyChallenge_) return failTunnel(head);
        // Without credentials the 401/407 is the answer.
        deliverResponse(head);
        if (!isFinished()) pump();
        return;
    }
    }
}

void URLConnection::failTunnel(const std::shared_ptr<HTTPMessage>& head) {
    fail(urlErrorFromStreamError(
        HTTPStreamError::network(HTTPStreamError::kHTTPSProxyConnectionFailure,
                                 "The proxy refused the tunnel (status " +
                                     std::to_string(head->responseStatusCode()) + ")"),
        current_->url()));
}

void URLConnection::deliverResponse(const std::shared_ptr<HTTPMessage>& head) {
    auto self = shared_from_this();
    const std::shared_ptr<URLRequest> request = current_;
    const URL& url = request->url();
    const std::string method = Text::uppercase(request->HTTPMethod());
    const int status = head->responseStatusCode();
    const bool hasBody = method != "HEAD" && status != 204 && status != 304 && status >= 200;
    std::string coding =
        Text::lowercase(Text::trimWhitespaceAndNewlines(head->headerFieldValue("Content-Encoding").value_or("")));
    inflater_.reset();
    if (hasBody && (coding == "gzip" || coding == "x-gzip"))
        inflater_ = std::make_unique<Inflater>(Inflater::Format::GzipOrZlib);
    else if (hasBody && coding == "deflate")
        inflater_ = std::make_unique<Inflater>(Inflater::Format::Deflate);
    response_ = HTTPURLResponse::fromMessage(*head, url, inflater_ != nullptr);
    headHandled_ = true;
    cacheable_ = method == "GET" && status >= 200 && status < 300;
    cacheBuffer_.clear();
    reportUploadProgress();
    if (isFinished()) return;
    if (auto d = delegate()) d->connectionDidReceiveResponse(self, response_);
}

bool URLConnection::deliverBody() {
    auto self = shared_from_this();
    std::shared_ptr<HTTPTransaction> transaction;
    {
        std::lock_guard lock(mutex_);
        transaction = transaction_;
    }
    if (!transaction) return false;
    // A delegate that runs the run loop inside its call hears nothing more
    // until it returns: the pieces after it (and the end) follow from the
    // delivery under way, in order, and the inflater is never fed inside
    // its own output.
    if (delivering_) return false;
    delivering_ = true;
    struct Restore {
        bool& flag;
        ~Restore() { flag = false; }
    } restore{delivering_};
    // The delegate gets the piece by reference for the length of its call
    // (one that keeps the bytes copies them), so one buffer serves every
    // piece: no allocation and no clearing per piece, and the memory stays
    // that of the largest piece.
    Data& piece = piece_;
    Data& inflated = inflated_;
    auto hand = [&](const Data& bytes) {
        if (isFinished() || bytes.empty()) return;
        if (cacheable_) {
            if (cacheBuffer_.size() + bytes.size() <= kCacheableBodyLimit) {
                cacheBuffer_.insert(cacheBuffer_.end(), bytes.begin(), bytes.end());
            } else {
                cacheable_ = false;
                Data().swap(cacheBuffer_);
            }
        }
        if (auto d = delegate()) d->connectionDidReceiveData(self, bytes);
    };
    for (;;) {
        // Everything buffered in one piece (the core buffers a bounded
        // amount). Growing the buffer clears only the part it grows by,
        // which is nothing while pieces keep their size; with nothing
        // buffered, a read of nothing asks for the error without shrinking
        // it.
        const std::size_t available = std::min(transaction->bytesAvailable(), kMaxPiece);
        std::uint8_t nothing = 0;
        if (available > 0) piece.resize(available);
        std::ptrdiff_t count = available > 0 ? transaction->read(piece.data(), piece.size())
                                             : transaction->read(&nothing, 0);
        if (count == 0 && available == 0 && transaction->bytesAvailable() > 0) continue;  // arrived meanwhile
        if (count > 0) {
            piece.resize(static_cast<std::size_t>(count));
            if (inflater_) {
                // The inflater's pieces live in its own buffer, which the
                // next feed overwrites: each is copied into the buffer the
                // delegate reads.
                auto handInflated = [&](const std::uint8_t* bytes, std::size_t length) {
                    inflated.assign(bytes, bytes + length);
                    hand(inflated);
                    return !isFinished();
                };
                if (inflater_->feed(piece.data(), piece.size(), handInflated) == Inflater::Result::Invalid) {
                    fail(urlError(kURLErrorCannotDecodeRawData, current_->url()));
                    return false;
                }
            } else {
                hand(piece);
            }
            if (isFinished()) return false;
            continue;
        }
        if (count < 0) {
            fail(urlErrorFromStreamError(transaction->error().value_or(HTTPStreamError::network(
                                             HTTPStreamError::kConnectionLost, "The network connection was lost")),
                                         current_->url()));
            return false;
        }
        return true;
    }
}

void URLConnection::finish() {
    auto self = shared_from_this();
    if (inflater_ && !inflater_->complete()) return fail(urlError(kURLErrorCannotDecodeRawData, current_->url()));
    auto d = delegate();
    if (d && cacheable_ && response_) {
        auto cached = std::make_shared<CachedURLResponse>(response_, std::move(cacheBuffer_));
        d->connectionWillCacheResponse(self, cached);  // nothing is cached either way
        if (isFinished()) return;
    }
    if (finished_.exchange(true)) return;
    phase_ = Phase::Done;
    dropTransaction();
    if (d) d->connectionDidFinishLoading(self);
    stopEverything();
}

void URLConnection::fail(const Error& error) {
    auto self = shared_from_this();
    if (finished_.exchange(true)) return;
    phase_ = Phase::Done;
    dropTransaction();
    if (auto d = delegate()) d->connectionDidFailWithError(self, error);
    stopEverything();
}

void URLConnection::dropTransaction() {
    std::shared_ptr<HTTPTransaction> transaction;
    {
        std::lock_guard lock(mutex_);
        noteSentWholeLocked();
        transaction = std::move(transaction_);
        transaction_.reset();
        pendingTrust_.reset();
    }
    if (!transaction) return;
    if (!transaction->atEnd()) transaction->cancel();
    transaction->release(false);
}

bool URLConnection::requestWasSentWhole() const {
    std::lock_guard lock(mutex_);
    return sentWhole_ || (transaction_ && transaction_->requestWasSentWhole());
}

Error URLConnection::cancelForOwnTimeOut() {
    cancel();
    // The mark outlives the cancel, and whatever went out up to it counts.
    Error error = urlError(Error::kURLErrorTimedOut, currentRequest()->url());
    if (requestWasSentWhole()) error.markRequestSent();
    return error;
}

void URLConnection::noteSentWholeLocked() {
    // Under mutex_: a reader finds the mark or the transaction, never
    // neither while one goes.
    if (transaction_ && transaction_->requestWasSentWhole()) sentWhole_ = true;
}

void URLConnection::stopEverything() {
    std::shared_ptr<URLConnectionDelegate> delegate;
    std::shared_ptr<URLConnection> keep;
    // The last piece was delivered: its buffers are not kept for the
    // connection's life (a finished connection is often kept by its
    // delegate). An outer delivery still reading them keeps them.
    if (!delivering_) {
        Data().swap(piece_);
        Data().swap(inflated_);
    }
    {
        std::lock_guard lock(mutex_);
        delegate = std::move(delegate_);
        keep = std::move(self_);
        schedules_.clear();
    }
    source_->invalidate();
}

// --- Errors -----------------------------------------------------------------

Error URLConnection::urlError(std::int64_t code, const std::optional<URL>& url,
                              const std::optional<Error>& underlying) {
    Error error = Error::withDescription(std::string(Error::kURLErrorDomain), code, descriptionFor(code));
    if (url) error.setUserInfoValue(std::string(Error::kURLKey), url->absoluteString());
    if (underlying) error.setUnderlyingError(*underlying);
    return error;
}

Error URLConnection::urlErrorFromStreamError(const Error& streamError, const std::optional<URL>& url) {
    if (streamError.domain() == Error::kURLErrorDomain) return streamError;
    std::int64_t code = Error::kURLErrorUnknown;
    const std::int64_t c = streamError.code();
    if (streamError.domain() == HTTPStreamError::kPOSIXDomain) {
        switch (c) {
        case HTTPStreamError::kTimedOut: code = Error::kURLErrorTimedOut; break;
        case HTTPStreamError::kConnectionRefused:
        case HTTPStreamError::kHostUnreachable: code = Error::kURLErrorCannotConnectToHost; break;
        case HTTPStreamError::kNetworkUnreachable: code = Error::kURLErrorNotConnectedToInternet; break;
        default: code = Error::kURLErrorNetworkConnectionLost; break;
        }
    } else if (streamError.domain() == HTTPStreamError::kNetworkDomain) {
        switch (c) {
        case HTTPStreamError::kHostNotFound:
        case HTTPStreamError::kHostLookupFailed: code = Error::kURLErrorCannotFindHost; break;
        case HTTPStreamError::kConnectionLost: code = Error::kURLErrorNetworkConnectionLost; break;
        case HTTPStreamError::kParseFailure:
            // A connection that closed before the response was whole is
            // a lost connection; anything else is a response not read.
            code = Text::containsCaseInsensitive(streamError.localizedDescription(), "closed")
                       ? Error::kURLErrorNetworkConnectionLost
                       : Error::kURLErrorCannotParseResponse;
            break;
        case HTTPStreamError::kBadURL: code = Error::kURLErrorBadURL; break;
        case HTTPStreamError::kProxyConnectionFailure:
        case HTTPStreamError::kHTTPSProxyConnectionFailure:
        case HTTPStreamError::kSOCKSUnsupportedServerVersion:
        case HTTPStreamError::kSOCKS5BadState:
        case HTTPStreamError::kSOCKS5BadResponseAddress:
        case HTTPStreamError::kSOCKS5NoAcceptableMethod: code = Error::kURLErrorCannotConnectToHost; break;
        default: code = Error::kURLErrorUnknown; break;
        }
    } else if (HTTPStreamError::isTLSError(streamError)) {
        switch (c) {
        case HTTPStreamError::kTLSChainNotTrusted:
        case HTTPStreamError::kTLSBadCertificate: code = Error::kURLErrorServerCertificateUntrusted; break;
        case HTTPStreamError::kTLSUnknownRoot:
        case HTTPStreamError::kTLSNoRoot: code = Error::kURLErrorServerCertificateHasUnknownRoot; break;
        case HTTPStreamError::kTLSCertificateExpired: code = Error::kURLErrorServerCertificateHasBadDate; break;
        case HTTPStreamError::kTLSCertificateNotYetValid: code = Error::kURLErrorServerCertificateNotYetValid; break;
        default: code = Error::kURLErrorSecureConnectionFailed; break;
        }
    }
    Error error = urlError(code, url, streamError);
    // A request the server may have had whole is told apart on the error
    // the caller reads, not only on the one it wraps.
    if (streamError.requestMayHaveBeenProcessed()) error.markRequestSent();
    return error;
}

// --- Synchronous loads --------------------------------------------------------

namespace {

class SynchronousDelegate : public URLConnectionDelegate {
public:
    void connectionDidReceiveResponse(const std::shared_ptr<URLConnection>&,
                                      const std::shared_ptr<HTTPURLResponse>& response) override {
        this->response = response;
        data.clear();
    }
    void connectionDidReceiveData(const std::shared_ptr<URLConnection>&, const Data& chunk) override {
        data.insert(data.end(), chunk.begin(), chunk.end());
    }
    void connectionDidFinishLoading(const std::shared_ptr<URLConnection>&) override { done = true; }
    void connectionDidFailWithError(const std::shared_ptr<URLConnection>&, const Error& failure) override {
        error = failure;
        done = true;
    }

    std::shared_ptr<HTTPURLResponse> response;
    Data data;
    std::optional<Error> error;
    bool done = false;
};

}  // namespace

std::optional<Data> URLConnection::sendSynchronousRequest(const URLRequest& request,
                                                          std::shared_ptr<HTTPURLResponse>* response,
                                                          std::optional<Error>* error) {
    auto loop = RunLoop::current();
    auto delegate = std::make_shared<SynchronousDelegate>();
    auto connection = create(request, delegate, false);
    connection->scheduleInRunLoopForMode(loop, kSynchronousMode);
    connection->start();
    while (!delegate->done) {
        if (loop->runMode(kSynchronousMode, Date::distantFuture(), true) == RunLoop::RunResult::Finished) {
            connection->cancel();
            delegate->error = urlError(Error::kURLErrorUnknown, request.url());
            break;
        }
    }
    if (response) *response = delegate->response;
    if (error) *error = delegate->error;
    if (delegate->error) return std::nullopt;
    return std::move(delegate->data);
}

}  // namespace clipora::platform
