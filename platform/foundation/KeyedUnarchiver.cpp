/*
 * Reads archives in the layout KeyedArchiver writes. The constructor parses the bytes, checks the
 * "$archiver" marker, "$version", "$top" and "$objects", and makes "$top" the dictionary that keys
 * are read from. Each object reference is a UID indexing entries_. decodeEntry turns an entry into
 * a Value, checking its class name against an allowed list, the depth limit, a budget of entry
 * visits, and visiting_ marks that catch an entry containing itself. A registered class runs its
 * decoder with its own entry made the current context by ContextGuard. shared_ keeps each decoded
 * object by index, so later references yield the same object. The first failure is kept in error_;
 * later reads give empty or zero results.
 */
#include "platform/foundation/KeyedUnarchiver.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/Coding.h"
#include "platform/foundation/CodingRegistry.h"
#include "platform/foundation/FileManager.h"

namespace clipora::platform {

// The layout is described in KeyedArchiver.cpp.
namespace {

constexpr const char* kArchiverName = "CliporaKeyedArchiver";
constexpr std::uint64_t kVersion = 1;

// Matches the archiver's escaping: a key "$count" is looked up as "$$count".
std::string escapeKey(std::string_view key) {
    std::string out;
    if (!key.empty() && key.front() == '$') out += '$';
    out += key;
    return out;
}

plist_t dictItem(plist_t dict, const char* key) {
    // Answers nullptr for anything that is not a dictionary, so callers can test the result alone.
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    return plist_dict_get_item(dict, key);
}

bool isString(plist_t node, const char* text) {
    // Also false for a null node, so it can take dictItem's result directly.
    return node && plist_get_node_type(node) == PLIST_STRING && PlistNode::stringValue(node) == text;
}

std::string inQuotes(std::string_view key) { return "\"" + std::string(key) + "\""; }

}  // namespace

// Makes an object's dictionary the one keys are read from while its decoder runs.
class KeyedUnarchiver::ContextGuard {
public:
    // While the guard lives, the decoder's keys are read from `dictionary` and nested objects
    // count depth from `depth`; the destructor restores both even when the decoder returns early.
    ContextGuard(KeyedUnarchiver& owner, plist_t dictionary, int depth)
        : owner_(owner), savedDepth_(owner.objectDepth_) {
        owner_.contexts_.push_back({dictionary, 0});
        owner_.objectDepth_ = depth;
    }
    ~ContextGuard() {
        owner_.contexts_.pop_back();
        owner_.objectDepth_ = savedDepth_;
    }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;

private:
    KeyedUnarchiver& owner_;
    int savedDepth_;
};

KeyedUnarchiver::KeyedUnarchiver(const Data& archive) {
    // An unparsable byte sequence leaves root_ empty and fails before any node is touched.
    root_ = PlistNode::parse(archive.data(), archive.size());
    if (!root_) {
        fail("the bytes are not a keyed archive");
        return;
    }
    plist_t root = root_.get();
    if (plist_get_node_type(root) != PLIST_DICT || !isString(dictItem(root, "$archiver"), kArchiverName)) {
        fail("the bytes are not a keyed archive");
        return;
    }
    plist_t version = dictItem(root, "$version");
    std::uint64_t v = 0;
    // The comma expression reads v only once the node is known to be an unsigned integer; any
    // value other than kVersion fails.
    if (!version || plist_get_node_type(version) != PLIST_UINT || (plist_get_uint_val(version, &v), v != kVersion)) {
        fail("unsupported archive version");
        return;
    }
    plist_t top = dictItem(root, "$top");
    objects_ = dictItem(root, "$objects");
    if (!top || plist_get_node_type(top) != PLIST_DICT || !objects_ || plist_get_node_type(objects_) != PLIST_ARRAY) {
        fail("the archive has no object table");
        return;
    }
    entries_ = PlistNode::arrayItems(objects_);
    count_ = static_cast<std::uint32_t>(entries_.size());
    // Entry 0 must be the "$null" marker that stands for "no object".
    if (count_ == 0 || !isString(entries_[0], "$null")) {
        fail("the archive's object table is damaged");
        return;
    }
    // One flag per entry, set only while that entry's members are being decoded.
    visiting_.assign(count_, 0);
    // Every entry is read a bounded number of times; references that fan out
    // (one array listed many times inside another) cannot blow up the work.
    budget_ = static_cast<std::uint64_t>(count_) * 8 + 4096;
    // Top-level keys are read from "$top", and its unkeyed values start at "$0".
    contexts_.push_back({top, 0});
}

KeyedUnarchiver::~KeyedUnarchiver() = default;

std::optional<Value> KeyedUnarchiver::unarchivedObject(const Data& archive, const ClassList& allowedClasses,
                                                       std::string_view key, std::optional<Error>* error) {
    KeyedUnarchiver unarchiver(archive);
    auto value = unarchiver.decodeObject(key, allowedClasses);
    // On failure any partly decoded value is discarded and only the error is passed out.
    if (unarchiver.failed()) {
        if (error) *error = unarchiver.error();
        return std::nullopt;
    }
    return value;
}

std::optional<Value> KeyedUnarchiver::unarchivedObjectFromFile(const std::filesystem::path& path,
                                                               const ClassList& allowedClasses, std::string_view key,
                                                               std::optional<Error>* error) {
    auto bytes = FileManager::contentsOfFile(path, error);
    if (!bytes) return std::nullopt;
    return unarchivedObject(*bytes, allowedClasses, key, error);
}

std::optional<Value> KeyedUnarchiver::unarchivedObjectOfAnyClass(const Data& archive, std::string_view key,
                                                                 std::optional<Error>* error) {
    KeyedUnarchiver unarchiver(archive);
    // No class list is passed, so every registered class is accepted.
    auto value = unarchiver.decodeObject(key);
    if (unarchiver.failed()) {
        if (error) *error = unarchiver.error();
        return std::nullopt;
    }
    return value;
}

void KeyedUnarchiver::fail(const std::string& reason) {
    // The first failure wins, so the reported reason is the earliest problem.
    if (error_) return;
    Error error = Error::withDescription(std::string(kErrorDomain), kReadCorruptError,
                                         "The data couldn't be read because it isn't in the correct format.");
    error.setUserInfoValue(std::string(Error::kLocalizedFailureReasonKey), Value(reason));
    error_ = std::move(error);
}

void KeyedUnarchiver::failWithError(Error error) {
    if (!error_) error_ = std::move(error);
}

plist_t KeyedUnarchiver::lookup(std::string_view key) const {
    // After a failure every lookup misses, so the typed decoders return their defaults. This also
    // covers a constructor that failed before pushing "$top".
    if (error_ || contexts_.empty()) return nullptr;
    return plist_dict_get_item(contexts_.back().dictionary, escapeKey(key).c_str());
}

bool KeyedUnarchiver::containsValue(std::string_view key) const { return lookup(key) != nullptr; }

std::optional<Value> KeyedUnarchiver::decodeObject(std::string_view key, const ClassList& allowedClasses) {
    plist_t node = lookup(key);
    // A missing key answers std::nullopt without failing the archive.
    if (!node) return std::nullopt;
    return decodeReference(node, &allowedClasses, key);
}

std::optional<Value> KeyedUnarchiver::decodeObject(std::string_view key) {
    plist_t node = lookup(key);
    if (!node) return std::nullopt;
    return decodeReference(node, nullptr, key);
}

std::optional<Value::Array> KeyedUnarchiver::decodeArray(std::string_view key, const ClassList& elementClasses) {
    plist_t node = lookup(key);
    if (!node) return std::nullopt;
    // The entry itself must be an Array; elementClasses reaches its members through `inner`.
    const ClassList outer = {Coding::kArrayClass};
    auto value = decodeReference(node, &outer, key, &elementClasses);
    if (!value || !value->isArray()) return std::nullopt;
    return std::move(*value->array());
}

std::optional<Value::Dictionary> KeyedUnarchiver::decodeDictionary(std::string_view key,
                                                                   const ClassList& elementClasses) {
    plist_t node = lookup(key);
    if (!node) return std::nullopt;
    const ClassList outer = {Coding::kDictionaryClass};
    auto value = decodeReference(node, &outer, key, &elementClasses);
    if (!value || !value->isDictionary()) return std::nullopt;
    return std::move(*value->dictionary());
}

std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view key) {
    auto value = decodeObject(key, {Coding::kStringClass});
    // An allowed String entry always decodes to a string; the isString test guards the
    // dereference.
    if (!value || !value->isString()) return std::nullopt;
    return *value->string();
}

