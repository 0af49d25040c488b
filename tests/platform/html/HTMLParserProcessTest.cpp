#include "platform/html/HTMLParserProcess.h"

#include <gtest/gtest.h>

#include <gumbo.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/html/HTMLDocument.h"
#include "platform/html/HTMLForm.h"
#include "platform/html/HTMLTree.h"
#include "tests/notes/AllocationMeter.h"
#include "tests/support/TestHome.h"

namespace clipora::platform {
namespace {

// ---- Helpers ------------------------------------------------------------------

int pidfdOf(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Whether the process behind `pidfd` ends within `seconds`.
bool endsWithin(int pidfd, double seconds) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, static_cast<int>(seconds * 1000))) < 0 && errno == EINTR) {
    }
    return n > 0;
}

// The parsers this process (or `parent`) has started now.
std::vector<pid_t> parsersOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string command = line.substr(open + 1, close - open - 1);
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == parent && state != 'Z' && command.rfind("clipora-html", 0) == 0) found.push_back(std::stoi(name));
    }
    return found;
}

struct Outcome {
    std::string output;
    int status = 0;
};

// Reads what a started program writes until it closes its output.
std::string readToEnd(int fd) {
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    return output;
}

enum class Start { plain, withMarker, throughLoader, withoutProc };

// Runs the host program on a page, started as `how` says.
Outcome runHost(Start how, const std::string& page) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::string program = CLIPORA_HTML_HOST;
    std::string loader = "/lib64/ld-linux-x86-64.so.2";
    std::string marker = "CLIPORA_HTML_PARSER_PROCESS=1";
    std::string pageArgument = page;
    std::vector<char*> argv;
    if (how == Start::throughLoader) argv.push_back(loader.data());
    argv.push_back(program.data());
    argv.push_back(pageArgument.data());
    argv.push_back(nullptr);
    std::vector<char*> environment;
    if (how == Start::withMarker) environment.push_back(marker.data());
    environment.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        if (how == Start::withoutProc) {
            // A mount namespace of its own in which /proc is not there.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::umount2("/proc", MNT_DETACH) != 0)
                ::_exit(90);
        }
        ::execve(argv[0], argv.data(), environment.data());
        ::_exit(91);
    }
    ::close(out[1]);
    Outcome outcome;
    outcome.output = readToEnd(out[0]);
    ::close(out[0]);
    ::waitpid(child, &outcome.status, 0);
    return outcome;
}

// ---- The parser is a program of its own ---------------------------------------

// Programs that link the library read pages whatever they do before main(),
// whatever their environment, and however they were started.
TEST(HTMLParserProcessTest, ProgramsLinkingTheLibraryReadPagesHoweverTheyAreStarted) {
    ASSERT_FALSE(HTMLParserProcess::executable().empty());
    const struct {
        Start how;
        const char* name;
    } cases[] = {
        {Start::plain, "a host that prints before main()"},
        {Start::withMarker, "the old marker in its environment"},
        {Start::throughLoader, "started through the dynamic loader"},
        {Start::withoutProc, "no /proc mounted"},
    };
    for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        // The address checker's runtime reads its options and the threads
        // of the process from /proc: without it the host fails for the
        // checker's sake, not for anything the parser did.
        if (c.how == Start::withoutProc) continue;
#endif
        const Outcome outcome = runHost(c.how, "<title>t</title><p>one<p>two");
        if (c.how == Start::withoutProc && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 90) {
            // No mount namespace for this user here: nothing to see.
            continue;
        }
        EXPECT_EQ(outcome.output, "html_host starting\nparsed 6\n") << c.name;
        EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << c.name;
    }
}

// The parser confines itself before it reads a page: a parser taken over by
// a page that then reads the program's memory or one of the user's files
// is ended by the filter, and nothing comes out.
TEST(HTMLParserProcessTest, AParserThatReachesOutIsEndedBeforeItReadsAnything) {
    const test::TestHome home;
    static const char secret[64] = "the program's secret";
    const auto file = home / "Documents" / "letter.txt";
    std::ofstream(file) << "the user's letter";
    char address[32];
    std::snprintf(address, sizeof address, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(secret)));
    const std::string probes[] = {std::string("--probe=parent-memory:") + address, "--probe=file:" + file.string()};
    for (const std::string& probe : probes) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        std::string path = HTMLParserProcess::executable();
        std::string parent = "--parent=" + std::to_string(::getpid());
        std::string probeArgument = probe;
        char* argv[] = {path.data(), parent.data(), probeArgument.data(), nullptr};
        char* environment[] = {nullptr};
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(ends[1], 0);
            ::dup2(ends[1], 1);
            ::execve(argv[0], argv, environment);
            ::_exit(91);
        }
        ::close(ends[1]);
        const std::string leaked = readToEnd(ends[0]);
        ::close(ends[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(leaked, "") << probe;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << probe << ": status " << status;
    }
}

// A program killed while a fork of it still holds what it had open leaves
// no parser behind.
TEST(HTMLParserProcessTest, AKilledProgramLeavesNoParser) {
    // Orphans come to this process, so that their end can be seen here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::string program = CLIPORA_HTML_HOST;
    std::string hold = "--hold";
    std::string page = "<p>x";
    char* argv[] = {program.data(), hold.data(), page.data(), nullptr};
    char* environment[] = {nullptr};
    const pid_t host = ::fork();
    if (host == 0) {
        ::dup2(out[1], 1);
        ::execve(argv[0], argv, environment);
        ::_exit(91);
    }
    ::close(out[1]);
    std::string output;
    char c;
    while (output.find("held ") == std::string::npos || output.back() != '\n') {
        if (::read(out[0], &c, 1) != 1) break;
        output += c;
    }
    ASSERT_NE(output.find("parsed 4\nheld "), std::string::npos) << output;
    const pid_t heldChild = std::stoi(output.substr(output.find("held ") + 5));
    const auto parsers = parsersOf(host);
    ASSERT_EQ(parsers.size(), 1u);
    const int parser = pidfdOf(parsers[0]);
    ASSERT_GE(parser, 0);
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    EXPECT_TRUE(endsWithin(parser, 10));
    ::waitpid(parsers[0], nullptr, WNOHANG);
    ::close(parser);
    ::kill(heldChild, SIGKILL);
    ::waitpid(heldChild, nullptr, 0);
    ::close(out[0]);
}

