/*
 * Parses the challenges of "WWW-Authenticate" and "Proxy-Authenticate" fields, picks the strongest
 * supported one, and signs later requests with a Basic, Digest or NTLM credentials field.
 * createFromResponse ranks the parsed challenges and builds the object. applyCredentials builds
 * the field under mutex_, sets it on the request, and records the request and object pair in a
 * process-wide registry of weak pointers. noteResponse later finds the objects that signed a
 * request and calls responseArrived. That call clears state on success, renews a stale Digest
 * nonce once, moves the NTLM handshake forward, or marks the object invalid. NTLM needs its calls
 * in order: a negotiate signature, then noteResponse with the challenge-bearing 401, then the
 * answering signature.
 */
#include "platform/cfnetwork/HTTPAuthentication.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Text.h"

namespace clipora::platform {

namespace {

// A header token character: printable ASCII other than the separators. The unsigned cast makes
// space, control characters and every byte with the high bit set fail the first test.
bool isTokenChar(char c) {
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// '=' is left out on purpose, because a token68's trailing '=' padding is consumed separately in
// parseChallenges.
bool isToken68Char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
           c == '/';
}

// Only space and tab count; `pos` is advanced in place.
void skipSpaces(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// May return an empty string without moving `pos` when the current character is not a token
// character, so callers must check for emptiness to make progress.
std::string readToken(std::string_view text, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < text.size() && isTokenChar(text[pos])) ++pos;
    return std::string(text.substr(start, pos - start));
}

// A quoted string at `pos` (on the opening quote); std::nullopt when it
// does not end.
std::optional<std::string> readQuoted(std::string_view text, std::size_t& pos) {
    std::string value;
    // Starts just past the opening quote. For the input "a\"b" the value is a"b and `pos` ends
    // just after the closing quote; a backslash that is the last character is kept as is, and the
    // string still counts as unterminated.
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '\\' && pos + 1 < text.size()) {
            value += text[++pos];
        } else if (c == '"') {
            ++pos;
            return value;
        } else {
            value += c;
        }
    }
    return std::nullopt;
}

// Quotes a value for a Digest field.
std::string quoted(std::string_view value) {
    // Escapes quote and backslash, the inverse of readQuoted: a"b becomes "a\"b".
    std::string text = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + "\"";
}

// Records which objects signed which request. Both sides are held weakly, so the registry keeps
// neither a request nor an authentication alive.
struct Registry {
    struct Entry {
        const HTTPMessage* key;
        std::weak_ptr<HTTPMessage> request;
        std::weak_ptr<HTTPAuthentication> authentication;
    };
    std::mutex mutex;
    std::vector<Entry> entries;

    static Registry& instance() {
        // Allocated with new and never deleted, so the registry stays usable during static
        // destruction.
        static auto* registry = new Registry();
        return *registry;
    }

    void add(const std::shared_ptr<HTTPMessage>& request, const std::shared_ptr<HTTPAuthentication>& auth) {
        std::lock_guard lock(mutex);
        // Entries whose request or object has died are pruned only here, on each add.
        std::erase_if(entries, [](const Entry& e) { return e.request.expired() || e.authentication.expired(); });
        entries.push_back({request.get(), request, auth});
    }

    std::vector<std::shared_ptr<HTTPAuthentication>> signersOf(const std::shared_ptr<HTTPMessage>& request) {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<HTTPAuthentication>> signers;
        for (const Entry& entry : entries) {
            // The raw address gives a cheap first test. The lock() comparison stops a new message
            // that reuses a freed message's address from matching, because the old entry's weak
            // pointer has expired.
            if (entry.key != request.get() || entry.request.lock() != request) continue;
            if (auto auth = entry.authentication.lock()) signers.push_back(std::move(auth));
        }
        return signers;
    }
};

// The challenge field is the response's demand; otherwise it is the request field that carries
// credentials.
const char* fieldNameFor(bool proxy, bool challenge) {
    if (challenge) return proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    return proxy ? "Proxy-Authorization" : "Authorization";
}

}  // namespace

