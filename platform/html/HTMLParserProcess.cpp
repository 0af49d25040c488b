#include "platform/html/HTMLParserProcess.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/html/HTMLKeptBuffers.h"
#include "platform/html/HTMLParserExchange.h"
#include "platform/html/HTMLParserLaunch.h"
#include "platform/html/HTMLParserWire.h"

// The program's side: the pool of parsers its callers share, and each
// caller's way through it.
namespace clipora::platform {

namespace {

using namespace htmlparser;

// Answers are read into this much memory kept with each parser; a larger
// one is given back.
constexpr std::size_t kKeptAnswerBytes = std::size_t{32} << 20;

// The executable tests start in place of the parser, with the lock over
// it; a forked child has its own (see afterFork). Never destroyed.
struct Replacement {
    std::mutex lock;
    std::string path;
};
std::atomic<Replacement*> theReplacement{nullptr};

Replacement& replacement();

std::string directoryOfProgram() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    const std::string_view program(path, static_cast<std::size_t>(n));
    const auto slash = program.rfind('/');
    // Only a whole path: a program's own name alone would be looked for in
    // whatever folder it runs in.
    if (program.front() != '/' || slash == std::string_view::npos) return std::string();
    return std::string(program.substr(0, slash + 1));
}

bool isExecutable(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Starts the pool's first process, unless there is no parser to start.
bool startFirst(Starter& starter, Parser& first) {
    const std::string path = HTMLParserProcess::executable();
    if (path.empty()) {
        static std::once_flag said;
        std::call_once(said, [] {
            Log::format(
                "HTML parser process: no %s beside the program, where it is installed (%s) nor where the "
                "build put it (%s); pages cannot be read",
                HTMLParserProcess::kExecutable, CLIPORA_HTML_PARSER_INSTALLED, CLIPORA_HTML_PARSER);
        });
        return false;
    }
    return start(path, starter, first);
}

// A lock a caller waits for no longer than its own deadline (a mutex and
// a condition, which the thread checker follows).
class DeadlineLock {
public:
    void lock() {
        std::unique_lock<std::mutex> hold(lock_);
        freed_.wait(hold, [&] { return !held_; });
        held_ = true;
    }
    bool try_lock() {
        std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
        if (!hold.owns_lock() || held_) return false;
        held_ = true;
        return true;
    }
    bool try_lock_until(Clock::time_point deadline) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!freed_.wait_until(hold, deadline, [&] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        const std::lock_guard<std::mutex> hold(lock_);
        held_ = false;
        freed_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    bool held_ = false;
};

// The first process, the parser it has started ahead of need, and how
// many callers have a parser now.
class Pool {
public:
    // A place among the kMaxParsers callers; false when none was free
    // before the deadline.
    bool acquire(Clock::time_point deadline) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!freed_.wait_until(hold, deadline, [&] { return busy_ < HTMLParserProcess::kMaxParsers; })) return false;
        ++busy_;
        return true;
    }

    void release() {
        const std::lock_guard<std::mutex> hold(lock_);
        --busy_;
        freed_.notify_one();
    }

    // A parser that has read nothing yet, for a request of `bytes`: the one
    // started ahead (see startNext) when the request is no larger than
    // kReadyBytes, else one started for it now, within limits for its size.
    // False when none could be had before the deadline, or when this
    // caller cannot make or send its request (no descriptors left, or the
    // first process's queue full of requests until then): the first
    // process is ended only when it is gone or its connection broken, as
    // it ends every parser it started, whichever caller each reads for.
    bool spare(Clock::time_point deadline, std::size_t bytes, Parser& parser) {
        const std::uint64_t most = std::max<std::uint64_t>(bytes, HTMLParserProcess::kReadyBytes);
        for (int attempt = 0; attempt < 2; ++attempt) {
            int reply = -1;
            int first = -1;
            {
                // Held while a request waits for room in the first
                // process's queue: another caller waits for it no longer
                // than its own limit.
                const std::unique_lock<DeadlineLock> hold(firstLock_, deadline);
                if (!hold.owns_lock()) return false;
                if (first_.pidfd >= 0 && first_.owner != ::getpid()) {
                    abandon(first_);
                    forget(ahead_);
                }
                if (first_.pidfd < 0 && !startFirst(starter_, first_)) return false;
                reply = most == HTMLParserProcess::kReadyBytes ? std::exchange(ahead_, -1) : -1;
                if (reply < 0) {
                    const Asked asked = ask(most, deadline, reply);
                    if (asked == Asked::refused) return false;
                    if (asked == Asked::gone) {
                        stop(first_);
                        forget(ahead_);
                        continue;
                    }
                }
                first = first_.pidfd;
            }
            // Waited for without the lock: other callers ask and take
            // parsers meanwhile, each on its own connection.
            const Received received = receive(reply, deadline, parser);
            if (received == Received::late) {
                giveUp(reply);
                return false;
            }
            ::close(reply);
            if (received == Received::parser) return true;
            // No parser came (the first process could not start one, or
            // this process had no room for what it handed over): started
            // again only when the first process itself is gone.
            const std::unique_lock<DeadlineLock> hold(firstLock_, deadline);
            if (!hold.owns_lock()) return false;
            if (first_.pidfd == first && readableNow(first_.pidfd)) {
                stop(first_);
                forget(ahead_);
            }
        }
        return false;
    }

    // A parser whose answer is in, ended by endAnswered: its end (the
    // kernel's unmapping of all it held) then falls between pages, not
    // beside the reading of its answer on the same core. It does nothing
    // meanwhile but wait for its connection to close.
    void endLater(Parser& parser) {
        const std::lock_guard<std::mutex> hold(answeredLock_);
        answered_.push_back(parser);
        parser = Parser{};
    }

    // Ends the parsers whose answers are in.
    void endAnswered() {
        std::vector<Parser> ending;
        {
            const std::lock_guard<std::mutex> hold(answeredLock_);
            ending.swap(answered_);
        }
        for (Parser& parser : ending) finish(parser);
    }

    // Ends the parsers whose answers are in, then asks for the next small
    // request's parser, unless one is on its way (see
    // HTMLParserProcess::startNext). Asked again with the next request if
    // this fails, or if another caller holds the first process (not waited
    // for: that caller is asking for its own parser now), or its queue of
    // requests is full.
    void startNext() {
        endAnswered();
        const std::unique_lock<DeadlineLock> hold(firstLock_, std::try_to_lock);
        if (!hold.owns_lock() || first_.pidfd < 0 || first_.owner != ::getpid() || ahead_ >= 0) return;
        if (ask(HTMLParserProcess::kReadyBytes, Clock::now(), ahead_) == Asked::gone) {
            stop(first_);
            forget(ahead_);
        }
    }

    // In a forked child, where the thread that forked is the only one: lets
    // go of the parent's first process and answered parsers. A lock found
    // taken was held by a thread the child does not have, in the middle of
    // a change (a list may be half grown): what it guards is left as it is,
    // its descriptors open here (the parent still ends those processes).
    // The pool is not used in the child again, so the locks stay taken.
    void abandonInChild() {
        if (firstLock_.try_lock()) {
            abandon(first_);
            forget(ahead_);
        }
        if (answeredLock_.try_lock()) {
            for (Parser& parser : answered_) abandon(parser);
            answered_.clear();
        }
    }

    // Ends the first process and with it the parsers started ahead.
    void stopAll() {
        endAnswered();
        const std::lock_guard<DeadlineLock> hold(firstLock_);
        if (first_.owner == ::getpid())
            stop(first_);
        else
            abandon(first_);
        forget(ahead_);
    }

    // Memory for answers read where they land, kept between pages up to a
    // bound (fresh memory costs a fault a page).
    HTMLKeptBuffers& buffers() { return buffers_; }

private:
    enum class Received { parser, late, broken };

    static void forget(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    enum class Asked {
        sent,
        refused,  // this caller's own failure: no descriptors for its request's
                  // connection, or no room for it in the first process's queue
                  // before the deadline
        gone,     // the first process has ended, or its connection is broken
    };

    // Asks the first process for a parser for requests of up to `most`
    // bytes, handed over on a connection of the request's own (this end of
    // it in `reply`), waiting until the deadline for room in the first
    // process's queue of requests.
    Asked ask(std::uint64_t most, Clock::time_point deadline, int& reply) {
        reply = -1;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            Log::format("HTML parser process: no connection for a page's parser (%s)", std::strerror(errno));
            return Asked::refused;
        }
        char request[kAskBytes] = {kAsk};
        std::memcpy(request + 1, &most, sizeof most);
        int error = 0;
        while (!sendWith(first_.socket, std::string_view(request, sizeof request), {ends[1]})) {
            error = errno;
            if ((error != EAGAIN && error != EWOULDBLOCK) || !ready(first_.socket, POLLOUT, deadline)) break;
            error = 0;
        }
        ::close(ends[1]);
        if (error == 0) {
            reply = ends[0];
            return Asked::sent;
        }
        ::close(ends[0]);
        const bool gone = error == EPIPE || error == ECONNRESET || error == ENOTCONN || readableNow(first_.pidfd);
        if (!gone && error != EAGAIN && error != EWOULDBLOCK)
            Log::format("HTML parser process: cannot ask for a page's parser (%s)", std::strerror(error));
        return gone ? Asked::gone : Asked::refused;
    }

    // A caller that gives up waiting for its parser: its request's
    // connection is shut for every process that holds it (a fork of the
    // program may hold a copy, which closing alone would leave open), so
    // the first process starts no parser for it, or ends the one it could
    // not hand over; one handed over already is ended here.
    static void giveUp(int reply) {
        ::shutdown(reply, SHUT_RDWR);
        Parser late;
        if (receive(reply, Clock::now(), late) == Received::parser) finish(late);
        ::close(reply);
    }

    // The parser the first process started for a request: its descriptor,
    // its page's connection and its diagnostics, in one message on the
    // request's own connection.
    static Received receive(int reply, Clock::time_point deadline, Parser& parser) {
        for (;;) {
            char byte = 0;
            int fds[3];
            const ssize_t n = receiveWith(reply, &byte, 1, fds, 3, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!ready(reply, POLLIN, deadline)) return Received::late;
                continue;
            }
            if (n != 1) return Received::broken;
            parser.pidfd = fds[0];
            parser.socket = fds[1];
            parser.diagnostics = fds[2];
            parser.owner = ::getpid();
            return Received::parser;
        }
    }

