// The parser's side of the tree: the bounded parse in its arena and the
// records written from it (HTMLRecords), in the parser's process (or in
// this one, for a fuzzer). The program's side, which checks and reads the
// records, is HTMLTree.cpp; the two share the format alone.
#include "platform/html/HTMLTree.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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
#include <utility>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/html/HTMLParserProcess.h"

namespace clipora::platform {

// Memory for one parse, taken from the system in regions of its own and
// given back whole when the parse is done. Blocks carry no header:
// regions are cut into chunks aligned to their size, each chunk holding
// blocks of one class, and the chunk's head (found from any block's
// address) says which. Small
// blocks come in classes of 8 bytes up to 256 and of 16 up to 1 KiB, so a
// block costs what it asks within 7 or 15 bytes; gumbo's nodes and
// attribute records have classes of their own, at their exact size. Blocks
// past 1 KiB (rare: long texts, long lists) keep their requested size: up
// to 4 KiB in a header before each, beyond that each in a mapping of its
// own with the size in its head. Node chunks hold nothing else, at a fixed
// stride, so that a pointer found in the parser's memory can be recognised
// as a node of this parse (or not) before it is followed.
//
// The hooks watch the parse as it runs. Whenever a list of pointers
// outgrows its storage (the parser copies it to a block twice the size and
// frees the old one) and its last entry is a node, the node's ancestors are
// counted: the list of open elements grows this way, and the element just
// opened is its last entry. Attribute records allocated since the last node
// belong to the tag being read. When a bound is passed the parse is left by
// a jump back to where it started: the parser keeps no state outside this
// arena, and nothing between the jump and its target has a destructor.
namespace {

// A parser process's first region, kept from the parse that warmed the
// process to the page's parse: its pages are in memory already. Null
// elsewhere (a parse in the program unmaps its regions).
thread_local void* keptFirstRegion = nullptr;
thread_local bool keepingFirstRegion = false;

}  // namespace

class HTMLTree::Arena {
public:
    explicit Arena(std::size_t budget) : budget_(budget) {}
    ~Arena() {
        for (const Region& region : regions_) {
            if (keepingFirstRegion && !keptFirstRegion && region.bytes == kFirstRegion) {
                keptFirstRegion = region.at;
                continue;
            }
            ::munmap(region.at, region.bytes);
        }
        while (large_) {
            Slab* next = large_->next;
            ::munmap(large_, large_->mapped);
            large_ = next;
        }
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    std::jmp_buf escape{};
    Status failure = Status::parsed;

    std::size_t peak() const { return peak_; }
    std::size_t budget() const { return budget_; }

    // The part of the last region the parse has not used, mapped with the
    // rest (in memory already where the region is in huge pages), and
    // chunk-aligned. Given back with the arena.
    std::pair<char*, std::size_t> spare() const {
        return {regionNext_, static_cast<std::size_t>(regionEnd_ - regionNext_)};
    }

    void* allocate(std::size_t size) {
        if (size == sizeof(GumboNode)) {
            pendingAttributes_ = 0;
            return node();
        }
        if (size == sizeof(GumboAttribute)) {
            if (++pendingAttributes_ > kMaxAttributes) fail(Status::tooCostly);
            return fromClass(kAttributeClass);
        }
        if (size <= kSmallMax) return fromClass(classOf(size));
        if (size <= kMediumMax) {
            const std::size_t klass = size <= 2 * kSmallMax ? kMediumClass : kMediumClass + 1;
            void* payload = static_cast<char*>(fromClass(klass)) + sizeof(MediumHeader);
            *(static_cast<MediumHeader*>(payload) - 1) = MediumHeader{size, 0};
            return payload;
        }
        return large(size);
    }

    void release(void* payload) {
        if (!payload) return;
        Slab& slab = *slabOf(payload);
        const std::size_t klass = slab.klass;
        if (klass == kNodeClass) {
            *static_cast<void**>(payload) = freeNodes_;
            freeNodes_ = payload;
            return;
        }
        if (klass == kAttributeClass && pendingAttributes_ > 0) --pendingAttributes_;
        if (klass < kMediumClass || klass == kAttributeClass) {
            *static_cast<void**>(payload) = free_[klass];
            free_[klass] = payload;
            return;
        }
        const std::size_t requested =
            klass == kLargeClass ? slab.requested : (static_cast<MediumHeader*>(payload) - 1)->requested;
        if (requested >= kWatchedList && requested % sizeof(void*) == 0) {
            const void* last = static_cast<void* const*>(payload)[requested / sizeof(void*) - 1];
            if (isNode(last) && ancestorsPast(last, kMaxDepth)) fail(Status::tooDeep);
        }
        if (klass == kLargeClass) {
            (slab.prev ? slab.prev->next : large_) = slab.next;
            if (slab.next) slab.next->prev = slab.prev;
            held_ -= slab.mapped;
            ::munmap(&slab, slab.mapped);
            return;
        }
        void* block = static_cast<char*>(payload) - sizeof(MediumHeader);
        *static_cast<void**>(block) = free_[klass];
        free_[klass] = block;
    }

    // The first region a parse takes (small pages need no more).
    static constexpr std::size_t kFirstRegion = 256 * 1024;

private:
    // Chunks are this size and aligned to it; regions hold many.
    static constexpr std::size_t kChunk = 16 * 1024;
    static constexpr std::size_t kRegion = 2 * 1024 * 1024;
    // Classes: 8-byte steps up to 256 bytes, 16-byte steps up to 1 KiB,
    // gumbo's nodes and attribute records, 2 and 4 KiB with a header;
    // beyond, a mapping each.
    static constexpr std::size_t kFineMax = 256;
    static constexpr std::size_t kSmallMax = 1024;
    static constexpr std::size_t kSmallClasses = kFineMax / 8 + (kSmallMax - kFineMax) / 16;
    static constexpr std::size_t kNodeClass = kSmallClasses;
    static constexpr std::size_t kAttributeClass = kSmallClasses + 1;
    static constexpr std::size_t kMediumClass = kSmallClasses + 2;
    static constexpr std::size_t kMediumMax = 4 * kSmallMax;
    static constexpr std::size_t kLargeClass = kMediumClass + 2;
    static constexpr std::size_t kClasses = kLargeClass;
    // A list of pointers is watched from 256 entries on: the open elements
    // are counted at 320 and at 640 (the parser's lists grow from ten), so
    // no more than 640 of them are ever scanned for a tag.
    static constexpr std::size_t kWatchedList = 256 * sizeof(void*);

    // The head of every chunk, and of every large block's mapping.
    struct Slab {
        std::uint32_t klass;
        std::uint32_t unused;
        std::size_t requested;  // a large block's
        std::size_t mapped;     // a large block's mapping
        Slab* prev;
        Slab* next;
    };
    static constexpr std::size_t kSlabHead = 48;
    static_assert(sizeof(Slab) <= kSlabHead && kSlabHead % 16 == 0);
    struct MediumHeader {
        std::size_t requested;
        std::size_t unused;
    };
    static_assert(sizeof(MediumHeader) == 16);
    static_assert(sizeof(GumboNode) % alignof(GumboNode) == 0 && sizeof(GumboAttribute) % alignof(void*) == 0);
    static_assert(sizeof(GumboNode) > kSmallMax || sizeof(GumboNode) % 8 == 0);

    struct Bump {
        char* next = nullptr;
        char* end = nullptr;
    };
    struct Region {
        void* at;
        std::size_t bytes;
    };

    static Slab* slabOf(void* payload) {
        return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(payload) & ~(kChunk - 1));
    }

