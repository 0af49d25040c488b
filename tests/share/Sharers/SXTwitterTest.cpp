/*
 * Tests the micro-blog sharer SXTwitter on two routes: the platform's tweet sheet when
 * TweetComposeViewController is available, and its own route of shortener, OAuth or xAuth login,
 * compose form, signed status update, picture upload and account-details fetch. SetUp runs one TLS
 * loopback server, trusted through a test CA, that answers as the shortener, the token endpoints,
 * the API and the image host. Each handler records the request as a Seen, including whether its
 * OAuth signature verifies with the secrets "cs" and "as", and answers with a scripted per-path
 * Reply or a default body. An HMAC-SHA1 checker built on OpenSSL verifies signatures on the
 * service's side.
 */
#include "share/Sharers/SXTwitter.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <random>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/TweetComposeViewController.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/WebView.h"
#include "share/Core/LegacySXConfigurator.h"
#include "share/Core/SXSharerRegistry.h"
#include "share/Sharers/SXTwitterForm.h"
#include "share/Sharers/SXiOS5Twitter.h"
#include "share/UI/SXFormController.h"
#include "share/UI/SXFormFieldCell.h"
#include "share/UI/SXOAuthView.h"
#include "tests/share/OAuthBaseString.h"
#include "tests/share/ShareTest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCA.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;
using platform::Text;
using platform::TweetComposeViewController;
using platform::Value;
using Params = std::multimap<std::string, std::string>;

// --- An independent OAuth 1.0 check (RFC 5849), as the service does it ---

using test::rfcEncode;

// Decodes form-encoded text: "+" becomes a space and "%XX" a byte from two hex digits, while a "%"
// with fewer than two characters after it is kept as it is. For example, "p%40ss+word" gives "p@ss
// word".
std::string formDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits on "&" and skips empty pieces; a piece without "=" becomes a key with an empty value. The
// multimap keeps repeated keys, so a duplicated parameter shows up as two entries.
Params parseForm(const std::string& text) {
    Params params;
    for (const auto& piece : Text::split(text, "&")) {
        if (piece.empty()) continue;
        auto pair = Text::splitAtFirst(piece, "=");
        if (pair)
            params.emplace(formDecode(pair->first), formDecode(pair->second));
        else
            params.emplace(formDecode(piece), "");
    }
    return params;
}

// The parameters of an "Authorization: OAuth ..." header as the server
// hands it over (the loopback server percent-decodes header values).
Params authorizationParams(const std::string& header) {
    Params params;
    // Anything that is not an OAuth header gives an empty map.
    if (!Text::hasPrefix(header, "OAuth ")) return params;
    for (const auto& piece : Text::split(header.substr(6), ", ")) {
        auto pair = Text::splitAtFirst(piece, "=");
        if (!pair || pair->second.size() < 2) continue;
        // Pieces are separated by ", ", and each value loses its first and last characters, the
        // quotes: oauth_token="rt" gives "rt". Pieces with no "=" or a value shorter than two
        // characters are skipped.
        params.emplace(pair->first, pair->second.substr(1, pair->second.size() - 2));
    }
    return params;
}

// Whether the request carries a valid HMAC-SHA1 signature by the consumer
// and token secrets.
bool signatureHolds(const std::string& method, const std::string& baseURL, const Params& requestParams,
                    const std::string& header, const std::string& consumerSecret, const std::string& tokenSecret) {
    auto oauth = authorizationParams(header);
    auto signature = oauth.find("oauth_signature");
    // A missing signature counts as invalid, and so does a method other than HMAC-SHA1.
    if (signature == oauth.end() || oauth.find("oauth_signature_method")->second != "HMAC-SHA1") return false;
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& [k, v] : oauth)
        if (k != "oauth_signature" && k != "realm") all.emplace_back(k, v);
    // The request's own parameters, from the query or the form body, are signed along with the
    // OAuth ones.
    for (const auto& [k, v] : requestParams) all.emplace_back(k, v);
    const std::string base = test::rfc5849BaseString(method, baseURL, all);
    // The key is the encoded consumer secret and token secret joined by "&". With no token yet the
    // second half is empty, for example "cs&".
    const std::string key = rfcEncode(consumerSecret) + "&" + rfcEncode(tokenSecret);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(base.data()),
         base.size(), digest, &length);
    unsigned char encoded[64];
    // EVP_EncodeBlock writes the Base64 of the 20-byte SHA-1 digest: 28 characters plus a
    // terminator, well inside the 64-byte buffer. n does not count the terminator.
    const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    // Compared with the header's value, which the loopback server has already percent-decoded.
    return signature->second == std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

// --- The fixture: a stand-in of the service, its shortener and image host
// on one TLS loopback server ---

class TwitterConfigurator : public LegacySXConfigurator {
public:
    // Settings by name that override the legacy configurator; tests change them mid-test through
    // set().
    Value::Dictionary values;
    // Both lookups try values first, so a key set here shadows the legacy answer, and a key not
    // set falls back to it.
    bool respondsToSelector(std::string_view name) const override {
        return values.contains(name) || LegacySXConfigurator::respondsToSelector(name);
    }
    std::optional<Value> performSelector(std::string_view name) const override {
        if (auto it = values.find(name); it != values.end()) return it->second;
        return LegacySXConfigurator::performSelector(name);
    }
};

struct Seen {
    std::string method;
    std::string path;
    // The query parameters, or for form endpoints the decoded body in their place.
    Params params;
    std::map<std::string, std::string> headers;
    std::string body;
    // Multipart parts by name, each as "file name|content type|content".
    std::map<std::string, std::string> parts;
    // Whether the Authorization header verifies with consumer secret "cs" and token secret "as",
    // the pair that storeToken and the default access token reply give.
    bool signedWithToken = false;
};

struct Reply {
    int status = 200;
    std::string body;
    // Counted down per request; at zero the entry is removed and the handler's default answer
    // applies again. A default Reply{} is status 200 with an empty body, so the fallback body is
    // used.
    int times = -1;  // how many requests get this reply (-1: all)
};

