#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/request/RQDownloadCache.h"
#include "net/request/RQHTTPRequest.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "tests/net/request/RequestTestSupport.h"

namespace clipora::test {
namespace {

using platform::Data;
using platform::FileManager;
using platform::HTTPHeaders;
using platform::URL;

constexpr const char* kLastModified = "Fri, 01 Jun 2012 10:00:00 GMT";

class DownloadCacheTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        auto& s = server_.server();
        // Fresh for a minute, with a validator.
        s.Get("/fresh", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_header("Cache-Control", "max-age=60");
            res.set_header("ETag", "\"v1\"");
            if (req.get_header_value("If-None-Match") == "\"v1\"") {
                res.status = 304;
                return;
            }
            res.set_content("fresh body", "text/plain");
        });
        // Stale at once; revalidated by entity tag or by date.
        s.Get("/etag", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_header("ETag", "\"e1\"");
            if (req.get_header_value("If-None-Match") == "\"e1\"") {
                res.status = 304;
                return;
            }
            res.set_content("etag body", "text/plain");
        });
        s.Get("/modified", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_header("Last-Modified", kLastModified);
            if (req.get_header_value("If-Modified-Since") == kLastModified) {
                res.status = 304;
                return;
            }
            res.set_content("modified body", "text/plain");
        });
        s.Get(R"(/control/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            const auto& [name, value] = kControls[std::stoi(req.matches[1])];
            res.set_header(name, value);
            res.set_content("secret body", "text/plain");
        });
        s.Get("/cookie", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_header("Cache-Control", "max-age=60");
            res.set_header("Set-Cookie", "session=s3cr3t; Path=/");
            res.set_header("Set-Cookie2", "other=s3cr3t2");
            res.set_header("Content-Encoding", "gzip");
            const Data packed = gzip(kInflated);
            res.set_content(std::string(packed.begin(), packed.end()), "application/octet-stream");
        });
        s.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.status = std::stoi(req.matches[1]);
            res.set_header("Cache-Control", "max-age=60");
            res.set_content("partial", "text/plain");
        });
        s.Get("/page.cachedheaders", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_header("Cache-Control", "max-age=60");
            res.set_content("not a header list", "text/plain");
        });
        s.Get("/expires", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_header("Expires", "Sat, 02 Jun 2012 12:00:00 GMT");
            res.set_content("expiring", "text/plain");
        });
        // Each caller's own page, fresh for a minute: who asked, by the
        // credential the request carried.
        s.Get("/mine", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_header("Cache-Control", "max-age=60");
            std::string who = "nobody";
            for (const char* name : {"Authorization", "Cookie", "X-Auth-Token", "X-Auth-Project-Id", "x-auth-tenant"})
                if (req.has_header(name)) who = req.get_header_value(name);
            res.set_content("page of " + who, "text/plain");
        });
        // One reply of 1 MiB, or the other reply of another size, as the
        // test chooses: the same URL answered differently over time.
        s.Get("/big", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            const int version = bigVersion_.load();
            res.set_header("Cache-Control", "max-age=600");
            res.set_header("ETag", "\"big" + std::to_string(version) + "\"");
            res.set_content(bigBody(version), "application/octet-stream");
        });
        // An answer that varies by the request field the path names
        // ("Vary: *" for "star"), fresh for ten minutes: it tells which
        // value it was made for.
        s.Get(R"(/vary/([\w*-]+))", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            const std::string field = req.matches[1];
            res.set_header("Vary", field == "star" ? "*" : field);
            res.set_header("Cache-Control", "private, max-age=600");
            res.set_content("for " + (field == "star" ? "anyone" : req.get_header_value(field)), "text/plain");
        });
        // Revalidated on every request; the test chooses the version, and
        // may act while the server answers a condition.
        s.Get("/versioned", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            const std::string etag = "\"v" + std::to_string(version_.load()) + "\"";
            res.set_header("ETag", etag);
            res.set_header("Cache-Control", "max-age=0");
            if (req.get_header_value("If-None-Match") == etag) {
                std::function<void()> hook;
                {
                    std::lock_guard lock(mutex_);
                    hook = std::exchange(onConditional_, nullptr);
                }
                if (hook) hook();
                res.status = 304;
                return;
            }
            res.set_content(versionBody(version_.load()), "text/plain");
        });
        // A page that methods other than GET change; they answer with the
        // status the test sets.
        s.Get("/item", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_header("Cache-Control", "max-age=600");
            res.set_content("item " + std::to_string(version_.load()), "text/plain");
        });
        const auto change = [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.status = changeStatus_.load();
            if (res.status < 400 && req.method != "OPTIONS") ++version_;
        };
        s.Post("/item", change);
        s.Put("/item", change);
        s.Delete("/item", change);
        s.Patch("/item", change);
        s.Options("/item", change);
        server_.start();
        cache_ = std::make_shared<RQDownloadCache>();
        cache_->setStoragePath(cachePath());
    }

    std::string cachePath() const { return (home() / "Library/Caches/TestCache").string(); }

    void note(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        ++hits_[req.path];
        conditional_[req.path] = {req.get_header_value("If-None-Match"), req.get_header_value("If-Modified-Since")};
    }

    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }

    // Run by the server thread when it next answers a condition with 304.
    void onNextConditional(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onConditional_ = std::move(hook);
    }

    std::pair<std::string, std::string> conditional(const std::string& path) {
        std::lock_guard lock(mutex_);
        return conditional_[path];
    }

    // A finished GET through the cache.
    std::shared_ptr<RQHTTPRequest> fetch(const std::string& path, int policy = 0, int storagePolicy = 0) {
        auto request =
            RQHTTPRequest::requestWithURLUsingCacheAndCachePolicy(URL::fromString(server_.url(path)), cache_, policy);
        request->setCacheStoragePolicy(storagePolicy);
        EXPECT_TRUE(runAsync(request)) << path;
        EXPECT_FALSE(request->error()) << path;
        return request;
    }

    URL url(const std::string& path) const { return *URL::fromString(server_.url(path)); }

    std::vector<std::string> storedFiles() const {
        std::vector<std::string> names;
        for (const char* store : {RQDownloadCache::kSessionStoreName, RQDownloadCache::kPermanentStoreName}) {
            for (const auto& name :
                 FileManager::contentsOfDirectory(cachePath() + "/" + store).value_or(std::vector<std::string>{}))
                names.push_back(std::string(store) + "/" + name);
        }
        return names;
    }

    // The bodies of "/versioned", of another length each.
    static std::string versionBody(int version) {
        return "version " + std::to_string(version) + std::string(static_cast<std::size_t>(version) * 100, '.');
    }

    // Version 1 is 1 MiB; version 2 is another reply of another length.
    static std::string bigBody(int version) {
        std::string body(version == 1 ? 1024 * 1024 : 300 * 1024 + 7, '\0');
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>('a' + (i * 7 + i / 251 + static_cast<std::size_t>(version)) % 26);
        return body;
    }

    // A GET of "/big" through `cache`, kept in the permanent store so that
    // the next launch's cache still has it.
    std::shared_ptr<RQHTTPRequest> fetchBig(const std::shared_ptr<RQDownloadCache>& cache) {
        auto request = RQHTTPRequest::requestWithURLUsingCache(URL::fromString(server_.url("/big")), cache);
        request->setCacheStoragePolicy(1);
        EXPECT_TRUE(runAsync(request));
        EXPECT_FALSE(request->error());
        return request;
    }

    // The cache of the next launch: a new instance on the same folder.
    std::shared_ptr<RQDownloadCache> nextLaunchCache() const {
        auto cache = std::make_shared<RQDownloadCache>();
        cache->setStoragePath(cachePath());
        return cache;
    }

    // Which big body the bytes are ("1", "2"), or their length: a failure
    // names the difference without printing a mebibyte.
    static std::string whichBig(const std::optional<Data>& data) {
        if (!data) return "<none>";
        const std::string bytes(data->begin(), data->end());
        for (int version : {1, 2})
            if (bytes == bigBody(version)) return std::to_string(version);
        return "other bytes of length " + std::to_string(bytes.size());
    }

    static void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    static inline const std::vector<std::pair<std::string, std::string>> kControls = {
        {"Cache-Control", "no-store"},
        {"Cache-Control", "private, no-store"},
        {"Cache-Control", "max-age=60, NO-STORE"},
        {"Cache-Control", "No-Cache"},
        {"Pragma", "no-cache"},
    };
    static inline const std::string kInflated = std::string(5000, 'i') + " inflated";

    LoopbackServer server_;
    std::shared_ptr<RQDownloadCache> cache_;
    std::mutex mutex_;
    std::map<std::string, int> hits_;
    std::map<std::string, std::pair<std::string, std::string>> conditional_;
    std::atomic<int> bigVersion_{1};
    std::atomic<int> version_{1};
    std::atomic<int> changeStatus_{200};
    std::function<void()> onConditional_;
};

