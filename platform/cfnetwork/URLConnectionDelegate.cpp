/*
 * Supplies the fallback behaviour of every connection-delegate callback, so a subclass overrides
 * only what it needs. Callbacks that return a value hand back their input or null. Notification
 * callbacks do nothing. The authentication entry point sends each challenge either to
 * connectionDidReceiveAuthenticationChallenge or to the sender's default handling, based on a
 * check of the protection space that subclasses can also override.
 */
#include "platform/cfnetwork/URLConnectionDelegate.h"

namespace clipora::platform {

// Defined out of line, which makes this file the home of the class's virtual table.
URLConnectionDelegate::~URLConnectionDelegate() = default;

std::shared_ptr<URLRequest> URLConnectionDelegate::connectionWillSendRequestRedirectResponse(
    const std::shared_ptr<URLConnection>&, const std::shared_ptr<URLRequest>& request,
    const std::shared_ptr<HTTPURLResponse>&) {
    // Passing the request through untouched means every redirect is followed to the target the
    // connection built.
    return request;
}

std::shared_ptr<InputStream> URLConnectionDelegate::connectionNeedNewBodyStream(const std::shared_ptr<URLConnection>&,
                                                                                const std::shared_ptr<URLRequest>&) {
    // Null means no replacement stream exists, so a load that must resend an already read body
    // stream cannot continue.
    return nullptr;
}

void URLConnectionDelegate::connectionWillSendRequestForAuthenticationChallenge(
    const std::shared_ptr<URLConnection>& connection, const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
    // The space is taken from the challenge itself. An override of
    // connectionCanAuthenticateAgainstProtectionSpace therefore decides for every challenge routed
    // here, and a "no" skips connectionDidReceiveAuthenticationChallenge entirely.
    if (connectionCanAuthenticateAgainstProtectionSpace(connection, challenge->protectionSpace()))
        connectionDidReceiveAuthenticationChallenge(connection, challenge);
    else
        challenge->sender()->performDefaultHandlingForAuthenticationChallenge(challenge);
}

bool URLConnectionDelegate::connectionCanAuthenticateAgainstProtectionSpace(const std::shared_ptr<URLConnection>&,
                                                                            const URLProtectionSpace& space) {
    // Only the authentication method counts: host, port and realm never change the answer, so
    // every non-password method goes to default handling.
    return URLProtectionSpace::isPasswordMethod(space.authenticationMethod());
}

void URLConnectionDelegate::connectionDidReceiveAuthenticationChallenge(
    const std::shared_ptr<URLConnection>&, const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
    challenge->sender()->performDefaultHandlingForAuthenticationChallenge(challenge);
}

std::optional<URLCredential> URLConnectionDelegate::connectionCredentialForProtectionSpace(
    const std::shared_ptr<URLConnection>&, const URLProtectionSpace&,
    const std::optional<URLCredential>& proposedCredential) {
    // Returning the proposal keeps this answer consistent with the default challenge path, which
    // also ends in default handling.
    return proposedCredential;
}

// The notifications below have empty bodies, so progress, response heads and body data are dropped
// unless a subclass overrides them.
void URLConnectionDelegate::connectionDidCancelAuthenticationChallenge(
    const std::shared_ptr<URLConnection>&, const std::shared_ptr<URLAuthenticationChallenge>&) {}

void URLConnectionDelegate::connectionDidSendBodyDataTotalBytesWrittenTotalBytesExpectedToWrite(
    const std::shared_ptr<URLConnection>&, std::int64_t, std::int64_t, std::int64_t) {}

void URLConnectionDelegate::connectionDidReceiveResponse(const std::shared_ptr<URLConnection>&,
                                                         const std::shared_ptr<HTTPURLResponse>&) {}

void URLConnectionDelegate::connectionDidReceiveData(const std::shared_ptr<URLConnection>&, const Data&) {}

std::shared_ptr<CachedURLResponse> URLConnectionDelegate::connectionWillCacheResponse(
    const std::shared_ptr<URLConnection>&, const std::shared_ptr<CachedURLResponse>& cachedResponse) {
    return cachedResponse;
}

void URLConnectionDelegate::connectionDidFinishLoading(const std::shared_ptr<URLConnection>&) {}

void URLConnectionDelegate::connectionDidFailWithError(const std::shared_ptr<URLConnection>&, const Error&) {}

}  // namespace clipora::platform
