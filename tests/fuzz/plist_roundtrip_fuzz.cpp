// Fuzz target for what the stores write and the next launch reads: values
// built from the input are written as a binary and as an XML property list
// (PropertyList) and as a keyed archive (KeyedArchiver), then read back
// (PropertyList::fromData, KeyedUnarchiver). A writer may refuse a value
// with its error (3851 for property lists, 4866 for archives); a list or
// archive it wrote must read back, and read back equal: any refusal of
// written bytes, and any difference beyond the documented normal forms
// (sameLeaf below), is a finding.
//
// The input is a program for a small stack machine. Each instruction is a
// byte; n is an unsigned LEB128 number; any other byte is skipped.
//   's' n <n bytes>  push a text of those bytes (any bytes: invalid UTF-8,
//                    surrogates, U+0000)
//   'x' n <n bytes>  push data
//   'i' <8 bytes>    push a signed 64-bit integer (little-endian)
//   'u' <8 bytes>    push an unsigned 64-bit integer
//   'r' <8 bytes>    push a real (the IEEE 754 bits, little-endian)
//   'd' <8 bytes>    push a date (seconds since 2001 as a real, likewise)
//   't' 'f' 'n'      push true, false, null
//   'a' n            pop n values (pushed first, first), push their array
//   'k' n            pop n key and value pairs (key pushed first; keys are
//                    texts), push their dictionary
//   'g' n            push a copy of the value n below the top (0: the top)
//   '*' n            replace the top by n copies of it
//   '+' n            repeat the text or data on top to n bytes
// The value written is the only one left on the stack, or the array of all
// of them. tests/fuzz/plist_roundtrip_seeds.py writes the seeds; among them
// the stores that were refused at the next launch: 1,600 equal texts of
// 8 KiB under one key, 700 records sharing one 64 KiB text for two keys;
// and a list of 65,000 equal dates, a distinct reference each in an archive.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/PlistNode.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

namespace {

using clipora::platform::Data;
using clipora::platform::Date;
using clipora::platform::Error;
using clipora::platform::KeyedArchiver;
using clipora::platform::KeyedUnarchiver;
using clipora::platform::PlistNode;
using clipora::platform::PropertyList;
using clipora::platform::Value;

enum class Form { Binary, XML, Archive };

const char* nameOf(Form form) {
    switch (form) {
    case Form::Binary: return "binary list";
    case Form::XML: return "XML list";
    case Form::Archive: return "keyed archive";
    }
    return "?";
}

[[noreturn]] void finding(Form form, const std::string& what) {
    std::fprintf(stderr, "plist_roundtrip_fuzz: %s: %s\n", nameOf(form), what.c_str());
    std::abort();
}

// --- What reads back equal ------------------------------------------------

bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Whether a text, a number, a date or data read back from `form` is what was
// written. This is the one place that knows the layer's normal forms:
// - XML lists keep dates in whole seconds: a finite date reads back as a
//   whole second less than one second from it;
// - texts read back byte for byte (were the layer to write invalid UTF-8
//   as U+FFFD, say, the written text would be turned so here first);
// - integers compare by value, signed or unsigned; reals and dates by their
//   bits (so -0.0 is not 0), any NaN equal to any NaN.
bool sameLeaf(const Value& written, const Value& read, Form form) {
    if (written.kind() != read.kind()) return false;
    switch (written.kind()) {
    case Value::Kind::Date: {
        const double was = written.date()->timeIntervalSinceReferenceDate();
        const double is = read.date()->timeIntervalSinceReferenceDate();
        if (form == Form::XML && std::isfinite(was))
            return std::isfinite(is) && is == std::floor(is) && std::fabs(is - was) < 1;
        return sameBits(was, is);
    }
    case Value::Kind::Real: return sameBits(*written.real(), *read.real());
    // Texts and keys are stored in one normal form (bytes that are not
    // UTF-8, and U+0000, as U+FFFD).
    case Value::Kind::String: return PlistNode::storedText(*written.string()) == *read.string();
    default: return written == read;  // null, bool, integer, data
    }
}

// Keys are texts, with the texts' normal form.
bool sameKey(const std::string& written, const std::string& read, Form form) {
    return sameLeaf(Value(written), Value(read), form);
}

std::string describe(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::String: return "a text of " + std::to_string(value.string()->size()) + " bytes";
    case Value::Kind::Data: return "data of " + std::to_string(value.data()->size()) + " bytes";
    case Value::Kind::Array: return "an array of " + std::to_string(value.count());
    case Value::Kind::Dictionary: return "a dictionary of " + std::to_string(value.count());
    default: {
        std::string text = value.description();
        if (text.size() > 80) text.resize(80);
        return text;
    }
    }
}

