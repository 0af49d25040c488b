#include "notes/transport/NoteServiceHTTP.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

#include "notes/transport/NoteServiceTransportException.h"
#include "notes/types/WireInput.h"
#include "platform/cfnetwork/HTTPAuthentication.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPMessage.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/HTTPTransaction.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/foundation/URL.h"

namespace clipora {

using apache::thrift::transport::TTransportException;

namespace {

constexpr std::string_view kContentType = "application/x-thrift";
// What the reply buffer keeps between exchanges: a larger one (a resource's
// data) is given back once read, so one big reply does not stay with the
// client for its lifetime.
constexpr std::size_t kKeptReplyCapacity = 256 * 1024;

using Clock = std::chrono::steady_clock;

Clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Wakes the waiting caller whenever the transaction has news.
class Waiter final : public platform::HTTPTransactionObserver {
public:
    void httpTransactionChanged(platform::HTTPTransaction&) override {
        {
            std::lock_guard lock(mutex_);
            ++news_;
        }
        // After the lock: the caller woken does not wait for it again.
        condition_.notify_all();
    }

    // Waits until news arrives or `deadline` passes; false on time-out.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        bool got = condition_.wait_until(lock, deadline, [&] { return news_ != seen_; });
        seen_ = news_;
        return got;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::uint64_t news_ = 0;
    std::uint64_t seen_ = 0;
};

// Holds the whole reply before it is read, so that the reader bounds every
// length in it by the bytes it really holds.
class HTTPSTransport final : public apache::thrift::transport::TVirtualTransport<HTTPSTransport>, public HeldInput {
public:
    HTTPSTransport(platform::URL url, NoteServiceTimeouts timeouts)
        : TVirtualTransport(std::make_shared<apache::thrift::TConfiguration>()), url_(std::move(url)),
          timeouts_(timeouts) {}

    bool isOpen() const override { return true; }
    void open() override {}
    void close() override {}

    void write(const std::uint8_t* buffer, std::uint32_t length) {
        request_.insert(request_.end(), buffer, buffer + length);
    }

    std::uint32_t read(std::uint8_t* buffer, std::uint32_t length) {
        std::size_t available = reply_.size() - position_;
        std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(length, available));
        if (count > 0) {
            std::memcpy(buffer, reply_.data() + position_, count);
            position_ += count;
            countConsumedMessageBytes(count);
        }
        return count;
    }

    std::int32_t maxMessageSize() { return getConfiguration()->getMaxMessageSize(); }

    std::size_t heldBytesLeft() const override { return reply_.size() - position_; }

    std::uint32_t readEnd() override {
        // One reply per exchange: what is left of it is dropped.
        dropReply();
        return 0;
    }

    void flush() override {
        platform::Data body;
        body.swap(request_);
        exchange(body);
    }

private:
    // The proxies to try, in order, as the URL connection finds them: the
    // system's settings, a proxy script's answer included (waited for
    // here, as the transport waits for its reply anyway).
    std::vector<platform::HTTPProxy> proxyRoute() const {
        using platform::ProxyEntry;
        auto entries = platform::ProxySettings::systemProxySettings()->proxiesForURL(url_);
        if (!entries.empty() && entries.front().type == ProxyEntry::Type::AutoConfigurationURL) {
            struct Answer {
                std::mutex mutex;
                std::condition_variable condition;
                std::optional<std::vector<ProxyEntry>> entries;
            };
            auto answer = std::make_shared<Answer>();
            platform::ProxySettings::resolveProxiesForURL(url_, [answer](std::vector<ProxyEntry> resolved) {
                std::lock_guard lock(answer->mutex);
                answer->entries = std::move(resolved);
                answer->condition.notify_all();
            });
            std::unique_lock lock(answer->mutex);
            if (!answer->condition.wait_for(lock, toDuration(timeouts_.connect), [&] { return answer->entries.has_value(); }))
                throw NoteServiceTransportException(TTransportException::TIMED_OUT,
                                                    "Finding the note service's proxy timed out");
            entries = std::move(*answer->entries);
        }
        return ProxyEntry::transactionRoute(entries);
    }

