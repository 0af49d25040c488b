/*
 * Builds HTTP/1.x request and response heads and derives the wire forms a sender needs from them.
 * createRequest() refuses a method, version, scheme or host that could not go on the wire. The
 * constructor is private, so every message comes from createRequest() or createResponse() behind a
 * shared pointer. Method, URL, version and request flag are fixed at creation, while headers and
 * body are guarded by mutex_, which copy() and each accessor take.
 */
#include "platform/cfnetwork/HTTPMessage.h"

#include <arpa/inet.h>

#include <algorithm>

namespace clipora::platform {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return HTTPHeaders::equalNames(a, b); }

}  // namespace

HTTPMessage::HTTPMessage(bool request, std::string method, std::optional<URL> url, std::string version)
    : request_(request), method_(std::move(method)), url_(std::move(url)), version_(std::move(version)) {}

std::shared_ptr<HTTPMessage> HTTPMessage::createRequest(std::string_view method, const URL& url,
                                                        std::string_view version) {
    // A method must be a token: "GET" passes, "GET /" fails on the space.
    if (!HTTPHeaders::isValidName(method)) return nullptr;  // a method is a token, like a field name
    // Compared byte for byte, so "http/1.1" is refused.
    if (version != kVersion10 && version != kVersion11) return nullptr;
    if (!equalsIgnoringCase(url.scheme(), "http") && !equalsIgnoringCase(url.scheme(), "https")) return nullptr;
    if (!isSendableHost(url.host())) return nullptr;
    return std::shared_ptr<HTTPMessage>(new HTTPMessage(true, std::string(method), url, std::string(version)));
}

bool HTTPMessage::isSendableHost(std::string_view host) {
    if (host.empty()) return false;
    const auto isAlphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (host.find(':') != std::string_view::npos) {
        // Every byte is judged before the literal is parsed: the parse reads
        // a C string and would stop at a NUL, passing "::1" and whatever
        // follows it (a CR LF and a header line) as that literal.
        const bool literalBytes =
            std::all_of(host.begin(), host.end(), [&](char c) { return isAlphanumeric(c) || c == ':' || c == '.'; });
        // For example, "::1\r\nX: y" fails here on the CR, before inet_pton sees it.
        if (!literalBytes) return false;
        in6_addr address;
        // inet_pton answers 1 only for a well-formed address, so a host like "1::2::3", whose
        // bytes passed the check, is still refused.
        return ::inet_pton(AF_INET6, std::string(host).c_str(), &address) == 1;
    }
    static constexpr std::string_view kAllowedPunctuation = "-._~!$&'()*+,;=";
    return std::all_of(host.begin(), host.end(), [&](char c) {
        return isAlphanumeric(c) || kAllowedPunctuation.find(c) != std::string_view::npos;
    });
}

std::shared_ptr<HTTPMessage> HTTPMessage::createResponse(int statusCode, std::string statusLine, std::string version,
                                                         HTTPHeaders headers) {
    // statusCode_, statusLine_ and headers_ are filled before the pointer leaves this function, so
    // no lock is taken.
    auto message = std::shared_ptr<HTTPMessage>(new HTTPMessage(false, {}, std::nullopt, std::move(version)));
    message->statusCode_ = statusCode;
    message->statusLine_ = std::move(statusLine);
    message->headers_ = std::move(headers);
    return message;
}

std::shared_ptr<HTTPMessage> HTTPMessage::copy() const {
    // Members fixed at creation and the status, which is written only in createResponse(), are
    // read without the lock; headers and body are copied under it.
    auto message = std::shared_ptr<HTTPMessage>(new HTTPMessage(request_, method_, url_, version_));
    message->statusCode_ = statusCode_;
    message->statusLine_ = statusLine_;
    std::lock_guard lock(mutex_);
    message->headers_ = headers_;
    message->body_ = body_;
    return message;
}

bool HTTPMessage::setHeaderFieldValue(std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    return headers_.set(name, value);
}

bool HTTPMessage::addHeaderFieldValue(std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    return headers_.add(name, value);
}

bool HTTPMessage::removeHeaderField(std::string_view name) {
    std::lock_guard lock(mutex_);
    return headers_.remove(name);
}

std::optional<std::string> HTTPMessage::headerFieldValue(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return headers_.value(name);
}

std::vector<std::string> HTTPMessage::headerFieldValues(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return headers_.values(name);
}

HTTPHeaders HTTPMessage::allHeaderFields() const {
    std::lock_guard lock(mutex_);
    return headers_;
}

// A response has no URL and answers about:blank.
URL HTTPMessage::requestURL() const { return url_ ? *url_ : *URL::fromString("about:blank"); }

void HTTPMessage::setBody(Data body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
}

Data HTTPMessage::body() const {
    std::lock_guard lock(mutex_);
    return body_;
}

bool HTTPMessage::isSecure() const { return url_ && equalsIgnoringCase(url_->scheme(), "https"); }

// effectivePort() gives the scheme's default when the URL names no port; a message without a URL
// answers 80.
std::uint16_t HTTPMessage::port() const { return static_cast<std::uint16_t>(url_ ? url_->effectivePort() : 80); }

std::string HTTPMessage::requestTarget(bool absoluteForm) const {
    if (!url_) return {};
    std::string target = url_->percentEncodedPath();
    if (target.empty()) target = "/";
    if (url_->query()) target += "?" + *url_->query();
    if (!absoluteForm) return target;
    std::string scheme = url_->scheme();
    // Only ASCII is lower-cased, so "HTTP" becomes "http".
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); });
    return scheme + "://" + hostFieldValue() + target;
}

std::string HTTPMessage::hostFieldValue() const {
    if (!url_) return {};
    std::string host = url_->host();
    // An IPv6 host goes in brackets: host "::1" with port 8080 gives "[::1]:8080". Only a port the
    // URL names is added.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    if (url_->port()) host += ":" + std::to_string(*url_->port());
    return host;
}

}  // namespace clipora::platform
