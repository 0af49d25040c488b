#include "share/Sharers/SXCopy.h"

#include "platform/uikit/Pasteboard.h"

namespace clipora {

bool SXCopy::send() {
    auto pasteboard = platform::Pasteboard::generalPasteboard();
    if (item()->shareType() == SXItem::SXShareTypeURL && item()->URL()) {
        pasteboard->setString(item()->URL()->absoluteString());
    } else if (item()->shareType() != SXItem::SXShareTypeURL && item()->image()) {
        pasteboard->setImage(item()->image());
    } else {
        // Nothing to copy (a text or a file): what the user had on the
        // pasteboard stays, and the share says it failed.
        failWithError(std::nullopt);
        return true;
    }
    finishWithMessage("Copied!");
    return true;
}

}  // namespace clipora
