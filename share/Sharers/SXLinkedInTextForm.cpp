/*
 * Before sending, the LinkedIn compose form refuses a text longer than the limit its header sets,
 * and it shows the count as soon as the screen appears.
 */
#include "share/Sharers/SXLinkedInTextForm.h"

#include "share/Core/SXStrings.h"

namespace clipora {

void SXLinkedInTextForm::viewWillAppear(bool animated) {
    SXCountedTextForm::viewWillAppear(animated);
    // Runs after the base class, so the counter matches the text that was placed in the form.
    updateCounter();
}

void SXLinkedInTextForm::save() {
    // A text that is too long is refused with this message and never sent.
    if (refuseWhenTooLong("LinkedIn posts can only be 700 characters in length.")) return;
    sendText();
}

}  // namespace clipora
