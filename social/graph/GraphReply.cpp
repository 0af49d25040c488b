/*
 * Reads optional text out of parsed reply fields of either kind, Value or DocumentValue, through
 * one template. A string is copied, an integer or real becomes its description text, and anything
 * else, or a missing field, gives none. InPlace points at a string field's own bytes and makes
 * text only for the other kinds.
 */
#include "social/graph/GraphReply.h"

namespace clipora {

namespace {

std::string numberText(const platform::Value& number) { return number.description(); }
// A number of a document is written as the same number in a Value is.
std::string numberText(const platform::DocumentValue& number) { return number.toValue().description(); }

template <class Field>
std::optional<std::string> textOf(const Field* field) {
    if (!field) return std::nullopt;
    if (auto s = field->string()) return std::string(*s);
    if (field->isInteger() || field->isReal()) return numberText(*field);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> GraphReply::text(const platform::Value* field) { return textOf(field); }

std::optional<std::string> GraphReply::text(const platform::DocumentValue* field) { return textOf(field); }

std::optional<std::string> GraphReply::text(const platform::DocumentValue& row, std::string_view key) {
    return textOf(row.find(key));
}

// A null field leaves both members empty, so view() gives none.
GraphReply::InPlace::InPlace(const platform::Value* field) {
    if (!field) return;
    string_ = field->string();
    if (!string_) made_ = GraphReply::text(field);
}

std::optional<std::string> GraphReply::text(const platform::Value& row, std::string_view key) {
    return text(row.find(key));
}

}  // namespace clipora