// A host that reaps its children frees a parser's number when it ends;
// ending that parser later must not reach the process that took the number.
TEST(HTMLParserProcessTest, AHostThatReapsItsChildrenKeepsItsOtherProcesses) {
    HTMLParserProcess::replaceExecutableForTesting("");  // no parser left from before
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    ASSERT_TRUE(HTMLTree("<p>first").parsed());
    const auto parsers = parsersOf(::getpid());
    ASSERT_EQ(parsers.size(), 1u);
    const pid_t number = parsers[0];
    const int parser = pidfdOf(number);
    ::kill(number, SIGKILL);
    ASSERT_TRUE(endsWithin(parser, 10));
    ::close(parser);
    // Another process of the host's takes the number (the kernel hands out
    // the one after the last it gave).
    pid_t other = -1;
    for (int attempt = 0; attempt < 50 && other != number; ++attempt) {
        if (other > 0) ::kill(other, SIGKILL);
        std::ofstream("/proc/sys/kernel/ns_last_pid") << number - 1;
        other = ::fork();
        if (other == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    if (other != number) {
        ::kill(other, SIGKILL);
        ::sigaction(SIGCHLD, &previous, nullptr);
        GTEST_SKIP() << "the parser's number could not be given to another process here";
    }
    const int otherHandle = pidfdOf(other);
    EXPECT_TRUE(HTMLTree("<p>second").parsed());
    EXPECT_FALSE(endsWithin(otherHandle, 0.2)) << "the host's other process was killed";
    ::kill(other, SIGKILL);
    ::close(otherHandle);
    ::sigaction(SIGCHLD, &previous, nullptr);
}

// ---- Callers side by side -------------------------------------------------------

// Callers held inside their exchange until all `count` are, or the time
// runs out: answers whether every one saw all the others there.
class Gathering {
public:
    explicit Gathering(std::size_t count) : count_(count) {}
    bool arriveAndWait() {
        std::unique_lock<std::mutex> hold(lock_);
        ++inside_;
        changed_.notify_all();
        return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return inside_ >= count_ || released_; }) &&
               inside_ >= count_;
    }
    void waitUntilInside(std::size_t count) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::seconds(20), [&] { return inside_ >= count; });
    }
    void release() {
        std::unique_lock<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }
    bool released() {
        std::unique_lock<std::mutex> hold(lock_);
        return released_;
    }
    bool waitReleased() {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return released_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t count_;
    std::size_t inside_ = 0;
    bool released_ = false;
};

// A forked child reads pages with parsers of its own, whatever the
// parent's threads were doing with theirs when it forked.
TEST(HTMLParserProcessTest, AForkedChildReadsPagesWithItsOwnParsers) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker cannot follow a child that starts threads after a multi-threaded fork";
#endif
    ASSERT_TRUE(HTMLTree("<p>before").parsed());
    Gathering gathering(1);
    std::thread holder([&] {
        HTMLParserProcess::exchange("<p>held", 30, 1 << 20, [&](std::string_view) {
            gathering.arriveAndWait();
            gathering.waitReleased();
        });
    });
    gathering.waitUntilInside(1);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(HTMLTree("<p>in the child").parsed() ? 0 : 1);
    const int handle = pidfdOf(child);
    const bool ended = endsWithin(handle, 20);
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(handle);
    gathering.release();
    holder.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(HTMLTree("<p>after").parsed());
}

// As many callers as there are parsers are served at once, and one past
// them waits for a parser within its own time limit, not past it.
TEST(HTMLParserProcessTest, CallersParseSideBySideAndAWaitCountsInTheCallersLimit) {
    constexpr std::size_t kCallers = HTMLParserProcess::kMaxParsers;
    static_assert(kCallers >= 4);
    Gathering gathering(kCallers);
    std::atomic<int> together{0};
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            const bool answered = HTMLParserProcess::exchange("<p>page", 30, 1 << 20, [&](std::string_view) {
                if (gathering.arriveAndWait()) ++together;
                gathering.waitReleased();
            });
            EXPECT_TRUE(answered);
        });
    gathering.waitUntilInside(kCallers);
    const bool late = HTMLParserProcess::exchange("<p>late", 0.2, 1 << 20, [](std::string_view) {});
    const bool othersStillHeld = !gathering.released();
    gathering.release();
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(together.load(), static_cast<int>(kCallers));
    EXPECT_FALSE(late);
    EXPECT_TRUE(othersStillHeld);
    EXPECT_TRUE(HTMLTree("<p>after").parsed());
}

// A small page is read while another caller's page holds its parser.
TEST(HTMLParserProcessTest, ASmallPageIsNotHeldBehindAnotherCallersPage) {
    Gathering gathering(1);
    std::thread slow([&] {
        HTMLParserProcess::exchange("<p>slow", 30, 1 << 20, [&](std::string_view) {
            gathering.arriveAndWait();
            gathering.waitReleased();
        });
    });
    gathering.waitUntilInside(1);
    const HTMLTree small("<p>small");
    const bool slowStillHeld = !gathering.released();
    gathering.release();
    slow.join();
    EXPECT_TRUE(small.parsed());
    EXPECT_TRUE(slowStillHeld);
}

