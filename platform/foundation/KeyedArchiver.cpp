/*
 * Builds a keyed archive from a value graph in a PlistTree. Each value becomes an entry appended
 * to the "$objects" array and is referred to by its index as a UID. Keyed and unkeyed fields go
 * into the dictionary on top of contexts_: "$top" first, then each coded object's own entry while
 * its encodeWithCoder runs. shared_ maps every object already written to its index, so repeated
 * and cyclic references reuse one entry. The first failure is kept in error_ and turns later
 * encodes into no-ops. finish() then wraps "$top" and "$objects" in the root dictionary and
 * serialises it once, so all encoding must come before finishEncoding().
 */
#include "platform/foundation/KeyedArchiver.h"

#include "platform/foundation/Coding.h"
#include "platform/foundation/CodingRegistry.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedUnarchiver.h"

namespace clipora::platform {

// Archive layout (binary property list):
//   { "$archiver": "CliporaKeyedArchiver", "$version": 1,
//     "$top": { key: UID, ... }, "$objects": [ "$null", entry, ... ] }
// Entry 0 stands for "no object". An entry is a string, number, data or date
// node, or a dictionary with "$class": "Null" | "Array" ("$items": [UID]) |
// "Dictionary" ("$entries": {key: UID}) | a registered class name (its keys;
// object references as UIDs, scalars and points inline). Keys that start
// with '$' get one more '$'; unkeyed values use "$0", "$1", ...
namespace archive {
constexpr const char* kArchiverKey = "$archiver";
constexpr const char* kArchiverName = "CliporaKeyedArchiver";
constexpr const char* kVersionKey = "$version";
constexpr std::uint64_t kVersion = 1;
constexpr const char* kTopKey = "$top";
constexpr const char* kObjectsKey = "$objects";
constexpr const char* kClassKey = "$class";
constexpr const char* kItemsKey = "$items";
constexpr const char* kEntriesKey = "$entries";
constexpr const char* kNullMarker = "$null";
}  // namespace archive

namespace {

// A key as the archive holds it: one more '$' in front of a '$', and no
// further than a NUL character.
std::string escapeKey(std::string_view key) {
    std::string out;
    // Example: "$x" is stored as "$$x", so a caller's key "$0" becomes "$$0" and cannot meet the
    // unkeyed "$0"; "a\0b" is cut to "a".
    if (!key.empty() && key.front() == '$') out += '$';
    out += key.substr(0, key.find('\0'));
    return out;
}

}  // namespace

// tree_ is declared before objects_ and top_, so it already exists when these two nodes are made
// from it.
KeyedArchiver::KeyedArchiver() : objects_(tree_.array()), top_(tree_.dictionary()) {
    // Entry 0 is the "$null" marker, so UID 0 can mean "no object"; count_ starts at 1 and the
    // first real entry gets index 1.
    tree_.append(objects_, tree_.text(archive::kNullMarker));
    count_ = 1;
    // Keys encoded outside any encodeWithCoder land in "$top", with unkeyed numbering from "$0".
    contexts_.push_back({top_, 0});
}

KeyedArchiver::~KeyedArchiver() = default;

std::optional<Data> KeyedArchiver::archivedData(const Value& root, std::string_view key, std::optional<Error>* error) {
    KeyedArchiver archiver;
    // The root as it is: an optional of it would be a copy of the whole graph.
    archiver.encodeValue(&root, key);
    archiver.finish();
    // The error is copied only when there are no bytes; finish() may have failed while
    // serialising.
    if (!archiver.result_ && error) *error = archiver.error();
    // The archiver is local, so its result can be moved out.
    return std::move(archiver.result_);
}

bool KeyedArchiver::archiveToFile(const Value& root, const std::filesystem::path& path, std::string_view key,
                                  std::optional<Error>* error) {
    auto data = archivedData(root, key, error);
    if (!data) return false;
    // The true argument asks for the atomic write the header promises; an encoding failure returns
    // before any file is touched.
    return FileManager::writeData(path, *data, true, error);
}

void KeyedArchiver::fail(const std::string& reason) {
    // The first failure wins; later reasons are dropped, so the error names the earliest problem.
    if (error_) return;
    Error error = Error::withDescription(std::string(kErrorDomain), kInvalidValueError,
                                         "The data couldn't be written because it isn't in the correct format.");
    error.setUserInfoValue(std::string(Error::kLocalizedFailureReasonKey), Value(reason));
    error_ = std::move(error);
}

void KeyedArchiver::failWithError(Error error) {
    if (!error_) error_ = std::move(error);
}

void KeyedArchiver::setKey(std::string_view key, PlistTree::Ref node) {
    // After a failure or finish() nothing more is added to the tree.
    if (error_ || finished_) return;
    tree_.set(contexts_.back().dictionary, escapeKey(key), node);
}

// Unkeyed values take "$0", "$1", ...: no keyed key is one of them (those
// that start with '$' get one more), so each is new.
void KeyedArchiver::setNext(PlistTree::Ref node) {
    Context& context = contexts_.back();
    // The counter belongs to the current context, so each object's unkeyed values number from "$0"
    // again.
    tree_.add(context.dictionary, "$" + std::to_string(context.nextUnkeyed++), node);
}

void KeyedArchiver::encodeObject(const std::optional<Value>& object, std::string_view key) {
    // No object becomes nullptr, which encodeValue writes as UID 0.
    encodeValue(object ? &*object : nullptr, key);
}

void KeyedArchiver::encodeValue(const Value* object, std::string_view key) {
    if (error_ || finished_) return;
    std::uint64_t index = 0;
    if (object) {
        // Containers and objects inside this value count their depth from the object whose fields
        // are being written, so the limit spans the whole graph.
        auto entry = encodeEntry(*object, objectDepth_);
        // error_ is already set; the key is left out.
        if (!entry) return;
        index = *entry;
    }
    setKey(key, tree_.uid(index));
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) { setKey(key, tree_.boolean(value)); }

void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) { setKey(key, tree_.integer(value)); }

