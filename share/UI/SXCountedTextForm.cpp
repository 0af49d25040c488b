/*
 * Keeps a label in the bottom-right corner of the large text field showing how many characters are
 * left, counted as UTF-16 units of the text view, drawn in red once the count is negative. The
 * label is created on the first updateCounter and placed again whenever the keyboard shows.
 * refuseWhenTooLong lets the caller block submission with an alert.
 */
#include "share/UI/SXCountedTextForm.h"

#include "platform/foundation/Text.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Font.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/TextView.h"
#include "share/Core/SXStrings.h"

namespace clipora {

long SXCountedTextForm::remaining() {
    // Both values are cast to long so that an over-long text gives a negative count; for example,
    // a limit of 140 with 150 units gives -10.
    return static_cast<long>(limit()) - static_cast<long>(textView()->utf16Length());
}

void SXCountedTextForm::keyboardWillShow(const platform::Notification& notification) {
    SXFormControllerLargeTextField::keyboardWillShow(notification);
    // The label is placed again against the text view's frame as it stands after the base class
    // has handled the keyboard.
    layoutCounter();
}

void SXCountedTextForm::updateCounter() {
    // The label is created only once, with margins that let it stay at the right and bottom edges
    // when the view resizes.
    if (!counter_) {
        counter_ = std::make_shared<platform::Label>(platform::Rect{});
        counter_->setBackgroundColor(platform::Color::clearColor());
        counter_->setOpaque(false);
        counter_->setFont(platform::Font::boldSystemFontOfSize(14));
        counter_->setTextAlignment(platform::TextAlignmentRight);
        counter_->setAutoresizingMask(platform::View::AutoresizingFlexibleLeftMargin |
                                      platform::View::AutoresizingFlexibleTopMargin);
        view()->addSubview(counter_);
    }
    layoutCounter();
    const long left = remaining();
    counter_->setText(platform::Text::format("%@%i", counterPrefix(), left));
    counter_->setTextColor(left < 0 ? platform::Color::redColor() : platform::Color::blackColor());
}

void SXCountedTextForm::layoutCounter() {
    if (!counter_) return;
    const auto frame = textView()->frame();
    // The label is 150 by 15, inset 15 from the right and 24 from the bottom; for example, a 320
    // by 200 frame puts it at (155, 176).
    counter_->setFrame({frame.size.width - 150 - 15, frame.size.height - 15 - 9, 150, 15});
}

bool SXCountedTextForm::refuseWhenTooLong(const std::string& message) {
    // Returns false when the text fits. True means the text is refused and a Close-only alert is
    // shown.
    if (remaining() >= 0) return false;
    auto alert = std::make_shared<platform::AlertView>(localizedShareString("Message is too long"),
                                                       localizedShareString(message),
                                                       std::weak_ptr<platform::AlertViewDelegate>(),
                                                       localizedShareString("Close"));
    alert->show();
    return true;
}

}  // namespace clipora
