#include "platform/uikit/HTMLTree.h"

#include <sys/resource.h>

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <type_traits>
#include <vector>

#include "platform/uikit/HTMLParserProcess.h"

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

    // Memory for a tree rebuilt from the parser's process: outside the
    // parse, so neither watched nor bounded here (what is rebuilt was
    // bounded where it was parsed).
    void* keep(std::size_t size) {
        size = (size + 15) / 16 * 16;
        if (size > kChunk / 8) {
            void* block = ::operator new(size);
            chunks_.push_back(block);
            return block;
        }
        if (static_cast<std::size_t>(kept_.end - kept_.next) < size) {
            kept_.next = static_cast<char*>(::operator new(kChunk));
            kept_.end = kept_.next + kChunk;
            chunks_.push_back(kept_.next);
        }
        char* block = kept_.next;
        kept_.next += size;
        return block;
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

public:
    // Leaves the parse from wherever it is (see leaveParse).
    [[noreturn]] void leave(Status status) { fail(status); }

private:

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
    Bump kept_;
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
thread_local HTMLTree::Arena* parsing = nullptr;

const GumboNode* parseIn(HTMLTree::Arena& arena, const GumboOptions& options, std::string_view html) {
    if (setjmp(arena.escape) != 0) {
        parsing = nullptr;
        return nullptr;
    }
    parsing = &arena;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    parsing = nullptr;
    return output ? output->root : nullptr;
}

std::size_t budgetFor(std::size_t size) {
    if (size > (std::numeric_limits<std::size_t>::max() - HTMLTree::kBudgetFloor) / HTMLTree::kBudgetFactor)
        return std::numeric_limits<std::size_t>::max();
    return HTMLTree::kBudgetFloor + size * HTMLTree::kBudgetFactor;
}

}  // namespace

HTMLTree::HTMLTree(std::string_view html, InThisProcess) : arena_(std::make_unique<Arena>(budgetFor(html.size()))) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = allocateIn;
    options.deallocator = releaseIn;
    options.userdata = arena_.get();
    options.max_errors = 0;  // the list of errors is never read
    root_ = parseIn(*arena_, options, html);
    peak_ = arena_->peak();
    if (!root_) {
        status_ = arena_->failure == Status::parsed ? Status::tooCostly : arena_->failure;
        return;
    }
    if (depth(root_) > kMaxDepth) {
        status_ = Status::tooDeep;
        root_ = nullptr;
    }
}

namespace {

// The tree sent back is smaller than the memory its parse held.
std::size_t largestAnswerFor(std::size_t budget) {
    return budget > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max()
                                                                 : 2 * budget;
}

}  // namespace

HTMLTree::HTMLTree(std::string_view html) : arena_(std::make_unique<Arena>(budgetFor(html.size()))) {
    status_ = Status::failed;
    HTMLParserProcess::exchange(html, timeLimitFor(html.size()), largestAnswerFor(arena_->budget()),
                                [&](std::string_view answer) { take(html, answer); });
}

HTMLTree::HTMLTree(std::string_view html, std::string_view answer, FromAnswer)
    : arena_(std::make_unique<Arena>(budgetFor(html.size()))) {
    status_ = Status::failed;
    take(html, answer);
}

std::size_t HTMLTree::parserMemoryFor(std::size_t bytes) {
    const std::size_t budget = budgetFor(bytes);
    // The parse's arena, the answer written from it, the request itself.
    if (budget > std::numeric_limits<std::size_t>::max() / 4) return std::numeric_limits<std::size_t>::max() / 2;
    return budget + largestAnswerFor(budget) + bytes;
}

double HTMLTree::timeLimitFor(std::size_t bytes) { return kTimeFloor + kTimePerByte * static_cast<double>(bytes); }

HTMLTree::~HTMLTree() = default;

void HTMLTree::leaveParse() {
    if (parsing) parsing->leave(Status::failed);
}

const GumboNode* HTMLTree::root() const { return root_; }

std::size_t HTMLTree::peakBytes() const { return peak_; }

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

// ---- The tree sent back from the parser's process ----------------------------
//
// The answer: the status (one byte), the parse's peak memory and its
// processor time, then for a parsed page the document node and everything
// under it in document order, each node followed by its children. Pieces
// of the page are sent as where they lie in it, other texts whole. Both
// ends are this same program, so numbers go as their bytes.

