// Runs the device program against the stand-in of the social network, the
// way a person would from a terminal, and checks what it showed and left
// behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/StandinRules.h"
#include "tools/standin/StandinServer.h"

namespace {

namespace fs = std::filesystem;
using clipora::standin::StandinHost;
using clipora::standin::StandinKnob;
using clipora::standin::StandinRules;
using clipora::standin::StandinServer;

// What the program is told of the stand-in: its TLS port, its plain-HTTP
// port (which redirects to https) and the CA to trust, as scripts/run
// passes them.
std::vector<std::string> standinArguments(const StandinServer& server) {
    return {"--standin-port", std::to_string(server.port()), "--standin-http-port", std::to_string(server.httpPort()),
            "--ca-file",      server.caFile().string()};
}

// The same for a shell's command line, each quoted.
std::string standinOptions(const StandinServer& server) {
    std::string options;
    for (const auto& argument : standinArguments(server)) options += " '" + argument + "'";
    return options;
}

StandinKnob holdKnob() {
    StandinKnob knob;
    knob.hold = true;
    return knob;
}

StandinKnob statusKnob(int status, int times) {
    StandinKnob knob;
    knob.status = status;
    knob.times = times;
    return knob;
}

// A launch of the program with the home of the test, its output read as it
// comes (for a launch that has to be running while another one starts).
struct RunningLaunch {
    pid_t pid = -1;
    int out = -1;
    std::string output;

    // Reads what comes within `milliseconds`; false when the program has
    // closed its output.
    bool readOnce(int milliseconds) {
        pollfd ready{out, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(out, buffer, sizeof buffer);
        if (n <= 0) return false;
        output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // Reads until the output shows `text` (false when the program ended or
    // 60 s passed first).
    bool readUntil(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !readOnce(100)) return false;
        }
        return true;
    }
    // Reads what comes within `time` (less when the program ends).
    void readFor(std::chrono::milliseconds time) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        for (auto now = deadline - time; now < deadline; now = std::chrono::steady_clock::now())
            if (!readOnce(
                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count())))
                return;
    }
    // Reads its output to the end and waits for it: answers the wait status.
    int finish() {
        readUntil("\n(never shown)");
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out);
        return status;
    }
    // Ends it as a power cut would: kill -9. Answers the wait status.
    int kill() {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out);
        return status;
    }
};

