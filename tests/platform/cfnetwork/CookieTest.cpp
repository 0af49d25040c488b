#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/cfnetwork/HTTPHeaders.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UnreadableFile.h"
#include "platform/foundation/URL.h"
#include "tests/support/TestHome.h"

namespace clipora::platform {
namespace {

using test::PlatformTest;

URL url(const char* text) { return *URL::fromString(text); }

class CookieTest : public PlatformTest {};

std::shared_ptr<HTTPCookie> parse(const char* setCookie, const char* origin) {
    return HTTPCookie::cookieFromSetCookieValue(setCookie, url(origin));
}

// Each cookie set in a jar of its own by the URL named, and whether it is
// then sent to the other URL.
struct SendCase {
    const char* setCookie;
    const char* setBy;
    const char* requestURL;
    bool sent;
};

void expectSentAsListed(std::span<const SendCase> cases) {
    for (const SendCase& c : cases) {
        HTTPCookieStorage storage;
        auto cookies =
            HTTPCookie::cookiesWithResponseHeaderFields(Value::Dictionary{{"Set-Cookie", c.setCookie}}, url(c.setBy));
        storage.setCookiesForURL(cookies, url(c.setBy), std::nullopt);
        EXPECT_EQ(storage.cookiesForURL(url(c.requestURL)).size(), c.sent ? 1u : 0u)
            << c.setCookie << " set by " << c.setBy << " for " << c.requestURL;
    }
}

TEST_F(CookieTest, ParsesAttributesAndDefaultsFromTheURL) {
    auto cookie = parse("sid = abc ; Path=/app; Secure; HttpOnly; Max-Age=3600", "https://www.example.com/x/y");
    ASSERT_TRUE(cookie);
    EXPECT_EQ(cookie->name(), "sid");
    EXPECT_EQ(cookie->value(), "abc");
    EXPECT_EQ(cookie->domain(), "www.example.com");
    EXPECT_TRUE(cookie->isHostOnly());
    EXPECT_EQ(cookie->path(), "/app");
    EXPECT_TRUE(cookie->isSecure());
    EXPECT_TRUE(cookie->isHTTPOnly());
    ASSERT_TRUE(cookie->expiresDate());
    EXPECT_DOUBLE_EQ(cookie->expiresDate()->timeIntervalSince(Date::now()), 3600);

    // Default path: the request path up to its last '/'.
    auto plain = parse("a=1", "http://example.com/dir/page.html");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->path(), "/dir");
    EXPECT_TRUE(plain->isSessionOnly());
    EXPECT_EQ(parse("a=1", "http://example.com/page")->path(), "/");

    // Max-Age wins over Expires, whatever their order.
    auto both = parse("a=1; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "http://example.com/");
    EXPECT_DOUBLE_EQ(both->expiresDate()->timeIntervalSince(Date::now()), 60);
}

TEST_F(CookieTest, RefusesCookiesAServerMayNotSet) {
    const char* origin = "http://www.example.com/";
    EXPECT_FALSE(parse("novalue", origin));
    EXPECT_FALSE(parse("=value", origin));
    EXPECT_FALSE(parse("a=1; Domain=other.com", origin));       // not above the host
    EXPECT_FALSE(parse("a=1; Domain=com", origin));             // a top-level domain
    EXPECT_FALSE(parse("a=1; Domain=ww.example.com", origin));  // a suffix, not a parent
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookieValue("a=1; Domain=0.0.1", url("http://127.0.0.1/")));
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookieValue("a=1", url("ftp://example.com/")));

    auto scoped = parse("a=1; Domain=.Example.COM", origin);
    ASSERT_TRUE(scoped);
    EXPECT_EQ(scoped->domain(), ".example.com");
    EXPECT_FALSE(scoped->isHostOnly());
    auto self = parse("a=1; Domain=www.example.com", origin);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->domain(), ".www.example.com");
    EXPECT_FALSE(self->isHostOnly());
    auto local = HTTPCookie::cookieFromSetCookieValue("a=1; Domain=localhost", url("http://localhost/"));
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->isHostOnly());
}

