/*
 * A modal web dialog: it builds a GET URL from a server address and parameters, loads it in a web
 * view inside a rounded, bordered panel, and reads the outcome from the page's navigations to the
 * fbconnect scheme. show() wires the subviews and the delegate, starts the load, sizes the panel
 * to the screen and, unless the dialog is invisible, grows it in with a two-step bounce; an
 * invisible dialog appears only after its page has finished loading. Outcomes go to a weakly held
 * delegate, and dismiss() then sets dismissed_, which silences later navigations, failures and
 * taps, before it fades the panel out and detaches it and its observers. Orientation and keyboard
 * notifications resize and rotate the panel while it is shown.
 */
#include "social/sdk/FBDialog.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Font.h"
#include "platform/uikit/GraphicsContext.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/InterfaceOrientation.h"
#include "platform/uikit/Keyboard.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/Window.h"
#include "social/json/SNJsonParser.h"
#include "social/sdk/FBFrictionlessRequestSettings.h"
#include "social/sdk/FBRequest.h"

namespace clipora {

using platform::AffineTransform;
using platform::Application;
using platform::Color;
using platform::Error;
using platform::Rect;
using platform::Text;
using platform::URL;
using platform::Value;

namespace {

// The tag for the delayed showWebView of an invisible dialog, so that dismiss can cancel that one
// request and leave the dialog's others alone.
const char* const kShowWebViewTag = "showWebView";

// The same grey in both: the border fill is slightly see-through, while the line around the web
// view is opaque.
Color borderColor() { return Color::colorWithRedGreenBlueAlpha(0.3f, 0.3f, 0.3f, 0.8f); }
Color lineColor() { return Color::colorWithRedGreenBlueAlpha(0.3f, 0.3f, 0.3f, 1.0f); }

// Orientation is always read from the status bar rather than the device, so the panel turns with
// the interface.
int statusBarOrientation() { return Application::sharedApplication()->statusBarOrientation(); }

}  // namespace

// Builds the subviews but neither adds them nor sets the web view's delegate: both need a shared
// pointer to this, which a constructor cannot have, so wire() does that later.
FBDialog::FBDialog() {
    setBackgroundColor(Color::clearColor());
    setAutoresizesSubviews(true);
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setContentMode(ContentModeRedraw);

    // One point inside the border, at a placeholder 480 square; show() gives the web view its real
    // frame.
    webView_ = std::make_shared<platform::WebView>(Rect(kBorderWidth + 1, kBorderWidth + 1, 480, 480));
    webView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);

    closeButton_ = std::make_shared<platform::Button>(platform::Button::ButtonTypeCustom);
    closeButton_->setImageForState(platform::Image::imageNamed(kCloseImageName), platform::Control::StateNormal);
    closeButton_->setTitleColorForState(Color::colorWithRedGreenBlueAlpha(167.0f / 255, 184.0f / 255, 216.0f / 255, 1),
                                        platform::Control::StateNormal);
    closeButton_->setTitleColorForState(Color::whiteColor(), platform::Control::StateHighlighted);
    closeButton_->titleLabel()->setFont(platform::Font::boldSystemFontOfSize(12));
    closeButton_->setShowsTouchWhenHighlighted(true);
    closeButton_->setAutoresizingMask(AutoresizingFlexibleRightMargin | AutoresizingFlexibleBottomMargin);
    // Flexible right and bottom margins keep the close button pinned to the top-left corner as the
    // panel resizes.
    closeButton_->setFrame(Rect(2, 2, 29, 29));

    spinner_ = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::StyleWhiteLarge);
    spinner_->setColor(Color::grayColor());
    spinner_->setAutoresizingMask(AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin |
                                  AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin);

    // A full-window view that the dialog is placed on, so it covers the window's other views;
    // postDismissCleanup detaches both.
    modalBackgroundView_ = std::make_shared<platform::View>();
}

