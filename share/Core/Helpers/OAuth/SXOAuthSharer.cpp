/*
 * Runs a sharer's three-step OAuth 1.0 sign-in. tokenRequest() fetches a request token.
 * tokenAuthorize() opens the service's page in an SXOAuthView, and that view's callback saves the
 * returned query and calls tokenAccess(), whose reply is stored as the access token before the
 * pending action runs and success is reported. Every stage's failure goes through alertAndFail(),
 * which ends the attempt with authDidFinish(false). State shared across the steps: consumer_,
 * requestToken_, authorizeResponseQueryVars_ and accessToken_. refreshToken() reruns the access
 * step signed with the stored access token.
 */
#include "share/Core/Helpers/OAuth/SXOAuthSharer.h"

#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "share/Core/Helpers/OAuth/OAAsynchronousDataFetcher.h"
#include "share/Core/Helpers/OAuth/OAMutableURLRequest.h"
#include "share/Core/Helpers/OAuth/OAURLEncoding.h"
#include "share/Core/SX.h"
#include "share/UI/SXActivityIndicator.h"
#include "share/UI/SXOAuthView.h"

namespace clipora {

// Checking also loads a token saved earlier, and resets consumer_ from the current keys.
bool SXOAuthSharer::isAuthorized() { return restoreAccessToken(); }

void SXOAuthSharer::promptAuthorization() { tokenRequest(); }

std::shared_ptr<OAMutableURLRequest> SXOAuthSharer::signedRequest(const platform::URL& url,
                                                                  const std::optional<OAToken>& token) const {
    // Each request is a POST signed by consumer_ (or one built from the keys), with no realm. A
    // null signatureProvider_ gives HMAC-SHA1.
    auto request = std::make_shared<OAMutableURLRequest>(url, consumer_.value_or(OAConsumer(consumerKey_, secretKey_)),
                                                         token, std::nullopt, signatureProvider_);
    request->setHTTPMethod("POST");
    return request;
}

void SXOAuthSharer::fetch(const std::shared_ptr<OAMutableURLRequest>& request, bool access) {
    // The callbacks hold only a weak reference, so a reply that arrives after the sharer is gone
    // is dropped. `access` sends it to the access or the request handlers.
    std::weak_ptr<SXOAuthSharer> weak = std::static_pointer_cast<SXOAuthSharer>(self());
    auto fetcher = OAAsynchronousDataFetcher::asynchronousFetcherWithRequestDelegateDidFinishSelectorDidFailSelector(
        request, weak,
        [weak, access](const OAServiceTicket& ticket, const platform::Data& data) {
            auto s = weak.lock();
            if (!s) return;
            if (access) {
                s->tokenAccessTicketDidFinishWithData(ticket, data);
            } else {
                s->tokenRequestTicketDidFinishWithData(ticket, data);
            }
        },
        [weak, access](const OAServiceTicket& ticket, const std::optional<platform::Error>& error) {
            auto s = weak.lock();
            if (!s) return;
            if (access) {
                s->tokenAccessTicketDidFailWithError(ticket, error);
            } else {
                s->tokenRequestTicketDidFailWithError(ticket, error);
            }
        });
    fetcher->start();
}

void SXOAuthSharer::tokenRequest() {
    // Holds the sharer alive to the end of this call, even if the steps below drop the other
    // references.
    auto keep = self();
    SXActivityIndicator::currentIndicator()->displayActivity(localizedShareString("Connecting..."));
    consumer_ = OAConsumer(consumerKey_, secretKey_);
    if (!requestURL_) {
        // With no request URL the attempt fails at once, with an empty ticket and no error, so the
        // fallback text is shown.
        tokenRequestTicketDidFailWithError(OAServiceTicket(nullptr, nullptr, std::nullopt, false), std::nullopt);
        return;
    }
    auto request = signedRequest(*requestURL_, std::nullopt);
    // The temporary credentials name where the service sends the user back
    // ("oob": no callback, the verifier is shown to the user).
    request->setOAuthParameterNameWithValue("oauth_callback",
                                            authorizeCallbackURL_ ? authorizeCallbackURL_->absoluteString() : "oob");
    // The subclass may still alter the request after the callback is set and before it is fetched.
    tokenRequestModifyRequest(request);
    fetch(request, false);
}

void SXOAuthSharer::tokenRequestTicketDidFinishWithData(const OAServiceTicket& ticket, const platform::Data& data) {
    auto keep = self();
    SXActivityIndicator::currentIndicator()->hide();
    // A reply without a token is no request token: the service's page
    // would only be opened for nothing.
    auto token =
        ticket.didSucceed() ? OAToken::fromHTTPResponseBody(std::string(data.begin(), data.end())) : std::nullopt;
    if (token) {
        requestToken_ = std::move(token);
        tokenAuthorize();
    } else {
        tokenRequestTicketDidFailWithError(
            ticket, SX::error("There was a problem requesting authorization from %@", sharerTitle()));
    }
}

void SXOAuthSharer::tokenAccessModifyRequest(const std::shared_ptr<OAMutableURLRequest>& request) {
    // The verifier the authorization came back with proves the user's
    // consent: the token request must carry it.
    if (!authorizeResponseQueryVars_) return;
    if (auto verifier = authorizeResponseQueryVars_->find("oauth_verifier");
        verifier != authorizeResponseQueryVars_->end()) {
        request->setOAuthParameterNameWithValue("oauth_verifier", verifier->second);
    }
}

void SXOAuthSharer::alertAndFail(const char* title, const std::optional<platform::Error>& error, const char* fallback) {
    auto keep = self();
    SXActivityIndicator::currentIndicator()->hide();
    showAlert(localizedShareString(title), error ? error->localizedDescription() : localizedShareString(fallback));
    // The login attempt is over: listeners and the sharer's own reference
    // must hear of it.
    authDidFinish(false);
}

void SXOAuthSharer::tokenRequestTicketDidFailWithError(const OAServiceTicket&,
                                                       const std::optional<platform::Error>& error) {
    alertAndFail("Request Error", error, "There was an error while sharing");
}

void SXOAuthSharer::tokenAuthorize() {
    if (!authorizeURL_ || !requestToken_) {
        alertAndFail("Authorize Error", std::nullopt, "There was an error while authorizing");
        return;
    }
    auto address =
        authorizeURL_->absoluteString() + "?oauth_token=" + OAURLEncoding::URLEncodedString(requestToken_->key());
    auto url = platform::URL::fromString(address);
    if (!url) {
        alertAndFail("Authorize Error", std::nullopt, "There was an error while authorizing");
        return;
    }
    // The sharer is the view's delegate: the outcome returns through
    // tokenAuthorizeViewDidFinishWithSuccessQueryParamsError() or tokenAuthorizeCancelledView().
    auto view = SXOAuthView::initWithURLDelegate(*url, sharedAs<SXOAuthViewDelegate>());
    SX::currentHelper()->showViewController(view, self());
}

void SXOAuthSharer::tokenAuthorizeViewDidFinishWithSuccessQueryParamsError(
    const std::shared_ptr<SXOAuthView>&, bool success, const std::optional<QueryParams>& queryParams,
    const std::optional<platform::Error>& error) {
    auto keep = self();
    SX::currentHelper()->hideCurrentViewControllerAnimated(true);
    // A callback query naming "oauth_problem" fails even when the view reported success.
    if (!success || (queryParams && queryParams->contains("oauth_problem"))) {
        alertAndFail("Authorize Error", error, "There was an error while authorizing");
        return;
    }
    // Kept for tokenAccessModifyRequest(), which reads the verifier from it.
    authorizeResponseQueryVars_ = queryParams;
    // Success is reported once the access token is stored, not here: a
    // listener that acts on it must find the token.
    tokenAccess(false);
}

void SXOAuthSharer::tokenAuthorizeCancelledView(const std::shared_ptr<SXOAuthView>&) {
    auto keep = self();
    SX::currentHelper()->hideCurrentViewControllerAnimated(true);
    authDidFinish(false);
}

void SXOAuthSharer::tokenAccess(bool refresh) {
    auto keep = self();
    // A refresh shows no activity text, but a reply still hides the indicator.
    if (!refresh) SXActivityIndicator::currentIndicator()->displayActivity(localizedShareString("Authenticating..."));
    if (!consumer_) consumer_ = OAConsumer(consumerKey_, secretKey_);
    if (!accessURL_) {
        tokenAccessTicketDidFailWithError(OAServiceTicket(nullptr, nullptr, std::nullopt, false), std::nullopt);
        return;
    }
    // A refresh signs with the stored access token; the first sign-in uses the request token from
    // the authorize step.
    auto request = tokenAccessRequest(*accessURL_, refresh ? accessToken_ : requestToken_);
    tokenAccessModifyRequest(request);
    fetch(request, true);
}

void SXOAuthSharer::tokenAccessTicketDidFinishWithData(const OAServiceTicket& ticket, const platform::Data& data) {
    auto keep = self();
    SXActivityIndicator::currentIndicator()->hide();
    // Only a reply that names the token and its secret signs in; anything
    // else stores nothing.
    auto token =
        ticket.didSucceed() ? OAToken::fromHTTPResponseBody(std::string(data.begin(), data.end())) : std::nullopt;
    if (!token) {
        tokenAccessTicketDidFailWithError(ticket,
                                          SX::error("There was a problem requesting access from %@", sharerTitle()));
        return;
    }
    accessToken_ = std::move(token);
    // Storing comes before the pending action and the success report, so both find the token
    // saved.
    storeAccessToken();
    tryPendingAction();
    authDidFinish(true);
}

void SXOAuthSharer::tokenAccessTicketDidFailWithError(const OAServiceTicket&,
                                                      const std::optional<platform::Error>& error) {
    alertAndFail("Access Error", error, "There was an error while sharing");
}

void SXOAuthSharer::storeAccessToken() {
    if (!accessToken_) return;
    SX::setAuthValueForKeyForSharer(accessToken_->key(), "accessKey", sharerId());
    SX::setAuthValueForKeyForSharer(accessToken_->secret(), "accessSecret", sharerId());
    // An empty session handle is treated as none.
    if (accessToken_->sessionHandle() && !accessToken_->sessionHandle()->empty()) {
        SX::setAuthValueForKeyForSharer(accessToken_->sessionHandle(), "sessionHandle", sharerId());
    } else {
        // A handle of an earlier token must not ride along with this one.
        SX::removeAuthValueForKeyForSharer("sessionHandle", sharerId());
    }
}

bool SXOAuthSharer::restoreAccessToken() {
    consumer_ = OAConsumer(consumerKey_, secretKey_);
    // A token already in memory wins over the stored one.
    if (accessToken_) return true;
    auto key = SX::getAuthValueForKeyForSharer("accessKey", sharerId());
    auto secret = SX::getAuthValueForKeyForSharer("accessSecret", sharerId());
    // Key and secret are both needed; a missing session handle just stays empty.
    if (!key || !secret) return false;
    OAToken token(*key, *secret);
    token.setSessionHandle(SX::getAuthValueForKeyForSharer("sessionHandle", sharerId()));
    accessToken_ = std::move(token);
    return true;
}

void SXOAuthSharer::refreshToken() {
    // Marked as a resend, so that once the new token is stored, tryPendingAction() resumes
    // sending.
    setPendingAction(PendingActionResend);
    tokenAccess(true);
}

void SXOAuthSharer::tryPendingAction() {
    if (pendingAction() == PendingActionResend) {
        resumeSending();
        tryToSend();
    } else {
        SXSharer::tryPendingAction();
    }
}

void SXOAuthSharer::deleteStoredAccessToken() {
    for (const char* key : {"accessKey", "accessSecret", "sessionHandle"})
        SX::removeAuthValueForKeyForSharer(key, sharerId());
}

void SXOAuthSharer::logout() {
    deleteStoredAccessToken();
    accessToken_.reset();
    // Cookies of the authorize page's site are deleted, so the next sign-in starts without the old
    // session.
    if (!authorizeURL_) return;
    auto storage = platform::HTTPCookieStorage::sharedHTTPCookieStorage();
    for (const auto& cookie : storage->cookiesForURL(*authorizeURL_)) storage->deleteCookie(*cookie);
}

}  // namespace clipora
