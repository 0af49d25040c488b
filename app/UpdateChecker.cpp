/*
 * Tells the user about versions, using property lists that map version strings to arrays of note
 * texts. A bundled list supplies notes shown after an upgrade, and a remote list fetched in the
 * background can offer a newer version. The shared instance listens for launch and foreground
 * notifications: launch runs the local check, and both events start the remote check once the
 * periods kept in user defaults allow it. The fetch runs on a detached thread under checkMutex_
 * and hands its result to the main thread, where downloadedVersionsData shows the offer alert. The
 * alert buttons write the remind date, the ignored version and the viewed version back to user
 * defaults, and an optional delegate may veto checks and alerts.
 */
#include "app/UpdateChecker.h"

#include <algorithm>
#include <vector>

#include "app/LimitedFetch.h"
#include "app/OpenLink.h"
#include "app/VersionString.h"
#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Application.h"

namespace clipora {

using namespace platform;

namespace {

std::shared_ptr<UpdateChecker>& sharedSlot() {
    // A function-local static, so the slot exists on first use and can be emptied by
    // resetSharedInstance.
    static std::shared_ptr<UpdateChecker> checker;
    return checker;
}

std::shared_ptr<UserDefaults> defaults() { return UserDefaults::standardUserDefaults(); }

// Keeps only entries that have the list's shape: version -> array of texts.
Value::Dictionary wellFormedVersions(const Value::Dictionary& dict) {
    Value::Dictionary result;
    for (const auto& [version, notes] : dict) {
        const auto* items = notes.array();
        if (!items) continue;
        Value::Array texts;
        for (const auto& item : *items)
            if (item.isString()) texts.push_back(item);
        result.emplace(version, Value(std::move(texts)));
    }
    return result;
}

std::string trimLineBreaks(const std::string& text) { return Text::trim(text, "\r\n"); }

}  // namespace

std::shared_ptr<UpdateChecker> UpdateChecker::sharedInstance() {
    auto& checker = sharedSlot();
    if (!checker) {
        checker = std::make_shared<UpdateChecker>();
        // Observation starts here and not in the constructor because shared_from_this needs an
        // owning shared_ptr, which exists only once make_shared has returned.
        checker->observeApplication();
    }
    return checker;
}

// A later sharedInstance call makes and subscribes a fresh checker. The old one unsubscribes in
// its destructor once its last reference is released.
void UpdateChecker::resetSharedInstance() { sharedSlot().reset(); }

UpdateChecker::UpdateChecker() {
    auto bundle = Bundle::mainBundle();
    // Missing info keys give empty strings.
    applicationName_ = bundle->infoString("CFBundleName").value_or(std::string());
    applicationVersion_ = bundle->infoString("CFBundleVersion").value_or(std::string());
}

UpdateChecker::~UpdateChecker() {
    // The observers were registered with this pointer as their owner token, so they are removed by
    // it.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void UpdateChecker::observeApplication() {
    // The flag keeps repeated calls from registering twice.
    if (observing_) return;
    observing_ = true;
    // The handlers capture only a weak pointer, so the notification centre does not keep the
    // checker alive, and a notification that arrives after destruction does nothing.
    std::weak_ptr<UpdateChecker> weak = shared_from_this();
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(
        Application::kDidFinishLaunchingNotification,
        [weak](const Notification&) {
            if (auto self = weak.lock()) self->applicationLaunched();
        },
        this);
    center.addObserver(
        Application::kWillEnterForegroundNotification,
        [weak](const Notification&) {
            if (auto self = weak.lock()) self->applicationWillEnterForeground();
        },
        this);
}

void UpdateChecker::setLocalVersionsPlistPath(std::string path) {
    localVersionsPlistPath_ = std::move(path);
    // Dropping both caches makes the list and the details be read again from the new file on their
    // next use.
    localVersionsDict_.reset();
    versionDetailsComputed_ = false;
}

std::string UpdateChecker::updateAvailableTitle() const {
    if (updateAvailableTitle_) return *updateAvailableTitle_;
    return Text::format("A new version of %@ is available to download", applicationName_);
}

std::string UpdateChecker::updateURL() const {
    if (updateURL_) return *updateURL_;
    return Text::format("itms-apps:///app/id%u", static_cast<unsigned>(appStoreID_));
}

// --- Stored state --------------------------------------------------------------

std::optional<Date> UpdateChecker::lastChecked() const { return defaults()->dateForKey(kLastCheckedKey); }

void UpdateChecker::setLastChecked(std::optional<Date> date) {
    // Each setter stores the value, or removes the key for nullopt, and then synchronizes so the
    // value is written out straight away.
    if (date)
        defaults()->setObject(Value(*date), kLastCheckedKey);
    else
        defaults()->removeObjectForKey(kLastCheckedKey);
    defaults()->synchronize();
}

std::optional<Date> UpdateChecker::lastReminded() const { return defaults()->dateForKey(kLastRemindedKey); }

void UpdateChecker::setLastReminded(std::optional<Date> date) {
    if (date)
        defaults()->setObject(Value(*date), kLastRemindedKey);
    else
        defaults()->removeObjectForKey(kLastRemindedKey);
    defaults()->synchronize();
}

std::optional<std::string> UpdateChecker::ignoredVersion() const { return defaults()->stringForKey(kIgnoreVersionKey); }

void UpdateChecker::setIgnoredVersion(std::optional<std::string> version) {
    if (version)
        defaults()->setObject(Value(*version), kIgnoreVersionKey);
    else
        defaults()->removeObjectForKey(kIgnoreVersionKey);
    defaults()->synchronize();
}

std::optional<std::string> UpdateChecker::lastVersion() const { return defaults()->stringForKey(kLastVersionKey); }

void UpdateChecker::setLastVersion(std::optional<std::string> version) {
    if (version)
        defaults()->setObject(Value(*version), kLastVersionKey);
    else
        defaults()->removeObjectForKey(kLastVersionKey);
    defaults()->synchronize();
}

// The details count as viewed only when the stored last version equals the running version; an
// absent stored version never matches.
bool UpdateChecker::viewedVersionDetails() const { return lastVersion() == applicationVersion_; }

void UpdateChecker::setViewedVersionDetails(bool viewed) {
    // Storing the running version here is what checkIfNewVersion compares against on the next
    // launch.
    if (viewed)
        defaults()->setObject(Value(applicationVersion_), kLastVersionKey);
    else
        defaults()->removeObjectForKey(kLastVersionKey);
}

// --- Lists -----------------------------------------------------------------------

const Value::Dictionary& UpdateChecker::localVersionsDict() {
    // The list is loaded once and cached. A missing path, an unreadable file or a top level that
    // is not a dictionary caches an empty dictionary, which is kept until the path changes.
    if (!localVersionsDict_) {
        localVersionsDict_ = Value::Dictionary{};
        if (!localVersionsPlistPath_.empty()) {
            const std::string path = Bundle::mainBundle()->resourcePath() + "/" + localVersionsPlistPath_;
            if (auto list = PropertyList::fromFile(path); list && list->dictionary())
                localVersionsDict_ = wellFormedVersions(*list->dictionary());
        }
    }
    return *localVersionsDict_;
}

std::optional<std::string> UpdateChecker::mostRecentVersionInDict(const Value::Dictionary& dict) {
    std::optional<std::string> latest;
    for (const auto& entry : dict)
        if (!latest || VersionString::compareVersion(entry.first, *latest) > 0) latest = entry.first;
    return latest;
}

std::optional<std::string> UpdateChecker::versionDetailsInDict(const std::string& version,
                                                               const Value::Dictionary& dict) {
    auto it = dict.find(version);
    // Returns nullopt when the version is absent or its value is not an array. Items that are not
    // text are skipped, and the notes are joined with a blank line between them.
    if (it == dict.end() || !it->second.array()) return std::nullopt;
    std::vector<std::string> notes;
    for (const auto& item : *it->second.array())
        if (item.isString()) notes.push_back(*item.string());
    return Text::join(notes, "\n\n");
}

std::optional<std::string> UpdateChecker::versionDetailsSinceInDict(const std::string& given,
                                                                    const Value::Dictionary& dict) const {
    // In local debug every version above 0 counts as newer, so all the notes are shown.
    const std::string version = localDebug_ ? std::string("0") : given;
    std::vector<std::string> keys;
    for (const auto& entry : dict) keys.push_back(entry.first);
    // The keys are ordered by compareVersionDescending, and the text follows that order.
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return VersionString::compareVersionDescending(a, b) < 0;
    });
    std::string text;
    bool newer = false;
    for (const auto& key : keys) {
        // Only versions strictly above the given one are included: with a given version of 1.2 and
        // keys 1.1, 1.2 and 1.3, only the notes for 1.3 appear.
        if (VersionString::compareVersion(key, version) <= 0) continue;
        newer = true;
        // When grouping is on, each block starts with versionLabelFormat_ filled in with the
        // version.
        if (groupNotesByVersion_) text += Text::format(versionLabelFormat_, key) + "\n\n";
        text += versionDetailsInDict(key, dict).value_or(std::string()) + "\n\n";
    }
    // Returns nullopt when nothing is newer, which callers read as nothing to show; otherwise the
    // outer line breaks are trimmed.
    if (!newer) return std::nullopt;
    return trimLineBreaks(text);
}

