#include "platform/cfnetwork/HTTPClientCore.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/cfnetwork/HTTPConnection.h"

namespace clipora::platform {

namespace asio = boost::asio;

struct HTTPClientCore::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    // Work handed to the I/O thread from any thread, in order (see post()).
    std::mutex inboxMutex;
    std::vector<std::function<void()>> inbox;
    bool inboxScheduled = false;  // a wake-up is on its way; under inboxMutex
    int wakeFd = -1;
    std::optional<asio::posix::stream_descriptor> wake;
    // Idle connections by sharing key: changed on the I/O thread only,
    // under `idleMutex`, which idleServerTrust() takes to look from another
    // thread. A connection is never closed under it (closing takes it).
    mutable std::mutex idleMutex;
    using IdlePool = std::multimap<std::string, std::shared_ptr<HTTPConnection>>;
    IdlePool idle;
    // Nodes of `idle` whose connections were taken, kept for the next
    // connection pooled (under idleMutex): a kept connection goes in and
    // out of the pool with every exchange, and a new node would cost two
    // allocations each time, one for the node and one for the key.
    std::vector<IdlePool::node_type> spareNodes;
    static constexpr std::size_t kSpareNodes = 16;
    // Connections carrying an exchange, each knowing its place (busySlot),
    // so that it leaves the list without a search. A connection that waits
    // for its reader (flow control) has no operation pending, so the core
    // keeps it.
    std::vector<std::shared_ptr<HTTPConnection>> busy;

    // Under idleMutex: takes the connection out of the pool.
    std::shared_ptr<HTTPConnection> takeIdle(IdlePool::iterator it) {
        auto node = idle.extract(it);
        auto connection = std::move(node.mapped());
        node.mapped().reset();
        if (spareNodes.size() < kSpareNodes) spareNodes.push_back(std::move(node));
        idleCount = idle.size();
        return connection;
    }
    // Under idleMutex.
    void putIdle(const std::shared_ptr<HTTPConnection>& connection) {
        if (spareNodes.empty()) {
            idle.emplace(connection->key(), connection);
        } else {
            auto node = std::move(spareNodes.back());
            spareNodes.pop_back();
            node.key() = connection->key();  // the same key mostly: no allocation
            node.mapped() = connection;
            idle.insert(std::move(node));
        }
        idleCount = idle.size();
    }
    // I/O thread.
    void addBusy(const std::shared_ptr<HTTPConnection>& connection) {
        if (connection->busySlot != HTTPConnection::kNotBusy) return;
        connection->busySlot = busy.size();
        busy.push_back(connection);
    }
    void removeBusy(const HTTPConnection& connection) {
        const std::size_t slot = connection.busySlot;
        if (slot == HTTPConnection::kNotBusy || slot >= busy.size() || busy[slot].get() != &connection) return;
        auto leaving = std::move(busy[slot]);  // let go after the list is whole again
        if (slot + 1 != busy.size()) {
            busy[slot] = std::move(busy.back());
            busy[slot]->busySlot = slot;
        }
        busy.pop_back();
        leaving->busySlot = HTTPConnection::kNotBusy;
    }
    std::atomic<std::size_t> idleCount{0};
    // The process that started the I/O thread (a forked child has no such
    // thread and must not wait for it at exit).
    pid_t owner = ::getpid();
};

