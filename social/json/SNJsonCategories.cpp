#include "social/json/SNJsonCategories.h"

#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "social/json/SNJsonParser.h"
#include "social/json/SNJsonWriter.h"

namespace clipora {

using platform::Value;

namespace {

// The trace as a list. Each error of the trace has the one before it as its
// cause, so the last one's description holds them all, each once (one
// description per entry would repeat every cause below it).
std::string traceText(const std::vector<platform::Error>& trace) {
    return trace.empty() ? "(\n)" : "(\n    " + trace.back().description() + "\n)";
}

template <class Result>
Result logged(Result result, const SNJsonBase& codec, const char* pattern) {
    if (!result) platform::Log::format(pattern, traceText(codec.errorTrace()));
    return result;
}

}  // namespace

std::optional<std::string> SNJsonCategories::JSONFragment(const Value& value) {
    SNJsonWriter writer;
    return logged(writer.stringWithFragment(value), writer, "-JSONFragment failed. Error trace is: %@");
}

std::optional<std::string> SNJsonCategories::JSONRepresentation(const Value& value) {
    SNJsonWriter writer;
    return logged(writer.stringWithObject(value), writer, "-JSONRepresentation failed. Error trace is: %@");
}

std::optional<Value> SNJsonCategories::JSONFragmentValue(std::string_view text) {
    SNJsonParser parser;
    return logged(parser.fragmentWithString(text), parser, "-JSONFragmentValue failed. Error trace is: %@");
}

std::optional<Value> SNJsonCategories::JSONValue(std::string_view text) {
    SNJsonParser parser;
    return logged(parser.objectWithString(text), parser, "-JSONValue failed. Error trace is: %@");
}

}  // namespace clipora
