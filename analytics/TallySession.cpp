/*
 * Records one analytics session (events, errors, ad impressions, location, user data and page
 * views) under the session's own mutex. The running session is kept archived in a current-session
 * file, so a process that dies leaves it to be recovered as a crashed session at the next
 * createActiveTallySession. An ended or recovered session becomes a binary record through data()
 * and joins the capped saved-sessions file. Uploads build one body of header, identifiers and
 * records with a CRC-32 trailer, POST it under a try-lock, drop accepted records and hand reply
 * blocks to registered ad parsers. Failed ad-state notifications wait in a capped, persisted retry
 * list.
 */
#include "analytics/TallySession.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <zlib.h>

#include "analytics/TallyAdParser.h"
#include "analytics/TallyAnalytics.h"
#include "analytics/TallyAutoIncrement.h"
#include "analytics/TallyEvent.h"
#include "analytics/TallyFileCache.h"
#include "analytics/TallyHTTPEater.h"
#include "analytics/TallyHTTPResponse.h"
#include "analytics/TallyImageCache.h"
#include "analytics/TallyProtocolData.h"
#include "analytics/TallyUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CodingRegistry.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UUID.h"
#include "platform/system/DeviceInfo.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/Screen.h"

namespace clipora {

using namespace platform;

namespace {

// The named pasteboard and the type under which the generated identifier is kept between launches.
constexpr const char* kPasteboardName = "com.tally.pasteboard";
constexpr const char* kPasteboardType = "com.tally.UID";
// "ID" followed by a 36-character UUID string.
constexpr std::size_t kUIDLength = 38;
// The identifier and its eight hex checksum digits: 38 + 8.
constexpr std::size_t kStoredUIDLength = 46;

// The class-wide state.
struct ClassState {
    std::mutex mutex;  // guards the three values below
    // The session that saveToDisk and saveSession treat as running; only it may write the
    // current-session file.
    std::shared_ptr<TallySession> current;
    // Its hash is part of every session file name, so it must be set before any of their paths are
    // built.
    std::optional<std::string> apiKey;
    std::int32_t maxSessions = TallySession::kDefaultMaxSessions;
};
ClassState& state() {
    static ClassState* shared = new ClassState;  // reached from upload threads until exit
    return *shared;
}
// Serializes every read-modify-write of the saved-sessions file (additions
// on the main thread, removals after an upload on its thread).
std::mutex& savedSessionsMutex() {
    // Like state(), allocated once and never freed.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::mutex& pageViewMutex() {
    static std::mutex mutex;
    return mutex;
}
// One time for the whole class: starting a new session does not reset the page-view spacing.
std::optional<Date>& lastPageViewTime() {
    static std::optional<Date> time;
    return time;
}
// Serializes the read, check and write of the pasteboard identifier.
std::mutex& identifierMutex() {
    static std::mutex mutex;
    return mutex;
}

// The parser slots and the callback list (defined with the upload below).
void resetUploadState();

// The class list passed when the current-session file and each archived event log are read.
const KeyedUnarchiver::ClassList& sessionClasses() {
    static const KeyedUnarchiver::ClassList classes{
        TallySession::kClassName, TallyEvent::kClassName,   Coding::kStringClass,
        Coding::kNumberClass,     Coding::kDateClass,       Coding::kDataClass,
        Coding::kArrayClass,      Coding::kDictionaryClass, Coding::kNullClass};
    return classes;
}

// The session files, under their current and earlier names.
constexpr const char* kSessionsFile = "%@/.tallyStored%d_%@.archive";
// fileName fills the fields with the folder, the API-key hash and the agent version. The
// initial-timestamp patterns hold no agent-version field.
constexpr const char* kOldSessionsFile = "%@/tallyStored%d_%@.archive";
constexpr const char* kCurrentSessionFile = "%@/.tallyCurrent%d_%@.archive";
constexpr const char* kOldCurrentSessionFile = "%@/tallyCurrent%d_%@.archive";
constexpr const char* kSessionSentFile = "%@/.tallySent%d_%@.archive";
constexpr const char* kOldSessionSentFile = "%@/tallySent%d_%@.archive";
constexpr const char* kInitialTimestampFile = "%@/.initialTimestamp%d.archive";
constexpr const char* kOldInitialTimestampFile = "%@/initialTimestamp%d.archive";
constexpr const char* kAdStateCallbacksFile = "%@/.tallyAdStateCallbacks%d_%@.archive";
constexpr const char* kOldAdStateCallbacksFile = "%@/tallyAdStateCallbacks%d_%@.archive";
// Every name a session file may have, so that leftover temporaries are cleared under all of them
// at start.
constexpr const char* kSessionFiles[] = {kSessionsFile,           kOldSessionsFile,         kCurrentSessionFile,
                                         kOldCurrentSessionFile,  kSessionSentFile,         kOldSessionSentFile,
                                         kInitialTimestampFile,   kOldInitialTimestampFile, kAdStateCallbacksFile,
                                         kOldAdStateCallbacksFile};

// The earlier name when a file exists under it, else the current one.
std::string chooseName(const std::string& current, const std::string& earlier) {
    // A file found under the earlier name stays in use, so data stored there is read and updated
    // instead of a new file being started beside it.
    return FileManager::fileExists(earlier) ? earlier : current;
}

std::string fileName(const char* pattern) {
    // Example: with folder F, hash 123 and agent version 7, kSessionsFile gives
    // F/.tallyStored123_7.archive.
    return Text::format(pattern, TallySession::filePathDirectory(), TallySession::apiKeyHash(),
                        TallySession::getAgentVersion());
}

// Session files are marked to stay out of device backups.
void excludeFromBackup(const std::string& path) {
    TallyUtil::addSkipBackupAttributeToItemAtURL(URL::fileURLWithPath(path));
}

bool archive(const Value& root, const std::string& path) {
    const bool written = KeyedArchiver::archiveToFile(root, path);
    if (written) excludeFromBackup(path);
    return written;
}

// Turns an absent value into an empty Value for the log lines.
Value describe(const std::optional<Date>& date) { return date ? Value(*date) : Value(); }
Value describe(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
Value describe(const std::optional<Value::Dictionary>& parameters) { return parameters ? Value(*parameters) : Value(); }

// value x 1000 as a 32-bit integer, truncated; clamped to the range and NaN
// as 0, since converting an out-of-range float is undefined.
std::int32_t thousandths(double value) {
    // Example: 12.3456789 scales to 12345.6789 and gives 12345; -0.0015 gives -1, since truncation
    // goes toward zero.
    const double scaled = value * 1000.0;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (scaled <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(scaled);
}

}  // namespace

// ---------------------------------------------------------------------------
// Class-wide state

std::shared_ptr<TallySession> TallySession::createActiveTallySession(const std::string& apiKey) {
    // Registered first, so the session class can be unarchived from the current-session file
    // below.
    registerCoding();
    {
        std::lock_guard lock(state().mutex);
        // The key is stored before any file path is built, since every path carries its hash.
        state().apiKey = apiKey;
    }
    // Temporaries of saves a killed process never finished, under the
    // session files' current and earlier names.
    for (const char* pattern : kSessionFiles) FileManager::removeLeftoverTemporaries(fileName(pattern));
    const std::string currentFile = currentSessionFilePath();
    std::shared_ptr<TallySession> former;
    // A current-session file still present at start belongs to a session that never reached
    // saveSession, which is what deletes it.
    if (FileManager::fileExists(currentFile)) {
        if (auto root = KeyedUnarchiver::unarchivedObjectFromFile(currentFile, sessionClasses()))
            former = root->objectAs<TallySession>();
    }
    // A readable former session is saved as crashed. An unreadable or empty file is deleted so
    // that it is not tried again at the next start.
    if (former) {
        former->setCrashed(true);
        addToSavedSessions(*former);
        TallyUtil::debugLog("TallyAnalytics: Add crashed former session");
    } else {
        FileManager::removeItem(currentFile);
    }
    std::string version = Bundle::mainBundle()->infoString("CFBundleVersion").value_or("");
    // A version set through TallyAnalytics wins over the bundle's CFBundleVersion, which reads as
    // empty text when missing.
    if (auto given = TallyAnalytics::appVersion()) version = *given;
    auto session = initWithAPIKeyAppVersion(apiKey, version);
    // The session becomes current before saveToDisk, which writes only the current session.
    setCurrentSession(session);
    session->saveToDisk();
    TallyUtil::debugLog("TallyAnalytics: Created active session with API[%@]", apiKey);
    return session;
}

std::shared_ptr<TallySession> TallySession::currentSession() {
    std::lock_guard lock(state().mutex);
    // Returns a shared reference, so the session stays alive for the caller even if the slot is
    // cleared meanwhile.
    return state().current;
}

void TallySession::setCurrentSession(std::shared_ptr<TallySession> session) {
    std::shared_ptr<TallySession> old;
    {
        std::lock_guard lock(state().mutex);
        old = std::exchange(state().current, std::move(session));
    }
    // `old` goes here, outside the lock (its destructor may log).
}

std::string TallySession::devicePlatform() { return DeviceInfo::hardwareModel(); }

std::int64_t TallySession::deviceMemory() {
    // Bytes to MiB, truncated: 2147483648 bytes give 2048.
    return static_cast<std::int64_t>(DeviceInfo::physicalMemory() / (1024 * 1024));
}

std::int64_t TallySession::deviceCPUFrequency() {
    // Clamped so that a frequency above the int64 range cannot turn negative in the cast.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(DeviceInfo::cpuFrequency(), std::numeric_limits<std::int64_t>::max()));
}

Value::Dictionary TallySession::iTunesMetadataPlist() {
    // The metadata plist is looked for in the bundle's parent folder. A missing or non-dictionary
    // file gives an empty dictionary, and each missing key gives empty text.
    const auto bundleDirectory = std::filesystem::path(Bundle::mainBundle()->bundlePath()).parent_path();
    auto plist = PropertyList::fromFile(bundleDirectory / "iTunesMetadata.plist");
    if (!plist || !plist->dictionary()) return {};
    auto text = [](const Value* value) { return value ? value->description() : std::string(); };
    const Value* info = plist->find("com.apple.iTunesStore.downloadInfo");
    return Value::Dictionary{
        {"store.id", Value(text(plist->find("itemId")))},
        {"pur.date", Value(text(info ? info->find("purchaseDate") : nullptr))},
        {"pur.price", Value(text(plist->find("price")))},
        {"rel.date", Value(text(plist->find("releaseDate")))},
    };
}

// Keeps three decimals, truncated. Example: 52.5200089 gives 52520 thousandths, so 52.52.
double TallySession::reduceLocationPrecision(double value) { return static_cast<double>(thousandths(value)) / 1000.0; }

void TallySession::resetClassState() {
    // Clears the current slot first, so its session is dropped outside the class lock. It then
    // resets the key, the cap, the page-view time, the parser slots and the retry list.
    setCurrentSession(nullptr);
    {
        std::lock_guard lock(state().mutex);
        state().apiKey.reset();
        state().maxSessions = kDefaultMaxSessions;
    }
    {
        std::lock_guard lock(pageViewMutex());
        lastPageViewTime().reset();
    }
    resetUploadState();
}

// ---------------------------------------------------------------------------
// Making sessions

std::shared_ptr<TallySession> TallySession::initWithAPIKeyAppVersion(const std::string& apiKey,
                                                                     const std::string& appVersion) {
    registerCoding();  // a session archives itself once it is the current one
    // A new session starts with event logging and reports on close turned on, with the current
    // locale and time zone, and with the internet taken as available.
    auto session = std::make_shared<TallySession>();
    session->startTime_ = Date::now();
    session->apiKey_ = apiKey;
    session->appVersion_ = appVersion;
    session->eventLoggingEnabled_ = true;
    session->sessionReportsOnCloseEnabled_ = true;
    session->locale_ = Locale::currentLocaleIdentifier();
    session->timeZone_ = TimeZone::localTimeZoneName();
    session->internetAvailable_ = true;
    TallyUtil::debugLog("TallyAnalytics: Initialized session from scratch with startTime[%@]",
                        Value(session->startTime_));
    return session;
}

void TallySession::registerCoding() {
    // Registers the event class too, since sessions archive their events as objects.
    CodingRegistry::registerClass<TallySession>(kClassName);
    TallyEvent::registerCoding();
}

// Writes every field under the session lock; saveToDisk reaches this through the archive.
void TallySession::encodeWithCoder(KeyedArchiver& coder) const {
    std::lock_guard lock(mutex_);
    // Version 1 is written, and initWithCoder reads nothing newer. The optional dates and the user
    // ID are written only when present, so on decoding they come back absent.
    coder.encodeInt32(1, "serializationVersion");
    coder.encodeObject(Value(startTime_), "startTime");
    if (endTime_) coder.encodeObject(Value(*endTime_), "endTime");
    if (pauseTime_) coder.encodeObject(Value(*pauseTime_), "pauseTime");
    coder.encodeInt64(totalPauseIntervalMillis_, "pauseIntervalMillis");
    coder.encodeObject(Value(eventCounts_), "eventCounts");
    Value::Array events;
    // Events are archived as objects and restored through objectAs<TallyEvent> on decoding.
    for (const auto& event : eventLog_) events.emplace_back(std::static_pointer_cast<Object>(event));
    coder.encodeObject(Value(std::move(events)), "eventLog");
    coder.encodeBool(eventLogComplete_, "eventLogComplete");
    coder.encodeObject(Value(errors_), "errors");
    coder.encodeInt32(totalErrorCount_, "totalErrorCount");
    // Impression blocks are archived as arrays of data.
    coder.encodeObject(Value(Value::Array(adLog_.begin(), adLog_.end())), "adLog");
    coder.encodeObject(Value(Value::Array(appSpotAdLog_.begin(), appSpotAdLog_.end())), "appSpotAdLog");
    coder.encodeDouble(latitude_, "latitude");
    coder.encodeDouble(longitude_, "longitude");
    coder.encodeFloat(accuracy_, "accuracy");
    coder.encodeBool(crashed_, "crashed");
    coder.encodeObject(Value(apiKey_), "apiKey");
    coder.encodeObject(Value(appVersion_), "appVersion");
    if (userID_) coder.encodeObject(Value(*userID_), "userID");
    coder.encodeInt32(pageViewCount_, "pageViewCount");
    coder.encodeObject(Value(locale_), "locale");
    coder.encodeObject(Value(timeZone_), "timeZone");
    coder.encodeBool(internetAvailable_, "internetAvailable");
    if (age_) coder.encodeObject(Value(*age_), "age");
    coder.encodeInt32(gender_, "gender");
}

std::shared_ptr<TallySession> TallySession::initWithCoder(KeyedUnarchiver& coder) {
    const std::int32_t version = coder.decodeInt32("serializationVersion");
    // A later serialization version gives no session rather than a partly read one.
    if (version > 1) return nullptr;
    auto session = std::make_shared<TallySession>();
    session->serializationVersion_ = version;
    // A missing start time decodes as a default Date.
    session->startTime_ = coder.decodeDate("startTime").value_or(Date());
    session->endTime_ = coder.decodeDate("endTime");
    session->pauseTime_ = coder.decodeDate("pauseTime");
    session->totalPauseIntervalMillis_ = coder.decodeInt64("pauseIntervalMillis");
    // The event counts may hold only numbers.
    session->eventCounts_ = coder.decodeDictionary("eventCounts", {Coding::kNumberClass}).value_or(Value::Dictionary{});
    // A single entry that is not an event fails the whole decode, with a read-corrupt error on the
    // coder.
    for (const auto& item : coder.decodeArray("eventLog", sessionClasses()).value_or(Value::Array{})) {
        auto event = item.objectAs<TallyEvent>();
        if (!event) {
            coder.failWithError(Error(std::string(KeyedUnarchiver::kErrorDomain), KeyedUnarchiver::kReadCorruptError));
            return nullptr;
        }
        session->eventLog_.push_back(event);
    }
    session->eventLogComplete_ = coder.decodeBool("eventLogComplete");
    session->errors_ = coder.decodeArray("errors", sessionClasses()).value_or(Value::Array{});
    session->totalErrorCount_ = coder.decodeInt32("totalErrorCount");
    for (const auto* list : {"adLog", "appSpotAdLog"}) {
        // Both lists share the loop; the key name picks which vector to fill.
        auto& target = std::string_view(list) == "adLog" ? session->adLog_ : session->appSpotAdLog_;
        for (const auto& item : coder.decodeArray(list, {Coding::kDataClass}).value_or(Value::Array{}))
            target.push_back(*item.data());
    }
    session->latitude_ = coder.decodeDouble("latitude");
    session->longitude_ = coder.decodeDouble("longitude");
    session->accuracy_ = coder.decodeFloat("accuracy");
    session->crashed_ = coder.decodeBool("crashed");
    // Missing strings decode as empty text, except userID, which stays absent.
    session->apiKey_ = coder.decodeString("apiKey").value_or("");
    session->appVersion_ = coder.decodeString("appVersion").value_or("");
    session->userID_ = coder.decodeString("userID");
    session->pageViewCount_ = coder.decodeInt32("pageViewCount");
    session->locale_ = coder.decodeString("locale").value_or("");
    session->timeZone_ = coder.decodeString("timeZone").value_or("");
    session->internetAvailable_ = coder.decodeBool("internetAvailable");
    session->gender_ = coder.decodeInt32("gender");
    session->age_ = coder.decodeDate("age");
    // Any failure the coder recorded along the way gives null instead of a partly filled session.
    if (coder.failed()) return nullptr;
    return session;
}

TallySession::~TallySession() { TallyUtil::debugLog("TallyAnalytics: dealloc session"); }

std::string TallySession::description() const {
    std::lock_guard lock(mutex_);
    return Text::format("<TallySession start:%@ apiKey:%@>", Value(startTime_), apiKey_);
}

// ---------------------------------------------------------------------------
// Life cycle

void TallySession::pauseSession() {
    std::lock_guard lock(mutex_);
    // Saved at once so that the pause time survives a kill. saveToDisk writes only if this is the
    // current session.
    pauseTime_ = Date::now();
    saveToDisk();
    TallyUtil::debugLog("TallyAnalytics: Pause session with pauseTime[%@]", Value(*pauseTime_));
}

void TallySession::resumeSession() {
    std::lock_guard lock(mutex_);
    // A resume without a pause changes nothing. Example: paused at 100.0 s and resumed at 102.5 s,
    // the session adds 2500 ms.
    if (!pauseTime_) return;
    const Date now = Date::now();
    totalPauseIntervalMillis_ += TallyProtocolData::timeIntervalFromTo(pauseTime_, now);
    pauseTime_.reset();
    saveToDisk();
    TallyUtil::debugLog("TallyAnalytics: Resume session with resumeTime[%@]", Value(now));
}

void TallySession::endSession() { endSessionAndSendRemoveCurrentSession(true, true); }

void TallySession::endSessionAndSendRemoveCurrentSession(bool send, bool removeCurrent) {
    Date end;
    bool upload = false;
    {
        std::lock_guard lock(mutex_);
        // The end time is set before endTimedEvents, which gives it to every open timed event.
        end = Date::now();
        endTime_ = end;
        TallyUtil::debugLog("TallyAnalytics: Ending session with endTime[%@]", Value(end));
        endTimedEvents();
        // An upload happens only when reports on close are enabled and the caller asked to send.
        upload = sessionReportsOnCloseEnabled_ && send;
    }
    // The upload serializes this session again, under its own lock.
    if (upload) sendSessionsToServerForEndOfSession();
    // saveSession adds this session's record to the saved sessions. If the session is still
    // current, it also removes it from the current slot and file.
    if (removeCurrent) saveSession();
    TallyUtil::debugLog("TallyAnalytics: Ending session with endTime[%@] complete", Value(end));
}

void TallySession::saveSession() {
    // The record joins the saved file before the current-session file is deleted.
    addToSavedSessions(*this);
    const std::string currentFile = currentSessionFilePath();
    // Declared before the lock, so the dropped session is released only after the lock is, as in
    // setCurrentSession.
    std::shared_ptr<TallySession> removed;
    std::lock_guard lock(state().mutex);
    // Only the current session owns the current-session file and slot.
    if (state().current.get() == this) {
        FileManager::removeItem(currentFile);
        removed = std::exchange(state().current, nullptr);
    }
}

std::int64_t TallySession::sessionLength() const {
    std::lock_guard lock(mutex_);
    // -1 while the session has no end time; otherwise the milliseconds from start to end.
    if (!endTime_) return -1;
    return TallyProtocolData::timeIntervalFromTo(startTime_, endTime_);
}

std::int64_t TallySession::timeIntervalSinceSessionStart(Date date) const {
    std::lock_guard lock(mutex_);
    // Milliseconds from the start to date, negative for an earlier date.
    return TallyProtocolData::timeIntervalFromTo(startTime_, date);
}

void TallySession::setLatitudeLongitudeHorizontalAccuracyVerticalAccuracy(double latitude, double longitude,
                                                                          float horizontalAccuracy,
                                                                          float verticalAccuracy) {
    std::lock_guard lock(mutex_);
    latitude_ = reduceLocationPrecision(latitude);
    longitude_ = reduceLocationPrecision(longitude);
    // Accuracy is the mean of both magnitudes. Example: 10.0 and -4.0 give 7.0, which then keeps
    // three decimals like the coordinates.
    const double mean =
        (std::fabs(static_cast<double>(horizontalAccuracy)) + std::fabs(static_cast<double>(verticalAccuracy))) / 2.0;
    accuracy_ = static_cast<float>(reduceLocationPrecision(mean));
    TallyUtil::debugLog("TallyAnalytics: New location set with lat[%f] long[%f] accuracy[%f]", latitude_, longitude_,
                        static_cast<double>(accuracy_));
    saveToDisk();
}

// ---------------------------------------------------------------------------
// User data and flags

std::string TallySession::userID() const {
    std::lock_guard lock(mutex_);
    // An unset user ID reads as empty text.
    return userID_.value_or("");
}

void TallySession::setUserID(const std::optional<std::string>& userID) {
    std::lock_guard lock(mutex_);
    // Only held in memory here; the next save or upload record carries it.
    userID_ = userID;
    TallyUtil::debugLog("TallyAnalytics: Set userID[%@]", describe(userID));
}

void TallySession::setGender(const std::string& gender) {
    std::lock_guard lock(mutex_);
    // "m" is 1, "f" is 0, and anything else, empty text included, is -1. data() writes the value
    // as one byte.
    gender_ = gender == "m" ? 1 : gender == "f" ? 0 : -1;
    TallyUtil::debugLog("given gender [%@], _gender = [%d]", gender, gender_);
}

void TallySession::setAge(std::int32_t years) {
    // Ages outside 1 to 150 leave the stored age unchanged.
    if (years < 1 || years > 150) return;
    const DateFormatter yearFormat("yyyy", DateFormatter::TimeZone::localZone());
    const int year = Text::intValue(yearFormat.stringFromDate(Date::now()));
    // The birth year is this year minus the age, as local-time text, and age_ holds the date
    // parsed from that year alone. Example: a current year Y and an age of 30 give year Y-30.
    auto birthYear = yearFormat.dateFromString(Text::format("%d", year - years));
    if (!birthYear) return;
    std::lock_guard lock(mutex_);
    age_ = birthYear;
    TallyUtil::debugLog("TallyAnalytics: set age to [%@]", Value(*age_));
}

bool TallySession::eventLoggingEnabled() const {
    std::lock_guard lock(mutex_);
    return eventLoggingEnabled_;
}
void TallySession::setEventLoggingEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    eventLoggingEnabled_ = enabled;
    TallyUtil::debugLog("TallyAnalytics: Event logging enabled[%d]", enabled ? 1 : 0);
}
bool TallySession::sessionReportsOnCloseEnabled() const {
    std::lock_guard lock(mutex_);
    return sessionReportsOnCloseEnabled_;
}
void TallySession::setSessionReportsOnCloseEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    sessionReportsOnCloseEnabled_ = enabled;
    TallyUtil::debugLog("TallyAnalytics: Session reports on close enabled[%d]", enabled ? 1 : 0);
}
bool TallySession::sessionReportsOnPauseEnabled() const {
    std::lock_guard lock(mutex_);
    return sessionReportsOnPauseEnabled_;
}
void TallySession::setSessionReportsOnPauseEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    sessionReportsOnPauseEnabled_ = enabled;
    TallyUtil::debugLog("TallyAnalytics: Session reports on pause enabled[%d]", enabled ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Recording

void TallySession::recordEventWithParameters(const std::string& name,
                                             const std::optional<Value::Dictionary>& parameters) {
    recordEventWithParametersTimed(name, parameters, false);
}

void TallySession::recordEventWithParametersTimed(const std::string& name,
                                                  const std::optional<Value::Dictionary>& parameters, bool timed) {
    std::lock_guard lock(mutex_);
    TallyUtil::debugLog("TallyAnalytics: Recording event eventName[%@] with parameters[%@]", name,
                        describe(parameters));
    // An empty name or too many parameters records nothing and marks the log incomplete.
    if (name.empty() || (parameters && parameters->size() > kMaxParameters)) {
        eventLogComplete_ = false;
        TallyUtil::debugLog("TallyAnalytics: Event eventName[%@] with parameters[%@] not recorded", name,
                            describe(parameters));
        return;
    }
    bool logged = false;
    auto count = eventCounts_.find(name);
    // A name already counted keeps counting; a new name is taken only while fewer than
    // kMaxEventNames names exist.
    if (count != eventCounts_.end() || eventCounts_.size() < kMaxEventNames) {
        // Counts are stored as Values, and data() writes each as a 32-bit integer.
        const std::int64_t updated = (count != eventCounts_.end() ? count->second.longLongValue() : 0) + 1;
        eventCounts_[name] = Value(updated);
        TallyUtil::debugLog("TallyAnalytics: Event count for eventName[%@] updated to count[%d]", name, updated);
        // A log entry needs room and logging turned on. A counted event that is not logged still
        // marks the log incomplete, as does one refused for the name limit.
        if (eventLog_.size() < kMaxEventLogEntries && eventLoggingEnabled_) {
            eventLog_.push_back(TallyEvent::initWithNameTimedParameters(name, timed, parameters));
            TallyUtil::debugLog("TallyAnalytics: Event log for eventName[%@] updated", name);
            logged = true;
        }
    }
    if (!logged) eventLogComplete_ = false;
    TallyUtil::debugLog("TallyAnalytics: Recording event eventName[%@] with parameters[%@] complete", name,
                        describe(parameters));
}

void TallySession::endTimedEventWithParameters(const std::string& name,
                                               const std::optional<Value::Dictionary>& parameters) {
    std::lock_guard lock(mutex_);
    const Date now = Date::now();
    // Every open timed event with the name ends, not only the newest one, and parameters given
    // here replace theirs.
    for (const auto& event : eventLog_) {
        if (!event->isUnterminated() || event->name() != name) continue;
        event->setEnded(now);
        if (parameters) event->setParameters(parameters);
        TallyUtil::debugLog("TallyAnalytics: event named[%@] ended at %@", name, Value(now));
    }
}

void TallySession::endTimedEvents() {
    std::lock_guard lock(mutex_);
    TallyUtil::debugLog("TallyAnalytics: ending all unterminated timed events with _endTime[%@]...",
                        describe(endTime_));
    for (const auto& event : eventLog_) {
        // Open events end at the session's end time, and events ended this way before are moved to
        // the new end time.
        if (!event->isUnterminated() && !event->automaticallyEnded()) continue;
        event->setEnded(endTime_);
        event->setAutomaticallyEnded(true);
        TallyUtil::debugLog("TallyAnalytics: forcefully terminated event named[%@]", event->name());
    }
    TallyUtil::debugLog("TallyAnalytics: ...finished ending un-ended timed events.");
}

void TallySession::recordErrorMessageException(const std::optional<std::string>& errorId,
                                               const std::optional<std::string>& message,
                                               const std::optional<Exception>& exception) {
    const Value exceptionText = exception ? Value(exception->name() + ": " + exception->reason()) : Value();
    TallyUtil::debugLog("TallyAnalytics: Recording error id[%@] with message[%@] and exception[%@]", describe(errorId),
                        describe(message), exceptionText);
    // The detail is "name: reason", or the text nil when there is no exception.
    const std::string detail = exception ? Text::format("%@: %@", exception->name(), exception->reason()) : "nil";
    recordErrorMessageExceptionString(errorId, message, detail);
    TallyUtil::debugLog("TallyAnalytics: Recording error id[%@] with message[%@] and exception[%@] complete",
                        describe(errorId), describe(message), exceptionText);
}

void TallySession::recordErrorMessageError(const std::optional<std::string>& errorId,
                                           const std::optional<std::string>& message,
                                           const std::optional<Error>& error) {
    const Value errorText = error ? Value(error->description()) : Value();
    TallyUtil::debugLog("TallyAnalytics: Recording error id[%@] with message[%@] and error[%@]", describe(errorId),
                        describe(message), errorText);
    // A missing failure reason reads as "(null)".
    const std::string detail = error ? Text::format("%@: %@", error->localizedDescription(),
                                                    error->localizedFailureReason().value_or("(null)"))
                                     : "nil";
    recordErrorMessageExceptionString(errorId, message, detail);
    TallyUtil::debugLog("TallyAnalytics: Recording error id[%@] with message[%@] and error[%@] complete",
                        describe(errorId), describe(message), errorText);
}

void TallySession::recordErrorMessageExceptionString(const std::optional<std::string>& errorId,
                                                     const std::optional<std::string>& message,
                                                     const std::optional<std::string>& detail) {
    std::lock_guard lock(mutex_);
    // The total counts every error, while only the first kMaxErrors are kept.
    ++totalErrorCount_;
    const std::string id = errorId.value_or("");
    if (errors_.size() < kMaxErrors) {
        // Numbered through TallyAutoIncrement's error count; data() writes the number as 16 bits.
        const auto sequence = TallyAutoIncrement::instance()->nextCountFor(TallyAutoIncrement::kErrorKind);
        // Each entry holds five fields in this order: sequence, time, id, message, detail. data()
        // accepts only entries with exactly five fields.
        errors_.push_back(Value::makeArray(
            {Value(sequence), Value(Date::now()), Value(id), Value(message.value_or("")), Value(detail.value_or(""))}));
        TallyUtil::debugLog("TallyAnalytics: Error id[%@] updated", id);
    } else {
        TallyUtil::debugLog("TallyAnalytics: Error id[%@] not recorded", id);
    }
    // Saved even when the entry was not kept, since the total has changed.
    saveToDisk();
}

void TallySession::recordAdImpression(const Data& impression) {
    recordImpression(adLog_, impression,
                     "TallyAnalytics: Leaving recordAdImpression. Recording ad impression complete.");
}

void TallySession::recordAdSlotAdImpression(const Data& impression) {
    recordImpression(appSpotAdLog_, impression,
                     "TallyAnalytics: Leaving recordAdSlotAdImpression. Recording ad impression complete.");
}

void TallySession::recordImpression(std::vector<Data>& list, const Data& impression, const char* leaving) {
    std::lock_guard lock(mutex_);
    // A full list takes nothing, not even a replacement for an equal impression, and nothing is
    // saved.
    if (list.size() >= kMaxImpressions) {
        TallyUtil::debugLog("TallyAnalytics: Impression not recorded because max impression is reached");
    } else {
        // Equal bytes are not stored twice; the matching entry is overwritten in place.
        auto equal = std::find(list.begin(), list.end(), impression);
        if (equal != list.end()) {
            TallyUtil::debugLog("TallyAnalytics: Replacing ad impression [%p]", static_cast<const void*>(&*equal));
            *equal = impression;
        } else {
            list.push_back(impression);
            TallyUtil::debugLog("TallyAnalytics: Recording ad impression [%p]", static_cast<const void*>(&list.back()));
        }
        saveToDisk();
    }
    TallyUtil::debugLog(leaving);
}

void TallySession::maybeIncrementPageView() {
    const Date now = Date::now();
    bool counted = false;
    {
        std::lock_guard lock(pageViewMutex());
        auto& last = lastPageViewTime();
        // Compared in whole milliseconds, so that clock arithmetic cannot make
        // exactly 0.3 s count as more.
        if (!last || TallyProtocolData::timeIntervalFromTo(*last, now) > kPageViewSpacingMillis) {
            // Only a counted view moves the mark. The first call always counts, and a later one
            // counts only when it comes strictly more than kPageViewSpacingMillis after the last
            // counted one. Example: with a spacing of 300, a gap of 300 ms is not counted and 301
            // ms is.
            last = now;
            counted = true;
        }
    }
    // The session lock is taken only after the page-view lock is released, so the two are never
    // held together here.
    if (!counted) return;
    std::lock_guard lock(mutex_);
    ++pageViewCount_;
}

// ---------------------------------------------------------------------------
// Persistence

std::string TallySession::filePathDirectory() {
    // System-version integers above 50000 use the documents directory; others use the caches
    // directory.
    return TallyUtil::getSystemVersionAsAnInteger() > 50000 ? FileManager::documentsDirectory()
                                                            : FileManager::cachesDirectory();
}

// Each path takes the earlier name when a file already exists under it.
std::string TallySession::sessionsFilePath() { return chooseName(fileName(kSessionsFile), oldSessionsFilePath()); }
std::string TallySession::currentSessionFilePath() {
    return chooseName(fileName(kCurrentSessionFile), oldCurrentSessionFilePath());
}
std::string TallySession::sessionSentFilePath() {
    return chooseName(fileName(kSessionSentFile), oldSessionSentFilePath());
}
std::string TallySession::initialTimestampFilePath() {
    return chooseName(fileName(kInitialTimestampFile), oldInitialTimestampFilePath());
}
std::string TallySession::adStateCallbacksFilePath() {
    return chooseName(fileName(kAdStateCallbacksFile), oldAdStateCallbacksFilePath());
}
std::string TallySession::oldSessionsFilePath() { return fileName(kOldSessionsFile); }
std::string TallySession::oldCurrentSessionFilePath() { return fileName(kOldCurrentSessionFile); }
std::string TallySession::oldSessionSentFilePath() { return fileName(kOldSessionSentFile); }
std::string TallySession::oldInitialTimestampFilePath() { return fileName(kOldInitialTimestampFile); }
std::string TallySession::oldAdStateCallbacksFilePath() { return fileName(kOldAdStateCallbacksFile); }

std::int32_t TallySession::apiKeyHash() {
    std::optional<std::string> key;
    {
        std::lock_guard lock(state().mutex);
        key = state().apiKey;
    }
    // Without a key, the hash, and so every session file name, uses 0.
    if (!key) return 0;
    // 32-bit FNV-1a over the key's UTF-8 bytes: the same in every process.
    std::uint32_t hash = 2166136261u;
    for (unsigned char byte : *key) hash = (hash ^ byte) * 16777619u;
    // Cast to signed, so a file name may carry a minus sign.
    return static_cast<std::int32_t>(hash);
}

void TallySession::saveToDisk() {
    std::lock_guard lock(mutex_);
    // Every record from data() starts with this version, so a decoded session that is saved again
    // writes 1.
    serializationVersion_ = 1;
    // The current-session file is the running session's: an ended session
    // that still records something must not take its place (after a crash
    // the running one would be lost and the ended one sent twice). Checked
    // and written under the lock that hands the file over.
    const std::string path = currentSessionFilePath();
    // The class lock is taken while the session lock is held, and kept across the archive, so the
    // slot cannot change hands between the check and the write.
    std::lock_guard current(state().mutex);
    if (state().current.get() != this) return;
    // The archive runs encodeWithCoder on this session.
    archive(Value(std::static_pointer_cast<Object>(shared_from_this())), path);
}

Value::Array TallySession::savedSessions() {
    const std::string path = sessionsFilePath();
    if (!FileManager::fileExists(path)) return {};
    // A stored list may hold only arrays of data records.
    auto root = KeyedUnarchiver::unarchivedObjectFromFile(path, {Coding::kArrayClass, Coding::kDataClass});
    // A damaged file holds nothing that could still be sent.
    if (!root || !root->array()) return {};
    return *root->array();
}

// Overwrites the file with the whole list.
void TallySession::setSavedSessions(const Value::Array& sessions) { archive(Value(sessions), sessionsFilePath()); }

void TallySession::addToSavedSessions(const TallySession& session) {
    TallyUtil::debugLog("TallyAnalytics: Add session with startTime[%@] to saved sessions", Value(session.startTime()));
    // Built before the saved-sessions lock is taken. A session that yields no record adds nothing.
    auto record = session.data();
    if (!record) return;
    std::lock_guard lock(savedSessionsMutex());
    auto sessions = savedSessions();
    // The newest record goes at the back, so trimming from the front drops the oldest.
    sessions.emplace_back(std::move(*record));
    removeOldSessionsIfNecessary(sessions);
    setSavedSessions(sessions);
}

Value::Array& TallySession::removeOldSessionsIfNecessary(Value::Array& sessions) {
    // A negative maximum counts as 0 and empties the list. Example: a maximum of 10 with 12
    // records drops the 2 oldest, at the front.
    const auto limit = static_cast<std::size_t>(std::max(0, maxSessions()));
    if (sessions.size() > limit) {
        const std::size_t excess = sessions.size() - limit;
        TallyUtil::debugLog("TallyAnalytics: Max sessions allowed[%d] exceeded", maxSessions());
        TallyUtil::debugLog("TallyAnalytics: Removing [%d] sessions from saved sessions", excess);
        sessions.erase(sessions.begin(), sessions.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    return sessions;
}

void TallySession::setMaxSessions(std::int32_t count) {
    // Takes effect at the next trim; a list already saved is trimmed when a record is next added.
    std::lock_guard lock(state().mutex);
    state().maxSessions = count;
}

std::int32_t TallySession::maxSessions() {
    std::lock_guard lock(state().mutex);
    return state().maxSessions;
}

bool TallySession::sentSession() {
    // The marker file exists once an upload has been accepted.
    const bool sent = FileManager::fileExists(sessionSentFilePath());
    TallyUtil::debugLog("TallyAnalytics: application sent session[%d]", sent ? 1 : 0);
    return sent;
}

void TallySession::setSentSession() {
    const std::string path = sessionSentFilePath();
    // Created empty, once; its existence is its only content.
    if (!FileManager::fileExists(path)) FileManager::createFile(path);
    excludeFromBackup(path);
}

Date TallySession::initialTimestamp() {
    const std::string path = initialTimestampFilePath();
    // A readable stored date wins. Otherwise the current session's start, or now when there is no
    // session, is stored and returned, overwriting an unreadable file.
    if (FileManager::fileExists(path)) {
        if (auto root = KeyedUnarchiver::unarchivedObjectFromFile(path, {Coding::kDateClass}); root && root->date()) {
            TallyUtil::debugLog("TallyAnalytics: Initial timestamp[%@] from saved source", *root);
            return *root->date();
        }
    }
    auto current = currentSession();
    const Date first = current ? current->startTime() : Date::now();
    archive(Value(first), path);
    TallyUtil::debugLog("TallyAnalytics: Initial timestamp[%@] created and saved", Value(first));
    return first;
}

// ---------------------------------------------------------------------------
// Device identifiers

std::string TallySession::macAddressText() {
    auto address = DeviceInfo::hardwareAddress("en0");
    if (!address) return "";
    std::vector<std::string> groups;
    // Uppercase hex pairs joined by colons. A missing interface gives empty text.
    for (auto byte : *address) groups.push_back(Text::format("%02X", static_cast<unsigned>(byte)));
    return Text::join(groups, ":");
}

// "IPHONE", the MAC text and the hardware model, hashed with SHA-1.
Data TallySession::getMACBasedUID() { return hashData(Text::toData("IPHONE" + macAddressText() + devicePlatform())); }

// The MAC text alone, hashed with SHA-1.
Data TallySession::getMACUID() { return hashData(Text::toData(macAddressText())); }

std::string TallySession::getCFUUIDBasedUIDAndStatus(int& status) {
    // Two threads reading at once must not both make a new identifier.
    std::lock_guard lock(identifierMutex());
    auto pasteboard = Pasteboard::pasteboardWithNameCreate(kPasteboardName, true);
    // Making it persistent writes its file; once is enough (every upload body
    // reads the identifier).
    if (!pasteboard->isPersistent()) pasteboard->setPersistent(true);
    // The status tells how the identifier was obtained: none was stored, the stored value had the
    // wrong length, its checksum did not match the CRC-32 of its first 38 characters, or it was
    // read back intact. In the first three cases a new identifier is made and stored.
    if (auto stored = pasteboard->dataForPasteboardType(kPasteboardType); !stored) {
        status = UIDCreated;
    } else {
        const std::string text(stored->begin(), stored->end());
        if (text.size() != kStoredUIDLength) {
            status = UIDBadLength;
        } else {
            const std::string identifier = text.substr(0, kUIDLength);
            // The last eight characters are parsed as hex.
            auto checksum = Text::parseHex(text.substr(kUIDLength));
            if (checksum && *checksum == generateCFUUIDBasedUIDChecksum(identifier)) {
                status = UIDReadBack;
                return identifier;
            }
            status = UIDBadChecksum;
        }
    }
    const std::string identifier = generateCFUUIDBasedUID();
    // The new identifier is stored with its checksum, 46 characters in all.
    pasteboard->setDataForPasteboardType(Text::toData(getCFUUIDBasedUIDWithChecksum(identifier)), kPasteboardType);
    return identifier;
}

std::string TallySession::generateCFUUID() { return UUID::newUUIDString(); }

// "ID" before the UUID string: 38 characters.
std::string TallySession::generateCFUUIDBasedUID() { return "ID" + generateCFUUID(); }

// Example: a checksum of 0x1A2B is written as 00001A2B.
std::string TallySession::getCFUUIDBasedUIDWithChecksum(const std::string& identifier) {
    // Always eight digits, so that every stored form has the one accepted length.
    return identifier + Text::format("%08X", generateCFUUIDBasedUIDChecksum(identifier));
}

std::uint32_t TallySession::generateCFUUIDBasedUIDChecksum(const std::string& identifier) {
    // The zlib CRC-32 of the identifier's bytes, seeded with 0.
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(identifier.data()), static_cast<uInt>(identifier.size())));
}

Data TallySession::hashData(const Data& bytes) { return Digest::sha1(bytes); }

std::string TallySession::hashDataToHexStringLength(const Data& bytes, std::size_t length) {
    // The hex of at most the first length bytes: 20 SHA-1 bytes give 40 digits.
    return Digest::hex(std::span(bytes.data(), std::min(length, bytes.size())));
}

std::string TallySession::tallyIDsList() {
    int status = 0;
    // Gives "2:<hex>,4:<hex>,3:<identifier>", pairing each kind number with the same identifier as
    // in the upload body.
    return Text::format("%d:%@,%d:%@,%d:%@", 2, hashDataToHexStringLength(getMACBasedUID(), Digest::kSHA1Length), 4,
                        hashDataToHexStringLength(getMACUID(), Digest::kSHA1Length), 3,
                        getCFUUIDBasedUIDAndStatus(status));
}

// ---------------------------------------------------------------------------
// Record

std::optional<Data> TallySession::data() const {
    // The record is one flat sequence in a fixed order: version, app version, start, length or -1,
    // pause time, locale, time zone, flags, user ID, location, page views, gender and optional
    // age. After these come the event counts, events, errors and both impression lists, each list
    // after a 16-bit count.
    std::lock_guard lock(mutex_);
    Data data;
    TallyProtocolData::appendUshortToData(static_cast<std::uint16_t>(serializationVersion_), data);
    TallyProtocolData::appendStringToData(appVersion_, data);
    TallyProtocolData::appendTimestampToData(startTime_, data);
    // The length in milliseconds, or -1 for a session that has not ended.
    TallyProtocolData::appendLongToData(endTime_ ? TallyProtocolData::timeIntervalFromTo(startTime_, endTime_) : -1,
                                        data);
    TallyProtocolData::appendLongToData(totalPauseIntervalMillis_, data);
    TallyProtocolData::appendStringToData(locale_, data);
    TallyProtocolData::appendStringToData(timeZone_, data);
    TallyProtocolData::appendBooleanToData(internetAvailable_, data);
    TallyProtocolData::appendStringToData(userID_.value_or(""), data);
    TallyProtocolData::appendBooleanToData(true, data);
    TallyProtocolData::appendDoubleToData(latitude_, data);
    TallyProtocolData::appendDoubleToData(longitude_, data);
    TallyProtocolData::appendFloatToData(accuracy_, data);
    TallyProtocolData::appendIntToData(pageViewCount_, data);
    // Gender as one signed byte: 1, 0 or -1.
    TallyProtocolData::appendByteToData(static_cast<std::int8_t>(gender_), data);
    // Age as a presence flag, then the timestamp only when present.
    TallyProtocolData::appendBooleanToData(age_.has_value(), data);
    if (age_) TallyProtocolData::appendTimestampToData(*age_, data);
    TallyProtocolData::appendUshortToData(static_cast<std::uint16_t>(eventCounts_.size()), data);
    for (const auto& [name, count] : eventCounts_) {
        TallyProtocolData::appendStringToData(name, data);
        // Counts are narrowed to 32 bits here.
        TallyProtocolData::appendIntToData(static_cast<std::int32_t>(count.longLongValue()), data);
    }
    TallyProtocolData::appendUshortToData(static_cast<std::uint16_t>(eventLog_.size()), data);
    for (const auto& event : eventLog_) {
        // A null event gives no record at all, so the session is neither added to the saved
        // sessions nor sent.
        if (!event) return std::nullopt;
        // Event times are written relative to the session start.
        const Data bytes = event->dataRelativeToSessionStart(startTime_);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    TallyProtocolData::appendBooleanToData(eventLogComplete_, data);
    TallyProtocolData::appendIntToData(totalErrorCount_, data);
    TallyProtocolData::appendUshortToData(static_cast<std::uint16_t>(errors_.size()), data);
    for (const auto& entry : errors_) {
        const auto* fields = entry.array();
        // An error entry that is not a five-field array also gives no record.
        if (!fields || fields->size() != 5) return std::nullopt;
        // The sequence number is written as 16 bits.
        TallyProtocolData::appendUshortToData(static_cast<std::uint16_t>((*fields)[0].longLongValue()), data);
        TallyProtocolData::appendTimestampToData((*fields)[1].date().value_or(Date()), data);
        for (std::size_t i = 2; i < 5; ++i) {
            const auto* text = (*fields)[i].string();
            // Fields that are not text are written as empty strings.
            TallyProtocolData::appendStringToData(text ? *text : std::string(), data);
        }
    }
    for (const auto* list : {&adLog_, &appSpotAdLog_}) {
        TallyProtocolData::appendUshortToData(static_cast<std::uint16_t>(list->size()), data);
        // Impression blocks go in as stored, with no length of their own.
        for (const auto& block : *list) data.insert(data.end(), block.begin(), block.end());
    }
    return data;
}

// ---------------------------------------------------------------------------
// Upload body

namespace {

constexpr std::uint16_t kProtocolVersion = 22;
constexpr std::uint16_t kAgentVersionNumber = 79;

// The record an element of the list to send stands for: a live session is
// serialized, a stored record is taken as it is (without copying it).
const Data* recordOf(const Value& element, std::optional<Data>& serialized) {
    if (auto session = element.objectAs<TallySession>()) {
        serialized = session->data();
        return serialized ? &*serialized : nullptr;
    }
    return element.data();
}

}  // namespace

Data TallySession::dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(
    const Value::Array& sessions, bool requestAdRing, bool requestVideo, bool requestAdSlot, bool requestRevisit) {
    Data body;
    dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(
        sessions, requestAdRing, requestVideo, requestAdSlot, requestRevisit, body);
    return body;
}

// Builds the upload body in place: protocol version, ad request, image-cache state, device kind,
// agent version, send time, key and app version, identifiers, timestamps and device properties,
// then the records and the CRC-32 trailer.
void TallySession::dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(
    const Value::Array& sessions, bool requestAdRing, bool requestVideo, bool requestAdSlot, bool requestRevisit,
    Data& body) {
    auto current = currentSession();
    // Cleared because one buffer is reused for each upload; its capacity stays.
    body.clear();
    TallyProtocolData::appendUshortToData(kProtocolVersion, body);
    if (requestAdRing || requestVideo || requestAdSlot || requestRevisit) {
        // Ad requests need the image cache, which is made here on a file cache for this key and
        // agent version.
        auto files =
            TallyFileCache::createInstanceWithApiKeyAgentVersion(current ? current->apiKey() : "", getAgentVersion());
        TallyImageCache::createInstanceWithFileCache(files);
        // One main kind is sent, chosen in the order revisit, video, ad ring. Example: video and
        // ad ring together give 3.
        const std::uint16_t main = requestRevisit ? 5 : requestVideo ? 3 : requestAdRing ? 1 : 0;
        TallyProtocolData::appendUshortToData(3, body);
        TallyProtocolData::appendUshortToData(main, body);
        TallyProtocolData::appendUshortToData(requestAdSlot ? 1 : 0, body);
    } else {
        TallyProtocolData::appendUshortToData(0, body);
    }
    auto images = TallyImageCache::instance();
    // Without an image cache the body carries timestamp 0 and no stored ids.
    TallyProtocolData::appendLongToData(images ? images->cacheUpdateTimestamp() : 0, body);
    const auto ids = images ? images->storedIds() : std::vector<std::string>{};
    TallyProtocolData::appendUshortToData(static_cast<std::uint16_t>(ids.size()), body);
    for (const auto& id : ids) {
        TallyProtocolData::appendByteToData(1, body);
        // Each stored id goes as a byte 1, then the id text read as a 64-bit number.
        TallyProtocolData::appendLongToData(Text::longLongValue(id), body);
    }
    // A device code: 8 on iPad, 2 elsewhere.
    TallyProtocolData::appendUshortToData(TallyUtil::isIPad() ? 8 : 2, body);
    TallyProtocolData::appendUshortToData(kAgentVersionNumber, body);
    TallyProtocolData::appendTimestampToData(Date::now(), body);
    // The key and app version come from the current session, and are empty without one.
    TallyProtocolData::appendStringToData(current ? current->apiKey() : "", body);
    TallyProtocolData::appendStringToData(current ? current->appVersion() : "", body);
    TallyProtocolData::appendUshortToData(3, body);
    TallyProtocolData::appendUshortToData(2, body);
    // Three identifiers follow, each after its kind number: 2 and 4 as SHA-1 hashes with 16-bit
    // lengths, and 3 as text followed by its status byte.
    TallyProtocolData::appendShortDataToData(getMACBasedUID(), body);
    TallyProtocolData::appendUshortToData(4, body);
    TallyProtocolData::appendShortDataToData(getMACUID(), body);
    int status = 0;
    const std::string identifier = getCFUUIDBasedUIDAndStatus(status);
    TallyProtocolData::appendUshortToData(3, body);
    TallyProtocolData::appendStringToData(identifier, body);
    TallyProtocolData::appendByteToData(static_cast<std::int8_t>(status), body);
    // The first call ever also stores the initial timestamp.
    TallyProtocolData::appendTimestampToData(initialTimestamp(), body);
    // Without a current session, a zero long takes the start time's place.
    if (current)
        TallyProtocolData::appendTimestampToData(current->startTime(), body);
    else
        TallyProtocolData::appendLongToData(0, body);
    // Screen width and height, truncated to whole numbers and sent as text.
    const Rect screen = Screen::mainScreen()->bounds();
    const Value::Dictionary properties{
        {"device.model.1", Value(devicePlatform())},
        {"device.os.version", Value(Device::currentDevice()->systemVersion())},
        {"scr.width", Value(std::to_string(static_cast<long long>(screen.size.width)))},
        {"scr.height", Value(std::to_string(static_cast<long long>(screen.size.height)))},
    };
    // The four device properties, all text, follow their count.
    TallyProtocolData::appendUshortToData(static_cast<std::uint16_t>(properties.size()), body);
    for (const auto& [key, value] : properties) {
        TallyProtocolData::appendStringToData(key, body);
        TallyProtocolData::appendStringToData(*value.string(), body);
    }
    // Records are gathered first (the count precedes them) and copied into
    // the body once, into room reserved for all of them and the trailer.
    std::vector<std::optional<Data>> serialized(sessions.size());
    std::vector<const Data*> records;
    records.reserve(sessions.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        TallyUtil::guarded([&] {
            // An element that yields no record is left out of both the count and the body.
            if (const Data* record = recordOf(sessions[i], serialized[i])) {
                records.push_back(record);
                total += record->size();
            }
        });
    }
    // The count is of the records actually gathered, and is written before them.
    TallyProtocolData::appendUshortToData(static_cast<std::uint16_t>(records.size()), body);
    // The extra 4 bytes reserve room for the CRC-32 trailer.
    body.reserve(body.size() + total + 4);
    // The checksum runs along the copy: each record is summed while it is
    // still in the cache, not read again from memory once the body is
    // whole (hundreds of records are tens of MiB).
    auto checksum = crc32(crc32(0L, Z_NULL, 0), body.data(), static_cast<uInt>(body.size()));
    for (const Data* record : records) {
        const std::size_t at = body.size();
        body.insert(body.end(), record->begin(), record->end());
        // Sums the bytes just copied, at their place in the body.
        checksum = crc32(checksum, body.data() + at, static_cast<uInt>(record->size()));
    }
    // The trailer is the CRC-32 of all that precedes it, as a big-endian 32-bit integer.
    TallyProtocolData::appendIntToData(static_cast<std::int32_t>(checksum), body);
}

Data TallySession::dataForSessions(const Value::Array& sessions) {
    // Requests all four ad kinds.
    return dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(sessions, true, true, true,
                                                                                           true);
}

// Appends the CRC-32 of the whole body as a big-endian 32-bit trailer and returns it.
std::uint32_t TallySession::appendSessionsDataChecksum(Data& body) {
    // zlib's CRC-32 needs no table built first, so no body goes out with a
    // trailer computed from an empty table.
    const auto checksum =
        static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), body.data(), static_cast<uInt>(body.size())));
    TallyProtocolData::appendIntToData(static_cast<std::int32_t>(checksum), body);
    return checksum;
}

