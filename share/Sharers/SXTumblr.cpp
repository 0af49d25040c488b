/*
 * Posts links, text and photos to a blog service, logging in with an e-mail and password through
 * the plain request sharer. At login, the form's values are posted to the authenticate endpoint,
 * and authFinished turns a 403 into the invalid-login message for endLogin. send chooses the body
 * by item type: a form-encoded body from formBody for links and text, or a multipart body from
 * photoForm for images. Both carry the stored credentials and the share form's custom values.
 * sendFinished then finishes, asks for a new login on 403, reports a service error on 500, or
 * wraps the request's own error.
 */
#include "share/Sharers/SXTumblr.h"

#include "platform/uikit/Image.h"
#include "share/Core/SX.h"
#include "share/Core/SXConfiguration.h"
#include "share/UI/SXFormController.h"
#include "share/UI/SXFormFieldSettings.h"

namespace clipora {

namespace {

// Untranslated messages: authFinished localizes them, while sendFinished passes them to SX::error
// as they are.
constexpr const char* kInvalidLogin = "Invalid email or password.";
constexpr const char* kServiceError = "The service encountered an error. Please try again later.";

// Only a custom value holding a string counts. A missing value, or one of another kind, yields
// nullopt, so the matching field is left out of the post.
std::optional<std::string> customText(const SXItem& item, std::string_view key) {
    auto value = item.customValueForKey(key);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

}  // namespace

// The keys email and password are the ones authorizationFormValidate reads and that credential()
// later returns for every post.
std::vector<std::shared_ptr<SXFormFieldSettings>> SXTumblr::authorizationFormFields() const {
    using F = SXFormFieldSettings;
    return {
        F::labelKeyTypeStart(localizedShareString("Email"), "email", F::SXFormFieldTypeTextNoCorrect, std::nullopt),
        F::labelKeyTypeStart(localizedShareString("Password"), "password", F::SXFormFieldTypePassword, std::nullopt)};
}

std::optional<std::string> SXTumblr::authorizationFormCaption() const {
    return localizedShareFormat("Create a free account at %@", "Tumblr.com");
}

void SXTumblr::authorizationFormValidate(const std::shared_ptr<SXFormController>& form) {
    beginLogin(form);
    auto values = form->formValues();
    auto body = "email=" + encodeCredential(values["email"]) + "&password=" + encodeCredential(values["password"]);
    // The body is percent-style form data with each value passed through encodeCredential, so a
    // password containing & stays one field.
    startRequest(serviceURL(kBaseURLKey, kDefaultBaseURL, "/api/authenticate"), body, "POST", &SXTumblr::authFinished);
}

void SXTumblr::authFinished(const std::shared_ptr<SXRequest>& request) {
    // Only 403 counts as bad credentials. Every other failure, including no reply at all (status
    // 0), gets the service-error message.
    endLogin(request->success(), localizedShareString(statusOf(request) == 403 ? kInvalidLogin : kServiceError));
}

std::vector<std::shared_ptr<SXFormFieldSettings>> SXTumblr::shareFormFieldsForType(int type) {
    using F = SXFormFieldSettings;
    std::vector<std::shared_ptr<F>> rows;
    // Images take a caption in place of the title. Every type then gets tags, slug and the two
    // switches, which start off ("0").
    if (type == SXItem::SXShareTypeImage) {
        rows.push_back(
            F::labelKeyTypeStart(localizedShareString("Caption"), "caption", F::SXFormFieldTypeText, std::nullopt));
    } else {
        rows.push_back(
            F::labelKeyTypeStart(localizedShareString("Title"), "title", F::SXFormFieldTypeText, item()->title()));
    }
    rows.push_back(
        F::labelKeyTypeStart(localizedShareString("Tag,Tag"), "tags", F::SXFormFieldTypeText, item()->tags()));
    rows.push_back(F::labelKeyTypeStart(localizedShareString("Slug"), "slug", F::SXFormFieldTypeText, std::nullopt));
    rows.push_back(F::labelKeyTypeStart(localizedShareString("Private"), "private", F::SXFormFieldTypeSwitch, "0"));
    rows.push_back(
        F::labelKeyTypeStart(localizedShareString("Send to Twitter"), "twitter", F::SXFormFieldTypeSwitch, "0"));
    return rows;
}

// Form-encoded body for link and text posts. Example: a link share titled Hi, with no tags or slug
// and both switches off, gives
// email=…&password=…&send-to-twitter=no&private=0&type=link&url=…&name=Hi, plus &generator=… after
// the password when an app name is configured.
std::string SXTumblr::formBody() const {
    const auto& it = *item();
    auto body =
        "email=" + encodeCredential(credential("email")) + "&password=" + encodeCredential(credential("password"));
    auto generator = SXConfiguration::stringValue("appName");
    // The generator field is sent only when the host configures an application name.
    if (!generator.empty()) body += "&generator=" + encodeQueryValue(generator);
    body += it.customBoolForSwitchKey("twitter") ? "&send-to-twitter=auto" : "&send-to-twitter=no";
    if (it.tags()) body += "&tags=" + encodeQueryValue(it.tags());
    if (auto slug = customText(it, "slug")) body += "&slug=" + encodeQueryValue(slug);
    body += it.customBoolForSwitchKey("private") ? "&private=1" : "&private=0";
    // Links send the title as name, while text posts send it as title along with the body field,
    // which text posts always include.
    if (it.shareType() == SXItem::SXShareTypeURL) {
        body += "&type=link&url=" + encodeURLString(it.URL());
        if (it.title()) body += "&name=" + encodeQueryValue(it.title());
    } else {
        body += "&type=regular";
        if (it.title()) body += "&title=" + encodeQueryValue(it.title());
        body += "&body=" + encodeQueryValue(it.text());
    }
    return body;
}

// Multipart body for photo posts. It carries the same credentials and options as formBody, but as
// separate parts, with the JPEG attached as the data file part.
SXMultipartForm SXTumblr::photoForm(const platform::Data& jpeg) const {
    const auto& it = *item();
    // The fixed boundary stays unless a value holds it (see SXMultipartForm).
    SXMultipartForm form(kBoundary, {.leadingLineEnd = true, .closingLineEnd = true});
    form.addField("email", credential("email"));
    form.addField("password", credential("password"));
    form.addField("type", "photo");
    auto generator = SXConfiguration::stringValue("appName");
    if (!generator.empty()) form.addField("generator", generator);
    if (it.tags()) form.addField("tags", *it.tags());
    // The caption comes from the image-only share field; slug and tags follow the same rules as in
    // formBody.
    if (auto caption = customText(it, "caption")) form.addField("caption", *caption);
    if (auto slug = customText(it, "slug")) form.addField("slug", *slug);
    form.addField("private", it.customBoolForSwitchKey("private") ? "1" : "0");
    form.addField("twitter", it.customBoolForSwitchKey("twitter") ? "auto" : "no");
    form.addFile("data", "upload.jpg", {"Content-Transfer-Encoding: image/jpg"}, jpeg);
    return form;
}

bool SXTumblr::send() {
    if (!validateItem()) return false;
    // A single endpoint takes every kind of post; only the body and Content-Type differ by type.
    auto url = serviceURL(kBaseURLKey, kDefaultBaseURL, "/api/write");
    switch (item()->shareType()) {
    case SXItem::SXShareTypeURL:
    case SXItem::SXShareTypeText:
        sendDidStart();
        startRequest(url, formBody(), "POST", &SXTumblr::sendFinished);
        return true;
    case SXItem::SXShareTypeImage: {
        sendDidStart();
        // The image is encoded once at JPEG quality 0.9. The Content-Type header takes its
        // boundary from form.boundary() rather than kBoundary, so it always names the boundary the
        // body really uses.
        auto form = photoForm(item()->image()->jpegRepresentation(0.9f));
        const auto body = form.body();
        startRequest(url, std::string(body.begin(), body.end()), "POST", &SXTumblr::sendFinished,
                     {{"Content-Type", platform::Value("multipart/form-data; boundary=" + form.boundary())}});
        return true;
    }
    default:
        // The blog takes no other kind of post (the base refuses them first).
        return false;
    }
}

void SXTumblr::sendFinished(const std::shared_ptr<SXRequest>& request) {
    // Keeps this sharer alive while the send callbacks below run.
    auto keep = self();
    int status = statusOf(request);
    if (request->success()) {
        sendDidFinish();
    } else if (status == 403) {
        // A 403 on a post means the stored e-mail or password no longer work, so the invalid-login
        // error is reported together with a request to log in again.
        sendDidFailWithErrorShouldRelogin(SX::error(kInvalidLogin), true);
    } else if (status == 500) {
        sendDidFailWithError(SX::error(kServiceError));
    } else {
        // Any other failure, including no reply, wraps the request's own error under a fixed
        // message.
        sendDidFailWithError(SX::errorAfter(request->error(), "There was an error sending your post to Tumblr."));
    }
}

}  // namespace clipora
