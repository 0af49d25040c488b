#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace clipora::test {

// Writes a binary property list object by object, so that a test can list
// one object in several containers (as other tools' writers may, and ours
// never does for a container). Objects are numbered in the order they are
// added; references and offsets take four bytes each.
class BinaryPlistBuilder {
public:
    using Object = std::uint64_t;

    BinaryPlistBuilder() {
        const std::string_view magic = "bplist00";
        bytes_.assign(magic.begin(), magic.end());
    }

    Object text(std::string_view ascii) {
        const Object object = begin(0x5, ascii.size());
        bytes_.insert(bytes_.end(), ascii.begin(), ascii.end());
        return object;
    }
    Object integer(std::uint64_t value) {
        const Object object = begin(0x1, 3);  // eight bytes
        put(value, 8);
        return object;
    }
    Object uid(std::uint32_t value) {
        const Object object = begin(0x8, 3);  // four bytes
        put(value, 4);
        return object;
    }
    Object array(const std::vector<Object>& items) {
        const Object object = begin(0xA, items.size());
        for (Object item : items) put(item, 4);
        return object;
    }
    Object dictionary(const std::vector<std::pair<Object, Object>>& entries) {
        const Object object = begin(0xD, entries.size());
        for (const auto& entry : entries) put(entry.first, 4);
        for (const auto& entry : entries) put(entry.second, 4);
        return object;
    }

    // The whole list, `top` its top object.
    std::vector<std::uint8_t> bytes(Object top) const {
        BinaryPlistBuilder out = *this;
        const std::uint64_t table = out.bytes_.size();
        for (std::uint64_t offset : offsets_) out.put(offset, 4);
        out.put(0, 6);
        out.bytes_.push_back(4);  // offset size
        out.bytes_.push_back(4);  // reference size
        out.put(offsets_.size(), 8);
        out.put(top, 8);
        out.put(table, 8);
        return std::move(out.bytes_);
    }

private:
    // A marker of `kind`; a count past 14 follows it as a four-byte integer.
    Object begin(std::uint8_t kind, std::uint64_t count) {
        offsets_.push_back(bytes_.size());
        if (count < 0xF) {
            bytes_.push_back(static_cast<std::uint8_t>(kind << 4 | count));
        } else {
            bytes_.push_back(static_cast<std::uint8_t>(kind << 4 | 0xF));
            bytes_.push_back(0x12);
            put(count, 4);
        }
        return offsets_.size() - 1;
    }
    void put(std::uint64_t value, int size) {
        for (int i = size - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint64_t> offsets_;
};

// Lists that share arrays, so that libplist's copy is far larger or deeper
// than the bytes.

// `chains` chains of `links` arrays one inside another under a top array
// that lists the outermost of each. The innermost array of each chain holds
// the outermost of the chain before it (the first, a string), so the copy
// nests chains * links + 1 arrays deep.
inline std::vector<std::uint8_t> chainsThroughOneAnother(std::size_t chains, std::size_t links) {
    BinaryPlistBuilder list;
    BinaryPlistBuilder::Object held = list.text("leaf");
    std::vector<BinaryPlistBuilder::Object> heads;
    for (std::size_t c = 0; c < chains; ++c) {
        for (std::size_t l = 0; l < links; ++l) held = list.array({held});
        heads.push_back(held);
    }
    return list.bytes(list.array(heads));
}

// `levels` arrays, each listing the next twice, around a string: a copy
// holds 2^levels strings.
inline std::vector<std::uint8_t> doublingArrays(std::size_t levels) {
    BinaryPlistBuilder list;
    BinaryPlistBuilder::Object held = list.text("leaf");
    for (std::size_t l = 0; l < levels; ++l) held = list.array({held, held});
    return list.bytes(held);
}

}  // namespace clipora::test