TEST_F(DownloadCacheTest, KeyIsTheUpperCaseMD5OfTheURLWithoutOneTrailingSlash) {
    const auto key = RQDownloadCache::keyForURL(*URL::fromString("http://example.test/a/"));
    EXPECT_EQ(key, RQDownloadCache::keyForURL(*URL::fromString("http://example.test/a")));
    EXPECT_EQ(key, platform::Digest::hex(platform::Digest::md5(std::string_view("http://example.test/a")), true));
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key, platform::Text::uppercase(key));

    // Only a path loses its "/": in a query or a fragment it is part of the
    // address.
    const std::vector<std::pair<std::string, std::string>> apart = {
        {"http://h/list?dir=/", "http://h/list?dir="},
        {"http://h/list?/", "http://h/list?"},
        {"http://h/a#x/", "http://h/a#x"},
    };
    for (const auto& [one, other] : apart) {
        EXPECT_NE(RQDownloadCache::keyForURL(*URL::fromString(one)),
                  RQDownloadCache::keyForURL(*URL::fromString(other)))
            << one;
        HTTPHeaders credentials;
        credentials.set("Authorization", "Bearer t");
        EXPECT_NE(RQDownloadCache::keyForURLAndCredentials(*URL::fromString(one), credentials),
                  RQDownloadCache::keyForURLAndCredentials(*URL::fromString(other), credentials))
            << one;
    }
}

TEST_F(DownloadCacheTest, BodyFileExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/video.mp4", "mp4"},
        {"http://h/a/b", "html"},
        {"http://h/", "html"},
        {"http://h/archive.tar.gz", "gz"},
        // Never the header file's own extension, in any case.
        {"http://h/x.cachedheaders", "html"},
        {"http://h/x.CachedHeaders", "html"},
        {"http://h/x.a%20b", "html"},
        {"http://h/x.aaaaaaaaaaaaaaaaaaaaaaaaa", "html"},
    };
    for (const auto& [text, extension] : cases) {
        EXPECT_EQ(RQDownloadCache::bodyExtensionForURL(*URL::fromString(text)), extension) << text;
    }
}

TEST_F(DownloadCacheTest, DefaultPolicyZeroMeansFour) {
    RQDownloadCache cache;
    EXPECT_EQ(cache.defaultCachePolicy(), 4);
    cache.setDefaultCachePolicy(16);
    EXPECT_EQ(cache.defaultCachePolicy(), 16);
    cache.setDefaultCachePolicy(0);
    EXPECT_EQ(cache.defaultCachePolicy(), 4);
    EXPECT_FALSE(cache.storagePath());
    EXPECT_FALSE(cache.pathToCachedResponseDataForURL(url("/fresh")));
}

