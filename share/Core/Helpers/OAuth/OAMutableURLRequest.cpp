/*
 * Builds and signs an OAuth 1.0 request. The constructors fix the nonce, timestamp, token, realm
 * and signature provider. parameters() and setParameters() read and write the query (GET, DELETE)
 * or a form body. signatureBaseString() gathers every oauth_, query and form-body parameter,
 * percent-encodes and sorts them, and prefixes the method and normalised address. prepare() signs
 * that text with "consumer secret&token secret" and writes the Authorization header, and it acts
 * only the first time it is called, so the parameters must be final before it runs.
 */
#include "share/Core/Helpers/OAuth/OAMutableURLRequest.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UUID.h"
#include "share/Core/Helpers/OAuth/OAHMAC_SHA1SignatureProvider.h"

namespace clipora {

using platform::Text;

namespace {

// Seconds added to the reference-date clock to get a Unix timestamp: 100.7 s since the reference
// date gives floor(100.7 + 978307200) = "978307300".
constexpr double kUnixToReferenceDate = 978307200;

std::string enc(std::string_view text) { return OAURLEncoding::URLEncodedString(text); }

bool usesQuery(const std::string& method) { return method == "GET" || method == "DELETE"; }

// True for a form-encoded body ("application/x-www-form-urlencoded", any
// parameters after it): the only body whose fields the server reads as
// parameters. JSON, XML, multipart or an untyped body is opaque to it.
bool isFormEncoded(std::string_view contentType) {
    // Only the media type counts: "Application/X-WWW-Form-Urlencoded; charset=utf-8" is cut at
    // ";", trimmed and lower-cased, and so matches.
    const auto mediaType = Text::trimSpacesAndTabs(contentType.substr(0, contentType.find(';')));
    return Text::lowercase(mediaType) == "application/x-www-form-urlencoded";
}

}  // namespace

// Each request gets a fresh UUID nonce and the current whole-second Unix time, so two signed
// requests never share a nonce.
OAMutableURLRequest::OAMutableURLRequest(const platform::URL& url, OAConsumer consumer, std::optional<OAToken> token,
                                         std::optional<std::string> realm,
                                         std::shared_ptr<OASignatureProviding> provider)
    : OAMutableURLRequest(
          url, std::move(consumer), std::move(token), std::move(realm), std::move(provider),
          platform::UUID::newUUIDString(),
          Text::format("%lld", static_cast<long long>(std::floor(
                                   platform::Clock::now().timeIntervalSinceReferenceDate() + kUnixToReferenceDate)))) {}

// A missing token becomes an empty one, whose empty key leaves out oauth_token. A missing realm
// becomes "" and a null provider becomes HMAC-SHA1. Caching is bypassed so that a signed reply is
// never served from the cache.
OAMutableURLRequest::OAMutableURLRequest(const platform::URL& url, OAConsumer consumer, std::optional<OAToken> token,
                                         std::optional<std::string> realm,
                                         std::shared_ptr<OASignatureProviding> provider, std::string nonce,
                                         std::string timestamp)
    : URLRequest(url, CachePolicy::ReloadIgnoringLocalCacheData, kTimeout), consumer_(std::move(consumer)),
      token_(token ? std::move(*token) : OAToken()), realm_(realm.value_or("")),
      provider_(provider ? std::move(provider) : std::make_shared<OAHMAC_SHA1SignatureProvider>()),
      nonce_(std::move(nonce)), timestamp_(std::move(timestamp)) {}

void OAMutableURLRequest::setOAuthParameterNameWithValue(const std::string& name, const std::string& value) {
    // A second call with the same name replaces the value. The map keeps names sorted, so the
    // header's extras come out in name order.
    extraOAuthParameters_[name] = value;
}

std::optional<std::vector<OARequestParameter>> OAMutableURLRequest::parameters() const {
    std::string encoded;
    // This picks the query by method alone, and for any other method takes the body whatever its
    // content type.
    if (usesQuery(HTTPMethod())) {
        if (url().query()) encoded = *url().query();
    } else if (HTTPBody()) {
        encoded.assign(HTTPBody()->begin(), HTTPBody()->end());
    }
    // An empty query or body gives no parameters, not an empty list.
    if (encoded.empty()) return std::nullopt;
    std::vector<OARequestParameter> parameters;
    for (auto& [name, value] : OAURLEncoding::decodePairs(encoded, false)) parameters.emplace_back(name, value);
    return parameters;
}

void OAMutableURLRequest::setParameters(const std::vector<OARequestParameter>& parameters) {
    std::vector<std::string> pairs;
    for (const auto& parameter : parameters) pairs.push_back(parameter.URLEncodedNameValuePair());
    auto joined = Text::join(pairs, "&");
    if (usesQuery(HTTPMethod())) {
        // The old query is dropped and replaced whole. If the new address does not parse, the URL
        // stays as it was.
        if (auto target = platform::URL::fromString(OAURLEncoding::URLStringWithoutQuery(url()) + "?" + joined)) {
            setURL(*target);
        }
    } else {
        setHTTPBody(Text::toData(joined));
        // Content-Length is the byte count of the joined text, for example 7 for "a=1&b=2".
        setValueForHTTPHeaderField(Text::format("%d", static_cast<int>(joined.size())), "Content-Length");
        setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    }
}

std::string OAMutableURLRequest::signatureBaseString() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Names and values are encoded one by one before sorting, so the order is that of the encoded
    // forms.
    auto add = [&](std::string_view name, std::string_view value) { pairs.emplace_back(enc(name), enc(value)); };
    for (const auto& [name, value] : leadingOAuthParameters()) add(name, value);
    add("oauth_consumer_key", consumer_.key());
    add("oauth_signature_method", provider_->name());
    add("oauth_timestamp", timestamp_);
    add("oauth_nonce", nonce_);
    add("oauth_version", "1.0");
    if (!token_.key().empty()) add("oauth_token", token_.key());
    for (const auto& [name, value] : extraOAuthParameters_) add(name, value);
    // Every parameter the server sees takes part: the query's (also for a
    // POST) and a form-encoded body's (setParameters writes one); the
    // content of any other body is not split into parameters.
    if (url().query()) {
        for (const auto& [name, value] : OAURLEncoding::decodePairs(*url().query(), true)) add(name, value);
    }
    // A body joins in only when the method is not GET or DELETE, a body is set, and its
    // Content-Type is form-encoded.
    if (!usesQuery(HTTPMethod()) && HTTPBody() && isFormEncoded(valueForHTTPHeaderField("Content-Type").value_or(""))) {
        std::string body(HTTPBody()->begin(), HTTPBody()->end());
        for (const auto& [name, value] : OAURLEncoding::decodePairs(body, true)) add(name, value);
    }
    // Pairs sort by encoded name, then by encoded value: "a=2" and "a=1" join as "a=1&a=2".
    std::sort(pairs.begin(), pairs.end());
    std::vector<std::string> joined;
    for (const auto& [name, value] : pairs) joined.push_back(name + "=" + value);
    // The joined parameter list is encoded again as a whole, so its "=" and "&" become %3D and %26
    // in the base string.
    return Text::format("%@&%@&%@", HTTPMethod(), enc(OAURLEncoding::baseStringURI(url())),
                        enc(Text::join(joined, "&")));
}

