/*
 * Logs in to the reader service by posting the email and password, reads the reply's key=value
 * lines into session_, and sends the session back as cookies plus an Authorization header on later
 * calls. A link share first fetches an edit token with that session, then posts the item as a
 * note. sendAfterLogin_ marks a send that began before any session existed, so that authFinished
 * resumes it rather than ending a plain login. The "Public" switch is stored per sharer id, so an
 * auto-share reuses the last choice made in the form.
 */
#include "share/Sharers/SXGoogleReader.h"

#include <cmath>

#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "share/Core/SX.h"
#include "share/Core/SXConfiguration.h"
#include "share/UI/SXActivityIndicator.h"
#include "share/UI/SXFormController.h"
#include "share/UI/SXFormFieldSettings.h"

namespace clipora {

using platform::Text;

namespace {

// Seconds added to the current time to give every session cookie's expiry in signRequest.
constexpr double kCookieLifetime = 1600000000;

// User-defaults key per sharer: an id "X" gives "X_isPublic". shareFormSave writes it and
// sendWithToken reads it for auto-shares.
std::string isPublicKey(const std::string& sharerId) { return Text::format("%@_isPublic", sharerId); }

}  // namespace

std::vector<std::shared_ptr<SXFormFieldSettings>> SXGoogleReader::authorizationFormFields() const {
    using F = SXFormFieldSettings;
    return {
        F::labelKeyTypeStart(localizedShareString("Email"), "email", F::SXFormFieldTypeTextNoCorrect, std::nullopt),
        F::labelKeyTypeStart(localizedShareString("Password"), "password", F::SXFormFieldTypePassword, std::nullopt)};
}

std::optional<std::string> SXGoogleReader::authorizationFormCaption() const {
    return localizedShareFormat("Create a free account at %@", "http://www.google.com/reader");
}

void SXGoogleReader::authorizationFormValidate(const std::shared_ptr<SXFormController>& form) {
    // The indicator and the pending form are set before the request, so endLogin still finds the
    // form when authFinished runs.
    beginLogin(form);
    auto values = form->formValues();
    getSessionPassword(values["email"], values["password"]);
}

// Used by the login form and by send when there is no session; both replies reach authFinished,
// which tells them apart by sendAfterLogin_.
void SXGoogleReader::getSessionPassword(const std::string& email, const std::string& password) {
    auto source = Text::format("ShareCore-%@-%@", SXConfiguration::stringValue("appName"), "0.2.1");
    auto body = "service=reader&source=" + encodeQueryValue(source) + "&Email=" + encodeCredential(email) +
                "&Passwd=" + encodeCredential(password) + "&accountType=GOOGLE";
    startRequest(serviceURL(kAccountsURLKey, kDefaultBaseURL, "/accounts/ClientLogin"), body, "POST",
                 &SXGoogleReader::authFinished);
}

void SXGoogleReader::authFinished(const std::shared_ptr<SXRequest>& request) {
    // Holds the sharer alive while the callbacks below may end the share.
    auto keep = self();
    // A waiting send keeps the indicator up because the share goes on after the login.
    if (!sendAfterLogin_) SXActivityIndicator::currentIndicator()->hide();
    // Starts empty so values from an earlier session never mix with this reply.
    session_.clear();
    // Lines end in LF or CR LF; no line end belongs to a value.
    for (auto line : Text::split(request->getResult(), "\n")) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto pair = Text::split(line, "=");
        // Only lines that split into exactly two parts are stored, so blank lines and lines
        // without "=" are dropped.
        if (pair.size() == 2) session_[pair[0]] = pair[1];
    }
    // An empty "Auth=" is no session: every call would go unauthorised.
    auto auth = session_.find("Auth");
    if (request->success() && auth != session_.end() && !auth->second.empty()) {
        if (sendAfterLogin_) {
            // The send that waited for this login goes on.
            resumeSending();
            // If the resumed send cannot start, the share is failed so it still ends.
            if (!tryToSend()) sendDidFailWithError(SX::error("There was an error while sharing"));
            authDidFinish(true);
        } else {
            endLogin(true, {});
        }
        return;
    }
    std::string message;
    // No "Error" key gives the generic text, "BadAuthentication" gives the wrong-password text,
    // and any other code is shown as it stands.
    if (auto error = session_.find("Error"); error == session_.end()) {
        message = localizedShareString("There was an error logging into Google Reader");
    } else if (error->second == "BadAuthentication") {
        message = localizedShareString("Incorrect username and password");
    } else {
        message = error->second;
    }
    // A reply with an empty "Auth=" would otherwise leave the key in place, and send's
    // contains("Auth") check would then pass with no usable session.
    session_.clear();
    if (!sendAfterLogin_) {
        endLogin(false, message);
        return;
    }
    // A send was waiting for this login: the login's alert is the share's
    // only alert, and the share ends here.
    sendAfterLogin_ = false;
    SXActivityIndicator::currentIndicator()->hide();
    showAlert(localizedShareString("Login Error"), message);
    authDidFinish(false);
    // Quiet, so the failure below adds no second alert to the "Login Error" one.
    setQuiet(true);
    sendDidFailWithError(SX::error("%@", message));
}