TEST_F(DownloadCacheTest, ServerAllowsCachingUnlessADirectiveForbidsIt) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"Cache-Control", "no-store", false},
        {"Cache-Control", "private, no-store", false},
        {"Cache-Control", "max-age=60 , NO-STORE", false},
        {"Cache-Control", "No-Cache", false},
        {"Cache-Control", "no-cache=\"Set-Cookie\"", false},
        {"Pragma", "no-cache", false},
        {"Pragma", "x, no-cache", false},
        {"Cache-Control", "private", true},
        {"Cache-Control", "max-age=60, public", true},
        {"Cache-Control", "no-storex", true},
        {"X-Other", "no-store", true},
    };
    for (const auto& [name, value, allowed] : cases) {
        HTTPHeaders headers;
        headers.set(name, value);
        EXPECT_EQ(RQDownloadCache::serverAllowsResponseCachingForHeaders(headers), allowed) << name << ": " << value;
    }
}

TEST_F(DownloadCacheTest, MaxAgeServesFromTheCacheUntilStaleThenRevalidates) {
    auto first = fetch("/fresh");
    EXPECT_FALSE(first->didUseCachedResponse());
    EXPECT_EQ(text(first->responseData()), "fresh body");
    ASSERT_EQ(hits("/fresh"), 1);

    advanceClock(59);
    auto second = fetch("/fresh");
    EXPECT_TRUE(second->didUseCachedResponse());
    EXPECT_EQ(text(second->responseData()), "fresh body");
    EXPECT_EQ(second->responseStatusCode(), 200);
    EXPECT_EQ(hits("/fresh"), 1) << "fresh: the server is not asked";

    advanceClock(2);
    auto third = fetch("/fresh");
    EXPECT_EQ(hits("/fresh"), 2) << "stale: the server is asked";
    EXPECT_EQ(conditional("/fresh").first, "\"v1\"");
    EXPECT_TRUE(third->didUseCachedResponse()) << "304: the stored body is used";
    EXPECT_EQ(text(third->responseData()), "fresh body");

    // The 304 renewed the entry: fresh again for another minute.
    advanceClock(59);
    auto fourth = fetch("/fresh");
    EXPECT_TRUE(fourth->didUseCachedResponse());
    EXPECT_EQ(hits("/fresh"), 2);
}

// A cached answer belongs to the credential its request carried: a second
// caller who differs only in Authorization (Bearer or Basic), Cookie or an
// "X-Auth-" field is asked for at the server and gets their own page, and
// each caller is then answered from the cache with their own.
TEST_F(DownloadCacheTest, AnAnswerIsNeverHandedToAnotherCredential) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Authorization", {"Bearer alice-token", "Bearer bob-token", ""}},
        {"Authorization", {"Basic YWxpY2U6cHc=", "Basic Ym9iOnB3", ""}},
        {"Cookie", {"sid=alice", "sid=bob", ""}},
        {"X-Auth-Token", {"alice-token", "bob-token", ""}},
        // Every "X-Auth-" field, not only the cloud files' own.
        {"X-Auth-Project-Id", {"alice-project", "bob-project", ""}},
        {"x-auth-tenant", {"alice-tenant", "bob-tenant", ""}},
    };
    for (const auto& headerCase : cases) {
        // Named, not bound: the request below is made in a lambda.
        const std::string& header = headerCase.first;
        const std::vector<std::string>& values = headerCase.second;
        SCOPED_TRACE(header);
        cache_->clearCachedResponsesForStoragePolicy(0);
        const int before = hits("/mine");
        auto ask = [&](const std::string& value) {
            auto request = RQHTTPRequest::requestWithURLUsingCache(URL::fromString(server_.url("/mine")), cache_);
            request->setUseCookiePersistence(false);
            if (!value.empty()) request->addRequestHeaderValue(header, value);
            EXPECT_TRUE(runAsync(request));
            EXPECT_FALSE(request->error());
            return request;
        };
        for (const auto& value : values) {
            auto request = ask(value);
            EXPECT_FALSE(request->didUseCachedResponse()) << value;
            EXPECT_EQ(text(request->responseData()), "page of " + (value.empty() ? "nobody" : value));
        }
        EXPECT_EQ(hits("/mine") - before, 3);
        for (const auto& value : values) {
            auto again = ask(value);
            EXPECT_TRUE(again->didUseCachedResponse()) << value;
            EXPECT_EQ(text(again->responseData()), "page of " + (value.empty() ? "nobody" : value));
        }
        EXPECT_EQ(hits("/mine") - before, 3);
        // The look-up by URL alone sees the answer given without credentials.
        EXPECT_EQ(text(cache_->cachedResponseDataForURL(url("/mine"))), "page of nobody");
    }
}

TEST_F(DownloadCacheTest, AnswerFromTheCacheAfterA304GivesTheConnectionBack) {
    fetch("/etag");
    auto revalidated = fetch("/etag");
    ASSERT_TRUE(revalidated->didUseCachedResponse());
    ASSERT_TRUE(pumpUntil([] { return !RQHTTPRequest::isNetworkInUse(); }));
    EXPECT_EQ(revalidated->readStream(), nullptr);
    // The next request to the host rides on the same connection.
    auto next = fetch("/etag");
    ASSERT_TRUE(next->connectionID());
    EXPECT_EQ(next->connectionID(), revalidated->connectionID());
}

