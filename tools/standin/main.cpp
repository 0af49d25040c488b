// clipora-standin: the local stand-in of the social network as a program.
//
//   clipora-standin [--port N] [--ca-out FILE] [--data FILE] [--state FILE]
//                   [--log FILE] [--domain NAME] [--host ROLE=NAME]...
//                   [--rate BYTES_PER_SECOND] [--delay SECONDS] [--idle-close SECONDS]
//                   [--launcher PID]
//
// Serves every host of the network over HTTPS on 127.0.0.1:N (an ephemeral
// port when N is 0 or absent), and answers plain HTTP on a second,
// ephemeral port M with a permanent redirect to the same address over
// https. Writes the CA certificate clients must trust to FILE, prints one
// line per host role, "<role> <base URL>", after the lines "port <N>" and
// "http-port <M>", and runs until SIGINT or SIGTERM. What it has to report (a
// damaged state file, a state it cannot write) goes to its log, by default
// "standin.log" beside the state file ("-": standard error); the line
// "log <FILE>" before "ready" says where, so that whoever started it can
// show the user what it reported. Clients map each host name
// to 127.0.0.1:N, and its port 80 to 127.0.0.1:M, themselves (the device
// program does so through the platform's resolver override).
//
// What it issues (tokens, browser sessions, posts, uploads) is kept in the
// state file, by default "standin/state.json" in the application's home
// (the same home the device program uses), so that the next start still
// knows the token a client kept.
//
// --rate and --delay play a slow network: every reply waits SECONDS (a
// decimal number) and its body goes out at about BYTES_PER_SECOND.
//
// --idle-close SECONDS: as the service does, a connection is kept for the
// client's next request and closed once idle this long (by default the
// service's, StandinServer::kServiceIdleClose); 0: one reply per connection.
//
// --launcher PID: the process that started it (scripts/run); when that one
// ends without stopping it (kill -9), it stops as on SIGTERM.
//
// --rule RULE (again for more) and --rules FILE (a rule a line, "#"
// comments): the service's harsher ways, per path, method and host, written
// as StandinRules reads them ("POST /method/links.post drop", "/dialog/*
// status=503 title=Error text=\"Service unavailable\""). SIGUSR1 lets the
// requests a "hold" rule keeps waiting go on; the process id to send it to
// is in "standin.pid" beside the state file while the stand-in runs.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/HeldHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "tools/launcher/LauncherWatch.h"
#include "tools/standin/StandinLimits.h"
#include "tools/standin/StandinRules.h"
#include "tools/standin/StandinServer.h"

