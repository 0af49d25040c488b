/*
 * Stores and checks the header fields of one HTTP message. Names are validated byte by byte
 * against a token table built at compile time, and every look-up walks fields_ in order, comparing
 * names with ASCII case folding. set() and add() validate first, then change the first matching
 * field in place or append a new one, so no two fields share a name under case folding. value()
 * and joined() fold repeated values with ", ", while values() returns them apart.
 */
#include "platform/cfnetwork/HTTPHeaders.h"

#include <algorithm>

namespace clipora::platform {

namespace {

constexpr bool isTokenCharSlow(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // OR-ing 0x20 lower-cases an ASCII letter, e.g. 'Q' (0x51) becomes 'q' (0x71); only 0x41-0x5A
    // and 0x61-0x7A land in 'a'..'z' this way, so no other byte passes this test.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
    }
}

// Every field of every request is checked: one look-up a byte.
struct TokenTable {
    bool token[256] = {};
    // Runs at compile time, as kTokenTable is constexpr.
    constexpr TokenTable() {
        for (int c = 0; c < 256; ++c) token[c] = isTokenCharSlow(static_cast<unsigned char>(c));
    }
};
constexpr TokenTable kTokenTable;

bool isTokenChar(unsigned char c) { return kTokenTable.token[c]; }

// Folds only ASCII A-Z; bytes above 0x7f stay as they are, so non-ASCII names match only byte for
// byte.
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c; }

}  // namespace

bool HTTPHeaders::isValidName(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool HTTPHeaders::isValidValue(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // Tab and bytes from 0x80 up pass, so UTF-8 text is accepted, and an empty value is valid.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

bool HTTPHeaders::equalNames(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

const HTTPHeaders::Field* HTTPHeaders::find(std::string_view name) const {
    for (const auto& f : fields_) {
        if (equalNames(f.name, name)) return &f;
    }
    return nullptr;
}

HTTPHeaders::Field* HTTPHeaders::find(std::string_view name) {
    // The object is non-const here, so the cast only removes the const added to reach the shared
    // search.
    return const_cast<Field*>(static_cast<const HTTPHeaders*>(this)->find(name));
}

// Does no validation: set() and add() check name and value before calling it.
void HTTPHeaders::append(std::string_view name, std::string_view value) {
    // A request carries a handful of fields: room for them at once rather
    // than growing one by one.
    if (fields_.size() == fields_.capacity()) fields_.reserve(std::max<std::size_t>(8, 2 * fields_.size()));
    Field& field = fields_.emplace_back();
    field.name.assign(name);
    field.values.emplace_back(value);
}

bool HTTPHeaders::set(std::string_view name, std::string_view value) {
    if (!isValidName(name) || !isValidValue(value)) return false;
    if (Field* f = find(name)) {
        // A single value is overwritten in place, reusing its buffer; several values collapse to
        // the one new value.
        if (f->values.size() == 1) {
            f->values.front().assign(value);
        } else {
            f->values.assign(1, std::string(value));
        }
    } else {
        append(name, value);
    }
    return true;
}

bool HTTPHeaders::add(std::string_view name, std::string_view value) {
    if (!isValidName(name) || !isValidValue(value)) return false;
    if (Field* f = find(name)) {
        // The spelling first given stays; only the value list grows.
        f->values.emplace_back(value);
    } else {
        append(name, value);
    }
    return true;
}

bool HTTPHeaders::remove(std::string_view name) {
    auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalNames(f.name, name); });
    if (it == fields_.end()) return false;
    fields_.erase(it);
    return true;
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    const Field* f = find(name);
    if (!f) return std::nullopt;
    if (f->values.size() == 1) return f->values.front();
    std::string out;
    for (std::size_t i = 0; i < f->values.size(); ++i) {
        // Values "a", "b" and "c" give "a, b, c".
        if (i) out += ", ";
        out += f->values[i];
    }
    return out;
}

std::vector<std::string> HTTPHeaders::values(std::string_view name) const {
    const Field* f = find(name);
    return f ? f->values : std::vector<std::string>{};
}

std::optional<std::string> HTTPHeaders::spelling(std::string_view name) const {
    const Field* f = find(name);
    if (!f) return std::nullopt;
    return f->name;
}

std::vector<std::pair<std::string, std::string>> HTTPHeaders::joined() const {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(fields_.size());
    for (const auto& f : fields_) {
        if (f.values.size() == 1) {
            out.emplace_back(f.name, f.values.front());
        } else {
            // value(f.name) finds this very field, because set() and add() never create a second
            // field whose name is equal under case folding.
            out.emplace_back(f.name, *value(f.name));
        }
    }
    return out;
}

bool operator==(const HTTPHeaders& a, const HTTPHeaders& b) {
    if (a.fields_.size() != b.fields_.size()) return false;
    // Order matters: the same fields in another order compare unequal; names compare
    // case-insensitively, values byte for byte and in order.
    for (std::size_t i = 0; i < a.fields_.size(); ++i) {
        if (!HTTPHeaders::equalNames(a.fields_[i].name, b.fields_[i].name) ||
            a.fields_[i].values != b.fields_[i].values)
            return false;
    }
    return true;
}

}  // namespace clipora::platform
