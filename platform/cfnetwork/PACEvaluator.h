#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace clipora::platform {

// Runs proxy auto-configuration scripts for the program, in processes of
// their own: the script engine (libpacparser) is process-global and cannot
// be interrupted, so a script that runs away must be ended from outside.
//
// The evaluator is a small executable of the project's (kExecutable,
// tools/pac-evaluator), looked for by whole paths only: beside the
// program, where the build put it, where the install rule puts it. A
// process is started for one script and serves evaluation after evaluation
// of it (the script is read once, not for each URL). Up to kMaxProcesses
// run at once, so that a slow evaluation holds up only the caller that
// waits for it; an idle one is kept for the next caller of the same script
// and replaced when another script is asked for. A process whose
// evaluation overruns its time limit is killed, and one that died is
// replaced: the next evaluation starts a fresh one. The script engine keeps
// a little of every evaluation for as long as its process lives (some
// hundred bytes a new URL), so a process is also ended once it has served
// kEvaluationsPerProcess evaluations, between two of them: the next
// evaluation of its script starts a fresh one, and its caller sees nothing
// of it but that start. Each process also ends itself when one evaluation runs past its limit by a second, and when the
// program's end of its connection closes. It gets the environment this
// program started with (a copy taken before any thread ran: evaluators are
// started on worker threads, where the live environment cannot be read
// safely).
//
// Thread-safe; evaluations run on the caller's thread and block it (call
// off any run loop).
class PACEvaluator {
public:
    PACEvaluator() = delete;

    static constexpr const char* kExecutable = "clipora-pac-evaluator";
    static constexpr std::size_t kMaxProcesses = 4;
    static constexpr std::size_t kMaxScriptBytes = 1024 * 1024;
    // A URL, a host or an address handed to the script; an answer.
    static constexpr std::size_t kMaxFieldBytes = 64 * 1024;
    // Evaluations one process serves before it is replaced: what it has
    // kept of them stays within about 1.5 MiB.
    static constexpr std::size_t kEvaluationsPerProcess = 4096;

    // FindProxyForURL(url, host) of `script`, with myIpAddress() answering
    // `address`: the script's answer, or nothing (and why in `failure`)
    // when the script cannot be read, throws, answers something that is not
    // text, or no evaluator answered within `timeLimit` seconds (waiting for
    // a free one included).
    static std::optional<std::string> evaluate(std::string_view script, std::string_view url, std::string_view host,
                                               std::string_view address, double timeLimit,
                                               std::string* failure = nullptr);
    // The same for a script text shared by its callers: an evaluator that
    // has read this very text is found without comparing it again.
    static std::optional<std::string> evaluate(const std::shared_ptr<const std::string>& script, std::string_view url,
                                               std::string_view host, std::string_view address, double timeLimit,
                                               std::string* failure = nullptr);

    // The evaluator executable, a whole path; empty when there is none.
    static std::string executable();

    // Tests: evaluator processes started so far, and ending them all (the
    // next evaluation starts afresh).
    static std::size_t processesStarted();
    static void stopAll();
    // Tests and benchmarks: sets the evaluations a process serves before it
    // is replaced (at least one); answers the count it replaces.
    static std::size_t setEvaluationsPerProcess(std::size_t count);
};

}  // namespace clipora::platform