// ---------------------------------------------------------------------------
// Upload

namespace {

struct ParserSlots {
    std::mutex mutex;
    // Weak, so a parser its owner has dropped reads as not set.
    std::weak_ptr<TallyAdParser> adRing, video, adSlot, revisit;
};
ParserSlots& parsers() {
    static ParserSlots* slots = new ParserSlots;
    return *slots;
}

std::shared_ptr<TallyAdParser> parserIn(std::weak_ptr<TallyAdParser> ParserSlots::*slot) {
    std::lock_guard lock(parsers().mutex);
    // The strong reference keeps the parser alive for the length of the call.
    return (parsers().*slot).lock();
}

struct ParserNames {
    const char* before;  // may be null
    const char* with;
    const char* after;
    const char* noAnswer;
    const char* none;  // may be null
};
constexpr ParserNames kAdRingNames{"TallyAnalytics: about to invoke AdRing ad parser",
                                   "TallyAnalytics: gAdRingAdParser class [%@] address [%p]",
                                   "TallyAnalytics: AdRing ad parser finished. aggregate bytes scanned [%d]",
                                   "TallyAnalytics: AdRing ad parser did not respond to parseData:bufferLength.",
                                   "TallyAnalytics: AdRing ad parser is not available."};
constexpr ParserNames kVideoNames{"TallyAnalytics: about to invoke Reel ad parser",
                                  "TallyAnalytics: gVideoAdParser class [%@] address [%p]",
                                  "TallyAnalytics: Reel ad parser finished. aggregate bytes scanned [%d]",
                                  "TallyAnalytics: Reel ad parser did not respond to parseData:bufferLength.",
                                  "TallyAnalytics: Reel ad parser is not available."};
// The revisit parser logs nothing before its call or when it is missing.
constexpr ParserNames kRevisitNames{nullptr, "TallyAnalytics: gRevisitAdParser class [%@] address [%p]",
                                    "TallyAnalytics: Revisit ad parser finished. aggregate bytes scanned [%d]",
                                    "TallyAnalytics: Revisit ad parser did not respond to parseData:bufferLength.",
                                    nullptr};
constexpr ParserNames kAdSlotNames{"TallyAnalytics: about to invoke AdSlot ad parser",
                                   "TallyAnalytics: gAdSlotAdParser class [%@] address [%p]",
                                   "TallyAnalytics: AdSlot ad parser finished. aggregate bytes scanned [%d]",
                                   "TallyAnalytics: AdSlot ad parser did not respond to parseData:bufferLength.",
                                   "TallyAnalytics: AdSlot ad parser is not available."};

// Calls one parser; answers false when the parsing must end after this block.
// The position returned becomes the walk's position, even when it lies behind
// what an earlier parser of the same block answered: the last answer wins. A
// position outside the body is never taken, and ends the walk after the block.
bool runParser(std::weak_ptr<TallyAdParser> ParserSlots::*slot, const ParserNames& names, const std::uint8_t* from,
               std::int32_t remaining, const std::uint8_t* begin, const std::uint8_t* end,
               const std::uint8_t*& position) {
    if (names.before) TallyUtil::debugLog(names.before);
    auto parser = parserIn(slot);
    if (!parser) {
        if (names.none) TallyUtil::debugLog(names.none);
        return false;
    }
    TallyUtil::debugLog(names.with, std::string("TallyAdParser"), static_cast<const void*>(parser.get()));
    // The answer is taken as the position after the parser's reading.
    auto answer = parser->parseDataBufferLength(from, remaining);
    if (!answer) {
        TallyUtil::debugLog(names.noAnswer);
        return false;
    }
    // An answer outside the body leaves the position unchanged.
    if (*answer < begin || *answer > end) return false;
    position = *answer;
    // Logs the offset reached from the body's start.
    TallyUtil::debugLog(names.after, static_cast<long long>(position - begin));
    return true;
}

}  // namespace

