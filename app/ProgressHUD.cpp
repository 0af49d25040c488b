/*
 * Keeps one shared HUD in a function-local slot, made by sharedView and shown over a given view or
 * over the top window's root view. Every static show call funnels into
 * showInViewStatusNetworkIndicatorPosYMaskTypeNow on that instance, and each show bumps a counter
 * so a caller can later dismiss only its own show through dismissShow. A status text resizes the
 * box through updateStatus. Dismissing with success or error swaps the spinner for a mark image
 * and schedules fadeOut through a timer that holds the HUD weakly. Keyboard notifications slide
 * the box up and down by half the keyboard height, and a memory warning drops the shared instance
 * while it is off screen.
 */
#include "app/ProgressHUD.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/AffineTransform.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Font.h"
#include "platform/uikit/GeometryValue.h"
#include "platform/uikit/GraphicsContext.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Keyboard.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace clipora {

using namespace platform;

namespace {

std::shared_ptr<ProgressHUD>& sharedSlot() {
    static std::shared_ptr<ProgressHUD> hud;
    return hud;
}

// The position value that means "work it out from the view's height"; a caller passing -1 gets the
// same.
constexpr float kAutomaticPosition = -1;

// Counts every show of the shared HUD, across instances, so that an old
// show's number never names a newer one.
std::uint64_t& showCounter() {
    // Never reset, not even by resetSharedView, so show numbers keep rising.
    static std::uint64_t count = 0;
    return count;
}

}  // namespace

// --- Class operations -------------------------------------------------------

std::shared_ptr<ProgressHUD> ProgressHUD::sharedView() {
    auto& hud = sharedSlot();
    if (!hud) {
        hud = std::make_shared<ProgressHUD>();
        // Keyboard observing starts only after make_shared, since shared_from_this cannot be used
        // inside the constructor.
        hud->addSubview(hud->hudView_);
        hud->observeKeyboard();
    }
    return hud;
}

// Unlike sharedView, this never creates a HUD.
std::shared_ptr<ProgressHUD> ProgressHUD::existingSharedView() { return sharedSlot(); }

std::uint64_t ProgressHUD::currentShow() { return showCounter(); }

void ProgressHUD::dismissShow(std::uint64_t show) {
    // 0 means no show yet. If show A got 3 and show B then got 4, dismissShow(3) leaves B on
    // screen; a HUD that is not visible is also left alone.
    if (show == 0 || show != showCounter() || !isVisible()) return;
    sharedSlot()->fadeOut();
}

bool ProgressHUD::isVisible() {
    auto hud = sharedSlot();
    // Visible means in a superview with alpha above zero.
    return hud && hud->superview() && hud->alpha() > 0;
}

void ProgressHUD::resetSharedView() {
    auto& hud = sharedSlot();
    if (!hud) return;
    // The timer is stopped before the instance is dropped, so no pending fade runs on it.
    hud->stopFadeOutTimer();
    hud->removeFromSuperview();
    hud.reset();
}

// Defaults throughout: no view means the top window, no status, network indicator on, automatic
// position, no mask.
void ProgressHUD::show() { showInViewStatus(nullptr, std::nullopt); }

void ProgressHUD::showInView(const ViewPtr& view) { showInViewStatus(view, std::nullopt); }

void ProgressHUD::showInViewStatus(const ViewPtr& view, const Text& status) {
    showInViewStatusNetworkIndicator(view, status, true);
}

void ProgressHUD::showInViewStatusNetworkIndicator(const ViewPtr& view, const Text& status, bool networkIndicator) {
    showInViewStatusNetworkIndicatorPosY(view, status, networkIndicator, kAutomaticPosition);
}

void ProgressHUD::showInViewStatusNetworkIndicatorPosY(const ViewPtr& view, const Text& status, bool networkIndicator,
                                                       float posY) {
    showInViewStatusNetworkIndicatorPosYMaskType(view, status, networkIndicator, posY, MaskTypeNone);
}

void ProgressHUD::showWithStatus(const Text& status) { showInViewStatus(nullptr, status); }

