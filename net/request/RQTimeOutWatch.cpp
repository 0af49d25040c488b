/*
 * Keeps the last activity as seconds since the reference date in one atomic double, with NaN
 * meaning no time-out runs. noteActivity() sets it to now, noteWireActivity() only moves it later,
 * and forgetActivity() resets it to NaN. timedOut() compares the idle time against the atomic
 * limit.
 */
#include "net/request/RQTimeOutWatch.h"

#include <cmath>

namespace clipora {

std::optional<platform::Date> RQTimeOutWatch::lastActivity() const {
    const double seconds = lastActivity_.load();
    if (std::isnan(seconds)) return std::nullopt;
    return platform::Date(seconds);
}

void RQTimeOutWatch::noteActivity() { lastActivity_.store(platform::Date::now().timeIntervalSinceReferenceDate()); }

void RQTimeOutWatch::noteWireActivity(std::optional<platform::Date> at) {
    if (!at) return;
    const double seconds = at->timeIntervalSinceReferenceDate();
    double last = lastActivity_.load();
    // Only a later time replaces a noted one (NaN compares false).
    while (seconds > last && !lastActivity_.compare_exchange_weak(last, seconds)) {
    }
}

void RQTimeOutWatch::forgetActivity() { lastActivity_.store(std::numeric_limits<double>::quiet_NaN()); }

bool RQTimeOutWatch::timedOut(const Attempt& attempt) const {
    const auto last = lastActivity();
    if (!attempt.streamScheduled || !last) return false;
    const double limit = timeOutSeconds.load();
    if (limit <= 0) return false;
    const double idle = platform::Date::now().timeIntervalSince(*last);
    if (idle <= limit) return false;
    // Without a body, idling past the limit is enough.
    if (attempt.postLength == 0) return true;
    if (attempt.uploadBufferSize > 0 && attempt.bytesSent > attempt.uploadBufferSize) return true;
    // The body is still in the buffer: with a limit of 10 and 12 seconds idle, this is not yet a
    // time-out; it becomes one after 15 seconds.
    return idle > limit * 1.5;
}

}  // namespace clipora