// The next page's parser is started once a page is let go, and is
// confined before any page comes: its filter loaded and its limits hard,
// so that what it spends waiting and warming itself is off the page's path.
TEST(HTMLParserProcessTest, TheNextParserIsConfinedBeforeItsPageComes) {
    HTMLParserProcess::replaceExecutableForTesting("");  // parsers started afresh
    { ASSERT_TRUE(HTMLTree("<p>first").parsed()); }
    const std::vector<pid_t> first = parsersOf(::getpid());
    ASSERT_EQ(first.size(), 1u);
    // A line of /proc/<parser>/<file> that starts with `key`.
    const auto lineOf = [](pid_t pid, const char* file, const std::string& key) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) return line;
        return std::string();
    };
    const auto confined = [&](pid_t parser) {
        std::istringstream seccomp(lineOf(parser, "status", "Seccomp:").substr(8));
        int mode = 0;
        seccomp >> mode;
        // "Max cpu time  <soft>  <hard>  seconds": both finite.
        const std::string cpu = lineOf(parser, "limits", "Max cpu time");
        return mode == 2 && !cpu.empty() && cpu.find("unlimited") == std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        for (pid_t parser : parsersOf(first.front())) ready = ready || confined(parser);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ready);
    EXPECT_TRUE(HTMLTree("<p>next").parsed());
}

// A caller that gives up waiting for its parser leaves the first process
// and the other callers' parsers as they are.
TEST(HTMLParserProcessTest, ACallerThatGivesUpLeavesTheOthersParsersAlone) {
    std::string large = "<!doctype html><body>";
    while (large.size() < (std::size_t{4} << 20)) large += "<div><a href=/v/1>Video</a><p>About it.</p></div>\n";
    const std::string sized(HTMLParserProcess::kReadyBytes + 1, 'x');
    bool largeParsed = false;
    std::thread reader([&] { largeParsed = HTMLTree(large).parsed(); });
    int late = 0;
    for (int i = 0; i < 20; ++i)
        late += HTMLParserProcess::exchange(sized, 1e-4, 1 << 20, [](std::string_view) {}) ? 0 : 1;
    reader.join();
    EXPECT_TRUE(largeParsed);
    EXPECT_GT(late, 0);
    EXPECT_TRUE(HTMLTree("<p>after").parsed());
    EXPECT_TRUE(HTMLTree(sized).parsed());
}

// A figure /proc/<pid>/<file> gives in kB on the line that starts with
// `key`, in bytes; nullopt when it cannot be read (a parser is not
// dumpable: reading its memory map takes the right to trace it).
std::optional<std::size_t> bytesIn(pid_t pid, const char* file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
    return std::nullopt;
}

// The resident memory of process `pid` (VmRSS), in bytes.
std::size_t residentBytesOf(pid_t pid) { return bytesIn(pid, "status", "VmRSS:").value_or(0); }

// What process `pid` has given back lazily (LazyFree), in bytes.
std::optional<std::size_t> lazilyFreedBytesOf(pid_t pid) { return bytesIn(pid, "smaps_rollup", "LazyFree:"); }

// A page of some 4 MiB, whose parse takes its parser well past 32 MiB.
std::string largePage() {
    std::string large = "<!doctype html><body>";
    while (large.size() < (std::size_t{4} << 20)) large += "<div><a href=/v/1>Video</a><p>About it.</p></div>\n";
    return large;
}

// The first process this one has started (it holds no page of its own).
pid_t firstProcess() {
    const std::vector<pid_t> first = parsersOf(::getpid());
    return first.size() == 1 ? first.front() : -1;
}

// Waits until a parser of the first process `first` holds more than
// `bytes` (a large page is being read): false past the time-out.
bool aParserHolds(pid_t first, std::size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        for (pid_t parser : parsersOf(first))
            if (residentBytesOf(parser) > bytes) return true;
        sched_yield();
    }
    return false;
}

// One caller's failure to make or send its own request (no descriptors
// left in the program, or the first process's queue full of requests of
// callers that gave up at once) fails that caller's page alone: the first
// process, and another caller's large page its parser is reading, go on.
TEST(HTMLParserProcessTest, OneCallersFailureToAskLeavesAnotherCallersPageAlone) {
    const std::string sized(HTMLParserProcess::kReadyBytes + 1, 'x');
    const struct {
        const char* name;
        // What the failing caller does; answers how many of its pages parsed.
        std::function<int()> fail;
    } cases[] = {
        {"a caller with no descriptor left",
         [&] {
             // Every descriptor below a limit just above those open taken.
             rlimit given{};
             EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &given), 0);
             int highest = 0;
             for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
                 highest = std::max(highest, std::stoi(entry.path().filename().string()));
             const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             EXPECT_GE(null, 0);
             const rlimit few{static_cast<rlim_t>(highest) + 16, given.rlim_max};
             EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
             std::vector<int> taken{null};
             for (int fd; (fd = ::fcntl(null, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
             EXPECT_EQ(errno, EMFILE);
             // A small page (its parser asked for ahead, handed over with
             // descriptors there is no room for) and a larger one (asked
             // for now, with a connection there is no descriptor for).
             const int parsed = (HTMLTree("<p>small").parsed() ? 1 : 0) + (HTMLTree(sized).parsed() ? 1 : 0);
             for (int fd : taken) ::close(fd);
             EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &given), 0);
             return parsed;
         }},
        {"callers that give up at once, side by side",
         [&] {
             // A limit of nothing: however fast a parser answers, no answer
             // is whole within it, so none of these pages is read.
             std::atomic<int> parsed{0};
             std::vector<std::thread> callers;
             for (std::size_t i = 0; i + 1 < HTMLParserProcess::kMaxParsers; ++i)
                 callers.emplace_back([&] {
                     for (int n = 0; n < 300; ++n)
                         parsed += HTMLParserProcess::exchange(sized, 0, 1 << 20, [](std::string_view) {}) ? 1 : 0;
                 });
             for (auto& caller : callers) caller.join();
             return parsed.load();
         }},
    };
    const std::string large = largePage();
    for (const auto& c : cases) {
        ASSERT_TRUE(HTMLTree("<p>before").parsed()) << c.name;
        const pid_t first = firstProcess();
        ASSERT_GT(first, 0) << c.name;
        bool largeParsed = false;
        std::thread reader([&] { largeParsed = HTMLTree(large).parsed(); });
        const bool reading = aParserHolds(first, std::size_t{32} << 20);
        const int parsed = reading ? c.fail() : 0;
        reader.join();
        ASSERT_TRUE(reading) << c.name;
        EXPECT_EQ(parsed, 0) << c.name;
        EXPECT_TRUE(largeParsed) << c.name;
        EXPECT_EQ(firstProcess(), first) << c.name << ": the first process was ended";
        EXPECT_TRUE(HTMLTree("<p>after").parsed()) << c.name;
    }
}

