#include "tools/clipora/TerminationSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tools/clipora/TerminalText.h"

namespace clipora::device {

namespace {

// The handler's way out to the thread that hands a signal on: it only
// writes the signal's number here.
int wakePipe[2] = {-1, -1};
// The first signal taken (0: none yet). A lock-free atomic, so the handler
// may use it.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Set on the main thread when the application's termination begins: from
// then on the grace period no longer ends the process.
std::atomic<bool> terminationBegun{false};
// Set once before the handlers are installed, read on the main thread.
std::function<void(int)> terminateApplication;
std::chrono::milliseconds gracePeriod{TerminationSignals::kDefaultGrace};

// Ends the process as `signal` does by default, with the terminal put
// back first. Async-signal-safe: also used by the handler itself.
[[noreturn]] void endBy(int signal) {
    TerminalEcho::putBack();
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    // Inside the handler the signal is blocked until it returns: let it in.
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action ends the process
}

void handle(int signal) {
    if (firstSignal.exchange(signal) != 0) endBy(signal);  // a second one: end now
    const int saved = errno;
    const char number = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &number, 1);
    errno = saved;
}

void writeToStandardError(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

// On the main thread: the application's termination, then the end.
void terminateOnMainThread(int signal) {
    if (terminationBegun.exchange(true)) return;
    if (terminateApplication) terminateApplication(signal);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    endBy(signal);
}

// The thread that waits for the handler's byte and hands the signal to the
// main run loop; when the main thread does not take it in time, it ends the
// process without the application.
void handOn() {
    char number = 0;
    for (;;) {
        const ssize_t n = ::read(wakePipe[0], &number, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
    const int signal = static_cast<unsigned char>(number);
    auto loop = platform::RunLoop::main();
    loop->perform([signal] { terminateOnMainThread(signal); });
    loop->wakeUp();
    std::this_thread::sleep_for(gracePeriod);
    if (terminationBegun.exchange(true)) return;  // the main thread ends the process
    const std::string why = std::string("clipora: ") + TerminationSignals::name(signal) +
                            ": the application did not take its termination within " +
                            std::to_string(gracePeriod.count()) + " ms; ending without it";
    platform::Log::write(why);
    writeToStandardError("\n" + why + "\n");
    endBy(signal);
}

}  // namespace

void TerminationSignals::install(std::function<void(int signal)> terminate, std::chrono::milliseconds grace) {
    static std::once_flag once;
    std::call_once(once, [&] {
        terminateApplication = std::move(terminate);
        gracePeriod = grace;
        if (::pipe2(wakePipe, O_CLOEXEC) != 0) return;
        // The handler never waits on a full pipe (only the first signal
        // writes, but be sure).
        ::fcntl(wakePipe[1], F_SETFL, ::fcntl(wakePipe[1], F_GETFL) | O_NONBLOCK);
        std::thread(handOn).detach();
        struct sigaction action {};
        action.sa_handler = handle;
        ::sigemptyset(&action.sa_mask);
        // Reads and waits that the signal interrupts elsewhere go on.
        action.sa_flags = SA_RESTART;
        for (const int signal : kSignals) {
            struct sigaction previous {};
            if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
            ::sigaction(signal, &action, nullptr);
        }
    });
}

const char* TerminationSignals::name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal";
    }
}

}  // namespace clipora::device
