#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/WebView.h"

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

    // A page the server answered with an error status (400 to 599) is the
    // server's failure, not the page that was asked for: "The server
    // answered with HTTP status 503 (service unavailable)". None for a page
    // of any other status, or one that came from no server.
    static std::optional<std::string> statusFailure(const platform::WebView& page);
    static std::string statusSentence(int status);
    static bool isFailureStatus(int status) { return status >= 400 && status <= 599; }
};

}  // namespace clipora
