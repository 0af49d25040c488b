/*
 * Posts statuses and images, and fetches account details, on a micro-blog service through OAuth,
 * or through xAuth when configured. When the platform's compose sheet is available, it hands the
 * item over to that sheet instead. share first prepares the item: a link is shortened
 * asynchronously and shortenURLFinished resumes the share, while image and text items set the
 * status directly. send dispatches to sendStatus, sendImage or sendUserInfo; each signs a request
 * and runs it through fetch, whose callbacks record the reply status and call the matching ticket
 * handler. An image goes first to a separate image host with OAuth echo headers, and the returned
 * link is appended to the status before posting.
 */
#include "share/Sharers/SXTwitter.h"

#include <vector>

#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/TweetComposeViewController.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Image.h"
#include "share/Core/Helpers/OAuth/OAAsynchronousDataFetcher.h"
#include "share/Core/Helpers/OAuth/OAHMAC_SHA1SignatureProvider.h"
#include "share/Core/Helpers/OAuth/OAMutableURLRequest.h"
#include "share/Core/SX.h"
#include "share/Core/SXConfiguration.h"
#include "share/Core/SXConfigurationKeys.h"
#include "share/Core/SXMultipartForm.h"
#include "share/Core/SXRequest.h"
#include "share/Sharers/SXTwitterForm.h"
#include "share/Sharers/SXiOS5Twitter.h"
#include "share/UI/SXActivityIndicator.h"
#include "share/UI/SXFormController.h"
#include "share/UI/SXFormFieldSettings.h"
#include "share/json/JCObject.h"
#include "share/json/JSONDecoder.h"

