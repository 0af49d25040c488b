/*
 * Converts a Value tree into a Document by walking it depth first: each child node is built before
 * the array or dictionary that holds it, and the builder is finished with the root node.
 */
#include "tests/support/ReplyDocument.h"

#include <string_view>
#include <utility>
#include <vector>

namespace clipora::test {

namespace {

using platform::DocumentBuilder;
using platform::Value;

DocumentBuilder::Node nodeOf(DocumentBuilder& builder, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Bool: return DocumentBuilder::boolean(*value.boolean());
    case Value::Kind::Integer:
        return value.isUnsignedInteger() ? DocumentBuilder::unsignedInteger(*value.unsignedInteger())
                                         : DocumentBuilder::integer(*value.integer());
    case Value::Kind::Real: return DocumentBuilder::real(*value.real());
    case Value::Kind::String: return builder.string(*value.string());
    // Children are built and collected first, since the builder takes an array's items all at
    // once, as a pointer and a count.
    case Value::Kind::Array: {
        std::vector<DocumentBuilder::Node> items;
        for (const Value& item : *value.array()) items.push_back(nodeOf(builder, item));
        return builder.array(items.data(), items.size());
    }
    case Value::Kind::Dictionary: {
        // A dictionary is walked in ascending key order, as the builder
        // takes its entries.
        std::vector<std::pair<std::string_view, DocumentBuilder::Node>> entries;
        for (const auto& [key, item] : *value.dictionary()) entries.emplace_back(key, nodeOf(builder, item));
        return builder.dictionary(
            entries.size(), [&entries](std::size_t i) -> const auto& { return entries[i]; });
    }
    default: return DocumentBuilder::null();
    }
}

}  // namespace

platform::Document documentOf(const Value& value) {
    DocumentBuilder builder;
    // Strings, arrays and dictionaries are made through the builder between start and finish;
    // flags, numbers and null come from static calls.
    builder.start(0);
    const DocumentBuilder::Node root = nodeOf(builder, value);
    return builder.finish(root);
}

}  // namespace clipora::test
