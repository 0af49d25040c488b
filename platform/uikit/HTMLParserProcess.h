#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace clipora::platform {

// A second process of this same program that reads pages for it, so that
// a fault inside the HTML library (which ends its process with abort() on
// some markup) ends that process, never the program. It is this
// executable started again (/proc/self/exe) with a marker in its
// environment; the marker is seen while the program's static objects are
// made, before main(), and the process then serves requests on its
// standard input and output until the program closes the connection.
//
// The program keeps one such process, started at the first request and
// again after one ended; requests are taken one at a time.
class HTMLParserProcess {
public:
    HTMLParserProcess() = delete;

    // What the serving process does with one request: its answer written
    // into `answer` (emptied first; its memory is kept for the next one).
    using Handler = void (*)(std::string_view request, std::string& answer);

    // In the serving process: answers requests with `handler` and exits
    // when the connection closes, never returning. Elsewhere returns false
    // at once.
    static bool serveIfAsked(Handler handler);

    // Hands the serving process's answer to `request` to `take` and answers
    // true; false when it could not be started, ended before answering (it
    // is started afresh for the next request), took more than `timeLimit`
    // seconds (it is ended), or answered more than `maxAnswer` bytes. The
    // answer is read into memory kept from one request to the next (up to
    // a bound), valid during `take`. Any thread; one request at a time.
    static bool exchange(std::string_view request, double timeLimit, std::size_t maxAnswer,
                         const std::function<void(std::string_view answer)>& take);
};

}  // namespace clipora::platform