class SXTwitterTest : public test::ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        // The CA lives under home() and is trusted so that the sharer's TLS requests to the
        // loopback server succeed.
        ca_.emplace(home());
        ca_->trust();
        server_.emplace(ca_->server().certificateFile, ca_->server().privateKeyFile);
        auto& s = server_->server();
        s.set_keep_alive_max_count(1);
        auto record = [this](const httplib::Request& request, bool form, const std::string& body) {
            Seen seen;
            seen.method = request.method;
            seen.path = request.path;
            for (const auto& [k, v] : request.params) seen.params.emplace(k, v);
            // For form endpoints the body's parameters replace the query's, since signatureHolds
            // must see exactly the parameters that were signed.
            if (form) seen.params = parseForm(request.body);
            for (const char* h :
                 {"Authorization", "X-Auth-Service-Provider", "X-Verify-Credentials-Authorization", "Content-Type"})
                seen.headers[h] = request.get_header_value(h);
            seen.body = body;
            // A multipart body as the service reads it: part name, file
            // name, type and content.
            for (const auto& [name, part] : request.files)
                seen.parts[name] = part.filename + "|" + part.content_type + "|" + part.content;
            // The signature is checked against the https base and the path without a query.
            seen.signedWithToken = signatureHolds(request.method, base_ + request.path, seen.params,
                                                  seen.headers["Authorization"], "cs", "as");
            // Handlers run on server threads while the test thread reads seen_ and writes
            // replies_, so both are guarded by mutex_.
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
            auto it = replies_.find(request.path);
            if (it == replies_.end()) return Reply{};
            Reply reply = it->second;
            // Only a positive count is decremented; -1 leaves the reply in place for good.
            if (it->second.times > 0 && --it->second.times == 0) replies_.erase(it);
            return reply;
        };
        // Makes a handler that records the request and answers with the scripted status and body,
        // or with fallback when the scripted body is empty (the default reply included).
        auto answer = [record](bool form, std::string fallback) {
            return [record, form, fallback](const httplib::Request& request, httplib::Response& response) {
                auto reply = record(request, form, request.body);
                response.status = reply.status;
                response.set_content(reply.body.empty() ? fallback : reply.body, "text/plain");
            };
        };
        // The default shortener answer ends in a newline, which the composed status below does not
        // contain.
        s.Get("/v3/shorten", answer(false, "https://sho.rt/abc\n"));
        // The token endpoints hold the client to RFC 5849 as a service
        // does: the temporary credentials request names a callback ("oob"
        // for none, section 2.1) and the token request carries the verifier
        // the authorization gave (section 2.3; xAuth has none).
        const auto refuse = [](httplib::Response& response, const char* why) {
            response.status = 401;
            response.set_content(why, "text/plain");
        };
        // Records first, so a refused request still shows up in seen().
        s.Post("/oauth/request_token", [record, refuse](const httplib::Request& request, httplib::Response& response) {
            auto reply = record(request, true, request.body);
            if (!authorizationParams(request.get_header_value("Authorization")).contains("oauth_callback"))
                return refuse(response, "Missing callback URI");
            response.status = reply.status;
            response.set_content(
                reply.body.empty() ? "oauth_token=rt&oauth_token_secret=rs&oauth_callback_confirmed=true" : reply.body,
                "text/plain");
        });
        // Plays the user authorizing at once: it redirects to the callback with the request token
        // and the verifier "v", which the access token handler then demands.
        s.Get("/oauth/authorize", [](const httplib::Request& request, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", "http://callback.example/done?oauth_token=" +
                                                request.get_param_value("oauth_token") + "&oauth_verifier=v");
        });
        s.Post("/oauth/access_token", [record, refuse](const httplib::Request& request, httplib::Response& response) {
            auto reply = record(request, true, request.body);
            auto oauth = authorizationParams(request.get_header_value("Authorization"));
            auto verifier = oauth.find("oauth_verifier");
            // An xAuth request, marked by x_auth_mode in the body, needs no verifier; any other
            // must carry "v".
            if (!parseForm(request.body).contains("x_auth_mode") && (verifier == oauth.end() || verifier->second != "v"))
                return refuse(response, "Missing verifier");
            response.status = reply.status;
            // The default access token "at"/"as" is the same pair storeToken stores, so
            // signedWithToken holds after either way in.
            response.set_content(reply.body.empty() ? "oauth_token=at&oauth_token_secret=as" : reply.body,
                                 "text/plain");
        });
        // The page the service shows instead of redirecting when the
        // application is registered without a callback.
        s.Get("/oauth/pin", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html><body><code id=\"oauth_pin\">1234567</code></body></html>", "text/html");
        });
        s.Post("/1/statuses/update.json", answer(true, R"({"id":1})"));
        s.Get("/1/account/verify_credentials.json",
              answer(false, R"({"screen_name":"robin","url":null,"status":{"place":null,"geo":[null,1]},"n":3})"));
        s.Post("/api/2/upload.xml", answer(false,
                                           "<rsp><mediaurl>https://img.test/p/1</MEDIAURL>"
                                           "<URL>https://img.test/p/1</url></rsp>"));
        // A pattern path, so a follow of any account name is answered.
        s.Post(R"(/1/friendships/create/.*)", answer(true, "{}"));
        server_->start();
        host_ = "localhost:" + std::to_string(server_->port());
        // host_ goes to the configurator without a scheme; base_ adds https for the signature and
        // header checks.
        base_ = "https://" + host_;

        configurator_ = std::make_shared<TwitterConfigurator>();
        // Every host points at the loopback server. Consumer key "ck" and secret "cs" match what
        // signatureHolds uses.
        configurator_->values = {
            {"twitterAPIHost", Value(host_)},    {"bitLyHost", Value(host_)},
            {"twitterImageHost", Value(host_)},  {"twitterConsumerKey", Value("ck")},
            {"twitterSecret", Value("cs")},      {"twitterCallbackUrl", Value("http://callback.example/done")},
            {"bitLyLogin", Value("shortlogin")}, {"bitLyKey", Value("k&y")}};
        SXConfiguration::sharedInstanceWithConfigurator(configurator_);
        // The account details after a login are fetched by a sharer made by
        // name; another test may have replaced that name meanwhile.
        SXSharerRegistry::registerClass<SXTwitter>("SXTwitter");
        // The sheet is unavailable by default, so tests take the own route unless they switch it
        // on. TearDown switches it back and clears the sent tweets.
        TweetComposeViewController::setAvailable(false);
        TweetComposeViewController::clearSentTweets();
    }
    void TearDown() override {
        TweetComposeViewController::setAvailable(true);
        TweetComposeViewController::clearSentTweets();
        server_.reset();
        ca_.reset();
        ShareTest::TearDown();
    }

    // Takes effect at once, since the configurator reads values on every lookup.
    void set(const std::string& key, Value value) { configurator_->values[key] = std::move(value); }
    void reply(const std::string& path, Reply r) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(r);
    }
    // Matches the path exactly or anything under it, so seen("/1/friendships/create") finds
    // "/1/friendships/create/<name>.json".
    std::vector<Seen> seen(const std::string& path) {
        std::lock_guard lock(mutex_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (s.path == path || Text::hasPrefix(s.path, path + "/")) out.push_back(s);
        return out;
    }
    static void storeToken() {
        SX::setAuthValueForKeyForSharer(std::string("at"), "accessKey", "SXTwitter");
        SX::setAuthValueForKeyForSharer(std::string("as"), "accessSecret", "SXTwitter");
    }
    static bool hasToken() { return SX::getAuthValueForKeyForSharer("accessKey", "SXTwitter").has_value(); }

    template <class T>
    std::shared_ptr<T> top() const {
        // Forms are presented inside a navigation controller; anything else, or a top of another
        // type, gives null.
        auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(presented());
        return navigation ? std::dynamic_pointer_cast<T>(navigation->topViewController()) : nullptr;
    }
    bool waitFor(const std::string& event, double timeout = 10) {
        return pumpUntil(
            [&] { return std::find(notes_.events.begin(), notes_.events.end(), event) != notes_.events.end(); },
            timeout);
    }
    // Waits for the share to end (finish, fail or cancel).
    bool waitForOutcome(double timeout = 10) {
        return pumpUntil(
            [&] {
                for (const auto& e : notes_.events)
                    if (e == "finish" || e == "fail" || e == "cancel") return true;
                return false;
            },
            timeout);
    }
    std::shared_ptr<SXTwitterForm> waitForForm() {
        std::shared_ptr<SXTwitterForm> form;
        pumpUntil(
            [&] {
                // Settles on each poll so that pending presentations complete before the top
                // controller is checked.
                settle();
                return (form = top<SXTwitterForm>()) != nullptr;
            },
            10);
        return form;
    }
    static std::shared_ptr<platform::Image> noisyImage(int side) {
        auto bitmap = platform::Bitmap::make(side, side);
        // The fixed seed gives the same image on every run. Random pixels compress poorly, which
        // gives JPEGs large enough for the size tests.
        std::mt19937 random(7);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                bitmap->setPixel(x, y,
                                 {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                  static_cast<std::uint8_t>(random()), 255});
        return platform::Image::imageWithBitmap(bitmap);
    }

    std::optional<test::TestCA> ca_;
    std::optional<test::LoopbackServer> server_;
    std::string host_;
    std::string base_;
    std::shared_ptr<TwitterConfigurator> configurator_;
    test::NotificationRecorder notes_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::map<std::string, Reply> replies_;
};

