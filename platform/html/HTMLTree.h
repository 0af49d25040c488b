#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/html/HTMLParserProcess.h"
#include "platform/html/HTMLRecords.h"

namespace clipora::platform {

// One page parsed by gumbo (the tree a browser's parser builds, with its
// error recovery) at a cost bounded by the page's own size, whatever its
// markup.
//
// gumbo has no limits of its own: its tree rules can nest elements without
// end, scan the open elements for every tag (time grows with depth times
// tags), compare every attribute of a tag with every other, and its
// default options keep a copy of the open elements with each parse error.
// So the parse runs in an arena of its own, given through gumbo's allocator
// hooks: errors are not kept, the memory the parse may take is a fixed
// multiple of the page with a fixed floor, and the tree is watched while it
// grows (the open elements, each time their list outgrows its storage, and
// the attributes of the tag being read). Past any bound the parse is
// abandoned on the spot and the page refused. The tree is measured without
// recursion and released with the arena, never walked by gumbo's own
// recursive destroy.
//
// The library itself can end its process on some markup (a failed
// assertion calls abort()), and a page may be made to take it over, so the
// parse runs in a confined process of its own (HTMLParserProcess), bounded
// in time as well. That process sends the tree back as flat records of a
// fixed size, in document order (each node with its type, tag, parent, the
// end of its subtree, its attributes and its text), texts as stretches of
// the page where they are its bytes, else of a string area sent with them.
// The format is HTMLRecords, which both sides include: the parse and the
// writing of the records (HTMLParse.cpp) run in the parser's process, the
// check and the reading (HTMLTree.cpp) in the program.
// The program reads them in place, never rebuilding a tree: the bytes land
// once in memory of this tree's own, every record is checked in one pass
// before anything is read from it (every index and stretch in bounds, each
// node inside its parent, depth, counts and the bytes the readers copy
// bounded), and the readers walk
// them through Node. Any answer that does not hold is a page refused like
// one that ended the parser; every page gets a parser of its own.
//
// Node stretches point into `html`, which must outlive the tree.
class HTMLTree {
public:
    enum class Status {
        parsed,
        tooDeep,    // elements nest past kMaxDepth (at the end, or while the tree was built)
        tooCostly,  // the parse needed more memory than the page allows, or a tag held
                    // more than kMaxAttributes attributes
        failed,     // the parser's process ended on the page, overran its time, or could
                    // not be started
    };

    // Elements nest at most this deep, the root element counted.
    static constexpr std::size_t kMaxDepth = HTMLRecords::kMaxDepth;
    // The attributes one tag may hold (every new one is compared with all
    // before it).
    static constexpr std::size_t kMaxAttributes = HTMLRecords::kMaxAttributes;
    // The memory a parse may hold: kBudgetFloor and this many times the
    // page. Ordinary pages take 15 to 20 times their size; the densest
    // markup (a character in a paragraph of its own, over and over) about
    // 90.
    static constexpr std::size_t kBudgetFactor = 96;
    static constexpr std::size_t kBudgetFloor = 4u << 20;
    // The time the parser's process may take for a page: kTimeFloor
    // seconds and this many a byte, well past what the heaviest markup
    // costs (under a microsecond a byte) even on a loaded machine.
    static constexpr double kTimeFloor = 10;
    static constexpr double kTimePerByte = 10e-6;

    // The page parsed by the parser's process.
    explicit HTMLTree(std::string_view html);
    // The bounded parse run in this process, as the parser's process runs
    // it (for the parser itself, and for fuzzing it where coverage and
    // sanitizers see it).
    struct InThisProcess {};
    HTMLTree(std::string_view html, InThisProcess);
    // The tree read from an answer of the parser's process (answerFor), as
    // the page's constructor reads it: a page refused unless it holds.
    struct FromAnswer {};
    HTMLTree(std::string_view html, std::string_view answer, FromAnswer);
    ~HTMLTree();
    HTMLTree(const HTMLTree&) = delete;
    HTMLTree& operator=(const HTMLTree&) = delete;

    Status status() const { return status_; }
    bool parsed() const { return status_ == Status::parsed; }
    class Node;
    // The root element, and the document node above it; a null node unless
    // the page was parsed.
    Node root() const;
    Node document() const;
    // The most memory the parse held at once, and what it was allowed.
    std::size_t peakBytes() const;
    std::size_t budget() const;
    // The processor time the parse took in the parser's process (0 when it
    // failed).
    double parseSeconds() const { return parseSeconds_; }