// Commas separate both parameters and challenges; the loop tells them apart by whether a
// name=value follows a comma. For example, Digest realm="a", nonce="n", Basic realm="b" yields two
// challenges.
std::vector<HTTPAuthentication::Challenge> HTTPAuthentication::parseChallenges(std::string_view text) {
    std::vector<Challenge> challenges;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',')) ++pos;
        if (pos >= text.size()) break;
        std::string scheme = readToken(text, pos);
        // A character that cannot start a scheme: everything up to the next comma is dropped.
        if (scheme.empty()) {
            // Not a challenge: skip to the next comma.
            while (pos < text.size() && text[pos] != ',') ++pos;
            continue;
        }
        Challenge challenge;
        challenge.scheme = scheme;
        bool first = true;
        for (;;) {
            // Just after the scheme, or after the last parameter, so the loop can rewind here.
            std::size_t mark = pos;
            skipSpaces(text, pos);
            // After the first item, only a comma can continue this challenge.
            if (!first) {
                if (pos >= text.size() || text[pos] != ',') break;
                while (pos < text.size() && (text[pos] == ',' || text[pos] == ' ' || text[pos] == '\t')) ++pos;
            }
            std::size_t paramStart = pos;
            std::string name = readToken(text, pos);
            skipSpaces(text, pos);
            // A parameter has a value after its '=' (a token or a quoted
            // string); "abc=" at the end is a token68 instead.
            bool isParam = false;
            if (!name.empty() && pos < text.size() && text[pos] == '=') {
                std::size_t value = pos + 1;
                skipSpaces(text, value);
                // In "Negotiate abc==", the character after the first '=' is another '=', so "abc"
                // is not a parameter name and the text falls through to the token68 branch.
                isParam = value < text.size() && (text[value] == '"' || isTokenChar(text[value])) && text[value] != '=';
            }
            if (isParam) {
                ++pos;
                skipSpaces(text, pos);
                std::string value;
                if (pos < text.size() && text[pos] == '"') {
                    auto q = readQuoted(text, pos);
                    // The challenges gathered so far are kept; the one being parsed is dropped.
                    if (!q) return challenges;  // unterminated: stop here
                    value = *q;
                } else {
                    value = readToken(text, pos);
                }
                // Names are lower-cased and values keep their case; a repeated name keeps its last
                // value.
                challenge.parameters[Text::lowercase(name)] = value;
                first = false;
                continue;
            }
            // A token68 may only be the first item after the scheme; its trailing '=' padding is
            // consumed with it.
            if (first && paramStart < text.size() && isToken68Char(text[paramStart])) {
                pos = paramStart;
                std::size_t start = pos;
                while (pos < text.size() && isToken68Char(text[pos])) ++pos;
                while (pos < text.size() && text[pos] == '=') ++pos;
                challenge.token68 = std::string(text.substr(start, pos - start));
                first = false;
                continue;
            }
            // The next challenge begins here (or nothing usable follows).
            pos = first ? mark : paramStart;
            break;
        }
        // A scheme with no parameters is still a challenge.
        challenges.push_back(std::move(challenge));
    }
    return challenges;
}

// A missing algorithm parameter means MD5. The name is compared upper-cased, so "sha-256" also
// matches; an unknown name gives nullopt, which makes the challenge unsupported.
std::optional<HTTPAuthentication::Algorithm> HTTPAuthentication::digestAlgorithm(const Challenge& challenge) {
    auto it = challenge.parameters.find("algorithm");
    if (it == challenge.parameters.end()) return Algorithm::MD5;
    std::string name = Text::uppercase(it->second);
    if (name == "MD5") return Algorithm::MD5;
    if (name == "MD5-SESS") return Algorithm::MD5Session;
    if (name == "SHA-256") return Algorithm::SHA256;
    if (name == "SHA-256-SESS") return Algorithm::SHA256Session;
    return std::nullopt;
}

