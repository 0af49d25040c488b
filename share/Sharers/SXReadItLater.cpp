/*
 * Shares a link, with its title and tags, to a read-later service using form-encoded POSTs built
 * on the plain request sharer. At login, the form's values and the configured API key are posted
 * to the auth endpoint, and authFinished hands the outcome to endLogin. On send, a body is built
 * from the stored credentials plus JSON fragments for the link and for any tags. sendFinished then
 * either finishes, asks for a new login on 401, or fails with the reason from the service's
 * X-Error header.
 */
#include "share/Sharers/SXReadItLater.h"

#include "platform/cfnetwork/HTTPURLResponse.h"
#include "share/Core/SX.h"
#include "share/Core/SXConfiguration.h"
#include "share/UI/SXFormController.h"
#include "share/UI/SXFormFieldSettings.h"
#include "share/json/JCSerializer.h"

namespace clipora {

namespace {

// A JSON string with its quotes: a quote or backslash in a title must not
// end the value or add members once the service has decoded the form.
std::string jsonString(const std::optional<std::string>& text) {
    // Serializes with the quotes included. A missing text serializes as an empty string, and if
    // serialization yields nothing the literal "" is used, so the surrounding object stays
    // well-formed either way.
    return JCSerializer::JSONStringWithOptionsIncludeQuotesError(text.value_or(""), JCSerializer::kSerializeOptionNone,
                                                                 true)
        .value_or("\"\"");
}

std::string errorHeader(const std::shared_ptr<SXRequest>& request) {
    // Without a response, or without that header, the generic localized sharing error is used
    // instead.
    auto value = request->response() ? request->response()->valueForHTTPHeaderField("X-Error") : std::nullopt;
    return value.value_or(localizedShareString("There was an error while sharing"));
}

}  // namespace

std::optional<std::string> SXReadItLater::authorizationFormCaption() const {
    return localizedShareFormat("Create a free account at %@", "Readitlaterlist.com");
}

// Every value, including the configured API key, goes through encodeCredential before being joined
// with & and =.
std::string SXReadItLater::credentialsBody(const std::string& user, const std::string& password) const {
    return "apikey=" + encodeCredential(SXConfiguration::stringValue("readItLaterKey")) +
           "&username=" + encodeCredential(user) + "&password=" + encodeCredential(password);
}

void SXReadItLater::authorizationFormValidate(const std::shared_ptr<SXFormController>& form) {
    // beginLogin must run first, so the form is already pending when authFinished reaches
    // endLogin.
    beginLogin(form);
    auto values = form->formValues();
    startRequest(serviceURL(kBaseURLKey, kDefaultBaseURL, "/v2/auth"),
                 credentialsBody(values["username"], values["password"]), "POST", &SXReadItLater::authFinished);
}

void SXReadItLater::authFinished(const std::shared_ptr<SXRequest>& request) {
    endLogin(request->success(), errorHeader(request));
}

std::vector<std::shared_ptr<SXFormFieldSettings>> SXReadItLater::shareFormFieldsForType(int type) {
    // Only link shares get the Title and Tags rows; every other type gets no extra fields.
    if (type != SXItem::SXShareTypeURL) return {};
    using F = SXFormFieldSettings;
    return {F::labelKeyTypeStart(localizedShareString("Title"), "title", F::SXFormFieldTypeText, item()->title()),
            F::labelKeyTypeStart(localizedShareString("Tags"), "tags", F::SXFormFieldTypeText, item()->tags())};
}

bool SXReadItLater::send() {
    if (!validateItem()) return false;
    // The link goes as it is ("&amp;" in it is part of the address); only
    // the title and tags are read for the entity, as every title is.
    auto url = jsonString(item()->URL()->absoluteString());
    // Example: after entity reading, a title A"B serializes as "A\"B", giving
    // {"0":{"url":"…","title":"A\"B"}}, which is then encoded as the single value of new.
    auto body = credentialsBody(credential("username"), credential("password")) + "&new=" +
                encodeCredential("{\"0\":{\"url\":" + url + ",\"title\":" + jsonString(readTextEntities(item()->title())) +
                                 "}}");
    // Tags go in a separate update_tags object keyed by the same url, and only when non-empty, so
    // an empty tag field sends no update_tags at all.
    if (item()->tags() && !item()->tags()->empty()) {
        body += "&update_tags=" + encodeCredential("{\"0\":{\"url\":" + url +
                                                   ",\"tags\":" + jsonString(readTextEntities(item()->tags())) + "}}");
    }
    sendDidStart();
    startRequest(serviceURL(kBaseURLKey, kDefaultBaseURL, "/v2/send"), body, "POST", &SXReadItLater::sendFinished);
    return true;
}

void SXReadItLater::sendFinished(const std::shared_ptr<SXRequest>& request) {
    // Keeps a strong reference to this sharer until the handler returns, so the callbacks below
    // run on a live object.
    auto keep = self();
    if (request->success()) {
        sendDidFinish();
    } else if (statusOf(request) == 401) {
        sendDidFailShouldRelogin();
    } else {
        sendDidFailWithError(SX::errorAfter(request->error(), "%@", errorHeader(request)));
    }
}

}  // namespace clipora