namespace {

constexpr std::uint64_t kNoText = std::numeric_limits<std::uint64_t>::max();

class Writer {
public:
    Writer(std::string_view html, std::string& out) : out(out), html_(html) {}

    template <class T>
    void put(const T& value) {
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void bytes(const char* data, std::size_t size) {
        put<std::uint64_t>(size);
        out.append(data, size);
    }
    void text(const char* value) {
        if (!value) return put(kNoText);
        bytes(value, std::strlen(value));
    }
    void piece(const GumboStringPiece& piece) {
        if (!piece.data) return put<std::uint8_t>(0);
        if (piece.data >= html_.data() && piece.length <= html_.size() &&
            static_cast<std::size_t>(piece.data - html_.data()) <= html_.size() - piece.length) {
            put<std::uint8_t>(1);
            put<std::uint64_t>(static_cast<std::uint64_t>(piece.data - html_.data()));
            return put<std::uint64_t>(piece.length);
        }
        put<std::uint8_t>(2);
        bytes(piece.data, piece.length);
    }

    void node(const GumboNode& node) {
        put<std::uint8_t>(static_cast<std::uint8_t>(node.type));
        put<std::uint32_t>(static_cast<std::uint32_t>(node.parse_flags));
        switch (node.type) {
        case GUMBO_NODE_DOCUMENT: {
            const GumboDocument& document = node.v.document;
            put<std::uint8_t>(document.has_doctype ? 1 : 0);
            text(document.name);
            text(document.public_identifier);
            text(document.system_identifier);
            put<std::uint32_t>(static_cast<std::uint32_t>(document.doc_type_quirks_mode));
            put<std::uint32_t>(document.children.length);
            break;
        }
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& element = node.v.element;
            put<std::uint32_t>(static_cast<std::uint32_t>(element.tag));
            put<std::uint32_t>(static_cast<std::uint32_t>(element.tag_namespace));
            piece(element.original_tag);
            piece(element.original_end_tag);
            put(element.start_pos);
            put(element.end_pos);
            put<std::uint32_t>(element.attributes.length);
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
                put<std::uint32_t>(static_cast<std::uint32_t>(attribute.attr_namespace));
                text(attribute.name);
                piece(attribute.original_name);
                text(attribute.value);
                piece(attribute.original_value);
                put(attribute.name_start);
                put(attribute.name_end);
                put(attribute.value_start);
                put(attribute.value_end);
            }
            put<std::uint32_t>(element.children.length);
            break;
        }
        default:
            text(node.v.text.text);
            piece(node.v.text.original_text);
            put(node.v.text.start_pos);
            break;
        }
    }

    std::string& out;

private:
    std::string_view html_;
};

// The fewest bytes a node and an attribute take in an answer (a text node
// with an empty text and no piece; an attribute of empty texts and no
// pieces): what the bytes left can hold bounds every count before anything
// is reserved for it.
constexpr std::size_t kLeastNodeBytes = 1 + 4 + 8 + 1 + sizeof(GumboSourcePosition);
constexpr std::size_t kLeastAttributeBytes = 4 + 8 + 1 + 8 + 1 + 4 * sizeof(GumboSourcePosition);

