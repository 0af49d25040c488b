// Writing property lists at 100,000, 400,000 and 1,600,000 values: the time
// per value should stay flat as the list grows.
//   - A keyed archive of four shapes of list, the reference in the same run
//     being the plain binary property list of the same values: equal dates
//     (the archive shares every value), distinct integers, distinct texts,
//     and one dictionary of distinct texts under distinct keys.
//   - A dictionary built key by key with PlistTree::set (as the archiver
//     writes an object's keys), beside PlistTree::add of the same keys, and
//     the archive of one object that encodes that many keys of its own.
// All in the same steady state of memory (see SteadyHeap.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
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
