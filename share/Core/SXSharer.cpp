/*
 * Runs one share attempt from start to outcome. share() checks the item, keeps the sharer alive
 * while it is its own delegate, and asks for a login when needed. It then either sends at once
 * (auto share) or shows the share form, whose save goes to tryToSend. tryToSend sends, queues
 * offline or tells the user to go online. Every outcome goes through a sendDid method, which
 * clears sending_, posts a notification and calls the share delegate; by default that delegate is
 * the sharer itself (set in init), whose handlers show progress or alerts and drop the
 * self-reference.
 */
#include "share/Core/SXSharer.h"

#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/HTTPURLResponse.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/AlertView.h"
#include "share/Core/SX.h"
#include "share/Core/SXConfiguration.h"
#include "share/Core/SXRequest.h"
#include "share/Core/SXSharerRegistry.h"
#include "share/UI/SXActivityIndicator.h"
#include "share/UI/SXCustomFormController.h"
#include "share/UI/SXFormFieldSettings.h"

namespace clipora {

using platform::Text;
using platform::Value;

namespace {

// Used both as the error text and as the key of the localized alert text.
constexpr const char* kGenericFailure = "There was an error while sharing";

}  // namespace

SXSharer::SXSharer() = default;
SXSharer::~SXSharer() = default;

std::shared_ptr<SXSharer> SXSharer::self() { return sharedAs<SXSharer>(); }

// The stored pointer has the delegate base type, so `this` is cast to that base before comparing;
// a delegate that has gone counts as not own.
bool SXSharer::isOwnDelegate() const {
    auto delegate = shareDelegate_.lock();
    return delegate && delegate.get() == static_cast<const SXSharerDelegate*>(this);
}

// The flag is cleared first; the reference moves into a local and is dropped when the function
// returns, so callers keep their own `keep` to outlive it.
void SXSharer::releaseSelf() {
    isRetainingSelf_ = false;
    // The caller holds its own reference for the rest of its work.
    auto released = std::move(retainedSelf_);
    retainedSelf_.reset();
}

// Builds a fresh sharer of that id only to ask it; an id the registry does not know gives false.
bool SXSharer::isServiceAuthorized(const std::string& sharerId) {
    auto sharer = SXSharerRegistry::create(sharerId);
    return sharer && sharer->isAuthorized();
}

// Any type outside the five known kinds, the undefined one included, answers false.
bool SXSharer::canShareType(int type) const {
    switch (type) {
    case SXItem::SXShareTypeURL: return canShareURL();
    case SXItem::SXShareTypeText: return canShareText();
    case SXItem::SXShareTypeImage: return canShareImage();
    case SXItem::SXShareTypeFile: return canShareFile();
    case SXItem::SXShareTypeUserInfoRequest: return canGetUserInfo();
    default: return false;
    }
}

// The field keys double as the keys of the stored credentials, which isAuthorized and logout look
// up.
std::vector<std::shared_ptr<SXFormFieldSettings>> SXSharer::authorizationFormFields() const {
    return {SXFormFieldSettings::labelKeyTypeStart(localizedShareString("Username"), "username",
                                                   SXFormFieldSettings::SXFormFieldTypeTextNoCorrect, std::nullopt),
            SXFormFieldSettings::labelKeyTypeStart(localizedShareString("Password"), "password",
                                                   SXFormFieldSettings::SXFormFieldTypePassword, std::nullopt)};
}

// Clears one stored value per login field of this class, so a subclass with other fields clears
// those.
void SXSharer::logout() {
    for (const auto& row : authorizationFormFields()) SX::removeAuthValueForKeyForSharer(row->key(), sharerId());
}

// make() calls this right after make_shared, before any share starts.
void SXSharer::init() {
    shareDelegate_ = sharedAs<SXSharerDelegate>();
    isRetainingSelf_ = false;
    item_ = std::make_shared<SXItem>();
    setModalPresentationStyle(static_cast<ModalPresentationStyle>(SX::modalPresentationStyle()));
    setModalTransitionStyle(static_cast<ModalTransitionStyle>(SX::modalTransitionStyle()));
}

// A null item is stored too, but records no favourite.
void SXSharer::loadItem(const std::shared_ptr<SXItem>& item) {
    if (item) SX::pushOnFavoritesForType(sharerId(), item->shareType());
    item_ = item;
}

// Order matters: the item is checked, the self-reference is taken, then login. The flag stops a
// second call (after login, or from tryPendingAction) from taking it twice. With an outside
// delegate nothing keeps the sharer alive here. The form is shown when auto share is off, the
// user's default says no, or tryToSend did not go on.
void SXSharer::share() {
    auto keep = self();
    if (!validateItem() || refuseItemOfAnotherType()) return;
    if (isOwnDelegate() && !isRetainingSelf_) {
        retainedSelf_ = keep;
        isRetainingSelf_ = true;
    }
    if (!authorize()) {
        pendingAction_ = PendingActionShareAgain;
        return;
    }
    if (!SXConfiguration::boolValue("allowAutoShare") || !shouldAutoShare() || !tryToSend()) show();
}

// Example: a text item given to a sharer whose canShareText is false reports the generic failure
// and answers true; an undefined type answers false.
bool SXSharer::refuseItemOfAnotherType() {
    // An item of no kind at all is validateItem's to judge (not sendable).
    if (!item_ || item_->shareType() < SXItem::SXShareTypeURL ||
        item_->shareType() > SXItem::SXShareTypeUserInfoRequest || canShareItem())
        return false;
    // An item this sharer cannot take is never sent, whoever asks; the
    // attempt ends with a failure the user sees.
    sendDidFailWithError(SX::error(kGenericFailure));
    return true;
}

// Each kind needs its own payload present; a user info request needs only the capability.
bool SXSharer::validateItem() {
    if (!item_) return false;
    switch (item_->shareType()) {
    case SXItem::SXShareTypeURL: return item_->URL().has_value();
    case SXItem::SXShareTypeText: return item_->text().has_value();
    case SXItem::SXShareTypeImage: return item_->image() != nullptr;
    case SXItem::SXShareTypeFile: return item_->data().has_value();
    case SXItem::SXShareTypeUserInfoRequest: return canGetUserInfo();
    default: return false;
    }
}

// Any single stored field value counts as logged in; sharers without authentication always are.
bool SXSharer::isAuthorized() {
    if (!requiresAuthentication()) return true;
    for (const auto& row : authorizationFormFields()) {
        if (SX::getAuthValueForKeyForSharer(row->key(), sharerId())) return true;
    }
    return false;
}

// Answers true only when already signed in; otherwise the share waits for the login form's save.
bool SXSharer::authorize() {
    if (isAuthorized()) return true;
    // Set before the sign-in starts: one that completes at once must find
    // the share to go on with.
    pendingAction_ = PendingActionShareAgain;
    promptAuthorization();
    return false;
}

// With the network down, the alert is shown and authDidFinish(false) follows; through the
// own-delegate handler that drops the self-reference.
void SXSharer::promptAuthorization() {
    if (!shareRequiresInternetConnection() || SX::connected()) {
        authorizationFormShow();
        return;
    }
    showAlert(localizedShareString("Offline"),
              localizedShareFormat("You must be online to login to %@", sharerTitle()));
    // No login can happen now: end the attempt.
    authDidFinish(false);
}

// The alert has no delegate: Close only dismisses it.
void SXSharer::showAlert(const std::string& title, const std::string& message) {
    if (quiet_) return;
    auto alert = std::make_shared<platform::AlertView>(title, message, std::weak_ptr<platform::AlertViewDelegate>(),
                                                       localizedShareString("Close"));
    alert->show();
}

// The closures hold the sharer weakly, so the form does not keep it alive; an operation called
// after the sharer is gone does nothing. The call through the member pointer is virtual.
void SXSharer::wireForm(const std::shared_ptr<SXFormController>& form, FormOperation validate, FormOperation save,
                        FormOperation cancel) {
    std::weak_ptr<SXSharer> weak = self();
    form->setDelegate(weak);
    auto bind = [weak](FormOperation operation) {
        return [weak, operation](const std::shared_ptr<SXFormController>& f) {
            if (auto s = weak.lock()) ((*s).*operation)(f);
        };
    };
    form->setValidateSelector(bind(validate));
    form->setSaveSelector(bind(save));
    form->setCancelSelector(bind(cancel));
}

void SXSharer::authorizationFormShow() {
    auto form = SXFormController::initWithStyleTitleRightButtonTitle<SXCustomFormController>(
        platform::TableView::StyleGrouped, localizedShareString("Login"), localizedShareString("Login"));
    form->addSectionHeaderFooter(authorizationFormFields(), std::nullopt, authorizationFormCaption());
    wireForm(form, &SXSharer::authorizationFormValidate, &SXSharer::authorizationFormSave,
             &SXSharer::authorizationFormCancel);
    form->setAutoSelect(true);
    SX::currentHelper()->showViewController(form, self());
}

void SXSharer::authorizationFormValidate(const std::shared_ptr<SXFormController>&) {}

// Only the first section's rows are stored; a row with no value stores none. share() then runs the
// whole flow again and now finds the sharer authorized.
void SXSharer::authorizationFormSave(const std::shared_ptr<SXFormController>& form) {
    auto keep = self();
    auto values = form->formValues();
    if (!form->sections().empty()) {
        for (const auto& row : form->sections().front().rows) {
            auto it = values.find(row->key());
            SX::setAuthValueForKeyForSharer(it == values.end() ? std::nullopt : std::optional(it->second), row->key(),
                                            sharerId());
        }
    }
    share();
}

void SXSharer::authorizationFormCancel(const std::shared_ptr<SXFormController>&) { sendDidCancel(); }

// With no fields to ask, it sends at once and reports the generic failure when nothing started.
void SXSharer::show() {
    auto keep = self();
    auto rows = shareFormFieldsForType(item_ ? item_->shareType() : SXItem::SXShareTypeUndefined);
    if (rows.empty()) {
        if (!tryToSend()) sendDidFailWithError(SX::error(kGenericFailure));
        return;
    }
    auto form = SXFormController::initWithStyleTitleRightButtonTitle<SXCustomFormController>(
        platform::TableView::StyleGrouped, std::nullopt, localizedShareFormat("Send to %@", sharerTitle()));
    std::optional<std::string> footer;
    if (item_ && item_->URL()) footer = item_->URL()->absoluteString();
    form->addSectionHeaderFooter(std::move(rows), std::nullopt, footer);
    // The switch goes into the second section; shareFormSave reads it back as section 1.
    if (SXConfiguration::boolValue("allowAutoShare") && canAutoShare()) {
        form->addSectionHeaderFooter({SXFormFieldSettings::labelKeyTypeStart(
                                         localizedShareString("Auto Share"), "autoShare",
                                         SXFormFieldSettings::SXFormFieldTypeSwitch, shouldAutoShare() ? "1" : "0")},
                                     std::nullopt,
                                     localizedShareString("Enable auto share to skip this step in the future."));
    }
    wireForm(form, &SXSharer::shareFormValidate, &SXSharer::shareFormSave, &SXSharer::shareFormCancel);
    // An empty stack gets the form pushed; otherwise the form replaces the whole stack. The sharer
    // itself is what the helper presents.
    if (viewControllers().empty()) {
        pushViewControllerAnimated(form, false);
    } else {
        setViewControllers({form});
    }
    SX::currentHelper()->showViewController(keep, keep);
}

// Only URL items get a field: a Title prefilled with the item's title.
std::vector<std::shared_ptr<SXFormFieldSettings>> SXSharer::shareFormFieldsForType(int type) {
    if (type != SXItem::SXShareTypeURL) return {};
    return {SXFormFieldSettings::labelKeyTypeStart(localizedShareString("Title"), "title",
                                                   SXFormFieldSettings::SXFormFieldTypeText,
                                                   item_ ? item_->title() : std::nullopt)};
}

void SXSharer::shareFormValidate(const std::shared_ptr<SXFormController>& form) { form->saveForm(); }

// The keys title, text and tags go to the item's own fields; every other key becomes a custom
// value.
void SXSharer::shareFormSave(const std::shared_ptr<SXFormController>& form) {
    auto keep = self();
    for (const auto& [key, value] : form->formValues()) {
        if (key == "title") {
            item_->setTitle(value);
        } else if (key == "text") {
            item_->setText(value);
        } else if (key == "tags") {
            item_->setTags(value);
        } else {
            item_->setCustomValueForKey(Value(value), key);
        }
    }
    if (SXConfiguration::boolValue("allowAutoShare") && canAutoShare()) {
        auto second = form->formValuesForSection(1);
        if (auto it = second.find("autoShare"); it != second.end()) setShouldAutoShare(it->second == "1");
    }
    // The user's input must not vanish without a word.
    if (!tryToSend()) sendDidFailWithError(SX::error(kGenericFailure));
}

void SXSharer::shareFormCancel(const std::shared_ptr<SXFormController>&) { sendDidCancel(); }

// Answers true whenever the attempt has moved on: a refused item, a send already running, a
// started send, an offline queue entry or the offline alert.
bool SXSharer::tryToSend() {
    auto keep = self();
    if (refuseItemOfAnotherType()) return true;
    // Started once: a second Send (or a second route to it) must not post
    // the share again before its outcome.
    if (sending_) return true;
    if (!shareRequiresInternetConnection() || SX::connected()) {
        // Set before send: a send that ends at once clears it with its
        // outcome.
        sending_ = true;
        // -1 means status unknown, so failureIsTemporary never reads a status left from an earlier
        // attempt.
        lastReplyStatus_ = -1;
        bool started = send();
        if (!started) sending_ = false;
        return started;
    }
    // An item the queue cannot keep whole is not queued: the user hears it
    // needs the network, as for a sharer that never queues.
    if (SXConfiguration::boolValue("allowOffline") && canShareOffline() && (!item_ || item_->canBeQueuedOffline())) {
        // A queue that cannot store the item answers false, which leaves the caller to show the
        // form or report the failure.
        if (!item_ || !SX::addToOfflineQueueForSharer(*item_, sharerId())) return false;
        // Safely queued: the share is done as far as this attempt goes; the
        // offline queue delivers it later.
        sendDidFinish();
        return true;
    }
    // A quiet sharer ends here without alert or outcome.
    if (quiet_) return false;
    auto message = localizedShareFormat("You must be online in order to share with %@", sharerTitle());
    showAlert(localizedShareString("Offline"), message);
    // The alert said it all: end the share without a second alert.
    quiet_ = true;
    sendDidFailWithError(SX::error("%@", message));
    return true;
}

std::string SXSharer::unknownOutcomeMessage() const {
    // An empty title falls back to "the service", used in both places in the message.
    const std::string service = sharerTitle().empty() ? std::string("the service") : sharerTitle();
    return Text::format(
        "The network connection was lost after the share was sent to %@: it may have been shared. Check %@ before "
        "sharing again.",
        service, service);
}

// Walks from the outer error inward; the first URL-domain error decides (false only for a
// cancellation), a POSIX, network-domain or TLS error answers true, and reaching the end answers
// false. Example: a sharer error wrapping a URL time-out answers true.
bool SXSharer::reachedNoService(const platform::Error& error) {
    for (const platform::Error* cause = &error; cause; cause = cause->underlyingError()) {
        const std::string& domain = cause->domain();
        if (domain == platform::Error::kURLErrorDomain) return !cause->isCancellation();
        if (domain == platform::HTTPStreamError::kPOSIXDomain || domain == platform::HTTPStreamError::kNetworkDomain ||
            platform::HTTPStreamError::isTLSError(*cause))
            return true;
    }
    return false;
}

// Traces: a request that may have been processed gives false at once. A plain request with a 503
// reply gives true, with a 404 gives false, with no reply gives 0 and true. With no request and
// status -1, a wrapped POSIX error turns it into 0 and true; otherwise -1 gives false.
bool SXSharer::failureIsTemporary() const {
    if (lastError_ && lastError_->requestMayHaveBeenProcessed()) return false;
    int status = lastReplyStatus_;
    if (request_) status = request_->response() ? request_->response()->statusCode() : 0;
    // No status known, but the transport's own failure beneath: no reply
    // came, so nothing of the service's speaks against the share.
    if (status < 0 && lastError_ && reachedNoService(*lastError_)) status = 0;
    return status == 0 || status >= 500;
}

bool SXSharer::shouldAutoShare() const {
    // The key is the sharer id followed by "_shouldAutoShare", one setting per sharer class.
    return platform::UserDefaults::standardUserDefaults()->boolForKey(Text::format("%@_shouldAutoShare", sharerId()));
}

void SXSharer::setShouldAutoShare(bool autoShare) {
    platform::UserDefaults::standardUserDefaults()->setBool(autoShare, Text::format("%@_shouldAutoShare", sharerId()));
}

std::optional<std::string> SXSharer::getAuthValueForKey(const std::string& key) const {
    return SX::getAuthValueForKeyForSharer(key, sharerId());
}

// --- Outcome ---

void SXSharer::post(const char* name, const Value& userInfo) {
    // The sharer itself is the notification's object, so observers can tell which share ended.
    platform::NotificationCenter::defaultCenter().post(name, Value(std::static_pointer_cast<platform::Object>(self())),
                                                       userInfo);
}

void SXSharer::sendDidStart() {
    auto keep = self();
    post(kSendDidStartNotification);
    if (auto delegate = shareDelegate()) delegate->sharerStartedSending(keep);
}

// sending_ is cleared before anyone hears, so a delegate may start another send from its callback.
void SXSharer::sendDidFinish() {
    auto keep = self();
    sending_ = false;
    post(kSendDidFinishNotification);
    if (auto delegate = shareDelegate()) delegate->sharerFinishedSending(keep);
}

void SXSharer::sendDidFailWithError(const std::optional<platform::Error>& error) {
    sendDidFailWithErrorShouldRelogin(error, false);
}

// Only a failure records lastError_; failureIsTemporary and the own-delegate alert read it from
// there.
void SXSharer::sendDidFailWithErrorShouldRelogin(const std::optional<platform::Error>& error, bool shouldRelogin) {
    auto keep = self();
    sending_ = false;
    lastError_ = error;
    post(kSendDidFailWithErrorNotification);
    if (auto delegate = shareDelegate()) delegate->sharerFailedWithErrorShouldRelogin(keep, error, shouldRelogin);
}

void SXSharer::sendDidFailShouldRelogin() {
    sendDidFailWithErrorShouldRelogin(SX::error("Could not authenticate you. Please relogin."), true);
}

void SXSharer::sendDidCancel() {
    auto keep = self();
    sending_ = false;
    post(kSendDidCancelNotification);
    if (auto delegate = shareDelegate()) delegate->sharerCancelledSending(keep);
}

void SXSharer::authDidFinish(bool success) {
    auto keep = self();
    // Observers find the result under "success" in the user info.
    post(kAuthDidFinishNotification, Value::makeDictionary({{"success", Value(success)}}));
    if (auto delegate = shareDelegate()) delegate->sharerAuthDidFinishSuccess(keep, success);
}

void SXSharer::tryPendingAction() {
    // Only ShareAgain acts here; other pending actions do nothing.
    if (pendingAction_ == PendingActionShareAgain) share();
}

void SXSharer::screenPushedAside() {
    auto keep = self();
    // A send under way ends the attempt itself, so no cancel is reported twice.
    if (sending_) return;
    // A login check still under way must not bring the attempt back.
    pendingForm_.reset();
    pendingAction_ = PendingActionNone;
    sendDidCancel();
}

// --- The sharer as its own delegate ---

void SXSharer::sharerStartedSending(const std::shared_ptr<SXSharer>&) {
    if (!quiet_)
        SXActivityIndicator::currentIndicator()->displayActivity(localizedShareFormat("Saving to %@", sharerTitle()));
}

void SXSharer::sharerFinishedSending(const std::shared_ptr<SXSharer>&) {
    if (!quiet_) SXActivityIndicator::currentIndicator()->displayCompleted(localizedShareString("Saved!"));
    if (isRetainingSelf_) releaseSelf();
}

// The message comes from lastError_, which sendDidFailWithErrorShouldRelogin set just before. A
// lost post shows the maybe-shared text, not the error's own.
void SXSharer::sharerFailedWithErrorShouldRelogin(const std::shared_ptr<SXSharer>&,
                                                  const std::optional<platform::Error>&, bool shouldRelogin) {
    if (!quiet_) {
        SXActivityIndicator::currentIndicator()->hide();
        showAlert(localizedShareString("Error"), !lastError_ ? localizedShareString(kGenericFailure)
                                                 : lastError_->requestMayHaveBeenProcessed()
                                                     ? unknownOutcomeMessage()
                                                     : lastError_->localizedDescription());
        // The self-reference is kept, since the share goes on after the new sign-in.
        if (shouldRelogin) {
            // After the new sign-in the share goes on, as after the first.
            pendingAction_ = PendingActionShareAgain;
            promptAuthorization();
        }
    }
    // A quiet sharer shows no login form: its relogin request ends the share
    // as any failure does.
    if ((!shouldRelogin || quiet_) && isRetainingSelf_) releaseSelf();
}

void SXSharer::sharerCancelledSending(const std::shared_ptr<SXSharer>&) {
    if (isRetainingSelf_) releaseSelf();
}

// After a good login, user info is fetched once when none is stored under "kSX<title>UserInfo". It
// uses a separate sharer from the registry, which runs its own share flow. A failed login drops
// this sharer's self-reference.
void SXSharer::sharerAuthDidFinishSuccess(const std::shared_ptr<SXSharer>& sharer, bool success) {
    if (success) {
        auto userInfoKey = Text::format("kSX%@UserInfo", sharer->sharerTitle());
        if (sharer->canGetUserInfo() && !platform::UserDefaults::standardUserDefaults()->objectForKey(userInfoKey)) {
            if (auto fetcher = SXSharerRegistry::create(sharer->sharerId())) {
                auto item = std::make_shared<SXItem>();
                item->setShareType(SXItem::SXShareTypeUserInfoRequest);
                fetcher->setItem(item);
                fetcher->share();
            }
        }
    } else if (isRetainingSelf_) {
        releaseSelf();
    }
}

void SXSharer::viewDidDisappear(bool animated) {
    // The base handles the view first; then the helper hears that its presented screen is gone.
    NavigationController::viewDidDisappear(animated);
    SX::currentHelper()->viewWasDismissed();
}

}  // namespace clipora