    static std::size_t classOf(std::size_t size) {
        if (size <= kFineMax) return size == 0 ? 0 : (size - 1) / 8;
        return kFineMax / 8 + (size - kFineMax - 1) / 16;
    }
    static std::size_t strideOf(std::size_t klass) {
        if (klass < kFineMax / 8) return (klass + 1) * 8;
        if (klass < kSmallClasses) return kFineMax + (klass - kFineMax / 8 + 1) * 16;
        if (klass == kNodeClass) return sizeof(GumboNode);
        if (klass == kAttributeClass) return sizeof(GumboAttribute);
        return sizeof(MediumHeader) + (klass == kMediumClass ? 2 : 4) * kSmallMax;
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

    static void* mapAligned(std::size_t bytes, std::size_t alignment) {
        return HTMLParserProcess::Bytes::mapAligned(bytes, alignment);
    }

    char* newChunk(std::size_t klass) {
        take(kChunk);
        if (regionNext_ == regionEnd_) {
            // A small page's parse takes a small first region in ordinary
            // pages; past it, regions of huge pages (a fresh page of memory
            // costs a fault, which some machines make dear).
            const std::size_t bytes = regions_.empty() ? kFirstRegion : kRegion;
            void* region = bytes == kFirstRegion && keptFirstRegion ? std::exchange(keptFirstRegion, nullptr)
                                                                    : mapAligned(bytes, bytes == kRegion ? kRegion : kChunk);
            if (!region) fail(Status::tooCostly);
            if (bytes == kRegion) ::madvise(region, bytes, MADV_HUGEPAGE);
            regions_.push_back({region, bytes});
            regionNext_ = static_cast<char*>(region);
            regionEnd_ = regionNext_ + bytes;
        }
        char* chunk = regionNext_;
        regionNext_ += kChunk;
        *reinterpret_cast<Slab*>(chunk) = Slab{static_cast<std::uint32_t>(klass), 0, 0, 0, nullptr, nullptr};
        return chunk;
    }

    void* fromClass(std::size_t klass) {
        if (void* block = free_[klass]) {
            free_[klass] = *static_cast<void**>(block);
            return block;
        }
        const std::size_t stride = strideOf(klass);
        Bump& bump = bumps_[klass];
        if (static_cast<std::size_t>(bump.end - bump.next) < stride) {
            bump.next = newChunk(klass) + kSlabHead;
            bump.end = bump.next + (kChunk - kSlabHead) / stride * stride;
        }
        char* block = bump.next;
        bump.next += stride;
        return block;
    }

    void* node() {
        if (void* payload = freeNodes_) {
            freeNodes_ = *static_cast<void**>(payload);
            return payload;
        }
        Bump& bump = bumps_[kNodeClass];
        if (bump.next == bump.end) {
            char* chunk = newChunk(kNodeClass);
            bump.next = chunk + kSlabHead;
            bump.end = bump.next + kNodesPerChunk * sizeof(GumboNode);
            nodeChunks_.insert(reinterpret_cast<std::uintptr_t>(chunk));
        }
        char* block = bump.next;
        bump.next += sizeof(GumboNode);
        return block;
    }
    static constexpr std::size_t kNodesPerChunk = (kChunk - kSlabHead) / sizeof(GumboNode);

    void* large(std::size_t size) {
        if (size > std::numeric_limits<std::size_t>::max() / 4) fail(Status::tooCostly);
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t bytes = (kSlabHead + size + page - 1) / page * page;
        take(bytes);
        void* mapped = mapAligned(bytes, kChunk);
        if (!mapped) {
            held_ -= bytes;
            fail(Status::tooCostly);
        }
        auto* slab = static_cast<Slab*>(mapped);
        *slab = Slab{static_cast<std::uint32_t>(kLargeClass), 0, size, bytes, nullptr, large_};
        if (large_) large_->prev = slab;
        large_ = slab;
        return static_cast<char*>(mapped) + kSlabHead;
    }

    // Whether `pointer` is a node block of this arena, judged from the
    // address alone (it may come from anywhere in the parser's memory).
    bool isNode(const void* pointer) const {
        const auto address = reinterpret_cast<std::uintptr_t>(pointer);
        const std::uintptr_t chunk = address & ~(kChunk - 1);
        if (nodeChunks_.find(chunk) == nodeChunks_.end()) return false;
        const std::uintptr_t offset = address - chunk;
        return offset >= kSlabHead && offset < kSlabHead + kNodesPerChunk * sizeof(GumboNode) &&
               (offset - kSlabHead) % sizeof(GumboNode) == 0;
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
    std::vector<Region> regions_;
    char* regionNext_ = nullptr;
    char* regionEnd_ = nullptr;
    Slab* large_ = nullptr;
    std::array<Bump, kClasses> bumps_{};
    std::array<void*, kClasses> free_{};
    std::set<std::uintptr_t> nodeChunks_;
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

}  // namespace

// ---- The tree as records (HTMLRecords) -----------------------------------------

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

// Counts what the tree's records will hold before any is written, so that
// they can be sent as they are made: every subtree's nodes (kept in the
// node's index_within_parent, which nothing reads once the parse is done:
// the tree is never handed back to the library), the nodes and attributes
// in all, and whether the tree can be sent at all (elements no deeper than
// kMaxDepth, no tag past kMaxAttributes, counts the records can address).
struct TreeCounts {
    HTMLTree::Status status = HTMLTree::Status::parsed;
    std::uint32_t nodes = 0;
    std::uint32_t attributes = 0;
};

TreeCounts countTree(GumboNode* top) {
    struct Open {
        GumboNode* node;
        std::uint32_t index;
        unsigned next;
    };
    TreeCounts counts;
    std::uint64_t nodes = 1;
    std::uint64_t attributes = 0;
    std::vector<Open> open;
    open.reserve(64);
    open.push_back({top, 0, 0});
    while (!open.empty()) {
        Open& parent = open.back();
        const GumboVector& children = *childrenOf(parent.node);
        if (parent.next == children.length) {
            parent.node->index_within_parent = static_cast<std::size_t>(nodes - parent.index);
            open.pop_back();
            continue;
        }
        auto* child = static_cast<GumboNode*>(children.data[parent.next++]);
        const auto index = static_cast<std::uint32_t>(std::min<std::uint64_t>(nodes, Records::kInStrings));
        if (++nodes >= Records::kInStrings) counts.status = HTMLTree::Status::tooCostly;
        if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
            const unsigned held = child->v.element.attributes.length;
            if (held > HTMLTree::kMaxAttributes) counts.status = HTMLTree::Status::tooCostly;
            attributes += held;
        }
        if (counts.status != HTMLTree::Status::parsed) return counts;
        if (!childrenOf(child)) {
            child->index_within_parent = 1;
            continue;
        }
        // Elements nest at most kMaxDepth deep: the document counts for
        // the element itself.
        if (open.size() > HTMLTree::kMaxDepth) {
            counts.status = HTMLTree::Status::tooDeep;
            return counts;
        }
        open.push_back({child, index, 0});
    }
    if (attributes >= Records::kInStrings) {
        counts.status = HTMLTree::Status::tooCostly;
        return counts;
    }
    counts.nodes = static_cast<std::uint32_t>(nodes);
    counts.attributes = static_cast<std::uint32_t>(attributes);
    return counts;
}

// Where the attributes' records are written until they follow the nodes:
// first in what the parse left of the arena's last region (in huge pages
// it is in memory already, up to 2 MiB of it unused), the rest in memory
// of its own. Records are never split between the two.
class AttributeArea {
public:
    AttributeArea(std::pair<char*, std::size_t> spare, HTMLParserProcess::Bytes& more)
        : spare_(spare.first), more_(more) {
        spareBytes_ = spare.second / sizeof(Records::Attribute) * sizeof(Records::Attribute);
    }

