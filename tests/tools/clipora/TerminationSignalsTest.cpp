// How the device program ends on SIGINT, SIGTERM, SIGHUP and SIGQUIT: the
// application's termination on the main thread first, then the terminal put
// back, then the end by the signal. Each case runs in a child process, since
// it ends the process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "tools/clipora/TerminalText.h"
#include "tools/clipora/TerminationSignals.h"

namespace {

using clipora::device::TerminalEcho;
using clipora::device::TerminationSignals;
using clipora::platform::RunLoop;
using clipora::platform::Thread;
using namespace std::chrono_literals;

// A pseudo-terminal stands for the user's terminal; a pipe carries what the
// child reports.
class TerminationSignalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        openReport();
    }
    void TearDown() override {
        for (int fd : {terminal, master, report[0], report[1], hold[0], hold[1]})
            if (fd >= 0) ::close(fd);
    }
    // A fresh pipe for the next child's report (one a case).
    void openReport() {
        for (int& fd : report) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        ASSERT_EQ(::pipe(report), 0);
    }
    // A termination that says "terminating", then waits until the test lets
    // it go on (releaseTermination) and says "terminated".
    std::function<void(int)> heldTermination() {
        for (int& fd : hold) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        if (::pipe(hold) != 0) ADD_FAILURE() << "no pipe";
        const int held = hold[0];
        return [this, held](int) {
            say("terminating");
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(held, &byte, 1);  // a termination that does not end
            say("terminated");
        };
    }
    void releaseTermination() const {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(hold[1], &byte, 1);
    }
    // The child ended by `signal`, with the terminal's echo put back.
    void expectEndedBy(int status, int signal) const {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(echoes());
    }
    bool echoes() const {
        termios settings{};
        ::tcgetattr(terminal, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }

    // Starts a child that installs the handlers with `terminate` as the
    // application's termination, hides the terminal's echo and then runs
    // `body` (by default: the main run loop, as the device program does).
    pid_t start(std::function<void(int)> terminate, std::chrono::milliseconds grace, std::function<void()> body = {}) {
        const pid_t child = ::fork();
        if (child != 0) {
            ::close(report[1]);
            report[1] = -1;
            return child;
        }
        const rlimit noCore{0, 0};  // SIGQUIT would leave a core file
        ::setrlimit(RLIMIT_CORE, &noCore);
        TerminationSignals::install(std::move(terminate), grace);
        TerminalEcho echo(terminal);
        if (!echo.setHidden(true)) ::_exit(3);
        say("ready");
        if (body) body();
        for (;;) RunLoop::main()->runOnce(RunLoop::defaultMode, 100ms);
    }
    // In the child: one line to the parent.
    void say(const std::string& line) const {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(report[1], text.data(), text.size());
    }
    // Reads what the child reports into `seen` until it has reported the
    // line `until` (none: until it closed its end), at most 20 s.
    bool readReport(std::string& seen, const std::string& until = {}) const {
        auto done = [&] { return !until.empty() && seen.find(until + "\n") != std::string::npos; };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{report[0], POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(report[0], buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return done();
    }
    // What the child reported until it closed its end.
    std::string reported() const {
        std::string text;
        readReport(text);
        return text;
    }
    // Until the child has reported `line`.
    bool waitFor(const std::string& line, std::string& seen) const { return readReport(seen, line); }
    // The child's end; a child still there after 20 s is killed and fails.
    static int ended(pid_t child) {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                ADD_FAILURE() << "the child did not end";
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return status;
    }

    // Whether `signal` waits in the process's shared pending set (blocked
    // in every thread, it stays there until the waiting thread takes it).
    static bool isPending(pid_t child, int signal) {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("State:") && line.find('Z') != std::string::npos) return false;  // it ended
            if (!line.starts_with("ShdPnd:")) continue;
            const unsigned long long set = std::stoull(line.substr(7), nullptr, 16);
            return (set >> (signal - 1)) & 1;
        }
        return false;
    }

    int master = -1;
    int terminal = -1;
    int report[2] = {-1, -1};
    int hold[2] = {-1, -1};
};

TEST_F(TerminationSignalsTest, EachSignalTerminatesOnTheMainThreadThenPutsTheTerminalBack) {
    for (int signal : TerminationSignals::kSignals) {
        SCOPED_TRACE(TerminationSignals::name(signal));
        openReport();
        const pid_t child = start(
            [this](int taken) {
                say(std::string("terminated ") + TerminationSignals::name(taken) +
                    (Thread::isMainThread() ? " on the main thread" : " elsewhere"));
            },
            10s);
        std::string seen;
        ASSERT_TRUE(waitFor("ready", seen));
        ASSERT_FALSE(echoes());
        ::kill(child, signal);
        seen += reported();
        const int status = ended(child);
        EXPECT_NE(seen.find(std::string("terminated ") + TerminationSignals::name(signal) + " on the main thread\n"),
                  std::string::npos)
            << seen;
        expectEndedBy(status, signal);
    }
}

