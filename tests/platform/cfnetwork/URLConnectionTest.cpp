#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/HostResolver.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/cfnetwork/TLSIdentity.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/cfnetwork/URLCredentialStorage.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/system/NetworkReachability.h"
#include "tests/support/DroppingServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NTLMServer.h"
#include "tests/support/ProxyScript.h"
#include "tests/support/RawServer.h"
#include "tests/support/TLSPeer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestProxy.h"

namespace clipora::platform {
namespace {

using test::LoopbackServer;
using test::RawServer;

std::string text(const Data& data) { return std::string(data.begin(), data.end()); }

URL url(const std::string& text) { return *URL::fromString(text); }

// Records every callback in order and answers as the test says.
class Recorder : public URLConnectionDelegate {
public:
    std::function<std::shared_ptr<URLRequest>(const std::shared_ptr<URLRequest>&,
                                              const std::shared_ptr<HTTPURLResponse>&)>
        onRedirect;
    std::function<void(const std::shared_ptr<URLAuthenticationChallenge>&)> onChallenge;
    // The credential named for a space before a request goes out (none
    // set: the default answer).
    std::function<std::optional<URLCredential>(const URLProtectionSpace&)> onCredential;
    std::function<void()> onData;
    bool refuseCaching = false;

    std::vector<std::string> events;
    std::vector<std::shared_ptr<URLAuthenticationChallenge>> challenges;
    std::shared_ptr<HTTPURLResponse> response;
    Data body;
    std::optional<Error> error;
    std::int64_t lastWritten = 0;
    std::int64_t expectedToWrite = 0;
    bool done = false;

    std::shared_ptr<URLRequest> connectionWillSendRequestRedirectResponse(
        const std::shared_ptr<URLConnection>&, const std::shared_ptr<URLRequest>& request,
        const std::shared_ptr<HTTPURLResponse>& redirectResponse) override {
        events.push_back("willSend " + request->url().path() +
                         (redirectResponse ? " after " + std::to_string(redirectResponse->statusCode()) : ""));
        if (onRedirect && redirectResponse) return onRedirect(request, redirectResponse);
        return request;
    }
    void connectionWillSendRequestForAuthenticationChallenge(
        const std::shared_ptr<URLConnection>& connection,
        const std::shared_ptr<URLAuthenticationChallenge>& challenge) override {
        events.push_back("challenge " + challenge->protectionSpace().authenticationMethod());
        challenges.push_back(challenge);
        if (onChallenge)
            onChallenge(challenge);
        else
            URLConnectionDelegate::connectionWillSendRequestForAuthenticationChallenge(connection, challenge);
    }
    std::optional<URLCredential> connectionCredentialForProtectionSpace(
        const std::shared_ptr<URLConnection>& connection, const URLProtectionSpace& space,
        const std::optional<URLCredential>& proposed) override {
        if (onCredential) return onCredential(space);
        return URLConnectionDelegate::connectionCredentialForProtectionSpace(connection, space, proposed);
    }
    void connectionDidSendBodyDataTotalBytesWrittenTotalBytesExpectedToWrite(const std::shared_ptr<URLConnection>&,
                                                                             std::int64_t, std::int64_t total,
                                                                             std::int64_t expected) override {
        if (events.empty() || events.back() != "sent") events.push_back("sent");
        lastWritten = total;
        expectedToWrite = expected;
    }
    void connectionDidReceiveResponse(const std::shared_ptr<URLConnection>&,
                                      const std::shared_ptr<HTTPURLResponse>& r) override {
        events.push_back("response " + std::to_string(r->statusCode()));
        response = r;
        body.clear();
    }
    void connectionDidReceiveData(const std::shared_ptr<URLConnection>&, const Data& data) override {
        if (events.empty() || events.back() != "data") events.push_back("data");
        body.insert(body.end(), data.begin(), data.end());
        if (onData) onData();
    }
    std::shared_ptr<CachedURLResponse> connectionWillCacheResponse(
        const std::shared_ptr<URLConnection>&, const std::shared_ptr<CachedURLResponse>& cached) override {
        events.push_back("willCache");
        return refuseCaching ? nullptr : cached;
    }
    void connectionDidFinishLoading(const std::shared_ptr<URLConnection>&) override {
        events.push_back("finish");
        done = true;
    }
    void connectionDidFailWithError(const std::shared_ptr<URLConnection>&, const Error& e) override {
        events.push_back("fail " + std::to_string(e.code()));
        error = e;
        done = true;
    }
};

Data gzip(const std::string& input, bool gzipWrapper) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, gzipWrapper ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY);
    Data out(deflateBound(&stream, input.size()) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

class URLConnectionTest : public test::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        server_.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello world", "text/plain; charset=UTF-8");
        });
        // Paths that answer with a redirect.
        struct Redirect {
            const char* path;
            int status;
            const char* location;
            bool post;
        };
        for (const Redirect& redirect :
             {Redirect{"/redirect", 302, "/hello", false}, Redirect{"/loop", 301, "/loop", false},
              Redirect{"/to-b", 302, "http://b.test/echo-auth", false}, Redirect{"/to-a", 302, "/echo-auth", false},
              Redirect{"/see-other", 302, "/method", true}, Redirect{"/temporary", 307, "/method", true}}) {
            auto answer = [redirect](const httplib::Request&, httplib::Response& res) {
                res.status = redirect.status;
                res.set_header("Location", redirect.location);
            };
            if (redirect.post) {
                server_.server().Post(redirect.path, answer);
            } else {
                server_.server().Get(redirect.path, answer);
            }
        }
        // A redirect with the status the path names.
        for (const auto& [target, location] :
             {std::pair{"b", "http://b.test/echo-host"}, std::pair{"a", "/echo-host"}}) {
            server_.server().Get(std::string("/host-to-") + target + R"(/(\d+))",
                                 [to = location](const httplib::Request& req, httplib::Response& res) {
                                     res.status = std::stoi(req.matches[1]);
                                     res.set_header("Location", to);
                                 });
        }
        // Paths that answer with the value of one request field.
        for (const auto& [path, field] : {std::pair{"/echo-host", "Host"}, std::pair{"/echo-auth", "Authorization"},
                                          std::pair{"/echo-cookie", "Cookie"}}) {
            server_.server().Get(path, [name = field](const httplib::Request& req, httplib::Response& res) {
                res.set_content(req.get_header_value(name), "text/plain");
            });
        }
        auto echoMethod = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.body, "text/plain");
        };
        server_.server().Get("/method", echoMethod);
        server_.server().Post("/method", echoMethod);
        server_.server().Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "sid=42; Path=/");
            res.set_content("ok", "text/plain");
        });
        server_.server().Get("/gzip", [this](const httplib::Request& req, httplib::Response& res) {
            acceptEncoding_ = req.get_header_value("Accept-Encoding");
            Data coded = gzip(largeText(), req.has_param("zlib") ? false : true);
            res.set_header("Content-Encoding", req.has_param("zlib") ? "deflate" : "gzip");
            // Not a text type, so that the server does not compress it again.
            res.set_content(std::string(coded.begin(), coded.end()), "application/octet-stream");
        });
        server_.server().Get("/basic", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") == "Basic " + Base64::encode("ann:secret")) {
                res.set_content("welcome", "text/plain");
                return;
            }
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
            res.set_content("denied", "text/plain");
        });
        server_.server().Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.body.size()), "text/plain");
        });
        server_.start();
        HostResolver::setOverride("a.test", server_.port());
        HostResolver::setOverride("b.test", server_.port());
    }
    void TearDown() override {
        // Idle keep-alive connections would hold the server's stop.
        HTTPClientCore::shared()->closeIdleConnections();
        HostResolver::removeAllOverrides();
        NetworkReachability::clearFlagsOverrides();
        PlatformTest::TearDown();
    }

    static const std::string& largeText() {
        static const std::string text = [] {
            std::string t;
            for (int i = 0; t.size() < 300000; ++i) t += "line " + std::to_string(i) + " of a compressible body\n";
            return t;
        }();
        return text;
    }

    std::shared_ptr<Recorder> load(const URLRequest& request, std::shared_ptr<Recorder> recorder = nullptr) {
        if (!recorder) recorder = std::make_shared<Recorder>();
        URLConnection::connectionWithRequestDelegate(request, recorder);
        // Generous: an 8 MiB body sent twice over TLS on a loaded machine.
        EXPECT_TRUE(pumpUntil([&] { return recorder->done; }, 60)) << request.url().absoluteString();
        return recorder;
    }
    std::shared_ptr<Recorder> load(const std::string& address, std::shared_ptr<Recorder> recorder = nullptr) {
        return load(URLRequest(url(address)), std::move(recorder));
    }

    LoopbackServer server_;
    std::string acceptEncoding_;
};

