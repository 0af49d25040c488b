/*
 * Runs one request at a time for a graph operation and turns every way a run can end into at most
 * one report. requestLoading opens a run with a self-hold, a watchdog and a new generation.
 * Replies, failures, time-outs, session ends and cancels close it through endRun. generation_ is
 * bumped at each start and end, so a watchdog or posted failure from an older run finds a
 * different value and does nothing.
 */
#include "social/graph/FBBaseClass.h"

#include <string>

#include "platform/foundation/RunLoop.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

FBBaseClass::~FBBaseClass() {
    // A run holds the operation, so none is under way here; the watchdog
    // of an ended run is off already.
    disarmWatchdog();
}

// Looks, in order, for a non-empty REST "error_msg", then a graph "error" dictionary's "message",
// then the two watchdog errors, else the localized description. For userInfo
// {"error":{"message":"Bad token"}} it returns "Bad token".
std::string FBBaseClass::failureReason(const platform::Error& error) {
    const platform::Value::Dictionary& info = error.userInfo();
    auto textAt = [](const platform::Value::Dictionary& dictionary, const char* key) -> std::optional<std::string> {
        auto found = dictionary.find(key);
        if (found == dictionary.end() || !found->second.isString() || found->second.string()->empty())
            return std::nullopt;
        return *found->second.string();
    };
    if (auto message = textAt(info, "error_msg")) return *message;
    if (auto graph = info.find("error"); graph != info.end()) {
        if (const platform::Value::Dictionary* details = graph->second.dictionary()) {
            if (auto message = textAt(*details, "message")) return *message;
        }
    }
    // The watchdog's errors carry their sentence as the domain.
    if (error.code() == kTimeoutErrorCode && error.domain() == kTimeoutErrorDomain) return error.domain();
    if (error.code() == kJunkDataErrorCode && error.domain() == kJunkDataErrorDomain) return error.domain();
    return error.localizedDescription();
}

// Cuts at the first '(', keeps what follows the last space, then drops a leading "clipora::". For
// example, "virtual void clipora::GetAccounts::didFailWithError(const ...)" gives
// "GetAccounts::didFailWithError".
std::string FBBaseClass::reportingFunction(std::string_view prettyFunction) {
    std::string_view name = prettyFunction.substr(0, prettyFunction.find('('));
    if (auto space = name.rfind(' '); space != std::string_view::npos) name.remove_prefix(space + 1);
    constexpr std::string_view kNamespace = "clipora::";
    if (name.starts_with(kNamespace)) name.remove_prefix(kNamespace.size());
    return std::string(name);
}

platform::Error FBBaseClass::timeoutError() {
    return platform::Error(std::string(kTimeoutErrorDomain), kTimeoutErrorCode);
}

platform::Error FBBaseClass::junkDataError() {
    return platform::Error(std::string(kJunkDataErrorDomain), kJunkDataErrorCode);
}

void FBBaseClass::startRequest(const RequestMaker& make) {
    auto keep = shared_from_this();
    if (running_) cancelRequest();
    didReceiveData_ = false;

    std::shared_ptr<FBRequest> request;
    if (session_) request = make(*session_, std::weak_ptr<FBRequestDelegate>(keep));
    if (request) {
        // The session connects at once, which announces the run; a request
        // made without connecting is announced here.
        if (!running_ || fbRequest_ != request) requestLoading(request);
        return;
    }

    // Nothing was sent: fail this run rather than leave the caller waiting.
    fbRequest_.reset();
    running_ = true;
    // The new generation lets the posted task below tell whether this same failed run is still the
    // current one.
    const std::uint64_t generation = ++generation_;
    selfHold_ = keep;
    platform::RunLoop::current()->perform([weak = std::weak_ptr<FBBaseClass>(keep), generation] {
        auto self = weak.lock();
        if (!self || !self->running_ || self->generation_ != generation) return;
        // The run ends before the report, so a run started from within didFailWithError is left
        // standing.
        self->endRun();
        self->failedWithJunkData(nullptr);
    });
}

// weak_from_this yields nothing while the operation is being destroyed or is not owned by a
// shared_ptr, so such a call is ignored.
void FBBaseClass::requestLoading(const std::shared_ptr<FBRequest>& request) {
    auto keep = weak_from_this().lock();
    if (!keep || !request) return;
    if (running_ && fbRequest_ == request) return;
    if (running_) cancelRequest();

    fbRequest_ = request;
    didReceiveData_ = false;
    running_ = true;
    ++generation_;
    selfHold_ = keep;
    armWatchdog();
}