namespace {

// Appends the text in lower case.
void appendLowered(std::string& out, std::string_view s) {
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

void appendNumber(std::string& out, std::uint64_t n) {
    char digits[20];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
}

// The server, the way to it and the trust settings: what must be equal for
// two connections to resume each other's TLS sessions. Built in place: one
// is made for every request.
std::string routeKey(const HTTPMessage& request, const std::string& host, const HTTPTransactionOptions& options,
                     const HTTPProxy& proxy) {
    std::string key;
    key.reserve(64 + host.size() + proxy.host.size() + options.connectionGroup.size());
    const bool secure = request.isSecure();
    key += secure ? "https|" : "http|";
    appendLowered(key, host);
    key += '|';
    appendNumber(key, request.port());
    if (!proxy.isNone()) {
        key += proxy.type == HTTPProxy::Type::SOCKS ? "|socks:" : "|http:";
        appendLowered(key, proxy.host);
        key += ':';
        appendNumber(key, proxy.port);
    } else {
        key += "|direct";
    }
    if (secure) {
        key += options.validatesCertificateChain ? "|verify" : "|noverify";
        if (options.serverTrustHandler) key += "|asked";
        key += "|id:";
        appendNumber(key, options.clientIdentity ? options.clientIdentity->serial() : 0);
    }
    return key;
}

// Everything that must be equal for two transactions to share a connection.
std::string sharingKey(const HTTPMessage& request, const std::string& host, const HTTPTransactionOptions& options,
                       const HTTPProxy& proxy) {
    std::string key = routeKey(request, host, options, proxy);
    key.append("|group:").append(options.connectionGroup);
    return key;
}

// Whether a credential of this scheme signs in the connection rather than
// the request.
bool signsInConnection(const HTTPHeaders& headers, std::string_view field) {
    const auto* values = headers.valuesOf(field);
    if (!values) return false;
    // The scheme is the first word of the joined value; a single value is
    // looked at where it stands.
    std::string joined;
    std::string_view value;
    if (values->size() == 1) {
        value = values->front();
    } else {
        joined = headers.value(field).value_or("");
        value = joined;
    }
    const std::string_view scheme = value.substr(0, value.find(' '));
    return HTTPHeaders::equalNames(scheme, "ntlm") || HTTPHeaders::equalNames(scheme, "negotiate");
}

// The exchange as it goes on the wire by way of `proxy`, without the
// in-memory body of `bodyLength` bytes (the route in use carries it);
// nothing when the head cannot be written. `first`: the route the caller
// chose, not a fallback.
std::optional<HTTPExchangePlan> planFor(const HTTPMessage& request, const std::string& host,
                                        const HTTPTransactionOptions& options, const HTTPProxy& proxy, bool first,
                                        std::size_t bodyLength) {
    HTTPExchangePlan plan;
    plan.proxy = proxy.isNone() ? HTTPProxy{} : proxy;
    plan.secure = request.isSecure();
    plan.host = host;
    // The host goes into the request line, "Host", a CONNECT or a SOCKS
    // request: only one that may stand there (a message made elsewhere than
    // createRequest never brings another onto the wire).
    if (!HTTPMessage::isSendableHost(plan.host)) return std::nullopt;
    plan.port = request.port();
    if (plan.secure) plan.tlsSessionKey = routeKey(request, host, options, proxy);
    const std::string& method = request.requestMethod();
    plan.headRequest = method == "HEAD";
    const bool viaHTTPProxy = !proxy.isNone() && proxy.type == HTTPProxy::Type::HTTP;
    plan.streamed = options.streamedBody;
    bool writable = true;
    // The head is written from the message's fields where they stand, with
    // the changes below applied on the way, rather than from a copy.
    request.readHeaderFields([&](const HTTPHeaders& headers) {
        // The caller signed "Proxy-Authorization" for the proxy it chose;
        // another entry of the list is another party, which gets no
        // password given for the first, and a server is no proxy at all.
        const bool keepsProxyAuthorization = viaHTTPProxy && (first || proxy == options.proxy);
        // NTLM and Negotiate sign in the connection, not the request.
        if (signsInConnection(headers, "Authorization") ||
            (keepsProxyAuthorization && signsInConnection(headers, "Proxy-Authorization")))
            plan.signsIn = true;
        bool dropsProxyAuthorization = !keepsProxyAuthorization;
        if (viaHTTPProxy && plan.secure) {
            // Credentials for the proxy travel on the CONNECT only, never
            // inside the tunnel to the origin server.
            if (keepsProxyAuthorization) plan.proxyAuthorization = headers.value("Proxy-Authorization");
            dropsProxyAuthorization = true;
        }
        // A field the head adds goes last.
        std::string_view addedName;
        std::string addedValue;
        if (!plan.streamed) {
            if (bodyLength != 0 && !headers.contains("Content-Length")) {
                addedName = "Content-Length";
                addedValue = std::to_string(bodyLength);
            }
        } else if (auto length = headers.value("Content-Length")) {
            // The server knows the request whole once that many bytes came,
            // whether or not the caller has said its body ended.
            std::uint64_t declared = 0;
            const char* end = length->data() + length->size();
            if (auto [at, ec] = std::from_chars(length->data(), end, declared); ec == std::errc() && at == end)
                plan.declaredLength = declared;
        } else {
            if (!headers.contains("Transfer-Encoding")) {
                if (request.version() != HTTPMessage::kVersion11) {
                    writable = false;
                    return;
                }
                addedName = "Transfer-Encoding";
                addedValue = "chunked";
            }
            plan.chunked = true;
        }
        // Appended in place: a head is built for every request.
        std::string& head = plan.head;
        head.reserve(256);
        head.append(method).append(" ").append(request.requestTarget(viaHTTPProxy && !plan.secure));
        head.append(" ").append(request.version()).append("\r\n");
        if (!headers.contains("Host")) head.append("Host: ").append(request.hostFieldValue()).append("\r\n");
        for (const auto& field : headers.fields()) {
            if (dropsProxyAuthorization && HTTPHeaders::equalNames(field.name, "Proxy-Authorization")) continue;
            for (const auto& value : field.values) head.append(field.name).append(": ").append(value).append("\r\n");
        }
        if (!addedName.empty()) head.append(addedName).append(": ").append(addedValue).append("\r\n");
    });
    if (!writable) return std::nullopt;
    std::string& head = plan.head;
    head.append("\r\n");
    return plan;
}

}  // namespace

HTTPClientCore::HTTPClientCore() : impl_(std::make_unique<Impl>()) {
    impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    impl_->wake.emplace(impl_->io, impl_->wakeFd);  // owns the descriptor from here
    awaitWake();
    impl_->thread = std::thread([this]() { impl_->io.run(); });
}

// Asio's own post() wakes the I/O thread while holding its scheduler's lock:
// on a shared core the woken thread runs at once, finds that lock taken and
// waits for it, two more switches for every hand-off (about a sixth of a
// small request). Work goes through an inbox of the core's own instead,
// and the wake-up is written after its lock is let go.
void HTTPClientCore::post(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(impl_->inboxMutex);
        impl_->inbox.push_back(std::move(task));
        wake = !impl_->inboxScheduled;
        impl_->inboxScheduled = true;
    }
    if (!wake) return;
    const std::uint64_t one = 1;
    // Fails only when the counter is full, which a read leaves at zero.
    [[maybe_unused]] auto written = ::write(impl_->wakeFd, &one, sizeof one);
}