    std::mutex lock_;
    std::condition_variable freed_;
    std::size_t busy_ = 0;
    HTMLKeptBuffers buffers_{0, kKeptAnswerBytes, HTMLParserProcess::kMaxParsers};
    DeadlineLock firstLock_;
    Parser first_;
    int ahead_ = -1;  // the connection the parser started ahead comes on
    std::mutex answeredLock_;
    std::vector<Parser> answered_;  // parsers whose answers are in, to be ended
    Starter starter_;               // the thread every parser of this process is started from
};

// The pool (with its starting thread) and the replaced executable of this
// process. A forked child gets its own, made afresh: the parent's locks and
// conditions may hold the state of threads the child does not have (a lock
// taken at the fork stays taken in the child, a condition waited on in the
// parent is never quiet there), and its first process is the parent's.
// Every lock a page's path takes is one of these, or made afresh in the
// child at its first use there (HTMLKeptBuffers).
// Never destroyed: a request may come from a thread that outlives main().
std::atomic<Pool*> thePool{nullptr};

void afterFork() {
    if (Pool* parents = thePool.load()) parents->abandonInChild();
    thePool = new Pool;
    // The parent's replacement is copied when no thread was changing it;
    // its lock is not used again.
    auto* own = new Replacement;
    Replacement* parents = theReplacement.load();
    if (parents->lock.try_lock()) own->path = parents->path;
    theReplacement = own;
}

