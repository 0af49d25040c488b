#include "platform/foundation/PlistNode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/KeyedHash.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"

namespace clipora::platform {

namespace {

constexpr char kBinaryMagic[] = "bplist00";
constexpr std::size_t kMagicLength = 8;
constexpr std::uint8_t kDateMarker = 0x33;  // object kind 3 (date), 8-byte payload

std::uint64_t doubleBits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double bitsToDouble(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

plist_t fromValueAt(const Value& value, bool forXML, std::string* problem, int depth);

std::uint64_t readBigEndian(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
    return value;
}

// libplist aborts the process (an assertion) when a string or dictionary
// key it hands out holds a NUL character, which only a damaged or hostile
// binary list contains. Such lists are refused before libplist sees them.
// Answers false for a list whose object table cannot be walked at all.
bool binaryStringsAreClean(const std::uint8_t* bytes, std::size_t length) {
    constexpr std::size_t kTrailer = 32;
    if (length < kMagicLength + kTrailer) return false;
    const std::uint8_t* trailer = bytes + length - kTrailer;
    std::size_t offsetSize = trailer[6];
    std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || tableOffset >= length) return false;
    if (objectCount > (length - tableOffset) / offsetSize) return false;
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        std::uint64_t offset = readBigEndian(bytes + tableOffset + i * offsetSize, offsetSize);
        if (offset >= length) return false;
        std::uint8_t marker = bytes[offset];
        unsigned kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6) continue;  // ASCII and UTF-16 strings
        std::uint64_t count = marker & 0x0F;
        std::uint64_t start = offset + 1;
        if (count == 0x0F) {
            if (start >= length || (bytes[start] >> 4) != 0x1) return false;
            std::size_t intSize = std::size_t{1} << (bytes[start] & 0x0F);
            if (intSize > 8 || start + 1 + intSize > length) return false;
            count = readBigEndian(bytes + start + 1, intSize);
            start += 1 + intSize;
        }
        std::uint64_t unit = kind == 0x5 ? 1 : 2;
        if (count > (length - start) / unit) return false;
        for (std::uint64_t c = 0; c < count; ++c) {
            const std::uint8_t* at = bytes + start + c * unit;
            if (at[0] == 0 && (unit == 1 || at[1] == 0)) return false;
        }
    }
    return true;
}
std::optional<Value> toValueAt(plist_t node, std::string* problem, int depth, PlistNode::DateReader& dates);

// The object count that a binary object's marker announces, and where its
// payload starts; std::nullopt when the count runs past the end.
std::optional<std::pair<std::uint64_t, std::size_t>> binaryCount(const std::uint8_t* bytes, std::size_t length,
                                                                 std::size_t offset) {
    std::uint64_t count = bytes[offset] & 0x0F;
    std::size_t start = offset + 1;
    if (count == 0x0F) {
        if (start >= length || (bytes[start] >> 4) != 0x1) return std::nullopt;
        std::size_t intSize = std::size_t{1} << (bytes[start] & 0x0F);
        if (intSize > 8 || start + 1 + intSize > length) return std::nullopt;
        count = readBigEndian(bytes + start + 1, intSize);
        start += 1 + intSize;
    }
    return std::pair{count, start};
}

// The bytes of text or data a leaf object carries, which libplist copies
// at every reference to it; no more than the list holds after the marker.
std::uint64_t leafPayload(const std::uint8_t* bytes, std::size_t length, std::size_t offset) {
    const unsigned kind = bytes[offset] >> 4;
    if (kind != 0x4 && kind != 0x5 && kind != 0x6) return 0;  // data, ASCII and UTF-16 strings
    auto counted = binaryCount(bytes, length, offset);
    if (!counted) return 0;  // libplist refuses the object
    const auto [count, start] = *counted;
    const std::uint64_t room = length - start;
    return kind == 0x6 ? std::min(count, room / 2) * 2 : std::min(count, room);
}