TEST_F(URLConnectionTest, DeliversCallbacksInOrder) {
    // The caller's own "Accept-Encoding" stands (the server would compress
    // text otherwise).
    URLRequest request(url(server_.url("/hello")));
    request.setValueForHTTPHeaderField(std::string("identity"), "Accept-Encoding");
    auto r = load(request);
    EXPECT_EQ(r->events, (std::vector<std::string>{"willSend /hello", "response 200", "data", "willCache", "finish"}));
    EXPECT_EQ(text(r->body), "hello world");
    EXPECT_EQ(r->response->MIMEType(), "text/plain");
    EXPECT_EQ(r->response->textEncodingName(), "utf-8");
    EXPECT_EQ(r->response->expectedContentLength(), 11);
    EXPECT_EQ(r->response->valueForHTTPHeaderField("content-TYPE"), "text/plain; charset=UTF-8");
    EXPECT_EQ(r->response->suggestedFilename(), "hello");
}

TEST_F(URLConnectionTest, FollowsRedirectsThroughTheDelegate) {
    auto followed = load(server_.url("/redirect"));
    EXPECT_EQ(followed->events, (std::vector<std::string>{"willSend /redirect", "willSend /hello after 302",
                                                          "response 200", "data", "willCache", "finish"}));
    EXPECT_EQ(followed->response->url().path(), "/hello");

    // Declined: the redirect itself is the final response.
    auto declined = std::make_shared<Recorder>();
    declined->onRedirect = [](const auto&, const auto&) { return nullptr; };
    load(server_.url("/redirect"), declined);
    EXPECT_EQ(declined->events,
              (std::vector<std::string>{"willSend /redirect", "willSend /hello after 302", "response 302", "finish"}));

    // Replaced: the delegate's request is the one loaded.
    auto replaced = std::make_shared<Recorder>();
    replaced->onRedirect = [this](const auto&, const auto&) {
        auto request = std::make_shared<URLRequest>(url(server_.url("/method")));
        return request;
    };
    load(server_.url("/redirect"), replaced);
    EXPECT_EQ(text(replaced->body), "GET ");

    // Without end.
    auto looping = load(server_.url("/loop"));
    ASSERT_TRUE(looping->error);
    EXPECT_EQ(looping->error->code(), Error::kURLErrorHTTPTooManyRedirects);
}

TEST_F(URLConnectionTest, RedirectsChangeTheMethodOnlyWhereHTTPSaysSo) {
    URLRequest post(url(server_.url("/see-other")));
    post.setHTTPMethod("POST");
    post.setHTTPBody(Text::toData("payload"));
    EXPECT_EQ(text(load(post)->body), "GET ");

    post.setURL(url(server_.url("/temporary")));
    EXPECT_EQ(text(load(post)->body), "POST payload");
}

TEST_F(URLConnectionTest, CredentialsDoNotFollowARedirectToAnotherHost) {
    // The delegate hands back its own request with only the URL replaced,
    // "Authorization" included.
    URLRequest request(url("http://a.test/to-b"));
    request.setValueForHTTPHeaderField(std::string("Bearer token"), "Authorization");
    auto recorder = std::make_shared<Recorder>();
    recorder->onRedirect = [&](const std::shared_ptr<URLRequest>& proposed, const auto&) {
        auto copy = request.copy();
        copy->setURL(proposed->url());
        return copy;
    };
    load(request, recorder);
    EXPECT_EQ(text(recorder->body), "");

    // The same host keeps it.
    request.setURL(url("http://a.test/to-a"));
    auto sameHost = std::make_shared<Recorder>();
    sameHost->onRedirect = recorder->onRedirect;
    EXPECT_EQ(text(load(request, sameHost)->body), "Bearer token");
}

// "Host" names the target's authority: a caller's Host for a.test stays
// behind when a redirect leads to b.test, which then hears its own name; on
// the same origin the caller's field stands.
TEST_F(URLConnectionTest, ACallersHostStaysWithItsOrigin) {
    for (int status : {302, 307}) {
        for (bool otherOrigin : {true, false}) {
            SCOPED_TRACE(std::to_string(status) + (otherOrigin ? " to b.test" : " to a.test"));
            URLRequest request(
                url(std::string("http://a.test/host-to-") + (otherOrigin ? "b/" : "a/") + std::to_string(status)));
            request.setValueForHTTPHeaderField(std::string("a.test"), "Host");
            auto recorder = load(request);
            ASSERT_FALSE(recorder->error);
            EXPECT_EQ(text(recorder->body), otherOrigin ? "b.test" : "a.test");
        }
    }
}

TEST_F(URLConnectionTest, CookiesGoBackToTheirHostOnly) {
    load("http://a.test/set-cookie");
    EXPECT_EQ(text(load("http://a.test/echo-cookie")->body), "sid=42");
    EXPECT_EQ(text(load("http://b.test/echo-cookie")->body), "");
    EXPECT_EQ(HTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForDomain("a.test").size(), 1u);

    URLRequest withoutCookies(url("http://a.test/echo-cookie"));
    withoutCookies.setHTTPShouldHandleCookies(false);
    EXPECT_EQ(text(load(withoutCookies)->body), "");
}

TEST_F(URLConnectionTest, InflatesCompressedBodies) {
    for (const char* path : {"/gzip", "/gzip?zlib=1"}) {
        auto r = load(server_.url(path));
        EXPECT_EQ(acceptEncoding_, "gzip, deflate");
        ASSERT_FALSE(r->error) << path;
        EXPECT_EQ(r->body.size(), largeText().size()) << path;
        EXPECT_TRUE(text(r->body) == largeText()) << path;
        EXPECT_EQ(r->response->expectedContentLength(), -1);  // the decoded size was never announced
    }

    // A body that is not what its coding says fails.
    RawServer broken([](RawServer::Connection& c) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\nnot gzip!!");
    });
    auto r = load(broken.url("/"));
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code(), URLConnection::kURLErrorCannotDecodeRawData);
}

TEST_F(URLConnectionTest, ADelegateRunningTheLoopInsideItsCallHearsNothingUntilItReturns) {
    // The delegate runs the run loop inside its call while the rest of the
    // body arrives: nothing more is delivered in it (no piece, no end), the
    // piece it holds stays as delivered, and after it returns the rest
    // follows whole and in order, for a plain and a compressed body.
    const std::string first(200000, 'a');
    const std::string second(150000, 'b');
    for (bool compressed : {false, true}) {
        std::atomic<bool> sendSecond{false};
        Data firstBytes(first.begin(), first.end());
        Data secondBytes(second.begin(), second.end());
        if (compressed) {
            // Two halves of one gzip stream, each its own read.
            const Data whole = gzip(first + second, true);
            firstBytes.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
            secondBytes.assign(whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2), whole.end());
        }
        const std::size_t length = firstBytes.size() + secondBytes.size();
        RawServer server([&](RawServer::Connection& c) {
            c.readRequest();
            c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                   (compressed ? "\r\nContent-Encoding: gzip" : "") + "\r\nConnection: close\r\n\r\n");
            c.send(std::string_view(reinterpret_cast<const char*>(firstBytes.data()), firstBytes.size()));
            // The rest only once the delegate holds a piece.
            while (!sendSecond.load()) std::this_thread::yield();
            c.send(std::string_view(reinterpret_cast<const char*>(secondBytes.data()), secondBytes.size()));
        });
        struct Holder : Recorder {
            std::function<void(const Data&)> onPiece;
            void connectionDidReceiveData(const std::shared_ptr<URLConnection>& c, const Data& data) override {
                Recorder::connectionDidReceiveData(c, data);
                if (onPiece) onPiece(data);
            }
        };
        auto recorder = std::make_shared<Holder>();
        int depth = 0;
        bool nested = false;
        bool intact = true;
        recorder->onPiece = [&](const Data& piece) {
            if (depth > 0) {
                nested = true;
                return;
            }
            ++depth;
            const Data held = piece;
            sendSecond.store(true);
            // Long enough for the rest to arrive and be offered.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            pumpUntil([&] { return nested || recorder->done || std::chrono::steady_clock::now() > until; }, 10);
            intact = intact && piece == held;
            --depth;
        };
        load(server.url("/pieces"), recorder);
        ASSERT_FALSE(recorder->error) << compressed;
        EXPECT_FALSE(nested) << compressed;
        EXPECT_TRUE(intact) << compressed;
        EXPECT_EQ(recorder->events.back(), "finish") << compressed;
        EXPECT_TRUE(text(recorder->body) == first + second) << compressed;
    }
}

TEST_F(URLConnectionTest, TimesOutOnlyWhenNothingMoves) {
    RawServer silent([](RawServer::Connection& c) {
        c.readRequest();
        c.waitForPeerClose(5);
    });
    URLRequest request(url(silent.url("/")), URLRequest::CachePolicy::ReloadIgnoringLocalCacheData, 0.3);
    auto r = load(request);
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->domain(), Error::kURLErrorDomain);
    EXPECT_EQ(r->error->code(), Error::kURLErrorTimedOut);
    EXPECT_EQ(r->error->userInfo().at(std::string(Error::kURLKey)), Value(silent.url("/")));

    // A transfer that keeps trickling outlives its time-out.
    RawServer trickle([](RawServer::Connection& c) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c.send("x");
        }
    });
    request.setURL(url(trickle.url("/")));
    request.setTimeoutInterval(0.5);
    auto slow = load(request);
    EXPECT_FALSE(slow->error);
    EXPECT_EQ(text(slow->body), "xxxxxxxx");
}