void HTTPClientCore::awaitWake() {
    impl_->wake->async_wait(asio::posix::descriptor_base::wait_read, [this](const boost::system::error_code& ec) {
        if (ec) return;
        // Waiting again before the counter is read: a write after the read
        // completes the new wait, so none is missed.
        awaitWake();
        std::uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(impl_->wakeFd, &count, sizeof count);
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(impl_->inboxMutex);
            tasks.swap(impl_->inbox);
            impl_->inboxScheduled = false;
        }
        for (auto& task : tasks) task();
    });
}

HTTPClientCore::~HTTPClientCore() {
    impl_->work.reset();
    impl_->io.stop();
    if (impl_->thread.joinable()) {
        if (impl_->thread.get_id() == std::this_thread::get_id()) {
            impl_->thread.detach();
        } else {
            impl_->thread.join();
        }
    }
    {
        std::lock_guard lock(impl_->idleMutex);
        impl_->idle.clear();
    }
    impl_->busy.clear();
}

std::shared_ptr<HTTPClientCore> HTTPClientCore::shared() {
    // Never destroyed. Threads that outlive main() (operation-queue workers,
    // the request engine's network thread) may still start or cancel
    // transactions while statics are destroyed, so the core must outlive
    // them. A static shared_ptr did not give that, nor a clean end: pooled
    // connections hold the core, so its destructor mostly never ran and the
    // I/O thread kept reading TLS while OpenSSL freed its globals at exit;
    // and when the last reference fell on the I/O thread itself, the
    // io_context was destroyed under its own run().
    static const std::shared_ptr<HTTPClientCore>& core = *[] {
        // OpenSSL registers its own exit-time clean-up when it initialises;
        // initialising it first makes that clean-up run after ours (exit
        // handlers run in reverse order). Otherwise a process whose first
        // TLS use comes after this point freed OpenSSL's globals while the
        // I/O thread was still in a handshake.
        OPENSSL_init_ssl(0, nullptr);
        auto* leaked = new std::shared_ptr<HTTPClientCore>(new HTTPClientCore());
        std::atexit(&HTTPClientCore::stopAtExit);
        return leaked;
    }();
    return core;
}

