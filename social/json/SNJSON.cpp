/*
 * A JSON codec that forwards each parse to its parser and each write to its writer. After a failed
 * call it copies the failing component's error trace into its own. setMaxDepth keeps one depth
 * limit on the base, the parser and the writer together.
 */
#include "social/json/SNJSON.h"

namespace clipora {

using platform::Error;
using platform::Value;

// The default depth goes to all three at once, so the parser and writer start with the same limit.
SNJSON::SNJSON() { setMaxDepth(kDefaultMaxDepth); }

// Reads the parser's limit, which setMaxDepth keeps equal to the writer's.
unsigned SNJSON::maxDepth() const { return jsonParser_.maxDepth(); }

void SNJSON::setMaxDepth(unsigned maxDepth) {
    SNJsonBase::setMaxDepth(maxDepth);
    jsonParser_.setMaxDepth(maxDepth);
    jsonWriter_.setMaxDepth(maxDepth);
}

void SNJSON::keepTrace(const SNJsonBase& from, std::optional<Error>* error) {
    setErrorTrace(from.errorTrace());
    // Only the last entry is returned. An empty trace leaves *error untouched.
    if (error && !errorTrace().empty()) *error = errorTrace().back();
}

std::optional<Value> SNJSON::objectWithString(std::optional<std::string_view> text) {
    auto value = jsonParser_.objectWithString(text);
    // The trace is copied only on failure, so a success keeps the previous trace.
    if (!value) keepTrace(jsonParser_, nullptr);
    return value;
}

std::optional<platform::Document> SNJSON::objectDocumentWithString(std::optional<std::string_view> text) {
    auto document = jsonParser_.objectDocumentWithString(text);
    if (!document) keepTrace(jsonParser_, nullptr);
    return document;
}

std::optional<Value> SNJSON::objectWithStringAllowScalarError(std::optional<std::string_view> text, bool allowScalar,
                                                              std::optional<Error>* error) {
    // With allowScalar, a top-level scalar such as "42" parses; without it, only an object or an
    // array does.
    auto value = allowScalar ? jsonParser_.fragmentWithString(text) : jsonParser_.objectWithString(text);
    if (!value) keepTrace(jsonParser_, error);
    return value;
}

std::optional<Value> SNJSON::fragmentWithStringError(std::optional<std::string_view> text,
                                                     std::optional<Error>* error) {
    return objectWithStringAllowScalarError(text, true, error);
}

std::optional<Value> SNJSON::objectWithStringError(std::optional<std::string_view> text, std::optional<Error>* error) {
    return objectWithStringAllowScalarError(text, false, error);
}

std::optional<std::string> SNJSON::stringWithObject(const Value& value) {
    auto text = jsonWriter_.stringWithObject(value);
    if (!text) keepTrace(jsonWriter_, nullptr);
    return text;
}

std::optional<std::string> SNJSON::stringWithObjectAllowScalarError(const Value& value, bool allowScalar,
                                                                    std::optional<Error>* error) {
    // The same choice applies when writing: a bare scalar is written only through the fragment
    // form.
    auto text = allowScalar ? jsonWriter_.stringWithFragment(value) : jsonWriter_.stringWithObject(value);
    if (!text) keepTrace(jsonWriter_, error);
    return text;
}

std::optional<std::string> SNJSON::stringWithFragmentError(const Value& value, std::optional<Error>* error) {
    return stringWithObjectAllowScalarError(value, true, error);
}

std::optional<std::string> SNJSON::stringWithObjectError(const Value& value, std::optional<Error>* error) {
    return stringWithObjectAllowScalarError(value, false, error);
}

}  // namespace clipora