TEST_F(URLConnectionTest, CancelEndsAllCallbacks) {
    std::atomic<bool> released{false};
    RawServer server([&](RawServer::Connection& c) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc");
        while (!released) std::this_thread::yield();
        c.send("def");
    });
    auto recorder = std::make_shared<Recorder>();
    std::weak_ptr<URLConnection> weak;
    recorder->onData = [&] {
        if (auto connection = weak.lock()) connection->cancel();
    };
    auto connection = URLConnection::connectionWithRequestDelegate(URLRequest(url(server.url("/"))), recorder);
    weak = connection;
    ASSERT_TRUE(pumpUntil([&] { return !recorder->body.empty(); }));
    released = true;
    ASSERT_TRUE(server.waitForFinished(1));
    pumpPending();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"willSend /", "response 200", "data"}));
    EXPECT_EQ(recorder.use_count(), 1);  // the connection let its delegate go

    // Cancelled before it ran: not a word.
    auto silent = std::make_shared<Recorder>();
    URLConnection::connectionWithRequestDelegate(URLRequest(url(server_.url("/hello"))), silent)->cancel();
    pumpPending();
    EXPECT_TRUE(silent->events.empty());
}

// A delegate that holds its connection, as request objects do.
struct HoldingRecorder : Recorder {
    std::shared_ptr<URLConnection> connection;
};

TEST_F(URLConnectionTest, ALoadWhoseRunLoopDropsItEndsAndLetsGo) {
    const URLRequest request(url(server_.url("/hello")));
    // The main loop cleared (as between tests) before the load could run.
    auto cleared = std::make_shared<HoldingRecorder>();
    cleared->connection = URLConnection::connectionWithRequestDelegate(request, cleared);
    RunLoop::main()->removeAll();
    std::weak_ptr<HoldingRecorder> clearedWeak = cleared;
    cleared.reset();
    EXPECT_TRUE(clearedWeak.expired());  // no cycle left behind

    // Started on a thread that ends without turning its loop.
    auto orphaned = std::make_shared<HoldingRecorder>();
    std::thread([&] { orphaned->connection = URLConnection::connectionWithRequestDelegate(request, orphaned); }).join();
    EXPECT_TRUE(orphaned->events.empty());
    std::weak_ptr<HoldingRecorder> orphanedWeak = orphaned;
    orphaned.reset();
    EXPECT_TRUE(orphanedWeak.expired());
}

TEST_F(URLConnectionTest, ReportsFailuresInTheURLLoadingDomain) {
    auto unsupported = load("ftp://example.com/file");
    EXPECT_EQ(unsupported->error->code(), Error::kURLErrorUnsupportedURL);
    auto hostless = load("http:///path");
    ASSERT_TRUE(hostless->error);
    EXPECT_EQ(hostless->error->code(), Error::kURLErrorBadURL);

    std::uint16_t closedPort;
    {
        RawServer gone([](RawServer::Connection&) {});
        closedPort = gone.port();
    }
    auto refused = load("http://127.0.0.1:" + std::to_string(closedPort) + "/");
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code(), Error::kURLErrorCannotConnectToHost);
    ASSERT_TRUE(refused->error->underlyingError());
    EXPECT_EQ(refused->error->underlyingError()->domain(), HTTPStreamError::kPOSIXDomain);

    RawServer truncating([](RawServer::Connection& c) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
    });
    auto truncated = load(truncating.url("/"));
    ASSERT_TRUE(truncated->error);
    EXPECT_EQ(truncated->error->code(), Error::kURLErrorNetworkConnectionLost);

    // Offline (no route to the internet): at once, without touching the network.
    NetworkReachability::setFlagsOverride(0u);
    auto offline = load("http://offline.example/");
    ASSERT_TRUE(offline->error);
    EXPECT_EQ(offline->error->code(), Error::kURLErrorNotConnectedToInternet);
    // Hosts served on this machine still load.
    EXPECT_FALSE(load("http://a.test/hello")->error);

    struct Mapping {
        Error in;
        std::int64_t out;
    };
    for (const Mapping& m : {Mapping{HTTPStreamError::network(HTTPStreamError::kHostNotFound, "x"), -1003},
                             Mapping{HTTPStreamError::posix(HTTPStreamError::kTimedOut, "x"), -1001},
                             Mapping{HTTPStreamError::posix(HTTPStreamError::kConnectionReset, "x"), -1005},
                             Mapping{HTTPStreamError::network(HTTPStreamError::kConnectionLost, "x"), -1005},
                             Mapping{HTTPStreamError::posix(HTTPStreamError::kNetworkUnreachable, "x"), -1009},
                             Mapping{HTTPStreamError::tls(HTTPStreamError::kTLSChainNotTrusted, "x"), -1202},
                             Mapping{HTTPStreamError::tls(HTTPStreamError::kTLSCertificateExpired, "x"), -1201},
                             Mapping{HTTPStreamError::tls(HTTPStreamError::kTLSProtocol, "x"), -1200}}) {
        EXPECT_EQ(URLConnection::urlErrorFromStreamError(m.in, std::nullopt).code(), m.out) << m.in.description();
    }
}

// A host that decodes to bytes no host name may hold is a bad URL before
// anything is sent, from the caller or from a redirect: the proxy never
// sees a request line or Host with a CR LF (or a NUL, a space) in it, also
// when the bytes before a NUL are an address literal of their own.
TEST_F(URLConnectionTest, AHostNoNameMayBeIsABadURLBeforeAnythingIsSent) {
    for (const char* host :
         {"victim.test%0D%0AX-Injected%3A%20yes", "victim.test%00.example.test", "victim%20test", "victim.test%0A",
          // An IPv6 literal that a NUL ends before the rest of the host.
          "%3A%3A1%00%0D%0AX-Injected%3A%20yes", "%3A%3A1%00%0D%0AX-Injected%3A%20yes:8080", "%3A%3A1%00"}) {
        const std::string target = std::string("http://") + host + "/page";
        for (bool fromLocation : {false, true}) {
            SCOPED_TRACE(target + (fromLocation ? " from a Location" : " from the caller"));
            RawServer proxy([target](RawServer::Connection& c) {
                while (!c.readRequest().empty())
                    c.send("HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
            });
            auto settings = std::make_shared<ProxySettings>();
            settings->httpProxy = ProxyEntry{ProxyEntry::Type::HTTP, "127.0.0.1", proxy.port(), {}};
            ProxySettings::setSystemProxySettings(settings);
            auto recorder = load(fromLocation ? "http://start.example.test/" : target);
            ProxySettings::setSystemProxySettings(nullptr);
            HTTPClientCore::shared()->closeIdleConnections();
            ASSERT_TRUE(recorder->error);
            EXPECT_EQ(recorder->error->code(), Error::kURLErrorBadURL);
            const auto heads = proxy.requests();
            EXPECT_EQ(heads.size(), fromLocation ? 1u : 0u);
            for (const auto& head : heads) EXPECT_EQ(head.find("X-Injected"), std::string::npos);
        }
    }
}

TEST_F(URLConnectionTest, AnswersPasswordChallenges) {
    auto recorder = std::make_shared<Recorder>();
    recorder->onChallenge = [](const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
        challenge->sender()->useCredentialForAuthenticationChallenge(
            URLCredential("ann", "secret", URLCredential::Persistence::ForSession), challenge);
    };
    load("http://a.test/basic", recorder);
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"willSend /basic", "challenge NSURLAuthenticationMethodHTTPBasic",
                                        "response 200", "data", "willCache", "finish"}));
    EXPECT_EQ(text(recorder->body), "welcome");
    const auto& space = recorder->challenges[0]->protectionSpace();
    EXPECT_EQ(space.host(), "a.test");
    EXPECT_EQ(space.realm(), "test");
    EXPECT_EQ(recorder->challenges[0]->failureResponse()->statusCode(), 401);
    // The credential that worked is kept for the session and proposed next time.
    ASSERT_TRUE(URLCredentialStorage::sharedCredentialStorage()->defaultCredentialForProtectionSpace(space));
    auto again = load("http://a.test/basic");
    EXPECT_EQ(text(again->body), "welcome");
    EXPECT_EQ(again->challenges[0]->proposedCredential()->user(), "ann");

    // Wrong password, then giving up: the 401 and its body are the answer.
    auto wrong = std::make_shared<Recorder>();
    wrong->onChallenge = [](const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
        if (challenge->previousFailureCount() == 0)
            challenge->sender()->useCredentialForAuthenticationChallenge(
                URLCredential("ann", "nope", URLCredential::Persistence::None), challenge);
        else
            challenge->sender()->continueWithoutCredentialForAuthenticationChallenge(challenge);
    };
    load("http://b.test/basic", wrong);
    ASSERT_EQ(wrong->challenges.size(), 2u);
    EXPECT_EQ(wrong->challenges[1]->previousFailureCount(), 1);
    EXPECT_EQ(wrong->response->statusCode(), 401);
    EXPECT_EQ(text(wrong->body), "denied");

    // Cancelled.
    auto cancelling = std::make_shared<Recorder>();
    cancelling->onChallenge = [](const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
        challenge->sender()->cancelAuthenticationChallenge(challenge);
    };
    load("http://b.test/basic", cancelling);
    ASSERT_TRUE(cancelling->error);
    EXPECT_EQ(cancelling->error->code(), Error::kURLErrorUserCancelledAuthentication);

    // Default handling uses the user and password written in the URL.
    EXPECT_EQ(text(load("http://ann:secret@b.test/basic")->body), "welcome");
}

