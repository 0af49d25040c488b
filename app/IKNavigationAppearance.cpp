/*
 * Keeps the snapshot stack behind IKNavigationAppearance in a vector owned by a function-local
 * static and created on first push. Push records the application's status bar style and, when a
 * controller is given, its navigation bar's style and translucency; pop reapplies the newest
 * record and then drops it. The vector is freed when the last snapshot is popped or on clear(), so
 * count() gives 0 both before any push and after the stack empties.
 */
#include "app/IKNavigationAppearance.h"

#include <vector>

#include "platform/uikit/Application.h"

namespace clipora {

using namespace platform;

namespace {

// A function-local static builds the holder on first use, and returning it by reference lets push
// create the vector and pop or clear free it.
std::unique_ptr<std::vector<IKNavigationAppearanceSnapshot>>& snapshots() {
    static std::unique_ptr<std::vector<IKNavigationAppearanceSnapshot>> list;
    return list;
}

}  // namespace

void IKNavigationAppearance::pushAppearanceForNavigationController(
    const std::shared_ptr<NavigationController>& controller) {
    auto& list = snapshots();
    if (!list) list = std::make_unique<std::vector<IKNavigationAppearanceSnapshot>>();
    // With a null controller only the status bar style is taken; the bar fields stay as the
    // snapshot type initialises them.
    IKNavigationAppearanceSnapshot snapshot;
    snapshot.statusBarStyle = Application::sharedApplication()->statusBarStyle();
    if (controller) {
        auto bar = controller->navigationBar();
        snapshot.navBarStyle = bar->barStyle();
        snapshot.navBarTranslucent = bar->isTranslucent();
    }
    list->push_back(snapshot);
}

void IKNavigationAppearance::popAppearanceForNavigationControllerAnimated(
    const std::shared_ptr<NavigationController>& controller, bool animated) {
    auto& list = snapshots();
    // Popping with nothing pushed changes nothing.
    if (!list || list->empty()) return;
    const IKNavigationAppearanceSnapshot snapshot = list->back();
    Application::sharedApplication()->setStatusBarStyleAnimated(
        static_cast<Application::StatusBarStyle>(snapshot.statusBarStyle), animated);
    if (controller) {
        auto bar = controller->navigationBar();
        bar->setBarStyle(static_cast<NavigationBar::BarStyle>(snapshot.navBarStyle));
        bar->setTranslucent(snapshot.navBarTranslucent);
    }
    list->pop_back();
    if (list->empty()) list.reset();
}

std::size_t IKNavigationAppearance::count() { return snapshots() ? snapshots()->size() : 0; }

void IKNavigationAppearance::clear() { snapshots().reset(); }

}  // namespace clipora
