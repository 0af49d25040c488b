/*
 * Reads and builds the immutable Document tree. DocumentBuilder turns parser values into 16-byte
 * nodes and copies strings, arrays and dictionary entries into malloc'd blocks it chains onto the
 * document under way; finish() moves that document out. DocumentValue then decodes a node in place
 * from its kind byte, flags byte and payload. A node holds either an inline short string or a
 * pointer and 32-bit count into the blocks, so values stay where they were carved until
 * Document::release frees every block together. start() sets the first block's size; without it
 * nextBlock_ stays 0 and every block is sized only to its request.
 */
#include "platform/foundation/Document.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace clipora::platform {

namespace {

// The first block of a document is sized from its text, and each next one
// doubles, up to a size that leaves little unused at the end of a large
// document and that the heap soon keeps for reuse rather than mapping it
// afresh for every document.
constexpr std::size_t kFirstBlock = 1024;
// 256 KiB: the cap on the doubling block size.
constexpr std::size_t kLargestBlock = std::size_t{256} << 10;
constexpr std::size_t kAlignment = alignof(std::max_align_t);

// Rounds up to the next multiple of kAlignment, a power of two; with 16-byte alignment, 5,000
// becomes 5,008.
std::size_t alignUp(std::size_t bytes) { return (bytes + kAlignment - 1) & ~(kAlignment - 1); }

}  // namespace

std::optional<bool> DocumentValue::boolean() const {
    if (isBool()) return node_.word<bool>();
    return std::nullopt;
}

std::optional<std::int64_t> DocumentValue::integer() const {
    if (!isInteger()) return std::nullopt;
    const auto i = node_.word<std::int64_t>();
    // An unsigned node whose bit pattern reads negative held a value above INT64_MAX:
    // unsignedInteger(1ull << 63) is stored as INT64_MIN, so integer() refuses it.
    if (node_.flags_ != 0 && i < 0) return std::nullopt;
    return i;
}