std::optional<std::string> UpdateChecker::versionDetails() {
    // Computed once and cached until the plist path changes. Once the notes have been viewed, only
    // the running version's notes are used; before that, everything since the last viewed version,
    // or since 0 when none is stored.
    if (!versionDetailsComputed_) {
        versionDetailsComputed_ = true;
        if (viewedVersionDetails())
            versionDetails_ = versionDetailsInDict(applicationVersion_, localVersionsDict());
        else
            versionDetails_ = versionDetailsSinceInDict(lastVersion().value_or("0"), localVersionsDict());
    }
    return versionDetails_;
}

// --- Local notes -------------------------------------------------------------------

void UpdateChecker::applicationLaunched() {
    // The local notes are checked only at launch, while the remote check also runs on each return
    // to the foreground.
    if (!localChecksDisabled_) checkIfNewVersion();
    if (shouldCheckForNewVersion()) checkForNewVersion();
}

void UpdateChecker::applicationWillEnterForeground() {
    if (shouldCheckForNewVersion()) checkForNewVersion();
}

void UpdateChecker::checkIfNewVersion() {
    const auto last = lastVersion();
    // On a first launch with no display configured, the running version is recorded as viewed
    // without any alert.
    if (!last && !showOnFirstLaunch_ && !localDebug_) {
        setViewedVersionDetails(true);
        return;
    }
    // Goes on only in debug, on a first launch that shows the notes, or when the running version
    // is above the stored one.
    if (!(localDebug_ || !last || VersionString::compareVersion(applicationVersion_, *last) > 0)) return;
    // An upgrade clears the remind date, so the check period governs the remote check again.
    setLastReminded(std::nullopt);
    auto details = versionDetails();
    if (!details) return;
    if (auto d = delegate())
        if (d->UpdateCheckerShouldDisplayCurrentVersionDetails(*details) == false) return;
    // The title inThisVersionTitle_ is how the dismissal handler tells this alert apart from the
    // offer alert.
    auto alert = std::make_shared<AlertView>(inThisVersionTitle_, *details, weak_from_this(), okButtonLabel_);
    alert->show();
}

