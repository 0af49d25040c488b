/*
 * Builds an HTMLTree from a parser's answer and reads it in place. Each constructor puts answer
 * bytes in answer_: from a parse in this process, an exchange with a parser's process, or a copy
 * of a given answer. It then hands them to take, which checks them with HTMLRecords::check and
 * keeps pointers into answer_. Node reads records by index through those pointers, and textOf
 * resolves their stretches. The destructor returns answer_'s memory for the next tree.
 */
#include "platform/html/HTMLTree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/html/HTMLParserProcess.h"
#include "platform/html/HTMLKeptBuffers.h"

namespace clipora::platform {

namespace {

using Records = HTMLTree::Records;

// Answers' memory, handed from a tree that is gone to the next one (the
// bytes of a page's answer land in memory already faulted in).
HTMLKeptBuffers& keptBuffers() {
    // never destroyed: trees may outlive main()
    static auto* kept = new HTMLKeptBuffers(4096, std::size_t{32} << 20, HTMLParserProcess::kMaxParsers);
    return *kept;
}

}  // namespace

std::size_t HTMLTree::budgetFor(std::size_t size) {
    // This guards the multiply: a size this large answers the largest size_t instead of wrapping.
    // A 1 MiB page gets 4 MiB + 96 MiB = 100 MiB.
    if (size > (std::numeric_limits<std::size_t>::max() - HTMLTree::kBudgetFloor) / HTMLTree::kBudgetFactor)
        return std::numeric_limits<std::size_t>::max();
    return HTMLTree::kBudgetFloor + size * HTMLTree::kBudgetFactor;
}

// The tree sent back is smaller than the memory its parse held.
std::size_t HTMLTree::largestAnswerFor(std::size_t budget) {
    // Doubles the budget, saturating at the largest size_t; a 100 MiB budget allows a 200 MiB
    // answer.
    return budget > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max()
                                                                 : 2 * budget;
}

HTMLTree::HTMLTree(std::string_view html, InThisProcess)
    : answer_(keptBuffers().take()), budget_(budgetFor(html.size())) {
    // status_ starts as failed, so a constructor whose parse or exchange fails leaves the page
    // refused; take overwrites it.
    status_ = Status::failed;
    answerFor(html, answer_);
    take(html, answer_);
}

HTMLTree::HTMLTree(std::string_view html)
    : answer_(keptBuffers().take()), budget_(budgetFor(html.size())) {
    status_ = Status::failed;
    fromParser_ = true;
    std::size_t size = 0;
    // The parser is bounded in time (10 s plus 10 µs a byte, so 20 s for a 1,000,000-byte page)
    // and its answer to twice the budget; only a completed exchange is taken.
    if (HTMLParserProcess::exchange(html, timeLimitFor(html.size()), largestAnswerFor(budget_), answer_, size))
        take(html, std::string_view(answer_.data(), size));
}

HTMLTree::HTMLTree(std::string_view html, std::string_view answer, FromAnswer) : budget_(budgetFor(html.size())) {
    status_ = Status::failed;
    // Copied, as the program copies an answer: the records are read in
    // place, and must not change after they were checked.
    answer_.assign(answer);
    take(html, answer_);
}

HTMLTree::~HTMLTree() {
    // The buffer goes back even when the page was refused, so its memory is reused either way.
    keptBuffers().giveBack(std::move(answer_));
    // The page is read: the next page's parser starts now, between pages.
    if (fromParser_) HTMLParserProcess::startNext();
}

double HTMLTree::timeLimitFor(std::size_t bytes) { return kTimeFloor + kTimePerByte * static_cast<double>(bytes); }

std::size_t HTMLTree::peakBytes() const { return peak_; }

std::size_t HTMLTree::budget() const { return budget_; }

void HTMLTree::take(std::string_view html, std::string_view answer) {
    Records::Tree tree;
    // The readers copy no more than the parse could hold, besides the page.
    const bool holds = Records::check(html, answer, std::uint64_t{budget_} + html.size(), tree);
    // Peak and time come from whatever check filled in before it stopped, which is 0 for an answer
    // too short to hold a header.
    peak_ = static_cast<std::size_t>(std::min<std::uint64_t>(tree.peak, std::numeric_limits<std::size_t>::max()));
    parseSeconds_ = tree.seconds;
    if (!holds) {
        status_ = Status::failed;
        nodes_ = attributes_ = nullptr;
        strings_ = nullptr;
        count_ = root_ = 0;
        depth_ = 0;
        return;
    }
    // Outcome's three values match Status's first three in order, so the cast keeps their meaning.
    status_ = static_cast<Status>(tree.outcome);
    if (status_ != Status::parsed) return;
    html_ = html;
    nodes_ = tree.nodes;
    attributes_ = tree.attributes;
    strings_ = tree.strings;
    count_ = tree.count;
    root_ = tree.root;
    depth_ = tree.depth;
}

HTMLTree::Node HTMLTree::root() const { return parsed() ? Node(this, root_) : Node(); }

HTMLTree::Node HTMLTree::document() const { return parsed() ? Node(this, 0) : Node(); }

// ---- Nodes --------------------------------------------------------------------

namespace {

const Records::Node& recordOf(const void* nodes, std::uint32_t index) {
    return static_cast<const Records::Node*>(nodes)[index];
}

}  // namespace

HTMLTree::Node::Type HTMLTree::Node::type() const {
    return static_cast<Type>(recordOf(tree_->nodes_, index_).type);
}

int HTMLTree::Node::tag() const { return recordOf(tree_->nodes_, index_).tag; }

std::string_view HTMLTree::Node::name() const { return isElement() ? text() : std::string_view(); }

std::string_view HTMLTree::Node::text() const {
    const Records::Span& span = recordOf(tree_->nodes_, index_).text;
    return tree_->textOf(span.at, span.length);
}

std::size_t HTMLTree::Node::attributeCount() const { return recordOf(tree_->nodes_, index_).attributeCount; }

std::string_view HTMLTree::Node::attributeName(std::size_t i) const {
    const auto& attribute = static_cast<const Records::Attribute*>(
        tree_->attributes_)[recordOf(tree_->nodes_, index_).firstAttribute + i];
    return tree_->textOf(attribute.name.at, attribute.name.length);
}

std::string_view HTMLTree::Node::attributeValue(std::size_t i) const {
    const auto& attribute = static_cast<const Records::Attribute*>(
        tree_->attributes_)[recordOf(tree_->nodes_, index_).firstAttribute + i];
    return tree_->textOf(attribute.value.at, attribute.value.length);
}

std::optional<std::string_view> HTMLTree::Node::attribute(std::string_view name) const {
    const std::size_t count = attributeCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view candidate = attributeName(i);
        // Both names are lowered for ASCII letters only; when names repeat, the first one listed
        // wins.
        if (candidate.size() == name.size() &&
            std::equal(candidate.begin(), candidate.end(), name.begin(), [](char a, char b) {
                const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                return lower(a) == lower(b);
            }))
            return attributeValue(i);
    }
    return std::nullopt;
}

