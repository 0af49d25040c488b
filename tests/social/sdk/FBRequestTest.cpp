/*
 * Tests the request class from building its URL to delivering its reply. Static helpers turn
 * parameters into a query string or a multipart body and redact secrets from text. Requests are
 * made directly or through the session, which adds its token and holds each request in its set
 * until it ends. File uploads go through an upload route built by a settable factory; FakeRoute
 * records what the request hands it and lets a test end the upload with finishUpload or fail.
 * Other requests go over the network, and the tests pump the run loop until the delegate is done.
 */
#include "social/sdk/FBRequest.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Image.h"
#include "social/json/SNJSON.h"
#include "social/sdk/FBRedaction.h"
#include "social/sdk/Facebook.h"
#include "tests/notes/AllocationMeter.h"
#include "tests/social/sdk/SdkTest.h"
#include "tests/support/LoopbackServer.h"

namespace clipora {
namespace {

using platform::Data;
using platform::Text;
using platform::Value;

// The bytes as a string so bodies compare with literals; no character decoding is done.
std::string text(const Data& data) { return std::string(data.begin(), data.end()); }

class FBRequestTest : public test::SdkTest {};

TEST_F(FBRequestTest, SerializesTextParametersIntoTheQuery) {
    struct Case {
        std::string base;
        Value::Dictionary params;
        std::string expected;
    };
    // Every reserved character is escaped, including ones such as !*'() that are often left alone;
    // numbers are written as text and non-ASCII text as UTF-8 bytes, é becoming %C3%A9. A base
    // that already has a query gets & instead of ?, and an empty dictionary still appends ?.
    const std::vector<Case> cases = {
        {"a?x=1", {{"q", Value("a b&c")}}, "a?x=1&q=a%20b%26c"},
        {"a", {{"q", Value("a b&c")}}, "a?q=a%20b%26c"},
        {"a", {}, "a?"},
        {"https://h/p",
         {{"s", Value("!*'();:@&=+$,/?%#[]")}},
         "https://h/p?s=%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"https://h/p", {{"n", Value(42)}, {"t", Value("é")}}, "https://h/p?n=42&t=%C3%A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(FBRequest::serializeURLParams(c.base, c.params), c.expected) << c.base;
}

TEST_F(FBRequestTest, LeavesFilesOutOfTheURLAndSaysSoForGET) {
    Value::Dictionary params{{"a", Value("1")}, {"blob", Value(Data{1, 2, 3})}};
    platform::Log::Capture log;
    // Data values are never put in a URL; with POST they are dropped from the query without a
    // word, since they belong in the body.
    EXPECT_EQ(FBRequest::serializeURLParamsHttpMethod("u", params, "POST"), "u?a=1");
    EXPECT_FALSE(log.contains("can not use GET to upload a file"));
    // With GET the data value is dropped all the same, and a log line says it cannot be uploaded
    // that way.
    EXPECT_EQ(FBRequest::serializeURLParamsHttpMethod("u", params, "GET"), "u?a=1");
    EXPECT_TRUE(log.contains("can not use GET to upload a file"));
}

TEST_F(FBRequestTest, PostBodyIsAClosedMultipartForm) {
    auto request = FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL({{"a", Value("1")}}, "POST", {}, "u");
    // With plain values the default boundary is kept.
    std::string boundary(FBRequest::kDefaultBoundary);
    // Each part opens with --boundary and CRLF, a Content-Disposition header naming the key, a
    // blank line and the value; the body closes with --boundary-- and CRLF.
    EXPECT_EQ(text(request->generatePostBody()),
              "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + boundary + "--\r\n");
    EXPECT_EQ(request->boundary(), boundary);

    auto empty = FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL({}, "POST", {}, "u");
    // With no parameters the body is the closing delimiter alone.
    EXPECT_EQ(text(empty->generatePostBody()), "--" + boundary + "--\r\n");
}

TEST_F(FBRequestTest, AValueHoldingTheBoundaryCannotForgeFields) {
    std::string forged = "hi\r\n--" + std::string(FBRequest::kDefaultBoundary) +
                         "\r\nContent-Disposition: form-data; name=\"admin\"\r\n\r\n1";
    auto request = FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL(
        {{"message", Value(forged)}, {"to", Value("2")}}, "POST", {}, "u");
    std::string body = text(request->generatePostBody());
    // A value that contains the default boundary makes the request pick another, one that no value
    // contains.
    ASSERT_NE(request->boundary(), FBRequest::kDefaultBoundary);
    EXPECT_FALSE(Text::contains(forged, request->boundary()));
    // Two parts and the closing delimiter, whatever the values hold.
    auto pieces = Text::split(body, "--" + request->boundary());
    // Splitting on the new delimiter gives the empty text before the first part, the message part,
    // the to part and the closing --\r\n; the forged header lines stay inside the message's value.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[3], "--\r\n");
    EXPECT_TRUE(Text::contains(pieces[1], forged));
}

TEST_F(FBRequestTest, FilePartsAreNamedAndLabelledForWhatTheyHold) {
    // A 2 by 2 bitmap becomes an image so the request has an image value to encode.
    auto bitmap = std::make_shared<platform::Bitmap>(2, 2, platform::Bitmap::ColorSpace::RGB,
                                                     platform::Bitmap::AlphaInfo::PremultipliedLast);
    auto image = platform::Image::imageWithBitmap(bitmap);
    ASSERT_TRUE(image);
    auto request = FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL(
        {{"picture", Value(std::static_pointer_cast<platform::Object>(image))},
         {"blob", Value(Data{'x', 'y'})},
         {"caption", Value("c")}},
        "POST", {}, "u");
    std::string body = text(request->generatePostBody());
    // Text first, then the files.
    auto caption = body.find("name=\"caption\"");
    auto blob = body.find(
        "Content-Disposition: form-data; name=\"blob\"; filename=\"blob\"\r\n"
        "Content-Type: content/unknown\r\n\r\nxy\r\n");
    // Each file part uses its key as both field name and file name; image parts are labelled
    // image/jpeg and other data content/unknown.
    auto picture = body.find(
        "Content-Disposition: form-data; name=\"picture\"; filename=\"picture\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n\xFF\xD8");
    ASSERT_NE(caption, std::string::npos);
    ASSERT_NE(blob, std::string::npos);
    ASSERT_NE(picture, std::string::npos);
    // Only caption before blob is checked; the order between the two file parts is not asserted.
    EXPECT_LT(caption, blob);
    EXPECT_TRUE(Text::hasSuffix(body, "\r\n--" + request->boundary() + "--\r\n"));
}

TEST_F(FBRequestTest, RedactsSecretsFromTexts) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Values of access_token, sig and session_key are replaced up to the next &, quote or
    // percent-encoded separator, whether they follow ?, # or &, or sit percent-encoded inside
    // another value; a name that only ends in access_token, such as my_access_token, is left
    // alone.
    const std::vector<Case> cases = {
        {"https://h/p?access_token=abc|def&x=1", "https://h/p?access_token=[redacted]&x=1"},
        {"https://h/p#expires_in=0&access_token=t0k", "https://h/p#expires_in=0&access_token=[redacted]"},
        {"sig=aa&session_key=bb", "sig=[redacted]&session_key=[redacted]"},
        {"q=access_token%3Dsecret%26x", "q=access_token%3D[redacted]%26x"},
        {"my_access_token=keep&design=x", "my_access_token=keep&design=x"},
        {"\"https://h/?access_token=t\" failed", "\"https://h/?access_token=[redacted]\" failed"},
        {"nothing here", "nothing here"},
    };
    for (const auto& c : cases) EXPECT_EQ(FBRedaction::redactText(c.in), c.out) << c.in;
}

// An upload route that records what it is asked and finishes when told.
struct FakeRoute : FBUploadRoute {
    // The URL the factory was called with.
    std::string url;
    std::string userAgent;
    // One string per file: key, path and content type.
    std::vector<std::string> files;
    Value::Dictionary fields;
    double timeout = 0;
    // Only a weak reference, so the route never keeps the request alive.
    std::weak_ptr<FBRequest> request;
    bool cancelled = false;
    // Reply, status and failure are what the request reads back when the test ends the upload.
    platform::Data reply;
    int status = 200;
    std::optional<platform::Error> failure;

    void setUserAgent(const std::string& agent) override { userAgent = agent; }
    void setFileWithFileNameAndContentTypeForKey(const std::string& path, const std::string&, const std::string& type,
                                                 const std::string& key) override {
        files.push_back(key + " " + path + " " + type);
    }
    void setPostValueForKey(const std::string& value, const std::string& key) override { fields[key] = Value(value); }
    void setTimeOutSeconds(double seconds) override { timeout = seconds; }
    void startAsynchronous(std::weak_ptr<FBRequest> r) override { request = std::move(r); }
    void clearDelegatesAndCancel() override { cancelled = true; }
    platform::Data responseData() const override { return reply; }
    int responseStatusCode() const override { return status; }
    std::optional<platform::Error> error() const override { return failure; }
    std::int64_t postLength() const override { return 1000; }
};

TEST_F(FBRequestTest, VideoGoesThroughTheUploadRouteToTheVideoHostAndCompletes) {
    auto route = std::make_shared<FakeRoute>();
    // The factory returns the same route each time and records the URL it got, so the test sees
    // where the upload was sent.
    FBRequest::setUploadRouteFactory([route](const platform::URL& url) {
        route->url = url.absoluteString();
        return route;
    });
    auto session = Facebook::initWithAppIdAndDelegate("123", {});
    session->setAccessToken("tok");
    session->setExpirationDate(platform::Date::distantFuture());
    auto delegate = std::make_shared<test::RequestRecorder>();
    // A video key with ShouldUseGraph sends the request through the route to the video graph host.
    auto request = session->requestWithGraphPathAndParamsAndHttpMethodAndDelegate(
        "me/videos", {{"video", Value("/tmp/clip.mp4")}, {"ShouldUseGraph", Value(true)}, {"title", Value("T")}},
        "POST", delegate);
    // The route takes the file and the text fields; the URL carries none.
    EXPECT_EQ(route->url, FBHosts::current().videoGraphBaseURL() + "me/videos");
    EXPECT_EQ(route->userAgent, "FacebookConnect");
    // The file goes under field name file, typed video/mp4 for this path; neither the video nor
    // the ShouldUseGraph key reaches the route as a text field.
    EXPECT_EQ(route->files, std::vector<std::string>{"file /tmp/clip.mp4 video/mp4"});
    EXPECT_EQ(route->fields.count("ShouldUseGraph"), 0u);
    EXPECT_EQ(route->fields.count("video"), 0u);
    EXPECT_EQ(route->fields["title"], Value("T"));
    // The session adds its token as a post field, not in the URL.
    EXPECT_EQ(route->fields["access_token"], Value("tok"));
    EXPECT_EQ(route->timeout, FBRequest::kUploadTimeoutInterval);
    // The request is loading as soon as it is made, with the route already started.
    EXPECT_EQ(request->state(), FBRequest::StateLoading);

    request->requestDidSendBytes(250);
    route->reply = platform::Text::toData("{\"id\":\"9\"}");
    // finishUpload reads the route's reply, parses the JSON and hands the document to the
    // delegate; the request then completes and leaves the session's set.
    request->finishUpload();
    ASSERT_TRUE(delegate->result);
    EXPECT_EQ(*delegate->result->find("id"), Value("9"));
    // Finished uploads leave the session like any other request.
    EXPECT_EQ(request->state(), FBRequest::StateComplete);
    EXPECT_EQ(session->requests().count(request), 0u);
}

TEST_F(FBRequestTest, UploadWithoutARouteFailsAndIsLetGo) {
    auto session = Facebook::initWithAppIdAndDelegate("123", {});
    auto delegate = std::make_shared<test::RequestRecorder>();
    // No factory is set in this test, so the photo upload has no route to go through.
    auto request = session->requestWithGraphPathAndParamsAndHttpMethodAndDelegate(
        "me/photos", {{"photo", Value("/tmp/p.jpg")}}, "POST", delegate);
    EXPECT_FALSE(delegate->done());  // never before the caller holds the request
    // The failure comes on a later pass of the run loop, with the upload-unavailable code in the
    // request domain, and the session no longer holds the request.
    ASSERT_TRUE(pumpUntil([&] { return delegate->done(); }));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->domain(), FBRequest::kErrorDomain);
    EXPECT_EQ(delegate->error->code(), FBRequest::kErrorCodeUploadUnavailable);
    EXPECT_TRUE(session->requests().empty());
}

TEST_F(FBRequestTest, CancelCompletesTheRequestSilently) {
    auto route = std::make_shared<FakeRoute>();
    FBRequest::setUploadRouteFactory([route](const platform::URL&) { return route; });
    auto session = Facebook::initWithAppIdAndDelegate("123", {});
    auto delegate = std::make_shared<test::RequestRecorder>();
    auto request = session->requestWithGraphPathAndParamsAndHttpMethodAndDelegate(
        "me/videos", {{"video", Value("/tmp/v.mov")}}, "POST", delegate);
    ASSERT_EQ(session->requests().size(), 1u);
    // Cancel clears the route's delegates and cancels it, and marks the request complete; the
    // delegate hears only the loading it had already been told.
    request->cancel();
    EXPECT_TRUE(route->cancelled);
    EXPECT_EQ(request->state(), FBRequest::StateComplete);
    EXPECT_TRUE(session->requests().empty());
    EXPECT_EQ(delegate->events, std::vector<std::string>{"loading"});
}

TEST_F(FBRequestTest, TransportErrorsReachTheDelegateWithoutTheToken) {
    // A port nobody listens on.
    std::uint16_t port;
    {
        // The server is started only to obtain a free port and is stopped at the end of the block,
        // so nothing listens there when the request runs.
        test::LoopbackServer server;
        server.start();
        port = server.port();
    }
    // The graph host points at that closed loopback port, so the connection fails.
    FBHosts hosts;
    hosts.graph = "127.0.0.1:" + std::to_string(port);
    FBHosts::setCurrent(hosts);
    auto session = Facebook::initWithAppIdAndDelegate("123", {});
    session->setAccessToken("SECRET-TOKEN");
    session->setExpirationDate(platform::Date::distantFuture());
    auto delegate = std::make_shared<test::RequestRecorder>();
    auto request = session->requestWithGraphPathAndDelegate("me", delegate);
    ASSERT_TRUE(pumpUntil([&] { return delegate->done(); }, 10));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->domain(), platform::Error::kURLErrorDomain);
    std::string everything = delegate->error->description();
    // Walks the error and each underlying error, joining their descriptions, so a token in any
    // nested URL would show up.
    for (const auto* e = &*delegate->error; e; e = e->underlyingError()) everything += e->description();
    // The URL inside the error is redacted, and the token itself appears nowhere.
    EXPECT_TRUE(Text::contains(everything, "access_token=[redacted]")) << everything;
    EXPECT_FALSE(Text::contains(everything, "SECRET-TOKEN")) << everything;
    EXPECT_EQ(session->requests().count(request), 0u);
}

// Code 190 is the network's word that the token is no longer good: only an
// error of the network's own domain carries it. The same number in another
// domain (the upload engine's, the URL loading system's) says nothing of the
// token, and taking it for an expiry would sign the user out.
TEST_F(FBRequestTest, OnlyTheNetworksCode190MarksTheSessionExpired) {
    struct Case {
        const char* name;
        std::optional<platform::Error> failure;
        std::string reply;
        bool expired;
    };
    // Each case ends a video upload either by a route failure with the given domain and code or by
    // a REST-style JSON reply; the delegate always gets an error. A reply body's error_code of 190
    // marks the session expired, and 100 does not.
    const Case cases[] = {
        {"the network's error", platform::Error(std::string(FBRequest::kErrorDomain), 190), "", true},
        {"a REST reply", std::nullopt, "{\"error_code\":190,\"error_msg\":\"expired\"}", true},
        {"another REST code", std::nullopt, "{\"error_code\":100,\"error_msg\":\"bad\"}", false},
        {"the upload engine's", platform::Error("RQHTTPRequestErrorDomain", 190), "", false},
        {"the URL loading system's", platform::Error(std::string(platform::Error::kURLErrorDomain), 190), "", false},
    };
    for (const Case& c : cases) {
        auto route = std::make_shared<FakeRoute>();
        FBRequest::setUploadRouteFactory([route](const platform::URL&) { return route; });
        auto session = Facebook::initWithAppIdAndDelegate("123", {});
        session->setAccessToken("tok");
        session->setExpirationDate(platform::Date::distantFuture());
        auto delegate = std::make_shared<test::RequestRecorder>();
        auto request = session->requestWithGraphPathAndParamsAndHttpMethodAndDelegate(
            "me/videos", {{"video", Value("/tmp/v.mov")}}, "POST", delegate);
        if (c.failure) {
            route->failure = c.failure;
            request->fail();
        } else {
            route->reply = platform::Text::toData(c.reply);
            request->finishUpload();
        }
        ASSERT_TRUE(delegate->error) << c.name;
        EXPECT_EQ(request->sessionDidExpire(), c.expired) << c.name;
        EXPECT_EQ(session->isSessionValid(), !c.expired) << c.name;
    }
}

// A delegate reads the reply in place, in a document that lives for the
// callback only; what it keeps it copies out, and the copies read whole
// after the request and its document are gone. Texts longer than a value's
// own room and rows nested in rows are where a view kept by mistake would
// dangle.
// A delegate that takes the document instead keeps the result it was
// handed, and the views it read, valid without copying anything; the
// request then holds nothing of it.
struct KeepingDelegate : FBRequestDelegate {
    // Chooses whether the delegate takes the reply document over during the callback.
    bool take = false;
    std::optional<Value> whole;
    std::optional<Value> firstRow;
    std::vector<std::string> messages;
    std::optional<std::string> text;
    int calls = 0;
    // The document taken over; result points at the root handed in, which stays valid only because
    // this document owns it.
    std::optional<platform::Document> taken;
    const platform::DocumentValue* result = nullptr;
    std::vector<std::string_view> messagesInPlace;
    bool takenTwice = false;