// --- Remote check -------------------------------------------------------------------

bool UpdateChecker::shouldCheckForNewVersion() {
    if (remoteChecksDisabled_) return false;
    // A stored remind date takes precedence: only the remind period is tested then, and the check
    // period is ignored. With remindPeriod_ at 1 day and a reminder 10 hours old, no check runs.
    // Remote debug skips both tests.
    if (!remoteDebug_) {
        const Date now = Date::now();
        if (auto reminded = lastReminded()) {
            if (now.timeIntervalSince(*reminded) < remindPeriod_ * kSecondsPerDay) return false;
        } else if (auto checked = lastChecked()) {
            if (now.timeIntervalSince(*checked) < checkPeriod_ * kSecondsPerDay) return false;
        }
    }
    if (auto d = delegate())
        if (auto answer = d->UpdateCheckerShouldCheckForNewVersion()) return *answer;
    return true;
}

void UpdateChecker::checkForNewVersion() {
    // Without a list address there is no remote check.
    if (remoteVersionsPlistURL_.empty()) return;
    auto self = shared_from_this();
    const std::string address = remoteVersionsPlistURL_;
    // The thread holds a strong reference, so the checker outlives a reset of the shared slot
    // until the check ends.
    Thread::detach([self, address] { self->checkInBackground(address); }, "UpdateChecker");
}

