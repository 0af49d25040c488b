// One launch at a time on a home: the lock, its refusal and its hand-over
// from scripts/run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "tests/support/TestHome.h"
#include "tools/clipora/HomeLock.h"

namespace clipora::device {
namespace {

class HomeLockTest : public test::PlatformTest {
protected:
    std::string lockFile() const { return (home() / HomeLock::kFileName).string(); }
};

TEST_F(HomeLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    std::string why;
    auto first = HomeLock::acquire(home().string(), -1, why);
    ASSERT_TRUE(first) << why;
    // Kept out of child processes.
    EXPECT_TRUE(::fcntl(first->fd(), F_GETFD) & FD_CLOEXEC);

    auto second = HomeLock::acquire(home().string(), -1, why);
    EXPECT_FALSE(second);
    EXPECT_NE(why.find("the home " + home().string() + " is in use by another launch (process " +
                       std::to_string(::getpid()) + ")"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("CLIPORA_HOME=$(mktemp -d) scripts/run"), std::string::npos) << why;

    first.reset();
    auto third = HomeLock::acquire(home().string(), -1, why);
    EXPECT_TRUE(third) << why;
}

// scripts/run takes the lock and hands its descriptor down: the program
// holds the lock through it. A descriptor of another file is refused.
TEST_F(HomeLockTest, TheLockIsTakenOverThroughTheDescriptorThatHoldsIt) {
    const int parent = ::open(lockFile().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(parent, 0);
    ASSERT_EQ(::flock(parent, LOCK_EX | LOCK_NB), 0);
    const int handed = ::dup(parent);  // as a child inherits it
    ::close(parent);
    std::string why;
    auto lock = HomeLock::acquire(home().string(), handed, why);
    ASSERT_TRUE(lock) << why;
    EXPECT_EQ(lock->fd(), handed);
    EXPECT_TRUE(::fcntl(handed, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(HomeLock::acquire(home().string(), -1, why));

    const int other = ::open((home() / "other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    EXPECT_FALSE(HomeLock::acquire(home().string(), other, why));
    EXPECT_NE(why.find("is not open on"), std::string::npos) << why;
    ::close(other);
}

}  // namespace
}  // namespace clipora::device