// True when the list, read the way libplist reads it (a copy of an object
// at every reference to it), holds no chain of arrays, sets and
// dictionaries longer than `depthLimit`, at most `costLimit` values (see
// PlistNode::expansionLimit) and at most `bytesLimit` bytes of text and data
// (PlistNode::expandedBytesLimit), and no container holds itself. Each object is
// measured once, its height and cost kept, so the walk is linear in the
// references however often they are shared; a shared object is checked
// again at each place it is listed, with the containers around that place.
// The walk keeps its own stack.
bool binaryExpansionWithin(const std::uint8_t* bytes, std::size_t length, int depthLimit, std::uint64_t costLimit,
                           std::uint64_t bytesLimit) {
    constexpr std::size_t kTrailer = 32;
    const std::uint8_t* trailer = bytes + length - kTrailer;  // the caller checked the length
    const std::size_t offsetSize = trailer[6];
    const std::size_t refSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t top = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (refSize < 1 || refSize > 8 || top >= objectCount) return false;

    constexpr int kUnseen = -1, kOpen = -2;
    // Sixteen bytes an object: a list of a million objects keeps its table
    // below the heap's largest mapping threshold.
    struct Measure {
        std::int64_t height : 16 = kUnseen;  // containers in its longest chain (0 for a leaf)
        std::uint64_t cost : 48 = 0;         // values in its copy, everything it holds included
        std::uint64_t bytes = 0;             // of text and data in its copy
    };
    static_assert(sizeof(Measure) == 16);
    if (costLimit >= (std::uint64_t{1} << 48)) costLimit = (std::uint64_t{1} << 48) - 1;
    std::vector<Measure> measured(static_cast<std::size_t>(objectCount));
    struct Frame {
        std::uint64_t object;
        std::size_t refs;     // where its references start
        std::uint64_t count;  // how many it has
        std::uint64_t next = 0;
        int tallest = 0;          // of the children measured so far
        std::uint64_t cost = 1;   // itself and the children measured so far
        std::uint64_t bytes = 0;  // of the children measured so far
    };
    std::vector<Frame> stack;
    // Opens a container (answers false for a broken one or one past the
    // depth limit); other objects are measured at once.
    auto open = [&](std::uint64_t object) {
        const std::uint64_t offset = readBigEndian(bytes + tableOffset + object * offsetSize, offsetSize);
        const unsigned kind = bytes[offset] >> 4;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) {
            measured[object] = {0, 1, leafPayload(bytes, length, offset)};
            return true;
        }
        auto counted = binaryCount(bytes, length, offset);
        if (!counted) return false;
        auto [count, start] = *counted;
        if (kind == 0xD) {
            if (count > length) return false;
            count *= 2;  // keys, then values
        }
        if (count > (length - start) / refSize) return false;
        if (static_cast<int>(stack.size()) >= depthLimit) return false;
        measured[object].height = kOpen;
        stack.push_back({object, start, count});
        return true;
    };
    // Adds a measured child to the innermost open container: false when the
    // chain through the child, with the containers around it, or the values
    // or bytes so far pass their limits. Every sum stays within its limit
    // (a leaf's bytes are at most the list's length), so none can overflow.
    auto add = [&](const Measure& child) {
        Frame& parent = stack.back();
        if (static_cast<int>(stack.size()) + child.height > depthLimit) return false;
        parent.tallest = std::max(parent.tallest, static_cast<int>(child.height));
        parent.cost += child.cost;
        parent.bytes += child.bytes;
        return parent.cost <= costLimit && parent.bytes <= bytesLimit;
    };
    if (!open(top)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.count) {
            const Measure done{frame.tallest + 1, frame.cost, frame.bytes};
            measured[frame.object] = done;
            stack.pop_back();
            if (!stack.empty() && !add(done)) return false;
            continue;
        }
        const std::uint64_t child = readBigEndian(bytes + frame.refs + frame.next * refSize, refSize);
        ++frame.next;
        if (child >= objectCount || measured[child].height == kOpen) return false;
        if (measured[child].height == kUnseen) {
            if (!open(child)) return false;
            if (measured[child].height == kOpen) continue;  // measured when its frame closes
        }
        if (!add(measured[child])) return false;
    }
    return measured[top].cost <= costLimit && measured[top].bytes <= bytesLimit;
}

// True when the elements of an XML text nest at most `limit` deep. The
// count must not depend on how a parser reads markup, so a document is
// refused where readings could differ: a '<' inside any markup (a tag,
// comment, CDATA section, declaration or processing instruction) or a '>'
// inside a quoted attribute value. Property lists never hold either.
bool xmlNestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        std::string_view close = ">";
        if (rest.starts_with("<!--"))
            close = "-->";
        else if (rest.starts_with("<![CDATA["))
            close = "]]>";
        std::size_t end = text.find(close, at + 1);
        if (end == std::string_view::npos) return true;  // unfinished: the parser refuses it
        const std::string_view markup = text.substr(at + 1, end - at - 1);
        if (markup.find('<') != std::string_view::npos) return false;
        at = end + close.size();
        if (close != ">" || rest.starts_with("<?") || rest.starts_with("<!")) continue;
        if (rest.starts_with("</")) {
            if (depth > 0) --depth;
            continue;
        }
        char quote = 0;
        for (char c : markup) {
            if (quote && c == quote)
                quote = 0;
            else if (!quote && (c == '"' || c == '\''))
                quote = c;
        }
        if (quote) return false;  // the '>' that ends the tag would be quoted
        if (!markup.ends_with('/') && ++depth > limit) return false;
    }
    return true;
}

void setProblem(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
}

// The children of an array or dictionary node, in the order libplist's
// writers write them.
std::vector<plist_t> childrenOf(plist_t node) {
    std::vector<plist_t> children;
    if (plist_get_node_type(node) == PLIST_ARRAY) {
        children = PlistNode::arrayItems(node);
    } else {
        for (const auto& entry : PlistNode::dictionaryEntries(node)) children.push_back(entry.second);
    }
    return children;
}

// libplist's XML writer drops the sign of -0.0. It writes each real as a
// "<real>" element in the order of the tree (a '<' in a text or key is
// escaped), so the n-th such element is the n-th real met walking the tree
// in that order; the sign goes back in front of the digits.
void restoreNegativeZeros(plist_t root, Data& xml) {
    std::vector<std::size_t> negatives;  // positions among the reals
    std::size_t reals = 0;
    std::vector<plist_t> pending{root};
    while (!pending.empty()) {
        plist_t node = pending.back();
        pending.pop_back();
        const plist_type type = plist_get_node_type(node);
        if (type == PLIST_REAL) {
            double d = 0;
            plist_get_real_val(node, &d);
            if (d == 0 && std::signbit(d)) negatives.push_back(reals);
            ++reals;
        } else if (type == PLIST_ARRAY || type == PLIST_DICT) {
            const std::vector<plist_t> children = childrenOf(node);
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
    }
    if (negatives.empty()) return;
    constexpr std::string_view kOpen = "<real>";
    const std::string_view text(reinterpret_cast<const char*>(xml.data()), xml.size());
    Data out;
    out.reserve(xml.size() + negatives.size());
    std::size_t at = 0, copied = 0, index = 0, next = 0;
    while (next < negatives.size() && (at = text.find(kOpen, at)) != std::string_view::npos) {
        at += kOpen.size();
        if (index++ != negatives[next]) continue;
        out.insert(out.end(), xml.begin() + static_cast<std::ptrdiff_t>(copied),
                   xml.begin() + static_cast<std::ptrdiff_t>(at));
        out.push_back('-');
        copied = at;
        ++next;
    }
    out.insert(out.end(), xml.begin() + static_cast<std::ptrdiff_t>(copied), xml.end());
    xml = std::move(out);
}

// A node made from a one-object binary list: `object` is the object's
// marker and payload. libplist has no call that makes some nodes directly.
plist_t nodeFromObject(const std::uint8_t* object, std::size_t size) {
    constexpr std::size_t kTrailer = 32;
    std::uint8_t bytes[kMagicLength + 17 + 1 + kTrailer] = {};
    if (size > 17) return nullptr;
    std::memcpy(bytes, kBinaryMagic, kMagicLength);
    std::memcpy(bytes + kMagicLength, object, size);
    const std::size_t table = kMagicLength + size;
    bytes[table] = kMagicLength;  // the one object's offset
    std::uint8_t* trailer = bytes + table + 1;
    trailer[6] = 1;   // offset size
    trailer[7] = 1;   // reference size
    trailer[15] = 1;  // one object
    trailer[31] = static_cast<std::uint8_t>(table);
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes), static_cast<std::uint32_t>(table + 1 + kTrailer), &node);
    return node;
}

