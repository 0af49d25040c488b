#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clipora::platform {
class ViewController;
}

namespace clipora::device {

class BrowserHandOver;

// What covers the screens the user worked on, and so which commands are
// refused until it goes: as on the device, nothing under it can be touched.
//
//  - the sign-in browser of a hand-over (another application in front);
//  - an alert or a sheet, over the screen that showed it;
//  - a view put over the screen (the network's web dialog);
//  - a screen that covers the whole window: the tweet sheet, the mail
//    composer, the player (answered with their own buttons), or any other
//    presented screen (the browser, the saved videos, a list).
//
// Each refusal says what is up and how to answer it, in one form:
// "the sheet is up: answer it first, with b 1 to b 7, or cancel it with b 7
// (Nothing)". What is meant for the covering screen itself goes to it: its
// buttons ("b N"), the keyboard ("type", "backspace", "clear"), the
// sign-in form's "field", a page's "link", "field" and "submit", "close"
// (which leaves the sign-in browser, the composers and the player as their
// Cancel or Done does). "open URL" is let through: another application may
// hand one over whatever is up. Main thread.
class ScreenModality {
public:
    ScreenModality() = delete;

    // Why `verb` (a row tap when `rowTap`) cannot be done now, if it
    // cannot. `dialogUp`: a view lies over the screen; `buttons` answers
    // the titles of the buttons drawn now, by their number.
    static std::optional<std::string> refusal(const std::string& verb, bool rowTap, const BrowserHandOver* handOver,
                                              bool dialogUp,
                                              const std::function<std::vector<std::string>()>& buttons);
    // "b 1 (OK)", "b 1 (Send) or b 2 (Cancel)", "b 1 to b 7".
    static std::string choices(const std::vector<std::string>& titles);
};

}  // namespace clipora::device
