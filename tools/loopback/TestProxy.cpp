#include "tools/loopback/TestProxy.h"

#include <openssl/evp.h>

#include <cctype>
#include <map>

namespace clipora::loopback {

namespace {

std::optional<std::string> field(const std::string& head, const std::string& name) {
    std::string lowered = head;
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + name + ":";
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto pos = lowered.find(key);
    if (pos == std::string::npos) return std::nullopt;
    auto start = head.find_first_not_of(' ', pos + key.size());
    auto end = head.find("\r\n", start);
    return head.substr(start, end - start);
}

constexpr const char* kRealm = "test proxy";
constexpr const char* kNonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";

std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

// The parameters of a "Digest k=v, k=\"v\", ..." field (names lower-cased);
// empty when the scheme is another.
std::map<std::string, std::string> digestParameters(const std::string& value) {
    std::map<std::string, std::string> parameters;
    if (value.size() < 7) return parameters;
    std::string scheme = value.substr(0, 7);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "digest ") return parameters;
    std::size_t i = 7;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == ',')) ++i;
        auto equals = value.find('=', i);
        if (equals == std::string::npos) break;
        std::string name = value.substr(i, equals - i);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        i = equals + 1;
        std::string text;
        if (i < value.size() && value[i] == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                text += value[i];
            }
            ++i;
        } else {
            auto end = value.find(',', i);
            text = value.substr(i, end == std::string::npos ? std::string::npos : end - i);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            i = end == std::string::npos ? value.size() : end;
        }
        parameters[name] = text;
    }
    return parameters;
}

// RFC 7616, section 3.4.1, for the CONNECT that carries the field.
bool digestAccepted(const std::string& value, const std::string& target, const std::string& user,
                    const std::string& password) {
    auto p = digestParameters(value);
    if (p["username"] != user || p["realm"] != kRealm || p["nonce"] != kNonce || p["uri"] != target ||
        p["qop"] != "auth" || p["nc"].empty() || p["cnonce"].empty())
        return false;
    if (p.count("algorithm") && p["algorithm"] != "MD5") return false;
    const std::string ha1 = md5Hex(user + ":" + kRealm + ":" + password);
    const std::string ha2 = md5Hex("CONNECT:" + target);
    return p["response"] == md5Hex(ha1 + ":" + kNonce + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
}

}  // namespace

TestProxy::TestProxy(Kind kind) : kind_(kind) {
    server_ = std::make_unique<RawServer>([this](RawServer::Connection& connection) {
        if (kind_ == Kind::Connect) {
            serveConnect(connection);
        } else {
            serveSOCKS(connection);
        }
    });
}

TestProxy::~TestProxy() { server_.reset(); }

void TestProxy::requireAuthorization(std::string value) {
    std::lock_guard lock(mutex_);
    authorization_ = std::move(value);
}

void TestProxy::requireDigest(std::string user, std::string password) {
    std::lock_guard lock(mutex_);
    digest_ = DigestAccount{std::move(user), std::move(password)};
}

void TestProxy::refuseWith(std::string reply) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(reply);
}

std::vector<std::string> TestProxy::refusedAuthorizations() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

std::vector<std::string> TestProxy::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

void TestProxy::serveConnect(RawServer::Connection& connection) {
    for (;;) {
        std::string head = connection.readRequest();
        if (head.empty()) return;
        auto lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        if (line.rfind("CONNECT ", 0) != 0) {
            connection.send("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        std::string target = line.substr(8, line.find(' ', 8) - 8);
        std::optional<std::string> required;
        std::optional<DigestAccount> digest;
        std::optional<std::string> refusal;
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
            required = authorization_;
            digest = digest_;
            refusal = refusal_;
        }
        if (refusal) {
            connection.send(*refusal);
            return;
        }
        const auto given = field(head, "Proxy-Authorization");
        const bool accepted = digest ? given && digestAccepted(*given, target, digest->user, digest->password)
                                     : !required || given == required;
        if (!accepted) {
            if (given) {
                std::lock_guard lock(mutex_);
                refused_.push_back(*given);
            }
            std::string challenge = digest ? std::string("Digest realm=\"") + kRealm + "\", nonce=\"" + kNonce +
                                                 "\", qop=\"auth\", algorithm=MD5"
                                           : std::string("Basic realm=\"") + kRealm + "\"";
            std::string body = kRefusalBody;
            connection.send(
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: " +
                challenge + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            continue;  // the client may try again on this connection
        }
        auto colon = target.rfind(':');
        auto port = static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)));
        connection.send("HTTP/1.1 200 Connection established\r\n\r\n");
        connection.relayTo(port);
        return;
    }
}

void TestProxy::serveSOCKS(RawServer::Connection& connection) {
    std::string greeting = connection.readExactly(2);
    if (greeting.size() != 2 || greeting[0] != 0x05) return;
    std::string methods = connection.readExactly(static_cast<unsigned char>(greeting[1]));
    if (methods.find('\0') == std::string::npos) {
        connection.send(std::string("\x05\xff", 2));
        return;
    }
    connection.send(std::string("\x05\x00", 2));
    std::string request = connection.readExactly(4);
    if (request.size() != 4 || request[1] != 0x01) return;
    std::string host;
    switch (request[3]) {
    case 0x01: {
        std::string a = connection.readExactly(4);
        host = std::to_string(static_cast<unsigned char>(a[0])) + "." +
               std::to_string(static_cast<unsigned char>(a[1])) + "." +
               std::to_string(static_cast<unsigned char>(a[2])) + "." +
               std::to_string(static_cast<unsigned char>(a[3]));
        break;
    }
    case 0x03: {
        std::string n = connection.readExactly(1);
        host = connection.readExactly(static_cast<unsigned char>(n[0]));
        break;
    }
    default: return;
    }
    std::string p = connection.readExactly(2);
    auto port = static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
    {
        std::lock_guard lock(mutex_);
        targets_.push_back(host + ":" + std::to_string(port));
    }
    connection.send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
    connection.relayTo(port);
}

}  // namespace clipora::loopback