// The user who signals again while the application terminates is not kept
// waiting: the second signal ends the program at once, terminal put back.
TEST_F(TerminationSignalsTest, ASecondSignalEndsTheProgramWhileItTerminates) {
    const pid_t child = start(heldTermination(), 60s);
    std::string seen;
    ASSERT_TRUE(waitFor("ready", seen));
    ::kill(child, SIGTERM);
    ASSERT_TRUE(waitFor("terminating", seen));
    ::kill(child, SIGINT);
    const int status = ended(child);
    seen += reported();
    EXPECT_EQ(seen.find("terminated\n"), std::string::npos) << seen;
    expectEndedBy(status, SIGINT);
}

// A closed terminal hangs up more than once (the shell's SIGHUP, then the
// kernel's to the foreground group, the launcher's copy): a hang-up during
// the termination does not cut it short, whatever began it, while a second
// Ctrl-C (or any other second signal) still ends the program at once.
TEST_F(TerminationSignalsTest, AHangUpNeverCutsTheTerminationShort) {
    struct Case {
        int first, second;
        bool cut;
    };
    for (const Case& c : {Case{SIGHUP, SIGHUP, false}, Case{SIGTERM, SIGHUP, false}, Case{SIGINT, SIGHUP, false},
                          Case{SIGINT, SIGINT, true}, Case{SIGHUP, SIGTERM, true}}) {
        SCOPED_TRACE(std::string(TerminationSignals::name(c.first)) + " then " + TerminationSignals::name(c.second));
        openReport();
        const pid_t child = start(heldTermination(), 60s);
        std::string seen;
        ASSERT_TRUE(waitFor("ready", seen));
        ::kill(child, c.first);
        ASSERT_TRUE(waitFor("terminating", seen));
        ::kill(child, c.second);
        // Until the waiting thread has taken the second signal (or it ended
        // the child): only then is the termination let go on.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (isPending(child, c.second) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        releaseTermination();
        const int status = ended(child);
        seen += reported();
        EXPECT_EQ(seen.find("terminated\n") != std::string::npos, !c.cut) << seen;
        expectEndedBy(status, c.cut ? c.second : c.first);
    }
}

// A main thread that never turns its run loop (blocked reading a script
// that sends nothing) does not keep the program alive: after the grace
// period it ends by the signal without the application.
TEST_F(TerminationSignalsTest, AMainThreadThatIsHeldDoesNotKeepTheProgramAlive) {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const pid_t child = start([this](int) { say("terminated"); }, 200ms,
                              [input] {
                                  char byte;
                                  [[maybe_unused]] const ssize_t n = ::read(input[0], &byte, 1);
                              });
    std::string seen;
    ASSERT_TRUE(waitFor("ready", seen));
    const auto sent = std::chrono::steady_clock::now();
    ::kill(child, SIGHUP);
    const int status = ended(child);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    seen += reported();
    EXPECT_EQ(seen.find("terminated"), std::string::npos) << seen;
    expectEndedBy(status, SIGHUP);
    ::close(input[0]);
    ::close(input[1]);
}

// A signal ignored when the program started (a run under nohup) stays
// ignored; the others still end it.
TEST_F(TerminationSignalsTest, ASignalIgnoredAtTheStartStaysIgnored) {
    // The child is given SIGHUP ignored, as nohup gives it.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
    const pid_t child =
        start([this](int taken) { say(std::string("terminated ") + TerminationSignals::name(taken)); }, 10s);
    ::sigaction(SIGHUP, &previous, nullptr);
    std::string seen;
    ASSERT_TRUE(waitFor("ready", seen));
    ::kill(child, SIGHUP);
    std::this_thread::sleep_for(300ms);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "SIGHUP ended the child";
    ::kill(child, SIGTERM);
    status = ended(child);
    seen += reported();
    EXPECT_EQ(seen.find("terminated SIGHUP"), std::string::npos) << seen;
    EXPECT_NE(seen.find("terminated SIGTERM\n"), std::string::npos) << seen;
    expectEndedBy(status, SIGTERM);
}

// SIGUSR1 and SIGUSR2 are meant for the stand-in beside the program (a
// `pkill -USR1 clipora` reaches both): neither ends the program, before or
// during its termination, and the termination a real signal begins runs to
// its end.
TEST_F(TerminationSignalsTest, AUserSignalNeitherEndsTheProgramNorCutsItsTerminationShort) {
    const pid_t child = start(heldTermination(), 60s);
    std::string seen;
    ASSERT_TRUE(waitFor("ready", seen));
    // Until the waiting thread has taken it (or it ended the child).
    auto send = [child](int signal) {
        ::kill(child, signal);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (isPending(child, signal) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
    };
    for (const int signal : {SIGUSR1, SIGUSR2}) send(signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "a user signal ended the child: " << status;
    ::kill(child, SIGTERM);
    ASSERT_TRUE(waitFor("terminating", seen));
    for (const int signal : {SIGUSR1, SIGUSR2}) send(signal);
    releaseTermination();
    status = ended(child);
    seen += reported();
    EXPECT_NE(seen.find("terminated\n"), std::string::npos) << seen;
    expectEndedBy(status, SIGTERM);
}

}  // namespace