    void exchange(const platform::Data& body) {
        auto route = proxyRoute();
        // A proxy's challenge to the tunnel is answered once, as the URL
        // connection answers it without a delegate: with the credential
        // stored for that proxy, else the account written in the proxy's
        // URL in the environment. Nothing of its 407 is read as the
        // service's answer.
        std::shared_ptr<platform::HTTPAuthentication> proxyAuthentication;
        std::optional<platform::URLCredential> proxyCredential;
        for (;;) {
            auto request = platform::HTTPMessage::createRequest("POST", url_);
            if (!request)
                throw NoteServiceTransportException(TTransportException::BAD_ARGS, "Unusable note-service URL");
            request->setHeaderFieldValue("Content-Type", kContentType);
            request->setHeaderFieldValue("Accept", kContentType);
            request->setHeaderFieldValue("Content-Length", std::to_string(body.size()));
            // In memory: a small call goes out in one write with its head.
            request->setBody(body);
            if (proxyAuthentication &&
                !proxyAuthentication->applyCredentials(request, proxyCredential->user(),
                                                       proxyCredential->password().value_or("")))
                throw NoteServiceTransportException(TTransportException::NOT_OPEN,
                                                    "The proxy's challenge cannot be answered");
            auto transaction = transact(request, body, route);
            auto response = transaction->response();
            const bool proxyChallenge = transaction->isProxyChallenge();
            const platform::HTTPProxy proxy = transaction->proxy();
            transaction->release(false);
            if (proxyChallenge) {
                dropReply();
                if (!proxyAuthentication) {
                    auto authentication = platform::HTTPAuthentication::createFromResponse(*response);
                    auto credential =
                        authentication && !authentication->requiresOrderedRequests()
                            ? platform::URLConnection::defaultProxyCredential(
                                  platform::URLConnection::challengeSpace(*response, url_, proxy, authentication.get()),
                                  proxy)
                            : std::nullopt;
                    if (credential) {
                        proxyAuthentication = std::move(authentication);
                        proxyCredential = std::move(credential);
                        // The answer goes to the proxy that asked.
                        std::erase(route, proxy);
                        route.insert(route.begin(), proxy);
                        continue;
                    }
                }
                throw NoteServiceTransportException(TTransportException::NOT_OPEN,
                                                    "The proxy refused the tunnel to the note service (status 407)");
            }
            const int status = response ? response->responseStatusCode() : 0;
            if (status != 200) {
                dropReply();
                throw NoteServiceTransportException(
                    TTransportException::UNKNOWN,
                    "The note service answered with HTTP status " + std::to_string(status));
            }
            // Reads of this reply may not run past its end, whatever a count in it says.
            resetConsumedMessageSize();
            resetConsumedMessageSize(static_cast<long>(reply_.size()));
            return;
        }
    }

