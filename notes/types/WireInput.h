#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

#include <thrift/protocol/TBinaryProtocol.h>

// Included only by the note service's own sources, which use the runtime.
namespace apache::thrift {
class TApplicationException;
namespace transport {
class TMemoryBuffer;
}
}  // namespace apache::thrift

namespace clipora {

// A transport that holds all of its input before reading starts (a whole
// reply) and can say how much of it is still unread.
class HeldInput {
public:
    virtual std::size_t heldBytesLeft() const = 0;

protected:
    ~HeldInput() = default;
};

// Reading a peer's message without trusting what it claims. On the binary
// protocol every length and count is checked against the bytes the input
// still holds before anything is allocated for it (a memory buffer or a
// HeldInput says how many; on other transports a text grows only as its
// bytes really arrive), a type code outside the protocol's types is refused
// before it becomes a type, and skipping a value allocates nothing. A claim
// larger than what is left is TProtocolException SIZE_LIMIT, a negative
// length NEGATIVE_SIZE, an unknown type INVALID_DATA; a transport that runs
// dry throws its TTransportException. Other protocols are read through the
// runtime's own operations.
//
// What the bytes decode into is bounded as well: one byte of a list of empty
// records becomes a whole record in memory. Each reader has a budget of
// decoded memory, kDecodeFloor plus kDecodeMultiple times the bytes of the
// message, and whatever builds values from the message charges their memory
// to it (charge()) before taking it; a charge past the budget is
// TProtocolException SIZE_LIMIT. Where the input says how many bytes it
// holds, the budget is fixed when the reader is made, from the bytes still
// unread then; on other transports it grows with the bytes this reader has
// read so far.
class WireInput {
public:
    // The budget of decoded memory, as a floor and a multiple of the message's
    // bytes. Ordinary replies decode into four to seven times their size,
    // lists of records holding only an identifier or a type into eleven to
    // seventeen; a list of records with no fields set, into 260 to 430 times.
    // At the HTTPS transport's limit (100 MiB) the budget is about 1.6 GiB.
    static constexpr std::size_t kDecodeFloor = std::size_t{4} << 20;
    static constexpr std::size_t kDecodeMultiple = 16;
    // What one heap block costs beyond the bytes asked for: the allocator's
    // header and its rounding.
    static constexpr std::size_t kBlockOverhead = 32;

    explicit WireInput(apache::thrift::protocol::TProtocol& protocol);

    apache::thrift::protocol::TProtocol& protocol;
    apache::thrift::protocol::TBinaryProtocol* const binary;  // null for other protocols
    apache::thrift::transport::TTransport* const transport;

    // The bytes still readable, when the transport can tell.
    std::optional<std::size_t> bytesLeft() const;
    // Refuses a claim of `bytes` that the input cannot hold.
    void expect(std::uint64_t bytes) const;

    // Takes `bytes` of memory about to be allocated for the message's values
    // from the budget; refuses them (SIZE_LIMIT) past it.
    void charge(std::size_t bytes) const {
        if (bytes > budgetLeft_) [[unlikely]]
            overBudget(bytes);
        budgetLeft_ -= bytes;
    }

    // Plain values, as the protocol reads them (from a memory buffer without
    // a virtual call).
    bool readBool() const;
    double readDouble() const;
    std::int8_t readByte() const;
    std::int16_t readI16() const;
    std::int32_t readI32() const;
    std::int64_t readI64() const;

    // Texts and byte blocks, their memory charged.
    std::string readString() const;
    platform::Data readBinary() const;

    // A field header: its wire type code (0 at the field stop) and its id.
    std::int8_t readFieldBegin(std::int16_t& id) const;
    // A list header: the announced element type code, unchecked, and the
    // count as sent (possibly negative). A positive count is refused unless
    // the input holds `minimumElementSize` bytes for each element.
    std::int32_t readListBegin(std::int8_t& elementType, std::size_t minimumElementSize) const;
    // A map header, likewise; the key and value type codes are unchecked.
    std::int32_t readMapBegin(std::int8_t& keyType, std::int8_t& valueType, std::size_t minimumEntrySize) const;

    // Skips one value of wire type `type`, nested values included.
    void skip(std::int8_t type) const;

    // A message header. The message type is the byte as sent.
    void readMessageBegin(std::string& name, std::int8_t& type, std::int32_t& sequenceID) const;
    // The body of an EXCEPTION message.
    apache::thrift::TApplicationException readApplicationException() const;

    // Whether `type` is one of the protocol's wire types (the field stop
    // excluded).
    static bool isWireType(std::int8_t type);
    // The fewest bytes a value of wire type `type` takes in the binary protocol.
    static std::size_t minimumSize(std::int8_t type);

private:
    // The budget for `bytes` read: kDecodeFloor plus kDecodeMultiple times them.
    static std::size_t allowanceFor(std::uint64_t bytes);
    // A charge beyond what is left: grows the budget by what has been read
    // since, where the message's size was not known, or refuses it.
    void overBudget(std::size_t bytes) const;
    // A container's count, with the bytes its elements need checked.
    std::int32_t readCount(std::size_t minimumElementSize) const;
    // expect() with the bytes left already asked for.
    void expectOf(std::uint64_t bytes, std::optional<std::size_t> left) const;
    void readRaw(std::uint8_t* to, std::uint32_t count) const;
    template <class Integer>
    Integer readInteger() const;
    // Reads `size` bytes and drops them.
    void discard(std::int32_t size) const;
    template <class Buffer>
    void readSized(std::int32_t size, Buffer& out) const;

    apache::thrift::transport::TMemoryBuffer* const memory_;
    const HeldInput* const held_;

    // Whether the budget was fixed from the message's size.
    bool sized_ = false;
    // The budget granted so far, and what of it is not yet charged.
    mutable std::size_t budget_ = 0;
    mutable std::size_t budgetLeft_ = 0;
    // The bytes this reader took from a transport other than a memory
    // buffer (what an unsized budget grows with).
    mutable std::uint64_t consumed_ = 0;
};

}  // namespace clipora