void makeOnce() {
    static std::once_flag made;
    std::call_once(made, [] {
        thePool = new Pool;
        theReplacement = new Replacement;
        ::pthread_atfork(nullptr, nullptr, afterFork);
    });
}

Replacement& replacement() {
    makeOnce();
    return *theReplacement.load();
}

Pool& pool() {
    makeOnce();
    return *thePool.load();
}

// A parser of its own for the caller's one request, held while `use` runs
// with it and ended after, whatever it answered: false when none could be
// had before the deadline, else whether `use` had an answer. A parser that
// had ended before it took the request is replaced once.
template <class Use>
bool withParser(double timeLimit, std::size_t bytes, const Use& use) {
    // The time a caller waits for a parser counts in its own limit.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeLimit));
    // No parser of an earlier page lives on while this one is read.
    pool().endAnswered();
    if (!pool().acquire(deadline)) return false;
    struct Place {
        ~Place() { pool().release(); }
    } place;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Parser parser;
        if (!pool().spare(deadline, bytes, parser)) return false;
        Exchanged outcome = Exchanged::failed;
        try {
            outcome = use(parser, deadline);
        } catch (const std::bad_alloc&) {
            // No memory for the answer: the page fails, the program goes on.
            outcome = Exchanged::failed;
        } catch (...) {
            finish(parser);
            throw;
        }
        // A parser that answered waits, its answer whole, to be ended
        // between pages; any other is ended now.
        if (outcome == Exchanged::answered)
            pool().endLater(parser);
        else
            finish(parser);
        if (outcome != Exchanged::unsent) return outcome == Exchanged::answered;
    }
    return false;
}

}  // namespace

