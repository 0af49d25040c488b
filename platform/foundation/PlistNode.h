#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <plist/plist.h>

#include "platform/foundation/Date.h"
#include "platform/foundation/KeyedHash.h"
#include "platform/foundation/Value.h"

namespace clipora::platform {

// Owns one libplist node tree and frees it; plus the node-level helpers that
// the property-list and keyed-archive code share.
//
// libplist's own date accessors carry whole seconds in 32 bits (so the
// distant past and future, or anything before 1933 and after 2069, would be
// lost) and drop the sign of a fraction near the reference date. Dates are
// therefore made and read through a one-object binary property list, whose
// date is the exact 64-bit floating-point count of seconds.
class PlistNode {
public:
    PlistNode() = default;
    explicit PlistNode(plist_t node) : node_(node) {}
    ~PlistNode();
    PlistNode(PlistNode&& other) noexcept : node_(other.release()) {}
    PlistNode& operator=(PlistNode&& other) noexcept;
    PlistNode(const PlistNode&) = delete;
    PlistNode& operator=(const PlistNode&) = delete;

    plist_t get() const { return node_; }
    plist_t release() {
        plist_t node = node_;
        node_ = nullptr;
        return node;
    }
    explicit operator bool() const { return node_ != nullptr; }

    // Parses a binary or XML property list (chosen by the first bytes).
    // An empty node when the bytes are not one. XML documents with a DOCTYPE
    // that declares entities are refused by the parser; so are lists with a
    // NUL character inside a string (libplist would abort on them). libplist
    // builds, and frees, its tree recursively without a limit of its own, so
    // the nesting is measured on the bytes first: a list whose containers
    // nest deeper than kMaxDepth (or a binary list whose references loop) is
    // refused before libplist sees it. A binary list may list one object in
    // several containers, and libplist copies it at every reference: the
    // depth counts each copy where it lands, and a list whose copies would
    // hold more than expansionLimit(length) values or more than
    // expandedBytesLimit(length) bytes of text and data is refused as well.
    static PlistNode parse(const std::uint8_t* bytes, std::size_t length);
    // Serializes the tree; std::nullopt when libplist produces nothing.
    // libplist's XML writer drops the sign of -0.0; toXML puts it back.
    static std::optional<Data> toBinary(plist_t node);
    static std::optional<Data> toXML(plist_t node);
    // What every store writes: the binary list, or std::nullopt with
    // `problem` set when parse() would refuse it, so that nothing is ever
    // written that its next reading takes for damage.
    static std::optional<Data> toReadableBinary(plist_t node, std::string* problem);
    // Whether parse() takes these bytes of a binary list.
    static bool binaryIsReadable(const std::uint8_t* bytes, std::size_t length);

    // A date node holding exactly `date`, at any distance from the reference date.
    static plist_t newDate(Date date);
    // The exact date of a date node; std::nullopt for another kind of node.
    static std::optional<Date> dateValue(plist_t node);

    // Exact dates of the date nodes of one tree. libplist hands out a
    // date's exact bits only through its writer (a copy of the node and a
    // list written for it: microseconds and a dozen blocks a date), so a
    // date equal to one read before, found by libplist's whole seconds and
    // microseconds and then compared exactly, is answered from the dates
    // already read. A long list of equal dates costs one written list, not
    // one per date. Keeps the nodes it read: use it no longer than their
    // tree lives.
    class DateReader {
    public:
        std::optional<Date> read(plist_t node);

    private:
        std::unordered_map<std::uint64_t, std::vector<std::pair<plist_t, Date>>, KeyedHasher> known_;
    };

    // A data node (empty data included).
    static plist_t newData(const Data& data);

    // The one form a text takes in a property list, for every string and
    // dictionary key written or read: a byte that does not start a
    // well-formed UTF-8 sequence becomes U+FFFD (libplist's binary writer
    // would cut the text there), and so does U+0000, which XML cannot carry
    // and at which libplist's strings end. Other texts are kept as they are.
    static std::string storedText(std::string_view text);
    // A string node holding storedText(text).
    static plist_t newString(std::string_view text);
    // False when two keys of the dictionary have one storedText form, so
    // that one would replace the other.
    static bool storedKeysAreDistinct(const Value::Dictionary& dictionary);