std::mutex& TallySession::getNetworkLock() {
    // Allocated once and never freed.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void TallySession::setAdRingAdParser(std::weak_ptr<TallyAdParser> parser) {
    std::lock_guard lock(parsers().mutex);
    parsers().adRing = std::move(parser);
    TallyUtil::debugLog("TallyAnalytics: AdRingAdParser set");
}
void TallySession::setVideoAdParser(std::weak_ptr<TallyAdParser> parser) {
    std::lock_guard lock(parsers().mutex);
    parsers().video = std::move(parser);
    TallyUtil::debugLog("TallyAnalytics: ReelVideoAdParser set");
}
void TallySession::setAdSlotAdParser(std::weak_ptr<TallyAdParser> parser) {
    std::lock_guard lock(parsers().mutex);
    parsers().adSlot = std::move(parser);
    TallyUtil::debugLog("TallyAnalytics: AdSlotAdParser set");
}
void TallySession::setRevisitAdParser(std::weak_ptr<TallyAdParser> parser) {
    std::lock_guard lock(parsers().mutex);
    parsers().revisit = std::move(parser);
    TallyUtil::debugLog("TallyAnalytics: RevisitAdParser set");
}

// Walks the reply as a chain of blocks, each starting with a 16-bit tag. Where a block ends is
// decided by the position its parsers answer.
void TallySession::parseReplyBlocks(const Data& body, bool requestAdRing, bool requestVideo, bool requestAdSlot,
                                    bool requestRevisit) {
    const std::uint8_t* begin = body.data();
    const std::uint8_t* end = begin + body.size();
    const std::uint8_t* position = begin;
    // Capped at INT32_MAX because parsers take a 32-bit length.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(body.size(), INT32_MAX));
    std::int32_t remaining = length;
    TallyUtil::debugLog("TallyAnalytics: about to invoke Parser(s). bufferLength [%d] remainingBufferLength [%d]",
                        length, remaining);
    // A tag needs two bytes; a shorter tail ends the parsing.
    while (end - position >= 2) {
        // Tags are big-endian: bytes 01 02 give 0x0102, which the ad ring, video and revisit
        // parsers share, and 02 01 is the ad slot tag.
        const auto tag = static_cast<std::uint16_t>((position[0] << 8) | position[1]);
        const std::uint8_t* blockStart = position;
        // goOn turns false if any parser of the block fails, and that ends the walk after the
        // block.
        bool goOn = true;
        if (tag == 0x0102) {
            // Every parser of the block reads it from its own start, with
            // what is left of the body from there.
            if (requestAdRing)
                goOn &= runParser(&ParserSlots::adRing, kAdRingNames, blockStart, remaining, begin, end, position);
            if (requestVideo)
                goOn &= runParser(&ParserSlots::video, kVideoNames, blockStart, remaining, begin, end, position);
            if (requestRevisit)
                goOn &= runParser(&ParserSlots::revisit, kRevisitNames, blockStart, remaining, begin, end, position);
        } else if (tag == 0x0201) {
            // The ad slot parser also reads from the tag, since position still equals the block
            // start here.
            if (requestAdSlot)
                goOn &= runParser(&ParserSlots::adSlot, kAdSlotNames, position, remaining, begin, end, position);
        } else {
            // Any other tag ends the parsing at once.
            TallyUtil::debugLog("TallyAnalytics: unrecognized block tag [%d].",
                                static_cast<int>(static_cast<std::int16_t>(tag)));
            return;
        }
        // Example: in a 10-byte body, a block the parser ends at offset 6 leaves 4 bytes, so the
        // next tag is read at offset 6; ending at offset 10 leaves 0 and stops the walk.
        remaining = length - static_cast<std::int32_t>(position - begin);
        TallyUtil::debugLog("TallyAnalytics: buffer length [%d] remaining buffer length [%d].", length, remaining);
        // Progress is judged over the whole block: a block that leaves the
        // position at or behind its own start would be read again for ever.
        if (remaining <= 0 || !goOn || position <= blockStart) return;
    }
}

