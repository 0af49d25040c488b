#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

namespace clipora::platform {

class Document;
class DocumentBuilder;
class DocumentEntry;

// A value of a Document, read in place with the reading side of Value's
// interface: kind(), the strict accessors, count(), at(), find() and
// contains(). string() answers a view of the document's own bytes, which
// reads as Value's pointer does (`if (auto s = v.string()) use(*s)`).
//
// The lifetime rule: a DocumentValue lives in its document's storage and
// cannot be copied or moved out of it. What a caller keeps beyond the
// document it takes with toValue(), an ordinary Value that owns its strings,
// arrays and dictionaries and stays valid on its own after the document is
// destroyed. Views and references into a document (string(), at(), find(),
// items(), entries()) are valid as long as the document is.
class DocumentValue {
public:
    using Kind = Value::Kind;

    // What a builder hands around while it makes a document: a value not
    // yet placed in it. Plain bytes, copied freely.
    class Node {
    private:
        friend class DocumentValue;
        friend class DocumentBuilder;
        // The payload: an integer, real, bool or pointer in the first eight
        // bytes and a size in the next four, or a short string's bytes.
        template <class T>
        T word() const {
            T value;
            std::memcpy(&value, raw_, sizeof value);
            return value;
        }
        template <class T>
        void setWord(T value) {
            std::memcpy(raw_, &value, sizeof value);
        }
        std::uint32_t size() const {
            std::uint32_t size;
            std::memcpy(&size, raw_ + 8, sizeof size);
            return size;
        }
        void setSize(std::uint32_t size) { std::memcpy(raw_ + 8, &size, sizeof size); }

        // Strings of up to kShortString bytes are kept in the value itself.
        static constexpr std::size_t kShortString = 14;
        alignas(8) unsigned char raw_[kShortString] = {};
        // Kind, kept in a byte so that a value takes sixteen bytes.
        std::uint8_t kind_ = static_cast<std::uint8_t>(Kind::Null);
        // An integer: non-zero when unsigned. A string: its length plus one
        // when it is kept in the value, 0 when it is in the blocks.
        std::uint8_t flags_ = 0;
    };

    DocumentValue(const DocumentValue&) = delete;
    DocumentValue& operator=(const DocumentValue&) = delete;

    Kind kind() const { return static_cast<Kind>(node_.kind_); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isUnsignedInteger() const { return isInteger() && node_.flags_ != 0; }
    bool isReal() const { return kind() == Kind::Real; }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // As Value's strict accessors: the content when of that kind, otherwise
    // std::nullopt.
    std::optional<bool> boolean() const;
    std::optional<std::int64_t> integer() const;
    std::optional<std::uint64_t> unsignedInteger() const;
    std::optional<double> real() const;
    std::optional<std::string_view> string() const;

    // Number of elements of an array or entries of a dictionary; 0 otherwise.
    std::size_t count() const;
    const DocumentValue* at(std::size_t index) const;
    // Bisection over the entries, kept in ascending byte order of their keys.
    const DocumentValue* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // An array's elements; empty for any other kind.
    std::span<const DocumentValue> items() const;
    // A dictionary's entries in ascending key order; empty for any other kind.
    std::span<const DocumentEntry> entries() const;

    // A Value equal to this one that owns all it holds.
    Value toValue() const;

private:
    friend class Document;
    friend class DocumentBuilder;
    friend class DocumentEntry;
    explicit DocumentValue(const Node& node) : node_(node) {}

    Node node_;
};
static_assert(sizeof(DocumentValue) == 16);

// An entry of a document's dictionary.
class DocumentEntry {
public:
    DocumentEntry(const DocumentEntry&) = delete;
    DocumentEntry& operator=(const DocumentEntry&) = delete;

    std::string_view key() const { return {key_, keySize_}; }
    const DocumentValue& value() const { return value_; }

private:
    friend class DocumentBuilder;
    DocumentEntry(std::string_view key, const DocumentValue::Node& value)
        : key_(key.data()), keySize_(static_cast<std::uint32_t>(key.size())), value_(value) {}

    const char* key_;
    std::uint32_t keySize_;
    DocumentValue value_;
};

// A document made whole by a parser, read in place: every string, array and
// dictionary in it is carved from a few large blocks the document owns and
// frees together, without a walk over its values. It is never changed once
// made; a caller that changes what it read takes a Value (see DocumentValue).
// Moving a document keeps every reference into it valid.
class Document {
public:
    // A document whose root is null.
    Document() = default;
    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    const DocumentValue& root() const { return *root_; }
    // Bytes of the blocks the document holds.
    std::size_t bytesHeld() const { return bytes_; }

private:
    friend class DocumentBuilder;
    struct Block {
        Block* next;
        std::size_t size;
    };

    void release() noexcept;

    static const DocumentValue kNull;

    Block* blocks_ = nullptr;
    std::size_t bytes_ = 0;
    // In the blocks (a short string at the root is read from the value).
    const DocumentValue* root_ = &kNull;
};

// Makes documents, one at a time, for a parser: values are made as nodes,
// gathered by the parser, and placed into the document when their array or
// dictionary closes. A builder kept from one document to the next reuses
// its own scratch.
class DocumentBuilder {
public:
    using Node = DocumentValue::Node;

    // Starts a document for a text of `textSize` bytes (a hint for the size
    // of its first block).
    void start(std::size_t textSize);
    // The document made, with `root` at its root; the builder is then empty.
    Document finish(const Node& root);
    // Drops the document under way.
    void abandon() noexcept;

    static Node null() { return Node{}; }
    static Node boolean(bool b);
    static Node integer(std::int64_t i);
    static Node unsignedInteger(std::uint64_t u);
    static Node real(double d);
    // Copies the text into the document.
    Node string(std::string_view text);
    // An array of `count` nodes.
    Node array(const Node* items, std::size_t count);
    // A dictionary of `count` entries in strictly ascending key order:
    // entryAt(i) answers the i-th as a std::pair of a key (a view, copied
    // into the document) and a Node.
    template <class EntryAt>
    Node dictionary(std::size_t count, EntryAt&& entryAt) {
        Node node;
        node.kind_ = static_cast<std::uint8_t>(Value::Kind::Dictionary);
        node.setSize(checkedSize(count));
        if (count == 0) return node;
        auto* entries = static_cast<DocumentEntry*>(allocate(count * sizeof(DocumentEntry), alignof(DocumentEntry)));
        for (std::size_t i = 0; i < count; ++i) {
            const auto& [key, value] = entryAt(i);
            ::new (static_cast<void*>(entries + i)) DocumentEntry(keyText(key), value);
        }
        node.setWord(static_cast<const DocumentEntry*>(entries));
        return node;
    }

private:
    static std::uint32_t checkedSize(std::size_t size);
    // A copy of the text in the document under way.
    const char* copy(std::string_view text);
    // `alignment` a power of two up to that of std::max_align_t.
    void* allocate(std::size_t bytes, std::size_t alignment);
    void* newBlock(std::size_t bytes);
    // The document's copy of a key: the one made for an earlier dictionary
    // when a short key is met again (a reply's rows repeat their keys), a
    // new one otherwise.
    std::string_view keyText(std::string_view key);

    Document document_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t nextBlock_ = 0;
    // Short keys already in the document under way, by a hash of their
    // bytes; a slot keeps the last key that landed there.
    static constexpr std::size_t kKeySlots = 256;
    std::string_view keys_[kKeySlots] = {};
};

}  // namespace clipora::platform
