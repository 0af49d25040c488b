#include "platform/html/HTMLParserProcess.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
// This C library's header declares its process descriptor calls without C
// linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <initializer_list>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/html/HTMLKeptBuffers.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CLIPORA_PARSER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CLIPORA_PARSER_SANITIZED 1
#endif
#endif

namespace clipora::platform {

namespace {

// A request larger than this is not read (the pages the program reads are
// far smaller; a length past it is a broken connection).
constexpr std::uint64_t kMaxRequest = std::uint64_t{1} << 30;

// Answers are read into this much memory kept with each parser; a larger
// one is given back.
constexpr std::size_t kKeptAnswerBytes = std::size_t{32} << 20;
// An answer's memory grows with the bytes that came, never ahead of them
// by more than this (or than what came already): a length is a claim.
constexpr std::size_t kAnswerStep = std::size_t{1} << 20;
constexpr std::size_t kAnswerAheadOfRequest = 4;

// An answer's head is small (it counts what its body holds); a piece of
// the answer that is its head has this bit in its length.
constexpr std::uint64_t kMaxAnswerHead = 4096;
constexpr std::uint64_t kHeadPiece = std::uint64_t{1} << 63;

// What each end of a parser's connection may hold in flight.
constexpr int kSocketBufferBytes = 4 << 20;

// A request for a parser, to the first process: this byte, then the most
// bytes the parser's request may have (its limits are set for that size),
// with the connection to hand the parser over on.
constexpr char kAsk = 'p';
constexpr std::size_t kAskBytes = 1 + sizeof(std::uint64_t);

using Clock = std::chrono::steady_clock;

bool readAll(int fd, char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Whether `fd` has something to read (or has ended) now, without waiting;
// false when that cannot be told (poll refuses even one descriptor to a
// process whose descriptor limit is 0).
bool readableNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) return true;
    }
}

enum class Sent { all, none, part };

Sent sendAll(int fd, std::string_view data, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ready(fd, POLLOUT, deadline)) continue;
        return sent == 0 ? Sent::none : Sent::part;
    }
    return Sent::all;
}

// Reads what came of `size` bytes into `out`, answering how many (short
// when the peer closed, failed or the deadline passed).
std::size_t receiveSome(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, out + got, size - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ready(fd, POLLIN, deadline)) continue;
        break;
    }
    return got;
}

bool receiveAll(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    return receiveSome(fd, out, size, deadline) == size;
}

