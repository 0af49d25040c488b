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
// the libraries and installed in the program's libexec folder): nothing of
// the host program runs in it, and nothing in the environment can turn a
// program into one. The program starts it once; that first process never
// reads a page. It starts a parser for each page, a copy of itself
// (single-threaded, its libraries loaded and its system call filter
// made), one ahead of need, so that the start is off the page's path (see
// startNext). A
// parser reads one page and ends: a page that takes its parser over sees
// no other page, and whatever it answers, its parser is ended once the
// answer is read or refused (see startNext), before any later page is
// sent to a parser.
//
// A parser waits for its page's length, then confines itself before it
// reads the page: hard limits on its address space and processor time for
// that size (passing the processor limit ends it, whatever signals it
// blocks), no new files, and a system call filter that lets it read its
// page, write its answer and what it has to say, take memory and end (any
// other call ends it, raising a limit among them). It holds no descriptor
// but its connection and its own channel for what it says (standard
// error), which the program logs escaped and bounded, marked as the
// parser's. Neither the first process nor the parsers are dumpable or
// traceable by their peers, and each ends with its parent (checked right
// after it asks to).
//
// Up to kMaxParsers callers parse at the same time; a caller past that
// waits for a place within its own time limit. A caller that cannot make
// or send its own request for a parser (no descriptors left in the
// program, or the first process's queue of requests full until its time
// limit) fails its own page alone: the first process, which ends every
// parser it started, is ended (and started again) only once it has ended
// or its connection is broken. A caller that gives up shuts its request's
// connection, so that no parser is left waiting for it even where a fork
// of the program holds a copy. Each parser is held through
// a process descriptor taken before it could end, so a parser that ended is
// never mistaken for another process with its number. A forked child of
// the program starts its own first process, with every lock of a page's
// path its own (one a thread of the parent's held at the fork never holds
// the child).
class HTMLParserProcess {
public:
    // Bytes in memory mapped for them alone (huge pages where the system
    // gives them, so that fresh memory costs few faults), unmapped when
    // trimmed past kKept: what a page takes in the parser is given back
    // once it is answered. Growing it moves its bytes.
    class Bytes {
    public:
        static constexpr std::size_t kKept = std::size_t{2} << 20;

        Bytes() = default;
        ~Bytes() { release(); }
        Bytes(const Bytes&) = delete;
        Bytes& operator=(const Bytes&) = delete;

        char* data() { return data_; }
        std::size_t size() const { return size_; }
        std::string_view view() const { return std::string_view(data_, size_); }
        // False when the memory cannot be had (the bytes are kept).
        bool reserve(std::size_t bytes);
        bool resize(std::size_t bytes) {
            if (!reserve(bytes)) return false;
            size_ = bytes;
            return true;
        }
        bool append(const void* bytes, std::size_t count);
        // Empty, its memory kept only while it is no more than kKept.
        void trim();
        void release();

        // `bytes` (a multiple of the page) of fresh memory at an address
        // aligned to `alignment` (a power of two, a multiple of the page),
        // or null; given back with munmap.
        static void* mapAligned(std::size_t bytes, std::size_t alignment);

    private:
        char* data_ = nullptr;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    HTMLParserProcess() = delete;

    // Puts the `bytes` from `at` in memory, writable, in one call (where
    // the system can): a fault a page, as they are first written, costs
    // far more on some machines. Nothing happens where it cannot.
    static void populate(void* at, std::size_t bytes);

    static constexpr const char* kExecutable = "clipora-html-parser";
    static constexpr std::size_t kMaxParsers = 4;
    // Requests up to this size (most pages and mails) go to a parser
    // started, warmed and confined ahead of need, within the limits of a
    // request of this size; a larger one has a parser started for it,
    // within its own.
    static constexpr std::size_t kReadyBytes = 64 * 1024;
    // How much of each of its areas a parser waiting for its page puts in
    // memory ahead of it.
    static constexpr std::size_t kWarmBytes = 32 * 1024;