// A name is whatever precedes the first "=", trimmed: blanks, tabs and
// commas inside it are kept, and the cookie goes back as it came, also from
// the jar's file. What would break the "Cookie" field stays refused.
TEST_F(CookieTest, NamesHoldingBlanksTabsOrCommasAreKept) {
    const auto file = home() / "Library/Cookies/Cookies.plist";
    const URL site = url("http://example.com/");
    {
        HTTPCookieStorage storage(file);
        for (const char* setCookie : {"foo bar=baz; Max-Age=3600", " a\tb =1; Max-Age=3600", "x,y=2; Max-Age=3600"}) {
            auto cookie = parse(setCookie, "http://example.com/");
            ASSERT_TRUE(cookie) << setCookie;
            storage.setCookie(cookie);
        }
        EXPECT_EQ(storage.cookieHeaderForURL(site), std::optional<std::string>("foo bar=baz; a\tb=1; x,y=2"));
    }
    HTTPCookieStorage relaunched(file);
    EXPECT_EQ(relaunched.cookieHeaderForURL(site), std::optional<std::string>("foo bar=baz; a\tb=1; x,y=2"));

    auto properties = [](const std::string& name) {
        return HTTPCookie::cookieWithProperties(
            {{"Name", name}, {"Value", "v"}, {"Domain", "example.com"}, {"Path", "/"}});
    };
    for (const std::string name : {"foo bar", "a\tb", "x,y"}) {
        auto cookie = properties(name);
        ASSERT_TRUE(cookie) << name;
        EXPECT_EQ(cookie->name(), name);
    }
    for (const std::string& name : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3),
                                    std::string("a;b"), std::string("a=b"), std::string()})
        EXPECT_FALSE(properties(name)) << name;
}

// "Port" is not an attribute of this cookie model: from a server it is
// ignored; a cookie made from properties with ports keeps them.
TEST_F(CookieTest, APortAttributeFromAServerIsIgnored) {
    HTTPCookieStorage storage;
    const URL site = url("http://example.com:8888/");
    storage.setCookie(parse("foo=bar; Port=80", "http://example.com:8888/"));
    auto sent = storage.cookiesForURL(site);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]->portList().empty());

    auto limited = HTTPCookie::cookieWithProperties(
        {{"Name", "p"}, {"Value", "1"}, {"Domain", "example.com"}, {"Path", "/"}, {"Port", "80,8080"}});
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->portList(), (std::vector<int>{80, 8080}));
    EXPECT_FALSE(limited->matchesURL(site));
    EXPECT_TRUE(limited->matchesURL(url("http://example.com:8080/")));
}

// A Domain attribute naming a public suffix (with or without a final dot)
// would hand one site's cookie to every site under it: refused, unless the suffix is the very host that set
// it, which then keeps the cookie for itself alone.
TEST_F(CookieTest, ADomainThatIsAPublicSuffixIsRefused) {
    const SendCase cases[] = {
        {"a=1; Domain=co.uk", "http://www.example.co.uk/", "http://other.co.uk/", false},
        {"a=1; Domain=co.uk", "http://www.example.co.uk/", "http://www.example.co.uk/", false},
        {"a=1; Domain=.CO.UK", "http://www.example.co.uk/", "http://www.example.co.uk/", false},
        {"a=1; Domain=github.io", "http://alice.github.io/", "http://bob.github.io/", false},
        {"a=1; Domain=example.co.uk", "http://www.example.co.uk/", "http://shop.example.co.uk/", true},
        {"a=1; Domain=alice.github.io", "http://alice.github.io/", "http://www.alice.github.io/", true},
        // A final dot changes nothing: the suffix is judged without it.
        {"a=1; Domain=co.uk.", "http://evil.co.uk./", "http://victim.co.uk./", false},
        {"a=1; Domain=co.uk.", "http://evil.co.uk./", "http://victim.co.uk/", false},
        {"a=1; Domain=.co.uk.", "http://evil.co.uk/", "http://victim.co.uk/", false},
        {"a=1; Domain=github.io.", "http://alice.github.io./", "http://bob.github.io./", false},
        {"a=1; Domain=example.co.uk", "http://www.example.co.uk./", "http://shop.example.co.uk./", true},
        // Two final dots: an empty label, never a name.
        {"a=1; Domain=co.uk..", "http://evil.co.uk/", "http://victim.co.uk/", false},
        {"a=1; Domain=co.uk..", "http://evil.co.uk./", "http://victim.co.uk./", false},
        {"a=1; Domain=co.uk..", "http://evil.co.uk../", "http://victim.co.uk../", false},
        // The host is the suffix: host-only.
        {"a=1; Domain=co.uk", "http://co.uk/", "http://co.uk/", true},
        {"a=1; Domain=co.uk", "http://co.uk/", "http://other.co.uk/", false},
    };
    expectSentAsListed(cases);
    auto own = parse("a=1; Domain=co.uk", "http://co.uk/");
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isHostOnly());
    EXPECT_EQ(own->domain(), "co.uk");
}