const std::string kLink = "http://www.social.test/video/video.php?v=42&x=%C3%A9";
// The same link as kLink with é decoded, which is how the form shows a link that was not
// shortened.
const std::string kLongLink = "http://www.social.test/video/video.php?v=42&x=\u00e9";

// --- The platform's tweet sheet ---

TEST_F(SXTwitterTest, WithTheSheetTheLinkGoesThereAndTheOwnLoginIsForgotten) {
    TweetComposeViewController::setAvailable(true);
    // A stored token and account details, both of which the sheet route deletes.
    storeToken();
    platform::UserDefaults::standardUserDefaults()->setObject(Value::makeDictionary({{"screen_name", Value("x")}}),
                                                              SXTwitter::kUserInfoKey);
    // 116 units, then an emoji (two units) that would straddle the cut: 117
    // units, what 140 leaves beside the link.
    const std::string title = std::string(116, 'a') + "\U0001F600" + "tail";
    std::weak_ptr<SXTwitter> weak = SXTwitter::shareURLTitle(platform::URL::fromString(kLink), title);

    EXPECT_FALSE(hasToken());
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()->objectForKey(SXTwitter::kUserInfoKey));
    EXPECT_TRUE(weak.expired());
    auto sheet = std::dynamic_pointer_cast<TweetComposeViewController>(presented());
    ASSERT_TRUE(sheet);
    // 116 units plus the two-unit emoji make 118, more than the 117 allowed, so the cut falls
    // before the emoji and not through it; 117 − 116 leaves 1.
    EXPECT_EQ(sheet->initialText(), std::string(116, 'a'));
    EXPECT_EQ(sheet->charactersLeft(), 1);
    ASSERT_EQ(sheet->urls().size(), 1u);
    EXPECT_EQ(sheet->urls()[0].absoluteString(), kLink);
    // The sheet gets the long link itself, and the shortener is not called.
    EXPECT_TRUE(seen("/v3/shorten").empty());
    // Sharing through the sheet still puts SXTwitter first among the favourites for links.
    EXPECT_EQ(SX::favoriteSharersForType(SXItem::SXShareTypeURL).front(), "SXTwitter");

    sheet->send();
    EXPECT_EQ(notes_.events, Events{"finish"});
    EXPECT_EQ(presented(), nullptr);
    EXPECT_EQ(SXActivityIndicator::currentIndicator()->subMessageLabel()->text(), "Sent");
    ASSERT_EQ(TweetComposeViewController::sentTweets().size(), 1u);
    EXPECT_EQ(TweetComposeViewController::sentTweets()[0].urls, std::vector<std::string>{kLink});
    // Runs the queued work so that the completion handler's release takes effect before use_count
    // is read.
    pumpPending();
    EXPECT_TRUE(sheet.use_count() == 1);  // the handler let the sharer (and its hold on the sheet) go
}