FBDialog::FBDialog(std::string serverURL, Value::Dictionary params, bool isViewInvisible,
                   std::shared_ptr<FBFrictionlessRequestSettings> frictionlessSettings,
                   std::weak_ptr<FBDialogDelegate> delegate)
    : FBDialog() {
    serverURL_ = std::move(serverURL);
    params_ = std::move(params);
    isViewInvisible_ = isViewInvisible;
    frictionlessSettings_ = std::move(frictionlessSettings);
    delegate_ = std::move(delegate);
}

// Clearing the delegate and stopping the load keep web view callbacks from reaching a destroyed
// dialog; the delayed show is cancelled by owner, and observers are removed only if they were
// added.
FBDialog::~FBDialog() {
    webView_->setDelegate({});
    webView_->stopLoading();
    platform::RunLoop::main()->cancelPreviousPerformRequests(this);
    if (observing_) platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

// The dialog has to live in a shared_ptr, because wire(), showWebView() and the animations take
// sharedAs<FBDialog>() of it.
std::shared_ptr<FBDialog> FBDialog::initWithURLParamsIsViewInvisibleFrictionlessSettingsDelegate(
    std::string serverURL, Value::Dictionary params, bool isViewInvisible,
    std::shared_ptr<FBFrictionlessRequestSettings> frictionlessSettings, std::weak_ptr<FBDialogDelegate> delegate) {
    return std::make_shared<FBDialog>(std::move(serverURL), std::move(params), isViewInvisible,
                                      std::move(frictionlessSettings), std::move(delegate));
}

// Runs once per dialog, from show() or loadURLGet(), whichever comes first. Subviews are added
// only if they are not already children, and a close-button tap leads to cancel().
void FBDialog::wire() {
    if (wired_) return;
    wired_ = true;
    auto self = sharedAs<FBDialog>();
    webView_->setDelegate(std::weak_ptr<platform::WebViewDelegate>(self));
    if (webView_->superview().get() != this) addSubview(webView_);
    if (closeButton_->superview().get() != this) addSubview(closeButton_);
    if (spinner_->superview().get() != this) addSubview(spinner_);
    closeButton_->addTargetActionForControlEvents(self, &FBDialog::cancel, platform::Control::EventTouchUpInside);
}

// --- Loading and showing ---------------------------------------------------

void FBDialog::show() {
    // Wiring comes before the load, so the delegate sees the first navigation. Sizing comes before
    // the frame maths below: the web view is the frame less kBorderWidth + 1 on each side in width
    // but 1 + 2 * kBorderWidth in height, so with a border of 10 and a 320 by 460 frame it is 298
    // by 439 at (11, 11).
    wire();
    load();
    sizeToFitOrientation(false);
    float innerWidth = frame().width() - (kBorderWidth + 1) * 2;
    closeButton_->setFrame(Rect(2, 2, 29, 29));
    webView_->setFrame(Rect(kBorderWidth + 1, kBorderWidth + 1, innerWidth, frame().height() - (1 + kBorderWidth * 2)));
    // An invisible dialog skips the spinner and the appearance here; webViewDidFinishLoad shows it
    // once its page is there.
    if (!isViewInvisible_) {
        showSpinner();
        showWebView();
    }
}

void FBDialog::load() { loadURLGet(serverURL_, params_); }

void FBDialog::loadURLGet(const std::string& url, const Value::Dictionary& params) {
    wire();
    // loadingURL_ also marks a live load: dismiss clears it, the load callbacks ignore a dialog
    // without it, and navigation lets this exact URL through.
    loadingURL_ = generateURLParams(url, params);
    if (!loadingURL_) {
        // A URL that cannot be built still ends the dialog through the error path, so the delegate
        // hears of it.
        dismissWithErrorAnimated(platform::URLConnection::urlError(Error::kURLErrorBadURL, std::nullopt), true);
        return;
    }
    webView_->loadRequest(platform::URLRequest(*loadingURL_));
}

// Pairs are joined in the dictionary's order as name=value with "&". Only values are
// percent-escaped, with kEscapedCharacters, and a value that is not a string is written as its
// description. For example, {"display": "touch", "n": 3} gives url?display=touch&n=3, and no
// parameters give the URL unchanged, with no "?".
std::optional<URL> FBDialog::generateURLParams(const std::string& url, const Value::Dictionary& params) {
    if (params.empty()) return URL::fromString(url);
    std::vector<std::string> pairs;
    for (const auto& [name, value] : params) {
        std::string text = value.string() ? *value.string() : value.description();
        pairs.push_back(name + "=" + Text::percentEscapeLegalURL(text, kEscapedCharacters));
    }
    return URL::fromString(url + "?" + Text::join(pairs, "&"));
}

void FBDialog::showWebView() {
    auto self = sharedAs<FBDialog>();
    auto app = Application::sharedApplication();
    // The key window, or else the first window. With neither, the dialog is attached nowhere but
    // still animates and observes.
    std::shared_ptr<platform::Window> window = app->keyWindow();
    if (!window) {
        auto windows = app->windows();
        if (!windows.empty()) window = windows.front();
    }
    if (window) {
        modalBackgroundView_->setFrame(window->frame());
        modalBackgroundView_->addSubview(self);
        window->addSubview(modalBackgroundView_);
    }
    // The panel starts almost invisible on top of the orientation's rotation, grows to 1.1,
    // shrinks to 0.9 in bounce1, and settles at 1.0 in bounce2. Each completion holds only a weak
    // pointer, so a released dialog ends the chain.
    setTransform(transformForOrientation().scale(0.001f, 0.001f));
    std::weak_ptr<FBDialog> weak = self;
    View::animateWithDurationAnimationsCompletion(
        kAppearDuration, [this] { setTransform(transformForOrientation().scale(1.1f, 1.1f)); },
        [weak](bool) {
            if (auto dialog = weak.lock()) dialog->bounce1AnimationStopped();
        });
    dialogWillAppear();
    // Observers are added only once the dialog is shown. For an invisible dialog this can run
    // after each finished load, and the observing_ flag keeps the observers from doubling.
    addObservers();
}

void FBDialog::bounce1AnimationStopped() {
    std::weak_ptr<FBDialog> weak = sharedAs<FBDialog>();
    View::animateWithDurationAnimationsCompletion(
        kBounceDuration, [this] { setTransform(transformForOrientation().scale(0.9f, 0.9f)); },
        [weak](bool) {
            if (auto dialog = weak.lock()) dialog->bounce2AnimationStopped();
        });
}

void FBDialog::bounce2AnimationStopped() {
    View::animateWithDurationAnimations(kBounceDuration, [this] { setTransform(transformForOrientation()); });
}

void FBDialog::showSpinner() {
    // The spinner is sized before it is centred, so that the centre uses its real size.
    spinner_->sizeToFit();
    spinner_->startAnimating();
    spinner_->setCenter(webView_->center());
}

void FBDialog::hideSpinner() {
    spinner_->stopAnimating();
    spinner_->setHidden(true);
}

// --- Closing -----------------------------------------------------------------

void FBDialog::dismiss(bool animated) {
    // self keeps the dialog alive to the end of this call and, captured by the completion, until
    // the fade ends, even if its superview releases it meanwhile.
    auto self = sharedAs<FBDialog>();
    // From here on the dialog has told its outcome (or was closed without
    // one): late navigations, failures and taps report nothing more.
    dismissed_ = true;
    dialogWillDisappear();
    // A dialog dismissed before its delayed show never pops up.
    platform::RunLoop::main()->cancelPreviousPerformRequests(this, kShowWebViewTag);
    // Without loadingURL_, webViewDidFinishLoad and webViewDidFailLoadWithError ignore any later
    // callback.
    loadingURL_.reset();
    if (animated) {
        View::animateWithDurationAnimationsCompletion(
            kDismissDuration, [this] { setAlpha(0); }, [self](bool) { self->postDismissCleanup(); });
    } else {
        postDismissCleanup();
    }
}

void FBDialog::postDismissCleanup() {
    // Observers go first, so no rotation or keyboard handler works on a view that is being
    // detached.
    removeObservers();
    removeFromSuperview();
    modalBackgroundView_->removeFromSuperview();
}

void FBDialog::dismissWithSuccessAnimated(bool success, bool animated) {
    // The delegate is told while the dialog is still on screen, and then dismiss sets dismissed_,
    // so any later outcome call returns at once.
    if (dismissed_) return;
    auto self = sharedAs<FBDialog>();
    if (auto d = delegate()) {
        if (success) {
            d->dialogDidComplete(self);
        } else {
            d->dialogDidNotComplete(self);
        }
    }
    dismiss(animated);
}

void FBDialog::dismissWithErrorAnimated(const Error& error, bool animated) {
    if (dismissed_) return;
    auto self = sharedAs<FBDialog>();
    if (auto d = delegate()) d->dialogDidFailWithError(self, error);
    dismiss(animated);
}

void FBDialog::dialogDidSucceed(const URL& url) {
    if (dismissed_) return;
    auto self = sharedAs<FBDialog>();
    // The delegate gets two calls for one success, in this order: first the one with the URL, then
    // dialogDidComplete through dismissWithSuccessAnimated.
    if (auto d = delegate()) d->dialogCompleteWithUrl(url);
    dismissWithSuccessAnimated(true, true);
}

void FBDialog::dialogDidCancel(const std::optional<URL>& url) {
    if (dismissed_) return;
    auto self = sharedAs<FBDialog>();
    // The close button passes no URL, while an fbconnect cancel without an error code passes its
    // own.
    if (auto d = delegate()) d->dialogDidNotCompleteWithUrl(url);
    dismissWithSuccessAnimated(false, true);
}

void FBDialog::cancel() { dialogDidCancel(std::nullopt); }

// --- Reading the return URL --------------------------------------------------

std::optional<std::string> FBDialog::getStringFromUrlNeedle(std::string_view url, std::string_view needle) {
    if (needle.empty()) return std::nullopt;
    std::size_t from = 0;
    while (auto at = Text::find(url, needle, from)) {
        // A parameter whose name merely ends in the needle is another one:
        // look further instead of giving up.
        if (*at == 0 || url[*at - 1] == '#' || url[*at - 1] == '?' || url[*at - 1] == '&') {
            std::size_t start = *at + needle.size();
            std::size_t end = url.find('&', start);
            std::string_view raw =
                url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (auto value = Text::percentUnescape(raw)) return value;
            return std::string(raw);
        }
        from = *at + 1;
    }
    return std::nullopt;
}

bool FBDialog::testBoolUrlParamParam(const URL& url, std::string_view needle) {
    auto value = getStringFromUrlNeedle(url.absoluteString(), needle);
    // False when the parameter is missing, as well as when Text::boolValue reads it as false.
    return value && Text::boolValue(*value);
}

void FBDialog::dialogSuccessHandleFrictionlessResponses(const URL& url) {
    // The parameter holds JSON. Anything that does not parse as an array leaves the cache
    // unchanged, and each element is stored as its description, so a number becomes its text.
    auto text = getStringFromUrlNeedle(url.absoluteString(), "frictionless_recipients=");
    if (!text || !frictionlessSettings_) return;
    SNJsonParser parser;
    std::optional<Value> parsed = parser.objectWithString(*text);
    if (!parsed || !parsed->isArray()) return;
    std::vector<std::string> recipients;
    for (const auto& item : *parsed->array()) recipients.push_back(item.description());
    frictionlessSettings_->updateRecipientCacheWithRecipients(recipients);
}

// --- Web view delegate ---------------------------------------------------------

bool FBDialog::webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<platform::WebView>&,
                                                               const std::shared_ptr<platform::URLRequest>& request,
                                                               platform::WebViewNavigationType navigationType) {
    // A dismissed dialog's page goes nowhere and reports nothing.
    if (dismissed_) return false;
    auto self = sharedAs<FBDialog>();
    const URL& url = request->url();
    if (Text::equalsCaseInsensitive(url.scheme(), "fbconnect")) {
        std::string rest = url.resourceSpecifier();
        if (Text::hasPrefix(rest, "//cancel")) {
            auto errorCode = getStringFromUrlNeedle(url.absoluteString(), "error_code=");
            auto errorMessage = getStringFromUrlNeedle(url.absoluteString(), "error_msg=");
            if (errorCode) {
                Value::Dictionary info;
                if (errorMessage) info["error_msg"] = Value(*errorMessage);
                dismissWithErrorAnimated(
                    Error(std::string(FBRequest::kErrorDomain), Text::intValue(*errorCode), std::move(info)), true);
            } else {
                dialogDidCancel(url);
            }
        } else {
            if (frictionlessSettings_ && frictionlessSettings_->enabled())
                dialogSuccessHandleFrictionlessResponses(url);
            dialogDidSucceed(url);
        }
        return false;
    }
    // The dialog's own URL and every navigation that is not a tapped link load in the view. A
    // tapped link never does: it opens in the system browser unless a delegate declines, in which
    // case nothing happens.
    if ((loadingURL_ && url == *loadingURL_) || navigationType != platform::WebViewNavigationTypeLinkClicked)
        return true;
    auto d = delegate();
    if (d && !d->dialogShouldOpenURLInExternalBrowser(self, url)) return false;
    Application::sharedApplication()->openURL(url);
    return false;
}