// Reads an answer that may come from a parser a page took over: every
// field is checked before it is used or handed to the library, and the
// first that does not hold makes the whole answer refused (ok() false).
class Reader {
public:
    Reader(std::string_view answer, std::string_view html, HTMLTree::Arena& arena)
        : in_(answer), html_(html), arena_(arena) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return in_.empty(); }
    void refuse() { ok_ = false; }

    template <class T>
    T get() {
        T value{};
        if (!ok_ || in_.size() < sizeof value) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, in_.data(), sizeof value);
        in_.remove_prefix(sizeof value);
        return value;
    }
    // A value of an enumeration, refused past its last.
    template <class Enum>
    Enum known(Enum last) {
        const auto value = get<std::uint32_t>();
        if (value > static_cast<std::uint32_t>(last)) ok_ = false;
        return ok_ ? static_cast<Enum>(value) : Enum{};
    }
    const char* text() {
        const auto size = get<std::uint64_t>();
        if (size == kNoText) return nullptr;
        return copy(size);
    }
    GumboStringPiece piece() {
        switch (get<std::uint8_t>()) {
        case 0:
            return GumboStringPiece{nullptr, 0};
        case 1: {
            const auto offset = get<std::uint64_t>();
            const auto length = get<std::uint64_t>();
            if (offset > html_.size() || length > html_.size() - offset) break;
            return GumboStringPiece{html_.data() + offset, static_cast<std::size_t>(length)};
        }
        case 2: {
            const auto length = get<std::uint64_t>();
            const char* data = copy(length);
            return GumboStringPiece{data, data ? static_cast<std::size_t>(length) : 0};
        }
        default:
            break;
        }
        ok_ = false;
        return GumboStringPiece{nullptr, 0};
    }

    // A node with its own fields; its children's places are made, not yet
    // filled (each a node still to come, counted in promised_). Null when
    // refused.
    GumboNode* node() {
        if (promised_ == 0) ok_ = false;
        if (!ok_) return nullptr;
        --promised_;
        const auto type = get<std::uint8_t>();
        const auto flags = get<std::uint32_t>();
        if (!ok_ || type > GUMBO_NODE_TEMPLATE) return nullptr;
        auto* node = static_cast<GumboNode*>(arena_.keep(sizeof(GumboNode)));
        std::memset(static_cast<void*>(node), 0, sizeof(GumboNode));
        node->type = static_cast<GumboNodeType>(type);
        node->parse_flags = static_cast<GumboParseFlags>(flags);
        switch (node->type) {
        case GUMBO_NODE_DOCUMENT: {
            GumboDocument& document = node->v.document;
            document.has_doctype = get<std::uint8_t>() != 0;
            document.name = text();
            document.public_identifier = text();
            document.system_identifier = text();
            document.doc_type_quirks_mode = known(GUMBO_DOCTYPE_LIMITED_QUIRKS);
            document.children = children();
            break;
        }
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            GumboElement& element = node->v.element;
            element.tag = known(GUMBO_TAG_UNKNOWN);
            element.tag_namespace = known(GUMBO_NAMESPACE_MATHML);
            element.original_tag = piece();
            element.original_end_tag = piece();
            // An unknown element is named from its own text, which the
            // library reads as a whole tag: "<", a name, ">".
            if (ok_ && element.tag == GUMBO_TAG_UNKNOWN && !wholeTag(element.original_tag)) ok_ = false;
            element.start_pos = get<GumboSourcePosition>();
            element.end_pos = get<GumboSourcePosition>();
            element.attributes = vector(get<std::uint32_t>(), kLeastAttributeBytes);
            for (unsigned i = 0; ok_ && i < element.attributes.length; ++i) {
                auto* attribute = static_cast<GumboAttribute*>(arena_.keep(sizeof(GumboAttribute)));
                attribute->attr_namespace = known(GUMBO_ATTR_NAMESPACE_XMLNS);
                attribute->name = text();
                attribute->original_name = piece();
                attribute->value = text();
                attribute->original_value = piece();
                attribute->name_start = get<GumboSourcePosition>();
                attribute->name_end = get<GumboSourcePosition>();
                attribute->value_start = get<GumboSourcePosition>();
                attribute->value_end = get<GumboSourcePosition>();
                if (!attribute->name || !attribute->value) ok_ = false;
                element.attributes.data[i] = attribute;
            }
            element.children = children();
            break;
        }
        default:
            node->v.text.text = text();
            node->v.text.original_text = piece();
            node->v.text.start_pos = get<GumboSourcePosition>();
            if (!node->v.text.text) ok_ = false;
            break;
        }
        return ok_ ? node : nullptr;
    }