std::string HTMLParserProcess::executable() {
    {
        Replacement& replaced = replacement();
        const std::lock_guard<std::mutex> hold(replaced.lock);
        if (!replaced.path.empty()) return replaced.path;
    }
    // Whole paths only, never a name looked for in the working folder:
    // beside the program (when /proc says where that is), where the build
    // put it, where it is installed.
    const std::string folder = directoryOfProgram();
    if (!folder.empty() && isExecutable(folder + kExecutable)) return folder + kExecutable;
    for (const char* path : {CLIPORA_HTML_PARSER, CLIPORA_HTML_PARSER_INSTALLED})
        if (path[0] == '/' && isExecutable(path)) return path;
    return std::string();
}

void HTMLParserProcess::replaceExecutableForTesting(const std::string& path) {
    {
        Replacement& replaced = replacement();
        const std::lock_guard<std::mutex> hold(replaced.lock);
        replaced.path = path;
    }
    pool().stopAll();
}

void HTMLParserProcess::startNext() { pool().startNext(); }

bool HTMLParserProcess::exchange(std::string_view request, double timeLimit, std::size_t maxAnswer, std::string& answer,
                                 std::size_t& size) {
    size = 0;
    return withParser(timeLimit, request.size(), [&](Parser& parser, Clock::time_point deadline) {
        return exchangeOn(parser, request, deadline, maxAnswer, answer, size);
    });
}

bool HTMLParserProcess::exchange(std::string_view request, double timeLimit, std::size_t maxAnswer,
                                 const std::function<void(std::string_view answer)>& take) {
    std::string buffer = pool().buffers().take();
    const bool answered = withParser(timeLimit, request.size(), [&](Parser& parser, Clock::time_point deadline) {
        std::size_t size = 0;
        const Exchanged outcome = exchangeOn(parser, request, deadline, maxAnswer, buffer, size);
        if (outcome == Exchanged::answered) take(std::string_view(buffer.data(), size));
        return outcome;
    });
    pool().buffers().giveBack(std::move(buffer));
    return answered;
}

}  // namespace clipora::platform
