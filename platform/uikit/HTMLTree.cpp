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
#include <mutex>
#include <new>
#include <set>
#include <type_traits>
#include <vector>

#include "platform/foundation/Text.h"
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


// ---- The tree as records ------------------------------------------------------
//
// What the parser's process answers, read in place by the program: a
// header, then the nodes in document order (each followed by its subtree),
// then the attributes of every element in that order, then the string
// area. All records have a fixed size, so that every index can be checked
// against the counts and every count against the bytes; texts are
// stretches of the page where they are its very bytes (most text, names
// and values are), else of the string area (decoded entities, names
// lowered, tags' names). Both ends are this same program, so numbers go as
// their bytes.
struct HTMLTree::Records {
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    // The top bit of a stretch's start: it lies in the string area, not in
    // the page. Pages and string areas stay under 2 GiB.
    static constexpr std::uint32_t kInStrings = std::uint32_t{1} << 31;

    struct Span {
        std::uint32_t at;
        std::uint32_t length;
    };
    struct Header {
        std::uint32_t status;
        std::uint32_t nodes;
        std::uint32_t attributes;
        std::uint32_t strings;
        std::uint64_t peak;
        double seconds;
    };
    struct Node {
        std::uint8_t type;
        std::uint8_t unused;
        std::uint16_t tag;
        std::uint32_t parent;
        std::uint32_t end;  // one past the last node of its subtree
        std::uint32_t firstAttribute;
        std::uint32_t attributeCount;
        Span text;  // an element's name; the text of any other node
    };
    struct Attribute {
        Span name;
        Span value;
    };
    static_assert(sizeof(Header) == 32 && sizeof(Node) == 28 && sizeof(Attribute) == 16);
    static_assert(alignof(Node) <= 8 && alignof(Attribute) <= 8);
};

