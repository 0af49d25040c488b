// Writing property lists at 100,000, 400,000 and 1,600,000 values: the time
// per value should stay flat as the list grows.
//   - A keyed archive of four shapes of list, the reference in the same run
//     being the plain binary property list of the same values: equal dates
//     (the archive shares every value), distinct integers, distinct texts,
//     and one dictionary of distinct texts under distinct keys.
//   - A dictionary built key by key with PlistTree::set (as the archiver
//     writes an object's keys), beside PlistTree::add of the same keys, and
//     the archive of one object that encodes that many keys of its own.
//   - 1,000, 4,000 and 16,000 texts in an array, and as keys of a dictionary
//     built with set(): ordinary texts, and texts made to share a slot
//     under a public hash (BM_TreeTexts_*, BM_TreeSetKeys_*).
// All in the same steady state of memory (see SteadyHeap.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/support/SteadyHeap.h"
#include "platform/foundation/Coding.h"
#include "platform/foundation/CodingRegistry.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/PlistNode.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

namespace {

using clipora::platform::PlistTree;
using clipora::platform::Value;

std::string textNumber(std::int64_t i) { return "text " + std::to_string(i); }
std::string keyNumber(std::int64_t i) { return "key " + std::to_string(i); }

Value equalDates(std::int64_t count) {
    return Value(Value::Array(static_cast<std::size_t>(count), Value(clipora::platform::Date(123456.5))));
}

Value distinctIntegers(std::int64_t count) {
    Value::Array items;
    items.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) items.emplace_back(i * 7919);
    return Value(std::move(items));
}

Value distinctTexts(std::int64_t count) {
    Value::Array items;
    items.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) items.emplace_back(textNumber(i));
    return Value(std::move(items));
}

Value dictionaryOfTexts(std::int64_t count) {
    Value::Dictionary entries;
    for (std::int64_t i = 0; i < count; ++i) entries.emplace(keyNumber(i), Value(textNumber(i)));
    return Value(std::move(entries));
}

