/*
 * Pulls the method, target, a header value and the body out of raw request text by searching for
 * spaces and CRLFs, and builds a minimal response with a matching Content-Length.
 */
#include "tests/support/RawHTTP.h"

#include "platform/foundation/Text.h"

namespace clipora::test {

std::string methodOf(const std::string& request) {
    const auto end = request.find(' ');
    return end == std::string::npos ? std::string() : request.substr(0, end);
}

std::string pathOf(const std::string& request) {
    const auto start = request.find(' ');
    if (start == std::string::npos) return {};
    const auto end = request.find(' ', start + 1);
    // With no second space the target runs to the end of the text: "GET /a" gives "/a".
    return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

std::string headerOf(const std::string& request, const std::string& name) {
    const auto headEnd = request.find("\r\n\r\n");
    const std::string head = request.substr(0, headEnd);
    // Scanning starts after the first CRLF, so the request line is never taken as a header; with
    // no blank line, the whole text counts as head.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
        const auto next = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos && platform::Text::equalsCaseInsensitive(line.substr(0, colon), name)) {
            // Only spaces after the colon are skipped: "Host:  a" gives "a".
            const auto value = line.find_first_not_of(' ', colon + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        at = next;
    }
    return {};
}

std::string bodyOf(const std::string& request) {
    const auto headEnd = request.find("\r\n\r\n");
    return headEnd == std::string::npos ? std::string() : request.substr(headEnd + 4);
}

std::string answerWith(const std::string& body, const std::string& status) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace clipora::test