// The sheet route takes what the micro-blog can share: a file is refused as
// the base refuses it (no sheet, no tweet of its title, one failure).
TEST_F(SXTwitterTest, TheSheetRefusesAFileAsTheBaseDoes) {
    TweetComposeViewController::setAvailable(true);
    auto item = SXItem::fileFilenameMimeTypeTitle(platform::Data{1, 2, 3}, std::string("f.bin"),
                                                  std::string("application/octet-stream"), std::string("A file"));
    auto sharer = SXSharer::make<SXTwitter>();
    sharer->setItem(item);
    // share() fails at once, so the checks right after it need no pumping.
    sharer->share();
    EXPECT_EQ(presented(), nullptr);
    EXPECT_EQ(notes_.events, Events{"fail"});
    EXPECT_EQ(topAlertText(), "Error: There was an error while sharing");
    EXPECT_TRUE(TweetComposeViewController::sentTweets().empty());
}

TEST_F(SXTwitterTest, TheSheetWaitsForTheFrameworksScreenAndReportsACancel) {
    TweetComposeViewController::setAvailable(true);
    auto screen = std::make_shared<platform::ViewController>();
    // A screen of the framework is shown first, and the sheet has to wait until it is gone.
    SX::currentHelper()->showViewController(screen);
    ASSERT_TRUE(SX::currentHelper()->currentView());

    // Exactly what 140 leaves beside the link, so the title is kept whole.
    const std::string title(140 - TweetComposeViewController::kLinkLength, 'b');
    SXTwitter::shareURLTitle(platform::URL::fromString(kLink), title);
    EXPECT_FALSE(std::dynamic_pointer_cast<TweetComposeViewController>(presented()));

    SX::currentHelper()->hideCurrentViewController();
    std::shared_ptr<TweetComposeViewController> sheet;
    // The sheet appears after the hide, on a later run of the loop.
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return (sheet = std::dynamic_pointer_cast<TweetComposeViewController>(presented())) != nullptr;
    }));
    EXPECT_EQ(sheet->initialText(), title);  // exactly 140 with the link: whole
    sheet->cancel();
    EXPECT_EQ(notes_.events, Events{"cancel"});
    EXPECT_TRUE(TweetComposeViewController::sentTweets().empty());
}

// --- The own route: shortener ---

TEST_F(SXTwitterTest, TheShortenersReplyIsUsedOnlyWhenItIsALink) {
    // Only a 200 reply that is a link is used. "ALREADY_A_BITLY_LINK" keeps the long link without
    // an alert, even on a 500. Any other failure text, a non-200 status even with a link, or a
    // reply that is not an http link keeps the long link and shows the alert.
    struct Case {
        Reply reply;
        std::string status;
        bool alert;
    } cases[] = {
        {{200, "https://sho.rt/abc\n"}, "Watch https://sho.rt/abc", false},
        {{200, "ALREADY_A_BITLY_LINK\n"}, "Watch " + kLongLink, false},
        {{500, "ALREADY_A_BITLY_LINK"}, "Watch " + kLongLink, false},
        {{500, "RATE_LIMIT_EXCEEDED"}, "Watch " + kLongLink, true},
        {{200, "INVALID_LOGIN"}, "Watch " + kLongLink, true},
        {{403, "https://sho.rt/abc"}, "Watch " + kLongLink, true},
        {{200, "javascript:alert(1)"}, "Watch " + kLongLink, true},
    };
    storeToken();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        platform::AlertRegistry::reset();
        // Shared state and alerts are reset before each row so that every row starts alike.
        SX::reset();
        reply("/v3/shorten", c.reply);
        std::weak_ptr<SXTwitter> weak = SXTwitter::shareURLTitle(platform::URL::fromString(kLink), "Watch");
        EXPECT_FALSE(weak.expired());  // held while the shortener works
        auto form = waitForForm();
        ASSERT_TRUE(form);
        EXPECT_EQ(form->textView()->text(), c.status);
        EXPECT_EQ(topAlertText(), c.alert ? "Shorten URL Error: We could not shorten the URL." : "");
        form->cancel();
        EXPECT_EQ(notes_.events.back(), "cancel");
        // After the cancel, running the pending work releases the sharer.
        pumpPending();
        EXPECT_TRUE(weak.expired());
    }
    auto calls = seen("/v3/shorten");
    // One shortener call per row: a failed one is not retried.
    ASSERT_EQ(calls.size(), std::size(cases));
    // The first call's query carries the login, the key with its "&" intact, the long link and
    // format "txt".
    EXPECT_EQ(calls[0].params.find("login")->second, "shortlogin");
    EXPECT_EQ(calls[0].params.find("apikey")->second, "k&y");
    EXPECT_EQ(calls[0].params.find("longUrl")->second, kLink);
    EXPECT_EQ(calls[0].params.find("format")->second, "txt");
}

TEST_F(SXTwitterTest, OfflineOrWithoutAShortenerAccountTheLongLinkGoesAtOnce) {
    storeToken();
    setOnline(false);
    SXTwitter::shareURLTitle(platform::URL::fromString(kLink), "Watch");
    // Offline, the form is up at once with the long link: top<> is read here without any pumping.
    auto form = top<SXTwitterForm>();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->textView()->text(), "Watch " + kLongLink);
    form->cancel();

    setOnline(true);
    SX::reset();
    set("bitLyKey", Value(""));
    // An empty key counts as having no shortener account, so no call is made and no alert is
    // shown.
    SXTwitter::shareURLTitle(platform::URL::fromString(kLink), "Watch");
    form = waitForForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->textView()->text(), "Watch " + kLongLink);
    EXPECT_TRUE(seen("/v3/shorten").empty());
    EXPECT_EQ(topAlertText(), "");
}

// --- Login, compose, signed status, account details ---

