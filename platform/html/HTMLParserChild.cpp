#include "platform/html/HTMLParserProcess.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/html/HTMLParserWire.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CLIPORA_PARSER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CLIPORA_PARSER_SANITIZED 1
#endif
#endif

// The parser's side: the first process, which starts a parser for each
// request and hands it over, and a parser's one page, confined.
namespace clipora::platform {

namespace {

using namespace htmlparser;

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
            this,
            [](void*, std::string_view bytes) {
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

}  // namespace clipora::platform
