#include "social/sdk/Facebook.h"

#include <algorithm>
#include <utility>

#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "social/json/SNJsonParser.h"
#include "social/sdk/FBDialog.h"
#include "social/sdk/FBFrictionlessRequestSettings.h"
#include "social/sdk/FBHosts.h"
#include "social/sdk/FBLoginDialog.h"
#include "social/sdk/FBRequest.h"

namespace clipora {

using platform::Date;
using platform::Error;
using platform::Text;
using platform::URL;
using platform::Value;

namespace {

// The context under which the session observes its requests' state.
const char kFinishedContext = 0;

// A parameter's text: texts as they are, anything else in its text form.
std::string textOf(const Value& value) { return value.string() ? *value.string() : value.description(); }

// A value no one can guess, sent with a sign-in and expected back with its
// answer (128 random bits in hex).
std::string newAuthorizationState() { return platform::Digest::hex(platform::Digest::randomBytes(16)); }

// Compares two texts in a time that depends on their lengths only.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

Facebook::Facebook(std::string appId, std::optional<std::string> urlSchemeSuffix,
                   std::weak_ptr<FBSessionDelegate> sessionDelegate)
    : lastAccessTokenUpdate_(Date::distantPast()),
      frictionlessRequestSettings_(std::make_shared<FBFrictionlessRequestSettings>()) {
    setAppId(std::move(appId));
    setSessionDelegate(std::move(sessionDelegate));
    setUrlSchemeSuffix(std::move(urlSchemeSuffix));
}

Facebook::~Facebook() {
    for (const auto& request : requests_) request->removeStateObserver(this);
}

std::shared_ptr<Facebook> Facebook::initWithAppIdAndDelegate(std::string appId,
                                                             std::weak_ptr<FBSessionDelegate> sessionDelegate) {
    return initWithAppIdUrlSchemeSuffixAndDelegate(std::move(appId), std::nullopt, std::move(sessionDelegate));
}

std::shared_ptr<Facebook> Facebook::initWithAppIdUrlSchemeSuffixAndDelegate(
    std::string appId, std::optional<std::string> urlSchemeSuffix, std::weak_ptr<FBSessionDelegate> sessionDelegate) {
    return std::make_shared<Facebook>(std::move(appId), std::move(urlSchemeSuffix), std::move(sessionDelegate));
}

// --- Authorization -------------------------------------------------------------

void Facebook::authorize(std::vector<std::string> permissions) {
    setPermissions(std::move(permissions));
    authorizeWithFBAppAuthSafariAuth(true, true);
}

void Facebook::authorizeWithFBAppAuthSafariAuth(bool tryFBAppAuth, bool trySafariAuth) {
    Value::Dictionary params{{"client_id", Value(appId_)},
                             {"type", Value("user_agent")},
                             {"redirect_uri", Value(kRedirectURL)},
                             {"display", Value("touch")},
                             {"sdk", Value(kSDK)}};
    std::string loginDialogURL = FBHosts::current().dialogBaseURL() + "oauth";
    if (!permissions_.empty()) params["scope"] = Value(Text::join(permissions_, ","));
    if (hasSuffix()) params["local_client_id"] = Value(*urlSchemeSuffix_);
    // The answer must name this sign-in: a return to the application's
    // scheme is taken only with this value (the network echoes it).
    pendingState_ = newAuthorizationState();
    params["state"] = Value(*pendingState_);

    auto app = platform::Application::sharedApplication();
    auto device = platform::Device::currentDevice();
    bool didOpenOtherApp = false;
    if (device->answersMultitaskingSupported() && device->isMultitaskingSupported()) {
        if (tryFBAppAuth) {
            std::string scheme = hasSuffix() ? "fbauth2" : "fbauth";
            std::string urlText = FBRequest::serializeURLParams(scheme + "://authorize", params);
            if (auto url = URL::fromString(urlText)) didOpenOtherApp = app->openURL(*url);
        }
        if (trySafariAuth && !didOpenOtherApp) {
            params["redirect_uri"] = Value(getOwnBaseUrl());
            std::string urlText = FBRequest::serializeURLParams(loginDialogURL, params);
            if (auto url = URL::fromString(urlText)) didOpenOtherApp = app->openURL(*url);
        }
    }
    signInHandedOver_ = didOpenOtherApp;
    if (didOpenOtherApp) return;  // the outcome comes back through handleOpenURL

    auto self = shared_from_this();
    loginDialog_ = std::make_shared<FBLoginDialog>(loginDialogURL, params, std::weak_ptr<FBLoginDialogDelegate>(self));
    loginDialog_->show();
}

std::string Facebook::getOwnBaseUrl() const {
    return Text::format("fb%@%@://authorize", appId_, hasSuffix() ? *urlSchemeSuffix_ : std::string());
}

bool Facebook::handleOpenURL(const URL& url) {
    if (!Text::hasPrefix(url.absoluteString(), getOwnBaseUrl())) return false;
    auto self = shared_from_this();
    const std::optional<std::string>& part = url.fragment() ? url.fragment() : url.query();
    Value::Dictionary params = parseURLParams(part.value_or(std::string()));

    auto text = [&params](const char* key) -> std::optional<std::string> {
        auto found = params.find(key);
        if (found == params.end()) return std::nullopt;
        return textOf(found->second);
    };

    // Anyone who can open the application's scheme can hand it a token of
    // their choosing: only the answer to this session's own sign-in counts.
    const std::optional<std::string> state = text("state");
    if (!pendingState_ || !state || !sameSecret(*state, *pendingState_)) {
        const std::string reason =
            pendingState_ ? "it does not answer the sign-in under way" : "no sign-in was under way";
        platform::Log::write("Sign-in refused: an answer was handed to the application but " + reason +
                             "; the account is unchanged");
        if (auto d = sessionDelegate()) d->fbDidRefuseLoginAnswer(reason);
        return true;
    }
    pendingState_.reset();

    // An empty token is no token: the answer is read as one without it.
    if (auto token = text("access_token"); token && !token->empty()) {
        std::optional<Date> expiry = FBLoginDialog::expirationDateForLifetime(text("expires_in"));
        if (!expiry) {
            platform::Log::write("Login refused: the token's lifetime is not a number of seconds");
            fbDialogNotLogin(false);
            return true;
        }
        fbDialogLoginExpirationDate(*token, *expiry);
        return true;
    }

    std::optional<std::string> error = text("error");
    if (error == "service_disabled_use_browser") {
        authorizeWithFBAppAuthSafariAuth(false, true);
        return true;
    }
    if (error == "service_disabled") {
        authorizeWithFBAppAuthSafariAuth(false, false);
        return true;
    }
    bool hasErrorCode = params.count("error_code") != 0;
    bool cancelled = !hasErrorCode && (!error || *error == "access_denied");
    fbDialogNotLogin(cancelled);
    return true;
}

Value::Dictionary Facebook::parseURLParams(std::string_view query) {
    Value::Dictionary params;
    for (const auto& pair : Text::split(query, "&")) {
        auto parts = Text::splitAtFirst(pair, "=");
        if (!parts) continue;
        std::optional<std::string> value = Text::percentUnescape(parts->second);
        params[parts->first] = Value(value ? std::move(*value) : parts->second);
    }
    return params;
}

void Facebook::setAccessToken(std::optional<std::string> token) {
    if (token == accessToken_) return;
    const bool ended = accessToken_.has_value();
    accessToken_ = std::move(token);
    ++signInGeneration_;
    if (ended) platform::NotificationCenter::defaultCenter().post(kSignInEndedNotification);
}

bool Facebook::isSessionValid() const { return accessToken_ && expirationDate_ && *expirationDate_ > Date::now(); }

void Facebook::fbDialogLoginExpirationDate(const std::string& accessToken, Date expirationDate) {
    auto self = shared_from_this();
    pendingState_.reset();
    // What the previous token had under way answers for that token.
    cancelTokenExtension();
    setAccessToken(accessToken);
    setExpirationDate(expirationDate);
    lastAccessTokenUpdate_ = Date::now();
    reloadFrictionlessRecipientCache();
    if (auto d = sessionDelegate()) d->fbDidLogin();
}

void Facebook::fbDialogNotLogin(bool cancelled) {
    auto self = shared_from_this();
    pendingState_.reset();
    forgetUnfinishedSignIn();
    if (auto d = sessionDelegate()) d->fbDidNotLogin(cancelled);
}

void Facebook::abandonPendingAuthorization() {
    // The in-app dialog answers by itself, whatever the application did
    // meanwhile.
    if (!pendingState_ || !signInHandedOver_) return;
    fbDialogNotLogin(true);
}

void Facebook::forgetUnfinishedSignIn() {
    // The login page may have signed its browser in (the session cookies)
    // before the sign-in was cut short: with no token the application shows
    // "Log In", so nothing may go on acting as that user (a web dialog
    // posting as them).
    if (!isSessionValid()) deleteLoginCookies();
}

// --- Token extension ---------------------------------------------------------

void Facebook::extendAccessToken() {
    if (isExtendingAccessToken_) return;
    isExtendingAccessToken_ = true;
    extendedToken_ = accessToken_;
    auto self = shared_from_this();
    auto request =
        requestWithParamsAndDelegate({{"method", Value(kExtendTokenMethod)}}, std::weak_ptr<FBRequestDelegate>(self));
    if (!request || request->state() == FBRequest::StateComplete) {
        // Over before it was under way: the next old request tries again.
        isExtendingAccessToken_ = false;
        extendedToken_.reset();
        return;
    }
    extensionRequest_ = std::move(request);
}

void Facebook::cancelTokenExtension() {
    isExtendingAccessToken_ = false;
    extendedToken_.reset();
    if (auto request = std::move(extensionRequest_)) request->cancel();
}

bool Facebook::shouldExtendAccessToken() const {
    if (!isSessionValid()) return false;
    return Date::wholeHoursBetween(lastAccessTokenUpdate_, Date::now()) > 23;
}

void Facebook::extendAccessTokenIfNeeded() {
    if (shouldExtendAccessToken()) extendAccessToken();
}

void Facebook::requestDidFailWithError(const std::shared_ptr<FBRequest>& request, const Error&) {
    // Only the extension under way has the session as its delegate; the
    // reply of one cancelled since is not its business any more.
    if (!request || request != extensionRequest_) return;
    isExtendingAccessToken_ = false;
    extensionRequest_.reset();
    extendedToken_.reset();
}

void Facebook::requestDidLoad(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    if (!request || request != extensionRequest_) return;
    const std::optional<std::string> extended = std::move(extendedToken_);
    isExtendingAccessToken_ = false;
    extensionRequest_.reset();
    extendedToken_.reset();
    // A new token extends only the one it was asked for: after a logout or
    // another user's sign-in it would bring the old session back.
    if (!extended || accessToken_ != extended) return;
    // A reply of any other shape is a failed extension: the old token stays
    // and the next request that finds it old tries again.
    const platform::DocumentValue* token = result.find("access_token");
    const platform::DocumentValue* expiresAt = result.find("expires_at");
    if (!token || !token->isString() || token->string()->empty() || !expiresAt) return;
    std::optional<double> seconds;
    if (expiresAt->isInteger() || expiresAt->isReal()) {
        seconds = expiresAt->toValue().doubleValue();
    } else if (auto text = expiresAt->string()) {
        if (auto whole = Text::parseInt64(*text)) seconds = static_cast<double>(*whole);
    }
    if (!seconds) return;

    auto self = shared_from_this();
    // The same sign-in with a renewed token: its generation stays, so what
    // was done for the account (a post under way) is still its own.
    accessToken_ = std::string(*token->string());
    Date expiry = *seconds == 0 ? Date::distantFuture() : Date::fromTimeIntervalSince1970(*seconds);
    setExpirationDate(expiry);
    lastAccessTokenUpdate_ = Date::now();
    if (auto d = sessionDelegate()) d->fbDidExtendTokenExpiresAt(*accessToken_, expiry);
}

// --- Logout ----------------------------------------------------------------------

void Facebook::deleteLoginCookies() {
    // Every cookie that could sign a browser in on the login host: those
    // sent to it (its own, its parent domain's) and those of the family of
    // hosts under its parent domain, secure or not, whatever their path.
    std::string host = FBHosts::current().loginHostName();
    if (host.empty()) return;
    // The parent domain, unless that would be a top-level domain or the
    // host is an address literal.
    bool literal = host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos;
    std::string family = host;
    if (auto dot = host.find('.'); !literal && dot != std::string::npos && host.find('.', dot + 1) != std::string::npos)
        family = host.substr(dot + 1);
    auto storage = platform::HTTPCookieStorage::sharedHTTPCookieStorage();
    std::vector<std::shared_ptr<platform::HTTPCookie>> doomed;
    for (const auto& cookie : storage->cookies()) {
        if (cookie->domainMatches(host)) doomed.push_back(cookie);
    }
    for (const auto& cookie : storage->cookiesForDomain(family)) doomed.push_back(cookie);
    for (const auto& cookie : doomed) storage->deleteCookie(*cookie);
}

void Facebook::endQueries() {
    // A copy: a request cancelled leaves requests_ as it completes.
    const std::vector<std::shared_ptr<FBRequest>> underWay(requests_.begin(), requests_.end());
    for (const auto& request : underWay) {
        if (request->state() == FBRequest::StateComplete) continue;
        // A request not sent yet (its delegate logs out in requestLoading)
        // ends whatever it is: it has done nothing at the network, and would
        // carry the token of the session that ended.
        if (!isQuery(*request) && request->state() != FBRequest::StateReady) continue;
        auto delegate = request->delegate();
        request->cancel();
        if (delegate) delegate->requestDidEndWithSession(request);
    }
}

bool Facebook::isQuery(const FBRequest& request) {
    const std::string rest = FBHosts::current().restBaseURL();
    const std::string& url = request.url();
    if (!url.starts_with(rest)) return request.httpMethod() == "GET";
    std::string name = url.substr(rest.size());
    name = name.substr(0, name.find('?'));
    if (name.starts_with("fql.")) return true;
    const auto dot = name.find('.');
    const std::string action = dot == std::string::npos ? name : name.substr(dot + 1);
    return action.starts_with("get");
}

void Facebook::invalidateSession() {
    cancelTokenExtension();
    setAccessToken(std::nullopt);
    setExpirationDate(std::nullopt);
    deleteLoginCookies();
    frictionlessRequestSettings_->updateRecipientCacheWithRecipients(nullptr);
}

void Facebook::logout() {
    auto self = shared_from_this();
    endQueries();
    invalidateSession();
    if (auto d = sessionDelegate()) d->fbDidLogout();
}

void Facebook::logout(const std::shared_ptr<FBSessionDelegate>& delegate) {
    auto self = shared_from_this();
    logout();
    if (delegate && delegate != sessionDelegate()) delegate->fbDidLogout();
}

// --- Requests --------------------------------------------------------------------

std::shared_ptr<FBRequest> Facebook::requestWithParamsAndDelegate(Value::Dictionary params,
                                                                  std::weak_ptr<FBRequestDelegate> delegate) {
    auto method = params.find("method");
    if (method == params.end()) {
        platform::Log::write("API Method must be specified");
        return nullptr;
    }
    std::string methodName = textOf(method->second);
    params.erase(method);
    return requestWithMethodNameAndParamsAndHttpMethodAndDelegate(methodName, std::move(params), "GET",
                                                                  std::move(delegate));
}

std::shared_ptr<FBRequest> Facebook::requestWithMethodNameAndParamsAndHttpMethodAndDelegate(
    const std::string& methodName, Value::Dictionary params, const std::string& httpMethod,
    std::weak_ptr<FBRequestDelegate> delegate) {
    return openUrlParamsHttpMethodDelegate(FBHosts::current().restBaseURL() + methodName, std::move(params), httpMethod,
                                           std::move(delegate));
}

std::shared_ptr<FBRequest> Facebook::requestWithGraphPathAndDelegate(const std::string& graphPath,
                                                                     std::weak_ptr<FBRequestDelegate> delegate) {
    return requestWithGraphPathAndParamsAndHttpMethodAndDelegate(graphPath, {}, "GET", std::move(delegate));
}

std::shared_ptr<FBRequest> Facebook::requestWithGraphPathAndParamsAndDelegate(
    const std::string& graphPath, Value::Dictionary params, std::weak_ptr<FBRequestDelegate> delegate) {
    return requestWithGraphPathAndParamsAndHttpMethodAndDelegate(graphPath, std::move(params), "GET",
                                                                 std::move(delegate));
}

std::shared_ptr<FBRequest> Facebook::requestWithGraphPathAndParamsAndHttpMethodAndDelegate(
    const std::string& graphPath, Value::Dictionary params, const std::string& httpMethod,
    std::weak_ptr<FBRequestDelegate> delegate) {
    return openUrlParamsHttpMethodDelegate(FBHosts::current().graphBaseURL() + graphPath, std::move(params), httpMethod,
                                           std::move(delegate));
}

std::shared_ptr<FBRequest> Facebook::openUrlParamsHttpMethodDelegate(const std::string& url, Value::Dictionary params,
                                                                     const std::string& httpMethod,
                                                                     std::weak_ptr<FBRequestDelegate> delegate) {
    auto self = shared_from_this();
    params["format"] = Value("json");
    params["sdk"] = Value(kSDK);
    params["sdk_version"] = Value(kSDKVersion);
    if (isSessionValid()) params["access_token"] = Value(*accessToken_);
    extendAccessTokenIfNeeded();

    // The token the request carries: a refusal of it says nothing of
    // another token the session may hold by the time the reply comes.
    std::optional<std::string> sentToken;
    if (auto token = params.find("access_token"); token != params.end()) sentToken = textOf(token->second);

    auto request = FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL(std::move(params), httpMethod,
                                                                               std::move(delegate), url);
    requests_.insert(request);
    sentTokens_[request.get()] = std::move(sentToken);
    request->addStateObserver(std::weak_ptr<FBRequestStateObserver>(self), &kFinishedContext);
    request->connect();
    return request;
}

void Facebook::observeValueForKeyPathOfObjectChangeContext(const std::string& keyPath,
                                                           const std::shared_ptr<FBRequest>& request,
                                                           const void* context) {
    if (context != &kFinishedContext || keyPath != "state" || !request) return;
    if (request->state() != FBRequest::StateComplete) return;
    auto self = shared_from_this();
    auto keep = request;
    std::optional<std::string> sentToken;
    if (auto sent = sentTokens_.find(request.get()); sent != sentTokens_.end()) {
        sentToken = std::move(sent->second);
        sentTokens_.erase(sent);
    }
    // Only a refusal of the token the session holds ends the session: a
    // late 190 for the previous user's token leaves the new user signed in.
    if (request->sessionDidExpire() && sentToken && sentToken == accessToken_) {
        invalidateSession();
        if (auto d = sessionDelegate()) d->fbSessionInvalidated();
    }
    keep->removeStateObserver(this);
    requests_.erase(keep);
}

// --- Dialogs ---------------------------------------------------------------------

void Facebook::dialogAndDelegate(const std::string& action, std::weak_ptr<FBDialogDelegate> delegate) {
    dialogAndParamsAndDelegate(action, {}, std::move(delegate));
}

void Facebook::dialogAndParamsAndDelegate(const std::string& action, Value::Dictionary params,
                                          std::weak_ptr<FBDialogDelegate> delegate) {
    auto self = shared_from_this();
    fbDialog_.reset();
    std::string dialogURL = FBHosts::current().dialogBaseURL() + action;
    params["display"] = Value("touch");
    params["sdk"] = Value(kSDKVersion);
    params["redirect_uri"] = Value(kRedirectURL);

    if (action == "oauth") {
        params["type"] = Value("user_agent");
        fbDialog_ =
            std::make_shared<FBLoginDialog>(dialogURL, std::move(params), std::weak_ptr<FBLoginDialogDelegate>(self));
    } else {
        params["app_id"] = Value(appId_);
        if (isSessionValid()) {
            params["access_token"] = Value(Text::percentUnescape(*accessToken_).value_or(*accessToken_));
            extendAccessTokenIfNeeded();
        }
        bool invisible = false;
        if (action == "apprequests" && isFrictionlessRequestsEnabled()) {
            params["frictionless"] = Value("1");
            params["get_frictionless_recipients"] = Value("1");
            if (auto to = params.find("to"); to != params.end()) {
                Value::Array fbids;
                if (const std::string* text = to->second.string()) {
                    SNJsonParser parser;
                    std::optional<Value> parsed = parser.objectWithString(*text);
                    if (parsed && parsed->isArray()) {
                        fbids = *parsed->array();
                    } else {
                        for (auto& piece : Text::split(*text, ",")) fbids.push_back(Value(std::move(piece)));
                    }
                } else if (const Value::Array* list = to->second.array()) {
                    fbids = *list;
                } else {
                    fbids.push_back(to->second);
                }
                // A list the page cannot have come up with (records, nulls)
                // shows the dialog rather than stopping the program.
                bool wellFormed = std::all_of(fbids.begin(), fbids.end(),
                                              [](const Value& id) { return id.isString() || id.isNumber(); });
                invisible = wellFormed && isFrictionlessEnabledForRecipients(fbids);
            }
        }
        fbDialog_ = std::make_shared<FBDialog>(dialogURL, std::move(params), invisible, frictionlessRequestSettings_,
                                               std::move(delegate));
    }
    fbDialog_->show();
}

// --- Frictionless requests ---------------------------------------------------

bool Facebook::isFrictionlessRequestsEnabled() const { return frictionlessRequestSettings_->enabled(); }

void Facebook::enableFrictionlessRequests() { frictionlessRequestSettings_->enableWithFacebook(shared_from_this()); }

void Facebook::reloadFrictionlessRecipientCache() {
    frictionlessRequestSettings_->reloadRecipientCacheWithFacebook(shared_from_this());
}

bool Facebook::isFrictionlessEnabledForRecipient(std::string_view fbid) const {
    return frictionlessRequestSettings_->isFrictionlessEnabledForRecipient(fbid);
}

bool Facebook::isFrictionlessEnabledForRecipients(const Value::Array& fbids) const {
    return frictionlessRequestSettings_->isFrictionlessEnabledForRecipients(fbids);
}

}  // namespace clipora
