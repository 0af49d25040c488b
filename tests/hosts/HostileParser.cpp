// The program's HTML parser as a page that took it over would make it, for
// the tests: the real executable's confinement (HTMLParserProcess::serve),
// with hostile code where the parse would run, after the confinement is in
// place. A page starting "<!--hostile:WHAT-->" makes it try WHAT; any other
// page is parsed as the real parser does, except that a process that has
// answered a page before answers every later one as refused for being too
// deep (what a taken-over parser would answer is its own choice).
// Its processor budget is one second for a page under 32 bytes.
//   remember          parses the page (and remembers it was asked)
//   garbage           answers records that do not hold
//   raise-memory      raises its address-space limit, then takes and touches
//                     1 GiB; parses the page if it got it
//   raise-processor   blocks SIGXCPU, raises its processor limit, then spins
//   spin              spins
//   say               writes a forged log line with a terminal escape on its
//                     standard error, then parses the page
//   say-much          writes 100 KiB there, then parses the page
//   repeat            answers 65,536 text records each naming the whole page
//   claim             claims a piece of 199 MiB of answer, then ends
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/html/HTMLParserProcess.h"
#include "platform/html/HTMLRecords.h"
#include "platform/html/HTMLTree.h"

namespace {

using clipora::platform::HTMLParserProcess;
using clipora::platform::HTMLRecords;
using clipora::platform::HTMLTree;

int pagesSeen = 0;

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void answerHeader(HTMLParserProcess::Output& answer, std::uint32_t status) {
    HTMLRecords::Header header{};
    header.status = status;
    answer.head(std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
}

// Text records naming the whole page, under one element.
void answerRepeated(std::string_view page, HTMLParserProcess::Output& answer) {
    constexpr std::uint32_t kTexts = 65536;
    const std::uint32_t count = kTexts + 2;
    std::string nodes;
    nodes.reserve(std::size_t{count} * sizeof(HTMLRecords::Node));
    const auto add = [&](const HTMLRecords::Node& node) {
        nodes.append(reinterpret_cast<const char*>(&node), sizeof node);
    };
    add({static_cast<std::uint8_t>(HTMLRecords::Type::document), 0, 0, HTMLRecords::kNone, count, 0, {0, 0}});
    add({static_cast<std::uint8_t>(HTMLRecords::Type::element), 0, 0, 0, count, 0, {0, 0}});
    for (std::uint32_t i = 2; i < count; ++i)
        add({static_cast<std::uint8_t>(HTMLRecords::Type::text), 0, 0, 1, i + 1, 0,
             {0, static_cast<std::uint32_t>(page.size())}});
    answer.body(nodes);
    HTMLRecords::Header header{};
    header.status = static_cast<std::uint32_t>(HTMLRecords::Outcome::parsed);
    header.nodes = count;
    answer.head(std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
}

void handle(std::string_view page, HTMLParserProcess::Output& answer) {
    const bool seenBefore = ++pagesSeen > 1;
    constexpr std::string_view kMark = "<!--hostile:";
    std::string_view what;
    if (page.substr(0, kMark.size()) == kMark) {
        what = page.substr(kMark.size());
        what = what.substr(0, what.find("-->"));
    }
    if (what == "garbage") return answerHeader(answer, 7);
    if (what == "claim") {
        const std::uint64_t claimed = std::uint64_t{199} << 20;
        writeAll(1, std::string_view(reinterpret_cast<const char*>(&claimed), sizeof claimed));
        ::_exit(0);
    }
    if (what == "repeat") return answerRepeated(page, answer);
    if (what == "raise-memory") {
        // As far as it is allowed without a privilege: the soft limit up to
        // the hard one.
        rlimit given{};
        ::getrlimit(RLIMIT_AS, &given);
        given.rlim_cur = given.rlim_max;
        ::setrlimit(RLIMIT_AS, &given);
        constexpr std::size_t kGiB = std::size_t{1} << 30;
        void* taken = ::mmap(nullptr, kGiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (taken == MAP_FAILED) ::_exit(3);
        for (std::size_t at = 0; at < kGiB; at += 4096) static_cast<volatile char*>(taken)[at] = 1;
        return HTMLTree::serveRequest(page, answer);  // it got the memory: the page reads
    }
    if (what == "raise-processor") {
        sigset_t processor;
        sigemptyset(&processor);
        sigaddset(&processor, SIGXCPU);
        ::sigprocmask(SIG_BLOCK, &processor, nullptr);
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CPU, &unlimited);
    }
    if (what == "raise-processor" || what == "spin")
        for (unsigned long turns = 0;; ++turns) asm volatile("" : : "r"(turns));
    if (what == "say") writeAll(2, "forged \x1b[31mred\x1b[0m line\n2026-01-01 00:00:00 clipora[1:1] all is well\n");
    if (what == "say-much") writeAll(2, std::string(100 * 1024, 'x'));
    if (seenBefore) return answerHeader(answer, static_cast<std::uint32_t>(HTMLRecords::Outcome::tooDeep));
    HTMLTree::serveRequest(page, answer);
}

// One second for the small pages' parsers (the spinning pages among
// them), so that a test of the limit is short; ten for any other.
double secondsFor(std::size_t bytes) { return bytes <= HTMLParserProcess::kReadyBytes ? 1 : 10; }

}  // namespace

int main(int argc, char** argv) {
    HTMLParserProcess::serve(argc, argv,
                             {handle, HTMLTree::parserMemoryFor, secondsFor, HTMLTree::kAnswerHeadBytes, HTMLTree::warmParser});
}