void TallySession::removeSentSessions(const Value::Array& sent) {
    std::lock_guard lock(savedSessionsMutex());
    auto saved = savedSessions();
    // Each sent record removes one equal saved record, so two equal saved copies need two sent
    // ones.
    for (const auto& record : sent) {
        auto found = std::find(saved.begin(), saved.end(), record);
        if (found != saved.end()) saved.erase(found);
    }
    // Written back once, after all removals.
    setSavedSessions(saved);
}

// Runs one upload. It gathers the saved records and perhaps the current one, builds the body, and
// POSTs it or reads a stored reply. Then, on a long-timeout reply, it updates the internet flag,
// drops accepted records and parses ad blocks. The work runs inside guarded with the network lock
// held.
void TallySession::
    sendSessionsToServerWithTimeoutUseWebViewRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAdsSendCurrentSession(
        bool shortTimeout, bool useWebView, bool requestAdRing, bool requestVideo, bool requestAdSlot,
        bool requestRevisit, bool sendCurrentSession) {
    // A busy lock means another upload is running. This one returns at once and is not queued, so
    // a pause or end-of-session upload can be skipped entirely.
    std::unique_lock network(getNetworkLock(), std::try_to_lock);
    if (!network.owns_lock()) {
        TallyUtil::debugLog("Could not acquire network lock. Skipping");
        return;
    }
    TallyUtil::guarded([&] {
        TallyUtil::debugLog("TallyAnalytics: Sending sessions to server withTimeout[%d]", shortTimeout ? 1 : 0);
        // Only the records read here are removed after acceptance. The current session's record is
        // sent but is not in the file.
        const Value::Array saved = savedSessions();
        Value::Array sessions = saved;
        auto current = currentSession();
        // The current session's record goes after the saved ones when asked for.
        if (sendCurrentSession && current)
            if (auto record = current->data()) sessions.emplace_back(std::move(*record));
        const Value::Dictionary headers{{"Content-Type", Value("application/octet-stream")}};
        // kShortTimeout for pause, end and web-view uploads; kLongTimeout for ad uploads.
        const double timeout = shortTimeout ? kShortTimeout : kLongTimeout;
        std::shared_ptr<TallyHTTPResponse> reply;
        // A saved response URL replaces the network call, and no body is built.
        if (auto stored = TallyAnalytics::savedResponseURL()) {
            reply = TallyHTTPResponse::readFromURL(*stored);
        } else {
            // Built under the network lock into the room the last upload
            // left, which only the agent's uploads use.
            static Data body;
            dataForSessionsRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAds(
                sessions, requestAdRing, requestVideo, requestAdSlot, requestRevisit, body);
            auto url = URL::fromString(TallyAnalytics::serverURL());
            if (!url) throw Error::withDescription("TallyAnalytics", 1, "The server URL is not a URL.");
            reply = TallyHTTPEater::sendMethodToBodyHeaderFieldsTimeoutIntervalUseWebView("POST", *url, body, headers,
                                                                                          timeout, useWebView);
            // With debug logging on, the reply is also written to disk.
            if (reply && TallyUtil::isDebugLogEnabled()) reply->saveToDisk();
        }
        // Short-timeout uploads, and the web-view path with its null reply, stop here: no saved
        // record is removed, the internet flag is untouched and nothing is parsed.
        if (shortTimeout || !reply) return;
        if (reply->isSuccess()) {
            // Any success marks the internet available, whether the reply was accepted or not.
            if (current) current->setInternetAvailable(true);
            // A final redirect (a captive portal, a 304) reached something,
            // but not the collector: what it carried is still unsent.
            if (reply->isAccepted()) {
                // Only the records read at the start are removed; records added while the request
                // ran stay.
                removeSentSessions(saved);
                setSentSession();
                TallyUtil::debugLog("TallyAnalytics: Sent %d session(s).", static_cast<int>(sessions.size()));
            }
        } else {
            // A failed reply marks the internet unavailable on the current session.
            if (current) current->setInternetAvailable(false);
            TallyUtil::debugLog("TallyAnalytics: Could not connect to server.");
        }
        const bool anyAds = requestAdRing || requestVideo || requestAdSlot || requestRevisit;
        // Reply blocks are parsed only when ads were asked for and a successful reply has a body.
        if (!anyAds || !reply->isSuccess() || !reply->body() || reply->body()->empty()) return;
        parseReplyBlocks(*reply->body(), requestAdRing, requestVideo, requestAdSlot, requestRevisit);
    });
}

