#include "app/PageLoadErrorLabel.h"

namespace clipora {

using namespace platform;

PageLoadErrorLabel::PageLoadErrorLabel(Rect frame) : Label(frame) {
    setNumberOfLines(0);
    setTextAlignment(TextAlignmentCenter);
    setAutoresizingMask(View::AutoresizingFlexibleWidth);
    setHidden(true);
}

void PageLoadErrorLabel::showError(const Error& error) {
    if (error.domain() == Error::kURLErrorDomain && error.code() == Error::kURLErrorCancelled) return;
    setText("The page could not be loaded: " + error.localizedDescription());
    setHidden(false);
}

void PageLoadErrorLabel::clear() {
    setHidden(true);
    setText({});
}

}  // namespace clipora