template <class Make>
void BM_PlainBinaryList(benchmark::State& state, Make make) {
    const Value list = make(state.range(0));
    clipora::bench::timeSteadily(state, [&] {
        return clipora::platform::PropertyList::toData(list, clipora::platform::PropertyList::Format::Binary);
    });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class Make>
void BM_KeyedArchive(benchmark::State& state, Make make) {
    const Value list = make(state.range(0));
    clipora::bench::timeSteadily(state, [&] { return clipora::platform::KeyedArchiver::archivedData(list); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

#define PLIST_SHAPE(name, make)                                                                              \
    BENCHMARK_CAPTURE(BM_PlainBinaryList, name, make)->Arg(100000)->Arg(400000)->Arg(1600000)->Unit(          \
        benchmark::kMillisecond);                                                                            \
    BENCHMARK_CAPTURE(BM_KeyedArchive, name, make)->Arg(100000)->Arg(400000)->Arg(1600000)->Unit(             \
        benchmark::kMillisecond)

PLIST_SHAPE(equal_dates, equalDates);
PLIST_SHAPE(distinct_integers, distinctIntegers);
PLIST_SHAPE(distinct_texts, distinctTexts);
PLIST_SHAPE(dictionary_of_texts, dictionaryOfTexts);

std::vector<std::string> keys(std::int64_t count) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) out.push_back(keyNumber(i));
    return out;
}

// One dictionary of `keys`, each key new, built with set() or add().
template <bool kSet>
void buildDictionary(benchmark::State& state) {
    const std::vector<std::string> names = keys(state.range(0));
    clipora::bench::timeSteadily(state, [&] {
        auto tree = std::make_unique<PlistTree>();
        const PlistTree::Ref dictionary = tree->dictionary();
        std::int64_t i = 0;
        for (const std::string& name : names) {
            if constexpr (kSet)
                tree->set(dictionary, name, tree->integer(i++));
            else
                tree->add(dictionary, name, tree->integer(i++));
        }
        return tree;
    });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_TreeSet(benchmark::State& state) { buildDictionary<true>(state); }
void BM_TreeAdd(benchmark::State& state) { buildDictionary<false>(state); }
BENCHMARK(BM_TreeSet)->Arg(100000)->Arg(400000)->Arg(1600000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeAdd)->Arg(100000)->Arg(400000)->Arg(1600000)->Unit(benchmark::kMillisecond);

// 1,000, 4,000 and 16,000 texts, ordinary ones or ones whose leaf bytes (an
// ASCII text below 15 bytes is its marker 0x5n, then the text) share the
// low bits of the standard library's hash, fixed and public, which the leaf
// table was once filed by: an array of them, and a dictionary built with
// set() under them as keys. Made once per size.
const std::vector<std::string>& texts(std::int64_t count, bool colliding) {
    static std::map<std::pair<std::int64_t, bool>, std::vector<std::string>> made;
    std::vector<std::string>& out = made[{count, colliding}];
    if (!out.empty()) return out;
    // The leaf table's slots once it holds them all (twice the leaves, a
    // power of two, at least 64).
    std::size_t slots = 64;
    while (slots < 2 * static_cast<std::size_t>(count + 1)) slots *= 2;
    for (std::uint64_t i = 0; out.size() < static_cast<std::size_t>(count); ++i) {
        std::string text = "t" + std::to_string(i);
        std::string leaf(1, static_cast<char>(0x50 | text.size()));
        leaf += text;
        if (!colliding || (std::hash<std::string_view>()(leaf) & (slots - 1)) == 0) out.push_back(std::move(text));
    }
    return out;
}

template <bool kColliding, bool kKeys>
void BM_TreeTexts(benchmark::State& state) {
    const std::vector<std::string>& names = texts(state.range(0), kColliding);
    clipora::bench::timeSteadily(state, [&] {
        auto tree = std::make_unique<PlistTree>();
        const PlistTree::Ref top = kKeys ? tree->dictionary() : tree->array();
        for (const std::string& name : names) {
            if constexpr (kKeys)
                tree->set(top, name, tree->integer(0));
            else
                tree->append(top, tree->text(name));
        }
        return tree;
    });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_TreeTexts, false, false)->Name("BM_TreeTexts_ordinary")->Arg(1000)->Arg(4000)->Arg(16000);
BENCHMARK_TEMPLATE(BM_TreeTexts, true, false)->Name("BM_TreeTexts_colliding")->Arg(1000)->Arg(4000)->Arg(16000);
BENCHMARK_TEMPLATE(BM_TreeTexts, false, true)->Name("BM_TreeSetKeys_ordinary")->Arg(1000)->Arg(4000)->Arg(16000);
BENCHMARK_TEMPLATE(BM_TreeTexts, true, true)->Name("BM_TreeSetKeys_colliding")->Arg(1000)->Arg(4000)->Arg(16000);

// An object that encodes a key of its own for each of its values.
class ManyKeys : public clipora::platform::Object, public clipora::platform::Coding {
public:
    explicit ManyKeys(std::vector<std::string> names) : names_(std::move(names)) {}
    std::string classNameForCoder() const override { return "ManyKeys"; }
    void encodeWithCoder(clipora::platform::KeyedArchiver& coder) const override {
        std::int64_t i = 0;
        for (const std::string& name : names_) coder.encodeInt64(i++, name);
    }
    static std::shared_ptr<ManyKeys> initWithCoder(clipora::platform::KeyedUnarchiver&) { return nullptr; }

private:
    std::vector<std::string> names_;
};

void BM_KeyedArchiveOfOneObjectsKeys(benchmark::State& state) {
    clipora::platform::CodingRegistry::registerClass<ManyKeys>("ManyKeys");
    const Value object(std::static_pointer_cast<clipora::platform::Object>(
        std::make_shared<ManyKeys>(keys(state.range(0)))));
    clipora::bench::timeSteadily(state, [&] { return clipora::platform::KeyedArchiver::archivedData(object); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeyedArchiveOfOneObjectsKeys)->Arg(100000)->Arg(400000)->Arg(1600000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return clipora::bench::runSteadily(argc, argv); }
