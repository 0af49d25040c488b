/*
 * Reads token fields out of a form-encoded reply body. One path accepts any body; the other
 * insists on a named token and a secret.
 */
#include "share/Core/Helpers/OAuth/OAToken.h"

#include "share/Core/Helpers/OAuth/OAURLEncoding.h"

namespace clipora {

OAToken OAToken::initWithHTTPResponseBody(std::string_view body) {
    // Fields the body lacks stay empty. If a name repeats, the last value wins.
    OAToken token{std::string(), std::string()};
    for (auto& [name, value] : OAURLEncoding::decodePairs(body, false)) {
        if (name == "oauth_token") {
            token.setKey(value);
        } else if (name == "oauth_token_secret") {
            token.setSecret(value);
        } else if (name == "oauth_session_handle") {
            token.setSessionHandle(value);
        }
    }
    return token;
}

std::optional<OAToken> OAToken::fromHTTPResponseBody(std::string_view body) {
    bool hasSecret = false;
    // The secret's presence is checked apart from its value, so
    // "oauth_token=abc&oauth_token_secret=" is accepted but "oauth_token=abc" is not.
    for (const auto& pair : OAURLEncoding::decodePairs(body, false)) hasSecret |= pair.first == "oauth_token_secret";
    OAToken token = initWithHTTPResponseBody(body);
    if (token.key().empty() || !hasSecret) return std::nullopt;
    return token;
}

}  // namespace clipora