    // Room for `bytes` of records, so that they are not moved (and held
    // twice) as they come; false when the memory cannot be had.
    bool reserve(std::size_t bytes) {
        spareBytes_ = std::min(spareBytes_, bytes);
        return more_.reserve(bytes - spareBytes_);
    }
    bool append(const Records::Attribute& record) {
        if (used_ + sizeof record <= spareBytes_) {
            std::memcpy(spare_ + used_, &record, sizeof record);
            used_ += sizeof record;
            return true;
        }
        return more_.append(&record, sizeof record);
    }
    void send(HTMLParserProcess::Output& out) const {
        if (used_ > 0) out.body(std::string_view(spare_, used_));
        out.body(more_.view());
    }

private:
    char* spare_;
    std::size_t spareBytes_ = 0;
    std::size_t used_ = 0;
    HTMLParserProcess::Bytes& more_;
};

// Writes the tree's records once it is counted (countTree): the nodes sent
// in pieces as they are made, the attributes and the string area kept
// beside them to follow.
// The piece of nodes being made, kept for the next answer of this thread:
// a piece's size.
thread_local std::string pendingPiece;

class RecordWriter {
public:
    RecordWriter(std::string_view html, HTMLParserProcess::Output& out, AttributeArea& attributes,
                 HTMLParserProcess::Bytes& strings)
        : html_(html), out_(out), attributes_(attributes), strings_(strings) {
        names_.fill(Records::Span{Records::kNone, 0});
        pendingPiece.clear();
        pendingPiece.reserve(kPiece + sizeof(Records::Node));
    }

