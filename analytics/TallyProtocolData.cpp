/*
 * Appends values to a byte buffer in the wire form used by session records and upload bodies:
 * integers most significant byte first, floats by their bit pattern, timestamps as milliseconds
 * since 1970, and strings and byte blocks after a length prefix. Conversions from double go
 * through saturatingInt64, so out-of-range or NaN inputs give a defined number.
 */
#include "analytics/TallyProtocolData.h"

#include <bit>
#include <cmath>
#include <limits>

#include "platform/foundation/InvalidArgumentException.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"

namespace clipora {

using namespace platform;

namespace {

template <class Unsigned>
void appendBigEndian(Unsigned value, Data& data) {
    // Shifts from the top byte down. Example: 0x1234 as 16 bits writes 0x12, then 0x34.
    for (int shift = (sizeof(Unsigned) - 1) * 8; shift >= 0; shift -= 8)
        data.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Truncation toward zero that saturates instead of overflowing (and reads
// NaN as 0), since a float-to-integer conversion out of range is undefined.
std::int64_t saturatingInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 - 1 has no exact double. The literal rounds to 2^63, so every value at or above it
    // saturates before the cast.
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

void TallyProtocolData::appendBooleanToData(bool value, Data& data) { data.push_back(value ? 1 : 0); }

void TallyProtocolData::appendByteToData(std::int8_t value, Data& data) {
    data.push_back(static_cast<std::uint8_t>(value));
}

void TallyProtocolData::appendUshortToData(std::uint16_t value, Data& data) { appendBigEndian(value, data); }

// The cast to unsigned keeps the two's-complement bytes: -1 gives FF FF FF FF.
void TallyProtocolData::appendIntToData(std::int32_t value, Data& data) {
    appendBigEndian(static_cast<std::uint32_t>(value), data);
}

void TallyProtocolData::appendLongToData(std::int64_t value, Data& data) {
    appendBigEndian(static_cast<std::uint64_t>(value), data);
}

// bit_cast keeps the IEEE 754 bits exactly, NaN payloads included.
void TallyProtocolData::appendFloatToData(float value, Data& data) {
    appendBigEndian(std::bit_cast<std::uint32_t>(value), data);
}

void TallyProtocolData::appendDoubleToData(double value, Data& data) {
    appendBigEndian(std::bit_cast<std::uint64_t>(value), data);
}

void TallyProtocolData::appendTimestampToData(Date date, Data& data) {
    appendLongToData(millisecondsSince1970(date), data);
}

void TallyProtocolData::appendStringToData(std::string_view value, Data& data) {
    // Ill-formed UTF-8 is repaired before the length limit is applied. The prefix is the byte
    // count of what is written, not of the input.
    const std::string text = limitStringLength(UTF8::wellFormed(value));
    appendUshortToData(static_cast<std::uint16_t>(text.size()), data);
    data.insert(data.end(), text.begin(), text.end());
}

void TallyProtocolData::appendTinyDataToData(const Data& value, Data& data) {
    const auto length = static_cast<std::uint8_t>(value.size() % 256);
    data.push_back(length);
    data.insert(data.end(), value.begin(), value.begin() + length);
}

void TallyProtocolData::appendShortDataToData(const Data& value, Data& data) {
    // A block too long for the 16-bit prefix throws instead of writing a length that does not
    // match the bytes.
    if (value.size() > kMaxShortDataLength)
        throw InvalidArgumentException("appendShortDataToData: a block of " + std::to_string(value.size()) +
                                       " bytes does not fit a 16-bit length");
    appendUshortToData(static_cast<std::uint16_t>(value.size()), data);
    data.insert(data.end(), value.begin(), value.end());
}

std::int64_t TallyProtocolData::timeIntervalFromTo(const std::optional<Date>& from, const std::optional<Date>& to) {
    // Either date missing gives 0. Example: from 10.0 s to 10.3004 s is 300.4 ms, truncated to
    // 300. A from date later than the to date gives a negative count.
    if (!from || !to) return 0;
    return saturatingInt64((to->timeIntervalSince1970() - from->timeIntervalSince1970()) * 1000.0);
}

std::string TallyProtocolData::limitStringLength(std::string_view value) {
    // The length is measured in UTF-16 units, not bytes.
    if (Text::utf16Length(value) <= kMaxStringLength) return std::string(value);
    return Text::utf16Prefix(value, kMaxStringLength);
}

std::int64_t TallyProtocolData::millisecondsSince1970(Date date) {
    return saturatingInt64(date.timeIntervalSince1970() * 1000.0);
}

}  // namespace clipora