// A Domain written with a final dot names the host written with one: from
// a host without it the attribute does not match, and the cookie is
// ignored. The dot is dropped only to judge the public suffix.
TEST_F(CookieTest, ADomainWithAFinalDotIsTakenOnlyFromAHostWrittenWithOne) {
    const SendCase cases[] = {
        {"foo=bar; domain=home.example.org.", "http://home.example.org/", "http://home.example.org/", false},
        {"foo=bar; domain=example.org.", "http://home.example.org/", "http://home.example.org/", false},
        {"a=1; Domain=example.co.uk.", "http://www.example.co.uk/", "http://shop.example.co.uk/", false},
        {"foo=bar; domain=home.example.org.", "http://home.example.org./", "http://home.example.org./", true},
        {"foo=bar; domain=example.org.", "http://home.example.org./", "http://www.example.org./", true},
        // Without a final dot in the attribute, as before.
        {"foo=bar; domain=home.example.org", "http://home.example.org/", "http://home.example.org/", true},
    };
    expectSentAsListed(cases);
    EXPECT_FALSE(parse("foo=bar; domain=home.example.org.", "http://home.example.org/"));
}

// A Domain holding an empty label names no host: the cookie is ignored.
TEST_F(CookieTest, ADomainWithAnEmptyLabelIsIgnored) {
    for (const char* setCookie : {"a=1; Domain=example.com..", "a=1; Domain=example..com", "a=1; Domain=..example.com",
                                  "a=1; Domain=co.uk.."}) {
        EXPECT_FALSE(parse(setCookie, "http://www.example.com/")) << setCookie;
        EXPECT_FALSE(parse(setCookie, "http://www.example.com./")) << setCookie;
    }
    EXPECT_FALSE(parse("a=1; Domain=co.uk..", "http://www.example.co.uk./"));
}

// What the system resolver reads as an IPv4 address (the short and the
// hexadecimal or octal forms too) is an address to the jar: a cookie set
// by it belongs to it alone, never to a "domain" made of its last parts.
TEST_F(CookieTest, ShortAndHexadecimalAddressesAreAddresses) {
    const SendCase cases[] = {
        {"a=1; Domain=0.1", "http://127.0.1/", "http://10.0.1/", false},
        {"a=1; Domain=0.0.1", "http://0x7f.0.0.1/", "http://0x0a.0.0.1/", false},
        {"a=1; Domain=1", "http://2130706433/", "http://1/", false},
        {"a=1; Domain=0.1", "http://0177.0.1/", "http://10.0.1/", false},
        {"a=1", "http://127.0.1/", "http://127.0.1/", true},
        {"a=1; Domain=127.0.1", "http://127.0.1/", "http://127.0.1/", true},
        {"a=1; Domain=127.0.1", "http://127.0.1/", "http://1.127.0.1/", false},
        // Nor is an address a domain that a name lies below.
        {"a=1; Domain=0.0.1", "http://x7f.0.0.1/", "http://0.0.1/", false},
        {"a=1; Domain=0.0.1", "http://x7f.0.0.1/", "http://y.0.0.1/", false},
    };
    expectSentAsListed(cases);
    for (const char* origin : {"http://127.0.1/", "http://0x7f.0.0.1/", "http://0x7f000001/", "http://x7f.0.0.1/"}) {
        EXPECT_FALSE(parse("a=1; Domain=0.1", origin)) << origin;
        EXPECT_FALSE(parse("a=1; Domain=0.0.1", origin)) << origin;
    }
    auto own = parse("a=1; Domain=127.0.1", "http://127.0.1/");
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isHostOnly());
}