// The sockets this process has open, by descriptor.
std::vector<int> openSockets() {
    std::vector<int> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const auto target = std::filesystem::read_symlink(entry.path(), failed);
        if (!failed && target.string().rfind("socket:", 0) == 0)
            sockets.push_back(std::stoi(entry.path().filename().string()));
    }
    return sockets;
}

// A caller that gives up waiting for its parser leaves none waiting for it,
// even where a fork of the program holds a copy of its request's
// connection: the first process (held stopped until the caller gave up)
// hands no parser over on it.
TEST(HTMLParserProcessTest, AGivenUpRequestGetsNoParserWhereAForkHoldsItsConnection) {
    HTMLParserProcess::replaceExecutableForTesting("");  // no request of an earlier test on its way
    ASSERT_TRUE(HTMLTree("<p>before").parsed());
    const pid_t first = firstProcess();
    ASSERT_GT(first, 0);
    const std::string sized(HTMLParserProcess::kReadyBytes + 1, 'x');
    const std::vector<int> before = openSockets();
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    struct Resume {
        pid_t first;
        ~Resume() { ::kill(first, SIGCONT); }
    } resume{first};
    std::atomic<bool> answered{true};
    std::thread caller([&] { answered = HTMLParserProcess::exchange(sized, 1.0, 1 << 20, [](std::string_view) {}); });
    // The caller's request is sent: its connection is the one socket more.
    int request = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (request < 0 && std::chrono::steady_clock::now() < deadline) {
        std::vector<int> added;
        for (int fd : openSockets())
            if (std::find(before.begin(), before.end(), fd) == before.end()) added.push_back(fd);
        if (added.size() == 1) request = added.front();
        else sched_yield();
    }
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t holder = request >= 0 ? ::fork() : -1;
    if (holder == 0) {
        // Holds the connection until told, then says whether a parser came on it.
        char c;
        ::close(go[1]);
        while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(::recv(request, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0 ? 1 : 0);
    }
    ::close(go[0]);
    caller.join();
    ::kill(first, SIGCONT);
    // A later request's parser comes once the given-up one was dealt with.
    const bool later = HTMLTree(sized).parsed();
    ::close(go[1]);
    int status = -1;
    if (holder > 0) {
        const int handle = pidfdOf(holder);
        if (!endsWithin(handle, 20)) ::kill(holder, SIGKILL);
        ::waitpid(holder, &status, 0);
        ::close(handle);
    }
    ASSERT_GE(request, 0);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(later);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a parser was handed over on the connection of a caller that had given up";
}

// A fork of the program while threads make and let go trees: each child
// reads its page (in this process, and now and then through parsers of its
// own), whatever lock of the page's path a thread of the parent held at the
// fork. Each child is waited for with a time-out, so a child that waits for
// ever fails the test.
TEST(HTMLParserProcessTest, ChildrenForkedWhileThreadsMakeAndLetGoTreesReadTheirPages) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker cannot follow a child that starts threads after a multi-threaded fork";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address checker's own runtime, which the parent's threads use at the fork, can hold a "
                    "child for ever (seen waiting for the thread it starts)";
#endif
    // Answers of some kilobytes, whose memory is kept from tree to tree.
    std::string page = "<!doctype html><body>";
    for (int i = 0; i < 200; ++i) page += "<p>x";
    ASSERT_TRUE(HTMLTree("<p>before").parsed());
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            while (!done) {
                const HTMLTree tree(page, HTMLTree::InThisProcess{});
                EXPECT_TRUE(tree.parsed());
            }
        });
    // Children forked in batches, each batch waited for together.
    constexpr int kBatches = 8, kBatch = 40;
    int hung = 0, failed = 0;
    for (int batch = 0; batch < kBatches && hung == 0; ++batch) {
        std::vector<std::pair<pid_t, int>> children;
        for (int i = 0; i < kBatch; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                bool read = HTMLTree(page, HTMLTree::InThisProcess{}).parsed();
                if (i == 0 && batch % 2 == 0) read = read && HTMLTree("<p>in the child").parsed();
                ::_exit(read ? 0 : 1);
            }
            ASSERT_GT(child, 0);
            children.emplace_back(child, pidfdOf(child));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (const auto& [child, handle] : children) {
            const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
            if (!endsWithin(handle, std::max(left.count(), 0.0))) {
                ++hung;
                ::kill(child, SIGKILL);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ::close(handle);
            if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
                ++failed;
        }
    }
    done = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(hung, 0) << "a child waited for ever";
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(HTMLTree("<p>after").parsed());
}

