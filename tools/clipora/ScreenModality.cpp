#include "tools/clipora/ScreenModality.h"

#include <algorithm>
#include <initializer_list>

#include "platform/media/MailComposeViewController.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/media/TweetComposeViewController.h"
#include "platform/uikit/ActionSheet.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/ScreenReader.h"
#include "platform/uikit/ViewController.h"
#include "tools/clipora/BrowserHandOver.h"
#include "tools/clipora/TerminalText.h"

namespace clipora::device {

using namespace platform;

namespace {

bool isOneOf(const std::string& verb, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return verb == name; });
}

// The commands that open, leave or act on a screen: whatever covers it
// refuses them, except those meant for the covering thing itself.
bool touchesAScreen(const std::string& verb, bool rowTap) {
    return rowTap || isOneOf(verb, {"back", "browser", "close", "settings", "delete", "toggle", "slide", "down", "up",
                                    "refresh", "link", "field", "submit"});
}

std::string isUp(const std::string& what, const std::vector<std::string>& titles) {
    if (titles.empty()) return what + " is up: the screen under it cannot be touched until it goes";
    return what + " is up: answer it first, with " + ScreenModality::choices(titles);
}

// An alert or a sheet: "b 1 to b N", and the cancel button by its title.
std::string alertIsUp() {
    auto top = AlertRegistry::topmost();
    auto sheet = std::dynamic_pointer_cast<ActionSheet>(top);
    auto alert = std::dynamic_pointer_cast<AlertView>(top);
    const int cancel = sheet ? sheet->cancelButtonIndex() : alert ? alert->cancelButtonIndex() : -1;
    const auto titles = AlertRegistry::topmostButtonTitles();
    std::string why = isUp(sheet ? "the sheet" : "the alert", titles);
    // One or two buttons are named already; of a range the cancel button is.
    if (titles.size() > 2 && cancel >= 0 && static_cast<std::size_t>(cancel) < titles.size())
        why += ", or cancel it with b " + std::to_string(cancel + 1) + " (" +
               TerminalText::printable(titles[static_cast<std::size_t>(cancel)]) + ")";
    return why;
}

// The name of the screen on top when it covers the whole window and ends
// with its own buttons (the tweet sheet, the mail composer, the player).
const char* coverName(const std::shared_ptr<ViewController>& top) {
    if (std::dynamic_pointer_cast<TweetComposeViewController>(top)) return "the tweet sheet";
    if (std::dynamic_pointer_cast<MailComposeViewController>(top)) return "the mail composer";
    if (std::dynamic_pointer_cast<MoviePlayerViewController>(top)) return "the player";
    return nullptr;
}

}  // namespace

std::string ScreenModality::choices(const std::vector<std::string>& titles) {
    if (titles.size() > 2) return "b 1 to b " + std::to_string(titles.size());
    std::string out;
    for (std::size_t i = 0; i < titles.size(); ++i)
        out += (i ? " or b " : "b ") + std::to_string(i + 1) + " (" + TerminalText::printable(titles[i]) + ")";
    return out;
}

std::optional<std::string> ScreenModality::refusal(const std::string& verb, bool rowTap,
                                                   const BrowserHandOver* handOver, bool dialogUp,
                                                   const std::function<std::vector<std::string>()>& buttons) {
    if (!touchesAScreen(verb, rowTap)) return std::nullopt;
    // The sign-in browser is another application in front of this one: its
    // form and its page take "field", "link" and "submit", "close" is its
    // Cancel; the screens behind it cannot be reached.
    if (handOver && handOver->isActive()) {
        if (!rowTap && isOneOf(verb, {"close", "link", "field", "submit"})) return std::nullopt;
        return isUp("the sign-in browser", buttons());
    }
    if (AlertRegistry::topmost()) return alertIsUp();
    if (dialogUp) {
        if (!rowTap && isOneOf(verb, {"link", "field", "submit"})) return std::nullopt;
        return std::string("a dialog covers the screen: use its buttons");
    }
    auto top = ScreenReader::topViewController();
    if (!top) return std::nullopt;
    if (const char* what = coverName(top)) {
        if (!rowTap && verb == "close") return std::nullopt;
        // The composer's own fields are its to work.
        if (!rowTap && verb == "field" && std::dynamic_pointer_cast<MailComposeViewController>(top)) return std::nullopt;
        return isUp(what, buttons());
    }
    // Any other presented screen is worked as it is; only what would open a
    // screen behind it is refused.
    if (top->presentingViewController() && !rowTap && isOneOf(verb, {"browser", "settings"})) {
        const std::string title = TerminalText::printable(ScreenReader::read().title);
        return (title.empty() ? std::string("a screen") : "the screen \"" + title + "\"") +
               " is up: close it first, with close";
    }
    return std::nullopt;
}

}  // namespace clipora::device
