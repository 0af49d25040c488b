#pragma once

#include <cstddef>
#include <memory>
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
// The tree points into `html`, which must outlive it.
class HTMLTree {
public:
    enum class Status {
        parsed,
        tooDeep,    // elements nest past kMaxDepth (at the end, or while the tree was built)
        tooCostly,  // the parse needed more memory than the page allows, or a tag held
                    // more than kMaxAttributes attributes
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

    // The deepest nesting of elements under `node` (itself counted when it
    // is one), measured without recursion.
    static std::size_t depth(const GumboInternalNode* node);

    class Arena;

private:
    std::unique_ptr<Arena> arena_;
    const GumboInternalNode* root_ = nullptr;
    Status status_ = Status::parsed;
};

}  // namespace clipora::platform
