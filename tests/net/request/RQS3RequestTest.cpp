/*
 * Tests the storage-service requests for the service, buckets and objects against a local HTTPS
 * server that checks each request's signature and keeps objects in memory. The fixture issues a
 * test certificate authority and trusts it. It points the service host and the photos bucket host
 * at the local server through host-resolver overrides, and sets the shared keys, which TearDown
 * restores. The server rebuilds the string to sign from each incoming request and compares its
 * signature with the Authorization header, so a request succeeds only when client and server sign
 * the same text. Other tests cover listings, error documents, a single retry, redirects and bucket
 * names that would alter the host.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "net/request/RQError.h"
#include "net/request/RQS3BucketRequest.h"
#include "net/request/RQS3ObjectRequest.h"
#include "net/request/RQS3ServiceRequest.h"
#include "platform/cfnetwork/HostResolver.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Text.h"
#include "tests/net/request/RequestTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCA.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

constexpr const char* kAccess = "AKIDEXAMPLE";
constexpr const char* kSecret = "secret/key+example";
constexpr const char* kHost = "s3.storage.test";

// The signature both sides must agree on: an HMAC-SHA1 of the text keyed with the test secret,
// then Base64-encoded.
std::string sign(const std::string& text) { return Base64::encode(Digest::hmacSHA1(kSecret, text)); }

// A small stand-in of the storage service: virtual-hosted buckets, signature
// checked on every request, objects kept in memory, XML listings and error
// documents, and a "RequestTimeout" on demand.
class FakeS3 {
public:
    // Routes every GET, PUT and DELETE path to handle, on a TLS server that uses the test CA's
    // server certificate and key.
    explicit FakeS3(test::TestCA& ca) : server_(ca.server().certificateFile, ca.server().privateKeyFile) {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        };
        server_.server().Get(".*", handler);
        server_.server().Put(".*", handler);
        server_.server().Delete(".*", handler);
        server_.start();
    }
    std::uint16_t port() const { return server_.port(); }

    // Keyed by "bucket/key". PUTs write here, while GET, DELETE, listings and copies read from it;
    // tests also seed and inspect it directly.
    std::map<std::string, std::string> objects;  // "bucket/key" -> body
    std::map<std::string, std::string> types;    // "bucket/key" -> type given when stored
    // timeoutsToSend answers that many correctly signed requests with RequestTimeout before
    // serving normally. requests counts every request that reaches handle, signed or not.
    std::atomic<int> timeoutsToSend{0};
    std::atomic<int> requests{0};
    // The last string to sign the server built, printed by failing tests to show what it expected.
    std::string lastStringToSign;
    std::string lastCopySource;
    std::mutex mutex;

private:
    static std::string xmlError(const std::string& code, const std::string& message) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + message +
               "</Message></Error>";
    }
    // The mutex is held for the whole request, so the maps and strings change one request at a
    // time.
    void handle(const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        ++requests;
        std::string host = request.get_header_value("Host");
        // Drops any port from Host. A host other than the service host is read as a virtual-hosted
        // bucket: for example, photos.s3.storage.test gives photos once the dot and service host
        // are cut from the end.
        host = host.substr(0, host.find(':'));
        const std::string bucket =
            host == kHost ? "" : host.substr(0, host.size() - std::string(".").size() - std::string(kHost).size());
        const std::string target = request.target;
        const std::string rawPath = target.substr(0, target.find('?'));
        const std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
        // Built from the raw, still-escaped path. It is / for the service, /photos/ for a bucket
        // root and /photos/a%20b.txt for an object.
        std::string resource = bucket.empty() ? "/" : "/" + bucket + (rawPath == "/" ? "/" : rawPath);
        // Of the query, only the acl sub-resource is signed; prefix and max-keys are not.
        if (query == "acl" || query.rfind("acl&", 0) == 0) resource += "?acl";
        std::string amz;
        std::map<std::string, std::string> amzHeaders;
        // Headers starting with x-amz- are lower-cased and sorted by the map, and each is signed
        // as name:value on a line of its own.
        for (const auto& [name, value] : request.headers)
            if (Text::hasPrefix(Text::lowercase(name), "x-amz-")) amzHeaders[Text::lowercase(name)] = value;
        for (const auto& [name, value] : amzHeaders) amz += name + ":" + value + "\n";
        // Content-Type is signed only for a PUT that is not a copy, so copies and GETs sign an
        // empty type line.
        const std::string type = request.method == "PUT" && !request.has_header("x-amz-copy-source")
                                     ? request.get_header_value("Content-Type")
                                     : "";
        // The time comes from "x-amz-date" when it is sent: the Date line
        // is then empty.
        const std::string dateLine = amzHeaders.count("x-amz-date") ? "" : request.get_header_value("Date");
        // The layout is: method, an empty line, type, date line, signed headers, then resource.
        // For example, a GET of photos/d with x-amz-date gives "GET", three empty lines, the
        // header line and "/photos/d".
        lastStringToSign = request.method + "\n\n" + type + "\n" + dateLine + "\n" + amz + resource;
        // A mismatch answers 403 SignatureDoesNotMatch before any stored object is touched or a
        // timeout is used up.
        if (request.get_header_value("Authorization") != "AWS " + std::string(kAccess) + ":" + sign(lastStringToSign)) {
            response.status = 403;
            response.set_content(
                xmlError("SignatureDoesNotMatch", "The request signature we calculated does not match"),
                "application/xml");
            return;
        }
        // Only correctly signed requests use up a timeout. The 400 reply carries the
        // RequestTimeout code that the client retries on once.
        if (timeoutsToSend > 0) {
            --timeoutsToSend;
            response.status = 400;
            response.set_content(xmlError("RequestTimeout", "Your socket connection to the server was not read from"),
                                 "application/xml");
            return;
        }
        // No bucket means a service request. It gets a fixed list of two buckets, the second with
        // a creation date that does not parse.
        if (bucket.empty()) {
            response.set_content(
                "<ListAllMyBucketsResult><Owner><ID>owner-1</ID><DisplayName>Robin</DisplayName></Owner><Buckets>"
                "<Bucket><Name>photos</Name><CreationDate>2012-05-01T10:00:00.000Z</CreationDate></Bucket>"
                "<Bucket><Name>videos</Name><CreationDate>not a date</CreationDate></Bucket>"
                "</Buckets></ListAllMyBucketsResult>",
                "application/xml");
            return;
        }
        // The key is the unescaped path without its leading slash. A path that cannot be unescaped
        // gives an empty key, so a GET then lists the bucket.
        const std::string key = Text::percentUnescape(rawPath.substr(1)).value_or("");
        // The prefix "broken" returns cut-off XML, so the client's parse error can be tested.
        if (request.method == "GET" && key.empty() && request.get_param_value("prefix") == "broken") {
            response.set_content("<ListBucketResult><Name>", "application/xml");
            return;
        }
        if (request.method == "GET" && key.empty()) {
            std::string xml =
                "<ListBucketResult><Name>" + bucket + "</Name><Prefix>p</Prefix><IsTruncated>true</IsTruncated>";
            for (const auto& [name, body] : objects)
                if (name.rfind(bucket + "/", 0) == 0)
                    xml += "<Contents><Key>" + Text::replaceAll(name.substr(bucket.size() + 1), "&", "&amp;") +
                           "</Key><LastModified>2012-05-02T11:00:00.000Z</LastModified><ETag>\"e\"</ETag><Size>" +
                           std::to_string(body.size()) +
                           "</Size><Owner><ID>owner-1</ID><DisplayName>Robin</DisplayName></Owner></Contents>";
            xml += "<CommonPrefixes><Prefix>albums/</Prefix></CommonPrefixes></ListBucketResult>";
            response.set_content(xml, "application/xml");
            return;
        }
        if (request.method == "PUT" && !key.empty()) {
            // A copy reads its source by unescaping the x-amz-copy-source header, so
            // photos/a%20b.txt becomes photos/a b.txt. It records no type for the target.
            if (request.has_header("x-amz-copy-source")) {
                lastCopySource = request.get_header_value("x-amz-copy-source");
                objects[bucket + "/" + key] = objects[Text::percentUnescape(lastCopySource).value_or("")];
            } else {
                objects[bucket + "/" + key] = request.body;
                types[bucket + "/" + key] = request.get_header_value("Content-Type");
            }
            return;
        }
        // A GET or DELETE of an unknown key answers 404 NoSuchKey with an XML error document.
        auto found = objects.find(bucket + "/" + key);
        if (found == objects.end()) {
            response.status = 404;
            response.set_content(xmlError("NoSuchKey", "The specified key does not exist."), "application/xml");
            return;
        }
        if (request.method == "DELETE") {
            objects.erase(found);
            response.status = 204;
            return;
        }
        const auto stored = types.find(found->first);
        // Objects are served with the type given when stored, or binary/octet-stream when none was
        // recorded.
        response.set_content(found->second, stored == types.end() ? "binary/octet-stream" : stored->second);
    }

    loopback::LoopbackServer server_;
};

class RQS3RequestTest : public test::RequestTest {
protected:
    // Issues a certificate for the service host and the photos bucket host, trusts it, and sends
    // both names on port 443 to the local server. The shared host and keys point requests at it.
    void SetUp() override {
        RequestTest::SetUp();
        ca = std::make_unique<test::TestCA>(home() / "tls",
                                            std::vector<std::string>{kHost, std::string("photos.") + kHost});
        ca->trust();
        fake = std::make_unique<FakeS3>(*ca);
        for (const std::string& host : {std::string(kHost), std::string("photos.") + kHost})
            HostResolver::setOverride(host, 443, fake->port());
        RQS3Request::setS3Host(kHost);
        RQS3Request::setSharedAccessKey(kAccess);
        RQS3Request::setSharedSecretAccessKey(kSecret);
    }
    // The overrides, host and shared keys are static state, so they are reset here so they do not
    // reach later tests.
    void TearDown() override {
        HostResolver::removeAllOverrides();
        RQS3Request::setSharedAccessKey(std::nullopt);
        RQS3Request::setSharedSecretAccessKey(std::nullopt);
        RQS3Request::setS3Host(RQS3Request::kDefaultHost);
        fake.reset();
        ca.reset();
        RequestTest::TearDown();
    }
    std::unique_ptr<test::TestCA> ca;
    std::unique_ptr<FakeS3> fake;
};

// Each case builds headers at one fixed date, without sending anything, and compares the URL and
// the Authorization header. The expected string has DATE replaced by the request's own date
// string.
TEST_F(RQS3RequestTest, SignsWhatTheServiceChecks) {
    const Date date = Date::now();
    struct Case {
        std::shared_ptr<RQS3Request> request;
        std::string url;
        std::string toSign;  // after the date line
    };
    auto put = RQS3ObjectRequest::PUTRequestForDataWithBucketKey(Data{'x'}, "photos", "a b.txt");
    auto copy = RQS3ObjectRequest::COPYRequestFromBucketKeyToBucketKey("photos", "a b.txt", "photos", "c");
    copy->setAccessPolicy("public-read");
    copy->setStorageClass("REDUCED_REDUNDANCY");
    auto listing = RQS3BucketRequest::requestWithBucketSubResource("photos", "acl");
    listing->setPrefix("a&b");
    listing->setMaxResultCount(100);
    auto plainListing = RQS3BucketRequest::requestWithBucket("photos");
    plainListing->setPrefix("p");
    plainListing->setMaxResultCount(100);
    // A caller may still choose plain http; the signature does not change.
    auto plainHTTP = RQS3ObjectRequest::requestWithBucketKey("photos", "a b.txt");
    // Only the scheme changes; the signed string stays the same as for https.
    plainHTTP->setRequestScheme("http");
    // Headers the caller adds are signed with ours: lower-case names in
    // order, surrounding blanks dropped, a repeated field's values joined.
    auto withMetadata = RQS3ObjectRequest::PUTRequestForDataWithBucketKey(Data{'x'}, "photos", "m");
    withMetadata->setAccessPolicy("private");
    withMetadata->addRequestHeaderValue("X-Amz-Meta-Camera", " Pocket 2 ");
    withMetadata->addRequestHeaderValue("x-amz-meta-album", "Holidays");
    withMetadata->addRequestHeaderValue("X-Other", "not signed");
    auto repeated = RQS3ObjectRequest::requestWithBucketKey("photos", "m");
    HTTPHeaders tags;
    tags.add("x-amz-meta-tag", "sea");
    tags.add("x-amz-meta-tag", "sun");
    repeated->setRequestHeaders(tags);
    // With "x-amz-date" the service reads the time from it, not from the
    // Date line, which is then empty.
    auto amzDated = RQS3ObjectRequest::requestWithBucketKey("photos", "d");
    amzDated->addRequestHeaderValue("x-amz-date", "Tue, 27 Mar 2007 19:36:42 +0000");
    auto amzDatedPut = RQS3ObjectRequest::PUTRequestForDataWithBucketKey(Data{'x'}, "photos", "d");
    amzDatedPut->addRequestHeaderValue("X-Amz-Date", "Tue, 27 Mar 2007 19:36:42 +0000");
    const std::vector<Case> cases = {
        {amzDated, "https://photos.s3.storage.test/d",
         "GET\n\n\n\nx-amz-date:Tue, 27 Mar 2007 19:36:42 +0000\n/photos/d"},
        {amzDatedPut, "https://photos.s3.storage.test/d",
         "PUT\n\napplication/octet-stream\n\nx-amz-date:Tue, 27 Mar 2007 19:36:42 +0000\n/photos/d"},
        {withMetadata, "https://photos.s3.storage.test/m",
         "PUT\n\napplication/octet-stream\nDATE\nx-amz-acl:private\nx-amz-meta-album:Holidays\n"
         "x-amz-meta-camera:Pocket 2\n/photos/m"},
        {repeated, "https://photos.s3.storage.test/m", "GET\n\n\nDATE\nx-amz-meta-tag:sea,sun\n/photos/m"},
        {RQS3ObjectRequest::requestWithBucketKey("photos", "a b.txt"), "https://photos.s3.storage.test/a%20b.txt",
         "GET\n\n\nDATE\n/photos/a%20b.txt"},
        {RQS3ObjectRequest::requestWithBucketKey("photos", ""), "https://photos.s3.storage.test/",
         "GET\n\n\nDATE\n/photos/"},
        {put, "https://photos.s3.storage.test/a%20b.txt", "PUT\n\napplication/octet-stream\nDATE\n/photos/a%20b.txt"},
        {copy, "https://photos.s3.storage.test/c",
         "PUT\n\n\nDATE\nx-amz-acl:public-read\nx-amz-copy-source:photos/"
         "a%20b.txt\nx-amz-storage-class:REDUCED_REDUNDANCY\n/photos/c"},
        {listing, "https://photos.s3.storage.test/?acl&prefix=a%26b&max-keys=100", "GET\n\n\nDATE\n/photos/?acl"},
        {plainListing, "https://photos.s3.storage.test?prefix=p&max-keys=100", "GET\n\n\nDATE\n/photos/"},
        {RQS3ServiceRequest::serviceRequest(), "https://s3.storage.test", "GET\n\n\nDATE\n/"},
        {plainHTTP, "http://photos.s3.storage.test/a%20b.txt", "GET\n\n\nDATE\n/photos/a%20b.txt"},
    };
    for (const auto& c : cases) {
        c.request->setDate(date);
        c.request->buildRequestHeaders();
        ASSERT_TRUE(c.request->url());
        EXPECT_EQ(c.request->url()->absoluteString(), c.url);
        // DATE in each expected string is replaced by the request's formatted date, so the cases
        // do not depend on the clock.
        const std::string expected = Text::replaceAll(c.toSign, "DATE", c.request->dateString());
        EXPECT_EQ(c.request->requestHeaders().value("Authorization"),
                  "AWS " + std::string(kAccess) + ":" + sign(expected))
            << c.url;
    }
    // Path encoding escapes ?, #, & and ~ but keeps /, and an absent path becomes /.
    EXPECT_EQ(RQS3Request::stringByURLEncodingForS3Path("a?#&~/b"), "/a%3F%23%26%7E/b");
    EXPECT_EQ(RQS3Request::stringByURLEncodingForS3Path(std::nullopt), "/");
    // A PUT of data with no type set defaults to application/octet-stream, which is also what its
    // type line signs.
    EXPECT_EQ(put->requestHeaders().value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(copy->requestHeaders().value("x-amz-copy-source"), "photos/a%20b.txt");
}

// Runs each request through the local service in turn, so the object stored by the PUT is the one
// that the listing, the GET and the DELETE see.
TEST_F(RQS3RequestTest, ListsStoresReadsAndDeletesAgainstTheService) {
    auto service = RQS3ServiceRequest::serviceRequest();
    ASSERT_TRUE(runAsync(service));
    ASSERT_FALSE(service->error()) << service->error()->localizedDescription() << fake->lastStringToSign;
    ASSERT_EQ(service->buckets().size(), 2u);
    EXPECT_EQ(service->buckets()[0].name, "photos");
    EXPECT_EQ(service->buckets()[0].ownerName, "Robin");
    EXPECT_TRUE(service->buckets()[0].creationDate);
    // An unparseable creation date leaves the field empty instead of failing the whole listing.
    EXPECT_FALSE(service->buckets()[1].creationDate);  // not the reply format

    // The key holds a space, ?, # and &. It must be escaped in the path and come back intact from
    // the listing.
    auto put = RQS3ObjectRequest::PUTRequestForDataWithBucketKey(bytes("hello"), "photos", "albums/a b?#&.txt");
    ASSERT_TRUE(runAsync(put));
    ASSERT_FALSE(put->error());
    EXPECT_EQ(fake->objects["photos/albums/a b?#&.txt"], "hello");

    auto list = RQS3BucketRequest::requestWithBucket("photos");
    list->setPrefix("p");
    ASSERT_TRUE(runAsync(list));
    ASSERT_FALSE(list->error()) << list->error()->localizedDescription() << " " << list->responseStatusCode();
    ASSERT_EQ(list->objects().size(), 1u);
    EXPECT_EQ(list->objects()[0].key, "albums/a b?#&.txt");
    EXPECT_EQ(list->objects()[0].size, 5u);
    EXPECT_EQ(list->objects()[0].ownerID, "owner-1");
    EXPECT_EQ(list->objects()[0].bucket, "photos");
    EXPECT_EQ(list->commonPrefixes(), std::vector<std::string>{"albums/"});
    EXPECT_TRUE(list->isTruncated());

    // The listed object's own GET and DELETE requests address the same bucket and key that the PUT
    // stored.
    auto get = list->objects()[0].GETRequest();
    ASSERT_TRUE(runAsync(get));
    EXPECT_EQ(text(get->responseData()), "hello");
    auto remove = list->objects()[0].DELETERequest();
    ASSERT_TRUE(runAsync(remove));
    EXPECT_FALSE(remove->error());
    EXPECT_EQ(fake->objects.count("photos/albums/a b?#&.txt"), 0u);
}

// Caller-added x-amz-meta headers and an x-amz-date header must be in the signed string, or the
// server answers 403 and error is set.
TEST_F(RQS3RequestTest, MetadataAddedByTheCallerIsSignedAndAccepted) {
    auto put = RQS3ObjectRequest::PUTRequestForDataWithBucketKey(bytes("hello"), "photos", "meta.txt");
    put->addRequestHeaderValue("x-amz-meta-album", "Holidays");
    put->addRequestHeaderValue("X-Amz-Meta-Camera", "Pocket 2");
    ASSERT_TRUE(runAsync(put));
    ASSERT_FALSE(put->error()) << put->responseStatusCode() << " " << fake->lastStringToSign;
    EXPECT_EQ(fake->objects["photos/meta.txt"], "hello");

    auto dated = RQS3ObjectRequest::requestWithBucketKey("photos", "meta.txt");
    dated->addRequestHeaderValue("x-amz-date", "Tue, 27 Mar 2007 19:36:42 +0000");
    ASSERT_TRUE(runAsync(dated));
    ASSERT_FALSE(dated->error()) << dated->responseStatusCode() << " " << fake->lastStringToSign;
    EXPECT_EQ(text(dated->responseData()), "hello");
}

TEST_F(RQS3RequestTest, ASignedRequestDoesNotFollowARedirectAwayFromItsOrigin) {
    // The bucket's host answers with a redirect elsewhere: to plain http, or
    // to another host of the service. The signature (and a PUT's body) stay
    // with the origin; the redirect is the answer.
    std::atomic<int> status{302};
    std::string location;
    std::mutex locationMutex;
    loopback::LoopbackServer redirector(ca->server().certificateFile, ca->server().privateKeyFile);
    auto redirect = [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(locationMutex);
        response.status = status;
        response.set_header("Location", location);
    };
    redirector.server().Get(".*", redirect);
    redirector.server().Put(".*", redirect);
    redirector.start();
    // For the rest of this test, the bucket host resolves to the redirector instead of the
    // service.
    HostResolver::setOverride(std::string("photos.") + kHost, 443, redirector.port());
    std::atomic<int> plainArrivals{0};
    // A plain http server that counts any request following a redirect to it.
    loopback::LoopbackServer plain;
    auto record = [&](const httplib::Request&, httplib::Response& response) {
        ++plainArrivals;
        response.set_content("elsewhere", "text/plain");
    };
    plain.server().Get(".*", record);
    plain.server().Put(".*", record);
    plain.start();

    struct Case {
        const char* name;
        bool put;
        int status;
        std::string location;
    };
    const Case cases[] = {
        {"GET, 302 to http", false, 302, plain.url("/photos/x")},
        {"GET, 307 to http", false, 307, plain.url("/photos/x")},
        {"GET, 307 to another host", false, 307, std::string("https://") + kHost + "/photos/x"},
        {"PUT, 307 to http", true, 307, plain.url("/photos/x")},
    };
    // For every status and target, the request must stop at the redirect. No redirect is counted,
    // the redirect status is the result, and nothing reaches the plain server or the service.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status = c.status;
        {
            std::lock_guard lock(locationMutex);
            location = c.location;
        }
        // Taken before each case, so that an unchanged count shows the redirect to the service
        // host was not followed either.
        const int serviceBefore = fake->requests;
        std::shared_ptr<RQS3Request> request =
            c.put ? std::shared_ptr<RQS3Request>(
                        RQS3ObjectRequest::PUTRequestForDataWithBucketKey(bytes("the body"), "photos", "x"))
                  : std::shared_ptr<RQS3Request>(RQS3ObjectRequest::requestWithBucketKey("photos", "x"));
        ASSERT_TRUE(runAsync(request));
        EXPECT_EQ(request->redirectCount(), 0);
        EXPECT_EQ(request->responseStatusCode(), c.status);
        EXPECT_EQ(plainArrivals.load(), 0);
        EXPECT_EQ(fake->requests, serviceBefore);
    }
}

// A missing key gives the service error with the server's message, and a wrong secret gives 403. A
// cut-off listing gives the unreadable-reply error.
TEST_F(RQS3RequestTest, ErrorDocumentsMalformedRepliesAndOneRetryOnRequestTimeout) {
    auto missing = RQS3ObjectRequest::requestWithBucketKey("photos", "nothing");
    ASSERT_TRUE(runAsync(missing));
    ASSERT_TRUE(missing->error());
    EXPECT_TRUE(RQError::is(*missing->error(), RQS3Request::kServiceError));
    EXPECT_EQ(missing->error()->localizedDescription(), "The specified key does not exist.");

    auto wrongKey = RQS3ObjectRequest::requestWithBucketKey("photos", "x");
    wrongKey->setSecretAccessKey("not the secret");
    ASSERT_TRUE(runAsync(wrongKey));
    ASSERT_TRUE(wrongKey->error());
    EXPECT_EQ(wrongKey->responseStatusCode(), 403);

    auto broken = RQS3BucketRequest::requestWithBucket("photos");
    broken->setPrefix("broken");
    ASSERT_TRUE(runAsync(broken));
    ASSERT_TRUE(broken->error());
    EXPECT_TRUE(RQError::is(*broken->error(), RQS3Request::kReplyUnreadable));
    EXPECT_EQ(broken->error()->localizedDescription(), "Parsing the resposnse failed");

    fake->objects["photos/k"] = "v";
    // One RequestTimeout is retried, giving two requests on the server; two in a row exhaust the
    // single retry and fail with a service error.
    fake->timeoutsToSend = 1;
    const int before = fake->requests;
    auto retried = RQS3ObjectRequest::requestWithBucketKey("photos", "k");
    ASSERT_TRUE(runAsync(retried));
    EXPECT_FALSE(retried->error());
    EXPECT_EQ(text(retried->responseData()), "v");
    EXPECT_EQ(fake->requests - before, 2);

    fake->timeoutsToSend = 2;  // only one retry
    auto gaveUp = RQS3ObjectRequest::requestWithBucketKey("photos", "k");
    ASSERT_TRUE(runAsync(gaveUp));
    ASSERT_TRUE(gaveUp->error());
    EXPECT_TRUE(RQError::is(*gaveUp->error(), RQS3Request::kServiceError));
}

TEST_F(RQS3RequestTest, StoredXMLObjectsAreTheUsersDataNotServiceReplies) {
    // Each would pass for a service document: a message (failure, code 2),
    // a "RequestTimeout" (a second fetch), or malformed XML (code 1).
    const std::vector<std::string> bodies = {"<Message>see you at noon</Message>", "<Code>RequestTimeout</Code>",
                                             "a < b"};
    // Each body is stored with an XML type, so the reply looks like an XML document. The GET must
    // still succeed with the body as data and no retry.
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::string key = "notes/" + std::to_string(i) + ".xml";
        auto put = RQS3ObjectRequest::PUTRequestForDataWithBucketKey(bytes(bodies[i]), "photos", key);
        put->setMimeType("application/xml");
        ASSERT_TRUE(runAsync(put));
        ASSERT_FALSE(put->error()) << key;

        const int before = fake->requests;
        auto get = RQS3ObjectRequest::requestWithBucketKey("photos", key);
        ASSERT_TRUE(runAsync(get));
        EXPECT_FALSE(get->error()) << bodies[i] << ": " << get->error()->localizedDescription();
        EXPECT_EQ(get->responseHeaders()->value("Content-Type"), "application/xml");
        EXPECT_EQ(text(get->responseData()), bodies[i]);
        // Exactly one request reached the server, so a stored RequestTimeout body caused no second
        // fetch.
        EXPECT_EQ(fake->requests - before, 1) << bodies[i];
    }
}

TEST_F(RQS3RequestTest, BucketNamesThatWouldChangeTheHostAreRefusedBeforeSending) {
    // Where a spliced name would lead; kept on loopback should one get through.
    for (const std::string& host : {std::string("evil.test"), std::string("evil.test.") + kHost})
        HostResolver::setOverride(host, 443, fake->port());
    const int before = fake->requests;
    // The names contain a slash, @, ?, #, a space or CR LF, or are empty. Both the object request
    // and the bucket request must fail with kUnableToCreateRequest.
    for (const std::string bucket :
         {"evil.test/", "user@evil.test", "photos?x=1", "photos#", "a b", "", "ph\r\notos"}) {
        auto object = RQS3ObjectRequest::requestWithBucketKey(bucket, "k");
        auto listing = RQS3BucketRequest::requestWithBucket(bucket);
        for (const auto& request : {std::shared_ptr<RQS3Request>(object), std::shared_ptr<RQS3Request>(listing)}) {
            ASSERT_TRUE(runAsync(request)) << bucket;
            ASSERT_TRUE(request->error()) << bucket;
            EXPECT_TRUE(RQError::is(*request->error(), RQError::kUnableToCreateRequest)) << bucket;
        }
    }
    // The unchanged request count shows that none of these requests reached the server.
    EXPECT_EQ(fake->requests, before);
}

}  // namespace
