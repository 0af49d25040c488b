#include "share/Sharers/photo/PSFlickrAPIRequest.h"

#include <gtest/gtest.h>

#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/XMLParser.h"
#include "share/Sharers/photo/PSXMLMapper.h"
#include "tests/share/FailingStream.h"
#include "tests/share/Sharers/photo/PhotoServiceStandIn.h"
#include "tests/support/Nesting.h"
#include "tests/support/TestHome.h"

namespace clipora {
namespace {

using platform::Text;
using platform::Value;

// Hex text of the MD5 digest, used to build the signatures the context is expected to produce.
std::string md5(const std::string& text) { return platform::Digest::hex(platform::Digest::md5(text)); }

// The expected signature is the MD5 of the secret followed by each name and value in sorted name
// order, api_key included: S, a1, api_keyK and b2 give "Sa1api_keyKb2". api_sig is appended last,
// so two arguments come out as four components.
TEST(PSFlickrAPIContextTest, SignsTheSortedUnescapedArguments) {
    PSFlickrAPIContext context("K", "S");
    auto components = context.signedArgumentComponentsFromArgumentsUseURIEscape({{"b", "2"}, {"a", "1"}}, true);
    ASSERT_EQ(components.size(), 4u);
    EXPECT_EQ(components[0].first, "a");
    EXPECT_EQ(components[1].first, "api_key");
    EXPECT_EQ(components[2].first, "b");
    EXPECT_EQ(components[3], (std::pair<std::string, std::string>{"api_sig", md5("Sa1api_keyKb2")}));

    // Escaped in the query with the full set, never in the signature text.
    context.setAuthToken("T");
    // In the query, &, space, + and = become %26, %20, %2B and %3D, and the non-ASCII bytes are
    // escaped one by one, while the signed text keeps the raw value. Once a token is set,
    // auth_token joins the signed set.
    const std::string value = "x&y +z=\xC3\xA9";
    EXPECT_EQ(context.signedQueryFromArguments({{"v", value}}),
              "api_key=K&auth_token=T&v=x%26y%20%2Bz%3D%C3%A9&api_sig=" + md5("Sapi_keyKauth_tokenTv" + value));
    // With escaping off the value comes back raw. Index 2 is v because the sorted order is
    // api_key, auth_token, v, with api_sig at index 3.
    auto plain = context.signedArgumentComponentsFromArgumentsUseURIEscape({{"v", value}}, false);
    EXPECT_EQ(plain[2].second, value);
    EXPECT_EQ(plain[3].second, md5("Sapi_keyKauth_tokenTv" + value));
}

TEST(PSFlickrAPIContextTest, BuildsPhotoAndLoginAddressesOnTheConfiguredScheme) {
    PSFlickrAPIContext context("K", "S");
    auto photo = Value::makeDictionary({{"farm", Value("3")},
                                        {"server", Value("77")},
                                        {"id", Value("9")},
                                        {"secret", Value("ab")},
                                        {"owner", Value("1@N0")}});
    // With no source set, the address is built on the farm host over https from farm, server, id,
    // secret and the size letter, giving 77/9_ab_m.jpg.
    EXPECT_EQ(context.photoSourceURLFromDictionarySize(photo, std::string("m"))->absoluteString(),
              "https://farm3.static.flickr.com/77/9_ab_m.jpg");
    context.setPhotoSource("ftp://elsewhere/");  // not a web address: ignored
    context.setPhotoSource("http://img.example/");
    // Without farm the address is built on the configured source, and a missing size drops the
    // _size suffix, giving 77/9_ab.jpg.
    photo.remove("farm");
    EXPECT_EQ(context.photoSourceURLFromDictionarySize(photo, std::nullopt)->absoluteString(),
              "http://img.example/77/9_ab.jpg");
    context.setPhotoWebPageSource("https://web.example/photos/");
    // The page address is the page source followed by owner and id.
    EXPECT_EQ(context.photoWebPageURLFromDictionary(photo)->absoluteString(), "https://web.example/photos/1@N0/9");

    context.setAuthEndpoint("https://auth.example/services/auth/");
    // The frob is read from the _text of the frob element, the shape the mapper produces. frob and
    // perms are signed together with api_key.
    auto frob = Value::makeDictionary({{"frob", Value::makeDictionary({{"_text", Value("F")}})}});
    EXPECT_EQ(
        context.loginURLFromFrobDictionaryRequestedPermission(frob, "write")->absoluteString(),
        "https://auth.example/services/auth/?api_key=K&frob=F&perms=write&api_sig=" + md5("Sapi_keyKfrobFpermswrite"));
    // An empty value yields no frob: the parameter is left out of both the query and the signed
    // text.
    EXPECT_EQ(context.loginURLFromFrobDictionaryRequestedPermission(Value(), "write")->absoluteString(),
              "https://auth.example/services/auth/?api_key=K&perms=write&api_sig=" + md5("Sapi_keyKpermswrite"));
}

// Attributes and child elements both become dictionary keys, and text goes under _text. An element
// with no text of its own has no _text key. Entity text and CDATA are joined, so the title reads
// "x & y".
TEST(PSXMLMapperTest, MapsElementsAttributesTextAndLists) {
    auto map = [](const std::string& xml) { return PSXMLMapper::dictionaryMappedFromXMLData(Text::toData(xml)); };
    auto photos =
        map("<rsp stat=\"ok\"><photos page=\"1\"><photo id=\"1\"/></photos><tags><tag>a</tag><tag>b</tag></tags>"
            "<title>x &amp; <![CDATA[y]]></title></rsp>");
    ASSERT_TRUE(photos);
    const Value& rsp = *photos->find("rsp");
    EXPECT_EQ(*rsp.find("stat"), Value("ok"));
    // "photo" under "photos" is a list even when alone; repeated names too.
    ASSERT_TRUE(rsp.find("photos")->find("photo")->isArray());
    EXPECT_EQ(*rsp.find("photos")->find("photo")->at(0)->find("id"), Value("1"));
    const Value* tags = rsp.find("tags")->find("tag");
    ASSERT_TRUE(tags->isArray());
    EXPECT_EQ(tags->count(), 2u);
    EXPECT_EQ(PSXMLMapper::textContent(*tags->at(1)), "b");
    EXPECT_EQ(PSXMLMapper::textContent(*rsp.find("title")), "x & y");
    EXPECT_FALSE(rsp.find("tags")->find("_text"));

    // Failures end in no result and never escape: malformed XML, an element
    // that clashes with an attribute, external entities and entity bombs.
    const std::string bomb =
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
        "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
        "<r>&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;</r>";
    // Each entity in the bomb expands to ten copies of the one before, so the root would hold 10^9
    // characters (ten h, each 10^8). The second case puts an attribute a and a child a on the same
    // element, and their keys would clash.
    for (const std::string& bad :
         {std::string("<rsp><a></rsp>"), std::string("<rsp a=\"1\"><a/></rsp>"), std::string("not xml"), bomb}) {
        EXPECT_FALSE(map(bad)) << bad;
    }
    // A real file with known contents, so the next case can tell whether the external entity was
    // read.
    platform::FileManager::writeData(platform::FileManager::temporaryDirectory() + "/secret.txt",
                                     Text::toData("SECRET"));
    auto external = map("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + platform::FileManager::temporaryDirectory() +
                        "/secret.txt\">]><r>&x;</r>");
    // The mapper may refuse the document or map it. If it maps it, the entity must expand to
    // nothing rather than to the file's contents.
    if (external) {
        EXPECT_EQ(PSXMLMapper::textContent(*external->find("r")), "");
    }
}

// test::depthCases pairs nesting counts around the parser's element depth limit with whether each
// count should map. An accepted result is walked down its chain of a keys to prove that every
// level, its attribute and the innermost text survived.
TEST(PSXMLMapperTest, NestingPastTheParserLimitMapsToNothing) {
    for (const auto& [levels, accepted] : test::depthCases(platform::XMLParser::kMaxElementDepth)) {
        const auto mapped =
            PSXMLMapper::dictionaryMappedFromXMLData(Text::toData(test::nested("<a n=\"1\">", "x", "</a>", levels)));
        ASSERT_EQ(mapped.has_value(), accepted) << levels;
        if (!accepted) continue;
        std::size_t depth = 0;
        const Value* element = &*mapped;
        while (const Value* child = element->find("a")) {
            EXPECT_EQ(*child->find("n"), Value("1"));
            element = child;
            ++depth;
        }
        EXPECT_EQ(depth, levels);
        EXPECT_EQ(PSXMLMapper::textContent(*element), "x");
    }
}

// The fixture acts as the request's delegate, so the callbacks write straight into its fields.
class PSFlickrAPIRequestTest : public test::PlatformTest, public PSFlickrAPIRequestDelegate {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ca_.emplace(home());
        ca_->trust();
        service_.emplace(*ca_);
        // Both endpoints are set on the shared context before the request is made from it. Later
        // tests change the context in place.
        context_->setRESTAPIEndpoint(service_->url("/services/rest/"));
        context_->setUploadEndpoint(service_->uploadURL());
        request_ = PSFlickrAPIRequest::initWithAPIContext(context_);
        // The aliasing constructor shares owner_'s control block while pointing at the fixture, so
        // the request's shared_ptr never deletes the fixture.
        request_->setDelegate(std::shared_ptr<PSFlickrAPIRequestDelegate>(owner_, this));
    }
    void TearDown() override {
        request_.reset();
        service_.reset();
        ca_.reset();
        PlatformTest::TearDown();
    }
    void flickrAPIRequestDidCompleteWithResponse(PSFlickrAPIRequest&, const Value& response) override {
        response_ = response;
        ended_ = true;
    }
    void flickrAPIRequestDidFailWithError(PSFlickrAPIRequest&, const platform::Error& error) override {
        error_ = error;
        ended_ = true;
    }
    void flickrAPIRequestImageUploadSentBytesTotalBytes(PSFlickrAPIRequest&, std::uint32_t,
                                                        std::uint32_t total) override {
        // Only the total is kept. The upload test checks that it exceeds the raw picture size.
        uploadTotal_ = total;
    }
    void wait() {
        // Pumps the loop until a delegate callback sets ended_, then clears the flag so the next
        // call needs its own callback.
        ASSERT_TRUE(pumpUntil([this] { return ended_; }));
        ended_ = false;
    }