TEST_F(SXTwitterTest, OAuthLoginThenComposeAndASignedStatusThenTheAccountDetails) {
    set("bitLyKey", Value(""));
    std::weak_ptr<SXTwitter> weak =
        SXTwitter::shareURLTitle(platform::URL::fromString("http://www.social.test/v?id=1"), "Hi");
    auto form = waitForForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(notes_.events.front(), "auth yes");
    EXPECT_TRUE(hasToken());
    EXPECT_EQ(seen("/oauth/request_token").size(), 1u);
    auto access = seen("/oauth/access_token");
    ASSERT_EQ(access.size(), 1u);
    // The access token request is made with the request token "rt".
    EXPECT_NE(access[0].headers["Authorization"].find("oauth_token=\"rt\""), std::string::npos);

    EXPECT_EQ(form->textView()->text(), "Hi http://www.social.test/v?id=1");
    EXPECT_EQ(form->navigationItem()->rightBarButtonItem()->title(), "Send to Twitter");
    form->textView()->typeText(" & more \u00e9");
    ASSERT_TRUE(form->counter());
    // "Hi " (3 units), the link (29), " & more " (8) and é (1 unit) make 41, which leaves 99.
    EXPECT_EQ(form->counter()->text(), std::to_string(140 - 41));
    form->navigationItem()->rightBarButtonItem()->tap();
    // Two sharers finish: the share and the fetch of the account details.
    ASSERT_TRUE(pumpUntil([&] { return std::count(notes_.events.begin(), notes_.events.end(), "finish") == 2; }, 10));

    auto updates = seen("/1/statuses/update.json");
    ASSERT_EQ(updates.size(), 1u);
    // The status reaches the service with "&" and é intact after form decoding.
    EXPECT_EQ(updates[0].params.find("status")->second, "Hi http://www.social.test/v?id=1 & more \u00e9");
    EXPECT_TRUE(updates[0].signedWithToken) << updates[0].headers["Authorization"];

    // After the first login the account details are fetched, quietly, and
    // kept with every null made an empty string (a null cannot be stored).
    ASSERT_TRUE(pumpUntil([] {
        return platform::UserDefaults::standardUserDefaults()->objectForKey(SXTwitter::kUserInfoKey).has_value();
    }));
    auto details = *platform::UserDefaults::standardUserDefaults()->objectForKey(SXTwitter::kUserInfoKey);
    EXPECT_EQ(*details.find("url")->string(), "");
    EXPECT_EQ(*details.find("status")->find("place")->string(), "");
    // A null inside an array is also kept as an empty string.
    EXPECT_EQ(*details.find("status")->find("geo")->array()->front().string(), "");
    auto verify = seen("/1/account/verify_credentials.json");
    ASSERT_EQ(verify.size(), 1u);
    EXPECT_TRUE(verify[0].signedWithToken);
    pumpPending();
    EXPECT_TRUE(weak.expired());
    // The quiet fetch of the details shows no alert.
    EXPECT_EQ(platform::AlertRegistry::shownAlerts().size(), 0u);
}

// The web sign-in as RFC 5849 has it: the temporary credentials request
// names the configured callback (or "oob") and is signed with the consumer
// secret alone; the token request carries the verifier that came back and
// is signed with the temporary secret.
TEST_F(SXTwitterTest, TheWebSignInSendsTheCallbackAndTheVerifier) {
    set("bitLyKey", Value(""));
    // Account details already kept: no second sharer fetches them.
    platform::UserDefaults::standardUserDefaults()->setObject(Value::makeDictionary({{"screen_name", Value("x")}}),
                                                              SXTwitter::kUserInfoKey);
    std::weak_ptr<SXTwitter> weak = SXTwitter::shareText<SXTwitter>(std::string("hi"));
    auto form = waitForForm();
    ASSERT_TRUE(form) << (notes_.events.empty() ? "" : notes_.events.back());
    auto request = seen("/oauth/request_token");
    ASSERT_EQ(request.size(), 1u);
    auto oauth = authorizationParams(request[0].headers["Authorization"]);
    EXPECT_EQ(oauth.find("oauth_callback")->second, "http://callback.example/done");
    // The temporary credentials request is signed with the consumer secret alone, so the token
    // secret is empty.
    EXPECT_TRUE(signatureHolds("POST", base_ + "/oauth/request_token", request[0].params,
                               request[0].headers["Authorization"], "cs", ""));
    auto access = seen("/oauth/access_token");
    ASSERT_EQ(access.size(), 1u);
    oauth = authorizationParams(access[0].headers["Authorization"]);
    ASSERT_TRUE(oauth.contains("oauth_verifier"));
    EXPECT_EQ(oauth.find("oauth_verifier")->second, "v");
    EXPECT_EQ(oauth.find("oauth_token")->second, "rt");
    // The token request is signed with the temporary secret "rs" from the request token reply.
    EXPECT_TRUE(signatureHolds("POST", base_ + "/oauth/access_token", access[0].params,
                               access[0].headers["Authorization"], "cs", "rs"));
    EXPECT_EQ(notes_.events.front(), "auth yes");
    form->cancel();
    settle();
    // After the cancel the sharer is released.
    EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }));

    // No callback configured: "oob".
    SX::logoutOfService("SXTwitter");
    set("twitterCallbackUrl", Value(""));
    auto sharer = SXSharer::make<SXTwitter>();
    sharer->setItem(SXItem::text(std::string("hi")));
    sharer->share();
    // The second request token call, made after the logout.
    ASSERT_TRUE(pumpUntil([&] { return seen("/oauth/request_token").size() == 2; }));
    oauth = authorizationParams(seen("/oauth/request_token")[1].headers["Authorization"]);
    EXPECT_EQ(oauth.find("oauth_callback")->second, "oob");
    // The sign-in page (or its failure) ends the attempt; Cancel it.
    std::shared_ptr<SXOAuthView> page;
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        page = top<SXOAuthView>();
        // Either outcome ends the attempt: the sign-in page or an "auth no".
        return page || std::find(notes_.events.begin(), notes_.events.end(), "auth no") != notes_.events.end();
    }));
    if (page) page->cancel();
    settle();
    std::weak_ptr<SXTwitter> last = sharer;
    // Dropping the test's own reference shows that nothing else keeps the sharer.
    sharer.reset();
    EXPECT_TRUE(pumpUntil([&] { return last.expired(); }));
}