platform::Value::Dictionary SXGoogleReader::signRequest() const {
    auto reader = serviceURL(kReaderURLKey, kDefaultBaseURL, "/");
    std::vector<std::shared_ptr<platform::HTTPCookie>> cookies;
    auto expires = platform::Date(platform::Clock::now().timeIntervalSinceReferenceDate() + kCookieLifetime);
    // One cookie per session entry, scoped to the reader host (an empty domain if the address
    // fails to build) with path "/".
    for (const auto& [name, value] : session_) {
        platform::Value::Dictionary properties{
            {std::string(platform::HTTPCookie::kName), platform::Value(name)},
            {std::string(platform::HTTPCookie::kValue), platform::Value(value)},
            {std::string(platform::HTTPCookie::kDomain), platform::Value(reader ? reader->host() : std::string())},
            {std::string(platform::HTTPCookie::kPath), platform::Value("/")},
            {std::string(platform::HTTPCookie::kExpires), platform::Value(expires)}};
        // Entries whose cookie cannot be built are left out; the Authorization header below is
        // still set.
        if (auto cookie = platform::HTTPCookie::cookieWithProperties(properties)) cookies.push_back(cookie);
    }
    auto fields = platform::HTTPCookie::requestHeaderFieldsWithCookies(cookies);
    auto auth = session_.find("Auth");
    // With no Auth entry, the header ends in "auth=" with nothing after it.
    fields["Authorization"] = platform::Value("GoogleLogin auth=" + (auth == session_.end() ? "" : auth->second));
    return fields;
}

std::vector<std::shared_ptr<SXFormFieldSettings>> SXGoogleReader::shareFormFieldsForType(int type) {
    // Only links get a share form; every other type gets none.
    if (type != SXItem::SXShareTypeURL) return {};
    using F = SXFormFieldSettings;
    return {F::labelKeyTypeStart(localizedShareString("Note"), "text", F::SXFormFieldTypeText, item()->text()),
            F::labelKeyTypeStart(localizedShareString("Public"), "share", F::SXFormFieldTypeSwitch, "0")};
}

void SXGoogleReader::shareFormSave(const std::shared_ptr<SXFormController>& form) {
    auto keep = self();
    auto values = form->formValues();
    // Remembered first: an auto-share started by this very save reads it.
    platform::UserDefaults::standardUserDefaults()->setBool(values["share"] == "1", isPublicKey(sharerId()));
    SXPlainRequestSharer::shareFormSave(form);
}

bool SXGoogleReader::send() {
    if (!validateItem()) return false;
    // True when authFinished calls send again after a login that this send started.
    bool wasWaiting = sendAfterLogin_;
    // sendDidStart runs once per share, not again on the resumed call.
    if (!wasWaiting) sendDidStart();
    if (session_.contains("Auth")) {
        sendAfterLogin_ = false;
        // Whole seconds since 1970; for example 1700000000.7 floors to 1700000000 and gives
        // "ck=1700000000".
        auto seconds = static_cast<long long>(std::floor(platform::Clock::now().timeIntervalSince1970()));
        startRequest(serviceURL(kReaderURLKey, kDefaultBaseURL, Text::format("/reader/api/0/token?ck=%lld", seconds)),
                     std::nullopt, "GET", &SXGoogleReader::tokenFinished, signRequest());
    } else if (!wasWaiting) {
        // One login serves every send that waits for it; a second login
        // would send the item twice.
        sendAfterLogin_ = true;
        // The reply goes to authFinished, which calls resumeSending and tryToSend, and these
        // return here with a session.
        getSessionPassword(credential("email"), credential("password"));
    }
    return true;
}

void SXGoogleReader::tokenFinished(const std::shared_ptr<SXRequest>& request) {
    auto keep = self();
    if (request->success()) {
        // The reply body itself is the token and goes into the post's "T" field.
        sendWithToken(request->getResult());
    } else {
        sendDidFailWithError(SX::error("There was a problem authenticating your account."));
    }
}

void SXGoogleReader::sendWithToken(const std::string& token) {
    // An auto-share has no form, so the stored choice is used; otherwise the item's "share" switch
    // decides.
    bool isPublic = shouldAutoShare()
                        ? platform::UserDefaults::standardUserDefaults()->boolForKey(isPublicKey(sharerId()))
                        : item()->customBoolForSwitchKey("share");
    auto body = "T=" + encodeCredential(token) + "&linkify=false&snippet=" + encodeQueryValue(item()->text()) +
                "&srcTitle=" + encodeQueryValue(SXConfiguration::stringValue("appName")) +
                "&srcUrl=" + encodeQueryValue(SXConfiguration::stringValue("appURL")) +
                "&title=" + encodeQueryValue(item()->title()) + "&url=" + encodeURLString(item()->URL()) +
                "&share=" + (isPublic ? "true" : "");
    startRequest(serviceURL(kReaderURLKey, kDefaultBaseURL, "/reader/api/0/item/edit"), body, "POST",
                 &SXGoogleReader::sendFinished, signRequest());
}

void SXGoogleReader::sendFinished(const std::shared_ptr<SXRequest>& request) {
    auto keep = self();
    if (request->success()) {
        sendDidFinish();
    } else {
        sendDidFailWithError(SX::errorAfter(request->error(), "There was a problem saving your note."));
    }
}

}  // namespace clipora
