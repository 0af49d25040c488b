/*
 * Reads single values out of a response head for the request engine: byte counts from
 * Content-Length and Content-Range, whether and how long a connection may be kept, and the MIME
 * type and charset of Content-Type. Each function is a static parse of its arguments with no
 * shared state. The two range readers strip the "bytes " unit and hand the number they want to
 * contentLength, so every count follows its rule of plain decimal digits. connectionReuse uses the
 * same rule for Keep-Alive parameters.
 */
#include "net/request/RQResponseHead.h"

namespace clipora {

using platform::Text;

std::optional<std::uint64_t> RQResponseHead::contentLength(const std::string& text) {
    std::string value = Text::trimWhitespaceAndNewlines(text);
    // Nineteen digits keep the result below 2^64. The largest such value, 9999999999999999999,
    // still fits, so the loop cannot wrap. Signs, inner spaces and an empty value all give none.
    if (value.empty() || value.size() > 19) return std::nullopt;
    std::uint64_t result = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return result;
}

std::optional<std::uint64_t> RQResponseHead::contentRangeStart(const std::string& value) {
    std::string text = Text::trimWhitespaceAndNewlines(value);
    // The unit is matched in any case, so "Bytes 0-499/1234" is read too. The cut at 6 then works
    // on the untouched text because the prefix has the same length either way.
    if (!Text::hasPrefix(Text::lowercase(text), "bytes ")) return std::nullopt;
    text = Text::trimWhitespaceAndNewlines(text.substr(6));
    auto dash = text.find('-');
    if (dash == std::string::npos) return std::nullopt;
    return contentLength(text.substr(0, dash));
}

std::optional<std::uint64_t> RQResponseHead::unsatisfiedRangeLength(const std::string& value) {
    std::string text = Text::trimWhitespaceAndNewlines(value);
    if (!Text::hasPrefix(Text::lowercase(text), "bytes ")) return std::nullopt;
    text = Text::trimWhitespaceAndNewlines(text.substr(6));
    if (!Text::hasPrefix(text, "*/")) return std::nullopt;
    return contentLength(text.substr(2));
}

RQResponseHead::Reuse RQResponseHead::connectionReuse(const platform::HTTPMessage& head,
                                                      const platform::HTTPHeaders& headers) {
    Reuse reuse;
    // "Connection" is a list of options in any case ("close", "Keep-Alive,
    // Upgrade", ...).
    bool close = false;
    bool keepAlive = false;
    for (const auto& option : Text::split(headers.value("Connection").value_or(""), ",")) {
        const std::string name = Text::lowercase(Text::trimSpacesAndTabs(option));
        close = close || name == "close";
        keepAlive = keepAlive || name == "keep-alive";
    }
    // The returned default has reusable false and no timeout. An HTTP/1.0 answer needs keep-alive
    // listed, and a listed close wins over keep-alive.
    if (close || (head.version() == platform::HTTPMessage::kVersion10 && !keepAlive)) return reuse;
    reuse.reusable = true;
    // "Keep-Alive" only tunes a connection that persists anyway: its
    // parameters come in any order; "max=0" says no request may follow.
    for (const auto& parameter : Text::split(headers.value("Keep-Alive").value_or(""), ",")) {
        auto pair = Text::splitAtFirst(parameter, "=");
        if (!pair) continue;
        const std::string name = Text::lowercase(Text::trimSpacesAndTabs(pair->first));
        std::string value = Text::trimSpacesAndTabs(pair->second);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        const auto number = contentLength(value);
        if (!number) continue;
        if (name == "timeout") reuse.timeoutSeconds = static_cast<double>(*number);
        // Given "timeout=5, max=100" this sets 5 seconds and keeps reuse. A value that is not
        // plain digits, such as "5.5", was skipped above, and a later timeout replaces an earlier
        // one.
        if (name == "max" && *number == 0) reuse.reusable = false;
    }
    // Done after the loop so that "max=0" drops the timeout whether it came before or after it.
    if (!reuse.reusable) reuse.timeoutSeconds.reset();
    return reuse;
}

void RQResponseHead::mimeTypeAndEncoding(std::string* mimeType, Text::Encoding* encoding,
                                         const std::optional<std::string>& contentType) {
    if (!contentType) return;
    const std::string& value = *contentType;
    auto semicolon = value.find(';');
    // With no parameters, or with a value starting with ";", the whole trimmed value is the MIME
    // type and the encoding is left alone.
    if (semicolon == std::string::npos || semicolon == 0) {
        if (mimeType) *mimeType = Text::trimWhitespaceAndNewlines(value);
        return;
    }
    if (mimeType) *mimeType = Text::trimWhitespaceAndNewlines(value.substr(0, semicolon));
    // Parameters: name=value pairs separated by ";", names in any case,
    // values possibly quoted.
    for (const auto& parameter : Text::split(value.substr(semicolon + 1), ";")) {
        auto pair = Text::splitAtFirst(parameter, "=");
        if (!pair) continue;
        if (!Text::equalsCaseInsensitive(Text::trimWhitespaceAndNewlines(pair->first), "charset")) continue;
        std::string name = Text::trimWhitespaceAndNewlines(pair->second);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        name = Text::trimWhitespaceAndNewlines(name);
        // Only the first charset parameter counts: the function returns after it even when the
        // name is unknown or encoding is null. For 'text/html; charset="UTF-8"' the name looked up
        // is UTF-8.
        if (auto found = Text::encodingForCharsetName(name); found && encoding) *encoding = *found;
        return;
    }
}

}  // namespace clipora