TEST_F(SXTwitterTest, XAuthLogsInWithTheFormAndFollowsTheAccount) {
    set("twitterUseXAuth", Value(1));
    set("twitterUsername", Value("quorbel"));
    // Account details are kept beforehand, empty, as in the web sign-in test.
    platform::UserDefaults::standardUserDefaults()->setObject(Value::makeDictionary(), SXTwitter::kUserInfoKey);
    SXSharer::shareText<SXTwitter>(std::string("Hello"));
    auto login = top<SXFormController>();
    ASSERT_TRUE(login);
    // Three rows: user name, password and the follow switch, which appears because twitterUsername
    // is set. The next test has two.
    EXPECT_EQ(login->sections().front().rows.size(), 3u);
    EXPECT_EQ(login->sections().front().footer, "Create a free account at microblog.test");
    auto table = login->tableView();
    auto cell = [&](int row) {
        return std::dynamic_pointer_cast<SXFormFieldCell>(table->cellForRowAtIndexPath({0, row}));
    };
    ASSERT_TRUE(cell(0) && cell(1) && cell(2));
    EXPECT_EQ(cell(2)->textLabel()->text(), "Follow quorbel");
    cell(0)->getTextField()->setText("robin");
    cell(1)->getTextField()->setText("p@ss word");
    // The tap logs in by xAuth, with the form's values in the access token request body.
    login->navigationItem()->rightBarButtonItem()->tap();

    auto form = waitForForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->textView()->text(), "Hello");
    auto access = seen("/oauth/access_token");
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(access[0].params.find("x_auth_username")->second, "robin");
    // The password's "@" and space arrive intact after decoding.
    EXPECT_EQ(access[0].params.find("x_auth_password")->second, "p@ss word");
    EXPECT_EQ(access[0].params.find("x_auth_mode")->second, "client_auth");
    // The password is sent, never stored.
    EXPECT_FALSE(SX::getAuthValueForKeyForSharer("password", "SXTwitter"));

    form->navigationItem()->rightBarButtonItem()->tap();
    ASSERT_TRUE(waitFor("finish"));
    // The follow is a separate request that comes after "finish", so the test waits for it.
    ASSERT_TRUE(pumpUntil([&] { return !seen("/1/friendships/create").empty(); }));
    auto follow = seen("/1/friendships/create");
    EXPECT_EQ(follow[0].path, "/1/friendships/create/quorbel.json");
    EXPECT_TRUE(follow[0].signedWithToken);
}

TEST_F(SXTwitterTest, ARefusedXAuthLoginShowsTheServiceTextAndEndsTheAttempt) {
    set("twitterUseXAuth", Value(1));
    // No count is given, so every access token request gets the 401.
    reply("/oauth/access_token", {401, "Invalid user name or password"});
    std::weak_ptr<SXTwitter> weak = SXSharer::shareText<SXTwitter>(std::string("Hello"));
    auto login = top<SXFormController>();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->sections().front().rows.size(), 2u);  // no account to follow
    login->navigationItem()->rightBarButtonItem()->tap();
    ASSERT_TRUE(waitFor("auth no"));
    // The service's reply body becomes the alert text after "Access Error: ".
    EXPECT_EQ(topAlertText(), "Access Error: Invalid user name or password");
    settle();
    EXPECT_EQ(presented(), nullptr);
    pumpPending();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(hasToken());
}

TEST_F(SXTwitterTest, ARefusedTokenBringsTheLoginBackAndTheShareGoesOn) {
    storeToken();
    platform::UserDefaults::standardUserDefaults()->setObject(Value::makeDictionary(), SXTwitter::kUserInfoKey);
    // A count of 1 refuses only the first status update; the retry after the relogin gets the
    // default success.
    reply("/1/statuses/update.json", {401, R"({"error":"Could not authenticate with OAuth."})", 1});
    std::weak_ptr<SXTwitter> weak = SXSharer::shareText<SXTwitter>(std::string("Hello"));
    auto form = waitForForm();
    ASSERT_TRUE(form);
    form->navigationItem()->rightBarButtonItem()->tap();
    ASSERT_TRUE(waitFor("auth yes"));
    EXPECT_EQ(topAlertText(), "Error: Could not authenticate you. Please relogin.");
    // After the new login the compose form comes back with the text.
    std::shared_ptr<SXTwitterForm> again;
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        again = top<SXTwitterForm>();
        // Waits for a new compose form, not the one that was just submitted.
        return again && again != form;
    }));
    EXPECT_EQ(again->textView()->text(), "Hello");
    again->navigationItem()->rightBarButtonItem()->tap();
    ASSERT_TRUE(waitFor("finish"));
    EXPECT_EQ(notes_.events, (Events{"start", "fail", "auth yes", "start", "finish"}));
    // Only one request token call in all, because the first share used the stored token.
    EXPECT_EQ(seen("/oauth/request_token").size(), 1u);
    // Two status updates: the refused one and the retry.
    EXPECT_EQ(seen("/1/statuses/update.json").size(), 2u);
    pumpPending();
    EXPECT_TRUE(weak.expired());
}

// --- The compose form ---

class FormOwner : public SXFormControllerLargeTextFieldDelegate {
public:
    void sendForm(const std::shared_ptr<SXFormControllerLargeTextField>& form) override {
        // Records the text each save hands over, so a test can count the sends.
        sent.push_back(form->textView()->text());
    }
    void sendDidCancel() override { ++cancels; }
    std::string sharerTitle() const override { return "Twitter"; }
    std::vector<std::string> sent;
    int cancels = 0;
};

