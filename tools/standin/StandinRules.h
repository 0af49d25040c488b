#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/standin/StandinHosts.h"
#include "tools/standin/StandinKnob.h"

namespace clipora::standin {

class StandinServer;

// One line of misbehaviour written as a person types it, the knob of a path
// (and of a method and a host, when given):
//
//   [METHOD] PATH SETTING...
//
// PATH is a request path ("/method/links.post"), a prefix ending in "*"
// ("/files/*") or "*"; METHOD, in capitals, limits the rule to requests of
// that method. The settings (at least one):
//   host=ROLE       only on that host (web www login rest graph video maker)
//   drop            the connection is closed once the request is read, unanswered
//   lose            the request is acted on (a post stored, a form published),
//                   then the connection is closed unanswered: its answer is lost
//   hold            the request waits, unanswered, until the held requests are
//                   released (the program: SIGUSR1) or the stand-in stops
//   delay=SECONDS   the answer waits that long (0 to 3600, decimals allowed)
//   status=N        answer status N (100 to 599) without acting on the request:
//                   an HTML error page, or the page or body below
//   title=TEXT, text=TEXT
//                   answer an HTML page with that title and that paragraph
//   body=TEXT       answer this body (status 200 unless status=)
//   type=TYPE       the reply's Content-Type
//   cut=BYTES       announce the whole length, send that many bytes, close
//   after=N         let N such requests pass untouched first
//   times=N         apply to N requests, then go
// A value with blanks is put in double quotes ("Service unavailable"; \" and
// \\ inside). The stand-in program takes rules with --rule and --rules FILE
// (one a line, "#" comments), the tests the same text through parse().
struct StandinRule {
    std::string path;
    std::optional<StandinHost> role;
    StandinKnob knob;  // the method, if any, is the knob's
};

class StandinRules {
public:
    StandinRules() = delete;

    // One rule. Nothing on failure, with `problem` saying what was expected.
    static std::optional<StandinRule> parseRule(std::string_view line, std::string* problem = nullptr);
    // A file's text: a rule a line; blank lines and lines starting with "#"
    // are skipped. Nothing on the first bad line ("line 3: ...").
    static std::optional<std::vector<StandinRule>> parse(std::string_view text, std::string* problem = nullptr);
    // Sets each rule's knob on the server (a later rule for the same path,
    // host and method replaces an earlier one).
    static void apply(StandinServer& server, const std::vector<StandinRule>& rules);
};

}  // namespace clipora::standin
