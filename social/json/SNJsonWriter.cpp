#include "social/json/SNJsonWriter.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "platform/foundation/Object.h"
#include "platform/foundation/Text.h"
#include "social/json/SNJsonProxy.h"

namespace clipora {

using platform::DocumentEntry;
using platform::DocumentValue;
using platform::Value;

namespace {

// Characters that a string cannot hold unescaped: controls, quote, backslash.
constexpr std::array<bool, 256> kNeedsEscape = [] {
    std::array<bool, 256> table{};
    for (int ch = 0; ch < 32; ++ch) table[static_cast<std::size_t>(ch)] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

}  // namespace

std::string SNJsonWriter::className(const platform::Object& object) {
    const char* mangled = typeid(object).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

namespace {

// The name a value's kind goes by in "not supported" errors.
template <class V>
std::string unsupportedName(const V& value) {
    switch (value.kind()) {
    case Value::Kind::Data: return "Data";
    case Value::Kind::Date: return "Date";
    case Value::Kind::Object:
        if constexpr (std::is_same_v<V, Value>) return SNJsonWriter::className(*value.object());
        return "value";
    case Value::Kind::Real: {
        const double real = *value.real();
        return std::isnan(real) ? "nan" : real > 0 ? "inf" : "-inf";
    }
    default: return "value";
    }
}

// Room for the longest integer or shortest-form double, plus ".0".
constexpr std::size_t kNumberRoom = 40;

// Reading ahead. A large document does not fit in the caches, and some of
// its pieces (the rows of an array, their dictionaries' blocks) are found
// through pointers: walked one after the other, every piece is a wait for
// memory. Asking for the pieces of the next few rows while this one is
// written lets those waits overlap. Within a dictionary the entries are one
// block read in address order, which the processor reads ahead by itself.
constexpr std::size_t kElementsAhead = 4;

// The memory a value's text will be read from (a string's bytes, a
// collection's first block); reads only what the caller already has.
inline void prefetchValue(const Value& value) {
    if (const std::string* text = value.string()) {
        __builtin_prefetch(text->data());
    } else if (const Value::Dictionary* dictionary = value.dictionary()) {
        __builtin_prefetch(dictionary);
    } else if (const Value::Array* array = value.array()) {
        __builtin_prefetch(array);
    }
}

// One step deeper for a collection whose first block prefetchValue asked
// for a step before: its first entry or elements.
inline void prefetchInside(const Value& value) {
    if (const Value::Dictionary* dictionary = value.dictionary()) {
        if (!dictionary->empty()) __builtin_prefetch(&*dictionary->begin());
    } else if (const Value::Array* array = value.array()) {
        if (!array->empty()) __builtin_prefetch(array->data());
    }
}

// A document's row lies in one stretch of its blocks, but is not written
// in address order: a dictionary's entries are placed when it closes, after
// every value nested in it, so the walk starts at the end of the stretch
// and then goes back to the values before it, where the processor's own
// read-ahead does not follow. Asking for the row's entries and the few
// lines before them two rows ahead lets those reads overlap.
constexpr std::size_t kRowsAhead = 2;
constexpr int kLinesBefore = 8;
constexpr int kLinesFrom = 4;
inline void prefetchRow(const DocumentValue& row) {
    const auto entries = row.entries();
    if (entries.empty()) return;
    // Addresses, not pointers: the lines before may lie outside any object
    // (asking for memory never faults).
    const auto at = reinterpret_cast<std::uintptr_t>(entries.data());
    for (int line = -kLinesBefore; line < kLinesFrom; ++line)
        __builtin_prefetch(reinterpret_cast<const void*>(at + static_cast<std::uintptr_t>(line * 64)));
}

// How the walk reads each kind of tree.
const Value::Array& elementsOf(const Value& value) { return *value.array(); }
std::span<const DocumentValue> elementsOf(const DocumentValue& value) { return value.items(); }
const Value::Dictionary& entriesOf(const Value& value) { return *value.dictionary(); }
std::span<const DocumentEntry> entriesOf(const DocumentValue& value) { return value.entries(); }
std::string_view keyOf(const Value::Dictionary::value_type& entry) { return entry.first; }
std::string_view keyOf(const DocumentEntry& entry) { return entry.key(); }
const Value& itemOf(const Value::Dictionary::value_type& entry) { return entry.second; }
const DocumentValue& itemOf(const DocumentEntry& entry) { return entry.value(); }
std::string_view textOf(const Value& value) { return *value.string(); }
std::string_view textOf(const DocumentValue& value) { return *value.string(); }

}  // namespace

template <class V>
std::optional<std::string> SNJsonWriter::write(const V& value) {
    clearErrorTrace();
    depth_ = 0;
    proxyDepth_ = 0;
    // A little above the last size, so that a document of the same shape
    // fits without growing.
    Output out(lastSize_ + lastSize_ / 8 + 256);
    if (!appendValueInto(value, out)) return std::nullopt;
    lastSize_ = out.size();
    return out.take();
}

std::optional<std::string> SNJsonWriter::stringWithFragment(const Value& value) { return write(value); }

std::optional<std::string> SNJsonWriter::stringWithFragment(const DocumentValue& value) { return write(value); }

std::optional<std::string> SNJsonWriter::stringWithObject(const Value& value) {
    const Value* current = &value;
    Value proxied;
    // Follow proxies that stand for other proxies, but not round in a circle.
    for (unsigned hops = 0; hops < kHardMaxDepth; ++hops) {
        if (current->isDictionary() || current->isArray()) {
            auto text = write(*current);
            if (text || hops == 0) return text;
            break;  // a proxy that cannot be written
        }
        const auto proxy = current->objectAs<SNJsonProxy>();
        if (!proxy) break;
        proxied = Value(proxy->proxyForJson());
        current = &proxied;
    }
    clearErrorTrace();
    addErrorWithCodeDescription(kErrorNotContainer, "Not valid type for JSON");
    return std::nullopt;
}

std::optional<std::string> SNJsonWriter::stringWithObject(const DocumentValue& value) {
    if (value.isDictionary() || value.isArray()) return write(value);
    clearErrorTrace();
    addErrorWithCodeDescription(kErrorNotContainer, "Not valid type for JSON");
    return std::nullopt;
}

bool SNJsonWriter::enterContainer() {
    if (depth_ + 1 > effectiveMaxDepth()) {
        addErrorWithCodeDescription(kErrorDepth, "Nested too deep");
        return false;
    }
    ++depth_;
    return true;
}

template <class V>
bool SNJsonWriter::appendValueInto(const V& value, Output& out) {
    switch (value.kind()) {
    case Value::Kind::Dictionary: return appendDictionaryInto(entriesOf(value), out);
    case Value::Kind::Array: return appendArrayInto(elementsOf(value), out);
    case Value::Kind::String: appendStringInto(textOf(value), out); return true;
    case Value::Kind::Bool:
        if (*value.boolean()) {
            out.put("true", 4);
        } else {
            out.put("false", 5);
        }
        return true;
    case Value::Kind::Null: out.put("null", 4); return true;
    case Value::Kind::Integer: {
        char* at = out.reserve(kNumberRoom);
        const auto result = value.isUnsignedInteger() ? std::to_chars(at, at + kNumberRoom, *value.unsignedInteger())
                                                      : std::to_chars(at, at + kNumberRoom, *value.integer());
        out.advanceTo(result.ptr);
        return true;
    }
    case Value::Kind::Real: {
        const double real = *value.real();
        if (!std::isfinite(real)) break;  // no JSON text for NaN or infinities
        char* at = out.reserve(kNumberRoom);
        char* end = std::to_chars(at, at + kNumberRoom, real).ptr;
        // Keep a fraction or an exponent so that the text reads back as a real.
        if (std::find_if(at, end, [](char ch) { return ch == '.' || ch == 'e'; }) == end) {
            *end++ = '.';
            *end++ = '0';
        }
        out.advanceTo(end);
        return true;
    }
    case Value::Kind::Object:
        if constexpr (std::is_same_v<V, Value>) {  // a document holds none
            const auto proxy = value.template objectAs<SNJsonProxy>();
            if (!proxy) break;
            // A proxy may stand for itself; the hard depth cap ends that.
            if (proxyDepth_ + 1 > kHardMaxDepth) {
                addErrorWithCodeDescription(kErrorDepth, "Nested too deep");
                return false;
            }
            ++proxyDepth_;
            const bool written = appendValueInto(proxy->proxyForJson(), out);
            --proxyDepth_;
            return written;
        }
        break;
    case Value::Kind::Data:
    case Value::Kind::Date: break;
    }
    addErrorWithCodeDescription(
        kErrorUnsupported, platform::Text::format("JSON serialisation not supported for %@", unsupportedName(value)));
    return false;
}

template <class Elements>
bool SNJsonWriter::appendArrayInto(const Elements& array, Output& out) {
    if (!enterContainer()) return false;
    out.put('[');
    const std::size_t count = array.size();
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<Elements, Value::Array>) {
            if (i + kElementsAhead < count) prefetchValue(array[i + kElementsAhead]);
            if (i + 2 < count) prefetchInside(array[i + 2]);
        } else {
            if (i + kRowsAhead < count) prefetchRow(array[i + kRowsAhead]);
        }
        if (i > 0) out.put(',');
        if (humanReadable_) indent(out);
        if (!appendValueInto(array[i], out)) return false;
    }
    --depth_;
    if (humanReadable_ && !array.empty()) indent(out);
    out.put(']');
    return true;
}

template <class Entries>
bool SNJsonWriter::appendDictionaryInto(const Entries& dictionary, Output& out) {
    if (!enterContainer()) return false;
    out.put('{');
    // Keys are always texts, and the dictionary keeps them in ascending
    // byte order, so sortKeys needs no work of its own.
    bool first = true;
    for (const auto& entry : dictionary) {
        const std::string_view key = keyOf(entry);
        if (!first) out.put(',');
        first = false;
        if (humanReadable_) indent(out);
        appendStringInto(key, out);
        if (humanReadable_) {
            out.put(" : ", 3);
        } else {
            out.put(':');
        }
        if (!appendValueInto(itemOf(entry), out)) {
            addErrorWithCodeDescription(kErrorUnsupported,
                                        platform::Text::format("Unsupported value for key %@ in object", key));
            return false;
        }
    }
    --depth_;
    if (humanReadable_ && !dictionary.empty()) indent(out);
    out.put('}');
    return true;
}

void SNJsonWriter::appendStringInto(std::string_view text, Output& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    // Room for the text and its quotes; an escape asks for more as it comes.
    char* o = out.reserve(text.size() + 2);
    *o++ = '"';
    for (;;) {
        // Runs without characters to escape are copied whole.
        const char* run = p;
        while (p < end && !kNeedsEscape[static_cast<unsigned char>(*p)]) ++p;
        std::memcpy(o, run, static_cast<std::size_t>(p - run));
        o += p - run;
        if (p == end) break;
        const auto ch = static_cast<unsigned char>(*p++);
        // Six bytes for the escape, and the rest of the text with its closing quote.
        out.advanceTo(o);
        o = out.reserve(6 + static_cast<std::size_t>(end - p) + 1);
        *o++ = '\\';
        switch (ch) {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '\b': *o++ = 'b'; break;
        case '\t': *o++ = 't'; break;
        case '\n': *o++ = 'n'; break;
        case '\f': *o++ = 'f'; break;
        case '\r': *o++ = 'r'; break;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[] = {'u', '0', '0', kHex[ch >> 4], kHex[ch & 0xF]};
            std::memcpy(o, escape, sizeof escape);
            o += sizeof escape;
        }
        }
    }
    *o++ = '"';
    out.advanceTo(o);
}

void SNJsonWriter::indent(Output& out) const {
    const std::size_t width = static_cast<std::size_t>(depth_) * 2;
    char* o = out.reserve(width + 1);
    *o++ = '\n';
    std::memset(o, ' ', width);
    out.advanceTo(o + width);
}

}  // namespace clipora