void KeyedArchiver::encodeDouble(double value, std::string_view key) { setKey(key, tree_.real(value)); }

void KeyedArchiver::encodePoint(Point point, std::string_view key) {
    if (error_ || finished_) return;
    // Stored as a two-element array of reals, the exact shape decodePoint accepts.
    const PlistTree::Ref pair = tree_.array();
    tree_.append(pair, tree_.real(static_cast<double>(point.x)));
    tree_.append(pair, tree_.real(static_cast<double>(point.y)));
    setKey(key, pair);
}

void KeyedArchiver::encodeNextUInt32(std::uint32_t value) {
    if (error_ || finished_) return;
    setNext(tree_.integer(value));
}

void KeyedArchiver::encodeNextObject(const std::optional<Value>& object) {
    if (error_ || finished_) return;
    std::uint64_t index = 0;
    if (object) {
        // Same as encodeValue, but the reference goes under the next unkeyed key.
        auto entry = encodeEntry(*object, objectDepth_);
        if (!entry) return;
        index = *entry;
    }
    setNext(tree_.uid(index));
}

std::optional<std::uint64_t> KeyedArchiver::encodeEntry(const Value& value, int depth) {
    if (error_) return std::nullopt;
    // Uses the reader's limit, so nothing deeper than KeyedUnarchiver accepts is written.
    if (depth > KeyedUnarchiver::kMaxDepth) {
        fail("the object graph is nested too deeply");
        return std::nullopt;
    }
    // Returns the index before incrementing: on a fresh archiver the first append gives 1, the
    // next 2.
    auto append = [this](PlistTree::Ref node) {
        tree_.append(objects_, node);
        return count_++;
    };
    auto classEntry = [this](std::string_view name) {
        const PlistTree::Ref dict = tree_.dictionary();
        tree_.add(dict, archive::kClassKey, tree_.text(name));
        return dict;
    };

    switch (value.kind()) {
    // A null value gets its own "Null" entry, so it stays distinct from UID 0, "no object".
    case Value::Kind::Null: return append(classEntry("Null"));
    case Value::Kind::Bool: return append(tree_.boolean(*value.boolean()));
    case Value::Kind::Integer:
        return append(value.isUnsignedInteger() ? tree_.unsignedInteger(*value.unsignedInteger())
                                                : tree_.integer(*value.integer()));
    case Value::Kind::Real: return append(tree_.real(*value.real()));
    case Value::Kind::String: return append(tree_.text(PlistNode::storedText(*value.string())));
    case Value::Kind::Data: {
        const Data& data = *value.data();
        return append(tree_.data(data.data(), data.size()));
    }
    case Value::Kind::Date: return append(tree_.date(*value.date()));
    case Value::Kind::Array: {
        const PlistTree::Ref entry = classEntry("Array");
        const PlistTree::Ref items = tree_.array();
        tree_.add(entry, archive::kItemsKey, items);
        // The container is appended before its children, so it gets the lower index: [a, b] on a
        // fresh archiver gives the array 1, a 2 and b 3.
        std::uint64_t index = append(entry);
        for (const Value& item : *value.array()) {
            auto child = encodeEntry(item, depth + 1);
            if (!child) return std::nullopt;
            tree_.append(items, tree_.uid(*child));
        }
        return index;
    }
    case Value::Kind::Dictionary: {
        // The check happens before anything is appended; without it, two keys stored alike would
        // leave only one of them in "$entries".
        if (!PlistNode::storedKeysAreDistinct(*value.dictionary())) {
            fail("two keys of a dictionary would be stored as one");
            return std::nullopt;
        }
        const PlistTree::Ref entry = classEntry("Dictionary");
        const PlistTree::Ref entries = tree_.dictionary();
        tree_.add(entry, archive::kEntriesKey, entries);
        std::uint64_t index = append(entry);
        for (const auto& [key, item] : *value.dictionary()) {
            auto child = encodeEntry(item, depth + 1);
            if (!child) return std::nullopt;
            tree_.add(entries, PlistNode::storedText(key), tree_.uid(*child));
        }
        return index;
    }
    case Value::Kind::Object: {
        std::shared_ptr<Object> object = value.object();
        // An object already written, or still being written further up, answers its existing
        // index; this is what ends cycles.
        if (auto it = shared_.find(object.get()); it != shared_.end()) return it->second;
        auto coding = std::dynamic_pointer_cast<Coding>(object);
        if (!coding) {
            fail("an object that cannot be archived: " + object->description());
            return std::nullopt;
        }
        std::string name = coding->classNameForCoder();
        if (!CodingRegistry::isRegistered(name)) {
            fail("the class \"" + name + "\" is not registered for archiving");
            return std::nullopt;
        }
        const PlistTree::Ref entry = classEntry(name);
        std::uint64_t index = append(entry);
        // Known before its fields are written, so references back to it
        // (and other references to the same object) share this entry.
        shared_.emplace(object.get(), index);
        // The object's own entry becomes the target of its keys, with unkeyed numbering restarting
        // at "$0".
        contexts_.push_back({entry, 0});
        int savedDepth = objectDepth_;
        // Objects nested inside this one count their depth from here.
        objectDepth_ = depth + 1;
        coding->encodeWithCoder(*this);
        objectDepth_ = savedDepth;
        // The context and depth are restored before the error check, so the enclosing object keeps
        // writing to its own entry.
        contexts_.pop_back();
        // Catches failures inside encodeWithCoder, including nested entries and failWithError.
        if (error_) return std::nullopt;
        return index;
    }
    }
    // Reached only for a kind the switch does not list.
    fail("unknown value kind");
    return std::nullopt;
}

void KeyedArchiver::finish() {
    // Only the first call builds the archive; later calls leave result_ as it is.
    if (finished_) return;
    finished_ = true;
    // After a failure result_ stays empty and the error stands.
    if (error_) return;
    const PlistTree::Ref root = tree_.dictionary();
    tree_.add(root, archive::kArchiverKey, tree_.text(archive::kArchiverName));
    tree_.add(root, archive::kVersionKey, tree_.integer(archive::kVersion));
    tree_.add(root, archive::kTopKey, top_);
    tree_.add(root, archive::kObjectsKey, objects_);
    std::string problem;
    result_ = tree_.toReadableBinary(root, &problem);
    // A serialisation problem becomes the archive's error.
    if (!result_) fail(problem);
}

std::optional<Data> KeyedArchiver::finishEncoding() {
    finish();
    // Each call answers the same stored result.
    return result_;
}

}  // namespace clipora::platform
