/*
 * Validates a parser's answer in one forward pass before anything reads it. The header fixes the
 * outcome and the exact byte size. Each node is then checked against a stack of open ancestors
 * built from their end indices, each element uses the next run of attribute records, and inBounds
 * checks every stretch while summing what readers would copy. Only when all of it holds are
 * pointers into the answer written to tree.
 */
#include "platform/html/HTMLRecords.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace clipora::platform {

const std::uint8_t HTMLRecords::kUnknownTag = GUMBO_TAG_UNKNOWN;

static_assert(GUMBO_TAG_UNKNOWN <= std::numeric_limits<std::uint8_t>::max());
static_assert(static_cast<int>(HTMLRecords::Type::document) == GUMBO_NODE_DOCUMENT &&
              static_cast<int>(HTMLRecords::Type::element) == GUMBO_NODE_ELEMENT &&
              static_cast<int>(HTMLRecords::Type::text) == GUMBO_NODE_TEXT &&
              static_cast<int>(HTMLRecords::Type::cdata) == GUMBO_NODE_CDATA &&
              static_cast<int>(HTMLRecords::Type::comment) == GUMBO_NODE_COMMENT &&
              static_cast<int>(HTMLRecords::Type::whitespace) == GUMBO_NODE_WHITESPACE &&
              static_cast<int>(HTMLRecords::Type::templateContents) == GUMBO_NODE_TEMPLATE);

bool HTMLRecords::check(std::string_view page, std::string_view answer, std::uint64_t copyLimit, Tree& tree) {
    tree = Tree();
    Header header{};
    if (answer.size() < sizeof header) return false;
    std::memcpy(&header, answer.data(), sizeof header);
    if (header.status > static_cast<std::uint32_t>(Outcome::tooCostly)) return false;
    tree.outcome = static_cast<Outcome>(header.status);
    tree.peak = header.peak;
    tree.seconds = std::isfinite(header.seconds) && header.seconds >= 0 ? header.seconds : 0;
    // An answer that was not parsed carries no records: only a header with zero counts and nothing
    // after it.
    if (tree.outcome != Outcome::parsed)
        return header.nodes == 0 && header.attributes == 0 && header.strings == 0 && answer.size() == sizeof header;
    const std::uint64_t expected = sizeof header + std::uint64_t{header.nodes} * sizeof(Node) +
                                   std::uint64_t{header.attributes} * sizeof(Attribute) + header.strings;
    // Keeping both the string area and the page under the top bit lets a stretch's start use that
    // bit to say which one it lies in.
    if (header.nodes == 0 || expected != answer.size() || header.strings >= kInStrings || page.size() >= kInStrings)
        return false;
    const auto* nodes = reinterpret_cast<const Node*>(answer.data() + sizeof header);
    const auto* attributes = reinterpret_cast<const Attribute*>(nodes + header.nodes);
    const std::uint32_t count = header.nodes;
    const auto pageBytes = static_cast<std::uint32_t>(page.size());
    const std::uint32_t stringBytes = header.strings;
    // What the readers would copy, all stretches together.
    std::uint64_t copied = 0;
    // Capping at half the range keeps copyLimit + stringBytes from overflowing.
    copyLimit = std::min<std::uint64_t>(copyLimit, std::numeric_limits<std::uint64_t>::max() / 2);
    const auto inBounds = [&](const Span& span) {
        const bool inStrings = (span.at & kInStrings) != 0;
        const std::uint32_t at = span.at & ~kInStrings;
        const std::uint32_t size = inStrings ? stringBytes : pageBytes;
        copied += span.length;
        // Comparing length with size - at avoids overflowing at + length. For example, in a page
        // of 100 bytes, at 90 with length 20 fails because 20 > 10.
        return at <= size && span.length <= size - at && copied <= copyLimit + stringBytes;
    };
    const Node& top = nodes[0];
    // The document node must come first, have no parent, and cover every node with its subtree.
    if (top.type != GUMBO_NODE_DOCUMENT || top.parent != kNone || top.end != count || top.firstAttribute != 0 ||
        top.attributeCount != 0 || !inBounds(top.text))
        return false;
    // The nodes whose subtrees are open at the one being checked: its
    // ancestors, the document first.
    std::array<std::uint32_t, kMaxDepth + 1> open;
    std::size_t opened = 1;
    open[0] = 0;
    std::uint32_t nextAttribute = 0;
    std::size_t deepest = 0;
    // Example: document 0 (end 3), element 1 (end 3), text 2 (end 3). At i = 1 the parent is 0,
    // and the element is pushed since 3 > 2. At i = 2, node 1 is still open, so the text's parent
    // must be 1.
    for (std::uint32_t i = 1; i < count; ++i) {
        while (nodes[open[opened - 1]].end <= i) --opened;  // the document's subtree holds them all
        const Node& node = nodes[i];
        const std::uint32_t parent = open[opened - 1];
        if (node.parent != parent || node.end <= i || node.end > nodes[parent].end) return false;
        // Attribute records are used strictly in order, with no gaps or sharing: each element's
        // first must be where the previous element's run ended.
        if (node.firstAttribute != nextAttribute || !inBounds(node.text)) return false;
        switch (node.type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            // nextAttribute never passes header.attributes, so this subtraction cannot wrap.
            if (node.tag > GUMBO_TAG_UNKNOWN || node.attributeCount > kMaxAttributes ||
                node.attributeCount > header.attributes - nextAttribute)
                return false;
            for (std::uint32_t a = 0; a < node.attributeCount; ++a)
                if (!inBounds(attributes[nextAttribute + a].name) || !inBounds(attributes[nextAttribute + a].value))
                    return false;
            nextAttribute += node.attributeCount;
            // Its depth: the elements above it (all that is open but the
            // document) and itself.
            if (opened > kMaxDepth) return false;
            // opened counts the document plus the elements above, which equals this element's
            // depth counting itself; deepest keeps the largest.
            deepest = std::max(deepest, opened);
            // Only an element with children is pushed; a childless one can never be a parent.
            if (node.end > i + 1) open[opened++] = i;
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_COMMENT:
        case GUMBO_NODE_WHITESPACE:
            if (node.tag != 0 || node.attributeCount != 0 || node.end != i + 1) return false;
            break;
        default:
            return false;
        }
    }
    if (nextAttribute != header.attributes) return false;
    // The root element: the document's last element child.
    std::uint32_t root = 0;
    // Stepping by end visits only the document's children, and the last element among them becomes
    // the root.
    for (std::uint32_t child = 1; child < count; child = nodes[child].end)
        if (nodes[child].type == GUMBO_NODE_ELEMENT) root = child;
    if (root == 0) return false;
    tree.nodes = nodes;
    tree.attributes = attributes;
    tree.strings = reinterpret_cast<const char*>(attributes + header.attributes);
    tree.count = count;
    tree.root = root;
    tree.depth = deepest;
    return true;
}

}  // namespace clipora::platform