void ProgressHUD::showWithMaskType(MaskType maskType) {
    showInViewStatusNetworkIndicatorPosYMaskType(nullptr, std::nullopt, true, kAutomaticPosition, maskType);
}

void ProgressHUD::showWithStatusMaskType(const Text& status, MaskType maskType) {
    showInViewStatusNetworkIndicatorPosYMaskType(nullptr, status, true, kAutomaticPosition, maskType);
}

void ProgressHUD::showWithStatusNetworkIndicator(const Text& status, bool networkIndicator) {
    showInViewStatusNetworkIndicator(nullptr, status, networkIndicator);
}

void ProgressHUD::showWithMaskTypeNetworkIndicator(MaskType maskType, bool networkIndicator) {
    showInViewStatusNetworkIndicatorPosYMaskType(nullptr, std::nullopt, networkIndicator, kAutomaticPosition, maskType);
}

void ProgressHUD::showWithStatusMaskTypeNetworkIndicator(const Text& status, MaskType maskType, bool networkIndicator) {
    showInViewStatusNetworkIndicatorPosYMaskType(nullptr, status, networkIndicator, kAutomaticPosition, maskType);
}

void ProgressHUD::showInViewStatusNetworkIndicatorPosYMaskType(const ViewPtr& view, const Text& status,
                                                               bool networkIndicator, float posY, MaskType maskType) {
    sharedView()->showInViewStatusNetworkIndicatorPosYMaskTypeNow(view, status, networkIndicator, posY, maskType);
}

void ProgressHUD::showSuccessWithStatus(const Text& status) {
    // Shows the spinner, then switches to the success mark and fades after 1 second.
    show();
    dismissWithSuccessAfterDelay(status, 1.0);
}

// Creates the shared HUD if there is none yet.
void ProgressHUD::setStatus(const Text& status) { sharedView()->updateStatus(status); }

void ProgressHUD::dismiss() { sharedView()->fadeOut(); }

void ProgressHUD::dismissWithSuccess(const Text& status) { sharedView()->dismissWithStatusError(status, false); }

void ProgressHUD::dismissWithSuccessAfterDelay(const Text& status, double seconds) {
    sharedView()->dismissWithStatusErrorAfterDelay(status, false, seconds);
}

void ProgressHUD::dismissWithError(const Text& status) { sharedView()->dismissWithStatusError(status, true); }

void ProgressHUD::dismissWithErrorAfterDelay(const Text& status, double seconds) {
    sharedView()->dismissWithStatusErrorAfterDelay(status, true, seconds);
}

// --- Instance -----------------------------------------------------------------

ProgressHUD::ProgressHUD() : View(Rect()) {
    // Touches pass through until a mask type asks for them to be blocked.
    setUserInteractionEnabled(false);
    setBackgroundColor(Color::clearColor());
    // Starts transparent; a show fades it in.
    setAlpha(0);
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);

    hudView_ = std::make_shared<View>(Rect(0, 0, 100, 100));
    hudView_->layer()->setCornerRadius(10);
    hudView_->layer()->setMasksToBounds(true);
    // A 100 by 100 box, rounded and 80% black; its flexible margins keep it in place when the HUD
    // resizes.
    hudView_->setBackgroundColor(Color::colorWithWhiteAlpha(0, 0.8f));
    hudView_->setAutoresizingMask(AutoresizingFlexibleBottomMargin | AutoresizingFlexibleTopMargin |
                                  AutoresizingFlexibleRightMargin | AutoresizingFlexibleLeftMargin);
}

