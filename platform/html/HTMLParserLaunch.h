#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

// The program's side of the parser's processes as processes: starting the
// first one, and ending it or a page's parser.
namespace clipora::platform::htmlparser {

// A process of the parser's: the first one this program starts (it never
// reads a page, and starts the others), or one that reads a single page.
struct Parser {
    int pidfd = -1;
    int socket = -1;
    int diagnostics = -1;  // what a page's parser says, read by the program (-1 for the first)
    pid_t owner = -1;      // the process that holds it (a forked child starts its own)
};

// Every parser is started from this one thread, which lives as long as the
// program: a parser asks to end with the thread that started it (that is
// what the kernel offers), and a thread of the program's that parsed a page
// and ended must not take its parser with it.
class Starter {
public:
    // Runs `work` on the starting thread and waits for it.
    void run(const std::function<void()>& work);

private:
    struct Job {
        const std::function<void()>* work;
        bool done;
    };

    void loop();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job*> jobs_;
    bool running_ = false;
};

// Starts the first of the parser's processes, the executable at `path`
// (started from `starter`'s thread), the one that starts every other:
// `parser.socket` is where it is asked for one.
bool start(const std::string& path, Starter& starter, Parser& parser);
// Ends the first process (this program's child) and waits for it.
void stop(Parser& parser);
// Forgets a process inherited through fork(): the parent's, not ours to end.
void abandon(Parser& parser);
// Ends a page's parser once its page is done: what it said is logged, and
// it is signalled through its descriptor (its parent, the first process,
// waits for it).
void finish(Parser& parser);

}  // namespace clipora::platform::htmlparser