HTMLTree::Node HTMLTree::Node::parent() const {
    const std::uint32_t parent = recordOf(tree_->nodes_, index_).parent;
    // Check gives kNone as parent to the document alone, so only it answers a null parent.
    return parent == Records::kNone ? Node() : Node(tree_, parent);
}

std::uint32_t HTMLTree::Node::end() const { return recordOf(tree_->nodes_, index_).end; }

HTMLTree::Node HTMLTree::Node::firstChild() const {
    // In document order, a node's first child, if it has any, is the very next index.
    return end() > index_ + 1 ? Node(tree_, index_ + 1) : Node();
}

HTMLTree::Node HTMLTree::Node::nextSibling() const {
    const Node up = parent();
    if (!up) return Node();
    const std::uint32_t next = end();
    // A sibling starts where this node's subtree ends, if that is still inside the parent's.
    // Children 2 (end 4) and 4 (end 5) of a parent ending at 5 give 2 → 4, then 4 → none.
    return next < up.end() ? Node(tree_, next) : Node();
}

std::string_view HTMLTree::textOf(std::uint32_t at, std::uint32_t length) const {
    // The top bit selects the string area; otherwise the stretch is page bytes, valid only while
    // the page outlives the tree.
    if (at & Records::kInStrings) return std::string_view(strings_ + (at & ~Records::kInStrings), length);
    return std::string_view(html_.data() + at, length);
}

}  // namespace clipora::platform