// The environment of the test but the variables in `unset`, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& unset,
                                          const std::vector<std::string>& extra) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        const bool dropped = std::any_of(unset.begin(), unset.end(),
                                         [&](const std::string& name) { return entry.starts_with(name + "="); });
        if (!dropped) environment.push_back(entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// The strings as execve takes them, ending in a null.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& each : strings) pointers.push_back(each.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts `arguments` with the environment of the test but the variables in
// `unset`, plus `extra`; its output (standard output and error) is read as
// it comes, its input is `input` (none: /dev/null). Everything the child
// needs is made before the fork.
RunningLaunch spawn(std::vector<std::string> arguments, const std::vector<std::string>& unset,
                    const std::vector<std::string>& extra, int input = -1) {
    std::vector<std::string> environment = childEnvironment(unset, extra);
    std::vector<char*> envp = pointersTo(environment), argv = pointersTo(arguments);
    RunningLaunch launch;
    int out[2];
    if (::pipe(out) != 0) return launch;
    launch.pid = ::fork();
    if (launch.pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const int nothing = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
        if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
        const rlimit noCore{0, 0};  // SIGQUIT would leave a core file
        ::setrlimit(RLIMIT_CORE, &noCore);
        // As from a terminal: a test started in the background has
        // SIGINT and SIGQUIT ignored (the program keeps what it is given
        // ignored), and the test's threads may have signals blocked.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        ::sigemptyset(&plain.sa_mask);
        for (const int each : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(each, &plain, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    launch.out = out[0];
    return launch;
}

RunningLaunch startLaunch(const fs::path& home, const StandinServer& server, const std::string& script) {
    std::vector<std::string> arguments = {CLIPORA_PROGRAM};
    for (auto& argument : standinArguments(server)) arguments.push_back(std::move(argument));
    arguments.insert(arguments.end(), {"--script", std::string(CLIPORA_E2E_DIR) + "/" + script});
    return spawn(std::move(arguments), {"CLIPORA_PAC_URL", "CLIPORA_HOME"}, {"CLIPORA_HOME=" + home.string()});
}

// clipora on a terminal of its own (a pseudo-terminal of `columns` by
// `rows`, its controlling terminal), as a person runs it: `out` is the
// terminal's far end, read for what it shows and written to for what is
// typed. `extra` is added to its environment.
RunningLaunch startInTerminal(const fs::path& home, const StandinServer& server, unsigned short columns,
                              unsigned short rows, std::vector<std::string> extra = {}) {
    RunningLaunch launch;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return launch;
    const std::string terminalName = ::ptsname(master);
    std::vector<std::string> arguments = {CLIPORA_PROGRAM};
    for (auto& argument : standinArguments(server)) arguments.push_back(std::move(argument));
    extra.push_back("CLIPORA_HOME=" + home.string());
    // The locale is the test's to choose.
    std::vector<std::string> environment =
        childEnvironment({"CLIPORA_PAC_URL", "CLIPORA_HOME", "LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"}, extra);
    std::vector<char*> envp = pointersTo(environment), argv = pointersTo(arguments);
    launch.pid = ::fork();
    if (launch.pid == 0) {
        ::setsid();
        const int terminal = ::open(terminalName.c_str(), O_RDWR);
        if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(120);
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        ::ioctl(terminal, TIOCSWINSZ, &size);
        for (int fd : {0, 1, 2}) ::dup2(terminal, fd);
        ::close(terminal);
        ::close(master);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    launch.out = master;
    return launch;
}

// The last screen a terminal shows: from its title line to the prompt,
// one entry a row.
std::vector<std::string> lastScreen(const std::string& shown) {
    const auto title = shown.rfind("\n== ");
    std::vector<std::string> rows;
    std::istringstream lines(shown.substr(title == std::string::npos ? 0 : title + 1));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

// Makes the locale `name` (e.g. "fr_FR.ISO-8859-1") in `folder` for
// LOCPATH; false where the system cannot.
bool makeLocale(const fs::path& folder, const std::string& source, const std::string& charset,
                const std::string& name) {
    fs::create_directories(folder);
    const std::string command =
        "localedef -i " + source + " -f " + charset + " '" + (folder / name).string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 && fs::exists(folder / name);
}

// scripts/run, as a person starts it, on `home` with its temporary folder
// in `temporary`; it runs the programs the tests were built with (nothing
// is built) and the stand-in program of its own.
// `extra` is added to its environment (CLIPORA_STANDIN_RULES=FILE).
RunningLaunch startLauncher(const fs::path& home, const fs::path& temporary, const std::string& script,
                            std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"CLIPORA_HOME=" + home.string(), "TMPDIR=" + temporary.string(),
                               "CLIPORA_RUN_CLIPORA=" CLIPORA_PROGRAM, "CLIPORA_RUN_STANDIN=" CLIPORA_STANDIN_PROGRAM});
    return spawn({CLIPORA_RUN_SCRIPT, "--script", std::string(CLIPORA_E2E_DIR) + "/" + script},
                 {"CLIPORA_PAC_URL", "CLIPORA_HOME", "TMPDIR", "CLIPORA_STANDIN_RATE", "CLIPORA_STANDIN_DELAY",
                  "CLIPORA_STANDIN_RULES"},
                 extra);
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// The child of `parent` that runs the program `name` (-1: none).
pid_t childNamed(pid_t parent, const std::string& name) {
    for (const pid_t child : childrenOf(parent)) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string named;
        std::getline(comm, named);
        if (named == name) return child;
    }
    return -1;
}

// How many times the process's main thread has given up the processor of
// its own accord (it slept, waiting for something).
long sleepsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// Whether the home's lock is free (no launch holds it).
bool homeLockIsFree(const fs::path& home) {
    const int fd = ::open((home / "clipora.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

class CliporaEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("clipora-e2e-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home);
        options.directory = home / "standin";
        // Where the stand-in program keeps what it issued: in the home.
        options.stateFile = home / "device" / "standin" / "state.json";
        options.overrideResolver = false;  // the program maps the names itself
        options.trustCA = false;
        // Connections kept alive and dropped when idle, as the service does.
        options.idleClose = StandinServer::kServiceIdleClose;
        server = std::make_unique<StandinServer>(options);
        server->start();
    }
    // A new stand-in on the same home, as the next `scripts/run` starts.
    void relaunchStandin() {
        server->releaseHeld();
        server.reset();
        server = std::make_unique<StandinServer>(options);
        server->start();
    }
    void TearDown() override {
        server->stop();
        server.reset();
        fs::remove_all(home);
    }

    // A post whose answer the network loses: `script` runs with `lost` (its
    // drop) applied once to `path`, on the host `role` when given. The
    // script must not wait in vain, and the user is told `told` in the
    // error alert, never `notDone`. Answers the output.
    std::string runWithALostAnswer(const std::string& script, const std::string& path, StandinKnob lost,
                                   const std::string& told, const std::string& notDone,
                                   std::optional<StandinHost> role = std::nullopt) {
        lost.times = 1;
        server->setKnob(path, lost, role);
        return runToldAsLost(script, told, notDone);
    }
    // Runs `script`, whose post's answer is lost (by a knob set, or by the
    // script's own rules): told as above.
    std::string runToldAsLost(const std::string& script, const std::string& told, const std::string& notDone) {
        std::string out = runScript(script);
        EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
        EXPECT_NE(out.find("Alert \"Error\": " + told), std::string::npos) << out;
        EXPECT_EQ(out.find(notDone), std::string::npos) << out;
        return out;
    }

    // Runs `clipora --script` with the home of this test, expecting the exit
    // status; answers its output.
    // `environment` is put before the command ("https_proxy=... "); a proxy
    // script the shell names is never handed on. `standin` names the
    // stand-in's ports and CA (by default those of the one running).
    std::string runScript(const std::string& script, int expectedStatus = 0, const std::string& environment = {},
                          const std::optional<std::string>& standin = std::nullopt) {
        const std::string command = "env -u CLIPORA_PAC_URL " + environment + " CLIPORA_HOME='" +
                                    (home / "device").string() + "' '" CLIPORA_PROGRAM "'" +
                                    standin.value_or(standinOptions(*server)) + " --script '" CLIPORA_E2E_DIR "/" +
                                    script + "' 2>&1";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return output;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), expectedStatus) << output;
        // In a sanitizer build the program's own findings fail the test even
        // where its exit status is the expected failure's.
        EXPECT_EQ(output.find("Sanitizer:"), std::string::npos) << output;
        return output;
    }

    // Runs `clipora --script` as runScript() does, and sends the program
    // `signal` once its output shows `whenShown` (the script's last command
    // waits for what never comes); `first`, when given, runs just before
    // (signal 0: only `first`, the script goes on). Answers the output and
    // the wait status.
    struct Ended {
        std::string output;
        int status = 0;
    };
    Ended runScriptUntilSignal(const std::string& script, const std::string& whenShown, int signal,
                               const std::function<void()>& first = {}) {
        RunningLaunch launch = startLaunch(home / "device", *server, script);
        Ended ended;
        if (launch.pid <= 0) return ended;
        const pid_t child = launch.pid;
        const int out = launch.out;
        bool sent = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        bool killed = false;
        for (;;) {
            if (!killed && std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the program did not end";
                ::kill(child, SIGKILL);
                killed = true;
            }
            pollfd ready{out, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            ended.output.append(buffer, static_cast<std::size_t>(n));
            if (!sent && ended.output.find(whenShown) != std::string::npos) {
                if (first) first();
                if (signal != 0) ::kill(child, signal);
                sent = true;
            }
        }
        ::close(out);
        ::waitpid(child, &ended.status, 0);
        EXPECT_TRUE(sent) << ended.output;
        EXPECT_EQ(ended.output.find("Sanitizer:"), std::string::npos) << ended.output;
        return ended;
    }

    // Runs `script` until it ends; once its output shows `whenShown`, the
    // requests the stand-in holds go on, and `heldThen` says how many it held.
    Ended runScriptReleasingHeldAt(const std::string& script, const std::string& whenShown, std::size_t& heldThen) {
        return runScriptUntilSignal(script, whenShown, 0, [&] {
            heldThen = server->heldCount();
            server->releaseHeld();
        });
    }

    // Each of the five lists showed its newest video, and no wait ran out.
    static void expectEveryListLoaded(const std::string& out) {
        // Dana is no friend of the user: her video is named by nobody.
        EXPECT_EQ(out.find("Dana's party | Me"), std::string::npos) << out;
        for (const char* row : {" 1. Robin cooks | Me", " 1. Dana's party | ", " 1. Blair plays piano | Blair Brook",
                                " 1. Standin Films trailer | Standin Films", " 1. Club meetup | Local Hosts Club"})
            EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
        EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    }

    // The session's token is on no screen: neither its value (as the
    // network was sent it) nor a drawn "access_token=" with anything but the
    // redaction after it; and the dialog's address is cut as echoes are.
    static void expectNoCredentialDrawn(const std::string& out, const std::string& token) {
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(out.find(token), std::string::npos) << out;
        const std::string name = "access_token=";
        for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + 1))
            EXPECT_EQ(out.compare(at + name.size(), 10, "[redacted]"), 0) << out.substr(at, 80);
        for (auto at = out.find("  page: "); at != std::string::npos; at = out.find("  page: ", at + 1)) {
            const std::string line = out.substr(at, out.find('\n', at) - at);
            EXPECT_LT(line.size(), 200u) << line;
        }
    }

    // The rules a script names for the stand-in in its "# standin: RULE"
    // lines, set on the stand-in: the same words a person puts in the file
    // CLIPORA_STANDIN_RULES names for scripts/run.
    void applyScriptRules(const std::string& script) {
        const std::string text = scriptRules(script);
        ASSERT_FALSE(text.empty()) << script << " names no rule";
        std::string problem;
        auto rules = StandinRules::parse(text, &problem);
        ASSERT_TRUE(rules) << script << ": " << problem;
        StandinRules::apply(*server, *rules);
    }

    static std::string scriptRules(const std::string& script) {
        std::ifstream in(std::string(CLIPORA_E2E_DIR) + "/" + script);
        std::string text, line;
        const std::string marker = "# standin: ";
        while (std::getline(in, line))
            if (line.starts_with(marker)) text += line.substr(marker.size()) + "\n";
        return text;
    }
    // The same rules in a file, for CLIPORA_STANDIN_RULES of scripts/run.
    std::string scriptRulesFile(const std::string& script) const {
        const fs::path file = home / (script + ".rules");
        std::ofstream(file) << scriptRules(script);
        return file.string();
    }

    // What the device program's runs wrote to the log file of the home.
    std::string logged() const {
        std::ifstream log(home / "device/Library/Logs/clipora.log");
        return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> filesIn(const fs::path& folder) {
        std::vector<std::string> names;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path home;
    StandinServer::Options options;
    std::unique_ptr<StandinServer> server;
};

TEST_F(CliporaEndToEndTest, SignInWatchDownloadShareQuitAndComeBackSignedIn) {
    // "Alex and Robin hiking" stays on its way; "Alex skates" fails once.
    server->setKnob("/files/videos/400012.mp4", holdKnob());
    server->setKnob("/files/videos/400011.mp4", statusKnob(500, 1));

    const std::string first = runScript("signin-download-share.txt");
    auto shows = [&](const std::string& text) { return first.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("== Browser: web.social.test ==")) << first;
    // The password is shown as the form shows it, in the echo as well.
    EXPECT_TRUE(shows("> type *******\n")) << first;
    EXPECT_TRUE(shows("password: *******  (typing)\n")) << first;
    EXPECT_FALSE(shows("type standin")) << first;
    EXPECT_TRUE(shows("[b 1] Log Out"));
    // Newest first, with the owners' names and pictures.
    const auto blair = first.find(" 1. Blair plays piano | Blair Brook");
    const auto alex = first.find(" 2. Alex skates | Alex Archer");
    EXPECT_NE(blair, std::string::npos) << first;
    EXPECT_NE(alex, std::string::npos);
    EXPECT_TRUE(shows("[picture]"));
    EXPECT_TRUE(shows("== Now playing ==\n  https://graph.social.test/files/videos/400011_hd.mp4"));
    EXPECT_TRUE(shows("<HUD (done)>"));
    EXPECT_TRUE(shows("Alex skates | Failed to download! Try again?"));
    EXPECT_TRUE(shows("Alex and Robin hiking | Cancelled..."));
    EXPECT_FALSE(shows("(timed out")) << first;
    EXPECT_FALSE(shows("(no ")) << first;

    // The wall post went out with the video's page.
    auto posts = server->requestsTo("/method/links.post");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].params.at("url"), "https://web.social.test/video/video.php?v=400021");
    // The two finished downloads are in the album and out of Caches; the
    // list left at the end was archived.
    const fs::path device = home / "device";
    EXPECT_EQ(filesIn(device / "PhotoAlbum").size(), 2u);
    for (const auto& name : filesIn(device / "Library/Caches")) {
        EXPECT_NE(name, "400021.mp4");
        EXPECT_NE(name, "400011.mp4");
    }
    EXPECT_TRUE(fs::exists(device / "Documents/DownloadList"));

    // The next run starts a new stand-in too: the stored token still works,
    // every list loads.
    relaunchStandin();
    const std::string second = runScript("relaunch.txt");
    expectEveryListLoaded(second);
    EXPECT_EQ(second.find("== Browser"), std::string::npos) << second;
}

// A token the network refuses (error 190) signs the application out; signing
// in again loads every list, the one that failed included.
TEST_F(CliporaEndToEndTest, AfterARefusedTokenSigningInAgainLoadsEveryList) {
    runScript("signin.txt");
    // The network forgets every token and browser session.
    server->data().revokeAllTokens();
    server->signOutEveryone();
    const std::string out = runScript("signin-again.txt");
    EXPECT_NE(out.find("Alert \"Error\": Can't retrieve video."), std::string::npos) << out;
    EXPECT_NE(out.find("[b 1] Log In"), std::string::npos) << out;
    expectEveryListLoaded(out.substr(out.find("[b 1] Log In")));
    if (HasFailure()) std::cout << "The program's log:\n" << logged();
}

TEST_F(CliporaEndToEndTest, TheSettingsChooseTheSourceOfTheNextDownload) {
    const std::string out = runScript("settings-downloadhd.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("[b 2] Settings")) << out;
    EXPECT_TRUE(shows("== Settings ==")) << out;
    EXPECT_TRUE(shows("1. Download HD [off]")) << out;
    EXPECT_TRUE(shows("1. Download HD [on]")) << out;
    EXPECT_TRUE(shows("Share on Twitter")) << out;
    EXPECT_TRUE(shows("Movara on Twitter [picture]  >")) << out;
    EXPECT_TRUE(shows("Video Browser | Find and save videos on the web [picture]  >")) << out;
    // The like widget is a row's, not a page of the screen.
    EXPECT_TRUE(shows("5.  [web widget]")) << out;
    EXPECT_FALSE(shows("page: about:blank")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    EXPECT_FALSE(shows("(no ")) << out;
    EXPECT_FALSE(shows("(the settings")) << out;
    if (std::getenv("CLIPORA_E2E_SHOW")) std::cout << out;

    // On: the HD source; off again: the standard one.
    EXPECT_EQ(server->requestsTo("/files/videos/400021_hd.mp4").size(), 1u) << out;
    EXPECT_TRUE(server->requestsTo("/files/videos/400021.mp4").empty());
    EXPECT_EQ(server->requestsTo("/files/videos/400011.mp4").size(), 1u);
    EXPECT_TRUE(server->requestsTo("/files/videos/400011_hd.mp4").empty());
    EXPECT_EQ(filesIn(home / "device/PhotoAlbum").size(), 2u);
}

TEST_F(CliporaEndToEndTest, TheBrowserReachesAVideoWhoseDownloadIsListedAndGoesToTheAlbum) {
    const std::string out = runScript("browser.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("page: https://www.social.test/home.php?sk=video")) << out;
    EXPECT_TRUE(shows("page: https://www.social.test/video/video.php?v=")) << out;
    EXPECT_TRUE(shows("-- Downloaded Videos --")) << out;
    EXPECT_TRUE(shows("Posted by: ")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    EXPECT_FALSE(shows("(no ")) << out;
    EXPECT_FALSE(shows("opens a new window")) << out;
    const fs::path documents = home / "device" / "Documents";
    bool video = false;
    for (const auto& name : filesIn(documents)) video = video || name.ends_with(".mp4");
    EXPECT_TRUE(video) << out;
    // The album button of the saved video copied it into the photo album.
    EXPECT_EQ(filesIn(home / "device/PhotoAlbum").size(), 1u) << out;
}

// The browser's saved videos are kept at every later launch, also after the
// preferences file was damaged.
TEST_F(CliporaEndToEndTest, TheBrowsersSavedVideosOutliveRelaunchesAndDamagedPreferences) {
    const std::string first = runScript("browser-keep.txt");
    EXPECT_EQ(first.find("(timed out"), std::string::npos) << first;
    EXPECT_EQ(first.find("(no "), std::string::npos) << first;
    auto expectKept = [](const std::string& out) {
        // The bookmark is row 1 and the download row 2 of the saved videos.
        EXPECT_NE(out.find("-- Bookmarked Videos --\n 1. "), std::string::npos) << out;
        EXPECT_NE(out.find("-- Downloaded Videos --\n 2. "), std::string::npos) << out;
        EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    };
    relaunchStandin();
    expectKept(runScript("browser-relaunch.txt"));

    const fs::path device = home / "device";
    fs::resize_file(device / "Library/Preferences/Clipora.plist", 100);
    relaunchStandin();
    expectKept(runScript("browser-relaunch.txt"));
    for (const auto& name : filesIn(device / "Documents")) EXPECT_EQ(name.find(".unreadable-"), std::string::npos);
}

// A bookmark is written when it is made: a program killed right after
// (kill -9, no termination at all) keeps it for the next launch.
TEST_F(CliporaEndToEndTest, ABookmarkOutlivesAProgramThatIsKilled) {
    const Ended killed = runScriptUntilSignal("browser-signal.txt", "> wait (the runner ends", SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(killed.status)) << killed.output;
    EXPECT_EQ(WTERMSIG(killed.status), SIGKILL);
    EXPECT_NE(killed.output.find("-- Bookmarked Videos --\n 1. "), std::string::npos) << killed.output;
    relaunchStandin();
    const std::string out = runScript("browser-bookmark-relaunch.txt");
    EXPECT_NE(out.find("-- Bookmarked Videos --\n 1. "), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program as quit does: the
// application terminates (the root menu's list and the browser's store are
// written, and the log says which signal it was), then the program ends by
// the signal.
TEST_F(CliporaEndToEndTest, EachOfTheFourSignalsTerminatesTheApplication) {
    const fs::path documents = home / "device" / "Documents";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const std::string name = signal == SIGINT    ? "SIGINT"
                                 : signal == SIGTERM ? "SIGTERM"
                                 : signal == SIGHUP  ? "SIGHUP"
                                                     : "SIGQUIT";
        SCOPED_TRACE(name);
        fs::remove(documents / "DownloadList");
        fs::remove(documents / "SiteList");
        const Ended ended = runScriptUntilSignal("signal-terminates.txt", "> wait (the runner ends", signal);
        ASSERT_TRUE(WIFSIGNALED(ended.status)) << ended.output;
        EXPECT_EQ(WTERMSIG(ended.status), signal) << ended.output;
        // Both are written only at termination in this run.
        EXPECT_TRUE(fs::exists(documents / "DownloadList")) << ended.output;
        EXPECT_TRUE(fs::exists(documents / "SiteList")) << ended.output;
        EXPECT_NE(logged().find("clipora: " + name + ": the application terminates"), std::string::npos) << logged();
    }
}

// "Download Video" again: a failed row starts again, a running one is not
// doubled and the user is told so.
TEST_F(CliporaEndToEndTest, DownloadingAVideoAgainRestartsItsFailedRowOrSaysItIsOnItsWay) {
    server->setKnob("/files/videos/400011.mp4", statusKnob(500, 1));
    server->setKnob("/files/videos/400021.mp4", holdKnob());
    const std::string out = runScript("download-again.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("Alert \"Notice\": This video is already downloading.")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    EXPECT_FALSE(shows("(no ")) << out;
    EXPECT_EQ(server->requestsTo("/files/videos/400011.mp4").size(), 2u);
    EXPECT_EQ(server->requestsTo("/files/videos/400021.mp4").size(), 1u);
    EXPECT_EQ(filesIn(home / "device/PhotoAlbum").size(), 1u);
}

// The download list says "Downloading..." and that downloads go on after an
// exit only while one downloads: not over a failed or a cancelled row.
TEST_F(CliporaEndToEndTest, TheDownloadListSaysDownloadingOnlyWhileOneDownloads) {
    runScript("signin.txt");
    server->setKnob("/files/videos/400011.mp4", statusKnob(500, -1));
    server->setKnob("/files/videos/400021.mp4", holdKnob());
    const std::string out = runScript("download-header.txt");
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    const auto cancelled = out.rfind("> wait Blair plays piano | Cancelled...");
    ASSERT_NE(cancelled, std::string::npos) << out;
    EXPECT_NE(out.find("-- Download - Videos will be save to Photo Album when done. --", cancelled), std::string::npos)
        << out.substr(cancelled);
}

// A person at terminals of their own: one in another character set, where
// the letters typed arrive and the screen says what the terminal lacks; and
// one of 30 columns by 8 rows, where the title, a row and the buttons stay
// in view, and a video's sheet keeps its title and first button.
TEST_F(CliporaEndToEndTest, SmallTerminalsAndAnotherCharacterSet) {
    runScript("signin.txt");
    const fs::path device = home / "device";
    auto type = [](RunningLaunch& launch, const std::string& text) {
        ASSERT_EQ(::write(launch.out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    // Where the system can make the locale, the terminal is ISO-8859-1.
    const bool latin1 = makeLocale(home / "locales", "fr_FR", "ISO-8859-1", "fr_FR.ISO-8859-1");
    if (latin1) {
        RunningLaunch launch = startInTerminal(device, *server, 80, 24,
                                               {"LOCPATH=" + (home / "locales").string(), "LANG=fr_FR.ISO-8859-1"});
        ASSERT_GT(launch.pid, 0);
        ASSERT_TRUE(launch.readUntil("> ")) << launch.output;
        EXPECT_NE(launch.output.find("This terminal's locale uses ISO-8859-1, not UTF-8"), std::string::npos)
            << launch.output;
        const std::size_t before = launch.output.size();
        type(launch, "Zo\xebl caf\xe9\r");
        ASSERT_TRUE(launch.readUntil("(unknown command: Zo\xebl caf\xe9;")) << launch.output.substr(before);
        type(launch, "quit\r");
        EXPECT_EQ(launch.finish(), 0) << launch.output;
        // Nothing of UTF-8 reached the terminal.
        EXPECT_EQ(launch.output.find("\xc3"), std::string::npos) << launch.output;
    }

    RunningLaunch launch = startInTerminal(device, *server, 30, 8);
    ASSERT_GT(launch.pid, 0);
    ASSERT_TRUE(launch.readUntil("> ")) << launch.output;
    auto fits = [&](const std::string& title) {
        const auto rows = lastScreen(launch.output);
        EXPECT_LE(rows.size(), 7u) << launch.output;
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front(), title) << launch.output;
        for (const auto& row : rows) EXPECT_LE(row.size(), 30u) << row;
    };
    fits("== Movara ==");
    // A row a screen: the friends' list is two screens down.
    std::size_t before = launch.output.size();
    type(launch, "down 2\r");
    ASSERT_TRUE(launch.readUntil(" 3. My Friends Videos")) << launch.output.substr(before);
    before = launch.output.size();
    type(launch, "3\r");
    ASSERT_TRUE(launch.readUntil("[picture]")) << launch.output.substr(before);
    before = launch.output.size();
    type(launch, "1\r");
    ASSERT_TRUE(launch.readUntil("Download Video")) << launch.output.substr(before);
    ASSERT_TRUE(launch.readUntil("do not fit)")) << launch.output.substr(before);
    // The screen ends with its prompt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!launch.output.ends_with("> ") && std::chrono::steady_clock::now() < deadline && launch.readOnce(100)) {
    }
    fits("== My Friends Videos ==");
    const auto rows = lastScreen(launch.output);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[1].rfind("Sheet \"What do you", 0), 0u) << launch.output.substr(before);
    EXPECT_NE(launch.output.find("[b 1] Download Video", before), std::string::npos) << launch.output.substr(before);
    type(launch, "b 7\r");
    type(launch, "quit\r");
    EXPECT_EQ(launch.finish(), 0) << launch.output;
}

TEST_F(CliporaEndToEndTest, AVideoIsTweetedThroughTheSystemsTweetSheet) {
    const std::string out = runScript("tweet.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("== Tweet ==\n  Check out this cool video!\n  link: https://web.social.test/video/video.php?v="))
        << out;
    EXPECT_TRUE(shows("[b 1] Send [b 2] Cancel")) << out;
    EXPECT_TRUE(shows("<Share \u2713 Sent>")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    EXPECT_FALSE(shows("(no ")) << out;
}

// Over a slow link a download's row shows its progress moving, then its
// outcome: gone to the album when it arrived whole, failed when cut off.
TEST_F(CliporaEndToEndTest, ASlowDownloadShowsItsProgressAndThenItsOutcome) {
    // A 6 KB video in pieces of 1 KB, 0.4 s apart: the screen holds still
    // between pieces long enough for the script to show it.
    StandinKnob slow;
    slow.tricklePiece = 1024;
    slow.trickleInterval = std::chrono::milliseconds(400);
    server->setKnob("/files/videos/400021.mp4", slow);
    StandinKnob cut = slow;
    cut.truncateAfter = 3000;
    server->setKnob("/files/videos/400011.mp4", cut);

    const std::string out = runScript("slow-download.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    // A percentage strictly between the start and the end was on screen.
    bool moved = false;
    const std::string line = "download Blair plays piano: ";
    for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
        const int shown = std::atoi(out.c_str() + at + line.size());
        moved = moved || (shown > 0 && shown < 100);
    }
    EXPECT_TRUE(moved) << out;
    EXPECT_TRUE(shows("Alex skates | Failed to download! Try again?")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    EXPECT_FALSE(shows("(no ")) << out;
    // The whole one is in the album, and nothing of either is left in Caches.
    EXPECT_EQ(filesIn(home / "device/PhotoAlbum").size(), 1u);
    for (const auto& name : filesIn(home / "device/Library/Caches")) {
        EXPECT_EQ(name.find("400021.mp4"), std::string::npos) << name;
        EXPECT_EQ(name.find("400011.mp4"), std::string::npos) << name;
    }
}

// On a home where nothing can be written, as at a terminal: each file that
// was not saved is told under the screen of each command that failed to
// save it, the log's absence once, and no log line is printed into the
// screens.
TEST_F(CliporaEndToEndTest, AHomeWhereNothingCanBeSavedSaysSoOnceAndKeepsLogLinesOffTheTerminal) {
    fs::create_directories(home / "device");
    std::ofstream(home / "device" / "Library") << "not a folder";
    // `script` gives the program a terminal for its output and its errors.
    const std::string program = "env -u CLIPORA_PAC_URL CLIPORA_HOME='" + (home / "device").string() + "' '" +
                                CLIPORA_PROGRAM "'" + standinOptions(*server) +
                                " --script '" CLIPORA_E2E_DIR "/unsaved-settings.txt'";
    std::string out;
    FILE* pipe = ::popen(("script -qec \"" + program + "\" /dev/null < /dev/null").c_str(), "r");
    ASSERT_TRUE(pipe);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("> toggle 1"), 2u) << out;
    EXPECT_EQ(count("<No log: Library/Logs/clipora.log cannot be written (Not a directory)>"), 1u) << out;
    EXPECT_GE(count("<Not saved: Library/Preferences/"), 1u) << out;
    // Each file is told once on a screen, however often it failed, and again
    // after each command that made it fail: each toggle writes the settings.
    for (std::size_t start = 0, end; start < out.size(); start = end + 1) {
        end = std::min(out.find("\n> ", start), out.size());
        const std::string screen = out.substr(start, end - start);
        for (auto at = screen.find("<Not saved: "); at != std::string::npos; at = screen.find("<Not saved: ", at + 1)) {
            const std::string notice = screen.substr(at, screen.find('>', at) - at + 1);
            EXPECT_EQ(screen.find(notice, at + 1), std::string::npos) << notice << "\n" << out;
        }
    }
    const std::string settings = "<Not saved: Library/Preferences/Clipora.plist (Not a directory)>";
    for (auto toggled = out.find("> toggle 1"); toggled != std::string::npos;
         toggled = out.find("> toggle 1", toggled + 1)) {
        const std::string screen = out.substr(toggled, out.find("\n> ", toggled) - toggled);
        EXPECT_NE(screen.find(settings), std::string::npos) << screen;
    }
    EXPECT_EQ(count("UserDefaults: cannot write"), 0u) << out;
    EXPECT_EQ(count(" clipora["), 0u) << out;  // the log's line prefix
}

TEST_F(CliporaEndToEndTest, AScriptStopsAtACommandThatFailsWithANonZeroStatus) {
    const std::string out = runScript("failing-command.txt", 1);
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("> b 9\n(no button 9; this screen has b 1 to b 2)\nclipora: the script failed at line 4: b 9\n"))
        << out;
    EXPECT_FALSE(shows("> settings")) << out;
    EXPECT_FALSE(shows("== Settings ==")) << out;
}

// A video's menu stays over its list: cancelled, the list can be left and
// the root menu's next row opens its own list (nothing of the menu acts);
// left up, "back" is refused with how to answer it, and the script stops.
TEST_F(CliporaEndToEndTest, AVideosMenuStaysOverItsListUntilAnswered) {
    const std::string out = runScript("menu-modal.txt", 1);
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    const auto tagged = out.find("> 2\n");
    ASSERT_NE(tagged, std::string::npos) << out;
    EXPECT_NE(out.find("== My Tagged Videos ==", tagged), std::string::npos) << out;
    EXPECT_FALSE(shows("== Now playing ==")) << out;
    EXPECT_TRUE(
        shows("> back\n(the sheet is up: answer it first, with b 1 to b 7, or cancel it with b 7 (Nothing))\n"
              "clipora: the script failed at line 27: back\n"))
        << out;
    EXPECT_FALSE(shows("(timed out")) << out;
}

// The About screen's web page: its menu ("Open in Safari", "Copy URL")
// stays over the page, and "back" is refused.
TEST_F(CliporaEndToEndTest, AWebPagesMenuStaysOverThePageUntilAnswered) {
    const std::string out = runScript("menu-modal-web.txt", 1);
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("[b 1] Open in Safari [b 2] Copy URL [b 3] Cancel")) << out;
    EXPECT_TRUE(
        shows("> back\n(the sheet is up: answer it first, with b 1 to b 3, or cancel it with b 3 (Cancel))\n"
              "clipora: the script failed at line 12: back\n"))
        << out;
    EXPECT_FALSE(shows("(timed out")) << out;
}

// "Share on Facebook" on the settings screen opens the network's wall-post
// dialog over it, drawn with its page and its close button.
TEST_F(CliporaEndToEndTest, ShareOnFacebookFromTheSettingsShowsTheNetworksDialog) {
    const std::string out = runScript("share-facebook.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("== Dialog: Post to Wall ==\n  page: https://web.social.test/dialog/stream.publish?")) << out;
    EXPECT_TRUE(shows("[b 1] Close")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    EXPECT_FALSE(shows("(no ")) << out;
    const auto dialogs = server->requestsTo("/dialog/stream.publish");
    ASSERT_FALSE(dialogs.empty()) << out;
    expectNoCredentialDrawn(out, dialogs[0].param("access_token"));
}

// The dialog's address holds the session's token: the screen shows the
// dialog, but never the token, also while a message typed into it is
// published and the dialog goes.
TEST_F(CliporaEndToEndTest, TheWallPostDialogDrawsNoTokenAndPublishesTheMessageTyped) {
    const std::string out = runScript("share-facebook-publish.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("== Dialog: Post to Wall ==\n  page: https://web.social.test/dialog/stream.publish?")) << out;
    EXPECT_TRUE(shows("[f 1] message: Found a great video app")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    EXPECT_FALSE(shows("(no ")) << out;
    if (std::getenv("CLIPORA_E2E_SHOW")) std::cout << out;
    const auto dialogs = server->requestsTo("/dialog/stream.publish");
    ASSERT_EQ(dialogs.size(), 2u) << out;
    expectNoCredentialDrawn(out, dialogs[0].param("access_token"));
    EXPECT_EQ(logged().find(dialogs[0].param("access_token")), std::string::npos) << logged();
    // The form went to the network with the token and the message.
    EXPECT_EQ(dialogs[1].method, "POST");
    EXPECT_EQ(dialogs[1].param("access_token"), dialogs[0].param("access_token"));
    EXPECT_EQ(dialogs[1].form.at("message"), "Found a great video app");
}

TEST_F(CliporaEndToEndTest, TheAboutScreenShowsTheVersionAndItsHDSwitch) {
    const std::string out = runScript("about.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("  Version 1.")) << out;
    EXPECT_TRUE(shows("[b 2] HD Video: switch [off]")) << out;
    EXPECT_TRUE(shows("[b 2] HD Video: switch [on]")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
}

// After the owners' names could not be had, pulling the list down fetches
// it again with the names.
TEST_F(CliporaEndToEndTest, RefreshFetchesAListAgain) {
    server->setKnob("/method/fql.query", statusKnob(500, 1));
    const std::string out = runScript("refresh.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    const auto pulled = out.find("> refresh\n");
    ASSERT_NE(pulled, std::string::npos) << out;
    EXPECT_NE(out.rfind(" 1. Blair plays piano | ", pulled), std::string::npos) << out;
    EXPECT_EQ(out.find("Blair plays piano | Me"), std::string::npos) << out;
    EXPECT_NE(out.find("Blair plays piano | Blair Brook", pulled), std::string::npos) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    // The log went to its file, not into the screens.
    EXPECT_FALSE(shows("Failed: Error(")) << out;
    EXPECT_NE(logged().find("GetFriend Failed"), std::string::npos) << logged();
}

// The browser's sign-in outlives the process: the network's cookie is kept
// in the home, so after a relaunch the browser follows a link at once.
TEST_F(CliporaEndToEndTest, TheBrowserIsStillSignedInAfterARelaunch) {
    runScript("signin.txt");
    relaunchStandin();
    const std::string out = runScript("browser-signed-in.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("page: https://www.social.test/home.php?sk=video")) << out;
    EXPECT_TRUE(shows("page: https://www.social.test/video/video.php?v=")) << out;
    EXPECT_FALSE(shows("[s 1] Log In")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    EXPECT_FALSE(shows("(no ")) << out;
}

// Without its cookie the browser shows the network's login page, and the
// user signs in there: fields filled, the form posted, the video home shown.
TEST_F(CliporaEndToEndTest, TheBrowserSignsInOnItsOwnLoginPage) {
    runScript("signin.txt");
    fs::remove_all(home / "device" / "Library" / "Cookies");
    server->clearRequests();
    const std::string out = runScript("browser-login.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("[f 1] Email: (empty)")) << out;
    EXPECT_TRUE(shows("[f 1] Email: robin@social.test")) << out;
    // The password is masked on the page and in the echo.
    EXPECT_TRUE(shows("[f 2] Password: *******")) << out;
    EXPECT_TRUE(shows("> type *******\n")) << out;
    EXPECT_FALSE(shows("type standin")) << out;
    EXPECT_TRUE(shows("page: https://www.social.test/video/video.php?v=")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    EXPECT_FALSE(shows("(no ")) << out;
    auto posts = server->requestsTo("/login.php", StandinHost::Login);
    ASSERT_EQ(posts.size(), 1u) << out;
    EXPECT_EQ(posts[0].form.at("email"), "robin@social.test");
    EXPECT_EQ(posts[0].form.at("login"), "Log In");
}

// The sign-in form's typos are mended with the delete key, clear and
// "field": the form is sent with what was meant.
TEST_F(CliporaEndToEndTest, TyposInTheSignInFormAreMendedBeforeItIsSent) {
    const std::string out = runScript("signin-correct.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("[f 1] e-mail:   robin@social.tesx\n")) << out;
    EXPECT_TRUE(shows("[f 1] e-mail:   robin@social.tes  (typing)\n")) << out;
    EXPECT_TRUE(shows("[f 2] password: *****  (typing)\n")) << out;
    EXPECT_TRUE(shows("[f 2] password: (type it)  (typing)\n")) << out;
    EXPECT_TRUE(shows("> type *******\n")) << out;
    EXPECT_FALSE(shows("wrong")) << out;
    EXPECT_FALSE(shows("standin\n")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    auto posts = server->requestsTo("/login.php", StandinHost::Login);
    ASSERT_EQ(posts.size(), 1u) << out;
    EXPECT_EQ(posts[0].form.at("email"), "robin@social.test");
    EXPECT_EQ(posts[0].form.at("pass"), "standin");
}

// "close" leaves the sign-in browser as its Cancel does: the network is
// told, the application stays signed out, and signing in works afterwards.
TEST_F(CliporaEndToEndTest, CloseLeavesTheSignInBrowserAsCancelDoes) {
    const std::string out = runScript("signin-close.txt");
    EXPECT_EQ(out.find("(nothing to close)"), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    auto posts = server->requestsTo("/login.php", StandinHost::Login);
    ASSERT_EQ(posts.size(), 2u) << out;
    EXPECT_EQ(posts[0].form.count("cancel"), 1u);
    EXPECT_EQ(posts[0].form.count("login"), 0u);
    EXPECT_EQ(posts[1].form.at("login"), "Log In");
    EXPECT_NE(out.find("Log Out"), std::string::npos) << out;
}

// A version newer than the running one in the stand-in's versions list: the
// update alert appears at launch.
TEST_F(CliporaEndToEndTest, ANewVersionInTheMakersListIsOffered) {
    server->data().setMakerList("versions",
                                clipora::standin::Json::parse(R"({"1.0": ["First."], "9.0": ["Faster downloads."]})"));
    const std::string out = runScript("update-offer.txt");
    EXPECT_NE(out.find("Alert \"A new version of Clipora is available to download\""), std::string::npos) << out;
    EXPECT_NE(out.find("[b 1] Download [b 2] Ignore [b 3] Remind Me Later"), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    EXPECT_EQ(server->requestsTo("/Versions.plist", StandinHost::Maker).size(), 1u);
}

// A proxy in the environment is for the outside world: the stand-in's
// hosts are reached directly, and every list loads.
TEST_F(CliporaEndToEndTest, ADeadProxyInTheEnvironmentDoesNotStopTheLists) {
    const std::string deadProxy =
        "https_proxy=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9 all_proxy=http://127.0.0.1:9 "
        "HTTPS_PROXY=http://127.0.0.1:9";
    runScript("signin.txt", 0, deadProxy);
    const std::string out = runScript("relaunch.txt", 0, deadProxy);
    expectEveryListLoaded(out);
    EXPECT_EQ(out.find("Can't retrieve"), std::string::npos) << out;
}

// One launch at a time on a home: a second launch is refused at once with
// the home named and how to go on; a launch killed outright (kill -9) leaves
// no lock behind, and the next one starts.
TEST_F(CliporaEndToEndTest, ASecondLaunchOnAHomeInUseIsRefusedAndAKilledOneLeavesNoLock) {
    RunningLaunch first = startLaunch(home / "device", *server, "home-held.txt");
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(first.readUntil("> wait (the runner ends")) << first.output;

    const std::string refused = runScript("home-free.txt", 1);
    EXPECT_NE(refused.find("clipora: the home " + (home / "device").string() +
                           " is in use by another launch (process " + std::to_string(first.pid) + ")."),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("CLIPORA_HOME=$(mktemp -d) scripts/run"), std::string::npos) << refused;
    // Refused before anything ran: no screen was drawn.
    EXPECT_EQ(refused.find("== "), std::string::npos) << refused;

    const int status = first.kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << first.output;
    const std::string next = runScript("home-free.txt");
    EXPECT_NE(next.find("My Videos"), std::string::npos) << next;
    EXPECT_EQ(next.find("in use"), std::string::npos) << next;
}

// Commands piped into the program are a script: each is echoed and followed
// by its screen, and the first that fails ends the run with status 1.
TEST_F(CliporaEndToEndTest, CommandsPipedInAreRunAsAScript) {
    const std::string command =
        "printf '3\\nwait e-mail:\\nb 2\\nwait My Videos\\nb 9\\nsettings\\n' | env -u "
        "CLIPORA_PAC_URL CLIPORA_HOME='" +
        (home / "device").string() + "' '" CLIPORA_PROGRAM "'" + standinOptions(*server) + " 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("> 3\n")) << out;
    EXPECT_TRUE(shows("> wait e-mail:\n")) << out;
    EXPECT_TRUE(shows("== Browser: web.social.test ==")) << out;
    // Each command's screen follows its echo.
    const auto cancelled = out.find("> b 2\n");
    ASSERT_NE(cancelled, std::string::npos) << out;
    EXPECT_NE(out.find("[b 1] Log In", cancelled), std::string::npos) << out;
    EXPECT_TRUE(shows("> b 9\n(no button 9; this screen has b 1 to b 2)\nclipora: the script failed at line 5: b 9\n"))
        << out;
    EXPECT_FALSE(shows("> settings")) << out;
}

// Every button of the About screen and every row of the settings screen
// that opens a page shows that page: the maker's site, help, newsletter and
// news, its channel, the store's pages behind the affiliate links (the
// rating too), the network's page and the microblog's profiles.
TEST_F(CliporaEndToEndTest, EveryButtonThatOpensAPageShowsIt) {
    for (const char* script : {"about-pages.txt", "settings-pages.txt"}) {
        const std::string out = runScript(script);
        EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
        EXPECT_EQ(out.find("page: (none)"), std::string::npos) << out;
        EXPECT_EQ(out.find("could not be loaded"), std::string::npos) << out;
        if (std::getenv("CLIPORA_E2E_SHOW")) std::cout << out;
    }
    // Each affiliate link goes through the click host. The opener opens the
    // last address that redirected: for the four links whose store page is
    // https that is the click link itself, which the browser then asks for
    // again; the rating's store page is plain http, redirected to https, so
    // the browser opens that and the click host is asked once.
    EXPECT_EQ(server->requestsTo("/fs-bin/click").size(), 9u);
}

// A page that cannot be loaded says so on the screen, with the reason.
TEST_F(CliporaEndToEndTest, APageThatCannotBeLoadedSaysWhy) {
    StandinKnob cut;
    cut.truncateAfter = 10;
    server->setKnob("/clipora/faq", cut);
    const std::string out = runScript("about-page-error.txt");
    EXPECT_NE(out.find("== Cannot Open Page =="), std::string::npos) << out;
    EXPECT_NE(out.find("  The page could not be loaded: "), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// A store that cannot be written is told at every command that made it
// fail, told once when it is written again, and the end of the run lists
// every store still unsaved.
TEST_F(CliporaEndToEndTest, AStoreThatCannotBeWrittenIsToldEachTimeAndWhenItIsSavedAgain) {
    const fs::path documents = home / "device" / "Documents";
    // A folder where a store goes: its writes fail ("Is a directory"). It is
    // put there once the stores have been read (a folder does not read as a
    // store, and would be set aside).
    auto block = [&](const char* store) {
        fs::remove(documents / store);
        fs::create_directories(documents / store);
        std::ofstream(documents / store / "keep") << "x";
    };
    server->setKnob("/files/videos/400002.mp4", holdKnob());
    // Once the download is on its way (its store write has failed), the
    // folder goes and the download may end.
    std::thread unblock;
    const Ended ended = runScriptUntilSignal("stores-unsaved.txt", "> b 5", 0, [&] {
        block("SiteList");
        block("DownloadList");
        unblock = std::thread([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (server->requestsTo("/files/videos/400002.mp4").empty() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            fs::remove_all(documents / "SiteList");
            server->releaseHeld();
        });
    });
    unblock.join();
    const std::string& out = ended.output;
    ASSERT_TRUE(WIFEXITED(ended.status)) << out;
    // The download list is still not saved at the end: status 3 says so.
    EXPECT_EQ(WEXITSTATUS(ended.status), 3) << out;
    const std::string notice = "<Not saved: Documents/SiteList (Is a directory)>";
    const auto bookmark = out.find("> b 2\n");
    const auto download = out.find("> b 3\n");
    ASSERT_NE(bookmark, std::string::npos) << out;
    ASSERT_NE(download, std::string::npos) << out;
    EXPECT_NE(out.find(notice, bookmark), std::string::npos) << out;
    EXPECT_NE(out.find(notice, download), std::string::npos) << out;
    EXPECT_NE(out.find("<Saved again: Documents/SiteList>", download), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    // After the last screen: the store that stays unsaved, and not the one
    // saved again.
    const std::string end = out.substr(out.rfind("> quit"));
    EXPECT_NE(end.find("<Not saved: Documents/DownloadList (Is a directory)>"), std::string::npos) << out;
    EXPECT_EQ(end.find("Documents/SiteList"), std::string::npos) << out;
}

// A download on its way when the program ends (quit, or kill -9 with no
// termination at all) goes on by itself at the next launch, as the root
// menu's note says downloads do: its partial file is not taken for a
// leftover, and the video comes into the album with no tap, never shown
// as failed.
TEST_F(CliporaEndToEndTest, ADownloadOnItsWayWhenTheProgramEndsGoesOnAtTheNextLaunch) {
    const fs::path device = home / "device";
    // Signed in by the first run, which is killed.
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "kill -9" : "quit");
        server->setKnob("/files/videos/400021.mp4", holdKnob());
        if (kill) {
            const Ended killed = runScriptUntilSignal("download-kept.txt", "> wait (the runner ends", SIGKILL);
            ASSERT_TRUE(WIFSIGNALED(killed.status)) << killed.output;
        } else {
            const std::string out = runScript("download-kept-quit.txt");
            EXPECT_NE(out.find("Note: Videos will still be downloading even if you exit Movara."), std::string::npos)
                << out;
        }
        relaunchStandin();
        const std::string again = runScript("download-kept-relaunch.txt");
        EXPECT_EQ(again.find("(timed out"), std::string::npos) << again;
        EXPECT_EQ(again.find("Failed to download!"), std::string::npos) << again;
        EXPECT_EQ(server->requestsTo("/files/videos/400021.mp4").size(), 1u) << again;
        EXPECT_EQ(logged().find("Removing a download no row owns: 400021.mp4"), std::string::npos) << logged();
        for (const auto& name : filesIn(device / "Library/Caches"))
            EXPECT_EQ(name.find("400021.mp4"), std::string::npos) << name;
    }
    EXPECT_EQ(filesIn(device / "PhotoAlbum").size(), 2u);
}

// A store that cannot be read is moved aside and the screen says so, with
// where it went and what it means; the videos the lost site store listed as
// downloaded are listed again, not left unlisted in Documents.
TEST_F(CliporaEndToEndTest, AStoreThatCannotBeReadIsToldAndTheDownloadedVideosStayListed) {
    runScript("browser-keep.txt");
    const fs::path device = home / "device";
    fs::resize_file(device / "Library/Preferences/Clipora.plist", 0);
    fs::resize_file(device / "Documents/SiteList", 0);
    fs::create_directories(device / "Library/Cookies");
    std::ofstream(device / "Library/Cookies/Cookies.plist", std::ios::trunc) << "damaged";
    relaunchStandin();
    const std::string out = runScript("unreadable-stores.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(
        shows("<Could not read Library/Preferences/Clipora.plist: moved aside as "
              "Library/Preferences/Clipora.plist.unreadable-"))
        << out;
    EXPECT_TRUE(shows("the settings it kept are back to their defaults, and you are signed out>")) << out;
    EXPECT_TRUE(shows("<Could not read Documents/SiteList: moved aside as Documents/SiteList.unreadable-")) << out;
    EXPECT_TRUE(shows("the bookmarks it listed are gone; the video downloaded into Documents is listed again")) << out;
    EXPECT_TRUE(shows("-- Downloaded Videos --\n 1. 400002.mp4")) << out;
    EXPECT_TRUE(
        shows("<Could not read Library/Cookies/Cookies.plist: moved aside as "
              "Library/Cookies/Cookies.plist.unreadable-"))
        << out;
    // The video listed again has no owner: no "Posted by" line naming nobody.
    EXPECT_FALSE(shows("Posted by: ")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
    EXPECT_TRUE(fs::exists(device / "Documents/400002.mp4"));
}

// With no log at all (nothing in the home can be written), why a download
// failed is told on the screen.
TEST_F(CliporaEndToEndTest, WithNoLogAFailedDownloadSaysWhyOnTheScreen) {
    fs::create_directories(home / "device");
    std::ofstream(home / "device" / "Library") << "not a folder";
    // Nothing is saved either: the run ends with status 3.
    const std::string out = runScript("download-no-log.txt", 3);
    EXPECT_NE(out.find("  <Download failed: Blair plays piano: "), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// What covers the whole screen is modal: signed out, the sign-in browser
// is up, and the settings do not open beneath it.
TEST_F(CliporaEndToEndTest, NothingOpensBeneathTheSignInBrowser) {
    const std::string out = runScript("signin-modal.txt", 1);
    EXPECT_NE(out.find("> settings\n(the sign-in browser is up: answer it first, with b 1 (Log In) or b 2 (Cancel))\n"
                       "clipora: the script failed at line 4: settings\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("== Settings =="), std::string::npos) << out;
}

// The tweet sheet's text takes the keyboard, and the browser does not open
// beneath the sheet.
TEST_F(CliporaEndToEndTest, TheTweetSheetIsEditedAndModal) {
    const std::string out = runScript("tweet-modal.txt", 1);
    EXPECT_NE(out.find("== Tweet ==\n  Check out this cool clip!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("> browser\n(the tweet sheet is up: answer it first, with b 1 (Send) or b 2 (Cancel))\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("(no field has the keyboard)"), std::string::npos) << out;
    // Nothing was drawn after the refusal: no screen opened.
    EXPECT_EQ(out.find("== ", out.find("> browser\n")), std::string::npos) << out;
}

// A list's HUD goes with the list: back on the root menu it is not drawn.
TEST_F(CliporaEndToEndTest, TheHUDOfAListLeftLoadingIsNotDrawnOnTheMenu) {
    runScript("signin.txt");
    server->setKnob("/method/fql.query", holdKnob());
    const std::string out = runScript("hud-back.txt");
    const auto back = out.find("> back\n");
    ASSERT_NE(back, std::string::npos) << out;
    EXPECT_NE(out.rfind("<HUD Retrieving... (busy)>", back), std::string::npos) << out;
    EXPECT_EQ(out.find("<HUD", back), std::string::npos) << out.substr(back);
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// The screens' rough edges: a section's rows below the screen are counted,
// the browser is named by its page, the saved videos screen shows one
// "Done" while edited, the About screen's switch has its label, and the
// share e-mail shows its fields and its body as read.
TEST_F(CliporaEndToEndTest, TheScreensShowWhatTheUserNeeds) {
    const std::string out = runScript("rough-edges.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows(" more rows below: down)\n")) << out;
    EXPECT_FALSE(shows("==  ==")) << out;
    EXPECT_TRUE(shows("[b 1] Done\n")) << out;
    EXPECT_FALSE(shows("[b 1] Done [b 2] Done")) << out;
    EXPECT_TRUE(shows("] HD Video: switch [off]\n")) << out;
    EXPECT_TRUE(
        shows("== New Message ==\n  [f 1] To: (empty)  (typing)\n  [f 2] Cc: (empty)\n  [f 3] Subject: Check "
              "out this cool Facebook Video app!\n"))
        << out;
    EXPECT_TRUE(shows(" - Watch, Bookmark, Download, and Share Facebook videos right from your iPad/iPhone/iPod"))
        << out;
    EXPECT_FALSE(shows("<p>")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
}

// Controls that have nothing to do here: a disabled one is drawn as
// unavailable, and a tap on one (or on a choice without an action) says so
// under the screen.
TEST_F(CliporaEndToEndTest, AControlWithNothingToDoSaysSo) {
    const std::string out = runScript("nothing-to-do.txt");
    auto shows = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_TRUE(shows("  <This video has no HD version>\n")) << out;
    EXPECT_TRUE(shows("[b 2] Forward (unavailable)")) << out;
    EXPECT_TRUE(shows("[b 5] + (unavailable)")) << out;
    EXPECT_TRUE(shows("  <Forward is unavailable: nothing to do here>\n")) << out;
    // "Post to Wall" in the browser, "Post on Facebook Wall" in About.
    const auto wall = out.find("  <Nothing to do here>\n");
    ASSERT_NE(wall, std::string::npos) << out;
    EXPECT_NE(out.find("  <Nothing to do here>\n", out.find("> b 1", wall)), std::string::npos) << out;
    // The settings screen's row of the like widget.
    const auto row = out.find("> 5\n");
    ASSERT_NE(row, std::string::npos) << out;
    EXPECT_NE(out.find("  <Nothing to do here>\n", row), std::string::npos) << out.substr(row);
    // No menu is drawn with an empty title.
    EXPECT_FALSE(shows("Sheet \"\"")) << out;
    EXPECT_FALSE(shows("(timed out")) << out;
}

// A saved video played from the browser's Videos list: Done leads back to
// the list, not to the browser's page.
TEST_F(CliporaEndToEndTest, DoneAfterASavedVideoLeadsBackToTheList) {
    const std::string out = runScript("saved-video-done.txt");
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    const auto done = out.find("> b 1\n", out.find("== Now playing =="));
    ASSERT_NE(done, std::string::npos) << out;
    EXPECT_NE(out.find("== Videos ==", done), std::string::npos) << out.substr(done);
}

// The browser's page that cannot be loaded says why on the screen and in
// the log; the next load clears it.
TEST_F(CliporaEndToEndTest, TheBrowsersPageThatCannotBeLoadedSaysWhy) {
    StandinKnob cut;
    cut.truncateAfter = 10;
    cut.times = 1;
    server->setKnob("/login.php", cut);
    const std::string out = runScript("browser-page-error.txt");
    EXPECT_NE(out.find("  The page could not be loaded: "), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    const std::string log = logged();
    const auto line = log.find("Page not loaded: https://");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.substr(line, log.find('\n', line) - line).find("/login.php"), std::string::npos) << log;
}

// A page the browser cannot read says why, whatever made it unreadable: a
// page that never ends is stopped at the size ceiling, and a page that
// cannot be read (nested past what the reader takes) says so, not that the
// reply could not be parsed.
TEST_F(CliporaEndToEndTest, APageTheBrowserCannotReadSaysWhy) {
    struct Case {
        const char* name;
        StandinKnob knob;
        const char* told;
    };
    StandinKnob endless;
    endless.body = "<p>" + std::string(4000, 'x') + "</p>\n";
    endless.contentType = "text/html";
    endless.endless = true;
    endless.times = 1;
    StandinKnob deep;
    std::string nested;
    for (int i = 0; i < 5000; ++i) nested += "<div>";
    deep.body = "<html><body>" + nested + "</body></html>";
    deep.contentType = "text/html";
    deep.times = 1;
    for (const auto& [name, knob, told] :
         {Case{"never ends", endless,
               "The page could not be loaded: the page is larger than 32 MiB, so it was not read"},
          Case{"too deep", deep, "The page could not be loaded: the page could not be read"}}) {
        SCOPED_TRACE(name);
        server->setKnob("/login.php", knob);
        const std::string out = runScript("browser-page-error.txt");
        EXPECT_NE(out.find(std::string("  ") + told + "\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("cannot parse response"), std::string::npos) << out;
        EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    }
}

// While a page loads, Refresh is Stop, and Stop ends a page that never
// ends; the stand-in sees the connection go.
TEST_F(CliporaEndToEndTest, StopEndsAPageThatNeverEnds) {
    StandinKnob endless;
    endless.body = "<p>more</p>\n";
    endless.contentType = "text/html";
    endless.endless = true;
    endless.tricklePiece = 64;
    endless.trickleInterval = std::chrono::milliseconds(100);
    endless.times = 1;
    server->setKnob("/login.php", endless);
    const std::string out = runScript("browser-stop.txt");
    const auto stop = out.find("> b 3\n");
    ASSERT_NE(stop, std::string::npos) << out;
    EXPECT_NE(out.rfind("(loading)", stop), std::string::npos) << out;
    EXPECT_EQ(out.find("The page could not be loaded", stop), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// An idle screen sleeps until input, a timer that is due or the network:
// with the browser open on a loaded page, a wait of 30 s for what never
// comes wakes the main thread a handful of times, not many times a second.
TEST_F(CliporaEndToEndTest, AnIdleBrowserSleeps) {
    RunningLaunch launch = startLaunch(home / "device", *server, "idle-browser.txt");
    ASSERT_GT(launch.pid, 0);
    ASSERT_TRUE(launch.readUntil("> wait (this never shows)\n")) << launch.output;
    const long before = sleepsOf(launch.pid);
    // The wait's own end marks the interval: no clock in the test.
    EXPECT_TRUE(launch.readUntil("(timed out after 30 s")) << launch.output;
    const long after = sleepsOf(launch.pid);  // still there: not yet reaped
    launch.readUntil("\n(never shown)");
    int status = 0;
    ::waitpid(launch.pid, &status, 0);
    ::close(launch.out);
    ASSERT_GE(before, 0);
    ASSERT_GE(after, before);
    EXPECT_LT(after - before, 90) << "the main thread woke " << (after - before) << " times in 30 s";
}

// A page of 2,000 links is drawn a screen at a time; down and up move
// through the links, numbered by their place on the page.
TEST_F(CliporaEndToEndTest, APageOfManyLinksIsDrawnAScreenAtATime) {
    std::string links;
    for (int i = 1; i <= 2000; ++i)
        links += "<a href=\"/p" + std::to_string(i) + "\">link " + std::to_string(i) + "</a>\n";
    StandinKnob many;
    many.body = "<html><body>" + links + "</body></html>";
    many.contentType = "text/html";
    many.times = 1;
    server->setKnob("/login.php", many);
    const std::string out = runScript("browser-many-links.txt");
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    EXPECT_EQ(out.find("(nothing to scroll)"), std::string::npos) << out;
    // No screen is anywhere near the page's length.
    std::size_t lines = 0, longest = 0;
    for (const char c : out) {
        if (c == '>') lines = 0;
        if (c == '\n') longest = std::max(longest, ++lines);
    }
    EXPECT_LT(longest, 100u) << out;
    const auto down = out.find("> down\n");
    const auto up = out.find("> up\n");
    ASSERT_NE(down, std::string::npos) << out;
    ASSERT_NE(up, std::string::npos) << out;
    EXPECT_NE(out.find("more links below: down)"), std::string::npos) << out;
    EXPECT_EQ(out.substr(0, down).find("] link 2000\n"), std::string::npos) << out;
    // Past the first screen: the links further down, under their own numbers.
    const std::string afterDown = out.substr(down, up - down);
    EXPECT_NE(afterDown.find("more links above: up)"), std::string::npos) << afterDown;
    EXPECT_EQ(afterDown.find("[l 1] link 1\n"), std::string::npos) << afterDown;
    EXPECT_NE(afterDown.find("] link 41\n"), std::string::npos) << afterDown;
    EXPECT_NE(out.find("[l 1] link 1\n", up), std::string::npos) << out.substr(up);
    // Three screens of 40 at once.
    const auto three = out.find("> down 3\n");
    ASSERT_NE(three, std::string::npos) << out;
    EXPECT_NE(out.find("   (120 more links above: up)\n  [l 121] link 121\n", three), std::string::npos)
        << out.substr(three);
}

// A download is known by its video: two videos whose sources end in the
// same file name are both downloaded, each into a file of its own.
TEST_F(CliporaEndToEndTest, TwoVideosWhoseSourcesEndInTheSameNameAreBothDownloaded) {
    // "Robin cooks" comes from another folder under the name of "Robin's
    // first video".
    server->data().updateRows(
        "video", [](const auto& row) { return row.value("vid", std::string()) == "400003"; },
        [](auto& row) {
            const std::string src = row.value("src", std::string());
            row["src"] = src.substr(0, src.rfind('/') + 1) + "b/400002.mp4";
        });
    const std::string out = runScript("browser-same-name.txt");
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    EXPECT_EQ(out.find("You already downloaded this video!"), std::string::npos) << out;
    const fs::path documents = home / "device" / "Documents";
    EXPECT_TRUE(fs::exists(documents / "400002.mp4")) << out;
    EXPECT_TRUE(fs::exists(documents / "400002-2.mp4")) << out;
    EXPECT_EQ(server->requestsTo("/files/videos/400002.mp4").size(), 1u);
    EXPECT_EQ(server->requestsTo("/files/videos/b/400002.mp4").size(), 1u);
}

// A browser download that fails says why first, where the line is cut:
// the server's status, or a reply that is a page rather than a video
// (which is not kept as a video).
TEST_F(CliporaEndToEndTest, AFailedBrowserDownloadSaysWhyFirst) {
    StandinKnob page;
    page.body = "<html><body>Please log in</body></html>";
    page.contentType = "text/html; charset=utf-8";
    for (const auto& [knob, told] :
         {std::pair{statusKnob(404, 1), std::string("<Download failed: The server answered status 404. (https://")},
          std::pair{page, std::string("<Download failed: The server sent a page (text/html), not a video. "
                                      "(https://graph.social.test/…/400002.mp4)>")}}) {
        SCOPED_TRACE(told);
        fs::remove_all(home / "device");  // each case signs in on a home of its own
        server->setKnob("/files/videos/400002.mp4", knob);
        const std::string out = runScript("browser-download-refused.txt");
        EXPECT_NE(out.find("  " + told), std::string::npos) << out;
        EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(home / "device" / "Documents" / "400002.mp4")) << out;
    }
}

// Mail to something that is no address is refused, as one to nobody is.
TEST_F(CliporaEndToEndTest, MailToSomethingThatIsNoAddressIsRefused) {
    const std::string out = runScript("mail-not-address.txt", 1);
    EXPECT_NE(out.find("> b 1\n(\"not an address\" is no e-mail address: mend it in To (field 1))\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// On a full disk (a small file system mounted over the album, Documents
// and the log's folder in a namespace of the program's own), every failed
// write says the system's reason on the screen: the album's, the browser's
// download's, and the log's own.
TEST_F(CliporaEndToEndTest, OnAFullDiskEveryFailureSaysWhy) {
    const fs::path device = home / "device";
    for (const char* folder : {"PhotoAlbum", "Documents", "Library/Logs"}) fs::create_directories(device / folder);
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
    const std::string mounts =
        "for f in PhotoAlbum Documents Library/Logs; do mount -t tmpfs -o size=4k tmpfs \"$CLIPORA_HOME/$f\" || "
        "exit 9; done; head -c 4096 /dev/zero > \"$CLIPORA_HOME/Library/Logs/filler\" 2>/dev/null; exec \"$0\" "
        "\"$@\"";
    std::vector<std::string> arguments = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", mounts, CLIPORA_PROGRAM};
    for (auto& argument : standinArguments(*server)) arguments.push_back(std::move(argument));
    arguments.insert(arguments.end(), {"--script", std::string(CLIPORA_E2E_DIR) + "/full-disk.txt"});
    RunningLaunch launch =
        spawn(std::move(arguments), {"CLIPORA_PAC_URL", "CLIPORA_HOME"}, {"CLIPORA_HOME=" + device.string()});
    ASSERT_GT(launch.pid, 0);
    launch.readUntil("\n(never shown)");
    int status = 0;
    ::waitpid(launch.pid, &status, 0);
    ::close(launch.out);
    const std::string& out = launch.output;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 3) << out;
    EXPECT_NE(out.find("failed: the photo album did not take it: The video could not be written to the album: No space "
                       "left on device."),
              std::string::npos)
        << out;
    // The album's notice is drawn whole, to its last word.
    EXPECT_NE(out.find("  <Download failed: Blair plays piano: the photo album did not take it: The video could not be "
                       "written to the album: No space left on device.>\n"),
              std::string::npos)
        << out;
    // The end could not save (the site store, the download list): a script
    // can tell.
    EXPECT_NE(out.find("  <Not saved: Documents/SiteList (No space left on device)>\n"), std::string::npos) << out;
    EXPECT_NE(out.find("<Download failed: The video file could not be written: No space left on device."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<No log: Library/Logs/clipora.log cannot be written (No space left on device)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// Each HD switch says which downloads it governs.
TEST_F(CliporaEndToEndTest, EachHDSwitchSaysWhatItGoverns) {
    const std::string out = runScript("hd-switches.txt");
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// scripts/run ended from outside ends its programs with it: a signal is
// passed on to clipora, which terminates the application, the stand-in
// stops, the home's lock is free, the temporary folder is gone, and the
// launcher ends by the signal it was sent. Killed outright (kill -9), it
// leaves nothing running and nothing behind either.
// The service answering with its error page (503, "Error", "Service
// unavailable") is told as that failure wherever the user meets it: the
// status, then the page's own title and text apart.
constexpr const char* kErrorPageDrawn =
    "  <The server answered with HTTP status 503 (service unavailable)>\n  title: Error\n"
    "  text: Service unavailable\n";

TEST_F(CliporaEndToEndTest, TheSettingsShareAnsweredWithAnErrorPageSaysSo) {
    runScript("signin.txt");
    applyScriptRules("share-facebook-error.txt");
    const std::string out = runScript("share-facebook-error.txt");
    EXPECT_NE(out.find("== Dialog: Error ==\n  page: https://web.social.test/dialog/stream.publish?"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(kErrorPageDrawn), std::string::npos) << out;
    EXPECT_NE(out.find("Alert \"Error\": The application was not shared on Facebook: The server answered with "
                       "HTTP status 503 (service unavailable)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    EXPECT_NE(logged().find("The application was not shared on Facebook: The server answered with HTTP status 503"),
              std::string::npos)
        << logged();
}

TEST_F(CliporaEndToEndTest, TheBrowsersPageAnsweredWithAnErrorPageOffersNoVideoChoices) {
    runScript("signin.txt");
    applyScriptRules("browser-server-error.txt");
    const std::string out = runScript("browser-server-error.txt");
    const auto refresh = out.find("> b 3");
    ASSERT_NE(refresh, std::string::npos) << out;
    const std::string failed = out.substr(0, refresh);
    EXPECT_NE(failed.find("== Error ==\n"), std::string::npos) << failed;
    EXPECT_NE(failed.find(kErrorPageDrawn), std::string::npos) << failed;
    EXPECT_NE(failed.find("  The page could not be loaded: The server answered with HTTP status 503 (service "
                          "unavailable).\n"),
              std::string::npos)
        << failed;
    EXPECT_NE(failed.find("[b 5] + (unavailable)"), std::string::npos) << failed;
    EXPECT_NE(failed.find("<+ is unavailable: nothing to do here>"), std::string::npos) << failed;
    EXPECT_EQ(out.find("This page has no video"), std::string::npos) << out;
    // Loaded again as it should be, the page offers its video.
    const std::string again = out.substr(refresh);
    const auto plus = again.rfind("[b 5] +");
    ASSERT_NE(plus, std::string::npos) << again;
    EXPECT_NE(again.compare(plus, 21, "[b 5] + (unavailable)"), 0) << again.substr(plus);
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    EXPECT_NE(logged().find("v=400"), std::string::npos);
    EXPECT_NE(logged().find(": The server answered with HTTP status 503 (service unavailable)"), std::string::npos)
        << logged();
}

TEST_F(CliporaEndToEndTest, TheSignInBrowserAnsweredWithAnErrorPageSaysSo) {
    applyScriptRules("signin-server-error.txt");
    const std::string out = runScript("signin-server-error.txt");
    EXPECT_NE(out.find("== Browser: login.social.test ==\n" + std::string(kErrorPageDrawn) + "  [b 1] Close\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("ErrorService unavailable"), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

TEST_F(CliporaEndToEndTest, AListAnsweredWithAnErrorPageKeepsItsCauseInTheLog) {
    runScript("signin.txt");
    applyScriptRules("list-server-error.txt");
    const std::string out = runScript("list-server-error.txt");
    EXPECT_NE(out.find(std::string("Alert \"Error\": ") + "Can't retrieve video."), std::string::npos) << out;
    EXPECT_NE(logged().find("The list \"My Videos\" was not fetched: HTTP status 503: The server answered with "
                            "HTTP status 503 (facebookErrDomain error 10000)"),
              std::string::npos)
        << logged();
}

// A list's download whose connection drops says why in a sentence, the
// title and the reason, as the browser's downloads do; the dump is logged.
TEST_F(CliporaEndToEndTest, ADroppedDownloadIsToldInASentence) {
    runScript("signin.txt");
    applyScriptRules("download-dropped.txt");
    const std::string out = runScript("download-dropped.txt");
    EXPECT_NE(out.find("  <Download failed: Blair plays piano: The network connection was lost.>\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Error Domain="), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    EXPECT_NE(logged().find("Download failed: Blair plays piano: Error Domain=NSURLErrorDomain Code=-1005"),
              std::string::npos)
        << logged();
}

class CliporaLauncherTest : public CliporaEndToEndTest {
protected:
    // scripts/run running `script` with the rules its "# standin:" lines
    // name in CLIPORA_STANDIN_RULES, as a person sets them.
    RunningLaunch startWithScriptRules(const std::string& script) {
        const fs::path temporary = home / "tmp";
        fs::create_directories(temporary);
        return startLauncher(home / "device", temporary, script, {"CLIPORA_STANDIN_RULES=" + scriptRulesFile(script)});
    }
    struct Run {
        std::string output;
        int status = 0;
        std::vector<pid_t> programs;
    };
    // Starts the launcher, sends `signal` once its clipora waits, and
    // waits until the launcher and every program it started have ended.
    Run endLauncher(int signal) {
        const fs::path temporary = home / "tmp";
        fs::create_directories(temporary);
        RunningLaunch launcher = startLauncher(home / "device", temporary, "launcher.txt");
        Run run;
        if (launcher.pid <= 0) return run;
        EXPECT_TRUE(launcher.readUntil("> wait (the launcher ends")) << launcher.output;
        run.programs = childrenOf(launcher.pid);
        EXPECT_GE(run.programs.size(), 2u);  // clipora, the stand-in (and a helper)
        ::kill(launcher.pid, signal);
        ::waitpid(launcher.pid, &run.status, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto ended = [&] { return std::all_of(run.programs.begin(), run.programs.end(), hasEnded); };
        while (!ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const pid_t pid : run.programs) {
            EXPECT_TRUE(hasEnded(pid)) << "process " << pid << " was left running";
            if (!hasEnded(pid)) ::kill(pid, SIGKILL);
        }
        launcher.readUntil("\n(never shown)");
        ::close(launcher.out);
        run.output = launcher.output;
        for (const auto& name : filesIn(temporary)) EXPECT_FALSE(name.starts_with("clipora-run.")) << name;
        EXPECT_TRUE(homeLockIsFree(home / "device"));
        return run;
    }
};

TEST_F(CliporaLauncherTest, ASignalToTheLauncherEndsTheProgramAndLeavesNothingBehind) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT";
        SCOPED_TRACE(name);
        const Run run = endLauncher(signal);
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal) << run.status << "\n" << run.output;
        EXPECT_NE(logged().find("clipora: " + name + ": the application terminates"), std::string::npos) << logged();
    }
}

TEST_F(CliporaLauncherTest, ALauncherKilledOutrightTakesItsProgramsWithIt) {
    const Run run = endLauncher(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.output;
    // clipora took its launcher's end as a termination.
    EXPECT_NE(logged().find("clipora: SIGTERM: the application terminates"), std::string::npos) << logged();
}

// clipora killed outright under the launcher: one line says so (not the
// shell's own lines naming the launcher's source), the launcher ends with
// clipora's status, and the stand-in goes.
TEST_F(CliporaLauncherTest, AProgramKilledOutrightIsToldInOneLine) {
    const fs::path temporary = home / "tmp";
    fs::create_directories(temporary);
    RunningLaunch launcher = startLauncher(home / "device", temporary, "launcher.txt");
    ASSERT_GT(launcher.pid, 0);
    ASSERT_TRUE(launcher.readUntil("> wait (the launcher ends")) << launcher.output;
    const pid_t clipora = childNamed(launcher.pid, "clipora");
    ASSERT_GT(clipora, 0) << launcher.output;
    ::kill(clipora, SIGKILL);
    const int status = launcher.finish();
    const std::string& out = launcher.output;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGKILL) << out;
    const std::string told = "scripts/run: clipora was killed (SIGKILL); the terminal is put back\n";
    const auto at = out.find(told);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(told, at + 1), std::string::npos) << out;
    EXPECT_EQ(out.find(": line "), std::string::npos) << out;
    EXPECT_EQ(out.find("Killed"), std::string::npos) << out;
    EXPECT_TRUE(homeLockIsFree(home / "device"));
}

// Bad command lines are refused with their reason and status 2: a script
// that is a folder (through the launcher, which passes the status on), an
// argument clipora does not know (with its usage line); a home that cannot
// be used is told in the launcher's one sentence.
TEST_F(CliporaLauncherTest, BadCommandLinesAreRefusedWithTheirReason) {
    const fs::path temporary = home / "tmp";
    fs::create_directories(temporary);
    auto finish = [](RunningLaunch launch, int& status) {
        launch.readUntil("\n(never shown)");
        ::waitpid(launch.pid, &status, 0);
        ::close(launch.out);
        return launch.output;
    };
    const std::vector<std::string> unset = {"CLIPORA_PAC_URL", "CLIPORA_HOME", "TMPDIR"};
    const std::vector<std::string> programs = {"TMPDIR=" + temporary.string(), "CLIPORA_RUN_CLIPORA=" CLIPORA_PROGRAM,
                                               "CLIPORA_RUN_STANDIN=" CLIPORA_STANDIN_PROGRAM};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), programs.begin(), programs.end());
        return extra;
    };
    {
        int status = 0;
        const std::string out = finish(spawn({CLIPORA_RUN_SCRIPT, "--script", CLIPORA_E2E_DIR}, unset,
                                             with({"CLIPORA_HOME=" + (home / "device").string()})),
                                       status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 2) << out;
        EXPECT_NE(out.find("clipora: cannot read the script " CLIPORA_E2E_DIR ": Is a directory\n"), std::string::npos)
            << out;
    }
    {
        int status = 0;
        const std::string out =
            finish(spawn({CLIPORA_PROGRAM, "--bogus"}, unset, {"CLIPORA_HOME=" + (home / "device").string()}), status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 2) << out;
        EXPECT_NE(out.find("clipora: unknown argument --bogus\nusage: clipora "), std::string::npos) << out;
    }
    {
        std::ofstream(home / "a-file") << "not a folder";
        int status = 0;
        const std::string out = finish(
            spawn({CLIPORA_RUN_SCRIPT}, unset, with({"CLIPORA_HOME=" + (home / "a-file" / "home").string()})), status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 1) << out;
        EXPECT_TRUE(out.starts_with("scripts/run: cannot use the home ")) << out;
        EXPECT_NE(out.find("(Not a directory)"), std::string::npos) << out;
        EXPECT_EQ(out.find(": line "), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

// What a person reads of the command line: the launcher's usage names what
// they set (not what it passes its programs itself), a value that cannot be
// taken names what was expected, and the stand-in's failures on purpose are
// the same rules from scripts/run as in the tests.
TEST_F(CliporaLauncherTest, TheCommandLineSaysWhatAPersonSetsAndWhatWasExpected) {
    const fs::path temporary = home / "tmp";
    fs::create_directories(temporary);
    auto finish = [](RunningLaunch launch, int& status) {
        launch.readUntil("\n(never shown)");
        ::waitpid(launch.pid, &status, 0);
        ::close(launch.out);
        return launch.output;
    };
    const std::vector<std::string> unset = {"CLIPORA_PAC_URL",      "CLIPORA_HOME",          "TMPDIR",
                                            "CLIPORA_STANDIN_RATE", "CLIPORA_STANDIN_DELAY", "CLIPORA_STANDIN_RULES"};
    const std::vector<std::string> base = {"TMPDIR=" + temporary.string(), "CLIPORA_HOME=" + (home / "device").string(),
                                           "CLIPORA_RUN_CLIPORA=" CLIPORA_PROGRAM,
                                           "CLIPORA_RUN_STANDIN=" CLIPORA_STANDIN_PROGRAM};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), base.begin(), base.end());
        return extra;
    };
    {
        int status = 0;
        const std::string out = finish(spawn({CLIPORA_RUN_SCRIPT, "--help"}, unset, with({})), status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_TRUE(out.starts_with("usage: scripts/run [--script FILE]\n")) << out;
        for (const char* variable : {"CLIPORA_HOME=", "CLIPORA_STANDIN_RATE=", "CLIPORA_STANDIN_DELAY=",
                                     "CLIPORA_STANDIN_RULES=", "CLIPORA_RUN_STANDIN="})
            EXPECT_NE(out.find(variable), std::string::npos) << variable << "\n" << out;
        for (const char* own : {"--standin-port", "--home-lock-fd", "--launcher", "--ca-file"})
            EXPECT_EQ(out.find(own), std::string::npos) << own << "\n" << out;
        // The stand-in's process id in the home in use.
        const std::string kill = "kill -USR1 $(cat " + (home / "device" / "standin" / "standin.pid").string() + ")\n";
        EXPECT_NE(out.find(kill), std::string::npos) << kill << out;
    }
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string told;
    } refused[] = {
        {{CLIPORA_PROGRAM, "--standin-port", "0"},
         {"CLIPORA_HOME=" + (home / "device").string()},
         "clipora: bad --standin-port 0 (a port number, 1 to 65535)\n"},
        {{CLIPORA_RUN_SCRIPT},
         with({"CLIPORA_STANDIN_RATE=fast"}),
         "scripts/run: CLIPORA_STANDIN_RATE=fast is no rate: a whole number of bytes a second, 1 to 1000000000"},
        {{CLIPORA_RUN_SCRIPT},
         with({"CLIPORA_STANDIN_DELAY=soon"}),
         "scripts/run: CLIPORA_STANDIN_DELAY=soon is no delay: seconds before each reply, 0 to 3600"},
        {{CLIPORA_RUN_SCRIPT},
         with({"CLIPORA_STANDIN_RULES=" + (home / "none").string()}),
         "scripts/run: CLIPORA_STANDIN_RULES=" + (home / "none").string() + " cannot be read: it names a file"},
        {{CLIPORA_STANDIN_PROGRAM, "--rule", "/login.php status=700"},
         {},
         "clipora-standin: bad --rule /login.php status=700: bad status=700 (an HTTP status, 100 to 599)\n"},
    };
    for (const auto& [arguments, environment, told] : refused) {
        int status = 0;
        const std::string out = finish(spawn(arguments, unset, environment), status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 2) << out;
        EXPECT_NE(out.find(told), std::string::npos) << told << "\n" << out;
    }
    // The rules of a script, in a file for scripts/run: the stand-in it
    // starts answers the sign-in with its error page.
    std::ofstream(home / "rules.txt") << "# The sign-in fails.\n"
                                      << "POST /login.php status=503 title=Error text=\"Service unavailable\"\n";
    int status = 0;
    const std::string out =
        finish(spawn({CLIPORA_RUN_SCRIPT, "--script", std::string(CLIPORA_E2E_DIR) + "/signin-server-error.txt"},
                     unset, with({"CLIPORA_STANDIN_RULES=" + (home / "rules.txt").string()})),
               status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("== Browser: login.social.test ==\n" + std::string(kErrorPageDrawn)), std::string::npos) << out;
}

// The slow network's values: the launcher takes what the stand-in takes and
// refuses the rest before anything starts (status 2, named as it was set).
// A stand-in that ends at once without a word is told with how it ended.
TEST_F(CliporaLauncherTest, TheLaunchersSlowNetworkCheckIsTheStandinsOwn) {
    const fs::path temporary = home / "tmp";
    fs::create_directories(temporary);
    const fs::path silent = home / "silent";
    std::ofstream(silent) << "#!/bin/sh\nexit 3\n";
    fs::permissions(silent, fs::perms::owner_all);
    const struct {
        const char* variable;
        const char* option;
        const char* value;
        bool taken;
    } cases[] = {
        {"CLIPORA_STANDIN_DELAY", "--delay", "0", true},
        {"CLIPORA_STANDIN_DELAY", "--delay", "0.25", true},
        {"CLIPORA_STANDIN_DELAY", "--delay", "3600", true},
        {"CLIPORA_STANDIN_DELAY", "--delay", "3600.000", true},
        {"CLIPORA_STANDIN_DELAY", "--delay", "3600.5", false},
        {"CLIPORA_STANDIN_DELAY", "--delay", "99999999999999999999", false},
        {"CLIPORA_STANDIN_DELAY", "--delay", "1e3", false},
        {"CLIPORA_STANDIN_DELAY", "--delay", "-1", false},
        {"CLIPORA_STANDIN_RATE", "--rate", "1", true},
        {"CLIPORA_STANDIN_RATE", "--rate", "1000000000", true},
        {"CLIPORA_STANDIN_RATE", "--rate", "1000000001", false},
        {"CLIPORA_STANDIN_RATE", "--rate", "99999999999999999999", false},
        {"CLIPORA_STANDIN_RATE", "--rate", "0", false},
    };
    for (const auto& c : cases) {
        const std::string setting = std::string(c.variable) + "=" + c.value;
        SCOPED_TRACE(setting);
        // The stand-in's own verdict, from its command line alone.
        RunningLaunch standin = spawn({CLIPORA_STANDIN_PROGRAM, c.option, c.value, "--help"}, {}, {});
        const int standinStatus = standin.finish();
        ASSERT_TRUE(WIFEXITED(standinStatus)) << standin.output;
        EXPECT_EQ(WEXITSTATUS(standinStatus), c.taken ? 0 : 2) << standin.output;
        RunningLaunch launcher =
            spawn({CLIPORA_RUN_SCRIPT},
                  {"CLIPORA_PAC_URL", "CLIPORA_HOME", "TMPDIR", "CLIPORA_STANDIN_RATE", "CLIPORA_STANDIN_DELAY",
                   "CLIPORA_STANDIN_RULES"},
                  {setting, "CLIPORA_HOME=" + (home / "device").string(), "TMPDIR=" + temporary.string(),
                   "CLIPORA_RUN_CLIPORA=" CLIPORA_PROGRAM, "CLIPORA_RUN_STANDIN=" + silent.string()});
        const int status = launcher.finish();
        const std::string& out = launcher.output;
        ASSERT_TRUE(WIFEXITED(status)) << out;
        if (c.taken) {
            EXPECT_EQ(WEXITSTATUS(status), 1) << out;
            EXPECT_EQ(out, "scripts/run: the stand-in did not start: it ended with status 3 and wrote nothing.\n");
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 2) << out;
            EXPECT_TRUE(out.starts_with("scripts/run: " + setting + " is no ")) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        }
    }
}

// At a terminal the launcher's sentences are wrapped at its width between
// words, as the program's own lines are; elsewhere each is one line.
TEST_F(CliporaLauncherTest, TheLaunchersSentencesAreWrappedAtTheTerminalsWidth) {
    const std::vector<std::string> environment = {"CLIPORA_STANDIN_RATE=fast",
                                                  "CLIPORA_HOME=" + (home / "device").string()};
    RunningLaunch piped = spawn({CLIPORA_RUN_SCRIPT}, {"CLIPORA_HOME", "CLIPORA_STANDIN_RATE"}, environment);
    piped.finish();
    ASSERT_EQ(std::count(piped.output.begin(), piped.output.end(), '\n'), 1) << piped.output;
    const std::string sentence = piped.output.substr(0, piped.output.size() - 1);

    constexpr unsigned short kColumns = 40;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminalName = ::ptsname(master);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        const int terminal = ::open(terminalName.c_str(), O_RDWR);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = kColumns;
        if (terminal < 0 || ::ioctl(terminal, TIOCSWINSZ, &size) != 0) ::_exit(120);
        for (int fd : {0, 1, 2}) ::dup2(terminal, fd);
        ::close(master);
        for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        ::execl(CLIPORA_RUN_SCRIPT, CLIPORA_RUN_SCRIPT, static_cast<char*>(nullptr));
        ::_exit(121);
    }
    std::string seen;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the terminal's far end closed (EIO)
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 2) << seen;
    seen.erase(std::remove(seen.begin(), seen.end(), '\r'), seen.end());
    std::istringstream lines(seen);
    std::string line;
    std::string joined;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), kColumns) << line;
        joined += (joined.empty() ? "" : " ") + line;
        ++count;
    }
    EXPECT_GT(count, 1) << seen;
    // Broken between words only: the words are the sentence's.
    EXPECT_EQ(joined, sentence) << seen;
}

// A home moved away while the program runs: the program says so once and
// makes nothing at the old path (no store is written there), and the
// launcher ends with a sentence of its own naming where the home went,
// never a shell error.
TEST_F(CliporaLauncherTest, AHomeMovedAwayDuringTheRunIsToldAndNotMadeAgain) {
    const fs::path temporary = home / "tmp";
    fs::create_directories(temporary);
    const fs::path device = home / "device";
    const fs::path moved = home / "device moved";
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    RunningLaunch launcher =
        spawn({CLIPORA_RUN_SCRIPT},
              {"CLIPORA_PAC_URL", "CLIPORA_HOME", "TMPDIR", "CLIPORA_STANDIN_RATE", "CLIPORA_STANDIN_DELAY",
               "CLIPORA_STANDIN_RULES"},
              {"CLIPORA_HOME=" + device.string(), "TMPDIR=" + temporary.string(),
               "CLIPORA_RUN_CLIPORA=" CLIPORA_PROGRAM, "CLIPORA_RUN_STANDIN=" CLIPORA_STANDIN_PROGRAM},
              input[0]);
    ::close(input[0]);
    ASSERT_GT(launcher.pid, 0);
    const bool started = launcher.readUntil("[b 2] Settings");
    fs::rename(device, moved);
    const std::string commands = "settings\ntoggle 1\nquit\n";
    const bool typed = ::write(input[1], commands.data(), commands.size()) == static_cast<ssize_t>(commands.size());
    ::close(input[1]);
    const int status = launcher.finish();
    const std::string& out = launcher.output;
    ASSERT_TRUE(started) << out;
    ASSERT_TRUE(typed);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 3) << out;  // what the run changed is not saved
    const std::string told = "<The home " + device.string() + " was moved to " + moved.string() +
                             " while the program ran: nothing more is saved";
    const auto at = out.find(told);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(told, at + 1), std::string::npos) << out;
    EXPECT_NE(out.find("scripts/run: the home " + device.string() + " was moved to " + moved.string() +
                       " during the run; the application's files are there. To go on with them: CLIPORA_HOME=" +
                       device.string() + "\\ moved scripts/run\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(": line "), std::string::npos) << out;
    EXPECT_EQ(out.find("Not saved:"), std::string::npos) << out;
    // Nothing was made at the old path; the log went on in the moved home,
    // and no stand-in's process id is left there.
    EXPECT_FALSE(fs::exists(device));
    EXPECT_FALSE(fs::exists(moved / "standin" / "standin.pid"));
    std::ifstream logFile(moved / "Library" / "Logs" / "clipora.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("the application terminates"), std::string::npos) << log;
}

// The packages are checked with one query for the whole list; a second
// launch on a home in use is refused at once, before any check or build.
// The package manager's query and the build tools are stand-ins that note
// each call.
TEST_F(CliporaLauncherTest, PackagesAreCheckedInOneQueryAfterTheHomesLock) {
    const fs::path tools = home / "tools";
    const fs::path calls = home / "calls";
    fs::create_directories(tools);
    auto tool = [&](const std::string& name, const std::string& body) {
        std::ofstream(tools / name) << "#!/bin/sh\necho \"" << name << " $*\" >>'" << calls.string() << "'\n" << body;
        fs::permissions(tools / name, fs::perms::owner_all);
    };
    // Every package asked for is installed.
    tool("dpkg-query", "shift 2\nfor p in \"$@\"; do printf '%s\\tinstall ok installed\\n' \"$p\"; done\n");
    tool("cmake", "exit 1\n");
    tool("ninja", "exit 1\n");
    const std::string path = "PATH=" + tools.string() + ":" + std::getenv("PATH");
    auto run = [&](const std::string& program, int& status) {
        RunningLaunch launch =
            spawn({program}, {"CLIPORA_PAC_URL", "CLIPORA_HOME", "PATH", "CLIPORA_RUN_CLIPORA", "CLIPORA_RUN_STANDIN"},
                  {path, "CLIPORA_HOME=" + (home / "device").string()});
        launch.readUntil("\n(never shown)");
        ::waitpid(launch.pid, &status, 0);
        ::close(launch.out);
        return launch.output;
    };
    auto called = [&] {
        std::ifstream in(calls);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string scripts = fs::path(CLIPORA_RUN_SCRIPT).parent_path().string();
    int status = 0;
    std::string out = run(scripts + "/bootstrap", status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    const std::string queries = called();
    std::size_t count = 0;
    for (auto at = queries.find("dpkg-query "); at != std::string::npos; at = queries.find("dpkg-query ", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << queries;
    EXPECT_NE(queries.find(" cmake ninja-build "), std::string::npos) << queries;

    // The home held by another launch: refused before anything is checked
    // or built.
    fs::remove(calls);
    fs::create_directories(home / "device");
    const int held = ::open((home / "device" / "clipora.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    out = run(CLIPORA_RUN_SCRIPT, status);
    ::close(held);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("is in use by another launch"), std::string::npos) << out;
    EXPECT_EQ(called(), "") << out;
}

// The stand-in's own log lines name the stand-in and its own process id,
// not the device program: a damaged state file is told that way.
// A terminal window closed under the program: an interactive shell owns a
// real pseudo-terminal, runs scripts/run in it, the browser is opened, and
// the terminal's far end is closed. The shell hangs up its jobs, the kernel
// hangs up the foreground group a moment later, the launcher passes its
// copy on, and every write to the terminal fails from then on: the program
// still terminates the application (the browser's page is in its store,
// which only the termination writes here) and the log says so. Every run
// of several.
TEST_F(CliporaLauncherTest, AClosedTerminalLetsTheApplicationTerminate) {
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const fs::path device = home / ("closed-" + std::to_string(run));
        const fs::path temporary = home / "tmp";
        fs::create_directories(device);
        fs::create_directories(temporary);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const std::string terminalName = ::ptsname(master);
        const pid_t shell = ::fork();
        ASSERT_GE(shell, 0);
        if (shell == 0) {
            ::setsid();
            const int terminal = ::open(terminalName.c_str(), O_RDWR);
            if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(120);
            for (int fd : {0, 1, 2}) ::dup2(terminal, fd);
            ::close(master);
            ::setenv("CLIPORA_HOME", device.c_str(), 1);
            ::setenv("TMPDIR", temporary.c_str(), 1);
            ::setenv("CLIPORA_RUN_CLIPORA", CLIPORA_PROGRAM, 1);
            ::setenv("CLIPORA_RUN_STANDIN", CLIPORA_STANDIN_PROGRAM, 1);
            ::unsetenv("CLIPORA_PAC_URL");
            ::execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
            ::_exit(121);
        }
        std::string seen;
        // Reads what the terminal shows until it holds `text` (60 s at most).
        auto readUntil = [&](const std::string& text, std::size_t from = 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (seen.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
                pollfd ready{master, POLLIN, 0};
                if (::poll(&ready, 1, 100) <= 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                seen.append(buffer, static_cast<std::size_t>(n));
            }
            return seen.find(text, from) != std::string::npos;
        };
        auto type = [&](const std::string& text) {
            ASSERT_EQ(::write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        };
        type(std::string(CLIPORA_RUN_SCRIPT) + "\n");
        ASSERT_TRUE(readUntil("[b 2] Settings")) << seen;
        const fs::path lock = device / "clipora.lock";
        std::string holder;
        std::ifstream(lock) >> holder;
        ASSERT_FALSE(holder.empty()) << seen;
        const pid_t clipora = static_cast<pid_t>(std::stol(holder));
        const std::size_t before = seen.size();
        type("browser\n");
        ASSERT_TRUE(readUntil("About", before)) << seen.substr(before);
        ASSERT_TRUE(readUntil("> ", seen.find("About", before))) << seen.substr(before);
        EXPECT_FALSE(fs::exists(device / "Documents" / "SiteList"));
        ::close(master);  // the window is closed
        int status = 0;
        ::waitpid(shell, &status, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!hasEnded(clipora) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(hasEnded(clipora));
        std::stringstream store;
        store << std::ifstream(device / "Documents" / "SiteList", std::ios::binary).rdbuf();
        EXPECT_NE(store.str().find("login.php"), std::string::npos) << "the browser's page was not kept";
        std::stringstream log;
        log << std::ifstream(device / "Library" / "Logs" / "clipora.log").rdbuf();
        EXPECT_NE(log.str().find(": the application terminates"), std::string::npos) << log.str();
        EXPECT_EQ(log.str().find("ending without it"), std::string::npos) << log.str();
    }
}

TEST_F(CliporaLauncherTest, TheStandinsLogLinesNameTheStandin) {
    const fs::path folder = home / "standin-alone";
    fs::create_directories(folder);
    std::ofstream(folder / "state.json") << "{ damaged";
    RunningLaunch standin = spawn({CLIPORA_STANDIN_PROGRAM, "--port", "0", "--state", (folder / "state.json").string(),
                                   "--log", (folder / "standin.log").string()},
                                  {}, {});
    ASSERT_GT(standin.pid, 0);
    EXPECT_TRUE(standin.readUntil("ready")) << standin.output;
    ::kill(standin.pid, SIGTERM);
    standin.readUntil("\n(never shown)");
    int status = 0;
    ::waitpid(standin.pid, &status, 0);
    ::close(standin.out);
    std::ifstream log(folder / "standin.log");
    const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find(" clipora-standin[" + std::to_string(standin.pid) + "] stand-in: the state file "),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("clipora["), std::string::npos) << lines;
}

// A request a hold rule keeps goes on at SIGUSR1 to the stand-in, whose
// process id is in standin/standin.pid in the home (where scripts/run
// --help says). The same signals sent to clipora (`pkill -USR1 clipora`
// reaches both programs) end nothing there: the run goes on, ends well and
// terminates the application; the file goes with the stand-in.
TEST_F(CliporaLauncherTest, HeldRequestsGoOnAtASignalToTheStandinWhoseIdIsInTheHome) {
    RunningLaunch launcher = startWithScriptRules("standin-release.txt");
    ASSERT_GT(launcher.pid, 0);
    ASSERT_TRUE(launcher.readUntil("> wait e-mail:")) << launcher.output;
    const pid_t clipora = childNamed(launcher.pid, "clipora");
    ASSERT_GT(clipora, 0) << launcher.output;
    for (const int signal : {SIGUSR1, SIGUSR2}) ::kill(clipora, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto taken = [&] {
        const std::string log = logged();
        return log.find("clipora: SIGUSR1 ignored") != std::string::npos &&
               log.find("clipora: SIGUSR2 ignored") != std::string::npos;
    };
    while (!taken() && !hasEnded(clipora) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(taken()) << logged();
    long named = 0;
    std::ifstream(home / "device" / "standin" / "standin.pid") >> named;
    ASSERT_GT(named, 0) << "no process id in standin/standin.pid";
    const pid_t standin = static_cast<pid_t>(named);
    EXPECT_EQ(childNamed(launcher.pid, "clipora-standin"), standin);
    // A signal sent before the request reached the stand-in releases
    // nothing: sent again until the page comes.
    const std::size_t echoed = launcher.output.find("> wait e-mail:");
    const auto released = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (launcher.output.find("[f 1] e-mail:", echoed) == std::string::npos && !hasEnded(clipora) &&
           std::chrono::steady_clock::now() < released) {
        ::kill(standin, SIGUSR1);
        launcher.readFor(std::chrono::milliseconds(200));
    }
    const int status = launcher.finish();
    const std::string& out = launcher.output;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("[f 1] e-mail:", echoed), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    EXPECT_NE(logged().find("clipora: quit: the application terminates"), std::string::npos) << logged();
    EXPECT_FALSE(fs::exists(home / "device" / "standin" / "standin.pid"));
}

// The stand-in killed in the middle of a run: the launcher says at once,
// once, that the local network stopped; the run goes on (the held page
// cannot load) and, ended well by clipora, ends with status 4.
TEST_F(CliporaLauncherTest, AStandinThatEndsDuringTheRunIsToldOnceAndInTheStatus) {
    RunningLaunch launcher = startWithScriptRules("standin-stops.txt");
    ASSERT_GT(launcher.pid, 0);
    ASSERT_TRUE(launcher.readUntil("> wait could not be loaded")) << launcher.output;
    const pid_t standin = childNamed(launcher.pid, "clipora-standin");
    ASSERT_GT(standin, 0) << launcher.output;
    ::kill(standin, SIGKILL);
    const int status = launcher.finish();
    const std::string& out = launcher.output;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 4) << out;
    const std::string told = "scripts/run: the local network stopped: the stand-in ended (killed by SIGKILL)";
    const auto at = out.find(told);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(told, at + 1), std::string::npos) << out;
    // Told while clipora still runs: the page it could not load comes
    // after the stand-in ended. Where the word stands beside the script's
    // next lines is a race between two processes (the launcher's wait and
    // clipora's quit), so it is not asserted.
    EXPECT_GT(at, out.find("> wait could not be loaded")) << out;
    EXPECT_NE(out.find("The page could not be loaded"), std::string::npos) << out;
    EXPECT_EQ(out.find(": line "), std::string::npos) << out;
    EXPECT_TRUE(homeLockIsFree(home / "device"));
}

// A video the photo album refused: the row says why (and the log keeps it),
// and trying again hands the complete file to the album without
// downloading it again.
TEST_F(CliporaEndToEndTest, AVideoTheAlbumRefusedGoesToTheAlbumWhenTriedAgain) {
    const fs::path device = home / "device";
    fs::create_directories(device);
    std::ofstream(device / "PhotoAlbum") << "not a folder";  // the album cannot be made
    server->setKnob("/files/videos/400021.mp4", holdKnob());
    const Ended ended = runScriptUntilSignal("album-refused.txt", "> wait !Blair plays piano", 0, [&] {
        fs::remove(device / "PhotoAlbum");
        server->releaseHeld();
    });
    const std::string& out = ended.output;
    ASSERT_TRUE(WIFEXITED(ended.status)) << out;
    EXPECT_EQ(WEXITSTATUS(ended.status), 0) << out;
    // The row says why, with the system's reason.
    const auto told = out.find(
        "  download Alex skates failed: the photo album did not take it: The album folder could "
        "not be made: ");
    ASSERT_NE(told, std::string::npos) << out;
    EXPECT_NE(out.substr(told, out.find('\n', told) - told).find(". (tap its row to try again)"), std::string::npos)
        << out;
    EXPECT_NE(logged().find("Download failed: Alex skates: the photo album did not take it"), std::string::npos)
        << logged();
    EXPECT_EQ(server->requestsTo("/files/videos/400011.mp4").size(), 1u) << out;
    EXPECT_EQ(filesIn(device / "PhotoAlbum").size(), 2u) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// A line typed while the password field has the keyboard that is no
// command is never printed: not in the echo, the error or the failure.
TEST_F(CliporaEndToEndTest, ALineTypedForThePasswordIsNeverPrinted) {
    const std::string out = runScript("password-hidden.txt", 1);
    const std::string hidden = "a line of 12 characters, hidden: a password field has the keyboard";
    EXPECT_NE(out.find("> (" + hidden + ")\n(unknown command: " + hidden + "; commands: "), std::string::npos) << out;
    EXPECT_NE(out.find("clipora: the script failed at line 6: (" + hidden + ")\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("standin"), std::string::npos) << out;
    EXPECT_EQ(out.find("tpye"), std::string::npos) << out;
}

// With "Download HD" on, a failed row tried again takes the HD source, as
// "Download Video" did.
TEST_F(CliporaEndToEndTest, ARetryTakesTheSourceTheDownloadTook) {
    server->setKnob("/files/videos/400011_hd.mp4", statusKnob(500, 1));
    const std::string out = runScript("retry-hd.txt");
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    EXPECT_EQ(server->requestsTo("/files/videos/400011_hd.mp4").size(), 2u) << out;
    EXPECT_TRUE(server->requestsTo("/files/videos/400011.mp4").empty()) << out;
    EXPECT_EQ(filesIn(home / "device/PhotoAlbum").size(), 1u) << out;
}

// The mail composer takes typing as a mail program does (To first), and
// refuses to send a message to nobody.
TEST_F(CliporaEndToEndTest, TheMailComposerTakesTypingAndRefusesAMessageToNobody) {
    const std::string typed = runScript("mail-composer.txt");
    EXPECT_NE(typed.find("  [f 1] To: dana@social.test, casey@social.test\n  [f 2] Cc: alex@social.test\n"),
              std::string::npos)
        << typed;
    EXPECT_EQ(typed.find("(no field has the keyboard)"), std::string::npos) << typed;
    EXPECT_NE(typed.find("<Share \u2713 Sent>"), std::string::npos) << typed;
    EXPECT_EQ(typed.find("(timed out"), std::string::npos) << typed;

    const std::string nobody = runScript("mail-nobody.txt", 1);
    EXPECT_NE(nobody.find("> b 1\n(the message has no recipient: type an address into To (field 1))\n"),
              std::string::npos)
        << nobody;
    EXPECT_EQ(nobody.find("(timed out"), std::string::npos) << nobody;
}

// The tweet sheet counts the characters left (the link counted as the
// service shortens it), shows the whole text, and refuses Send over 140.
TEST_F(CliporaEndToEndTest, ATweetOverTheLimitIsRefusedAndShownWhole) {
    const std::string out = runScript("tweet-limit.txt", 1);
    const std::string text =
        "Check out this cool video! Blair plays the piano at the community hall every Sunday, and "
        "this recording is the best one so far.";
    EXPECT_NE(out.find("== Tweet ==\n  " + text + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("> b 1\n(the tweet is 10 characters too long: shorten it (backspace N) before it can be "
                       "sent)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("<Share \u2713 Sent>"), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// "Me" is the user alone: in the tagged videos a friend's video is named by
// its owner and a stranger's by nobody.
TEST_F(CliporaEndToEndTest, OnlyTheUsersOwnVideosAreCalledMe) {
    const std::string out = runScript("tagged-owner.txt");
    EXPECT_NE(out.find(" 2. Alex and Robin hiking | Alex Archer"), std::string::npos) << out;
    EXPECT_NE(out.find(" 1. Dana's party | "), std::string::npos) << out;
    EXPECT_EQ(out.find("| Me"), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// A sign-in answer that no sign-in of the program asked for is refused with
// a word on the screen and in the log, and the account stays as it was:
// signed out, nobody is signed in; signed in, the user stays who they were.
TEST_F(CliporaEndToEndTest, ASignInAnswerNobodyAskedForIsRefused) {
    const std::string out = runScript("signin-unasked.txt");
    EXPECT_NE(out.find("Alert \"Notice\": A sign-in answer was refused: no sign-in was under way. You are still "
                       "signed out."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Alert \"Notice\": A sign-in answer was refused: no sign-in was under way. You are still "
                       "signed in as before."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    EXPECT_NE(logged().find("Sign-in refused: an answer was handed to the application but no sign-in was under way"),
              std::string::npos)
        << logged();
    // The forged token never went to the network; the stored one is Robin's.
    for (const auto& request : server->requestsTo("/method/fql.query"))
        EXPECT_NE(request.param("access_token"), "FORGED");
    std::ifstream preferences(home / "device/Library/Preferences/Clipora.plist");
    const std::string stored((std::istreambuf_iterator<char>(preferences)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find("FORGED"), std::string::npos);
}

// A sign-in left in the browser while the network's answer is on its way
// leaves the application signed out, and nothing of it acts as the user:
// the login form had signed the browser in, but the settings' wall-post
// dialog asks for a sign-in instead of posting as that user. The browser's
// "Loading..." screen draws the button that leaves it.
TEST_F(CliporaEndToEndTest, ASignInLeftBeforeItsAnswerLeavesNothingActingAsTheUser) {
    const Ended ended = runScriptUntilSignal("signin-aborted.txt", "> type robin@social.test", 0, [&] {
        StandinKnob hold = holdKnob();
        hold.times = 1;
        server->setKnob("/app/authorize", hold);
    });
    const std::string& out = ended.output;
    ASSERT_TRUE(WIFEXITED(ended.status)) << out;
    EXPECT_EQ(WEXITSTATUS(ended.status), 0) << out;
    EXPECT_NE(out.find("  Loading...\n  [b 1] Close\n"), std::string::npos) << out;
    EXPECT_NE(out.find("== Dialog: Log In"), std::string::npos) << out;
    EXPECT_EQ(out.find("== Dialog: Post to Wall"), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// A wall post the network refuses after the user went back to the menu is
// told there, with the network's reason; the log line reads as a sentence,
// not as a C++ signature.
// A choice of + made while the page's video is still being read waits for
// it; a user who closes the browser meanwhile has left that page, and the
// choice does not follow them: nothing plays over the root menu. Back in
// the browser the video is known and + plays it at once.
TEST_F(CliporaEndToEndTest, APlusChoiceLeftWithTheBrowserDoesNotFollowTheUser) {
    StandinKnob readHeld = holdKnob();
    readHeld.after = 1;  // the page goes through; the read of its video is held
    readHeld.times = 1;
    server->setKnob("/video/video.php", readHeld);
    std::size_t heldAtClose = 0;
    const Ended ended = runScriptReleasingHeldAt("browser-choice-left.txt", "> close", heldAtClose);
    const std::string& out = ended.output;
    ASSERT_TRUE(WIFEXITED(ended.status)) << out;
    EXPECT_EQ(WEXITSTATUS(ended.status), 0) << out;
    EXPECT_EQ(heldAtClose, 1u) << out;
    const auto closed = out.find("> close");
    const auto chosenAgain = out.rfind("> b 1");
    ASSERT_NE(closed, std::string::npos) << out;
    ASSERT_NE(chosenAgain, std::string::npos) << out;
    ASSERT_LT(closed, chosenAgain) << out;
    // The player shows only for the choice made on the page shown.
    EXPECT_EQ(out.find("== Now playing"), out.find("== Now playing", chosenAgain)) << out;
    EXPECT_NE(out.find("== Now playing", chosenAgain), std::string::npos) << out;
    EXPECT_EQ(out.substr(closed, chosenAgain - closed).find("Alert"), std::string::npos) << out;
}

// A wall post answered after its user logged out and another signed in is
// not told to the new user (no alert, no HUD): its outcome goes to the log.
TEST_F(CliporaEndToEndTest, AWallPostAnsweredAfterTheAccountChangedIsNotToldToTheNewUser) {
    StandinKnob held = holdKnob();
    held.times = 1;
    server->setKnob("/method/links.post", held);
    std::size_t heldAfterTheChange = 0;
    // Released once Alex is signed in.
    const Ended ended =
        runScriptReleasingHeldAt("wall-post-other-account.txt", "> wait [b 1] Log Out", heldAfterTheChange);
    const std::string& out = ended.output;
    ASSERT_TRUE(WIFEXITED(ended.status)) << out;
    EXPECT_EQ(WEXITSTATUS(ended.status), 0) << out;
    EXPECT_EQ(heldAfterTheChange, 1u) << out;
    const auto changed = out.find("> type alex@social.test");
    ASSERT_NE(changed, std::string::npos) << out;
    EXPECT_EQ(out.find("Alert", changed), std::string::npos) << out;
    EXPECT_EQ(out.find("<HUD", changed), std::string::npos) << out;
    EXPECT_NE(logged().find("A wall post of an account that signed out since was posted on that account's wall"),
              std::string::npos)
        << logged();
    EXPECT_EQ(server->requestsTo("/method/links.post").size(), 1u) << out;
}

// "Share on Facebook" of the settings screen with the network out of
// reach (the run before signed in; nothing answers at the stand-in's
// address now): the user reads why it was not shared, and the log keeps it.
TEST_F(CliporaEndToEndTest, TheSettingsShareWithTheNetworkOutOfReachSaysWhy) {
    const std::string signedIn = runScript("signin.txt");
    ASSERT_NE(signedIn.find("Log Out"), std::string::npos) << signedIn;
    // Its addresses as they were, with nothing listening at them any more.
    const std::string gone = standinOptions(*server);
    server->stop();
    const std::string out = runScript("settings-share-offline.txt", 0, {}, gone);
    EXPECT_NE(out.find("Alert \"Error\": The application was not shared on Facebook: "), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
    EXPECT_NE(logged().find("The application was not shared on Facebook: "), std::string::npos) << logged();
}

TEST_F(CliporaEndToEndTest, AWallPostRefusedAfterTheUserLeftTheListSaysWhy) {
    StandinKnob refused = holdKnob();
    refused.times = 1;
    refused.body = R"({"error_code":200,"error_msg":"The user hasn't authorized the application to post"})";
    server->setKnob("/method/links.post", refused);
    const Ended ended = runScriptUntilSignal("wall-post-left.txt", "> wait Alert", 0, [&] { server->releaseHeld(); });
    const std::string& out = ended.output;
    ASSERT_TRUE(WIFEXITED(ended.status)) << out;
    EXPECT_EQ(WEXITSTATUS(ended.status), 0) << out;
    EXPECT_NE(out.find("Alert \"Error\": The video was not posted on your wall: The user hasn't authorized the "
                       "application to post"),
              std::string::npos)
        << out;
    const std::string log = logged();
    EXPECT_NE(log.find("StreamPublish::didFailWithError [Line "), std::string::npos) << log;
    EXPECT_NE(log.find("StreamPublish Failed: Error(200) The user hasn't authorized the application to post"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("std::shared_ptr"), std::string::npos) << log;
}

// What a wall post whose answer was lost is told.
constexpr const char* kMaybePosted =
    "The network connection was lost after the post was sent: it may be on your wall. Check before posting again.";

// The network drops the kept connection a wall post goes on, unanswered:
// the post is sent once and the user is told; the next post, answered late,
// is told once.
TEST_F(CliporaEndToEndTest, AWallPostOnAConnectionTheNetworkDroppedIsSentOnceAndTold) {
    // Kept long enough that the post surely goes on the connection of the
    // list's queries.
    options.idleClose = std::chrono::seconds(60);
    relaunchStandin();
    // The first post is dropped (the knob for the post's host wins), the
    // second answered late.
    StandinKnob late;
    late.delay = std::chrono::milliseconds(2500);
    late.times = 1;
    server->setKnob("/method/links.post", late);
    StandinKnob drop;
    drop.drop = true;
    // The post went out whole before the connection closed: the service
    // may have taken it, so the user is not told it was not posted.
    const std::string out = runWithALostAnswer("wall-post-dropped.txt", "/method/links.post", drop, kMaybePosted,
                                               "not posted", StandinHost::Rest);
    EXPECT_NE(out.find("(done)>"), std::string::npos) << out;
    // Each post reached the network once.
    const auto posts = server->requestsTo("/method/links.post");
    ASSERT_EQ(posts.size(), 2u) << out;
    EXPECT_EQ(posts[0].param("url"), posts[1].param("url"));
}

// The network takes a wall post and then loses its answer (the stand-in
// stores the post and closes the connection unanswered): the user is told
// it may stand on the wall and to look before posting again, not that it
// was not posted; nothing is sent a second time.
TEST_F(CliporaEndToEndTest, AWallPostWhoseAnswerWasLostIsToldAsMaybePosted) {
    StandinKnob lost;
    lost.dropAfterHandling = true;
    const std::string out =
        runWithALostAnswer("wall-post-lost.txt", "/method/links.post", lost, kMaybePosted, "not posted");
    EXPECT_EQ(server->requestsTo("/method/links.post").size(), 1u) << out;
}

// The same for the settings' "Share on Facebook": the dialog's form is
// taken, its answer lost, by the script's rule as a person writes it (the
// publish is answered by a redirect, which has no body to cut).
TEST_F(CliporaEndToEndTest, ASettingsShareWhoseAnswerWasLostIsToldAsMaybeShared) {
    applyScriptRules("share-facebook-lost.txt");
    // The application's sentence is drawn whole, its end too: the limit
    // for texts from outside does not cut it.
    const std::string out = runToldAsLost("share-facebook-lost.txt",
                                          "The network connection was lost after the application's post was "
                                          "sent: it may be on your wall. Check before sharing again.\n",
                                          "not shared");
    std::size_t posts = 0;
    for (const auto& request : server->requestsTo("/dialog/stream.publish")) posts += request.method == "POST";
    EXPECT_EQ(posts, 1u) << out;
}

// A wrong password brings the form back with the e-mail as typed; the
// password typed again signs in.
TEST_F(CliporaEndToEndTest, AWrongPasswordKeepsTheEmailTyped) {
    const std::string out = runScript("signin-wrong-password.txt");
    EXPECT_NE(out.find("The e-mail or password was not accepted.\n  [f 1] e-mail:   robin@social.test\n  [f 2] "
                       "password: (type it)  (typing)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

// The documented slow network signs in: every redirect of the hand-over has
// an empty body, which the throttle sends at once.
TEST_F(CliporaEndToEndTest, SigningInWorksOnTheSlowNetwork) {
    options.bytesPerSecond = 2000;
    options.replyDelay = std::chrono::milliseconds(200);
    relaunchStandin();
    const std::string out = runScript("signin-slow.txt");
    EXPECT_NE(out.find("[b 1] Log Out"), std::string::npos) << out;
    EXPECT_EQ(out.find("(timed out"), std::string::npos) << out;
}

}  // namespace