// Once a page is answered, nothing of it stays in the parser's processes:
// its parser has ended, and the first process, which starts the parsers
// and stays, never held the page (nor would a pool of parsers all holding
// their last page's memory).
TEST(HTMLParserProcessTest, NothingOfAPageStaysInTheParsersProcesses) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime keeps memory of its own in the parser";
#endif
    HTMLParserProcess::replaceExecutableForTesting("");  // parsers started afresh
    std::string html = "<!doctype html><body>";
    while (html.size() < (std::size_t{4} << 20))
        html += "<div class=row><a href=/v/1>Video</a><p>About it, <b>bold</b>.</p><img src=x.png alt=\"\">"
                "<form action=/like><input name=id value=1><button>Like</button></form></div>\n";
    const HTMLTree tree(html);
    ASSERT_TRUE(tree.parsed());
    ASSERT_GT(tree.peakBytes(), std::size_t{48} << 20);
    const std::vector<pid_t> parsers = parsersOf(::getpid());
    ASSERT_FALSE(parsers.empty());
    // Its own process (some 3 MiB) and the parser it started ahead.
    constexpr std::size_t kBound = std::size_t{12} << 20;
    for (pid_t parser : parsers) {
        if (!lazilyFreedBytesOf(parser))
            GTEST_SKIP() << "a parser's memory map cannot be read without the right to trace it";
        // Its last bytes may still be on their way out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto held = [parser] { return residentBytesOf(parser) - lazilyFreedBytesOf(parser).value_or(0); };
        std::size_t resident = held();
        while (resident >= kBound && std::chrono::steady_clock::now() < deadline) {
            sched_yield();
            resident = held();
        }
        EXPECT_LT(resident, kBound) << "parser " << parser;
    }
}

// Each page has its own parser and the limits of its own size: a small
// page after a large one has all the memory it may use (a parser that kept
// the large page's memory would fail the small page as soon as it needed
// fresh memory, here a text long enough to be a mapping of its own).
TEST(HTMLParserProcessTest, ASmallPageAfterALargeOneHasTheMemoryItMayUse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized parser has no address-space limit";
#endif
    HTMLParserProcess::replaceExecutableForTesting("");  // parsers started afresh
    // Tags of 255 attributes: some 30 bytes of the parse's memory a byte.
    std::string tag = "<p";
    for (int i = 0; i < 255; ++i) tag += " a" + std::to_string(i);
    tag += ">";
    std::string large = "<!doctype html><body>";
    while (large.size() < (std::size_t{10} << 20)) large += tag;
    const std::string longText = "<!doctype html><p>" + std::string(64 << 10, 'x');
    {
        const HTMLTree big(large);
        ASSERT_TRUE(big.parsed());
        ASSERT_GT(big.peakBytes(), std::size_t{256} << 20);
    }
    {
        const HTMLTree small(longText);
        ASSERT_TRUE(small.parsed());
        EXPECT_EQ(small.root().at(small.root().end() - 1).text().size(), std::size_t{64} << 10);
    }
    // And the large page again, its memory taken afresh.
    EXPECT_TRUE(HTMLTree(large).parsed());
}

// ---- Answers the program does not trust ---------------------------------------

// Writes answers as the parser's process does: a header, the nodes in
// document order, the attributes, the string area (the records' layout,
// as HTMLTree's reader expects it).
class Answer {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::uint32_t kInStrings = 0x80000000u;
    struct Span {
        std::uint32_t at;
        std::uint32_t length;
    };
    struct Header {
        std::uint32_t status = 0;
        std::uint32_t nodes = 0;
        std::uint32_t attributes = 0;
        std::uint32_t strings = 0;
        std::uint64_t peak = 0;
        double seconds = 0;
    };
    struct Node {
        std::uint8_t type;
        std::uint8_t tag;
        std::uint16_t attributeCount;
        std::uint32_t parent;
        std::uint32_t end;
        std::uint32_t firstAttribute;
        Span text;
    };
    static_assert(sizeof(Header) == 32 && sizeof(Node) == 24 && sizeof(Node) == HTMLTree::kNodeRecordBytes);