TEST_F(DownloadCacheTest, RevalidationByEntityTagOrDateAnswersFromTheCacheOn304) {
    struct Case {
        const char* path;
        int policy;
        bool expectEtag;  // else If-Modified-Since
        const char* value;
        const char* body;
    };
    const std::vector<Case> cases = {
        {"/etag", 0, true, "\"e1\"", "etag body"},
        {"/modified", 0, false, kLastModified, "modified body"},
        // Fresh, but policy 8 asks all the same.
        {"/fresh", RQCacheDelegate::kAskServerIfModified, true, "\"v1\"", "fresh body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto first = fetch(c.path, c.policy);
        EXPECT_FALSE(first->didUseCachedResponse());
        EXPECT_EQ(conditional(c.path), (std::pair<std::string, std::string>{}));

        auto second = fetch(c.path, c.policy);
        EXPECT_EQ(hits(c.path), 2);
        const auto sent = conditional(c.path);
        EXPECT_EQ(c.expectEtag ? sent.first : sent.second, c.value);
        EXPECT_TRUE(second->didUseCachedResponse());
        EXPECT_EQ(second->responseStatusCode(), 200);
        EXPECT_EQ(text(second->responseData()), c.body);
    }
}

TEST_F(DownloadCacheTest, ForbiddenResponsesNeverReachTheDisk) {
    for (std::size_t i = 0; i < kControls.size(); ++i) {
        SCOPED_TRACE(kControls[i].first + ": " + kControls[i].second);
        const std::string path = "/control/" + std::to_string(i);
        auto request = fetch(path);
        EXPECT_EQ(text(request->responseData()), "secret body");
        EXPECT_EQ(storedFiles(), std::vector<std::string>{});
        EXPECT_FALSE(cache_->cachedResponseHeadersForURL(url(path)));
        fetch(path);
        EXPECT_EQ(hits(path), 2);
    }
    // A cache told to ignore the server's wishes keeps it.
    cache_->setShouldRespectCacheControlHeaders(false);
    fetch("/control/0");
    EXPECT_EQ(storedFiles().size(), 2u);
}

TEST_F(DownloadCacheTest, StoredHeadersKeepNoCookiesAndDescribeTheInflatedBody) {
    auto first = fetch("/cookie");
    ASSERT_EQ(text(first->responseData()), kInflated);

    auto headersPath = cache_->pathToCachedResponseHeadersForURL(url("/cookie"));
    ASSERT_TRUE(headersPath);
    EXPECT_NE(headersPath->find("/SessionStore/"), std::string::npos);
    EXPECT_EQ(fileText(*headersPath).find("s3cr3t"), std::string::npos) << "no cookie value in the cache files";
    auto stored = cache_->cachedResponseHeadersForURL(url("/cookie"));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->contains("Set-Cookie"));
    EXPECT_FALSE(stored->contains("Set-Cookie2"));
    EXPECT_FALSE(stored->contains("Content-Encoding"));
    EXPECT_EQ(stored->value("Content-Length"), std::to_string(kInflated.size()));
    EXPECT_TRUE(stored->contains(RQDownloadCache::kFetchDateHeader));
    EXPECT_EQ(stored->value(RQDownloadCache::kFetchDateHeader), "Fri, 01 Jun 2012 12:00:00 GMT");
    EXPECT_EQ(text(cache_->cachedResponseDataForURL(url("/cookie"))), kInflated);

    // The cookie the answer set is forgotten: a request carrying it would be
    // another caller's, never answered with what was given without it.
    auto jar = platform::HTTPCookieStorage::sharedHTTPCookieStorage();
    for (const auto& cookie : jar->cookies()) jar->deleteCookie(*cookie);
    auto second = fetch("/cookie");
    EXPECT_TRUE(second->didUseCachedResponse());
    EXPECT_EQ(text(second->responseData()), kInflated);
    EXPECT_EQ(second->contentLength(), kInflated.size());
    EXPECT_TRUE(second->responseCookies().empty());
    EXPECT_EQ(hits("/cookie"), 1);
}

TEST_F(DownloadCacheTest, OnlyCompleteOKAnswersAreStored) {
    for (int status : {203, 206, 404}) {
        SCOPED_TRACE(status);
        fetch("/status/" + std::to_string(status));
        EXPECT_EQ(storedFiles(), std::vector<std::string>{});
    }
    // Nor when the request's own policy says not to write.
    fetch("/fresh", RQCacheDelegate::kAskServerIfModifiedWhenStale | RQCacheDelegate::kDoNotWriteToCache);
    EXPECT_EQ(storedFiles(), std::vector<std::string>{});
}

TEST_F(DownloadCacheTest, APathEndingLikeTheHeaderFileKeepsBothFiles) {
    fetch("/page.cachedheaders");
    auto files = storedFiles();
    ASSERT_EQ(files.size(), 2u);
    const std::string key = RQDownloadCache::keyForURL(url("/page.cachedheaders"));
    EXPECT_EQ(files,
              (std::vector<std::string>{"SessionStore/" + key + ".cachedheaders", "SessionStore/" + key + ".html"}));
    auto second = fetch("/page.cachedheaders");
    EXPECT_TRUE(second->didUseCachedResponse());
    EXPECT_EQ(text(second->responseData()), "not a header list");
}

TEST_F(DownloadCacheTest, PoliciesThatNeedNoServer) {
    // 32: answer from the cache even when nothing is stored.
    auto never = fetch("/fresh", RQCacheDelegate::kDontLoad);
    EXPECT_TRUE(never->complete());
    EXPECT_EQ(hits("/fresh"), 0);

    // 16: any stored data, however stale.
    fetch("/etag");
    advanceClock(3600);
    auto stale = fetch("/etag", RQCacheDelegate::kOnlyLoadIfNotCached);
    EXPECT_TRUE(stale->didUseCachedResponse());
    EXPECT_EQ(hits("/etag"), 1);

    // 1: never read, even when fresh.
    fetch("/fresh");
    auto reload = fetch("/fresh", RQCacheDelegate::kDoNotReadFromCache);
    EXPECT_FALSE(reload->didUseCachedResponse());
    EXPECT_EQ(hits("/fresh"), 2);
}

