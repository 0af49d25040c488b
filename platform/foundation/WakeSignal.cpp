#include "platform/foundation/WakeSignal.h"

#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace clipora::platform {

// The futex word is the 32-bit sequence itself.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void WakeSignal::sleep(std::uint32_t ticket, std::chrono::steady_clock::time_point deadline) {
    // The steady clock is the monotonic clock that an absolute futex time-out
    // is measured on.
    const auto since = deadline.time_since_epoch();
    if (since.count() <= 0) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec until{};
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    // Counted before the sequence is looked at again (both sequentially
    // consistent): a signaller either sees this sleeper and wakes it, or
    // moved the sequence first, which the kernel then finds changed.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (sequence_.load(std::memory_order_seq_cst) == ticket) {
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&sequence_), FUTEX_WAIT_BITSET_PRIVATE, ticket, &until,
                  nullptr, FUTEX_BITSET_MATCH_ANY);
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

void WakeSignal::signal() {
    sequence_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&sequence_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
              0);
}

}  // namespace clipora::platform