TEST_F(URLConnectionTest, A407FromAServerReachedDirectlyIsItsOwnAnswer) {
    // No proxy carried the load: the status is the server's, not a proxy's
    // challenge, and nobody is asked for a proxy password.
    RawServer server([](RawServer::Connection& c) {
        while (!c.readRequest().empty())
            c.send(
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"mine\"\r\n"
                "Content-Length: 4\r\n\r\nnope");
    });
    auto r = load(server.url("/"));
    EXPECT_EQ(r->events, (std::vector<std::string>{"willSend /", "response 407", "data", "finish"}));
    EXPECT_EQ(text(r->body), "nope");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(URLConnectionTest, AnswersNTLMOnOneKeptAliveConnection) {
    test::NTLMServer server("ann", "CORP", "secret");
    auto answering = [](const char* user, const char* password) {
        auto recorder = std::make_shared<Recorder>();
        recorder->onChallenge = [user, password](const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
            if (challenge->previousFailureCount() == 0)
                challenge->sender()->useCredentialForAuthenticationChallenge(
                    URLCredential(user, password, URLCredential::Persistence::None), challenge);
            else
                challenge->sender()->continueWithoutCredentialForAuthenticationChallenge(challenge);
        };
        return recorder;
    };
    // The delegate is asked once; the server's challenge is answered on
    // the connection that carried it (the server refuses it elsewhere).
    auto recorder = load(server.url("/doc"), answering("CORP\\ann", "secret"));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"willSend /doc", "challenge NSURLAuthenticationMethodNTLM",
                                                          "response 200", "data", "willCache", "finish"}));
    EXPECT_EQ(text(recorder->body), "Welcome, ann.");
    EXPECT_FALSE(recorder->challenges[0]->protectionSpace().realm());
    EXPECT_EQ(server.challengesSent(), 1);
    EXPECT_EQ(server.accepted(), 1);

    // A wrong password: refused, asked again, and the 401 is the answer.
    auto wrong = load(server.url("/doc"), answering("CORP\\ann", "guess"));
    ASSERT_EQ(wrong->challenges.size(), 2u);
    EXPECT_EQ(wrong->challenges[1]->previousFailureCount(), 1);
    EXPECT_EQ(wrong->response->statusCode(), 401);
    EXPECT_EQ(server.refused(), 1);
    EXPECT_EQ(server.accepted(), 1);
}

// A server that keeps a connection signed in after an NTLM handshake: the
// connection serves only loads of the account that signed it in. A load
// with other credentials, or with none, is challenged on a connection of
// its own and never gets the first account's answer; the same account
// finds its connection again.
TEST_F(URLConnectionTest, AnNTLMSignedInConnectionServesOnlyItsAccount) {
    test::NTLMServer server("ann", "CORP", "secret", true);
    auto answering = [](std::optional<std::pair<std::string, std::string>> account) {
        auto recorder = std::make_shared<Recorder>();
        recorder->onChallenge = [account](const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
            if (account && challenge->previousFailureCount() == 0)
                challenge->sender()->useCredentialForAuthenticationChallenge(
                    URLCredential(account->first, account->second, URLCredential::Persistence::None), challenge);
            else
                challenge->sender()->continueWithoutCredentialForAuthenticationChallenge(challenge);
        };
        return recorder;
    };
    const std::pair<std::string, std::string> ann{"CORP\\ann", "secret"};
    auto first = load(server.url("/doc"), answering(ann));
    EXPECT_EQ(text(first->body), "Welcome, ann.");
    ASSERT_EQ(server.accepted(), 1);

    const struct {
        const char* what;
        std::optional<std::pair<std::string, std::string>> account;
    } others[] = {
        {"another account", std::pair<std::string, std::string>{"CORP\\bob", "hunter2"}},
        {"no credentials", std::nullopt},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.what);
        const int challengesBefore = server.challengesSent();
        auto r = load(server.url("/doc"), answering(other.account));
        EXPECT_FALSE(r->challenges.empty());
        ASSERT_TRUE(r->response);
        EXPECT_EQ(r->response->statusCode(), 401);
        EXPECT_NE(text(r->body), "Welcome, ann.");
        if (other.account) {
            EXPECT_EQ(server.challengesSent(), challengesBefore + 1);
        }
    }
    EXPECT_EQ(server.accepted(), 1);

    // Ann again: asked (the load has no credentials until the server's
    // 401), then served on her signed-in connection.
    auto again = load(server.url("/doc"), answering(ann));
    EXPECT_EQ(text(again->body), "Welcome, ann.");
}

// Loads of one account after the first that signed a connection in with
// NTLM go on that connection unchallenged, whether the credential is stored
// for the session or given by the delegate, to a server and to a proxy that
// wants NTLM: one connection and one sign-in for all. A load whose delegate
// gives another account, or none, still never gets on it.
TEST_F(URLConnectionTest, LoadsOfOneNTLMAccountShareOneSignedInConnection) {
    using Party = test::NTLMServer::Party;
    const URLCredential ann("CORP\\ann", "secret", URLCredential::Persistence::ForSession);
    // A delegate that names `credential` and answers challenges with it.
    auto giving = [](std::optional<URLCredential> credential) {
        auto recorder = std::make_shared<Recorder>();
        recorder->onCredential = [credential](const URLProtectionSpace&) { return credential; };
        recorder->onChallenge = [credential](const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
            if (credential && challenge->previousFailureCount() == 0)
                challenge->sender()->useCredentialForAuthenticationChallenge(*credential, challenge);
            else
                challenge->sender()->continueWithoutCredentialForAuthenticationChallenge(challenge);
        };
        return recorder;
    };
    for (const Party party : {Party::Server, Party::Proxy}) {
        for (const bool stored : {true, false}) {
            const bool proxy = party == Party::Proxy;
            SCOPED_TRACE(std::string(proxy ? "a proxy" : "a server") +
                         (stored ? ", the credential stored" : ", the delegate's credential"));
            test::NTLMServer server("ann", "CORP", "secret", true, party);
            const std::string page = proxy ? "http://ntlm.example.test/doc" : server.url("/doc");
            const URL target = url(page);
            const URLProtectionSpace space =
                proxy ? URLProtectionSpace::proxySpace("127.0.0.1", server.port(), URLProtectionSpace::kProxyTypeHTTP,
                                                       std::nullopt, URLProtectionSpace::kAuthenticationMethodNTLM)
                      : URLProtectionSpace(target.host(), target.effectivePort(), "http", std::nullopt,
                                           URLProtectionSpace::kAuthenticationMethodNTLM);
            auto storage = URLCredentialStorage::sharedCredentialStorage();
            if (stored) storage->setDefaultCredentialForProtectionSpace(ann, space);
            if (proxy) {
                auto settings = std::make_shared<ProxySettings>();
                settings->httpProxy = ProxyEntry{ProxyEntry::Type::HTTP, "127.0.0.1", server.port(), {}};
                ProxySettings::setSystemProxySettings(settings);
            }

            for (int i = 0; i < 3; ++i) {
                auto r = load(page, stored ? std::make_shared<Recorder>() : giving(ann));
                EXPECT_EQ(text(r->body), "Welcome, ann.");
                EXPECT_EQ(r->challenges.size(), i == 0 ? 1u : 0u) << "load " << i;
            }
            EXPECT_EQ(server.connectionsAccepted(), 1u);
            EXPECT_EQ(server.challengesSent(), 1);
            EXPECT_EQ(server.accepted(), 1);
            // The sign-in's three exchanges, then one for each later load.
            EXPECT_EQ(server.requests().size(), 5u);

            for (const auto& other :
                 {std::optional<URLCredential>(URLCredential("CORP\\bob", "hunter2", URLCredential::Persistence::None)),
                  std::optional<URLCredential>()}) {
                SCOPED_TRACE(other ? "another account" : "no account");
                auto r = load(page, giving(other));
                ASSERT_TRUE(r->response);
                EXPECT_EQ(r->response->statusCode(), proxy ? 407 : 401);
                EXPECT_NE(text(r->body), "Welcome, ann.");
            }
            EXPECT_EQ(server.accepted(), 1);

            ProxySettings::setSystemProxySettings(nullptr);
            if (stored) storage->removeCredentialForProtectionSpace(ann, space);
            HTTPClientCore::shared()->closeIdleConnections();
        }
    }
}