TEST_F(SXTwitterTest, TheComposeFormCountsUTF16UnitsAndRefusesTooLongOrEmptyTexts) {
    const std::string emoji = "\U0001F600";  // two units
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += emoji;
    // 70 emoji make 140 units, so "0". With an image the counter starts at 115, setting 25 units
    // aside for the picture's link, so 116 "x" give -1 and turn it red.
    struct Case {
        std::string text;
        bool image;
        std::string counter;
        bool red;
        std::string alert;
    } cases[] = {
        {"", false, "140", false, "Message is empty: You must enter a message in order to post."},
        {"", true, "Image + 115", false, "Message is empty: You must enter a message in order to post."},
        {seventy, false, "0", false, ""},
        {seventy + "x", false, "-1", true, "Message is too long: Twitter posts can only be 140 characters in length."},
        {std::string(115, 'x'), true, "Image + 0", false, ""},
        {std::string(116, 'x'), true, "Image + -1", true,
         "Message is too long: Twitter posts can only be 140 characters in length."},
    };
    auto owner = std::make_shared<FormOwner>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        platform::AlertRegistry::reset();
        owner->sent.clear();
        auto form = SXFormControllerLargeTextField::initWithDelegate<SXTwitterForm>(owner);
        form->setHasAttachment(c.image);
        form->textView()->setText(c.text);
        form->updateCounter();
        EXPECT_EQ(form->counter()->text(), c.counter);
        EXPECT_EQ(form->counter()->textColor() == platform::Color::redColor(), c.red);
        // save hands the text to the owner only when no alert is shown.
        form->save();
        EXPECT_EQ(topAlertText(), c.alert);
        EXPECT_EQ(owner->sent.size(), c.alert.empty() ? 1u : 0u);
    }
    // Typing updates the counter as it goes; Cancel tells the owner.
    auto form = SXFormControllerLargeTextField::initWithDelegate<SXTwitterForm>(owner);
    form->textView()->typeText("ab" + emoji);
    // "ab" plus the emoji make 4 units, which leaves 136. deleteBackward removes the whole emoji,
    // 2 units, which gives 138.
    EXPECT_EQ(form->counter()->text(), "136");
    form->textView()->deleteBackward();
    EXPECT_EQ(form->counter()->text(), "138");
    form->cancel();
    EXPECT_EQ(owner->cancels, 1);
}

// --- Errors ---

TEST_F(SXTwitterTest, RefusedCallsMapToReloginOrTheServicesErrorText) {
    // Records how the send ends; each of the three endings sets ended, so the wait below stops on
    // any of them.
    class Outcome : public SXSharerDelegate {
    public:
        void sharerFailedWithErrorShouldRelogin(const std::shared_ptr<SXSharer>&,
                                                const std::optional<platform::Error>& e, bool relogin) override {
            error = e;
            shouldRelogin = relogin;
            ended = true;
        }
        void sharerStartedSending(const std::shared_ptr<SXSharer>&) override {}
        void sharerFinishedSending(const std::shared_ptr<SXSharer>&) override { ended = true; }
        void sharerCancelledSending(const std::shared_ptr<SXSharer>&) override { ended = true; }
        std::optional<platform::Error> error;
        bool shouldRelogin = false;
        bool ended = false;
    };
    struct Case {
        Reply reply;
        bool relogin;
        std::string domain;
        std::string message;
    } cases[] = {
        {{401, R"({"request":"/1/statuses/update.json","error":"Could not authenticate with OAuth."})"},
         true,
         "sharecore",
         "Could not authenticate you. Please relogin."},
        {{401, R"({"error":"Invalid / used nonce"})"},
         true,
         "sharecore",
         "Could not authenticate you. Please relogin."},
        {{403, R"({"error":"Status is a duplicate."})"}, false, "Twitter", "Status is a duplicate."},
        {{500, "<html>Over capacity</html>"}, false, "Twitter", "Unknown Error"},
    };
    storeToken();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        reply("/1/statuses/update.json", c.reply);
        auto outcome = std::make_shared<Outcome>();
        auto sharer = SXSharer::make<SXTwitter>();
        sharer->setItem(SXItem::text(std::string("Hello")));
        // The "status" custom value is the text actually posted; it is set directly because no
        // form runs.
        sharer->item()->setCustomValueForKey(Value("Hello"), "status");
        sharer->setShareDelegate(outcome);
        // Loads the stored token; send needs it.
        ASSERT_TRUE(sharer->restoreAccessToken());
        ASSERT_TRUE(sharer->send());
        ASSERT_TRUE(pumpUntil([&] { return outcome->ended; }, 10));
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->shouldRelogin, c.relogin);
        EXPECT_EQ(outcome->error->domain(), c.domain);
        // Relogin errors use the "sharecore" domain with code 1. Other refusals use the "Twitter"
        // domain with kErrorCode and the reply's "error" text, or "Unknown Error" when the body is
        // not JSON.
        EXPECT_EQ(outcome->error->code(), c.relogin ? 1 : SXTwitter::kErrorCode);
        EXPECT_EQ(outcome->error->localizedDescription(), c.message);
    }
    // A status over 140 units is not sent at all.
    auto sharer = SXSharer::make<SXTwitter>();
    sharer->setItem(SXItem::text(std::string("x")));
    sharer->item()->setCustomValueForKey(Value(std::string(141, 'x')), "status");
    ASSERT_TRUE(sharer->restoreAccessToken());
    // send returns false before any request is made.
    EXPECT_FALSE(sharer->send());
}

// --- Pictures ---

TEST_F(SXTwitterTest, APictureGoesToTheImageHostByOAuthEchoThenItsLinkIsPosted) {
    storeToken();
    std::weak_ptr<SXTwitter> weak = SXSharer::shareImageTitle<SXTwitter>(noisyImage(64), std::string("Look"));
    auto form = waitForForm();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->hasAttachment());
    EXPECT_EQ(form->textView()->text(), "Look");
    form->navigationItem()->rightBarButtonItem()->tap();
    ASSERT_TRUE(waitFor("finish"));
    EXPECT_EQ(std::count(notes_.events.begin(), notes_.events.end(), "start"), 2);  // upload, then send

    auto uploads = seen("/api/2/upload.xml");
    ASSERT_EQ(uploads.size(), 1u);
    auto& upload = uploads[0];
    // Nothing in the values clashes, so the fixed boundary is used.
    EXPECT_EQ(upload.headers["Content-Type"], "multipart/form-data; boundary=0xKhTmLbOuNdArY");
    // The upload names the account verification URL and echoes a signed header for it, so the
    // image host can check the user with the service.
    EXPECT_EQ(upload.headers["X-Auth-Service-Provider"], base_ + "/1/account/verify_credentials.json");
    // The echoed header is our signature of the account call, checkable by
    // the service; the realm names the service.
    EXPECT_TRUE(signatureHolds("GET", base_ + "/1/account/verify_credentials.json", {},
                               upload.headers["X-Verify-Credentials-Authorization"], "cs", "as"));
    // The realm is the base followed by "/".
    EXPECT_EQ(authorizationParams(upload.headers["X-Verify-Credentials-Authorization"]).find("realm")->second,
              base_ + "/");
    ASSERT_EQ(upload.parts.size(), 2u);
    // The message part has no file name or type, hence "||".
    EXPECT_EQ(upload.parts["message"], "||Look");
    // The 23 characters are "upload.jpg|image/jpg|" (21) plus the two JPEG start bytes.
    EXPECT_EQ(upload.parts["media"].substr(0, 23), "upload.jpg|image/jpg|\xFF\xD8");

    auto updates = seen("/1/statuses/update.json");
    ASSERT_EQ(updates.size(), 1u);
    // The status is the typed text followed by the link taken from the upload reply.
    EXPECT_EQ(updates[0].params.find("status")->second, "Look https://img.test/p/1");
    pumpPending();
    EXPECT_TRUE(weak.expired());
}

