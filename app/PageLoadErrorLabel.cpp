/*
 * Shows why a web page load failed in a hidden-at-first, centred, wrapping label, and builds
 * sentences for HTTP error statuses.
 */
#include "app/PageLoadErrorLabel.h"

#include "platform/cfnetwork/HTTPURLResponse.h"

namespace clipora {

using namespace platform;

PageLoadErrorLabel::PageLoadErrorLabel(Rect frame) : Label(frame) {
    // Zero lines lets a long reason wrap over as many lines as it needs.
    setNumberOfLines(0);
    setTextAlignment(TextAlignmentCenter);
    setAutoresizingMask(View::AutoresizingFlexibleWidth);
    setHidden(true);
}

void PageLoadErrorLabel::showError(const Error& error) {
    // A cancelled load leaves the label as it was.
    if (error.domain() == Error::kURLErrorDomain && error.code() == Error::kURLErrorCancelled) return;
    setText("The page could not be loaded: " + error.localizedDescription());
    setHidden(false);
}

void PageLoadErrorLabel::clear() {
    setHidden(true);
    setText({});
}

std::string PageLoadErrorLabel::statusSentence(int status) {
    return "The server answered with HTTP status " + std::to_string(status) + " (" +
           HTTPURLResponse::localizedStringForStatusCode(status) + ")";
}

std::optional<std::string> PageLoadErrorLabel::statusFailure(const WebView& page) {
    const auto& response = page.response();
    // No response, or a status outside 400 to 599, gives none; a 404 gives "The server answered
    // with HTTP status 404 (…)".
    if (!response || !isFailureStatus(response->statusCode())) return std::nullopt;
    return statusSentence(response->statusCode());
}

}  // namespace clipora