std::optional<Date> KeyedUnarchiver::decodeDate(std::string_view key) {
    auto value = decodeObject(key, {Coding::kDateClass});
    if (!value) return std::nullopt;
    return value->date();
}

std::optional<Data> KeyedUnarchiver::decodeData(std::string_view key) {
    auto value = decodeObject(key, {Coding::kDataClass});
    if (!value || !value->isData()) return std::nullopt;
    return *value->data();
}

std::optional<Value> KeyedUnarchiver::decodeReference(plist_t node, const ClassList* allowed, std::string_view key,
                                                      const ClassList* inner) {
    // A key that holds a scalar instead of a UID fails the archive.
    if (plist_get_node_type(node) != PLIST_UID) {
        fail("the value for " + inQuotes(key) + " is not an object");
        return std::nullopt;
    }
    std::uint64_t index = 0;
    plist_get_uid_val(node, &index);
    if (index == 0) return std::nullopt;  // "no object"
    // The depth starts at the current object's nesting, so a limit reached in a deep object counts
    // the whole chain.
    Decoded decoded = decodeEntry(index, allowed, objectDepth_, inner);
    if (!decoded.ok) return std::nullopt;
    return decoded.value;
}

bool KeyedUnarchiver::allows(const ClassList* allowed, std::string_view name, std::string_view key) {
    // A null list, as from decodeObject without classes, allows every name.
    if (!allowed) return true;
    for (const std::string& entry : *allowed)
        if (entry == name) return true;
    // The message names `key`: the caller's key for the top entry, or "entry N" for an entry
    // reached from another.
    fail("the value for " + inQuotes(key) + " is of class " + std::string(name) + ", which is not allowed there");
    return false;
}

