/*
 * Drives the single shared application: its life-cycle steps, the scheme-handler registry behind
 * openURL, the visible windows and the key window, status-bar state and background tasks. Each
 * life-cycle step keeps a strong self reference, locks the weak delegate afresh, calls it, then
 * posts the matching notification with the application as object. Windows report becoming visible,
 * hidden and key, and windows() orders them for rootViewControllers(), the memory warning and
 * rotation. Background tasks sit behind tasksMutex_, and their expiry handlers run outside it.
 */
#include "platform/uikit/Application.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RecentRecord.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/ApplicationDelegate.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Keyboard.h"
#include "platform/uikit/LocalNotificationCenter.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace clipora::platform {

namespace {

// Pairs the shared application with the mutex guarding reads of it and its replacement.
struct ApplicationSlot {
    std::mutex mutex;
    std::shared_ptr<Application> application = std::make_shared<Application>();
};

ApplicationSlot& slot() {
    // Never destroyed, and locked: background threads (request operations
    // finishing on queue workers) turn the network activity indicator on and
    // off, also while tests reset the application or statics die at exit.
    static ApplicationSlot& s = *new ApplicationSlot;
    return s;
}

// Every controller on screen below `controller`: itself, its children and
// what it presents, parents before children.
void collect(const std::shared_ptr<ViewController>& controller, std::vector<std::shared_ptr<ViewController>>& out) {
    // Depth first: a controller, then each child's whole subtree, then what it presents and that
    // subtree. For example, root R with child C presenting P gives R, C, P.
    if (!controller) return;
    out.push_back(controller);
    for (auto& child : controller->childViewControllers()) collect(child, out);
    collect(controller->presentedViewController(), out);
}

}  // namespace

std::shared_ptr<Application> Application::sharedApplication() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    // Returns a copy of the pointer under the lock, so a caller keeps the old application alive
    // across a concurrent reset().
    return s.application;
}

void Application::reset() {
    auto fresh = std::make_shared<Application>();
    {
        auto& s = slot();
        std::lock_guard lock(s.mutex);
        s.application.swap(fresh);
    }
    fresh.reset();  // the old application goes outside the lock
    Device::reset();
    Screen::reset();
    Keyboard::reset();
    Responder::clearFirstResponder();
    // Forgets shown alerts and sheets without dismissing them, so no delegate hears of them.
    AlertRegistry::reset();
    Pasteboard::reset();
    LocalNotificationCenter::reset();
}

Application::Application() {
    // Both web schemes open successfully from the start; other schemes fail until a handler is
    // registered.
    auto accept = [](const URL&) { return true; };
    urlHandlers_["http"] = accept;
    urlHandlers_["https"] = accept;
}

Application::~Application() = default;

// Requires the application to be owned by a shared_ptr, as shared_from_this does.
std::shared_ptr<Application> Application::self() { return std::static_pointer_cast<Application>(shared_from_this()); }

void Application::post(const char* name) {
    NotificationCenter::defaultCenter().post(name, Value(std::shared_ptr<Object>(shared_from_this())));
}

// --- Life cycle ---

bool Application::launch(const std::shared_ptr<ApplicationDelegate>& delegate, const Value& launchOptions) {
    // Keeps the application alive through the delegate calls, which may call reset() and drop the
    // shared reference.
    auto keep = self();
    // This strong copy keeps the delegate alive as long as this application lives, while delegate_
    // alone is weak.
    launchedDelegate_ = delegate;
    delegate_ = delegate;
    // The state stays inactive through launching and the URL hand-over, and becomes active only at
    // the end.
    state_ = StateInactive;
    // A null delegate counts as accepting the launch.
    bool accepted = delegate ? delegate->applicationDidFinishLaunchingWithOptions(keep, launchOptions) : true;
    post(kDidFinishLaunchingNotification);
    if (accepted) {
        if (const Value* text = launchOptions.find(kLaunchOptionsURLKey)) {
            // The URL option may be a URL object or a string to parse; any other value, or a
            // string that does not parse, skips the hand-over, and the source application is
            // passed only when it is a string.
            std::optional<URL> url = text->objectAs<URL>() ? std::optional<URL>(*text->objectAs<URL>())
                                     : text->string()      ? URL::fromString(*text->string())
                                                           : std::nullopt;
            if (url) {
                const Value* source = launchOptions.find(kLaunchOptionsSourceApplicationKey);
                const Value* annotation = launchOptions.find(kLaunchOptionsAnnotationKey);
                handleIncomingURL(*url, source && source->string() ? *source->string() : std::string(),
                                  annotation ? *annotation : Value());
            }
        }
    }
    state_ = StateActive;
    if (auto d = delegate_.lock()) d->applicationDidBecomeActive(keep);
    post(kDidBecomeActiveNotification);
    return accepted;
}

