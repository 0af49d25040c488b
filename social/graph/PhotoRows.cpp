/*
 * Reads fields of network reply rows without trusting their kinds. Each public reading exists for
 * both Value and DocumentValue and forwards to one template in the anonymous namespace, so both
 * kinds of row convert by the same rules. A field of an unexpected kind, or a number out of range,
 * yields nullptr, nullopt or false rather than an error.
 */
#include "social/graph/PhotoRows.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace clipora {

using platform::DocumentValue;
using platform::Value;

const Value::Array* PhotoRows::rowList(const Value& value) {
    // An empty array passes and yields an empty list, not nullptr; a single non-dictionary entry
    // anywhere rejects the whole list.
    const Value::Array* rows = value.array();
    if (!rows) return nullptr;
    for (const Value& row : *rows)
        if (!row.isDictionary()) return nullptr;
    return rows;
}

const Value::Array* PhotoRows::rowList(const Value* value) { return value ? rowList(*value) : nullptr; }

namespace {

template <class Field>
std::optional<std::int64_t> integerOf(const Field* field) {
    if (!field) return std::nullopt;
    // Absent for an unsigned integer beyond the 64-bit signed range.
    if (field->isInteger()) return field->integer();
    if (auto real = field->real()) {
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (!std::isfinite(*real) || *real >= 9223372036854775808.0 || *real < -9223372036854775808.0)
            return std::nullopt;
        // Cuts toward zero: 3.9 reads as 3 and -3.9 as -3; -2^63 itself passes the check above.
        return static_cast<std::int64_t>(std::trunc(*real));
    }
    if (auto text = field->string()) {
        std::string_view digits = *text;
        // std::from_chars accepts a leading minus but not a plus, so the plus is dropped here;
        // whitespace is not skipped, so " 12" reads as absent.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        std::int64_t number = 0;
        const char* end = digits.data() + digits.size();
        auto [stop, problem] = std::from_chars(digits.data(), end, number);
        // The whole text must be consumed: "12a" and "1.5" stop early, a text beyond the 64-bit
        // range reports an error, and an empty text, including a lone "+", is absent.
        if (digits.empty() || problem != std::errc() || stop != end) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

template <class Row>
std::optional<std::int32_t> integer32Of(const Row& row, std::string_view key) {
    std::optional<std::int64_t> number = integerOf(row.find(key));
    // An out-of-range value is absent rather than wrapped: 3000000000 passes the 64-bit reading
    // but reads as absent here.
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*number);
}

template <class Row>
std::optional<platform::Date> secondsOf(const Row& row, std::string_view key) {
    std::optional<std::int64_t> seconds = integerOf(row.find(key));
    if (!seconds) return std::nullopt;
    // Any whole-number form is accepted, so "1300000000" as text gives the same moment as that
    // integer.
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(*seconds));
}

template <class Row>
bool presentIn(const Row& row, std::string_view key) {
    const auto* field = row.find(key);
    // Only a missing field or a null counts as absent; false, 0 or an empty text count as present.
    return field && !field->isNull();
}

}  // namespace

std::optional<std::span<const DocumentValue>> PhotoRows::rowList(const DocumentValue& value) {
    if (!value.isArray()) return std::nullopt;
    const std::span<const DocumentValue> rows = value.items();
    for (const DocumentValue& row : rows)
        if (!row.isDictionary()) return std::nullopt;
    return rows;
}

std::optional<std::span<const DocumentValue>> PhotoRows::rowList(const DocumentValue* value) {
    if (!value) return std::nullopt;
    return rowList(*value);
}

std::optional<std::int64_t> PhotoRows::integer(const Value* field) { return integerOf(field); }

std::optional<std::int64_t> PhotoRows::integer(const DocumentValue* field) { return integerOf(field); }

std::optional<std::int64_t> PhotoRows::integer(const Value& row, std::string_view key) {
    return integer(row.find(key));
}

std::optional<std::int64_t> PhotoRows::integer(const DocumentValue& row, std::string_view key) {
    return integer(row.find(key));
}

std::optional<std::int32_t> PhotoRows::integer32(const Value& row, std::string_view key) {
    return integer32Of(row, key);
}

std::optional<std::int32_t> PhotoRows::integer32(const DocumentValue& row, std::string_view key) {
    return integer32Of(row, key);
}

std::optional<platform::Date> PhotoRows::secondsSince1970(const Value& row, std::string_view key) {
    return secondsOf(row, key);
}

std::optional<platform::Date> PhotoRows::secondsSince1970(const DocumentValue& row, std::string_view key) {
    return secondsOf(row, key);
}

bool PhotoRows::present(const Value& row, std::string_view key) { return presentIn(row, key); }

bool PhotoRows::present(const DocumentValue& row, std::string_view key) { return presentIn(row, key); }

}  // namespace clipora