    // The deepest nesting of elements in the tree (0 unless parsed).
    std::size_t depth() const { return depth_; }

    // What the parser's process answers for a page: the parse's outcome
    // and the tree it built as records, for the constructor to check and
    // read in place. `answer` is emptied first (its memory is reused).
    static void answerFor(std::string_view html, std::string& answer);
    // The same for the parser's process, which sends the answer as it is
    // written (HTMLParserProcess::Output): the nodes while they are made,
    // the attributes and the string area, then, once the parse's memory,
    // the page's and the areas' are given back, the head.
    static void serveRequest(std::string_view page, HTMLParserProcess::Output& answer);
    // Run by a parser's process before its page comes: a parse of markup
    // of its own, answered into nothing, so that what a page's parse first
    // touches is in memory already (the parse's first region is kept for
    // the page's).
    static void warmParser();
    // The size of the answer's head, which the parser's process sends last.
    static constexpr std::size_t kAnswerHeadBytes = 32;
    // The size of each node's record in the answer.
    static constexpr std::size_t kNodeRecordBytes = 24;
    // Leaves the parse in this process that is running on this thread, if
    // any, as one that failed, from wherever in the library it is (the
    // parse keeps everything in its arena, released whole). For a fuzzer
    // that runs the parse in its own process, where the library's failed
    // assertion, which ends the parser's process, would end the fuzzer.
    static void leaveParse();
    // What the parser's process may take for a page of `bytes` bytes: its
    // address space beyond its own (the parse's budget and the answer), and
    // the time.
    static std::size_t parserMemoryFor(std::size_t bytes);
    static double timeLimitFor(std::size_t bytes);
    // The memory a parse of a page of `bytes` bytes may hold, and the
    // largest answer a parse of that budget may send.
    static std::size_t budgetFor(std::size_t bytes);
    static std::size_t largestAnswerFor(std::size_t budget);

    class Arena;
    using Records = HTMLRecords;

private:
    // Takes what the parser's process answered (answerFor, in answer_) when
    // every record holds (HTMLRecords::check); else the page is refused.
    void take(std::string_view html, std::string_view answer);
    // A stretch of the page or of the string area (Records::kInStrings).
    std::string_view textOf(std::uint32_t at, std::uint32_t length) const;

    std::string answer_;  // the answer's bytes, read in place
    std::string_view html_;
    const void* nodes_ = nullptr;
    const void* attributes_ = nullptr;
    const char* strings_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t root_ = 0;
    Status status_ = Status::parsed;
    std::size_t budget_ = 0;
    std::size_t peak_ = 0;
    std::size_t depth_ = 0;
    double parseSeconds_ = 0;
    bool fromParser_ = false;  // read by a parser's process (not in this one)
};

// A node of a parsed tree: a view of its record, valid while the tree is.
// Children are walked first to next (firstChild, nextSibling), or as a
// range of indices: a node's subtree is every index from its own up to
// end().
class HTMLTree::Node {
public:
    // The HTML library's node types, in its order.
    using Type = HTMLRecords::Type;

    Node() = default;
    explicit operator bool() const { return tree_ != nullptr; }

    Type type() const;
    // An element (a template counted).
    bool isElement() const { return type() == Type::element || type() == Type::templateContents; }
    // Text, CDATA or white space: what the page reads.
    bool isText() const { return type() == Type::text || type() == Type::cdata || type() == Type::whitespace; }
    // An element's tag as the HTML library numbers it (its GumboTag); 0 for
    // other nodes.
    int tag() const;
    // An element's name, lower case; a text, CDATA, white space or
    // comment's text.
    std::string_view name() const;
    std::string_view text() const;

    std::size_t attributeCount() const;
    std::string_view attributeName(std::size_t i) const;
    std::string_view attributeValue(std::size_t i) const;
    // The first attribute of that name, compared without regard to ASCII
    // case as the library does.
    std::optional<std::string_view> attribute(std::string_view name) const;

    Node parent() const;
    Node firstChild() const;
    Node nextSibling() const;
    std::uint32_t index() const { return index_; }
    // One past the last node of this one's subtree.
    std::uint32_t end() const;
    // The node at `index` of the same tree, which must lie below
    // document().end() (a subtree's indices, from index() up to end(), do).
    Node at(std::uint32_t index) const { return Node(tree_, index); }

private:
    friend class HTMLTree;
    Node(const HTMLTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

    const HTMLTree* tree_ = nullptr;
    std::uint32_t index_ = 0;
};

}  // namespace clipora::platform