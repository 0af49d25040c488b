#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace clipora::test {

// An OAuth 1.0 signature base string computed on its own, as a service
// checking a request does (RFC 5849 section 3.4.1): every byte but the
// unreserved characters percent-encoded, the pairs sorted by encoded name
// then value and joined with "&".

inline std::string rfcEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// `parameters` as the server reads them (decoded names and values).
inline std::string rfc5849BaseString(const std::string& method, const std::string& baseURL,
                                     const std::vector<std::pair<std::string, std::string>>& parameters) {
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [name, value] : parameters) encoded.emplace_back(rfcEncode(name), rfcEncode(value));
    std::sort(encoded.begin(), encoded.end());
    std::string joined;
    for (const auto& [name, value] : encoded) joined += (joined.empty() ? "" : "&") + name + "=" + value;
    return method + "&" + rfcEncode(baseURL) + "&" + rfcEncode(joined);
}

}  // namespace clipora::test
