/*
 * Gathers what one URL connection delivers: the response head, a body capped at maxBodyLength_, an
 * error and the done_ flag. The connection drives these callbacks. Once done_ is set, a later
 * response, data or failure changes nothing, so the first outcome stands, including one set from
 * outside through failWithError. With a cap of 0 the connection is cancelled as soon as the head
 * arrives.
 */
#include "analytics/TallyConnectionDelegate.h"

#include <algorithm>

#include "analytics/TallyUtil.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/foundation/Text.h"
#include "platform/cfnetwork/HTTPURLResponse.h"
#include "platform/cfnetwork/URLAuthenticationChallenge.h"
#include "platform/cfnetwork/URLAuthenticationChallengeSender.h"

namespace clipora {

using namespace platform;

// Returns the proposed request unchanged, so every redirect is followed.
std::shared_ptr<URLRequest> TallyConnectionDelegate::connectionWillSendRequestRedirectResponse(
    const std::shared_ptr<URLConnection>&, const std::shared_ptr<URLRequest>& request,
    const std::shared_ptr<HTTPURLResponse>&) {
    return request;
}

void TallyConnectionDelegate::connectionDidReceiveAuthenticationChallenge(
    const std::shared_ptr<URLConnection>&, const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
    // With no sender there is nobody to answer, so the challenge is left alone. Otherwise the
    // proposed credential is used when there is one, and the request goes on without credentials
    // when there is none.
    if (!challenge->sender()) return;
    if (challenge->proposedCredential())
        challenge->sender()->useCredentialForAuthenticationChallenge(*challenge->proposedCredential(), challenge);
    else
        challenge->sender()->continueWithoutCredentialForAuthenticationChallenge(challenge);
}

void TallyConnectionDelegate::connectionDidCancelAuthenticationChallenge(
    const std::shared_ptr<URLConnection>&, const std::shared_ptr<URLAuthenticationChallenge>&) {
    // Ends the exchange without recording an error.
    done_ = true;
}

void TallyConnectionDelegate::connectionDidReceiveResponse(const std::shared_ptr<URLConnection>& connection,
                                                           const std::shared_ptr<HTTPURLResponse>& response) {
    TallyUtil::debugLog("TallyAnalytics: HTTP connection delegate received response[%d]", response->statusCode());
    if (done_) return;
    response_ = response;
    // A later response starts a fresh body: bytes that came with an earlier one are dropped.
    body_.clear();
    if (maxBodyLength_ == 0) {
        // The status is the whole answer: the body is not even read.
        if (connection) connection->cancel();
        done_ = true;
    }
}

void TallyConnectionDelegate::connectionDidReceiveData(const std::shared_ptr<URLConnection>& connection,
                                                       const Data& data) {
    if (done_) return;
    // The room left is the cap minus what is held, floored at 0 so the unsigned subtraction cannot
    // wrap. Example: with a cap of 1024, 1000 bytes held and 30 arriving, the room is 24, so the
    // exchange fails.
    if (data.size() > maxBodyLength_ - std::min(body_.size(), maxBodyLength_)) {
        // A broken or hostile peer must not fill the memory.
        if (connection) connection->cancel();
        body_ = Data();
        error_ = Error::withDescription("TallyAnalytics", 2,
                                        Text::format("The reply is longer than %llu bytes",
                                                     static_cast<unsigned long long>(maxBodyLength_)));
        done_ = true;
        return;
    }
    body_.insert(body_.end(), data.begin(), data.end());
}

std::shared_ptr<CachedURLResponse> TallyConnectionDelegate::connectionWillCacheResponse(
    const std::shared_ptr<URLConnection>&, const std::shared_ptr<CachedURLResponse>&) {
    // Returning null keeps the reply out of the URL cache.
    return nullptr;
}

void TallyConnectionDelegate::connectionDidFinishLoading(const std::shared_ptr<URLConnection>&) { done_ = true; }

void TallyConnectionDelegate::connectionDidFailWithError(const std::shared_ptr<URLConnection>&, const Error& error) {
    // An exchange this side ended keeps its own outcome.
    if (done_) return;
    error_ = error;
    done_ = true;
}

void TallyConnectionDelegate::failWithError(const Error& error) {
    if (done_) return;
    error_ = error;
    done_ = true;
}

}  // namespace clipora
