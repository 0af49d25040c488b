/*
 * Helpers for local actions that end a share with a check mark or with an error.
 */
#include "share/Sharers/SXLocalAction.h"

#include "share/Core/SX.h"
#include "share/Core/SXStrings.h"
#include "share/UI/SXActivityIndicator.h"

namespace clipora {

void SXLocalAction::finishWithMessage(const char* text) {
    auto keep = self();
    // A null text skips the check mark, but the share still finishes.
    if (text) SXActivityIndicator::currentIndicator()->displayCompleted(localizedShareString(text));
    // Quiet, so finishing shows nothing beyond the check mark.
    setQuiet(true);
    sendDidFinish();
}

void SXLocalAction::failWithError(const std::optional<platform::Error>& error) {
    auto keep = self();
    sendDidFailWithError(error ? *error : SX::error("There was an error while sharing"));
}

}  // namespace clipora
