#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct GumboInternalNode;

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
// assertion calls abort()), so the parse runs in a process of its own
// (HTMLParserProcess), bounded in time as well, and the tree it built is
// sent back and rebuilt here, in this tree's own memory. A page that ends
// that process, or overruns its time, is refused like any other the parser
// cannot take; the next page gets a fresh process.
//
// The tree points into `html`, which must outlive it.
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
    static constexpr std::size_t kMaxDepth = 512;
    // The attributes one tag may hold (every new one is compared with all
    // before it).
    static constexpr std::size_t kMaxAttributes = 256;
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

    explicit HTMLTree(std::string_view html);
    ~HTMLTree();
    HTMLTree(const HTMLTree&) = delete;
    HTMLTree& operator=(const HTMLTree&) = delete;

    Status status() const { return status_; }
    bool parsed() const { return status_ == Status::parsed; }
    // The document node, or null unless the page was parsed.
    const GumboInternalNode* root() const;
    // The most memory the parse held at once, and what it was allowed.
    std::size_t peakBytes() const;
    std::size_t budget() const;
    // The processor time the parse took in the parser's process (0 when it
    // failed).
    double parseSeconds() const { return parseSeconds_; }

    // The deepest nesting of elements under `node` (itself counted when it
    // is one), measured without recursion.
    static std::size_t depth(const GumboInternalNode* node);

    // What the parser's process answers for a page: the parse's outcome
    // and the tree it built, for the constructor to rebuild.
    static void answerFor(std::string_view html, std::string& answer);

    class Arena;

private:
    struct InThisProcess {};
    HTMLTree(std::string_view html, InThisProcess);
    // Reads back what the parser's process answered (answerFor).
    void take(std::string_view html, std::string_view answer);

    std::unique_ptr<Arena> arena_;
    const GumboInternalNode* root_ = nullptr;
    Status status_ = Status::parsed;
    std::size_t peak_ = 0;
    double parseSeconds_ = 0;
};

}  // namespace clipora::platform
