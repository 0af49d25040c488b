#include "social/graph/TextIndex.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/notes/AllocationMeter.h"

namespace clipora {
namespace {

using Field = TextIndex::Field;

// What a search from the top of the filed list finds: the first entry of an
// id, its fields as given (an empty text is not an absent one), whatever the
// room asked for at the start.
TEST(TextIndexTest, TheFirstEntryOfAnIdIsFound) {
    for (const std::size_t expected : {std::size_t{0}, std::size_t{3}, std::size_t{1000}}) {
        TextIndex index(expected, 2);
        EXPECT_TRUE(index.add("7", {Field("seven"), Field("7.png")}));
        EXPECT_FALSE(index.add("7", {Field("second seven"), std::nullopt}));
        EXPECT_TRUE(index.add("", {Field(""), std::nullopt}));
        EXPECT_TRUE(index.add(std::string_view("a\0b", 3), {std::nullopt}));
        for (int i = 0; i < 300; ++i) index.add("id " + std::to_string(i), {Field("name " + std::to_string(i))});

        const auto seven = index.find("7");
        ASSERT_TRUE(seven) << expected;
        EXPECT_EQ(index.text(*seven, 0), "seven");
        EXPECT_EQ(index.text(*seven, 1), "7.png");
        EXPECT_EQ(index.text(*seven, 2), std::nullopt);
        const auto empty = index.find("");
        ASSERT_TRUE(empty);
        EXPECT_EQ(index.text(*empty, 0), "");
        EXPECT_EQ(index.text(*empty, 1), std::nullopt);
        const auto withNul = index.find(std::string_view("a\0b", 3));
        ASSERT_TRUE(withNul);
        EXPECT_EQ(index.text(*withNul, 0), std::nullopt);
        EXPECT_FALSE(index.find("a"));
        EXPECT_FALSE(index.find("8"));
        // Filing an id again answers its first entry.
        EXPECT_EQ(index.size(), 303u);
        EXPECT_EQ(index.file("7", {Field("third seven")}), std::make_pair(*seven, false));
        EXPECT_EQ(index.text(*seven, 0), "seven");
        for (int i = 0; i < 300; ++i) {
            const auto found = index.find("id " + std::to_string(i));
            ASSERT_TRUE(found) << i;
            EXPECT_EQ(index.text(*found, 0), "name " + std::to_string(i));
            EXPECT_EQ(index.text(*found, 1), std::nullopt);
        }
    }
}

// Ids from a reply that share a slot under the standard library's hash
// (fixed and public, which the table was filed by, so anyone can find such
// ids by trying numbers in order) cost a few probes each: filed by that
// hash, the n-th took n.
TEST(TextIndexTest, IdsSharingAPublicSlotCostAFewProbesEach) {
    constexpr std::size_t kIds = 2000;
    // 2000 entries expected: a table of 4096 slots.
    std::vector<std::string> ids;
    for (std::uint64_t i = 0; ids.size() < kIds; ++i) {
        std::string id = std::to_string(100000000000 + i);
        if ((std::hash<std::string_view>()(id) & 4095) == 0) ids.push_back(std::move(id));
    }
    for (const std::size_t expected : {kIds, std::size_t{0}}) {
        TextIndex index(expected, 1);
        for (const auto& id : ids) EXPECT_TRUE(index.add(id, {Field(id)}));
        for (const auto& id : ids) EXPECT_FALSE(index.add(id, {std::nullopt}));
        std::size_t probes = 0;
        for (const auto& id : ids) {
            probes += index.probesFor(id);
            const auto found = index.find(id);
            ASSERT_TRUE(found);
            EXPECT_EQ(index.text(*found, 0), id);
        }
        EXPECT_LT(probes, 5 * kIds) << expected << " expected";
    }
}

// An entry's numbers start at 0 and keep what is set, beside its texts,
// however the table grows after.
TEST(TextIndexTest, AnEntrysNumbersKeepWhatIsSet) {
    TextIndex index(0, 1, 2);
    const auto [entry, filed] = index.file("a", {Field("first")});
    ASSERT_TRUE(filed);
    EXPECT_EQ(index.number(entry, 0), 0u);
    EXPECT_EQ(index.number(entry, 1), 0u);
    index.setNumber(entry, 0, UINT64_MAX);
    index.setNumber(entry, 1, 42);
    index.setNumber(entry, 2, 7);  // beyond the entry's numbers: nothing
    for (int i = 0; i < 500; ++i) index.add("id " + std::to_string(i), {Field("v")});
    const auto found = index.find("a");
    ASSERT_EQ(found, entry);
    EXPECT_EQ(index.number(*found, 0), UINT64_MAX);
    EXPECT_EQ(index.number(*found, 1), 42u);
    EXPECT_EQ(index.number(*found, 2), 0u);
    EXPECT_EQ(index.text(*found, 0), "first");
    EXPECT_EQ(index.number(*index.find("id 499"), 1), 0u);
}

// findEach answers every id in order, as find() does, over lists shorter and
// longer than how far it looks ahead.
TEST(TextIndexTest, FindEachAnswersInOrderAsFindDoes) {
    TextIndex index(50, 1);
    for (int i = 0; i < 50; i += 2) index.add(std::to_string(i), {Field("v" + std::to_string(i))});
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{60}}) {
        std::vector<std::optional<std::string>> ids;
        for (std::size_t i = 0; i < count; ++i)
            ids.push_back(i % 7 == 3 ? std::nullopt : std::optional<std::string>(std::to_string(i)));
        std::vector<std::size_t> order;
        index.findEach(
            ids.size(),
            [&](std::size_t i) -> const std::optional<std::string>& { return ids[i]; },
            [&](std::size_t i, std::optional<std::uint64_t> entry) {
                order.push_back(i);
                const std::optional<std::uint64_t> expected = ids[i] ? index.find(*ids[i]) : std::nullopt;
                EXPECT_EQ(entry, expected) << i;
            });
        std::vector<std::size_t> all(count);
        for (std::size_t i = 0; i < count; ++i) all[i] = i;
        EXPECT_EQ(order, all) << count;
        // The same with ids made on the way, each made once and handed on.
        std::vector<std::size_t> made, answered;
        index.findEachText(
            ids.size(),
            [&](std::size_t i) {
                made.push_back(i);
                return ids[i];
            },
            [&](std::size_t i, std::optional<std::uint64_t> entry, const std::optional<std::string>& id) {
                answered.push_back(i);
                EXPECT_EQ(id, ids[i]);
                EXPECT_EQ(entry, ids[i] ? index.find(*ids[i]) : std::nullopt) << i;
            });
        EXPECT_EQ(made, all) << count;
        EXPECT_EQ(answered, all) << count;
        // Filing through fileEach: every id once, in order, as add() would.
        TextIndex filed(0, 0);
        std::vector<std::size_t> filedOrder;
        filed.fileEach(
            ids.size(), [&](std::size_t i) { return ids[i]; },
            [&](std::size_t i, std::string_view id) {
                filedOrder.push_back(i);
                filed.add(id, {});
            });
        std::vector<std::size_t> present;
        for (std::size_t i = 0; i < count; ++i)
            if (ids[i]) present.push_back(i);
        EXPECT_EQ(filedOrder, present) << count;
        EXPECT_EQ(filed.size(), present.size());
    }
}

// Filing a long list takes the same few blocks however long it is (the
// table and the buffer, each taken once), not one or more per entry.
TEST(TextIndexTest, FilingTakesNoBlockPerEntry) {
    for (const int count : {1000, 20000}) {
        std::vector<std::string> ids, names;
        for (int i = 0; i < count; ++i) {
            ids.push_back(std::to_string(100000 + i));
            names.push_back("Friend number " + std::to_string(i));
        }
        test::AllocationMeter meter;
        TextIndex index(static_cast<std::size_t>(count), 1);
        for (int i = 0; i < count; ++i) index.add(ids[i], {Field(names[i])});
        EXPECT_LE(meter.allocations(), 2u) << count;
        EXPECT_TRUE(index.find(ids.back()));
    }
}

}  // namespace
}  // namespace clipora
