#include "platform/foundation/URL.h"

#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/foundation/Text.h"

namespace clipora::platform {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
    }
}

// Every character of `text` is allowed by `allowed` or starts a valid
// percent escape.
template <class Allowed>
bool consistsOf(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

// pchar and '/', plus '[' and ']', which the legacy URL rules allow outside
// the host and which real query strings use ("a[]=1").
bool isPathChar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '[' || c == ']';
}
bool isQueryChar(char c) { return isPathChar(c) || c == '?'; }
bool isUserInfoChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
bool isRegNameChar(char c) { return isUnreserved(c) || isSubDelim(c); }

struct Authority {
    std::optional<std::string> userInfo;
    std::string host;  // brackets removed
    std::optional<int> port;
};

std::optional<Authority> parseAuthority(std::string_view text) {
    Authority out;
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = text.substr(0, at);
        if (!consistsOf(userInfo, isUserInfoChar)) return std::nullopt;
        out.userInfo = std::string(userInfo);
        text.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view literal = text.substr(1, close - 1);
        bool colon = false;
        for (char c : literal) {
            if (c == ':') {
                colon = true;
            } else if (!isHex(c) && c != '.') {
                return std::nullopt;
            }
        }
        if (!colon) return std::nullopt;
        out.host = std::string(literal);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        const auto colon = text.find(':');
        const std::string_view host = text.substr(0, colon);
        if (!consistsOf(host, isRegNameChar)) return std::nullopt;
        out.host = std::string(host);
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = text.substr(colon + 1);
        }
    }
    if (hasPort && !portText.empty()) {
        long value = 0;
        for (char c : portText) {
            if (!isDigit(c)) return std::nullopt;
            value = value * 10 + (c - '0');
            if (value > 65535) return std::nullopt;
        }
        out.port = static_cast<int>(value);
    }
    return out;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            if (input == "/..") {
                input = "/";
            } else {
                input.remove_prefix(3);
            }
            const auto slash = output.rfind('/');
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const auto next = input.find('/', 1);
            const std::size_t length = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, length));
            input.remove_prefix(length);
        }
    }
    return output;
}

std::string decodedOrRaw(std::string_view text) {
    // Without an escape the decoding is the text itself.
    if (text.find('%') == std::string_view::npos) return std::string(text);
    if (auto decoded = Text::percentUnescape(text)) return *std::move(decoded);
    return std::string(text);
}

}  // namespace

std::optional<URL::Parts> URL::split(std::string_view text) {
    Parts parts;
    std::string_view rest = text;

    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    if (!rest.empty() && isAlpha(rest.front())) {
        std::size_t i = 1;
        while (i < rest.size() &&
               (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) {
            ++i;
        }
        if (i < rest.size() && rest[i] == ':') {
            parts.scheme = std::string(rest.substr(0, i));
            rest.remove_prefix(i + 1);
        }
    }
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!consistsOf(fragment, isQueryChar)) return std::nullopt;
        parts.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!consistsOf(query, isQueryChar)) return std::nullopt;
        parts.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        if (!parseAuthority(authority)) return std::nullopt;
        parts.authority = std::string(authority);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    if (!consistsOf(rest, isPathChar)) return std::nullopt;
    parts.path = std::string(rest);
    return parts;
}

std::optional<URL> URL::make(Parts parts, std::optional<std::string> relative) {
    auto rep = std::make_shared<Rep>();
    if (parts.authority) {
        auto authority = parseAuthority(*parts.authority);
        if (!authority) return std::nullopt;
        rep->userInfo = std::move(authority->userInfo);
        rep->rawHost = std::move(authority->host);
        rep->port = authority->port;
    }
    rep->host = decodedOrRaw(rep->rawHost);
    // Recomposition, RFC 3986 section 5.3.
    std::string& absolute = rep->absolute;
    absolute.reserve(parts.scheme.size() + 3 + (parts.authority ? parts.authority->size() : 0) + parts.path.size() +
                     (parts.query ? parts.query->size() + 1 : 0) + (parts.fragment ? parts.fragment->size() + 1 : 0));
    if (!parts.scheme.empty()) absolute.append(parts.scheme).append(":");
    if (parts.authority) absolute.append("//").append(*parts.authority);
    absolute += parts.path;
    if (parts.query) absolute.append("?").append(*parts.query);
    if (parts.fragment) absolute.append("#").append(*parts.fragment);

    rep->relative = relative ? *std::move(relative) : absolute;
    rep->scheme = std::move(parts.scheme);
    rep->authority = std::move(parts.authority);
    rep->path = std::move(parts.path);
    rep->query = std::move(parts.query);
    rep->fragment = std::move(parts.fragment);
    return URL(std::move(rep));
}

URL::~URL() = default;

std::optional<URL> URL::fromString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto parts = split(text);
    if (!parts) return std::nullopt;
    return make(*std::move(parts), std::string(text));
}

