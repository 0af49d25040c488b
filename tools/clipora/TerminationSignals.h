#pragma once

#include <chrono>
#include <csignal>
#include <functional>

namespace clipora::device {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program the way "quit" does:
// the application gets its termination on the main thread (everything that
// saves at termination saves), then the terminal is put back as it was and
// the process ends as the signal would have ended it, so that the shell
// that started it sees which signal it was.
//
// No handler runs application code, nor anything else in the middle of it:
// the signals are blocked in every thread, and a thread of its own waits
// for them (sigwait) and hands the first to the main run loop. Two things
// end the process without waiting for the application: a second signal
// (the user insists: a second Ctrl-C, a kill) other than a hang-up (a closed
// terminal sends SIGHUP more than once, and a terminal that is gone has no
// user to insist), and a main thread that does not take the termination
// within the grace period (it is held in a long synchronous load, or
// blocked reading a script that sends nothing). What the user would not
// want to lose is written when it changes, so even such an end loses only
// what is kept at termination alone.
//
// SIGUSR1 and SIGUSR2 end nothing here: the stand-in that scripts/run
// starts beside the program lets its held requests go on at SIGUSR1, and a
// copy meant for it (`pkill -USR1 clipora` reaches both programs) must
// neither end the program abruptly nor skip its termination. The waiting
// thread takes them too and only says so in the log.
class TerminationSignals {
public:
    TerminationSignals() = delete;

    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static constexpr int kIgnoredSignals[] = {SIGUSR1, SIGUSR2};
    static constexpr std::chrono::seconds kDefaultGrace{5};

    // Blocks the signals and starts the thread that waits for them (once per
    // process; later calls change nothing). Call it before any other thread
    // starts, so that every thread inherits the blocked signals. A signal
    // that was ignored when the program started stays ignored (a run under
    // `nohup` outlives its terminal).
    // `terminate` runs on the main thread, at the next turn of its run loop
    // after the first signal, with that signal's number; when it returns the
    // terminal is restored, standard output and error are flushed, and the
    // process ends by the signal.
    static void install(std::function<void(int signal)> terminate,
                        std::chrono::milliseconds grace = kDefaultGrace);

    // The signal's name ("SIGTERM", "SIGUSR1"), for messages.
    static const char* name(int signal);
};

}  // namespace clipora::device