    // The items of an array node in order (none for another kind). libplist
    // finds the n-th item by walking from the first, so a loop over indexes
    // takes time in the square of the length.
    static std::vector<plist_t> arrayItems(plist_t node);
    // The entries of a dictionary node in libplist's order, each key as
    // libplist holds it (none for another kind).
    static std::vector<std::pair<std::string, plist_t>> dictionaryEntries(plist_t node);

    // The text of a string or key node, as storedText (empty for other kinds).
    static std::string stringValue(plist_t node);
    static std::string keyValue(plist_t node);

    // An integer node. libplist keeps a value above INT64_MAX in a 16-byte
    // form that both its writers write as unsigned; a plain node would be
    // read back as a negative number.
    static plist_t newSigned(std::int64_t value);
    static plist_t newUnsigned(std::uint64_t value);
    // The Value of an integer node: signed, or unsigned above INT64_MAX when
    // the list held it so.
    static Value integerValue(plist_t node);

    // Value -> node tree. Null and shared objects have no property-list form;
    // neither has, in XML (`forXML`), an unsigned integer above INT64_MAX or
    // a date that is not a whole-second instant of the years 1 to 9999 (the
    // XML form holds whole seconds and four-digit years). Nor has a
    // dictionary two of whose keys have one storedText form. nullptr with
    // `problem` set when something cannot be converted.
    static plist_t fromValue(const Value& value, bool forXML, std::string* problem);
    // Node tree -> Value (integers as signed 64-bit; UIDs are refused).
    // std::nullopt with `problem` set when the tree holds something else or
    // nests deeper than kMaxDepth.
    static std::optional<Value> toValue(plist_t node, std::string* problem);

    // Arrays and dictionaries nest at most this deep: 512 containers one in
    // another are read and written, a 513th is refused.
    static constexpr int kMaxDepth = 512;

    // How many values a binary list of `length` bytes may hold once libplist
    // has copied every shared object: one for each value at each place it
    // is listed (dictionary keys included). A list that shares no container
    // holds at most its length (each reference takes a byte of the list or
    // more), so it always reads: libplist's writer shares equal texts,
    // numbers and data but never a container. Sharing may add
    // kExpansionPerByte times the length, at least kExpansionFloor and at
    // most kExpansionCeiling, so that a few hundred bytes cannot become
    // millions of values: a million values take about 190 MB and a second
    // to read.
    static constexpr std::uint64_t kExpansionPerByte = 16;
    static constexpr std::uint64_t kExpansionFloor = std::uint64_t{1} << 16;
    static constexpr std::uint64_t kExpansionCeiling = std::uint64_t{1} << 20;
    static constexpr std::uint64_t expansionLimit(std::size_t length) {
        const std::uint64_t shared = length >= kExpansionCeiling / kExpansionPerByte
                                         ? kExpansionCeiling
                                         : std::max(kExpansionFloor, kExpansionPerByte * length);
        const std::uint64_t own = length;
        return own > UINT64_MAX - shared ? UINT64_MAX : own + shared;
    }
    // Bytes of text and data are counted apart from values: a text listed
    // in many places (libplist's writer lists equal texts once) costs its
    // bytes at each. Each distinct text is part of the list's length; the
    // copies may add kSharedBytesCeiling bytes, a fixed ceiling far above
    // what any store of this system holds (its values are in memory, copied,
    // when they are written) and low enough that reading stays within a few
    // hundred MB however small the list.
    static constexpr std::uint64_t kSharedBytesCeiling = std::uint64_t{256} << 20;
    static constexpr std::uint64_t expandedBytesLimit(std::size_t length) {
        const std::uint64_t own = length;
        return own > UINT64_MAX - kSharedBytesCeiling ? UINT64_MAX : own + kSharedBytesCeiling;
    }

private:
    plist_t node_ = nullptr;
};

// A property list held for the binary writer in a form of its own: every
// leaf as the bytes it is written with, equal leaves once, and containers
// as chains of references in one list. Built directly (the keyed archiver
// builds its archive here, with no libplist node per value), or from a
// libplist tree by PlistNode::toBinary; both are written by one writer,
// objects numbered breadth first from the top one, equal texts, numbers,
// dates, data and UIDs shared and containers never, so the same values give
// the same bytes whichever way they came.
class PlistTree {
public:
    // A container, a leaf or a UID, told apart by the low two bits.
    using Ref = std::uint64_t;