// Sends `bytes` as one message with the descriptors `fds` (at most
// kMaxPassed), without waiting; true when it went whole, else false with
// errno.
constexpr std::size_t kMaxPassed = 3;
bool sendWith(int to, std::string_view bytes, std::initializer_list<int> fds) {
    iovec data{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassed * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds.begin(), fds.size() * sizeof(int));
    ssize_t n;
    while ((n = ::sendmsg(to, &message, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    if (n >= 0 && n != static_cast<ssize_t>(bytes.size())) errno = EMSGSIZE;
    return n == static_cast<ssize_t>(bytes.size());
}

// Receives one message into `bytes` with exactly `expected` descriptors
// (at most kMaxPassed) into `fds`: its length, 0 when the peer has gone,
// or -1 with errno. A message of another length, cut short, or with other
// descriptors (those this process had no room for are cut off,
// MSG_CTRUNC) answers -1 with EBADMSG, its descriptors closed (-1 in
// `fds`).
ssize_t receiveWith(int from, char* bytes, std::size_t size, int* fds, std::size_t expected, int flags) {
    iovec data{bytes, size};
    alignas(cmsghdr) char control[CMSG_SPACE((kMaxPassed + 1) * sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(from, &message, flags | MSG_CMSG_CLOEXEC);
    if (n < 0) return n;
    std::fill(fds, fds + expected, -1);
    std::size_t count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (count < expected) fds[count] = fd;
            else ::close(fd);
            ++count;
        }
    }
    if (static_cast<std::size_t>(n) != size || count != expected || (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC))) {
        for (std::size_t i = 0; i < expected; ++i)
            if (fds[i] >= 0) ::close(fds[i]);
        std::fill(fds, fds + expected, -1);
        errno = EBADMSG;
        return -1;
    }
    return n;
}

// ---- Starting a parser --------------------------------------------------------

// A process of the parser's: the first one this program starts (it never
// reads a page, and starts the others), or one that reads a single page.
struct Parser {
    int pidfd = -1;
    int socket = -1;
    int diagnostics = -1;  // what a page's parser says, read by the program (-1 for the first)
    pid_t owner = -1;      // the process that holds it (a forked child starts its own)
};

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

// Every parser is started from this one thread, which lives as long as the
// program: a parser asks to end with the thread that started it (that is
// what the kernel offers), and a thread of the program's that parsed a page
// and ended must not take its parser with it.
class Starter {
public:
    // Runs `work` on the starting thread and waits for it.
    void run(const std::function<void()>& work) {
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

private:
    struct Job {
        const std::function<void()>* work;
        bool done;
    };

    void loop() {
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

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job*> jobs_;
    bool running_ = false;
};

Starter& starter();

// The executable tests start in place of the parser, with the lock over
// it; a forked child has its own (see afterFork). Never destroyed.
struct Replacement {
    std::mutex lock;
    std::string path;
};
std::atomic<Replacement*> theReplacement{nullptr};

Replacement& replacement();

std::string directoryOfProgram() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    const std::string_view program(path, static_cast<std::size_t>(n));
    const auto slash = program.rfind('/');
    // Only a whole path: a program's own name alone would be looked for in
    // whatever folder it runs in.
    if (program.front() != '/' || slash == std::string_view::npos) return std::string();
    return std::string(program.substr(0, slash + 1));
}

bool isExecutable(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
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

// Starts the first of the parser's processes, the one that starts every
// other: `parser.socket` is where it is asked for one.
bool start(Parser& parser) {
    const std::string path = HTMLParserProcess::executable();
    if (path.empty()) {
        static std::once_flag said;
        std::call_once(said, [] {
            Log::format("HTML parser process: no %s beside the program, where it is installed (%s) nor where the "
                        "build put it (%s); pages cannot be read",
                        HTMLParserProcess::kExecutable, CLIPORA_HTML_PARSER_INSTALLED, CLIPORA_HTML_PARSER);
        });
        return false;
    }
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
        starter().run([&] {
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

void closeAll(Parser& parser) {
    for (int* fd : {&parser.pidfd, &parser.socket, &parser.diagnostics}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Ends the first process (this program's child) and waits for it.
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

// Forgets a process inherited through fork(): the parent's, not ours to end.
void abandon(Parser& parser) { closeAll(parser); }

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

// Ends a page's parser once its page is done: what it said is logged, and
// it is signalled through its descriptor (its parent, the first process,
// waits for it).
void finish(Parser& parser) {
    if (parser.diagnostics >= 0) logDiagnostics(parser.diagnostics);
    if (parser.pidfd >= 0 && parser.owner == ::getpid()) ::pidfd_send_signal(parser.pidfd, SIGKILL, nullptr, 0);
    closeAll(parser);
}

// A lock a caller waits for no longer than its own deadline (a mutex and
// a condition, which the thread checker follows).
class DeadlineLock {
public:
    void lock() {
        std::unique_lock<std::mutex> hold(lock_);
        freed_.wait(hold, [&] { return !held_; });
        held_ = true;
    }
    bool try_lock() {
        std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
        if (!hold.owns_lock() || held_) return false;
        held_ = true;
        return true;
    }
    bool try_lock_until(Clock::time_point deadline) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!freed_.wait_until(hold, deadline, [&] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        const std::lock_guard<std::mutex> hold(lock_);
        held_ = false;
        freed_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    bool held_ = false;
};

// The first process, the parser it has started ahead of need, and how
// many callers have a parser now.
class Pool {
public:
    // A place among the kMaxParsers callers; false when none was free
    // before the deadline.
    bool acquire(Clock::time_point deadline) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!freed_.wait_until(hold, deadline, [&] { return busy_ < HTMLParserProcess::kMaxParsers; })) return false;
        ++busy_;
        return true;
    }

    void release() {
        const std::lock_guard<std::mutex> hold(lock_);
        --busy_;
        freed_.notify_one();
    }

    // A parser that has read nothing yet, for a request of `bytes`: the one
    // started ahead (see startNext) when the request is no larger than
    // kReadyBytes, else one started for it now, within limits for its size.
    // False when none could be had before the deadline, or when this
    // caller cannot make or send its request (no descriptors left, or the
    // first process's queue full of requests until then): the first
    // process is ended only when it is gone or its connection broken, as
    // it ends every parser it started, whichever caller each reads for.
    bool spare(Clock::time_point deadline, std::size_t bytes, Parser& parser) {
        const std::uint64_t most = std::max<std::uint64_t>(bytes, HTMLParserProcess::kReadyBytes);
        for (int attempt = 0; attempt < 2; ++attempt) {
            int reply = -1;
            int first = -1;
            {
                // Held while a request waits for room in the first
                // process's queue: another caller waits for it no longer
                // than its own limit.
                const std::unique_lock<DeadlineLock> hold(firstLock_, deadline);
                if (!hold.owns_lock()) return false;
                if (first_.pidfd >= 0 && first_.owner != ::getpid()) {
                    abandon(first_);
                    forget(ahead_);
                }
                if (first_.pidfd < 0 && !start(first_)) return false;
                reply = most == HTMLParserProcess::kReadyBytes ? std::exchange(ahead_, -1) : -1;
                if (reply < 0) {
                    const Asked asked = ask(most, deadline, reply);
                    if (asked == Asked::refused) return false;
                    if (asked == Asked::gone) {
                        stop(first_);
                        forget(ahead_);
                        continue;
                    }
                }
                first = first_.pidfd;
            }
            // Waited for without the lock: other callers ask and take
            // parsers meanwhile, each on its own connection.
            const Received received = receive(reply, deadline, parser);
            if (received == Received::late) {
                giveUp(reply);
                return false;
            }
            ::close(reply);
            if (received == Received::parser) return true;
            // No parser came (the first process could not start one, or
            // this process had no room for what it handed over): started
            // again only when the first process itself is gone.
            const std::unique_lock<DeadlineLock> hold(firstLock_, deadline);
            if (!hold.owns_lock()) return false;
            if (first_.pidfd == first && readableNow(first_.pidfd)) {
                stop(first_);
                forget(ahead_);
            }
        }
        return false;
    }

    // A parser whose answer is in, ended by endAnswered: its end (the
    // kernel's unmapping of all it held) then falls between pages, not
    // beside the reading of its answer on the same core. It does nothing
    // meanwhile but wait for its connection to close.
    void endLater(Parser& parser) {
        const std::lock_guard<std::mutex> hold(answeredLock_);
        answered_.push_back(parser);
        parser = Parser{};
    }

    // Ends the parsers whose answers are in.
    void endAnswered() {
        std::vector<Parser> ending;
        {
            const std::lock_guard<std::mutex> hold(answeredLock_);
            ending.swap(answered_);
        }
        for (Parser& parser : ending) finish(parser);
    }

    // Ends the parsers whose answers are in, then asks for the next small
    // request's parser, unless one is on its way (see
    // HTMLParserProcess::startNext). Asked again with the next request if
    // this fails, or if another caller holds the first process (not waited
    // for: that caller is asking for its own parser now), or its queue of
    // requests is full.
    void startNext() {
        endAnswered();
        const std::unique_lock<DeadlineLock> hold(firstLock_, std::try_to_lock);
        if (!hold.owns_lock() || first_.pidfd < 0 || first_.owner != ::getpid() || ahead_ >= 0) return;
        if (ask(HTMLParserProcess::kReadyBytes, Clock::now(), ahead_) == Asked::gone) {
            stop(first_);
            forget(ahead_);
        }
    }

    // In a forked child, where the thread that forked is the only one: lets
    // go of the parent's first process and answered parsers. A lock found
    // taken was held by a thread the child does not have, in the middle of
    // a change (a list may be half grown): what it guards is left as it is,
    // its descriptors open here (the parent still ends those processes).
    // The pool is not used in the child again, so the locks stay taken.
    void abandonInChild() {
        if (firstLock_.try_lock()) {
            abandon(first_);
            forget(ahead_);
        }
        if (answeredLock_.try_lock()) {
            for (Parser& parser : answered_) abandon(parser);
            answered_.clear();
        }
    }

    // Ends the first process and with it the parsers started ahead.
    void stopAll() {
        endAnswered();
        const std::lock_guard<DeadlineLock> hold(firstLock_);
        if (first_.owner == ::getpid()) stop(first_);
        else abandon(first_);
        forget(ahead_);
    }

    // Memory for answers read where they land, kept between pages up to a
    // bound (fresh memory costs a fault a page).
    HTMLKeptBuffers& buffers() { return buffers_; }

private:
    enum class Received { parser, late, broken };

    static void forget(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    enum class Asked {
        sent,
        refused,  // this caller's own failure: no descriptors for its request's
                  // connection, or no room for it in the first process's queue
                  // before the deadline
        gone,     // the first process has ended, or its connection is broken
    };

    // Asks the first process for a parser for requests of up to `most`
    // bytes, handed over on a connection of the request's own (this end of
    // it in `reply`), waiting until the deadline for room in the first
    // process's queue of requests.
    Asked ask(std::uint64_t most, Clock::time_point deadline, int& reply) {
        reply = -1;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            Log::format("HTML parser process: no connection for a page's parser (%s)", std::strerror(errno));
            return Asked::refused;
        }
        char request[kAskBytes] = {kAsk};
        std::memcpy(request + 1, &most, sizeof most);
        int error = 0;
        while (!sendWith(first_.socket, std::string_view(request, sizeof request), {ends[1]})) {
            error = errno;
            if ((error != EAGAIN && error != EWOULDBLOCK) || !ready(first_.socket, POLLOUT, deadline)) break;
            error = 0;
        }
        ::close(ends[1]);
        if (error == 0) {
            reply = ends[0];
            return Asked::sent;
        }
        ::close(ends[0]);
        const bool gone = error == EPIPE || error == ECONNRESET || error == ENOTCONN || readableNow(first_.pidfd);
        if (!gone && error != EAGAIN && error != EWOULDBLOCK)
            Log::format("HTML parser process: cannot ask for a page's parser (%s)", std::strerror(error));
        return gone ? Asked::gone : Asked::refused;
    }

    // A caller that gives up waiting for its parser: its request's
    // connection is shut for every process that holds it (a fork of the
    // program may hold a copy, which closing alone would leave open), so
    // the first process starts no parser for it, or ends the one it could
    // not hand over; one handed over already is ended here.
    static void giveUp(int reply) {
        ::shutdown(reply, SHUT_RDWR);
        Parser late;
        if (receive(reply, Clock::now(), late) == Received::parser) finish(late);
        ::close(reply);
    }

    // The parser the first process started for a request: its descriptor,
    // its page's connection and its diagnostics, in one message on the
    // request's own connection.
    static Received receive(int reply, Clock::time_point deadline, Parser& parser) {
        for (;;) {
            char byte = 0;
            int fds[3];
            const ssize_t n = receiveWith(reply, &byte, 1, fds, 3, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!ready(reply, POLLIN, deadline)) return Received::late;
                continue;
            }
            if (n != 1) return Received::broken;
            parser.pidfd = fds[0];
            parser.socket = fds[1];
            parser.diagnostics = fds[2];
            parser.owner = ::getpid();
            return Received::parser;
        }
    }

    std::mutex lock_;
    std::condition_variable freed_;
    std::size_t busy_ = 0;
    HTMLKeptBuffers buffers_{0, kKeptAnswerBytes, HTMLParserProcess::kMaxParsers};
    DeadlineLock firstLock_;
    Parser first_;
    int ahead_ = -1;  // the connection the parser started ahead comes on
    std::mutex answeredLock_;
    std::vector<Parser> answered_;  // parsers whose answers are in, to be ended
};

// The pool, the starting thread and the replaced executable of this
// process. A forked child gets its own, made afresh: the parent's locks and
// conditions may hold the state of threads the child does not have (a lock
// taken at the fork stays taken in the child, a condition waited on in the
// parent is never quiet there), and its first process is the parent's.
// Every lock a page's path takes is one of these, or made afresh in the
// child at its first use there (HTMLKeptBuffers).
// Never destroyed: a request may come from a thread that outlives main().
std::atomic<Pool*> thePool{nullptr};
std::atomic<Starter*> theStarter{nullptr};

void afterFork() {
    if (Pool* parents = thePool.load()) parents->abandonInChild();
    thePool = new Pool;
    theStarter = new Starter;
    // The parent's replacement is copied when no thread was changing it;
    // its lock is not used again.
    auto* own = new Replacement;
    Replacement* parents = theReplacement.load();
    if (parents->lock.try_lock()) own->path = parents->path;
    theReplacement = own;
}

void makeOnce() {
    static std::once_flag made;
    std::call_once(made, [] {
        thePool = new Pool;
        theStarter = new Starter;
        theReplacement = new Replacement;
        ::pthread_atfork(nullptr, nullptr, afterFork);
    });
}

Replacement& replacement() {
    makeOnce();
    return *theReplacement.load();
}

Pool& pool() {
    makeOnce();
    return *thePool.load();
}

Starter& starter() {
    makeOnce();
    return *theStarter.load();
}

// A large answer's memory in huge pages where the system allows: it is
// fresh memory for every large page (more than is kept between pages), and
// faulting it in a small page at a time costs more than the bytes' copy.
void adviseHugePages(std::string& buffer) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (start + buffer.capacity()) & ~(kHuge - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// How one request on a parser went.
enum class Exchanged {
    answered,
    failed,
    unsent,  // the parser had ended before it took the request (killed while it waited, say)
};

// One request on a parser that is the caller's: its answer read into
// `buffer`, `size` bytes of it.
Exchanged exchangeOn(Parser& parser, std::string_view request, Clock::time_point deadline, std::size_t maxAnswer,
                     std::string& buffer, std::size_t& size) {
    const std::uint64_t length = request.size();
    const Sent head =
        sendAll(parser.socket, std::string_view(reinterpret_cast<const char*>(&length), sizeof length), deadline);
    if (head == Sent::none) return Exchanged::unsent;
    // The answer comes as the parser writes it: the size of its head, then
    // pieces of its body, then the head (in its place at the front).
    std::uint64_t headBytes = 0;
    bool answered = head == Sent::all && sendAll(parser.socket, request, deadline) == Sent::all &&
                    receiveAll(parser.socket, reinterpret_cast<char*>(&headBytes), sizeof headBytes, deadline) &&
                    headBytes <= kMaxAnswerHead && headBytes <= maxAnswer;
    // The memory grows as the answer's bytes come, whatever a piece claims:
    // ahead of them by no more than a step, the bytes already there, or
    // what the request itself holds (an answer of ordinary size lands in
    // memory reserved once, never moved).
    const std::size_t ahead = std::max(kAnswerStep, kAnswerAheadOfRequest * request.size());
    if (answered && buffer.capacity() < std::min<std::size_t>(maxAnswer, headBytes + ahead)) {
        buffer.reserve(std::min<std::size_t>(maxAnswer, headBytes + ahead));
        adviseHugePages(buffer);
    }
    std::size_t got = static_cast<std::size_t>(headBytes);
    bool ended = false;
    while (answered && !ended) {
        std::uint64_t piece = 0;
        answered = receiveAll(parser.socket, reinterpret_cast<char*>(&piece), sizeof piece, deadline);
        if (!answered) break;
        if (piece & kHeadPiece) {
            answered = (piece & ~kHeadPiece) == headBytes;
            if (!answered) break;
            if (buffer.size() < got) buffer.resize(got);
            answered = receiveAll(parser.socket, buffer.data(), static_cast<std::size_t>(headBytes), deadline);
            ended = true;
            break;
        }
        answered = piece <= maxAnswer - got;
        const std::size_t end = got + static_cast<std::size_t>(std::min<std::uint64_t>(piece, maxAnswer));
        while (answered && got < end) {
            const std::size_t want = std::min(end, got + std::max(ahead, got));
            if (buffer.capacity() < want) {
                buffer.reserve(std::max(want, buffer.capacity() + buffer.capacity() / 2));
                adviseHugePages(buffer);
            }
            if (buffer.size() < want) buffer.resize(want);
            const std::size_t n = receiveSome(parser.socket, buffer.data() + got, want - got, deadline);
            got += n;
            answered = got == want;
        }
    }
    if (!answered) return Exchanged::failed;
    size = got;
    return Exchanged::answered;
}

// A parser of its own for the caller's one request, held while `use` runs
// with it and ended after, whatever it answered: false when none could be
// had before the deadline, else whether `use` had an answer. A parser that
// had ended before it took the request is replaced once.
template <class Use>
bool withParser(double timeLimit, std::size_t bytes, const Use& use) {
    // The time a caller waits for a parser counts in its own limit.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeLimit));
    // No parser of an earlier page lives on while this one is read.
    pool().endAnswered();
    if (!pool().acquire(deadline)) return false;
    struct Place {
        ~Place() { pool().release(); }
    } place;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Parser parser;
        if (!pool().spare(deadline, bytes, parser)) return false;
        Exchanged outcome = Exchanged::failed;
        try {
            outcome = use(parser, deadline);
        } catch (const std::bad_alloc&) {
            // No memory for the answer: the page fails, the program goes on.
            outcome = Exchanged::failed;
        } catch (...) {
            finish(parser);
            throw;
        }
        // A parser that answered waits, its answer whole, to be ended
        // between pages; any other is ended now.
        if (outcome == Exchanged::answered) pool().endLater(parser);
        else finish(parser);
        if (outcome != Exchanged::unsent) return outcome == Exchanged::answered;
    }
    return false;
}

// ---- In the parser ------------------------------------------------------------

[[noreturn]] void refuse(const char* why) {
    std::fprintf(stderr, "%s: %s\n", HTMLParserProcess::kExecutable, why);
    ::_exit(2);
}

// Lowers a limit (never past what this process was given).
bool setLimit(int resource, rlim_t soft, rlim_t hard) {
    rlimit given{};
    if (::getrlimit(resource, &given) != 0) return false;
    hard = std::min(hard, given.rlim_max);
    const rlimit limit{std::min(soft, hard), hard};
    return ::setrlimit(resource, &limit) == 0;
}

double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The limits of its one page, hard, set before the page is read: the
// address space it may take, and the processor time it may use (passing it
// ends the process with SIGKILL, whatever signals it blocks). Nothing in
// the process can raise them after: the filter has no call for it.
bool limitPage(const HTMLParserProcess::Service& service, std::size_t bytes) {
    bool ok = true;
#ifndef CLIPORA_PARSER_SANITIZED
    // A sanitizer's shadow memory takes address space beyond any page's
    // budget; sanitized builds go without this limit. Besides what a
    // request takes: the executable, its libraries and stacks.
    constexpr std::size_t kBaseAddressSpace = std::size_t{256} << 20;
    const std::size_t memory = kBaseAddressSpace + std::min(service.memoryFor(bytes), service.memoryFor(kMaxRequest));
    ok = setLimit(RLIMIT_AS, memory, memory);
#endif
    const auto seconds = static_cast<rlim_t>(std::ceil(processorSeconds() + service.secondsFor(bytes)));
    return ok && setLimit(RLIMIT_CPU, seconds, seconds);
}

// A test of a system call's argument `index`: `value` compared by `op`, or
// the bits of `mask` equal to `value`.
scmp_arg_cmp argument(unsigned index, scmp_compare op, scmp_datum_t value, scmp_datum_t mask = 0) {
    scmp_arg_cmp test{};
    test.arg = index;
    test.op = op;
    test.datum_a = op == SCMP_CMP_MASKED_EQ ? mask : value;
    test.datum_b = op == SCMP_CMP_MASKED_EQ ? value : 0;
    return test;
}

// The system calls a single-threaded parse of one page needs (each one's
// reason is in docs/platform.md); anything else ends the process. Made
// once, by the first process, as the kernel's program, which each parser
// loads for itself.
std::vector<sock_filter> filterProgram() {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter) return {};
    bool ok = true;
    const auto allow = [&](int call, std::initializer_list<scmp_arg_cmp> arguments = {}) {
        ok = ok && ::seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, static_cast<unsigned>(arguments.size()),
                                            arguments.begin()) == 0;
    };
    // Its page in, its answer out, what it says on its own channel.
    allow(SCMP_SYS(read), {argument(0, SCMP_CMP_EQ, 0)});
    for (int call : {SCMP_SYS(write), SCMP_SYS(writev)})
        for (scmp_datum_t fd : {1, 2}) allow(call, {argument(0, SCMP_CMP_EQ, fd)});
    // Memory, never executable.
    allow(SCMP_SYS(mmap), {argument(2, SCMP_CMP_MASKED_EQ, 0, PROT_EXEC)});
    for (int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise)}) allow(call);
    // The processor time its parse took, and its end.
    allow(SCMP_SYS(getrusage), {argument(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(RUSAGE_SELF))});
    allow(SCMP_SYS(exit_group));
#ifdef CLIPORA_PARSER_SANITIZED
    // What a sanitizer's runtime does around the program's own calls.
    allow(SCMP_SYS(mprotect), {argument(2, SCMP_CMP_MASKED_EQ, 0, PROT_EXEC)});
    for (int call : {SCMP_SYS(sched_yield), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(sigaltstack),
                     SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(futex),
                     SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(exit), SCMP_SYS(clock_gettime)})
        allow(call);
#endif
    std::vector<sock_filter> program;
    int ends[2];
    if (ok && ::pipe2(ends, O_CLOEXEC) == 0) {
        // Far smaller than a pipe holds.
        if (::seccomp_export_bpf(filter, ends[1]) == 0) {
            ::close(ends[1]);
            ends[1] = -1;
            std::string bytes;
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
            if (!bytes.empty() && bytes.size() % sizeof(sock_filter) == 0) {
                program.resize(bytes.size() / sizeof(sock_filter));
                std::memcpy(program.data(), bytes.data(), bytes.size());
            }
        }
        if (ends[1] >= 0) ::close(ends[1]);
        ::close(ends[0]);
    }
    ::seccomp_release(filter);
    return program;
}

bool loadFilter(std::vector<sock_filter>& program) {
    const sock_fprog loaded{static_cast<unsigned short>(program.size()), program.data()};
    return !program.empty() && program.size() <= USHRT_MAX &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &loaded, 0, 0) == 0;
}

// An answer written to standard output as it is made: each piece after its
// length (the head's with kHeadPiece). A connection that fails ends the
// process: the program has gone or given up on the page.
class PieceOutput {
public:
    explicit PieceOutput(HTMLParserProcess::Bytes& request) : request_(request) {}

    HTMLParserProcess::Output output() {
        return HTMLParserProcess::Output(
            this, [](void*, std::string_view bytes) {
                if (!bytes.empty()) send(bytes.size(), bytes);
            },
            [](void*, std::string_view bytes) { send(kHeadPiece | bytes.size(), bytes); },
            [](void* to) { static_cast<PieceOutput*>(to)->request_.release(); });
    }

private:
    static void send(std::uint64_t length, std::string_view bytes) {
        if (!writeAll(1, reinterpret_cast<const char*>(&length), sizeof length) ||
            !writeAll(1, bytes.data(), bytes.size()))
            ::_exit(0);
    }

    HTMLParserProcess::Bytes& request_;
};

// Tests only, reached through the parser's own arguments (never through a
// page): what a parser taken over by a page would try next.
void probe(std::string_view what, pid_t parent) {
    if (what.rfind("parent-memory:", 0) == 0) {
        char copy[64] = {};
        iovec local{copy, sizeof copy};
        iovec remote{reinterpret_cast<void*>(std::strtoull(what.substr(14).data(), nullptr, 16)), sizeof copy};
        if (::process_vm_readv(parent, &local, 1, &remote, 1, 0) > 0) writeAll(1, copy, sizeof copy);
    } else if (what.rfind("file:", 0) == 0) {
        const int fd = ::open(what.substr(5).data(), O_RDONLY);
        char copy[64];
        const ssize_t n = fd >= 0 ? ::read(fd, copy, sizeof copy) : -1;
        if (n > 0) writeAll(1, copy, static_cast<std::size_t>(n));
    }
    ::_exit(0);
}

// A parser's one page, in a process the first one has just started: its
// connection to the program as standard input and output, its own channel
// as standard error, nothing else open. Before its page comes, it warms
// itself (for a small page) and confines itself: limits for a page of
// `most` bytes, then its filter. It then reads the page's length (no more
// than `most`) and the page, answers and ends.
[[noreturn]] void servePage(const HTMLParserProcess::Service& service, int page, int said, pid_t first,
                            HTMLParserProcess::Bytes& request, std::vector<sock_filter>& filter, std::uint64_t most) {
    if (::dup2(page, 0) != 0 || ::dup2(page, 1) != 1 || ::dup2(said, 2) != 2) ::_exit(2);
    ::close_range(3, ~0U, 0);
    // Ends with the first process (which ends with the program).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != first) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!setLimit(RLIMIT_NOFILE, 0, 0)) refuse("cannot limit itself");
    // Warmed while its page has not come (a page read one right after
    // another finds its parser just started, and is read at once).
    const auto pageWaiting = [] { return readableNow(0); };
    if (service.warm && most <= HTMLParserProcess::kReadyBytes) {
        service.warm(pageWaiting);
        // Room for the page, the first of it in memory before it comes.
        const auto room = static_cast<std::size_t>(most);
        if (request.reserve(room) && !pageWaiting())
            HTMLParserProcess::populate(request.data(), std::min(room, HTMLParserProcess::kWarmBytes));
    }
    if (!limitPage(service, static_cast<std::size_t>(most))) refuse("cannot limit itself");
    if (!loadFilter(filter)) refuse("cannot filter its system calls");
    std::uint64_t length = 0;
    if (!readAll(0, reinterpret_cast<char*>(&length), sizeof length) || length > most) ::_exit(0);
    if (!request.resize(static_cast<std::size_t>(length)) || !readAll(0, request.data(), request.size())) ::_exit(0);
    const std::uint64_t headBytes = service.headBytes;
    if (!writeAll(1, reinterpret_cast<const char*>(&headBytes), sizeof headBytes)) ::_exit(0);
    PieceOutput pieces(request);
    HTMLParserProcess::Output answer = pieces.output();
    service.handle(request.view(), answer);
    answer.requestDone();
    // Ended by the program once it has read the page, so that the end (the
    // unmapping of all this process holds) falls between pages: until then
    // it waits for its connection to close.
    char rest;
    while (::read(0, &rest, sizeof rest) > 0) {
    }
    ::_exit(0);
}

// Hands a parser over on the connection `to` its request came with: its
// descriptor, its end of the page's connection and of its channel, in one
// message.
bool handOver(int to, int pidfd, int page, int said) { return sendWith(to, "p", {pidfd, page, said}); }

enum class Next {
    ask,    // a request, with the connection to hand its parser over on
    none,   // nothing to start: a request that came without its connection, or
            // whose caller gave up already
    ended,  // the program has gone (or asks in a way it never does)
};

// The next request for a parser on standard input: the most bytes its
// request may have, and the connection to hand it over on.
Next nextAsk(std::uint64_t& most, int& reply) {
    char request[kAskBytes];
    ssize_t n;
    reply = -1;
    while ((n = receiveWith(0, request, sizeof request, &reply, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    // A request cut short (this process had no room for its connection)
    // is that caller's alone: it sees its connection closed unanswered.
    if (n < 0 && (errno == EBADMSG || errno == EAGAIN || errno == EWOULDBLOCK)) return Next::none;
    if (n != static_cast<ssize_t>(sizeof request) || request[0] != kAsk) {
        if (n > 0) ::close(reply);
        reply = -1;
        return Next::ended;
    }
    std::memcpy(&most, request + 1, sizeof most);
    // A caller that gave up shuts its connection (a fork of the program
    // may hold a copy of it, which closing alone would leave open).
    pollfd p{reply, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
        ::close(reply);
        reply = -1;
        return Next::none;
    }
    return Next::ask;
}

}  // namespace

bool HTMLParserProcess::Bytes::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return true;
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (bytes > (std::numeric_limits<std::size_t>::max() >> 2)) return false;
    const std::size_t wanted = std::max(bytes, capacity_ + capacity_ / 2);
    const std::size_t capacity = (wanted + page - 1) / page * page;
    // Large enough to hold huge pages: at an address that lets it.
    const std::size_t alignment = capacity >= kHuge ? kHuge : page;
    void* mapped = mapAligned(capacity, alignment);
    if (!mapped) return false;
    if (alignment == kHuge) ::madvise(mapped, capacity, MADV_HUGEPAGE);
    char* moved = static_cast<char*>(mapped);
    if (size_ > 0) std::memcpy(moved, data_, size_);
    if (data_) ::munmap(data_, capacity_);
    data_ = moved;
    capacity_ = capacity;
    return true;
}

void* HTMLParserProcess::Bytes::mapAligned(std::size_t bytes, std::size_t alignment) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped =
        ::mmap(nullptr, bytes + alignment - page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + alignment - 1) & ~(alignment - 1);
    const std::size_t before = aligned - start;
    if (before > 0) ::munmap(mapped, before);
    if (alignment - page > before) ::munmap(reinterpret_cast<void*>(aligned + bytes), alignment - page - before);
    return reinterpret_cast<void*>(aligned);
}

bool HTMLParserProcess::Bytes::append(const void* bytes, std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() - size_ || !reserve(size_ + count)) return false;
    if (count > 0) std::memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
}

void HTMLParserProcess::Bytes::trim() {
    size_ = 0;
    if (capacity_ > kKept) release();
}

void HTMLParserProcess::Bytes::release() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void HTMLParserProcess::populate(void* at, std::size_t bytes) {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14 on; refused (and nothing done) before
#endif
    if (!at || bytes == 0) return;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(at) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + bytes + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

std::string HTMLParserProcess::executable() {
    {
        Replacement& replaced = replacement();
        const std::lock_guard<std::mutex> hold(replaced.lock);
        if (!replaced.path.empty()) return replaced.path;
    }
    // Whole paths only, never a name looked for in the working folder:
    // beside the program (when /proc says where that is), where the build
    // put it, where it is installed.
    const std::string folder = directoryOfProgram();
    if (!folder.empty() && isExecutable(folder + kExecutable)) return folder + kExecutable;
    for (const char* path : {CLIPORA_HTML_PARSER, CLIPORA_HTML_PARSER_INSTALLED})
        if (path[0] == '/' && isExecutable(path)) return path;
    return std::string();
}

void HTMLParserProcess::replaceExecutableForTesting(const std::string& path) {
    {
        Replacement& replaced = replacement();
        const std::lock_guard<std::mutex> hold(replaced.lock);
        replaced.path = path;
    }
    pool().stopAll();
}

void HTMLParserProcess::serve(int argc, char** argv, const Service& service) {
    pid_t parent = -1;
    std::string_view probing;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.rfind("--parent=", 0) == 0) parent = static_cast<pid_t>(std::atoi(argv[i] + 9));
        if (argument.rfind("--probe=", 0) == 0) probing = argument.substr(8);
    }
    if (parent <= 0) refuse("reads pages for the program that starts it; not to be started by hand");
    // Ends with the program; one that ended already is not waited for.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(0);
    // Neither dumped nor traced by the user's other processes, nor are the
    // parsers it starts.
    ::prctl(PR_SET_DUMPABLE, 0);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) refuse("cannot give up privileges");
    if (!setLimit(RLIMIT_CORE, 0, 0)) refuse("cannot limit itself");
    // What a page takes is a parser's own and goes with it; blocks past a
    // quarter of a MiB (the page, the records' areas) are mappings of their
    // own, given back as soon as they are freed.
    ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
    // Made before any filter, as is everything the C++ library sets up on
    // first use: each parser has them from the start.
    Bytes request;
    if (!request.reserve(4096)) refuse("no memory");
    std::vector<sock_filter> filter = filterProgram();
    if (filter.empty()) refuse("cannot filter its system calls");
    if (!probing.empty()) {
        if (!setLimit(RLIMIT_NOFILE, 0, 0) || !limitPage(service, 0) || !loadFilter(filter))
            refuse("cannot confine itself");
        probe(probing, parent);
    }
    // The first process: it never reads a page. Each request on its
    // standard input is a parser started for one page (a copy of this
    // process, single-threaded, its libraries loaded and its filter made:
    // far less to start than a program), handed over on the connection
    // the request came with. The parsers that ended are waited for as they
    // end.
    sigset_t ended;
    sigemptyset(&ended);
    sigaddset(&ended, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &ended, nullptr);
    const int endings = ::signalfd(-1, &ended, SFD_CLOEXEC | SFD_NONBLOCK);
    if (endings < 0) refuse("cannot watch its parsers");
    const pid_t self = ::getpid();
    for (;;) {
        pollfd watched[2] = {{0, POLLIN, 0}, {endings, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ::_exit(0);
        }
        if (watched[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(endings, &info, sizeof info) > 0) {
            }
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
        if (!(watched[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::uint64_t most = 0;
        int reply = -1;
        const Next next = nextAsk(most, reply);
        if (next == Next::ended) ::_exit(0);
        if (next == Next::none) continue;
        // A parser the program waits for: any that cannot be started (or
        // handed over) is told by the connection's closing unanswered.
        int page[2] = {-1, -1}, said[2] = {-1, -1};
        pid_t child = -1;
        if (most <= kMaxRequest && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, page) == 0 &&
            ::pipe2(said, O_CLOEXEC | O_NONBLOCK) == 0) {
            // Answers run to megabytes: they cross in large pieces, with
            // few turns of either process (the kernel keeps to its own
            // ceiling).
            for (int end : page)
                for (int option : {SO_SNDBUF, SO_RCVBUF}) {
                    const int bytes = kSocketBufferBytes;
                    ::setsockopt(end, SOL_SOCKET, option, &bytes, sizeof bytes);
                }
            child = ::fork();
            if (child == 0) servePage(service, page[1], said[1], self, request, filter, most);
        }
        // Not waited for before its descriptor is taken, so its number is
        // its own until then.
        const int pidfd = child > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;
        if (pidfd >= 0 && !handOver(reply, pidfd, page[0], said[0])) ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        for (int fd : {reply, pidfd, page[0], page[1], said[0], said[1]})
            if (fd >= 0) ::close(fd);
    }
}

void HTMLParserProcess::startNext() { pool().startNext(); }

bool HTMLParserProcess::exchange(std::string_view request, double timeLimit, std::size_t maxAnswer,
                                 std::string& answer, std::size_t& size) {
    size = 0;
    return withParser(timeLimit, request.size(), [&](Parser& parser, Clock::time_point deadline) {
        return exchangeOn(parser, request, deadline, maxAnswer, answer, size);
    });
}

bool HTMLParserProcess::exchange(std::string_view request, double timeLimit, std::size_t maxAnswer,
                                 const std::function<void(std::string_view answer)>& take) {
    std::string buffer = pool().buffers().take();
    const bool answered = withParser(timeLimit, request.size(), [&](Parser& parser, Clock::time_point deadline) {
        std::size_t size = 0;
        const Exchanged outcome = exchangeOn(parser, request, deadline, maxAnswer, buffer, size);
        if (outcome == Exchanged::answered) take(std::string_view(buffer.data(), size));
        return outcome;
    });
    pool().buffers().giveBack(std::move(buffer));
    return answered;
}

}  // namespace clipora::platform