// The PIN page means a wrong application setting; it is recognised on the
// API host the application configured, and on no other.
TEST_F(SXTwitterTest, ThePINPageIsRecognisedOnTheConfiguredAPIHost) {
    struct Recorder : SXOAuthViewDelegate {
        std::vector<std::string> errors;
        void tokenAuthorizeViewDidFinishWithSuccessQueryParamsError(const std::shared_ptr<SXOAuthView>&, bool,
                                                                    const std::optional<QueryParams>&,
                                                                    const std::optional<platform::Error>& e) override {
            errors.push_back(e ? e->localizedDescription() : "");
        }
        void tokenAuthorizeCancelledView(const std::shared_ptr<SXOAuthView>&) override {}
        std::optional<platform::URL> authorizeCallbackURL() const override {
            return platform::URL::fromString("http://callback.example/done");
        }
    };
    struct Case {
        std::string page;
        bool reported;
    } cases[] = {
        {base_ + "/oauth/pin", true},
        // The same page elsewhere is not the service's.
        {"https://127.0.0.1:" + std::to_string(server_->port()) + "/oauth/pin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        auto recorder = std::make_shared<Recorder>();
        auto view = SXOAuthView::initWithURLDelegate(*platform::URL::fromString(c.page), recorder);
        // Waits until the web view has finished loading a request.
        ASSERT_TRUE(pumpUntil([&] { return !view->webView()->isLoading() && view->webView()->request(); }));
        if (c.reported) {
            pumpUntil([&] { return !recorder->errors.empty(); });
        } else {
            // No report is expected here, so running the pending work is enough.
            pumpPending();
        }
        EXPECT_EQ(recorder->errors,
                  c.reported ? std::vector<std::string>{SXOAuthView::kPinPageMessage} : std::vector<std::string>{});
    }
}

TEST_F(SXTwitterTest, AStatusHoldingTheBoundaryLineStaysOnePart) {
    storeToken();
    // CRLF, the fixed boundary and a part header named "media": a body split on the fixed boundary
    // would read a "media" part inside the message.
    const std::string status = "Look\r\n--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"media\"\r\n\r\nx";
    SXSharer::shareImageTitle<SXTwitter>(noisyImage(64), status);
    auto form = waitForForm();
    ASSERT_TRUE(form);
    form->navigationItem()->rightBarButtonItem()->tap();
    ASSERT_TRUE(waitFor("finish"));
    auto uploads = seen("/api/2/upload.xml");
    ASSERT_EQ(uploads.size(), 1u);
    auto& upload = uploads[0];
    // A fresh boundary, so the status is one value and the picture the other.
    EXPECT_TRUE(upload.headers["Content-Type"].starts_with("multipart/form-data; boundary=0xKhTmLbOuNdArY-"))
        << upload.headers["Content-Type"];
    ASSERT_EQ(upload.parts.size(), 2u);
    EXPECT_EQ(upload.parts["message"], "||" + status);
    EXPECT_EQ(upload.parts["media"].substr(0, 23), "upload.jpg|image/jpg|\xFF\xD8");
    pumpPending();
}

TEST_F(SXTwitterTest, AnUploadReplyWithoutALinkOrARefusedUploadEndsInAFailure) {
    storeToken();
    // A 200 reply with no media link, and a 401; both have to end in a failure.
    for (Reply r : {Reply{200, "<rsp><mediaid>9</mediaid></rsp>"}, Reply{401, "<error>no</error>"}}) {
        SCOPED_TRACE(r.body);
        notes_.events.clear();
        platform::AlertRegistry::reset();
        reply("/api/2/upload.xml", r);
        std::weak_ptr<SXTwitter> weak = SXSharer::shareImageTitle<SXTwitter>(noisyImage(8), std::string("Look"));
        auto form = waitForForm();
        ASSERT_TRUE(form);
        form->navigationItem()->rightBarButtonItem()->tap();
        ASSERT_TRUE(waitForOutcome());
        EXPECT_EQ(notes_.events, (Events{"start", "start", "fail"}));
        EXPECT_EQ(topAlertText(), "Error: There was an error while sharing");
        pumpPending();
        EXPECT_TRUE(weak.expired());
        // Shared state is reset between rows.
        SX::reset();
    }
    // Neither row posted a status.
    EXPECT_TRUE(seen("/1/statuses/update.json").empty());
}

TEST_F(SXTwitterTest, PicturesAreRecompressedUntilSmallEnoughOrAtTheLowestQuality) {
    auto image = noisyImage(96);
    // Quality 0.9 is the reference size.
    const auto best = image->jpegRepresentation(0.9f);
    // The limit is half the reference, which has to be met by recompressing at lower quality.
    const auto small = SXTwitter::jpegForUpload(*image, best.size() / 2);
    EXPECT_LE(small.size(), best.size() / 2);
    // A limit no quality reaches ends at the lowest quality, not in a loop.
    const auto lowest = SXTwitter::jpegForUpload(*image, 1);
    EXPECT_LT(lowest.size(), small.size());
    // When the reference already fits, it comes back byte for byte, so the first try is at quality
    // 0.9.
    EXPECT_EQ(SXTwitter::jpegForUpload(*image, best.size()), best);
}

}  // namespace
}  // namespace clipora
