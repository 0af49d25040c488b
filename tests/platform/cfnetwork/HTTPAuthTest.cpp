#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/cfnetwork/HTTPAuthentication.h"
#include "platform/cfnetwork/HTTPMessage.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/URL.h"
#include "tests/support/NTLMServer.h"

namespace clipora::platform {
namespace {

std::shared_ptr<HTTPMessage> response(int status, std::string_view field, std::string_view challenge) {
    HTTPHeaders headers;
    headers.add(field, challenge);
    return HTTPMessage::createResponse(status, "HTTP/1.1 " + std::to_string(status) + " X", "HTTP/1.1",
                                       std::move(headers));
}

std::shared_ptr<HTTPMessage> request(const char* url, const char* method = "GET") {
    return HTTPMessage::createRequest(method, *URL::fromString(url));
}

// The example exchange of RFC 7616, section 3.9.1.
constexpr const char* kRFCChallenge =
    "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=%s, "
    "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";

std::string rfcChallenge(const char* algorithm) {
    char text[512];
    std::snprintf(text, sizeof text, kRFCChallenge, algorithm);
    return text;
}

TEST(HTTPAuthTest, DigestMatchesTheRFC7616Example) {
    struct Case {
        const char* algorithm;
        const char* response;
    };
    for (const Case& c : {Case{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
                          Case{"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}}) {
        auto auth =
            HTTPAuthentication::createFromResponse(*response(401, "WWW-Authenticate", rfcChallenge(c.algorithm)));
        ASSERT_TRUE(auth) << c.algorithm;
        EXPECT_EQ(auth->method(), "Digest");
        EXPECT_EQ(auth->realm(), "http-auth@example.org");
        auth->setClientNonceForTesting("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
        auto message = request("http://www.example.org/dir/index.html");
        ASSERT_TRUE(auth->applyCredentials(message, {{"Username", "Mufasa"}, {"Password", "Circle of Life"}}));
        std::string expected = std::string(
                                   "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
                                   "uri=\"/dir/index.html\", algorithm=") +
                               c.algorithm +
                               ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
                               "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, response=\"" +
                               c.response + "\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
        EXPECT_EQ(message->headerFieldValue("Authorization"), expected);

        // The next message counts on; a random client nonce is fresh each time.
        auto second = request("http://www.example.org/dir/index.html");
        auto fresh = HTTPAuthentication::createFromResponse(*response(401, "WWW-Authenticate", rfcChallenge("MD5")));
        ASSERT_TRUE(auth->applyCredentials(second, "Mufasa", "Circle of Life"));
        EXPECT_NE(second->headerFieldValue("Authorization")->find("nc=00000002"), std::string::npos);
        auto a = request("http://www.example.org/");
        auto b = request("http://www.example.org/");
        ASSERT_TRUE(fresh->applyCredentials(a, "u", "p"));
        ASSERT_TRUE(fresh->applyCredentials(b, "u", "p"));
        EXPECT_NE(*a->headerFieldValue("Authorization"), *b->headerFieldValue("Authorization"));
    }
}

TEST(HTTPAuthTest, OlderDigestFormAndSessionAlgorithm) {
    // Without qop: RFC 2069, response = H(HA1:nonce:HA2).
    auto plain =
        HTTPAuthentication::createFromResponse(*response(401, "WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\""));
    ASSERT_TRUE(plain);
    auto message = request("http://h/p?q=1");
    ASSERT_TRUE(plain->applyCredentials(message, "u", "p"));
    auto md5 = [](const std::string& text) { return Digest::hex(Digest::md5(text)); };
    const std::string expected = md5(md5("u:r:p") + ":n:" + md5("GET:/p?q=1"));
    EXPECT_EQ(*message->headerFieldValue("Authorization"),
              "Digest username=\"u\", realm=\"r\", uri=\"/p?q=1\", nonce=\"n\", response=\"" + expected + "\"");

    auto session = HTTPAuthentication::createFromResponse(
        *response(401, "WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5-sess"));
    ASSERT_TRUE(session);
    session->setClientNonceForTesting("c");
    auto sessionMessage = request("http://h/");
    ASSERT_TRUE(session->applyCredentials(sessionMessage, "u", "p"));
    EXPECT_NE(sessionMessage->headerFieldValue("Authorization")->find("algorithm=MD5-sess"), std::string::npos);
}

TEST(HTTPAuthTest, ChoosesTheSchemeAndAnswersProxies) {
    auto both = HTTPAuthentication::createFromResponse(
        *response(401, "WWW-Authenticate", "Basic realm=\"b\", Digest realm=\"d\", nonce=\"x\", NTLM"));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->method(), "Digest");
    EXPECT_FALSE(both->requiresAccountDomain());

    // NTLM before Basic; it wants a domain and has no realm. Negotiate
    // alone is not answered.
    for (const char* offer : {"NTLM", "Negotiate, NTLM", "Basic realm=\"b\", NTLM"}) {
        auto ntlm = HTTPAuthentication::createFromResponse(*response(401, "WWW-Authenticate", offer));
        ASSERT_TRUE(ntlm) << offer;
        EXPECT_EQ(ntlm->method(), "NTLM") << offer;
        EXPECT_TRUE(ntlm->requiresAccountDomain());
        EXPECT_TRUE(ntlm->requiresOrderedRequests());
        EXPECT_FALSE(ntlm->realm());
    }
    EXPECT_FALSE(HTTPAuthentication::createFromResponse(*response(401, "WWW-Authenticate", "Negotiate abc==")));
    EXPECT_FALSE(HTTPAuthentication::createFromResponse(
        *response(401, "WWW-Authenticate", "Digest realm=\"d\", nonce=\"x\", qop=\"auth-int\"")));
    EXPECT_FALSE(HTTPAuthentication::createFromResponse(*response(200, "WWW-Authenticate", "Basic realm=\"b\"")));
    EXPECT_FALSE(HTTPAuthentication::createFromResponse(*response(407, "WWW-Authenticate", "Basic realm=\"b\"")));

    auto proxy = HTTPAuthentication::createFromResponse(*response(407, "Proxy-Authenticate", "Basic realm=\"gw\""));
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(proxy->isProxy());
    auto message = request("http://example.com/");
    ASSERT_TRUE(proxy->applyCredentials(message, "Aladdin", "open sesame"));
    EXPECT_EQ(message->headerFieldValue("Proxy-Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_FALSE(message->headerFieldValue("Authorization"));

    std::optional<Error> error;
    EXPECT_FALSE(proxy->applyCredentials(message, Value::Dictionary{{"Username", "only"}}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), HTTPStreamError::kNetworkDomain);
}

TEST(HTTPAuthTest, TurnsInvalidWhenItsCredentialsAreRefused) {
    auto auth = HTTPAuthentication::createFromResponse(*response(401, "WWW-Authenticate", "Basic realm=\"r\""));
    ASSERT_TRUE(auth);
    auto signedMessage = request("http://h/");
    ASSERT_TRUE(auth->applyCredentials(signedMessage, "u", "wrong"));

    // A 401 to a message it did not sign changes nothing.
    HTTPAuthentication::noteResponse(request("http://h/"), *response(401, "WWW-Authenticate", "Basic realm=\"r\""));
    EXPECT_TRUE(auth->isValid());

    HTTPAuthentication::noteResponse(signedMessage, *response(401, "WWW-Authenticate", "Basic realm=\"r\""));
    std::optional<Error> error;
    EXPECT_FALSE(auth->isValid(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), HTTPStreamError::kNetworkDomain);
    EXPECT_EQ(error->code(), HTTPStreamError::kAuthenticationBadPassword);
    EXPECT_FALSE(auth->applyCredentials(request("http://h/"), "u", "p"));

    // The scheme gone from the answer: unsupported.
    auto other = HTTPAuthentication::createFromResponse(*response(401, "WWW-Authenticate", "Basic realm=\"r\""));
    auto m = request("http://h/");
    other->applyCredentials(m, "u", "p");
    HTTPAuthentication::noteResponse(m, *response(401, "WWW-Authenticate", "Bearer realm=\"r\""));
    EXPECT_FALSE(other->isValid(&error));
    EXPECT_EQ(error->code(), HTTPStreamError::kAuthenticationTypeUnsupported);
}

// The NTLM handshake as the object sees it: its two signatures and the
// answers between them.
TEST(HTTPAuthTest, NTLMHandshakeAndItsRefusals) {
    const std::array<std::uint8_t, 8> serverChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string challengeOffer =
        "NTLM " + Base64::encode(test::NTLMServer::challengeMessage(
                      serverChallenge, test::NTLMServer::targetInfo("CORP", "WEB", std::nullopt)));
    auto token = [](const std::shared_ptr<HTTPMessage>& message) {
        auto field = message->headerFieldValue("Authorization").value_or("");
        EXPECT_EQ(field.rfind("NTLM ", 0), 0u) << field;
        return Base64::decode(field.substr(std::min<std::size_t>(5, field.size()))).value_or(Data());
    };
    auto start = [&](std::shared_ptr<HTTPAuthentication>& auth) {
        auth = HTTPAuthentication::createFromResponse(*response(401, "WWW-Authenticate", "Negotiate, NTLM"));
        auto first = request("http://h/");
        EXPECT_TRUE(auth->applyCredentials(first, "CORP\\ann", "pw"));
        EXPECT_EQ(token(first).at(8), 1);  // negotiate
        return first;
    };

    std::shared_ptr<HTTPAuthentication> auth;
    auto first = start(auth);
    EXPECT_FALSE(auth->awaitsNTLMAnswer());
    HTTPAuthentication::noteResponse(first, *response(401, "WWW-Authenticate", challengeOffer));
    EXPECT_TRUE(auth->isValid());
    EXPECT_TRUE(auth->awaitsNTLMAnswer());
    auto second = request("http://h/");
    ASSERT_TRUE(auth->applyCredentials(second, "CORP\\ann", "pw"));
    auto answer = test::NTLMServer::parseAuthenticate(token(second));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->user, "ann");
    EXPECT_EQ(answer->domain, "CORP");
    EXPECT_TRUE(test::NTLMServer::verify(*answer, serverChallenge, "pw"));
    EXPECT_FALSE(auth->awaitsNTLMAnswer());
    // Accepted: the next signature opens a new handshake.
    HTTPAuthentication::noteResponse(second, *response(200, "X", "y"));
    auto third = request("http://h/");
    ASSERT_TRUE(auth->applyCredentials(
        third, Value::Dictionary{{"Username", "ann"}, {"Password", "pw"}, {"AccountDomain", "CORP"}}));
    EXPECT_EQ(token(third).at(8), 1);

    // Refusals: a bare 401 after either message; a challenge that cannot
    // be read, or that leaves only the unsafe old responses.
    Data oldOnly = test::NTLMServer::challengeMessage(serverChallenge, {});
    oldOnly[22] &= ~0x80;  // no target information
    oldOnly[22] &= ~0x08;  // no extended session security
    const struct {
        const char* what;
        bool afterChallenge;
        std::string offer;
        std::int64_t code;
    } refusals[] = {
        {"refused negotiate", false, "NTLM", HTTPStreamError::kAuthenticationBadPassword},
        {"refused answer", true, "NTLM", HTTPStreamError::kAuthenticationBadPassword},
        {"unreadable challenge", false, "NTLM AAAA", HTTPStreamError::kAuthenticationTypeUnsupported},
        {"NTLMv1 only", false, "NTLM " + Base64::encode(oldOnly), HTTPStreamError::kAuthenticationTypeUnsupported},
    };
    for (const auto& c : refusals) {
        auto message = start(auth);
        if (c.afterChallenge) {
            HTTPAuthentication::noteResponse(message, *response(401, "WWW-Authenticate", challengeOffer));
            ASSERT_TRUE(auth->applyCredentials(message, "CORP\\ann", "pw"));
        }
        HTTPAuthentication::noteResponse(message, *response(401, "WWW-Authenticate", c.offer));
        std::optional<Error> error;
        EXPECT_FALSE(auth->isValid(&error)) << c.what;
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->code(), c.code) << c.what;
    }

    // A name too long for the message ends the handshake instead of
    // starting it over and over.
    auto message = start(auth);
    HTTPAuthentication::noteResponse(message, *response(401, "WWW-Authenticate", challengeOffer));
    std::optional<Error> error;
    EXPECT_FALSE(auth->applyCredentials(message, std::string(40000, 'a'), "pw", &error));
    ASSERT_TRUE(error);
    EXPECT_FALSE(auth->isValid());
}

TEST(HTTPAuthTest, StaleDigestNonceIsRenewedOnce) {
    auto auth = HTTPAuthentication::createFromResponse(
        *response(401, "WWW-Authenticate", "Digest realm=\"r\", nonce=\"one\", qop=\"auth\""));
    ASSERT_TRUE(auth);
    auto first = request("http://h/");
    auth->applyCredentials(first, "u", "p");
    HTTPAuthentication::noteResponse(
        first, *response(401, "WWW-Authenticate", "Digest realm=\"r\", nonce=\"two\", qop=\"auth\", stale=true"));
    EXPECT_TRUE(auth->isValid());
    auto second = request("http://h/");
    auth->applyCredentials(second, "u", "p");
    const std::string header = *second->headerFieldValue("Authorization");
    EXPECT_NE(header.find("nonce=\"two\""), std::string::npos);
    EXPECT_NE(header.find("nc=00000001"), std::string::npos);

    // Stale again right away: the credentials are what fails.
    HTTPAuthentication::noteResponse(
        second, *response(401, "WWW-Authenticate", "Digest realm=\"r\", nonce=\"three\", qop=\"auth\", stale=true"));
    EXPECT_FALSE(auth->isValid());
}

TEST(HTTPAuthTest, ParsesChallengeLists) {
    auto challenges = HTTPAuthentication::parseChallenges(
        "Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\", Negotiate YII=");
    ASSERT_EQ(challenges.size(), 3u);
    EXPECT_EQ(challenges[0].scheme, "Newauth");
    EXPECT_EQ(challenges[0].parameters.at("title"), "Login to \"apps\"");
    EXPECT_EQ(challenges[0].parameters.at("type"), "1");
    EXPECT_EQ(challenges[1].parameters.at("realm"), "simple");
    EXPECT_EQ(challenges[2].token68, "YII=");
    EXPECT_TRUE(HTTPAuthentication::parseChallenges("").empty());
    EXPECT_EQ(HTTPAuthentication::parseChallenges("Basic").size(), 1u);
}

}  // namespace
}  // namespace clipora::platform
