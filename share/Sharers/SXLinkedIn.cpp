/*
 * Shares a link or a text to LinkedIn over OAuth 1.0a. init takes the keys and endpoint addresses
 * from the configuration. show opens a compose form seeded with the link's title or the text, and
 * sendForm writes the edited text back into the item before tryToSend. send signs a request with
 * the stored access token, attaches the XML from shareBody and fetches it asynchronously; the
 * fetcher's callbacks reach the sharer through a weak pointer.
 */
#include "share/Sharers/SXLinkedIn.h"

#include "platform/foundation/MarkupEscaping.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/TextView.h"
#include "share/Core/Helpers/OAuth/OAAsynchronousDataFetcher.h"
#include "share/Core/Helpers/OAuth/OAHMAC_SHA1SignatureProvider.h"
#include "share/Core/Helpers/OAuth/OAMutableURLRequest.h"
#include "share/Core/SX.h"
#include "share/Core/SXConfiguration.h"
#include "share/Sharers/SXLinkedInOAMutableURLRequest.h"
#include "share/Sharers/SXLinkedInTextForm.h"
#include "share/Sharers/SXPlainRequestSharer.h"

namespace clipora {

using platform::Text;

namespace {

// API addresses use the configured API base, or the default when none is set.
std::optional<platform::URL> apiURL(std::string_view path) {
    return SXPlainRequestSharer::serviceURL(SXLinkedIn::kAPIBaseURLKey, SXLinkedIn::kDefaultAPIBaseURL, path);
}

}  // namespace

void SXLinkedIn::init() {
    SXOAuthSharer::init();
    setConsumerKey(SXConfiguration::stringValue("linkedInConsumerKey"));
    setSecretKey(SXConfiguration::stringValue("linkedInSecret"));
    auto callback = SXConfiguration::stringValue("linkedInCallbackUrl");
    // An empty configured callback means no callback address at all.
    setAuthorizeCallbackURL(callback.empty() ? std::nullopt : platform::URL::fromString(callback));
    setRequestURL(apiURL("/uas/oauth/requestToken"));
    setAuthorizeURL(SXPlainRequestSharer::serviceURL(kSiteBaseURLKey, kDefaultSiteBaseURL, "/uas/oauth/authorize"));
    setAccessURL(apiURL("/uas/oauth/accessToken"));
    setSignatureProvider(std::make_shared<OAHMAC_SHA1SignatureProvider>());
}

std::shared_ptr<OAMutableURLRequest> SXLinkedIn::tokenAccessRequest(const platform::URL& url,
                                                                    const std::optional<OAToken>& token) const {
    auto callback = authorizeCallbackURL();
    // Without a consumer object, one is built from the configured key and secret.
    auto request = SXLinkedInOAMutableURLRequest::initWithURLConsumerTokenRealmSignatureProviderCallback(
        url, consumer().value_or(OAConsumer(consumerKey(), secretKey())), token, std::nullopt, signatureProvider(),
        callback ? callback->absoluteString() : std::string());
    request->setHTTPMethod("POST");
    return request;
}

void SXLinkedIn::show() {
    // With no item the type is undefined and the share fails below.
    auto type = item() ? item()->shareType() : SXItem::SXShareTypeUndefined;
    if (type == SXItem::SXShareTypeURL || type == SXItem::SXShareTypeText) {
        showLinkedInTextForm();
        return;
    }
    // Nothing else can be shared here; the share must still end.
    sendDidFailWithError(SX::error("There was an error while sharing"));
}

void SXLinkedIn::showLinkedInTextForm() {
    auto keep = self();
    auto form = SXFormControllerLargeTextField::initWithDelegate<SXLinkedInTextForm>(
        std::weak_ptr<SXFormControllerLargeTextFieldDelegate>(std::static_pointer_cast<SXLinkedIn>(keep)));
    bool isLink = item()->shareType() == SXItem::SXShareTypeURL;
    form->textView()->setText((isLink ? item()->title() : item()->text()).value_or(""));
    // An empty stack gets the form pushed; otherwise the stack is replaced, so the form is the
    // only screen.
    if (viewControllers().empty()) {
        pushViewControllerAnimated(form, false);
    } else {
        setViewControllers({form});
    }
    SX::currentHelper()->showViewController(keep, keep);
}

void SXLinkedIn::sendForm(const std::shared_ptr<SXFormControllerLargeTextField>& form) {
    auto keep = self();
    if (item()->shareType() == SXItem::SXShareTypeURL) {
        // For a link the edited text becomes the title, which shareBody sends as the comment.
        item()->setTitle(form->textView()->text());
    } else {
        item()->setText(form->textView()->text());
    }
    // The user's text must not vanish without a word.
    if (!tryToSend()) sendDidFailWithError(SX::error("There was an error while sharing"));
}

bool SXLinkedIn::validateItem() {
    if (!SXOAuthSharer::validateItem()) return false;
    if (item()->shareType() != SXItem::SXShareTypeURL) return true;
    // A link's title is its comment, so a missing or empty title refuses the share.
    return item()->title() && !item()->title()->empty();
}

std::string SXLinkedIn::shareBody() const {
    using Markup = platform::MarkupEscaping;
    bool isLink = item()->shareType() == SXItem::SXShareTypeURL;
    auto comment = (isLink ? item()->title() : item()->text()).value_or("");
    std::string content;
    // Only a link that has a URL adds a content element; a text share carries the comment alone.
    if (isLink && item()->URL()) {
        content = Text::format("<content><submitted-url>%@</submitted-url></content>",
                               Markup::escaped(item()->URL()->absoluteString()));
    }
    std::string visibility = "anyone";
    // Only a string value overrides "anyone"; a missing or non-string value keeps the default.
    if (auto code = item()->customValueForKey("visibility.code"); code && code->string()) visibility = *code->string();
    return Text::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><share><comment>%@</comment>%@<visibility><code>%@"
        "</code></visibility></share>",
        Markup::escaped(comment), content, Markup::escaped(visibility));
}

