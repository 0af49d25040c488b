#pragma once

#include <string>

namespace clipora::test {

// Raw HTTP/1.1 text for scripted peers, which read and write the bytes
// themselves.

// The method of a request's first line ("GET"); empty when there is none.
std::string methodOf(const std::string& request);
// The target of a request's first line ("/a?b=1"); empty when there is none.
std::string pathOf(const std::string& request);
// The value of a request's header field (name in any case); empty when
// the head has none.
std::string headerOf(const std::string& request, const std::string& name);
// What follows a request's head: its body as sent.
std::string bodyOf(const std::string& request);
// A response with `status` ("200 OK"), the body's Content-Length and `body`.
std::string answerWith(const std::string& body, const std::string& status = "200 OK");

}  // namespace clipora::test
