#pragma once

#include "platform/foundation/Error.h"
#include "platform/uikit/Label.h"

namespace clipora {

// What a web page screen shows when its page could not be loaded: the
// reason, in place of a blank page that would never change. Hidden until a
// load fails; a load that is cancelled (the user went elsewhere) shows
// nothing.
class PageLoadErrorLabel : public platform::Label {
public:
    explicit PageLoadErrorLabel(platform::Rect frame);

    // Shows the failure of a load (not a cancellation).
    void showError(const platform::Error& error);
    // A new load started: nothing to show.
    void clear();
    // Whether the error of a load is shown.
    bool showsError() const { return !isHidden(); }
};

}  // namespace clipora