void FBDialog::webViewDidFinishLoad(const std::shared_ptr<platform::WebView>&) {
    if (!loadingURL_) return;  // dismissed meanwhile
    // An invisible dialog is shown after kInvisibleShowDelay, scheduled under this owner and tag
    // so that dismiss and the destructor can cancel it. A visible one only drops its spinner,
    // since the page is now there.
    if (isViewInvisible_) {
        std::weak_ptr<FBDialog> weak = sharedAs<FBDialog>();
        platform::RunLoop::main()->performAfterDelay(
            kInvisibleShowDelay,
            [weak] {
                if (auto dialog = weak.lock()) dialog->showWebView();
            },
            this, kShowWebViewTag);
    } else {
        hideSpinner();
    }
    // Each new page starts without the orientation attribute, so it is set again after every load.
    updateWebOrientation();
}

void FBDialog::webViewDidFailLoadWithError(const std::shared_ptr<platform::WebView>&, const Error& error) {
    // A load replaced by a newer one (a script or meta redirect) or
    // interrupted by the dialog's own decision is not a failure.
    if (error.domain() == Error::kWebKitErrorDomain && error.code() == Error::kWebKitErrorFrameLoadInterrupted) return;
    if (error.domain() == Error::kURLErrorDomain && error.code() == Error::kURLErrorCancelled) return;
    // Checked after the ignored codes, so a dismissed dialog reports nothing; any other failure
    // ends the dialog and reaches the delegate through dismissWithErrorAnimated.
    if (dismissed_ || !loadingURL_) return;  // dismissed meanwhile
    dismissWithErrorAnimated(error, true);
}