TEST_F(CookieTest, MatchesDomainPathSecureAndExpiry) {
    const SendCase cases[] = {
        {"a=1", "http://example.com/", "http://example.com/", true},
        {"a=1", "http://example.com/", "http://www.example.com/", false},  // host-only
        {"a=1", "http://example.com/", "http://EXAMPLE.com/", true},       // case of the host
        {"a=1; Domain=example.com", "http://example.com/", "http://www.example.com/", true},
        {"a=1; Domain=example.com", "http://example.com/", "http://notexample.com/", false},
        {"a=1; Domain=example.com", "http://example.com/", "http://other.org/", false},
        {"a=1; Path=/docs", "http://example.com/", "http://example.com/docs", true},
        {"a=1; Path=/docs", "http://example.com/", "http://example.com/docs/web", true},
        {"a=1; Path=/docs", "http://example.com/", "http://example.com/docsx", false},
        {"a=1; Path=/docs/", "http://example.com/", "http://example.com/docs", false},
        {"a=1; Path=/", "http://example.com/", "http://example.com/anything?q=1", true},
        {"a=1; Secure", "https://example.com/", "https://example.com/", true},
        {"a=1; Secure", "https://example.com/", "http://example.com/", false},
        {"a=1; Max-Age=0", "http://example.com/", "http://example.com/", false},
        {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "http://example.com/", "http://example.com/", false},
        {"a=1; Expires=Fri, 01 Jan 2038 00:00:00 GMT", "http://example.com/", "http://example.com/", true},
        {"a=1", "http://127.0.0.1:8080/", "http://127.0.0.1:9090/", true},  // ports do not separate cookies
        {"a=1", "http://127.0.0.1/", "http://127.0.0.2/", false},
    };
    expectSentAsListed(cases);
}

TEST_F(CookieTest, ReadsTheDateFormsServersWrite) {
    const double expected = DateFormatter::dateFromRFC1123("Wed, 09 Jun 2021 10:18:14 GMT")->timeIntervalSince1970();
    for (const char* text : {"Wed, 09 Jun 2021 10:18:14 GMT", "Wednesday, 09-Jun-21 10:18:14 GMT",
                             "Wed Jun  9 10:18:14 2021", "9 jun 2021 10:18:14", "Wed, 09-Jun-2021 10:18:14 UTC"}) {
        auto date = HTTPCookie::parseCookieDate(text);
        ASSERT_TRUE(date) << text;
        EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), expected) << text;
    }
    for (const char* text : {"", "tomorrow", "31 Feb 2021 10:00:00", "09 Jun 2021 25:00:00", "09 Jun 1500 10:00:00"})
        EXPECT_FALSE(HTTPCookie::parseCookieDate(text)) << text;
}

TEST_F(CookieTest, SplitsFoldedSetCookieFieldsButNotTheirDates) {
    Value::Dictionary fields{{"set-cookie", "a=1; Expires=Wed, 09 Jun 2038 10:18:14 GMT; Path=/, b=2, c=3; Path=/x"}};
    auto cookies = HTTPCookie::cookiesWithResponseHeaderFields(fields, url("http://example.com/"));
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[0]->name(), "a");
    EXPECT_TRUE(cookies[0]->expiresDate());
    EXPECT_EQ(cookies[1]->name(), "b");
    EXPECT_EQ(cookies[2]->path(), "/x");

    HTTPHeaders headers;
    headers.add("Set-Cookie", "x=1");
    headers.add("Set-Cookie", "y=2; Expires=Wed, 09 Jun 2038 10:18:14 GMT");
    EXPECT_EQ(HTTPCookie::cookiesWithResponseHeaderFields(headers, url("http://example.com/")).size(), 2u);
}

