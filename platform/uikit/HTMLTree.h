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
// assertion calls abort()), and a page may be made to take it over, so the
// parse runs in a confined process of its own (HTMLParserProcess), bounded
// in time as well, and the tree it built is sent back and rebuilt here, in
// this tree's own memory. Nothing in that answer is trusted: its shape,
// counts, depth and every value handed on to the library are checked as it
// is read, and any answer that does not hold is a page refused like one
// that ended the parser; the next page gets a fresh process.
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

    class Arena;

private:
    // Reads back what the parser's process answered (answerFor); a page
    // refused when it does not hold.
    void take(std::string_view html, std::string_view answer);
    bool read(std::string_view html, std::string_view answer);

    std::unique_ptr<Arena> arena_;
    const GumboInternalNode* root_ = nullptr;
    Status status_ = Status::parsed;
    std::size_t peak_ = 0;
    double parseSeconds_ = 0;
};

}  // namespace clipora::platform
