// Fuzz target for the two judges of a host that comes from outside: whether
// a host may go on the wire (HTTPMessage::isSendableHost), and which hosts a
// cookie's Domain attribute may name (HTTPCookie). The oracles are the rules
// as documented, checked independently of how the code reaches them:
//
// - a sendable host holds no byte that could end or split a request line or
//   a header (a control byte, NUL included, a space, bytes above 0x7f) nor
//   one that changes what the URL means ("%", "/", "@", "[", "]", "?", "#",
//   "\"); one holding ':' is an IPv6 literal as a whole, the bytes after a
//   NUL counted; a non-empty name of letters, digits and "-._~!$&'()*+,;="
//   is always sendable;
// - a cookie whose Domain was taken covers only the host that set it and
//   hosts below the same domain: the domain has no empty label, is not an
//   address as the system resolver reads one, and the host is the domain or
//   lies below it; a Domain written with a final dot came from a host
//   written with one; a host the resolver reads as an address gets a
//   host-only cookie.
//
// Input: one byte giving the host's length (taken modulo what follows), the
// host's bytes, then the Domain attribute's bytes.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPMessage.h"
#include "platform/foundation/URL.h"

namespace {

using clipora::platform::HTTPCookie;
using clipora::platform::HTTPMessage;
using clipora::platform::URL;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "host_fuzz: %s\n", what);
        std::abort();
    }
}

bool isAlphanumeric(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isNameByte(unsigned char c) {
    return isAlphanumeric(c) || std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

bool neverInAHost(unsigned char c) {
    return c < 0x20 || c >= 0x7f || c == ' ' || std::string_view("%/@[]?#\\").find(static_cast<char>(c)) != std::string_view::npos;
}

void checkSendable(const std::string& host) {
    const bool sendable = HTTPMessage::isSendableHost(host);
    if (sendable) {
        check(!host.empty(), "an empty host is sendable");
        for (unsigned char c : host) check(!neverInAHost(c), "a sendable host holds a byte no host may hold");
        if (host.find(':') != std::string::npos) {
            unsigned char address[16];
            check(inet_pton(AF_INET6, host.c_str(), address) == 1 && std::string(host.c_str()) == host,
                  "a sendable host with ':' is not one whole IPv6 literal");
        }
    }
    bool name = !host.empty();
    for (unsigned char c : host) name = name && isNameByte(c);
    if (name) check(sendable, "a plain host name is not sendable");
}

std::string lowercase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    return text;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

bool readAsAddress(const std::string& host) {
    in_addr v4;
    unsigned char v6[16];
    return inet_aton(host.c_str(), &v4) != 0 || inet_pton(AF_INET6, host.c_str(), v6) == 1;
}

void checkCookieDomain(const std::string& host, std::string domain) {
    // Only names a URL can carry as its host, written as they are.
    for (unsigned char c : host)
        if (!isAlphanumeric(c) && c != '.' && c != '-') return;
    // The attribute as the parser sees it: up to a ';', trimmed.
    if (auto end = domain.find(';'); end != std::string::npos) domain.resize(end);
    for (unsigned char c : domain)
        if (c == '\r' || c == '\n' || c == '\0') return;
    auto url = URL::fromString("http://" + host + "/");
    if (!url || url->host() != host) return;
    const std::string written = lowercase(trimmed(domain));
    auto cookie = HTTPCookie::cookieFromSetCookieValue("a=1; Domain=" + domain, *url);
    if (!cookie) return;
    std::string lowerHost = lowercase(host);
    const bool hostDot = !lowerHost.empty() && lowerHost.back() == '.';
    if (written.size() > 1 && written.back() == '.' && written != ".")
        check(hostDot, "a Domain with a final dot was taken from a host without one");
    std::string bareHost = hostDot ? lowerHost.substr(0, lowerHost.size() - 1) : lowerHost;
    if (cookie->isHostOnly()) {
        check(cookie->domain() == lowerHost || cookie->domain() == bareHost, "a host-only cookie names another host");
        return;
    }
    check(!readAsAddress(bareHost), "an address got a cookie for a domain");
    const std::string bare = cookie->domain().substr(1);
    check(cookie->domain().front() == '.' && !bare.empty(), "a domain cookie without its domain");
    check(bare.front() != '.' && bare.back() != '.' && bare.find("..") == std::string::npos,
          "a cookie's domain has an empty label");
    check(!readAsAddress(bare), "a cookie's domain is an address");
    check(bareHost == bare || (bareHost.size() > bare.size() && bareHost.ends_with("." + bare)),
          "a cookie's domain does not cover the host that set it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::size_t length = size > 1 ? data[0] % size : 0;
    const std::string host(reinterpret_cast<const char*>(data + 1), std::min(length, size - 1));
    const std::string domain(reinterpret_cast<const char*>(data + 1 + host.size()), size - 1 - host.size());
    checkSendable(host);
    checkSendable(domain);
    checkCookieDomain(host, domain);
    return 0;
}