TEST_F(DownloadCacheTest, MaximumAgeGivenByTheRequestReplacesExpires) {
    auto request = RQHTTPRequest::requestWithURLUsingCache(URL::fromString(server_.url("/expires")), cache_);
    request->setSecondsToCache(30);
    ASSERT_TRUE(runAsync(request));
    auto stored = cache_->cachedResponseHeadersForURL(url("/expires"));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->contains("Expires"));
    EXPECT_EQ(stored->value("Cache-Control"), "max-age=30");

    // Without it, Expires decides.
    cache_->clearCachedResponsesForStoragePolicy(0);
    fetch("/expires");
    advanceClock(23 * 3600);
    EXPECT_TRUE(fetch("/expires")->didUseCachedResponse());
    advanceClock(2 * 3600);
    EXPECT_FALSE(fetch("/expires")->didUseCachedResponse());
}

TEST_F(DownloadCacheTest, SessionStoreLastsUntilTheNextStoragePathAndPermanentStoreStays) {
    fetch("/fresh", 0, 0);
    fetch("/etag", 0, 1);
    auto permanent = cache_->pathToCachedResponseDataForURL(url("/etag"));
    ASSERT_TRUE(permanent);
    EXPECT_NE(permanent->find("/PermanentStore/"), std::string::npos);

    RQDownloadCache nextLaunch;
    nextLaunch.setStoragePath(cachePath());
    EXPECT_FALSE(nextLaunch.cachedResponseHeadersForURL(url("/fresh")));
    EXPECT_TRUE(nextLaunch.cachedResponseHeadersForURL(url("/etag")));

    // Removing takes both files.
    auto request = RQHTTPRequest::requestWithURL(url("/etag"));
    nextLaunch.removeCachedDataForRequest(*request);
    EXPECT_FALSE(nextLaunch.pathToCachedResponseHeadersForURL(url("/etag")));
    fetch("/etag", 0, 1);
    EXPECT_EQ(storedFiles().size(), 2u);
    nextLaunch.clearCachedResponsesForStoragePolicy(1);
    EXPECT_EQ(storedFiles(), std::vector<std::string>{});
}

// A writer killed between an entry's two files left the old headers (their
// validators, a Content-Length of 1 MiB, a fresh max-age) beside another
// body. The next launch must not answer with that pair: such an entry is no
// entry, its files go, and the request asks the server.
TEST_F(DownloadCacheTest, AnEntryWhoseBodyIsNotItsHeadersOwnIsNotServedAndIsRemoved) {
    struct Case {
        const char* name;
        std::function<void(const std::string& headersPath, const std::string& bodyPath)> tear;
    };
    const std::vector<Case> cases = {
        {"another reply's body beside the old headers",
         [](const std::string&, const std::string& body) { writeFile(body, bigBody(2)); }},
        {"an empty body beside the old headers",
         [](const std::string&, const std::string& body) { writeFile(body, ""); }},
        {"a body of the same length but other bytes",
         [](const std::string&, const std::string& body) {
             std::string other = bigBody(1);
             other[other.size() / 2] ^= 1;
             writeFile(body, other);
         }},
        {"headers without a body", [](const std::string&, const std::string& body) { std::filesystem::remove(body); }},
        {"a body without headers",
         [](const std::string& headers, const std::string&) { std::filesystem::remove(headers); }},
    };
    fetchBig(cache_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto headersPath = cache_->pathToCachedResponseHeadersForURL(url("/big"));
        auto bodyPath = cache_->pathToCachedResponseDataForURL(url("/big"));
        ASSERT_TRUE(headersPath && bodyPath);
        c.tear(*headersPath, *bodyPath);

        auto next = nextLaunchCache();
        EXPECT_FALSE(next->cachedResponseHeadersForURL(url("/big")));
        EXPECT_FALSE(next->cachedResponseDataForURL(url("/big")));
        EXPECT_EQ(storedFiles(), std::vector<std::string>{}) << "the torn entry is removed";

        const int asked = hits("/big");
        auto request = fetchBig(next);
        EXPECT_FALSE(request->didUseCachedResponse());
        EXPECT_EQ(hits("/big"), asked + 1);
        EXPECT_EQ(request->responseStatusCode(), 200);
        EXPECT_EQ(whichBig(request->responseData()), "1");

        // Stored again whole, it is served again.
        auto again = fetchBig(nextLaunchCache());
        EXPECT_TRUE(again->didUseCachedResponse());
        EXPECT_EQ(hits("/big"), asked + 1);
        EXPECT_EQ(whichBig(again->responseData()), "1");
    }
}

// Bodies downloaded to a file are copied into the entry, and an answer from
// the cache hands out the entry's own file, whose headers are then written
// again: both leave a whole entry and no staged copy.
TEST_F(DownloadCacheTest, DownloadedBodiesMakeWholeEntries) {
    auto download = [&](const std::string& name) {
        auto request = RQHTTPRequest::requestWithURLUsingCache(URL::fromString(server_.url("/etag")), cache_);
        request->setCacheStoragePolicy(1);
        request->setDownloadDestinationPath((home() / name).string());
        EXPECT_TRUE(runAsync(request));
        EXPECT_FALSE(request->error());
        return request;
    };
    auto first = download("one.txt");
    EXPECT_FALSE(first->didUseCachedResponse());
    EXPECT_EQ(fileText(home() / "one.txt"), "etag body");
    // Stale at once: asked again, answered 304, served from the entry's file.
    auto second = download("two.txt");
    EXPECT_TRUE(second->didUseCachedResponse());
    EXPECT_EQ(second->downloadDestinationPath(), cache_->pathToCachedResponseDataForURL(url("/etag")));
    EXPECT_EQ(hits("/etag"), 2);

    auto next = nextLaunchCache();
    EXPECT_EQ(text(next->cachedResponseDataForURL(url("/etag"))), "etag body");
    auto headers = next->cachedResponseHeadersForURL(url("/etag"));
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->value(RQDownloadCache::kBodyDigestHeader),
              platform::Digest::hex(platform::Digest::sha256(std::string_view("etag body"))));
    EXPECT_EQ(storedFiles().size(), 2u) << "no staged copy is left behind";
}

