// clipora: the device program. Launches the application and is its screen
// and finger in a terminal.
//
//     clipora [--standin-port N] [--standin-http-port N] [--ca-file FILE] [--script FILE]
//             [--home-lock-fd N] [--launcher PID]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/HeldHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "tools/clipora/DeviceProgram.h"
#include "tools/clipora/HomeLock.h"
#include "tools/clipora/TerminalCharset.h"
#include "tools/clipora/TerminalText.h"
#include "tools/clipora/TerminationSignals.h"
#include "tools/launcher/LauncherWatch.h"

namespace {

// The log file in the home, appended to and readable by its owner only; -1
// when it cannot be opened.
int openLog() {
    std::error_code error;
    const auto folder = std::filesystem::path(clipora::platform::FileManager::homeDirectory()) / "Library" / "Logs";
    std::filesystem::create_directories(folder, error);
    return ::open((folder / "clipora.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

constexpr const char* kUsage =
    "usage: clipora [--standin-port N] [--standin-http-port N] [--ca-file FILE] [--script FILE] "
    "[--home-lock-fd N] [--launcher PID] | --home | --help";

// Why a script cannot be run (an errno), or 0: it must open for reading and
// be no folder.
int unreadableScript(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat info {};
    const int failure = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    ::close(fd);
    return failure;
}

// The program that tells the screen when the log stops taking lines (set
// once it exists; the log's sink may run on any thread).
std::atomic<clipora::device::DeviceProgram*> logReader{nullptr};

}  // namespace

int main(int argc, char** argv) {
    using clipora::device::DeviceProgram;
    // A signal ends the program as "quit" does: the application terminates
    // (its lists are kept), then the terminal is put back. Installed first,
    // before any thread starts, so that every thread leaves the signals to
    // the one that waits for them.
    DeviceProgram* running = nullptr;
    clipora::device::TerminationSignals::install([&running](int signal) {
        if (running) running->terminateOnSignal(signal);
    });
    DeviceProgram::Options options;
    std::string script;
    int homeLockFd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "clipora: " << arg << " needs a value\n" << kUsage << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--standin-port" || arg == "--standin-http-port") {
            const std::string text = value();
            auto port = clipora::platform::Text::parseInt64(text);
            if (!port || *port <= 0 || *port > 65535) {
                std::cerr << "clipora: bad " << arg << " "
                          << clipora::device::TerminalText::printable(text) << " (a port number, 1 to 65535)\n";
                return 2;
            }
            (arg == "--standin-port" ? options.standinPort : options.standinHttpPort) =
                static_cast<std::uint16_t>(*port);
        } else if (arg == "--ca-file") {
            options.caFile = value();
        } else if (arg == "--script") {
            script = value();
        } else if (arg == "--home-lock-fd") {
            // The lock of the home, taken by scripts/run before it started
            // the stand-in.
            const std::string text = value();
            auto fd = clipora::platform::Text::parseInt64(text);
            if (!fd || *fd < 0 || *fd > 1024 * 1024) {
                std::cerr << "clipora: bad --home-lock-fd " << clipora::device::TerminalText::printable(text)
                          << " (an open file descriptor number, 0 to 1048576)\n";
                return 2;
            }
            homeLockFd = static_cast<int>(*fd);
        } else if (arg == "--launcher") {
            // scripts/run: the program ends with it, even when it is killed
            // outright. The termination signals are taken by now.
            const std::string text = value();
            const auto launcher = clipora::launcher::LauncherWatch::parse(text);
            if (!launcher) {
                std::cerr << "clipora: bad launcher process id " << text << "\n";
                return 2;
            }
            clipora::launcher::LauncherWatch::endWith(*launcher);
        } else if (arg == "--home") {
            // Where this launch would keep its files (scripts/run locks it).
            std::cout << clipora::platform::FileManager::homeDirectory() << "\n";
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage
                      << "\n"
                         "commands: "
                      << DeviceProgram::kCommandList
                      << "\n"
                         "A script (--script, or commands piped in) stops at the first command that fails; "
                         "the exit status is then 1.\n"
                         "One launch at a time uses a home: a second one is refused with status 1.\n"
                         "The application's log goes to Library/Logs/clipora.log in the home.\n"
                         "The terminal: any size; UTF-8 shows every character (another locale's character set "
                         "is read and written, and what it lacks is drawn as ?).\n";
            return 0;
        } else {
            std::cerr << "clipora: unknown argument "
                      << clipora::device::TerminalText::printable(arg) << "\n"
                      << kUsage << "\n";
            return 2;
        }
    }

    // One launch at a time on a home, before anything in it is read or
    // written; held until the process ends.
    std::string why;
    const auto homeLock =
        clipora::device::HomeLock::acquire(clipora::platform::FileManager::homeDirectory(), homeLockFd, why);
    if (!homeLock) {
        std::cerr << "clipora: " << clipora::device::TerminalText::printable(why, clipora::device::TerminalText::kNoLimit)
                  << "\n";
        return 1;
    }
    // A home moved or removed while the program runs is not made again at
    // its old path: the screen says once that it has gone, and nothing more
    // is written (the log goes on in the moved home through its descriptor).
    clipora::platform::HeldHome::hold();

    // Input that is no terminal (a pipe, a file) is a script as much as one
    // named with --script: each command is echoed and followed by its
    // screen, and the first that fails ends the run with status 1.
    const bool interactive = script.empty() && ::isatty(STDIN_FILENO);
    options.echoCommands = !interactive;
    std::ifstream file;
    if (!script.empty()) {
        // A folder opens as a stream that reads nothing: it would run as an
        // empty script and end "well". What cannot be read is refused.
        const std::string shownScript =
            clipora::device::TerminalText::printable(script, clipora::device::TerminalText::kNoLimit);
        if (const int reason = unreadableScript(script)) {
            std::cerr << "clipora: cannot read the script " << shownScript << ": "
                      << std::generic_category().message(reason) << "\n";
            return 2;
        }
        file.open(script);
        if (!file) {
            std::cerr << "clipora: cannot read the script " << shownScript << "\n";
            return 2;
        }
    }
    // The log goes to a file of its own, never into the screens drawn on the
    // terminal: where the file cannot be written (a read-only home), to
    // standard error only when that is no terminal (a file, a pipe), else
    // nowhere, and the screen says so once. What the network sent reaches
    // it only as printable text.
    const int logFile = openLog();
    const int logErrno = errno;
    const bool logToStandardError = logFile < 0 && !::isatty(STDERR_FILENO);
    if (logFile < 0)
        options.logNotice = "No log: Library/Logs/clipora.log cannot be written (" +
                            std::generic_category().message(logErrno) + ")" +
                            (logToStandardError ? "; its lines go to standard error" : "");
    clipora::platform::Log::setSink([logFile, logToStandardError](const std::string& message) {
        // The log keeps a message whole; only the screen cuts it.
        const std::string text =
            clipora::device::TerminalText::printable(message, clipora::device::TerminalText::kNoLimit);
        if (logFile < 0) {
            if (logToStandardError) clipora::platform::Log::writeToStandardError(text);
            return;
        }
        const std::string line = clipora::platform::Log::localTimeStamp(std::time(nullptr)) + " " + text + "\n";
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(logFile, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Not lost without a word: the screen says why (once).
                const int failure = n < 0 ? errno : ENOSPC;
                if (auto* program = logReader.load()) program->tellLogFailure(std::generic_category().message(failure));
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    });
    if (interactive) options.terminalFd = STDIN_FILENO;
    // A terminal whose locale is not UTF-8 is read and written in its own
    // character set: the screens (standard output, when that is the
    // terminal) and what is typed.
    const bool outputToTerminal = ::isatty(STDOUT_FILENO);
    std::unique_ptr<clipora::device::TerminalCharsetBuffer> terminalOutput;
    if (interactive || outputToTerminal) {
        if (auto charset = clipora::device::TerminalCharset::ofLocale()) {
            if (interactive) options.charset = charset;
            if (outputToTerminal) {
                terminalOutput = std::make_unique<clipora::device::TerminalCharsetBuffer>(std::cout.rdbuf(), charset);
                std::cout.rdbuf(terminalOutput.get());
                options.charset = charset;
            }
        }
    }
    DeviceProgram program(options);
    running = &program;
    logReader.store(&program);
    program.launch();
    const int status = interactive         ? program.run(std::cin, std::cout, true)
                       : script.empty() ? program.run(std::cin, std::cout, false)
                                        : program.run(file, std::cout, false);
    // The application has terminated (its list is archived), but loads it
    // started (thumbnails, a token extension) may still be at work on other
    // threads; the clean-up that exit() runs (static objects, the TLS
    // library's tables) would be pulled from under them. The process ends
    // here and the system takes the rest back.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}