bool HTTPAuthentication::isSupported(const Challenge& challenge) {
    if (Text::equalsCaseInsensitive(challenge.scheme, kSchemeBasic)) return true;
    if (Text::equalsCaseInsensitive(challenge.scheme, kSchemeNTLM)) return true;
    if (!Text::equalsCaseInsensitive(challenge.scheme, kSchemeDigest)) return false;
    // Digest needs a nonce and a known algorithm.
    if (!challenge.parameters.count("nonce") || !digestAlgorithm(challenge)) return false;
    // Only qop=auth is spoken; a server that insists on auth-int alone is
    // not answered.
    if (auto qop = challenge.parameters.find("qop"); qop != challenge.parameters.end()) {
        // For qop="auth-int" this stays false and the challenge is refused; "auth, auth-int"
        // passes. Without any qop, the older form that has no qop is used.
        bool hasAuth = false;
        for (const std::string& option : Text::split(qop->second, ","))
            if (Text::equalsCaseInsensitive(Text::trimSpacesAndTabs(option), "auth")) hasAuth = true;
        if (!hasAuth) return false;
    }
    return true;
}

std::shared_ptr<HTTPAuthentication> HTTPAuthentication::createFromResponse(const HTTPMessage& response) {
    if (response.isRequest()) return nullptr;
    int status = response.responseStatusCode();
    // Only 401 and 407 ask for credentials; 407 selects the proxy fields.
    if (status != 401 && status != 407) return nullptr;
    bool proxy = status == 407;
    auto field = response.headerFieldValue(fieldNameFor(proxy, true));
    if (!field) return nullptr;
    auto rank = [](const Challenge& challenge) {
        if (Text::equalsCaseInsensitive(challenge.scheme, kSchemeDigest)) return 3;
        if (Text::equalsCaseInsensitive(challenge.scheme, kSchemeNTLM)) return 2;
        return 1;
    };
    std::optional<Challenge> best;
    for (Challenge& challenge : parseChallenges(*field)) {
        if (!isSupported(challenge)) continue;
        // A strict comparison keeps the first of equally ranked challenges, so of two Basic
        // challenges the first one wins.
        if (!best || rank(challenge) > rank(*best)) best = std::move(challenge);
    }
    if (!best) return nullptr;
    return std::make_shared<HTTPAuthentication>(Passkey{}, proxy, std::move(*best));
}

// Only supported schemes arrive here, so anything other than Digest or NTLM is Basic.
HTTPAuthentication::HTTPAuthentication(Passkey, bool proxy, Challenge challenge)
    : proxy_(proxy), scheme_(Text::equalsCaseInsensitive(challenge.scheme, kSchemeDigest) ? Scheme::Digest
                             : Text::equalsCaseInsensitive(challenge.scheme, kSchemeNTLM) ? Scheme::NTLM
                                                                                          : Scheme::Basic),
      challenge_(std::move(challenge)) {
    // algorithm_ stays nullopt for Basic and NTLM; responseArrived relies on that to recognise
    // Digest.
    if (scheme_ == Scheme::Digest) algorithm_ = digestAlgorithm(challenge_);
}

std::string HTTPAuthentication::method() const {
    switch (scheme_) {
    case Scheme::Digest: return std::string(kSchemeDigest);
    case Scheme::NTLM: return std::string(kSchemeNTLM);
    case Scheme::Basic: break;
    }
    return std::string(kSchemeBasic);
}

// True only after a 401 has brought a challenge for the negotiate message, and before the
// authenticate message is signed.
bool HTTPAuthentication::awaitsNTLMAnswer() const {
    std::lock_guard lock(mutex_);
    return scheme_ == Scheme::NTLM && ntlmStep_ == NTLMStep::Challenged && !invalidError_;
}

std::optional<std::string> HTTPAuthentication::realm() const {
    std::lock_guard lock(mutex_);
    if (scheme_ == Scheme::NTLM) return std::nullopt;
    auto it = challenge_.parameters.find("realm");
    if (it == challenge_.parameters.end()) return std::nullopt;
    return it->second;
}

bool HTTPAuthentication::isValid(std::optional<Error>* error) const {
    std::lock_guard lock(mutex_);
    // Gives the reason the object turned invalid, or nullopt while it is still valid.
    if (error) *error = invalidError_;
    return !invalidError_;
}

void HTTPAuthentication::setClientNonceForTesting(std::string cnonce) {
    std::lock_guard lock(mutex_);
    fixedClientNonce_ = std::move(cnonce);
}

// SHA-256 for the SHA variants, otherwise MD5; the result is the hex text of the digest.
std::string HTTPAuthentication::hash(std::string_view text) const {
    bool sha = algorithm_ == Algorithm::SHA256 || algorithm_ == Algorithm::SHA256Session;
    Data digest = sha ? Digest::sha256(text) : Digest::md5(text);
    return Digest::hex(digest);
}

