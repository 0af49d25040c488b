#include "platform/cfnetwork/PACEvaluator.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Log.h"

extern char** environ;

namespace clipora::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What the evaluator is started with: the environment this process
// started with, copied before any thread ran. Evaluators are started on
// worker threads, where a spawn handed the live `environ` would read strings
// that setenv() on another thread may be replacing and freeing at that
// moment; a copy nobody changes can be read from any thread.
struct Launch {
    std::vector<std::string> variables;
    std::vector<char*> environment;  // into `variables`, null-terminated
};

const Launch& launch() {
    // Never destroyed: an evaluator may still be started at exit.
    static const Launch* made = [] {
        auto* l = new Launch;
        for (char** variable = environ; variable && *variable; ++variable) l->variables.emplace_back(*variable);
        for (std::string& variable : l->variables) l->environment.push_back(variable.data());
        l->environment.push_back(nullptr);
        return l;
    }();
    return *made;
}

// Taken during start-up, before main() starts any thread.
[[maybe_unused]] const bool kLaunchTaken = (launch(), true);

// An evaluator ends itself when one evaluation runs this long: it then
// outlives neither a program that died while it ran nor any caller's limit.
constexpr int kSelfLimitSeconds = 30;

bool isExecutable(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

struct Process {
    pid_t pid = -1;
    int socket = -1;  // the evaluator's standard input and output
    std::shared_ptr<const std::string> script;
    bool reused = false;
    std::size_t evaluations = 0;  // answered or refused
};

void stop(std::unique_ptr<Process> process) {
    if (!process) return;
    if (process->socket >= 0) ::close(process->socket);
    if (process->pid > 0) {
        ::kill(process->pid, SIGKILL);
        int status = 0;
        while (::waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

bool sendAll(int socket, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        const int left = millisecondsLeft(deadline);
        if (left == 0) return false;
        pollfd p{socket, POLLOUT, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
    }
    return true;
}

enum class Reply { Answer, Refused, Ended, Overran };

// Reads one reply: "-\n", or "+<n>\n" and n bytes.
Reply readReply(int socket, Clock::time_point deadline, std::string& answer) {
    std::string bytes;
    for (;;) {
        if (auto newline = bytes.find('\n'); newline != std::string::npos) {
            if (bytes[0] == '-') return Reply::Refused;
            if (bytes[0] != '+') return Reply::Ended;
            std::size_t size = 0;
            for (std::size_t i = 1; i < newline; ++i) {
                if (bytes[i] < '0' || bytes[i] > '9') return Reply::Ended;
                size = size * 10 + static_cast<std::size_t>(bytes[i] - '0');
                if (size > PACEvaluator::kMaxFieldBytes) return Reply::Ended;
            }
            if (bytes.size() >= newline + 1 + size) {
                answer = bytes.substr(newline + 1, size);
                return Reply::Answer;
            }
        } else if (bytes.size() > 32) {
            return Reply::Ended;
        }
        const int left = millisecondsLeft(deadline);
        if (left == 0) return Reply::Overran;
        pollfd p{socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) return Reply::Ended;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Reply::Ended;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string sized(std::string_view field) { return std::to_string(field.size()) + "\n" + std::string(field); }

struct Pool {
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<Process>> idle;
    std::size_t alive = 0;  // idle ones and those at work
    std::size_t started = 0;
    std::uint64_t epoch = 0;  // stopAll() lets no process started before it be kept
    std::size_t evaluationsPerProcess = PACEvaluator::kEvaluationsPerProcess;
};

Pool& pool() {
    // Never destroyed: evaluations on detached threads may end at exit.
    static Pool* p = new Pool;
    return *p;
}

// A new evaluator that has read `script`; null when it could not be
// started or did not take the script in time.
std::unique_ptr<Process> start(const std::shared_ptr<const std::string>& script, Clock::time_point deadline,
                               std::string& failure) {
    const std::string path = PACEvaluator::executable();
    if (path.empty()) {
        Log::write(std::string("Proxy auto-configuration: no ") + PACEvaluator::kExecutable + " found");
        failure = "Cannot run the proxy auto-configuration script";
        return nullptr;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        failure = "Cannot run the proxy auto-configuration script";
        return nullptr;
    }
    std::string limit = "--seconds=" + std::to_string(kSelfLimitSeconds);
    std::string name = path;
    char* argv[] = {name.data(), limit.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto process = std::make_unique<Process>();
    const int spawned =
        ::posix_spawn(&process->pid, path.c_str(), &actions, nullptr, argv, launch().environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    process->socket = pair[0];
    if (spawned != 0) {
        process->pid = -1;
        stop(std::move(process));
        Log::write(std::string("Proxy auto-configuration: cannot start ") + PACEvaluator::kExecutable);
        failure = "Cannot run the proxy auto-configuration script";
        return nullptr;
    }
    ::fcntl(process->socket, F_SETFL, ::fcntl(process->socket, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(pool().mutex);
        ++pool().started;
    }
    process->script = script;
    std::string ignored;
    Reply reply = sendAll(process->socket, sized(*script), deadline) ? readReply(process->socket, deadline, ignored)
                                                                     : Reply::Overran;
    // A script that cannot be read still has its process: it refuses each
    // evaluation at once.
    if (reply == Reply::Answer || reply == Reply::Refused) return process;
    failure = reply == Reply::Overran ? "The proxy auto-configuration script ran too long"
                                      : "The proxy auto-configuration script failed";
    stop(std::move(process));
    return nullptr;
}

// An evaluator of `script` for the caller: an idle one of that script, a
// new one while fewer than kMaxProcesses are alive, else one freed (or an
// idle one of another script, replaced) before the deadline.
std::unique_ptr<Process> acquire(const std::shared_ptr<const std::string>& script, Clock::time_point deadline,
                                 std::string& failure) {
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    for (;;) {
        // The same text object first: most callers hand in the one text
        // every client of the script shares, and it is not compared again.
        auto same = std::find_if(p.idle.begin(), p.idle.end(), [&](const auto& i) { return i->script == script; });
        if (same == p.idle.end())
            same = std::find_if(p.idle.begin(), p.idle.end(), [&](const auto& i) { return *i->script == *script; });
        if (same != p.idle.end()) {
            auto process = std::move(*same);
            p.idle.erase(same);
            process->reused = true;
            // Found by its text: the caller's object is the one looked for
            // next time.
            process->script = script;
            return process;
        }
        std::unique_ptr<Process> replaced;
        if (p.alive < PACEvaluator::kMaxProcesses) {
            ++p.alive;
        } else if (!p.idle.empty()) {
            replaced = std::move(p.idle.front());
            p.idle.erase(p.idle.begin());
        } else {
            if (p.freed.wait_until(lock, deadline) == std::cv_status::timeout) {
                failure = "The proxy auto-configuration script ran too long";
                return nullptr;
            }
            continue;
        }
        lock.unlock();
        stop(std::move(replaced));
        auto process = start(script, deadline, failure);
        if (!process) {
            lock.lock();
            --p.alive;
            p.freed.notify_one();
        }
        return process;
    }
}

void release(std::unique_ptr<Process> process, bool keep, std::uint64_t epoch) {
    Pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        // The script engine never gives back what an evaluation took: a
        // process that has served its share ends here, between two
        // evaluations, and the next caller of its script starts a fresh one.
        if (keep && epoch == p.epoch && process->evaluations < p.evaluationsPerProcess) {
            process->reused = false;
            p.idle.push_back(std::move(process));
        } else {
            --p.alive;
        }
        p.freed.notify_one();
    }
    stop(std::move(process));
}

}  // namespace

std::optional<std::string> PACEvaluator::evaluate(std::string_view script, std::string_view url, std::string_view host,
                                                  std::string_view address, double timeLimit, std::string* failure) {
    return evaluate(std::make_shared<const std::string>(script), url, host, address, timeLimit, failure);
}

std::optional<std::string> PACEvaluator::evaluate(const std::shared_ptr<const std::string>& script,
                                                  std::string_view url, std::string_view host, std::string_view address,
                                                  double timeLimit, std::string* failure) {
    std::string why;
    auto fail = [&](std::string text) -> std::optional<std::string> {
        if (failure) *failure = std::move(text);
        return std::nullopt;
    };
    if (!script) return fail("The proxy auto-configuration script failed");
    if (script->size() > kMaxScriptBytes) return fail("The proxy auto-configuration script is larger than 1 MiB");
    if (url.size() > kMaxFieldBytes || host.size() > kMaxFieldBytes || address.size() > kMaxFieldBytes)
        return fail("The proxy auto-configuration script failed");
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeLimit));
    const std::string request = sized(url) + sized(host) + sized(address);
    // A kept evaluator may have died while it waited (killed from outside):
    // the evaluation is tried once more on a fresh one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint64_t epoch;
        {
            std::lock_guard lock(pool().mutex);
            epoch = pool().epoch;
        }
        auto process = acquire(script, deadline, why);
        if (!process) return fail(why);
        const bool reused = process->reused;
        std::string answer;
        const Reply reply =
            sendAll(process->socket, request, deadline) ? readReply(process->socket, deadline, answer) : Reply::Ended;
        const bool overran = reply == Reply::Overran || (reply == Reply::Ended && millisecondsLeft(deadline) == 0);
        const bool served = reply == Reply::Answer || reply == Reply::Refused;
        if (served) ++process->evaluations;
        release(std::move(process), served, epoch);
        if (reply == Reply::Answer) return answer;
        if (reply == Reply::Refused) return fail("The proxy auto-configuration script failed");
        if (overran) return fail("The proxy auto-configuration script ran too long");
        if (!reused) break;
    }
    return fail("The proxy auto-configuration script failed");
}

std::string PACEvaluator::executable() {
    // Whole paths only, never a name looked for in the working folder:
    // beside the program (when /proc says where that is), where the build
    // put it, where it is installed.
    char program[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (n > 0 && program[0] == '/') {
        std::string beside(program, static_cast<std::size_t>(n));
        beside.erase(beside.rfind('/') + 1);
        if (isExecutable(beside + kExecutable)) return beside + kExecutable;
    }
    for (const char* path : {CLIPORA_PAC_EVALUATOR, CLIPORA_PAC_EVALUATOR_INSTALLED})
        if (path[0] == '/' && isExecutable(path)) return path;
    return std::string();
}

std::size_t PACEvaluator::processesStarted() {
    std::lock_guard lock(pool().mutex);
    return pool().started;
}

std::size_t PACEvaluator::setEvaluationsPerProcess(std::size_t count) {
    std::lock_guard lock(pool().mutex);
    return std::exchange(pool().evaluationsPerProcess, std::max<std::size_t>(count, 1));
}

void PACEvaluator::stopAll() {
    std::vector<std::unique_ptr<Process>> idle;
    {
        std::lock_guard lock(pool().mutex);
        idle.swap(pool().idle);
        pool().alive -= idle.size();
        ++pool().epoch;
        pool().freed.notify_all();
    }
    for (auto& process : idle) stop(std::move(process));
}

}  // namespace clipora::platform