void Application::enterBackground() {
    // Also runs from the inactive state, so it does not depend on launch having finished.
    if (state_ == StateBackground) return;
    auto keep = self();
    if (auto d = delegate_.lock()) d->applicationWillResignActive(keep);
    post(kWillResignActiveNotification);
    state_ = StateBackground;
    if (auto d = delegate_.lock()) d->applicationDidEnterBackground(keep);
    post(kDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    // Runs only from the background, so a call while active does nothing.
    if (state_ != StateBackground) return;
    auto keep = self();
    if (auto d = delegate_.lock()) d->applicationWillEnterForeground(keep);
    post(kWillEnterForegroundNotification);
    state_ = StateActive;
    if (auto d = delegate_.lock()) d->applicationDidBecomeActive(keep);
    post(kDidBecomeActiveNotification);
}

void Application::terminate() {
    auto keep = self();
    // Terminating leaves the state as it was.
    if (auto d = delegate_.lock()) d->applicationWillTerminate(keep);
    post(kWillTerminateNotification);
}

void Application::simulateMemoryWarning() {
    auto keep = self();
    if (auto d = delegate_.lock()) d->applicationDidReceiveMemoryWarning(keep);
    post(kDidReceiveMemoryWarningNotification);
    // All controllers are gathered before any is told, so controllers added or removed by the
    // callbacks do not disturb the walk.
    std::vector<std::shared_ptr<ViewController>> controllers;
    for (auto& root : rootViewControllers()) collect(root, controllers);
    for (auto& controller : controllers) controller->didReceiveMemoryWarning();
}

bool Application::handleIncomingURL(const URL& url, const std::string& sourceApplication, const Value& annotation) {
    auto keep = self();
    auto d = delegate_.lock();
    // Answers false when there is no delegate.
    return d && d->applicationOpenURLSourceApplicationAnnotation(keep, url, sourceApplication, annotation);
}

// --- URLs ---

bool Application::openURL(const URL& url) {
    // The scheme is looked up in lowercase, so an upper-case "HTTP" finds the http handler.
    auto it = urlHandlers_.find(Text::lowercase(url.scheme()));
    if (it == urlHandlers_.end()) return false;
    URLHandler handler = it->second;  // the handler may change the registry
    // A scheme registered with an empty handler fails here, while canOpenURL still answers true
    // for it.
    if (!handler || !handler(url)) return false;
    // Only successful opens are recorded.
    appendRecent(openedURLs_, url);
    return true;
}

bool Application::canOpenURL(const URL& url) const { return urlHandlers_.count(Text::lowercase(url.scheme())) > 0; }

void Application::registerURLSchemeHandler(const std::string& scheme, URLHandler handler) {
    urlHandlers_[Text::lowercase(scheme)] = std::move(handler);
}

void Application::unregisterURLScheme(const std::string& scheme) { urlHandlers_.erase(Text::lowercase(scheme)); }

std::vector<std::string> Application::registeredURLSchemes() const {
    std::vector<std::string> out;
    for (auto& [scheme, handler] : urlHandlers_) out.push_back(scheme);
    return out;
}

// --- Windows ---

std::vector<std::shared_ptr<Window>> Application::windows() const {
    // Entries whose windows have been destroyed are skipped here, and purged on the next visible
    // or hidden report.
    std::vector<std::pair<std::shared_ptr<Window>, std::uint64_t>> alive;
    for (auto& entry : windows_) {
        if (auto w = entry.window.lock()) alive.emplace_back(w, entry.order);
    }
    // Example: A at level 0 shown first, B at level 1, then C at level 0 gives A, C, B.
    std::stable_sort(alive.begin(), alive.end(), [](const auto& a, const auto& b) {
        if (a.first->windowLevel() != b.first->windowLevel()) return a.first->windowLevel() < b.first->windowLevel();
        return a.second < b.second;
    });
    std::vector<std::shared_ptr<Window>> out;
    for (auto& [w, order] : alive) out.push_back(w);
    return out;
}

void Application::windowDidBecomeVisible(const std::shared_ptr<Window>& window) {
    // Removes dead entries and any earlier entry for this window, so a window shown again gets a
    // new, higher order and moves above the others of its level.
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](const WindowEntry& e) {
                                      auto w = e.window.lock();
                                      return !w || w == window;
                                  }),
                   windows_.end());
    windows_.push_back({window, nextWindowOrder_++});
}

void Application::windowDidBecomeHidden(const Window* window) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](const WindowEntry& e) {
                                      auto w = e.window.lock();
                                      return !w || w.get() == window;
                                  }),
                   windows_.end());
    // A hidden window also stops being the key window.
    if (keyWindow_.lock().get() == window) keyWindow_.reset();
}