// libplist's own binary writer, for one detached node: the only way to the
// exact bits of a date, and to the form of an integer above INT64_MAX.
std::optional<Data> oneNodeFromLibrary(plist_t node) {
    PlistNode copy(plist_copy(node));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(copy.get(), &bytes, &length);
    if (!bytes) return std::nullopt;
    Data data(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
    plist_to_bin_free(bytes);
    return data;
}

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i > 0; --i) out += static_cast<char>(value >> (8 * (i - 1)));
}
std::uint8_t* putBigEndian(std::uint8_t* out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i > 0; --i) *out++ = static_cast<std::uint8_t>(value >> (8 * (i - 1)));
    return out;
}
std::size_t bytesFor(std::uint64_t value) {
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFu ? 4 : 8;
}
std::size_t powerOf(std::size_t size) { return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3; }
// A marker with its count: in the low half when under 15, else an integer
// object after it.
void appendMarker(std::string& out, std::uint8_t kind, std::uint64_t count) {
    if (count < 15) {
        out += static_cast<char>(kind | count);
        return;
    }
    out += static_cast<char>(kind | 0x0F);
    const std::size_t size = bytesFor(count);
    out += static_cast<char>(0x10 | powerOf(size));
    appendBigEndian(out, count, size);
}
std::size_t markerLength(std::uint64_t count) { return count < 15 ? 1 : 2 + bytesFor(count); }
std::uint8_t* putMarker(std::uint8_t* out, std::uint8_t kind, std::uint64_t count) {
    if (count < 15) {
        *out++ = static_cast<std::uint8_t>(kind | count);
        return out;
    }
    *out++ = static_cast<std::uint8_t>(kind | 0x0F);
    const std::size_t size = bytesFor(count);
    *out++ = static_cast<std::uint8_t>(0x10 | powerOf(size));
    return putBigEndian(out, count, size);
}

// A text's object: ASCII as bytes, anything else as UTF-16 units.
std::string textObject(std::string_view stored) {
    std::string out;
    const std::string text = UTF8::wellFormed(stored);
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        appendMarker(out, 0x50, text.size());
        out += text;
        return out;
    }
    std::u16string units;
    char32_t c = 0;
    for (std::size_t at = 0; at < text.size();) {
        at += std::max<std::size_t>(1, Text::decodeUTF8At(text, at, c));
        if (c >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
    }
    appendMarker(out, 0x60, units.size());
    for (char16_t unit : units) appendBigEndian(out, unit, 2);
    return out;
}

std::string integerObject(std::uint64_t bits, std::size_t size) {
    std::string out(1, static_cast<char>(0x10 | powerOf(size)));
    appendBigEndian(out, bits, size);
    return out;
}

constexpr std::uint64_t kTagBits = 2;
constexpr std::uint64_t kContainerTag = 0, kLeafTag = 1, kUIDTag = 2;
constexpr std::uint64_t tagOf(PlistTree::Ref ref) { return ref & 3; }
constexpr std::uint64_t indexOf(PlistTree::Ref ref) { return ref >> kTagBits; }
constexpr PlistTree::Ref makeRef(std::uint64_t index, std::uint64_t tag) { return (index << kTagBits) | tag; }

// A leaf of a libplist tree as the tree's leaf; std::nullopt for a node
// that has no binary form.
std::optional<PlistTree::Ref> leafOf(PlistTree& tree, plist_t node, PlistNode::DateReader& dates) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return tree.boolean(value != 0);
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            // A negative number (8 bytes) or an unsigned one past
            // INT64_MAX (16): only libplist knows which it holds.
            auto one = oneNodeFromLibrary(node);
            if (!one || one->size() <= kMagicLength) return std::nullopt;
            return (*one)[kMagicLength] == 0x14 ? tree.unsignedInteger(value) : tree.integerBits(value);
        }
        return tree.integer(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return tree.real(value);
    }
    case PLIST_DATE: {
        // Equal dates recognised by the reader of dates (see PlistNode::DateReader).
        const std::optional<Date> date = dates.read(node);
        if (!date) return std::nullopt;
        return tree.date(*date);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return tree.text(text ? std::string_view(text, static_cast<std::size_t>(length)) : std::string_view());
    }
    case PLIST_KEY: return tree.text(PlistNode::keyValue(node));
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return tree.data(reinterpret_cast<const std::uint8_t*>(bytes), bytes ? static_cast<std::size_t>(length) : 0);
    }
    case PLIST_UID: {
        std::uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return tree.uid(value);
    }
    default: return std::nullopt;
    }
}

