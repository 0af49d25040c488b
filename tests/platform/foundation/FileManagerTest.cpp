/*
 * Exercises FileManager's static file operations and the file and memory streams against the
 * per-test home() of test::PlatformTest. The folder accessors make their folders on demand, while
 * the *Path accessors only name them. Failures come back as POSIX-domain Errors that carry the
 * path. Atomic writes go through a temporary beside the target, and the cleanup removes leftover
 * temporaries only by their exact naming and only when no writer holds them. Failed writes, the
 * first write that succeeds after a failure and a held home that goes away are each announced
 * through the default NotificationCenter. A stream must be opened before use; when scheduled on a
 * run loop it tells its delegate only as pumpUntil drives that loop.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileWriteFailure.h"
#include "platform/foundation/HeldHome.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OutputStream.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/StreamDelegate.h"
#include "tests/support/OpenFiles.h"
#include "tests/support/TestHome.h"

namespace clipora::platform {
namespace {

namespace fs = std::filesystem;

// Copies each char of the text into a byte, so "first!" gives six bytes.
Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

class FileManagerTest : public test::PlatformTest {};

TEST_F(FileManagerTest, HomeFoldersFollowTheHomeAndAreMadeOnDemand) {
    EXPECT_EQ(FileManager::homeDirectory(), home().string());
    // Folders answered once and removed since are made again when asked for.
    FileManager::documentsDirectory();
    FileManager::cachesDirectory();
    FileManager::preferencesDirectory();
    FileManager::temporaryDirectory();
    // The folders were answered before this removal, so the calls below only pass if no earlier
    // answer is remembered as already made.
    fs::remove_all(home() / "Documents");
    fs::remove_all(home() / "Library");
    fs::remove_all(home() / "tmp");

    // Naming them makes nothing.
    EXPECT_EQ(FileManager::cachesPath(), (home() / "Library" / "Caches").string());
    EXPECT_EQ(FileManager::preferencesPath(), (home() / "Library" / "Preferences").string());
    // Computing the two paths above made nothing, not even the shared Library folder.
    EXPECT_FALSE(fs::exists(home() / "Library"));

    EXPECT_EQ(FileManager::documentsDirectory(), (home() / "Documents").string());
    EXPECT_EQ(FileManager::cachesDirectory(), (home() / "Library" / "Caches").string());
    EXPECT_EQ(FileManager::preferencesDirectory(), (home() / "Library" / "Preferences").string());
    EXPECT_EQ(FileManager::temporaryDirectory(), (home() / "tmp").string());
    // Each of the four accessors has left its folder on disk.
    for (const char* sub : {"Documents", "Library/Caches", "Library/Preferences", "tmp"})
        EXPECT_TRUE(fs::is_directory(home() / sub)) << sub;
}

TEST_F(FileManagerTest, ANamedHomeIsFollowedAtOnceAndGivesBackThePreviousOne) {
    const fs::path other = home() / "elsewhere";
    // setHomeDirectory answers with the home it replaces: here the test's own home.
    const auto previous = FileManager::setHomeDirectory(other.string());
    EXPECT_EQ(previous, home().string());
    EXPECT_EQ(FileManager::homeDirectory(), other.string());
    EXPECT_EQ(FileManager::documentsDirectory(), (other / "Documents").string());
    EXPECT_TRUE(fs::is_directory(other / "Documents"));
    EXPECT_EQ(FileManager::cachesPath(), (other / "Library" / "Caches").string());
    EXPECT_EQ(FileManager::preferencesDirectory(), (other / "Library" / "Preferences").string());

    // An empty name means none (the environment's home would answer).
    EXPECT_EQ(FileManager::setHomeDirectory(std::string()), other.string());
    // After the clear no home is named, so restoring the first one gives back nullopt.
    EXPECT_EQ(FileManager::setHomeDirectory(previous), std::nullopt);
    EXPECT_EQ(FileManager::homeDirectory(), home().string());
    EXPECT_EQ(FileManager::cachesPath(), (home() / "Library" / "Caches").string());
    EXPECT_EQ(FileManager::preferencesPath(), (home() / "Library" / "Preferences").string());
}

TEST_F(FileManagerTest, CreatesDirectoriesWithAndWithoutIntermediates) {
    fs::path deep = home() / "a" / "b" / "c";
    std::optional<Error> error;
    // Without intermediates, the missing parents "a" and "b" make the call fail with ENOENT in the
    // POSIX domain.
    EXPECT_FALSE(FileManager::createDirectory(deep, false, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), Error::kPOSIXErrorDomain);
    EXPECT_EQ(error->code(), ENOENT);

    EXPECT_TRUE(FileManager::createDirectory(deep, true));
    EXPECT_TRUE(FileManager::isDirectory(deep));
    EXPECT_TRUE(FileManager::createDirectory(deep, true));  // existing folder: fine with intermediates

    error.reset();
    EXPECT_FALSE(FileManager::createDirectory(deep, false, &error));  // but not without
    ASSERT_TRUE(error);
    // An existing folder without intermediates fails with EEXIST.
    EXPECT_EQ(error->code(), EEXIST);

    // With "a" already present, one level can be made without intermediates.
    EXPECT_TRUE(FileManager::createDirectory(home() / "a" / "single", false));
}

TEST_F(FileManagerTest, WritesReadsListsAndDescribesFiles) {
    fs::path folder = home() / "Documents";
    ASSERT_TRUE(FileManager::writeData(folder / "b.txt", bytesOf("second")));
    // The third argument false (true in the atomic-write tests) reads back the same bytes.
    ASSERT_TRUE(FileManager::writeData(folder / "a.txt", bytesOf("first!"), false));
    ASSERT_TRUE(FileManager::createFile(folder / "empty"));

    EXPECT_EQ(FileManager::contentsOfFile(folder / "a.txt"), bytesOf("first!"));
    EXPECT_EQ(FileManager::contentsOfFile(folder / "empty"), Data());
    // Names come back without the folder and in name order, not in the order written ("b.txt" was
    // written first).
    EXPECT_EQ(FileManager::contentsOfDirectory(folder), (std::vector<std::string>{"a.txt", "b.txt", "empty"}));

    auto attributes = FileManager::attributesOfItem(folder / "b.txt");
    ASSERT_TRUE(attributes);
    // Six bytes, the length of "second".
    EXPECT_EQ(attributes->size, 6u);
    EXPECT_FALSE(attributes->isDirectory);
    // The modification date is the file system's (real) time, not the test clock's.
    EXPECT_LT(std::abs(attributes->modificationDate.timeIntervalSince(Clock::systemNow())), 60.0);
    EXPECT_EQ(FileManager::fileSize(folder / "a.txt"), 6u);
    // attributesOfItem also answers for a folder.
    EXPECT_TRUE(FileManager::attributesOfItem(folder)->isDirectory);
}

TEST_F(FileManagerTest, FailuresCarryPosixErrorsWithThePath) {
    fs::path missing = home() / "nothing" / "here";
    std::optional<Error> error;
    // On failure the result is empty and the error, when asked for, is filled.
    EXPECT_FALSE(FileManager::contentsOfFile(missing, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), Error::kPOSIXErrorDomain);
    EXPECT_EQ(error->code(), ENOENT);
    const Value* path = nullptr;
    // The failing path is stored in the user info under kFilePathKey, as a string Value.
    if (auto it = error->userInfo().find(Error::kFilePathKey); it != error->userInfo().end()) path = &it->second;
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, Value(missing.string()));

    error.reset();
    EXPECT_FALSE(FileManager::removeItem(missing, &error));
    EXPECT_EQ(error->code(), ENOENT);
    error.reset();
    EXPECT_FALSE(FileManager::contentsOfFile(home(), &error));
    // Reading a folder as a file fails with EISDIR.
    EXPECT_EQ(error->code(), EISDIR);
    error.reset();
    EXPECT_FALSE(FileManager::contentsOfDirectory(missing, &error));
    EXPECT_EQ(error->code(), ENOENT);
    // The error argument is optional: failures still show in the return value.
    EXPECT_FALSE(FileManager::writeData(missing, bytesOf("x")));
    EXPECT_FALSE(FileManager::attributesOfItem(missing));
}

TEST_F(FileManagerTest, MovesCopiesAndRemovesWithoutOverwriting) {
    fs::path source = home() / "src";
    ASSERT_TRUE(FileManager::createDirectory(source / "inner", true));
    ASSERT_TRUE(FileManager::writeData(source / "inner" / "f", bytesOf("data")));

    // copyItem copies the folder with everything under it.
    EXPECT_TRUE(FileManager::copyItem(source, home() / "copy"));
    EXPECT_EQ(FileManager::contentsOfFile(home() / "copy" / "inner" / "f"), bytesOf("data"));

    std::optional<Error> error;
    // An existing destination is refused with EEXIST instead of being replaced, both by move and
    // by copy.
    EXPECT_FALSE(FileManager::moveItem(source, home() / "copy", &error));
    EXPECT_EQ(error->code(), EEXIST);
    error.reset();
    EXPECT_FALSE(FileManager::copyItem(source, home() / "copy", &error));
    EXPECT_EQ(error->code(), EEXIST);

    EXPECT_TRUE(FileManager::moveItem(source, home() / "moved"));
    // After a move to a free name, the source is gone.
    EXPECT_FALSE(FileManager::fileExists(source));
    EXPECT_TRUE(FileManager::fileExists(home() / "moved" / "inner" / "f"));

    EXPECT_TRUE(FileManager::removeItem(home() / "moved"));
    EXPECT_FALSE(FileManager::fileExists(home() / "moved"));
}

// Two stores set aside within one second both stay: neither copy replaces
// the other.
TEST_F(FileManagerTest, AStoreSetAsideKeepsEveryEarlierCopy) {
    const fs::path store = home() / "Store";
    // Whole seconds since 1970; both names below expect this same second for both moves.
    const std::string stamp = std::to_string(static_cast<long long>(Clock::now().timeIntervalSince1970()));
    std::vector<fs::path> aside;
    for (const char* bytes : {"first", "second"}) {
        ASSERT_TRUE(FileManager::writeData(store, bytesOf(bytes)));
        // moveItemAside renames the store to a new name and returns that path.
        auto moved = FileManager::moveItemAside(store);
        ASSERT_TRUE(moved);
        EXPECT_FALSE(FileManager::fileExists(store));
        EXPECT_EQ(FileManager::contentsOfFile(*moved), bytesOf(bytes));
        aside.push_back(*moved);
    }
    EXPECT_EQ(aside[0], fs::path(store.string() + ".unreadable-" + stamp));
    // The first name being taken, the second copy gets "-2" after it rather than replacing the
    // first.
    EXPECT_EQ(aside[1], fs::path(store.string() + ".unreadable-" + stamp + "-2"));
    std::optional<Error> error;
    // With nothing at the store's path, setting it aside fails with ENOENT.
    EXPECT_FALSE(FileManager::moveItemAside(store, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
}

// Dereferences the result unchecked, so it is only used on folders known to exist.
std::vector<std::string> entriesOf(const fs::path& folder) { return *FileManager::contentsOfDirectory(folder); }

TEST_F(FileManagerTest, AtomicWriteReplacesWholeOrNotAtAll) {
    fs::path folder = home() / "Documents";
    fs::path target = folder / "list";
    // The two contents differ in size as well as bytes, so a short read of either also counts as
    // torn.
    const Data first(512 * 1024, 'a');
    const Data second(256 * 1024, 'b');
    ASSERT_TRUE(FileManager::writeData(target, first));

    // A reader never sees a mixture or a short file while writers replace it.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // Any read that fails, or that matches neither whole content, counts as torn.
    std::thread reader([&] {
        while (!done) {
            auto contents = FileManager::contentsOfFile(target);
            if (!contents || !(*contents == first || *contents == second)) ++torn;
        }
    });
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(FileManager::writeData(target, i % 2 ? first : second));
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"list"});  // no temporary left behind

    // A write that cannot complete leaves the old contents and no temporary.
    fs::create_directories(folder / "occupied" / "child");
    std::optional<Error> error;
    EXPECT_FALSE(FileManager::writeData(folder / "occupied", second, true, &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(FileManager::isDirectory(folder / "occupied"));
    // The failed write left no temporary beside "list" and "occupied".
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"list", "occupied"}));
    EXPECT_EQ(FileManager::contentsOfFile(target), first);
}

// An interrupted atomic write can leave ".<name>.<16 hex>" beside its
// target; the cleanup takes exactly those, of one target or of a store's own
// folder, and nothing else.
TEST_F(FileManagerTest, LeftoverTemporariesAreRemovedByTheirExactNaming) {
    const fs::path folder = home() / "Documents" / "store";
    fs::create_directories(folder);
    ASSERT_TRUE(FileManager::writeData(folder / "list", bytesOf("contents")));
    ASSERT_TRUE(FileManager::writeData(folder / "other", bytesOf("other contents")));
    struct Case {
        std::string name;
        bool ofList;    // removed with the leftovers of "list"
        bool ofFolder;  // removed with the leftovers of the whole folder
    };
    // clang-format off
    const std::vector<Case> cases = {
        {".list.0123456789abcdef", true, true},
        {".list.fedcba9876543210", true, true},
        {".other.0123456789abcdef", false, true},
        {".list.0123456789ABCDEF", false, false},  // not our digits
        {".list.0123456789abcde", false, false},   // 15 digits
        {".list.0123456789abcdef0", false, false},  // 17 digits
        {".list.0123456789abcdeg", false, false},
        {"list.0123456789abcdef", false, false},  // no leading dot
        {".list-0123456789abcdef", false, false},
        {"..0123456789abcdef", false, false},  // no name
        {".list.unreadable-0123456789", false, false},
    };
    // clang-format on
    for (const auto& c : cases) ASSERT_TRUE(FileManager::writeData(folder / c.name, bytesOf("leftover")));
    // Only regular files: a folder or a link of that naming stays, and so
    // does what a link points to.
    fs::create_directories(folder / ".list.00000000000000aa");
    fs::create_symlink(folder / "other", folder / ".list.00000000000000bb");

    // symlink_status sees a link itself, so a kept link counts as present even if its target were
    // gone.
    auto present = [&](const std::string& name) { return fs::exists(fs::symlink_status(folder / name)); };
    // 2: only the two ".list." names with exactly 16 lowercase hex digits.
    EXPECT_EQ(FileManager::removeLeftoverTemporaries(folder / "list"), 2u);
    for (const auto& c : cases) EXPECT_EQ(present(c.name), !c.ofList) << c.name;
    // 1: the ".other." leftover; the ".list." ones were already removed.
    EXPECT_EQ(FileManager::removeLeftoverTemporariesInDirectory(folder), 1u);
    for (const auto& c : cases) EXPECT_EQ(present(c.name), !c.ofFolder) << c.name;
    EXPECT_TRUE(present(".list.00000000000000aa"));
    EXPECT_TRUE(present(".list.00000000000000bb"));
    // The targets themselves, and the file the link points to, keep their contents.
    EXPECT_EQ(FileManager::contentsOfFile(folder / "list"), bytesOf("contents"));
    EXPECT_EQ(FileManager::contentsOfFile(folder / "other"), bytesOf("other contents"));
    // A folder that does not exist yields 0 rather than a failure.
    EXPECT_EQ(FileManager::removeLeftoverTemporaries(home() / "Documents" / "missing" / "list"), 0u);
}

// A temporary that a writer holds (here: locked as every writer locks its
// own) is in use, not left over, whichever process holds it.
TEST_F(FileManagerTest, ATemporaryAWriterHoldsIsNotRemoved) {
    const fs::path folder = home() / "Library";
    const fs::path held = folder / ".store.00112233445566ff";
    ASSERT_TRUE(FileManager::writeData(held, bytesOf("being written")));
    // Opens the temporary and takes an exclusive flock on it, as a writer holding it would.
    int fd = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // While the lock is held, both the per-target and the per-folder cleanup leave it.
    EXPECT_EQ(FileManager::removeLeftoverTemporaries(folder / "store"), 0u);
    EXPECT_EQ(FileManager::removeLeftoverTemporariesInDirectory(folder), 0u);
    EXPECT_TRUE(FileManager::fileExists(held));
    ::close(fd);  // the writer is gone: now it is a leftover
    // Once the descriptor is closed, the same file counts as a leftover and is removed.
    EXPECT_EQ(FileManager::removeLeftoverTemporaries(folder / "store"), 1u);
    EXPECT_FALSE(FileManager::fileExists(held));
}

// Cleanups running while a store is rewritten never cost a write: through an
// unnamed temporary and, where the file system has none, through a named one.
TEST_F(FileManagerTest, CleanupsDuringWritesLoseNoWrite) {
    // Turns unnamed temporaries back on when the test ends, even if an assertion leaves the loop
    // early.
    struct Restore {
        ~Restore() { FileManager::setUnnamedTemporariesEnabledForTesting(true); }
    } restore;
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
        FileManager::setUnnamedTemporariesEnabledForTesting(unnamed);
        const fs::path folder = home() / (unnamed ? "unnamed" : "named");
        fs::create_directories(folder);
        const fs::path target = folder / "list";
        std::atomic<bool> done{false};
        // Runs both cleanups in a tight loop for as long as the writes go on, to race each
        // temporary the writer makes.
        std::thread cleaner([&] {
            while (!done) {
                FileManager::removeLeftoverTemporaries(target);
                FileManager::removeLeftoverTemporariesInDirectory(folder);
            }
        });
        int failed = 0;
        std::string last;
        for (int i = 0; i < 100; ++i) {
            last = "version " + std::to_string(i);
            if (!FileManager::writeData(target, bytesOf(last))) ++failed;
        }
        done = true;
        cleaner.join();
        EXPECT_EQ(failed, 0);
        // The last of the 100 writes, "version 99", is what remains.
        EXPECT_EQ(FileManager::contentsOfFile(target), bytesOf(last));
        // Neither the writes nor the cleanups left a temporary behind.
        EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"list"});
    }
}

// Every atomic write that fails is announced with its path and the cause,
// whichever way it was asked for; one that succeeds is not.
TEST_F(FileManagerTest, AFailedAtomicWriteIsAnnouncedWithItsPathAndCause) {
    std::vector<std::pair<std::string, std::string>> announced;
    // The address of owner is the observer's token, used to remove it at the end.
    const int owner = 0;
    NotificationCenter::defaultCenter().addObserver(
        FileWriteFailure::kNotificationName,
        [&](const Notification& notification) {
            const auto* path = notification.userInfo.find(FileWriteFailure::kPathKey);
            const auto* reason = notification.userInfo.find(FileWriteFailure::kReasonKey);
            announced.emplace_back(path && path->string() ? *path->string() : "?",
                                   reason && reason->string() ? *reason->string() : "?");
        },
        &owner);
    const fs::path blocked = home() / "Documents" / "blocked";
    // A regular file at "blocked" makes every path under it fail with ENOTDIR, whose message is
    // "Not a directory".
    ASSERT_TRUE(FileManager::createFile(blocked));
    EXPECT_TRUE(FileManager::writeData(home() / "Documents" / "fine", bytesOf("x")));
    // A write that succeeds sends no notice.
    EXPECT_TRUE(announced.empty());

    const std::vector<std::pair<const char*, std::function<bool(const fs::path&)>>> writes = {
        {"writeData", [](const fs::path& path) { return FileManager::writeData(path, bytesOf("x")); }},
        {"writePrivateData", [](const fs::path& path) { return FileManager::writePrivateData(path, bytesOf("x")); }},
        {"createFile", [](const fs::path& path) { return FileManager::createFile(path); }},
    };
    for (const auto& [name, write] : writes) {
        announced.clear();
        const fs::path target = blocked / name;
        EXPECT_FALSE(write(target)) << name;
        // Each kind of write fails and sends exactly one notice carrying the target's path and the
        // error's text.
        ASSERT_EQ(announced.size(), 1u) << name;
        EXPECT_EQ(announced[0].first, target.string()) << name;
        EXPECT_EQ(announced[0].second, "Not a directory") << name;
    }
    NotificationCenter::defaultCenter().removeObserver(&owner);
}

// A home moved away or removed while the process holds it: nothing is made
// or written at the old path (not even into a folder made there anew), the
// writes fail with ENOENT without being announced one by one, and the home's
// loss is announced once, with where the folder went.
TEST_F(FileManagerTest, AHeldHomeThatGoesAwayIsNotMadeAgainAndIsToldOnce) {
    struct Told {
        std::string home;
        std::optional<std::string> movedTo;
    };
    std::vector<Told> gone;
    int failures = 0;
    const int owner = 0;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(
        FileWriteFailure::kHomeGoneNotificationName,
        [&](const Notification& notification) {
            const auto* path = notification.userInfo.find(FileWriteFailure::kPathKey);
            const auto* movedTo = notification.userInfo.find(FileWriteFailure::kMovedToKey);
            gone.push_back(
                {path && path->string() ? *path->string() : "?",
                 movedTo && movedTo->string() ? std::optional<std::string>(*movedTo->string()) : std::nullopt});
        },
        &owner);
    center.addObserver(
        FileWriteFailure::kNotificationName, [&](const Notification&) { ++failures; }, &owner);
    const struct {
        const char* name;
        bool removed;
        bool madeAgain;
    } cases[] = {{"moved", false, false}, {"removed", true, false}, {"moved, a new folder at its path", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gone.clear();
        failures = 0;
        // A fresh home for each case, claimed by HeldHome::hold before anything is written in it.
        test::TestHome held;
        ASSERT_TRUE(HeldHome::hold());
        EXPECT_TRUE(FileManager::writeData(held / "Documents" / "before", bytesOf("x")));
        // The renamed cases move the home to its path followed by " away".
        const fs::path away = held.path().string() + " away";
        if (c.removed)
            fs::remove_all(held.path());
        else
            fs::rename(held.path(), away);
        // For the last case an empty folder is made anew at the old path, which must stay empty.
        if (c.madeAgain) fs::create_directories(held.path());
        // Removal, renaming and a new folder at the old path all count as the held home not being
        // in place.
        EXPECT_FALSE(HeldHome::isInPlace());

        // Asking for folders of the lost home must not create them at the old path.
        FileManager::documentsDirectory();
        FileManager::preferencesDirectory();
        std::optional<Error> error;
        // Writes under the lost home fail with ENOENT, whether atomic, private or in place, and so
        // does making a folder.
        EXPECT_FALSE(FileManager::writeData(held / "Documents" / "after", bytesOf("x"), true, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), ENOENT);
        EXPECT_FALSE(FileManager::writePrivateData(held / "Library" / "Preferences" / "p.plist", bytesOf("x")));
        EXPECT_FALSE(FileManager::writeData(held / "in place", bytesOf("x"), false));
        EXPECT_FALSE(FileManager::createDirectory(held / "PhotoAlbum", true));
        EXPECT_EQ(fs::exists(held.path()), c.madeAgain);
        if (c.madeAgain) {
            EXPECT_TRUE(fs::is_empty(held.path()));
        }

        // All of the failed calls together send exactly one home-gone notice.
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_EQ(gone[0].home, held.path().string());
        // The notice names where the home was renamed to, and has no new place when the home was
        // removed.
        EXPECT_EQ(gone[0].movedTo, c.removed ? std::nullopt : std::optional<std::string>(away.string()));
        // No per-file failure notices were sent for the writes under the lost home.
        EXPECT_EQ(failures, 0);
        // What lies outside the home is written as ever.
        EXPECT_TRUE(FileManager::writeData(home() / "outside", bytesOf("x")));
        HeldHome::release();
        // After release, isInPlace answers true again.
        EXPECT_TRUE(HeldHome::isInPlace());
        fs::remove_all(away);
    }
    center.removeObserver(&owner);
}

TEST_F(FileManagerTest, PermissionsOfNewReplacedAndPrivateFiles) {
    fs::path folder = home() / "Library";
    ASSERT_TRUE(FileManager::writePrivateData(folder / "secret", bytesOf("token")));
    // Private data is written with mode 0600.
    EXPECT_EQ(FileManager::permissions(folder / "secret"), 0600u);

    ASSERT_TRUE(FileManager::writeData(folder / "shared", bytesOf("v1")));
    ASSERT_TRUE(FileManager::setPermissions(folder / "shared", 0640));
    ASSERT_TRUE(FileManager::writeData(folder / "shared", bytesOf("v2")));
    EXPECT_EQ(FileManager::permissions(folder / "shared"), 0640u);  // replacing keeps the mode

    ASSERT_TRUE(FileManager::makePrivate(folder / "shared"));
    // makePrivate narrows an existing file to 0600.
    EXPECT_EQ(FileManager::permissions(folder / "shared"), 0600u);
    ASSERT_TRUE(FileManager::writePrivateData(folder / "shared", bytesOf("v3")));
    EXPECT_EQ(FileManager::permissions(folder / "shared"), 0600u);
}

// ---- Streams ----

class StreamTest : public test::PlatformTest {};

TEST_F(StreamTest, FileInputReadsInChunksToTheEnd) {
    fs::path file = home() / "tmp" / "in";
    ASSERT_TRUE(FileManager::writeData(file, bytesOf("0123456789")));
    auto stream = InputStream::withFile(file);
    std::uint8_t buffer[4];
    // Reading before open returns -1.
    EXPECT_EQ(stream->read(buffer, sizeof buffer), -1);  // not open yet
    stream->open();
    EXPECT_EQ(stream->status(), Stream::Status::Open);

    std::string collected;
    while (stream->hasBytesAvailable()) {
        // With a 4-byte buffer the ten bytes come as 4, 4 and 2.
        auto n = stream->read(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        collected.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(collected, "0123456789");
    // After the last byte the status is AtEnd, and further reads return 0 rather than -1.
    EXPECT_EQ(stream->status(), Stream::Status::AtEnd);
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0);
    stream->close();
    EXPECT_EQ(stream->status(), Stream::Status::Closed);
}

TEST_F(StreamTest, MissingFileFailsAtOpen) {
    auto stream = InputStream::withFile(home() / "absent");
    stream->open();
    // A missing file fails at open, not when the stream is made, with ENOENT.
    EXPECT_EQ(stream->status(), Stream::Status::Error);
    ASSERT_TRUE(stream->error());
    EXPECT_EQ(stream->error()->code(), ENOENT);
    EXPECT_FALSE(stream->hasBytesAvailable());
    std::uint8_t byte;
    // A stream in error returns -1 from read, as before open.
    EXPECT_EQ(stream->read(&byte, 1), -1);

    auto out = OutputStream::toFile(home() / "no" / "folder", false);
    out->open();
    EXPECT_EQ(out->status(), Stream::Status::Error);
    // An output file in a missing folder also fails at open, and write then returns -1.
    EXPECT_EQ(out->write(bytesOf("x")), -1);
}

TEST_F(StreamTest, OutputToFileTruncatesOrAppendsAndToMemoryCollects) {
    fs::path file = home() / "tmp" / "out";
    ASSERT_TRUE(FileManager::writeData(file, bytesOf("old contents")));

    auto truncating = OutputStream::toFile(file, false);
    // false truncates: "abc" replaces all of "old contents".
    truncating->open();
    EXPECT_TRUE(truncating->hasSpaceAvailable());
    EXPECT_EQ(truncating->write(bytesOf("abc")), 3);
    truncating->close();
    EXPECT_EQ(FileManager::contentsOfFile(file), bytesOf("abc"));

    auto appending = OutputStream::toFile(file, true);
    appending->open();
    // true appends after the existing "abc".
    EXPECT_EQ(appending->write(bytesOf("def")), 3);
    appending.reset();  // destruction closes
    EXPECT_EQ(FileManager::contentsOfFile(file), bytesOf("abcdef"));

    auto memory = OutputStream::toMemory();
    memory->open();
    memory->write(bytesOf("12"));
    memory->write(bytesOf("34"));
    // A memory stream keeps every write, in order.
    EXPECT_EQ(memory->dataWritten(), bytesOf("1234"));

    auto input = InputStream::withData(bytesOf("xy"));
    input->open();
    std::uint8_t buffer[8];
    // Eight bytes are asked for but only the two there are returned.
    EXPECT_EQ(input->read(buffer, sizeof buffer), 2);
    EXPECT_FALSE(input->hasBytesAvailable());
    EXPECT_EQ(input->read(buffer, sizeof buffer), 0);
}

TEST_F(StreamTest, AFileStreamFlushesToDiskOrFails) {
    fs::path file = home() / "tmp" / "flushed";
    auto stream = OutputStream::toFile(file, false);
    // Flushing a stream that was never opened fails.
    EXPECT_FALSE(stream->flushToDisk());  // not open
    stream = OutputStream::toFile(file, false);
    stream->open();
    EXPECT_EQ(stream->write(bytesOf("abc")), 3);
    EXPECT_TRUE(stream->flushToDisk());
    EXPECT_EQ(stream->status(), Stream::Status::Open);

    // A file that takes the bytes but cannot flush them fails the stream.
    ASSERT_TRUE(test::redirectOpenFile(file, "/dev/null"));
    EXPECT_EQ(stream->write(bytesOf("def")), 3);
    EXPECT_FALSE(stream->flushToDisk());
    EXPECT_EQ(stream->status(), Stream::Status::Error);
    ASSERT_TRUE(stream->error());
    EXPECT_EQ(stream->error()->code(), EINVAL);
    stream->close();
    // close does not clear the Error status.
    EXPECT_EQ(stream->status(), Stream::Status::Error);

    auto memory = OutputStream::toMemory();
    memory->open();
    // A memory stream has no disk, and its flush succeeds.
    EXPECT_TRUE(memory->flushToDisk());
}

TEST_F(StreamTest, AFileWrittenBackWhileWritingKeepsEveryByte) {
    // Pieces that straddle the write-back ranges, a file written afresh
    // and one appended to: the file holds exactly what was written, and
    // the flush at the end still succeeds.
    const std::size_t piece = 3 * 1024 * 1024 + 17;
    for (bool append : {false, true}) {
        fs::path file = home() / "tmp" / (append ? "appended" : "fresh");
        Data expected;
        if (append) {
            expected = bytesOf("already there");
            ASSERT_TRUE(FileManager::writeData(file, expected));
        }
        auto stream = OutputStream::toFile(file, append);
        stream->writeBackWhileWriting();
        stream->open();
        for (int i = 0; i < 8; ++i) {
            Data bytes(piece, static_cast<std::uint8_t>('a' + i));
            ASSERT_EQ(stream->write(bytes), static_cast<std::int64_t>(piece)) << append << " " << i;
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_TRUE(stream->flushToDisk());
        stream->close();
        EXPECT_EQ(stream->status(), Stream::Status::Closed);
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print the large buffers.
        EXPECT_TRUE(FileManager::contentsOfFile(file) == expected) << append;
    }

    // Where the descriptor cannot be written back (a device), writing goes
    // on; only the flush reports the failure, as before.
    fs::path file = home() / "tmp" / "device";
    auto stream = OutputStream::toFile(file, false);
    stream->open();
    stream->writeBackWhileWriting();
    ASSERT_TRUE(test::redirectOpenFile(file, "/dev/null"));
    // Each write crosses at least two write-back ranges.
    Data bytes(2 * OutputStream::kWriteBackRange + 1, 'x');
    EXPECT_EQ(stream->write(bytes), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(stream->write(bytes), static_cast<std::int64_t>(bytes.size()));
    // The failed write-back did not stop the stream.
    EXPECT_EQ(stream->status(), Stream::Status::Open);
    EXPECT_FALSE(stream->flushToDisk());
    stream->close();
}

// Records every event in order and, on HasBytesAvailable, reads at most three bytes into text.
class Recorder : public StreamDelegate {
public:
    std::vector<unsigned> events;
    std::string text;
    void streamHandleEvent(Stream& stream, unsigned event) override {
        events.push_back(event);
        if (event == Stream::HasBytesAvailable) {
            std::uint8_t buffer[3];
            auto n = static_cast<InputStream&>(stream).read(buffer, sizeof buffer);
            if (n > 0) text.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
        }
    }
};

TEST_F(StreamTest, ScheduledStreamTellsItsDelegateOnTheRunLoop) {
    auto recorder = std::make_shared<Recorder>();
    auto stream = InputStream::withData(bytesOf("abcdefg"));
    stream->setDelegate(recorder);
    stream->scheduleInRunLoop(RunLoop::main(), RunLoop::defaultMode);
    stream->open();
    // Nothing has reached the delegate yet: delivery waits for the run loop.
    EXPECT_TRUE(recorder->events.empty());  // delivered by the run loop, not inline

    ASSERT_TRUE(
        pumpUntil([&] { return !recorder->events.empty() && recorder->events.back() == Stream::EndEncountered; }));
    EXPECT_EQ(recorder->text, "abcdefg");
    EXPECT_EQ(recorder->events.front(), Stream::OpenCompleted);
    // Seven bytes read three at a time take 3, 3 and 1, so three HasBytesAvailable events come
    // before EndEncountered.
    EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), unsigned(Stream::HasBytesAvailable)), 3);

    // A failing stream reports ErrorOccurred.
    auto failing = InputStream::withFile(home() / "absent");
    auto second = std::make_shared<Recorder>();
    failing->setDelegate(second);
    failing->scheduleInRunLoop(RunLoop::main(), RunLoop::defaultMode);
    failing->open();
    ASSERT_TRUE(pumpUntil([&] { return !second->events.empty(); }));
    // A stream that fails to open sends only ErrorOccurred, with no OpenCompleted.
    EXPECT_EQ(second->events, std::vector<unsigned>{Stream::ErrorOccurred});
}

TEST_F(FileManagerTest, ExtendedAttributesAreSetAndReadBack) {
    const std::string file = FileManager::documentsDirectory() + "/marked";
    ASSERT_TRUE(FileManager::createFile(file));
    // An attribute never set reads as nullopt.
    EXPECT_EQ(FileManager::extendedAttribute(file, "com.example.mark"), std::nullopt);
    std::optional<Error> error;
    // Some file systems refuse user attributes, so a failed set skips the test instead of failing
    // it.
    if (!FileManager::setExtendedAttribute(file, "com.example.mark", Data{1}, &error)) {
        ASSERT_TRUE(error);
        GTEST_SKIP() << "no user attributes on this file system: " << error->description();
    }
    EXPECT_EQ(FileManager::extendedAttribute(file, "com.example.mark"), (Data{1}));
    // Setting an attribute on a missing file fails.
    EXPECT_FALSE(FileManager::setExtendedAttribute(file + ".missing", "com.example.mark", Data{1}, &error));
}

// The first write that succeeds after a failed one is announced, once; a
// file that never failed is not.
TEST_F(FileManagerTest, AFileWrittenAgainAfterAFailureIsAnnouncedOnce) {
    std::vector<std::string> again;
    const int owner = 0;
    NotificationCenter::defaultCenter().addObserver(
        FileWriteFailure::kWrittenAgainNotificationName,
        [&](const Notification& notification) {
            const auto* path = notification.userInfo.find(FileWriteFailure::kPathKey);
            again.push_back(path && path->string() ? *path->string() : "?");
        },
        &owner);
    const fs::path folder = home() / "Documents" / "store";
    const fs::path target = folder / "list";
    // A regular file stands where the folder should be, so both writes below fail.
    ASSERT_TRUE(FileManager::createFile(folder));  // a file where the folder goes
    EXPECT_FALSE(FileManager::writeData(target, bytesOf("1")));
    EXPECT_FALSE(FileManager::writeData(target, bytesOf("2")));
    // Failures alone send no written-again notice.
    EXPECT_TRUE(again.empty());
    ASSERT_TRUE(FileManager::removeItem(folder));
    fs::create_directories(folder);
    EXPECT_TRUE(FileManager::writeData(target, bytesOf("3")));
    EXPECT_TRUE(FileManager::writeData(target, bytesOf("4")));
    EXPECT_TRUE(FileManager::writeData(home() / "Documents" / "never-failed", bytesOf("x")));
    NotificationCenter::defaultCenter().removeObserver(&owner);
    // Exactly one notice, for the target. The file that never failed sent none.
    EXPECT_EQ(again, std::vector<std::string>{target.string()});
}

}  // namespace
}  // namespace clipora::platform
