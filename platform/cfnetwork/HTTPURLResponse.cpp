/*
 * Builds HTTP response objects, either from a message the HTTP core parsed or from a keyed
 * archive. The constructor derives the MIME type, charset and expected length from the headers.
 * fromMessage then drops that length when the body was decoded. Archiving writes headers as
 * name/value pairs, one pair per value, and decoding feeds them back through the same constructor
 * before restoring the archived length. suggestedFilename prefers a Content-Disposition name and
 * falls back to the base class.
 */
#include "platform/cfnetwork/HTTPURLResponse.h"

#include <utility>

#include "platform/foundation/CodingRegistry.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/Text.h"

namespace clipora::platform {

namespace {

// Runs during static initialization, so the class is in the coding registry before any archive
// that names it is decoded.
const bool gRegistered = [] {
    HTTPURLResponse::registerCoding();
    return true;
}();

struct ContentType {
    std::optional<std::string> mimeType;
    std::optional<std::string> charset;
};

// "text/html; charset=UTF-8" -> "text/html", "utf-8".
ContentType parseContentType(const std::optional<std::string>& field) {
    // Example: "text/html; charset=\"UTF-8\"" gives mimeType "text/html" and charset "utf-8", with
    // the quotes trimmed and the text lowercased. An empty type or an empty charset stays unset.
    ContentType result;
    if (!field) return result;
    // Read in place, piece by piece between the ';': every response has one.
    std::string_view rest = *field;
    // With no ';' at all, end is npos: the whole field becomes the type and the loop below never
    // runs.
    std::size_t end = rest.find(';');
    std::string type = Text::lowercase(Text::trimWhitespaceAndNewlines(rest.substr(0, end)));
    if (!type.empty()) result.mimeType = std::move(type);
    // Parameters other than charset, and pieces without '=', are skipped. When charset appears
    // twice, the last non-empty one wins.
    while (end != std::string_view::npos) {
        rest.remove_prefix(end + 1);
        end = rest.find(';');
        const std::string_view part = rest.substr(0, end);
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos ||
            !Text::equalsCaseInsensitive(Text::trimWhitespaceAndNewlines(part.substr(0, equals)), "charset"))
            continue;
        std::string charset =
            Text::lowercase(Text::trim(Text::trimWhitespaceAndNewlines(part.substr(equals + 1)), "\"'"));
        if (!charset.empty()) result.charset = std::move(charset);
    }
    return result;
}

// Example: " 1024 " gives 1024, while "-5", "abc" or a missing field give -1, which stands for an
// unknown length.
std::int64_t parseLength(const std::optional<std::string>& field) {
    if (!field) return -1;
    auto value = Text::parseInt64(Text::trimWhitespaceAndNewlines(*field));
    return value && *value >= 0 ? *value : -1;
}

// The file name a "Content-Disposition" field gives, if any.
std::optional<std::string> dispositionFilename(const std::optional<std::string>& field) {
    if (!field) return std::nullopt;
    std::optional<std::string> plain;
    // A usable UTF-8 "filename*" returns at once, whatever comes after it. A plain "filename" is
    // kept until the loop ends, and the last one wins.
    for (const std::string& part : Text::split(*field, ";")) {
        auto pair = Text::splitAtFirst(part, "=");
        if (!pair) continue;
        std::string name = Text::lowercase(Text::trimWhitespaceAndNewlines(pair->first));
        std::string value = Text::trimWhitespaceAndNewlines(pair->second);
        if (name == "filename*") {
            // RFC 5987: charset'language'percent-encoded
            auto quote = value.find('\'');
            auto second = quote == std::string::npos ? std::string::npos : value.find('\'', quote + 1);
            // Example: "UTF-8''a%20b.txt" decodes to "a b.txt". Other charsets, a missing second
            // quote, or a failed unescape fall through to the plain filename.
            if (second != std::string::npos && Text::equalsCaseInsensitive(value.substr(0, quote), "utf-8")) {
                if (auto decoded = Text::percentUnescape(value.substr(second + 1))) return decoded;
            }
        } else if (name == "filename") {
            plain = Text::trim(value, "\"");
        }
    }
    return plain;
}

}  // namespace

// The base is built with no MIME type, an unknown length and no charset. The body then fills all
// three from the headers.
HTTPURLResponse::HTTPURLResponse(URL url, int statusCode, std::string HTTPVersion, HTTPHeaders headers)
    : URLResponse(std::move(url), std::nullopt, -1, std::nullopt), statusCode_(statusCode),
      version_(std::move(HTTPVersion)), headers_(std::move(headers)) {
    ContentType type = parseContentType(headers_.value("Content-Type"));
    mimeType_ = type.mimeType;
    textEncodingName_ = type.charset;
    expectedContentLength_ = parseLength(headers_.value("Content-Length"));
}

