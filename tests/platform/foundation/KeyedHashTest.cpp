#include "platform/foundation/KeyedHash.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace clipora::platform {
namespace {

// The function itself against published values: SipHash-2-4 under the key
// 00 01 ... 0f of the messages 00 01 ... (length - 1), and SipHash-1-3 under
// the zero key as another well-known program hashes bytes when told not to
// draw a key of its own.
TEST(KeyedHashTest, TheFunctionGivesThePublishedValues) {
    std::string message;
    for (int i = 0; i < 64; ++i) message += static_cast<char>(i);
    const std::uint64_t k0 = 0x0706050403020100ull;
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ull;
    const std::pair<std::size_t, std::uint64_t> sip24[] = {{0, 0x726fdb47dd0e0e31ull},
                                                           {1, 0x74f839c593dc67fdull},
                                                           {2, 0x0d6c8009d9a94f5aull},
                                                           {3, 0x85676696d7fb7e2dull},
                                                           {15, 0xa129ca6149be45e5ull}};
    for (const auto& [length, expected] : sip24)
        EXPECT_EQ(KeyedHash::sip24(k0, k1, message.data(), length), expected) << length << " bytes";
    const std::pair<const char*, std::uint64_t> sip13[] = {{"a", 4644417185603328019ull},
                                                           {"abcdefgh", 4574395652268504554ull},
                                                           {"abcdefghijklmno", 2293029479765367930ull}};
    for (const auto& [text, expected] : sip13)
        EXPECT_EQ(KeyedHash::sip13(0, 0, text, std::char_traits<char>::length(text)), expected) << text;
}

// Every length of tail and every offset of the text in memory give the hash
// of the same bytes read one by one.
TEST(KeyedHashTest, EveryLengthAndPlaceReadsTheSameBytes) {
    std::string buffer(96, '\0');
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>(i * 37 + 11);
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string alone = buffer.substr(16, length);
        const std::uint64_t expected = KeyedHash::sip13(1, 2, alone.data(), alone.size());
        for (std::size_t offset = 0; offset < 8; ++offset) {
            std::string shifted = buffer;
            shifted.replace(8 + offset, length, alone);
            EXPECT_EQ(KeyedHash::sip13(1, 2, shifted.data() + 8 + offset, length), expected)
                << length << " bytes at " << offset;
        }
    }
}

// The process's key is secret and chosen at start: two runs of the program
// (here a parent and a fresh program it starts) hash one text differently,
// while one process always gives one text the same hash, a forked child
// included.
TEST(KeyedHashTest, TheKeyIsTheProcesssOwn) {
    const std::uint64_t here = KeyedHash::of(std::string_view("user_id"));
    EXPECT_EQ(KeyedHash::of(std::string_view("user_id")), here);
    EXPECT_EQ(KeyedHash::of("user_id", 7), here);
    EXPECT_NE(KeyedHash::of(std::string_view("user_ie")), here);
    EXPECT_NE(here, KeyedHash::sip13(0, 0, "user_id", 7));

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        const std::uint64_t there = KeyedHash::of(std::string_view("user_id"));
        _exit(write(fds[1], &there, sizeof there) == sizeof there ? 0 : 1);
    }
    close(fds[1]);
    std::uint64_t inChild = 0;
    EXPECT_EQ(read(fds[0], &inChild, sizeof inChild), static_cast<ssize_t>(sizeof inChild));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(inChild, here);

    // A program started afresh draws its own key.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command =
        // Not a shard of a sharded run: the one test runs whatever the shards.
        std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_OUTPUT '") + self +
        "' --gtest_filter=KeyedHashTest.PrintsItsHash 2>/dev/null | grep '^hash '";
    std::set<std::string> seen;
    for (int run = 0; run < 2; ++run) {
        FILE* out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        char line[128] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        pclose(out);
        ASSERT_TRUE(read);
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), 2u);
}

// What the test above reads from a program of its own.
TEST(KeyedHashTest, PrintsItsHash) {
    std::printf("hash %llu\n", static_cast<unsigned long long>(KeyedHash::of(std::string_view("user_id"))));
}

}  // namespace
}  // namespace clipora::platform
