#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/foundation/Value.h"

namespace clipora::platform {
namespace {

URL parse(std::string_view text) {
    auto url = URL::fromString(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url.value_or(URL::fileURLWithPath("/"));
}

TEST(URLTest, Components) {
    using Opt = std::optional<std::string>;
    const struct {
        const char* text;
        const char* scheme;
        Opt user;
        Opt password;
        const char* host;
        std::optional<int> port;
        const char* path;
        const char* encodedPath;
        const char* lastComponent;
        const char* extension;
        Opt query;
        Opt fragment;
        const char* resourceSpecifier;
    } cases[] = {
        {"http://us%40r:pa%20ss@Example.COM:8080/a/b%20c/clip.tar.gz?x=1&y=%41#top", "http", "us@r", "pa ss",
         "Example.COM", 8080, "/a/b c/clip.tar.gz", "/a/b%20c/clip.tar.gz", "clip.tar.gz", "gz", "x=1&y=%41", "top",
         "//us%40r:pa%20ss@Example.COM:8080/a/b%20c/clip.tar.gz?x=1&y=%41#top"},
        {"https://example.com", "https", {}, {}, "example.com", {}, "", "", "", "", {}, {}, "//example.com"},
        {"http://user@h/dir/", "http", "user", {}, "h", {}, "/dir/", "/dir/", "dir", "", {}, {}, "//user@h/dir/"},
        {"http://[::1]:631/", "http", {}, {}, "::1", 631, "/", "/", "/", "", {}, {}, "//[::1]:631/"},
        {"http://[2001:db8::7]/x.JPG",
         "http",
         {},
         {},
         "2001:db8::7",
         {},
         "/x.JPG",
         "/x.JPG",
         "x.JPG",
         "JPG",
         {},
         {},
         "//[2001:db8::7]/x.JPG"},
        {"http://h:/p?", "http", {}, {}, "h", {}, "/p", "/p", "p", "", "", {}, "//h:/p?"},
        {"http://h/.profile#",
         "http",
         {},
         {},
         "h",
         {},
         "/.profile",
         "/.profile",
         ".profile",
         "",
         {},
         "",
         "//h/.profile#"},
        {"file:///tmp/a.txt",
         "file",
         {},
         {},
         "",
         {},
         "/tmp/a.txt",
         "/tmp/a.txt",
         "a.txt",
         "txt",
         {},
         {},
         "///tmp/a.txt"},
        {"mailto:someone@example.com?subject=hi",
         "mailto",
         {},
         {},
         "",
         {},
         "someone@example.com",
         "someone@example.com",
         "someone@example.com",
         "com",
         "subject=hi",
         {},
         "someone@example.com?subject=hi"},
        {"fb123://authorize#access_token=x&expires_in=0",
         "fb123",
         {},
         {},
         "authorize",
         {},
         "",
         "",
         "",
         "",
         {},
         "access_token=x&expires_in=0",
         "//authorize#access_token=x&expires_in=0"},
        {"RATE_LIMIT_EXCEEDED",
         "",
         {},
         {},
         "",
         {},
         "RATE_LIMIT_EXCEEDED",
         "RATE_LIMIT_EXCEEDED",
         "RATE_LIMIT_EXCEEDED",
         "",
         {},
         {},
         "RATE_LIMIT_EXCEEDED"},
        {"../up/it.mp4?q",
         "",
         {},
         {},
         "",
         {},
         "../up/it.mp4",
         "../up/it.mp4",
         "it.mp4",
         "mp4",
         "q",
         {},
         "../up/it.mp4?q"},
        {"http://h/a?list[]=1&b=/?x",
         "http",
         {},
         {},
         "h",
         {},
         "/a",
         "/a",
         "a",
         "",
         "list[]=1&b=/?x",
         {},
         "//h/a?list[]=1&b=/?x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = URL::fromString(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->user(), c.user);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->percentEncodedPath(), c.encodedPath);
        EXPECT_EQ(url->lastPathComponent(), c.lastComponent);
        EXPECT_EQ(url->pathExtension(), c.extension);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->resourceSpecifier(), c.resourceSpecifier);
    }
}

TEST(URLTest, RefusesIllegalCharactersAndMalformedParts) {
    const char* bad[] = {
        "",
        "http://exa mple.com/",
        "http://example.com/a b",
        " http://example.com/",
        "http://example.com/\x01",
        "http://example.com/\t",
        "http://example.com/caf\xc3\xa9",
        "http://example.com/\"",
        "http://example.com/<a>",
        "http://example.com/a\\b",
        "http://example.com/^",
        "http://example.com/`",
        "http://example.com/{x}",
        "http://example.com/a|b",
        "http://example.com/%zz",
        "http://example.com/%4",
        "http://example.com/?q=%",
        "http://example.com/#a#b",
        "http://[::1/",
        "http://[example.com]/",
        "http://ho[st/",
        "http://example.com:http/",
        "http://example.com:65536/",
        "http://a@b@c/",
        "http://user name@h/",
    };
    for (const char* text : bad) EXPECT_FALSE(URL::fromString(text).has_value()) << '"' << text << '"';
    EXPECT_EQ(URL::fromString("http://example.com:65535")->port(), 65535);
}

// RFC 3986 section 5.4.
TEST(URLTest, ResolvesTheReferenceExamplesAgainstTheirBase) {
    const URL base = parse("http://a/b/c/d;p?q");
    const std::pair<const char*, const char*> examples[] = {
        // 5.4.1 normal
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // 5.4.2 abnormal
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, target] : examples) {
        const auto url = URL::fromString(reference, base);
        ASSERT_TRUE(url.has_value()) << reference;
        EXPECT_EQ(url->absoluteString(), target) << '"' << reference << '"';
        EXPECT_EQ(url->relativeString(), reference);
    }
}

TEST(URLTest, ResolvedURLsHaveTheirOwnComponents) {
    const URL base = parse("https://user@Host.example:8443/app/v1/list?page=2");
    const auto moved = URL::fromString("../login?next=%2Fapp#form", base);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->absoluteString(), "https://user@Host.example:8443/app/login?next=%2Fapp#form");
    EXPECT_EQ(moved->host(), "Host.example");
    EXPECT_EQ(moved->port(), 8443);
    EXPECT_EQ(moved->user(), "user");
    EXPECT_EQ(moved->path(), "/app/login");
    EXPECT_EQ(moved->query(), "next=%2Fapp");
    // A base with an authority and no path.
    EXPECT_EQ(URL::fromString("x", parse("http://h"))->absoluteString(), "http://h/x");
    // Illegal characters are refused in references too.
    EXPECT_FALSE(URL::fromString("a b", base).has_value());
}

TEST(URLTest, FileURLsFromPathsAndBack) {
    const URL url = URL::fileURLWithPath("/tmp/a b/caf\xc3\xa9 #1.txt");
    EXPECT_EQ(url.absoluteString(), "file:///tmp/a%20b/caf%C3%A9%20%231.txt");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.path(), "/tmp/a b/caf\xc3\xa9 #1.txt");
    EXPECT_EQ(url.pathExtension(), "txt");
    EXPECT_EQ(URL::fromString(url.absoluteString()), url);