private:
    static bool wholeTag(const GumboStringPiece& tag) {
        return tag.data && tag.length >= 3 && tag.data[0] == '<' && tag.data[tag.length - 1] == '>';
    }

    // Places for `length` entries of at least `least` bytes each, refused
    // unless the bytes left can hold them besides the nodes promised.
    GumboVector vector(std::uint32_t length, std::size_t least) {
        const std::size_t promisedBytes = promised_ * kLeastNodeBytes;
        if (!ok_ || promisedBytes > in_.size() || length > (in_.size() - promisedBytes) / least) {
            ok_ = false;
            return GumboVector{nullptr, 0, 0};
        }
        GumboVector vector{nullptr, length, length};
        if (length > 0) vector.data = static_cast<void**>(arena_.keep(length * sizeof(void*)));
        return vector;
    }
    GumboVector children() {
        GumboVector places = vector(get<std::uint32_t>(), kLeastNodeBytes);
        promised_ += places.length;
        return places;
    }

    const char* copy(std::uint64_t size) {
        if (!ok_ || size > in_.size()) {
            ok_ = false;
            return nullptr;
        }
        auto* data = static_cast<char*>(arena_.keep(static_cast<std::size_t>(size) + 1));
        std::memcpy(data, in_.data(), static_cast<std::size_t>(size));
        data[size] = '\0';
        in_.remove_prefix(static_cast<std::size_t>(size));
        return data;
    }

    std::string_view in_;
    std::string_view html_;
    HTMLTree::Arena& arena_;
    bool ok_ = true;
    std::size_t promised_ = 1;  // the document node
};

GumboVector* childrenOf(GumboNode* node) {
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

const GumboVector* childrenOf(const GumboNode* node) { return childrenOf(const_cast<GumboNode*>(node)); }

double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace

void HTMLTree::answerFor(std::string_view html, std::string& answer) {
    const double start = processorSeconds();
    const HTMLTree tree(html, InThisProcess{});
    const double seconds = processorSeconds() - start;
    Writer writer(html, answer);
    writer.put<std::uint8_t>(static_cast<std::uint8_t>(tree.status_));
    writer.put<std::uint64_t>(tree.peak_);
    writer.put<double>(seconds);
    if (!tree.root_) return;
    const GumboNode* top = tree.root_->parent ? tree.root_->parent : tree.root_;
    std::vector<const GumboNode*> stack{top};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        writer.node(*node);
        if (const GumboVector* children = childrenOf(node))
            for (unsigned i = children->length; i > 0; --i)
                stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
}

void HTMLTree::take(std::string_view html, std::string_view answer) {
    try {
        if (read(html, answer)) return;
    } catch (const std::bad_alloc&) {
        // The memory for a tree the answer claims: refused like the answer.
    }
    root_ = nullptr;
    status_ = Status::failed;
}

bool HTMLTree::read(std::string_view html, std::string_view answer) {
    Reader reader(answer, html, *arena_);
    const auto status = reader.get<std::uint8_t>();
    const auto peak = reader.get<std::uint64_t>();
    const auto seconds = reader.get<double>();
    if (!reader.ok() || status > static_cast<std::uint8_t>(Status::tooCostly)) return false;
    peak_ = static_cast<std::size_t>(std::min<std::uint64_t>(peak, std::numeric_limits<std::size_t>::max()));
    parseSeconds_ = std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
    if (status != static_cast<std::uint8_t>(Status::parsed)) {
        status_ = static_cast<Status>(status);
        return reader.atEnd();
    }
    // The document node, then each node followed by its children: the
    // stack holds the nodes whose children are still being read, with the
    // next child's place. Every node that holds others counts in the
    // depth, whatever its type, and no other node is a document.
    struct Open {
        GumboNode* node;
        unsigned next;
    };
    GumboNode* top = reader.node();
    if (!top || top->type != GUMBO_NODE_DOCUMENT) return false;
    std::vector<Open> open{{top, 0}};
    while (reader.ok() && !open.empty()) {
        Open& parent = open.back();
        GumboVector& children = *childrenOf(parent.node);
        if (parent.next == children.length) {
            open.pop_back();
            continue;
        }
        GumboNode* child = reader.node();
        if (!child || child->type == GUMBO_NODE_DOCUMENT) return false;
        child->parent = parent.node;
        child->index_within_parent = parent.next;
        children.data[parent.next++] = child;
        if (childrenOf(child)) {
            if (open.size() > kMaxDepth) return false;
            open.push_back({child, 0});
        }
    }
    if (!reader.ok() || !reader.atEnd()) return false;
    const GumboNode* root = nullptr;
    for (unsigned i = 0; i < top->v.document.children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(top->v.document.children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT) root = child;
    }
    if (!root || depth(root) > kMaxDepth) return false;
    root_ = root;
    status_ = Status::parsed;
    return true;
}

}  // namespace clipora::platform
