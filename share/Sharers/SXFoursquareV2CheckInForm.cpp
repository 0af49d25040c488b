/*
 * Check-in message screen built on the large text form. The text view is filled with the item's
 * text, the view is fitted above the keyboard, and a Check In button refuses text that is too long
 * before handing the text on with sendText. The sharer is kept weakly, only to read the item's
 * text.
 */
#include "share/Sharers/SXFoursquareV2CheckInForm.h"

#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/GeometryValue.h"
#include "platform/uikit/Keyboard.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/TextView.h"
#include "share/Core/SXItem.h"
#include "share/Core/SXStrings.h"
#include "share/Sharers/SXFoursquareV2.h"

namespace clipora {

std::shared_ptr<SXFoursquareV2CheckInForm> SXFoursquareV2CheckInForm::initWithDelegate(
    const std::shared_ptr<SXFoursquareV2>& delegate) {
    // The sharer serves as the form's delegate; sharer_ keeps a weak link to it for the prefill in
    // loadView.
    auto form = SXFormControllerLargeTextField::initWithDelegate<SXFoursquareV2CheckInForm>(
        std::static_pointer_cast<SXFormControllerLargeTextFieldDelegate>(delegate));
    form->sharer_ = delegate;
    form->setTitle(localizedShareString("Foursquare"));
    auto checkIn =
        std::make_shared<platform::BarButtonItem>(localizedShareString("Check In"), platform::BarButtonItem::StyleDone);
    checkIn->setTargetAction(form, &SXFoursquareV2CheckInForm::save);
    form->navigationItem()->setRightBarButtonItem(checkIn);
    return form;
}

void SXFoursquareV2CheckInForm::loadView() {
    SXTwitterForm::loadView();
    auto sharer = sharer_.lock();
    // The text is filled in only while the sharer, its item and the item's text all exist.
    if (sharer && sharer->item() && sharer->item()->text()) textView()->setText(*sharer->item()->text());
}

void SXFoursquareV2CheckInForm::keyboardWillShow(const platform::Notification& notification) {
    // A notification without readable keyboard bounds leaves the layout as it is.
    const platform::Value* bounds = notification.userInfo.find(platform::Keyboard::kBoundsUserInfoKey);
    auto rect = bounds ? platform::GeometryValue::rectFrom(*bounds) : std::nullopt;
    if (!rect) return;
    fitTextViewAboveKeyboardHeight(rect->size.height);
    layoutCounter();
}

void SXFoursquareV2CheckInForm::save() {
    auto keep = sharedAs<SXFoursquareV2CheckInForm>();
    // Text over the length limit stops the send here.
    if (refuseWhenTooLong("Foursquare posts can only be 140 characters in length.")) return;
    // The keyboard is dismissed only when there is text.
    if (!textView()->text().empty()) textView()->resignFirstResponder();
    sendText();
}

}  // namespace clipora