namespace {

int usage(const std::string& problem) {
    std::cerr
        << "clipora-standin: " << problem << "\n"
        << "usage: clipora-standin [--port N] [--ca-out FILE] [--data FILE] [--state FILE] [--log FILE] "
           "[--domain NAME] [--host ROLE=NAME]... [--rate BYTES_PER_SECOND] [--delay SECONDS] [--idle-close SECONDS] "
           "[--launcher PID] [--rule RULE]... [--rules FILE]\n"
        << "roles: web www login rest graph video maker\n"
        << "a rule: [METHOD] PATH SETTING..., settings host=ROLE drop lose hold delay=SECONDS status=N "
           "title=TEXT text=TEXT body=TEXT type=TYPE cut=BYTES after=N times=N (see docs/standin.md)\n"
        << "held requests go on at SIGUSR1: kill -USR1 $(cat standin.pid), the file beside the state file "
           "(by default standin/standin.pid in the home)\n";
    return 2;
}

// A person who lets held requests go on (kill -USR1) finds the stand-in's
// process id in standin.pid beside the state file ("standin/standin.pid"
// in the home): written before "ready", so a launcher that saw "ready"
// finds it, and whole (a new file renamed over the old), so it is never
// read half-written. A stand-in that cannot write it says so in its log
// and serves all the same.
bool writeProcessId(const std::filesystem::path& file) {
    std::error_code code;
    std::filesystem::create_directories(file.parent_path(), code);
    const std::filesystem::path written = file.string() + ".new";
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << getpid() << "\n";
    out.close();
    if (out) std::filesystem::rename(written, file, code);
    if (out && !code) return true;
    std::filesystem::remove(written, code);
    clipora::platform::Log::write("stand-in: cannot write its process id to " + file.string() +
                                  " (held requests go on at kill -USR1 " + std::to_string(getpid()) + ")");
    return false;
}

// Removed when the stand-in stops, unless another stand-in wrote its own
// since: a process id left behind could name another program later.
void removeProcessId(const std::filesystem::path& file) {
    std::ifstream in(file);
    long named = 0;
    if (in >> named && named == static_cast<long>(getpid())) {
        std::error_code code;
        std::filesystem::remove(file, code);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace clipora::standin;
    StandinServer::Options options;
    options.trustCA = false;
    options.overrideResolver = false;
    options.idleClose = StandinServer::kServiceIdleClose;
    std::string caOut;
    std::string logFile;
    std::optional<pid_t> launcher;
    std::vector<StandinRule> rules;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) return {};
            return argv[++i];
        };
        if (arg == "--port") {
            std::string text = value();
            char* end = nullptr;
            long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || port < 0 || port > 65535) return usage("bad port " + text);
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--ca-out") {
            caOut = value();
            if (caOut.empty()) return usage("--ca-out needs a file");
        } else if (arg == "--data") {
            options.dataFile = value();
            if (options.dataFile.empty()) return usage("--data needs a file");
        } else if (arg == "--state") {
            options.stateFile = value();
            if (options.stateFile.empty()) return usage("--state needs a file");
        } else if (arg == "--log") {
            logFile = value();
            if (logFile.empty()) return usage("--log needs a file (or -)");
        } else if (arg == "--domain") {
            options.domain = value();
            if (options.domain.empty()) return usage("--domain needs a name");
        } else if (arg == "--host") {
            std::string pair = value();
            auto eq = pair.find('=');
            bool found = false;
            if (eq != std::string::npos && eq + 1 < pair.size()) {
                for (StandinHost role : StandinHosts::kAll) {
                    if (StandinHosts::label(role) == pair.substr(0, eq)) {
                        options.hostNames[role] = pair.substr(eq + 1);
                        found = true;
                    }
                }
            }
            if (!found) return usage("bad --host " + pair);
        } else if (arg == "--idle-close") {
            std::string text = value();
            char* end = nullptr;
            errno = 0;
            const long seconds = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno != 0 || seconds < 0 || seconds > 3600)
                return usage("bad --idle-close " + text + " (whole seconds, 0 to 3600; 0: one reply per connection)");
            options.idleClose = std::chrono::seconds(seconds);
        } else if (arg == "--rate") {
            const std::string text = value();
            const auto rate = StandinLimits::rate(text);
            if (!rate)
                return usage("bad --rate " + text + " (bytes per second, a whole number from 1 to " +
                             std::to_string(StandinLimits::kMaxBytesPerSecond) + ")");
            options.bytesPerSecond = *rate;
        } else if (arg == "--delay") {
            const std::string text = value();
            const auto delay = StandinLimits::delay(text);
            if (!delay)
                return usage("bad --delay " + text + " (seconds before each reply, 0 to " +
                             std::to_string(StandinLimits::kMaxDelaySeconds) + ", decimals allowed)");
            options.replyDelay = *delay;
        } else if (arg == "--launcher") {
            const std::string text = value();
            launcher = clipora::launcher::LauncherWatch::parse(text);
            if (!launcher) return usage("bad --launcher " + text + " (a process id)");
        } else if (arg == "--rule") {
            const std::string text = value();
            std::string problem;
            auto rule = StandinRules::parseRule(text, &problem);
            if (!rule) return usage("bad --rule " + text + ": " + problem);
            rules.push_back(std::move(*rule));
        } else if (arg == "--rules") {
            const std::string file = value();
            if (file.empty()) return usage("--rules needs a file of rules, one a line");
            std::error_code code;
            if (std::filesystem::is_directory(file, code))
                return usage("cannot read the rules " + file + ": Is a directory (a file of rules, one a line)");
            std::ifstream in(file, std::ios::binary);
            if (!in) return usage("cannot read the rules " + file + ": " + std::strerror(errno));
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string problem;
            auto read = StandinRules::parse(text, &problem);
            if (!read) return usage("bad rules in " + file + ": " + problem);
            for (auto& rule : *read) rules.push_back(std::move(rule));
        } else if (arg == "--help" || arg == "-h") {
            usage("the local stand-in of the social network");
            return 0;
        } else {
            return usage("unknown argument " + arg);
        }
    }

    if (options.stateFile.empty()) {
        options.stateFile =
            std::filesystem::path(clipora::platform::FileManager::homeDirectory()) / "standin" / "state.json";
        // Its state goes into the application's home: one moved or removed
        // during the run is not made again at the old path.
        clipora::platform::HeldHome::hold();
    }
    if (logFile.empty()) logFile = (options.stateFile.parent_path() / "standin.log").string();
    // Standard error goes to the log from here on (the library's messages
    // are written there); the real one is kept for a failure to start.
    const int terminal = dup(STDERR_FILENO);
    if (logFile != "-") {
        std::error_code code;
        std::filesystem::create_directories(std::filesystem::path(logFile).parent_path(), code);
        const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
            std::cerr << "clipora-standin: cannot write the log " << logFile << "\n";
            return 1;
        }
        close(fd);
    }
    // The stand-in's own lines carry its own name and process id (the
    // platform's default prefix names the device program).
    clipora::platform::Log::setSink([](const std::string& message) {
        const std::string line = clipora::platform::Text::format("%@ clipora-standin[%d] %@\n", clipora::platform::Log::localTimeStamp(std::time(nullptr)),
                                                                  static_cast<int>(getpid()), message);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    });
    auto failed = [&](const std::string& problem) {
        std::cerr << "clipora-standin: " << problem << std::endl;
        const std::string line = "clipora-standin: " + problem + "\n";
        if (logFile != "-" && terminal >= 0) {
            const ssize_t written = write(terminal, line.data(), line.size());
            (void)written;
        }
        return 1;
    };

    // Block the stop signals in every thread the server starts; the main
    // thread takes them with sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (launcher) clipora::launcher::LauncherWatch::endWith(*launcher);
    const std::filesystem::path pidFile = options.stateFile.parent_path() / "standin.pid";

    try {
        StandinServer server(options);
        StandinRules::apply(server, rules);
        server.start();
        if (!caOut.empty()) {
            std::ofstream out(caOut, std::ios::binary | std::ios::trunc);
            out << server.caPEM();
            if (!out) return failed("cannot write " + caOut);
        }
        std::cout << "port " << server.port() << "\n";
        std::cout << "http-port " << server.httpPort() << "\n";
        std::cout << "log " << logFile << "\n";
        for (StandinHost role : StandinHosts::kAll) {
            std::cout << StandinHosts::label(role) << " " << server.baseURL(role) << "\n";
        }
        const bool pidWritten = writeProcessId(pidFile);
        std::cout << "ready" << std::endl;
        int received = 0;
        // SIGUSR1 lets the held requests go on; the others stop the server.
        while (sigwait(&signals, &received) == 0 && received == SIGUSR1) server.releaseHeld();
        server.stop();
        if (pidWritten) removeProcessId(pidFile);
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    return 0;
}
