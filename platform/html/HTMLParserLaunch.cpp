#include "platform/html/HTMLParserLaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
// This C library's header declares its process descriptor calls without C
// linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/foundation/Log.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace clipora::platform::htmlparser {

namespace {

// What the parser's first moments need, made before it is started.
struct Launch {
    int socket = -1;
    int errors = -1;  // what becomes its standard error, or -1 for this process's own
    int report = -1;  // where the started process writes why it could not run the parser
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* environment = nullptr;
};

// The first fields of the kernel's arguments to clone3.
struct CloneArguments {
    std::uint64_t flags;
    std::uint64_t pidfd;
    std::uint64_t childTid;
    std::uint64_t parentTid;
    std::uint64_t exitSignal;
    std::uint64_t stack;
    std::uint64_t stackSize;
    std::uint64_t tls;
};

// Runs in the started process, a copy of this one with the starting thread
// alone: raw system calls only (no library state, no sanitizer), every
// signal still blocked as the starting thread has them.
[[noreturn]] __attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void launchParser(
    const Launch& launch) {
    // Above the three standard descriptors, whatever number it had.
    long report = launch.report;
    const long socket = ::syscall(SYS_fcntl, launch.socket, F_DUPFD, 3);
    bool ready = socket >= 0 && ::syscall(SYS_dup2, socket, 0) >= 0 && ::syscall(SYS_dup2, socket, 1) >= 0 &&
                 (launch.errors < 0 || ::syscall(SYS_dup2, launch.errors, 2) >= 0);
    if (ready) {
        // Nothing else of the program's but the report, as descriptor 3
        // (closed by execve): a socket or file held open by the parser would
        // keep its peer from seeing it closed.
        const long moved = ::syscall(SYS_fcntl, report, F_DUPFD_CLOEXEC, 4);
        ready = moved >= 0 && ::syscall(SYS_dup3, moved, 3, O_CLOEXEC) >= 0;
        if (ready) {
            report = 3;
            ::syscall(SYS_close_range, 4, ~0U, 0);
            // A group of its own, so that the terminal's interrupt is the
            // program's.
            ::syscall(SYS_setpgid, 0, 0);
            ::syscall(SYS_execve, launch.path, launch.argv, launch.environment);
        }
    }
    const int why = ready ? ENOEXEC : EBADF;
    ::syscall(SYS_write, report, &why, sizeof why);
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// Starts the parser with its process descriptor in `pidfd` and answers its
// number (or -1). A copy of this process, not a thread sharing its memory:
// the started process runs nothing of the program's and nothing a
// sanitizer watches before execve.
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) long startProcess(const Launch& launch,
                                                                                           int* pidfd) {
    CloneArguments arguments{};
    arguments.flags = CLONE_PIDFD;
    arguments.pidfd = reinterpret_cast<std::uintptr_t>(pidfd);
    arguments.exitSignal = SIGCHLD;
    const long pid = ::syscall(SYS_clone3, &arguments, sizeof arguments);
    if (pid == 0) launchParser(launch);
    return pid;
}

// Waits until the parser has ended and lets go of it. It may have been
// reaped already by a host that reaps its children (or ignores SIGCHLD):
// its descriptor still says when it is gone.
void reap(int pidfd) {
    siginfo_t info{};
    int result;
    while ((result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED)) < 0 &&
           errno == EINTR) {
    }
    if (result < 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (::poll(&p, 1, 10'000) < 0 && errno == EINTR) {
        }
    } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        if (info.si_status != SIGKILL) Log::format("HTML parser process ended by signal %d", info.si_status);
    }
    ::close(pidfd);
}

