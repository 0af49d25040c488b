/*
 * Adds the compose form's counter prefix when a picture goes along, and sends the text only when
 * it fits the limit.
 */
#include "share/Sharers/SXTwitterForm.h"

#include "share/Core/SXStrings.h"

namespace clipora {

std::string SXTwitterForm::counterPrefix() const {
    return hasAttachment_ ? localizedShareString("Image + ") : std::string();
}

void SXTwitterForm::save() {
    if (refuseWhenTooLong("Twitter posts can only be 140 characters in length.")) return;
    sendText();
}

}  // namespace clipora