TEST_F(URLConnectionTest, ReportsUploadProgress) {
    URLRequest request(url(server_.url("/upload")));
    request.setHTTPMethod("POST");
    request.setHTTPBody(Data(300000, 'u'));
    auto r = load(request);
    EXPECT_EQ(text(r->body), "300000");
    EXPECT_EQ(r->lastWritten, 300000);
    EXPECT_EQ(r->expectedToWrite, 300000);
    EXPECT_EQ(r->events.front(), "willSend /upload");
    EXPECT_EQ(r->events[1], "sent");

    request.setHTTPBodyStream(InputStream::withData(Data(200000, 's')));
    request.setValueForHTTPHeaderField(std::string("200000"), "Content-Length");
    auto streamed = load(request);
    EXPECT_EQ(text(streamed->body), "200000");
    EXPECT_EQ(streamed->expectedToWrite, -1);
}

TEST_F(URLConnectionTest, LoadsSynchronously) {
    std::shared_ptr<HTTPURLResponse> response;
    std::optional<Error> error;
    auto data = URLConnection::sendSynchronousRequest(URLRequest(url(server_.url("/redirect"))), &response, &error);
    ASSERT_TRUE(data);
    EXPECT_EQ(text(*data), "hello world");
    EXPECT_EQ(response->statusCode(), 200);
    EXPECT_FALSE(error);

    std::optional<Data> fromWorker;
    std::thread worker([&] {
        fromWorker = URLConnection::sendSynchronousRequest(URLRequest(url(server_.url("/hello"))), nullptr, nullptr);
    });
    worker.join();
    ASSERT_TRUE(fromWorker);
    EXPECT_EQ(text(*fromWorker), "hello world");

    EXPECT_FALSE(URLConnection::sendSynchronousRequest(URLRequest(url("ftp://x/")), nullptr, &error));
    EXPECT_EQ(error->code(), Error::kURLErrorUnsupportedURL);
}

TEST(URLConnectionRequestTest, RequestsAndResponsesCopyAndArchive) {
    URLRequest request(url("https://example.com/a?b=1"), URLRequest::CachePolicy::ReloadIgnoringLocalCacheData, 30);
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField(std::string("text/plain"), "Content-Type");
    request.addValueForHTTPHeaderField("en", "Accept-Language");
    request.addValueForHTTPHeaderField("fr", "accept-language");
    EXPECT_FALSE(request.setValueForHTTPHeaderField(std::string("x\r\nInjected: 1"), "X-Bad"));
    EXPECT_EQ(request.valueForHTTPHeaderField("ACCEPT-LANGUAGE"), "en, fr");
    request.setHTTPBody(Text::toData("body"));
    EXPECT_EQ(URLRequest(url("http://x/")).timeoutInterval(), 60);

    auto copy = request.copy();
    copy->setURL(url("https://example.com/other"));
    EXPECT_EQ(request.url().path(), "/a");

    auto archive = KeyedArchiver::archivedData(Value(std::static_pointer_cast<Object>(request.copy())));
    ASSERT_TRUE(archive);
    auto back = KeyedUnarchiver::unarchivedObject(*archive, {URLRequest::kClassName});
    ASSERT_TRUE(back);
    auto decoded = back->objectAs<URLRequest>();
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(request));

    HTTPHeaders headers;
    headers.add("Content-Type", "video/mp4");
    headers.add("Content-Length", "1234");
    headers.add("Content-Disposition", "attachment; filename=\"../../clip.mp4\"");
    auto response = std::make_shared<HTTPURLResponse>(url("https://example.com/v"), 200, "HTTP/1.1", headers);
    EXPECT_EQ(response->suggestedFilename(), "clip.mp4");
    EXPECT_EQ(response->expectedContentLength(), 1234);
    auto responseArchive = KeyedArchiver::archivedData(Value(std::static_pointer_cast<Object>(response)));
    ASSERT_TRUE(responseArchive);
    auto responseBack = KeyedUnarchiver::unarchivedObject(*responseArchive, {HTTPURLResponse::kClassName});
    ASSERT_TRUE(responseBack);
    auto decodedResponse = responseBack->objectAs<HTTPURLResponse>();
    ASSERT_TRUE(decodedResponse);
    EXPECT_EQ(decodedResponse->statusCode(), 200);
    EXPECT_EQ(decodedResponse->valueForHTTPHeaderField("content-type"), "video/mp4");
    EXPECT_EQ(decodedResponse->MIMEType(), "video/mp4");
}

// The MIME type and text encoding a response reads from its "Content-Type",
// whatever the spacing, case and quoting of its parameters.
TEST_F(URLConnectionTest, AResponseReadsTypeAndCharsetFromItsContentType) {
    struct Case {
        const char* contentType;  // null: no field
        std::optional<std::string> mimeType;
        std::optional<std::string> charset;
    };
    const Case cases[] = {
        {"text/html; charset=UTF-8", "text/html", "utf-8"},
        {" Text/HTML ", "text/html", std::nullopt},
        {"text/plain;charset=\"ISO-8859-1\"", "text/plain", "iso-8859-1"},
        {"application/json; boundary=x; CHARSET = 'Utf-8' ", "application/json", "utf-8"},
        {"; charset=utf-8", std::nullopt, "utf-8"},
        {"text/plain; charset=", "text/plain", std::nullopt},
        {"text/plain; charset=a; charset=b", "text/plain", "b"},
        {"text/plain; charset", "text/plain", std::nullopt},
        {"text/plain;;", "text/plain", std::nullopt},
        {"", std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType ? c.contentType : "(none)");
        HTTPHeaders headers;
        if (c.contentType) headers.add("Content-Type", c.contentType);
        HTTPURLResponse response(url("https://example.com/v"), 200, "HTTP/1.1", headers);
        EXPECT_EQ(response.MIMEType(), c.mimeType);
        EXPECT_EQ(response.textEncodingName(), c.charset);
    }
}

// A trusted https server on loopback whose "/" answers `body` and counts
// the requests it got; further paths can be added before `start`. Closes
// the client's idle keep-alive connections before the server stops.
class TrustedSite {
public:
    explicit TrustedSite(const std::filesystem::path& home, std::string body = "through", bool start = true)
        : ca_(home) {
        ca_.trust();
        server_ = std::make_unique<LoopbackServer>(ca_.server().certificateFile, ca_.server().privateKeyFile);
        server_->server().Get("/", [this, body](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.set_content(body, "text/plain");
        });
        if (start) server_->start();
    }
    ~TrustedSite() { HTTPClientCore::shared()->closeIdleConnections(); }

    httplib::Server& server() { return server_->server(); }
    void start() { server_->start(); }
    URL page(const std::string& path = "/") const { return url(server_->url(path)); }
    // Requests that reached any path counted with `count`, "/" among them.
    int requests() const { return requests_; }
    void count() { ++requests_; }

private:
    test::TestCA ca_;
    std::atomic<int> requests_{0};
    std::unique_ptr<LoopbackServer> server_;
};

// Settings that send https through the proxy at 127.0.0.1:port.
std::shared_ptr<ProxySettings> httpsProxyAt(std::uint16_t port) {
    auto settings = std::make_shared<ProxySettings>();
    settings->httpsProxy = ProxyEntry{ProxyEntry::Type::HTTPS, "127.0.0.1", port, {}};
    return settings;
}

// Answers the proxy's first challenge with user:password; anything else gets
// the default handling.
std::function<void(const std::shared_ptr<URLAuthenticationChallenge>&)> answerProxyWith(const std::string& user,
                                                                                        const std::string& password) {
    return [user, password](const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
        if (challenge->protectionSpace().isProxy() && challenge->previousFailureCount() == 0)
            challenge->sender()->useCredentialForAuthenticationChallenge(
                URLCredential(user, password, URLCredential::Persistence::None), challenge);
        else
            challenge->sender()->performDefaultHandlingForAuthenticationChallenge(challenge);
    };
}

class URLConnectionTLSTest : public test::PlatformTest {
protected:
    using ChallengeAnswer = std::function<void(const std::shared_ptr<URLAuthenticationChallenge>&)>;

    // Loads `request` with a delegate that answers challenges with
    // `onChallenge` (none: the default handling), until it ends or
    // `timeoutSeconds` passed; the recorder's `done` says which.
    std::shared_ptr<Recorder> loadAnswering(const URLRequest& request, ChallengeAnswer onChallenge = {},
                                            double timeoutSeconds = 10) {
        auto recorder = std::make_shared<Recorder>();
        recorder->onChallenge = std::move(onChallenge);
        URLConnection::connectionWithRequestDelegate(request, recorder);
        pumpUntil([&] { return recorder->done; }, timeoutSeconds);
        return recorder;
    }
    // Loads the site's page with `settings` as the system's proxy settings
    // for the duration.
    std::shared_ptr<Recorder> loadThrough(const TrustedSite& site, std::shared_ptr<ProxySettings> settings,
                                          ChallengeAnswer onChallenge = {}, double timeoutSeconds = 10) {
        ProxySettings::setSystemProxySettings(std::move(settings));
        auto recorder = loadAnswering(URLRequest(site.page()), std::move(onChallenge), timeoutSeconds);
        ProxySettings::setSystemProxySettings(nullptr);
        return recorder;
    }
    // A delegate's answer that takes whatever trust it is shown.
    static void acceptAnyTrust(const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
        challenge->sender()->useCredentialForAuthenticationChallenge(
            URLCredential::credentialForTrust(challenge->protectionSpace().serverTrust()), challenge);
    }
};

