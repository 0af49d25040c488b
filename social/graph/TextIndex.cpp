/*
 * Implements the id index as open addressing over a power-of-two slot table whose slots point into
 * one append-only byte buffer. file() grows the table to keep it at most half full, finds the id's
 * slot by linear probing, and appends the entry's zeroed numbers, id and fields. find(), field()
 * and number() read entries back by byte offset. Offsets never move, since the buffer only grows
 * at its end and grow() re-places slots, not entries.
 */
#include "social/graph/TextIndex.h"

#include <cstring>

#include "platform/foundation/KeyedHash.h"

namespace clipora {

namespace {

constexpr std::uint64_t kAbsent = UINT64_MAX;

// The smallest power of two, at least 16, that holds twice the entries: 10 entries give 32 and 5
// give 16. A power of two lets a mask stand in for modulo.
std::size_t roomFor(std::size_t entries) {
    std::size_t room = 16;
    while (room < 2 * entries) room *= 2;
    return room;
}

}  // namespace

TextIndex::TextIndex(std::size_t expected, std::size_t fieldsPerEntry, std::size_t numbersPerEntry)
    : fieldsPerEntry_(fieldsPerEntry), numbersPerEntry_(numbersPerEntry), slots_(roomFor(expected), 0) {
    // Ids and fields of a few dozen bytes each: the buffer is mostly taken
    // once.
    buffer_.reserve(expected * (sizeof(std::uint64_t) * (1 + fieldsPerEntry + numbersPerEntry) + 32));
}

// at is the offset of a length word; an all-ones length reads as an empty view here, so field()
// checks for absence before calling.
std::string_view TextIndex::textAt(std::uint64_t at) const {
    std::uint64_t length = 0;
    std::memcpy(&length, buffer_.data() + at, sizeof length);
    if (length == kAbsent) return {};
    return std::string_view(buffer_).substr(static_cast<std::size_t>(at + sizeof length),
                                            static_cast<std::size_t>(length));
}

// Keyed with the process's secret: the ids come from the service's replies,
// and under a public hash a reply could hold ids that all share one slot.
std::size_t TextIndex::hashOf(std::string_view id) { return platform::KeyedHash::of(id); }

// The slot holding `id` (of hash `hash`), or the free slot where it would go.
std::uint64_t TextIndex::slotFor(std::string_view id, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = tagOf(hash);
    // Linear probing from the hash's low bits ends because file() keeps at least half the slots
    // free. A slot whose stored top hash bits differ is passed without reading its entry.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint64_t slot = slots_[at];
        if (slot == 0 || ((slot >> kPlaceBits) == tag && idAt(entryOf(slot)) == id)) return at;
    }
}

std::size_t TextIndex::probesFor(std::string_view id) const {
    const std::size_t hash = hashOf(id);
    const std::size_t mask = slots_.size() - 1;
    std::size_t probes = 1;
    // Counts the home slot plus each step to the slot slotFor answers, so an id in its home slot,
    // or an absent id with a free home slot, gives 1.
    for (std::size_t at = hash & mask; at != slotFor(id, hash); at = (at + 1) & mask) ++probes;
    return probes;
}

void TextIndex::grow() {
    // The doubled empty table is swapped in and the old slots are re-placed into it unchanged,
    // since neither the tag nor the entry place depends on the table's size.
    std::vector<std::uint64_t> old(2 * slots_.size(), 0);
    old.swap(slots_);
    for (const std::uint64_t slot : old) {
        if (slot == 0) continue;
        const std::string_view id = idAt(entryOf(slot));
        slots_[static_cast<std::size_t>(slotFor(id, hashOf(id)))] = slot;
    }
}

std::pair<std::uint64_t, bool> TextIndex::file(std::string_view id, std::initializer_list<Field> fields) {
    // Grows before looking, so even a duplicate id can cause growth: with 16 slots and 8 entries,
    // 2 * 9 = 18 > 16 doubles the table to 32.
    if (2 * (entries_ + 1) > slots_.size()) grow();
    const std::size_t hash = hashOf(id);
    const auto slot = static_cast<std::size_t>(slotFor(id, hash));
    if (slots_[slot] != 0) return {entryOf(slots_[slot]), false};
    const std::uint64_t entry = buffer_.size();
    // entry + 1, so that entry 0 is not mistaken for a free slot.
    slots_[slot] = (tagOf(hash) << kPlaceBits) | (entry + 1);
    ++entries_;
    buffer_.append(numbersPerEntry_ * sizeof(std::uint64_t), '\0');
    auto append = [this](const Field& text) {
        const std::uint64_t length = text ? text->size() : kAbsent;
        buffer_.append(reinterpret_cast<const char*>(&length), sizeof length);
        if (text) buffer_.append(*text);
    };
    append(id);
    std::size_t given = 0;
    for (const Field& field : fields)
        if (given++ < fieldsPerEntry_) append(field);
    for (; given < fieldsPerEntry_; ++given) append(std::nullopt);
    return {entry, true};
}

std::uint64_t TextIndex::number(std::uint64_t entry, std::size_t index) const {
    std::uint64_t value = 0;
    // An index out of range reads 0, and in setNumber it writes nothing.
    if (index < numbersPerEntry_) std::memcpy(&value, buffer_.data() + entry + index * sizeof value, sizeof value);
    return value;
}

void TextIndex::setNumber(std::uint64_t entry, std::size_t index, std::uint64_t value) {
    if (index < numbersPerEntry_) std::memcpy(buffer_.data() + entry + index * sizeof value, &value, sizeof value);
}

std::optional<std::uint64_t> TextIndex::find(std::string_view id) const {
    const std::uint64_t slot = slots_[static_cast<std::size_t>(slotFor(id, hashOf(id)))];
    if (slot == 0) return std::nullopt;
    return entryOf(slot);
}

TextIndex::Field TextIndex::field(std::uint64_t entry, std::size_t index) const {
    if (index >= fieldsPerEntry_) return std::nullopt;
    std::uint64_t at = entry + numbersPerEntry_ * sizeof(std::uint64_t);
    // Skips the id and the fields before index, each by its length word plus its bytes (none for
    // an absent one).
    for (std::size_t skip = 0; skip <= index; ++skip) {
        std::uint64_t length = 0;
        std::memcpy(&length, buffer_.data() + at, sizeof length);
        at += sizeof length + (length == kAbsent ? 0 : length);
    }
    std::uint64_t length = 0;
    std::memcpy(&length, buffer_.data() + at, sizeof length);
    if (length == kAbsent) return std::nullopt;
    return textAt(at);
}

std::optional<std::string> TextIndex::text(std::uint64_t entry, std::size_t index) const {
    const Field found = field(entry, index);
    return found ? std::optional<std::string>(*found) : std::nullopt;
}

}  // namespace clipora