std::shared_ptr<HTTPURLResponse> HTTPURLResponse::fromMessage(const HTTPMessage& response, const URL& url,
                                                              bool bodyDecoded) {
    auto result = std::make_shared<HTTPURLResponse>(url, response.responseStatusCode(), response.version(),
                                                    response.allHeaderFields());
    // Once the content coding has been removed, the delivered bytes no longer match the header's
    // Content-Length, so the length becomes unknown.
    if (bodyDecoded) result->expectedContentLength_ = -1;
    return result;
}

Value::Dictionary HTTPURLResponse::allHeaderFields() const {
    Value::Dictionary fields;
    // joined() yields one value per name, so repeated fields arrive here already combined.
    for (const auto& [name, value] : headers_.joined()) fields[name] = value;
    return fields;
}

std::string HTTPURLResponse::localizedStringForStatusCode(int statusCode) {
    switch (statusCode) {
    case 100: return "continue";
    case 101: return "switching protocols";
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 203: return "non-authoritative information";
    case 204: return "no content";
    case 205: return "reset content";
    case 206: return "partial content";
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 305: return "needs proxy";
    case 307: return "temporarily redirected";
    case 308: return "permanently redirected";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 402: return "payment required";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 406: return "unacceptable";
    case 407: return "proxy authentication required";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 410: return "no longer exists";
    case 411: return "length required";
    case 412: return "precondition failed";
    case 413: return "request too large";
    case 414: return "requested URL too long";
    case 415: return "unsupported media type";
    case 416: return "requested range not satisfiable";
    case 417: return "expectation failed";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    case 505: return "unsupported version";
    default: break;
    }
    // Codes missing from the table fall back to their class. Anything outside 100–599 (0,
    // negative, 700) also reads "server error".
    if (statusCode >= 100 && statusCode < 200) return "informational";
    if (statusCode >= 200 && statusCode < 300) return "success";
    if (statusCode >= 300 && statusCode < 400) return "redirected";
    if (statusCode >= 400 && statusCode < 500) return "client error";
    if (statusCode >= 500 && statusCode < 600) return "server error";
    return "server error";
}

std::string HTTPURLResponse::suggestedFilename() const {
    if (auto name = dispositionFilename(headers_.value("Content-Disposition"))) {
        // Only the last component: a server must not steer the file
        // elsewhere ("../../x").
        std::string base = *name;
        // Example: "dir/../x.pdf" becomes "x.pdf". A name ending in a slash leaves an empty base
        // and falls back to the base class.
        if (auto slash = base.find_last_of("/\\"); slash != std::string::npos) base = base.substr(slash + 1);
        if (!base.empty() && base != "." && base != "..") return base;
    }
    return URLResponse::suggestedFilename();
}

void HTTPURLResponse::encodeWithCoder(KeyedArchiver& coder) const {
    URLResponse::encodeWithCoder(coder);
    coder.encodeInt(statusCode_, "statusCode");
    coder.encodeObject(Value(version_), "HTTPVersion");
    Value::Array fields;
    for (const auto& field : headers_.fields())
        for (const std::string& value : field.values) fields.push_back(Value::makeArray({field.name, value}));
    coder.encodeObject(Value(std::move(fields)), "headerFields");
}

std::shared_ptr<HTTPURLResponse> HTTPURLResponse::initWithCoder(KeyedUnarchiver& coder) {
    auto text = coder.decodeString("URL");
    std::optional<URL> url = text ? URL::fromString(*text) : std::nullopt;
    // A missing or unparsable URL makes the whole decode fail, whatever else the archive holds.
    if (!url) return nullptr;
    HTTPHeaders headers;
    if (auto fields = coder.decodeObject("headerFields", {Coding::kArrayClass, Coding::kStringClass});
        fields && fields->array()) {
        for (const Value& pair : *fields->array()) {
            const Value* name = pair.at(0);
            const Value* value = pair.at(1);
            // Entries that are not two strings are dropped, not treated as errors.
            if (name && value && name->string() && value->string()) headers.add(*name->string(), *value->string());
        }
    }
    // Decoding goes through the constructor, so the MIME type and charset are derived again from
    // the restored headers. A missing version defaults to "HTTP/1.1".
    auto response =
        std::make_shared<HTTPURLResponse>(*url, coder.decodeInt("statusCode"),
                                          coder.decodeString("HTTPVersion").value_or("HTTP/1.1"), std::move(headers));
    // Overwrites the length the constructor took from Content-Length. This way a -1 set by
    // fromMessage survives a round trip through the archive.
    response->expectedContentLength_ = coder.decodeInt64("expectedContentLength");
    return response;
}

void HTTPURLResponse::registerCoding() { CodingRegistry::registerClass<HTTPURLResponse>(kClassName); }

std::string HTTPURLResponse::description() const {
    return "<HTTPURLResponse " + url_.absoluteString() + " " + std::to_string(statusCode_) + " " +
           mimeType_.value_or("?") + ">";
}

}  // namespace clipora::platform