void Application::windowDidBecomeKey(const std::shared_ptr<Window>& window) {
    auto previous = keyWindow_.lock();
    if (previous == window) return;
    // Updated before the old window resigns, so during resignKeyWindow keyWindow() already answers
    // the new window.
    keyWindow_ = window;
    if (previous) previous->resignKeyWindow();
    window->becomeKeyWindow();
}

std::vector<std::shared_ptr<ViewController>> Application::rootViewControllers() const {
    std::vector<std::shared_ptr<ViewController>> out;
    for (auto& window : windows()) {
        for (auto& controller : window->rootViewControllers()) out.push_back(controller);
    }
    return out;
}

// --- Status bar ---

void Application::setStatusBarOrientationAnimated(InterfaceOrientation orientation, bool) {
    if (orientation == statusBarOrientation_) return;
    int old = statusBarOrientation_;
    statusBarOrientation_ = orientation;
    // The delegate receives the previous orientation, which the notification also carries in its
    // user info.
    if (auto d = delegate_.lock()) d->applicationDidChangeStatusBarOrientation(self(), old);
    Value info = Value::makeDictionary();
    info.set("UIApplicationStatusBarOrientationUserInfoKey", old);
    NotificationCenter::defaultCenter().post(kDidChangeStatusBarOrientationNotification,
                                             Value(std::shared_ptr<Object>(shared_from_this())), info);
}

void Application::setStatusBarStyleAnimated(StatusBarStyle style, bool) { statusBarStyle_ = style; }

void Application::setStatusBarHiddenWithAnimation(bool hidden, StatusBarAnimation) { statusBarHidden_ = hidden; }

Rect Application::statusBarFrame() const {
    if (statusBarHidden_) return {};
    Rect screen = Screen::mainScreen()->bounds();
    // With a 320 by 480 screen: portrait or any other value gives {0, 0, 320, 20}, upside down {0,
    // 460, 320, 20}, landscape right {0, 0, 20, 480} and landscape left {300, 0, 20, 480}.
    switch (statusBarOrientation_) {
    case InterfaceOrientationPortraitUpsideDown:
        return {0, screen.size.height - kStatusBarHeight, screen.size.width, kStatusBarHeight};
    case InterfaceOrientationLandscapeRight: return {0, 0, kStatusBarHeight, screen.size.height};
    case InterfaceOrientationLandscapeLeft:
        return {screen.size.width - kStatusBarHeight, 0, kStatusBarHeight, screen.size.height};
    default: return {0, 0, screen.size.width, kStatusBarHeight};
    }
}

// --- Background tasks ---

Application::BackgroundTaskIdentifier Application::beginBackgroundTaskWithExpirationHandler(
    std::function<void()> handler) {
    std::lock_guard lock(tasksMutex_);
    // Identifiers start at 1 and only grow, so kBackgroundTaskInvalid is never handed out.
    BackgroundTaskIdentifier id = nextTask_++;
    backgroundTasks_[id] = std::move(handler);
    return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(tasksMutex_);
    auto it = backgroundTasks_.find(identifier);
    // An unknown or already ended identifier is ignored.
    if (it == backgroundTasks_.end()) return;
    dropped = std::move(it->second);
    backgroundTasks_.erase(it);
}

std::size_t Application::activeBackgroundTaskCount() const {
    std::lock_guard lock(tasksMutex_);
    return backgroundTasks_.size();
}

double Application::backgroundTimeRemaining() const {
    return state_ == StateBackground ? 600.0 : std::numeric_limits<double>::max();
}

void Application::expireBackgroundTasks() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(tasksMutex_);
        // The handlers are copied under the lock and run after it is released, so a handler can
        // call endBackgroundTask without deadlocking; they run in ascending identifier order.
        for (auto& [id, handler] : backgroundTasks_) handlers.push_back(handler);
    }
    for (auto& handler : handlers) {
        if (handler) handler();
    }
}

// --- Rotation ---

void Application::deviceOrientationDidChange(int deviceOrientation) {
    // Values outside the portrait to landscape-left range are ignored.
    if (deviceOrientation < InterfaceOrientationPortrait || deviceOrientation > InterfaceOrientationLandscapeLeft)
        return;
    // Device landscape left (home on the right) is interface landscape right:
    // the platform numbers both 3, so the values carry over.
    auto orientation = static_cast<InterfaceOrientation>(deviceOrientation);
    // Nothing happens when the status bar already shows this orientation.
    if (orientation == statusBarOrientation_) return;
    auto roots = rootViewControllers();
    if (roots.empty()) {
        // With no controller on screen, only the status bar turns.
        setStatusBarOrientation(orientation);
        return;
    }
    // The topmost presented controller of the key (or last) window decides.
    auto top = roots.back();
    while (auto presented = top->presentedViewController()) top = presented;
    // When the topmost controller refuses, this call changes nothing.
    if (!top->shouldAutorotateToInterfaceOrientation(orientation)) return;
    top->rotateToInterfaceOrientation(orientation);
}

}  // namespace clipora::platform
