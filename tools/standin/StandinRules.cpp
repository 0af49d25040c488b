/*
 * Turns a text of rules, one per line, into StandinRule values and installs them on a server.
 * parse skips blank and '#' lines and hands each remaining line to parseRule. parseRule splits the
 * line into words, takes an optional upper-case method and then a path, and reads each following
 * setting into the rule's StandinKnob. The first bad line stops parsing, and its reason is
 * prefixed with its line number. apply passes the rules to StandinServer::setKnob one by one, in
 * order.
 */
#include "tools/standin/StandinRules.h"

#include <cstdlib>

#include "platform/foundation/MarkupEscaping.h"
#include "platform/foundation/Text.h"
#include "tools/standin/StandinLimits.h"
#include "tools/standin/StandinServer.h"

namespace clipora::standin {

namespace {

using platform::Text;

// Quoted in error messages so that a person sees every accepted setting.
constexpr std::string_view kSettings =
    "host=ROLE, drop, lose, hold, delay=SECONDS, status=N, title=TEXT, text=TEXT, body=TEXT, type=TYPE, cut=BYTES, "
    "after=N, times=N";

// The line's words; a word may hold a double-quoted part ("a b", with \"
// and \\ inside). Nothing, with the reason, for a quote left open.
std::optional<std::vector<std::string>> words(std::string_view line, std::string& problem) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        bool quoted = false;
        // Quotes may open in the middle of a word and only group characters: text="a b" becomes
        // the single word `text=a b`.
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted) {
                // A backslash escapes only inside quotes, and only before '"' or '\'; any other
                // backslash is kept as written, so "a\"b" gives a"b.
                if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    word += line[++i];
                } else if (c == '"') {
                    quoted = false;
                } else {
                    word += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ' ' || c == '\t') {
                break;
            } else {
                word += c;
            }
        }
        // The line ended while a quote was still open.
        if (quoted) {
            problem = "a quote is not closed (a value with blanks goes in double quotes: text=\"Service unavailable\")";
            return std::nullopt;
        }
        // A pair of empty quotes ("") still gives a word, an empty one.
        out.push_back(std::move(word));
    }
    return out;
}

std::optional<long long> wholeNumber(const std::string& text, long long low, long long high) {
    auto value = Text::parseInt64(text);
    // Text that fails to parse and numbers outside low..high are both refused.
    if (!value || *value < low || *value > high) return std::nullopt;
    return *value;
}

// Any first word written entirely in capitals counts as a method. A lower-case "post" is instead
// taken as the path and then rejected because it does not start with '/'.
bool isMethod(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

}  // namespace

