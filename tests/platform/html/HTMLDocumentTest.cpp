#include "platform/html/HTMLDocument.h"

#include <gtest/gtest.h>

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include <string>
#include <utility>
#include <vector>

#include "platform/html/HTMLForm.h"
#include "platform/html/HTMLTree.h"
#include "tests/support/Nesting.h"

namespace clipora::platform {
namespace {

// The tag repeated, numbered where it holds "#" (so that no two are alike).
std::string repeated(const std::string& tag, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        const auto mark = tag.find('#');
        text += mark == std::string::npos ? tag : tag.substr(0, mark) + std::to_string(i) + tag.substr(mark + 1);
    }
    return text;
}

TEST(HTMLDocumentTest, APageNestedPastTheLimitHasNoDocument) {
    // html and body come first: the divs make up the rest of the depth.
    for (const auto& [levels, accepted] : test::depthCases(HTMLDocument::kMaxDepth)) {
        bool tooDeep = true;
        const auto document = HTMLDocument::parse(test::nested("<div>", "x", "</div>", levels - 2), &tooDeep);
        EXPECT_EQ(tooDeep, !accepted) << levels;
        EXPECT_EQ(document.elements().size(), accepted ? levels + 1 : 0u) << levels;  // and head
        if (accepted) {
            EXPECT_EQ(document.text(document.elements().back()), "x");
        }
    }
}

// Markup that makes the tree builder nest elements in ways a plain count of
// open tags would miss (or would see where there are none). Each page must
// be refused, never crash the parser; a hundred thousand repetitions are far
// past what the parser can take on its stack.
TEST(HTMLDocumentTest, MarkupThatHidesItsNestingIsRefused) {
    constexpr std::size_t kTimes = 100000;
    const std::pair<const char*, std::string> deep[] = {
        {"self-closing HTML elements", repeated("<div/>", kTimes)},
        {"end tags of elements never opened", repeated("<div></span>", kTimes)},
        {"formatting elements reopened in each paragraph", repeated("<b id=#><p>x</p>", kTimes)},
        {"misnested formatting elements", repeated("<b><div></b>", kTimes)},
        {"nested lists", repeated("<li><ul>", kTimes)},
        {"end tags outside their table", repeated("<div><table><td></div>", kTimes)},
        {"style inside foreign content", "<svg><style>" + repeated("<div>", kTimes)},
        {"a quote inside an attribute name", repeated("<div a\"b>", kTimes)},
        {"empty comments", repeated("<!--><div>", kTimes)},
        {"nested tables", repeated("<table><tr><td>", kTimes)},
    };
    for (const auto& [label, html] : deep) {
        bool tooDeep = false;
        HTMLDocument::parse(html, &tooDeep);
        EXPECT_TRUE(tooDeep) << label;
    }
    // Pages that are long but flat are read whole.
    const std::pair<const char*, std::string> flat[] = {
        {"paragraphs left open", repeated("<p>x", 20000)},
        {"list items left open", "<ul>" + repeated("<li>x", 20000) + "</ul>"},
        {"table cells left open", "<table>" + repeated("<tr><td>x<td>y", 20000) + "</table>"},
        {"closed formatting", repeated("<b>x</b><i>y</i>", 20000)},
        {"self-closing foreign elements", "<svg>" + repeated("<path d='M0 0'/>", 20000) + "</svg>"},
        {"foreign content broken out of", repeated("<svg><p><x/>", 20000)},
        {"markup inside scripts", "<script>" + repeated("<div>", 20000) + "</script>"},
        {"markup inside comments", "<!--" + repeated("<div>", 20000) + "-->"},
    };
    for (const auto& [label, html] : flat) {
        bool tooDeep = true;
        const auto document = HTMLDocument::parse(html, &tooDeep);
        EXPECT_FALSE(tooDeep) << label;
        EXPECT_FALSE(document.elements().empty()) << label;
    }
}

}  // namespace
}  // namespace clipora::platform