    void requestDidLoad(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) override {
        ++calls;
        if (take) {
            taken = request->takeReply();
            // A second take returns nothing: the document can be taken once.
            takenTwice = request->takeReply().has_value();
            this->result = &result;
            if (const platform::DocumentValue* rows = result.find("data"))
                for (const platform::DocumentValue& row : rows->items())
                    if (const platform::DocumentValue* message = row.find("message"))
                        messagesInPlace.push_back(message->string().value_or(""));
        }
        // The whole value, first row and messages are owned copies, so they outlive the request.
        whole = result.toValue();
        // Only a reply whose root is a string, such as the HTML page, fills text.
        if (auto reply = result.string()) text = std::string(*reply);
        const platform::DocumentValue* rows = result.find("data");
        if (!rows) return;
        // at(0) can be null on an empty list, so the first row is read through a pointer.
        if (const platform::DocumentValue* row = rows->at(0)) firstRow = row->toValue();
        for (const platform::DocumentValue& row : rows->items()) {
            const platform::DocumentValue* message = row.find("message");
            if (auto words = message ? message->string() : std::nullopt) messages.emplace_back(*words);
        }
    }
};

TEST_F(FBRequestTest, ADelegateKeepsWhatItCopiesOutOfTheReply) {
    // Each post carries a message long enough to live outside its value, and nested rows under
    // from and likes.
    auto post = [](int i) {
        const std::string id = "100002233445566_" + std::to_string(i);
        return Value::makeDictionary(
            {{"id", Value(id)},
             {"message", Value("A message long enough to live outside its value, number " + std::to_string(i))},
             {"from",
              Value::makeDictionary({{"id", Value("100002233445566")}, {"name", Value("Somebody Long-Named")}})},
             {"likes", Value::makeDictionary({{"count", Value(i)}, {"data", Value::makeArray()}})},
             {"created_time", Value("2012-03-04T05:06:07+0000")}});
    };
    Value::Array posts;
    for (int i = 0; i < 64; ++i) posts.push_back(post(i));
    const Value feed = Value::makeDictionary(
        {{"data", Value(posts)}, {"paging", Value::makeDictionary({{"next", Value("https://example.invalid/next")}})}});
    const std::string page = "<html><body>Not a reply of the network, but long enough to be kept apart</body></html>";

    struct Case {
        const char* name;
        std::string reply;
        Value expected;
    };
    // A JSON feed parses to itself; a bare true is wrapped as a dictionary whose result is the
    // string true; text that is not JSON arrives as one string value.
    const std::vector<Case> cases = {
        {"a feed", *SNJSON().stringWithObject(feed), feed},
        {"true", "true", Value::makeDictionary({{"result", Value("true")}})},
        {"a page that is not JSON", page, Value(page)},
    };
    for (const Case& c : cases) {
        for (const bool take : {false, true}) {
            auto route = std::make_shared<FakeRoute>();
            FBRequest::setUploadRouteFactory([route](const platform::URL&) { return route; });
            auto delegate = std::make_shared<KeepingDelegate>();
            delegate->take = take;
            {
                auto request = FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL(
                    {{"video", Value("/tmp/v.mov")}}, "POST", delegate, "https://graph.example.invalid/me/videos");
                request->connect();
                // The request holds no reply before it finishes, and none after: either the
                // delegate took it or it was let go once the callback returned.
                EXPECT_FALSE(request->takeReply()) << c.name;
                route->reply = platform::Text::toData(c.reply);
                request->finishUpload();
                EXPECT_FALSE(request->takeReply()) << c.name;
            }
            // The request is gone, and with it the document it read the reply
            // into unless the delegate took it.
            route.reset();
            FBRequest::setUploadRouteFactory({});
            ASSERT_EQ(delegate->calls, 1) << c.name;
            if (take) {
                ASSERT_TRUE(delegate->taken) << c.name;
                EXPECT_FALSE(delegate->takenTwice) << c.name;
                // The root the delegate was handed is the taken document's own root, so views read
                // in the callback stay valid.
                EXPECT_EQ(&delegate->taken->root(), delegate->result) << c.name;
                EXPECT_EQ(delegate->result->toValue(), c.expected) << c.name;
                std::vector<std::string> inPlace(delegate->messagesInPlace.begin(), delegate->messagesInPlace.end());
                EXPECT_EQ(inPlace, delegate->messages) << c.name;
                // Moved on again, as to a worker thread: still the same values.
                const platform::Document moved = std::move(*delegate->taken);
                EXPECT_EQ(&moved.root(), delegate->result) << c.name;
                EXPECT_EQ(moved.root().toValue(), c.expected) << c.name;
            }
            ASSERT_TRUE(delegate->whole) << c.name;
            EXPECT_EQ(*delegate->whole, c.expected) << c.name;
            if (c.expected.isString()) {
                EXPECT_EQ(delegate->text, *c.expected.string()) << c.name;
            }
            // Cases without a data list stop here.
            if (!c.expected.find("data")) continue;
            ASSERT_TRUE(delegate->firstRow) << c.name;
            EXPECT_EQ(*delegate->firstRow, posts.front()) << c.name;
            ASSERT_EQ(delegate->messages.size(), posts.size()) << c.name;
            for (std::size_t i = 0; i < posts.size(); ++i)
                EXPECT_EQ(delegate->messages[i], *posts[i].find("message")->string()) << c.name << " " << i;
        }
    }
}

// The file route's reports come whenever its engine sends them; one that
// arrives while the delegate is still reading the ending (a finish again, a
// failure after the load) finds the ending taken. The delegate hears one
// ending, and the reply it is reading stays the one it was handed.
struct ReenteringDelegate : test::RequestRecorder {
    // Runs once, from the first callback: exchange clears it before the call, so the late report
    // cannot run it again.
    std::function<void(const std::shared_ptr<FBRequest>&)> inside;
    std::optional<Value> afterwards;