// Entries written before bodies carried their digest have no
// "X-RQHTTPRequest-Body-SHA256": the next version serves the ones whose
// body has the recorded length and drops the others.
TEST_F(DownloadCacheTest, EntriesOfThePreviousVersionAreServedOnlyWhenTheirLengthMatches) {
    const std::string key = RQDownloadCache::keyForURL(url("/big"));
    const std::string folder = cachePath() + "/" + RQDownloadCache::kPermanentStoreName + "/";
    for (const auto& [bodyBytes, served] :
         std::vector<std::pair<std::string, bool>>{{bigBody(1), true}, {bigBody(2), false}, {std::string(), false}}) {
        SCOPED_TRACE(bodyBytes.size());
        platform::Value::Dictionary previous = {
            {"Content-Length", platform::Value(std::to_string(bigBody(1).size()))},
            {"Content-Type", platform::Value("application/octet-stream")},
            {"Cache-Control", platform::Value("max-age=600")},
            {"ETag", platform::Value("\"big1\"")},
            {RQDownloadCache::kFetchDateHeader, platform::Value("Fri, 01 Jun 2012 12:00:00 GMT")},
        };
        ASSERT_TRUE(platform::PropertyList::writeToFile(platform::Value(previous), folder + key + ".cachedheaders"));
        writeFile(folder + key + ".html", bodyBytes);

        auto next = nextLaunchCache();
        const int asked = hits("/big");
        auto request = fetchBig(next);
        EXPECT_EQ(request->didUseCachedResponse(), served);
        EXPECT_EQ(hits("/big"), served ? asked : asked + 1);
        EXPECT_EQ(whichBig(request->responseData()), "1");
        next->clearCachedResponsesForStoragePolicy(1);
    }
}

