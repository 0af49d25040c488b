// A message's body as its reader sees it, in lines for the terminal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/HTMLParserProcess.h"
#include "tools/clipora/MessageText.h"

namespace {

using clipora::device::messageLines;

// One row of the parameterized suite: name becomes the test's suffix, isHTML picks HTML reading
// over plain text, and lines is what messageLines should give for body at a width of 40.
struct BodyCase {
    const char* name;
    std::string body;
    bool isHTML;
    std::vector<std::string> lines;
};

class AMessageBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(AMessageBodyTest, ReadsAsItsReaderSeesIt) {
    // Width 40 sets the wrap in LongLinesWrappedBetweenWords: "Watch, Bookmark, Download, and
    // Share" is 36 characters, and adding " videos" would make 43, so the line breaks before that
    // word.
    EXPECT_EQ(messageLines(GetParam().body, GetParam().isHTML, 40), GetParam().lines);
}

// The last argument names each instantiated test after its case's name, so every name must be
// unique and a valid test identifier.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AMessageBodyTest,
    ::testing::Values(
        BodyCase{"TagsDroppedEntitiesDecoded",
                 "<html><head><title>T</title><style>p{}</style></head><body><p>Fish &amp; chips"
                 "&lt;3</p></body></html>",
                 true,
                 {"Fish & chips<3"}},
        BodyCase{"BreaksAndParagraphs", "<p>one<br>two</p><p>three</p><div>four</div>five", true,
                 {"one", "two", "three", "four", "five"}},
        BodyCase{"LinksWithTheirAddress",
                 "<a href=\"https://a.test/x\">Clipora</a> and <a href=\"https://b.test/\">https://b.test/</a>", true,
                 {"Clipora (https://a.test/x) and", "https://b.test/"}},
        BodyCase{"PicturesMarked", "<img src=\"i.png\"><img alt=\"icon\" src=\"j.png\"> text", true,
                 {"[picture][picture: icon] text"}},
        BodyCase{"ScriptsUnread", "<p>seen</p><script>var hidden = 1;</script>", true, {"seen"}},
        BodyCase{"WhitespaceCollapsed", "  <p>  a \n\t b  </p>  ", true, {"a b"}},
        BodyCase{"PlainTextBlankRunsFolded",
                 "\n\n\n\nHere is my information:\nDevice Type: Phone\n\rApp Version: 1.0\n\n\n\nBye\n", false,
                 {"Here is my information:", "Device Type: Phone", "App Version: 1.0", "", "Bye"}},
        BodyCase{"LongLinesWrappedBetweenWords",
                 "Watch, Bookmark, Download, and Share videos right from your phone. Check it out!", false,
                 {"Watch, Bookmark, Download, and Share", "videos right from your phone. Check it", "out!"}},
        BodyCase{"EmptyBody", "", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A mail whose parser was taken over answers records that all name the
// whole message (4 GiB of text to copy): it reads as a message that cannot
// be shown, and the next one reads as ever.
TEST(AMessageBodyFromATakenOverParserTest, RepeatedStretchesAreAMessageThatCannotBeShown) {
    // The hostile parser stays in place for both calls below, and is reset to "" before any
    // expectation runs.
    clipora::platform::HTMLParserProcess::replaceExecutableForTesting(CLIPORA_HOSTILE_PARSER);
    std::vector<std::string> lines;
    // The marker "<!--hostile:repeat-->" is 21 characters, so the body totals 64 << 10 = 65536
    // bytes, exactly 64 KiB; the width is left at its default.
    EXPECT_NO_THROW(lines = messageLines("<!--hostile:repeat-->" + std::string((64 << 10) - 21, 'x'), true));
    // Read while the hostile parser is still in place, this second body shows that one bad message
    // does not spoil the message after it.
    const std::vector<std::string> next = messageLines("<p>next</p>", true);
    clipora::platform::HTMLParserProcess::replaceExecutableForTesting("");
    EXPECT_EQ(lines, std::vector<std::string>{"(the message cannot be shown)"});
    EXPECT_EQ(next, std::vector<std::string>{"next"});
}

}  // namespace