    // One exchange on the HTTP core by way of `route`, run to its end.
    std::shared_ptr<platform::HTTPTransaction> transact(const std::shared_ptr<platform::HTTPMessage>& request,
                                                        const platform::Data& body,
                                                        const std::vector<platform::HTTPProxy>& route) {
        platform::HTTPTransactionOptions options;
        options.validatesCertificateChain = true;
        options.inactivityTimeout = timeouts_.receive;
        options.proxy = route.front();
        options.fallbackProxies.assign(route.begin() + 1, route.end());
        auto waiter = std::make_shared<Waiter>();
        auto transaction = platform::HTTPClientCore::shared()->start(request, options, waiter);
        if (!transaction)
            throw NoteServiceTransportException(TTransportException::BAD_ARGS, "Unusable note-service request");

        const auto connectDeadline = Clock::now() + toDuration(timeouts_.connect);
        bool resent = false;
        dropReply();
        for (;;) {
            drain(*transaction);
            if (auto error = transaction->error()) {
                // A pooled connection the service closed as the call came:
                // once more on a new one, only when the service cannot have
                // read the call whole (a call is never sent twice).
                if (!resent && reply_.empty() && transaction->maySendAgainOnNewConnection(false)) {
                    resent = true;
                    transaction->release(false);
                    options.newConnection = true;
                    transaction = platform::HTTPClientCore::shared()->start(request, options, waiter);
                    if (!transaction)
                        throw NoteServiceTransportException(TTransportException::BAD_ARGS,
                                                            "Unusable note-service request");
                    continue;
                }
                transaction->release(true);
                fail(*error);
            }
            if (transaction->atEnd()) return transaction;
            bool connected = transaction->requestBodyBytesWritten() > 0 || transaction->response() || body.empty();
            // Before the connection is up the connect time-out rules; after
            // it, the core's no-progress time-out ends a stalled reply.
            auto deadline = connected ? Clock::now() + toDuration(timeouts_.receive * 2 + 1) : connectDeadline;
            if (!waiter->waitUntil(deadline)) {
                // Asked before the cancel: a call that went out whole may
                // have been carried out however late its answer is.
                const bool sentWhole = transaction->requestWasSentWhole();
                transaction->cancel();
                throw NoteServiceTransportException(
                    TTransportException::TIMED_OUT,
                    connected ? "The note service did not answer in time" : "Connecting to the note service timed out",
                    sentWhole);
            }
        }
    }

    void drain(platform::HTTPTransaction& transaction) {
        std::uint8_t buffer[16384];
        for (;;) {
            std::ptrdiff_t count = transaction.read(buffer, sizeof buffer);
            if (count <= 0) return;
            if (reply_.size() + static_cast<std::size_t>(count) >
                static_cast<std::size_t>(getConfiguration()->getMaxMessageSize())) {
                transaction.cancel();
                dropReply();
                throw NoteServiceTransportException(TTransportException::CORRUPTED_DATA,
                                                    "The note service's reply is larger than the maximum message size");
            }
            reply_.insert(reply_.end(), buffer, buffer + count);
        }
    }

    void dropReply() {
        if (reply_.capacity() > kKeptReplyCapacity)
            platform::Data().swap(reply_);
        else
            reply_.clear();
        position_ = 0;
    }

    // The core's error as the transport's exception. A failure after the
    // call went out whole (the core's error says so) leaves the call's
    // outcome unknown: the exception carries that to the caller.
    [[noreturn]] void fail(const platform::Error& error) {
        dropReply();
        const bool sentWhole = error.requestMayHaveBeenProcessed();
        if (error.domain() == platform::HTTPStreamError::kPOSIXDomain &&
            error.code() == platform::HTTPStreamError::kTimedOut)
            throw NoteServiceTransportException(TTransportException::TIMED_OUT,
                                                "The note service did not answer in time", sentWhole);
        throw NoteServiceTransportException(TTransportException::NOT_OPEN,
                                            "The note-service exchange failed: " + error.localizedDescription(),
                                            sentWhole);
    }

    platform::URL url_;
    NoteServiceTimeouts timeouts_;
    platform::Data request_;
    platform::Data reply_;
    std::size_t position_ = 0;
};

}  // namespace

std::shared_ptr<apache::thrift::protocol::TProtocol> NoteServiceHTTP::binaryProtocol(const std::string& url,
                                                                                     NoteServiceTimeouts timeouts) {
    auto parsed = platform::URL::fromString(url);
    if (!parsed || parsed->scheme() != "https" || parsed->host().empty())
        throw NoteServiceTransportException(TTransportException::BAD_ARGS,
                                            "Note-service URLs must be absolute https URLs");
    auto transport = std::make_shared<HTTPSTransport>(std::move(*parsed), timeouts);
    // No text can be longer than a reply may be.
    return std::make_shared<apache::thrift::protocol::TBinaryProtocol>(transport, transport->maxMessageSize(), 0, false,
                                                                       false);
}

}  // namespace clipora
