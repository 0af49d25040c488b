// The fuzz targets' memory meter, built like the targets (plain, under a
// sanitizer, beside libFuzzer): a block of known size taken while a meter
// runs must show in its growth, or the targets' memory checks could never
// fail where they are fuzzed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fuzz/FuzzMemory.h"

namespace {

using clipora::fuzz::PeakMeter;

constexpr std::size_t kBlock = std::size_t{1} << 20;
// A counted block may be rounded up (plain builds count a block's usable
// size), and the test's own bookkeeping takes a little.
constexpr std::size_t kSlack = 64 << 10;

// Keeps the compiler from leaving out an allocation nobody reads.
void keep(void* block) { asm volatile("" : : "g"(block) : "memory"); }

struct Route {
    const char* name;
    bool countedInPlainBuild;  // C library blocks are seen only through a sanitizer
    // Takes kBlock bytes; the function it answers lets them go.
    std::function<std::function<void()>()> take;
};

const Route kRoutes[] = {
    {"new[]", true,
     [] {
         auto* block = new char[kBlock];
         keep(block);
         return std::function<void()>([block] { delete[] block; });
     }},
    {"nothrow new", true,
     [] {
         void* block = ::operator new(kBlock, std::nothrow);
         keep(block);
         return std::function<void()>([block] { ::operator delete(block, std::nothrow); });
     }},
    {"aligned new", true,
     [] {
         void* block = ::operator new(kBlock, std::align_val_t(4096));
         keep(block);
         return std::function<void()>([block] { ::operator delete(block, std::align_val_t(4096)); });
     }},
    {"a vector", true,
     [] {
         auto held = std::make_shared<std::vector<std::uint8_t>>(kBlock, 1);
         keep(held->data());
         return std::function<void()>([held]() mutable { held.reset(); });
     }},
    {"a text", true,
     [] {
         auto held = std::make_shared<std::string>(kBlock, 'x');
         keep(held->data());
         return std::function<void()>([held]() mutable { held.reset(); });
     }},
    {"malloc", false,
     [] {
         void* block = std::malloc(kBlock);
         keep(block);
         return std::function<void()>([block] { std::free(block); });
     }},
    {"calloc", false,
     [] {
         void* block = std::calloc(kBlock / 16, 16);
         keep(block);
         return std::function<void()>([block] { std::free(block); });
     }},
    {"realloc", false,
     [] {
         void* block = std::malloc(kBlock / 64);
         keep(block);
         block = std::realloc(block, kBlock);
         keep(block);
         return std::function<void()>([block] { std::free(block); });
     }},
    {"another thread", true,
     [] {
         char* block = nullptr;
         std::thread([&block] { block = new char[kBlock]; }).join();
         keep(block);
         return std::function<void()>([block] { delete[] block; });
     }},
};

bool counted(const Route& route) { return route.countedInPlainBuild || clipora::fuzz::sanitized(); }

TEST(FuzzMemoryTest, ABlockTakenWhileTheMeterRunsShowsInItsGrowth) {
    for (const Route& route : kRoutes) {
        if (!counted(route)) continue;
        SCOPED_TRACE(route.name);
        const PeakMeter meter;
        const auto release = route.take();
        const std::size_t growth = meter.growth();
        release();
        EXPECT_GE(growth, kBlock);
        EXPECT_LE(growth, kBlock + kSlack);
    }
}

// The meter holds the peak, not the sum: what was freed no longer counts,
// and the peak stays after the blocks are gone.
TEST(FuzzMemoryTest, TheMeterHoldsThePeakOfWhatIsHeldAtOnce) {
    for (const Route& route : kRoutes) {
        if (!counted(route)) continue;
        SCOPED_TRACE(route.name);
        const long long before = clipora::fuzz::heldBytes();
        const PeakMeter meter;
        route.take()();
        EXPECT_LE(clipora::fuzz::heldBytes() - before, static_cast<long long>(kSlack));
        const auto first = route.take();
        const auto second = route.take();
        second();
        first();
        EXPECT_GE(meter.growth(), 2 * kBlock);
        EXPECT_LE(meter.growth(), 2 * kBlock + kSlack);
    }
}

// A fresh meter starts from what is held when it is made.
TEST(FuzzMemoryTest, AMeterCountsOnlyWhatIsTakenAfterIt) {
    auto* before = new char[kBlock];
    keep(before);
    const PeakMeter meter;
    EXPECT_LE(meter.growth(), kSlack);
    delete[] before;
    EXPECT_LE(meter.growth(), kSlack);
}

// Far above what any input needs: the program ends, in every build.
TEST(FuzzMemoryTest, OneBlockAboveTheCapEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(keep(new char[clipora::fuzz::kAllocationLimit + 1]), "");
}

}  // namespace
