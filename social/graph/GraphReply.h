#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Document.h"
#include "platform/foundation/Value.h"

namespace clipora {

// Kind-checked readings of the network's parsed replies for the graph
// operations' converters: a reply is never trusted to have the shape asked
// for.
class GraphReply {
public:
    GraphReply() = delete;

    // A text field: a string as it is, a number in its text form (integers
    // in decimal digits); anything else, or a missing field, is absent.
    static std::optional<std::string> text(const platform::Value* field);
    static std::optional<std::string> text(const platform::Value& row, std::string_view key);
    // The same read from a reply's document, copied out of it.
    static std::optional<std::string> text(const platform::DocumentValue* field);
    static std::optional<std::string> text(const platform::DocumentValue& row, std::string_view key);

    // The same field read where it lies: a string's own bytes, or a
    // number's text form made and kept here. Reading the ids of a long list
    // for a join copies none of them, while the field outlives this.
    class InPlace {
    public:
        InPlace() = default;
        explicit InPlace(const platform::Value* field);
        std::optional<std::string_view> view() const {
            if (string_) return std::string_view(*string_);
            if (made_) return std::string_view(*made_);
            return std::nullopt;
        }

    private:
        const std::string* string_ = nullptr;
        std::optional<std::string> made_;
    };
    static InPlace inPlace(const platform::Value& row, std::string_view key) { return InPlace(row.find(key)); }
};

}  // namespace clipora
