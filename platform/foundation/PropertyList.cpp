/*
 * Converts between byte buffers and Value trees in either property-list format. Reading runs
 * detectFormat, then PlistNode::parse into a node tree that a PlistNode owns and frees, then
 * PlistNode::toValue. Writing runs PlistNode::fromValue, then the XML writer or the binary writer
 * that refuses lists parse() would not take back. Every failure along either path becomes an Error
 * in kErrorDomain, and file reads and writes go through FileManager.
 */
#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PlistNode.h"

namespace clipora::platform {

namespace {

Error makeError(std::int64_t code, const std::string& description, const std::string& reason) {
    Error error = Error::withDescription(std::string(PropertyList::kErrorDomain), code, description);
    // The failure reason is attached only when there is one, so an empty problem string leaves
    // userInfo untouched.
    if (!reason.empty()) error.setUserInfoValue(std::string(Error::kLocalizedFailureReasonKey), Value(reason));
    return error;
}

Error corrupt(const std::string& reason) {
    return makeError(PropertyList::kReadCorruptError,
                     "The data couldn't be read because it isn't in the correct format.", reason);
}

}  // namespace

std::optional<PropertyList::Format> PropertyList::detectFormat(const Data& bytes) {
    static constexpr char kMagic[] = "bplist00";
    // The binary signature is exactly eight bytes, so anything shorter can only be XML or nothing.
    if (bytes.size() >= 8 && std::equal(kMagic, kMagic + 8, bytes.begin())) return Format::Binary;
    std::size_t i = 0;
    // A UTF-8 byte-order mark is skipped before blanks are counted, so a leading mark followed by
    // spaces and '<' still counts as XML.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    if (i < bytes.size() && bytes[i] == '<') return Format::XML;
    return std::nullopt;
}

std::optional<Value> PropertyList::fromData(const Data& bytes, std::optional<Error>* error, Format* format) {
    auto detected = detectFormat(bytes);
    if (!detected) {
        if (error) *error = corrupt("not a property list");
        return std::nullopt;
    }
    // libplist's XML reader wants the document to start at '<'.
    std::size_t start = 0;
    // This skips the mark and blanks that detectFormat allowed. Because detectFormat already found
    // a '<', the loop always stops on it.
    if (*detected == Format::XML)
        while (start < bytes.size() && bytes[start] != '<') ++start;
    PlistNode root = PlistNode::parse(bytes.data() + start, bytes.size() - start);
    if (!root) {
        if (error)
            *error =
                corrupt(*detected == Format::XML ? "malformed XML property list" : "malformed binary property list");
        return std::nullopt;
    }
    std::string problem;
    auto value = PlistNode::toValue(root.get(), &problem);
    if (!value) {
        if (error) *error = corrupt(problem);
        return std::nullopt;
    }
    // The format is reported only on success, so a failed read leaves the caller's variable
    // unchanged.
    if (format) *format = *detected;
    return value;
}

std::optional<Value> PropertyList::fromFile(const std::filesystem::path& path, std::optional<Error>* error,
                                            Format* format) {
    auto bytes = FileManager::contentsOfFile(path, error);
    if (!bytes) return std::nullopt;
    return fromData(*bytes, error, format);
}

std::optional<Data> PropertyList::toData(const Value& value, Format format, std::optional<Error>* error) {
    std::string problem;
    // Handing the node to root frees the tree on every return path below.
    PlistNode root(PlistNode::fromValue(value, format == Format::XML, &problem));
    if (!root) {
        if (error)
            *error = makeError(kWriteInvalidError,
                               "The data couldn't be written because it isn't in the correct format.", problem);
        return std::nullopt;
    }
    auto bytes = format == Format::XML ? PlistNode::toXML(root.get()) : PlistNode::toReadableBinary(root.get(), &problem);
    if (!bytes && error)
        *error = makeError(kWriteInvalidError, "The property list could not be serialized.",
                           format == Format::XML ? "" : problem);
    return bytes;
}

bool PropertyList::writeToFile(const Value& value, const std::filesystem::path& path, Format format,
                               std::optional<Error>* error) {
    auto bytes = toData(value, format, error);
    if (!bytes) return false;
    return FileManager::writeData(path, *bytes, true, error);
}

bool PropertyList::isValid(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Object: return false;
    case Value::Kind::Array:
        for (const Value& item : *value.array())
            if (!isValid(item)) return false;
        return true;
    case Value::Kind::Dictionary:
        // A dictionary whose keys collapse to one stored form is refused before its values are
        // checked, matching what fromValue refuses.
        if (!PlistNode::storedKeysAreDistinct(*value.dictionary())) return false;
        for (const auto& entry : *value.dictionary())
            if (!isValid(entry.second)) return false;
        return true;
    default: return true;
    }
}

}  // namespace clipora::platform