bool HTTPAuthentication::signsTunnel(const HTTPMessage& request) const { return proxy_ && request.isSecure(); }

std::string HTTPAuthentication::digestMethod(const HTTPMessage& request) const {
    // The field of a proxy for an https URL rides the CONNECT that opens the
    // tunnel, so the digest covers that method, not the tunnelled request's.
    return signsTunnel(request) ? "CONNECT" : request.requestMethod();
}

std::string HTTPAuthentication::digestTarget(const HTTPMessage& request) const {
    // A proxy sees plain-http requests in absolute form and https ones as
    // the CONNECT's "host:port".
    if (proxy_) {
        if (signsTunnel(request)) {
            std::string host = request.requestURL().host();
            // An IPv6 literal gets brackets, so host ::1 with port 443 becomes [::1]:443.
            if (host.find(':') != std::string::npos) host = "[" + host + "]";
            return host + ":" + std::to_string(request.port());
        }
        // Plain http through a proxy uses the absolute URL form as its target.
        return request.requestTarget(true);
    }
    return request.requestTarget(false);
}

// Called with mutex_ held.
std::string HTTPAuthentication::digestField(const HTTPMessage& request, const std::string& user,
                                            const std::string& password) {
    const auto& params = challenge_.parameters;
    auto param = [&](const char* name) -> std::optional<std::string> {
        auto it = params.find(name);
        return it == params.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::string realm = param("realm").value_or("");
    std::string nonce = param("nonce").value_or("");
    bool useQop = params.count("qop") > 0;
    // Each message gets 16 fresh random bytes in hex, unless a test fixed the nonce.
    std::string cnonce = fixedClientNonce_ ? *fixedClientNonce_ : Digest::hex(Digest::randomBytes(16));
    char nc[9];
    // Incremented before use, so the first message after a new nonce sends 00000001; the 8 digits
    // and the terminator fit in nc. The count advances even when no qop is sent.
    std::snprintf(nc, sizeof nc, "%08x", ++nonceCount_);
    std::string uri = digestTarget(request);

    // HA1 = H(user:realm:password). The -sess variants hash it again with the nonce and cnonce.
    std::string ha1 = hash(user + ":" + realm + ":" + password);
    if (algorithm_ == Algorithm::MD5Session || algorithm_ == Algorithm::SHA256Session)
        ha1 = hash(ha1 + ":" + nonce + ":" + cnonce);
    std::string ha2 = hash(digestMethod(request) + ":" + uri);
    // With qop: H(HA1:nonce:nc:cnonce:auth:HA2). Without qop: H(HA1:nonce:HA2).
    std::string response = useQop ? hash(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                  : hash(ha1 + ":" + nonce + ":" + ha2);

    bool userhash = Text::equalsCaseInsensitive(param("userhash").value_or(""), "true");
    // When the server asks for userhash=true, the user name is sent as H(user:realm) instead of in
    // clear.
    std::string userField = userhash ? hash(user + ":" + realm) : user;
    auto algorithmParam = param("algorithm");

    std::string value = "Digest username=" + quoted(userField) + ", realm=" + quoted(realm) + ", uri=" + quoted(uri);
    // The algorithm is echoed as the server spelled it, and only when the server named one.
    if (algorithmParam) value += ", algorithm=" + *algorithmParam;
    value += ", nonce=" + quoted(nonce);
    if (useQop) value += ", nc=" + std::string(nc) + ", cnonce=" + quoted(cnonce) + ", qop=auth";
    value += ", response=" + quoted(response);
    if (auto opaque = param("opaque")) value += ", opaque=" + quoted(*opaque);
    if (userhash) value += ", userhash=true";
    return value;
}

// Called with mutex_ held. The negotiate message opens a handshake; once
// the server's challenge is in, the authenticate message answers it.
std::optional<std::string> HTTPAuthentication::ntlmField(const std::string& user, const std::string& password,
                                                         const std::string& domain) {
    // The authenticate message is built only from a stored challenge. From any other step,
    // including after an answer was already sent, a fresh negotiate starts and drops the old
    // challenge.
    if (ntlmStep_ == NTLMStep::Challenged && ntlmChallenge_) {
        // The 8 random bytes are the client challenge, viewed as a fixed-extent span.
        const Data clientChallenge = Digest::randomBytes(8);
        auto message = NTLM::authenticateMessage(*ntlmChallenge_, {user, domain, password, ""},
                                                 std::span<const std::uint8_t, 8>(clientChallenge.data(), 8),
                                                 NTLM::currentFileTime());
        // On failure the step stays Challenged; the caller then invalidates the object.
        if (!message) return std::nullopt;
        ntlmStep_ = NTLMStep::AuthenticateSent;
        return "NTLM " + Base64::encode(*message);
    }
    ntlmChallenge_.reset();
    ntlmStep_ = NTLMStep::NegotiateSent;
    return "NTLM " + Base64::encode(NTLM::negotiateMessage());
}

bool HTTPAuthentication::applyCredentials(const std::shared_ptr<HTTPMessage>& request,
                                          const Value::Dictionary& credentials, std::optional<Error>* error) {
    auto user = credentials.find(kCredentialUsername);
    auto password = credentials.find(kCredentialPassword);
    // Both entries must exist and hold strings. A domain entry that is not a string is ignored.
    if (user == credentials.end() || password == credentials.end() || !user->second.string() ||
        !password->second.string()) {
        if (error)
            *error = HTTPStreamError::network(HTTPStreamError::kAuthenticationBadUserName,
                                              "The credentials lack a user name or a password");
        return false;
    }
    std::optional<std::string> domain;
    if (auto it = credentials.find(kCredentialAccountDomain); it != credentials.end() && it->second.string())
        domain = *it->second.string();
    return applyCredentials(request, *user->second.string(), *password->second.string(), error, domain);
}

bool HTTPAuthentication::applyCredentials(const std::shared_ptr<HTTPMessage>& request, const std::string& user,
                                          const std::string& password, std::optional<Error>* error,
                                          const std::optional<std::string>& domain) {
    if (!request || !request->isRequest()) {
        if (error) *error = HTTPStreamError::network(HTTPStreamError::kParseFailure, "Not a request message");
        return false;
    }
    std::string value;
    {
        std::lock_guard lock(mutex_);
        // An invalid object signs nothing more and repeats the error it recorded.
        if (invalidError_) {
            if (error) *error = invalidError_;
            return false;
        }
        // Recorded for refusalError: an empty user name gives the bad-user-name error instead of
        // the bad-password one.
        lastUser_ = user;
        switch (scheme_) {
        case Scheme::Basic: value = "Basic " + Base64::encode(user + ":" + password); break;
        case Scheme::Digest: value = digestField(*request, user, password); break;
        case Scheme::NTLM: {
            std::string ntlmUser = user;
            std::string ntlmDomain = domain.value_or("");
            // Only when no domain was given: "CORP\alice" splits into domain CORP and user alice.
            // A name that does not split into exactly two parts is sent whole.
            if (ntlmDomain.empty()) {
                if (auto parts = Text::split(user, "\\"); parts.size() == 2) {
                    ntlmDomain = parts[0];
                    ntlmUser = parts[1];
                }
            }
            auto field = ntlmField(ntlmUser, password, ntlmDomain);
            if (!field) {
                // Starting over would only bring the same challenge
                // back: the handshake ends here.
                invalidError_ = HTTPStreamError::network(HTTPStreamError::kAuthenticationBadUserName,
                                                         "The user name or domain cannot be sent by NTLM");
                if (error) *error = invalidError_;
                return false;
            }
            value = std::move(*field);
            break;
        }
        }
    }
    // Set outside the lock; the field name depends only on the constant proxy_.
    if (!request->setHeaderFieldValue(fieldNameFor(proxy_, false), value)) {
        if (error)
            *error = HTTPStreamError::network(HTTPStreamError::kAuthenticationBadUserName,
                                              "The user name or password cannot be carried in a header field");
        return false;
    }
    // Registered only after the field is on the request, so noteResponse reaches this object only
    // for messages it actually signed.
    Registry::instance().add(request, shared_from_this());
    return true;
}

void HTTPAuthentication::noteResponse(const std::shared_ptr<HTTPMessage>& request, const HTTPMessage& response) {
    if (!request) return;
    // signersOf copies the list under the registry lock, so each responseArrived call takes only
    // its own mutex.
    for (const auto& auth : Registry::instance().signersOf(request)) auth->responseArrived(response);
}

void HTTPAuthentication::responseArrived(const HTTPMessage& response) {
    std::lock_guard lock(mutex_);
    int status = response.responseStatusCode();
    // Any other status, such as a 200, counts as the credentials getting through. A 401 answering
    // a proxy object also counts this way, and these resets happen even when the object is already
    // invalid.
    if (status != (proxy_ ? 407 : 401)) {
        // The credentials got through: a later stale nonce may be renewed
        // again, and a later NTLM signature begins a new handshake.
        staleRefreshUsed_ = false;
        ntlmStep_ = NTLMStep::Start;
        ntlmChallenge_.reset();
        return;
    }
    // An invalid object is never revived by a later challenge.
    if (invalidError_) return;
    auto field = response.headerFieldValue(fieldNameFor(proxy_, true));
    std::vector<Challenge> challenges = field ? parseChallenges(*field) : std::vector<Challenge>{};
    // The first challenge of the same scheme that is still supported is the one used.
    auto same = std::find_if(challenges.begin(), challenges.end(), [&](const Challenge& c) {
        return Text::equalsCaseInsensitive(c.scheme, challenge_.scheme) && isSupported(c);
    });
    if (same == challenges.end()) {
        invalidError_ = HTTPStreamError::network(HTTPStreamError::kAuthenticationTypeUnsupported,
                                                 "The server no longer offers the authentication scheme");
        return;
    }
    if (scheme_ == Scheme::NTLM) return ntlmResponseArrived(*same);
    auto stale = same->parameters.find("stale");
    // Renewal applies only to Digest (algorithm_ is set) and only once until a successful response
    // clears staleRefreshUsed_.
    if (algorithm_ && stale != same->parameters.end() && Text::equalsCaseInsensitive(stale->second, "true") &&
        !staleRefreshUsed_) {
        // Only the nonce expired: take the new one and go on.
        staleRefreshUsed_ = true;
        challenge_ = *same;
        algorithm_ = digestAlgorithm(challenge_);
        // The next signature counts from 00000001 again for the new nonce.
        nonceCount_ = 0;
        return;
    }
    invalidError_ = refusalError();
}

Error HTTPAuthentication::refusalError() const {
    return lastUser_.empty()
               ? HTTPStreamError::network(HTTPStreamError::kAuthenticationBadUserName, "The user name was not accepted")
               : HTTPStreamError::network(HTTPStreamError::kAuthenticationBadPassword,
                                          "The user name or password was not accepted");
}

// Called with mutex_ held, for a 401/407 that still offers NTLM.
void HTTPAuthentication::ntlmResponseArrived(const Challenge& challenge) {
    // A challenge is expected only after the negotiate message. The state is reset first, so every
    // exit except an accepted challenge leaves the handshake at Start.
    const bool expectingChallenge = ntlmStep_ == NTLMStep::NegotiateSent;
    ntlmStep_ = NTLMStep::Start;
    ntlmChallenge_.reset();
    if (expectingChallenge && !challenge.token68.empty()) {
        auto bytes = Base64::decode(challenge.token68);
        auto parsed = bytes ? NTLM::parseChallenge(*bytes) : std::nullopt;
        if (!parsed) {
            invalidError_ = HTTPStreamError::network(HTTPStreamError::kAuthenticationTypeUnsupported,
                                                     "The server's NTLM challenge cannot be read");
        } else if (parsed->targetInfo.empty() && !(parsed->flags & NTLM::kNegotiateExtendedSessionSecurity)) {
            invalidError_ = HTTPStreamError::network(HTTPStreamError::kAuthenticationTypeUnsupported,
                                                     "The server accepts only NTLM responses that are not safe");
        } else {
            ntlmChallenge_ = std::move(parsed);
            ntlmStep_ = NTLMStep::Challenged;
        }
        return;
    }
    // A bare 401, or any 401 after the authenticate message, means the credentials were rejected.
    invalidError_ = refusalError();
}

}  // namespace clipora::platform