void FBBaseClass::requestDidReceiveResponse(const std::shared_ptr<FBRequest>& request,
                                            const std::shared_ptr<platform::HTTPURLResponse>&) {
    if (!running_ || request != fbRequest_) return;
    didReceiveData_ = true;
    // Once a head has arrived the run waits without a time limit; only a reply, a failure or a
    // cancel ends it.
    disarmWatchdog();
}

void FBBaseClass::requestDidLoad(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    if (!running_ || request != fbRequest_) return;
    // endRun drops selfHold_, which may be the last owner; keep lets didLoadResult run on a live
    // object.
    auto keep = shared_from_this();
    endRun();
    didLoadResult(request, result);
}

void FBBaseClass::requestDidFailWithError(const std::shared_ptr<FBRequest>& request, const platform::Error& error) {
    if (!running_ || request != fbRequest_) return;
    auto keep = shared_from_this();
    endRun();
    // The failure is noted first, so the subclass reads success as false along with this error.
    noteFailure(error);
    didFailWithError(request, error);
}

void FBBaseClass::requestDidEndWithSession(const std::shared_ptr<FBRequest>& request) {
    if (!running_ || request != fbRequest_) return;
    auto keep = shared_from_this();
    endRun();
}

void FBBaseClass::doneWaiting() {
    if (didReceiveData_ || !running_) return;
    auto keep = shared_from_this();
    std::shared_ptr<FBRequest> request = fbRequest_;
    // A request that went out whole may have been carried out (the post
    // may stand on the wall): the time-out says so, as a transport's own
    // failure after the whole request would.
    const bool sentWhole = request && request->wasSentWhole();
    // Cancelling ends the run, so a reply to this request that arrives later is ignored.
    cancelRequest();
    platform::Error error = timeoutError();
    if (sentWhole) error.markRequestSent();
    noteFailure(error);
    didFailWithError(request, error);
}

// Leaves the run state alone: it is reached from didLoadResult or from the posted task, after the
// run has already ended.
void FBBaseClass::failedWithJunkData(const std::shared_ptr<FBRequest>& request) {
    auto keep = weak_from_this().lock();
    platform::Error error = junkDataError();
    noteFailure(error);
    didFailWithError(request, error);
}

void FBBaseClass::cancelRequest() {
    auto keep = weak_from_this().lock();
    if (!running_) return;
    // Marks the request complete, so the session drops it too.
    if (fbRequest_) fbRequest_->cancel();
    endRun();
}

void FBBaseClass::noteFailure(const platform::Error& error) {
    success_ = false;
    error_ = error;
}

platform::Value::Dictionary FBBaseClass::paramsUntilAbsent(
    std::initializer_list<std::pair<std::string_view, std::optional<std::string>>> params) {
    platform::Value::Dictionary result;
    for (const auto& [name, value] : params) {
        // For {"a","1"}, {"b",nullopt}, {"c","3"} only a=1 is kept; a repeated name keeps its
        // first value, as emplace does.
        if (!value) break;
        result.emplace(std::string(name), platform::Value(*value));
    }
    return result;
}

void FBBaseClass::endRun() {
    running_ = false;
    ++generation_;
    disarmWatchdog();
    selfHold_.reset();
}

void FBBaseClass::armWatchdog() {
    disarmWatchdog();
    double delay = timeToWaitBeforeTimeout();
    if (delay == kNoTimeout) return;
    if (delay == 0.0) {
        delay = kDefaultTimeout;
        setTimeToWaitBeforeTimeout(delay);
    }
    watchdog_ =
        platform::RunLoop::current()->performAfterDelay(delay, [weak = weak_from_this(), generation = generation_] {
            auto self = weak.lock();
            // A timer whose generation no longer matches belongs to an ended run and does nothing.
            // watchdog_ is cleared before doneWaiting, so the cancel inside it does not invalidate
            // the timer that is running.
            if (!self || self->generation_ != generation) return;
            self->watchdog_.reset();
            self->doneWaiting();
        });
}

void FBBaseClass::disarmWatchdog() {
    if (!watchdog_) return;
    watchdog_->invalidate();
    watchdog_.reset();
}

}  // namespace clipora
