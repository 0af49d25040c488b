/*
 * Shared state for the sharing screens and their helpers: a lazily created SX instance plus a
 * cache of sharer property lists, with favourites per share type kept in user defaults and
 * credentials kept in the keychain under "authPrefix" followed by the sharer id. Offline shares
 * live in the caches folder "SX" as a property-list array of {item, sharer, uid} entries, each
 * with a data file named by its uid holding any picture or file. flushOfflineQueue replays those
 * entries as SXOfflineSharer operations, and keepOfflineQueueEntryAfterFailedAttempt counts
 * failures until an entry is dropped. Only one modal screen is up at a time: showViewController
 * either presents a screen or parks it as pending and dismisses the current one. Once the
 * dismissal is reported through viewWasDismissed, a timer runs showPendingView.
 */
#include "share/Core/SX.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "net/reachability/Reachability.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Window.h"
#include "share/Core/KCKeychainUtils.h"
#include "share/Core/SXConfiguration.h"
#include "share/Core/SXItem.h"
#include "share/Core/SXOfflineSharer.h"
#include "share/Core/SXSharer.h"
#include "share/Core/SXSharerRegistry.h"

namespace clipora {

using platform::FileManager;
using platform::Text;
using platform::UserDefaults;
using platform::Value;
using platform::ViewController;

namespace {

// Seconds from 1970 to the platform's reference date (2001).
constexpr double kUnixToReferenceDate = 978307200;

// The holder is created with new and never deleted, so no destructor runs for it at exit; reset()
// empties it and the next currentHelper() builds a fresh instance.
std::shared_ptr<SX>& hub() {
    static auto* shared = new std::shared_ptr<SX>;
    return *shared;
}

// Parsed sharer lists keyed by resource path and plist name; entries are only added here and are
// cleared by reset().
std::map<std::string, Value::Dictionary>& sharerLists() {
    static auto* lists = new std::map<std::string, Value::Dictionary>;
    return *lists;
}

// With the prefix P and type 2 the key is P followed by "2"; each share type has its own stored
// list.
std::string favoritesKey(int type) { return Text::format("%@%i", SXConfiguration::stringValue("favsPrefixKey"), type); }

std::string authService(const std::string& sharerId) {
    return Text::format("%@%@", SXConfiguration::stringValue("authPrefix"), sharerId);
}

// Used the first time a type has no stored list; any type other than 1 to 4 starts empty, and that
// empty list is stored too.
std::vector<std::string> defaultFavorites(int type) {
    switch (type) {
    case 1: return {"SXTwitter", "SXFacebook", "SXReadItLater", "SXVkontakte"};
    case 2: return {"SXMail", "SXTwitter", "SXFacebook", "SXVkontakte", "SXLinkedIn"};
    case 3: return {"SXMail", "SXFacebook", "SXCopy", "SXVkontakte"};
    case 4: return {"SXMail", "SXEvernote"};
    default: return {};
    }
}

Value toArray(const std::vector<std::string>& list) {
    Value::Array array;
    for (const auto& id : list) array.emplace_back(id);
    return Value(std::move(array));
}

}  // namespace

// Builds the instance on the first call and again after reset(); every caller then shares that one
// object.
std::shared_ptr<SX> SX::currentHelper() {
    if (!hub()) hub() = std::make_shared<SX>();
    return hub();
}

// The waiting timer is stopped before the instance goes, so no delayed showPendingView fires for
// it. Clearing the plist cache makes the next sharersDictionary() read the file again.
void SX::reset() {
    if (hub() && hub()->pendingTimer_) hub()->pendingTimer_->invalidate();
    hub().reset();
    sharerLists().clear();
}

void SX::setRootViewController(const std::shared_ptr<ViewController>& controller) {
    currentHelper()->rootViewController_ = controller;
}

// Both black names give 1, and any other or missing value gives 0.
int SX::barStyle() {
    auto style = SXConfiguration::stringValue("barStyle");
    if (style == "UIBarStyleBlack" || style == "UIBarStyleBlackOpaque") return 1;
    if (style == "UIBarStyleBlackTranslucent") return 2;
    return 0;
}

// An unknown or missing name falls through to 3.
int SX::modalPresentationStyle() {
    auto style = SXConfiguration::stringValue("modalPresentationStyle");
    if (style == "UIModalPresentationFullScreen") return 0;
    if (style == "UIModalPresentationPageSheet") return 1;
    if (style == "UIModalPresentationFormSheet") return 2;
    return 3;
}

// An unknown or missing name gives 0.
int SX::modalTransitionStyle() {
    auto style = SXConfiguration::stringValue("modalTransitionStyle");
    if (style == "UIModalTransitionStyleFlipHorizontal") return 1;
    if (style == "UIModalTransitionStyleCrossDissolve") return 2;
    if (style == "UIModalTransitionStylePartialCurl") return 3;
    return 0;
}

// --- Favourites ---

std::vector<std::string> SX::favoriteSharersForType(int type) {
    // A stored list is used as it stands, skipping any non-string element; only a missing list is
    // replaced by the defaults and written back.
    auto defaults = UserDefaults::standardUserDefaults();
    auto key = favoritesKey(type);
    std::vector<std::string> list;
    if (auto stored = defaults->arrayForKey(key)) {
        for (const auto& id : *stored) {
            if (id.isString()) list.push_back(*id.string());
        }
    } else {
        list = defaultFavorites(type);
        defaults->setObject(toArray(list), key);
    }
    // Whenever an exclusions dictionary exists, every sharer id found among its keys is removed
    // and the list is written again, even when nothing was removed.
    if (auto excluded = defaults->dictionaryForKey(kExcludedKey)) {
        std::erase_if(list, [&](const std::string& id) { return excluded->contains(id); });
        defaults->setObject(toArray(list), key);
    }
    return list;
}

// Moves the sharer to the front without duplicating it, then trims to "maxFavCount" from the end.
// With [A, B, C], pushing C and a maximum of 2 gives [C, A, B] and then [C, A]. A negative maximum
// counts as 0 and empties the list.
void SX::pushOnFavoritesForType(const std::string& sharerId, int type) {
    auto list = favoriteSharersForType(type);
    std::erase(list, sharerId);
    list.insert(list.begin(), sharerId);
    auto max = static_cast<std::size_t>(std::max<std::int64_t>(0, SXConfiguration::integerValue("maxFavCount")));
    while (list.size() > max) list.pop_back();
    setFavoritesForType(list, type);
}

void SX::setFavoritesForType(const std::vector<std::string>& list, int type) {
    UserDefaults::standardUserDefaults()->setObject(toArray(list), favoritesKey(type));
}

// Stored under the favourites prefix followed by "Exclusions", which is a separate value from the
// one read through kExcludedKey above.
std::optional<Value> SX::getUserExclusions() {
    return UserDefaults::standardUserDefaults()->objectForKey(
        Text::format("%@Exclusions", SXConfiguration::stringValue("favsPrefixKey")));
}

void SX::setUserExclusions(const Value& exclusions) {
    UserDefaults::standardUserDefaults()->setObject(
        exclusions, Text::format("%@Exclusions", SXConfiguration::stringValue("favsPrefixKey")));
}

// --- Credentials ---

std::optional<std::string> SX::getAuthValueForKeyForSharer(const std::string& key, const std::string& sharerId) {
    // The key is the keychain username and "authPrefix" plus the sharer id is the service, so each
    // sharer's keys stay apart; keychain errors are not reported.
    return KCKeychainUtils::getPasswordForUsernameAndServiceNameError(key, authService(sharerId), nullptr);
}

void SX::setAuthValueForKeyForSharer(const std::optional<std::string>& value, const std::string& key,
                                     const std::string& sharerId) {
    // The true flag lets a second store for the same key and sharer overwrite the first.
    KCKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExistingError(key, value, authService(sharerId), true,
                                                                               nullptr);
}

void SX::removeAuthValueForKeyForSharer(const std::string& key, const std::string& sharerId) {
    KCKeychainUtils::deleteItemForUsernameAndServiceNameError(key, authService(sharerId), nullptr);
}

// The returned reference stays valid until reset() clears the cache, because map entries do not
// move. A missing or non-dictionary file caches an empty dictionary, so it is not read again
// before then.
const Value::Dictionary& SX::sharersDictionary() {
    auto bundle = platform::Bundle::mainBundle();
    auto name = SXConfiguration::stringValue("sharersPlistName");
    auto cacheKey = bundle->resourcePath() + "\n" + name;
    auto it = sharerLists().find(cacheKey);
    if (it == sharerLists().end()) {
        Value::Dictionary dictionary;
        auto path = std::filesystem::path(bundle->resourcePath()) / name;
        if (auto value = platform::PropertyList::fromFile(path); value && value->isDictionary()) {
            dictionary = *value->dictionary();
        }
        it = sharerLists().emplace(cacheKey, std::move(dictionary)).first;
    }
    return it->second;
}

// --- Errors ---

platform::Error SX::withTransportError(const platform::Error& failure,
                                       const std::optional<platform::Error>& transportError) {
    // Puts the transport error at the bottom of the underlying-error chain. For failure A over B,
    // the result is A over B over the transport error, with every level of the chain kept; without
    // a transport error the failure is returned unchanged.
    if (!transportError) return failure;
    const platform::Error* beneath = failure.underlyingError();
    return failure.withUnderlyingError(beneath ? withTransportError(*beneath, transportError) : *transportError);
}

// --- Offline queue ---

std::string SX::offlineQueuePath() {
    // The folder is created on demand, so every queue path below can assume it exists.
    auto path = (std::filesystem::path(FileManager::cachesDirectory()) / "SX").string();
    if (!FileManager::isDirectory(path)) FileManager::createDirectory(path, true);
    return path;
}

std::string SX::offlineQueueListPath() {
    return (std::filesystem::path(offlineQueuePath()) / kOfflineQueueListName).string();
}

std::optional<Value::Array> SX::getOfflineQueueList() {
    auto path = offlineQueueListPath();
    // The queue's folder is its own: temporaries of the list and of data
    // files that a killed process never finished are removed; those of
    // writes under way (this process's or another's) are locked and stay.
    FileManager::removeLeftoverTemporariesInDirectory(offlineQueuePath());
    // A list file that does not exist and one that cannot be read both give nullopt, and callers
    // treat either as an empty queue.
    if (!FileManager::fileExists(path)) return std::nullopt;
    auto value = platform::PropertyList::fromFile(path);
    if (value && value->isArray()) return *value->array();
    // Keep what cannot be read for a person to look at; a new list starts
    // beside it rather than over it.
    auto aside = FileManager::moveItemAside(path);
    platform::Log::format("SX: the offline queue list cannot be read; moved to %@",
                          aside ? aside->string() : std::string("nowhere (left in place)"));
    return std::nullopt;
}

bool SX::saveOfflineQueueList(const Value::Array& list) {
    return platform::PropertyList::writeToFile(Value(list), offlineQueueListPath());
}

// The uid becomes a file name joined to the queue folder. Rejecting empty, ".", ".." and any '/'
// keeps that name a direct child of the folder.
bool SX::isSafeQueueUid(std::string_view uid) {
    return !uid.empty() && uid != "." && uid != ".." && uid.find('/') == std::string_view::npos;
}

// Returns false, queuing nothing, when offline sharing is off, when the item cannot be queued, or
// when any write fails.
bool SX::addToOfflineQueueForSharer(const SXItem& item, const std::string& sharerId) {
    if (!SXConfiguration::boolValue("allowOffline") || !item.canBeQueuedOffline()) return false;
    // Adding the offset turns the reference-date interval into whole Unix seconds. The uid for
    // sharer SXMail, type 2, seconds S and random R is "SXMail-2-S-R", so a sharer id containing
    // '/' makes the share unqueueable.
    auto seconds =
        static_cast<long long>(platform::Clock::now().timeIntervalSinceReferenceDate() + kUnixToReferenceDate);
    auto uid = Text::format("%@-%i-%lld-%i", sharerId, item.shareType(), seconds,
                            static_cast<int>(platform::Digest::random32()));
    if (!isSafeQueueUid(uid)) return false;
    auto dataPath = (std::filesystem::path(offlineQueuePath()) / uid).string();
    // Pictures are stored as JPEG at full quality. Other share types get no data file, which is
    // why the removals below first check that the file exists.
    if (item.shareType() == SXItem::SXShareTypeImage && item.image()) {
        if (!FileManager::writeData(dataPath, item.image()->jpegRepresentation(1.0f))) return false;
    } else if (item.shareType() == SXItem::SXShareTypeFile && item.data()) {
        if (!FileManager::writeData(dataPath, *item.data())) return false;
    }
    // The data file is the one copy of a picture or file: the list entry
    // stays small however many shares wait.
    auto dictionary = item.dictionaryRepresentation();
    dictionary.erase("data");
    dictionary.erase("image");
    auto list = getOfflineQueueList().value_or(Value::Array{});
    list.push_back(Value::makeDictionary(
        {{"item", Value(std::move(dictionary))}, {"sharer", Value(sharerId)}, {"uid", Value(uid)}}));
    // If the list cannot be saved, the data file just written is removed, so no file is left
    // without an entry.
    if (!saveOfflineQueueList(list)) {
        FileManager::removeItem(dataPath);
        return false;
    }
    return true;
}

// The list is saved only when an entry was actually removed. The data file is deleted either way,
// even when no entry matched.
void SX::removeOfflineQueueEntry(const std::string& uid) {
    if (!isSafeQueueUid(uid)) return;
    if (auto list = getOfflineQueueList()) {
        auto before = list->size();
        std::erase_if(*list, [&](const Value& entry) {
            auto found = entry.find("uid");
            return found && found->isString() && *found->string() == uid;
        });
        if (list->size() != before) saveOfflineQueueList(*list);
    }
    auto dataPath = std::filesystem::path(offlineQueuePath()) / uid;
    if (FileManager::fileExists(dataPath.string())) FileManager::removeItem(dataPath.string());
}

// A missing "attempts" value counts as 0. With kOfflineQueueMaxAttempts of 3, a stored 1 becomes 2
// and is saved, returning true, while a stored 2 reaches 3 and the entry is removed. The entry and
// its data file are also removed when the uid is not in the list, and the result is true only when
// the new count was saved.
bool SX::keepOfflineQueueEntryAfterFailedAttempt(const std::string& uid) {
    if (!isSafeQueueUid(uid)) return false;
    auto list = getOfflineQueueList();
    if (!list) return false;
    for (auto& entry : *list) {
        const auto* found = entry.find("uid");
        if (!found || !found->isString() || *found->string() != uid || !entry.isDictionary()) continue;
        const auto* counted = entry.find("attempts");
        std::int64_t attempts = (counted && counted->isInteger() ? counted->integerValue() : 0) + 1;
        if (attempts >= kOfflineQueueMaxAttempts) break;
        (*entry.dictionary())["attempts"] = Value(static_cast<std::int64_t>(attempts));
        return saveOfflineQueueList(*list);
    }
    removeOfflineQueueEntry(uid);
    return false;
}

// Does nothing offline or with no list. The operation queue is created once and reused by later
// flushes.
void SX::flushOfflineQueue() {
    if (!connected()) return;
    auto list = getOfflineQueueList();
    if (!list) return;
    auto hub = currentHelper();
    if (!hub->offlineQueue_) hub->offlineQueue_ = std::make_shared<platform::OperationQueue>();
    std::vector<std::string> unusable;
    for (const auto& entry : *list) {
        const auto* itemValue = entry.find("item");
        const auto* sharer = entry.find("sharer");
        const auto* uid = entry.find("uid");
        // An entry is usable only when it has a dictionary item, a string sharer and a uid that
        // isSafeQueueUid accepts.
        bool usable = itemValue && itemValue->isDictionary() && sharer && sharer->isString() && uid &&
                      uid->isString() && isSafeQueueUid(*uid->string());
        if (!usable) {
            if (uid && uid->isString()) unusable.push_back(*uid->string());
            continue;
        }
        // replaying_ is never emptied here, so a uid already handed to an operation is not
        // enqueued again by a later flush.
        if (!hub->replaying_.insert(*uid->string()).second) continue;
        auto item = SXItem::itemFromDictionary(*itemValue->dictionary());
        hub->offlineQueue_->addOperation(std::make_shared<SXOfflineSharer>(item, *sharer->string(), *uid->string()));
    }
    // Entries that can never be replayed leave the list now.
    auto remaining = getOfflineQueueList().value_or(Value::Array{});
    auto before = remaining.size();
    std::erase_if(remaining, [](const Value& entry) {
        const auto* itemValue = entry.find("item");
        const auto* sharer = entry.find("sharer");
        const auto* uid = entry.find("uid");
        return !(itemValue && itemValue->isDictionary() && sharer && sharer->isString() && uid && uid->isString() &&
                 isSafeQueueUid(*uid->string()));
    });
    if (remaining.size() != before) saveOfflineQueueList(remaining);
    // Only unusable entries with a string uid have their data files deleted here, and the same
    // name check guards each path.
    for (const auto& uid : unusable) {
        if (!isSafeQueueUid(uid)) continue;
        auto dataPath = std::filesystem::path(offlineQueuePath()) / uid;
        if (FileManager::fileExists(dataPath.string())) FileManager::removeItem(dataPath.string());
    }
}

// Logs out every sharer listed under "services" in the sharers plist; non-string names and ids the
// registry cannot create are skipped.
void SX::logoutOfAll() {
    const auto* services = sharersDictionary().find("services") != sharersDictionary().end()
                               ? &sharersDictionary().find("services")->second
                               : nullptr;
    if (!services || !services->isArray()) return;
    for (const auto& name : *services->array()) {
        if (name.isString()) logoutOfService(*name.string());
    }
}

void SX::logoutOfService(const std::string& sharerId) {
    if (auto sharer = SXSharerRegistry::create(sharerId)) sharer->logout();
}

// When no reachability object can be had, the device counts as offline.
bool SX::connected() {
    auto reachability = Reachability::reachabilityForInternetConnection();
    return reachability && reachability->currentReachabilityStatus() != ReachabilityStatus::Unreachable;
}

// --- Presentation ---

std::shared_ptr<ViewController> SX::getCurrentRootViewController() {
    // A root set with setRootViewController wins while it is alive. Otherwise, if the key window
    // is not at level 0, the first level-0 window is used instead. That window's root controller
    // is used, or failing that, the next responder of its first subview when that is a view
    // controller.
    if (auto root = rootViewController_.lock()) return root;
    auto application = platform::Application::sharedApplication();
    auto window = application->keyWindow();
    if (window && window->windowLevel() != 0) {
        window.reset();
        for (const auto& candidate : application->windows()) {
            if (candidate->windowLevel() == 0) {
                window = candidate;
                break;
            }
        }
    }
    if (!window) return nullptr;
    if (auto root = window->rootViewController()) return root;
    if (window->subviews().empty()) return nullptr;
    return std::dynamic_pointer_cast<ViewController>(window->subviews().front()->nextResponder());
}

// Follows the modal chain to its end, so a screen is presented over whatever is already modal.
std::shared_ptr<ViewController> SX::getTopViewController(std::shared_ptr<ViewController> controller) {
    while (controller && controller->modalViewController()) controller = controller->modalViewController();
    return controller;
}

std::shared_ptr<ViewController> SX::rootViewForCustomUIDisplay() {
    return getTopViewController(getCurrentRootViewController());
}

void SX::showViewController(const std::shared_ptr<ViewController>& controller, const std::shared_ptr<SXSharer>& owner) {
    if (!controller) return;
    // Holds this instance for the rest of the call, even if a callback below drops the shared
    // instance.
    auto keep = shared_from_this();
    auto root = getCurrentRootViewController();
    currentRootViewController_ = root;
    auto top = getTopViewController(root);
    if (currentView_) {
        // One framework screen at a time: the new one waits until the
        // current one reports its dismissal. A share whose screen goes for
        // another share's (or whose waiting screen is replaced) is left by
        // the user: it ends as cancelled rather than wait for good.
        std::vector<std::shared_ptr<SXSharer>> leftBehind;
        // The owner of the screen being replaced, and the owner of the shown screen unless it is
        // already leaving, are collected before the state changes. They are told only after the
        // new screen is recorded as pending.
        if (auto waiting = pendingOwner_.lock(); waiting && waiting != owner) leftBehind.push_back(waiting);
        if (auto shown = currentOwner_.lock(); shown && shown != owner && !isDismissingView_)
            leftBehind.push_back(shown);
        if (!isDismissingView_) currentOwner_.reset();
        pendingView_ = controller;
        pendingOwner_ = owner;
        for (const auto& sharer : leftBehind) sharer->screenPushedAside();
        // A screenPushedAside callback may have parked another screen in the meantime; that later
        // request then takes over and this call stops.
        if (pendingView_ != controller) return;
        auto current = currentView_;
        if (!current) return;
        // Dismissing the current screen leads to viewWasDismissed, which then shows the pending
        // one.
        if (auto presenter = current->presentingViewController()) {
            presenter->dismissModalViewControllerAnimated(true);
        } else if (auto parent = current->parentViewController()) {
            parent->dismissModalViewControllerAnimated(true);
        }
        return;
    }
    // Reached with no screen up but one still waiting for its delayed turn.
    if (pendingView_ && pendingView_ != controller) {
        // A screen still waiting for its turn is replaced by this one: its
        // share is left as well.
        auto waiting = pendingOwner_.lock();
        pendingView_.reset();
        pendingOwner_.reset();
        if (pendingTimer_) {
            pendingTimer_->invalidate();
            pendingTimer_.reset();
        }
        if (waiting && waiting != owner) waiting->screenPushedAside();
        // A screenPushedAside callback may already have put a screen up, so this one is not
        // presented over it.
        if (currentView_) return;
    }
    if (!top) {
        platform::Log::write("SX: no window to present the sharing screen in");
        return;
    }
    // Screens that are not navigation controllers are wrapped in one and given the configured bar
    // tint; a navigation controller is used as it is.
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(controller);
    if (!navigation) {
        navigation = std::make_shared<platform::NavigationController>();
        navigation->initWithRootViewController(controller);
        navigation->navigationBar()->setTintColor(SXConfiguration::sharedInstance()->barTintForView(controller));
    }
    navigation->setModalPresentationStyle(
        static_cast<ViewController::ModalPresentationStyle>(modalPresentationStyle()));
    navigation->setModalTransitionStyle(static_cast<ViewController::ModalTransitionStyle>(modalTransitionStyle()));
    currentView_ = navigation;
    currentOwner_ = owner;
    // The bar styles are set after presenting, and the pending slot is cleared only once this
    // screen is up.
    top->presentModalViewControllerAnimated(navigation, true);
    navigation->navigationBar()->setBarStyle(static_cast<platform::NavigationBar::BarStyle>(barStyle()));
    navigation->toolbar()->setBarStyle(barStyle());
    pendingView_.reset();
    pendingOwner_.reset();
}

// Ignored while a dismissal is under way. The presenter path posts
// kHideCurrentViewFinishedNotification on the main queue after the dismissal finishes. With
// neither a presenter nor a parent, the screen is simply forgotten, without viewWasDismissed
// running.
void SX::hideCurrentViewControllerAnimated(bool animated) {
    if (isDismissingView_ || !currentView_) return;
    auto current = currentView_;
    if (auto presenter = current->presentingViewController()) {
        isDismissingView_ = true;
        presenter->dismissViewControllerAnimatedCompletion(animated, [] {
            platform::DispatchQueue::main()->async(
                [] { platform::NotificationCenter::defaultCenter().post(kHideCurrentViewFinishedNotification); });
        });
    } else if (auto parent = current->parentViewController()) {
        isDismissingView_ = true;
        parent->dismissModalViewControllerAnimated(animated);
    } else {
        currentView_.reset();
    }
}

// Clears the state of the shown screen, then shows any waiting screen after kPendingViewDelay. The
// weak capture keeps the timer from holding the instance alive, and an earlier timer is stopped so
// only one showPendingView fires.
void SX::viewWasDismissed() {
    isDismissingView_ = false;
    currentView_.reset();
    currentOwner_.reset();
    currentRootViewController_.reset();
    if (pendingView_) {
        if (pendingTimer_) pendingTimer_->invalidate();
        std::weak_ptr<SX> weak = weak_from_this();
        pendingTimer_ = platform::RunLoop::main()->performAfterDelay(kPendingViewDelay, [weak] {
            if (auto self = weak.lock()) self->showPendingView();
        });
    }
}

// Takes the waiting screen out of the pending slot first, so showViewController finds no pending
// screen. If its owner is gone, it is shown with a null owner.
void SX::showPendingView() {
    pendingTimer_.reset();
    auto pending = std::move(pendingView_);
    pendingView_.reset();
    auto owner = pendingOwner_.lock();
    pendingOwner_.reset();
    if (pending) showViewController(pending, owner);
}

}  // namespace clipora