std::string differs(const std::string& where, const Value& was, const Value& is) {
    return (where.empty() ? std::string("/") : where) + ": " + describe(was) + " reads back as " + describe(is);
}

// The first place where `read` is not what `written` reads back as, or
// nothing. Arrays and dictionaries are walked without recursion.
std::optional<std::string> difference(const Value& written, const Value& read, Form form) {
    std::vector<std::tuple<const Value*, const Value*, std::string>> pending{{&written, &read, ""}};
    while (!pending.empty()) {
        auto [was, is, where] = pending.back();
        pending.pop_back();
        if (was->kind() != is->kind()) return differs(where, *was, *is);
        if (const auto* items = was->array()) {
            if (items->size() != is->count()) return differs(where, *was, *is);
            for (std::size_t i = 0; i < items->size(); ++i)
                pending.emplace_back(&(*items)[i], is->at(i), where + "/" + std::to_string(i));
        } else if (const auto* entries = was->dictionary()) {
            if (entries->size() != is->count()) return differs(where, *was, *is);
            // The keys read back sorted in their normal form, which may sort
            // otherwise than the keys written.
            std::vector<std::pair<std::string, const std::pair<const std::string, Value>*>> expected;
            expected.reserve(entries->size());
            for (const auto& entry : *entries) expected.emplace_back(PlistNode::storedText(entry.first), &entry);
            std::sort(expected.begin(), expected.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            auto other = is->dictionary()->begin();
            for (const auto& [normal, entry] : expected) {
                if (!sameKey(entry->first, other->first, form))
                    return differs(where, Value(entry->first), Value(other->first)) + " (a key)";
                pending.emplace_back(&entry->second, &other->second, where + "/" + entry->first.substr(0, 32));
                ++other;
            }
        } else if (!sameLeaf(*was, *is, form)) {
            return differs(where, *was, *is);
        }
    }
    return std::nullopt;
}

// --- Building the value from the input ------------------------------------

// Bounds on what an input may build, so that every input runs in a few
// seconds: the values and bytes of the value once expanded (1,400 copies of
// a 64 KiB text are 90 MiB), and the bytes the input brings in new ('s', 'x',
// '+'), which a writer may have to write out one by one (no more than a few
// MiB in one block, far under the 64 MiB cap of FuzzMemory).
// The values are bounded by what libplist is handed: an array's items grow
// in small steps, each a realloc, which under AddressSanitizer always moves
// the block, so a libplist array costs there the square of its length (a
// keyed archive holds two arrays as long as the list: 700,000 equal dates
// ran for minutes). 65,536 values keep every form of every input to
// seconds under the sanitizers.
constexpr std::uint64_t kMaxValues = std::uint64_t{1} << 16;
constexpr std::uint64_t kMaxBytes = std::uint64_t{96} << 20;
constexpr std::uint64_t kMaxNewBytes = std::uint64_t{1} << 20;
// Above a property list's 512 levels and an archive's 256, below what the
// values' own recursive copies can take.
constexpr std::uint64_t kMaxDepth = 600;
// An XML list is one text: its escapes make it several times the bytes.
constexpr std::uint64_t kMaxXMLBytes = std::uint64_t{4} << 20;

struct Item {
    Value value;
    std::uint64_t values = 1;
    std::uint64_t bytes = 0;
    std::uint64_t depth = 0;
};

class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}

    // The value built, or nothing for an input outside the bounds.
    std::optional<Item> run() {
        while (at_ < end_) {
            if (!step(*at_++)) return std::nullopt;
        }
        if (stack_.empty()) return std::nullopt;
        if (stack_.size() == 1) return std::move(stack_.back());
        return collect(Value::Kind::Array, stack_.size());
    }