TEST_F(CookieTest, StorageReplacesDeletesAndOrders) {
    HTTPCookieStorage storage;
    const URL site = url("http://www.example.com/a/b");
    storage.setCookiesForURL(
        HTTPCookie::cookiesWithResponseHeaderFields(
            Value::Dictionary{{"Set-Cookie", "root=1; Path=/, deep=2; Path=/a/b, mid=3; Path=/a"}}, site),
        site, std::nullopt);
    auto sent = storage.cookiesForURL(site);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(HTTPCookie::cookieHeaderValue(sent), "deep=2; mid=3; root=1");  // longest path first
    EXPECT_EQ(HTTPCookie::requestHeaderFieldsWithCookies(sent).at("Cookie"), Value("deep=2; mid=3; root=1"));

    // Same name, domain and path: replaced in place.
    storage.setCookie(HTTPCookie::cookieFromSetCookieValue("root=9; Path=/", site));
    EXPECT_EQ(*storage.cookieHeaderForURL(site), "deep=2; mid=3; root=9");
    // An expired cookie deletes the stored one.
    storage.setCookie(HTTPCookie::cookieFromSetCookieValue("mid=x; Path=/a; Max-Age=0", site));
    EXPECT_EQ(*storage.cookieHeaderForURL(site), "deep=2; root=9");
    storage.deleteCookie(*storage.cookiesForURL(site).front());
    EXPECT_EQ(*storage.cookieHeaderForURL(site), "root=9");

    // A cookie whose time ran out is no longer returned.
    storage.setCookie(HTTPCookie::cookieFromSetCookieValue("short=1; Max-Age=10", site));
    EXPECT_EQ(storage.cookies().size(), 2u);
    advanceClock(11);
    EXPECT_EQ(storage.cookies().size(), 1u);
}

TEST_F(CookieTest, EnumeratesByDomainAndHonoursTheAcceptPolicy) {
    HTTPCookieStorage storage;
    storage.setCookie(parse("a=1; Domain=example.com", "http://www.example.com/"));
    storage.setCookie(parse("b=2", "http://deep.www.example.com/"));
    storage.setCookie(parse("c=3", "http://other.org/"));
    EXPECT_EQ(storage.cookiesForDomain("example.com").size(), 2u);
    EXPECT_EQ(storage.cookiesForDomain(".www.example.com").size(), 1u);
    EXPECT_EQ(storage.cookiesForDomain("other.org").size(), 1u);

    const URL tracker = url("http://tracker.net/");
    auto cookies = HTTPCookie::cookiesWithResponseHeaderFields(Value::Dictionary{{"Set-Cookie", "t=1"}}, tracker);
    storage.setCookieAcceptPolicy(HTTPCookieStorage::AcceptPolicy::OnlyFromMainDocumentDomain);
    storage.setCookiesForURL(cookies, tracker, url("http://www.example.com/"));
    EXPECT_TRUE(storage.cookiesForURL(tracker).empty());
    storage.setCookiesForURL(cookies, tracker, url("http://www.tracker.net/"));
    EXPECT_EQ(storage.cookiesForURL(tracker).size(), 1u);
    storage.deleteAllCookies();
    storage.setCookieAcceptPolicy(HTTPCookieStorage::AcceptPolicy::Never);
    storage.setCookiesForURL(cookies, tracker, std::nullopt);
    EXPECT_TRUE(storage.cookies().empty());
}

TEST_F(CookieTest, PropertiesRoundTrip) {
    auto cookie = HTTPCookie::cookieWithProperties({{"Name", "n"},
                                                    {"Value", "v"},
                                                    {"Domain", ".example.com"},
                                                    {"Path", "/"},
                                                    {"Expires", Date::now().addingTimeInterval(100)},
                                                    {"Secure", "TRUE"}});
    ASSERT_TRUE(cookie);
    EXPECT_FALSE(cookie->isHostOnly());
    EXPECT_TRUE(cookie->isSecure());
    auto again = HTTPCookie::cookieWithProperties(cookie->properties());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEqual(*cookie));
    EXPECT_FALSE(HTTPCookie::cookieWithProperties({{"Name", "n"}, {"Value", "v"}, {"Path", "/"}}));  // no domain
    EXPECT_FALSE(
        HTTPCookie::cookieWithProperties({{"Name", "n"}, {"Value", "v\r\nX: y"}, {"Domain", "a.com"}, {"Path", "/"}}));
}

