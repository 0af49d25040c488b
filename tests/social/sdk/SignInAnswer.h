#pragma once

#include <string>

#include "social/sdk/Facebook.h"

namespace clipora::test {

// `url`, a return to the application, made the answer to a sign-in of
// `session`: one is started when none is under way, and its "state" is
// added to the part the session reads (the fragment, else the query).
inline std::string answeringSignIn(Facebook& session, std::string url) {
    if (!session.pendingAuthorizationState()) session.authorize(session.permissions());
    const std::string state = "state=" + session.pendingAuthorizationState().value_or("");
    std::size_t part = url.find('#');
    if (part == std::string::npos) part = url.find('?');
    if (part == std::string::npos) return url + "?" + state;
    return url + (part + 1 == url.size() ? "" : "&") + state;
}

}  // namespace clipora::test
