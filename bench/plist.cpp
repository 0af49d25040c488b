// Writing a keyed archive of many equal values (the dates of a long list)
// at 100,000, 400,000 and 1,600,000 values: the time per value should stay
// flat as the list grows. The reference in the same run is the plain binary
// property list of the same values. Both in the same steady state of memory
// (see SteadyHeap.h).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/SteadyHeap.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

namespace {

using clipora::platform::Value;

Value equalDates(std::int64_t count) {
    return Value(Value::Array(static_cast<std::size_t>(count), Value(clipora::platform::Date(123456.5))));
}

void BM_PlainBinaryList(benchmark::State& state) {
    const Value list = equalDates(state.range(0));
    clipora::bench::timeSteadily(state, [&] {
        return clipora::platform::PropertyList::toData(list, clipora::platform::PropertyList::Format::Binary);
    });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainBinaryList)->Arg(100000)->Arg(400000)->Arg(1600000)->Unit(benchmark::kMillisecond);

void BM_KeyedArchive(benchmark::State& state) {
    const Value list = equalDates(state.range(0));
    clipora::bench::timeSteadily(state, [&] { return clipora::platform::KeyedArchiver::archivedData(list); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeyedArchive)->Arg(100000)->Arg(400000)->Arg(1600000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return clipora::bench::runSteadily(argc, argv); }