TEST_F(CookieTest, SharedStorageKeepsPersistentCookiesInAPrivateFile) {
    auto storage = HTTPCookieStorage::sharedHTTPCookieStorage();
    const URL site = url("http://example.com/");
    storage->setCookiesForURL(HTTPCookie::cookiesWithResponseHeaderFields(
                                  Value::Dictionary{{"Set-Cookie", "keep=1; Max-Age=3600, session=2"}}, site),
                              site, std::nullopt);
    ASSERT_TRUE(storage->file());
    struct stat info {};
    ASSERT_EQ(stat(storage->file()->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another jar on the same file sees only the persistent cookie.
    HTTPCookieStorage reloaded(*storage->file());
    auto cookies = reloaded.cookiesForURL(site);
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0]->name(), "keep");
}

// The shared jar is the one of the home in force at each call: another home
// gets its own (loaded from its file), the same home written otherwise
// keeps the jar it has, and coming back loads the first home's file again.
TEST_F(CookieTest, TheSharedJarFollowsTheHome) {
    const URL site = url("http://example.com/");
    auto set = [&](const char* setCookie) {
        HTTPCookieStorage::sharedHTTPCookieStorage()->setCookiesForURL(
            HTTPCookie::cookiesWithResponseHeaderFields(Value::Dictionary{{"Set-Cookie", setCookie}}, site), site,
            std::nullopt);
    };
    auto sent = [&] { return HTTPCookieStorage::sharedHTTPCookieStorage()->cookieHeaderForURL(site); };
    set("first=1; Max-Age=3600");
    set("session=1");
    auto first = HTTPCookieStorage::sharedHTTPCookieStorage();
    EXPECT_EQ(first->file(), home() / "Library/Cookies/Cookies.plist");

    auto previous = FileManager::setHomeDirectory(home().string() + "/");
    EXPECT_EQ(HTTPCookieStorage::sharedHTTPCookieStorage(), first);
    EXPECT_EQ(sent(), std::optional<std::string>("first=1; session=1"));
    FileManager::setHomeDirectory(previous);
    {
        test::TestHome other;
        EXPECT_EQ(HTTPCookieStorage::sharedHTTPCookieStorage()->file(), other / "Library/Cookies/Cookies.plist");
        EXPECT_EQ(sent(), std::nullopt);
        set("other=2; Max-Age=3600");
        EXPECT_EQ(sent(), std::optional<std::string>("other=2"));
    }
    // Back home: the jar kept in its file, without the other home's cookie
    // (session cookies went with the jar that held them).
    EXPECT_EQ(HTTPCookieStorage::sharedHTTPCookieStorage()->file(), home() / "Library/Cookies/Cookies.plist");
    EXPECT_EQ(sent(), std::optional<std::string>("first=1"));
}

TEST_F(CookieTest, ACookieKeepsTheServersBytesAcrossALaunch) {
    // Latin-1 bytes, which are not UTF-8: names that differ only in them stay
    // two cookies, and each value comes back byte for byte.
    const auto file = home() / "Library/Cookies/Cookies.plist";
    const URL site = url("http://example.com/");
    {
        HTTPCookieStorage storage(file);
        for (const char* setCookie : {"caf\xe9=cr\xe8me; Max-Age=3600", "caf\xe8=\xff\xfe\x80; Max-Age=3600",
                                      "plain=caf\xc3\xa9; Max-Age=3600"})
            storage.setCookie(parse(setCookie, "http://example.com/"));
        ASSERT_EQ(storage.cookies().size(), 3u);
    }
    HTTPCookieStorage relaunched(file);
    EXPECT_EQ(relaunched.cookieHeaderForURL(site),
              std::optional<std::string>("caf\xe9=cr\xe8me; caf\xe8=\xff\xfe\x80; plain=caf\xc3\xa9"));
}

