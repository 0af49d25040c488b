/*
 * Flattens a parsed page tree into a list of elements in document order, each with lowercase
 * attribute names and a byte range into one string holding all the page's text outside scripts and
 * styles. parse() builds the tree and then the document, and reports refusal when the tree did not
 * parse or memory ran out. querySelectorAll() tests comma-separated simple selectors against that
 * list and answers indices into it. text() reads an element's range with its whitespace collapsed.
 */
#include "platform/html/HTMLDocument.h"

#include <gumbo.h>

#include <cctype>
#include <cstdint>
#include <new>
#include <regex>

#include "platform/foundation/Text.h"
#include "platform/html/HTMLTree.h"

namespace clipora::platform {

namespace {

struct Simple {
    std::string tag;  // empty or "*": any
    std::optional<std::string> attribute;
    std::optional<std::string> value;
};

std::optional<Simple> parseSimple(const std::string& text) {
    // A tag name or "*", then at most one [attr] or [attr=value], the value double-quoted,
    // single-quoted or bare: `a[href="x"]` gives tag "a", attribute "href", value "x".
    static const std::regex pattern(
        R"re(^([A-Za-z*][A-Za-z0-9-]*)?(?:\[\s*([A-Za-z_:][-A-Za-z0-9_:.]*)\s*(?:=\s*(?:"([^"]*)"|'([^']*)'|([^\]\s"']+))\s*)?\])?$)re");
    std::smatch match;
    if (text.empty() || !std::regex_match(text, match, pattern)) return std::nullopt;
    Simple simple;
    // Tag and attribute are lowercased; the value is kept as written, so value matching is
    // case-sensitive.
    simple.tag = Text::lowercase(match[1].str());
    if (match[2].matched) simple.attribute = Text::lowercase(match[2].str());
    // At most one of the three value groups can match, depending on the quoting used.
    for (int group : {3, 4, 5})
        if (match[group].matched) simple.value = match[group].str();
    return simple;
}

bool matches(const Simple& simple, const HTMLDocument::Element& element) {
    if (!simple.tag.empty() && simple.tag != "*" && simple.tag != element.tag) return false;
    // With no value given, the attribute's presence is enough.
    if (!simple.attribute) return true;
    auto value = element.attribute(*simple.attribute);
    return value && (!simple.value || *value == *simple.value);
}

}  // namespace

// Runs of whitespace become one space; leading and trailing ones are dropped, since a pending
// space is only written before a later character. With limit 3, "ab  cd" gives "ab c": the 'c' is
// taken at size 2, and the 'd' stops it at size 4.
std::string HTMLDocument::collapseWhitespace(std::string_view text, std::size_t limit) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = true;
            continue;
        }
        // Cut only before the first byte of a character.
        if (out.size() >= limit && (static_cast<unsigned char>(c) & 0xC0) != 0x80) break;
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string HTMLDocument::text(const Element& element, std::size_t limit) const {
    // An element without text (a script, a style, an empty one) or with a range past the text
    // answers an empty string.
    if (element.textEnd <= element.textBegin || element.textEnd > text_.size()) return std::string();
    return collapseWhitespace(std::string_view(text_).substr(element.textBegin, element.textEnd - element.textBegin),
                              limit);
}

// Names are compared as given, while stored names are lowercase, so the caller passes a lowercase
// name.
std::optional<std::string> HTMLDocument::Element::attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes)
        if (key == name) return value;
    return std::nullopt;
}

void HTMLDocument::Element::setAttribute(const std::string& name, const std::string& value) {
    const std::string key = Text::lowercase(name);
    for (auto& attribute : attributes)
        if (attribute.first == key) {
            attribute.second = value;
            return;
        }
    attributes.emplace_back(key, value);
}

void HTMLDocument::Element::removeAttribute(std::string_view name) {
    const std::string key = Text::lowercase(name);
    std::erase_if(attributes, [&](const auto& attribute) { return attribute.first == key; });
}

HTMLDocument HTMLDocument::parse(std::string_view html, bool* refused) {
    try {
        const HTMLTree tree(html);
        // A tree that did not parse falls through to an empty document marked refused.
        if (tree.parsed()) {
            HTMLDocument document(tree);
            if (refused) *refused = false;
            return document;
        }
    } catch (const std::bad_alloc&) {
        // No memory for what the page holds: a page that cannot be read.
    }
    if (refused) *refused = true;
    return HTMLDocument();
}

HTMLDocument::HTMLDocument(const HTMLTree& tree) {
    const HTMLTree::Node root = tree.root();
    if (!root) return;
    // Elements in document order, each with the stretch of the page's text
    // that lies inside it: the nodes in their order, with the elements whose
    // subtree is still open (their text ends where their subtree does).
    struct Open {
        std::uint32_t end;     // one past the element's subtree
        std::size_t element;   // its entry
    };
    std::vector<Open> open;
    const std::uint32_t last = root.end();
    // Room for every element and all the text first: a page's elements are
    // many, and moving them as the list grows would cost more than this look.
    std::size_t elements = 0, textBytes = 0;
    // A first pass only counts, so the second pass never reallocates elements_ or text_.
    for (std::uint32_t i = root.index(); i < last; ++i) {
        const HTMLTree::Node node = root.at(i);
        if (node.isElement()) ++elements;
        else if (node.isText()) textBytes += node.text().size();
    }
    elements_.reserve(elements);
    text_.reserve(textBytes);
    for (std::uint32_t i = root.index(); i < last;) {
        // Elements whose subtree ended before node i close here, their text ending at what has
        // been gathered so far.
        while (!open.empty() && open.back().end <= i) {
            elements_[open.back().element].textEnd = text_.size();
            open.pop_back();
        }
        const HTMLTree::Node node = root.at(i);
        if (node.isText()) {
            text_ += node.text();
            ++i;
            continue;
        }
        if (!node.isElement()) {
            ++i;
            continue;
        }
        Element entry;
        entry.tag = std::string(node.name());
        const std::size_t count = node.attributeCount();
        entry.attributes.reserve(count);
        for (std::size_t a = 0; a < count; ++a)
            entry.attributes.emplace_back(Text::lowercase(node.attributeName(a)), std::string(node.attributeValue(a)));
        entry.textBegin = entry.textEnd = text_.size();
        elements_.push_back(std::move(entry));
        // Neither a script's text nor a style's is the page's.
        if (node.tag() == GUMBO_TAG_SCRIPT || node.tag() == GUMBO_TAG_STYLE) {
            // Skipping the subtree leaves this entry's textEnd equal to its textBegin, and it is
            // never opened.
            i = node.end();
            continue;
        }
        open.push_back({node.end(), elements_.size() - 1});
        ++i;
    }
    // Elements still open at the end of the tree close at the end of the text.
    for (; !open.empty(); open.pop_back()) elements_[open.back().element].textEnd = text_.size();
}

std::optional<std::vector<std::size_t>> HTMLDocument::querySelectorAll(std::string_view selectors) const {
    std::vector<Simple> list;
    for (const std::string& piece : Text::split(selectors, ",")) {
        auto simple = parseSimple(Text::trimWhitespaceAndNewlines(piece));
        // One piece that is not a simple selector refuses the whole list.
        if (!simple) return std::nullopt;
        list.push_back(std::move(*simple));
    }
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < elements_.size(); ++i)
        for (const Simple& simple : list)
            if (matches(simple, elements_[i])) {
                found.push_back(i);
                // Stopping at the first match keeps each element at most once, in document order.
                break;
            }
    return found;
}

}  // namespace clipora::platform