void HTTPClientCore::stopAtExit() {
    // Runs before the statics made earlier than the core are destroyed and
    // before OpenSSL's own exit-time clean-up: no handler, TLS read or
    // observer call may run concurrently with either. Exchanges still in
    // flight never complete; their callers wait on run loops that the
    // ending process does not turn again.
    auto& impl = *shared()->impl_;
    impl.work.reset();
    impl.io.stop();
    if (impl.owner == ::getpid() && impl.thread.joinable() && impl.thread.get_id() != std::this_thread::get_id()) {
        impl.thread.join();
    }
}

std::shared_ptr<HTTPTransaction> HTTPClientCore::start(const std::shared_ptr<HTTPMessage>& request,
                                                       HTTPTransactionOptions options,
                                                       std::weak_ptr<HTTPTransactionObserver> observer) {
    if (!request || !request->isRequest()) return nullptr;
    Data body = options.streamedBody ? Data() : request->body();
    const std::string host = request->requestURL().host();
    auto plan = planFor(*request, host, options, options.proxy, true, body.size());
    if (!plan) return nullptr;
    plan->body = std::move(body);
    auto identifier = ++nextTransaction_;
    // Without persistence a transaction neither takes nor leaves a pooled
    // connection: its key is its own.
    auto keyFor = [&](const HTTPProxy& proxy) {
        auto key = sharingKey(*request, host, options, proxy);
        if (!options.persistentConnection) key += "|single:" + std::to_string(identifier);
        return key;
    };
    std::vector<HTTPRoute> fallbacks;
    for (const HTTPProxy& proxy : options.fallbackProxies) {
        if (auto route = planFor(*request, host, options, proxy, false, plan->body.size()))
            fallbacks.push_back({keyFor(proxy), std::move(*route)});
    }
    auto key = keyFor(options.proxy);
    auto transaction = std::shared_ptr<HTTPTransaction>(
        new HTTPTransaction(shared_from_this(), identifier, request, std::move(options), std::move(observer)));
    transaction->fallbackRoutes_ = std::move(fallbacks);
    auto self = shared_from_this();
    post([self, transaction, key = std::move(key), plan = std::move(*plan)]() mutable {
        self->dispatch(transaction, key, std::move(plan));
    });
    return transaction;
}

void HTTPClientCore::dispatch(const std::shared_ptr<HTTPTransaction>& transaction, const std::string& key,
                              HTTPExchangePlan plan) {
    if (transaction->isFinished()) return;
    std::shared_ptr<HTTPConnection> connection;
    std::vector<std::shared_ptr<HTTPConnection>> unusable;
    if (!transaction->options().newConnection) {
        std::lock_guard lock(impl_->idleMutex);
        auto range = impl_->idle.equal_range(key);
        // The most recently pooled connection first (as idleServerTrust
        // looks). Erasing one leaves the others' iterators valid.
        // Walks from the last; taking one leaves `after` valid.
        for (auto after = range.second; !connection && after != range.first;) {
            const auto it = std::prev(after);
            // Signed in for another account: kept for that account's requests.
            if (!it->second->serves(transaction->options().connectionAccount)) {
                after = it;
                continue;
            }
            const bool last = it == range.first;
            auto candidate = impl_->takeIdle(it);
            if (candidate->isUsable()) {
                connection = std::move(candidate);
            } else {
                unusable.push_back(std::move(candidate));
            }
            if (last) break;
        }
    }
    for (auto& candidate : unusable) candidate->close();
    if (!connection && !transaction->options().newConnection) {
        // A connection answered early, writing the rest of its request, is
        // free in a moment: the transaction waits for it rather than open
        // another (a caller that sends its next request as soon as it has
        // the answer would otherwise open a connection for each).
        for (const auto& busy : impl_->busy) {
            if (busy->key() == key && busy->canTakeNext(*transaction))
                return busy->takeNext(transaction, std::move(plan));
        }
    }
    if (!connection) {
        connection = std::make_shared<HTTPConnection>(shared_from_this(), impl_->io, key, nextConnectionSerial());
    }
    impl_->addBusy(connection);
    connection->begin(transaction, std::move(plan));
}

