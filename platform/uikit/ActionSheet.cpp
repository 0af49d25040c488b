/*
 * Holds a sheet's title and its ordered button titles. A sheet is shown by registering it with
 * AlertRegistry, and presses and system cancellation become delegate callbacks followed by a
 * single dismissal. Each show method records where the sheet came from and then goes through
 * present(). Every way off the screen ends in dismissWithClickedButtonIndexAnimated, which
 * unregisters the sheet. The visible_ flag makes a second show or a second dismissal do nothing,
 * and clicking_ keeps cancel() out while a click is being reported.
 */
#include "platform/uikit/ActionSheet.h"

#include <algorithm>

#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/BarButtonItem.h"

namespace clipora::platform {

ActionSheet::ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::optional<std::string> destructiveButtonTitle, std::vector<std::string> otherButtonTitles)
    : View(Rect{0, 0, 320, 240}), title_(std::move(title)), delegate_(std::move(delegate)) {
    // The order of these three calls fixes the numbering: with a destructive title, two others and
    // a cancel title, destructive is 0, the others 1 and 2, and cancel 3.
    if (destructiveButtonTitle) destructiveIndex_ = addButtonWithTitle(std::move(*destructiveButtonTitle));
    for (auto& t : otherButtonTitles) addButtonWithTitle(std::move(t));
    if (cancelButtonTitle) cancelIndex_ = addButtonWithTitle(std::move(*cancelButtonTitle));
}

int ActionSheet::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    return static_cast<int>(buttons_.size()) - 1;
}

std::string ActionSheet::buttonTitleAtIndex(int index) const {
    // Out-of-range indexes answer an empty title, including the -1 held when there is no cancel or
    // destructive button.
    if (index < 0 || index >= numberOfButtons()) return {};
    return buttons_[static_cast<std::size_t>(index)];
}

int ActionSheet::firstOtherButtonIndex() const {
    // In the example above (destructive 0, others 1 and 2, cancel 3) this answers 1; with only
    // destructive and cancel buttons it answers -1.
    for (int i = 0; i < numberOfButtons(); ++i) {
        if (i != cancelIndex_ && i != destructiveIndex_) return i;
    }
    return -1;
}

void ActionSheet::showInView(const std::shared_ptr<View>& view) {
    if (visible_) return;
    shownIn_ = view;
    shownFromRect_ = view ? view->bounds() : Rect{};
    shownFromItem_.reset();
    present();
}

void ActionSheet::showFromRectInViewAnimated(Rect rect, const std::shared_ptr<View>& view, bool) {
    if (visible_) return;
    shownIn_ = view;
    shownFromRect_ = rect;
    shownFromItem_.reset();
    present();
}

void ActionSheet::showFromBarButtonItemAnimated(const std::shared_ptr<BarButtonItem>& item, bool) {
    if (visible_) return;
    shownIn_.reset();
    shownFromRect_ = {};
    shownFromItem_ = item;
    present();
}

// The toolbar's bounds become the shown-from rectangle.
void ActionSheet::showFromToolbar(const std::shared_ptr<View>& toolbar) { showInView(toolbar); }

void ActionSheet::present() {
    // Requires the sheet to be owned by a shared_ptr, as shared_from_this does.
    auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
    if (auto d = delegate_.lock()) d->willPresentActionSheet(self);
    // Set only after willPresent, and the delegate is locked again because that callback may have
    // replaced or released it.
    visible_ = true;
    // The registry's strong reference keeps the sheet alive while it is shown, even after the
    // caller drops its own.
    AlertRegistry::add(self);
    if (auto d = delegate_.lock()) d->didPresentActionSheet(self);
}

void ActionSheet::dismissWithClickedButtonIndexAnimated(int index, bool) {
    if (!visible_) return;
    // Keeps the sheet alive across the registry removal, which may drop its last other owner, so
    // the did-dismiss callback still receives a live sheet.
    auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
    if (auto d = delegate_.lock()) d->actionSheetWillDismissWithButtonIndex(self, index);
    // Cleared before the did-dismiss callback, so a nested dismissal from the delegate returns at
    // once.
    visible_ = false;
    AlertRegistry::remove(self.get());
    if (auto d = delegate_.lock()) d->actionSheetDidDismissWithButtonIndex(self, index);
}

void ActionSheet::cancel() {
    // While a click is being reported, the dismissal with that button follows, so a cancel
    // arriving from that callback is ignored.
    if (!visible_ || clicking_) return;
    auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
    if (auto d = delegate_.lock()) d->actionSheetCancel(self);
    // Passes -1 when the sheet has no cancel button.
    dismissWithClickedButtonIndexAnimated(cancelIndex_, false);
}

bool ActionSheet::pressButtonAtIndex(int index) {
    if (!visible_ || index < 0 || index >= numberOfButtons()) return false;
    auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
    {
        // Binds to clicking_ after setting it true, and resets it on leaving the block, even when
        // the delegate callback throws; the dismissal below therefore runs with clicking_ false.
        struct Clicking {
            bool& flag;
            ~Clicking() { flag = false; }
        } clicking{clicking_ = true};
        if (auto d = delegate_.lock()) d->actionSheetClickedButtonAtIndex(self, index);
    }
    dismissWithClickedButtonIndexAnimated(index, true);
    return true;
}

bool ActionSheet::pressButtonWithTitle(const std::string& title) {
    // When titles repeat, the first matching button is pressed.
    auto it = std::find(buttons_.begin(), buttons_.end(), title);
    if (it == buttons_.end()) return false;
    return pressButtonAtIndex(static_cast<int>(it - buttons_.begin()));
}

}  // namespace clipora::platform