private:
    bool step(std::uint8_t op) {
        switch (op) {
        case 's':
        case 'x': {
            const auto n = number();
            if (!n || *n > static_cast<std::uint64_t>(end_ - at_) || !fresh(*n)) return false;
            const std::string_view bytes(reinterpret_cast<const char*>(at_), *n);
            at_ += *n;
            if (op == 's')
                push({Value(std::string(bytes)), 1, *n, 0});
            else
                push({Value(Data(bytes.begin(), bytes.end())), 1, *n, 0});
            return true;
        }
        case 'i':
        case 'u':
        case 'r':
        case 'd': {
            if (end_ - at_ < 8) return false;
            std::uint64_t bits = 0;
            for (int i = 7; i >= 0; --i) bits = bits << 8 | at_[i];
            at_ += 8;
            if (op == 'i') push({Value(static_cast<long long>(bits))});
            if (op == 'u') push({Value(static_cast<unsigned long long>(bits))});
            if (op == 'r') push({Value(std::bit_cast<double>(bits))});
            if (op == 'd') push({Value(Date(std::bit_cast<double>(bits)))});
            return true;
        }
        case 't': push({Value(true)}); return true;
        case 'f': push({Value(false)}); return true;
        case 'n': push({Value()}); return true;
        case 'a':
        case 'k': {
            const auto n = number();
            const std::uint64_t taken = op == 'k' && n ? 2 * *n : n.value_or(0);
            if (!n || *n > stack_.size() || taken > stack_.size()) return false;
            auto made = collect(op == 'a' ? Value::Kind::Array : Value::Kind::Dictionary, taken);
            if (!made) return false;
            push(std::move(*made));
            return true;
        }
        case 'g': {
            const auto n = number();
            if (!n || *n >= stack_.size()) return false;
            const Item& original = stack_[stack_.size() - 1 - *n];
            if (!fits(original, 1)) return false;
            return push(Item(original));
        }
        case '*': {
            const auto n = number();
            if (!n || stack_.empty() || *n == 0 || *n > kMaxValues) return false;
            Item top = std::move(stack_.back());
            stack_.pop_back();
            values_ -= top.values;
            bytes_ -= top.bytes;
            if (!fits(top, *n)) return false;
            for (std::uint64_t i = 1; i < *n; ++i) push(Item(top));
            return push(std::move(top));
        }
        case '+': {
            const auto n = number();
            if (!n || stack_.empty()) return false;
            Item& top = stack_.back();
            newBytes_ += *n;
            bytes_ = bytes_ - top.bytes + *n;
            if (newBytes_ > kMaxNewBytes || bytes_ > kMaxBytes) return false;
            if (auto* text = top.value.string(); text && !text->empty())
                repeat(*text, *n);
            else if (auto* data = top.value.data(); data && !data->empty())
                repeat(*data, *n);
            else
                return false;
            top.bytes = *n;
            return true;
        }
        default: return true;
        }
    }

    template <class Bytes>
    static void repeat(Bytes& bytes, std::uint64_t size) {
        const Bytes unit = bytes;
        bytes.reserve(size);
        while (bytes.size() < size) {
            const std::size_t next = std::min<std::size_t>(unit.size(), size - bytes.size());
            bytes.insert(bytes.end(), unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(next));
        }
        bytes.resize(size);
    }

    // Whether `copies` more of the item stay within the bounds.
    bool fits(const Item& item, std::uint64_t copies) const {
        return values_ + item.values * copies <= kMaxValues && bytes_ + item.bytes * copies <= kMaxBytes;
    }

    std::optional<std::uint64_t> number() {
        std::uint64_t n = 0;
        for (int shift = 0; shift < 64 && at_ < end_; shift += 7) {
            const std::uint8_t byte = *at_++;
            n |= std::uint64_t{byte & 0x7Fu} << shift;
            if (!(byte & 0x80)) return n;
        }
        return std::nullopt;
    }

    bool fresh(std::uint64_t bytes) {
        newBytes_ += bytes;
        return newBytes_ <= kMaxNewBytes && bytes_ + bytes <= kMaxBytes;
    }

    bool push(Item item) {
        values_ += item.values;
        bytes_ += item.bytes;
        if (values_ > kMaxValues || bytes_ > kMaxBytes || item.depth > kMaxDepth) return false;
        stack_.push_back(std::move(item));
        return true;
    }

    // The top `count` items made one array or dictionary (keys and values
    // alternating; every key a text). Their totals stay counted.
    std::optional<Item> collect(Value::Kind kind, std::uint64_t count) {
        Item made{kind == Value::Kind::Array ? Value(Value::Array{}) : Value(Value::Dictionary{})};
        const std::size_t first = stack_.size() - count;
        for (std::size_t i = first; i < stack_.size(); ++i) {
            Item& item = stack_[i];
            made.values += item.values;
            made.bytes += item.bytes;
            made.depth = std::max(made.depth, item.depth + 1);
            if (kind == Value::Kind::Array) {
                made.value.append(std::move(item.value));
            } else if ((i - first) % 2 == 1) {
                const std::string* key = stack_[i - 1].value.string();
                if (!key) return std::nullopt;
                made.value.set(*key, std::move(item.value));
            }
        }
        made.depth = std::max<std::uint64_t>(made.depth, 1);
        stack_.resize(first);
        // Already counted where they stood; the container is one more.
        values_ -= made.values - 1;
        bytes_ -= made.bytes;
        if (made.depth > kMaxDepth) return std::nullopt;
        return made;
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
    std::vector<Item> stack_;
    std::uint64_t values_ = 0;    // on the stack, expanded
    std::uint64_t bytes_ = 0;     // likewise
    std::uint64_t newBytes_ = 0;  // brought in by the input
};