namespace clipora {

using platform::Text;
using platform::Value;

namespace {

// The untranslated message used wherever nothing more specific is known: refused sends, unusable
// account replies, and upload replies without a link.
constexpr const char* kGenericFailure = "There was an error while sharing";

// An absolute http or https address with a host: what a shortened link
// must be. Error words of the shortener ("RATE_LIMIT_EXCEEDED") are valid
// relative addresses and must not pass.
bool isAbsoluteWebLink(const std::string& text) {
    auto url = platform::URL::fromString(text);
    if (!url) return false;
    auto scheme = Text::lowercase(url->scheme());
    return (scheme == "http" || scheme == "https") && !url->host().empty();
}

}  // namespace

// --- Configuration ---

std::string SXTwitter::apiHost() {
    // Each host comes from configuration when set, otherwise from its built-in default constant.
    return SXConfiguration::stringValueOr(SXConfigurationKeys::kMicroBlogAPIHost, kDefaultAPIHost);
}
std::string SXTwitter::webDomain() { return SXConfiguration::stringValueOr("twitterWebDomain", kDefaultWebDomain); }
std::string SXTwitter::shortenerHost() { return SXConfiguration::stringValueOr("bitLyHost", kDefaultShortenerHost); }
std::string SXTwitter::imageHost() { return SXConfiguration::stringValueOr("twitterImageHost", kDefaultImageHost); }

// If the configured host makes an unparsable address, the default host is used instead. The path
// must therefore form a parsable address with the default host, because that result is
// dereferenced without a check.
platform::URL SXTwitter::apiURL(const std::string& path) {
    auto url = platform::URL::fromString("https://" + apiHost() + path);
    return url ? *url : *platform::URL::fromString("https://" + std::string(kDefaultAPIHost) + path);
}

bool SXTwitter::twitterFrameworkAvailable() { return platform::TweetComposeViewController::isAvailable(); }

std::vector<std::shared_ptr<SXFormFieldSettings>> SXTwitter::authorizationFormFields() const {
    // With no account configured, the base's fields are used. Otherwise a third Follow switch, on
    // by default, is added, and a successful xAuth login copies its value into the item's
    // followMe.
    auto account = SXConfiguration::stringValue("twitterUsername");
    if (account.empty()) return SXSharer::authorizationFormFields();
    return {SXFormFieldSettings::labelKeyTypeStart(localizedShareString("Username"), "username",
                                                   SXFormFieldSettings::SXFormFieldTypeTextNoCorrect, std::nullopt),
            SXFormFieldSettings::labelKeyTypeStart(localizedShareString("Password"), "password",
                                                   SXFormFieldSettings::SXFormFieldTypePassword, std::nullopt),
            SXFormFieldSettings::labelKeyTypeStart(localizedShareFormat("Follow %@", account), "followMe",
                                                   SXFormFieldSettings::SXFormFieldTypeSwitch, "1")};
}

std::optional<std::string> SXTwitter::authorizationFormCaption() const {
    return localizedShareFormat("Create a free account at %@", webDomain());
}

void SXTwitter::logout() {
    // The saved account details are removed together with the OAuth token, so no account details
    // outlive the login.
    platform::UserDefaults::standardUserDefaults()->removeObjectForKey(kUserInfoKey);
    SXOAuthSharer::logout();
}

// --- Life cycle ---

void SXTwitter::init() {
    // Base init runs first. Then the consumer key, secret and callback come from configuration,
    // and all three OAuth endpoints are placed on the API host.
    SXOAuthSharer::init();
    setConsumerKey(SXConfiguration::stringValue("twitterConsumerKey"));
    setSecretKey(SXConfiguration::stringValue("twitterSecret"));
    setAuthorizeCallbackURL(platform::URL::fromString(SXConfiguration::stringValue("twitterCallbackUrl")));
    // xAuth_ chooses between the username/password form, whose values ride on the access-token
    // request, and the base OAuth authorization flow.
    xAuth_ = SXConfiguration::boolValue("twitterUseXAuth");
    setAuthorizeURL(apiURL("/oauth/authorize"));
    setRequestURL(apiURL("/oauth/request_token"));
    setAccessURL(apiURL("/oauth/access_token"));
}

void SXTwitter::share() {
    auto keep = self();
    // When the compose sheet exists, the item goes to SXiOS5Twitter and this sharer's own form is
    // never shown.
    if (twitterFrameworkAvailable()) {
        SXSharer::shareItem<SXiOS5Twitter>(item());
        // The sheet keeps the account: a login of our own must not linger.
        logout();
        return;
    }
    // prepareItem returns false only while a link is being shortened; in that case
    // shortenURLFinished calls SXSharer::share itself once the reply arrives.
    if (prepareItem()) SXSharer::share();
}

std::optional<std::string> SXTwitter::status() const {
    if (!item()) return std::nullopt;
    auto value = item()->customValueForKey("status");
    if (!value || !value->isString()) return std::nullopt;
    return *value->string();
}

// Stored under the custom key status, which status(), validateItem and the form all read.
void SXTwitter::setStatus(const std::string& status) { item()->setCustomValueForKey(Value(status), "status"); }

std::string SXTwitter::statusWithLink(const std::string& link) const {
    auto lead = item()->text() ? item()->text() : item()->title();
    return Text::format("%@ %@", lead.value_or(""), link);
}

bool SXTwitter::prepareItem() {
    // With no item there is nothing to prepare, so the share goes on and later validation refuses
    // it.
    if (!item()) return true;
    switch (item()->shareType()) {
    case SXItem::SXShareTypeURL: return shortenURL();
    case SXItem::SXShareTypeImage:
        // An image without a title, or a text item without text, leaves the status unset, so
        // validateItem refuses it later.
        if (item()->title()) setStatus(*item()->title());
        return true;
    case SXItem::SXShareTypeText:
        if (item()->text()) setStatus(*item()->text());
        return true;
    default: return true;
    }
}

bool SXTwitter::isAuthorized() {
    // While the compose sheet exists, this sharer never counts as logged in, and any token of its
    // own is cleared.
    if (twitterFrameworkAvailable()) {
        logout();
        return false;
    }
    return restoreAccessToken();
}

void SXTwitter::promptAuthorization() {
    // Whether this is the first login or a new one after the service
    // refused the token, the share goes on once the login is done.
    setPendingAction(PendingActionShareAgain);
    if (twitterFrameworkAvailable()) {
        // The sheet logs in, not this sharer: the attempt ends here.
        authDidFinish(false);
    } else if (xAuth_) {
        SXSharer::promptAuthorization();
    } else {
        SXOAuthSharer::promptAuthorization();
    }
}

void SXTwitter::tryPendingAction() {
    // The item was prepared (and its link shortened) before the login: go
    // on with the share rather than preparing it again.
    if (pendingAction() == PendingActionShareAgain) {
        SXSharer::share();
    } else {
        SXOAuthSharer::tryPendingAction();
    }
}

void SXTwitter::show() {
    auto keep = self();
    // A missing item falls to the default branch, like any unsupported type, and fails with the
    // generic error.
    switch (item() ? item()->shareType() : SXItem::SXShareTypeUndefined) {
    case SXItem::SXShareTypeURL:
    case SXItem::SXShareTypeText:
    case SXItem::SXShareTypeImage: showTwitterForm(); return;
    case SXItem::SXShareTypeUserInfoRequest:
        // A user-info request has nothing to edit, so the form is skipped, the send runs without
        // any UI, and a refused send is reported as a failure.
        setQuiet(true);
        if (!tryToSend()) sendDidFailWithError(SX::error(kGenericFailure));
        return;
    default: sendDidFailWithError(SX::error(kGenericFailure)); return;
    }
}

void SXTwitter::showTwitterForm() {
    auto keep = self();
    // The form holds this sharer only through a weak delegate, so the form alone does not keep the
    // sharer alive.
    auto form = SXFormControllerLargeTextField::initWithDelegate<SXTwitterForm>(
        std::weak_ptr<SXFormControllerLargeTextFieldDelegate>(std::static_pointer_cast<SXTwitter>(keep)));
    form->textView()->setText(status().value_or(""));
    form->setHasAttachment(item()->image() != nullptr);
    navigationBar()->setTintColor(SXConfiguration::sharedInstance()->barTintForView(keep));
    // The first form is pushed without animation; on a navigation stack that already has
    // controllers, the form replaces them all.
    if (viewControllers().empty()) {
        pushViewControllerAnimated(form, false);
    } else {
        setViewControllers({form});
    }
    SX::currentHelper()->showViewController(keep, keep);
}

void SXTwitter::sendForm(const std::shared_ptr<SXFormControllerLargeTextField>& form) {
    auto keep = self();
    setStatus(form->textView()->text());
    // The user's text must not vanish without a word.
    if (!tryToSend()) sendDidFailWithError(SX::error(kGenericFailure));
}

bool SXTwitter::validateItem() {
    // A missing item fails. A user-info request needs no status. Anything else needs a status to
    // be set, though an empty one passes.
    if (!item()) return false;
    if (item()->shareType() == SXItem::SXShareTypeUserInfoRequest) return true;
    return status().has_value();
}

bool SXTwitter::validateItemAfterUserEdit() {
    // Length is counted in UTF-16 units against kMaxStatusLength, so each character outside the
    // basic plane counts as two.
    return validateItem() && (item()->shareType() == SXItem::SXShareTypeUserInfoRequest ||
                              Text::utf16Length(*status()) <= kMaxStatusLength);
}

bool SXTwitter::send() {
    auto keep = self();
    auto follow = item()->customValueForKey("followMe");
    // The follow is requested only under xAuth, and only when the login form's switch left the
    // string "1" in followMe. It runs before validation, so it happens even when the send is then
    // refused.
    if (xAuth_ && follow && follow->isString() && *follow->string() == "1") followMe();
    if (!validateItemAfterUserEdit()) return false;
    // Images are not posted directly: sendImage uploads first and calls sendStatus from its
    // handler.
    switch (item()->shareType()) {
    case SXItem::SXShareTypeUserInfoRequest: sendUserInfo(); break;
    case SXItem::SXShareTypeImage: sendImage(); break;
    default: sendStatus(); break;
    }
    sendDidStart();
    return true;
}

// --- xAuth login ---

void SXTwitter::authorizationFormValidate(const std::shared_ptr<SXFormController>& form) {
    // The form is remembered so tokenAccessModifyRequest can read its values and the ticket
    // handler can close it.
    setPendingForm(form);
    // The service's answer closes the form; until then Login does nothing.
    form->waitForAnswer();
    tokenAccess();
}

void SXTwitter::tokenAccessModifyRequest(const std::shared_ptr<OAMutableURLRequest>& request) {
    SXOAuthSharer::tokenAccessModifyRequest(request);
    // Outside xAuth, or with no pending form, the request keeps only the parameters the base
    // added.
    if (!xAuth_ || !pendingForm()) return;
    auto values = pendingForm()->formValues();
    request->setParameters({OARequestParameter("x_auth_username", values["username"]),
                            OARequestParameter("x_auth_password", values["password"]),
                            OARequestParameter("x_auth_mode", "client_auth")});
}

void SXTwitter::tokenAccessTicketDidFinishWithData(const OAServiceTicket& ticket, const platform::Data& data) {
    auto keep = self();
    if (xAuth_) {
        // The pending form is taken and cleared before it is closed, so any later ticket finds no
        // form.
        auto form = pendingForm();
        setPendingForm(nullptr);
        // The login form goes either way: after a refusal the attempt is
        // over and nobody would answer its buttons.
        if (form) form->close();
        if (!ticket.didSucceed()) {
            // The reply body becomes the error text, and the base's success handling is skipped.
            tokenAccessTicketDidFailWithError(ticket, SX::error("%@", std::string(data.begin(), data.end())));
            return;
        }
        // The Follow switch's value is copied onto the item, where send compares it with "1".
        if (form) item()->setCustomValueForKey(Value(form->formValues()["followMe"]), "followMe");
    }
    // Non-xAuth logins and successful xAuth logins both end in the base's token handling.
    SXOAuthSharer::tokenAccessTicketDidFinishWithData(ticket, data);
}

// --- Link shortening ---

bool SXTwitter::shortenURL() {
    // A missing shortener login or key is treated like being offline: the status gets the title
    // and the long display link.
    const auto login = SXConfiguration::stringValue("bitLyLogin");
    const auto key = SXConfiguration::stringValue("bitLyKey");
    if (!SX::connected() || login.empty() || key.empty() || !item()->URL()) {
        // Offline, or no shortener account: the long link goes out.
        setStatus(Text::format("%@ %@", item()->title().value_or(""), item()->displayURLString()));
        return true;
    }
    // The login and key are encoded with encodeCredential and the link with encodeURLString. The
    // reply is read as plain text: shortenURLFinished trims its line ends and checks it.
    auto address = Text::format("https://%@/v3/shorten?login=%@&apikey=%@&longUrl=%@&format=txt", shortenerHost(),
                                encodeCredential(login), encodeCredential(key), encodeURLString(item()->URL()));
    auto url = platform::URL::fromString(address);
    // A shortener host that makes the address unparsable falls back to the long link, just as when
    // offline.
    if (!url) {
        setStatus(Text::format("%@ %@", item()->title().value_or(""), item()->displayURLString()));
        return true;
    }
    if (!quiet()) SXActivityIndicator::currentIndicator()->displayActivity(localizedShareString("Shortening URL..."));
    // shortening_ holds a strong reference to this sharer while the request runs, and the callback
    // captures only a weak pointer. The sharer therefore lives until shortenURLFinished releases
    // it.
    shortening_ = self();
    std::weak_ptr<SXTwitter> weak = std::static_pointer_cast<SXTwitter>(shortening_);
    setRequest(SXRequest::initWithURLParamsDelegateIsFinishedSelectorMethodAutostart(
        *url, std::nullopt, weak,
        [weak](const std::shared_ptr<SXRequest>& request) {
            if (auto s = weak.lock()) s->shortenURLFinished(request);
        },
        "GET", true));
    // Returning false tells share() to wait; the share resumes from shortenURLFinished.
    return false;
}

void SXTwitter::shortenURLFinished(const std::shared_ptr<SXRequest>& request) {
    auto keep = self();
    // Moved into a local so the sharer stays alive until this handler ends, even after shortening_
    // is cleared.
    auto held = std::move(shortening_);
    shortening_.reset();
    SXActivityIndicator::currentIndicator()->hide();
    const auto reply = Text::trim(request->getResult(), "\r\n");
    const auto longLink = item()->displayURLString();
    const bool ok = request->response() && request->response()->statusCode() == 200;
    // A link that is already short goes out unchanged, without an alert.
    if (reply == "ALREADY_A_BITLY_LINK") {
        setStatus(statusWithLink(longLink));
    } else if (ok && isAbsoluteWebLink(reply)) {
        setStatus(statusWithLink(reply));
    } else {
        // Any other failure shows an alert unless quiet, and then still shares with the long link.
        if (!quiet()) {
            auto alert = std::make_shared<platform::AlertView>(
                localizedShareString("Shorten URL Error"), localizedShareString("We could not shorten the URL."),
                std::weak_ptr<platform::AlertViewDelegate>(), localizedShareString("Continue"));
            alert->show();
        }
        setStatus(statusWithLink(longLink));
    }
    // The share resumes on every path, so a failed shortening never stops the post.
    SXSharer::share();
}

// --- Service calls ---

void SXTwitter::fetch(const std::shared_ptr<OAMutableURLRequest>& request, Finished finished) {
    // Every callback locks a weak pointer, so a reply arriving after the sharer is gone does
    // nothing.
    std::weak_ptr<SXTwitter> weak = std::static_pointer_cast<SXTwitter>(self());
    OAAsynchronousDataFetcher::FinishSelector onFinish;
    OAAsynchronousDataFetcher::FailSelector onFail;
    // A null finished, as passed by followMe, gets no callbacks and no delegate, so its reply and
    // failure go unhandled.
    if (finished) {
        // The reply's status tells a refused share from one that may be
        // tried again (no reply, or the service failing).
        onFinish = [weak, finished](const OAServiceTicket& ticket, const platform::Data& data) {
            if (auto s = weak.lock()) {
                s->setLastReplyStatus(ticket.statusCode());
                ((*s).*finished)(ticket, data);
            }
        };
        onFail = [weak](const OAServiceTicket& ticket, const std::optional<platform::Error>& error) {
            if (auto s = weak.lock()) {
                s->setLastReplyStatus(ticket.statusCode());
                s->sendTicketDidFailWithError(ticket, error);
            }
        };
    }
    // The delegate is the weak sharer only when a handler was given; otherwise it is an empty weak
    // pointer.
    auto fetcher = OAAsynchronousDataFetcher::asynchronousFetcherWithRequestDelegateDidFinishSelectorDidFailSelector(
        request, finished ? std::weak_ptr<void>(weak) : std::weak_ptr<void>(), std::move(onFinish), std::move(onFail));
    fetcher->start();
}

void SXTwitter::sendStatus() {
    // Signed with the current access token; the status is the only parameter.
    auto request = signedRequest(apiURL("/1/statuses/update.json"), accessToken());
    request->setParameters({OARequestParameter("status", status().value_or(""))});
    fetch(request, &SXTwitter::sendStatusTicketDidFinishWithData);
}

void SXTwitter::sendStatusTicketDidFinishWithData(const OAServiceTicket& ticket, const platform::Data& data) {
    if (ticket.didSucceed()) {
        sendDidFinish();
    } else {
        handleUnsuccessfulTicket(data);
    }
}

// The ticket is not used. The fetch error, which may be empty, goes straight to the failure
// report.
void SXTwitter::sendTicketDidFailWithError(const OAServiceTicket&, const std::optional<platform::Error>& error) {
    sendDidFailWithError(error);
}

void SXTwitter::sendUserInfo() {
    auto request = signedRequest(apiURL("/1/account/verify_credentials.json"), accessToken());
    request->setHTTPMethod("GET");
    fetch(request, &SXTwitter::sendUserInfoDidFinishWithData);
}

void SXTwitter::sendUserInfoDidFinishWithData(const OAServiceTicket& ticket, const platform::Data& data) {
    if (!ticket.didSucceed()) {
        handleUnsuccessfulTicket(data);
        return;
    }
    std::optional<platform::Error> error;
    // The reply must decode to a dictionary. It is then cleaned of nulls and stored under
    // kUserInfoKey in user defaults, which logout removes.
    auto decoded = JSONDecoder::decoder()->objectWithDataError(&data, &error);
    auto details = decoded ? decoded->toValue() : Value();
    if (!details.isDictionary()) {
        // Nothing usable to keep: say so rather than store nothing.
        sendDidFailWithError(error ? error : std::optional(SX::error(kGenericFailure)));
        return;
    }
    convertNSNullsToEmptyStrings(details);
    platform::UserDefaults::standardUserDefaults()->setObject(details, kUserInfoKey);
    sendDidFinish();
}

void SXTwitter::convertNSNullsToEmptyStrings(Value& details) {
    // Iterative: the depth of a reply must not decide the depth of our
    // stack. Nulls inside arrays go too: the user defaults cannot keep a
    // null anywhere, and one left would make the whole record unstorable.
    std::vector<Value*> pending{&details};
    while (!pending.empty()) {
        Value* current = pending.back();
        pending.pop_back();
        if (current->isNull()) {
            *current = Value(std::string());
        } else if (auto* dictionary = current->dictionary()) {
            for (auto& entry : *dictionary) pending.push_back(&entry.second);
        } else if (auto* array = current->array()) {
            for (auto& element : *array) pending.push_back(&element);
        }
    }
}

platform::Data SXTwitter::jpegForUpload(const platform::Image& image, std::size_t maxBytes) {
    // JPEG quality starts at 0.9 and steps down by 0.1 while the data exceeds maxBytes and quality
    // is still above 0.1. The last encoding is returned even if it is still too large.
    float quality = 0.9f;
    auto data = image.jpegRepresentation(quality);
    while (data.size() > maxBytes && quality > 0.1f) {
        quality -= 0.1f;
        data = image.jpegRepresentation(quality);
    }
    return data;
}

std::optional<std::string> SXTwitter::linkInUploadReply(const std::string& reply) {
    auto open = Text::findCaseInsensitive(reply, "<url>");
    if (!open) return std::nullopt;
    const auto start = *open + 5;
    auto close = Text::findCaseInsensitive(reply, "</url>", start);
    if (!close) return std::nullopt;
    return reply.substr(start, *close - start);
}

void SXTwitter::sendImage() {
    // The mere presence of profile_update, whatever its value, switches to the profile-picture
    // endpoint and skips the status post.
    const bool profileUpdate = item()->customValueForKey("profile_update").has_value();
    const auto realm = "https://" + apiHost() + "/";
    // A configured signature provider and consumer are preferred; otherwise HMAC-SHA1 and a
    // consumer built from the stored keys are used.
    auto provider = signatureProvider() ? signatureProvider() : std::make_shared<OAHMAC_SHA1SignatureProvider>();
    const auto consumer = this->consumer().value_or(OAConsumer(consumerKey(), secretKey()));
    auto request = std::make_shared<OAMutableURLRequest>(
        apiURL(profileUpdate ? "/1/account/update_profile_image.json" : "/1/account/verify_credentials.json"), consumer,
        accessToken(), realm, provider);
    request->setHTTPMethod("GET");
    // prepare signs the GET, so its Authorization header is available to copy below.
    request->prepare();
    if (!profileUpdate) {
        // OAuth echo: the image host checks our signature of the account
        // call with the service itself.
        auto echo = request->valueForHTTPHeaderField("Authorization").value_or("");
        auto upload = platform::URL::fromString("https://" + imageHost() + "/api/2/upload.xml");
        if (!upload) {
            sendDidFailWithError(SX::error(kGenericFailure));
            return;
        }
        // The upload request replaces the signed one. It names the account endpoint in
        // X-Auth-Service-Provider and carries the copied signature.
        request = std::make_shared<OAMutableURLRequest>(*upload, consumer, accessToken(), realm, provider);
        request->setHTTPMethod("POST");
        request->setValueForHTTPHeaderField(apiURL("/1/account/verify_credentials.json").absoluteString(),
                                            "X-Auth-Service-Provider");
        request->setValueForHTTPHeaderField(echo, "X-Verify-Credentials-Authorization");
    }
    // Without an image, the file part carries empty data.
    auto picture = item()->image() ? jpegForUpload(*item()->image()) : platform::Data();
    // The fixed boundary stays unless the status (or the picture) holds it.
    SXMultipartForm form(kMultipartBoundary);
    // A profile update sends the picture as image with no message. An upload sends it as media,
    // with the status as message.
    form.addFile(profileUpdate ? "image" : "media", "upload.jpg", {"Content-Type: image/jpg"}, std::move(picture));
    if (!profileUpdate) form.addField("message", status().value_or(""));
    auto body = form.body();
    request->setValueForHTTPHeaderField(Text::format("multipart/form-data; boundary=%@", form.boundary()),
                                        "Content-Type");
    request->setHTTPBody(std::move(body));
    // The upload announces itself, and send() does so again after it: an
    // image share posts the start twice, as listeners have always seen it.
    sendDidStart();
    fetch(request, &SXTwitter::sendImageTicketDidFinishWithData);
}

void SXTwitter::sendImageTicketDidFinishWithData(const OAServiceTicket& ticket, const platform::Data& data) {
    if (!ticket.didSucceed()) {
        // A failed upload reports no error object at all.
        sendDidFailWithError(std::nullopt);
        return;
    }
    if (item()->customValueForKey("profile_update")) {
        // The new profile picture is in place: nothing more to post.
        sendDidFinish();
        return;
    }
    // The reply is searched as text for its url element; a reply without one fails with the
    // generic error.
    auto link = linkInUploadReply(std::string(data.begin(), data.end()));
    if (!link) {
        sendDidFailWithError(SX::error(kGenericFailure));
        return;
    }
    setStatus(Text::format("%@ %@", status().value_or(""), *link));
    sendStatus();
}

void SXTwitter::followMe() {
    // followMe is cleared first, so another send of the same item does not follow again.
    item()->setCustomValueForKey(std::nullopt, "followMe");
    auto account = SXConfiguration::stringValue("twitterUsername");
    if (account.empty()) return;
    auto request =
        signedRequest(apiURL(Text::format("/1/friendships/create/%@.json", encodeCredential(account))), accessToken());
    // No handler is given, so the follow's reply and any failure are ignored.
    fetch(request, nullptr);
}

void SXTwitter::handleUnsuccessfulTicket(const platform::Data& data) {
    const std::string body(data.begin(), data.end());
    std::string message = "Unknown Error";
    // Takes the first "error":"…" string from the body without parsing the JSON; the value runs to
    // the next quote or to the end of the body.
    static constexpr std::string_view kMarker = "\"error\":\"";
    if (auto at = body.find(kMarker); at != std::string::npos) {
        const auto start = at + kMarker.size();
        const auto end = body.find('"', start);
        message = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    // Only these two messages ask for a new login. Anything else, including Unknown Error when the
    // marker is absent, becomes an error carrying that text.
    if (message == "Invalid / used nonce" || message == "Could not authenticate with OAuth.") {
        sendDidFailShouldRelogin();
    } else {
        sendDidFailWithError(platform::Error::withDescription(kErrorDomain, kErrorCode, message));
    }
}

}  // namespace clipora