KeyedUnarchiver::Decoded KeyedUnarchiver::decodeEntry(std::uint64_t index, const ClassList* allowed, int depth,
                                                      const ClassList* inner) {
    Decoded result;
    // `inner` applies to this entry's members only. Without it, the same list passes down, so
    // decodeObject(key, {Array, String}) admits arrays of strings and arrays of arrays.
    const ClassList* contents = inner ? inner : allowed;
    if (error_) return result;
    // UID 0 reaches here only from a container's member, so an array or dictionary cannot hold "no
    // object".
    if (index == 0 || index >= count_) {
        fail("an object reference points outside the archive");
        return result;
    }
    if (depth > kMaxDepth) {
        fail("the archive nests objects too deeply");
        return result;
    }
    if (budget_ == 0) {
        fail("the archive refers to its objects too many times");
        return result;
    }
    // Every call counts, including repeated references to an object already in shared_.
    --budget_;

    // count_ is a 32-bit copy of entries_.size(), so the index is checked against the vector
    // itself as well.
    plist_t node = index < entries_.size() ? entries_[static_cast<std::size_t>(index)] : nullptr;
    if (!node) {
        fail("an object reference points outside the archive");
        return result;
    }
    // Messages about this entry name it, for example "entry 7".
    const std::string where = "entry " + std::to_string(index);

    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
        if (!allows(allowed, Coding::kStringClass, where)) return result;
        result.value = Value(PlistNode::stringValue(node));
        break;
    case PLIST_BOOLEAN: {
        if (!allows(allowed, Coding::kNumberClass, where)) return result;
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        result.value = Value(b != 0);
        break;
    }
    case PLIST_UINT: {
        if (!allows(allowed, Coding::kNumberClass, where)) return result;
        result.value = PlistNode::integerValue(node);
        break;
    }
    case PLIST_REAL: {
        if (!allows(allowed, Coding::kNumberClass, where)) return result;
        double d = 0;
        plist_get_real_val(node, &d);
        result.value = Value(d);
        break;
    }
    case PLIST_DATA: {
        if (!allows(allowed, Coding::kDataClass, where)) return result;
        std::uint64_t length = 0;
        // The pointer may be null when the data is empty; then data stays empty.
        const char* bytes = plist_get_data_ptr(node, &length);
        Data data;
        if (bytes)
            data.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                        reinterpret_cast<const std::uint8_t*>(bytes) + length);
        result.value = Value(std::move(data));
        break;
    }
    case PLIST_DATE: {
        if (!allows(allowed, Coding::kDateClass, where)) return result;
        // Dates go through the dates_ reader, and one it cannot read fails the archive.
        auto date = dates_.read(node);
        if (!date) {
            fail("unreadable date at " + where);
            return result;
        }
        result.value = Value(*date);
        break;
    }
    case PLIST_DICT: {
        plist_t classNode = dictItem(node, "$class");
        if (!classNode || plist_get_node_type(classNode) != PLIST_STRING) {
            fail(where + " has no class");
            return result;
        }
        std::string name = PlistNode::stringValue(classNode);
        // Null holds nothing to recurse into, so it needs no visiting mark.
        if (name == Coding::kNullClass) {
            if (!allows(allowed, name, where)) return result;
            result.value = Value();
            break;
        }
        // An entry referring back to one still being decoded fails here. That includes a
        // registered object, since shared_ holds it only after its decoder returns.
        if (visiting_[index]) {
            fail(where + " contains itself");
            return result;
        }
        if (name == Coding::kArrayClass) {
            if (!allows(allowed, name, where)) return result;
            plist_t items = dictItem(node, "$items");
            if (!items || plist_get_node_type(items) != PLIST_ARRAY) {
                fail(where + " is an array without items");
                return result;
            }
            visiting_[index] = 1;
            Value::Array array;
            const std::vector<plist_t> members = PlistNode::arrayItems(items);
            const auto size = static_cast<std::uint32_t>(members.size());
            // The loop stops at the first failure, whether raised by a member or earlier.
            for (std::uint32_t i = 0; i < size && !error_; ++i) {
                auto element = decodeMember(members[i], contents, depth + 1, where, nullptr, i);
                if (!element) break;
                array.push_back(std::move(*element));
            }
            // Cleared afterwards, so the same array listed twice elsewhere, not inside itself,
            // reads again within the budget.
            visiting_[index] = 0;
            if (error_) return result;
            result.value = Value(std::move(array));
            break;
        }
        if (name == Coding::kDictionaryClass) {
            if (!allows(allowed, name, where)) return result;
            plist_t entries = dictItem(node, "$entries");
            if (!entries || plist_get_node_type(entries) != PLIST_DICT) {
                fail(where + " is a dictionary without entries");
                return result;
            }
            visiting_[index] = 1;
            Value::Dictionary dictionary;
            for (const auto& [key, item] : PlistNode::dictionaryEntries(entries)) {
                if (error_) break;
                std::string entryKey = PlistNode::storedText(key);
                // Members get depth + 1, so each level of containers counts toward kMaxDepth.
                auto element = decodeMember(item, contents, depth + 1, where, &entryKey, 0);
                if (!element) break;
                // Keys that come out equal after conversion keep the last entry read.
                dictionary.insert_or_assign(std::move(entryKey), std::move(*element));
            }
            visiting_[index] = 0;
            if (error_) return result;
            result.value = Value(std::move(dictionary));
            break;
        }
        // A registered class.
        if (!allows(allowed, name, where)) return result;
        // A second reference answers the object decoded first. A decoder that returned nothing is
        // remembered too and yields ok with no value.
        if (auto it = shared_.find(index); it != shared_.end()) {
            result.ok = true;
            if (it->second) result.value = Value(it->second);
            return result;
        }
        CodingRegistry::Decoder decoder = CodingRegistry::decoderFor(name);
        if (!decoder) {
            fail(where + " is of the unknown class " + inQuotes(name));
            return result;
        }
        visiting_[index] = 1;
        std::shared_ptr<Object> object;
        {
            // The guard's scope ends before visiting_ is cleared, so the enclosing context is back
            // in place first.
            ContextGuard guard(*this, node, depth + 1);
            object = decoder(*this);
        }
        visiting_[index] = 0;
        // The decoder or a nested read failed; nothing is stored in shared_.
        if (error_) return result;
        shared_.emplace(index, object);
        if (object) result.value = Value(object);
        break;
    }
    default: fail(where + " is not an archived object"); return result;
    }
    // Only the successful cases reach here; every failure returned early with ok false.
    result.ok = true;
    return result;
}