    EXPECT_EQ(URL::fileURLWithPath("/").absoluteString(), "file:///");
    const URL relative = URL::fileURLWithPath("some/file.pac");
    EXPECT_EQ(relative.path(), (std::filesystem::current_path() / "some/file.pac").string());
    EXPECT_TRUE(parse("FILE:///x").isFileURL());
    EXPECT_FALSE(parse("http://h/x").isFileURL());
}

TEST(URLTest, AppendingPathComponents) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"http://h/a", "b c", "http://h/a/b%20c"},
        {"http://h/a/", "b", "http://h/a/b"},
        {"http://h/a/", "/b", "http://h/a/b"},
        {"http://h", "x", "http://h/x"},
        {"http://h/a?q=1#f", "b/c.txt", "http://h/a/b/c.txt?q=1#f"},
        {"http://h/a", "50%?", "http://h/a/50%25%3F"},
    };
    for (const auto& [start, component, result] : cases) {
        const URL url = parse(start).URLByAppendingPathComponent(component);
        EXPECT_EQ(url.absoluteString(), result);
    }
    EXPECT_EQ(URL::fileURLWithPath("/tmp").URLByAppendingPathComponent("a b").path(), "/tmp/a b");
    EXPECT_EQ(URL::percentEscapePath("/a b/~c?#&=/", "~"), "/a%20b/%7Ec%3F%23%26%3D/");
}

TEST(URLTest, EffectivePortAndOrigin) {
    const std::pair<const char*, int> ports[] = {
        {"http://h/", 80}, {"HTTPS://h/", 443},   {"https://h:8443/", 8443},   {"http://h:443/", 443},
        {"ftp://h/", 80},  {"file:///tmp/a", 80}, {"RATE_LIMIT_EXCEEDED", 80}, {"https://[::1]/", 443},
    };
    for (const auto& [text, port] : ports) EXPECT_EQ(parse(text).effectivePort(), port) << text;

    const std::tuple<const char*, const char*, bool> origins[] = {
        {"http://example.com/a", "HTTP://Example.COM/b?q#f", true},
        {"http://example.com/", "http://example.com:80/", true},
        {"https://example.com/", "https://example.com:443/x", true},
        {"http://u:p@example.com/", "http://example.com/", true},
        {"http://example.com/", "https://example.com/", false},
        {"http://example.com:443/", "https://example.com/", false},
        {"http://example.com/", "http://example.com:8080/", false},
        {"http://example.com/", "http://www.example.com/", false},
        {"fb123://authorize", "FB123://AUTHORIZE:80", true},
        {"fb123://authorize", "http://authorize", false},
        {"file:///tmp/a", "file:///var/b", true},
        {"file:///tmp/a", "http:///tmp/a", false},
        {"http:///a", "http://h/a", false},
    };
    for (const auto& [a, b, same] : origins) {
        EXPECT_EQ(parse(a).isSameOrigin(parse(b)), same) << a << " / " << b;
        EXPECT_EQ(parse(b).isSameOrigin(parse(a)), same) << b << " / " << a;
    }
}

TEST(URLTest, EqualityIgnoresCaseOfSchemeAndHostOnly) {
    EXPECT_EQ(parse("HTTP://Example.COM/a?b#c"), parse("http://example.com/a?b#c"));
    EXPECT_NE(parse("http://example.com/A"), parse("http://example.com/a"));
    EXPECT_NE(parse("http://example.com:80/"), parse("http://example.com/"));
    EXPECT_NE(parse("http://example.com/?"), parse("http://example.com/"));
    EXPECT_NE(parse("http://u@example.com/"), parse("http://example.com/"));
    EXPECT_EQ(URL::fromString("b", parse("http://h/a/x")), parse("http://h/a/b"));

    // Inside values, URLs compare the same way.
    const Value a(std::make_shared<URL>(parse("http://h/p")));
    const Value b(std::make_shared<URL>(parse("http://H/p")));
    const Value c(std::make_shared<URL>(parse("http://h/q")));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a.description(), "http://h/p");
}

}  // namespace
}  // namespace clipora::platform