std::optional<std::uint64_t> DocumentValue::unsignedInteger() const {
    if (!isInteger()) return std::nullopt;
    const auto i = node_.word<std::int64_t>();
    // A signed node holding a negative number has no unsigned value; a non-negative signed one
    // converts unchanged.
    if (node_.flags_ == 0 && i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

std::optional<double> DocumentValue::real() const {
    if (isReal()) return node_.word<double>();
    return std::nullopt;
}

std::optional<std::string_view> DocumentValue::string() const {
    if (!isString()) return std::nullopt;
    // Non-zero flags mean the bytes are inline and flags_ is their length plus one; "hello" is
    // stored with flags_ 6.
    if (node_.flags_ != 0) return std::string_view(reinterpret_cast<const char*>(node_.raw_), node_.flags_ - 1u);
    return std::string_view(node_.word<const char*>(), node_.size());
}

std::size_t DocumentValue::count() const { return isArray() || isDictionary() ? node_.size() : 0; }

const DocumentValue* DocumentValue::at(std::size_t index) const {
    return isArray() && index < node_.size() ? node_.word<const DocumentValue*>() + index : nullptr;
}

const DocumentValue* DocumentValue::find(std::string_view key) const {
    const auto all = entries();
    // Bisection is correct only because the builder requires strictly ascending keys; a
    // non-dictionary yields an empty span and so nullptr.
    const auto it = std::lower_bound(all.begin(), all.end(), key,
                                     [](const DocumentEntry& entry, std::string_view k) { return entry.key() < k; });
    return it != all.end() && it->key() == key ? &it->value() : nullptr;
}

std::span<const DocumentValue> DocumentValue::items() const {
    if (!isArray() || node_.size() == 0) return {};
    return {node_.word<const DocumentValue*>(), node_.size()};
}

std::span<const DocumentEntry> DocumentValue::entries() const {
    if (!isDictionary() || node_.size() == 0) return {};
    return {node_.word<const DocumentEntry*>(), node_.size()};
}

Value DocumentValue::toValue() const {
    switch (kind()) {
    case Kind::Bool: return Value(*boolean());
    case Kind::Integer:
        // Unsignedness travels through flags_, so 2^63 comes out as an unsigned Value rather than
        // a negative signed one.
        return node_.flags_ != 0 ? Value(static_cast<unsigned long long>(node_.word<std::int64_t>()))
                                 : Value(static_cast<long long>(node_.word<std::int64_t>()));
    case Kind::Real: return Value(*real());
    case Kind::String: return Value(std::string(*string()));
    case Kind::Array: {
        Value::Array array;
        array.reserve(node_.size());
        for (const DocumentValue& item : items()) array.push_back(item.toValue());
        return Value(std::move(array));
    }
    case Kind::Dictionary: {
        const auto all = entries();
        std::vector<std::pair<std::string, Value>> made;
        made.reserve(all.size());
        for (const DocumentEntry& entry : all) made.emplace_back(std::string(entry.key()), entry.value().toValue());
        // The entries are passed as kSortedUnique since the document already keeps its keys
        // strictly ascending and distinct.
        return Value(Value::Dictionary(kSortedUnique, made.size(), [&](std::size_t i) -> auto& { return made[i]; }));
    }
    default: return Value();
    }
}

// Built from a default Node, so its kind is Null; every empty, moved-from or released document
// points its root here, so root() always has something to reference.
const DocumentValue Document::kNull{DocumentValue::Node{}};

// The blocks are handed over, not copied, so values keep their addresses; the source is left with
// no blocks and a null root, so its destructor frees nothing.
Document::Document(Document&& other) noexcept
    : blocks_(std::exchange(other.blocks_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      root_(std::exchange(other.root_, &kNull)) {}

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        // The blocks held before the assignment are freed first; the self-check keeps a document
        // from freeing its own blocks.
        release();
        blocks_ = std::exchange(other.blocks_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        root_ = std::exchange(other.root_, &kNull);
    }
    return *this;
}

Document::~Document() { release(); }

void Document::release() noexcept {
    // Each block starts with its Block header, so freeing from that address releases the header
    // and the carved values together.
    while (blocks_) {
        Block* next = blocks_->next;
        std::free(blocks_);
        blocks_ = next;
    }
    bytes_ = 0;
    root_ = &kNull;
}

void DocumentBuilder::start(std::size_t textSize) {
    abandon();
    // Half the text, aligned, then held between 1 KiB and 256 KiB: a 10,000-byte text asks for
    // 5,008 bytes with 16-byte alignment.
    nextBlock_ = std::clamp(alignUp(textSize / 2), kFirstBlock, kLargestBlock);
}

Document DocumentBuilder::finish(const Node& root) {
    // A null root is left pointing at kNull, so a null document needs no block at all.
    if (root.kind_ != static_cast<std::uint8_t>(Value::Kind::Null)) {
        auto* placed = static_cast<DocumentValue*>(allocate(sizeof(DocumentValue), alignof(DocumentValue)));
        document_.root_ = ::new (static_cast<void*>(placed)) DocumentValue(root);
    }
    Document made = std::move(document_);
    // Resets the cursor and key cache, which still point into the blocks that now belong to
    // `made`.
    abandon();
    return made;
}

void DocumentBuilder::abandon() noexcept {
    // Move-assigning an empty document frees the blocks of one left unfinished.
    document_ = Document();
    next_ = end_ = nullptr;
    // Cached keys are views into the document just dropped or handed out; kept, they could be
    // reused as keys of the next document.
    std::fill(std::begin(keys_), std::end(keys_), std::string_view());
}

DocumentBuilder::Node DocumentBuilder::boolean(bool b) {
    Node node;
    node.kind_ = static_cast<std::uint8_t>(Value::Kind::Bool);
    node.setWord(b);
    return node;
}

DocumentBuilder::Node DocumentBuilder::integer(std::int64_t i) {
    Node node;
    node.kind_ = static_cast<std::uint8_t>(Value::Kind::Integer);
    node.setWord(i);
    return node;
}

DocumentBuilder::Node DocumentBuilder::unsignedInteger(std::uint64_t u) {
    Node node = integer(static_cast<std::int64_t>(u));
    node.flags_ = 1;
    return node;
}

DocumentBuilder::Node DocumentBuilder::real(double d) {
    Node node;
    node.kind_ = static_cast<std::uint8_t>(Value::Kind::Real);
    node.setWord(d);
    return node;
}

DocumentBuilder::Node DocumentBuilder::string(std::string_view text) {
    Node node;
    node.kind_ = static_cast<std::uint8_t>(Value::Kind::String);
    if (text.size() <= Node::kShortString) {
        if (!text.empty()) std::memcpy(node.raw_, text.data(), text.size());
        // The length is stored plus one so that even an empty inline string has non-zero flags,
        // distinct from 0, which means the bytes are in the blocks.
        node.flags_ = static_cast<std::uint8_t>(text.size() + 1);
        return node;
    }
    // Longer strings keep a pointer in the first eight bytes and the length in the next four,
    // which is why the length must fit 32 bits.
    node.setSize(checkedSize(text.size()));
    node.setWord(static_cast<const char*>(copy(text)));
    return node;
}

const char* DocumentBuilder::copy(std::string_view text) {
    char* bytes = static_cast<char*>(allocate(text.size(), 1));
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
    return bytes;
}

DocumentBuilder::Node DocumentBuilder::array(const Node* items, std::size_t count) {
    Node node;
    node.kind_ = static_cast<std::uint8_t>(Value::Kind::Array);
    node.setSize(checkedSize(count));
    // An empty array takes no storage; its pointer stays zero and items() checks the size before
    // using it.
    if (count == 0) return node;
    auto* placed = static_cast<DocumentValue*>(allocate(count * sizeof(DocumentValue), alignof(DocumentValue)));
    for (std::size_t i = 0; i < count; ++i) ::new (static_cast<void*>(placed + i)) DocumentValue(items[i]);
    node.setWord(static_cast<const DocumentValue*>(placed));
    return node;
}

std::uint32_t DocumentBuilder::checkedSize(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("document value too large");
    return static_cast<std::uint32_t>(size);
}

void* DocumentBuilder::allocate(std::size_t bytes, std::size_t alignment) {
    // Distance past the last alignment boundary; with next_ ending in 5 and alignment 8,
    // misaligned is 5 and skip is 3.
    const auto misaligned = reinterpret_cast<std::uintptr_t>(next_) & (alignment - 1);
    const std::size_t skip = misaligned ? alignment - misaligned : 0;
    // Before the first block next_ and end_ are both null, so any non-zero request lands in
    // newBlock; a zero-byte request fits and returns next_ unchanged.
    if (static_cast<std::size_t>(end_ - next_) < bytes + skip) return newBlock(bytes);
    void* at = next_ + skip;
    next_ += skip + bytes;
    return at;
}

void* DocumentBuilder::newBlock(std::size_t bytes) {
    const std::size_t header = alignUp(sizeof(Document::Block));
    // A request larger than the planned size gets a block of its own size plus the header, so
    // oversized strings and arrays always fit.
    const std::size_t size = std::max(nextBlock_, alignUp(bytes) + header);
    void* raw = std::malloc(size);
    if (!raw) throw std::bad_alloc();
    auto* block = ::new (raw) Document::Block{document_.blocks_, size};
    document_.blocks_ = block;
    document_.bytes_ += size;
    // Each new block doubles the next one's size, capped at 256 KiB: 1,024 becomes 2,048, then
    // 4,096.
    nextBlock_ = std::min(nextBlock_ * 2, kLargestBlock);
    char* data = static_cast<char*>(raw) + header;
    // If the old block has more room left, it stays current and this block serves only the
    // request; the request is still carved from the new block's start.
    if (size - header - bytes >= static_cast<std::size_t>(end_ - next_)) {
        // The new block has more room left than the current one: carve from it.
        next_ = data + bytes;
        end_ = static_cast<char*>(raw) + size;
    }
    return data;
}

std::string_view DocumentBuilder::keyText(std::string_view key) {
    constexpr std::size_t kShortKey = 24;
    // Empty and long keys are always copied; only keys of 1 to 24 bytes go through the cache.
    if (key.empty() || key.size() > kShortKey) return {copy(key), key.size()};
    // A cheap hash of length and three bytes: "id" gives 2*131 + 105*31 + 100 + 100*7 = 4,317, and
    // 4,317 % 256 = 221.
    const std::size_t slot =
        (key.size() * 131 + static_cast<unsigned char>(key.front()) * 31 + static_cast<unsigned char>(key.back()) +
         static_cast<unsigned char>(key[key.size() / 2]) * 7) %
        kKeySlots;
    std::string_view& known = keys_[slot];
    if (known == key) return known;
    // A different key already in the slot is replaced; earlier entries still keep their own views.
    known = std::string_view(copy(key), key.size());
    return known;
}

}  // namespace clipora::platform
