#pragma once

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

namespace clipora::launcher {

// A program started by scripts/run ends with its launcher: when the
// launcher dies without a word (kill -9), the kernel sends the program
// SIGTERM, which it takes as it takes one sent by hand (the device program
// terminates the application, the stand-in stops serving). Nothing is left
// running that nobody can reach any more.
class LauncherWatch {
public:
    LauncherWatch() = delete;

    // The launcher's process id as given on the command line ("--launcher
    // PID"); none when it is no process id.
    static std::optional<pid_t> parse(const std::string& text) {
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value <= 1 || value > 4194304) return std::nullopt;
        return static_cast<pid_t>(value);
    }

    // Asks for SIGTERM when the parent process ends. The launcher may have
    // died before the request was made: the parent is then no longer the
    // launcher, and the signal is sent at once. Call it once SIGTERM is
    // blocked or handled as the program wants it.
    static void endWith(pid_t launcher) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != launcher) ::kill(::getpid(), SIGTERM);
    }
};

}  // namespace clipora::launcher