void TallySession::sendSessionsToServerForAdRing() {
    // The ad flags come from the TallyAnalytics settings. The current session is not included, and
    // saved callbacks are retried when any ad kind is on.
    const bool ring = TallyAnalytics::appCircleEnabled(), video = TallyAnalytics::videoAdsEnabled(),
               slot = TallyAnalytics::appSpotEnabled(), revisit = TallyAnalytics::reEngageEnabled();
    sendSessionsToServerWithTimeoutUseWebViewRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAdsSendCurrentSession(
        false, false, ring, video, slot, revisit, false);
    if (ring || video || slot || revisit) sendSavedAdStateCallbacks();
}

void TallySession::sendSessionsToServerForSessionPause() {
    // Uses the short time-out and includes the current session; the background task stops once the
    // upload returns.
    sendSessionsToServerWithTimeoutUseWebViewRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAdsSendCurrentSession(
        true, false, false, false, false, false, true);
    TallyAnalytics::stopBackgroundTask();
}

void TallySession::sendSessionsToServerForEndOfSession() {
    // The same upload as on pause, without stopping the background task.
    sendSessionsToServerWithTimeoutUseWebViewRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAdsSendCurrentSession(
        true, false, false, false, false, false, true);
}

void TallySession::sendSessionsToServerForAdditionalInfo() {
    // Goes through the web view, so no reply is examined and nothing is removed.
    sendSessionsToServerWithTimeoutUseWebViewRequestAdRingAdsRequestVideoAdsRequestAdSlotAdsRequestRevisitAdsSendCurrentSession(
        true, true, false, false, false, false, false);
}

