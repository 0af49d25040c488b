#pragma once

#include <cstddef>
#include <optional>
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

    // What the serving process does with one request.
    using Handler = std::string (*)(std::string_view request);

    // In the serving process: answers requests with `handler` and exits
    // when the connection closes, never returning. Elsewhere returns false
    // at once.
    static bool serveIfAsked(Handler handler);

    // The serving process's answer to `request`, or std::nullopt when it
    // could not be started, ended before answering (it is started afresh
    // for the next request), took more than `timeLimit` seconds (it is
    // ended), or answered more than `maxAnswer` bytes. Any thread; one
    // request at a time.
    static std::optional<std::string> exchange(std::string_view request, double timeLimit, std::size_t maxAnswer);
};

}  // namespace clipora::platform