// The libplist tree copied into `tree`, its containers taken breadth first
// with a list of their own (no recursion); std::nullopt when a leaf has no
// binary form.
std::optional<PlistTree::Ref> treeOf(PlistTree& tree, plist_t top) {
    PlistNode::DateReader dates;
    auto convert = [&](plist_t node, std::vector<std::pair<plist_t, PlistTree::Ref>>& pending)
        -> std::optional<PlistTree::Ref> {
        const plist_type type = plist_get_node_type(node);
        if (type == PLIST_ARRAY || type == PLIST_DICT) {
            const PlistTree::Ref container = type == PLIST_ARRAY ? tree.array() : tree.dictionary();
            pending.emplace_back(node, container);
            return container;
        }
        return leafOf(tree, node, dates);
    };
    std::vector<std::pair<plist_t, PlistTree::Ref>> pending;
    const auto root = convert(top, pending);
    if (!root) return std::nullopt;
    for (std::size_t next = 0; next < pending.size(); ++next) {
        const auto [node, container] = pending[next];
        if (plist_get_node_type(node) == PLIST_ARRAY) {
            for (plist_t item : PlistNode::arrayItems(node)) {
                const auto child = convert(item, pending);
                if (!child) return std::nullopt;
                tree.append(container, *child);
            }
            continue;
        }
        // libplist's keys are distinct: it replaces the value of an equal key.
        for (const auto& [key, item] : PlistNode::dictionaryEntries(node)) {
            const auto child = convert(item, pending);
            if (!child) return std::nullopt;
            tree.add(container, key, *child);
        }
    }
    return root;
}

}  // namespace

// Writes a PlistTree as a binary list (version 00) in time linear in its
// references. Objects are numbered as they are met, breadth first from the
// top one: a container when it is met (its children when its turn comes),
// a leaf or UID the first time it is met. Every table is indexed by a
// number the tree already has (a leaf's number, a UID's value, an object's
// number), sized once from the tree, so no reference is hashed here.
class PlistTreeWriter {
public:
    explicit PlistTreeWriter(const PlistTree& tree)
        : tree_(tree),
          containerNumbers_(tree.containers_.size()),
          leafNumbers_(tree.leafStarts_.size() - 1, 0),
          denseUIDs_(static_cast<std::size_t>(std::min(tree.largestUID_, 2 * tree.entryCount_ + 4096) + 1), 0) {
        objects_.reserve(tree.containers_.size() + tree.leafStarts_.size() + tree.entryCount_);
    }

    Data write(PlistTree::Ref top) {
        number(top);
        for (std::size_t next = 0; next < objects_.size(); ++next) {
            const PlistTree::Ref ref = objects_[next];
            if (tagOf(ref) != kContainerTag) continue;
            const PlistTree::Container& container = tree_.containers_[indexOf(ref)];
            if (container.isDictionary)
                for (std::uint64_t at = container.first; at != PlistTree::kEnd; at = tree_.entry(at).next)
                    number(tree_.entry(at).key);
            for (std::uint64_t at = container.first; at != PlistTree::kEnd; at = tree_.entry(at).next)
                number(tree_.entry(at).value);
        }
        return assemble();
    }

private:
    // Number + 1 of a leaf or UID, 0 before it is met.
    std::uint64_t& slotOf(PlistTree::Ref ref) {
        if (tagOf(ref) == kLeafTag) return leafNumbers_[indexOf(ref)];
        // A UID far past the tree's references (none the archiver writes)
        // is filed apart, so it costs no table of its size.
        const std::uint64_t value = indexOf(ref);
        return value < denseUIDs_.size() ? denseUIDs_[value] : sparseUIDs_[value];
    }

    std::uint64_t number(PlistTree::Ref ref) {
        if (tagOf(ref) == kContainerTag) {
            objects_.push_back(ref);
            containerNumbers_[indexOf(ref)] = objects_.size() - 1;
            return objects_.size() - 1;
        }
        std::uint64_t& slot = slotOf(ref);
        if (slot == 0) {
            objects_.push_back(ref);
            slot = objects_.size();
        }
        return slot - 1;
    }

    // The number given to `ref` while numbering.
    std::uint64_t numbered(PlistTree::Ref ref) const {
        if (tagOf(ref) == kContainerTag) return containerNumbers_[indexOf(ref)];
        if (tagOf(ref) == kLeafTag) return leafNumbers_[indexOf(ref)] - 1;
        const std::uint64_t value = indexOf(ref);
        return (value < denseUIDs_.size() ? denseUIDs_[value] : sparseUIDs_.at(value)) - 1;
    }

    std::string_view leafBytes(std::uint64_t leaf) const {
        const std::uint64_t start = tree_.leafStarts_[leaf];
        return std::string_view(tree_.leafBytes_).substr(start, tree_.leafStarts_[leaf + 1] - start);
    }

