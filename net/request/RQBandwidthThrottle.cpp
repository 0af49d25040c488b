/*
 * Counts bytes per one-second window under `mutex_` and turns the count into read sizes and
 * wake-up times. Requests add bytes with incrementBandwidthUsedInLastSecond and call
 * measureBandwidthUsage, which closes an expired window into the history and sets a wake-up time
 * when the window exceeds an applicable limit. The read-length methods size the next read from
 * what the window has left. Cellular-only throttling keeps its monitor and observer under the
 * separate `reachabilityMutex_`.
 */
#include "net/request/RQBandwidthThrottle.h"

#include "net/reachability/Reachability.h"

#include <algorithm>
#include <numeric>

namespace clipora {

using platform::Date;

RQBandwidthThrottle& RQBandwidthThrottle::shared() {
    // Never destroyed: the network thread measures and throttles through it,
    // also while statics are destroyed at exit.
    static RQBandwidthThrottle& instance = *new RQBandwidthThrottle;
    return instance;
}

std::uint64_t RQBandwidthThrottle::maxBandwidthPerSecond() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

void RQBandwidthThrottle::setMaxBandwidthPerSecond(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    limit_ = bytes;
    limited_.store(limit_ != 0);
}

void RQBandwidthThrottle::incrementBandwidthUsedInLastSecond(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    used_ += bytes;
}

bool RQBandwidthThrottle::throttledLocked() const {
    // Without a limit there is nothing to throttle to; dividing by it would
    // put the wake-up time at infinity.
    if (limit_ == 0) return false;
    // With a limit, plain throttling always applies; cellular-only throttling applies only while
    // the monitor last reported cellular.
    return wwanThrottled_ || !wwanOnly_;
}

bool RQBandwidthThrottle::isBandwidthThrottled() const {
    // With no limit set, the answer is false without taking `mutex_`.
    if (!limited_.load()) return false;
    std::lock_guard lock(mutex_);
    return throttledLocked();
}

void RQBandwidthThrottle::measureBandwidthUsage() {
    std::lock_guard lock(mutex_);
    const Date now = Date::now();
    // A closed window leaves `used_` at 0, so no wake-up follows from it.
    if (!windowEnd_ || *windowEnd_ < now) recordBandwidthUsageLocked(now);
    if (!throttledLocked()) return;
    if (used_ > limit_) {
        // Example: limit 1000 and 1500 used give over 0.5, so requests sleep until half a second
        // past the window's end.
        const double over = static_cast<double>(used_ - limit_) / static_cast<double>(limit_);
        wakeUp_ = windowEnd_->addingTimeInterval(over);
        waking_.store(true);
    }
}

void RQBandwidthThrottle::recordBandwidthUsageLocked(Date now) {
    // A window with no bytes drops the history, so the average falls straight to 0.
    if (used_ == 0) {
        history_.clear();
    } else {
        // Example: the window ended 2.5 s ago, so d starts at -2.5 and three samples leave (at
        // -2.5, -1.5 and -0.5) before d reaches 0.5.
        double d = windowEnd_ ? windowEnd_->timeIntervalSince(now) : 0.0;
        // One sample leaves per started second that passed since the window
        // ended; at most five stay before the new one.
        while (!history_.empty() && (d < 0 || history_.size() >= 6)) {
            history_.pop_front();
            d += 1.0;
        }
    }
    history_.push_back(used_);
    windowEnd_ = now.addingTimeInterval(1.0);
    used_ = 0;
    const std::uint64_t sum = std::accumulate(history_.begin(), history_.end(), std::uint64_t{0});
    // The push above leaves at least one sample, so this never divides by zero.
    average_ = sum / history_.size();
}

std::uint64_t RQBandwidthThrottle::maxUploadReadLength() {
    std::lock_guard lock(mutex_);
    // Example: limit 1000 and 900 used give a quarter, 250, cut to the 100 left; 1000 or more used
    // gives 0.
    std::uint64_t allowance = limit_ / 4;
    if (limit_ != 0 && used_ + allowance > limit_) allowance = used_ >= limit_ ? 0 : limit_ - used_;
    const Date now = Date::now();
    // With nothing left, or the window over or never opened, the wake-up time becomes the window's
    // end, and `waking_` follows whether that end is set.
    if (allowance == 0 || !windowEnd_ || *windowEnd_ < now) {
        wakeUp_ = windowEnd_;
        waking_.store(wakeUp_.has_value());
    }
    return allowance;
}

std::uint64_t RQBandwidthThrottle::maxDownloadReadLength(std::uint64_t bufferSize) const {
    std::lock_guard lock(mutex_);
    if (limit_ == 0) return bufferSize;
    std::uint64_t size;
    if (used_ > limit_) {
        size = 1;
    } else {
        // Example: limit 1000 and 998 used leave 2, whose quarter rounds to 0; the line below
        // turns it into 1.
        size = std::min((limit_ - used_) / 4, bufferSize);
    }
    return size == 0 ? 1 : size;
}

std::uint64_t RQBandwidthThrottle::averageBandwidthUsedPerSecond() const {
    std::lock_guard lock(mutex_);
    return average_;
}

std::optional<Date> RQBandwidthThrottle::wakeUpTime() const {
    std::lock_guard lock(mutex_);
    return wakeUp_;
}

bool RQBandwidthThrottle::isSleeping() const {
    if (!waking_.load()) return false;
    std::lock_guard lock(mutex_);
    return wakeUp_ && *wakeUp_ > Date::now();
}

void RQBandwidthThrottle::setWWANOnly(bool wwanOnly) {
    std::lock_guard lock(mutex_);
    wwanOnly_ = wwanOnly;
}

bool RQBandwidthThrottle::isWWANOnly() const {
    std::lock_guard lock(mutex_);
    return wwanOnly_;
}

void RQBandwidthThrottle::setWWANThrottled(bool throttled) {
    std::lock_guard lock(mutex_);
    wwanThrottled_ = throttled;
}

bool RQBandwidthThrottle::isWWANThrottled() const {
    std::lock_guard lock(mutex_);
    return wwanThrottled_;
}

// The cellular monitor and its observer stay as they are.
void RQBandwidthThrottle::reset() {
    std::lock_guard lock(mutex_);
    limit_ = 0;
    limited_.store(false);
    used_ = 0;
    windowEnd_.reset();
    wakeUp_.reset();
    waking_.store(false);
    history_.clear();
    average_ = 0;
    wwanThrottled_ = false;
    wwanOnly_ = false;
}

std::uint64_t RQBandwidthThrottle::bytesUsedInCurrentWindow() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::optional<Date> RQBandwidthThrottle::windowEnd() const {
    std::lock_guard lock(mutex_);
    return windowEnd_;
}

std::size_t RQBandwidthThrottle::historyCount() const {
    std::lock_guard lock(mutex_);
    return history_.size();
}

void RQBandwidthThrottle::throttleForWWANUsingLimit(std::uint64_t limit) {
    setWWANOnly(true);
    setMaxBandwidthPerSecond(limit);
    {
        std::lock_guard lock(reachabilityMutex_);
        if (!reachability_) reachability_ = Reachability::reachabilityForInternetConnection();
        // The monitor posts its changes only while its notifier runs.
        if (reachability_ && !reachability_->isNotifierRunning()) reachability_->startNotifier();
        if (!reachabilityObserver_) {
            // The callback holds `this` raw; the shared instance is never destroyed.
            reachabilityObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
                kReachabilityChangedNotification, [this](const platform::Notification&) { reachabilityChanged(); });
        }
    }
    // Called outside the block because it takes `reachabilityMutex_` again, and a std::mutex
    // cannot be locked twice by one thread.
    reachabilityChanged();
}

void RQBandwidthThrottle::stopWWANThrottling() {
    {
        std::lock_guard lock(reachabilityMutex_);
        if (reachabilityObserver_) {
            platform::NotificationCenter::defaultCenter().removeObserver(*reachabilityObserver_);
            reachabilityObserver_.reset();
        }
        // The monitor is kept, so a later throttleForWWANUsingLimit reuses it and restarts its
        // notifier.
        if (reachability_) reachability_->stopNotifier();
    }
    setMaxBandwidthPerSecond(0);
    setWWANOnly(false);
    setWWANThrottled(false);
}

bool RQBandwidthThrottle::isNetworkReachableViaWWAN() {
    std::shared_ptr<Reachability> reachability;
    {
        std::lock_guard lock(reachabilityMutex_);
        if (!reachability_) reachability_ = Reachability::reachabilityForInternetConnection();
        reachability = reachability_;
    }
    // The status is read through the copied pointer after the lock is released.
    return reachability && reachability->currentReachabilityStatus() == ReachabilityStatus::ViaCellular;
}

void RQBandwidthThrottle::reachabilityChanged() { setWWANThrottled(isNetworkReachableViaWWAN()); }

}  // namespace clipora