// ---------------------------------------------------------------------------
// Ad-state callbacks

namespace {

// The in-memory list of callbacks still to deliver; loaded once, under its
// lock, on first use.
struct Callbacks {
    std::mutex mutex;
    // Set on first load, so the file is read once until resetUploadState clears it.
    bool loaded = false;
    Value::Array list;
    // How many entries have left the front of `list` to make room, ever: a
    // retry batch taken from the front learns from it which of its own
    // entries are already gone.
    std::uint64_t evicted = 0;
};
Callbacks& callbacks() {
    static Callbacks* shared = new Callbacks;
    return *shared;
}

void loadCallbacksLocked() {
    auto& c = callbacks();
    // The caller holds callbacks().mutex. A missing file leaves the list empty; an unreadable one
    // is logged and deleted.
    if (c.loaded) return;
    c.loaded = true;
    const std::string path = TallySession::adStateCallbacksFilePath();
    if (!FileManager::fileExists(path)) return;
    std::optional<Error> error;
    auto root = KeyedUnarchiver::unarchivedObjectFromFile(
        path, {Coding::kArrayClass, Coding::kDictionaryClass, Coding::kStringClass, Coding::kNumberClass},
        KeyedArchiver::kRootKey, &error);
    if (root && root->array()) {
        c.list = *root->array();
        return;
    }
    TallyUtil::debugLog("main: Caught %@: %@", std::string("NSInvalidArchiveOperationException"),
                        error ? error->localizedDescription() : std::string("not a list"));
    FileManager::removeItem(path);
}

// Writes the whole in-memory list; the caller holds the lock.
void writeCallbacksLocked() { archive(Value(callbacks().list), TallySession::adStateCallbacksFilePath()); }

void resetUploadState() {
    {
        std::lock_guard lock(parsers().mutex);
        parsers().adRing.reset();
        parsers().video.reset();
        parsers().adSlot.reset();
        parsers().revisit.reset();
    }
    std::lock_guard lock(callbacks().mutex);
    // Clearing loaded makes the next use read the file again.
    callbacks().loaded = false;
    callbacks().list.clear();
    callbacks().evicted = 0;
}

}  // namespace