// --- Writing and reading back ---------------------------------------------

void refusedWith(Form form, const std::optional<Error>& error, std::int64_t code) {
    if (!error) finding(form, "the writer answered nothing and no error");
    if (error->domain() != "NSCocoaErrorDomain" || error->code() != code)
        finding(form, "the writer refused with another error: " + error->domain() + " " +
                          std::to_string(error->code()));
}

void roundTrip(const Value& value, Form form) {
    std::optional<Error> error;
    if (form == Form::Archive) {
        const std::optional<Data> written = KeyedArchiver::archivedData(value, KeyedArchiver::kRootKey, &error);
        if (!written) return refusedWith(form, error, KeyedArchiver::kInvalidValueError);
        const std::optional<Value> read =
            KeyedUnarchiver::unarchivedObjectOfAnyClass(*written, KeyedArchiver::kRootKey, &error);
        if (!read)
            finding(form, "what was written does not read: " + (error ? error->description() : std::string("absent")));
        if (const auto where = difference(value, *read, form)) finding(form, *where);
        return;
    }
    const auto format = form == Form::XML ? PropertyList::Format::XML : PropertyList::Format::Binary;
    const std::optional<Data> written = PropertyList::toData(value, format, &error);
    if (!written) return refusedWith(form, error, PropertyList::kWriteInvalidError);
    PropertyList::Format found{};
    const std::optional<Value> read = PropertyList::fromData(*written, &error, &found);
    if (!read) finding(form, "what was written does not read: " + (error ? error->description() : std::string("?")));
    if (found != format) finding(form, "what was written reads as the other form");
    if (const auto where = difference(value, *read, form)) finding(form, *where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<Item> built = Program(data, size).run();
    if (!built) return 0;
    roundTrip(built->value, Form::Binary);
    if (built->bytes <= kMaxXMLBytes) roundTrip(built->value, Form::XML);
    roundTrip(built->value, Form::Archive);
    return 0;
}