ProgressHUD::~ProgressHUD() {
    // The timer is invalidated and the observers registered with this as their token are removed.
    if (fadeOutTimer_) fadeOutTimer_->invalidate();
    if (observing_) NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

std::shared_ptr<Label> ProgressHUD::stringLabel() {
    // The label is made on first use, and re-added to the box if it was taken out.
    if (!stringLabel_) {
        stringLabel_ = std::make_shared<Label>(Rect());
        stringLabel_->setTextColor(Color::whiteColor());
        stringLabel_->setBackgroundColor(Color::clearColor());
        stringLabel_->setAdjustsFontSizeToFitWidth(true);
        stringLabel_->setTextAlignment(TextAlignmentCenter);
        stringLabel_->setBaselineAdjustment(1);  // centred baselines
        stringLabel_->setFont(Font::boldSystemFontOfSize(16));
        stringLabel_->setShadowColor(Color::blackColor());
        stringLabel_->setShadowOffset(Size{0, -1});
        stringLabel_->setNumberOfLines(0);
    }
    if (!stringLabel_->superview()) hudView_->addSubview(stringLabel_);
    return stringLabel_;
}

std::shared_ptr<ImageView> ProgressHUD::imageView() {
    // The mark image is 28 by 28 points.
    if (!imageView_) imageView_ = std::make_shared<ImageView>(Rect(0, 0, 28, 28));
    if (!imageView_->superview()) hudView_->addSubview(imageView_);
    return imageView_;
}

std::shared_ptr<ActivityIndicatorView> ProgressHUD::spinnerView() {
    if (!spinnerView_) {
        // A large white spinner that hides itself when stopped.
        spinnerView_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::StyleWhiteLarge);
        spinnerView_->setHidesWhenStopped(true);
        spinnerView_->setBounds(Rect(0, 0, 37, 37));
    }
    if (!spinnerView_->superview()) hudView_->addSubview(spinnerView_);
    return spinnerView_;
}

std::optional<std::string> ProgressHUD::statusText() const {
    // None when there is no label, it is hidden, or its text is empty.
    if (!stringLabel_ || stringLabel_->isHidden() || stringLabel_->text().empty()) return std::nullopt;
    return stringLabel_->text();
}

void ProgressHUD::observeKeyboard() {
    // Registers only once per instance.
    if (observing_) return;
    observing_ = true;
    auto& center = NotificationCenter::defaultCenter();
    std::weak_ptr<ProgressHUD> weak = std::static_pointer_cast<ProgressHUD>(shared_from_this());
    auto moveBox = [weak](const Notification& note, float direction) {
        auto self = weak.lock();
        if (!self) return;
        float height = 0;
        double duration = Keyboard::kAnimationDuration;
        // The height comes from the keyboard's begin frame and the duration from the notification,
        // falling back to the default duration.
        if (const auto* info = note.userInfo.dictionary()) {
            if (auto it = info->find(Keyboard::kFrameBeginUserInfoKey); it != info->end())
                if (auto rect = GeometryValue::rectFrom(it->second)) height = rect->size.height;
            if (auto it = info->find(Keyboard::kAnimationDurationUserInfoKey); it != info->end())
                duration = it->second.doubleValue();
        }
        // For a 216-point keyboard the box moves 108 points up on show (direction -1) and back
        // down on hide (+1).
        const float shift = std::floor(height / 2) * direction;
        auto box = self->hudView_;
        View::animateWithDurationDelayOptionsAnimationsCompletion(
            duration, 0, View::AnimationOptionAllowUserInteraction,
            [box, shift] {
                Point c = box->center();
                box->setCenter(Point{c.x, c.y + shift});
            },
            nullptr);
    };
    center.addObserver(
        Keyboard::kWillShowNotification, [moveBox](const Notification& n) { moveBox(n, -1); }, this);
    center.addObserver(
        Keyboard::kWillHideNotification, [moveBox](const Notification& n) { moveBox(n, 1); }, this);
    center.addObserver(
        Application::kDidReceiveMemoryWarningNotification,
        [weak](const Notification&) {
            // The weak pointer keeps the observer from holding the HUD alive.
            if (auto self = weak.lock()) self->memoryWarning();
        },
        this);
}

void ProgressHUD::stopFadeOutTimer() {
    if (fadeOutTimer_) {
        fadeOutTimer_->invalidate();
        fadeOutTimer_.reset();
    }
}