// --- Orientation and keyboard ----------------------------------------------

void FBDialog::addObservers() {
    if (observing_) return;
    observing_ = true;
    std::weak_ptr<FBDialog> weak = sharedAs<FBDialog>();
    auto& center = platform::NotificationCenter::defaultCenter();
    // All three observers are registered under this owner, so one removeObserver call, in
    // removeObservers or the destructor, drops them together. The weak captures keep the centre
    // from holding the dialog alive.
    const void* owner = this;
    center.addObserver(
        platform::Device::kOrientationDidChangeNotification,
        [weak](const platform::Notification&) {
            if (auto dialog = weak.lock()) dialog->deviceOrientationDidChange();
        },
        owner);
    center.addObserver(
        platform::Keyboard::kWillShowNotification,
        [weak](const platform::Notification&) {
            if (auto dialog = weak.lock()) dialog->keyboardWillShow();
        },
        owner);
    center.addObserver(
        platform::Keyboard::kWillHideNotification,
        [weak](const platform::Notification&) {
            if (auto dialog = weak.lock()) dialog->keyboardWillHide();
        },
        owner);
}

void FBDialog::removeObservers() {
    if (!observing_) return;
    observing_ = false;
    platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void FBDialog::deviceOrientationDidChange() {
    int orientation = statusBarOrientation();
    // Rotation waits while the keyboard is up, since the keyboard handlers have changed the web
    // view's frame, and it is skipped when the orientation is unchanged.
    if (showingKeyboard_ || !shouldRotateToOrientation(orientation)) return;
    updateWebOrientation();
    View::animateWithDurationAnimations(kRotationDuration, [this] { sizeToFitOrientation(true); });
}

bool FBDialog::shouldRotateToOrientation(int orientation) const {
    // orientation_ is what sizeToFitOrientation last laid out for. The current orientation and any
    // value outside the Portrait to LandscapeLeft range are refused.
    if (orientation == orientation_) return false;
    return orientation >= platform::InterfaceOrientationPortrait &&
           orientation <= platform::InterfaceOrientationLandscapeLeft;
}

AffineTransform FBDialog::transformForOrientation() const {
    // Landscape right is a quarter turn, landscape left three quarters, upside down a half turn
    // back, and portrait, like any other value, is no turn at all.
    switch (statusBarOrientation()) {
    case platform::InterfaceOrientationLandscapeRight:
        return AffineTransform::makeRotation(static_cast<float>(std::numbers::pi / 2));
    case platform::InterfaceOrientationLandscapeLeft:
        return AffineTransform::makeRotation(static_cast<float>(std::numbers::pi * 1.5));
    case platform::InterfaceOrientationPortraitUpsideDown:
        return AffineTransform::makeRotation(static_cast<float>(-std::numbers::pi));
    default: return AffineTransform::identity();
    }
}

bool FBDialog::isPad() const {
    auto device = platform::Device::currentDevice();
    // A device that does not answer the idiom question counts as not a pad.
    return device->answersUserInterfaceIdiom() &&
           device->userInterfaceIdiom() == platform::Device::UserInterfaceIdiomPad;
}

void FBDialog::sizeToFitOrientation(bool transform) {
    // The transform is reset first, so that setFrame works on untransformed geometry, and it is
    // reapplied at the end.
    if (transform) setTransform(AffineTransform::identity());
    Rect frame = platform::Screen::mainScreen()->applicationFrame();
    // For example, an application frame of (0, 20, 320, 460) on a phone in portrait gives a 320 by
    // 460 frame centred at (160, 250). In landscape, width and height are swapped, and the
    // rotation turns the panel back.
    platform::Point center{frame.origin.x + std::ceil(frame.size.width / 2),
                           frame.origin.y + std::ceil(frame.size.height / 2)};
    float scale = isPad() ? kPadScale : 1.0f;
    float width = std::floor(scale * frame.size.width);
    float height = std::floor(scale * frame.size.height);
    // Recorded here so that shouldRotateToOrientation can compare against the orientation last
    // laid out.
    orientation_ = statusBarOrientation();
    if (platform::interfaceOrientationIsLandscape(orientation_)) {
        setFrame(Rect(0, 0, height, width));
    } else {
        setFrame(Rect(0, 0, width, height));
    }
    setCenter(center);
    if (transform) setTransform(transformForOrientation());
}

void FBDialog::updateWebOrientation() {
    if (platform::interfaceOrientationIsLandscape(statusBarOrientation())) {
        // The page can style itself by this body attribute: it is set to 90 in landscape and
        // removed in portrait.
        webView_->stringByEvaluatingJavaScriptFromString("document.body.setAttribute('orientation', 90);");
    } else {
        webView_->stringByEvaluatingJavaScriptFromString("document.body.removeAttribute('orientation');");
    }
}

void FBDialog::keyboardWillShow() {
    showingKeyboard_ = true;
    // On a phone in landscape, the web view grows by kKeyboardOutset on each side while the
    // keyboard shows, and keyboardWillHide takes the same amount back, so the two must come in
    // pairs.
    if (!isPad() && platform::interfaceOrientationIsLandscape(statusBarOrientation()))
        webView_->setFrame(webView_->frame().insetBy(-kKeyboardOutset, -kKeyboardOutset));
}

void FBDialog::keyboardWillHide() {
    showingKeyboard_ = false;
    if (!isPad() && platform::interfaceOrientationIsLandscape(statusBarOrientation()))
        webView_->setFrame(webView_->frame().insetBy(kKeyboardOutset, kKeyboardOutset));
}

// --- Drawing -------------------------------------------------------------------

void FBDialog::drawRect(Rect) {
    // The whole bounds are filled as a rounded rectangle in the border colour, with kBorderWidth
    // as the radius, and then a one-point line is drawn just outside the web view.
    drawRectFillRadius(bounds(), borderColor(), kBorderWidth);
    strokeLinesStroke(webView_->frame().insetBy(-1, -1), lineColor());
}

void FBDialog::drawRectFillRadius(Rect rect, const Color& fillColor, float radius) {
    auto context = platform::GraphicsContext::current();
    if (!context) return;
    context->setFillColor(fillColor);
    // A radius of zero or less fills a plain rectangle instead.
    if (radius <= 0) {
        context->fillRect(rect);
        return;
    }
    context->beginPath();
    addRoundedRectToPathRectRadius(rect, radius);
    context->fillPath();
}

void FBDialog::addRoundedRectToPathRectRadius(Rect rect, float radius) {
    auto context = platform::GraphicsContext::current();
    if (!context) return;
    // Inset and offset by half a point so one-point edges fall on whole pixels.
    Rect r = rect.insetBy(0.5f, 0.5f).offsetBy(0.5f, 0.5f);
    float minX = r.minX(), midX = r.midX(), maxX = r.maxX();
    float minY = r.minY(), midY = r.midY(), maxY = r.maxY();
    // The path starts at the left middle and goes round through the four corners; each arc is
    // tangent to the two edges that meet at its corner.
    context->moveToPoint({minX, midY});
    context->addArcToPoint({minX, minY}, {midX, minY}, radius);
    context->addArcToPoint({maxX, minY}, {maxX, midY}, radius);
    context->addArcToPoint({maxX, maxY}, {midX, maxY}, radius);
    context->addArcToPoint({minX, maxY}, {minX, midY}, radius);
    context->closePath();
}

void FBDialog::strokeLinesStroke(Rect rect, const Color& strokeColor) {
    auto context = platform::GraphicsContext::current();
    if (!context) return;
    float x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    // Saving and restoring keep this stroke colour and line width from reaching the rest of
    // drawRect.
    context->saveGState();
    context->setStrokeColor(strokeColor);
    context->setLineWidth(1);
    // The eight points make four segments: top, bottom, right and left, each set half a point off
    // whole coordinates so that the one-point line covers whole pixels.
    context->strokeLineSegments({{x + 0.5f, y - 0.5f},
                                 {x + w, y - 0.5f},
                                 {x + 0.5f, y + h - 0.5f},
                                 {x + w - 0.5f, y + h - 0.5f},
                                 {x + w - 0.5f, y},
                                 {x + w - 0.5f, y + h},
                                 {x + 0.5f, y},
                                 {x + 0.5f, y + h}});
    context->restoreGState();
}

}  // namespace clipora