void HTTPClientCore::returnToPool(const std::shared_ptr<HTTPConnection>& connection) {
    {
        std::lock_guard lock(impl_->idleMutex);
        impl_->putIdle(connection);
    }
    impl_->removeBusy(*connection);
    connection->startIdleLifetime(kIdleConnectionLifetime);
}

void HTTPClientCore::removeFromPool(const HTTPConnection* connection) {
    std::shared_ptr<HTTPConnection> removed;  // let go after the lock
    {
        std::lock_guard lock(impl_->idleMutex);
        auto range = impl_->idle.equal_range(connection->key());
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.get() == connection) {
                removed = impl_->takeIdle(it);
                break;
            }
        }
    }
    impl_->removeBusy(*connection);
}

void HTTPClientCore::closeIdleConnectionOf(const std::shared_ptr<HTTPConnection>& connection,
                                           std::uint64_t transactionIdentifier) {
    // A connection that has carried a later exchange since is not this
    // transaction's to close: the common case, when the next request took
    // the connection over before the last one's stream was closed, is
    // answered without a look through the pool.
    if (!connection || connection->lastTransaction() != transactionIdentifier) return;
    bool pooled = false;
    {
        std::lock_guard lock(impl_->idleMutex);
        auto range = impl_->idle.equal_range(connection->key());
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == connection) {
                impl_->takeIdle(it);
                pooled = true;
                break;
            }
        }
    }
    if (pooled) connection->close();
}

void HTTPClientCore::closeIdleConnections() {
    auto self = shared_from_this();
    post([self]() {
        std::multimap<std::string, std::shared_ptr<HTTPConnection>> idle;
        {
            std::lock_guard lock(self->impl_->idleMutex);
            idle.swap(self->impl_->idle);
            self->impl_->idleCount = 0;
        }
        for (auto& entry : idle) entry.second->close();
    });
}

std::optional<std::pair<std::uint64_t, TLSPeerTrust>> HTTPClientCore::idleServerTrust(
    const HTTPMessage& request, const HTTPTransactionOptions& options) const {
    if (!request.isSecure() || !options.serverTrustHandler || options.serverTrustJudge == 0 ||
        !options.persistentConnection || options.newConnection)
        return std::nullopt;
    const std::string key = sharingKey(request, request.requestURL().host(), options, options.proxy);
    std::lock_guard lock(impl_->idleMutex);
    auto range = impl_->idle.equal_range(key);
    // The connection dispatch() would take (short of finding it unusable).
    for (auto it = range.second; it != range.first;) {
        const HTTPConnection& candidate = *(--it)->second;
        if (!candidate.serves(options.connectionAccount)) continue;
        const auto& trust = candidate.peerTrust();
        if (!trust || candidate.trustAcceptedBy() == options.serverTrustJudge) return std::nullopt;
        std::pair<std::uint64_t, TLSPeerTrust> found{candidate.serial(), *trust};
        found.second.host = request.requestURL().host();
        found.second.reusedConnection = true;
        return found;
    }
    return std::nullopt;
}

std::size_t HTTPClientCore::idleConnectionCount() const { return impl_->idleCount.load(); }

}  // namespace clipora::platform
