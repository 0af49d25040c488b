/*
 * Checks Instapaper credentials by posting them to its authenticate endpoint, and adds each link
 * by posting its URL together with the stored username and password. No session is kept: every add
 * carries the credentials again, and replies are judged by HTTP status, where 403 means the
 * credentials were refused.
 */
#include "share/Sharers/SXInstapaper.h"

#include "share/Core/SX.h"
#include "share/UI/SXFormController.h"

namespace clipora {

namespace {

// Shared by a failed login and by a failed add, both on status 403.
constexpr const char* kRefused = "Sorry, Instapaper did not accept your credentials. Please try again.";

}  // namespace

std::optional<std::string> SXInstapaper::authorizationFormCaption() const {
    return localizedShareFormat("Create a free account at %@", "Instapaper.com");
}

void SXInstapaper::authorizationFormValidate(const std::shared_ptr<SXFormController>& form) {
    beginLogin(form);
    auto values = form->formValues();
    auto body =
        "username=" + encodeCredential(values["username"]) + "&password=" + encodeCredential(values["password"]);
    // authFinished only turns the reply's status into endLogin's result.
    startRequest(serviceURL(kBaseURLKey, kDefaultBaseURL, "/api/authenticate"), body, "POST",
                 &SXInstapaper::authFinished);
}

void SXInstapaper::authFinished(const std::shared_ptr<SXRequest>& request) {
    // endLogin uses the message only on failure; 403 picks the refusal text and any other failure
    // picks the generic one.
    endLogin(request->success(),
             localizedShareString(
                 statusOf(request) == 403 ? kRefused : "Sorry, Instapaper encountered an error. Please try again."));
}

bool SXInstapaper::send() {
    if (!validateItem()) return false;
    // Missing credentials become empty strings through credential().
    auto body = "url=" + encodeURLString(item()->URL()) + "&username=" + encodeCredential(credential("username")) +
                "&password=" + encodeCredential(credential("password"));
    sendDidStart();
    startRequest(serviceURL(kBaseURLKey, kDefaultBaseURL, "/api/add"), body, "POST", &SXInstapaper::sendFinished);
    return true;
}

void SXInstapaper::sendFinished(const std::shared_ptr<SXRequest>& request) {
    auto keep = self();
    if (request->success()) {
        sendDidFinish();
    } else if (statusOf(request) == 403) {
        // Refused credentials ask for a new login (true).
        sendDidFailWithErrorShouldRelogin(SX::error(kRefused), true);
    } else if (statusOf(request) == 500) {
        // A 500 gets its own text; other failures keep the request's error with the fallback text.
        sendDidFailWithError(SX::error("The service encountered an error. Please try again later."));
    } else {
        sendDidFailWithError(SX::errorAfter(request->error(), "There was a problem saving to Instapaper."));
    }
}

}  // namespace clipora