void ProgressHUD::showInViewStatusNetworkIndicatorPosYMaskTypeNow(const ViewPtr& given, const Text& status,
                                                                  bool networkIndicator, float posY,
                                                                  MaskType maskType) {
    auto app = Application::sharedApplication();
    ViewPtr view = given;
    bool inWindow = false;
    // With no view given, the last window is used, showing in its root controller's view or in the
    // window itself; with no windows nothing happens and the counter is not bumped.
    if (!view) {
        auto windows = app->windows();
        if (windows.empty()) return;  // nothing on screen to show in
        auto window = windows.back();
        if (auto root = window->rootViewController())
            view = root->view();
        else
            view = window;
        inWindow = true;
    }

    if (posY == kAutomaticPosition) {
        float height = view->bounds().size.height;
        if (inWindow) {
            // For a 480-point root view with origin y 20, a visible 216-point keyboard and a
            // 20-point status bar: 480 + 40 - 216 - 20 = 284, and floor(284 × 0.45) puts the box
            // at y 127.
            if (Keyboard::isVisible()) height += 2 * Application::kStatusBarHeight;
            height -= visibleKeyboardHeight();
            height -= view->frame().origin.y;
        }
        posY = std::floor(height * 0.45f);
    }

    // Bumped before the HUD changes, so any earlier show number no longer matches in dismissShow.
    ++showCounter();
    stopFadeOutTimer();
    app->setNetworkActivityIndicatorVisible(networkIndicator);

    // The mark image from an earlier dismiss is hidden, and the spinner is started again.
    imageView()->setHidden(true);
    markImageName_.reset();
    maskType_ = maskType;
    updateStatus(status);
    spinnerView()->startAnimating();
    // Touches are blocked only when a mask is drawn.
    setUserInteractionEnabled(maskType != MaskTypeNone);

    auto self = std::static_pointer_cast<ProgressHUD>(shared_from_this());
    // Moving into a new parent resets alpha to 0 so that the fade-in below runs.
    if (superview() != view) {
        setAlpha(0);
        view->addSubview(self);
    }
    // Covers the key window's frame, or the parent's bounds when there is no key window.
    if (auto key = app->keyWindow())
        setFrame(key->frame());
    else
        setFrame(view->bounds());

    // Only a HUD not already fully shown fades in, centred horizontally at posY and shrinking from
    // 1.3 to normal scale.
    if (alpha() != 1) {
        auto parent = superview();
        const float width = parent ? parent->bounds().size.width : bounds().size.width;
        hudView_->setCenter(Point{width / 2, posY});
        hudView_->setTransform(AffineTransform::makeScale(1.3f, 1.3f));
        auto box = hudView_;
        View::animateWithDurationDelayOptionsAnimationsCompletion(
            kFadeDuration, 0, AnimationOptionAllowUserInteraction,
            [self, box] {
                box->setTransform(AffineTransform::makeScale(1, 1));
                self->setAlpha(1);
            },
            nullptr);
    }
    // Redraws so the mask matches the new mask type.
    setNeedsDisplay();
}

void ProgressHUD::updateStatus(const Text& status) {
    // With no status the box stays 100 by 100 with a zero label frame and the spinner centred.
    float boxWidth = 100;
    float boxHeight = 100;
    Rect labelFrame;
    auto label = stringLabel();
    if (status && !status->empty()) {
        const Size text = label->font().sizeOfTextConstrainedToSize(*status, Size{200, 300}, LineBreakModeWordWrap);
        boxHeight = 80 + text.height;
        // With text measuring 150 by 40: height 120, width rounded up to an even 150, label at
        // (12, 66, 150, 40), box 174 wide. With text 60 by 20: height 100, so the label spans (0,
        // 66, 124, 20) and the box is 124 wide.
        if (text.width > 100) boxWidth = std::ceil(text.width / 2) * 2;
        if (boxHeight > 100)
            labelFrame = Rect(12, 66, boxWidth, text.height);
        else
            labelFrame = Rect(0, 66, boxWidth + 24, text.height);
        boxWidth += 24;
    }
    hudView_->setBounds(Rect(0, 0, boxWidth, boxHeight));
    imageView()->setCenter(Point{boxWidth / 2, 36});
    label->setHidden(false);
    label->setText(status.value_or(std::string()));
    label->setFrame(labelFrame);
    // Half-point offsets put the spinner's centre on a half point; with a status it sits at y 40.5
    // above the text.
    const float spinnerX = std::ceil(boxWidth / 2) + 0.5f;
    const float spinnerY = (status && !status->empty()) ? 40.5f : std::ceil(boxHeight / 2) + 0.5f;
    spinnerView()->setCenter(Point{spinnerX, spinnerY});
}