    HTMLTree::Status failure = HTMLTree::Status::parsed;
    std::uint32_t nodes = 0;
    std::uint32_t attributes = 0;

    bool ok() const { return failure == HTMLTree::Status::parsed; }

    // The node and everything under it, in document order; false when a
    // text cannot be addressed.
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
                open.pop_back();
                continue;
            }
            const auto* child = static_cast<const GumboNode*>(children.data[parent.next++]);
            const std::uint32_t index = node(*child, parent.index);
            if (childrenOf(child)) open.push_back({child, index, 0});
        }
        if (!pendingPiece.empty()) out_.body(pendingPiece);
        pendingPiece.clear();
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
        if (!strings_.append(text.data(), text.size())) failure = HTMLTree::Status::tooCostly;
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
        Records::Node record{};
        record.type = static_cast<std::uint8_t>(node.type);
        record.parent = parent;
        record.end = nodes + static_cast<std::uint32_t>(node.index_within_parent);
        record.firstAttribute = attributes;
        switch (node.type) {
        case GUMBO_NODE_DOCUMENT:
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& element = node.v.element;
            record.tag = static_cast<std::uint8_t>(std::min<unsigned>(element.tag, GUMBO_TAG_UNKNOWN));
            record.text = name(element);
            // At most kMaxAttributes (countTree refused the tree otherwise).
            record.attributeCount = static_cast<std::uint16_t>(element.attributes.length);
            for (unsigned i = 0; ok() && i < element.attributes.length; ++i) {
                const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
                const Records::Attribute written{span(attribute.name, attribute.original_name),
                                                 span(attribute.value, attribute.original_value)};
                if (!attributes_.append(written)) failure = HTMLTree::Status::tooCostly;
            }
            attributes += element.attributes.length;
            break;
        }
        default:
            record.text = span(node.v.text.text, node.v.text.original_text);
            break;
        }
        append(pendingPiece, record);
        if (pendingPiece.size() >= kPiece) {
            out_.body(pendingPiece);
            pendingPiece.clear();
        }
        return nodes++;
    }

    // The nodes go out in pieces of about this size: the piece being made
    // is held beside the parse's memory at its largest, so it is small.
    static constexpr std::size_t kPiece = 64 * 1024;

    std::string_view html_;
    HTMLParserProcess::Output& out_;
    AttributeArea& attributes_;
    HTMLParserProcess::Bytes& strings_;
    std::array<Records::Span, GUMBO_TAG_UNKNOWN> names_{};
};

