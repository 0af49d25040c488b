// The program's evaluator of proxy auto-configuration scripts: started by
// the program (PACEvaluator) with one script, it answers FindProxyForURL for
// URL after URL until its input closes. The script engine is process-global
// and cannot be interrupted, so it runs here: the program kills this process
// when an evaluation overruns, and each evaluation is bounded here as well
// (an alarm ends the process), so that an endless script never outlives the
// program that gave it.
#include <pacparser.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cfnetwork/PACEvaluator.h"

namespace {

using clipora::platform::PACEvaluator;

int quiet(const char*, std::va_list) { return 0; }

// "<n>\n" then n bytes; false at the end of the input or on anything else.
bool readSized(std::string& into, std::size_t limit) {
    char line[32];
    if (!std::fgets(line, sizeof line, stdin)) return false;
    char* end = nullptr;
    const unsigned long long size = std::strtoull(line, &end, 10);
    if (end == line || *end != '\n' || size > limit) return false;
    into.resize(static_cast<std::size_t>(size));
    return size == 0 || std::fread(into.data(), 1, into.size(), stdin) == into.size();
}

void reply(bool ok, const char* text) {
    if (!ok) {
        std::fputs("-\n", stdout);
    } else {
        std::fprintf(stdout, "+%zu\n", std::strlen(text));
        std::fputs(text, stdout);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned seconds = 0;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = static_cast<unsigned>(std::atoi(argv[i] + 10));
    if (seconds == 0 || ::isatty(0)) {
        std::fputs("clipora-pac-evaluator: runs proxy scripts for the program that starts it\n", stderr);
        return 2;
    }
    pacparser_set_error_printer(quiet);
    std::string script;
    if (!readSized(script, PACEvaluator::kMaxScriptBytes)) return 1;
    // The script's own statements run as it is read: bounded like an
    // evaluation.
    ::alarm(seconds);
    const bool parsed = pacparser_init() != 0 && pacparser_parse_pac_string(script.c_str()) != 0;
    ::alarm(0);
    reply(parsed, "");
    std::string url;
    std::string host;
    std::string address;
    while (readSized(url, PACEvaluator::kMaxFieldBytes) && readSized(host, PACEvaluator::kMaxFieldBytes) &&
           readSized(address, PACEvaluator::kMaxFieldBytes)) {
        if (!parsed) {
            reply(false, "");
            continue;
        }
        pacparser_setmyip(address.c_str());
        ::alarm(seconds);
        const char* answer = pacparser_find_proxy(url.c_str(), host.c_str());
        ::alarm(0);
        // An answer is one line: whatever else the script put in it is
        // not the program's to read as more.
        std::string line = answer ? answer : "";
        for (char& c : line)
            if (c == '\n' || c == '\r' || c == '\0') c = ' ';
        reply(answer != nullptr, line.c_str());
    }
    return 0;
}