// Declared after a server: closes the client's idle keep-alive connections
// first, so that the server's stop does not wait for them.
struct CloseIdleConnectionsFirst {
    ~CloseIdleConnectionsFirst() { HTTPClientCore::shared()->closeIdleConnections(); }
};

TEST_F(URLConnectionTLSTest, AsksAboutServerTrustBeforeSendingAnything) {
    TrustedSite site(home(), "secure");
    int requestsAtChallenge = -1;
    const auto recorder = loadAnswering(URLRequest(site.page()), [&](const auto& challenge) {
        requestsAtChallenge = site.requests();
        // Answered later, from the run loop.
        RunLoop::main()->perform([challenge] {
            auto trust = challenge->protectionSpace().serverTrust();
            challenge->sender()->useCredentialForAuthenticationChallenge(URLCredential::credentialForTrust(trust),
                                                                         challenge);
        });
    });
    ASSERT_TRUE(recorder->done);
    EXPECT_EQ(requestsAtChallenge, 0);
    ASSERT_EQ(recorder->challenges.size(), 1u);
    EXPECT_EQ(recorder->challenges[0]->protectionSpace().authenticationMethod(),
              URLProtectionSpace::kAuthenticationMethodServerTrust);
    EXPECT_EQ(recorder->challenges[0]->protectionSpace().serverTrust()->evaluate(), ServerTrust::Result::Unspecified);
    EXPECT_EQ(text(recorder->body), "secure");
}

// A delegate that pins another certificate refuses the server on a
// kept-alive connection another load's delegate accepted, as it does on a
// connection of its own: it is asked before its request is sent, and its
// refusal holds. A load's own later exchanges on a connection it accepted
// are not asked again.
TEST_F(URLConnectionTLSTest, APinningDelegateIsAskedOnAConnectionAnotherLoadAccepted) {
    TrustedSite site(home(), "secure", false);
    site.server().Get("/again", [&](const httplib::Request&, httplib::Response& res) {
        site.count();
        res.set_redirect("/");
    });
    site.start();
    // The pinning delegate holds another certificate than the server's and
    // refuses whatever it is shown.
    auto load = [&](const std::string& path, bool pinning) {
        ChallengeAnswer refuse;
        if (pinning) {
            refuse = [](const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
                challenge->sender()->cancelAuthenticationChallenge(challenge);
            };
        }
        auto recorder = loadAnswering(URLRequest(site.page(path)), refuse);
        EXPECT_TRUE(recorder->done);
        return recorder;
    };
    const auto fresh = load("/", true);
    ASSERT_TRUE(fresh->error);
    EXPECT_EQ(fresh->error->code(), Error::kURLErrorUserCancelledAuthentication);
    EXPECT_EQ(site.requests(), 0);

    // A load that accepts, and follows a redirect on the same connection:
    // asked once.
    const auto accepting = load("/again", false);
    EXPECT_EQ(text(accepting->body), "secure");
    EXPECT_EQ(accepting->challenges.size(), 1u);
    EXPECT_EQ(site.requests(), 2);
    // The connection is back in the pool by the time the load is told it
    // finished, or just after.
    EXPECT_TRUE(pumpUntil([] { return HTTPClientCore::shared()->idleConnectionCount() == 1u; }, 10));

    const auto reused = load("/", true);
    ASSERT_EQ(reused->challenges.size(), 1u);
    EXPECT_EQ(reused->challenges[0]->protectionSpace().authenticationMethod(),
              URLProtectionSpace::kAuthenticationMethodServerTrust);
    ASSERT_TRUE(reused->error) << text(reused->body);
    EXPECT_EQ(reused->error->code(), Error::kURLErrorUserCancelledAuthentication);
    EXPECT_TRUE(reused->body.empty());
    EXPECT_EQ(site.requests(), 2);
}

// On a kept-alive connection another load accepted, a delegate may answer
// the trust challenge later: nothing is sent until it does, and the
// request then goes on that connection.
TEST_F(URLConnectionTLSTest, ATrustChallengeOnAKeptConnectionMayBeAnsweredLater) {
    TrustedSite site(home(), "secure");
    EXPECT_EQ(text(loadAnswering(URLRequest(site.page()))->body), "secure");
    ASSERT_TRUE(pumpUntil([] { return HTTPClientCore::shared()->idleConnectionCount() == 1u; }, 10));
    const auto opened = HTTPClientCore::shared()->connectionsOpened();

    int requestsAtChallenge = -1;
    const auto later = loadAnswering(URLRequest(site.page()), [&](const auto& challenge) {
        requestsAtChallenge = site.requests();
        RunLoop::main()->perform([challenge] { acceptAnyTrust(challenge); });
    });
    ASSERT_TRUE(later->done);
    ASSERT_EQ(later->challenges.size(), 1u);
    EXPECT_EQ(later->challenges[0]->protectionSpace().authenticationMethod(),
              URLProtectionSpace::kAuthenticationMethodServerTrust);
    EXPECT_EQ(requestsAtChallenge, 1);
    EXPECT_EQ(text(later->body), "secure");
    EXPECT_EQ(site.requests(), 2);
    EXPECT_EQ(HTTPClientCore::shared()->connectionsOpened(), opened);
}

TEST_F(URLConnectionTLSTest, NeverAcceptsAnUntrustedServer) {
    test::TestCA ca(home());
    auto leaf = ca.selfSigned({"localhost"}, "self");
    LoopbackServer server(leaf.certificateFile, leaf.privateKeyFile);
    std::atomic<int> requests{0};
    server.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("secret", "text/plain");
    });
    server.start();

    // Even a delegate that accepts whatever it is shown does not get through.
    const auto recorder = loadAnswering(URLRequest(url(server.url("/"))), [](const auto& challenge) {
        EXPECT_EQ(challenge->protectionSpace().serverTrust()->evaluate(), ServerTrust::Result::RecoverableTrustFailure);
        acceptAnyTrust(challenge);
    });
    ASSERT_TRUE(recorder->done);
    ASSERT_TRUE(recorder->error);
    EXPECT_TRUE(recorder->error->code() == Error::kURLErrorServerCertificateUntrusted ||
                recorder->error->code() == Error::kURLErrorServerCertificateHasUnknownRoot)
        << recorder->error->description();
    EXPECT_EQ(requests, 0);
}

