#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Document.h"
#include "platform/foundation/Value.h"
#include "social/json/SNJsonBase.h"

namespace clipora {

// Recursive-descent JSON parser over UTF-8 bytes.
//
// Objects become dictionaries (a later duplicate key replaces the earlier
// value), arrays arrays, strings UTF-8 strings, true/false bools and null the
// null Value. A number without fraction or exponent becomes an exact integer
// (signed, or unsigned above INT64_MAX); beyond 64 bits, or with a fraction or
// exponent, a real. The whole input is read, embedded zero bytes included.
//
// Lenient where the network's replies need it: a comma between array elements
// or object pairs may be left out ("[1 2]" is two numbers). A failed call
// answers std::nullopt and leaves its errors in errorTrace().
class SNJsonParser : public SNJsonBase {
public:
    SNJsonParser() = default;

    // One JSON value of any kind, with only whitespace around it. std::nullopt
    // (no text at all) fails with error 12.
    std::optional<platform::Value> fragmentWithString(std::optional<std::string_view> text);
    // As fragmentWithString, but the value must be an object or an array.
    std::optional<platform::Value> objectWithString(std::optional<std::string_view> text);

    // The same parses into a document that owns what it holds, made in a
    // few blocks and freed together (platform/foundation/Document.h): the
    // same values, accepted and refused alike, with the same errors.
    std::optional<platform::Document> fragmentDocumentWithString(std::optional<std::string_view> text);
    std::optional<platform::Document> objectDocumentWithString(std::optional<std::string_view> text);

private:
    // Where a parse puts its values: platform values, or a document.
    struct ValueSink;
    struct DocumentSink;

    template <class Sink>
    bool parse(Sink& sink, std::optional<std::string_view> text, typename Sink::Node& out);
    template <class Sink>
    bool scanValue(Sink& sink, typename Sink::Node& out);
    bool scanLiteral(std::string_view rest, const char* error);
    template <class Sink>
    bool scanRestOfArray(Sink& sink, typename Sink::Node& out);
    template <class Sink>
    bool scanRestOfDictionary(Sink& sink, typename Sink::Node& out);
    // The text stays valid until the next string is scanned.
    bool scanRestOfString(std::string_view& out);
    // Decodes the rest of a string holding an escape or a multi-byte
    // character into scratch_, from `run` (the start of the plain run read
    // last) on; `length` counts the bytes decoded.
    bool scanRestOfEscapedString(const char* run, std::size_t& length);
    // Room for `more` bytes after the first `used` bytes of scratch_.
    char* scratchRoom(std::size_t used, std::size_t more);
    bool scanUnicodeChar(char32_t& out);
    bool scanHexQuad(char32_t& out);
    template <class Sink>
    bool scanNumber(Sink& sink, typename Sink::Node& out);
    bool scanIsAtEnd();

    void skipWhitespace();
    bool enterContainer();

    // The entries of the object being closed in ascending key order (the
    // positions of its entries on `entries`, from `base`), without
    // duplicates: the last of equal keys is kept. Answers that order.
    template <class Entries>
    const std::vector<std::uint32_t>& sortKeys(unsigned depth, const Entries& entries, std::size_t base);

    const char* c_ = nullptr;    // read position
    const char* end_ = nullptr;  // end of the input
    // A string with escapes, being decoded; its size is the room it has.
    std::string scratch_;
    std::vector<platform::Value> stack_;  // elements of the arrays being parsed
    // The entries of the objects being parsed, in the order of their keys in
    // the input; an object's dictionary is made from them in one go when it
    // closes.
    // A key is a piece of the input, or of escapedKeys_ when it held an
    // escape.
    std::vector<std::pair<std::string_view, platform::Value>> entries_;
    std::deque<std::string> escapedKeys_;  // never moved while a parse runs
    // The same two stacks, and the builder, of a parse into a document.
    std::vector<platform::DocumentBuilder::Node> nodes_;
    std::vector<std::pair<std::string_view, platform::DocumentBuilder::Node>> nodeEntries_;
    platform::DocumentBuilder builder_;
    // By depth, the key order of the last object closed there without
    // duplicate keys: the rows of a reply repeat their keys in one order, so
    // the next object at that depth is usually checked in count - 1
    // comparisons rather than sorted.
    std::vector<std::vector<std::uint32_t>> keyOrders_;
    std::vector<std::uint32_t> order_;  // scratch of sortKeys
};

}  // namespace clipora