void UpdateChecker::checkInBackground(const std::string& address) {
    // The lock makes overlapping checks, such as a launch followed quickly by a foreground event,
    // finish one after another.
    std::lock_guard<std::mutex> lock(checkMutex_);
    std::optional<Error> error;
    std::optional<Value::Dictionary> versions;
    if (auto url = URL::fromString(address)) {
        URLRequest request(*url, URLRequest::CachePolicy::ReloadIgnoringLocalCacheData,
                           URLRequest::defaultTimeoutInterval());
        // The cache is bypassed so each check sees the current list, and LimitedFetch caps the
        // body at kMaxListBytes.
        auto result = LimitedFetch::fetch(request, kMaxListBytes);
        error = result.error;
        if (result.body && !error) {
            std::optional<Error> parseError;
            auto list = PropertyList::fromData(*result.body, &parseError);
            // A body that is not a dictionary counts as an error: the parser's error when it gave
            // one, otherwise a generic corrupt-read error.
            if (list && list->dictionary())
                versions = wellFormedVersions(*list->dictionary());
            else
                error = parseError ? parseError
                                   : Error(std::string(PropertyList::kErrorDomain), PropertyList::kReadCorruptError);
        }
    } else {
        // An address that does not parse is reported as a bad-URL error, the same way as a failed
        // request.
        error = URLConnection::urlError(Error::kURLErrorBadURL, std::nullopt);
    }

    // The state changes and the evaluation happen together on the main
    // thread, while this check still holds the lock.
    auto self = shared_from_this();
    Thread::performOnMainThread(
        [self, error, versions] {
            self->downloadError_ = error;
            self->remoteVersionsDict_ = versions;
            // The check date is recorded even after a failure, so a failing server is tried again
            // only after the check period.
            self->setLastChecked(Date::now());
            self->downloadedVersionsData();
        },
        true);
}

void UpdateChecker::downloadedVersionsData() {
    // With no list, the delegate is told of the failure and the error recorded, and nothing is
    // shown.
    if (!remoteVersionsDict_) {
        if (auto d = delegate()) d->UpdateCheckerVersionCheckFailed(downloadError_);
        return;
    }
    // The comparison is against the running version, so notes that are already installed are not
    // offered.
    auto details = versionDetailsSinceInDict(applicationVersion_, *remoteVersionsDict_);
    auto latest = mostRecentVersionInDict(*remoteVersionsDict_);
    // An empty list, or one with nothing newer than the running version, stops here without a
    // word.
    if (!details || !latest) return;
    // The delegate hears of the new version before the ignore test, so it learns even of versions
    // the user ignored.
    if (auto d = delegate()) d->UpdateCheckerDetectedNewVersionDetails(*latest, *details);
    // The version the user chose to ignore is not offered again, unless remote debug is on.
    if (latest == ignoredVersion() && !remoteDebug_) return;
    // A check on every return to the foreground: the alert already up is
    // the offer.
    if (auto up = offerAlert_.lock(); up && up->isVisible()) return;
    if (auto d = delegate())
        if (d->UpdateCheckerShouldDisplayNewVersionDetails(*latest, *details) == false) return;
    // The message is what changed since the running version, from the list
    // that announced the update.
    std::vector<std::string> buttons{downloadButtonLabel_, ignoreButtonLabel_};
    // The button order fixes the indexes the dismissal handler reads: 0 is download, 1 is ignore,
    // and 2 is remind when that button is present.
    if (remindButtonLabel_) buttons.push_back(*remindButtonLabel_);
    auto alert = std::make_shared<AlertView>(updateAvailableTitle(), *details, weak_from_this(), std::nullopt, buttons);
    // The alert and the version it offers are both kept, so its dismissal acts on that version
    // even after a later check has replaced the list.
    offerAlert_ = alert;
    offeredVersion_ = latest;
    alert->show();
}

// Opens the update address through the shared OpenLink.
void UpdateChecker::openAppPageInAppStore() { OpenLink::shareOpenLink()->openLinkShareLink(updateURL()); }

void UpdateChecker::alertViewDidDismissWithButtonIndex(const std::shared_ptr<AlertView>& alert, int index) {
    // The local notes alert is recognised by its title, and any of its buttons marks the details
    // as viewed.
    if (alert && alert->title() == inThisVersionTitle_) {
        setViewedVersionDetails(true);
        return;
    }
    // The version this alert showed, whatever list a later check holds now.
    std::optional<std::string> offered;
    if (alert && alert == offerAlert_.lock()) {
        offered = std::move(offeredVersion_);
        offerAlert_.reset();
        offeredVersion_.reset();
    } else if (remoteVersionsDict_) {
        offered = mostRecentVersionInDict(*remoteVersionsDict_);
    }
    // Remind stores the current time, so the next check waits remindPeriod_ days. Ignore stores
    // the offered version and clears the reminder. Download clears the reminder and opens the
    // store page. Any other index does nothing.
    if (index == 2) {
        setLastReminded(Date::now());
    } else if (index == 1) {
        setIgnoredVersion(offered);
        setLastReminded(std::nullopt);
    } else if (index == 0) {
        setLastReminded(std::nullopt);
        openAppPageInAppStore();
    }
}

}  // namespace clipora