    Data assemble() const {
        const std::uint64_t count = objects_.size();
        const std::size_t referenceSize = bytesFor(count);
        // The objects' length first: it gives the offsets' size, so the
        // list is written once into room of its exact size.
        std::uint64_t table = kMagicLength;
        for (const PlistTree::Ref ref : objects_) {
            switch (tagOf(ref)) {
            case kContainerTag: {
                const PlistTree::Container& container = tree_.containers_[indexOf(ref)];
                const std::uint64_t references = container.isDictionary ? 2 * container.count : container.count;
                table += markerLength(container.count) + references * referenceSize;
                break;
            }
            case kLeafTag: table += leafBytes(indexOf(ref)).size(); break;
            default: table += 1 + bytesFor(indexOf(ref));
            }
        }
        const std::size_t offsetSize = bytesFor(table);
        constexpr std::size_t kTrailer = 32;
        Data out(static_cast<std::size_t>(table + count * offsetSize + kTrailer));
        std::memcpy(out.data(), kBinaryMagic, kMagicLength);
        std::uint8_t* at = out.data() + kMagicLength;
        std::uint8_t* offset = out.data() + table;
        for (const PlistTree::Ref ref : objects_) {
            offset = putBigEndian(offset, static_cast<std::uint64_t>(at - out.data()), offsetSize);
            switch (tagOf(ref)) {
            case kContainerTag: {
                const PlistTree::Container& container = tree_.containers_[indexOf(ref)];
                at = putMarker(at, container.isDictionary ? 0xD0 : 0xA0, container.count);
                if (container.isDictionary)
                    for (std::uint64_t e = container.first; e != PlistTree::kEnd; e = tree_.entry(e).next)
                        at = putBigEndian(at, numbered(tree_.entry(e).key), referenceSize);
                for (std::uint64_t e = container.first; e != PlistTree::kEnd; e = tree_.entry(e).next)
                    at = putBigEndian(at, numbered(tree_.entry(e).value), referenceSize);
                break;
            }
            case kLeafTag: {
                const std::string_view bytes = leafBytes(indexOf(ref));
                std::memcpy(at, bytes.data(), bytes.size());
                at += bytes.size();
                break;
            }
            default: {
                const std::uint64_t value = indexOf(ref);
                const std::size_t size = bytesFor(value);
                *at++ = static_cast<std::uint8_t>(0x80 | (size - 1));
                at = putBigEndian(at, value, size);
            }
            }
        }
        std::uint8_t* trailer = offset + 6;
        *trailer++ = static_cast<std::uint8_t>(offsetSize);
        *trailer++ = static_cast<std::uint8_t>(referenceSize);
        trailer = putBigEndian(trailer, count, 8);
        trailer = putBigEndian(trailer, 0, 8);  // the top object
        putBigEndian(trailer, table, 8);
        return out;
    }

    const PlistTree& tree_;
    std::vector<PlistTree::Ref> objects_;  // by number
    std::vector<std::uint64_t> containerNumbers_;
    std::vector<std::uint64_t> leafNumbers_;
    std::vector<std::uint64_t> denseUIDs_;
    std::unordered_map<std::uint64_t, std::uint64_t, KeyedHasher> sparseUIDs_;
};

PlistTree::PlistTree() : leafStarts_{0} {}
PlistTree::~PlistTree() = default;

PlistTree::Ref PlistTree::array() {
    containers_.push_back({kEnd, kEnd, 0, false});
    return makeRef(containers_.size() - 1, kContainerTag);
}

PlistTree::Ref PlistTree::dictionary() {
    containers_.push_back({kEnd, kEnd, 0, true});
    return makeRef(containers_.size() - 1, kContainerTag);
}

void PlistTree::link(Ref container, Ref key, Ref value) {
    Container& into = containers_[indexOf(container)];
    const std::uint64_t at = entryCount_++;
    if (at / kEntriesPerBlock == entryBlocks_.size())
        entryBlocks_.push_back(std::make_unique_for_overwrite<Entry[]>(kEntriesPerBlock));
    entry(at) = {key, value, kEnd};
    if (into.count++ == 0)
        into.first = at;
    else
        entry(into.last).next = at;
    into.last = at;
    if (into.keyed) fileKey(indexOf(container), at);
}

void PlistTree::append(Ref array, Ref item) { link(array, 0, item); }

void PlistTree::add(Ref dictionary, std::string_view key, Ref value) { link(dictionary, text(key), value); }

namespace {

// A key's slot in the key table: the dictionary's number and the key's
// leaf number mixed, so that neighbouring numbers land far apart.
std::uint64_t keySlotHash(std::uint64_t container, PlistTree::Ref key) {
    std::uint64_t h = (container * 0x9E3779B97F4A7C15ull) ^ key;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
}

}  // namespace

void PlistTree::fileKey(std::uint64_t container, std::uint64_t at) {
    if (2 * (keysFiled_ + 1) > keySlots_.size()) {
        // Twice the room, each key filed again.
        std::vector<KeySlot> slots(std::max<std::size_t>(64, 2 * keySlots_.size()), KeySlot{0, 0});
        const std::size_t mask = slots.size() - 1;
        for (const KeySlot& slot : keySlots_) {
            if (slot.entry == 0) continue;
            std::size_t to = keySlotHash(slot.container, entry(slot.entry - 1).key) & mask;
            while (slots[to].entry != 0) to = (to + 1) & mask;
            slots[to] = slot;
        }
        keySlots_ = std::move(slots);
    }
    const std::size_t mask = keySlots_.size() - 1;
    std::size_t to = keySlotHash(container, entry(at).key) & mask;
    while (keySlots_[to].entry != 0) {
        ++keyProbes_;
        to = (to + 1) & mask;
    }
    keySlots_[to] = {container, at + 1};
    ++keysFiled_;
}

std::uint64_t PlistTree::findKey(std::uint64_t container, Ref key) {
    const std::size_t mask = keySlots_.size() - 1;
    for (std::size_t at = keySlotHash(container, key) & mask;; at = (at + 1) & mask) {
        const KeySlot& slot = keySlots_[at];
        if (slot.entry == 0) return kEnd;
        ++keyProbes_;
        if (slot.container == container && entry(slot.entry - 1).key == key) return slot.entry - 1;
    }
}