// The writer is killed at arbitrary moments while it replaces one entry
// with two replies in turn; the next launch finds one of them whole or
// none, never one reply's headers with the other's (or a cut) body.
TEST_F(DownloadCacheTest, AWriterKilledAtAnyMomentLeavesAWholeEntryOrNone) {
    auto first = RQHTTPRequest::requestWithURL(url("/big"));
    ASSERT_TRUE(runAsync(first));
    bigVersion_ = 2;
    auto second = RQHTTPRequest::requestWithURL(url("/big"));
    ASSERT_TRUE(runAsync(second));
    for (const auto& request : {first, second}) request->setCacheStoragePolicy(1);
    ASSERT_TRUE(pumpUntil([] { return !RQHTTPRequest::isNetworkInUse(); }));
    const std::map<std::string, std::string> bodies = {{"\"big1\"", "1"}, {"\"big2\"", "2"}};

    int whole = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        // The child reports each store on a pipe; the kill lands at another
        // moment of the next stores each round.
        int reports[2];
        ASSERT_EQ(pipe(reports), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(reports[0]);
            for (const char stored = 's';;) {
                cache_->storeResponseForRequestMaxAge(*first, 0);
                if (write(reports[1], &stored, 1) != 1) _exit(1);
                cache_->storeResponseForRequestMaxAge(*second, 0);
                if (write(reports[1], &stored, 1) != 1) _exit(1);
            }
        }
        close(reports[1]);
        char report = 0;
        for (int stores = 0; stores < 1 + round % 3; ++stores) ASSERT_EQ(read(reports[0], &report, 1), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(round * 211 % 3000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(reports[0]);

        auto next = nextLaunchCache();
        for (const auto& name : storedFiles())
            EXPECT_EQ(name.find("/."), std::string::npos) << name << ": a staged file outlived the next opening";
        auto headers = next->cachedResponseHeadersForURL(url("/big"));
        auto body = next->cachedResponseDataForURL(url("/big"));
        ASSERT_EQ(headers.has_value(), body.has_value());
        if (!headers) continue;
        ++whole;
        auto etag = headers->value("ETag");
        ASSERT_TRUE(etag && bodies.contains(*etag));
        EXPECT_EQ(whichBig(body), bodies.at(*etag)) << "the body beside the headers of " << *etag;
    }
    EXPECT_GT(whole, 0) << "no kill left an entry: the test checked nothing";
}

// An answer that names request fields in its Vary is reused only for a
// request that sends the same values in them; "Vary: *" never; and
// Accept-Encoding does not count (the body is stored inflated).
TEST_F(DownloadCacheTest, AnAnswerIsReusedOnlyForRequestsItsVaryFits) {
    struct Case {
        const char* field;  // in the path; the server varies by it
        const char* first;  // the field's value in the first request ("" absent)
        const char* second;
        bool secondServedFromCache;
    };
    const std::vector<Case> cases = {
        {"X-Api-Key", "key-of-account-a", "key-of-account-b", false},
        {"X-Api-Key", "key-of-account-a", "", false},
        {"Accept-Language", "en", "de", false},
        {"Accept", "application/json", "text/html", false},
        {"Accept-Language", "en", "en", true},
        {"star", "", "", false},
        {"Accept-Encoding", "gzip", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + ": '" + c.first + "' then '" + c.second + "'");
        cache_->clearCachedResponsesForStoragePolicy(0);
        const std::string path = std::string("/vary/") + c.field;
        auto ask = [&](const std::string& value) {
            auto request = RQHTTPRequest::requestWithURLUsingCache(URL::fromString(server_.url(path)), cache_);
            if (std::string(c.field) == "Accept-Encoding") {
                // The engine's own field: asked for, or not.
                request->setAllowCompressedResponse(!value.empty());
            } else if (!value.empty()) {
                request->addRequestHeaderValue(c.field, value);
            }
            EXPECT_TRUE(runAsync(request));
            EXPECT_FALSE(request->error());
            return request;
        };
        const int before = hits(path);
        auto first = ask(c.first);
        EXPECT_FALSE(first->didUseCachedResponse());
        auto second = ask(c.second);
        EXPECT_EQ(second->didUseCachedResponse(), c.secondServedFromCache);
        EXPECT_EQ(hits(path) - before, c.secondServedFromCache ? 1 : 2);
        if (std::string(c.field) != "star" && std::string(c.field) != "Accept-Encoding") {
            EXPECT_EQ(text(second->responseData()), std::string("for ") + c.second);
        }
        if (std::string(c.field) == "star") {
            EXPECT_EQ(storedFiles(), std::vector<std::string>{});
            continue;
        }
        // The second answer is kept in turn, and serves its own kind.
        auto third = ask(c.second);
        EXPECT_TRUE(third->didUseCachedResponse());
        EXPECT_EQ(hits(path) - before, c.secondServedFromCache ? 1 : 2);
        // The values the answer was chosen by are not written out.
        for (const char* value : {c.first, c.second}) {
            if (std::string(value).size() < 6) continue;
            for (const auto& name : storedFiles()) {
                if (!platform::Text::hasSuffix(name, ".cachedheaders")) continue;
                EXPECT_EQ(fileText(cachePath() + "/" + name).find(value), std::string::npos) << name;
            }
        }
    }
}

// A store of the next version lands while a 304 is answered from the
// cache: the caller gets the headers and body of one entry, and the
// revalidation does not write the entry it handed out over the new one.
TEST_F(DownloadCacheTest, AnEntryReplacedDuringA304IsNeitherMixedNorOverwritten) {
    // Whichever look-up the answer starts with, the writer stores the next
    // version right after it.
    class InterleavingCache : public RQDownloadCache {
    public:
        void afterNextLookUp(std::function<void()> step) {
            std::lock_guard lock(mutex_);
            afterFirstLookUp_ = std::move(step);
        }
        bool armed() {
            std::lock_guard lock(mutex_);
            return static_cast<bool>(afterFirstLookUp_);
        }
        std::optional<CachedResponse> cachedResponseForRequest(RQHTTPRequest& request, bool withBody) override {
            auto found = RQDownloadCache::cachedResponseForRequest(request, withBody);
            interleave();
            return found;
        }
        std::optional<HTTPHeaders> cachedResponseHeadersForRequest(RQHTTPRequest& request) override {
            auto found = RQDownloadCache::cachedResponseHeadersForRequest(request);
            interleave();
            return found;
        }

    private:
        void interleave() {
            std::function<void()> step;
            {
                std::lock_guard lock(mutex_);
                step = std::exchange(afterFirstLookUp_, nullptr);
            }
            if (step) step();
        }
        std::mutex mutex_;
        std::function<void()> afterFirstLookUp_;
    };
    auto cache = std::make_shared<InterleavingCache>();
    cache->setStoragePath(cachePath());
    auto revalidate = [&](const std::string& destination) {
        auto request = RQHTTPRequest::requestWithURLUsingCache(URL::fromString(server_.url("/versioned")), cache);
        if (!destination.empty()) request->setDownloadDestinationPath(destination);
        EXPECT_TRUE(runAsync(request));
        EXPECT_FALSE(request->error());
        return request;
    };
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "download to a file" : "body in memory");
        cache->clearCachedResponsesForStoragePolicy(0);
        version_ = 1;
        revalidate("");
        // The next version's answer, ready to be stored.
        version_ = 2;
        auto next = RQHTTPRequest::requestWithURL(url("/versioned"));
        ASSERT_TRUE(runAsync(next));
        version_ = 1;
        onNextConditional([&] { cache->afterNextLookUp([&] { cache->storeResponseForRequestMaxAge(*next, 0); }); });

        advanceClock(1);
        auto answered = revalidate(toFile ? (home() / "answer.txt").string() : "");
        ASSERT_TRUE(answered->didUseCachedResponse());
        EXPECT_FALSE(cache->armed()) << "the writer had no turn: the test checked nothing";
        const auto headers = answered->responseHeaders();
        ASSERT_TRUE(headers);
        const std::string body =
            toFile ? fileText(answered->downloadDestinationPath()) : text(answered->responseData());
        const std::string etag = headers->value("ETag").value_or("");
        ASSERT_TRUE(etag == "\"v1\"" || etag == "\"v2\"") << etag;
        if (!toFile) {
            // A path handed out names the entry's file, which holds what is
            // stored there later: only bytes read under the look-up are
            // bound to its headers.
            EXPECT_EQ(body, versionBody(etag == "\"v1\"" ? 1 : 2)) << "the body beside the headers of " << etag;
        }
        EXPECT_EQ(headers->value("Content-Length"), std::to_string(versionBody(etag == "\"v1\"" ? 1 : 2).size()));

        // What stays is the newer entry, whole.
        auto stored = cache->cachedResponseHeadersForURL(url("/versioned"));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->value("ETag"), "\"v2\"");
        EXPECT_EQ(text(cache->cachedResponseDataForURL(url("/versioned"))), versionBody(2));
    }
}