    void requestDidLoad(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& value) override {
        RequestRecorder::requestDidLoad(request, value);
        if (inside) std::exchange(inside, nullptr)(request);
        afterwards = value.toValue();  // the document handed in, read after the late report
    }
    void requestDidFailWithError(const std::shared_ptr<FBRequest>& request, const platform::Error& e) override {
        RequestRecorder::requestDidFailWithError(request, e);
        if (inside) std::exchange(inside, nullptr)(request);
    }
};

TEST_F(FBRequestTest, ALateReportOfTheFileRouteIsIgnored) {
    struct Case {
        const char* name;
        bool endsWithFailure;  // the first ending: a failure rather than a load
        bool lateIsFinish;     // the late report: finishUpload() rather than fail()
        bool late;             // after the ending rather than inside its callback
        std::vector<std::string> events;
    };
    // A load gives loading, raw and load; a failure gives loading and fail; the late report must
    // add nothing to either.
    const std::vector<std::string> loaded{"loading", "raw", "load"};
    const std::vector<std::string> failed{"loading", "fail"};
    const Case cases[] = {
        {"a finish inside requestDidLoad", false, true, false, loaded},
        {"a failure inside requestDidLoad", false, false, false, loaded},
        {"a finish after the load", false, true, true, loaded},
        {"a failure after the load", false, false, true, loaded},
        {"a finish inside requestDidFailWithError", true, true, false, failed},
        {"a failure inside requestDidFailWithError", true, false, false, failed},
    };
    // Long enough that the parsed rows live in blocks of the reply's
    // document, which a second ending would free under the delegate.
    Value::Array rows;
    for (int i = 0; i < 50; ++i)
        rows.push_back(
            Value::makeDictionary({{"id", Value("row number " + std::to_string(i) + " of the first reply")}}));
    const Value first = Value::makeDictionary({{"data", Value(rows)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto route = std::make_shared<FakeRoute>();
        FBRequest::setUploadRouteFactory([route](const platform::URL&) { return route; });
        auto delegate = std::make_shared<ReenteringDelegate>();
        auto request = FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL(
            {{"video", Value("/tmp/v.mov")}}, "POST", delegate, "https://graph.example.invalid/me/videos");
        request->connect();
        // The late report sets a second reply, or a failure, and ends the upload again the way the
        // route would.
        auto lateReport = [route, &c](const std::shared_ptr<FBRequest>& r) {
            route->reply = Text::toData("{\"id\":\"second\"}");
            route->failure.reset();
            if (c.lateIsFinish) {
                r->finishUpload();
            } else {
                route->failure = platform::Error("RQHTTPRequestErrorDomain", 1);
                r->fail();
            }
        };
        // Every case must log that a report of an ended request was ignored.
        platform::Log::Capture log;
        if (!c.late) delegate->inside = lateReport;
        if (c.endsWithFailure) {
            route->failure = platform::Error("RQHTTPRequestErrorDomain", 2);
            request->fail();
        } else {
            route->reply = Text::toData(*SNJSON().stringWithObject(first));
            request->finishUpload();
        }
        // In these cases the second report comes after the first ending has returned.
        if (c.late) lateReport(request);
        EXPECT_EQ(delegate->events, c.events);
        EXPECT_EQ(request->state(), FBRequest::StateComplete);
        EXPECT_TRUE(log.contains("of a request that has ended is ignored")) << Text::join(log.lines(), "\n");
        if (c.endsWithFailure) {
            ASSERT_TRUE(delegate->error);
            EXPECT_EQ(delegate->error->code(), 2);
        } else {
            // The first reply stands both in the recorded result and in what the delegate read
            // after the late report ran inside its callback.
            EXPECT_EQ(delegate->result, first);
            EXPECT_EQ(delegate->afterwards, first);
            EXPECT_FALSE(delegate->error);
        }
    }
}

// Nothing comes after cancel(), from whichever callback it is called: a
// delegate that cancels on seeing the raw reply hears neither its load nor
// its failure, on either route, and the request ends complete.
TEST_F(FBRequestTest, ACancelInTheRawCallbackEndsTheDelivery) {
    struct Cancelling : test::RequestRecorder {
        // Cancels from the raw callback, before the parsed load or failure would be delivered.
        void requestDidLoadRawResponse(const std::shared_ptr<FBRequest>& request, const Data& data) override {
            RequestRecorder::requestDidLoadRawResponse(request, data);
            request->cancel();
        }
    };
    test::LoopbackServer server;
    // One reply per connection: nothing kept open for the server's stop to wait out.
    server.server().set_keep_alive_max_count(1);
    // /me answers a normal object and /refused a REST error body, so both the load and the failure
    // paths are cut off.
    server.server().Get("/me", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"id\":\"1\",\"name\":\"Robin\"}", "application/json");
    });
    server.server().Get("/refused", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"error_code\":100,\"error_msg\":\"bad\"}", "application/json");
    });
    server.start();
    // The upload route first: the same two replies end a video upload.
    for (const char* reply : {"{\"id\":\"1\"}", "{\"error_code\":100,\"error_msg\":\"bad\"}"}) {
        SCOPED_TRACE(reply);
        auto route = std::make_shared<FakeRoute>();
        FBRequest::setUploadRouteFactory([route](const platform::URL&) { return route; });
        auto delegate = std::make_shared<Cancelling>();
        auto request = FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL(
            {{"video", Value("/tmp/v.mov")}}, "POST", delegate, "https://graph.example.invalid/me/videos");
        request->connect();
        route->reply = Text::toData(reply);
        request->finishUpload();
        // Nothing after raw: neither load nor fail.
        EXPECT_EQ(delegate->events, (std::vector<std::string>{"loading", "raw"}));
        EXPECT_EQ(request->state(), FBRequest::StateComplete);
    }
    for (const char* path : {"/me", "/refused"}) {
        SCOPED_TRACE(path);
        auto delegate = std::make_shared<Cancelling>();
        auto request =
            FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL({}, "GET", delegate, server.url(path));
        request->connect();
        // The network route: the request completes from the run loop; the extra pump lets any
        // queued delivery run, and none must.
        ASSERT_TRUE(pumpUntil([&] { return request->state() == FBRequest::StateComplete; }, 10));
        pumpPending();
        // Network requests also report the HTTP response before the raw data.
        EXPECT_EQ(delegate->events, (std::vector<std::string>{"loading", "response", "raw"}));
    }
}

