/*
 * An HTTP server that asks for NTLM, either as an origin (401 with WWW-Authenticate) or as a proxy
 * (407 with Proxy-Authenticate). Each connection runs serve. A type 1 token gets a type 2 message
 * holding a fresh random 8-byte challenge, kept for that connection. A type 3 token is parsed and
 * checked: the user matches ignoring case, the domain exactly, and verify accepts either an NTLM2
 * session response or an NTLMv2 response. The challenges_, accepted_ and refused_ counters record
 * the outcomes. With authenticatesConnections_, a connection that succeeded stays signed in, and
 * its later requests without a token get 200.
 */
#include "tests/support/NTLMServer.h"

#include <algorithm>

#include "platform/cfnetwork/NTLM.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Text.h"

namespace clipora::test {

using platform::Data;
using platform::NTLM;
using platform::Text;

namespace {

// Writes the low 16 bits little-endian, e.g. 0x1234 as 34 12.
void put16(Data& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Two halves, low half first, e.g. 48 becomes 30 00 00 00.
void put32(Data& out, std::uint32_t value) {
    put16(out, value);
    put16(out, value >> 16);
}

// Little-endian, with no bounds check: the caller must make sure bytes at through at + 3 exist.
std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
           (std::uint32_t{bytes[at + 3]} << 24);
}

std::string fromUTF16(std::span<const std::uint8_t> bytes) {
    // Text that does not decode as UTF-16 becomes "?".
    return Text::decode(Data(bytes.begin(), bytes.end()), Text::Encoding::UTF16LittleEndian).value_or("?");
}

// The value of header `name` in a raw request head, or "".
std::string headerValue(const std::string& head, const std::string& name) {
    // The first line whose name matches, ignoring case, wins; lines without a colon are skipped.
    for (const std::string& line : Text::split(head, "\r\n")) {
        auto colon = line.find(':');
        if (colon != std::string::npos && Text::equalsCaseInsensitive(line.substr(0, colon), name))
            return Text::trimSpacesAndTabs(line.substr(colon + 1));
    }
    return "";
}

// `status` 401 stands for the party's refusal (a proxy's 407).
std::string response(int status, const std::string& challenge, const std::string& body, NTLMServer::Party party) {
    const bool proxy = party == NTLMServer::Party::Proxy;
    // For example, a 401 for a proxy becomes "407 Proxy Authentication Required"; 200 is left as
    // it is.
    if (status == 401 && proxy) status = 407;
    const char* reason = status == 200 ? " OK" : proxy ? " Proxy Authentication Required" : " Unauthorized";
    std::string text = "HTTP/1.1 " + std::to_string(status) + reason + "\r\n";
    // An empty challenge leaves out the header; a bare "NTLM" asks the client to start the
    // handshake again.
    if (!challenge.empty()) text += (proxy ? "Proxy-Authenticate: " : "WWW-Authenticate: ") + challenge + "\r\n";
    return text + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

NTLMServer::NTLMServer(std::string user, std::string domain, std::string password, bool authenticatesConnections,
                       Party party)
    : user_(std::move(user)), domain_(std::move(domain)), password_(std::move(password)),
      authenticatesConnections_(authenticatesConnections), party_(party),
      server_([this](RawServer::Connection& c) { serve(c); }) {}

void NTLMServer::serve(RawServer::Connection& connection) {
    // The challenge sent on this connection that is waiting for a type 3 token; each type 3 clears
    // it, good or not, so a second attempt needs a new challenge.
    std::optional<std::array<std::uint8_t, 8>> pending;
    std::optional<std::string> signedIn;  // the user this connection proved to be
    for (;;) {
        const std::string request = connection.readRequest();
        if (request.empty()) return;
        const std::string authorization =
            headerValue(request, party_ == Party::Proxy ? "Proxy-Authorization" : "Authorization");
        std::optional<Data> token;
        // rfind from position 0 tests for the prefix; a value that is not Base64 leaves token
        // empty.
        if (authorization.rfind("NTLM ", 0) == 0) token = platform::Base64::decode(authorization.substr(5));
        // Only a request with no token rides on the sign-in; a request that does carry a token
        // goes through the handshake again.
        if (!token && signedIn) {
            connection.send(response(200, "", "Welcome, " + *signedIn + ".", party_));
            continue;
        }
        // Byte 8 is the low byte of the message type that follows the 8-byte signature; 12 bytes
        // ensure the whole type field is present. Type 1 is the client's opening message.
        if (token && token->size() >= 12 && (*token)[8] == 1) {
            // A new opening message signs the connection out before it is challenged again.
            signedIn.reset();
            std::array<std::uint8_t, 8> challenge;
            const Data random = platform::Digest::randomBytes(8);
            std::copy(random.begin(), random.end(), challenge.begin());
            pending = challenge;
            ++challenges_;
            // The target info names the domain and computer and carries no timestamp.
            const Data message = challengeMessage(challenge, targetInfo("TESTDOMAIN", "TESTSERVER", std::nullopt));
            connection.send(response(401, "NTLM " + platform::Base64::encode(message), "Say who you are.", party_));
            continue;
        }
        if (token && token->size() >= 12 && (*token)[8] == 3) {
            auto message = parseAuthenticate(*token);
            // A good answer also needs a challenge sent earlier on this same connection.
            const bool good = pending && message && Text::equalsCaseInsensitive(message->user, user_) &&
                              message->domain == domain_ && verify(*message, *pending, password_);
            pending.reset();
            if (good) {
                ++accepted_;
                if (authenticatesConnections_) signedIn = message->user;
                connection.send(response(200, "", "Welcome, " + message->user + ".", party_));
            } else {
                ++refused_;
                connection.send(response(401, "NTLM", "Refused.", party_));
            }
            continue;
        }
        // Any other request, with no token, an undecodable one or an unknown type, and not signed
        // in, is refused with a bare NTLM challenge.
        connection.send(response(401, "NTLM", "Who are you?", party_));
    }
}

Data NTLMServer::targetInfo(const std::string& domain, const std::string& computer,
                            std::optional<std::uint64_t> timestamp) {
    Data out;
    // Each entry is a 16-bit id, a 16-bit length and the value; the list ends with id 0 and length
    // 0.
    auto pair = [&](std::uint16_t id, const Data& value) {
        put16(out, id);
        put16(out, static_cast<std::uint32_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    };
    pair(2, NTLM::utf16(domain));
    pair(1, NTLM::utf16(computer));
    if (timestamp) {
        Data time;
        // The timestamp as 8 little-endian bytes.
        for (int i = 0; i < 8; ++i) time.push_back(static_cast<std::uint8_t>(*timestamp >> (8 * i)));
        pair(7, time);
    }
    pair(0, {});
    return out;
}

Data NTLMServer::challengeMessage(std::span<const std::uint8_t, 8> serverChallenge, const Data& targetInfo) {
    const Data name = NTLM::utf16("TESTDOMAIN");
    const std::uint32_t flags = NTLM::kNegotiateUnicode | NTLM::kRequestTarget | NTLM::kNegotiateNTLM |
                                NTLM::kNegotiateAlwaysSign | NTLM::kNegotiateExtendedSessionSecurity |
                                NTLM::kNegotiateTargetInfo | NTLM::kNegotiate128 | NTLM::kNegotiate56 |
                                0x00010000 /* the target is a domain */;
    // Layout: signature (0-7), type 2 (8), target name length, max and offset (12-19), flags (20),
    // challenge (24-31), 8 zero bytes (32-39), target info length, max and offset (40-47), then
    // the payload at 48. The UTF-16 "TESTDOMAIN" is 20 bytes, so target info starts at 68.
    Data out = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
    put32(out, 2);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put32(out, 48);
    put32(out, flags);
    out.insert(out.end(), serverChallenge.begin(), serverChallenge.end());
    out.insert(out.end(), 8, 0);
    put16(out, static_cast<std::uint32_t>(targetInfo.size()));
    put16(out, static_cast<std::uint32_t>(targetInfo.size()));
    put32(out, static_cast<std::uint32_t>(48 + name.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), targetInfo.begin(), targetInfo.end());
    return out;
}

std::optional<NTLMServer::Authenticate> NTLMServer::parseAuthenticate(std::span<const std::uint8_t> message) {
    // 64 bytes cover every fixed field up to the flags at offset 60.
    if (message.size() < 64 || read32(message, 8) != 3) return std::nullopt;
    const bool unicode = read32(message, 60) & NTLM::kNegotiateUnicode;
    auto field = [&](std::size_t at) -> std::optional<std::span<const std::uint8_t>> {
        // A security buffer is a 16-bit length at `at` and a 32-bit offset at at + 4; comparing
        // the length with size minus offset avoids overflow in offset + length.
        const std::size_t length = message[at] | (message[at + 1] << 8);
        const std::size_t offset = read32(message, at + 4);
        if (offset > message.size() || length > message.size() - offset) return std::nullopt;
        return message.subspan(offset, length);
    };
    auto text = [&](std::span<const std::uint8_t> bytes) {
        return unicode ? fromUTF16(bytes) : std::string(bytes.begin(), bytes.end());
    };
    // The LM, NT, domain, user and workstation buffers sit at offsets 12, 20, 28, 36 and 44; if
    // any points outside the message, the whole message is rejected.
    auto lm = field(12), nt = field(20), domain = field(28), user = field(36), workstation = field(44);
    if (!lm || !nt || !domain || !user || !workstation) return std::nullopt;
    return Authenticate{text(*user), text(*domain), text(*workstation), Data(lm->begin(), lm->end()),
                        Data(nt->begin(), nt->end())};
}

bool NTLMServer::verify(const Authenticate& message, std::span<const std::uint8_t, 8> serverChallenge,
                        const std::string& password) {
    // A 24-byte NT field is checked as an NTLM2 session response, with the first 8 bytes of the LM
    // field as the client challenge.
    if (message.nt.size() == 24) {
        if (message.lm.size() < 8) return false;
        const std::span<const std::uint8_t, 8> client(message.lm.data(), 8);
        return NTLM::ntlm2SessionResponse(password, serverChallenge, client) == message.nt;
    }
    // Otherwise it is NTLMv2: a 16-byte proof followed by a blob of at least 28 bytes. The key
    // uses the user and domain the client sent, and the response recomputed over the blob must
    // equal the whole NT field.
    if (message.nt.size() < 16 + 28) return false;
    const Data key = NTLM::ntOWFv2(password, message.user, message.domain);
    const std::span<const std::uint8_t> blob(message.nt.data() + 16, message.nt.size() - 16);
    return NTLM::ntlmv2Response(key, serverChallenge, blob) == message.nt;
}

}  // namespace clipora::test
