/*
 * Decodes Thrift messages under a memory budget. A WireInput wraps one protocol. For a
 * TBinaryProtocol it decodes values itself from the transport's bytes, checks each length and
 * count against the bytes left and the protocol's limits, and charges what decoded values will
 * occupy against an allowance scaled from the input size. For other protocols each read goes
 * through the protocol's own operation and only its byte count is tallied in consumed_. The
 * constructor decides whether the input size is known (a memory buffer or a HeldInput); when it is
 * not, the allowance grows with consumed_ as bytes arrive.
 */
#include "notes/types/WireInput.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

namespace clipora {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocolException;
namespace wire = apache::thrift::protocol;

namespace {

// The limits a binary protocol was given (0: none), read through the
// protocol's own protected members.
struct BinaryLimits : TBinaryProtocol {
    // A pointer to the protected member can be formed in a derived class and then applied to any
    // TBinaryProtocol.
    static std::int32_t stringLimit(const TBinaryProtocol& protocol) {
        return protocol.*(&BinaryLimits::string_limit_);
    }
    static std::int32_t containerLimit(const TBinaryProtocol& protocol) {
        return protocol.*(&BinaryLimits::container_limit_);
    }
};

// What a text grows by at a time when the bytes left are unknown.
constexpr std::size_t kGrowth = 64 * 1024;

// The highest application-exception type the protocol defines; a reply
// claiming another is kept as UNKNOWN.
constexpr std::int32_t kLastApplicationExceptionType = 10;

// The longest text a std::string holds without a heap block of its own.
const std::size_t kInlineText = std::string().capacity();

// The memory a text or byte block of `length` bytes takes beside its holder.
template <class Buffer>
std::size_t heapCost(std::size_t length) {
    // With an inline capacity of 15, a 15-byte text costs 0, and a 16-byte one costs 17 plus
    // kBlockOverhead.
    if constexpr (std::is_same_v<Buffer, std::string>) {
        if (length <= kInlineText) return 0;
        ++length;  // the terminator
    }
    // A byte block always costs its length plus the block overhead, except when it is empty.
    return length == 0 ? 0 : length + WireInput::kBlockOverhead;
}

// Other protocols read plain values through their own operations; each
// answers the bytes it read.
std::uint32_t readThrough(wire::TProtocol& protocol, std::int8_t& value) { return protocol.readByte(value); }
std::uint32_t readThrough(wire::TProtocol& protocol, std::int16_t& value) { return protocol.readI16(value); }
std::uint32_t readThrough(wire::TProtocol& protocol, std::int32_t& value) { return protocol.readI32(value); }
std::uint32_t readThrough(wire::TProtocol& protocol, std::int64_t& value) { return protocol.readI64(value); }

// The reads that count their bytes (everything but a memory buffer's) stay
// out of line, so that the memory buffer's plain loads keep their short path.
template <class Integer>
[[gnu::noinline]] Integer readCountedThrough(wire::TProtocol& protocol, std::uint64_t& consumed) {
    Integer value = 0;
    consumed += readThrough(protocol, value);
    return value;
}

[[gnu::noinline]] void readCounted(apache::thrift::transport::TTransport& transport, std::uint8_t* to,
                                   std::uint32_t count, std::uint64_t& consumed) {
    // readAll throws when the transport ends early, so consumed_ grows only by bytes really read.
    transport.readAll(to, count);
    consumed += count;
}

[[noreturn]] void refuseType() {
    // A type outside the protocol's set has no known size, so it cannot be skipped.
    throw TProtocolException(TProtocolException::INVALID_DATA, "A type in the message is not one of the protocol's");
}

}  // namespace

// binary is null for any other protocol. memory_ and held_ are the only sources of an exact count
// of bytes left.
WireInput::WireInput(wire::TProtocol& p)
    : protocol(p), binary(dynamic_cast<TBinaryProtocol*>(&p)), transport(p.getTransport().get()),
      memory_(dynamic_cast<apache::thrift::transport::TMemoryBuffer*>(transport)),
      held_(dynamic_cast<const HeldInput*>(transport)) {
    const auto left = bytesLeft();
    sized_ = left.has_value();
    // With no count, the allowance starts at allowanceFor(0), which is kDecodeFloor.
    budget_ = budgetLeft_ = allowanceFor(left.value_or(0));
}

std::size_t WireInput::allowanceFor(std::uint64_t bytes) {
    // Clamping bytes keeps floor + bytes * multiple from overflowing size_t.
    constexpr std::uint64_t most = (std::numeric_limits<std::size_t>::max() - kDecodeFloor) / kDecodeMultiple;
    return kDecodeFloor + static_cast<std::size_t>(std::min(bytes, most)) * kDecodeMultiple;
}

void WireInput::overBudget(std::size_t bytes) const {
    // Only unsized input can earn more room. The allowance is recomputed from consumed_ and the
    // increase is credited to budgetLeft_. For example, after 10 more bytes are read, budgetLeft_
    // gains 10 * kDecodeMultiple. Sized input has a fixed allowance and always throws here.
    if (!sized_) {
        const std::size_t now = allowanceFor(consumed_);
        budgetLeft_ += now - budget_;
        budget_ = now;
        if (bytes <= budgetLeft_) return;
    }
    throw TProtocolException(TProtocolException::SIZE_LIMIT,
                             "The message decodes into more memory than its size allows");
}

std::optional<std::size_t> WireInput::bytesLeft() const {
    if (memory_) return memory_->available_read();
    if (held_) return held_->heldBytesLeft();
    return std::nullopt;
}

void WireInput::expect(std::uint64_t bytes) const { expectOf(bytes, bytesLeft()); }

void WireInput::expectOf(std::uint64_t bytes, std::optional<std::size_t> left) const {
    // A length past the known end is refused before any memory is taken. The limit on long keeps
    // the cast for the transport's own check from overflowing.
    if ((left && bytes > *left) || bytes > static_cast<std::uint64_t>(std::numeric_limits<long>::max()))
        throw TProtocolException(TProtocolException::SIZE_LIMIT, "A length in the message runs past its end");
    transport->checkReadBytesAvailable(static_cast<long>(bytes));
}

// consumed_ drives the unsized budget. Memory-buffer reads are left uncounted because that input's
// size is already known.
void WireInput::readRaw(std::uint8_t* to, std::uint32_t count) const {
    // A memory buffer is read without a virtual call per value.
    if (memory_)
        memory_->readAll(to, count);
    else
        readCounted(*transport, to, count, consumed_);
}

template <class Integer>
Integer WireInput::readInteger() const {
    // Any protocol other than the binary one goes through its own read and counts the bytes it
    // returns.
    if (!binary) return readCountedThrough<Integer>(protocol, consumed_);
    // The count is known here, so a memory buffer's read becomes a plain load.
    std::uint8_t bytes[sizeof(Integer)];
    if (memory_)
        memory_->readAll(bytes, sizeof bytes);
    else
        readCounted(*transport, bytes, sizeof bytes, consumed_);
    std::uint64_t bits = 0;
    // Example: an I16 sent as 0xff 0xfe gives bits 0xfffe, which casts to -2.
    for (auto byte : bytes) bits = bits << 8 | byte;  // most significant first
    return static_cast<Integer>(bits);
}

bool WireInput::readBool() const {
    if (!binary) {
        bool value = false;
        consumed_ += protocol.readBool(value);
        return value;
    }
    // A binary bool is one byte, and any nonzero value is true.
    return readInteger<std::int8_t>() != 0;
}

double WireInput::readDouble() const {
    if (!binary) {
        double value = 0;
        consumed_ += protocol.readDouble(value);
        return value;
    }
    // The bits of an IEEE double, most significant first.
    return std::bit_cast<double>(readInteger<std::int64_t>());
}

std::int8_t WireInput::readByte() const { return readInteger<std::int8_t>(); }
std::int16_t WireInput::readI16() const { return readInteger<std::int16_t>(); }
std::int32_t WireInput::readI32() const { return readInteger<std::int32_t>(); }
std::int64_t WireInput::readI64() const { return readInteger<std::int64_t>(); }

template <class Buffer>
void WireInput::readSized(std::int32_t size, Buffer& out) const {
    // This dereferences binary, so only the binary path calls it. Sign, string limit and bytes
    // left are checked before anything is charged or allocated.
    if (size < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
    const std::int32_t limit = BinaryLimits::stringLimit(*binary);
    if (limit > 0 && size > limit) throw TProtocolException(TProtocolException::SIZE_LIMIT);
    const auto left = bytesLeft();
    expectOf(static_cast<std::uint64_t>(size), left);
    const auto length = static_cast<std::size_t>(size);
    // An empty text is cleared without a charge.
    if (length == 0) {
        out.clear();
        return;
    }
    if (left) {
        // The whole text is there: it is charged as it will be held.
        charge(heapCost<Buffer>(length));
        // Straight from a memory buffer, without filling the text first.
        using Unit = typename Buffer::value_type;
        std::uint32_t got = static_cast<std::uint32_t>(length);
        if (memory_) {
            // borrow gives a pointer only when all `got` bytes lie in the buffer; otherwise the
            // loop below copies the bytes.
            if (const std::uint8_t* borrowed = memory_->borrow(nullptr, &got)) {
                out.assign(reinterpret_cast<const Unit*>(borrowed), reinterpret_cast<const Unit*>(borrowed) + length);
                // consume moves past the copied bytes. Memory reads are uncounted, unlike the
                // transport's at 578.
                memory_->consume(static_cast<std::uint32_t>(length));
                return;
            }
        } else if (const std::uint8_t* borrowed = transport->borrow(nullptr, &got)) {
            out.assign(reinterpret_cast<const Unit*>(borrowed), reinterpret_cast<const Unit*>(borrowed) + length);
            transport->consume(static_cast<std::uint32_t>(length));
            consumed_ += length;
            return;
        }
    }
    // Without a count of the bytes left, the text grows only as far as its
    // bytes have really come. Each step is charged ahead for the most the
    // growth can hold at once: the old block beside a new one of up to twice
    // the size.
    out.clear();
    // With a known count, one step reads the whole length, which 565 has already charged.
    // Otherwise the text grows in 64 KiB steps. Example: 100,000 bytes are read as 65,536 (charged
    // 196,608 + overhead) and then 34,464 (charged 103,392 + overhead).
    const std::size_t step = left ? length : kGrowth;
    while (out.size() < length) {
        const std::size_t at = out.size();
        const std::size_t count = std::min(step, length - at);
        // Because the charge comes before the resize, a length that claims more than has arrived
        // fails before memory grows past what consumed_ allows.
        if (!left) charge(3 * count + kBlockOverhead);
        out.resize(at + count);
        readRaw(reinterpret_cast<std::uint8_t*>(out.data()) + at, static_cast<std::uint32_t>(count));
    }
}

std::string WireInput::readString() const {
    std::string text;
    if (!binary) {
        // The runtime sizes the text itself: it is charged once read.
        consumed_ += protocol.readString(text);
        charge(heapCost<std::string>(text.size()));
        return text;
    }
    // The i32 length prefix is validated inside readSized.
    readSized(readI32(), text);
    return text;
}

platform::Data WireInput::readBinary() const {
    platform::Data bytes;
    if (!binary) {
        std::string text;
        // The runtime reads into a string, which is charged as a Data block and then copied.
        consumed_ += protocol.readBinary(text);
        charge(heapCost<platform::Data>(text.size()));
        bytes.assign(text.begin(), text.end());
        return bytes;
    }
    readSized(readI32(), bytes);
    return bytes;
}

// Same checks as readSized, but the bytes pass through a 4 KiB scratch buffer, so skipped text
// takes no memory and no charge.
void WireInput::discard(std::int32_t size) const {
    if (size < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
    const std::int32_t limit = BinaryLimits::stringLimit(*binary);
    if (limit > 0 && size > limit) throw TProtocolException(TProtocolException::SIZE_LIMIT);
    expect(static_cast<std::uint64_t>(size));
    std::uint8_t scratch[4096];
    for (auto left = static_cast<std::size_t>(size); left > 0;) {
        const std::size_t count = std::min(left, sizeof scratch);
        readRaw(scratch, static_cast<std::uint32_t>(count));
        left -= count;
    }
}

// T_STOP, T_VOID and every undefined code fall to false.
bool WireInput::isWireType(std::int8_t type) {
    switch (type) {
    case wire::T_BOOL:
    case wire::T_BYTE:
    case wire::T_DOUBLE:
    case wire::T_I16:
    case wire::T_I32:
    case wire::T_I64:
    case wire::T_STRING:
    case wire::T_STRUCT:
    case wire::T_MAP:
    case wire::T_SET:
    case wire::T_LIST: return true;
    default: return false;
    }
}

// The fewest bytes one value of the type takes in the binary encoding, used to bound counts. A
// string needs its 4-byte length, a map its two type bytes and count, a list or set its type byte
// and count, and a struct its stop byte. Example: 1000 I64 elements need at least 8000 bytes left.
std::size_t WireInput::minimumSize(std::int8_t type) {
    switch (type) {
    case wire::T_I16: return 2;
    case wire::T_I32:
    case wire::T_STRING: return 4;
    case wire::T_I64:
    case wire::T_DOUBLE: return 8;
    case wire::T_MAP: return 6;
    case wire::T_SET:
    case wire::T_LIST: return 5;
    default: return 1;
    }
}

std::int8_t WireInput::readFieldBegin(std::int16_t& id) const {
    // A stop field returns id 0.
    id = 0;
    if (!binary) {
        std::string name;
        wire::TType type;
        consumed_ += protocol.readFieldBegin(name, type, id);
        return static_cast<std::int8_t>(type);
    }
    const std::int8_t type = readByte();
    if (type == wire::T_STOP) return type;
    // The binary encoding carries no field name.
    if (!isWireType(type)) refuseType();
    id = readI16();
    return type;
}

std::int32_t WireInput::readCount(std::size_t minimumElementSize) const {
    // A negative count is returned as it is; skip refuses it itself.
    const std::int32_t count = readI32();
    if (count > 0) {
        const std::int32_t limit = BinaryLimits::containerLimit(*binary);
        if (limit > 0 && count > limit) throw TProtocolException(TProtocolException::SIZE_LIMIT);
        // In 64 bits: a count times an element size overflows int.
        expect(static_cast<std::uint64_t>(count) * minimumElementSize);
    }
    return count;
}

std::int32_t WireInput::readListBegin(std::int8_t& elementType, std::size_t minimumElementSize) const {
    if (!binary) {
        wire::TType type;
        std::uint32_t count = 0;
        consumed_ += protocol.readListBegin(type, count);
        elementType = static_cast<std::int8_t>(type);
        return static_cast<std::int32_t>(count);
    }
    // The element type is not checked here, unlike in skip.
    elementType = readByte();
    return readCount(minimumElementSize);
}

std::int32_t WireInput::readMapBegin(std::int8_t& keyType, std::int8_t& valueType, std::size_t minimumEntrySize) const {
    if (!binary) {
        wire::TType key, value;
        std::uint32_t count = 0;
        consumed_ += protocol.readMapBegin(key, value, count);
        keyType = static_cast<std::int8_t>(key);
        valueType = static_cast<std::int8_t>(value);
        return static_cast<std::int32_t>(count);
    }
    keyType = readByte();
    valueType = readByte();
    return readCount(minimumEntrySize);
}

void WireInput::skip(std::int8_t type) const {
    // The type is checked first on both paths.
    if (!isWireType(type)) refuseType();
    if (!binary) {
        consumed_ += protocol.skip(static_cast<wire::TType>(type));
        return;
    }
    switch (type) {
    case wire::T_BOOL:
    case wire::T_BYTE: readByte(); return;
    case wire::T_I16: readI16(); return;
    case wire::T_I32: readI32(); return;
    case wire::T_I64:
    case wire::T_DOUBLE: readI64(); return;
    case wire::T_STRING: discard(readI32()); return;
    case wire::T_STRUCT: {
        // The tracker counts nesting depth and throws once the protocol's recursion limit is
        // passed.
        wire::TInputRecursionTracker tracker(protocol);
        for (;;) {
            std::int16_t id;
            std::int8_t field = readFieldBegin(id);
            if (field == wire::T_STOP) return;
            skip(field);
        }
    }
    case wire::T_MAP: {
        wire::TInputRecursionTracker tracker(protocol);
        const std::int8_t key = readByte();
        const std::int8_t value = readByte();
        // Both types are checked before the count, so that minimumSize bounds a real type.
        if (!isWireType(key) || !isWireType(value)) refuseType();
        std::int32_t count = readCount(minimumSize(key) + minimumSize(value));
        if (count < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
        for (std::int32_t i = 0; i < count; ++i) {
            skip(key);
            skip(value);
        }
        return;
    }
    default: {  // a list or a set
        wire::TInputRecursionTracker tracker(protocol);
        const std::int8_t element = readByte();
        if (!isWireType(element)) refuseType();
        std::int32_t count = readCount(minimumSize(element));
        if (count < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
        for (std::int32_t i = 0; i < count; ++i) skip(element);
        return;
    }
    }
}

void WireInput::readMessageBegin(std::string& name, std::int8_t& type, std::int32_t& sequenceID) const {
    if (!binary) {
        wire::TMessageType messageType;
        consumed_ += protocol.readMessageBegin(name, messageType, sequenceID);
        type = static_cast<std::int8_t>(messageType);
        return;
    }
    // A negative head means the version bit is set. For example, 0x80010002 is a version-1 REPLY.
    const std::int32_t head = readI32();
    if (head < 0) {
        // Versioned: version in the high half, the type in the low byte.
        constexpr std::uint32_t kVersionMask = 0xffff0000U, kVersion1 = 0x80010000U;
        if ((static_cast<std::uint32_t>(head) & kVersionMask) != kVersion1)
            throw TProtocolException(TProtocolException::BAD_VERSION, "Bad version identifier");
        type = static_cast<std::int8_t>(head & 0xff);
        name = readString();
    } else {
        // Unversioned: the head is the name's length, the type follows it.
        readSized(head, name);
        type = readByte();
    }
    // The sequence id comes last in both forms.
    sequenceID = readI32();
}

TApplicationException WireInput::readApplicationException() const {
    if (!binary) {
        TApplicationException exception;
        consumed_ += exception.read(&protocol);
        return exception;
    }
    // Field 1 is the message and field 2 the type. A field with another id, or the wrong type, is
    // skipped.
    wire::TInputRecursionTracker tracker(protocol);
    std::string message;
    std::int32_t kind = TApplicationException::UNKNOWN;
    for (;;) {
        std::int16_t id;
        std::int8_t field = readFieldBegin(id);
        if (field == wire::T_STOP) break;
        if (id == 1 && field == wire::T_STRING)
            message = readString();
        else if (id == 2 && field == wire::T_I32)
            kind = readI32();
        else
            skip(field);
    }
    // Example: a type of 42 becomes UNKNOWN.
    if (kind < 0 || kind > kLastApplicationExceptionType) kind = TApplicationException::UNKNOWN;
    return TApplicationException(static_cast<TApplicationException::TApplicationExceptionType>(kind), message);
}

}  // namespace clipora
