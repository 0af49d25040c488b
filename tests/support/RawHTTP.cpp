#include "tests/support/RawHTTP.h"

namespace clipora::test {

std::string methodOf(const std::string& request) {
    const auto end = request.find(' ');
    return end == std::string::npos ? std::string() : request.substr(0, end);
}

std::string pathOf(const std::string& request) {
    const auto start = request.find(' ');
    if (start == std::string::npos) return {};
    const auto end = request.find(' ', start + 1);
    return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

std::string answerWith(const std::string& body, const std::string& status) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace clipora::test