// The reply is collected once and parsed where it lies: its delivery holds
// no second copy of it, however long it is.
TEST_F(FBRequestTest, AReplyIsDeliveredWithoutACopy) {
    struct Reading : FBRequestDelegate {
        std::size_t rawSize = 0;
        std::optional<Value> result;
        void requestDidLoadRawResponse(const std::shared_ptr<FBRequest>&, const Data& data) override {
            rawSize = data.size();
        }
        void requestDidLoad(const std::shared_ptr<FBRequest>&, const platform::DocumentValue& value) override {
            result = value.toValue();
        }
    };
    // A small value in a long reply: what the parse itself holds is small,
    // so a copy of the reply is what would show.
    constexpr std::size_t kLength = 4 * 1024 * 1024;
    std::string text = "{\"id\":\"1\"}";
    text.resize(kLength, ' ');
    auto route = std::make_shared<FakeRoute>();
    route->reply = Text::toData(text);
    // The local text is released so the route's data is the only full-size reply left.
    text = std::string();
    FBRequest::setUploadRouteFactory([route](const platform::URL&) { return route; });
    auto delegate = std::make_shared<Reading>();
    auto request = FBRequest::getRequestWithParamsHttpMethodDelegateRequestURL(
        {{"video", Value("/tmp/v.mov")}}, "POST", delegate, "https://graph.example.invalid/me/videos");
    request->connect();
    std::size_t peak = 0;
    {
        // The route hands its reply over as one copy of its own; nothing
        // beyond it should be as large.
        test::AllocationMeter meter;
        request->finishUpload();
        peak = meter.peakGrowth();
    }
    EXPECT_EQ(delegate->rawSize, kLength);
    EXPECT_EQ(delegate->result, Value::makeDictionary({{"id", Value("1")}}));
    // The limit is 1.5 times the length: the route's one copy handed over (4 MiB) fits below it,
    // and a second copy (8 MiB in all) would not.
    EXPECT_LT(peak, kLength + kLength / 2) << peak;
}

}  // namespace
}  // namespace clipora
