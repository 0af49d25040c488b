#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "net/request/RQError.h"
#include "net/request/RQHTTPRequest.h"
#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/cfnetwork/HostResolver.h"
#include "tests/net/request/RequestTestSupport.h"
#include "tests/support/TestCA.h"

namespace clipora::test {
namespace {

using platform::URL;

struct Seen {
    std::string method;
    std::string body;
    std::string authorization;
    std::string cookie;
    std::string userAgent;
    std::string contentLength;
    std::string credentialHeaders;  // the cloud-files service's, as "name=value;"
};

class RedirectTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        auto& a = origin_.server();
        // Origin A sets a cookie and sends the client on with the status
        // named in the path.
        a.Post(R"(/go/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_header("Set-Cookie", "a=1; Path=/");
            res.set_header("Location", other_.url("/target", "localhost"));
        });
        a.Post("/relative", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "landing?x=1");
        });
        a.Get("/landing", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("landed", "text/plain");
        });
        a.Get(R"(/chain/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int at = std::stoi(req.matches[1]);
            const int last = std::stoi(req.matches[2]);
            if (at == last) {
                res.set_content("end of chain", "text/plain");
                return;
            }
            res.status = 301;
            res.set_header("Location", "/chain/" + std::to_string(at + 1) + "/" + std::to_string(last));
        });
        a.Get("/notmodified", [](const httplib::Request&, httplib::Response& res) {
            res.status = 304;
            res.set_header("Location", "/landing");
        });
        // Origins a.test and b.test (both on loopback) answer with the Host
        // they heard; a.test sends the client on to either.
        a.Post(R"(/host-to-(a|b)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[2]);
            res.set_header("Location", req.matches[1] == "b" ? "http://b.test/host" : "/host");
        });
        auto echoHost = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Host"), "text/plain");
        };
        a.Get("/host", echoHost);
        a.Post("/host", echoHost);
        auto& b = other_.server();
        auto target = [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("at B", "text/plain");
        };
        b.Get("/target", target);
        b.Post("/target", target);
        b.Get("/host", echoHost);
        b.Post("/host", echoHost);
        origin_.start();
        other_.start();
    }

    void record(const httplib::Request& req) {
        std::string credentials;
        for (const char* name : {"X-Auth-User", "X-Auth-Key", "X-Auth-Token"})
            if (req.has_header(name)) credentials += std::string(name) + "=" + req.get_header_value(name) + ";";
        std::lock_guard lock(mutex_);
        seen_ = Seen{req.method,
                     req.body,
                     req.get_header_value("Authorization"),
                     req.get_header_value("Cookie"),
                     req.get_header_value("User-Agent"),
                     req.get_header_value("Content-Length"),
                     credentials};
        ++arrivals_;
    }
    Seen seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    std::shared_ptr<RQHTTPRequest> post(const std::string& url) {
        auto request = get(url);
        request->appendPostData(bytes("payload"));
        request->setUserAgent(std::string("Agent/1"));
        request->addRequestHeaderValue("Accept", "text/plain");
        request->addRequestHeaderValue("X-Custom", "kept?");
        request->addRequestHeaderValue("Authorization", "Basic c2VjcmV0OnNlY3JldA==");
        // A cloud-files sign-in's and storage request's credentials.
        request->addRequestHeaderValue("X-Auth-User", "robin");
        request->addRequestHeaderValue("X-Auth-Key", "key-1");
        request->addRequestHeaderValue("X-Auth-Token", "token-1");
        return request;
    }

    LoopbackServer origin_;
    LoopbackServer other_;
    std::mutex mutex_;
    Seen seen_;
    int arrivals_ = 0;
};

