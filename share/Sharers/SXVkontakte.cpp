/*
 * Posts text, links and pictures to the wall service through its HTTP method calls, after a
 * sign-in that stores a user id, a token and an expiry date in the user defaults. send copies the
 * item's values on the main thread and keeps the calls as `work_`. runRound runs them on a
 * detached thread, where fetch waits on that thread's run loop for each reply, and report hands
 * the outcome back on the main thread. When a reply demands a captcha, fetch records it, report
 * shows the code alert, and an answer reruns all of `work_`, with the code appended to the refused
 * call only.
 */
#include "share/Sharers/SXVkontakte.h"

#include <chrono>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/NavigationBar.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/TextView.h"
#include "share/Core/SX.h"
#include "share/Core/SXConfiguration.h"
#include "share/Core/SXMultipartForm.h"
#include "share/Core/SXRequest.h"
#include "share/Sharers/SXVkontakteForm.h"
#include "share/Sharers/SXVkontakteOAuthView.h"
#include "share/UI/SXActivityIndicator.h"
#include "share/json/JCObject.h"
#include "share/json/JSONDecoder.h"

namespace clipora {

using platform::Data;
using platform::Text;
using platform::UserDefaults;
using platform::Value;

namespace {

constexpr const char* kGenericFailure = "There was an error while sharing";

// Follows the keys one level at a time and gives null as soon as one is missing; for example
// {"error", "error_msg"} on a reply without "error" gives null, not an error.
const Value* path(const Value& root, std::initializer_list<const char*> keys) {
    const Value* value = &root;
    for (const char* key : keys) {
        value = value->find(key);
        if (!value) return nullptr;
    }
    return value;
}

// A reply value as text: strings as they are, numbers in decimal.
std::optional<std::string> textOf(const Value* value) {
    // Integers are tested before other numbers, so 42 becomes "42" and not a description with a
    // fraction; arrays and objects give no text.
    if (!value || value->isNull()) return std::nullopt;
    if (const std::string* text = value->string()) return *text;
    if (value->isInteger()) return std::to_string(value->integerValue());
    if (value->isNumber()) return value->description();
    return std::nullopt;
}

// A value the service sent as "" counts as absent, so a step is refused as if the field were
// missing.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

// An empty configured value means the key is not set, and the default address is used.
std::string SXVkontakte::serviceURL() {
    auto configured = SXConfiguration::stringValue(kServiceURLKey);
    return configured.empty() ? std::string(kDefaultServiceURL) : configured;
}

std::optional<std::string> SXVkontakte::URLEncodedString(const std::optional<std::string>& text) {
    // No text stays no text; it never becomes an empty escaped string.
    if (!text) return std::nullopt;
    return Text::percentEscape(*text);
}

// --- Sign-in ---

bool SXVkontakte::isAuthorized() {
    // Each call reloads the id, token and expiry into the members, and send relies on this. There
    // is no authorization without a non-empty token or without an expiry date that is still in the
    // future.
    accessUserId_ = SX::getAuthValueForKeyForSharer(kUserIdKey, sharerId());
    accessToken_ = SX::getAuthValueForKeyForSharer(kAccessTokenKey, sharerId());
    auto expiry = UserDefaults::standardUserDefaults()->objectForKey(kExpiryDateKey);
    expirationDate_ = expiry ? expiry->date() : std::nullopt;
    return accessToken_ && !accessToken_->empty() && expirationDate_ && expirationDate_->timeIntervalSinceNow() > 0;
}

void SXVkontakte::storeLogin(const std::string& userId, const std::string& accessToken) {
    SX::setAuthValueForKeyForSharer(userId, kUserIdKey, "SXVkontakte");
    SX::setAuthValueForKeyForSharer(accessToken, kAccessTokenKey, "SXVkontakte");
    auto defaults = UserDefaults::standardUserDefaults();
    // The lifetime the service names is not used: a day, then a new login.
    defaults->setObject(Value(platform::Date::now().addingTimeInterval(kLoginLifetime)), kExpiryDateKey);
    // Written at once, so a sign-in survives if the app ends before the defaults would save.
    defaults->synchronize();
}

void SXVkontakte::flushAccessToken() {
    // Clears all three values that isAuthorized reads, so the next check fails and a new sign-in
    // is asked for.
    SX::removeAuthValueForKeyForSharer(kUserIdKey, "SXVkontakte");
    SX::removeAuthValueForKeyForSharer(kAccessTokenKey, "SXVkontakte");
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->removeObjectForKey(kExpiryDateKey);
    defaults->synchronize();
}

void SXVkontakte::logout() { flushAccessToken(); }

void SXVkontakte::promptAuthorization() {
    // A strong reference, so the sharer lives to the end of the call even if presenting a screen
    // releases every other one; the methods below take one for the same reason.
    auto keep = sharedAs<SXVkontakte>();
    auto appId = SXConfiguration::stringValue("vkontakteAppId");
    if (appId.empty()) {
        // No page can sign in without the application's id: say so rather
        // than show an empty page with no way out.
        showAlert(localizedShareString("Authorize Error"), localizedShareString("There was an error while authorizing"));
        authFailed();
        return;
    }
    auto view = SXVkontakteOAuthView::initWithAppIDDelegate(appId, keep);
    // Loads the view before it is presented.
    view->view();
    present(view);
}

void SXVkontakte::present(const std::shared_ptr<platform::ViewController>& screen) {
    auto keep = sharedAs<SXVkontakte>();
    if (auto tint = SXConfiguration::sharedInstance()->barTintForView(screen)) navigationBar()->setTintColor(*tint);
    // An empty stack takes the screen without animation; otherwise the screen replaces the whole
    // stack, so that for example the form takes the sign-in page's place instead of sitting on top
    // of it.
    if (viewControllers().empty()) {
        pushViewControllerAnimated(screen, false);
    } else {
        setViewControllers({screen});
    }
    SX::currentHelper()->showViewController(keep, keep);
}

void SXVkontakte::authComplete() {
    auto keep = sharedAs<SXVkontakte>();
    authDidFinish(true);
    // The share resumes only when an item with a known type is waiting; an undefined type means
    // the login was all that was asked.
    if (item() && item()->shareType() != SXItem::SXShareTypeUndefined) share();
}

void SXVkontakte::authFailed() { authDidFinish(false); }

void SXVkontakte::authCancelled() {
    auto keep = sharedAs<SXVkontakte>();
    // The pending action is cleared first, so nothing retries the share after the cancel.
    setPendingAction(PendingActionNone);
    sendDidCancel();
}

// --- Showing and sending ---

void SXVkontakte::show() {
    auto keep = sharedAs<SXVkontakte>();
    // Only text is edited by the user; links and pictures are sent at once, and a false from
    // tryToSend (for example an item without its link) becomes the generic error.
    if (item() && item()->shareType() == SXItem::SXShareTypeText) {
        showVkontakteForm();
        return;
    }
    if (!tryToSend()) sendDidFailWithError(SX::error(kGenericFailure));
}

void SXVkontakte::showVkontakteForm() {
    auto keep = sharedAs<SXVkontakte>();
    auto form = SXFormControllerLargeTextField::initWithDelegate<SXVkontakteForm>(
        std::static_pointer_cast<SXFormControllerLargeTextFieldDelegate>(keep));
    form->textView()->setText(item()->text().value_or(""));
    present(form);
}

void SXVkontakte::sendForm(const std::shared_ptr<SXFormControllerLargeTextField>& form) {
    // The text in the form replaces the item's text before the send.
    sendFormText(form->textView()->text());
}

void SXVkontakte::sendFormText(const std::string& text) {
    auto keep = sharedAs<SXVkontakte>();
    item()->setText(text);
    if (!tryToSend()) sendDidFailWithError(SX::error(kGenericFailure));
}

bool SXVkontakte::send() {
    // `setQuiet(false)` makes the share show its progress. isAuthorized is called for its side
    // effect of loading the token members, which are then copied into the work as strings, so the
    // worker thread reads neither the item nor the members.
    if (!validateItem()) return false;
    setQuiet(false);
    isAuthorized();
    const std::string userId = accessUserId_.value_or("");
    const std::string token = accessToken_.value_or("");
    const std::string base = serviceURL();
    const auto& shared = *item();
    switch (shared.shareType()) {
    case SXItem::SXShareTypeURL: {
        // Each type fails at once when its content is missing, and any other type is refused.
        if (!shared.URL()) return false;
        // The text may be absent; the post then carries the link as its message as well.
        auto text = shared.text();
        auto link = shared.URL()->absoluteString();
        runOnWorker([base, userId, token, text, link](SXVkontakte& self, Round& round) {
            return self.sendTextAndLink(base, userId, token, text, link, round);
        });
        return true;
    }
    case SXItem::SXShareTypeText: {
        if (!shared.text()) return false;
        auto text = *shared.text();
        runOnWorker([base, userId, token, text](SXVkontakte& self, Round& round) {
            return self.sendText(base, userId, token, text, round);
        });
        return true;
    }
    case SXItem::SXShareTypeImage: {
        if (!shared.image()) return false;
        // Pixels are read here, on the main thread; the worker gets bytes.
        Data jpeg = shared.image()->jpegRepresentation(1.0f);
        auto title = shared.title();
        runOnWorker([base, userId, token, title, jpeg = std::move(jpeg)](SXVkontakte& self, Round& round) {
            return self.sendImageAction(base, userId, token, title, jpeg, round);
        });
        return true;
    }
    default: return false;
    }
}

void SXVkontakte::runOnWorker(Work work) {
    // The work is kept so that the captcha answer can run it again; it is started once, here.
    work_ = std::move(work);
    sendDidStart();
    runRound(Round{});
}

void SXVkontakte::runRound(Round round) {
    auto keep = sharedAs<SXVkontakte>();
    // Each round gets its own copy of the work and of the round; the captcha demand that fetch
    // stores in the round is moved into the outcome.
    platform::Thread::detach(
        [keep = std::move(keep), work = work_, round = std::move(round)]() mutable {
            // Every fetch inside the work blocks this thread, never the main one.
            Outcome outcome = work(*keep, round);
            outcome.captcha = std::move(round.captcha);
            // The sharer's last reference, if it is one, goes on the main
            // thread with the task.
            platform::Thread::performOnMainThread(
                [keep = std::move(keep), outcome = std::move(outcome)] { keep->report(outcome); }, false);
        },
        "SXVkontakte");
}

void SXVkontakte::demandCaptcha(const Captcha& captcha) {
    isCaptcha_ = true;
    captchaRequest_ = captcha.request;
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject(Value(captcha.image), kCaptchaImageKey);
    defaults->setObject(Value(captcha.id), kCaptchaIdKey);
    defaults->synchronize();
    getCaptcha();
}

void SXVkontakte::report(const Outcome& outcome) {
    auto keep = sharedAs<SXVkontakte>();
    // The order of checks is captcha demand, then success, then the server's message, and last the
    // transport error under the generic text.
    if (outcome.captcha) {
        // Not the end of the share: the sharer stays for the user's code.
        demandCaptcha(*outcome.captcha);
        return;
    }
    if (outcome.success) {
        sendDidFinish();
    } else if (outcome.serverMessage) {
        // The server's text is shown as it is, never read as a format.
        sendDidFailWithError(SX::error("%@", *outcome.serverMessage));
    } else {
        sendDidFailWithError(SX::errorAfter(outcome.transportError, kGenericFailure));
    }
}

SXVkontakte::Outcome SXVkontakte::postResult(const Value& reply) {
    Outcome outcome;
    // An error message wins over anything else. Otherwise {"response": 5} is a success, while {}
    // or the empty value of a failed fetch is not, and has no message, so report falls back to the
    // transport error.
    if (auto message = textOf(path(reply, {"error", "error_msg"}))) {
        outcome.serverMessage = message;
    } else {
        // No reply (no connection) or one without a result is no success.
        outcome.success = reply.find("response") != nullptr;
    }
    return outcome;
}

SXVkontakte::Outcome SXVkontakte::posted(const Value& reply, const Round& round) {
    Outcome outcome = postResult(reply);
    // The error of the round's last fetch, which report uses when the reply carries no message.
    outcome.transportError = round.transportError;
    return outcome;
}

SXVkontakte::Outcome SXVkontakte::stepFailed(const Value& reply) {
    Outcome outcome = postResult(reply);
    // A step that lacks the values it needs fails even when the reply holds a "response", for
    // example an upload server reply without "upload_url"; the server's message is kept if it sent
    // one.
    outcome.success = false;
    return outcome;
}

SXVkontakte::Outcome SXVkontakte::sendText(const std::string& base, const std::string& userId, const std::string& token,
                                           const std::string& text, Round& round) {
    // Every query value is percent-escaped; the post is a GET with its parameters in the query.
    auto reply = fetch(base + "/method/wall.post?owner_id=" + Text::percentEscape(userId) +
                           "&access_token=" + Text::percentEscape(token) + "&message=" + Text::percentEscape(text),
                       std::nullopt, std::nullopt, &round);
    return posted(reply, round);
}

SXVkontakte::Outcome SXVkontakte::sendTextAndLink(const std::string& base, const std::string& userId,
                                                  const std::string& token, const std::optional<std::string>& text,
                                                  const std::string& link, Round& round) {
    auto reply = fetch(base + "/method/wall.post?owner_id=" + Text::percentEscape(userId) + "&access_token=" +
                           Text::percentEscape(token) + "&message=" + Text::percentEscape(text.value_or(link)) +
                           "&attachment=" + Text::percentEscape(link),
                       std::nullopt, std::nullopt, &round);
    return posted(reply, round);
}

SXVkontakte::Outcome SXVkontakte::sendImageAction(const std::string& base, const std::string& userId,
                                                  const std::string& token, const std::optional<std::string>& title,
                                                  const Data& jpeg, Round& round) {
    // The owner and token part of the query is shared by the three method calls.
    const std::string owner = "owner_id=" + Text::percentEscape(userId) + "&access_token=" + Text::percentEscape(token);
    // Each step needs the values of the one before: the first that lacks
    // them ends the share (its error message, if the service sent one).
    auto server = fetch(base + "/method/photos.getWallUploadServer?" + owner, std::nullopt, std::nullopt, &round);
    auto uploadURL = nonEmpty(textOf(path(server, {"response", "upload_url"})));
    if (!uploadURL) return stepFailed(server);

    // The upload goes to the address the service returned and takes no round, so the round's
    // captcha answer is never appended to it.
    auto uploaded = sendPOSTRequestWithImageData(*uploadURL, jpeg);
    auto hash = nonEmpty(textOf(uploaded.find("hash")));
    auto photo = nonEmpty(textOf(uploaded.find("photo")));
    auto serverId = nonEmpty(textOf(uploaded.find("server")));
    if (!hash || !photo || !serverId) return stepFailed(uploaded);

    auto saved = fetch(base + "/method/photos.saveWallPhoto?" + owner + "&server=" + Text::percentEscape(*serverId) +
                           "&photo=" + Text::percentEscape(*photo) + "&hash=" + Text::percentEscape(*hash),
                       std::nullopt, std::nullopt, &round);
    std::optional<std::string> id;
    // The saved photo list must be a non-empty array; its last entry's id is attached to the post.
    if (const Value* list = saved.find("response"); list && list->array() && !list->array()->empty()) {
        id = nonEmpty(textOf(list->array()->back().find("id")));
    }
    if (!id) return stepFailed(saved);

    // A missing title posts an empty message with only the picture.
    auto wallPost = fetch(base + "/method/wall.post?" + owner + "&message=" + Text::percentEscape(title.value_or("")) +
                              "&attachment=" + Text::percentEscape(*id),
                          std::nullopt, std::nullopt, &round);
    return posted(wallPost, round);
}

// The code's query is appended to the refused call's address, which already has a query.
std::string SXVkontakte::captchaAnswered(const std::string& url) { return url + captchaQuery(); }

std::string SXVkontakte::captchaQuery() {
    auto defaults = UserDefaults::standardUserDefaults();
    // Missing values in the defaults are sent as empty parameters.
    return "&captcha_sid=" + Text::percentEscape(defaults->stringForKey(kCaptchaIdKey).value_or("")) +
           "&captcha_key=" + Text::percentEscape(defaults->stringForKey(kCaptchaUserKey).value_or(""));
}

std::string SXVkontakte::stepOf(const std::string& url) { return url.substr(0, url.find('?')); }

Value SXVkontakte::sendRequestWithCaptcha(const std::string& url, bool withCaptcha) {
    // No round is given, so a captcha demand in the reply is not recorded.
    return fetch(withCaptcha ? captchaAnswered(url) : url, std::nullopt, std::nullopt, nullptr);
}

Value SXVkontakte::sendPOSTRequestWithImageData(const std::string& uploadURL, const Data& jpeg) {
    // Each upload gets its own boundary, and the same boundary is named in the Content-Type
    // header.
    SXMultipartForm form("0xKhTmLbOuNdArY-" + platform::UUID::newUUIDString());
    form.addFile("photo", "photo.jpg", {"Content-Type: image/jpg"}, jpeg);
    Data body = form.body();
    return fetch(uploadURL, std::move(body), "multipart/form-data;  boundary=" + form.boundary(), nullptr);
}

Value SXVkontakte::fetch(const std::string& url, std::optional<Data> body,
                         const std::optional<std::string>& contentType, Round* round) {
    // The refused step's call goes again once, with the user's code.
    std::string target = url;
    // Only the first call of the round that matches the refused step gets the code; the answer is
    // then dropped, so later calls to the same method go without it.
    if (round && round->answer && round->answer->first == stepOf(url)) {
        target = url + round->answer->second;
        round->answer.reset();
    }
    auto address = platform::URL::fromString(target);
    // An address that does not parse gives the empty value, as a failed call would, without any
    // transport error.
    if (!address) return Value();
    // One request on this thread's own run loop, waited for here; the reply
    // is capped like every sharer's.
    auto owner = std::make_shared<int>(0);
    bool done = false;
    auto request = SXRequest::initWithURLParamsDelegateIsFinishedSelectorMethodAutostart(
        *address, body ? std::optional<std::string>(std::string(body->begin(), body->end())) : std::nullopt, owner,
        [&done](const std::shared_ptr<SXRequest>&) { done = true; }, body ? "POST" : "GET", false);
    if (contentType) {
        request->setHeaderFields({{"Content-Type", Value(*contentType)}, {"Content-Transfer-Encoding", Value("8bit")}});
    }
    request->start();
    // The limit runs on the process clock, which wakes this loop when it is
    // set; a call the service read whole and never answered may have been
    // carried out, and its time-out says so.
    auto loop = platform::RunLoop::current();
    const platform::Date deadline = platform::Date::now().addingTimeInterval(kRequestTimeout);
    // The loop is run in 50 ms slices until the reply arrives or the deadline passes.
    while (!done && platform::Date::now() < deadline) {
        loop->runOnce(platform::RunLoop::defaultMode, std::chrono::milliseconds(50));
    }
    if (!done) request->cancelForOwnTimeOut();
    // Recorded for every call with a round, so the last call's error is the one that reaches the
    // outcome.
    if (round) round->transportError = request->error();
    // A timeout, a missing response, a reply over the cap or an empty body all give the empty
    // value, as a body that is not JSON does.
    if (!done || !request->response() || request->tooLarge() || request->data().empty()) return Value();
    auto decoded = JSONDecoder::decoder()->parseJSONData(&request->data());
    Value reply = decoded ? decoded->toValue() : Value();
    // The demand keeps the caller's own address, not the one with an old answer, so that stepOf
    // matches the same method when the code is sent.
    if (round && textOf(path(reply, {"error", "error_msg"})) == std::optional<std::string>(kCaptchaNeeded)) {
        round->captcha = Captcha{textOf(path(reply, {"error", "captcha_img"})).value_or(""),
                                 textOf(path(reply, {"error", "captcha_sid"})).value_or(""), url};
    }
    return reply;
}

// --- Captcha ---

void SXVkontakte::getCaptcha() {
    auto keep = sharedAs<SXVkontakte>();
    auto alert = std::make_shared<platform::AlertView>(kCaptchaTitle, "\n", keep, localizedShareString("Cancel"),
                                                       std::vector<std::string>{localizedShareString("OK")});
    // The image view must be the alert's first subview, because loadCaptchaImage takes
    // `subviews().front()`; the field's tag lets the click handler find it.
    auto imageView = std::make_shared<platform::ImageView>(platform::Rect(12, 45, 130, 50));
    alert->addSubview(imageView);
    auto field = std::make_shared<platform::TextField>(platform::Rect(12, 110, 260, 25));
    field->setBackgroundColor(platform::Color::whiteColor());
    field->setAutocorrectionType(platform::TextField::AutocorrectionNo);
    field->setAutocapitalizationType(platform::TextField::AutocapitalizationNone);
    field->setTag(kCaptchaFieldTag);
    alert->addSubview(field);
    captchaAlert_ = alert;
    alert->show();
    // The image address comes from the defaults that demandCaptcha has just written.
    loadCaptchaImage(UserDefaults::standardUserDefaults()->stringForKey(kCaptchaImageKey).value_or(""));
}

void SXVkontakte::loadCaptchaImage(const std::string& url) {
    auto address = platform::URL::fromString(url);
    if (!address || !captchaAlert_) return;
    // A weak reference, so a load that ends after the alert has gone neither keeps the view alive
    // nor touches it.
    std::weak_ptr<platform::View> imageView = captchaAlert_->subviews().front();
    auto owner = sharedAs<SXVkontakte>();
    // Loaded on the run loop, never waited for: the alert is up at once.
    SXRequest::initWithURLParamsDelegateIsFinishedSelectorMethodAutostart(
        *address, std::nullopt, owner,
        [imageView](const std::shared_ptr<SXRequest>& request) {
            auto view = std::dynamic_pointer_cast<platform::ImageView>(imageView.lock());
            // A failed load leaves the view empty; the user can still cancel.
            if (view && request->success()) view->setImage(platform::Image::imageWithData(request->data()));
        },
        "GET", true);
}

void SXVkontakte::alertViewClickedButtonAtIndex(const std::shared_ptr<platform::AlertView>& alert, int index) {
    // Clicks from other alerts, or any click after the first, are ignored, because the state is
    // cleared before anything else.
    if (alert != captchaAlert_ || !isCaptcha_) return;
    auto keep = sharedAs<SXVkontakte>();
    isCaptcha_ = false;
    captchaAlert_.reset();
    // Index 0 is Cancel and index 1 is OK.
    if (index != 1) {
        // The user gave up: the post is not made, and the share ends.
        if (!quiet()) SXActivityIndicator::currentIndicator()->hide();
        sendDidCancel();
        return;
    }
    std::string code;
    // The field is looked up by its tag; when it is not found, an empty code is stored and sent.
    if (auto field = std::dynamic_pointer_cast<platform::TextField>(alert->viewWithTag(kCaptchaFieldTag))) {
        code = field->text();
    }
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject(Value(code), kCaptchaUserKey);
    defaults->synchronize();
    // Without the refused address or the work there is nothing to retry, and the share fails.
    if (!captchaRequest_ || !work_) {
        sendDidFailWithError(SX::error(kGenericFailure));
        return;
    }
    // The share's calls again, the refused one with the code; their outcome
    // is the share's (a new demand shows the alert again).
    Round round;
    // The whole work runs again. A picture share refused at saving calls for its upload server and
    // uploads again before the save carries the code.
    round.answer.emplace(stepOf(*captchaRequest_), captchaQuery());
    runRound(std::move(round));
}

}  // namespace clipora