    PlistTree();
    ~PlistTree();
    PlistTree(const PlistTree&) = delete;
    PlistTree& operator=(const PlistTree&) = delete;

    Ref array();
    Ref dictionary();
    void append(Ref array, Ref item);
    // `key` as the dictionary holds it (a text that may be ill-formed: it is
    // written well-formed). set() gives an existing equal key the new value
    // in its place, as libplist does; add() is for a key known to be new.
    void set(Ref dictionary, std::string_view key, Ref value);
    void add(Ref dictionary, std::string_view key, Ref value);
    // The entries and key-table slots set() has looked at to find its keys,
    // so far: a few a call whatever the size of the dictionary, so that a
    // dictionary built key by key costs time in its size, not its square.
    std::uint64_t keyProbes() const { return keyProbes_; }
    // The slots of the leaf table looked at to file leaves (every text, key
    // and number) so far: about one a leaf, whatever the texts, since the
    // table is filed by the process's keyed hash (KeyedHash), so that no
    // text from outside can choose its slot.
    std::uint64_t leafProbes() const { return leafProbes_; }

    // Leaves. text() takes a text in PlistNode::storedText form.
    Ref text(std::string_view stored);
    Ref integer(std::int64_t value);
    Ref unsignedInteger(std::uint64_t value);
    // A 64-bit pattern above INT64_MAX written as 8 bytes (libplist's plain
    // integer node of it).
    Ref integerBits(std::uint64_t bits);
    Ref real(double value);
    Ref boolean(bool value);
    Ref date(Date date);
    Ref data(const std::uint8_t* bytes, std::size_t length);
    Ref uid(std::uint64_t value);

    // The binary list with `top` as its top object; std::nullopt with
    // `problem` set when PlistNode::parse() would refuse it.
    std::optional<Data> toReadableBinary(Ref top, std::string* problem) const;
    std::optional<Data> toBinary(Ref top) const;

private:
    friend class PlistTreeWriter;
    struct Entry {
        Ref key;  // a text leaf; unused in an array
        Ref value;
        std::uint64_t next;
    };
    struct Container {
        std::uint64_t first;
        std::uint64_t last;
        std::uint64_t count;
        bool isDictionary;
        bool keyed = false;  // its entries are filed in keySlots_
    };
    static constexpr std::uint64_t kEnd = UINT64_MAX;
    // set() walks a dictionary of at most this many entries (an object's
    // few keys) and files a larger one's keys in the key table.
    static constexpr std::uint64_t kWalkedEntries = 8;
    Ref leaf(std::string_view bytes);
    void link(Ref container, Ref key, Ref value);
    // The entry of `key` in a keyed dictionary, kEnd when it has none.
    std::uint64_t findKey(std::uint64_t container, Ref key);
    void fileKey(std::uint64_t container, std::uint64_t at);
    Entry& entry(std::uint64_t at) { return entryBlocks_[at / kEntriesPerBlock][at % kEntriesPerBlock]; }
    const Entry& entry(std::uint64_t at) const { return entryBlocks_[at / kEntriesPerBlock][at % kEntriesPerBlock]; }

    std::vector<Container> containers_;
    // The entries in blocks of a fixed size, each below the heap's least
    // mapping threshold: a list of a million values takes blocks the heap
    // keeps and hands out again, where one growing array would be copied
    // at each doubling and mapped afresh (and faulted in page by page) on
    // every write past 32 MiB.
    static constexpr std::size_t kEntriesPerBlock = 4096;
    std::vector<std::unique_ptr<Entry[]>> entryBlocks_;
    std::uint64_t entryCount_ = 0;
    std::uint64_t largestUID_ = 0;
    std::uint64_t keyProbes_ = 0;
    std::uint64_t leafProbes_ = 0;
    // Leaf i is leafBytes_[leafStarts_[i], leafStarts_[i + 1]).
    std::string leafBytes_;
    std::vector<std::uint64_t> leafStarts_;
    // Open addressing over the leaves' bytes (their keyed hash): leaf
    // number + 1, 0 for free.
    std::vector<std::uint64_t> leafSlots_;
    // Open addressing over (dictionary, key) of the keyed dictionaries.
    struct KeySlot {
        std::uint64_t container;
        std::uint64_t entry;  // entry number + 1, 0 for free
    };
    std::vector<KeySlot> keySlots_;
    std::uint64_t keysFiled_ = 0;
};

}  // namespace clipora::platform
