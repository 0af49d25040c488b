#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace clipora::platform {

// Processes of the program's own that read pages for it, so that whatever
// a page does to the HTML library (which ends its process with abort() on
// some markup, and is fed by any web site and every HTML mail) stays in
// that process.
//
// The parser is a small executable of its own (kExecutable, built beside
// the libraries): nothing of the host program runs in it, and nothing in
// the environment can turn a program into one. Before it reads the first
// page it confines itself: no new privileges, a system call filter that
// lets it read its request, write its answer, take memory and end (any
// other call ends it), no new files, its address space and processor time
// bounded for each page, not dumpable or traceable by its peers, and it
// ends with the program (checked right after it asks to).
//
// The program keeps up to kMaxParsers of them, one for each caller
// parsing at the same time; a caller past that waits for one within its
// own time limit. Each is held through a process descriptor taken when it
// is started, so a parser that ended (and was reaped by a host that reaps
// its children) is never mistaken for another process with its number.
class HTMLParserProcess {
public:
    HTMLParserProcess() = delete;

    static constexpr const char* kExecutable = "clipora-html-parser";
    static constexpr std::size_t kMaxParsers = 4;

    // What a parser does with one request: its answer written into
    // `answer` (emptied first; its memory is kept for the next one).
    using Handler = void (*)(std::string_view request, std::string& answer);
    struct Service {
        Handler handle;
        // The address space and the processor seconds the serving process
        // may use while it handles a request of this many bytes.
        std::size_t (*memoryFor)(std::size_t requestBytes);
        double (*secondsFor)(std::size_t requestBytes);
    };

    // The parser executable's main: confines the process and serves the
    // requests on its standard input and output until the connection
    // closes. `argv` is what the program gives it (its own process id);
    // started any other way it says so and ends.
    [[noreturn]] static void serve(int argc, char** argv, const Service& service);

    // The parser executable the program starts: the one beside the program,
    // else the one the build made. Empty when neither is there.
    static std::string executable();

    // Reads a parser's answer to `request` into `answer` and its length into
    // `size`, and answers true; false when no parser could be started, one
    // was not free within `timeLimit` seconds, it ended before answering (it
    // is started afresh for the next request), took more than `timeLimit`
    // seconds in all (it is ended), or answered more than `maxAnswer` bytes.
    // `answer` grows as the answer's bytes come, whatever length the parser
    // claims, and is never shrunk (its memory is the caller's to reuse): the
    // answer is its first `size` bytes, copied there once from the
    // connection. Any thread.
    static bool exchange(std::string_view request, double timeLimit, std::size_t maxAnswer, std::string& answer,
                         std::size_t& size);
    // The same, handing the answer to `take` while the parser is still the
    // caller's (read into memory kept with the parser, up to a bound).
    static bool exchange(std::string_view request, double timeLimit, std::size_t maxAnswer,
                         const std::function<void(std::string_view answer)>& take);

    // Tests only: the executable started in place of the parser (empty: the
    // parser again). Parsers started before are ended.
    static void replaceExecutableForTesting(const std::string& path);
};

}  // namespace clipora::platform
