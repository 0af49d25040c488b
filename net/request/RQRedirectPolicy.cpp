/*
 * Decides how a redirect is followed: target() picks the new URL from the status and "Location",
 * keepsMethod() says whether method and body survive, and the header helpers strip what must not
 * go to another origin or leave TLS. Each function is static and reads only its arguments, so the
 * redirect step may call them in any order.
 */
#include "net/request/RQRedirectPolicy.h"

#include "platform/foundation/Text.h"

namespace clipora {

using platform::Text;
using platform::URL;

// Only the five redirect statuses with a "Location" qualify; a 300 or 304, or any of the five
// without the header, yields none.
std::optional<URL> RQRedirectPolicy::target(int status, const std::optional<std::string>& location, const URL& base) {
    if (!location || (status != 301 && status != 302 && status != 303 && status != 307 && status != 308))
        return std::nullopt;
    auto resolved = URL::fromString(*location, base);
    // A relative "Location" such as "/next" resolves against `base`; a result with no authority
    // part is refused, and the accepted one is parsed again from its absolute string.
    if (!resolved || !resolved->hasAuthority()) return std::nullopt;
    return URL::fromString(resolved->absoluteString());
}

// Examples: 307 gives true; 302 gives true with the RFC 2616 behaviour and false without it; 303
// gives false either way.
bool RQRedirectPolicy::keepsMethod(int status, bool rfc2616Behaviour) {
    // 308 is the permanent 307: neither lets the method change.
    return status == 307 || status == 308 || (rfc2616Behaviour && status != 303);
}

platform::HTTPHeaders RQRedirectPolicy::headersKeptWhenBecomingGET(const platform::HTTPHeaders& headers) {
    platform::HTTPHeaders kept;
    if (auto agent = headers.value("User-Agent")) kept.set("User-Agent", *agent);
    if (auto accept = headers.value("Accept")) kept.set("Accept", *accept);
    return kept;
}

namespace {

constexpr const char* kCredentialHeaders[] = {"Authorization", "X-Auth-User", "X-Auth-Key", "X-Auth-Token"};

}  // namespace

void RQRedirectPolicy::removeOriginBoundHeaders(platform::HTTPHeaders& headers) {
    for (const char* name : kCredentialHeaders) headers.remove(name);
    headers.remove("Cookie");
    // A caller's "Host" names the old origin's authority; the new one's is
    // written from its URL when the request is sent.
    headers.remove("Host");
}

bool RQRedirectPolicy::carriesCredentials(const platform::HTTPHeaders& headers) {
    for (const char* name : kCredentialHeaders)
        if (headers.contains(name)) return true;
    return false;
}

bool RQRedirectPolicy::leavesTLS(const std::optional<URL>& from, const std::optional<URL>& to) {
    return from && to && Text::equalsCaseInsensitive(from->scheme(), "https") &&
           Text::equalsCaseInsensitive(to->scheme(), "http");
}

bool RQRedirectPolicy::sameOrigin(const std::optional<URL>& a, const std::optional<URL>& b) {
    return sameOrigin(a ? &*a : nullptr, b ? &*b : nullptr);
}

// One or two nulls count as the same origin; the pointer comparison skips isSameOrigin when both
// name one object.
bool RQRedirectPolicy::sameOrigin(const URL* a, const URL* b) { return !a || !b || a == b || a->isSameOrigin(*b); }

}  // namespace clipora