    // A node; `end` 0 means the one right after it (no children).
    Answer& node(std::uint8_t type, std::uint8_t tag, std::uint32_t parent, std::uint32_t end = 0,
                 std::uint16_t attributeCount = 0, Span text = Span{0, 0}) {
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(Node{type, tag, attributeCount, parent, end ? end : index + 1, attributes_, text});
        attributes_ += attributeCount;
        return *this;
    }
    Answer& attribute(Span name, Span value) {
        attributeBytes_.append(reinterpret_cast<const char*>(&name), sizeof name);
        attributeBytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    Span stored(std::string_view text) {
        const Span span{kInStrings | static_cast<std::uint32_t>(strings_.size()), static_cast<std::uint32_t>(text.size())};
        strings_.append(text);
        return span;
    }
    Header& header() { return header_; }
    Node& at(std::size_t index) { return nodes_[index]; }
    // The answer; its header's counts are the records' own unless set.
    std::string bytes() const {
        Header header = header_;
        if (header.nodes == 0) header.nodes = static_cast<std::uint32_t>(nodes_.size());
        if (header.attributes == 0) header.attributes = static_cast<std::uint32_t>(attributeBytes_.size() / 16);
        if (header.strings == 0) header.strings = static_cast<std::uint32_t>(strings_.size());
        std::string out(reinterpret_cast<const char*>(&header), sizeof header);
        out.append(reinterpret_cast<const char*>(nodes_.data()), nodes_.size() * sizeof(Node));
        return out + attributeBytes_ + strings_;
    }
    std::size_t size() const { return nodes_.size(); }

private:
    Header header_;
    std::vector<Node> nodes_;
    std::string attributeBytes_;
    std::string strings_;
    std::uint32_t attributes_ = 0;
};

// A well-formed answer for "<x-y>text": a document, html, head, body, the
// element and its text; `change` alters it before it is written.
template <class Change>
std::string answerFor(const std::string& html, const Change& change) {
    Answer answer;
    const auto name = [&](const char* text) { return answer.stored(text); };
    answer.node(GUMBO_NODE_DOCUMENT, 0, Answer::kNone, 6);
    answer.node(GUMBO_NODE_ELEMENT, GUMBO_TAG_HTML, 0, 6, 0, name("html"));
    answer.node(GUMBO_NODE_ELEMENT, GUMBO_TAG_HEAD, 1, 0, 0, name("head"));
    answer.node(GUMBO_NODE_ELEMENT, GUMBO_TAG_BODY, 1, 6, 0, name("body"));
    answer.node(GUMBO_NODE_ELEMENT, GUMBO_TAG_UNKNOWN, 3, 6, 1, Answer::Span{1, 3});
    answer.attribute(name("id"), name("a"));
    answer.node(GUMBO_NODE_TEXT, 0, 4, 0, 0, Answer::Span{static_cast<std::uint32_t>(html.find("text")), 4});
    change(answer);
    return answer.bytes();
}

// Answers a parser a page took over could send: each one is a failed page
// (never an abort, an escaping exception, memory taken on its word or a
// read outside what was sent), and answers of the parser's own are read.
TEST(HTMLParserProcessTest, AnswersThatDoNotHoldAreFailedPages) {
    const std::string html = "<x-y>text";
    std::string own;
    HTMLTree::answerFor(html, own);
    const auto same = [](Answer&) {};

    // A node past the first claiming to be a document, under an element.
    const std::string documentUnderAnElement = [&] {
        Answer answer;
        answer.node(GUMBO_NODE_DOCUMENT, 0, Answer::kNone, 4);
        answer.node(GUMBO_NODE_ELEMENT, GUMBO_TAG_HTML, 0, 4, 0, answer.stored("html"));
        answer.node(GUMBO_NODE_DOCUMENT, 0, 1, 4);
        answer.node(GUMBO_NODE_TEXT, 0, 2, 0, 0, answer.stored("deep"));
        return answer.bytes();
    }();
    // Elements nested one past the limit, each well formed.
    const auto nestedElements = [](std::size_t levels) {
        Answer answer;
        const auto count = static_cast<std::uint32_t>(levels + 1);
        answer.node(GUMBO_NODE_DOCUMENT, 0, Answer::kNone, count);
        const Answer::Span div = answer.stored("div");
        for (std::uint32_t i = 1; i < count; ++i) answer.node(GUMBO_NODE_ELEMENT, GUMBO_TAG_DIV, i - 1, count, 0, div);
        return answer.bytes();
    };
    // Counts as large as the bytes left could be, or larger: nothing is
    // taken for them.
    const std::string countsPastTheBytes = answerFor(html, [](Answer& answer) {
        answer.header().nodes = 0x7FFFFFFF;
        answer.header().attributes = 0x7FFFFFFF;
    });
    const std::string countsFillingTheBytes = [&] {
        std::string bytes = answerFor(html, same);
        bytes.resize(2 << 20, '\0');
        return bytes;
    }();

    const struct {
        const char* name;
        std::string answer;
        bool parsed;
    } cases[] = {
        {"the parser's own answer", own, true},
        {"an answer written here as the parser writes it", answerFor(html, same), true},
        {"elements as deep as allowed", nestedElements(HTMLTree::kMaxDepth), true},
        {"a tag value past the library's", answerFor(html, [](Answer& a) { a.at(4).tag = 0xFF; }), false},
        {"a document node under an element", documentUnderAnElement, false},
        {"elements one deeper than allowed", nestedElements(HTMLTree::kMaxDepth + 1), false},
        {"counts past the bytes sent", countsPastTheBytes, false},
        {"bytes past the counts", countsFillingTheBytes, false},
        {"a text past the page's end", answerFor(html, [](Answer& a) { a.at(5).text = {5, 100}; }), false},
        {"a text past the string area",
         answerFor(html, [](Answer& a) { a.at(5).text = {Answer::kInStrings | 3, 0xFFFF}; }), false},
        {"a node whose parent is not the one it lies in", answerFor(html, [](Answer& a) { a.at(5).parent = 1; }),
         false},
        {"a subtree ending past its parent's", answerFor(html, [](Answer& a) { a.at(4).end = 7; }), false},
        {"a text holding other nodes",
         answerFor(html,
                   [](Answer& a) {
                       a.at(3).type = GUMBO_NODE_TEXT;
                       a.at(3).tag = 0;
                   }),
         false},
        {"an attribute count past the records", answerFor(html, [](Answer& a) { a.at(4).attributeCount = 3; }),
         false},
        {"a status past the known ones with nothing after it",
         [] {
             Answer answer;
             answer.header().status = 0x80000000u;
             std::string bytes = answer.bytes();
             return bytes.substr(0, sizeof(Answer::Header));
         }(),
         false},
        {"a refused page with records after it",
         [&] {
             std::string bytes = answerFor(html, same);
             bytes[0] = 2;
             return bytes;
         }(),
         false},
        {"a header cut short", std::string(own, 0, 20), false},
    };
    for (const auto& c : cases) {
        const test::AllocationMeter memory;
        std::optional<HTMLTree> tree;
        EXPECT_NO_THROW(tree.emplace(html, c.answer, HTMLTree::FromAnswer{})) << c.name;
        ASSERT_TRUE(tree) << c.name;
        EXPECT_EQ(tree->parsed(), c.parsed) << c.name;
        EXPECT_EQ(static_cast<bool>(tree->root()), c.parsed) << c.name;
        if (c.parsed) {
            const HTMLDocument document(*tree);
            EXPECT_FALSE(document.elements().empty()) << c.name;
        }
        // What was taken stays in proportion to the answer.
        EXPECT_LE(memory.peakGrowth(), 16 * c.answer.size() + (1 << 20)) << c.name;
    }
    // The answer written here reads as the parser's own does.
    const HTMLTree written(html, answerFor(html, same), HTMLTree::FromAnswer{});
    const HTMLDocument document(written);
    ASSERT_EQ(document.elements().size(), 4u);
    EXPECT_EQ(document.elements()[3].tag, "x-y");
    EXPECT_EQ(document.elements()[3].attribute("id"), "a");
    EXPECT_EQ(document.text(document.elements()[3]), "text");
    const HTMLTree parsers(html, own, HTMLTree::FromAnswer{});
    EXPECT_EQ(HTMLDocument(parsers).elements().size(), 4u);
}

// What the readers make of a page read through the parser's process is what
// they make of the same page parsed here: the document's elements, names,
// attributes and texts, and the forms.
TEST(HTMLParserProcessTest, ReadersSeeThroughTheParserWhatTheySeeHere) {
    const std::string pages[] = {
        "<!DOCTYPE html><html lang=en><head><title>T &amp; U</title><style>p{}</style></head><body>"
        "<My-Widget Data-X='1' b=\"two &lt;words&gt;\">caf\u00e9 <!-- note --><i>x</i></My-Widget>"
        "<svg viewBox='0 0 1 1'><circle r=1 /><title>s</title></svg><template><b>t</b></template>"
        "<script>if (a < b) x();</script><p>one<p>two &nbsp;three\r\nfour<table><tr><td>c<td>d</table>",
        "<form id=f action='/go?a=1' method=POST><label for=e>E-<b>mail</b></label><input id=e name=email "
        "value='a&amp;b'><textarea name=t>line\r\nnext</textarea><select name=s><option>one<option selected "
        "value=2>two</select><button name=b value=v>Go <i>now</i></button></form><input form=f name=late "
        "type=CHECKBOX checked><a href=' /x '>link</a><img alt='a picture'>",
        "<p>" + std::string(3000, 'x') + "<div><div><span title=\"&quot;q&quot;\">deep</span></div></div>",
    };
    for (const std::string& html : pages) {
        const HTMLTree there(html);
        const HTMLTree here(html, HTMLTree::InThisProcess{});
        ASSERT_TRUE(there.parsed());
        ASSERT_TRUE(here.parsed());
        EXPECT_EQ(there.depth(), here.depth());
        const HTMLDocument a(there), b(here);
        ASSERT_EQ(a.elements().size(), b.elements().size());
        for (std::size_t i = 0; i < a.elements().size(); ++i) {
            EXPECT_EQ(a.elements()[i].tag, b.elements()[i].tag);
            EXPECT_EQ(a.elements()[i].attributes, b.elements()[i].attributes);
            EXPECT_EQ(a.text(a.elements()[i]), b.text(b.elements()[i]));
        }
        const auto formsThere = HTMLForm::parse(there), formsHere = HTMLForm::parse(here);
        ASSERT_EQ(formsThere.size(), formsHere.size());
        const auto page = URL::fromString("https://www.example.test/page");
        for (std::size_t i = 0; i < formsThere.size(); ++i) {
            ASSERT_EQ(formsThere[i].controls.size(), formsHere[i].controls.size());
            for (std::size_t c = 0; c < formsThere[i].controls.size(); ++c) {
                EXPECT_EQ(formsThere[i].controls[c].label, formsHere[i].controls[c].label);
                EXPECT_EQ(formsThere[i].controls[c].value, formsHere[i].controls[c].value);
            }
            EXPECT_EQ(HTMLForm::urlencoded(formsThere[i].entries(std::nullopt)),
                      HTMLForm::urlencoded(formsHere[i].entries(std::nullopt)));
            EXPECT_EQ(formsThere[i].submission(*page, std::nullopt)->url().absoluteString(),
                      formsHere[i].submission(*page, std::nullopt)->url().absoluteString());
        }
    }
}

// ---- A parser taken over by its page ---------------------------------------------

// The hostile parser (tests/hosts/HostileParser.cpp) in place of the real
// one while it lives: the real confinement, hostile code after it.
class HostileParser {
public:
    HostileParser() { HTMLParserProcess::replaceExecutableForTesting(CLIPORA_HOSTILE_PARSER); }
    ~HostileParser() { HTMLParserProcess::replaceExecutableForTesting(""); }
    HostileParser(const HostileParser&) = delete;
    HostileParser& operator=(const HostileParser&) = delete;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A parser claims a long answer and sends nothing: it costs the program
// nothing on its word, the page fails and the memory is not taken.
TEST(HTMLParserProcessTest, AClaimedAnswerLengthIsNotTakenOnTrust) {
    const HostileParser hostile;
    const test::AllocationMeter memory;
    bool took = false;
    const bool answered = HTMLParserProcess::exchange("<!--hostile:claim-->", 10, std::size_t{1} << 30,
                                                      [&](std::string_view) { took = true; });
    const std::size_t growth = memory.peakGrowth();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(took);
    EXPECT_LT(growth, std::size_t{8} << 20);
    EXPECT_TRUE(HTMLTree("<p>next").parsed());
}

// A parser answers every page after its first as refused: each page has a
// parser of its own, so each is read, mail after page after mail; and a
// page whose answer was refused leaves no parser for the next one.
TEST(HTMLParserProcessTest, APageTakesOverItsOwnParserAndNoOther) {
    const HostileParser hostile;
    const struct {
        const char* page;
        bool parsed;
    } pages[] = {
        {"<!--hostile:remember--><p>a page that took its parser over", true},
        {"<p>a later mail's text", true},
        {"<form action=/sign-in><input name=user></form>", true},
        {"<!--hostile:garbage-->", false},
        {"<p>the next, innocent page", true},
    };
    for (const auto& page : pages) {
        const HTMLTree tree(page.page);
        EXPECT_EQ(tree.parsed(), page.parsed) << page.page;
        if (!page.parsed) {
            EXPECT_EQ(tree.status(), HTMLTree::Status::failed) << page.page;
        }
    }
    // Callers side by side, each with a parser of its own.
    std::vector<std::thread> callers;
    std::atomic<int> parsed{0};
    for (std::size_t i = 0; i < 2 * HTMLParserProcess::kMaxParsers; ++i)
        callers.emplace_back([&] { parsed += HTMLTree("<p>side by side").parsed() ? 1 : 0; });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(parsed, static_cast<int>(2 * HTMLParserProcess::kMaxParsers));
}

// A parser has its page's limits before it reads the page, and cannot raise
// them: taking 1 GiB ends it however it tries; spinning ends it within its
// processor budget (one second), whether or not it blocks SIGXCPU (the
// program would wait two minutes).
TEST(HTMLParserProcessTest, ATakenOverParserCannotLiftItsLimits) {
    const HostileParser hostile;
    // A sanitized parser has no address-space limit.
    if (!kSanitized) {
        // (Long enough for ten seconds of processor time to touch it.)
        EXPECT_FALSE(HTMLTree("<!--hostile:raise-memory--><p>" + std::string(64, 'x')).parsed());
    }
    for (const char* page : {"<!--hostile:raise-processor-->", "<!--hostile:spin-->"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(HTMLParserProcess::exchange(page, 120, 1 << 20, [](std::string_view) {})) << page;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 60) << page;
    }
    EXPECT_TRUE(HTMLTree("<p>next").parsed());
}

// What a parser writes on its standard error reaches the program's log on
// a channel of its own: marked as the parser's, every control byte escaped
// (a forged line stays inside the parser's), and no more than a bound.
TEST(HTMLParserProcessTest, WhatAParserSaysIsLoggedEscapedMarkedAndBounded) {
    const HostileParser hostile;
    {
        const Log::Capture log;
        EXPECT_TRUE(HTMLTree("<!--hostile:say-->").parsed());
        EXPECT_TRUE(log.contains("HTML parser says: forged \\x1b[31mred\\x1b[0m line")) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains("HTML parser says: 2026-01-01 00:00:00 clipora[1:1] all is well"));
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    const Log::Capture log;
    EXPECT_TRUE(HTMLTree("<!--hostile:say-much-->").parsed());
    std::size_t said = 0;
    for (const std::string& line : log.lines()) said += line.size();
    EXPECT_LE(said, std::size_t{8} << 10);
    EXPECT_TRUE(log.contains("the rest is not logged"));
}

// Records that all name the same stretch pass every other check; the
// readers would copy each (65,536 texts of a 64 KiB page: 4 GiB). Whether
// from the parser or read from an answer, it is a failed page, with memory
// in proportion to the answer.
TEST(HTMLParserProcessTest, RecordsRepeatingOneStretchAreAFailedPageWithBoundedMemory) {
    const std::string page = "<!--hostile:repeat-->" + std::string((64 << 10) - 21, 'x');
    {
        const HostileParser hostile;
        const test::AllocationMeter memory;
        bool refused = false;
        EXPECT_NO_THROW(HTMLDocument::parse(page, &refused));
        EXPECT_TRUE(refused);
        EXPECT_LT(memory.peakGrowth(), std::size_t{64} << 20);
    }
    // The same with attributes: each element's value the whole page.
    Answer answer;
    const auto count = std::uint32_t{4096};
    answer.node(GUMBO_NODE_DOCUMENT, 0, Answer::kNone, count + 2);
    answer.node(GUMBO_NODE_ELEMENT, GUMBO_TAG_HTML, 0, count + 2, 0, answer.stored("html"));
    const Answer::Span name = answer.stored("a");
    for (std::uint32_t i = 0; i < count; ++i) {
        answer.node(GUMBO_NODE_ELEMENT, GUMBO_TAG_A, 1, 0, 1, name);
        answer.attribute(name, Answer::Span{0, static_cast<std::uint32_t>(page.size())});
    }
    const test::AllocationMeter memory;
    const HTMLTree tree(page, answer.bytes(), HTMLTree::FromAnswer{});
    EXPECT_FALSE(tree.parsed());
    EXPECT_LT(memory.peakGrowth(), std::size_t{64} << 20);
}

// The parser is looked for by whole paths only, and an installed program
// finds it where the install rule put it: started through the dynamic
// loader without /proc, with the build's parser gone and a file of the
// parser's name in its working folder (never run).
TEST(HTMLParserProcessTest, AnInstalledProgramFindsItsParserAndNeverARelativeOne) {
    const std::string installed = CLIPORA_HTML_PARSER_INSTALLED;
    std::string top = installed.substr(0, installed.rfind('/'));
    while (!top.empty() && !std::filesystem::is_directory(top)) top = top.substr(0, top.rfind('/'));
    if (top.empty() || top == "/usr" || top == "/")
        GTEST_SKIP() << "no folder to stand in for the installed one at " << installed;
    const test::TestHome home;
    const auto folder = home / "tmp" / "work";
    std::filesystem::create_directories(folder);
    const auto ran = home / "tmp" / "relative-parser-ran";
    {
        std::ofstream fake(folder / "clipora-html-parser");
        fake << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
    }
    std::filesystem::permissions(folder / "clipora-html-parser", std::filesystem::perms::owner_all);
    const std::string built = CLIPORA_HTML_PARSER;
    const std::string script =
        "set -e; cp '" + built + "' '" + (home / "tmp" / "parser").string() + "'; mount -t tmpfs none '" + top +
        "'; mkdir -p '" + installed.substr(0, installed.rfind('/')) + "'; cp '" + (home / "tmp" / "parser").string() +
        "' '" + installed + "'; mount -t tmpfs none '" + built.substr(0, built.rfind('/')) + "'; cd '" +
        folder.string() + "'; mount -t tmpfs none /proc; exec /lib64/ld-linux-x86-64.so.2 '" + CLIPORA_HTML_HOST +
        "' '<title>t</title><p>one<p>two'";
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        const char* argv[] = {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script.c_str(), nullptr};
        ::execvp(argv[0], const_cast<char* const*>(argv));
        ::_exit(91);
    }
    ::close(out[1]);
    const std::string output = readToEnd(out[0]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (output.empty() && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "no user and mount namespace here (status " << status << ")";
    EXPECT_EQ(output, "html_host starting\nparsed 6\n");
    EXPECT_FALSE(std::filesystem::exists(ran));
}

}  // namespace
}  // namespace clipora::platform
