/*
 * Turns a reply with a failure status into the lines drawn for it: a sentence for the status, the
 * page's first title, then the text of its heading, paragraph, list-item, preformatted and quoted
 * blocks, one line each. The body's text is used only when those blocks hold none. A status that
 * is no failure yields an empty string, so nothing is drawn.
 */
#include "tools/clipora/ErrorPage.h"

#include <algorithm>
#include <array>
#include <vector>

#include "app/PageLoadErrorLabel.h"
#include "tools/clipora/TerminalText.h"

namespace clipora::device {

namespace {

// How much of a line of the page is drawn: an error page says its reason
// in a sentence or two.
constexpr std::size_t kLineLimit = 480;

// Only these tags give a line of their own; text elsewhere reaches the screen only through the
// body's text, and only when no block held any.
bool isTextBlock(const std::string& tag) {
    static constexpr std::array<std::string_view, 10> kTags = {"h1", "h2", "h3", "h4", "h5",
                                                               "h6", "p",  "li", "pre", "blockquote"};
    for (auto each : kTags)
        if (tag == each) return true;
    return false;
}

}  // namespace

std::string ErrorPage::screenText(int status, const platform::HTMLDocument& document) {
    if (!isFailure(status)) return {};
    std::string out = "  <" + PageLoadErrorLabel::statusSentence(status) + ">\n";
    std::string title;
    std::vector<std::string> lines;
    const platform::HTMLDocument::Element* body = nullptr;
    for (const auto& element : document.elements()) {
        // Only a title with text stops the search, so a later title element is read while the
        // earlier ones were empty.
        if (element.tag == "title" && title.empty()) title = document.text(element, kLineLimit);
        if (element.tag == "body" && !body) body = &element;
        if (isTextBlock(element.tag)) {
            std::string text = document.text(element, kLineLimit);
            // Only a line equal to the one just before is dropped, so a heading repeated by its
            // own paragraph reads once, while the same text further down the page is kept.
            if (!text.empty() && (lines.empty() || lines.back() != text)) lines.push_back(std::move(text));
        }
    }
    // A page of bare text: its body's text as one line.
    if (lines.empty() && body) {
        std::string text = document.text(*body, kLineLimit);
        if (!text.empty()) lines.push_back(std::move(text));
    }
    if (!title.empty()) out += "  title: " + TerminalText::printable(title, kLineLimit) + "\n";
    // With nine lines and kTextLines at 6, six are drawn, followed by "(3 more lines of text)".
    const std::size_t drawn = std::min(lines.size(), kTextLines);
    for (std::size_t i = 0; i < drawn; ++i) out += "  text: " + TerminalText::printable(lines[i], kLineLimit) + "\n";
    if (lines.size() > drawn) out += "  (" + std::to_string(lines.size() - drawn) + " more lines of text)\n";
    if (title.empty() && lines.empty()) out += "  (the page has no text)\n";
    return out;
}

// The failure check comes first, so a successful reply is never parsed.
std::string ErrorPage::screenText(int status, std::string_view html) {
    if (!isFailure(status)) return {};
    return screenText(status, platform::HTMLDocument::parse(html));
}

}  // namespace clipora::device