void closeAll(Parser& parser) {
    for (int* fd : {&parser.pidfd, &parser.socket, &parser.diagnostics}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// What a page's parser said, logged as the parser's: each line escaped (no
// byte of it reaches the log as a control or a non-ASCII byte), the whole
// bounded.
void logDiagnostics(int fd) {
    constexpr std::size_t kMaxDiagnostics = 4096;
    char said[kMaxDiagnostics + 1];
    std::size_t got = 0;
    while (got < sizeof said) {
        const ssize_t n = ::read(fd, said + got, sizeof said - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    const bool more = got > kMaxDiagnostics;
    got = std::min(got, kMaxDiagnostics);
    std::string_view rest(said, got);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string line = "HTML parser says: ";
        for (const char c : rest.substr(0, end)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
                line += c;
            } else {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                line += escaped;
            }
        }
        Log::write(line);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (more) Log::format("HTML parser says more than %zu bytes; the rest is not logged", kMaxDiagnostics);
}

}  // namespace

void Starter::run(const std::function<void()>& work) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!running_) {
        running_ = true;
        std::thread([this] { loop(); }).detach();
    }
    Job job{&work, false};
    jobs_.push_back(&job);
    changed_.notify_all();
    changed_.wait(hold, [&] { return job.done; });
}

void Starter::loop() {
    // Its signals blocked, so that the host's handlers never run here
    // nor in the parser's first moments (the parser unblocks them).
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return !jobs_.empty(); });
        Job* job = jobs_.front();
        jobs_.pop_front();
        hold.unlock();
        (*job->work)();
        hold.lock();
        job->done = true;
        changed_.notify_all();
    }
}

bool start(const std::string& path, Starter& starter, Parser& parser) {
    int ends[2];
    // Each answer to a request is one message with the descriptors it hands over.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // What it says itself (that it cannot confine a parser, say) goes where
    // this program's complaints go, unless that is the terminal the program
    // draws on. It never reads a page; the parsers it starts say what they
    // have to say on a channel of their own.
    const int errors = ::isatty(2) ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    std::string parent = "--parent=" + std::to_string(::getpid());
    char name[] = "clipora-html-parser";
    char* argv[] = {name, parent.data(), nullptr};
    // Every library's symbols bound as it starts: a parser forked from it
    // then never writes a binding table, each write a page copied for it.
    char bindNow[] = "LD_BIND_NOW=1";
    char* environment[] = {bindNow, nullptr};
    int report[2] = {-1, -1};
    int pidfd = -1;
    int error = 0;
    if (::pipe2(report, O_CLOEXEC) != 0) error = errno;
    const Launch launch{ends[1], errors, report[1], path.c_str(), argv, environment};
    if (error == 0)
        starter.run([&] {
            if (startProcess(launch, &pidfd) < 0) error = errno;
        });
    ::close(ends[1]);
    if (errors >= 0) ::close(errors);
    if (report[1] >= 0) ::close(report[1]);
    // The report closes unread when the parser runs.
    int why = 0;
    if (error == 0 && pidfd >= 0) {
        ssize_t n;
        while ((n = ::read(report[0], &why, sizeof why)) < 0 && errno == EINTR) {
        }
        if (n == sizeof why) {
            error = why;
            reap(pidfd);
            pidfd = -1;
        }
    }
    if (report[0] >= 0) ::close(report[0]);
    if (error != 0 || pidfd < 0) {
        ::close(ends[0]);
        Log::format("HTML parser process: cannot start %s (%s)", path.c_str(), std::strerror(error ? error : EINVAL));
        return false;
    }
    parser.pidfd = pidfd;
    parser.socket = ends[0];
    parser.owner = ::getpid();
    return true;
}

void stop(Parser& parser) {
    if (parser.pidfd >= 0) {
        // The descriptor names this process and no other, even once it has
        // ended and its number is free.
        ::pidfd_send_signal(parser.pidfd, SIGKILL, nullptr, 0);
        ::close(parser.socket);
        if (parser.diagnostics >= 0) ::close(parser.diagnostics);
        reap(parser.pidfd);
    }
    parser.pidfd = parser.socket = parser.diagnostics = -1;
}

void abandon(Parser& parser) { closeAll(parser); }

void finish(Parser& parser) {
    if (parser.diagnostics >= 0) logDiagnostics(parser.diagnostics);
    if (parser.pidfd >= 0 && parser.owner == ::getpid()) ::pidfd_send_signal(parser.pidfd, SIGKILL, nullptr, 0);
    closeAll(parser);
}

}  // namespace clipora::platform::htmlparser