void TallySession::asyncNotifyAdStateCompleted(const std::string& url) {
    // A new callback starts with 0 attempts and is sent on a detached thread, so the caller never
    // waits for the network.
    const Value::Dictionary callback{{"url", Value(url)}, {"attempts", Value(0)}};
    Thread::detach([callback] { TallyUtil::guarded([&] { sendAdStateCompleted(callback); }); }, "Tally ad state");
}

void TallySession::sendAdStateCompleted(const Value::Dictionary& callback) {
    bool loaded = false;
    {
        std::lock_guard lock(callbacks().mutex);
        loaded = callbacks().loaded;
    }
    sendAdStateCompletedSaveData(callback, !loaded);
}

void TallySession::sendAdStateCompletedSaveData(const Value::Dictionary& callback, bool save) {
    (void)save;  // every addition is written at once (see addToSavedAdStateCallbacks)
    Value::Dictionary copy = callback;
    // A missing or non-text url gives an empty address.
    const Value* url = copy.count("url") ? &copy.at("url") : nullptr;
    const std::string address = url && url->string() ? *url->string() : std::string();
    // Only the status is wanted: the reply's body is not even read.
    auto reply = TallyHTTPEater::getHeaderFields(address, std::nullopt, 0);
    if (TallyUtil::isDebugLogEnabled())
        TallyUtil::debugLog("Tally: HTTP Response for ad state notification [%@]", reply->description());
    // A delivered callback is forgotten, and nothing is stored.
    if (reply->isSuccess()) {
        TallyUtil::debugLog("Tally: sent ad state completed to server at url[%@]", address);
        return;
    }
    TallyUtil::debugLog("Tally: could not send ad state completed to server for url [%@]", address);
    // Example: a callback stored with 2 attempts that fails again is stored with 3 while 3 is
    // below kMaxAdStateAttempts, and is dropped otherwise.
    const std::int64_t attempts = (copy.count("attempts") ? copy.at("attempts").longLongValue() : 0) + 1;
    if (attempts < kMaxAdStateAttempts) {
        copy["attempts"] = Value(attempts);
        addToSavedAdStateCallbacks(copy);
    } else {
        TallyUtil::debugLog("Exceeded number of attempts for callback[%@]", Value(copy));
    }
}

