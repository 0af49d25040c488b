/*
 * Turns "Set-Cookie" field values and property dictionaries into cookies scoped to a host and a
 * path, and decides which cookies go with a request URL. Every "Set-Cookie" path ends in
 * cookieFromSetCookieValue: it splits the name=value pair from its attributes, reads each
 * attribute, then settles the cookie's scope (host-only or domain, refusing public suffixes and
 * names the host does not lie below) and its expiry (Max-Age over Expires, then Discard).
 * matchesURL joins the scheme, Secure, domainMatches, pathMatches and the port list. properties()
 * writes keys that cookieWithProperties reads back, with a domain cookie's scope carried by the
 * leading dot of its domain.
 */
#include "platform/cfnetwork/HTTPCookie.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <utility>

#include <libpsl.h>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Text.h"

namespace clipora::platform {

namespace {

// Whether the system resolver reads the host as an address rather than a
// name: IPv6 literals, and IPv4 in every form it takes ("127.0.1",
// "0x7f.0.0.1", "2130706433" as well as the dotted four). An address is
// never a domain with parents that a cookie could name.
bool isIPAddress(std::string_view host) {
    // inet_aton and inet_pton read a NUL-terminated string, which a string_view does not promise,
    // hence the copy.
    std::string text(host);
    in_addr v4;
    unsigned char v6[16];
    // inet_aton reports success with any nonzero value; inet_pton returns 1 on success, 0 for text
    // that is not an address and -1 for an unknown family.
    return inet_aton(text.c_str(), &v4) != 0 || inet_pton(AF_INET6, text.c_str(), v6) == 1;
}

// Characters a "Cookie" field cannot carry inside a name or value. A name
// may hold blanks, tabs and commas (what comes before the first "=" is the
// name), never an "=" of its own.
bool isCarriable(std::string_view text, bool isName) {
    // A ";" would end the pair inside a "Cookie" field, CR or LF would end the field itself, and a
    // NUL would cut the text short wherever it is read as a C string.
    for (unsigned char c : text) {
        if (c == '\r' || c == '\n' || c == '\0' || c == ';') return false;
        if (isName && c == '=') return false;
    }
    return true;
}

// "example.com." and "example.com" are one name to DNS.
std::string withoutFinalDot(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// Whether the domain is one under which unrelated parties register names
// ("com", "co.uk", "github.io"), by the public suffix list: the newer of the
// list built into libpsl and the system's copy. A name the list does not
// know ends in a single-label suffix of its own.
bool isPublicSuffix(const std::string& domain) {
    // Loaded once per process and freed with psl_free at exit; when psl_latest yields nothing, the
    // built-in list is used instead.
    static const std::unique_ptr<psl_ctx_t, void (*)(psl_ctx_t*)> list(psl_latest(nullptr), psl_free);
    const psl_ctx_t* context = list ? list.get() : psl_builtin();
    // With no list at all, only single-label names such as "com" count as suffixes.
    if (!context) return domain.find('.') == std::string::npos;
    // PSL_TYPE_ANY covers both the registry and the private sections of the list, so "github.io"
    // counts as well as "co.uk".
    return psl_is_public_suffix2(context, domain.c_str(), PSL_TYPE_ANY) != 0;
}

bool isTokenChar(unsigned char c) {
    // Control characters, space, DEL and every non-ASCII byte are excluded, and so are the
    // separators listed below.
    if (c <= 32 || c >= 127) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

// RFC 6265 section 5.1.4.
std::string defaultPath(const URL& url) {
    // For example "/a/b/c" gives "/a/b", "/a" gives "/", and an empty path or one not starting
    // with "/" gives "/".
    const std::string& path = url.percentEncodedPath();
    if (path.empty() || path.front() != '/') return "/";
    std::size_t last = path.rfind('/');
    if (last == 0) return "/";
    return path.substr(0, last);
}

std::string effectivePath(const URL& url) {
    const std::string& path = url.percentEncodedPath();
    // An empty request path is matched as "/".
    return path.empty() ? std::string("/") : path;
}

bool isHTTPScheme(const URL& url) {
    return Text::equalsCaseInsensitive(url.scheme(), "http") || Text::equalsCaseInsensitive(url.scheme(), "https");
}

std::vector<int> parsePortList(std::string_view text) {
    std::vector<int> ports;
    // Quotes and spaces around the whole list are trimmed, so "\"80, 443\"" yields 80 and 443;
    // pieces that are not numbers, or lie outside 1 to 65535, are dropped.
    for (const std::string& piece : Text::split(Text::trim(text, "\" "), ",")) {
        auto port = Text::parseInt64(Text::trimSpacesAndTabs(piece));
        if (port && *port > 0 && *port < 65536) ports.push_back(static_cast<int>(*port));
    }
    return ports;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so that the leap day falls at the end of a year. Tracing
    // 1970-01-01: y becomes 1969, era is 4, yoe is 369, doy is 306, and doe is 135080. Then 4 ×
    // 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    // Floors the division for negative years, so that yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Expects a month from 1 to 12. February has 29 days in 2000 and 28 in 1900.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isDateDelimiter(unsigned char c) {
    // The RFC 6265 delimiters: tab, space to "/", ";" to "@", "[" to "`" and "{" to "~". Digits,
    // letters and ":" are not delimiters, so "10:18:14" stays one token.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to `maxDigits` digits at `pos`, at least `minDigits`.
std::optional<int> readDigits(std::string_view token, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits) {
    // Stops at the first non-digit and leaves `pos` there, so the time reader can continue after
    // ":". With a maximum of 2, "12345" reads "12" and is then refused because another digit
    // follows.
    std::size_t start = pos;
    int value = 0;
    while (pos < token.size() && isDigit(token[pos]) && pos - start < maxDigits) {
        value = value * 10 + (token[pos] - '0');
        ++pos;
    }
    // Zero digits always fail, since every caller asks for at least one.
    if (pos - start < minDigits) return std::nullopt;
    // More digits than allowed: the production does not match.
    if (pos < token.size() && isDigit(token[pos])) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Date> HTTPCookie::parseCookieDate(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    // Splits the text into runs of non-delimiters; delimiters at the start, at the end or doubled
    // produce no empty tokens.
    while (i < text.size()) {
        while (i < text.size() && isDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }

    std::optional<int> hour, minute, second, day, month, year;
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    // Each token fills the first still-empty field it fits, tried in this order: time, day, month,
    // year. "Wed, 09 Jun 2021 10:18:14 GMT" gives day 9 from "09", month 6 from "Jun", year 2021
    // (too many digits for an hour or a day) and the time from "10:18:14"; "Wed" and "GMT" fit
    // nothing.
    for (std::string_view token : tokens) {
        if (!hour) {
            std::size_t pos = 0;
            auto h = readDigits(token, pos, 1, 2);
            if (h && pos < token.size() && token[pos] == ':') {
                ++pos;
                auto m = readDigits(token, pos, 1, 2);
                if (m && pos < token.size() && token[pos] == ':') {
                    ++pos;
                    auto s = readDigits(token, pos, 1, 2);
                    if (s) {
                        hour = h;
                        minute = m;
                        second = s;
                        continue;
                    }
                }
            }
        }
        if (!day) {
            std::size_t pos = 0;
            auto d = readDigits(token, pos, 1, 2);
            if (d) {
                day = d;
                continue;
            }
        }
        if (!month && token.size() >= 3) {
            std::string prefix = Text::lowercase(token.substr(0, 3));
            auto found = std::find(std::begin(kMonths), std::end(kMonths), prefix);
            if (found != std::end(kMonths)) {
                month = static_cast<int>(found - std::begin(kMonths)) + 1;
                continue;
            }
        }
        if (!year) {
            std::size_t pos = 0;
            auto y = readDigits(token, pos, 2, 4);
            if (y) {
                year = y;
                continue;
            }
        }
    }
    // Minute and second are set together with the hour, so the hour alone stands for all three.
    if (!hour || !day || !month || !year) return std::nullopt;
    int y = *year;
    // Two-digit years: "95" becomes 1995 and "21" becomes 2021.
    if (y >= 70 && y <= 99) y += 1900;
    if (y >= 0 && y <= 69) y += 2000;
    // The day is checked against the actual month length, so "31 Feb" and "29 Feb 2023" are
    // refused, as is any year before 1601.
    if (*day < 1 || *day > daysInMonth(y, *month) || y < 1601 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    std::int64_t days = daysFromCivil(y, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // Seconds since 1970 at UTC; no time-zone token is ever read.
    double seconds = static_cast<double>(days) * 86400.0 + *hour * 3600.0 + *minute * 60.0 + *second;
    return Date::fromTimeIntervalSince1970(seconds);
}

std::shared_ptr<HTTPCookie> HTTPCookie::cookieFromSetCookieValue(std::string_view setCookie, const URL& url) {
    // Only http and https URLs with a host can set cookies.
    if (!isHTTPScheme(url) || url.host().empty()) return nullptr;
    std::string_view pair = setCookie;
    std::string_view attributes;
    // The first ";" ends the pair, so a value can never contain one.
    if (std::size_t semicolon = setCookie.find(';'); semicolon != std::string_view::npos) {
        pair = setCookie.substr(0, semicolon);
        attributes = setCookie.substr(semicolon + 1);
    }
    std::size_t equals = pair.find('=');
    // A value with no "=" is refused rather than read as a nameless cookie.
    if (equals == std::string_view::npos) return nullptr;
    std::string name = Text::trimSpacesAndTabs(pair.substr(0, equals));
    std::string value = Text::trimSpacesAndTabs(pair.substr(equals + 1));
    // The name must be non-empty; the value may be empty.
    if (name.empty() || !isCarriable(name, true) || !isCarriable(value, false)) return nullptr;

    std::optional<Date> expires;
    std::optional<double> maxAge;
    std::optional<std::string> domainAttribute;
    std::optional<std::string> pathAttribute;
    auto cookie = std::shared_ptr<HTTPCookie>(new HTTPCookie());
    bool discard = false;
    // Attribute names are matched case-insensitively. A later duplicate replaces an earlier one,
    // except that an unparsable Expires or an invalid Max-Age keeps what came before.
    for (const std::string& attribute : Text::split(attributes, ";")) {
        std::string attrName = attribute;
        std::string attrValue;
        if (auto split = Text::splitAtFirst(attribute, "=")) {
            attrName = split->first;
            attrValue = Text::trimSpacesAndTabs(split->second);
        }
        attrName = Text::lowercase(Text::trimSpacesAndTabs(attrName));
        if (attrName == "expires") {
            if (auto date = parseCookieDate(attrValue)) expires = date;
        } else if (attrName == "max-age") {
            // Max-Age must be digits with an optional leading "-"; values such as "+5", "5s" and a
            // bare "-" are ignored.
            bool valid = !attrValue.empty() && (isDigit(attrValue[0]) || attrValue[0] == '-');
            for (std::size_t k = 1; valid && k < attrValue.size(); ++k) valid = isDigit(attrValue[k]);
            if (valid && attrValue != "-") {
                auto seconds = Text::parseInt64(attrValue);
                // When Text::parseInt64 yields nothing for valid digits, a negative value counts
                // as already expired and a positive one as the largest double, which the cap below
                // clamps.
                maxAge = seconds ? static_cast<double>(*seconds)
                                 : (attrValue[0] == '-' ? -1.0 : std::numeric_limits<double>::max());
            }
        } else if (attrName == "domain") {
            if (!attrValue.empty()) {
                std::string domain = Text::lowercase(attrValue);
                // ".example.com" and "example.com" mean the same; a Domain of just "." leaves
                // nothing and is ignored.
                if (domain.front() == '.') domain.erase(0, 1);
                if (!domain.empty()) domainAttribute = domain;
            }
        } else if (attrName == "path") {
            // A Path that is empty or does not start with "/" falls back to the URL's default
            // path.
            pathAttribute = (attrValue.empty() || attrValue.front() != '/') ? defaultPath(url) : attrValue;
        } else if (attrName == "secure") {
            cookie->secure_ = true;
        } else if (attrName == "httponly") {
            cookie->httpOnly_ = true;
        } else if (attrName == "version") {
            // The version may be quoted, as in "\"1\"".
            cookie->version_ = static_cast<int>(Text::longLongValue(Text::trim(attrValue, "\"")));
        } else if (attrName == "comment") {
            cookie->comment_ = attrValue;
        } else if (attrName == "commenturl") {
            cookie->commentURL_ = Text::trim(attrValue, "\"");
        } else if (attrName == "discard") {
            // Discard is applied only after the expiry is known, below.
            discard = true;
        }
    }

    // The Domain attribute is already lowercase, so the comparisons below compare like with like.
    std::string host = Text::lowercase(url.host());
    if (domainAttribute) {
        // A Domain written with a final dot names the host written with one
        // ("home.example.org." is not "home.example.org"); without it, it
        // names no host at all and the cookie is ignored.
        if (domainAttribute->back() == '.' && (host.empty() || host.back() != '.')) return nullptr;
        // "co.uk." names "co.uk": the public-suffix check and the match
        // below see both names without their final dot, or a suffix written
        // with one would pass as a registrable name.
        domainAttribute = withoutFinalDot(std::move(*domainAttribute));
        host = withoutFinalDot(std::move(host));
        // An empty label ("co.uk..", "a..b") is no name.
        if (domainAttribute->empty() || domainAttribute->front() == '.' || domainAttribute->back() == '.' ||
            domainAttribute->find("..") != std::string::npos)
            return nullptr;
    }
    // An address host skips the suffix check, since it is no name with registrable parents.
    if (domainAttribute && !isIPAddress(host) && isPublicSuffix(*domainAttribute)) {
        // A cookie for every site under a public suffix is refused; a host
        // that is such a name itself keeps the cookie for itself alone.
        if (*domainAttribute != host) return nullptr;
        // For example, the host "github.io" setting Domain=github.io keeps a host-only cookie.
        domainAttribute.reset();
    }
    if (domainAttribute) {
        const std::string& domain = *domainAttribute;
        if (domain == host && (isIPAddress(host) || host.find('.') == std::string::npos)) {
            // An address, or a single-label name: only that host.
            cookie->hostOnly_ = true;
            cookie->domain_ = host;
        } else if (domain == host) {
            cookie->hostOnly_ = false;
            cookie->domain_ = "." + domain;
        } else {
            // The host must lie below the domain; an address can only be
            // scoped to itself, and is no domain a name lies below ("0.0.1"
            // is the address 0.0.0.1 to the resolver); a single label
            // ("com") is a top-level domain that no cookie may claim.
            bool below = host.size() > domain.size() && Text::hasSuffix(host, "." + domain);
            if (!below || isIPAddress(host) || isIPAddress(domain) || domain.find('.') == std::string::npos)
                return nullptr;
            cookie->hostOnly_ = false;
            cookie->domain_ = "." + domain;
        }
    } else {
        cookie->hostOnly_ = true;
        cookie->domain_ = host;
    }

    cookie->name_ = std::move(name);
    cookie->value_ = std::move(value);
    // Without a Path attribute the cookie takes the request URL's default path.
    cookie->path_ = pathAttribute ? *pathAttribute : defaultPath(url);
    const Date now = Date::now();
    if (maxAge) {
        // Max-Age wins over Expires; zero or less means "expired now".
        cookie->expires_ = *maxAge <= 0 ? Date::distantPast() : now.addingTimeInterval(std::min(*maxAge, 1.0e11));
    } else if (expires) {
        cookie->expires_ = expires;
    }
    // Discard turns only a future expiry into a session cookie; a cookie that has already expired
    // keeps its past expiry.
    if (discard && cookie->expires_ && *cookie->expires_ > now) cookie->expires_.reset();
    cookie->created_ = now;
    return cookie;
}

std::vector<std::shared_ptr<HTTPCookie>> HTTPCookie::cookiesWithResponseHeaderFields(const HTTPHeaders& headers,
                                                                                     const URL& url) {
    // Each "Set-Cookie" field value is parsed on its own, and refused ones are dropped.
    return cookiesWithSetCookieValues(headers.values("Set-Cookie"), url);
}

std::vector<std::shared_ptr<HTTPCookie>> HTTPCookie::cookiesWithSetCookieValues(
    const std::vector<std::string>& setCookieValues, const URL& url) {
    std::vector<std::shared_ptr<HTTPCookie>> cookies;
    for (const std::string& value : setCookieValues) {
        if (auto cookie = cookieFromSetCookieValue(value, url)) cookies.push_back(std::move(cookie));
    }
    return cookies;
}

std::vector<std::shared_ptr<HTTPCookie>> HTTPCookie::cookiesWithResponseHeaderFields(
    const Value::Dictionary& headerFields, const URL& url) {
    std::vector<std::shared_ptr<HTTPCookie>> cookies;
    // Dictionary keys are compared case-insensitively, so "set-cookie" also counts.
    for (const auto& [name, value] : headerFields) {
        if (!Text::equalsCaseInsensitive(name, "Set-Cookie")) continue;
        std::vector<std::string> texts;
        if (const auto* array = value.array()) {
            for (const Value& item : *array)
                if (item.string()) texts.push_back(*item.string());
        } else if (value.string()) {
            // Split a folded field where a new "name=" starts after a comma.
            const std::string& text = *value.string();
            std::size_t start = 0;
            for (std::size_t k = 0; k < text.size(); ++k) {
                if (text[k] != ',') continue;
                std::size_t p = k + 1;
                while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
                std::size_t tokenStart = p;
                while (p < text.size() && isTokenChar(static_cast<unsigned char>(text[p]))) ++p;
                if (p > tokenStart && p < text.size() && text[p] == '=') {
                    texts.push_back(text.substr(start, k - start));
                    start = k + 1;
                }
            }
            // The text after the last split, or the whole text when there was none.
            texts.push_back(text.substr(start));
        }
        for (const std::string& text : texts) {
            if (auto cookie = cookieFromSetCookieValue(text, url)) cookies.push_back(std::move(cookie));
        }
    }
    return cookies;
}

std::shared_ptr<HTTPCookie> HTTPCookie::cookieWithProperties(const Value::Dictionary& properties) {
    // Accepts a string, a number in its description form, or a URL in its absolute form; any other
    // value counts as absent.
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        auto it = properties.find(key);
        if (it == properties.end()) return std::nullopt;
        if (const std::string* s = it->second.string()) return *s;
        if (it->second.isNumber()) return it->second.description();
        if (auto url = it->second.objectAs<URL>()) return url->absoluteString();
        return std::nullopt;
    };
    auto name = text(kName);
    auto value = text(kValue);
    auto path = text(kPath);
    // Name, value and path are required; an empty path later becomes "/".
    if (!name || !value || !path || name->empty() || !isCarriable(*name, true) || !isCarriable(*value, false))
        return nullptr;

    auto cookie = std::shared_ptr<HTTPCookie>(new HTTPCookie());
    // A domain with a leading "." makes a domain cookie, and any other makes it host-only. No
    // public-suffix check is made here.
    if (auto domain = text(kDomain); domain && !domain->empty()) {
        cookie->domain_ = Text::lowercase(*domain);
        cookie->hostOnly_ = cookie->domain_.front() != '.';
    } else if (auto origin = text(kOriginURL)) {
        auto url = URL::fromString(*origin);
        if (!url || url->host().empty()) return nullptr;
        cookie->domain_ = Text::lowercase(url->host());
        cookie->hostOnly_ = true;
    } else {
        return nullptr;
    }
    cookie->name_ = *name;
    cookie->value_ = *value;
    cookie->path_ = path->empty() ? std::string("/") : *path;

    const Date now = Date::now();
    if (auto it = properties.find(kMaximumAge); it != properties.end()) {
        // Max-Age may be a string or a number; zero or less means expired. Unlike the Set-Cookie
        // path, it is not capped.
        double seconds = it->second.string() ? Text::doubleValue(*it->second.string()) : it->second.doubleValue();
        cookie->expires_ = seconds <= 0 ? Date::distantPast() : now.addingTimeInterval(seconds);
    } else if (auto it2 = properties.find(kExpires); it2 != properties.end()) {
        // Expires may be a date or a cookie-date string; a string that fails to parse leaves the
        // cookie with no expiry.
        if (auto date = it2->second.date())
            cookie->expires_ = *date;
        else if (const std::string* s = it2->second.string())
            cookie->expires_ = parseCookieDate(*s);
    }
    // A true Discard removes any expiry, even an expired one set just above.
    if (auto it = properties.find(kDiscard); it != properties.end() && it->second.boolValue()) cookie->expires_.reset();
    if (auto it = properties.find(kSecure); it != properties.end()) cookie->secure_ = it->second.boolValue();
    if (auto it = properties.find(kHTTPOnly); it != properties.end()) cookie->httpOnly_ = it->second.boolValue();
    if (auto it = properties.find(kVersion); it != properties.end()) cookie->version_ = it->second.intValue();
    cookie->comment_ = text(kComment);
    cookie->commentURL_ = text(kCommentURL);
    if (auto ports = text(kPort)) cookie->ports_ = parsePortList(*ports);
    // A missing or non-date creation time becomes now.
    if (auto it = properties.find(kCreated); it != properties.end() && it->second.date())
        cookie->created_ = *it->second.date();
    else
        cookie->created_ = now;
    return cookie;
}

Value::Dictionary HTTPCookie::requestHeaderFieldsWithCookies(const std::vector<std::shared_ptr<HTTPCookie>>& cookies) {
    Value::Dictionary fields;
    // With no cookies, no "Cookie" field is set at all.
    if (!cookies.empty()) fields["Cookie"] = cookieHeaderValue(cookies);
    return fields;
}

std::string HTTPCookie::cookieHeaderValue(const std::vector<std::shared_ptr<HTTPCookie>>& cookies) {
    std::string text;
    // Null entries are skipped; the rest are joined as "a=1; b=2".
    for (const auto& cookie : cookies) {
        if (!cookie) continue;
        if (!text.empty()) text += "; ";
        text += cookie->name_ + "=" + cookie->value_;
    }
    return text;
}

bool HTTPCookie::domainMatches(std::string_view host) const {
    std::string lower = Text::lowercase(host);
    // Host-only cookies need an exact, case-insensitive match, with the final dot significant.
    if (hostOnly_) return lower == Text::lowercase(domain_);
    lower = withoutFinalDot(std::move(lower));
    // A domain cookie's domain_ always starts with ".", from both constructors, so dropping one
    // character leaves the bare name.
    std::string_view bare = std::string_view(domain_).substr(1);
    if (Text::equalsCaseInsensitive(lower, bare)) return true;
    return !isIPAddress(lower) && lower.size() > domain_.size() && Text::hasSuffix(lower, Text::lowercase(domain_));
}

bool HTTPCookie::pathMatches(std::string_view requestPath) const {
    // Path "/docs" matches "/docs" and "/docs/a" but not "/docsx"; "/docs/" matches "/docs/a".
    // path_ is never empty, since both constructors fall back to "/" or the default path.
    if (requestPath == path_) return true;
    if (!Text::hasPrefix(requestPath, path_)) return false;
    // requestPath is strictly longer than path_ here, so indexing at path_.size() stays in bounds.
    return path_.back() == '/' || requestPath[path_.size()] == '/';
}

bool HTTPCookie::matchesURL(const URL& url) const {
    if (!isHTTPScheme(url)) return false;
    // Secure cookies go only over https.
    if (secure_ && !Text::equalsCaseInsensitive(url.scheme(), "https")) return false;
    if (!domainMatches(url.host()) || !pathMatches(effectivePath(url))) return false;
    // An empty port list allows every port.
    if (!ports_.empty() && std::find(ports_.begin(), ports_.end(), url.effectivePort()) == ports_.end()) return false;
    return true;
}

std::shared_ptr<HTTPCookie> HTTPCookie::withCreated(Date created) const {
    // The copy keeps every field except its creation date.
    auto copy = std::shared_ptr<HTTPCookie>(new HTTPCookie(*this));
    copy->created_ = created;
    return copy;
}

Value::Dictionary HTTPCookie::properties() const {
    Value::Dictionary properties;
    properties[std::string(kName)] = name_;
    properties[std::string(kValue)] = value_;
    properties[std::string(kDomain)] = domain_;
    properties[std::string(kPath)] = path_;
    if (expires_) properties[std::string(kExpires)] = *expires_;
    // Secure and HttpOnly are written as the string "TRUE", and the version only when it is
    // nonzero.
    if (secure_) properties[std::string(kSecure)] = "TRUE";
    if (httpOnly_) properties[std::string(kHTTPOnly)] = "TRUE";
    if (version_ != 0) properties[std::string(kVersion)] = std::to_string(version_);
    if (comment_) properties[std::string(kComment)] = *comment_;
    if (commentURL_) properties[std::string(kCommentURL)] = *commentURL_;
    if (!ports_.empty()) {
        std::vector<std::string> ports;
        for (int port : ports_) ports.push_back(std::to_string(port));
        properties[std::string(kPort)] = Text::join(ports, ",");
    }
    properties[std::string(kCreated)] = created_;
    return properties;
}

bool HTTPCookie::hasSameIdentity(const HTTPCookie& other) const {
    // Identity ignores the value, so a newer cookie with the same name, path and domain replaces
    // an older one.
    return name_ == other.name_ && path_ == other.path_ && Text::equalsCaseInsensitive(domain_, other.domain_);
}

std::string HTTPCookie::description() const {
    std::string text = "<HTTPCookie " + name_ + "=" + value_ + "; domain=" + domain_ + "; path=" + path_;
    if (expires_) text += "; expires=" + DateFormatter::rfc1123String(*expires_);
    if (secure_) text += "; secure";
    if (httpOnly_) text += "; httponly";
    return text + ">";
}

bool HTTPCookie::isEqual(const Object& other) const {
    const auto* cookie = dynamic_cast<const HTTPCookie*>(&other);
    // Equality also compares value, expiry, Secure and HttpOnly, but not comment, ports, version
    // or creation date.
    return cookie && hasSameIdentity(*cookie) && value_ == cookie->value_ && expires_ == cookie->expires_ &&
           secure_ == cookie->secure_ && httpOnly_ == cookie->httpOnly_;
}

}  // namespace clipora::platform