// A small dictionary is walked; one past kWalkedEntries has its keys filed
// once and is looked up from then on, so that a dictionary built key by key
// costs time in its size, not its square.
void PlistTree::set(Ref dictionary, std::string_view key, Ref value) {
    const Ref stored = text(key);
    const std::uint64_t number = indexOf(dictionary);
    Container& into = containers_[number];
    if (!into.keyed && into.count >= kWalkedEntries) {
        for (std::uint64_t at = into.first; at != kEnd; at = entry(at).next) fileKey(number, at);
        into.keyed = true;
    }
    std::uint64_t found = kEnd;
    if (into.keyed) {
        found = findKey(number, stored);
    } else {
        for (std::uint64_t at = into.first; at != kEnd && found == kEnd; at = entry(at).next) {
            ++keyProbes_;
            if (entry(at).key == stored) found = at;
        }
    }
    if (found != kEnd)
        entry(found).value = value;
    else
        link(dictionary, stored, value);
}

PlistTree::Ref PlistTree::leaf(std::string_view bytes) {
    const std::size_t leaves = leafStarts_.size() - 1;
    if (2 * (leaves + 1) > leafSlots_.size()) {
        // Twice the room, each leaf filed again.
        std::vector<std::uint64_t> slots(std::max<std::size_t>(64, 2 * leafSlots_.size()), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t leaf = 0; leaf < leaves; ++leaf) {
            const std::string_view old(leafBytes_.data() + leafStarts_[leaf], leafStarts_[leaf + 1] - leafStarts_[leaf]);
            std::size_t at = KeyedHash::of(old) & mask;
            while (slots[at] != 0) at = (at + 1) & mask;
            slots[at] = leaf + 1;
        }
        leafSlots_ = std::move(slots);
    }
    const std::size_t mask = leafSlots_.size() - 1;
    for (std::size_t at = KeyedHash::of(bytes) & mask;; at = (at + 1) & mask) {
        ++leafProbes_;
        const std::uint64_t slot = leafSlots_[at];
        if (slot == 0) {
            leafBytes_.append(bytes);
            leafStarts_.push_back(leafBytes_.size());
            leafSlots_[at] = leaves + 1;
            return makeRef(leaves, kLeafTag);
        }
        const std::uint64_t start = leafStarts_[slot - 1];
        if (leafStarts_[slot] - start == bytes.size() &&
            std::memcmp(leafBytes_.data() + start, bytes.data(), bytes.size()) == 0)
            return makeRef(slot - 1, kLeafTag);
    }
}

PlistTree::Ref PlistTree::text(std::string_view stored) { return leaf(textObject(stored)); }

PlistTree::Ref PlistTree::integer(std::int64_t value) {
    if (value < 0) return integerBits(static_cast<std::uint64_t>(value));
    const auto bits = static_cast<std::uint64_t>(value);
    return leaf(integerObject(bits, bytesFor(bits)));
}

PlistTree::Ref PlistTree::integerBits(std::uint64_t bits) {
    if (bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return integer(static_cast<std::int64_t>(bits));
    return leaf(integerObject(bits, 8));
}

PlistTree::Ref PlistTree::unsignedInteger(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return integer(static_cast<std::int64_t>(value));
    // Marker 0x14: an integer of 16 bytes, the high half zero.
    std::string bytes(1, static_cast<char>(0x14));
    appendBigEndian(bytes, 0, 8);
    appendBigEndian(bytes, value, 8);
    return leaf(bytes);
}

PlistTree::Ref PlistTree::real(double value) {
    char bytes[9] = {0x23};
    putBigEndian(reinterpret_cast<std::uint8_t*>(bytes + 1), doubleBits(value), 8);
    return leaf(std::string_view(bytes, sizeof bytes));
}

PlistTree::Ref PlistTree::boolean(bool value) { return leaf(value ? "\x09" : "\x08"); }

PlistTree::Ref PlistTree::date(Date date) {
    char bytes[9] = {static_cast<char>(kDateMarker)};
    putBigEndian(reinterpret_cast<std::uint8_t*>(bytes + 1), doubleBits(date.timeIntervalSinceReferenceDate()), 8);
    return leaf(std::string_view(bytes, sizeof bytes));
}

PlistTree::Ref PlistTree::data(const std::uint8_t* bytes, std::size_t length) {
    std::string object;
    appendMarker(object, 0x40, length);
    if (length) object.append(reinterpret_cast<const char*>(bytes), length);
    return leaf(object);
}

PlistTree::Ref PlistTree::uid(std::uint64_t value) {
    if (value < (std::uint64_t{1} << (64 - kTagBits))) {
        largestUID_ = std::max(largestUID_, value);
        return makeRef(value, kUIDTag);
    }
    std::string bytes(1, static_cast<char>(0x80 | 7));
    appendBigEndian(bytes, value, 8);
    return leaf(bytes);
}

std::optional<Data> PlistTree::toBinary(Ref top) const { return PlistTreeWriter(*this).write(top); }

std::optional<Data> PlistTree::toReadableBinary(Ref top, std::string* problem) const {
    auto bytes = toBinary(top);
    if (!PlistNode::binaryIsReadable(bytes->data(), bytes->size())) {
        setProblem(problem, "the property list would be too large to read back");
        return std::nullopt;
    }
    return bytes;
}

PlistNode::~PlistNode() {
    if (node_) plist_free(node_);
}

PlistNode& PlistNode::operator=(PlistNode&& other) noexcept {
    if (this != &other) {
        if (node_) plist_free(node_);
        node_ = other.release();
    }
    return *this;
}

PlistNode PlistNode::parse(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length == 0 || length > std::numeric_limits<std::uint32_t>::max()) return PlistNode();
    plist_t node = nullptr;
    const char* text = reinterpret_cast<const char*>(bytes);
    if (length >= kMagicLength && std::memcmp(text, kBinaryMagic, kMagicLength) == 0) {
        if (!binaryIsReadable(bytes, length)) return PlistNode();
        plist_from_bin(text, static_cast<std::uint32_t>(length), &node);
    } else {
        // XML cannot carry a NUL character; refuse one rather than let it
        // reach a string.
        if (std::memchr(bytes, 0, length)) return PlistNode();
        // The "plist" element and a leaf inside the innermost container
        // come on top of the containers.
        if (!xmlNestingWithin(std::string_view(text, length), PlistNode::kMaxDepth + 2)) return PlistNode();
        plist_from_xml(text, static_cast<std::uint32_t>(length), &node);
    }
    return PlistNode(node);
}