TEST_F(RedirectTest, MethodAndBodyByStatus) {
    // The new host has a cookie of its own in the jar.
    auto jar = platform::HTTPCookieStorage::sharedHTTPCookieStorage();
    jar->setCookie(platform::HTTPCookie::cookieWithProperties(
        {{"Name", "b"}, {"Value", "2"}, {"Domain", "localhost"}, {"Path", "/"}}));
    struct Case {
        int status;
        bool rfc2616;
        const char* method;
        const char* body;
    };
    for (const Case& c : {Case{301, false, "GET", ""}, Case{302, false, "GET", ""}, Case{303, true, "GET", ""},
                          Case{307, false, "POST", "payload"}, Case{308, false, "POST", "payload"},
                          Case{301, true, "POST", "payload"}}) {
        SCOPED_TRACE(c.status);
        auto request = post(origin_.url("/go/" + std::to_string(c.status)));
        request->setShouldUseRFC2616RedirectBehaviour(c.rfc2616);
        ASSERT_TRUE(runAsync(request));
        ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
        EXPECT_EQ(text(request->responseData()), "at B");
        EXPECT_EQ(request->redirectCount(), 1);
        EXPECT_EQ(request->url()->host(), "localhost");
        const Seen s = seen();
        EXPECT_EQ(s.method, c.method);
        EXPECT_EQ(s.body, c.body);
        EXPECT_EQ(s.userAgent, "Agent/1");
        // Whatever was kept, nothing of origin A reaches B: not its
        // credentials, not its cookie; B's own cookie goes along.
        EXPECT_EQ(s.authorization, "");
        EXPECT_EQ(s.credentialHeaders, "");
        EXPECT_EQ(s.cookie, "b=2");
    }
}

// "Host" names the target's authority: a caller's Host for a.test stays
// behind when a redirect leads to b.test, which then hears its own name,
// whether the fields were kept (307) or rebuilt (302); on the same origin
// the caller's field stands.
TEST_F(RedirectTest, ACallersHostStaysWithItsOrigin) {
    platform::HostResolver::setOverride("a.test", origin_.port());
    platform::HostResolver::setOverride("b.test", other_.port());
    for (int status : {302, 307}) {
        for (bool otherOrigin : {true, false}) {
            SCOPED_TRACE(std::to_string(status) + (otherOrigin ? " to b.test" : " to a.test"));
            auto request =
                post(std::string("http://a.test/host-to-") + (otherOrigin ? "b/" : "a/") + std::to_string(status));
            request->addRequestHeaderValue("Host", "a.test");
            request->setShouldUseRFC2616RedirectBehaviour(true);
            ASSERT_TRUE(runAsync(request));
            ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
            EXPECT_EQ(request->redirectCount(), 1);
            EXPECT_EQ(text(request->responseData()), otherOrigin ? "b.test" : "a.test");
        }
    }
    platform::HostResolver::removeAllOverrides();
}

TEST_F(RedirectTest, RelativeLocationAfterPostKeepsOnlyAgentAndAccept) {
    auto request = post(origin_.url("/relative"));
    ASSERT_TRUE(runAsync(request));
    EXPECT_EQ(text(request->responseData()), "landed");
    EXPECT_EQ(request->url()->absoluteString(), origin_.url("/landing?x=1"));
    const Seen s = seen();
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.contentLength, "");
    auto headers = request->requestHeaders();
    EXPECT_FALSE(headers.contains("X-Custom"));
    EXPECT_EQ(headers.value("Accept"), "text/plain");
    // Same origin: credentials the caller set on purpose stay out too once
    // the headers are rebuilt, but the agent is there.
    EXPECT_EQ(s.userAgent, "Agent/1");
}