// A cookie file that does not read is set aside and told, as every other
// store is, not replaced without a word at the next cookie.
TEST_F(CookieTest, ADamagedFileIsSetAsideAndTold) {
    const auto file = home() / "Library/Cookies/Cookies.plist";
    FileManager::createDirectory(file.parent_path(), true);
    const Data damaged{'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't'};
    ASSERT_TRUE(FileManager::writeData(file, damaged));
    const std::size_t before = UnreadableFile::announced().size();
    {
        HTTPCookieStorage storage(file);
        EXPECT_TRUE(storage.cookies().empty());
        storage.setCookie(parse("fresh=1; Max-Age=3600", "http://example.com/"));
    }
    const auto announced = UnreadableFile::announced();
    ASSERT_EQ(announced.size(), before + 1);
    EXPECT_EQ(announced.back().path, file.string());
    ASSERT_TRUE(announced.back().movedTo);
    EXPECT_EQ(announced.back().movedTo->rfind(file.string() + ".unreadable-", 0), 0u) << *announced.back().movedTo;
    EXPECT_EQ(FileManager::contentsOfFile(*announced.back().movedTo), damaged);
    // The new file holds the new cookie.
    HTTPCookieStorage relaunched(file);
    EXPECT_EQ(relaunched.cookieHeaderForURL(url("http://example.com/")), std::optional<std::string>("fresh=1"));
}

TEST_F(CookieTest, AFileWithDuplicatesAndTooManyCookiesIsMergedAndLimitedWhenRead) {
    // A file this store did not write: 60 domains of 50 cookies, then one
    // domain of 60, then one cookie twice. Read as if each was set in turn.
    const auto file = home() / "Library/Cookies/Cookies.plist";
    const Date later = Date::now().addingTimeInterval(3600);
    Value::Array items;
    auto add = [&](const std::string& name, const std::string& value, const std::string& domain) {
        items.emplace_back(Value::Dictionary{
            {"Name", name}, {"Value", value}, {"Domain", domain}, {"Path", "/"}, {"Expires", later}});
    };
    for (int d = 0; d < 60; ++d)
        for (int c = 0; c < 50; ++c) add("c" + std::to_string(c), "1", "host" + std::to_string(d) + ".org");
    for (int c = 0; c < 60; ++c) add("c" + std::to_string(c), "1", "crowded.org");
    add("a", "first", "example.com");
    add("a", "older", "example.com");
    FileManager::createDirectory(file.parent_path(), true);
    ASSERT_TRUE(FileManager::writeData(file, *PropertyList::toData(Value(items), PropertyList::Format::Binary)));

    const URL site = url("http://example.com/");
    HTTPCookieStorage storage(file);
    EXPECT_EQ(storage.cookies().size(), HTTPCookieStorage::kMaxCookies);
    EXPECT_EQ(storage.cookieHeaderForURL(site), std::optional<std::string>("a=older"));
    auto crowded = storage.cookiesForDomain("crowded.org");
    ASSERT_EQ(crowded.size(), HTTPCookieStorage::kMaxCookiesPerDomain);
    EXPECT_EQ(crowded.front()->name(), "c10");  // the earliest in the file went
    EXPECT_TRUE(storage.cookiesForDomain("host0.org").empty());
    EXPECT_EQ(storage.cookiesForDomain("host1.org").size(), 49u);

    storage.setCookie(parse("a=new; Max-Age=3600", "http://example.com/"));
    EXPECT_EQ(storage.cookieHeaderForURL(site), std::optional<std::string>("a=new"));
    // The file now holds what the store holds.
    HTTPCookieStorage relaunched(file);
    EXPECT_EQ(relaunched.cookies().size(), HTTPCookieStorage::kMaxCookies);
    EXPECT_EQ(relaunched.cookieHeaderForURL(site), std::optional<std::string>("a=new"));
}

}  // namespace
}  // namespace clipora::platform