// Servers that cheat in the TLS layer, against a delegate that accepts
// whatever trust it is shown: a certificate naming the host only in its CN,
// a renegotiation into another CA's certificate after the first handshake
// was trusted, and a body framed by the end of the connection cut off
// without the closure alert. None of them ends as a complete load.
TEST_F(URLConnectionTLSTest, AServerCheatingInTheTLSLayerNeverCompletesALoad) {
    test::TestCA ca(home());
    ca.trust();
    test::TestCA other(home() / "other-ca");
    const auto trusted = ca.server();
    const auto cnOnly = ca.issueWithCommonNameOnly("localhost", "cn-only");
    const auto foreign = other.server();
    using Script = std::function<void(RawServer::Connection&)>;
    // A TLS server with `leaf` that, once it read a request, goes on with
    // `then`.
    auto afterTheRequest = [](const test::TestCA::Leaf& leaf,
                              std::function<void(test::TLSPeer&, RawServer::Connection&)> then) -> Script {
        return [leaf, then](RawServer::Connection& c) {
            test::TLSPeer tls(c, leaf.certificateFile, leaf.privateKeyFile);
            if (!tls.handshake() || tls.readRequest().empty()) return;
            then(tls, c);
        };
    };
    const struct {
        const char* what;
        Script script;
        std::int64_t lowest;  // the codes the failure may have
        std::int64_t highest;
    } cases[] = {
        {"name only in the CN",
         afterTheRequest(cnOnly,
                         [](test::TLSPeer& tls, RawServer::Connection&) {
                             tls.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
                             tls.closeNotify();
                         }),
         Error::kURLErrorServerCertificateUntrusted, Error::kURLErrorServerCertificateUntrusted},
        {"renegotiation into another CA's certificate",
         afterTheRequest(trusted,
                         [&](test::TLSPeer& tls, RawServer::Connection&) {
                             if (!tls.renegotiate(foreign.certificateFile, foreign.privateKeyFile)) return;
                             tls.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
                             tls.closeNotify();
                         }),
         // Any TLS failure: the server's alert after the refusal may also
         // be read as its asking for a client certificate.
         URLConnection::kURLErrorClientCertificateRequired, Error::kURLErrorSecureConnectionFailed},
        {"body cut without close_notify",
         afterTheRequest(trusted,
                         [](test::TLSPeer& tls, RawServer::Connection& c) {
                             tls.send(
                                 "HTTP/1.1 200 OK\r\nContent-Type: "
                                 "text/plain\r\n\r\nsecret");
                             c.close();
                         }),
         Error::kURLErrorNetworkConnectionLost, Error::kURLErrorNetworkConnectionLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server(c.script);
        const auto recorder =
            loadAnswering(URLRequest(url("https://localhost:" + std::to_string(server.port()) + "/")), acceptAnyTrust);
        ASSERT_TRUE(recorder->done);
        ASSERT_TRUE(recorder->error) << text(recorder->body);
        EXPECT_GE(recorder->error->code(), c.lowest) << recorder->error->description();
        EXPECT_LE(recorder->error->code(), c.highest) << recorder->error->description();
        EXPECT_TRUE(recorder->body.empty() || c.lowest == Error::kURLErrorNetworkConnectionLost);
        EXPECT_EQ(std::find(recorder->events.begin(), recorder->events.end(), "finish"), recorder->events.end());
        HTTPClientCore::shared()->closeIdleConnections();
    }
}

TEST_F(URLConnectionTLSTest, OffersAClientCertificateWhenTheServerAsks) {
    test::TestCA ca(home());
    ca.trust();
    auto client = ca.issue({"client.test"}, "client");
    httplib::SSLServer server(ca.server().certificateFile.c_str(), ca.server().privateKeyFile.c_str(),
                              ca.caFile().c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("known", "text/plain"); });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();

    auto identity = TLSIdentity::fromPEM(client.certificatePEM, client.privateKeyPEM);
    ASSERT_TRUE(identity);
    auto recorder = std::make_shared<Recorder>();
    recorder->onChallenge = [&](const std::shared_ptr<URLAuthenticationChallenge>& challenge) {
        const std::string& method = challenge->protectionSpace().authenticationMethod();
        if (method == URLProtectionSpace::kAuthenticationMethodClientCertificate)
            challenge->sender()->useCredentialForAuthenticationChallenge(
                URLCredential::credentialWithIdentityCertificatesPersistence(identity, {},
                                                                             URLCredential::Persistence::ForSession),
                challenge);
        else
            challenge->sender()->performDefaultHandlingForAuthenticationChallenge(challenge);
    };
    URLConnection::connectionWithRequestDelegate(URLRequest(url("https://localhost:" + std::to_string(port) + "/")),
                                                 recorder);
    bool done = pumpUntil([&] { return recorder->done; }, 10);
    HTTPClientCore::shared()->closeIdleConnections();
    server.stop();
    thread.join();
    ASSERT_TRUE(done);
    EXPECT_FALSE(recorder->error) << recorder->error->description();
    EXPECT_EQ(text(recorder->body), "known");
    bool askedForCertificate = false;
    for (const auto& challenge : recorder->challenges)
        askedForCertificate |= challenge->protectionSpace().authenticationMethod() ==
                               URLProtectionSpace::kAuthenticationMethodClientCertificate;
    EXPECT_TRUE(askedForCertificate);
}

std::vector<std::shared_ptr<URLAuthenticationChallenge>> proxyChallenges(const Recorder& recorder) {
    std::vector<std::shared_ptr<URLAuthenticationChallenge>> found;
    for (const auto& challenge : recorder.challenges)
        if (challenge->protectionSpace().isProxy()) found.push_back(challenge);
    return found;
}

TEST_F(URLConnectionTLSTest, AnswersAProxysDemandForCredentials) {
    TrustedSite site(home());
    test::TestProxy proxy(test::TestProxy::Kind::Connect);
    proxy.requireAuthorization("Basic " + Base64::encode("pat:pw"));

    auto recorder = loadThrough(site, httpsProxyAt(proxy.port()), answerProxyWith("pat", "pw"));
    ASSERT_TRUE(recorder->done);
    EXPECT_FALSE(recorder->error);
    EXPECT_EQ(text(recorder->body), "through");
    ASSERT_FALSE(recorder->challenges.empty());
    const auto& space = recorder->challenges.front()->protectionSpace();
    EXPECT_TRUE(space.isProxy());
    EXPECT_EQ(space.port(), proxy.port());
    EXPECT_EQ(space.realm(), "test proxy");
    EXPECT_EQ(recorder->challenges.front()->failureResponse()->statusCode(), 407);
}

TEST_F(URLConnectionTLSTest, DigestToAProxyIsComputedOverTheConnect) {
    TrustedSite site(home());
    test::TestProxy proxy(test::TestProxy::Kind::Connect);
    proxy.requireDigest("pat", "pw");

    auto recorder = loadThrough(site, httpsProxyAt(proxy.port()), answerProxyWith("pat", "pw"));
    ASSERT_TRUE(recorder->done);
    EXPECT_FALSE(recorder->error);
    EXPECT_EQ(text(recorder->body), "through");
    EXPECT_EQ(proxyChallenges(*recorder).size(), 1u);
    EXPECT_TRUE(proxy.refusedAuthorizations().empty());
}

TEST_F(URLConnectionTLSTest, TheProxyScriptsEntriesAreTriedInOrder) {
    TrustedSite site(home());
    test::TestProxy proxy(test::TestProxy::Kind::Connect);
    for (const test::ProxyScriptCase& c : test::proxyScriptCases(proxy.port())) {
        SCOPED_TRACE(c.answer);
        const std::size_t before = proxy.targets().size();
        auto recorder = loadThrough(site, test::proxyScriptSettings(home() / "list.pac", c.answer), {}, 20);
        ASSERT_TRUE(recorder->done);
        EXPECT_EQ(proxy.targets().size() - before, c.tunnels);
        if (c.arrives) {
            EXPECT_FALSE(recorder->error) << recorder->error->description();
            EXPECT_EQ(text(recorder->body), "through");
        } else {
            ASSERT_TRUE(recorder->error);
            EXPECT_EQ(recorder->error->code(), Error::kURLErrorCannotConnectToHost);
        }
    }
}

// A proxy that never answers (its SYNs dropped, or its CONNECT reply never
// coming) is given up after its share of the load's time-out, and the next
// entry carries the load.
TEST_F(URLConnectionTLSTest, AProxyScriptEntryThatNeverAnswersIsSkipped) {
    TrustedSite site(home());
    test::TestProxy proxy(test::TestProxy::Kind::Connect);
    test::SilentLoopbackPort silent;
    RawServer mute(test::neverReplying());
    for (const test::ProxyScriptCase& c : test::silentProxyScriptCases(silent.port(), mute.port(), proxy.port())) {
        SCOPED_TRACE(c.answer);
        const std::size_t before = proxy.targets().size();
        ProxySettings::setSystemProxySettings(test::proxyScriptSettings(home() / "list.pac", c.answer));
        URLRequest request(site.page());
        request.setTimeoutInterval(3);
        const auto recorder = loadAnswering(request, {}, 20);
        ProxySettings::setSystemProxySettings(nullptr);
        ASSERT_TRUE(recorder->done);
        EXPECT_FALSE(recorder->error) << recorder->error->description();
        EXPECT_EQ(text(recorder->body), "through");
        EXPECT_EQ(proxy.targets().size() - before, c.tunnels);
    }
}

TEST_F(URLConnectionTLSTest, CredentialsInTheProxyVariableAnswerTheProxy) {
    TrustedSite site(home());
    for (const bool digest : {false, true}) {
        SCOPED_TRACE(digest ? "Digest" : "Basic");
        test::TestProxy proxy(test::TestProxy::Kind::Connect);
        // "al@ice" and "s:cret/" written percent-escaped in the URL.
        if (digest) {
            proxy.requireDigest("al@ice", "s:cret/");
        } else {
            proxy.requireAuthorization("Basic " + Base64::encode("al@ice:s:cret/"));
        }
        const std::string variable = "http://al%40ice:s%3Acret%2F@127.0.0.1:" + std::to_string(proxy.port());
        auto recorder = loadThrough(site, test::proxySettingsFromVariable("https_proxy", variable));
        ASSERT_TRUE(recorder->done);
        EXPECT_FALSE(recorder->error);
        EXPECT_EQ(text(recorder->body), "through");
        const auto challenges = proxyChallenges(*recorder);
        ASSERT_EQ(challenges.size(), 1u);
        ASSERT_TRUE(challenges.front()->proposedCredential());
        EXPECT_EQ(challenges.front()->proposedCredential()->user(), "al@ice");
        EXPECT_TRUE(proxy.refusedAuthorizations().empty());
        HTTPClientCore::shared()->closeIdleConnections();
    }
}