// A 304 leaves the body file as it is (not rewritten, not copied) and only
// writes the header file again, with the new fetch date.
TEST_F(DownloadCacheTest, ARevalidationWritesOnlyTheHeaderFile) {
    fetch("/versioned");
    auto bodyPath = cache_->pathToCachedResponseDataForURL(url("/versioned"));
    ASSERT_TRUE(bodyPath);
    struct stat before {};
    ASSERT_EQ(::stat(bodyPath->c_str(), &before), 0);

    advanceClock(90);
    auto again = fetch("/versioned");
    EXPECT_TRUE(again->didUseCachedResponse());
    EXPECT_EQ(conditional("/versioned").first, "\"v1\"");
    EXPECT_EQ(text(again->responseData()), versionBody(1));
    // The condition was the engine's, for its entry: a copy asks its own.
    EXPECT_FALSE(again->copy()->requestHeaders().contains("If-None-Match"));
    struct stat after {};
    ASSERT_EQ(::stat(bodyPath->c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    auto stored = cache_->cachedResponseHeadersForURL(url("/versioned"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value(RQDownloadCache::kFetchDateHeader), "Fri, 01 Jun 2012 12:01:30 GMT");
}

// The engine's own condition was answered 304 but its entry went
// meanwhile (a cleared session): the request is sent once more without
// the condition, and the caller gets the page. A condition the caller set
// is the caller's: its 304 reaches the caller.
TEST_F(DownloadCacheTest, A304ToTheEnginesConditionWhoseEntryWentIsAskedAgain) {
    fetch("/versioned");
    onNextConditional([&] { cache_->clearCachedResponsesForStoragePolicy(0); });
    advanceClock(1);
    auto request = fetch("/versioned");
    EXPECT_EQ(hits("/versioned"), 3);
    EXPECT_EQ(conditional("/versioned").first, "") << "asked again without the condition";
    EXPECT_EQ(request->responseStatusCode(), 200);
    EXPECT_FALSE(request->didUseCachedResponse());
    EXPECT_EQ(text(request->responseData()), versionBody(1));
    EXPECT_EQ(text(cache_->cachedResponseDataForURL(url("/versioned"))), versionBody(1)) << "stored again";

    cache_->clearCachedResponsesForStoragePolicy(0);
    auto own = RQHTTPRequest::requestWithURLUsingCache(URL::fromString(server_.url("/versioned")), cache_);
    own->addRequestHeaderValue("If-None-Match", "\"v1\"");
    ASSERT_TRUE(runAsync(own));
    EXPECT_EQ(own->responseStatusCode(), 304);
    EXPECT_EQ(hits("/versioned"), 4);
}

// A non-error answer to a method that may change the page removes the
// URL's stored answers in both stores; an error answer, or a method that
// only reads, leaves them.
TEST_F(DownloadCacheTest, AChangeByAnotherMethodMakesTheStoredAnswersOld) {
    struct Case {
        const char* method;
        int status;
        const char* authorization;  // of every request, "" none
        bool removes;
    };
    const std::vector<Case> cases = {
        {"POST", 200, "", true},    {"PUT", 204, "", true},          {"DELETE", 200, "", true},
        {"PATCH", 303, "", true},   {"POST", 200, "Bearer a", true}, {"POST", 404, "", false},
        {"DELETE", 500, "", false}, {"OPTIONS", 200, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " " + c.authorization);
        cache_->clearCachedResponsesForStoragePolicy(0);
        cache_->clearCachedResponsesForStoragePolicy(1);
        auto get = [&](int policy, int storagePolicy) {
            auto request = RQHTTPRequest::requestWithURLUsingCacheAndCachePolicy(URL::fromString(server_.url("/item")),
                                                                                 cache_, policy);
            request->setCacheStoragePolicy(storagePolicy);
            request->setShouldRedirect(false);
            if (*c.authorization) request->addRequestHeaderValue("Authorization", c.authorization);
            EXPECT_TRUE(runAsync(request));
            return request;
        };
        // One answer in each store.
        get(RQCacheDelegate::kDoNotReadFromCache | RQCacheDelegate::kAskServerIfModifiedWhenStale, 0);
        get(RQCacheDelegate::kDoNotReadFromCache | RQCacheDelegate::kAskServerIfModifiedWhenStale, 1);
        ASSERT_EQ(storedFiles().size(), 4u);

        changeStatus_ = c.status;
        auto change = RQHTTPRequest::requestWithURLUsingCache(URL::fromString(server_.url("/item")), cache_);
        change->setRequestMethod(c.method);
        change->setShouldRedirect(false);
        if (*c.authorization) change->addRequestHeaderValue("Authorization", c.authorization);
        change->appendPostData(bytes("x=1"));
        ASSERT_TRUE(runAsync(change));
        EXPECT_EQ(change->responseStatusCode(), c.status);

        EXPECT_EQ(storedFiles().size(), c.removes ? 0u : 4u);
        auto after = get(0, 0);
        EXPECT_EQ(after->didUseCachedResponse(), !c.removes);
        EXPECT_EQ(text(after->responseData()), "item " + std::to_string(version_.load()));
    }
}

TEST_F(DownloadCacheTest, AFileInTheWayOfTheFoldersIsReported) {
    const std::string blocked = (home() / "blocked").string();
    std::ofstream(blocked) << "x";
    RQDownloadCache cache;
    try {
        cache.setStoragePath(blocked);
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "FileExistsAtCachePath");
        EXPECT_EQ(e.reason(),
                  "Cannot create a directory for the cache at '" + blocked + "', because a file already exists");
    }
}

TEST_F(DownloadCacheTest, SharedCacheLivesInTheCachesFolder) {
    auto shared = RQDownloadCache::sharedCache();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared, RQDownloadCache::sharedCache());
    ASSERT_TRUE(shared->storagePath());
    EXPECT_TRUE(platform::Text::hasSuffix(*shared->storagePath(), "/Library/Caches/RQHTTPRequestCache"));
    // Made once per process: its folders are in the home of the test that
    // made it first, which is this one unless the tests share a process.
    if (platform::Text::hasPrefix(*shared->storagePath(), home().string())) {
        EXPECT_TRUE(FileManager::isDirectory(*shared->storagePath() + "/SessionStore"));
    }
}

}  // namespace
}  // namespace clipora::test
