#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/html/HTMLTree.h"

namespace clipora::platform {

// The elements of an HTML page as a browser's parser finds them (gumbo,
// with its error recovery; see HTMLTree), in document order, with their
// attributes and text. Enough of a document model for the few page scripts
// the web view understands: simple selectors, attribute edits and the
// links of the page.
class HTMLDocument {
public:
    struct Element {
        std::string tag;  // lower case
        std::vector<std::pair<std::string, std::string>> attributes;
        // Where the text of the element and its descendants lies in the
        // document's text (HTMLDocument::text answers it): kept as a stretch,
        // not a copy, so that nested elements do not each hold the page.
        std::size_t textBegin = 0;
        std::size_t textEnd = 0;

        std::optional<std::string> attribute(std::string_view name) const;
        void setAttribute(const std::string& name, const std::string& value);
        void removeAttribute(std::string_view name);
    };

    // Elements nest at most this deep, the root element counted. A deeper
    // page has no document: parse() answers an empty one and says so.
    static constexpr std::size_t kMaxDepth = HTMLTree::kMaxDepth;

    HTMLDocument() = default;
    // The document of a parsed tree (an empty one for a refused parse).
    explicit HTMLDocument(const HTMLTree& tree);
    // Runs of white space as one blank, none at either end; cut before the
    // first character that starts past `limit` bytes.
    static std::string collapseWhitespace(std::string_view text,
                                          std::size_t limit = static_cast<std::size_t>(-1));
    // `refused`, when given, is set to whether the page could not be read:
    // it nests past kMaxDepth or costs more than its size allows (HTMLTree).
    static HTMLDocument parse(std::string_view html, bool* refused = nullptr);

    // The text of an element of this document and its descendants, blanks
    // collapsed, cut as collapseWhitespace cuts it.
    std::string text(const Element& element, std::size_t limit = static_cast<std::size_t>(-1)) const;
    const std::vector<Element>& elements() const { return elements_; }
    std::vector<Element>& elements() { return elements_; }
    // Indices of the elements that match a selector list: comma-separated
    // "tag", "*", "[attr]", "[attr=value]" (the value quoted or not) and a tag
    // followed by one such attribute test. std::nullopt for a selector
    // outside that grammar.
    std::optional<std::vector<std::size_t>> querySelectorAll(std::string_view selectors) const;

private:
    std::vector<Element> elements_;
    std::string text_;  // the text of the page's nodes in document order, scripts and styles left out
};

}  // namespace clipora::platform