    // Where a parser writes its answer: the body in pieces as they are
    // made (the program receives them while the rest is written, so the
    // parser never holds the whole answer), then the head, the answer's
    // first bytes, sent last so that it can count what came before; it
    // ends the answer.
    // (Plain functions, not virtual ones: a sanitizer checks a virtual
    // call's type in ways the parser's system call filter refuses.)
    class Output {
    public:
        using Write = void (*)(void* to, std::string_view bytes);
        Output(void* to, Write body, Write head, void (*requestDone)(void* to) = nullptr)
            : to_(to), body_(body), head_(head), requestDone_(requestDone) {}

        void body(std::string_view bytes) { body_(to_, bytes); }
        void head(std::string_view bytes) { head_(to_, bytes); }
        // The request is no longer read: its memory is given back.
        void requestDone() {
            if (requestDone_) requestDone_(to_);
        }

    private:
        void* to_;
        Write body_;
        Write head_;
        void (*requestDone_)(void* to);
    };

    // What a parser does with one request: its answer written to `answer`
    // (which it tells when it no longer reads the request).
    using Handler = void (*)(std::string_view request, Output& answer);
    struct Service {
        Handler handle;
        // The address space and the processor seconds the serving process
        // may use while it handles a request of this many bytes.
        std::size_t (*memoryFor)(std::size_t requestBytes);
        double (*secondsFor)(std::size_t requestBytes);
        // The size of every answer's head.
        std::size_t headBytes;
        // Run by each parser before it waits for its request (or null):
        // what a request's handling first touches, faulted in while the
        // parser waits, so that it is off the request's path. It stops as
        // soon as `requestWaiting` says the request came (warming it
        // then would only be on its path).
        void (*warm)(bool (*requestWaiting)());
    };

    // The parser executable's main: the first process, which starts a
    // parser for each request on its standard input and hands it over on
    // its standard output until the connection closes; each parser
    // confines itself and serves one request. `argv` is what the program
    // gives it (its own process id); started any other way it says so and
    // ends.
    [[noreturn]] static void serve(int argc, char** argv, const Service& service);

    // The parser executable the program starts, always a whole path: the
    // one beside the program (when /proc says where the program is), else
    // the one the build made, else the installed one (a path fixed when the
    // build is configured). Empty when none is there.
    static std::string executable();

    // Ends the parsers whose answers are in and starts the next request's
    // parser now, unless one is on its way: a caller calls it once it is
    // done with an answer, so that a parser's end (the unmapping of all it
    // held) and the next one's start and warming fall between requests
    // rather than beside a request's parse or the caller's reading of the
    // answer, on the same core as they may be. A parser that answered
    // waits for this (or for the next request, whichever comes first),
    // doing nothing; a request with no parser started ahead starts its own.
    static void startNext();

    // Reads a parser's answer to `request` into `answer` and its length into
    // `size` (the head in its place at the front), and answers true; false
    // when no parser could be started or asked for (no descriptors left),
    // none was free within `timeLimit` seconds, it ended before answering,
    // took more than `timeLimit` seconds in all (the answer must be whole
    // within them, however much of it was waiting), or answered more than
    // `maxAnswer` bytes. The parser is ended after, whatever it answered;
    // no other caller's parser is.
    // `answer` grows as the answer's bytes come, whatever length the parser
    // claims, and is never shrunk (its memory is the caller's to reuse): the
    // answer is its first `size` bytes, copied there once from the
    // connection. Any thread.
    static bool exchange(std::string_view request, double timeLimit, std::size_t maxAnswer, std::string& answer,
                         std::size_t& size);
    // The same, handing the answer to `take` (read into memory kept between
    // requests, up to a bound).
    static bool exchange(std::string_view request, double timeLimit, std::size_t maxAnswer,
                         const std::function<void(std::string_view answer)>& take);

    // Tests only: the executable started in place of the parser (empty: the
    // parser again). The first process and the parsers it started ahead are
    // ended.
    static void replaceExecutableForTesting(const std::string& path);
};

}  // namespace clipora::platform