Value::Array TallySession::savedAdStateCallbacks() {
    std::lock_guard lock(callbacks().mutex);
    loadCallbacksLocked();
    // Returns a copy of the list.
    return callbacks().list;
}

void TallySession::setSavedAdStateCallbacks(const Value::Array& list) {
    std::lock_guard lock(callbacks().mutex);
    // Writes the given list to the file; the in-memory list is not changed.
    archive(Value(list), adStateCallbacksFilePath());
}

void TallySession::addToSavedAdStateCallbacks(const Value::Dictionary& callback) {
    TallyUtil::debugLog("Tally: Add ad state callback [%@] to saved callbacks", Value(callback));
    std::lock_guard lock(callbacks().mutex);
    loadCallbacksLocked();
    // Appended behind everything, including any batch being sent.
    callbacks().list.emplace_back(callback);
    const std::size_t before = callbacks().list.size();
    removeOldAdStateCallbacksIfNecessary(callbacks().list);
    // Counts every entry the cap removed from the front, for sendSavedAdStateCallbacks.
    callbacks().evicted += before - callbacks().list.size();
    // Written now, so that a callback is not lost when the process ends
    // before the next batch.
    writeCallbacksLocked();
}

Value::Array& TallySession::removeOldAdStateCallbacksIfNecessary(Value::Array& list) {
    // The oldest entries, at the front, go first.
    if (list.size() > kMaxAdStateCallbacks) {
        const std::size_t excess = list.size() - kMaxAdStateCallbacks;
        TallyUtil::debugLog("Tally: Max ad states allowed[%d] exceeded", static_cast<int>(kMaxAdStateCallbacks));
        TallyUtil::debugLog("Tally: Removing [%d] callbacks from saved callbacks", static_cast<int>(excess));
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    return list;
}

void TallySession::removeAdStateCallbackIfExists(const Value::Dictionary& callback) {
    std::lock_guard lock(callbacks().mutex);
    loadCallbacksLocked();
    // Removes every equal entry, not only the first.
    std::erase(callbacks().list, Value(callback));
}

// Retries saved callbacks one batch at a time. It copies the front of the list, sends each entry
// outside the lock, then removes those of the batch's own entries that are still there.
void TallySession::sendSavedAdStateCallbacks() {
    TallyUtil::guarded([] {
        Value::Array batch;
        std::uint64_t evictedBefore = 0;
        {
            std::lock_guard lock(callbacks().mutex);
            loadCallbacksLocked();
            const auto& all = callbacks().list;
            // The batch is the first kAdStateBatch entries, copied so they can be sent without the
            // lock.
            batch.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(kAdStateBatch, all.size())));
            evictedBefore = callbacks().evicted;
        }
        // Sent without the lock; each failure is added again behind the list by
        // sendAdStateCompletedSaveData.
        for (const auto& callback : batch) {
            TallyUtil::debugLog("Attempting to send saved callback[%@]", callback);
            if (const auto* dictionary = callback.dictionary()) sendAdStateCompletedSaveData(*dictionary, false);
        }
        std::lock_guard lock(callbacks().mutex);
        TallyUtil::debugLog("Discarded Items count[%d]", static_cast<int>(batch.size()));
        // The batch's own entries go, each once: the batch was the front of
        // the list, failures and new callbacks were added behind it, and
        // entries that made room since left from the front. An equal entry
        // added meanwhile (the same URL failing again) is another retry
        // and stays.
        auto& list = callbacks().list;
        // Example: during a batch of 5, 2 entries were evicted. Those were batch[0] and batch[1],
        // so only batch[2] to batch[4] are looked for.
        const auto gone = std::min<std::uint64_t>(callbacks().evicted - evictedBefore, batch.size());
        for (std::size_t i = static_cast<std::size_t>(gone); i < batch.size(); ++i) {
            auto found = std::find(list.begin(), list.end(), batch[i]);
            if (found != list.end()) list.erase(found);
        }
        // The remaining list, new failures included, is written back.
        writeCallbacksLocked();
    });
}

// ---------------------------------------------------------------------------
// Fields

#define TALLY_GETTER(type, name, field) \
    type TallySession::name() const {   \
        std::lock_guard lock(mutex_);   \
        return field;                   \
    }
// Each getter takes the session lock and returns a copy.
TALLY_GETTER(std::int32_t, serializationVersion, serializationVersion_)
TALLY_GETTER(Date, startTime, startTime_)
TALLY_GETTER(std::optional<Date>, endTime, endTime_)
TALLY_GETTER(std::optional<Date>, pauseTime, pauseTime_)
TALLY_GETTER(std::int64_t, totalPauseIntervalMillis, totalPauseIntervalMillis_)
TALLY_GETTER(double, latitude, latitude_)
TALLY_GETTER(double, longitude, longitude_)
TALLY_GETTER(float, accuracy, accuracy_)
TALLY_GETTER(bool, crashed, crashed_)
TALLY_GETTER(std::string, apiKey, apiKey_)
TALLY_GETTER(std::string, appVersion, appVersion_)
TALLY_GETTER(Value::Dictionary, eventCounts, eventCounts_)
TALLY_GETTER(bool, eventLogComplete, eventLogComplete_)
TALLY_GETTER(Value::Array, errors, errors_)
TALLY_GETTER(std::int32_t, totalErrorCount, totalErrorCount_)
TALLY_GETTER(std::vector<Data>, adLog, adLog_)
TALLY_GETTER(std::vector<Data>, appSpotAdLog, appSpotAdLog_)
TALLY_GETTER(std::int32_t, pageViewCount, pageViewCount_)
TALLY_GETTER(std::string, locale, locale_)
TALLY_GETTER(std::string, timeZone, timeZone_)
TALLY_GETTER(bool, internetAvailable, internetAvailable_)
TALLY_GETTER(std::int32_t, gender, gender_)
TALLY_GETTER(std::optional<Date>, age, age_)
#undef TALLY_GETTER

std::vector<std::shared_ptr<const TallyEvent>> TallySession::eventLog() const {
    std::lock_guard lock(mutex_);
    // Copies, so that a caller never reads an event the session may change.
    std::vector<std::shared_ptr<const TallyEvent>> copies;
    for (const auto& event : eventLog_) copies.push_back(std::make_shared<TallyEvent>(*event));
    return copies;
}

// These setters change memory only; nothing is saved until the next saveToDisk.
void TallySession::setEndTime(std::optional<Date> endTime) {
    std::lock_guard lock(mutex_);
    endTime_ = endTime;
}
void TallySession::setCrashed(bool crashed) {
    std::lock_guard lock(mutex_);
    crashed_ = crashed;
}
void TallySession::setAppVersion(const std::string& version) {
    std::lock_guard lock(mutex_);
    appVersion_ = version;
}
void TallySession::setPageViewCount(std::int32_t count) {
    std::lock_guard lock(mutex_);
    pageViewCount_ = count;
}
void TallySession::setInternetAvailable(bool available) {
    std::lock_guard lock(mutex_);
    internetAvailable_ = available;
}

}  // namespace clipora
