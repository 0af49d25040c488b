#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace clipora::platform {

// The tree of one page as the parser's process answers it and the program
// reads it in place: the one format both sides include (the parser writes
// it, the program checks it here before reading anything from it).
//
// A header, then the nodes in document order (each followed by its
// subtree), then the attributes of every element in that order, then the
// string area. All records have a fixed size, so that every index can be
// checked against the counts and every count against the bytes; texts are
// stretches of the page where they are its very bytes (most text, names
// and values are), else of the string area (decoded entities, names
// lowered, tags' names). Both ends are this same program, so numbers go as
// their bytes.
struct HTMLRecords {
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    // The top bit of a stretch's start: it lies in the string area, not in
    // the page. Pages and string areas stay under 2 GiB.
    static constexpr std::uint32_t kInStrings = std::uint32_t{1} << 31;
    // Elements nest at most this deep, the root element counted.
    static constexpr std::size_t kMaxDepth = 512;
    // The attributes one tag may hold.
    static constexpr std::size_t kMaxAttributes = 256;
    // The HTML library's number for a tag it does not know, the largest a
    // record may hold.
    static const std::uint8_t kUnknownTag;

    // The outcome of a parse, as the header gives it.
    enum class Outcome : std::uint32_t { parsed, tooDeep, tooCostly };
    // The HTML library's node types, in its order.
    enum class Type : std::uint8_t { document, element, text, cdata, comment, whitespace, templateContents };

    struct Span {
        std::uint32_t at;
        std::uint32_t length;
    };
    struct Header {
        std::uint32_t status;  // an Outcome
        std::uint32_t nodes;
        std::uint32_t attributes;
        std::uint32_t strings;
        std::uint64_t peak;
        double seconds;
    };
    // The records are most of what the program receives and keeps for a
    // page (a node for every 13 bytes of ordinary markup), so each field
    // has the width its values need: the library's tags fit a byte, and a
    // tag holds at most kMaxAttributes attributes.
    struct Node {
        std::uint8_t type;
        std::uint8_t tag;
        std::uint16_t attributeCount;
        std::uint32_t parent;
        std::uint32_t end;  // one past the last node of its subtree
        std::uint32_t firstAttribute;
        Span text;  // an element's name; the text of any other node
    };
    struct Attribute {
        Span name;
        Span value;
    };
    static_assert(sizeof(Header) == 32 && sizeof(Node) == 24 && sizeof(Attribute) == 16);
    static_assert(kMaxAttributes <= std::numeric_limits<std::uint16_t>::max());
    static_assert(alignof(Node) <= 8 && alignof(Attribute) <= 8);

    // An answer that holds, read in place.
    struct Tree {
        Outcome outcome = Outcome::parsed;
        std::uint64_t peak = 0;   // as the parser says (a figure, never used as a size)
        double seconds = 0;       // likewise, finite and not negative
        const Node* nodes = nullptr;
        const Attribute* attributes = nullptr;
        const char* strings = nullptr;
        std::uint32_t count = 0;  // nodes
        std::uint32_t root = 0;   // the root element's index
        std::size_t depth = 0;    // the deepest nesting of elements
    };

    // Checks every record of `answer`, the parser's answer for `page`,
    // once, before any is read (the answer may come from a parser a page
    // took over), and fills `tree` when it holds. The nodes must make one
    // tree under a document node at the top: each inside its parent's
    // subtree, its own subtree nested in its parent's, only elements (and
    // the document) holding others, elements no deeper than kMaxDepth;
    // every tag in the library's range, every attribute record used once
    // in order, every stretch inside the page or the string area, and the
    // counts exactly what the bytes hold. And all the stretches together
    // (the texts and attributes the readers copy) at most `copyLimit` bytes
    // besides the string area's: stretches may name the same bytes over and
    // over, and a few records of 24 bytes would otherwise make the readers
    // copy gigabytes. (The parser's texts are its parse's copies, within
    // the parse's memory, or the page's own bytes.)
    static bool check(std::string_view page, std::string_view answer, std::uint64_t copyLimit, Tree& tree);
};

}  // namespace clipora::platform