    std::shared_ptr<int> owner_ = std::make_shared<int>(0);
    std::optional<test::TestCA> ca_;
    std::optional<test::PhotoServiceStandIn> service_;
    std::shared_ptr<PSFlickrAPIContext> context_ =
        std::make_shared<PSFlickrAPIContext>(test::PhotoServiceStandIn::kKey, test::PhotoServiceStandIn::kSecret);
    std::shared_ptr<PSFlickrAPIRequest> request_;
    bool ended_ = false;
    std::optional<Value> response_;
    std::optional<platform::Error> error_;
    std::uint32_t uploadTotal_ = 0;
};

TEST_F(PSFlickrAPIRequestTest, SignedCallsByGetAndPost) {
    const PSFlickrAPIContext::Arguments arguments{{"text", "a+b & c"}};
    ASSERT_TRUE(request_->callAPIMethodWithGETArguments("flickr.test.echo", arguments));
    // A second call while the GET is still running is refused, so a request carries one call at a
    // time.
    EXPECT_FALSE(request_->callAPIMethodWithPOSTArguments("flickr.test.echo", arguments));
    wait();
    auto call = service_->lastCall();
    EXPECT_TRUE(call.signatureValid);
    EXPECT_EQ(call.params["text"], "a+b & c");
    ASSERT_TRUE(response_);
    EXPECT_EQ(PSXMLMapper::textContent(*response_->find("echo")), "flickr.test.echo");

    ASSERT_TRUE(request_->callAPIMethodWithPOSTArguments("flickr.test.post", arguments));
    wait();
    call = service_->lastCall();
    EXPECT_EQ(call.method, "flickr.test.post");
    EXPECT_TRUE(call.signatureValid);
    EXPECT_EQ(call.params["text"], "a+b & c");
}

TEST_F(PSFlickrAPIRequestTest, RefusalsAndFaultyRepliesAreErrors) {
    struct Case {
        std::string reply;
        std::string domain;
        std::int64_t code;
        std::string reason;
    };
    // A refusal with an err element carries its code and msg. A fail without err, broken XML, an
    // attribute-element clash and extreme nesting all end in the client's own domain and code,
    // with no reason.
    for (const auto& c : {Case{"<rsp stat=\"fail\"><err code=\"112\" msg=\"Method not found\"/></rsp>", "com.flickr",
                               112, "Method not found"},
                          Case{"<rsp stat=\"fail\"></rsp>", "org.pravik.PhotoClient", 0x7fff0003, ""},
                          Case{"<rsp stat=\"ok\"><a></rsp>", "org.pravik.PhotoClient", 0x7fff0003, ""},
                          Case{"<rsp stat=\"ok\" a=\"1\"><a/></rsp>", "org.pravik.PhotoClient", 0x7fff0003, ""},
                          // Far deeper than any reply, far smaller than the reply cap.
                          Case{"<rsp stat=\"ok\">" + test::nested("<a>", "", "</a>", 25000) + "</rsp>",
                               "org.pravik.PhotoClient", 0x7fff0003, ""}}) {
        service_->setNextReply(c.reply);
        error_.reset();
        ASSERT_TRUE(request_->callAPIMethodWithGETArguments("flickr.test.echo", std::nullopt));
        wait();
        ASSERT_TRUE(error_) << c.reply.substr(0, 80);
        EXPECT_EQ(error_->domain(), c.domain) << c.reply;
        EXPECT_EQ(error_->code(), c.code) << c.reply;
        // A missing failure reason is compared as empty text.
        auto reason = error_->userInfo().find(platform::Error::kLocalizedFailureReasonKey);
        EXPECT_EQ(reason == error_->userInfo().end() ? "" : *reason->second.string(), c.reason) << c.reply;
    }
    // A connection that cannot be made.
    context_->setRESTAPIEndpoint("https://127.0.0.1:1/services/rest/");
    ASSERT_TRUE(request_->callAPIMethodWithGETArguments("flickr.test.echo", std::nullopt));
    wait();
    EXPECT_EQ(error_->code(), PSFlickrAPIRequest::kConnectionErrorCode);
}

TEST_F(PSFlickrAPIRequestTest, UploadsAMultipartBodyFromATemporaryFile) {
    // 70000 bytes of one letter, so the received photo part can be compared byte for byte.
    auto image = platform::InputStream::withData(Text::toData(std::string(70000, 'J')));
    // No token, no upload.
    EXPECT_FALSE(request_->uploadImageStreamSuggestedFilenameMIMETypeArguments(image, std::string("p.jpg"),
                                                                               "image/jpeg", std::nullopt));
    // With the token set, title and is_public are sent as form parts beside the photo and are
    // signed with them.
    context_->setAuthToken(test::PhotoServiceStandIn::kToken);
    ASSERT_TRUE(request_->uploadImageStreamSuggestedFilenameMIMETypeArguments(
        image, std::string("p.jpg"), "image/jpeg",
        PSFlickrAPIContext::Arguments{{"title", "a&b +c"}, {"is_public", "0"}}));
    // While the upload runs, the multipart body sits in a temporary file whose name carries
    // kUploadFilePrefix.
    auto file = *request_->uploadTempFilename();
    EXPECT_TRUE(Text::contains(file, PSFlickrAPIRequest::kUploadFilePrefix));
    EXPECT_TRUE(platform::FileManager::fileExists(file));
    wait();
    ASSERT_TRUE(response_);
    EXPECT_EQ(PSXMLMapper::textContent(*response_->find("photoid")), "4321");
    auto call = service_->lastCall();
    EXPECT_TRUE(call.signatureValid);
    EXPECT_EQ(call.params["title"], "a&b +c");
    EXPECT_EQ(call.params["is_public"], "0");
    EXPECT_EQ(call.photo, std::string(70000, 'J'));
    EXPECT_EQ(call.photoName, "p.jpg");
    EXPECT_EQ(call.photoType, "image/jpeg");
    // The total counts the whole multipart body, headers and other parts included, so it exceeds
    // the 70000 picture bytes.
    EXPECT_GT(uploadTotal_, 70000u);
    // The body file is gone after success.
    EXPECT_FALSE(platform::FileManager::fileExists(file));
    EXPECT_FALSE(request_->uploadTempFilename());

    // Cancel removes it too.
    ASSERT_TRUE(request_->uploadImageStreamSuggestedFilenameMIMETypeArguments(
        platform::InputStream::withData(Text::toData("x")), std::nullopt, "image/jpeg", std::nullopt));
    file = *request_->uploadTempFilename();
    // cancel acts at once: right after it returns, the request is stopped and the body file is
    // gone.
    request_->cancel();
    EXPECT_FALSE(request_->isRunning());
    EXPECT_FALSE(platform::FileManager::fileExists(file));
}

// An upload whose picture cannot be read whole is refused before anything
// goes out, and leaves no body file behind.
TEST_F(PSFlickrAPIRequestTest, APictureThatCannotBeReadIsNotSent) {
    context_->setAuthToken(test::PhotoServiceStandIn::kToken);
    // Counts the body files the request may have left in the temporary directory, found by their
    // prefix.
    const auto uploadFiles = [] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(platform::FileManager::temporaryDirectory()))
            count += Text::contains(entry.path().filename().string(), PSFlickrAPIRequest::kUploadFilePrefix);
        return count;
    };
    // A missing file and a FailingStream over 100000 bytes; neither can be read through.
    const std::shared_ptr<platform::InputStream> streams[] = {
        platform::InputStream::withFile(home() / "no-such-picture.jpg"),
        std::make_shared<test::FailingStream>(std::string(100000, 'J')),
    };
    for (const auto& stream : streams) {
        EXPECT_FALSE(request_->uploadImageStreamSuggestedFilenameMIMETypeArguments(stream, std::string("p.jpg"),
                                                                                   "image/jpeg", std::nullopt));
        EXPECT_FALSE(request_->isRunning());
        EXPECT_FALSE(request_->uploadTempFilename());
        // The refusal comes before any body file is kept: none is named and none is on disk.
        EXPECT_EQ(uploadFiles(), 0u);
    }
    EXPECT_TRUE(service_->calls().empty());
}

}  // namespace
}  // namespace clipora
