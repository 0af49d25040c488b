/*
 * Keeps one process-wide list of shown alerts and sheets, oldest first, holding a strong reference
 * to each so it stays alive while on screen. Alerts and sheets add and remove themselves as they
 * appear and go away. The query and press functions treat the last entry as the top and test it as
 * an AlertView before an ActionSheet; a view that is neither answers empty or false.
 */
#include "platform/uikit/AlertRegistry.h"

#include <algorithm>

#include "platform/uikit/ActionSheet.h"
#include "platform/uikit/AlertView.h"

namespace clipora::platform {

namespace {
// Alerts and sheets are interface objects: main thread only.
std::vector<std::shared_ptr<View>>& list() {
    // A function-local static, so the list exists on first use whatever the static initialization
    // order.
    static std::vector<std::shared_ptr<View>> shownViews;
    return shownViews;
}
}  // namespace

// Answers a copy, so callers may iterate while entries are added or removed.
std::vector<std::shared_ptr<View>> AlertRegistry::shown() { return list(); }

std::vector<std::shared_ptr<AlertView>> AlertRegistry::shownAlerts() {
    std::vector<std::shared_ptr<AlertView>> out;
    for (auto& v : list()) {
        if (auto a = std::dynamic_pointer_cast<AlertView>(v)) out.push_back(a);
    }
    return out;
}

std::vector<std::shared_ptr<ActionSheet>> AlertRegistry::shownActionSheets() {
    std::vector<std::shared_ptr<ActionSheet>> out;
    for (auto& v : list()) {
        if (auto a = std::dynamic_pointer_cast<ActionSheet>(v)) out.push_back(a);
    }
    return out;
}

std::shared_ptr<View> AlertRegistry::topmost() { return list().empty() ? nullptr : list().back(); }

// The last alert in the list, even when a sheet was shown after it; topActionSheet works the same
// way for sheets.
std::shared_ptr<AlertView> AlertRegistry::topAlert() {
    auto alerts = shownAlerts();
    return alerts.empty() ? nullptr : alerts.back();
}

std::shared_ptr<ActionSheet> AlertRegistry::topActionSheet() {
    auto sheets = shownActionSheets();
    return sheets.empty() ? nullptr : sheets.back();
}

std::string AlertRegistry::topmostTitle() {
    auto top = topmost();
    if (auto a = std::dynamic_pointer_cast<AlertView>(top)) return a->title();
    if (auto s = std::dynamic_pointer_cast<ActionSheet>(top)) return s->title();
    return {};
}

std::vector<std::string> AlertRegistry::topmostButtonTitles() {
    auto top = topmost();
    if (auto a = std::dynamic_pointer_cast<AlertView>(top)) return a->buttonTitles();
    if (auto s = std::dynamic_pointer_cast<ActionSheet>(top)) return s->buttonTitles();
    return {};
}

bool AlertRegistry::pressButtonAtIndex(int index) {
    auto top = topmost();
    // The call is forwarded to the top entry's own press method, which decides whether the index
    // exists and whether it is visible.
    if (auto a = std::dynamic_pointer_cast<AlertView>(top)) return a->pressButtonAtIndex(index);
    if (auto s = std::dynamic_pointer_cast<ActionSheet>(top)) return s->pressButtonAtIndex(index);
    return false;
}

bool AlertRegistry::pressButtonWithTitle(const std::string& title) {
    auto top = topmost();
    if (auto a = std::dynamic_pointer_cast<AlertView>(top)) return a->pressButtonWithTitle(title);
    if (auto s = std::dynamic_pointer_cast<ActionSheet>(top)) return s->pressButtonWithTitle(title);
    return false;
}

void AlertRegistry::add(const std::shared_ptr<View>& view) {
    auto& l = list();
    // Adding a view that is already listed keeps its place rather than moving it to the top.
    if (std::find(l.begin(), l.end(), view) == l.end()) l.push_back(view);
}

void AlertRegistry::remove(const View* view) {
    auto& l = list();
    // Matched by address, so callers such as a dismissing sheet need only a raw pointer.
    auto it = std::find_if(l.begin(), l.end(), [view](const auto& v) { return v.get() == view; });
    if (it == l.end()) return;
    // Released after it left the list, in case this was the last owner.
    auto keep = *it;
    l.erase(it);
}

void AlertRegistry::cancelSheetsShownIn(const View* view) {
    // Cancelling a sheet reaches its delegate, which may add or remove entries;
    // shownActionSheets() answers a fresh vector, so the loop is not disturbed.
    if (list().empty()) return;
    // Cancelling tells delegates, which may show or dismiss others: work on
    // a copy.
    for (const auto& sheet : shownActionSheets())
        if (sheet->shownInView().get() == view) sheet->cancel();
}

void AlertRegistry::reset() {
    // The entries move out and the list is emptied before they are released at return, so teardown
    // that reaches the registry finds it already empty; clear() is needed because a moved-from
    // vector's contents are unspecified.
    auto old = std::move(list());
    list().clear();
}

}  // namespace clipora::platform
