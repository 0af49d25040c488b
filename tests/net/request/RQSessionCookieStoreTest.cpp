#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/request/RQSessionCookieStore.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "tests/support/TestHome.h"

namespace clipora::test {
namespace {

using platform::HTTPCookie;
using platform::HTTPCookieStorage;

std::shared_ptr<HTTPCookie> cookie(const std::string& name, const std::string& domain, const std::string& path = "/") {
    return HTTPCookie::cookieWithProperties({{"Name", name}, {"Value", "v"}, {"Domain", domain}, {"Path", path}});
}

std::vector<std::string> names(const std::vector<std::shared_ptr<HTTPCookie>>& cookies) {
    std::vector<std::string> out;
    for (const auto& c : cookies) out.push_back(c->name());
    return out;
}

// A server that sets a cookie of a new name on every answer.
TEST(SessionCookieStoreTest, KeepsTheSharedJarsBoundsLeastRecentlySetGoFirst) {
    TestHome home;
    RQSessionCookieStore store;
    for (int i = 0; i < 60; ++i) store.add(cookie("c" + std::to_string(i), "example.com"));
    auto kept = names(store.cookies());
    ASSERT_EQ(kept.size(), RQSessionCookieStore::kMaxCookiesPerDomain);
    EXPECT_EQ(kept.front(), "c10");
    EXPECT_EQ(kept.back(), "c59");

    // Set again, c10 is the most recent: the next newcomers push out c11
    // and c12.
    // ".Example.COM" counts as the same domain; another path is another
    // cookie, of the same domain.
    store.add(cookie("c10", "example.com"));
    store.add(cookie("c0", ".Example.COM"));
    store.add(cookie("c10", "example.com", "/other"));
    kept = names(store.cookies());
    ASSERT_EQ(kept.size(), RQSessionCookieStore::kMaxCookiesPerDomain);
    EXPECT_EQ(kept.front(), "c13");
    EXPECT_EQ(std::vector<std::string>(kept.end() - 3, kept.end()), (std::vector<std::string>{"c10", "c0", "c10"}));

    // Other domains are not touched by a crowded one; the list as a whole
    // keeps the newest kMaxCookies.
    for (std::size_t i = 0; i < RQSessionCookieStore::kMaxCookies; ++i)
        store.add(cookie("n", "host" + std::to_string(i) + ".org"));
    auto all = store.cookies();
    ASSERT_EQ(all.size(), RQSessionCookieStore::kMaxCookies);
    EXPECT_EQ(all.front()->domain(), "host0.org");
    EXPECT_EQ(all.back()->domain(), "host2999.org");
}

TEST(SessionCookieStoreTest, AListSetWholeIsBoundedAndTheOldOneLeavesTheSharedJar) {
    TestHome home;
    RQSessionCookieStore store;
    auto jar = HTTPCookieStorage::sharedHTTPCookieStorage();
    auto old = cookie("old", "example.com");
    jar->setCookie(old);
    store.add(old);

    std::vector<std::shared_ptr<HTTPCookie>> many;
    for (int i = 0; i < 55; ++i) many.push_back(cookie("m" + std::to_string(i), "example.com"));
    store.setCookies(many);
    auto kept = names(store.cookies());
    ASSERT_EQ(kept.size(), RQSessionCookieStore::kMaxCookiesPerDomain);
    EXPECT_EQ(kept.front(), "m5");
    EXPECT_TRUE(jar->cookies().empty());
}

}  // namespace
}  // namespace clipora::test