TEST_F(URLConnectionTLSTest, AProxysRefusalOfTheTunnelIsNeverTheServersAnswer) {
    // Whoever answers the CONNECT in clear may write anything; none of it
    // may pass for what the https server said.
    TrustedSite site(home());
    const std::string planted = "Set-Cookie: sid=planted; Path=/; Secure\r\n";
    const std::string page = "the attacker's page";
    const std::string length = "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case cases[] = {
        {"302", "HTTP/1.1 302 Found\r\nLocation: http://attacker.test/\r\n" + planted + length + page},
        {"403", "HTTP/1.1 403 Forbidden\r\n" + planted + length + page},
        {"407 left unanswered",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n" + planted + length +
             page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestProxy proxy(test::TestProxy::Kind::Connect);
        proxy.refuseWith(c.reply);
        auto recorder = loadThrough(site, httpsProxyAt(proxy.port()));
        ASSERT_TRUE(recorder->done);
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->code(), Error::kURLErrorCannotConnectToHost) << recorder->error->description();
        EXPECT_FALSE(recorder->response);
        EXPECT_TRUE(recorder->body.empty());
        for (const std::string& event : recorder->events) EXPECT_EQ(event.find(" after "), std::string::npos) << event;
        EXPECT_TRUE(HTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForURL(site.page()).empty());
        EXPECT_EQ(proxy.targets().size(), 1u);
    }
}

bool sawField(const std::vector<std::string>& heads, const std::string& field) {
    for (const auto& head : heads)
        if (head.find("\r\n" + field + ":") != std::string::npos) return true;
    return false;
}

// A plain-http proxy that wants `authorization` and then answers every
// request with `answer`.
std::unique_ptr<RawServer> plainProxy(const std::string& authorization, std::function<std::string()> answer) {
    return std::make_unique<RawServer>([authorization, answer](RawServer::Connection& c) {
        for (std::string head = c.readRequest(); !head.empty(); head = c.readRequest()) {
            if (head.find("\r\nProxy-Authorization: " + authorization + "\r\n") == std::string::npos) {
                c.send(
                    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"a\"\r\n"
                    "Content-Length: 0\r\n\r\n");
            } else {
                c.send(answer());
            }
        }
    });
}

TEST_F(URLConnectionTLSTest, AProxysCredentialsGoOnlyToThatProxy) {
    const std::string authorization = "Basic " + Base64::encode("pat:pw");
    RawServer direct([](RawServer::Connection& c) {
        while (!c.readRequest().empty()) c.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect");
    });
    HostResolver::setOverride("direct.test", direct.port());
    {
        // Through proxy A to a redirect whose target is reached directly.
        auto a = plainProxy(authorization, [&direct] {
            return "HTTP/1.1 302 Found\r\nLocation: http://direct.test:" + std::to_string(direct.port()) +
                   "/landing\r\nContent-Length: 0\r\n\r\n";
        });
        auto settings = std::make_shared<ProxySettings>();
        settings->httpProxy = ProxyEntry{ProxyEntry::Type::HTTP, "127.0.0.1", a->port(), {}};
        settings->noProxy = {"direct.test"};
        ProxySettings::setSystemProxySettings(settings);
        const auto recorder = loadAnswering(URLRequest(url("http://origin.test/start")), answerProxyWith("pat", "pw"));
        ASSERT_TRUE(recorder->done);
        ProxySettings::setSystemProxySettings(nullptr);
        EXPECT_FALSE(recorder->error);
        EXPECT_EQ(text(recorder->body), "direct");
        ASSERT_EQ(direct.requests().size(), 1u);
        EXPECT_FALSE(sawField(direct.requests(), "Proxy-Authorization"));
    }
    {
        // A script's entry A takes the password and is gone before the
        // second attempt; entry B, which never asked, gets none of it.
        auto a = plainProxy(authorization, [] { return "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nvia A"; });
        RawServer b([](RawServer::Connection& c) {
            while (!c.readRequest().empty()) c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nvia B");
        });
        ProxySettings::setSystemProxySettings(test::proxyScriptSettings(
            home() / "two.pac",
            "PROXY 127.0.0.1:" + std::to_string(a->port()) + "; PROXY 127.0.0.1:" + std::to_string(b.port())));
        auto answer = answerProxyWith("pat", "pw");
        const auto recorder = loadAnswering(
            URLRequest(url("http://origin.test/page")),
            [&](const auto& challenge) {
                a.reset();
                HTTPClientCore::shared()->closeIdleConnections();
                answer(challenge);
            },
            20);
        ASSERT_TRUE(recorder->done);
        ProxySettings::setSystemProxySettings(nullptr);
        EXPECT_FALSE(recorder->error) << recorder->error->description();
        EXPECT_EQ(text(recorder->body), "via B");
        ASSERT_EQ(b.requests().size(), 1u);
        EXPECT_FALSE(sawField(b.requests(), "Proxy-Authorization"));
    }
    HostResolver::removeAllOverrides();
}

TEST_F(URLConnectionTLSTest, FromHTTPSToPlainHTTPOnlyWithoutBodyOrCredentials) {
    test::TestCA ca(home());
    ca.trust();
    std::atomic<int> plainArrivals{0};
    LoopbackServer plain;
    plain.server().Get("/target", [&](const httplib::Request&, httplib::Response& res) {
        ++plainArrivals;
        res.set_content("in clear", "text/plain");
    });
    plain.server().Post("/target", [&](const httplib::Request&, httplib::Response& res) {
        ++plainArrivals;
        res.set_content("in clear", "text/plain");
    });
    plain.start();
    LoopbackServer secure(ca.server().certificateFile, ca.server().privateKeyFile);
    auto down = [&](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.get_param_value("status"));
        res.set_header("Location", plain.url("/target"));
    };
    secure.server().Get("/down", down);
    secure.server().Post("/down", down);
    secure.start();
    CloseIdleConnectionsFirst closeIdle;
    struct Case {
        const char* name;
        const char* method;
        int status;
        bool authorization;
        bool followed;
    };
    const Case cases[] = {
        {"POST body, 307", "POST", 307, false, false},   {"POST body, 308", "POST", 308, false, false},
        {"Authorization", "GET", 302, true, false},      {"POST that becomes a GET", "POST", 303, false, true},
        {"nothing to protect", "GET", 302, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = plainArrivals;
        URLRequest request(url(secure.url("/down?status=" + std::to_string(c.status))));
        request.setHTTPMethod(c.method);
        if (std::string(c.method) == "POST") request.setHTTPBody(Data{'k', '=', '1'});
        if (c.authorization) request.setValueForHTTPHeaderField(std::string("Bearer token"), "Authorization");
        const auto recorder = loadAnswering(request);
        ASSERT_TRUE(recorder->done);
        if (c.followed) {
            EXPECT_FALSE(recorder->error) << recorder->error->description();
            EXPECT_EQ(text(recorder->body), "in clear");
            continue;
        }
        EXPECT_EQ(plainArrivals, before);
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->code(), URLConnection::kURLErrorSecureConnectionRequired);
    }
}

// A kept connection that the server closes as the next request comes (its
// keep-alive time ran out; over TLS with close_notify): the request goes
// once more on a new connection when that is safe, and its answer is the
// load's. A second failure is the delegate's, and an error after the whole
// request went out says so.
TEST_F(URLConnectionTest, ARequestOnAConnectionTheServerDroppedIsSentOnceMoreWhenThatIsSafe) {
    test::TestCA ca(home() / "tls");
    ca.trust();
    const std::string path = test::DroppingServer::kPath;
    for (const bool secure : {false, true}) {
        for (const auto& c : test::DroppingServer::cases()) {
            SCOPED_TRACE(c.name + (secure ? " over TLS" : ""));
            test::DroppingServer server(c.drop, secure ? &ca.server() : nullptr, c.secondDropped);
            ASSERT_FALSE(load(server.url("/warm"))->error);
            URLRequest request(url(server.url(path)));
            request.setHTTPMethod(c.method);
            if (c.bodySize) request.setHTTPBody(Data(c.bodySize, 'b'));
            const auto recorder = load(request);
            if (c.answered) {
                ASSERT_FALSE(recorder->error) << recorder->error->description();
                EXPECT_EQ(text(recorder->body), test::DroppingServer::answerTo(path));
                EXPECT_EQ(recorder->lastWritten, static_cast<std::int64_t>(c.bodySize));
            } else {
                ASSERT_TRUE(recorder->error);
                EXPECT_EQ(recorder->error->code(), Error::kURLErrorNetworkConnectionLost)
                    << recorder->error->description();
                const auto& info = recorder->error->userInfo();
                const auto sent = info.find(Error::kRequestSentKey);
                EXPECT_EQ(sent != info.end() && sent->second.boolValue(), c.requestSent);
                EXPECT_EQ(recorder->error->requestMayHaveBeenProcessed(), c.requestSent);
            }
            EXPECT_EQ(server.sends(path), c.sends);
            EXPECT_EQ(server.wholeRequests(c.method, path), c.wholeRequests);
            HTTPClientCore::shared()->closeIdleConnections();
        }
    }
}

}  // namespace
}  // namespace clipora::platform