// An answer written into a string, as the program receives it: the head
// in its place at the front (kept for it).
HTMLParserProcess::Output stringOutput(std::string& answer) {
    return HTMLParserProcess::Output(
        &answer, [](void* to, std::string_view bytes) { static_cast<std::string*>(to)->append(bytes); },
        [](void* to, std::string_view bytes) {
            std::string& answer = *static_cast<std::string*>(to);
            if (answer.size() >= bytes.size()) std::memcpy(answer.data(), bytes.data(), bytes.size());
        });
}

}  // namespace

static_assert(static_cast<std::uint32_t>(HTMLTree::Status::parsed) == static_cast<std::uint32_t>(Records::Outcome::parsed) &&
              static_cast<std::uint32_t>(HTMLTree::Status::tooDeep) == static_cast<std::uint32_t>(Records::Outcome::tooDeep) &&
              static_cast<std::uint32_t>(HTMLTree::Status::tooCostly) ==
                  static_cast<std::uint32_t>(Records::Outcome::tooCostly));
static_assert(HTMLTree::kAnswerHeadBytes == sizeof(HTMLTree::Records::Header) &&
              HTMLTree::kNodeRecordBytes == sizeof(HTMLTree::Records::Node));

namespace {

// The parse of `html` and its answer: the nodes sent as they are written,
// then the attributes and the string area, then (the parse's memory, the
// page's and the areas' given back) the head that counts them. So from the
// answer's last byte on, the parser holds no more than it holds idle.
// The answer's areas, kept for the next answer of this thread.
thread_local HTMLParserProcess::Bytes attributes;
thread_local HTMLParserProcess::Bytes strings;

void writeAnswer(std::string_view html, HTMLParserProcess::Output& out) {
    Records::Header header{};
    const double start = processorSeconds();
    HTMLTree::Status status;
    {
        HTMLTree::Arena arena(HTMLTree::budgetFor(html.size()));
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = allocateIn;
        options.deallocator = releaseIn;
        options.userdata = &arena;
        options.max_errors = 0;  // the list of errors is never read
        const GumboNode* root = parseIn(arena, options, html);
        status = root                                   ? HTMLTree::Status::parsed
                 : arena.failure == HTMLTree::Status::parsed ? HTMLTree::Status::tooCostly
                                                             : arena.failure;
        if (root) {
            GumboNode* top = root->parent ? root->parent : const_cast<GumboNode*>(root);
            const TreeCounts counts = countTree(top);
            status = counts.status;
            AttributeArea area(arena.spare(), attributes);
            if (status == HTMLTree::Status::parsed &&
                !area.reserve(std::size_t{counts.attributes} * sizeof(Records::Attribute)))
                status = HTMLTree::Status::tooCostly;
            if (status == HTMLTree::Status::parsed) {
                RecordWriter writer(html, out, area, strings);
                // A text past what the records address leaves nodes sent
                // that the head does not count: the program refuses it.
                if (writer.tree(top)) {
                    area.send(out);
                    out.body(strings.view());
                    header.nodes = counts.nodes;
                    header.attributes = counts.attributes;
                    header.strings = static_cast<std::uint32_t>(strings.size());
                } else {
                    status = writer.failure;
                }
            }
        }
        header.peak = arena.peak();
    }
    // Nothing refers to the page now: the records hold stretches of it.
    out.requestDone();
    attributes.trim();
    strings.trim();
    header.status = static_cast<std::uint32_t>(status);
    header.seconds = processorSeconds() - start;
    out.head(std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
}

}  // namespace

void HTMLTree::answerFor(std::string_view html, std::string& answer) {
    // Room for the records of ordinary markup (about twice the page), so
    // that they are not moved as they grow.
    answer.clear();
    answer.reserve(sizeof(Records::Header) + 3 * html.size());
    answer.resize(sizeof(Records::Header));
    HTMLParserProcess::Output out = stringOutput(answer);
    writeAnswer(html, out);
}

void HTMLTree::serveRequest(std::string_view page, HTMLParserProcess::Output& answer) {
    writeAnswer(page, answer);
}

void HTMLTree::warmParser(bool (*pageWaiting)()) {
    // Markup of every kind a page's first bytes have, parsed and answered
    // into nothing: the parser's code, its first region, the heap and the
    // answer's areas are in memory when the page comes.
    static constexpr std::string_view kWarmPage =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>t</title><style>p{}</style>"
        "<script>var a = 1;</script></head><body class=\"b\"><div id=\"d\"><form action=\"/f\" "
        "method=\"post\"><input type=\"hidden\" name=\"n\" value=\"v\"><select name=\"s\">"
        "<option value=\"o\" selected>o</option></select><textarea name=\"t\">t</textarea></form>"
        "<table><tr><td><a href=\"/l\">l</a></td></tr></table><ul><li>i</li></ul><p>x &amp; y<br>"
        "<img src=\"/i\" alt=\"i\"></p></div></body></html>";
    keepingFirstRegion = true;
    if (pageWaiting()) return;
    HTMLParserProcess::Output nowhere(nullptr, [](void*, std::string_view) {}, [](void*, std::string_view) {});
    writeAnswer(kWarmPage, nowhere);
    // The memory a page of some tens of KiB writes, in memory in one call
    // each rather than a fault a page as the parse first writes it.
    constexpr std::size_t kWarmArea = HTMLParserProcess::kWarmBytes;
    const std::pair<void*, std::size_t> warmed[] = {
        {keptFirstRegion, Arena::kFirstRegion},
        {pendingPiece.data(), std::min(pendingPiece.capacity(), kWarmArea)},
        {attributes.reserve(kWarmArea) ? attributes.data() : nullptr, kWarmArea},
        {strings.reserve(kWarmArea) ? strings.data() : nullptr, kWarmArea},
    };
    for (const auto& [at, bytes] : warmed)
        if (!pageWaiting()) HTMLParserProcess::populate(at, bytes);
}

std::size_t HTMLTree::parserMemoryFor(std::size_t bytes) {
    const std::size_t budget = HTMLTree::budgetFor(bytes);
    // The parse's arena, the answer written from it, the request itself.
    if (budget > std::numeric_limits<std::size_t>::max() / 4) return std::numeric_limits<std::size_t>::max() / 2;
    return budget + HTMLTree::largestAnswerFor(budget) + bytes;
}

void HTMLTree::leaveParse() {
    if (parsing) parsing->leave(Status::failed);
}

}  // namespace clipora::platform