void ProgressHUD::dismissWithStatusError(const Text& status, bool error) {
    dismissWithStatusErrorAfterDelay(status, error, 0.9);
}

void ProgressHUD::dismissWithStatusErrorAfterDelay(const Text& status, bool error, double seconds) {
    // Does nothing, scheduling no fade either, unless the HUD is fully shown and in a view.
    if (alpha() != 1 || !superview()) return;
    Application::sharedApplication()->setNetworkActivityIndicatorVisible(false);
    markImageName_ = error ? kErrorImage : kSuccessImage;
    imageView()->setImage(Image::imageNamed(*markImageName_));
    imageView()->setHidden(false);
    updateStatus(status);
    spinnerView()->stopAnimating();
    stopFadeOutTimer();
    std::weak_ptr<ProgressHUD> weak = std::static_pointer_cast<ProgressHUD>(shared_from_this());
    // The timer holds the HUD weakly, so a HUD dropped first never fades.
    fadeOutTimer_ = Timer::scheduled(seconds, false, [weak](Timer&) {
        if (auto self = weak.lock()) self->fadeOut();
    });
}

void ProgressHUD::fadeOut() {
    // The network indicator goes off and any pending timer is stopped before the fade.
    Application::sharedApplication()->setNetworkActivityIndicatorVisible(false);
    stopFadeOutTimer();
    auto self = std::static_pointer_cast<ProgressHUD>(shared_from_this());
    auto box = hudView_;
    View::animateWithDurationDelayOptionsAnimationsCompletion(
        kFadeDuration, 0, AnimationOptionLayoutSubviews | AnimationOptionAllowUserInteraction,
        [self, box] {
            // The box shrinks to 0.8 while the whole HUD fades to transparent.
            box->setTransform(AffineTransform::makeScale(0.8f, 0.8f));
            self->setAlpha(0);
        },
        [self](bool) {
            // A show during the fade brought the HUD back: it stays.
            if (self->alpha() == 0) self->removeFromSuperview();
        });
}

float ProgressHUD::visibleKeyboardHeight() const { return Keyboard::visibleHeight(); }

void ProgressHUD::memoryWarning() {
    // A HUD still on screen keeps its observers and its slot.
    if (superview()) return;
    if (observing_) {
        NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
        observing_ = false;
    }
    // Clears the slot only when this is the shared instance; the next sharedView makes a new one.
    if (sharedSlot().get() == this) sharedSlot().reset();
}

void ProgressHUD::drawRect(Rect) {
    auto context = GraphicsContext::current();
    if (!context) return;
    const Rect b = bounds();
    if (maskType_ == MaskTypeBlack) {
        // The black mask fills the HUD with 50% black.
        context->setFillColor(Color::colorWithWhiteAlpha(0, 0.5f));
        context->fillRect(b);
    } else if (maskType_ == MaskTypeGradient) {
        const Point centre{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
        const float radius = std::min(b.size.width, b.size.height);
        auto gradient =
            GraphicsContext::Gradient::twoStops(Color::colorWithWhiteAlpha(0, 0), Color::colorWithWhiteAlpha(0, 0.75f));
        // The gradient runs from clear at the centre to 75% black at a radius equal to the smaller
        // side, and keeps that colour beyond it.
        context->drawRadialGradient(gradient, centre, 0, centre, radius,
                                    GraphicsContext::kGradientDrawsAfterEndLocation);
    }
}

}  // namespace clipora