std::optional<Data> PlistNode::toBinary(plist_t node) {
    if (!node) return std::nullopt;
    PlistTree tree;
    const auto top = treeOf(tree, node);
    if (!top) return std::nullopt;
    return tree.toBinary(*top);
}

bool PlistNode::binaryIsReadable(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length < kMagicLength || std::memcmp(bytes, kBinaryMagic, kMagicLength) != 0) return false;
    return binaryStringsAreClean(bytes, length) &&
           binaryExpansionWithin(bytes, length, kMaxDepth, expansionLimit(length), expandedBytesLimit(length));
}

std::optional<Data> PlistNode::toReadableBinary(plist_t node, std::string* problem) {
    PlistTree tree;
    const auto top = node ? treeOf(tree, node) : std::nullopt;
    if (!top) {
        setProblem(problem, "the property list could not be serialized");
        return std::nullopt;
    }
    return tree.toReadableBinary(*top, problem);
}

std::optional<Data> PlistNode::toXML(plist_t node) {
    if (!node) return std::nullopt;
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &bytes, &length);
    if (!bytes) return std::nullopt;
    Data data(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
    plist_to_xml_free(bytes);
    restoreNegativeZeros(node, data);
    return data;
}

plist_t PlistNode::newDate(Date date) {
    std::uint8_t object[9] = {kDateMarker};
    const std::uint64_t bits = doubleBits(date.timeIntervalSinceReferenceDate());
    for (int i = 0; i < 8; ++i) object[1 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    return nodeFromObject(object, sizeof object);
}

std::optional<Date> PlistNode::dateValue(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_DATE) return std::nullopt;
    auto bytes = oneNodeFromLibrary(node);
    if (!bytes || bytes->size() < kMagicLength + 9 || (*bytes)[kMagicLength] != kDateMarker) return std::nullopt;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | (*bytes)[kMagicLength + 1 + i];
    return Date(bitsToDouble(bits));
}

std::optional<Date> PlistNode::DateReader::read(plist_t node) {
    // A handful of distinct dates may share libplist's seconds and
    // microseconds (its fractions are cut); past that they are read one
    // by one.
    constexpr std::size_t kKeptPerMicrosecond = 8;
    if (!node || plist_get_node_type(node) != PLIST_DATE) return std::nullopt;
    std::int32_t seconds = 0;
    std::int32_t microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    auto& known = known_[(std::uint64_t{static_cast<std::uint32_t>(seconds)} << 32) |
                         static_cast<std::uint32_t>(microseconds)];
    for (const auto& [date, exact] : known)
        if (plist_compare_node_value(date, node)) return exact;
    const std::optional<Date> exact = dateValue(node);
    if (exact && known.size() < kKeptPerMicrosecond) known.emplace_back(node, *exact);
    return exact;
}

plist_t PlistNode::newData(const Data& data) {
    static const char kNothing = 0;
    const char* bytes = data.empty() ? &kNothing : reinterpret_cast<const char*>(data.data());
    return plist_new_data(bytes, data.size());
}

std::string PlistNode::storedText(std::string_view text) {
    std::string stored = UTF8::wellFormed(text);
    if (stored.find('\0') == std::string::npos) return stored;
    std::string out;
    out.reserve(stored.size() + 8);
    for (char c : stored) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

plist_t PlistNode::newString(std::string_view text) { return plist_new_string(storedText(text).c_str()); }

bool PlistNode::storedKeysAreDistinct(const Value::Dictionary& dictionary) {
    auto keeps = [](const std::string& key) {
        return key.find('\0') == std::string::npos && Text::isValidUTF8(key);
    };
    if (std::all_of(dictionary.begin(), dictionary.end(), [&](const auto& entry) { return keeps(entry.first); }))
        return true;
    std::set<std::string> stored;
    for (const auto& entry : dictionary)
        if (!stored.insert(storedText(entry.first)).second) return false;
    return true;
}

std::vector<std::pair<std::string, plist_t>> PlistNode::dictionaryEntries(plist_t node) {
    std::vector<std::pair<std::string, plist_t>> entries;
    if (!node || plist_get_node_type(node) != PLIST_DICT) return entries;
    entries.reserve(plist_dict_get_size(node));
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
            std::free(key);
            break;
        }
        entries.emplace_back(key ? key : "", item);
        std::free(key);
    }
    std::free(it);
    return entries;
}

std::vector<plist_t> PlistNode::arrayItems(plist_t node) {
    std::vector<plist_t> items;
    if (!node || plist_get_node_type(node) != PLIST_ARRAY) return items;
    items.reserve(plist_array_get_size(node));
    plist_array_iter it = nullptr;
    plist_array_new_iter(node, &it);
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, it, &item);
        if (!item) break;
        items.push_back(item);
    }
    std::free(it);
    return items;
}

std::string PlistNode::stringValue(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? storedText(std::string_view(text, static_cast<std::size_t>(length))) : std::string();
}

std::string PlistNode::keyValue(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_KEY) return {};
    char* text = nullptr;
    plist_get_key_val(node, &text);
    std::string result = text ? storedText(text) : "";
    std::free(text);
    return result;
}

plist_t PlistNode::newSigned(std::int64_t value) { return plist_new_uint(static_cast<std::uint64_t>(value)); }