std::optional<Value> KeyedUnarchiver::decodeMember(plist_t item, const ClassList* allowed, int depth,
                                                   const std::string& where, const std::string* key,
                                                   std::uint32_t position) {
    // Each item of "$items" or "$entries" must be a UID reference.
    if (!item || plist_get_node_type(item) != PLIST_UID) {
        fail(where + " holds something other than an object reference");
        return std::nullopt;
    }
    std::uint64_t child = 0;
    plist_get_uid_val(item, &child);
    Decoded element = decodeEntry(child, allowed, depth);
    if (!element.ok) return std::nullopt;
    // A registered decoder that returned no object cannot fill an array slot or dictionary entry;
    // the message names the key or the position.
    if (!element.value) {
        fail(where + " holds no object " +
             (key ? "under " + inQuotes(*key) : "at position " + std::to_string(position)));
        return std::nullopt;
    }
    return std::move(element.value);
}

std::optional<std::int64_t> KeyedUnarchiver::integerNode(plist_t node, std::string_view key) {
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return static_cast<std::int64_t>(u);
    }
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b ? 1 : 0;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        // Within the range where the conversion is defined.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
        break;
    }
    default: break;
    }
    fail("the value for " + inQuotes(key) + " is not an integer");
    return std::nullopt;
}

std::optional<double> KeyedUnarchiver::realNode(plist_t node, std::string_view key) {
    switch (plist_get_node_type(node)) {
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return static_cast<double>(static_cast<std::int64_t>(u));
    }
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b ? 1.0 : 0.0;
    }
    default: fail("the value for " + inQuotes(key) + " is not a number"); return std::nullopt;
    }
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
    plist_t node = lookup(key);
    // A missing key reads as false without failing.
    if (!node) return false;
    // Booleans are read as numbers, so any nonzero value, such as 0.5 or 2, is true.
    auto value = realNode(node, key);
    return value && *value != 0.0;
}