TEST_F(RedirectTest, FiveRedirectsAreFollowedTheSixthFails) {
    auto five = get(origin_.url("/chain/0/5"));
    ASSERT_TRUE(runAsync(five));
    EXPECT_FALSE(five->error());
    EXPECT_EQ(text(five->responseData()), "end of chain");
    EXPECT_EQ(five->redirectCount(), 5);
    EXPECT_EQ(five->originalURL()->absoluteString(), origin_.url("/chain/0/5"));

    auto six = get(origin_.url("/chain/0/6"));
    ASSERT_TRUE(runAsync(six));
    ASSERT_TRUE(six->error());
    EXPECT_TRUE(RQError::is(*six->error(), RQError::kTooManyRedirects));
    EXPECT_EQ(six->error()->localizedDescription(), "The request failed because it redirected too many times");

    // A 304 with a Location is not followed; neither is anything with
    // redirects off.
    auto notModified = get(origin_.url("/notmodified"));
    ASSERT_TRUE(runAsync(notModified));
    EXPECT_EQ(notModified->responseStatusCode(), 304);
    auto off = get(origin_.url("/chain/3/5"));
    off->setShouldRedirect(false);
    ASSERT_TRUE(runAsync(off));
    EXPECT_EQ(off->responseStatusCode(), 301);
}

TEST_F(RedirectTest, DelegateDecidesOnTheRedirect) {
    auto request = get(origin_.url("/chain/4/9"));
    auto delegate = std::make_shared<RequestRecorder>();
    delegate->onRedirect = [this](RQHTTPRequest& r, const URL&) {
        r.redirectToURL(*URL::fromString(origin_.url("/landing")));
    };
    request->setDelegate(delegate);
    ASSERT_TRUE(runAsync(request));
    EXPECT_TRUE(delegate->saw("delegate:willRedirect=" + origin_.url("/chain/5/9")));
    EXPECT_TRUE(delegate->saw("delegate:redirected"));
    EXPECT_EQ(text(request->responseData()), "landed");
}

TEST_F(RedirectTest, FromHTTPSToPlainHTTPOnlyWithoutBodyOrCredentials) {
    TestCA ca(home() / "tls");
    ca.trust();
    LoopbackServer secure(ca.server().certificateFile, ca.server().privateKeyFile);
    auto toPlain = [this](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.get_param_value("status"));
        res.set_header("Location", other_.url("/target"));
    };
    secure.server().Get("/down", toPlain);
    secure.server().Post("/down", toPlain);
    secure.start();
    struct Case {
        const char* name;
        const char* method;
        int status;
        const char* header;  // a credential the request carries, if any
        bool followed;
    };
    const Case cases[] = {
        {"POST body, 307", "POST", 307, nullptr, false},
        {"POST body, 301 with RFC 2616 rules", "POST", 301, nullptr, false},
        {"Authorization", "GET", 302, "Authorization", false},
        {"cloud-files token", "GET", 307, "X-Auth-Token", false},
        {"cloud-files sign-in", "GET", 302, "X-Auth-Key", false},
        {"POST that becomes a GET", "POST", 303, nullptr, true},
        {"nothing to protect", "GET", 302, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = [this] {
            std::lock_guard lock(mutex_);
            return arrivals_;
        }();
        auto request = get(secure.url("/down?status=" + std::to_string(c.status)));
        request->setRequestMethod(c.method);
        if (std::string(c.method) == "POST") request->appendPostData(bytes("access_token=secret"));
        request->setShouldUseRFC2616RedirectBehaviour(true);
        if (c.header) request->addRequestHeaderValue(c.header, "secret");
        ASSERT_TRUE(runAsync(request));
        const int after = [this] {
            std::lock_guard lock(mutex_);
            return arrivals_;
        }();
        if (c.followed) {
            ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
            EXPECT_EQ(text(request->responseData()), "at B");
            EXPECT_EQ(seen().body, "");
            continue;
        }
        EXPECT_EQ(after, before) << "nothing reaches the plain-http server";
        ASSERT_TRUE(request->error());
        EXPECT_TRUE(RQError::is(*request->error(), RQError::kInternalError));
        EXPECT_NE(request->error()->localizedDescription().find("plain http"), std::string::npos);
    }
}

}  // namespace
}  // namespace clipora::test
