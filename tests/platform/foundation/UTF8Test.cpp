// Texts made safe to keep, and the characters a reader sees in them.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"

namespace {

using clipora::platform::Text;
using clipora::platform::UTF8;

struct ClusterCase {
    const char* name;
    std::string text;
    // The characters a reader sees, in order.
    std::vector<std::string> clusters;
};
void PrintTo(const ClusterCase& c, std::ostream* os) { *os << c.name; }

class LastClusterTest : public ::testing::TestWithParam<ClusterCase> {};

// The delete key held down: each press takes the last character as a reader
// sees it, with its length in UTF-16 units, until the text is empty.
TEST_P(LastClusterTest, TakesTheTextApartFromTheEnd) {
    std::string text = GetParam().text;
    std::vector<std::string> clusters;
    std::size_t units = 99;
    while (const std::size_t bytes = UTF8::lastClusterLength(text, units)) {
        ASSERT_LE(bytes, text.size());
        const std::string cluster = text.substr(text.size() - bytes);
        EXPECT_EQ(units, Text::utf16Length(cluster)) << ::testing::PrintToString(cluster);
        clusters.push_back(cluster);
        text.resize(text.size() - bytes);
    }
    EXPECT_EQ(units, 0u);
    std::reverse(clusters.begin(), clusters.end());
    EXPECT_EQ(clusters, GetParam().clusters);
}

const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string kFrance = "\U0001F1EB\U0001F1F7";
const std::string kJapan = "\U0001F1EF\U0001F1F5";

INSTANTIATE_TEST_SUITE_P(
    Texts, LastClusterTest,
    ::testing::Values(
        ClusterCase{"Empty", "", {}},
        ClusterCase{"PlainASCII", "ab c", {"a", "b", " ", "c"}},
        ClusterCase{"AFlagIsTwoRegionalIndicators", "a" + kFrance + kJapan, {"a", kFrance, kJapan}},
        ClusterCase{"AnOddRunOfIndicatorsPairsFromItsStart", kFrance + "\U0001F1EF",
                    {kFrance, "\U0001F1EF"}},
        ClusterCase{"ALetterWithCombiningMarks", "cafe\u0301e\u0323\u0302", {"c", "a", "f", "e\u0301", "e\u0323\u0302"}},
        ClusterCase{"AFamilyJoinedByZeroWidthJoiners", "x" + kFamily, {"x", kFamily}},
        ClusterCase{"ASkinToneModifier", "\U0001F44D\U0001F3FD\U0001F44D", {"\U0001F44D\U0001F3FD", "\U0001F44D"}},
        ClusterCase{"AJoinedEmojiWithModifierAndVariationSelector",
                    "\U0001F469\U0001F3FD\u200D\u2764\uFE0F\u200D\U0001F468",
                    {"\U0001F469\U0001F3FD\u200D\u2764\uFE0F\u200D\U0001F468"}},
        ClusterCase{"AJoinerBetweenLettersJoinsNothing", "a\u200Db", {"a\u200D", "b"}},
        ClusterCase{"AKeycap", "1\uFE0F\u20E3#", {"1\uFE0F\u20E3", "#"}},
        ClusterCase{"ATagSequenceFlag", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
                    {"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"}},
        ClusterCase{"CarriageReturnAndLineFeedAreOne", "a\r\n\n\r", {"a", "\r\n", "\n", "\r"}},
        ClusterCase{"AMarkAfterALineBreakStandsAlone", "\n\u0301", {"\n", "\u0301"}},
        ClusterCase{"HangulSyllablesInJamo", "\u1100\u1161\u11A8\u1100\u1161\uAC00\u11A8\uAC01",
                    {"\u1100\u1161\u11A8", "\u1100\u1161", "\uAC00\u11A8", "\uAC01"}},
        ClusterCase{"DevanagariVowelSigns", "\u0915\u093F\u0928\u094D", {"\u0915\u093F", "\u0928\u094D"}},
        ClusterCase{"BrokenBytesStandAlone", "a\xcc\xff\xe2\x82", {"a", "\xcc", "\xff", "\xe2", "\x82"}}),
    [](const ::testing::TestParamInfo<ClusterCase>& info) { return std::string(info.param.name); });

// A run of thousands of flags is read only as far as decides the last one.
TEST(LastClusterLength, ALongRunOfFlagsIsPairedFromItsEnd) {
    std::string flags;
    for (int i = 0; i < 10'000; ++i) flags += kFrance;
    std::size_t units = 0;
    EXPECT_EQ(UTF8::lastClusterLength(flags, units), kFrance.size());
    EXPECT_EQ(units, 4u);
}

}  // namespace