std::int32_t KeyedUnarchiver::decodeInt32(std::string_view key) {
    plist_t node = lookup(key);
    if (!node) return 0;
    auto value = integerNode(node, key);
    if (!value) return 0;
    // For example 2147483648 (2^31) fails, while -2147483648 fits.
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        fail("the value for " + inQuotes(key) + " does not fit 32 bits");
        return 0;
    }
    return static_cast<std::int32_t>(*value);
}

std::int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
    plist_t node = lookup(key);
    if (!node) return 0;
    // A value that is not an integer has already failed the archive; 0 is returned.
    return integerNode(node, key).value_or(0);
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
    plist_t node = lookup(key);
    if (!node) return 0.0;
    return realNode(node, key).value_or(0.0);
}

float KeyedUnarchiver::decodeFloat(std::string_view key) { return static_cast<float>(decodeDouble(key)); }

Point KeyedUnarchiver::decodePoint(std::string_view key) {
    plist_t node = lookup(key);
    if (!node) return {};
    // Accepts exactly the two-element array encodePoint writes.
    if (plist_get_node_type(node) != PLIST_ARRAY || plist_array_get_size(node) != 2) {
        fail("the value for " + inQuotes(key) + " is not a point");
        return {};
    }
    auto x = realNode(plist_array_get_item(node, 0), key);
    auto y = realNode(plist_array_get_item(node, 1), key);
    if (!x || !y) return {};
    // The coordinates are narrowed back to float, as Point holds them.
    return Point{static_cast<float>(*x), static_cast<float>(*y)};
}

// The counter is per context, so each object's unkeyed values are read from "$0" in the order they
// were written.
std::string KeyedUnarchiver::nextUnkeyedKey() { return "$" + std::to_string(contexts_.back().nextUnkeyed++); }

std::uint32_t KeyedUnarchiver::decodeNextUInt32() {
    if (error_) return 0;
    std::string key = nextUnkeyedKey();
    // Looked up without escaping: unkeyed keys are stored as "$0", while a caller's key "$0" is
    // stored as "$$0".
    plist_t node = plist_dict_get_item(contexts_.back().dictionary, key.c_str());
    if (!node) {
        fail("the archive ends before its value " + key);
        return 0;
    }
    auto value = integerNode(node, key);
    if (!value) return 0;
    // For example -1 or 4294967296 (2^32) fail.
    if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
        fail("the value " + key + " does not fit 32 bits");
        return 0;
    }
    return static_cast<std::uint32_t>(*value);
}

std::optional<Value> KeyedUnarchiver::decodeNextObject(const ClassList& allowedClasses) {
    if (error_) return std::nullopt;
    std::string key = nextUnkeyedKey();
    plist_t node = plist_dict_get_item(contexts_.back().dictionary, key.c_str());
    if (!node) {
        fail("the archive ends before its value " + key);
        return std::nullopt;
    }
    // UID 0 here answers std::nullopt without an error, just like a keyed "no object".
    return decodeReference(node, &allowedClasses, key);
}

}  // namespace clipora::platform
