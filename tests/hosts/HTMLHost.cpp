// A program of someone else's that links the platform library and reads
// pages with it, for the parser's tests: it says a line on its standard
// output before main() (as programs that log at start-up do), then reads
// the page given on its command line.
//   html_host PAGE             prints "parsed N" (N elements) or "failed"
//   html_host --hold PAGE      reads PAGE, then forks a child that keeps
//                              what the program had open, prints "held
//                              CHILD-PID" and waits to be killed
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/html/HTMLDocument.h"

namespace {

struct SaysHello {
    SaysHello() {
        std::printf("html_host starting\n");
        std::fflush(stdout);
    }
};
const SaysHello hello;

bool read(const char* page) {
    bool refused = true;
    const auto document = clipora::platform::HTMLDocument::parse(page, &refused);
    if (refused) {
        std::printf("failed\n");
    } else {
        std::printf("parsed %zu\n", document.elements().size());
    }
    std::fflush(stdout);
    return !refused;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        if (!read(argv[2])) return 1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        std::printf("held %d\n", static_cast<int>(child));
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: html_host [--hold] PAGE\n");
        return 2;
    }
    return read(argv[1]) ? 0 : 1;
}