std::optional<URL> URL::fromString(std::string_view text, const URL& base) {
    auto reference = split(text);
    if (!reference) return std::nullopt;
    Parts& r = *reference;

    // RFC 3986 section 5.2.2, strict.
    Parts t;
    if (!r.scheme.empty()) {
        t.scheme = r.scheme;
        t.authority = r.authority;
        t.path = removeDotSegments(r.path);
        t.query = r.query;
    } else {
        if (r.authority) {
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                t.path = base.rep_->path;
                t.query = r.query ? r.query : base.rep_->query;
            } else {
                if (r.path.front() == '/') {
                    t.path = removeDotSegments(r.path);
                } else {
                    // Merge, section 5.2.3.
                    std::string merged;
                    const std::string& basePath = base.rep_->path;
                    if (base.rep_->authority && basePath.empty()) {
                        merged = "/" + r.path;
                    } else {
                        const auto slash = basePath.rfind('/');
                        merged =
                            (slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1)) + r.path;
                    }
                    t.path = removeDotSegments(merged);
                }
                t.query = r.query;
            }
            t.authority = base.rep_->authority;
        }
        t.scheme = base.rep_->scheme;
    }
    t.fragment = r.fragment;
    return make(std::move(t), std::string(text));
}

URL URL::fileURLWithPath(std::string_view path) {
    std::string absolute(path);
    if (absolute.empty() || absolute.front() != '/') {
        std::error_code ec;
        std::string cwd = std::filesystem::current_path(ec).string();
        if (ec || cwd.empty()) cwd = "/";
        if (cwd.back() != '/') cwd += '/';
        absolute = cwd + absolute;
    }
    Parts parts;
    parts.scheme = "file";
    parts.authority = std::string();
    parts.path = percentEscapePath(absolute);
    // Escaped text always makes a valid URL.
    return *make(std::move(parts), std::nullopt);
}

bool URL::isFileURL() const { return Text::equalsCaseInsensitive(rep_->scheme, "file"); }

std::optional<std::string> URL::user() const {
    const auto& userInfo = rep_->userInfo;
    if (!userInfo) return std::nullopt;
    return decodedOrRaw(std::string_view(*userInfo).substr(0, userInfo->find(':')));
}

std::optional<std::string> URL::password() const {
    const auto& userInfo = rep_->userInfo;
    if (!userInfo) return std::nullopt;
    const auto colon = userInfo->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return decodedOrRaw(std::string_view(*userInfo).substr(colon + 1));
}

int URL::effectivePort() const {
    if (rep_->port) return *rep_->port;
    return Text::equalsCaseInsensitive(rep_->scheme, "https") ? 443 : 80;
}

bool URL::isSameOrigin(const URL& other) const {
    if (rep_ == other.rep_) return true;
    return Text::equalsCaseInsensitive(rep_->scheme, other.rep_->scheme) &&
           Text::equalsCaseInsensitive(rep_->host, other.rep_->host) && effectivePort() == other.effectivePort();
}

std::string URL::path() const { return decodedOrRaw(rep_->path); }

std::string URL::lastPathComponent() const {
    std::string_view p(rep_->path);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return "/";
    if (const auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
    return decodedOrRaw(p);
}

std::string URL::pathExtension() const {
    const std::string last = lastPathComponent();
    const auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

std::string URL::resourceSpecifier() const {
    if (rep_->scheme.empty()) return rep_->absolute;
    return rep_->absolute.substr(rep_->scheme.size() + 1);
}

URL URL::URLByAppendingPathComponent(std::string_view component) const {
    Parts parts{rep_->scheme, rep_->authority, rep_->path, rep_->query, rep_->fragment};
    if (parts.path.empty() ? rep_->authority.has_value() : parts.path.back() != '/') parts.path += '/';
    while (!component.empty() && component.front() == '/' && !parts.path.empty() && parts.path.back() == '/') {
        component.remove_prefix(1);
    }
    parts.path += percentEscapePath(component);
    // Only escaped text was added, so the parts still make a URL.
    return *make(std::move(parts), std::nullopt);
}

std::string URL::percentEscapePath(std::string_view path, std::string_view alsoEscape) {
    std::vector<std::string> pieces = Text::split(path, "/");
    for (auto& piece : pieces) piece = Text::percentEscape(piece, alsoEscape);
    return Text::join(pieces, "/");
}

bool operator==(const URL& a, const URL& b) {
    if (a.rep_ == b.rep_) return true;
    const URL::Rep& x = *a.rep_;
    const URL::Rep& y = *b.rep_;
    return Text::equalsCaseInsensitive(x.scheme, y.scheme) && x.authority.has_value() == y.authority.has_value() &&
           x.userInfo == y.userInfo && Text::equalsCaseInsensitive(x.rawHost, y.rawHost) && x.port == y.port &&
           x.path == y.path && x.query == y.query && x.fragment == y.fragment;
}

bool URL::isEqual(const Object& other) const {
    const auto* url = dynamic_cast<const URL*>(&other);
    return url != nullptr && *url == *this;
}

}  // namespace clipora::platform
