#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace clipora::platform {

// Puts a thread to sleep until another one signals, without a mutex held
// across the sleep. A condition variable takes its mutex back on waking in
// a way that costs the next unlock a system call even when nobody waits,
// one more call for every wake-up of a run loop (a hand-over between two
// threads wakes one). The state the sleeper waits for is kept by the caller
// under a lock of its own: it reads `ticket()` under that lock, lets the
// lock go and sleeps with the ticket; a waker changes the state under the
// lock and then signals. A signal after the ticket was taken ends the sleep
// at once, so none is missed.
class WakeSignal {
public:
    std::uint32_t ticket() const { return sequence_.load(std::memory_order_acquire); }
    // Sleeps until a signal after `ticket` or the deadline; may return early.
    void sleep(std::uint32_t ticket, std::chrono::steady_clock::time_point deadline);
    // Wakes every sleeper; no system call when none sleeps.
    void signal();

private:
    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace clipora::platform