std::optional<StandinRule> StandinRules::parseRule(std::string_view line, std::string* problem) {
    std::string why;
    // The reason is written only when the caller passed somewhere to put it.
    auto fail = [&](std::string reason) -> std::optional<StandinRule> {
        if (problem) *problem = std::move(reason);
        return std::nullopt;
    };
    auto list = words(line, why);
    if (!list) return fail(why);
    std::size_t at = 0;
    StandinRule rule;
    if (at < list->size() && isMethod((*list)[at])) rule.knob.method = (*list)[at++];
    // The path must start with '/' or be exactly "*".
    if (at >= list->size() || ((*list)[at].empty() || ((*list)[at][0] != '/' && (*list)[at] != "*")))
        return fail("a rule is [METHOD] PATH SETTING...: the path starts with / (or is *), e.g. "
                    "POST /method/links.post drop");
    rule.path = (*list)[at++];
    // A rule with a path and no setting is rejected.
    if (at >= list->size()) return fail("the rule for " + rule.path + " says nothing to do; settings: " + std::string(kSettings));
    std::optional<std::string> title, text;
    for (; at < list->size(); ++at) {
        const std::string& word = (*list)[at];
        const auto eq = word.find('=');
        const std::string name = word.substr(0, eq);
        // A word without '=' has no value. Each setting accepts only its own form, so "drop=1" or
        // a bare "delay" falls through to the unknown-setting error.
        const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
        const bool hasValue = eq != std::string::npos;
        StandinKnob& knob = rule.knob;
        if (name == "drop" && !hasValue) {
            knob.drop = true;
        } else if (name == "lose" && !hasValue) {
            knob.dropAfterHandling = true;
        } else if (name == "hold" && !hasValue) {
            knob.hold = true;
        } else if (name == "host" && hasValue) {
            for (StandinHost role : StandinHosts::kAll)
                if (StandinHosts::label(role) == value) rule.role = role;
            if (!rule.role) return fail("bad host=" + value + " (one of web www login rest graph video maker)");
        } else if (name == "delay" && hasValue) {
            const auto delay = StandinLimits::delay(value);
            if (!delay)
                return fail("bad delay=" + value + " (seconds, 0 to " +
                            std::to_string(StandinLimits::kMaxDelaySeconds) + ", decimals allowed)");
            // "delay=1.5" gives 1500 ms; StandinLimits::delay refuses more than kMaxDelaySeconds.
            knob.delay = *delay;
        } else if (name == "status" && hasValue) {
            auto status = wholeNumber(value, 100, 599);
            if (!status) return fail("bad status=" + value + " (an HTTP status, 100 to 599)");
            knob.status = static_cast<int>(*status);
        } else if ((name == "title" || name == "text") && hasValue) {
            (name == "title" ? title : text) = value;
        } else if (name == "body" && hasValue) {
            knob.body = value;
        } else if (name == "type" && hasValue && !value.empty()) {
            knob.contentType = value;
        } else if (name == "cut" && hasValue) {
            auto bytes = wholeNumber(value, 0, 1LL << 40);
            if (!bytes) return fail("bad cut=" + value + " (bytes sent before the connection closes, 0 or more)");
            knob.truncateAfter = static_cast<std::size_t>(*bytes);
        } else if ((name == "after" || name == "times") && hasValue) {
            // after starts at 0 and times at 1, so times=0 is refused. The knob's negative
            // "always" default is reached only by leaving times out.
            auto count = wholeNumber(value, name == "after" ? 0 : 1, 1000000);
            if (!count)
                return fail("bad " + word + (name == "after" ? " (requests let through first, 0 or more)"
                                                              : " (how many requests, 1 or more)"));
            (name == "after" ? knob.after : knob.times) = static_cast<int>(*count);
        } else {
            return fail("unknown setting " + word + "; settings: " + std::string(kSettings));
        }
    }
    // Checked after every word has been read, so the order of title=, text= and body= on the line
    // does not matter. A missing title or text gives an empty element.
    if (title || text) {
        if (rule.knob.body) return fail("a rule answers title=/text= or body=, not both");
        rule.knob.body = "<!DOCTYPE html>\n<html><head><title>" + platform::MarkupEscaping::escaped(title.value_or("")) +
                         "</title></head>\n<body><p>" + platform::MarkupEscaping::escaped(text.value_or("")) +
                         "</p></body></html>\n";
        // An explicit type= is kept even when the page is built here.
        if (!rule.knob.contentType) rule.knob.contentType = "text/html; charset=utf-8";
    }
    return rule;
}

std::optional<std::vector<StandinRule>> StandinRules::parse(std::string_view text, std::string* problem) {
    std::vector<StandinRule> rules;
    std::size_t number = 0;
    // number counts every line, skipped ones included, so the line number in a reported problem
    // matches the text.
    for (const auto& line : Text::split(text, "\n")) {
        ++number;
        const std::string trimmed = Text::trimWhitespaceAndNewlines(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        std::string why;
        auto rule = parseRule(trimmed, &why);
        if (!rule) {
            if (problem) *problem = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
        rules.push_back(std::move(*rule));
    }
    return rules;
}

void StandinRules::apply(StandinServer& server, const std::vector<StandinRule>& rules) {
    for (const auto& rule : rules) server.setKnob(rule.path, rule.knob, rule.role);
}

}  // namespace clipora::standin
