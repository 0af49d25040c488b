/*
 * Tests that OAMutableURLRequest builds the OAuth 1.0 signature base string, signs it and writes
 * the Authorization header. Every request gets a fixed nonce and timestamp, so its signature is
 * the same on every run. Each test sets the method, headers, body or parameters, compares
 * signatureBaseString() with the expected text, then calls prepare() and reads signature() and the
 * header. The form-body test builds its expected string with test::rfc5849BaseString and so checks
 * against an independent encoder. The last test reads an OAToken from a reply body.
 */
#include "share/Core/Helpers/OAuth/OAMutableURLRequest.h"

#include <gtest/gtest.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Text.h"
#include "share/Core/Helpers/OAuth/OAPlaintextSignatureProvider.h"
#include "share/Core/Helpers/OAuth/OAToken.h"
#include "share/Core/Helpers/OAuth/OAURLEncoding.h"
#include "tests/share/OAuthBaseString.h"

namespace clipora {
namespace {

using platform::URL;

// Builds the photos GET request with a consumer, a token and no realm. The last two arguments are
// the nonce and the timestamp. A null provider ends up as HMAC-SHA1, as the first test's base
// string and header show.
OAMutableURLRequest photosRequest(std::shared_ptr<OASignatureProviding> provider) {
    return OAMutableURLRequest(*URL::fromString("http://photos.example.net/photos?file=vacation.jpg&size=original"),
                               OAConsumer("dpf43f3p2l4k3l03", "kd24iq12o263ja94"),
                               OAToken("nnpp935s01sl7vtp", "pfsferu6ol9j7j98"), std::nullopt, std::move(provider),
                               "kllo9940pd9333jh", "1191242096");
}

TEST(OAMutableURLRequestTest, SignsTheClassicPhotosExampleWithHMACSHA1) {
    auto request = photosRequest(nullptr);
    // The base string joins the method, the encoded URI without its query, and the sorted, encoded
    // parameters with "&"; the query's file and size pairs sort in among the oauth_ pairs.
    EXPECT_EQ(
        request.signatureBaseString(),
        "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3Ddpf43f3p2l4k3l03%"
        "26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1191242096%"
        "26oauth_token%3Dnnpp935s01sl7vtp%26oauth_version%3D1.0%26size%3Doriginal");
    // signature() holds the raw Base64 text, while the header carries it percent-encoded, so "+",
    // "/" and "=" show there as %2B, %2F and %3D.
    request.prepare();
    EXPECT_EQ(request.signature(), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"),
              "OAuth realm=\"\", oauth_consumer_key=\"dpf43f3p2l4k3l03\", oauth_token=\"nnpp935s01sl7vtp\", "
              "oauth_signature_method=\"HMAC-SHA1\", oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\", "
              "oauth_timestamp=\"1191242096\", oauth_nonce=\"kllo9940pd9333jh\", oauth_version=\"1.0\"");
    // Signed once: later changes are not signed again.
    request.setOAuthParameterNameWithValue("oauth_callback", "x");
    // The second prepare() after adding oauth_callback leaves the signature unchanged, so every
    // parameter that must be signed has to be set before the first prepare().
    request.prepare();
    EXPECT_EQ(request.signature(), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
}

TEST(OAMutableURLRequestTest, PlaintextSignsWithTheSecrets) {
    // The plaintext provider does not hash anything: its signature is the consumer secret and the
    // token secret joined by "&".
    auto request = photosRequest(std::make_shared<OAPlaintextSignatureProvider>());
    request.prepare();
    EXPECT_EQ(request.signature(), "kd24iq12o263ja94&pfsferu6ol9j7j98");
    EXPECT_TRUE(platform::Text::contains(*request.valueForHTTPHeaderField("Authorization"),
                                         "oauth_signature_method=\"PLAINTEXT\", "
                                         "oauth_signature=\"kd24iq12o263ja94%26pfsferu6ol9j7j98\""));
    // Without a token: no token pair, the secret ends in "&".
    OAMutableURLRequest bare(*URL::fromString("http://a.example/x"), OAConsumer("ck", "c s"), std::nullopt,
                             std::nullopt, std::make_shared<OAPlaintextSignatureProvider>(), "n", "1");
    // The consumer secret "c s" is percent-encoded to "c%20s" before joining; with no token,
    // nothing follows the "&".
    bare.prepare();
    EXPECT_EQ(bare.signature(), "c%20s&");
    EXPECT_FALSE(platform::Text::contains(*bare.valueForHTTPHeaderField("Authorization"), "oauth_token"));
}

// RFC 5849, section 3.4.1: query and form body both take part, "+" in the
// body is a blank, a piece without "=" is an empty value; this consumer
// always adds oauth_version, which sorts last here.
TEST(OAMutableURLRequestTest, BuildsTheBaseStringOfRFC5849Section341) {
    // b5's "%3D%253D" decodes once to "=%3D", is encoded back to "%3D%253D" as a parameter, and is
    // encoded again inside the base string as "%253D%25253D".
    OAMutableURLRequest request(*URL::fromString("http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b"),
                                OAConsumer("9djdj82h48djs9d2", "j49sk3j29djd"),
                                OAToken("kkk9d7dh3k39sjv7", "dh893hdasih9"), std::nullopt, nullptr, "7d8f3e4a",
                                "137131201");
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    // The body adds c2 with an empty value and a second a3; pairs with equal names sort by value,
    // so a3=2%20q comes before a3=a.
    request.setHTTPBody(platform::Text::toData("c2&a3=2+q"));
    EXPECT_EQ(
        request.signatureBaseString(),
        "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%2540%"
        "3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_method%3DHMAC-"
        "SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkk9d7dh3k39sjv7%26oauth_version%3D1.0");
    // A multipart body's fields are not signed.
    request.setValueForHTTPHeaderField("multipart/form-data; boundary=x", "Content-Type");
    // Only the Content-Type changed; the body bytes are the same, yet c2 is no longer signed.
    EXPECT_FALSE(platform::Text::contains(request.signatureBaseString(), "c2%3D"));
}

// RFC 5849, section 3.4.1.2: the server signs the address it was reached
// at, so case, a default port, user information and a fragment as written
// must not change the base string.
TEST(OAMutableURLRequestTest, NormalisesTheBaseStringURI) {
    // The default port is dropped only when it matches the scheme (80 for http, 443 for https); a
    // port that matches the other scheme is kept.
    struct Case {
        const char* written;
        const char* signedAs;
    } cases[] = {
        {"http://EXAMPLE.COM:80/r%20v/X?id=123", "http://example.com/r%20v/X"},
        {"HTTPS://API.Example:443/1/statuses", "https://api.example/1/statuses"},
        {"https://api.example:8443/a", "https://api.example:8443/a"},
        {"http://api.example:443/a", "http://api.example:443/a"},
        {"https://api.example:80/a", "https://api.example:80/a"},
        {"https://api.example/a?b=1#frag", "https://api.example/a"},
        {"https://api.example/a#frag?x", "https://api.example/a"},
        {"https://api.example", "https://api.example/"},
        {"https://user:pw@api.example/a", "https://api.example/a"},
        {"http://[::1]:8080/a", "http://[::1]:8080/a"},
        {"http://127.0.0.1:80/a/B/", "http://127.0.0.1/a/B/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        OAMutableURLRequest request(*URL::fromString(c.written), OAConsumer("k", "s"), std::nullopt, std::nullopt,
                                    nullptr, "n", "1");
        const auto base = request.signatureBaseString();
        // Every request here is a GET, so the base string starts with "GET&" (4 characters), and
        // the URI runs from offset 4 up to the next "&".
        const auto uri = base.substr(4, base.find('&', 4) - 4);
        // The expected URI is encoded with OAURLEncoding because it appears encoded inside the
        // base string.
        EXPECT_EQ(uri, OAURLEncoding::URLEncodedString(c.signedAs));
    }
    // The query still takes part; the fragment does not.
    OAMutableURLRequest fragment(*URL::fromString("https://api.example/a?b=1#c=2"), OAConsumer("k", "s"), std::nullopt,
                                 std::nullopt, nullptr, "n", "1");
    EXPECT_TRUE(platform::Text::contains(fragment.signatureBaseString(), "b%3D1"));
    EXPECT_FALSE(platform::Text::contains(fragment.signatureBaseString(), "c%3D2"));
}

// Only a form-encoded body holds parameters; a JSON, XML or untyped body is
// sent as it is and signed without its content, as the server checks it.
TEST(OAMutableURLRequestTest, SignsBodyParametersOnlyOfAFormEncodedBody) {
    struct Case {
        const char* contentType;  // none when null
        std::string body;
        bool bodyIsSigned;
    };
    // The Content-Type is matched without regard to case and with anything after ";" ignored, as
    // the last case shows; a body with no Content-Type is not signed even when it looks
    // form-encoded.
    const std::vector<Case> cases = {
        {"application/json", R"({"text":"a=b&c=d","n":1})", false},
        {"text/xml;charset=UTF-8", "<share><comment>x=1&amp;y</comment></share>", false},
        {nullptr, "a=1&b=2", false},
        {"application/x-www-form-urlencoded", "status=a+b&z=%21", true},
        {"Application/X-WWW-Form-URLEncoded; charset=UTF-8", "status=a+b&z=%21", true},
    };
    for (const auto& c : cases) {
        OAMutableURLRequest request(*URL::fromString("https://api.example.com/1/post?q=x%20y"),
                                    OAConsumer("ck", "cs"), OAToken("tk", "ts"), std::nullopt, nullptr, "nonce1",
                                    "1300000000");
        request.setHTTPMethod("POST");
        if (c.contentType) request.setValueForHTTPHeaderField(c.contentType, "Content-Type");
        request.setHTTPBody(platform::Text::toData(c.body));
        // The expected list holds the decoded query pair and the six oauth_ pairs this consumer
        // always sends; rfc5849BaseString encodes and sorts them itself.
        std::vector<std::pair<std::string, std::string>> parameters = {
            {"q", "x y"},
            {"oauth_consumer_key", "ck"},
            {"oauth_nonce", "nonce1"},
            {"oauth_signature_method", "HMAC-SHA1"},
            {"oauth_timestamp", "1300000000"},
            {"oauth_token", "tk"},
            {"oauth_version", "1.0"}};
        if (c.bodyIsSigned) {
            // In the form body "+" reads as a blank, and %21 decodes to "!".
            parameters.emplace_back("status", "a b");
            parameters.emplace_back("z", "!");
        }
        const auto expected = test::rfc5849BaseString("POST", "https://api.example.com/1/post", parameters);
        EXPECT_EQ(request.signatureBaseString(), expected) << c.body;
        request.prepare();
        // The HMAC-SHA1 key is the consumer secret and the token secret joined by "&", so the
        // expected signature is recomputed over the expected base string.
        EXPECT_EQ(request.signature(), platform::Base64::encode(platform::Digest::hmacSHA1("cs&ts", expected)))
            << c.body;
    }
}

TEST(OAMutableURLRequestTest, ExtraParametersAndParameterBodies) {
    // The fourth argument is the realm, which shows as realm="r" in the header.
    OAMutableURLRequest request(*URL::fromString("http://a.example/p"), OAConsumer("k", "s"), std::nullopt,
                                std::string("r"), nullptr, "n", "1");
    request.setHTTPMethod("POST");
    request.setOAuthParameterNameWithValue("oauth_callback", "http://cb.example/a:b");
    // On a POST, setParameters writes the pairs into the body, percent-encoding a blank as %20
    // rather than "+" and each UTF-8 byte separately.
    request.setParameters({{"status", "caf\xC3\xA9 & +"}, {"x", "1"}});
    EXPECT_EQ(std::string(request.HTTPBody()->begin(), request.HTTPBody()->end()), "status=caf%C3%A9%20%26%20%2B&x=1");
    // Content-Length matches the encoded body: "status=caf%C3%A9%20%26%20%2B&x=1" counts 32 bytes.
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), "32");
    // parameters() returns the decoded values, not the text of the body.
    EXPECT_EQ(request.parameters()->at(0).value(), "caf\xC3\xA9 & +");
    // The callback value is encoded once as a parameter and a second time in the base string, so
    // ":" ends up as %253A.
    EXPECT_TRUE(platform::Text::contains(request.signatureBaseString(),
                                         "oauth_callback%3Dhttp%253A%252F%252Fcb.example%252Fa%253Ab"));
    request.prepare();
    auto header = *request.valueForHTTPHeaderField("Authorization");
    EXPECT_TRUE(
        platform::Text::hasPrefix(header, "OAuth realm=\"r\", oauth_consumer_key=\"k\", oauth_signature_method"));
    // Standard fields come first in the header, and an extra oauth_ parameter is added at the end.
    EXPECT_TRUE(platform::Text::hasSuffix(header, ", oauth_callback=\"http%3A%2F%2Fcb.example%2Fa%3Ab\""));
    // A SHA-1 digest is 20 bytes, which is 27 Base64 characters plus one "=" of padding, 28 in
    // all.
    EXPECT_EQ(request.signature().size(), 28u);

    OAMutableURLRequest get(*URL::fromString("http://a.example/g?old=1"), OAConsumer("k", "s"), std::nullopt,
                            std::nullopt, nullptr, "n", "1");
    // The method stays GET, so setParameters replaces the query rather than writing a body, and
    // "old=1" is dropped.
    get.setParameters({{"q", "a b"}});
    EXPECT_EQ(get.url().absoluteString(), "http://a.example/g?q=a%20b");
}

TEST(OATokenTest, ReadsTheTokenFromAReplyBody) {
    // Token values are percent-decoded: "ab%2Bc" becomes "ab+c" and "s%3D1" becomes "s=1".
    auto token = OAToken::initWithHTTPResponseBody(
        "oauth_token=ab%2Bc&oauth_token_secret=s%3D1&oauth_session_handle=h&oauth_callback_confirmed=true");
    EXPECT_EQ(token.key(), "ab+c");
    EXPECT_EQ(token.secret(), "s=1");
    EXPECT_EQ(token.sessionHandle(), "h");
    // Without oauth_session_handle in the reply, sessionHandle() is empty.
    EXPECT_FALSE(OAToken::initWithHTTPResponseBody("oauth_token=a").sessionHandle());
}

}  // namespace
}  // namespace clipora