namespace {

using Records = HTMLTree::Records;

const GumboVector* childrenOf(const GumboNode* node) {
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

double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

bool hasUpper(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Writes the tree's records: the nodes straight into the answer, the
// attributes and the string area beside it (appended at the end), the
// depth counted on the way (the one walk of the tree here).
class RecordWriter {
public:
    RecordWriter(std::string_view html, std::string& out, std::string& attributes, std::string& strings)
        : html_(html), out_(out), attributes_(attributes), strings_(strings) {
        names_.fill(Records::Span{Records::kNone, 0});
    }

    HTMLTree::Status failure = HTMLTree::Status::parsed;
    std::uint32_t nodes = 0;
    std::uint32_t attributes = 0;

    bool ok() const { return failure == HTMLTree::Status::parsed; }

    // The node and everything under it; false when it cannot be sent (too
    // deep, or past what the records can address).
    bool tree(const GumboNode* top) {
        struct Open {
            const GumboNode* node;
            std::uint32_t index;
            unsigned next;
        };
        std::vector<Open> open;
        open.reserve(64);
        open.push_back({top, node(*top, Records::kNone), 0});
        while (ok() && !open.empty()) {
            Open& parent = open.back();
            const GumboVector& children = *childrenOf(parent.node);
            if (parent.next == children.length) {
                close(parent.index);
                open.pop_back();
                continue;
            }
            const auto* child = static_cast<const GumboNode*>(children.data[parent.next++]);
            const std::uint32_t index = node(*child, parent.index);
            if (!childrenOf(child)) continue;
            // Elements nest at most kMaxDepth deep: the document counts for
            // the element itself.
            if (open.size() > HTMLTree::kMaxDepth) failure = HTMLTree::Status::tooDeep;
            open.push_back({child, index, 0});
        }
        return ok();
    }

private:
    template <class T>
    static void append(std::string& out, const T& value) {
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }

    // A stretch of the string area holding `text`.
    Records::Span stored(std::string_view text) {
        if (text.size() >= Records::kInStrings || strings_.size() > Records::kInStrings - 1 - text.size()) {
            failure = HTMLTree::Status::tooCostly;
            return Records::Span{0, 0};
        }
        const auto at = static_cast<std::uint32_t>(strings_.size());
        strings_.append(text);
        return Records::Span{Records::kInStrings | at, static_cast<std::uint32_t>(text.size())};
    }

    // `text` as a stretch of the page where the piece of the page it came
    // from holds it as it is (whole, or within quotes or markup), else in
    // the string area.
    Records::Span span(std::string_view text, const GumboStringPiece& original) {
        if (original.data && html_.size() < Records::kInStrings && original.data >= html_.data() &&
            original.length <= html_.size() &&
            static_cast<std::size_t>(original.data - html_.data()) <= html_.size() - original.length) {
            for (std::size_t offset : {0, 1, 4, 9}) {
                if (offset > original.length || text.size() > original.length - offset) break;
                if (std::memcmp(original.data + offset, text.data(), text.size()) == 0)
                    return Records::Span{static_cast<std::uint32_t>(original.data + offset - html_.data()),
                                         static_cast<std::uint32_t>(text.size())};
            }
        }
        return stored(text);
    }
    Records::Span span(const char* text, const GumboStringPiece& original) {
        return span(std::string_view(text ? text : ""), original);
    }

    // An element's name, lower case: the library's name of a known tag
    // (each stored once), else the tag's own text.
    Records::Span name(const GumboElement& element) {
        if (element.tag < GUMBO_TAG_UNKNOWN) {
            Records::Span& known = names_[element.tag];
            if (known.at == Records::kNone) known = stored(gumbo_normalized_tagname(element.tag));
            return known;
        }
        GumboStringPiece original = element.original_tag;
        if (!original.data) return Records::Span{0, 0};
        if (original.length >= 2 && original.data[0] == '<' && original.data[original.length - 1] == '>')
            gumbo_tag_from_original_text(&original);
        const std::string_view text(original.data, original.length);
        if (hasUpper(text)) return stored(Text::lowercase(text));
        return span(text, original);
    }

    std::uint32_t node(const GumboNode& node, std::uint32_t parent) {
        if (nodes >= Records::kInStrings) failure = HTMLTree::Status::tooCostly;
        Records::Node record{};
        record.type = static_cast<std::uint8_t>(node.type);
        record.parent = parent;
        record.end = nodes + 1;
        record.firstAttribute = attributes;
        switch (node.type) {
        case GUMBO_NODE_DOCUMENT:
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& element = node.v.element;
            record.tag = static_cast<std::uint16_t>(std::min<unsigned>(element.tag, GUMBO_TAG_UNKNOWN));
            record.text = name(element);
            if (element.attributes.length > HTMLTree::kMaxAttributes) failure = HTMLTree::Status::tooCostly;
            record.attributeCount = element.attributes.length;
            for (unsigned i = 0; ok() && i < element.attributes.length; ++i) {
                const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
                const Records::Attribute written{span(attribute.name, attribute.original_name),
                                                 span(attribute.value, attribute.original_value)};
                append(attributes_, written);
            }
            attributes += element.attributes.length;
            break;
        }
        default:
            record.text = span(node.v.text.text, node.v.text.original_text);
            break;
        }
        append(out_, record);
        return nodes++;
    }

    // The subtree of the node at `index` ends here.
    void close(std::uint32_t index) {
        const std::size_t at = sizeof(Records::Header) + index * sizeof(Records::Node) + offsetof(Records::Node, end);
        std::memcpy(out_.data() + at, &nodes, sizeof nodes);
    }

    std::string_view html_;
    std::string& out_;
    std::string& attributes_;
    std::string& strings_;
    std::array<Records::Span, GUMBO_TAG_UNKNOWN> names_{};
};

// The attributes and string area as they are written, kept for the next
// answer of this thread (the parser's process has one), up to a bound.
constexpr std::size_t kKeptBytes = std::size_t{32} << 20;

void trimmed(std::string& buffer) {
    buffer.clear();
    if (buffer.capacity() > kKeptBytes) std::string().swap(buffer);
}

// Answers' memory, handed from a tree that is gone to the next one (the
// bytes of a page's answer land in memory already faulted in), a few
// buffers up to a bound each.
class KeptBuffers {
public:
    std::string take() {
        const std::lock_guard<std::mutex> hold(lock_);
        if (buffers_.empty()) return std::string();
        std::string buffer = std::move(buffers_.back());
        buffers_.pop_back();
        return buffer;
    }
    void giveBack(std::string&& buffer) {
        if (buffer.capacity() > kKeptBytes || buffer.capacity() < 4096) return;
        const std::lock_guard<std::mutex> hold(lock_);
        if (buffers_.size() < HTMLParserProcess::kMaxParsers) buffers_.push_back(std::move(buffer));
    }

private:
    std::mutex lock_;
    std::vector<std::string> buffers_;
};

KeptBuffers& keptBuffers() {
    static auto* kept = new KeptBuffers;  // never destroyed: trees may outlive main()
    return *kept;
}

// The tree sent back is smaller than the memory its parse held.
std::size_t largestAnswerFor(std::size_t budget) {
    return budget > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max()
                                                                 : 2 * budget;
}

}  // namespace

void HTMLTree::answerFor(std::string_view html, std::string& answer) {
    answer.clear();
    // Room for the records of ordinary markup (about twice the page), so
    // that they are not moved as they grow.
    answer.reserve(sizeof(Records::Header) + 3 * html.size());
    Records::Header header{};
    answer.append(reinterpret_cast<const char*>(&header), sizeof header);
    const double start = processorSeconds();
    Arena arena(budgetFor(html.size()));
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = allocateIn;
    options.deallocator = releaseIn;
    options.userdata = &arena;
    options.max_errors = 0;  // the list of errors is never read
    const GumboNode* root = parseIn(arena, options, html);
    Status status = root ? Status::parsed : arena.failure == Status::parsed ? Status::tooCostly : arena.failure;
    if (root) {
        thread_local std::string attributes;
        thread_local std::string strings;
        RecordWriter writer(html, answer, attributes, strings);
        if (writer.tree(root->parent ? root->parent : root)) {
            header.nodes = writer.nodes;
            header.attributes = writer.attributes;
            header.strings = static_cast<std::uint32_t>(strings.size());
            answer.append(attributes);
            answer.append(strings);
        } else {
            status = writer.failure;
            answer.resize(sizeof header);
        }
        trimmed(attributes);
        trimmed(strings);
    }
    header.status = static_cast<std::uint32_t>(status);
    header.peak = arena.peak();
    header.seconds = processorSeconds() - start;
    std::memcpy(answer.data(), &header, sizeof header);
}

HTMLTree::HTMLTree(std::string_view html, InThisProcess)
    : answer_(keptBuffers().take()), budget_(budgetFor(html.size())) {
    status_ = Status::failed;
    answerFor(html, answer_);
    take(html, answer_);
}

HTMLTree::HTMLTree(std::string_view html)
    : answer_(keptBuffers().take()), budget_(budgetFor(html.size())) {
    status_ = Status::failed;
    std::size_t size = 0;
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

HTMLTree::~HTMLTree() { keptBuffers().giveBack(std::move(answer_)); }

std::size_t HTMLTree::parserMemoryFor(std::size_t bytes) {
    const std::size_t budget = budgetFor(bytes);
    // The parse's arena, the answer written from it, the request itself.
    if (budget > std::numeric_limits<std::size_t>::max() / 4) return std::numeric_limits<std::size_t>::max() / 2;
    return budget + largestAnswerFor(budget) + bytes;
}

double HTMLTree::timeLimitFor(std::size_t bytes) { return kTimeFloor + kTimePerByte * static_cast<double>(bytes); }

void HTMLTree::leaveParse() {
    if (parsing) parsing->leave(Status::failed);
}

std::size_t HTMLTree::peakBytes() const { return peak_; }

std::size_t HTMLTree::budget() const { return budget_; }

void HTMLTree::take(std::string_view html, std::string_view answer) {
    if (check(html, answer)) return;
    status_ = Status::failed;
    nodes_ = attributes_ = nullptr;
    strings_ = nullptr;
    count_ = root_ = 0;
    depth_ = 0;
}

// Every record is checked here, once, before any is read: the answer may
// come from a parser a page took over. The nodes must make one tree under a
// document node at the top: each inside its parent's subtree, its own
// subtree nested in its parent's, only elements (and the document) holding
// others, elements no deeper than kMaxDepth; every tag in the library's
// range, every attribute record used once in order, every stretch inside
// the page or the string area, and the counts exactly what the bytes hold.
bool HTMLTree::check(std::string_view html, std::string_view answer) {
    Records::Header header{};
    if (answer.size() < sizeof header) return false;
    std::memcpy(&header, answer.data(), sizeof header);
    if (header.status > static_cast<std::uint32_t>(Status::tooCostly)) return false;
    peak_ = static_cast<std::size_t>(std::min<std::uint64_t>(header.peak, std::numeric_limits<std::size_t>::max()));
    parseSeconds_ = std::isfinite(header.seconds) && header.seconds >= 0 ? header.seconds : 0;
    if (header.status != static_cast<std::uint32_t>(Status::parsed)) {
        status_ = static_cast<Status>(header.status);
        return header.nodes == 0 && header.attributes == 0 && header.strings == 0 && answer.size() == sizeof header;
    }
    const std::uint64_t expected = sizeof header + std::uint64_t{header.nodes} * sizeof(Records::Node) +
                                   std::uint64_t{header.attributes} * sizeof(Records::Attribute) + header.strings;
    if (header.nodes == 0 || expected != answer.size() || header.strings >= Records::kInStrings ||
        html.size() >= Records::kInStrings)
        return false;
    const auto* nodes = reinterpret_cast<const Records::Node*>(answer.data() + sizeof header);
    const auto* attributes = reinterpret_cast<const Records::Attribute*>(nodes + header.nodes);
    const std::uint32_t count = header.nodes;
    const std::uint32_t pageBytes = static_cast<std::uint32_t>(html.size());
    const std::uint32_t stringBytes = header.strings;
    const auto inBounds = [&](const Records::Span& span) {
        const bool inStrings = (span.at & Records::kInStrings) != 0;
        const std::uint32_t at = span.at & ~Records::kInStrings;
        const std::uint32_t size = inStrings ? stringBytes : pageBytes;
        return at <= size && span.length <= size - at;
    };
    const Records::Node& top = nodes[0];
    if (top.type != GUMBO_NODE_DOCUMENT || top.parent != Records::kNone || top.end != count ||
        top.firstAttribute != 0 || top.attributeCount != 0 || !inBounds(top.text))
        return false;
    // The nodes whose subtrees are open at the one being checked: its
    // ancestors, the document first.
    std::array<std::uint32_t, kMaxDepth + 1> open;
    std::size_t opened = 1;
    open[0] = 0;
    std::uint32_t nextAttribute = 0;
    std::size_t deepest = 0;
    for (std::uint32_t i = 1; i < count; ++i) {
        while (nodes[open[opened - 1]].end <= i) --opened;  // the document's subtree holds them all
        const Records::Node& node = nodes[i];
        const std::uint32_t parent = open[opened - 1];
        if (node.parent != parent || node.end <= i || node.end > nodes[parent].end) return false;
        if (node.firstAttribute != nextAttribute || !inBounds(node.text)) return false;
        switch (node.type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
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
            deepest = std::max(deepest, opened);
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
    for (std::uint32_t child = 1; child < count; child = nodes[child].end)
        if (nodes[child].type == GUMBO_NODE_ELEMENT) root = child;
    if (root == 0) return false;
    html_ = html;
    nodes_ = nodes;
    attributes_ = attributes;
    strings_ = reinterpret_cast<const char*>(attributes + header.attributes);
    count_ = count;
    root_ = root;
    depth_ = deepest;
    status_ = Status::parsed;
    return true;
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
    return parent == Records::kNone ? Node() : Node(tree_, parent);
}

std::uint32_t HTMLTree::Node::end() const { return recordOf(tree_->nodes_, index_).end; }

HTMLTree::Node HTMLTree::Node::firstChild() const {
    return end() > index_ + 1 ? Node(tree_, index_ + 1) : Node();
}

HTMLTree::Node HTMLTree::Node::nextSibling() const {
    const Node up = parent();
    if (!up) return Node();
    const std::uint32_t next = end();
    return next < up.end() ? Node(tree_, next) : Node();
}

std::string_view HTMLTree::textOf(std::uint32_t at, std::uint32_t length) const {
    if (at & Records::kInStrings) return std::string_view(strings_ + (at & ~Records::kInStrings), length);
    return std::string_view(html_.data() + at, length);
}

}  // namespace clipora::platform
