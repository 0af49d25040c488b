/*
 * Shares one image to the photo service through a single lazily built API context and one reused
 * API request. A share runs through send: if a user name is already known, the image uploads at
 * once. Otherwise a token check runs first, and its answer starts the upload. A web login returns
 * a frob, which is exchanged for a token. The request's session info holds the name of the step in
 * flight. The completion and failure handlers read that name to decide what an answer means, so
 * only one call may be in flight at a time.
 */
#include "share/Sharers/SXFlickr.h"

#include "platform/foundation/InputStream.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Image.h"
#include "share/Core/SX.h"
#include "share/Core/SXConfiguration.h"
#include "share/Sharers/photo/PSFlickrAPIContext.h"
#include "share/Sharers/photo/PSFlickrAPIRequest.h"
#include "share/Sharers/photo/PSXMLMapper.h"
#include "share/UI/SXActivityIndicator.h"
#include "share/UI/SXFormFieldSettings.h"
#include "share/UI/SXOAuthView.h"

namespace clipora {

using platform::Value;

namespace {

// Follows the keys one level at a time from root. The first missing key gives null, so {"auth",
// "token"} on a reply without "auth" yields nullptr instead of failing.
const Value* path(const Value& root, std::initializer_list<const char*> keys) {
    const Value* value = &root;
    for (const char* key : keys) {
        value = value->find(key);
        if (!value) return nullptr;
    }
    return value;
}

// Yields the name only when auth.user.username exists and holds a string; a missing key or a
// non-string value gives nullopt.
std::optional<std::string> userNameOf(const Value& response) {
    const Value* name = path(response, {"auth", "user", "username"});
    return name && name->string() ? std::optional(*name->string()) : std::nullopt;
}

}  // namespace

// Built once, on first use. The configuration is read only here, and each endpoint override
// applies only when its configured value is non-empty. A stored token is loaded into the context,
// so isAuthorized holds across launches without a new login.
const std::shared_ptr<PSFlickrAPIContext>& SXFlickr::flickrContext() {
    if (!flickrContext_) {
        flickrContext_ = std::make_shared<PSFlickrAPIContext>(SXConfiguration::stringValue("flickrConsumerKey"),
                                                              SXConfiguration::stringValue("flickrSecretKey"));
        if (auto endpoint = SXConfiguration::stringValue(kRESTAPIEndpointKey); !endpoint.empty()) {
            flickrContext_->setRESTAPIEndpoint(endpoint);
        }
        if (auto endpoint = SXConfiguration::stringValue(kUploadEndpointKey); !endpoint.empty()) {
            flickrContext_->setUploadEndpoint(endpoint);
        }
        if (auto endpoint = SXConfiguration::stringValue(kAuthEndpointKey); !endpoint.empty()) {
            flickrContext_->setAuthEndpoint(endpoint);
        }
        if (auto token = SX::getAuthValueForKeyForSharer(kAuthTokenKey, sharerId()))
            flickrContext_->setAuthToken(*token);
    }
    return flickrContext_;
}

// Every call goes through this one request. Its delegate is given as a weak pointer because the
// sharer already owns the request, so a strong link back would form a cycle.
const std::shared_ptr<PSFlickrAPIRequest>& SXFlickr::flickrRequest() {
    if (!flickrRequest_) {
        flickrRequest_ = PSFlickrAPIRequest::initWithAPIContext(flickrContext());
        flickrRequest_->setDelegate(std::weak_ptr<PSFlickrAPIRequestDelegate>(sharedAs<SXFlickr>()));
        flickrRequest_->setRequestTimeoutInterval(kRequestTimeout);
    }
    return flickrRequest_;
}

// Authorized means the context holds a non-empty token. Asking builds the context when needed,
// which also loads the stored token.
bool SXFlickr::isAuthorized() { return !flickrContext()->authToken().empty(); }

// The in-memory token is cleared only when the context exists. A context built later starts from
// the store, which is already emptied.
void SXFlickr::logout() {
    SX::removeAuthValueForKeyForSharer(kAuthTokenKey, sharerId());
    if (flickrContext_) flickrContext_->setAuthToken({});
}

// Both nullopt and an empty string log out. A token reply without a token therefore clears the
// stored token and the one in use.
void SXFlickr::setAndStoreFlickrAuthToken(const std::optional<std::string>& token) {
    if (!token || token->empty()) {
        logout();
        return;
    }
    flickrContext()->setAuthToken(*token);
    SX::setAuthValueForKeyForSharer(*token, kAuthTokenKey, sharerId());
}

std::optional<platform::URL> SXFlickr::authorizeCallbackURL() const {
    return platform::URL::fromString(SXConfiguration::stringValue("flickrCallbackUrl"));
}

// Requests "write" permission from an empty frob dictionary. When no login URL can be made, the
// authorization ends as failed and no view is shown.
void SXFlickr::authorizationFormShow() {
    auto keep = sharedAs<SXFlickr>();
    auto url = flickrContext()->loginURLFromFrobDictionaryRequestedPermission(Value(), "write");
    if (!url) {
        authDidFinish(false);
        return;
    }
    auto view = SXOAuthView::initWithURLDelegate(*url, std::static_pointer_cast<SXOAuthViewDelegate>(keep));
    SX::currentHelper()->showViewController(view, self());
}

// On success, the frob from the callback query (an empty string when absent) is exchanged for a
// token. The early return leaves authDidFinish to the completion handler. It is reached here only
// after an alert, or when the exchange could not start.
void SXFlickr::tokenAuthorizeViewDidFinishWithSuccessQueryParamsError(const std::shared_ptr<SXOAuthView>&, bool success,
                                                                      const std::optional<QueryParams>& queryParams,
                                                                      const std::optional<platform::Error>& error) {
    auto keep = sharedAs<SXFlickr>();
    SX::currentHelper()->hideCurrentViewControllerAnimated(true);
    if (success) {
        std::string frob;
        if (queryParams) {
            if (auto it = queryParams->find("frob"); it != queryParams->end()) frob = it->second;
        }
        if (!quiet()) SXActivityIndicator::currentIndicator()->displayActivity(localizedShareString("Logging In..."));
        // The sign-in is announced when the service has answered the frob
        // with a token, and that token is stored.
        if (call("flickr.auth.getToken", kGetAuthTokenStep, std::map<std::string, std::string>{{"frob", frob}})) return;
        if (!quiet()) SXActivityIndicator::currentIndicator()->hide();
        success = false;
    } else {
        showAlert(localizedShareString("Authorize Error"),
                  error ? error->localizedDescription() : localizedShareString("There was an error while authorizing"));
    }
    authDidFinish(success);
}

void SXFlickr::tokenAuthorizeCancelledView(const std::shared_ptr<SXOAuthView>&) {
    auto keep = sharedAs<SXFlickr>();
    SX::currentHelper()->hideCurrentViewControllerAnimated(true);
    authDidFinish(false);
}

// Only image shares get these fields. Their keys are the ones sendPhoto reads back, and the three
// switches start on, as "1".
std::vector<std::shared_ptr<SXFormFieldSettings>> SXFlickr::shareFormFieldsForType(int type) {
    if (type != SXItem::SXShareTypeImage) return SXSharer::shareFormFieldsForType(type);
    using F = SXFormFieldSettings;
    return {
        F::labelKeyTypeStart(localizedShareString("Title"), "title", F::SXFormFieldTypeText, std::nullopt),
        F::labelKeyTypeStart(localizedShareString("Description"), "description", F::SXFormFieldTypeText, std::nullopt),
        F::labelKeyTypeStart(localizedShareString("Tag (space) Tag"), "tags", F::SXFormFieldTypeText, std::nullopt),
        F::labelKeyTypeStart(localizedShareString("Is Public"), "is_public", F::SXFormFieldTypeSwitch, "1"),
        F::labelKeyTypeStart(localizedShareString("Is Friend"), "is_friend", F::SXFormFieldTypeSwitch, "1"),
        F::labelKeyTypeStart(localizedShareString("Is Family"), "is_family", F::SXFormFieldTypeSwitch, "1")};
}

// A known user name means a token check or login already succeeded on this sharer, so the upload
// goes straight out. Otherwise the token check runs, and its answer starts the upload. True means
// some call has started.
bool SXFlickr::send() {
    // Only a filled share form sends.
    if (!item() || !item()->customValueForKey("is_public")) return false;
    if (flickrUserName_) {
        sendPhoto();
        return true;
    }
    if (!quiet()) SXActivityIndicator::currentIndicator()->displayActivity(localizedShareString("Logging In..."));
    if (call("flickr.auth.checkToken", kCheckTokenStep, std::nullopt)) return true;
    if (!quiet()) SXActivityIndicator::currentIndicator()->hide();
    return false;
}

void SXFlickr::sendPhoto() {
    auto keep = sharedAs<SXFlickr>();
    sendDidStart();
    // The JPEG is at full quality. With no image the data stays empty, and the check below fails
    // the share before any call is made.
    platform::Data jpeg = item()->image() ? item()->image()->jpegRepresentation(1.0f) : platform::Data();
    // Every argument that has a value goes; a missing title or tags must not
    // drop the privacy switches that follow them.
    std::map<std::string, std::string> arguments;
    // A string value is used as it is; any other value goes through description, for example a
    // switch stored as a number. Missing and null values are left out.
    auto custom = [this](const char* key) -> std::optional<std::string> {
        auto value = item()->customValueForKey(key);
        if (!value || value->isNull()) return std::nullopt;
        return value->string() ? *value->string() : value->description();
    };
    if (item()->title()) arguments["title"] = *item()->title();
    // The description is always sent, as an empty string when it was not filled in.
    arguments["description"] = custom("description").value_or("");
    if (item()->tags()) arguments["tags"] = *item()->tags();
    for (const char* key : {"is_public", "is_friend", "is_family"}) {
        if (auto value = custom(key)) arguments[key] = *value;
    }
    auto& request = flickrRequest();
    // Tagged before the upload starts, so the completion handler can tell an upload reply from a
    // token reply on the same request.
    request->setSessionInfo(Value(kUploadImageStep));
    if (jpeg.empty() ||
        !request->uploadImageStreamSuggestedFilenameMIMETypeArguments(platform::InputStream::withData(std::move(jpeg)),
                                                                      item()->title(), "image/jpeg", arguments)) {
        // Reached when there is no image data or the upload could not start, so no delegate
        // callback will report the outcome.
        sendDidFailWithError(SX::error("There was an error while sharing"));
    }
}

// Tags the shared request with the step and starts a GET call. The result tells whether the call
// started; when it is false, no reply will come.
bool SXFlickr::call(const char* method, const char* stepName,
                    const std::optional<std::map<std::string, std::string>>& arguments) {
    auto& request = flickrRequest();
    request->setSessionInfo(Value(stepName));
    return request->callAPIMethodWithGETArguments(method, arguments);
}

// Empty before any request exists or when the session info is not a string. An empty step matches
// none of the three steps, so a reply is then ignored.
std::string SXFlickr::step() const {
    if (!flickrRequest_) return {};
    const std::string* name = flickrRequest_->sessionInfo().string();
    return name ? *name : std::string();
}

// Holds a strong reference to this sharer for the whole handler, since what it calls may end the
// share.
void SXFlickr::flickrAPIRequestDidCompleteWithResponse(PSFlickrAPIRequest&, const Value& response) {
    auto keep = sharedAs<SXFlickr>();
    const std::string current = step();
    if (current == kUploadImageStep) {
        sendDidFinish();
    } else if (current == kGetAuthTokenStep) {
        if (!quiet()) SXActivityIndicator::currentIndicator()->hide();
        const Value* token = path(response, {"auth", "token"});
        // The token's text content is stored when present. A missing auth.token logs out, and the
        // isAuthorized check below then reports the failure.
        setAndStoreFlickrAuthToken(token ? std::optional(PSXMLMapper::textContent(*token)) : std::nullopt);
        // The user name is taken even if the token is missing. A later send with a name set skips
        // the check and uploads directly.
        flickrUserName_ = userNameOf(response);
        if (!isAuthorized()) {
            authDidFinish(false);
            sendDidFailWithError(SX::error("There was an error while authorizing"));
            return;
        }
        // The share is restarted with the new token before success is announced.
        share();
        authDidFinish(true);
    } else if (current == kCheckTokenStep) {
        if (!quiet()) SXActivityIndicator::currentIndicator()->hide();
        // The upload goes ahead even if the reply carries no name. The name stays unset, so the
        // next send checks the token again.
        flickrUserName_ = userNameOf(response);
        sendPhoto();
    }
}

void SXFlickr::flickrAPIRequestDidFailWithError(PSFlickrAPIRequest&, const platform::Error& error) {
    auto keep = sharedAs<SXFlickr>();
    // A token the service refused is forgotten: the next share starts with
    // a new login. A check that never reached the service (no network, a
    // time-out, a broken reply) says nothing about the token.
    if (step() == kCheckTokenStep && error.domain() == PSFlickrAPIRequest::kServiceErrorDomain)
        setAndStoreFlickrAuthToken(std::nullopt);
    // The frob was refused: no sign-in.
    if (step() == kGetAuthTokenStep) {
        if (!quiet()) SXActivityIndicator::currentIndicator()->hide();
        authDidFinish(false);
    }
    // A call that met no service (its transport's error is beneath) had no
    // reply: noted, since the error told below may not carry that error.
    if (reachedNoService(error)) setLastReplyStatus(0);
    // Only the upload posts: a call before it that went out whole and was
    // lost leaves nothing shared, so its failure is not told as a picture
    // that may have been uploaded (nor kept from a later replay).
    platform::Error shown =
        step() == kUploadImageStep ? error : platform::Error(error.domain(), error.code(), error.userInfo());
    // The failure reason is the text worth showing.
    auto reason = error.userInfo().find(platform::Error::kLocalizedFailureReasonKey);
    // When the error has a string failure reason but no description, that reason is copied into
    // the description of the error that is shown. An error that already has a description keeps
    // it.
    if (reason != error.userInfo().end() && reason->second.string() &&
        !error.userInfo().contains(platform::Error::kLocalizedDescriptionKey)) {
        shown.setUserInfoValue(std::string(platform::Error::kLocalizedDescriptionKey), reason->second);
    }
    // Every step's failure ends the share here, including a token check or a token exchange. Only
    // one outcome is reported per call.
    sendDidFailWithError(shown);
}

}  // namespace clipora