plist_t PlistNode::newUnsigned(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return plist_new_uint(value);
    // Marker 0x14: an integer of 16 bytes, the high half zero.
    std::uint8_t object[17] = {0x14};
    for (int i = 0; i < 8; ++i) object[9 + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    return nodeFromObject(object, sizeof object);
}

Value PlistNode::integerValue(plist_t node) {
    std::uint64_t u = 0;
    plist_get_uint_val(node, &u);
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<long long>(u));
    // The bits alone cannot tell UINT64_MAX from -1; libplist's XML writer
    // can, writing the unsigned form without a sign. A detached copy is
    // written so that only this node is.
    PlistNode copy(plist_copy(node));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    const bool isUnsigned =
        xml && std::string_view(xml, length).find("<integer>-") == std::string_view::npos;
    if (xml) plist_to_xml_free(xml);
    if (isUnsigned) return Value(static_cast<unsigned long long>(u));
    return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
}

plist_t PlistNode::fromValue(const Value& value, bool forXML, std::string* problem) {
    return fromValueAt(value, forXML, problem, 0);
}

std::optional<Value> PlistNode::toValue(plist_t node, std::string* problem) {
    DateReader dates;
    return toValueAt(node, problem, 0, dates);
}

namespace {

// `depth` counts the containers around the value.
plist_t fromValueAt(const Value& value, bool forXML, std::string* problem, int depth) {
    if ((value.isArray() || value.isDictionary()) && depth >= PlistNode::kMaxDepth) {
        setProblem(problem, "nested too deeply");
        return nullptr;
    }
    switch (value.kind()) {
    case Value::Kind::Null: setProblem(problem, "a null value has no property-list form"); return nullptr;
    case Value::Kind::Object: setProblem(problem, "an object has no property-list form"); return nullptr;
    case Value::Kind::Bool: return plist_new_bool(*value.boolean() ? 1 : 0);
    case Value::Kind::Integer:
        if (value.isUnsignedInteger()) {
            std::uint64_t u = *value.unsignedInteger();
            if (forXML && u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                setProblem(problem, "an unsigned integer above 2^63-1 has no XML property-list form");
                return nullptr;
            }
            return PlistNode::newUnsigned(u);
        }
        return PlistNode::newSigned(*value.integer());
    case Value::Kind::Real: return plist_new_real(*value.real());
    case Value::Kind::String: return PlistNode::newString(*value.string());
    case Value::Kind::Data: {
        const Data& data = *value.data();
        return PlistNode::newData(data);
    }
    case Value::Kind::Date: {
        // The XML form has whole seconds and a four-digit year: 0001-01-01
        // to 9999-12-31, counted from 2001-01-01 here.
        constexpr double kFirstXMLSecond = -63113904000.0, kLastXMLSecond = 252423993599.0;
        const double seconds = value.date()->timeIntervalSinceReferenceDate();
        if (forXML && !(seconds >= kFirstXMLSecond && seconds < kLastXMLSecond + 1)) {
            setProblem(problem, "a date outside the years 1 to 9999 has no XML property-list form");
            return nullptr;
        }
        plist_t node = PlistNode::newDate(*value.date());
        if (!node) setProblem(problem, "date could not be converted");
        return node;
    }
    case Value::Kind::Array: {
        PlistNode array(plist_new_array());
        for (const Value& item : *value.array()) {
            plist_t child = fromValueAt(item, forXML, problem, depth + 1);
            if (!child) return nullptr;
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case Value::Kind::Dictionary: {
        if (!PlistNode::storedKeysAreDistinct(*value.dictionary())) {
            setProblem(problem, "two keys of a dictionary would be stored as one");
            return nullptr;
        }
        PlistNode dict(plist_new_dict());
        for (const auto& [key, item] : *value.dictionary()) {
            plist_t child = fromValueAt(item, forXML, problem, depth + 1);
            if (!child) return nullptr;
            plist_dict_set_item(dict.get(), PlistNode::storedText(key).c_str(), child);
        }
        return dict.release();
    }
    }
    setProblem(problem, "unknown value kind");
    return nullptr;
}

std::optional<Value> toValueAt(plist_t node, std::string* problem, int depth, PlistNode::DateReader& dates) {
    if (!node) {
        setProblem(problem, "missing node");
        return std::nullopt;
    }
    const plist_type type = plist_get_node_type(node);
    if ((type == PLIST_ARRAY || type == PLIST_DICT) && depth >= PlistNode::kMaxDepth) {
        setProblem(problem, "nested too deeply");
        return std::nullopt;
    }
    switch (type) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: return PlistNode::integerValue(node);
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: return Value(PlistNode::stringValue(node));
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        if (!bytes) return Value(Data());
        return Value(
            Data(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length));
    }
    case PLIST_DATE: {
        auto date = dates.read(node);
        if (!date) {
            setProblem(problem, "unreadable date");
            return std::nullopt;
        }
        return Value(*date);
    }
    case PLIST_ARRAY: {
        Value::Array items;
        const std::vector<plist_t> children = PlistNode::arrayItems(node);
        items.reserve(children.size());
        for (plist_t child : children) {
            auto item = toValueAt(child, problem, depth + 1, dates);
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }
    case PLIST_DICT: {
        Value::Dictionary entries;
        for (const auto& [key, item] : PlistNode::dictionaryEntries(node)) {
            auto converted = toValueAt(item, problem, depth + 1, dates);
            if (!converted) return std::nullopt;
            entries.insert_or_assign(PlistNode::storedText(key), std::move(*converted));
        }
        return Value(std::move(entries));
    }
    case PLIST_UID: setProblem(problem, "a UID has no value form"); return std::nullopt;
    case PLIST_KEY:
    case PLIST_NONE: break;
    }
    setProblem(problem, "unexpected node kind");
    return std::nullopt;
}

}  // namespace

}  // namespace clipora::platform
