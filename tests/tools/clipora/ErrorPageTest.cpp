#include <gtest/gtest.h>

#include <string>

#include "tools/clipora/ErrorPage.h"

namespace clipora::device {
namespace {

// A page answered with an error status is drawn as that failure: the status
// with its meaning, then the page's own title and text, each on a line of
// its own, never run together.
TEST(ErrorPageTest, DrawsTheStatusThenTheTitleAndTheTextApart) {
    const std::string status503 = "  <The server answered with HTTP status 503 (service unavailable)>\n";
    const struct {
        const char* name;
        int status;
        std::string html;
        std::string drawn;
    } cases[] = {
        {"title and body side by side", 503,
         "<html><head><title>Error</title></head><body>Service unavailable</body></html>",
         status503 + "  title: Error\n  text: Service unavailable\n"},
        {"a heading and paragraphs", 404,
         "<title>404 Not Found</title><h1>404 Not Found</h1><p>No such page.</p><p>Try  the\nhome page.</p>",
         "  <The server answered with HTTP status 404 (not found)>\n  title: 404 Not Found\n"
         "  text: 404 Not Found\n  text: No such page.\n  text: Try the home page.\n"},
        {"bare text", 502, "Bad gateway", "  <The server answered with HTTP status 502 (bad gateway)>\n  text: Bad gateway\n"},
        {"nothing to read", 500, "",
         "  <The server answered with HTTP status 500 (internal server error)>\n  (the page has no text)\n"},
        // The page's reader already puts U+FFFD for a control character:
        // no escape sequence or bell reaches the terminal.
        {"text of the terminal's own", 503, "<title>\x1b[2JError\x07</title>",
         status503 + "  title: \uFFFD[2JError\uFFFD\n"},
        {"a page that is no failure", 200, "<title>Home</title>", ""},
        {"a redirect", 302, "<title>Moved</title>", ""},
    };
    for (const auto& [name, status, html, drawn] : cases) EXPECT_EQ(ErrorPage::screenText(status, html), drawn) << name;
}

TEST(ErrorPageTest, ALongPageIsCountedNotDrawnWhole) {
    std::string html = "<title>Error</title>";
    for (int i = 0; i < 10; ++i) html += "<p>line " + std::to_string(i) + "</p>";
    const std::string drawn = ErrorPage::screenText(503, html);
    EXPECT_NE(drawn.find("  text: line 5\n  (4 more lines of text)\n"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("line 6"), std::string::npos) << drawn;
}

}  // namespace
}  // namespace clipora::device