namespace clipora::platform {
namespace {

// Pages whose markup makes the parser's own work grow faster than the page:
// elements nested through foreign content (where an end tag may not cross
// an integration point), elements opened again once MathML is left, long
// runs of open elements scanned for every end tag, tags with thousands of
// attributes, and stray end tags (each an error the parser used to keep
// with a copy of the open elements). Each is parsed or refused within the
// memory its size allows, measured by the parse's own arena.
TEST(HTMLTreeTest, EveryPageCostsNoMoreThanItsSizeAllows) {
    using Status = HTMLTree::Status;
    std::string manyAttributes = "<a";
    for (int i = 0; i < 5000; ++i) manyAttributes += " a" + std::to_string(i);
    manyAttributes += ">";
    std::string manyBodies;
    for (int i = 0; i < 5000; ++i) manyBodies += "<body b" + std::to_string(i) + ">";
    struct Case {
        const char* label;
        std::string html;
        Status expected;
    };
    const Case cases[] = {
        {"div, svg, desc", repeated("<div><svg><desc></div>", 12000), Status::tooDeep},
        {"div, svg, foreignObject", repeated("<div><svg><foreignObject></div>", 12000), Status::tooDeep},
        {"div, math, mi", repeated("<div><math><mi></div>", 12000), Status::tooDeep},
        {"p, math, mi", repeated("<p><math><mi></p>", 12000), Status::tooDeep},
        {"self-closing tags after MathML is left", "<n><math></r>" + repeated("<q/>", 250000), Status::tooDeep},
        {"open elements scanned by unknown end tags", repeated("<span>", 40000) + repeated("</zz>", 40000),
         Status::tooDeep},
        {"one tag with 5,000 attributes", manyAttributes, Status::tooCostly},
        {"5,000 body tags each adding an attribute", manyBodies, Status::tooCostly},
        {"formatting elements reopened for every paragraph",
         "<div>" + repeated("<b id=#>", 400) + "</div>" + repeated("<p>x</p>", 20000), Status::tooCostly},
        {"a megabyte of stray end tags, 503 deep", repeated("<div>", 500) + repeated("</p>", 262000), Status::parsed},
        {"a megabyte of line breaks", repeated("<br>", 262144), Status::parsed},
    };
    for (const auto& [label, html, expected] : cases) {
        const HTMLTree tree(html);
        EXPECT_EQ(tree.status(), expected) << label;
        EXPECT_LE(tree.peakBytes(), tree.budget()) << label;
        EXPECT_LE(tree.budget(), HTMLTree::kBudgetFloor + HTMLTree::kBudgetFactor * html.size()) << label;
        EXPECT_EQ(static_cast<bool>(tree.root()), expected == Status::parsed) << label;
    }
}

// What the library asks for at most at once while it parses `html`, every
// block counted at the size asked.
std::size_t askedAtMost(const std::string& html) {
    struct Count {
        std::unordered_map<void*, std::size_t> sizes;
        std::size_t now = 0;
        std::size_t most = 0;
    } count;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.userdata = &count;
    options.allocator = [](void* data, std::size_t size) -> void* {
        auto& c = *static_cast<Count*>(data);
        void* block = std::malloc(size == 0 ? 1 : size);
        c.sizes[block] = size;
        c.now += size;
        c.most = std::max(c.most, c.now);
        return block;
    };
    options.deallocator = [](void* data, void* block) {
        if (!block) return;
        auto& c = *static_cast<Count*>(data);
        const auto found = c.sizes.find(block);
        c.now -= found->second;
        c.sizes.erase(found);
        std::free(block);
    };
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    gumbo_destroy_output(&options, output);
    return count.most;
}

// An ordinary page of 4,000 rows: links, paragraphs, images, small forms.
std::string ordinaryPage() {
    return "<!doctype html><title>Videos</title><body>" +
           repeated("<div class=row><a href=/v/#>Video #</a><p>About it, <b>bold</b> and <i>more</i>.</p>"
                    "<img src=x.png alt=\"\"><form action=/like><input name=id value=#><button>Like</button>"
                    "</form></div>\n",
                    4000);
}

// The parse's memory costs little beyond what the library asks for: an
// ordinary page's millions of small blocks (nodes, lists, attributes,
// texts) carry no header each, only their rounding to 8 or 16 bytes and
// the ends of partly used chunks.
TEST(HTMLTreeTest, TheParseHoldsLittleMoreThanTheLibraryAsksFor) {
    const std::string html = ordinaryPage();
    const HTMLTree tree(html, HTMLTree::InThisProcess{});
    ASSERT_TRUE(tree.parsed());
    const std::size_t asked = askedAtMost(html);
    EXPECT_LE(tree.peakBytes(), asked + asked / 8) << "asked " << asked;
}

// What the program receives and keeps for a page, its records, stays a
// small multiple of the page: this one has a node every 11 bytes, and
// each costs its record (under three times the page in all).
TEST(HTMLTreeTest, ThePagesRecordsAreASmallMultipleOfThePage) {
    const std::string html = ordinaryPage();
    std::string answer;
    HTMLTree::answerFor(html, answer);
    const HTMLTree tree(html, answer, HTMLTree::FromAnswer{});
    ASSERT_TRUE(tree.parsed());
    const double perPageByte = static_cast<double>(answer.size()) / static_cast<double>(html.size());
    EXPECT_LT(perPageByte, 3.0) << answer.size() << " bytes of records for " << tree.document().end() << " nodes";
}

TEST(HTMLTreeTest, OnePageGivesTheDocumentAndItsForms) {
    const std::string html =
        "<title>Sign in</title><form action=/login method=post><label for=e>E-mail</label>"
        "<input id=e name=email><input type=submit value=Go></form>"
        "<a href=/help>Help <b>now</b></a>";
    const HTMLTree tree(html);
    ASSERT_TRUE(tree.parsed());
    const HTMLDocument document(tree);
    const auto forms = HTMLForm::parse(tree);
    ASSERT_EQ(forms.size(), 1u);
    ASSERT_EQ(forms[0].controls.size(), 2u);
    EXPECT_EQ(forms[0].controls[0].label, "E-mail");
    auto links = document.querySelectorAll("a");
    ASSERT_TRUE(links && links->size() == 1);
    EXPECT_EQ(document.text(document.elements()[links->front()]), "Help now");
    EXPECT_EQ(document.text(document.elements()[links->front()], 4), "Help");
    // A refused page has neither.
    const HTMLTree deep(repeated("<div>", 1000));
    EXPECT_EQ(deep.status(), HTMLTree::Status::tooDeep);
    EXPECT_TRUE(HTMLDocument(deep).elements().empty());
    EXPECT_TRUE(HTMLForm::parse(deep).empty());
}

// Markup on which the HTML library ends its process (a failed assertion):
// the page is refused, this process goes on, and the next page is read.
TEST(HTMLTreeTest, APageThatEndsTheParserIsRefusedAndTheNextIsRead) {
    for (const char* page : {"<table><svg><select><desc><select><table>", "<table><svg><select><title><select><table>",
                             "<table><math><select><mi><select><table>"}) {
        const HTMLTree tree(page);
        EXPECT_EQ(tree.status(), HTMLTree::Status::failed) << page;
        EXPECT_FALSE(tree.root()) << page;
        bool refused = false;
        EXPECT_TRUE(HTMLDocument::parse(page, &refused).elements().empty()) << page;
        EXPECT_TRUE(refused) << page;
        EXPECT_TRUE(HTMLForm::parse(page).empty()) << page;
        refused = true;
        const auto next = HTMLDocument::parse("<p id=after>next</p>", &refused);
        EXPECT_FALSE(refused) << page;
        const auto found = next.querySelectorAll("[id=after]");
        ASSERT_TRUE(found && found->size() == 1) << page;
        EXPECT_EQ(next.text(next.elements()[found->front()]), "next");
    }
}

// The tree read back from the parser's process is the tree the parser
// built: element names (unknown ones from the page's own text), attributes
// in their order, text and comments, foreign content.
TEST(HTMLTreeTest, TheTreeComesBackWhole) {
    const std::string html =
        "<!DOCTYPE html><html lang=en><head><title>T</title></head><body>"
        "<my-widget Data-X='1' b=\"two words\">caf\u00e9 <!-- note --><i>x</i></my-widget>"
        "<svg viewBox='0 0 1 1'><circle r=1 /></svg><template><b>t</b></template>"
        "<script>if (a < b) x();</script></body></html>";
    const HTMLTree tree(html);
    ASSERT_TRUE(tree.parsed());
    EXPECT_GT(tree.peakBytes(), 0u);
    const HTMLDocument document(tree);
    std::vector<std::string> tags;
    for (const auto& element : document.elements()) tags.push_back(element.tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"html", "head", "title", "body", "my-widget", "i", "svg", "circle",
                                              "template", "b", "script"}));
    const auto& widget = document.elements()[4];
    ASSERT_EQ(widget.attributes.size(), 2u);
    EXPECT_EQ(widget.attributes[0], (std::pair<std::string, std::string>{"data-x", "1"}));
    EXPECT_EQ(widget.attributes[1], (std::pair<std::string, std::string>{"b", "two words"}));
    EXPECT_EQ(document.text(widget), "caf\u00e9 x");
    EXPECT_EQ(document.elements()[0].attribute("lang"), "en");
    EXPECT_EQ(document.elements()[6].attribute("viewbox"), "0 0 1 1");
    EXPECT_EQ(document.text(document.elements()[0]), "Tcaf\u00e9 xt");
}

// Nested elements share their text rather than each holding a copy, and a
// cut text never splits a character.
TEST(HTMLDocumentTest, NestedElementsShareTheirText) {
    const std::string text(200000, 'x');
    const auto document = HTMLDocument::parse(test::nested("<div>", text + "\xC3\xA9", "</div>", 500));
    ASSERT_EQ(document.elements().size(), 503u);
    EXPECT_EQ(document.text(document.elements()[0]).size(), text.size() + 2);
    EXPECT_EQ(document.text(document.elements().back(), 200000), text);
    EXPECT_EQ(document.text(document.elements().back(), 200001), text + "\xC3\xA9");
    EXPECT_EQ(HTMLDocument::collapseWhitespace("  a  b\n c ", 3), "a b");
}

}  // namespace
}  // namespace clipora::platform
