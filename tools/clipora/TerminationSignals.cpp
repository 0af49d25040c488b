#include "tools/clipora/TerminationSignals.h"

#include <signal.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tools/clipora/TerminalText.h"

namespace clipora::device {

namespace {

using Clock = std::chrono::steady_clock;

// The signals taken, blocked in every thread and waited for by one.
sigset_t taken;
// Set on the main thread when the application's termination begins, or by
// the waiting thread when it ends the process without it: whoever sets it
// first ends the process.
std::atomic<bool> terminationBegun{false};
// Set once before the waiting thread starts, read on the main thread.
std::function<void(int)> terminateApplication;
std::chrono::milliseconds gracePeriod{TerminationSignals::kDefaultGrace};

// Ends the process as `signal` does by default, with the terminal put
// back first.
[[noreturn]] void endBy(int signal) {
    TerminalEcho::putBack();
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    // The signal is blocked in every thread: let it in on this one.
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action ends the process
}

void writeToStandardError(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

// Takes `signal` into the set the waiting thread waits for, unless it was
// ignored when the program started.
void addUnlessIgnored(int signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    ::sigaddset(&taken, signal);
}

// On the main thread: the application's termination, then the end.
void terminateOnMainThread(int signal) {
    if (terminationBegun.exchange(true)) return;
    if (terminateApplication) terminateApplication(signal);
    // Only the output streams: flushing every stream would wait for the
    // lock of standard input, which the reader thread holds while it waits
    // for a line.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    endBy(signal);
}

// The next of the signals taken, and whether the parent process sent it;
// with a limit, 0 when none came in time.
struct Received {
    int signal = 0;
    bool fromParent = false;
};
Received nextSignal(std::optional<Clock::time_point> deadline) {
    for (;;) {
        siginfo_t info{};
        int signal = 0;
        if (deadline) {
            const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            const timespec timeout{static_cast<time_t>(seconds.count()),
                                   static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
            signal = ::sigtimedwait(&taken, &info, &timeout);
            if (signal < 0 && errno == EAGAIN) return {};
        } else {
            signal = ::sigwaitinfo(&taken, &info);
        }
        if (signal == SIGUSR1 || signal == SIGUSR2) {
            platform::Log::write(std::string("clipora: ") + TerminationSignals::name(signal) +
                                 " ignored: it ends nothing here (the stand-in's held requests go on at its own "
                                 "SIGUSR1: kill -USR1 $(cat standin/standin.pid), in the home)");
            continue;
        }
        if (signal > 0) return {signal, info.si_code == SI_USER && info.si_pid == ::getppid()};
        // EINTR: another signal's handler ran on this thread; wait on.
    }
}

// The thread that waits for the signals: it hands the first to the main
// run loop; a second one, or a main thread that does not take the first
// in time, ends the process without the application. A launcher passes
// on what it is sent (scripts/run), and Ctrl-C at the terminal reaches
// both it and the program: the launcher's copy of a signal that came from
// elsewhere first is the same request, not the user insisting.
//
// A hang-up never insists: a closed terminal sends it more than once (the
// shell's to its jobs, the kernel's to the foreground group, the launcher's
// copy), seconds apart, and after the terminal is gone no user is left to
// insist. Only another kind of signal (a second Ctrl-C, a kill) cuts the
// termination short.
void waitForSignals() {
    const Received first = nextSignal(std::nullopt);
    bool copyExpected = !first.fromParent;
    auto saysNothingNew = [&](const Received& next) {
        if (next.signal == SIGHUP) return true;
        if (!copyExpected || !next.fromParent || next.signal != first.signal) return false;
        copyExpected = false;
        return true;
    };
    auto loop = platform::RunLoop::main();
    const int signal = first.signal;
    loop->perform([signal] { terminateOnMainThread(signal); });
    loop->wakeUp();
    const auto deadline = Clock::now() + gracePeriod;
    for (Received next; (next = nextSignal(deadline)).signal;)
        if (!saysNothingNew(next)) endBy(next.signal);
    if (!terminationBegun.exchange(true)) {
        const std::string why = std::string("clipora: ") + TerminationSignals::name(signal) +
                                ": the application did not take its termination within " +
                                std::to_string(gracePeriod.count()) + " ms; ending without it";
        platform::Log::write(why);
        writeToStandardError("\n" + why + "\n");
        endBy(signal);
    }
    // The main thread is terminating the application: a second signal
    // still ends the process at once.
    for (Received next;;)
        if (next = nextSignal(std::nullopt); !saysNothingNew(next)) endBy(next.signal);
}

}  // namespace

void TerminationSignals::install(std::function<void(int signal)> terminate, std::chrono::milliseconds grace) {
    static std::once_flag once;
    std::call_once(once, [&] {
        terminateApplication = std::move(terminate);
        gracePeriod = grace;
        ::sigemptyset(&taken);
        for (const int signal : kSignals) addUnlessIgnored(signal);
        for (const int signal : kIgnoredSignals) addUnlessIgnored(signal);
        // Blocked here before any other thread starts, so that every thread
        // the program makes inherits the mask and only the waiting thread
        // takes them: no handler runs in the middle of application code.
        ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
        std::thread(waitForSignals).detach();
    });
}

const char* TerminationSignals::name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    default: return "signal";
    }
}

}  // namespace clipora::device
