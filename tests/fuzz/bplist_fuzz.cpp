// Fuzz target for reading binary property lists, the bytes of downloaded
// lists, settings, stores and keyed archives. Any input must be read or
// refused cleanly, with no allocation beyond what the input holds (capped
// below at 64 MiB per allocation). libplist copies an object at every
// reference to it, so what it builds must stay within what the reader
// allows a list of its size to expand to: the values, the bytes of text and
// data and the nesting are counted on libplist's tree. Whatever reads must
// be written back and read again alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <plist/plist.h>

#include "platform/foundation/PlistNode.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"

// Single allocations are capped (FuzzMemory): libplist's own blocks come
// from malloc and are seen only by a sanitizer; their sum is what the
// expansion checks bound.

namespace {

using clipora::platform::Data;
using clipora::platform::PlistNode;
using clipora::platform::PropertyList;
using clipora::platform::Text;
using clipora::platform::Value;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "bplist_fuzz: %s\n", what);
        std::abort();
    }
}

struct Size {
    std::uint64_t values = 0;   // dictionary keys included
    std::uint64_t payload = 0;  // bytes of text, data and keys
    int depth = 0;              // arrays and dictionaries one inside another
    bool textIsUTF8 = true;     // every text and key
};

// The size of libplist's tree, which the reader bounds before libplist
// builds it. Walked without recursion (the depth is what is checked).
Size measure(plist_t root) {
    Size size;
    std::vector<std::pair<plist_t, int>> pending{{root, 0}};  // with the containers around it
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        ++size.values;
        std::uint64_t length = 0;
        switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            const char* text = plist_get_string_ptr(node, &length);
            size.textIsUTF8 = size.textIsUTF8 && Text::isValidUTF8(std::string_view(text, length));
            break;
        }
        case PLIST_DATA: plist_get_data_ptr(node, &length); break;
        case PLIST_ARRAY:
            size.depth = std::max(size.depth, depth + 1);
            for (plist_t item : PlistNode::arrayItems(node)) pending.push_back({item, depth + 1});
            break;
        case PLIST_DICT: {
            size.depth = std::max(size.depth, depth + 1);
            for (const auto& [key, item] : PlistNode::dictionaryEntries(node)) {
                ++size.values;
                size.payload += key.size();
                size.textIsUTF8 = size.textIsUTF8 && Text::isValidUTF8(key);
                pending.push_back({item, depth + 1});
            }
            break;
        }
        default: break;
        }
        size.payload += length;
    }
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // libplist's tree, keyed archives' references included, as the reader
    // allows a list of this size to expand.
    std::optional<Size> tree;
    if (const PlistNode node = PlistNode::parse(data, size)) {
        tree = measure(node.get());
        const std::uint64_t limit = PlistNode::expansionLimit(size);
        check(tree->depth <= PlistNode::kMaxDepth, "nested deeper than allowed");
        check(tree->values <= limit, "expanded to more values than allowed");
        // A UTF-16 text may grow by half as UTF-8.
        check(tree->payload <= PlistNode::expandedBytesLimit(size) * 3 / 2, "expanded to more text than allowed");
    }

    const Data bytes(data, data + size);
    std::optional<clipora::platform::Error> error;
    const std::optional<Value> value = PropertyList::fromData(bytes, &error);
    check(value.has_value() != error.has_value(), "a result and an error, or neither");
    if (!value) {
        check(error->code() == PropertyList::kReadCorruptError, "refused with another error");
        return 0;
    }
    // libplist writes a text that is not UTF-8 (an "ASCII" one with high
    // bytes, a lone UTF-16 surrogate) as it likes, unreadable even.
    if (!tree || !tree->textIsUTF8) return 0;

    // Written, it reads again to the same values: written again, the same
    // bytes (the writer lists equal leaves once and never shares a
    // container, so equal values give equal bytes). Small lists are
    // compared in XML as well, where a real that is not a number equals
    // itself. A list near the reader's bound holds hundreds of MiB of text
    // once read; its XML would be one block of that size, past the 64 MiB
    // that an input may take at once, and each further copy costs seconds
    // under the sanitizers.
    constexpr std::uint64_t kComparedInXML = 4 << 20;
    const std::optional<Data> written = PropertyList::toData(*value, PropertyList::Format::Binary, &error);
    check(written.has_value(), "a list that reads cannot be written");
    const std::optional<Value> reread = PropertyList::fromData(*written);
    check(reread.has_value(), "a written list does not read");
    check(PropertyList::toData(*reread, PropertyList::Format::Binary) == written, "a written list reads otherwise");
    if (tree->payload <= kComparedInXML)
        check(PropertyList::toData(*reread, PropertyList::Format::XML) ==
                  PropertyList::toData(*value, PropertyList::Format::XML),
              "a written list reads otherwise in XML");
    return 0;
}
