#include "platform/uikit/HTMLTree.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <type_traits>
#include <vector>

namespace clipora::platform {

// Memory for one parse: small blocks carved from 64 KiB chunks and kept on
// free lists by size, large ones taken one by one, all of it released
// together when the tree goes. Nodes get chunks of their own at a fixed
// stride, so that a pointer found in the parser's memory can be recognised
// as a node of this parse (or not) before it is followed. Chunks come from
// the ordinary heap, which keeps them for the next parse.
//
// The hooks watch the parse as it runs. Whenever a list of pointers
// outgrows its storage (the parser copies it to a block twice the size and
// frees the old one) and its last entry is a node, the node's ancestors are
// counted: the list of open elements grows this way, and the element just
// opened is its last entry. Attribute records allocated since the last node
// belong to the tag being read. When a bound is passed the parse is left by
// a jump back to where it started: the parser keeps no state outside this
// arena, and nothing between the jump and its target has a destructor.
class HTMLTree::Arena {
public:
    explicit Arena(std::size_t budget) : budget_(budget) {}
    ~Arena() {
        for (void* chunk : chunks_) ::operator delete(chunk);
        while (large_) {
            Large* next = large_->next;
            ::operator delete(large_, std::align_val_t(alignof(Large)));
            large_ = next;
        }
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    std::jmp_buf escape{};
    Status failure = Status::parsed;

    std::size_t peak() const { return peak_; }
    std::size_t budget() const { return budget_; }

    void* allocate(std::size_t size) {
        if (size == sizeof(GumboNode)) {
            pendingAttributes_ = 0;
            void* payload = node();
            *headerOf(payload) = Header{size, static_cast<std::uint32_t>(kNodeClass)};
            return payload;
        }
        if (size == sizeof(GumboAttribute) && ++pendingAttributes_ > kMaxAttributes) fail(Status::tooCostly);
        const std::size_t klass = classOf(size);
        if (klass == kLargeClass) return large(size);
        void* payload = free_[klass];
        if (payload) {
            free_[klass] = *static_cast<void**>(payload);
        } else {
            payload = carve(general_, sizeof(Header) + classBytes(klass)) + sizeof(Header);
        }
        *headerOf(payload) = Header{size, static_cast<std::uint32_t>(klass)};
        return payload;
    }

    void release(void* payload) {
        if (!payload) return;
        Header& header = *headerOf(payload);
        if (header.klass == kNodeClass) {
            *static_cast<void**>(payload) = freeNodes_;
            freeNodes_ = payload;
            return;
        }
        if (header.requested == sizeof(GumboAttribute) && pendingAttributes_ > 0) --pendingAttributes_;
        if (header.requested >= kWatchedList && header.requested % sizeof(void*) == 0) {
            const void* last = static_cast<void* const*>(payload)[header.requested / sizeof(void*) - 1];
            if (isNode(last) && ancestorsPast(last, kMaxDepth)) fail(Status::tooDeep);
        }
        if (header.klass == kLargeClass) {
            Large* block = reinterpret_cast<Large*>(reinterpret_cast<char*>(payload) - sizeof(Header) - sizeof(Large));
            (block->prev ? block->prev->next : large_) = block->next;
            if (block->next) block->next->prev = block->prev;
            held_ -= block->bytes;
            ::operator delete(block, std::align_val_t(alignof(Large)));
            return;
        }
        *static_cast<void**>(payload) = free_[header.klass];
        free_[header.klass] = payload;
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    // Blocks up to 1 KiB in steps of 16 bytes, then 2, 4, 8 and 16 KiB;
    // anything larger is taken on its own.
    static constexpr std::size_t kSmallMax = 1024;
    static constexpr std::size_t kClasses = kSmallMax / 16 + 5;
    static constexpr std::size_t kLargeClass = kClasses;
    static constexpr std::size_t kNodeClass = kClasses + 1;
    // A list of pointers is watched from 256 entries on: the open elements
    // are counted at 320 and at 640 (the parser's lists grow from ten), so
    // no more than 640 of them are ever scanned for a tag.
    static constexpr std::size_t kWatchedList = 256 * sizeof(void*);

    struct Header {
        std::size_t requested;
        std::uint32_t klass;
        std::uint32_t unused = 0;
    };
    static_assert(sizeof(Header) == 16);
    struct alignas(16) Large {
        Large* prev;
        Large* next;
        std::size_t bytes;
    };
    static_assert(sizeof(Large) % 16 == 0);
    // Node chunks hold nothing else, at this stride, header included.
    static constexpr std::size_t kNodeStride = sizeof(Header) + (sizeof(GumboNode) + 15) / 16 * 16;
    static constexpr std::size_t kNodesPerChunk = kChunk / kNodeStride;

    struct Bump {
        char* next = nullptr;
        char* end = nullptr;
    };

    static Header* headerOf(void* payload) { return reinterpret_cast<Header*>(static_cast<char*>(payload)) - 1; }

    static std::size_t classOf(std::size_t size) {
        if (size <= kSmallMax) return size == 0 ? 0 : (size - 1) / 16;
        std::size_t klass = kSmallMax / 16;
        for (std::size_t bytes = 2 * kSmallMax; bytes <= 16 * kSmallMax; bytes *= 2, ++klass)
            if (size <= bytes) return klass;
        return kLargeClass;
    }
    static std::size_t classBytes(std::size_t klass) {
        if (klass < kSmallMax / 16) return (klass + 1) * 16;
        return (2 * kSmallMax) << (klass - kSmallMax / 16);
    }

    [[noreturn]] void fail(Status status) {
        failure = status;
        std::longjmp(escape, 1);
    }

    void take(std::size_t bytes) {
        if (bytes > budget_ || held_ > budget_ - bytes) fail(Status::tooCostly);
        held_ += bytes;
        if (held_ > peak_) peak_ = held_;
    }

    char* newChunk() {
        take(kChunk);
        void* chunk = ::operator new(kChunk, std::nothrow);
        if (!chunk) fail(Status::tooCostly);
        chunks_.push_back(chunk);
        return static_cast<char*>(chunk);
    }

    char* carve(Bump& bump, std::size_t bytes) {
        if (static_cast<std::size_t>(bump.end - bump.next) < bytes) {
            bump.next = newChunk();
            bump.end = bump.next + kChunk;
        }
        char* block = bump.next;
        bump.next += bytes;
        return block;
    }

    void* node() {
        if (void* payload = freeNodes_) {
            freeNodes_ = *static_cast<void**>(payload);
            return payload;
        }
        if (nodes_.next == nodes_.end) {
            nodes_.next = newChunk();
            nodes_.end = nodes_.next + kNodesPerChunk * kNodeStride;
            nodeChunks_.insert(reinterpret_cast<std::uintptr_t>(nodes_.next));
        }
        char* block = nodes_.next;
        nodes_.next += kNodeStride;
        return block + sizeof(Header);
    }

    void* large(std::size_t size) {
        if (size > std::numeric_limits<std::size_t>::max() / 2) fail(Status::tooCostly);
        const std::size_t bytes = sizeof(Large) + sizeof(Header) + size;
        take(bytes);
        auto* block = static_cast<Large*>(::operator new(bytes, std::align_val_t(alignof(Large)), std::nothrow));
        if (!block) fail(Status::tooCostly);
        *block = Large{nullptr, large_, bytes};
        if (large_) large_->prev = block;
        large_ = block;
        void* payload = reinterpret_cast<char*>(block) + sizeof(Large) + sizeof(Header);
        *headerOf(payload) = Header{size, static_cast<std::uint32_t>(kLargeClass)};
        return payload;
    }

    // Whether `pointer` is a node block of this arena, judged from the
    // address alone (it may come from anywhere in the parser's memory).
    bool isNode(const void* pointer) const {
        const auto address = reinterpret_cast<std::uintptr_t>(pointer);
        auto chunk = nodeChunks_.upper_bound(address);
        if (chunk == nodeChunks_.begin()) return false;
        const std::uintptr_t offset = address - *--chunk;
        return offset < kNodesPerChunk * kNodeStride && offset % kNodeStride == sizeof(Header);
    }

    // Whether the node at `block` has more than `limit` elements among
    // itself and its ancestors. Only blocks of this arena's node chunks are
    // followed, at most limit + 2 steps. A block of a node's size may hold
    // something else (a string, a list, a freed node), so its fields are
    // read as plain bytes: what they say is then wrong, never unsafe.
    bool ancestorsPast(const void* block, std::size_t limit) const {
        using TypeBits = std::underlying_type_t<GumboNodeType>;
        std::size_t elements = 0;
        for (std::size_t steps = 0; steps <= limit + 1; ++steps) {
            const auto* bytes = static_cast<const char*>(block);
            TypeBits type;
            const void* parent;
            std::memcpy(&type, bytes + offsetof(GumboNode, type), sizeof type);
            std::memcpy(&parent, bytes + offsetof(GumboNode, parent), sizeof parent);
            if (type == GUMBO_NODE_ELEMENT || type == GUMBO_NODE_TEMPLATE) ++elements;
            if (elements > limit) return true;
            if (!parent || !isNode(parent)) return false;
            block = parent;
        }
        return false;
    }

    std::size_t budget_;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
    std::vector<void*> chunks_;
    Large* large_ = nullptr;
    Bump general_;
    Bump nodes_;
    std::set<std::uintptr_t> nodeChunks_;
    std::array<void*, kClasses> free_{};
    void* freeNodes_ = nullptr;
    std::size_t pendingAttributes_ = 0;
};

namespace {

void* allocateIn(void* arena, std::size_t size) { return static_cast<HTMLTree::Arena*>(arena)->allocate(size); }
void releaseIn(void* arena, void* block) { static_cast<HTMLTree::Arena*>(arena)->release(block); }

// The parse, and the place a failed bound jumps back to. Nothing here has a
// destructor for the jump to skip.
const GumboNode* parseIn(HTMLTree::Arena& arena, const GumboOptions& options, std::string_view html) {
    if (setjmp(arena.escape) != 0) return nullptr;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    return output ? output->root : nullptr;
}

std::size_t budgetFor(std::size_t size) {
    if (size > (std::numeric_limits<std::size_t>::max() - HTMLTree::kBudgetFloor) / HTMLTree::kBudgetFactor)
        return std::numeric_limits<std::size_t>::max();
    return HTMLTree::kBudgetFloor + size * HTMLTree::kBudgetFactor;
}

}  // namespace

HTMLTree::HTMLTree(std::string_view html) : arena_(std::make_unique<Arena>(budgetFor(html.size()))) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = allocateIn;
    options.deallocator = releaseIn;
    options.userdata = arena_.get();
    options.max_errors = 0;  // the list of errors is never read
    root_ = parseIn(*arena_, options, html);
    if (!root_) {
        status_ = arena_->failure == Status::parsed ? Status::tooCostly : arena_->failure;
        return;
    }
    if (depth(root_) > kMaxDepth) {
        status_ = Status::tooDeep;
        root_ = nullptr;
    }
}

HTMLTree::~HTMLTree() = default;

const GumboNode* HTMLTree::root() const { return root_; }

std::size_t HTMLTree::peakBytes() const { return arena_->peak(); }

std::size_t HTMLTree::budget() const { return arena_->budget(); }

std::size_t HTMLTree::depth(const GumboNode* node) {
    if (!node) return 0;
    std::size_t deepest = 0;
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{node, 0}};
    while (!stack.empty()) {
        auto [current, above] = stack.back();
        stack.pop_back();
        if (current->type != GUMBO_NODE_ELEMENT && current->type != GUMBO_NODE_TEMPLATE) continue;
        const std::size_t level = above + 1;
        deepest = std::max(deepest, level);
        const GumboVector& children = current->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            stack.emplace_back(static_cast<const GumboNode*>(children.data[i]), level);
    }
    return deepest;
}

}  // namespace clipora::platform