bool SXLinkedIn::send() {
    if (!validateItem()) return false;
    auto type = item()->shareType();
    // Types other than link and text are refused before any token is read.
    if (type != SXItem::SXShareTypeURL && type != SXItem::SXShareTypeText) return false;
    auto url = apiURL("/v1/people/~/shares");
    // The stored token, also for a share that did not pass the login check
    // (an offline replay).
    if (!url || !restoreAccessToken()) return false;
    auto request = signedRequest(*url, accessToken());
    // Signs the request now; the body and content type set after this are not part of the
    // signature.
    request->prepare();
    // The XML body is not a form: it takes no part in the signature.
    request->setHTTPBody(Text::toData(shareBody()));
    request->setValueForHTTPHeaderField("text/xml;charset=UTF-8", "Content-Type");
    // If the sharer is gone before the fetch ends, both callbacks do nothing.
    std::weak_ptr<SXLinkedIn> weak = std::static_pointer_cast<SXLinkedIn>(self());
    auto fetcher = OAAsynchronousDataFetcher::asynchronousFetcherWithRequestDelegateDidFinishSelectorDidFailSelector(
        request, weak,
        [weak](const OAServiceTicket& ticket, const platform::Data& data) {
            if (auto sharer = weak.lock()) sharer->sendTicketDidFinishWithData(ticket, data);
        },
        [weak](const OAServiceTicket& ticket, const std::optional<platform::Error>& error) {
            if (auto sharer = weak.lock()) sharer->sendTicketDidFailWithError(ticket, error);
        });
    // The share is reported started before the fetch runs.
    sendDidStart();
    fetcher->start();
    return true;
}

void SXLinkedIn::sendTicketDidFinishWithData(const OAServiceTicket& ticket, const platform::Data&) {
    auto keep = self();
    // The reply status is recorded before the outcome is reported.
    setLastReplyStatus(ticket.statusCode());
    if (ticket.didSucceed()) {
        sendDidFinish();
    } else {
        // A failed ticket ends the share without asking for a new login.
        sendDidFailWithErrorShouldRelogin(SX::error("Why it failed"), false);
    }
}

void SXLinkedIn::sendTicketDidFailWithError(const OAServiceTicket& ticket,
                                            const std::optional<platform::Error>& error) {
    auto keep = self();
    setLastReplyStatus(ticket.statusCode());
    // A missing error falls back to the framework's generic sharing error.
    sendDidFailWithErrorShouldRelogin(error ? error : SX::error("There was an error while sharing"), false);
}

}  // namespace clipora
