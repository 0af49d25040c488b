#include "platform/uikit/HTMLParserProcess.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/foundation/Log.h"

extern char** environ;

namespace clipora::platform {

namespace {

constexpr const char* kMarker = "CLIPORA_HTML_PARSER_PROCESS=1";
// A request larger than this is not read (the pages the program reads are
// far smaller; a length past it is a broken connection).
constexpr std::uint64_t kMaxRequest = std::uint64_t{1} << 34;

using Clock = std::chrono::steady_clock;

// The environment the serving process starts with: this process's own,
// copied while the static objects are made (before any thread runs and
// could be changing it), and the marker.
struct Launch {
    std::vector<std::string> variables;
    std::vector<char*> environment;

    Launch() {
        for (char** variable = environ; variable && *variable; ++variable)
            if (std::strcmp(*variable, kMarker) != 0) variables.emplace_back(*variable);
        variables.emplace_back(kMarker);
        for (std::string& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
    }
};
const Launch launch;

// Answers are read into this much kept memory; a larger one is given back.
constexpr std::size_t kKeptAnswerBytes = std::size_t{32} << 20;

struct Server {
    std::mutex lock;
    std::string answer;  // kept between requests: fresh memory costs a fault a page
    pid_t pid = -1;
    int socket = -1;
    pid_t owner = -1;  // the process that started it (a forked child starts its own)
};

Server& server() {
    // Never destroyed: a request may come from a thread that outlives main().
    static Server* made = new Server;
    return *made;
}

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

bool receiveAll(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
        if (n > 0) {
            out += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ready(fd, POLLIN, deadline)) continue;
        return false;
    }
    return true;
}

bool start(Server& s) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    // What the library says before it aborts goes where this program's
    // complaints go, unless that is the terminal the program draws on.
    if (::isatty(2)) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else of this process's: a socket or file held open by the
    // server would keep its peer from seeing it closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that the terminal's interrupt is the
    // program's alone; no signal blocked, whatever the starting thread
    // blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    char name[] = "clipora-html-parser";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, launch.environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        Log::format("HTML parser process: cannot start (%s)", std::strerror(failed));
        return false;
    }
    s.pid = pid;
    s.socket = ends[0];
    s.owner = ::getpid();
    return true;
}

void stop(Server& s) {
    if (s.pid > 0) {
        ::kill(s.pid, SIGKILL);
        ::close(s.socket);
        int status = 0;
        while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
            Log::format("HTML parser process ended by signal %d", WTERMSIG(status));
    }
    s.pid = -1;
    s.socket = -1;
}

}  // namespace

bool HTMLParserProcess::serveIfAsked(Handler handler) {
    const char* marker = std::getenv("CLIPORA_HTML_PARSER_PROCESS");
    if (!marker || std::strcmp(marker, "1") != 0) return false;
    // The process does nothing else: the heap keeps what a page freed for
    // the next page rather than give it back and fault it in again.
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Both kept from one request to the next, up to a bound.
    std::string request;
    std::string answer;
    for (;;) {
        std::uint64_t length = 0;
        if (!readAll(0, reinterpret_cast<char*>(&length), sizeof length) || length > kMaxRequest) ::_exit(0);
        request.resize(static_cast<std::size_t>(length));
        if (!readAll(0, request.data(), request.size())) ::_exit(0);
        answer.clear();
        handler(request, answer);
        const std::uint64_t size = answer.size();
        if (!writeAll(1, reinterpret_cast<const char*>(&size), sizeof size) ||
            !writeAll(1, answer.data(), answer.size()))
            ::_exit(0);
        if (answer.capacity() > kKeptAnswerBytes) std::string().swap(answer);
        if (request.capacity() > kKeptAnswerBytes) std::string().swap(request);
    }
}

bool HTMLParserProcess::exchange(std::string_view request, double timeLimit, std::size_t maxAnswer,
                                 const std::function<void(std::string_view answer)>& take) {
    Server& s = server();
    const std::lock_guard<std::mutex> hold(s.lock);
    if (s.pid > 0 && s.owner != ::getpid()) {
        // Inherited through fork(): the parent's server, not ours to use.
        ::close(s.socket);
        s.pid = -1;
        s.socket = -1;
    }
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeLimit));
    const std::uint64_t length = request.size();
    // A server that ended between two requests (it was killed, say) is
    // started again once; one that ends on this request is not.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (s.pid < 0 && !start(s)) return false;
        const Sent head =
            sendAll(s.socket, std::string_view(reinterpret_cast<const char*>(&length), sizeof length), deadline);
        if (head == Sent::none && attempt == 0) {
            stop(s);
            continue;
        }
        std::uint64_t size = 0;
        bool answered = head == Sent::all && sendAll(s.socket, request, deadline) == Sent::all &&
                        receiveAll(s.socket, reinterpret_cast<char*>(&size), sizeof size, deadline) &&
                        size <= maxAnswer;
        if (answered) {
            if (s.answer.size() < size) s.answer.resize(static_cast<std::size_t>(size));
            answered = receiveAll(s.socket, s.answer.data(), static_cast<std::size_t>(size), deadline);
        }
        if (!answered) {
            stop(s);
            return false;
        }
        take(std::string_view(s.answer.data(), static_cast<std::size_t>(size)));
        if (s.answer.size() > kKeptAnswerBytes) std::string().swap(s.answer);
        return true;
    }
    return false;
}

}  // namespace clipora::platform