void OAMutableURLRequest::prepare() {
    // Signing runs once. Later calls keep the first signature and header, even if the parameters
    // changed since.
    if (didPrepare_) return;
    didPrepare_ = true;
    // With no token secret the key ends in "&", for example "cs&".
    auto secret = Text::format("%@&%@", enc(consumer_.secret()), enc(token_.secret()));
    signature_ = provider_->signClearTextWithSecret(signatureBaseString(), secret);
    std::string tokenPart;
    if (!token_.key().empty()) tokenPart = Text::format("oauth_token=\"%@\", ", enc(token_.key()));
    std::string leading;
    for (const auto& [name, value] : leadingOAuthParameters())
        leading += Text::format("%@=\"%@\", ", enc(name), enc(value));
    std::string extras;
    for (const auto& [name, value] : extraOAuthParameters_)
        extras += Text::format(", %@=\"%@\"", enc(name), enc(value));
    // The order is realm, leading parameters, consumer key, token, method, signature, timestamp,
    // nonce, version, then the extras. The timestamp and nonce go in unencoded.
    setValueForHTTPHeaderField(
        Text::format("OAuth realm=\"%@\", %@oauth_consumer_key=\"%@\", %@oauth_signature_method=\"%@\", "
                     "oauth_signature=\"%@\", oauth_timestamp=\"%@\", oauth_nonce=\"%@\", oauth_version=\"1.0\"%@",
                     enc(realm_), leading, enc(consumer_.key()), tokenPart, enc(provider_->name()), enc(signature_),
                     timestamp_, nonce_, extras),
        "Authorization");
}

}  // namespace clipora
