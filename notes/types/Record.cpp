/*
 * Reads, writes, describes and archives any Record by walking its RecordType's field descriptors,
 * with no code of its own per class. Each field's slot is reached through FieldDescriptor::slot
 * and cast to the C++ type its kind (and, for containers, its element kind) names; single records
 * and lists of records go through the RecordSlotOps in f.records. A read builds one Codec (a
 * WireInput) for the top-level record and hands it down to nested records, so every container's
 * memory is charged to one message budget before it is built. Writing and keyed encoding cover
 * only fields whose set flag is on. A successful read or decode of a field turns its flag on.
 */
#include "notes/types/Record.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include "notes/types/WireInput.h"
#include "platform/foundation/CodingRegistry.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"

namespace clipora {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;

namespace {

using String = std::optional<std::string>;
using Bytes = std::optional<platform::Data>;
using StringList = std::optional<std::vector<std::string>>;
using I64List = std::optional<std::vector<std::int64_t>>;
using CountMap = std::optional<std::map<std::string, std::int32_t>>;
using StringMap = std::optional<std::map<std::string, std::string>>;

// Elements reserved ahead when the bytes left in the message are unknown; a
// longer list still reads, growing as its elements actually arrive.
constexpr std::size_t kBlindReservation = 4096;

// The same codes as wireTypeCode, as the TType that the protocol's writeFieldBegin takes.
TType wireType(FieldKind kind) { return static_cast<TType>(wireTypeCode(kind)); }

// The fewest bytes one element of a kind takes in the binary protocol.
std::size_t minimumSize(FieldKind kind) { return WireInput::minimumSize(wireTypeCode(kind)); }

}  // namespace

// String and Binary share T_STRING because the binary protocol sends both as a length-prefixed
// byte run; readWith relies on this to match an incoming field's wire type against its declared
// kind.
std::int8_t wireTypeCode(FieldKind kind) {
    switch (kind) {
    case FieldKind::Bool: return apache::thrift::protocol::T_BOOL;
    case FieldKind::I16: return apache::thrift::protocol::T_I16;
    case FieldKind::I32: return apache::thrift::protocol::T_I32;
    case FieldKind::I64: return apache::thrift::protocol::T_I64;
    case FieldKind::Double: return apache::thrift::protocol::T_DOUBLE;
    case FieldKind::String:
    case FieldKind::Binary: return apache::thrift::protocol::T_STRING;
    case FieldKind::Struct: return apache::thrift::protocol::T_STRUCT;
    case FieldKind::List: return apache::thrift::protocol::T_LIST;
    case FieldKind::Map: return apache::thrift::protocol::T_MAP;
    }
    // Reached only for a value outside the enumerators. readWith leaves its loop on T_STOP before
    // it compares kinds, so a field of such a kind never matches and is skipped on read.
    return apache::thrift::protocol::T_STOP;
}

// The protocol of one read or write, examined once for the whole tree.
struct Record::Codec : WireInput {
    using WireInput::WireInput;
};

namespace {

// How many elements to reserve for a container that announces `count`: never
// more than the bytes still readable could hold, so a hostile count costs no
// memory before its elements are really there.
std::size_t reservationFor(const WireInput& input, std::int32_t count, std::size_t elementSize) {
    // A zero or negative count reserves nothing; a call's negative list count therefore builds
    // nothing either.
    if (count <= 0) return 0;
    auto left = input.bytesLeft();
    // Example: with 80 bytes left and an element size of 8, a count of 1,000,000 reserves 10; when
    // the transport cannot tell what it holds, the same count reserves 4096.
    return std::min<std::size_t>(static_cast<std::size_t>(count), left ? *left / elementSize : kBlindReservation);
}

// What the containers a read builds take in memory, as charged to the
// message's budget (WireInput::charge), beside the texts they hold (which
// the reader charges as it reads them).
// A record: the record, and make_shared's use and weak counts beside it.
std::size_t recordCost(const RecordSlotOps& records) {
    // Example: with 8-byte pointers and a 200-byte record, one record costs 216 bytes plus the
    // block overhead.
    return records.size + 2 * sizeof(void*) + WireInput::kBlockOverhead;
}
// A map entry: its tree node (colour and three links) around the pair.
template <class Map>
constexpr std::size_t kEntryCost = 4 * sizeof(void*) + sizeof(typename Map::value_type) + WireInput::kBlockOverhead;

// Charges a list of `count` elements of which `reserved` are reserved at
// once, each taking `slot` bytes in the list's array and `payload` bytes of
// its own; answers what each element is still to be charged as it is read.
// A list reserved whole (its count checked against the bytes the message
// holds) is charged whole before anything is made, so a hostile one costs
// nothing. Past a reservation (a transport that cannot say what it holds)
// an element is charged as it comes, with three slots for the array's
// growth: the old array beside a new one of twice the size.
std::size_t chargeList(const WireInput& input, std::int32_t count, std::size_t reserved, std::size_t slot,
                       std::size_t payload) {
    // An empty or negative count charges nothing, and the elements cost nothing extra because the
    // read loops never run.
    if (count <= 0) return 0;
    // The reservation equals the count whenever reservationFor did not cap it, meaning the count
    // fit in the bytes left or, with no size known, in 4096.
    if (reserved == static_cast<std::size_t>(count)) {
        // Example: ten strings with 32-byte slots and no payload charge 320 bytes plus one
        // overhead up front, and then 0 for each element.
        input.charge(reserved * (slot + payload) + WireInput::kBlockOverhead);
        return 0;
    }
    input.charge(reserved * slot + WireInput::kBlockOverhead);
    // Every element is then charged this, reserved ones included. Example: with 32-byte slots and
    // no payload, each string costs 96 bytes as it is read.
    return payload + 3 * slot;
}

// With a binary protocol to hand, the length and bytes go straight to its transport. That skips
// the std::string copy that the generic writeBinary needs.
void writeBytes(TProtocol& out, TBinaryProtocol* binary, apache::thrift::transport::TTransport* transport,
                const platform::Data& bytes) {
    // The wire length is a signed 32-bit count, so larger data throws SIZE_LIMIT before anything
    // is written.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw TProtocolException(TProtocolException::SIZE_LIMIT);
    if (!binary) {
        out.writeBinary(std::string(bytes.begin(), bytes.end()));
        return;
    }
    // The i32 length written ahead of the raw bytes is the same framing the binary protocol gives
    // writeBinary.
    binary->writeI32(static_cast<std::int32_t>(bytes.size()));
    // Empty data writes only the length 0.
    if (!bytes.empty()) transport->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Whether an object slot holds an object (scalars always hold a value).
bool isPresent(const FieldDescriptor& f, const void* slot) {
    // Strings, data, lists of strings or i64 and maps are std::optional slots; single records and
    // record lists are asked through f.records.
    switch (f.kind) {
    case FieldKind::String: return static_cast<const String*>(slot)->has_value();
    case FieldKind::Binary: return static_cast<const Bytes*>(slot)->has_value();
    case FieldKind::Struct: return f.records->get(slot) != nullptr;
    case FieldKind::List:
        switch (f.element) {
        case FieldKind::String: return static_cast<const StringList*>(slot)->has_value();
        case FieldKind::I64: return static_cast<const I64List*>(slot)->has_value();
        default: return f.records->listPresent(slot);
        }
    case FieldKind::Map:
        // The map's value kind picks the slot's type: I32 values mean a string-to-int32 map, and
        // any other value kind means a string-to-string map.
        return f.element == FieldKind::I32 ? static_cast<const CountMap*>(slot)->has_value()
                                           : static_cast<const StringMap*>(slot)->has_value();
    default: return true;
    }
}

}  // namespace

Record::~Record() = default;

// Nested records receive this same Codec through readWith, so the budget and checks span the whole
// tree.
void Record::read(TProtocol& in) { readWith(Codec(in)); }

void Record::readWith(const Codec& codec) {
    TProtocol& in = codec.protocol;
    // Holds one level of the protocol's recursion depth for the length of this call, so deeply
    // nested records reach the runtime's depth limit rather than exhausting the stack.
    apache::thrift::protocol::TInputRecursionTracker tracker(in);
    const RecordType& type = recordType();
    std::string name;
    // The struct name from the wire is read and ignored.
    in.readStructBegin(name);
    for (;;) {
        std::int16_t id = 0;
        const std::int8_t wire = codec.readFieldBegin(id);
        if (wire == apache::thrift::protocol::T_STOP) break;
        std::size_t index = 0;
        while (index < type.fields.size() && type.fields[index].id != id) ++index;
        // A field whose id is unknown, or whose wire type differs from its declared kind (for
        // example, an I32 field arriving as T_I64), is skipped whole. The field keeps its value
        // and its flag is left unchanged.
        if (index == type.fields.size() || wireTypeCode(type.fields[index].kind) != wire) {
            codec.skip(wire);
            in.readFieldEnd();
            continue;
        }
        const FieldDescriptor& f = type.fields[index];
        // The untyped address of the field's storage; each case below casts it to the type its
        // kind names.
        void* slot = f.slot(*this);
        switch (f.kind) {
        case FieldKind::Bool: *static_cast<bool*>(slot) = codec.readBool(); break;
        case FieldKind::I16: *static_cast<std::int16_t*>(slot) = codec.readI16(); break;
        case FieldKind::I32: *static_cast<std::int32_t*>(slot) = codec.readI32(); break;
        case FieldKind::I64: *static_cast<std::int64_t*>(slot) = codec.readI64(); break;
        case FieldKind::Double: *static_cast<double*>(slot) = codec.readDouble(); break;
        case FieldKind::String: *static_cast<String*>(slot) = codec.readString(); break;
        case FieldKind::Binary: *static_cast<Bytes*>(slot) = codec.readBinary(); break;
        case FieldKind::Struct: {
            // A new record of the field's class takes the old one's place,
            // once it has been read whole: a read that fails leaves the
            // field as it was.
            codec.charge(recordCost(*f.records));
            // The record's cost is charged before make() allocates it, so a budget that has run
            // out stops the read before the allocation.
            std::shared_ptr<Record> fresh = f.records->type().make();
            fresh->readWith(codec);
            f.records->assign(slot, fresh);
            break;
        }
        case FieldKind::List: {
            // The element type in the header is not examined: elements are
            // read as the field declares them.
            std::int8_t announced = 0;
            // The least bytes one element takes is passed along, as readMapBegin below receives
            // the size of a key plus a value.
            std::int32_t count = codec.readListBegin(announced, minimumSize(f.element));
            // A call structure reads a negative size as an empty list; a data
            // record refuses it.
            if (count < 0 && !type.isCall) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
            // For a call's negative count, both the reservation and each element's charge come to
            // 0 and the loop never runs, so an empty list is stored.
            std::size_t reserve = reservationFor(codec, count, minimumSize(f.element));
            if (f.element == FieldKind::String) {
                // A string's text is charged by the reader, so the element's payload here is 0 and
                // only its slot is charged.
                const std::size_t each = chargeList(codec, count, reserve, sizeof(std::string), 0);
                std::vector<std::string> list;
                list.reserve(reserve);
                for (std::int32_t i = 0; i < count; ++i) {
                    codec.charge(each);
                    list.push_back(codec.readString());
                }
                *static_cast<StringList*>(slot) = std::move(list);
            } else if (f.element == FieldKind::I64) {
                // An i64 lives entirely in its slot, so it has no separate payload to charge.
                const std::size_t each = chargeList(codec, count, reserve, sizeof(std::int64_t), 0);
                std::vector<std::int64_t> list;
                list.reserve(reserve);
                for (std::int32_t i = 0; i < count; ++i) {
                    codec.charge(each);
                    list.push_back(codec.readI64());
                }
                *static_cast<I64List*>(slot) = std::move(list);
            } else {
                // Each record is charged its own cost as payload; a list reserved whole therefore
                // pays for all its records before the first one is made.
                const std::size_t each =
                    chargeList(codec, count, reserve, sizeof(std::shared_ptr<Record>), recordCost(*f.records));
                // Read aside and stored whole, as for the other lists.
                std::vector<std::shared_ptr<Record>> list;
                list.reserve(reserve);
                for (std::int32_t i = 0; i < count; ++i) {
                    codec.charge(each);
                    list.push_back(f.records->type().make());
                    list.back()->readWith(codec);
                }
                // The final size is known before any append, and the slot is changed only once
                // every element has been read.
                f.records->listStart(slot, list.size());
                for (auto& record : list) f.records->listAppend(slot, std::move(record));
            }
            in.readListEnd();
            break;
        }
        case FieldKind::Map: {
            std::int8_t keyType = 0, valueType = 0;
            // Keys are read as strings whatever f.key is; only f.element chooses between int32 and
            // string values.
            std::int32_t count = codec.readMapBegin(keyType, valueType, minimumSize(f.key) + minimumSize(f.element));
            // Unlike a list, a negative map count is refused for calls as well.
            if (count < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
            // Each entry is charged its node before its key is read.
            if (f.element == FieldKind::I32) {
                // The map is built aside, so a read that fails midway leaves the field as it was.
                CountMap::value_type map;
                for (std::int32_t i = 0; i < count; ++i) {
                    codec.charge(kEntryCost<CountMap::value_type>);
                    // The key is read into a local first: the key must come off the wire before
                    // its value, and C++ does not fix the order in which the arguments to
                    // insert_or_assign are evaluated.
                    std::string key = codec.readString();
                    // A duplicate key keeps the last value read, but each occurrence is still
                    // charged; two entries keyed "a" give one entry and two charges.
                    map.insert_or_assign(std::move(key), codec.readI32());
                }
                *static_cast<CountMap*>(slot) = std::move(map);
            } else {
                StringMap::value_type map;
                for (std::int32_t i = 0; i < count; ++i) {
                    codec.charge(kEntryCost<StringMap::value_type>);
                    std::string key = codec.readString();
                    map.insert_or_assign(std::move(key), codec.readString());
                }
                *static_cast<StringMap*>(slot) = std::move(map);
            }
            in.readMapEnd();
            break;
        }
        }
        // The flag is set only after the value was read whole; a throw leaves it as it was.
        setFlag(index);
        in.readFieldEnd();
    }
    in.readStructEnd();
}

namespace {

// An empty struct is only the stop marker, so reading it yields a record with no field set.
void writeEmptyStruct(TProtocol& out) {
    out.writeStructBegin("");
    out.writeFieldStop();
    out.writeStructEnd();
}

// Every value but records (Record::writeWith writes those).
void writeValue(TProtocol& out, TBinaryProtocol* binary, apache::thrift::transport::TTransport* transport,
                const FieldDescriptor& f, const void* slot) {
    // Struct fields and lists of records are handled by Record::writeWith and do not reach a write
    // case here.
    switch (f.kind) {
    case FieldKind::Bool: out.writeBool(*static_cast<const bool*>(slot)); break;
    case FieldKind::I16: out.writeI16(*static_cast<const std::int16_t*>(slot)); break;
    case FieldKind::I32: out.writeI32(*static_cast<const std::int32_t*>(slot)); break;
    case FieldKind::I64: out.writeI64(*static_cast<const std::int64_t*>(slot)); break;
    case FieldKind::Double: out.writeDouble(*static_cast<const double*>(slot)); break;
    case FieldKind::String: out.writeString(**static_cast<const String*>(slot)); break;
    case FieldKind::Binary: writeBytes(out, binary, transport, **static_cast<const Bytes*>(slot)); break;
    case FieldKind::Struct: break;
    case FieldKind::List:
        if (f.element == FieldKind::String) {
            const auto& list = **static_cast<const StringList*>(slot);
            // The list header takes its count as a 32-bit unsigned value.
            out.writeListBegin(apache::thrift::protocol::T_STRING, static_cast<std::uint32_t>(list.size()));
            for (const auto& item : list) out.writeString(item);
        } else if (f.element == FieldKind::I64) {
            const auto& list = **static_cast<const I64List*>(slot);
            out.writeListBegin(apache::thrift::protocol::T_I64, static_cast<std::uint32_t>(list.size()));
            for (auto item : list) out.writeI64(item);
        }
        out.writeListEnd();
        break;
    case FieldKind::Map:
        if (f.element == FieldKind::I32) {
            const auto& map = **static_cast<const CountMap*>(slot);
            // Map headers name string keys, matching the string keys that readWith reads back.
            out.writeMapBegin(apache::thrift::protocol::T_STRING, apache::thrift::protocol::T_I32,
                              static_cast<std::uint32_t>(map.size()));
            for (const auto& [key, value] : map) {
                out.writeString(key);
                out.writeI32(value);
            }
        } else {
            const auto& map = **static_cast<const StringMap*>(slot);
            out.writeMapBegin(apache::thrift::protocol::T_STRING, apache::thrift::protocol::T_STRING,
                              static_cast<std::uint32_t>(map.size()));
            for (const auto& [key, value] : map) {
                out.writeString(key);
                out.writeString(value);
            }
        }
        out.writeMapEnd();
        break;
    }
}

}  // namespace

// Like read, one Codec serves the whole tree; writeBytes uses its binary protocol and transport
// when the Codec provides them.
void Record::write(TProtocol& out) const { writeWith(Codec(out)); }

void Record::writeWith(const Codec& codec) const {
    TProtocol& out = codec.protocol;
    // Holds one level of the protocol's write depth for this call, so deep nesting reaches the
    // runtime's limit.
    apache::thrift::protocol::TOutputRecursionTracker tracker(out);
    const RecordType& type = recordType();
    // f.slot takes a non-const Record; the slots are only read here.
    auto& self = const_cast<Record&>(*this);
    out.writeStructBegin(type.wireName);
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
        // Fields never set are not sent.
        if (!isSetAt(i)) continue;
        const FieldDescriptor& f = type.fields[i];
        const void* slot = f.slot(self);
        // A set field holding no object (an empty optional or a null record) is not sent either.
        if (isPresent(f, slot)) {
            out.writeFieldBegin(f.name, wireType(f.kind), f.id);
            if (f.kind == FieldKind::Struct) {
                f.records->get(slot)->writeWith(codec);
            } else if (f.kind == FieldKind::List && f.element == FieldKind::Struct) {
                // Records are written here rather than in writeValue, so the same Codec is passed
                // to each nested write.
                std::size_t count = f.records->listCount(slot);
                out.writeListBegin(apache::thrift::protocol::T_STRUCT, static_cast<std::uint32_t>(count));
                for (std::size_t k = 0; k < count; ++k) {
                    // The header already counted it: a missing record goes out empty.
                    if (const Record* item = f.records->listAt(slot, k))
                        item->writeWith(codec);
                    else
                        writeEmptyStruct(out);
                }
                out.writeListEnd();
            } else {
                writeValue(out, codec.binary, codec.transport, f, slot);
            }
            out.writeFieldEnd();
        }
        // A result carries one answer: the first set field, even when it
        // holds no object (then none at all).
        if (type.isResult) break;
    }
    // The stop marker ends the struct; readWith leaves its loop on it.
    out.writeFieldStop();
    out.writeStructEnd();
}

// ---- Description ----

namespace {

// Shown in descriptions in place of an absent object.
constexpr const char* kNullText = "(null)";

// An absent record becomes a null platform value rather than no value, so it keeps its position in
// an array.
platform::Value valueOfRecord(const std::shared_ptr<Record>& record) {
    return record ? platform::Value(std::static_pointer_cast<platform::Object>(record)) : platform::Value();
}

// The field's object as a platform value (for descriptions of containers
// and for archives); std::nullopt when it holds no object.
std::optional<platform::Value> objectValue(const FieldDescriptor& f, const void* slot) {
    // An empty optional or a null record yields std::nullopt, whichever the kind.
    if (!isPresent(f, slot)) return std::nullopt;
    switch (f.kind) {
    case FieldKind::String: return platform::Value(**static_cast<const String*>(slot));
    case FieldKind::Binary: return platform::Value(**static_cast<const Bytes*>(slot));
    case FieldKind::Struct: return valueOfRecord(f.records->share(slot));
    case FieldKind::List: {
        platform::Value::Array array;
        if (f.element == FieldKind::String) {
            for (const auto& item : **static_cast<const StringList*>(slot)) array.emplace_back(item);
        } else if (f.element == FieldKind::I64) {
            // Widened to long long for the platform value's integer constructor.
            for (auto item : **static_cast<const I64List*>(slot)) array.emplace_back(static_cast<long long>(item));
        } else {
            std::size_t count = f.records->listCount(slot);
            // Each record slot is shared into the array; a null slot becomes a null value.
            for (std::size_t i = 0; i < count; ++i) array.push_back(valueOfRecord(f.records->listShare(slot, i)));
        }
        return platform::Value(std::move(array));
    }
    case FieldKind::Map: {
        platform::Value::Dictionary dictionary;
        if (f.element == FieldKind::I32) {
            for (const auto& [key, value] : **static_cast<const CountMap*>(slot)) dictionary.emplace(key, value);
        } else {
            for (const auto& [key, value] : **static_cast<const StringMap*>(slot)) dictionary.emplace(key, value);
        }
        return platform::Value(std::move(dictionary));
    }
    default: return std::nullopt;
    }
}

// snprintf writes at most 63 characters plus a terminator, so longer text is cut.
std::string formatted(const char* format, auto value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

// Lists every field, set or not. Example: a type named Tag with an absent string guid and a true
// bool active gives Tag(guid:"(null)",active:1).
std::string Record::description() const {
    const RecordType& type = recordType();
    auto& self = const_cast<Record&>(*this);
    std::string text = type.wireName;
    text += '(';
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
        const FieldDescriptor& f = type.fields[i];
        if (i > 0) text += ',';
        text += f.name;
        text += ':';
        const void* slot = f.slot(self);
        switch (f.kind) {
        // A bool prints as 1 or 0.
        case FieldKind::Bool: text += *static_cast<const bool*>(slot) ? "1" : "0"; break;
        case FieldKind::I16: text += formatted("%hi", *static_cast<const std::int16_t*>(slot)); break;
        case FieldKind::I32: text += formatted("%" PRId32, *static_cast<const std::int32_t*>(slot)); break;
        case FieldKind::I64: text += formatted("%" PRId64, *static_cast<const std::int64_t*>(slot)); break;
        // %f gives six decimals, so 1.5 prints as 1.500000.
        case FieldKind::Double: text += formatted("%f", *static_cast<const double*>(slot)); break;
        case FieldKind::String:
        case FieldKind::Binary: {
            auto value = objectValue(f, slot);
            text += '"';
            // Strings and data are quoted; the text inside comes from the platform value's own
            // description.
            text += value ? value->description() : kNullText;
            text += '"';
            break;
        }
        // Records, lists and maps use the platform value's description, and print (null) when
        // absent.
        default: {
            auto value = objectValue(f, slot);
            text += value ? value->description() : kNullText;
            break;
        }
        }
    }
    text += ')';
    return text;
}

// ---- Keyed archiving ----

std::string Record::classNameForCoder() const { return recordType().className; }

// The base class's keys go first, then each set field under its descriptor's name. A set field
// holding no object is passed to encodeObject as std::nullopt.
void Record::encodeWithCoder(platform::KeyedArchiver& coder) const {
    encodeBaseWithCoder(coder);
    const RecordType& type = recordType();
    auto& self = const_cast<Record&>(*this);
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
        if (!isSetAt(i)) continue;
        const FieldDescriptor& f = type.fields[i];
        const void* slot = f.slot(self);
        switch (f.kind) {
        case FieldKind::Bool: coder.encodeBool(*static_cast<const bool*>(slot), f.name); break;
        // An i16 is widened and stored through encodeInt; decodeFieldsWithCoder range-checks it on
        // the way back.
        case FieldKind::I16: coder.encodeInt(*static_cast<const std::int16_t*>(slot), f.name); break;
        case FieldKind::I32: coder.encodeInt32(*static_cast<const std::int32_t*>(slot), f.name); break;
        case FieldKind::I64: coder.encodeInt64(*static_cast<const std::int64_t*>(slot), f.name); break;
        case FieldKind::Double: coder.encodeDouble(*static_cast<const double*>(slot), f.name); break;
        // Strings, data, records, lists and maps are turned into platform values by objectValue.
        default: coder.encodeObject(objectValue(f, slot), f.name); break;
        }
    }
}

namespace {

// Example message: The archived value of <class>.<field> is not of the field's kind.
platform::Error archiveError(const RecordType& type, const FieldDescriptor& f) {
    return platform::Error::withDescription(
        std::string(platform::KeyedUnarchiver::kErrorDomain), platform::KeyedUnarchiver::kReadCorruptError,
        std::string("The archived value of ") + type.className + "." + f.name + " is not of the field's kind.");
}

// Stores an archived object into the field; false when it is of another kind.
bool storeObject(const FieldDescriptor& f, void* slot, const std::optional<platform::Value>& value) {
    using platform::Value;
    // A false return leads decodeFieldsWithCoder to fail the whole decode with archiveError.
    switch (f.kind) {
    case FieldKind::String:
        // A missing value clears the field and counts as stored.
        if (!value) return (*static_cast<String*>(slot) = std::nullopt, true);
        if (!value->string()) return false;
        *static_cast<String*>(slot) = *value->string();
        return true;
    case FieldKind::Binary:
        if (!value) return (*static_cast<Bytes*>(slot) = std::nullopt, true);
        if (!value->data()) return false;
        *static_cast<Bytes*>(slot) = *value->data();
        return true;
    case FieldKind::Struct:
        // assign runs before the kind test. A value that is present but holds no object gives
        // false; when there is no value, assign's own result is returned.
        return f.records->assign(slot, value ? value->objectAs<Record>() : nullptr) && (!value || value->object());
    case FieldKind::List: {
        if (!value) {
            if (f.element == FieldKind::String)
                *static_cast<StringList*>(slot) = std::nullopt;
            else if (f.element == FieldKind::I64)
                *static_cast<I64List*>(slot) = std::nullopt;
            else
                f.records->listReset(slot);
            return true;
        }
        // A value that is not an array fails before the slot is touched.
        const Value::Array* array = value->array();
        if (!array) return false;
        if (f.element == FieldKind::String) {
            std::vector<std::string> list;
            for (const auto& item : *array) {
                // A single non-string item fails the whole list, and because the list is built
                // aside the slot keeps its old list.
                if (!item.string()) return false;
                list.push_back(*item.string());
            }
            *static_cast<StringList*>(slot) = std::move(list);
        } else if (f.element == FieldKind::I64) {
            std::vector<std::int64_t> list;
            for (const auto& item : *array) {
                auto number = item.integer();
                if (!number) return false;
                list.push_back(*number);
            }
            *static_cast<I64List*>(slot) = std::move(list);
        } else {
            // Record items go straight into the slot, so a false return can leave the items that
            // came before it in place.
            f.records->listStart(slot, array->size());
            for (const auto& item : *array) {
                // Null items are allowed and appended as they are; a non-null item must be a
                // Record.
                if (!item.isNull() && !item.objectAs<Record>()) return false;
                if (!f.records->listAppend(slot, item.objectAs<Record>())) return false;
            }
        }
        return true;
    }
    case FieldKind::Map: {
        // No value stores an empty optional map; a value that is not a dictionary fails.
        const Value::Dictionary* dictionary = value ? value->dictionary() : nullptr;
        if (value && !dictionary) return false;
        if (f.element == FieldKind::I32) {
            CountMap map;
            if (dictionary) {
                map.emplace();
                for (const auto& [key, item] : *dictionary) {
                    auto number = item.integer();
                    // Example: 3,000,000,000 is above the int32 maximum, so the map is refused and
                    // the slot keeps its old map.
                    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
                        *number > std::numeric_limits<std::int32_t>::max())
                        return false;
                    map->emplace(key, static_cast<std::int32_t>(*number));
                }
            }
            *static_cast<CountMap*>(slot) = std::move(map);
        } else {
            StringMap map;
            if (dictionary) {
                map.emplace();
                for (const auto& [key, item] : *dictionary) {
                    if (!item.string()) return false;
                    map->emplace(key, *item.string());
                }
            }
            *static_cast<StringMap*>(slot) = std::move(map);
        }
        return true;
    }
    default: return false;
    }
}

}  // namespace

// Fields missing from the archive are skipped and keep their value and flag. It returns false as
// soon as the coder fails or a value is of the wrong kind, leaving later fields undecoded.
bool Record::decodeFieldsWithCoder(platform::KeyedUnarchiver& coder) {
    const RecordType& type = recordType();
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
        const FieldDescriptor& f = type.fields[i];
        if (!coder.containsValue(f.name)) continue;
        void* slot = f.slot(*this);
        bool stored = true;
        switch (f.kind) {
        case FieldKind::Bool: *static_cast<bool*>(slot) = coder.decodeBool(f.name); break;
        case FieldKind::I16: {
            // An i16 arrives as an int and must fit the field. Example: 40000 fails the decode,
            // though its truncated value is already written to the slot.
            std::int32_t value = coder.decodeInt(f.name);
            stored =
                value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max();
            *static_cast<std::int16_t*>(slot) = static_cast<std::int16_t>(value);
            break;
        }
        case FieldKind::I32: *static_cast<std::int32_t*>(slot) = coder.decodeInt32(f.name); break;
        case FieldKind::I64: *static_cast<std::int64_t*>(slot) = coder.decodeInt64(f.name); break;
        case FieldKind::Double: *static_cast<double*>(slot) = coder.decodeDouble(f.name); break;
        default: {
            auto value = coder.decodeObject(f.name);
            // A decode failure is caught here, before storeObject sees a value.
            if (coder.failed()) return false;
            stored = storeObject(f, slot, value);
            break;
        }
        }
        // Covers failures of the scalar decodes above.
        if (coder.failed()) return false;
        if (!stored) {
            // The coder keeps the error that describes which field went wrong.
            coder.failWithError(archiveError(type, f));
            return false;
        }
        // Only a field actually stored is marked set, so a later encode or write includes it.
        setFlag(i);
    }
    return true;
}

// Hands the name and the decoder to the platform's CodingRegistry unchanged.
void registerRecordClass(const char* className,
                         std::shared_ptr<platform::Object> (*decoder)(platform::KeyedUnarchiver&)) {
    platform::CodingRegistry::registerClass(className, decoder);
}

}  // namespace clipora
