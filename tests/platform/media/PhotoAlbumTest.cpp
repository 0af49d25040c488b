#include "platform/media/PhotoAlbum.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Image.h"
#include "tests/support/TestHome.h"

namespace clipora::platform {
namespace {

class PhotoAlbumTest : public test::PlatformTest {
protected:
    void TearDown() override {
        PhotoAlbum::clearInjectedFailures();
        test::PlatformTest::TearDown();
    }

    // A file whose first box is `box`, then some payload.
    std::string writeMovie(const std::string& name, const std::string& box) {
        std::string path = (home() / "Library/Caches" / name).string();
        std::string bytes = std::string("\0\0\0\x18", 4) + box + "isom" + std::string(1000, 'x');
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    struct Outcome {
        bool called = false;
        bool onMainThread = false;
        std::optional<URL> asset;
        std::optional<Error> error;
    };
    PhotoAlbum::WriteCompletion recordInto(Outcome& outcome) {
        return [&outcome](const std::optional<URL>& asset, const std::optional<Error>& error) {
            outcome.called = true;
            outcome.onMainThread = RunLoop::isMainThread();
            outcome.asset = asset;
            outcome.error = error;
        };
    }
};

TEST_F(PhotoAlbumTest, CompatibilityGoesByExtensionAndByTheFilesFirstBox) {
    struct Case {
        std::string name;
        std::string box;
        bool compatible;
    };
    for (const Case& c : std::vector<Case>{{"a.mp4", "ftyp", true},
                                           {"b.MOV", "moov", true},
                                           {"c.m4v", "ftyp", true},
                                           {"d.mov", "ftyp", true},
                                           {"e.mp4", "moov", false},  // an MP4 starts with its file type
                                           {"f.mp4", "<htm", false},  // an error page saved as .mp4
                                           {"g.avi", "ftyp", false}}) {
        SCOPED_TRACE(c.name);
        std::string path = writeMovie(c.name, c.box);
        EXPECT_EQ(PhotoAlbum::videoAtPathIsCompatibleWithSavedPhotosAlbum(path), c.compatible);
        // A URL without a scheme made from the path text, as callers do.
        EXPECT_EQ(PhotoAlbum::videoAtPathIsCompatibleWithSavedPhotosAlbum(*URL::fromString(path)), c.compatible);
    }
    EXPECT_FALSE(PhotoAlbum::videoAtPathIsCompatibleWithSavedPhotosAlbum((home() / "absent.mp4").string()));
    std::ofstream((home() / "tiny.mp4").string()) << "ftyp";
    EXPECT_FALSE(PhotoAlbum::videoAtPathIsCompatibleWithSavedPhotosAlbum((home() / "tiny.mp4").string()));
}

TEST_F(PhotoAlbumTest, WriteCopiesIntoTheAlbumAndReportsOnTheMainThread) {
    std::string source = writeMovie("clip.mp4", "ftyp");
    Outcome outcome;
    PhotoAlbum::writeVideoAtPathToSavedPhotosAlbum(URL::fileURLWithPath(source), recordInto(outcome));
    EXPECT_FALSE(outcome.called);  // never from inside the call
    ASSERT_TRUE(pumpUntil([&] { return outcome.called; }));
    EXPECT_TRUE(outcome.onMainThread);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    ASSERT_TRUE(outcome.asset);
    EXPECT_EQ(outcome.asset->scheme(), "photo-album");

    auto files = PhotoAlbum::savedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(files[0]).parent_path(), home() / "PhotoAlbum");
    EXPECT_EQ(std::filesystem::path(files[0]).extension(), ".mp4");
    EXPECT_EQ(FileManager::contentsOfFile(files[0]), FileManager::contentsOfFile(source));
    EXPECT_TRUE(FileManager::fileExists(source));  // copied, not moved
    EXPECT_EQ(outcome.asset->lastPathComponent(), std::filesystem::path(files[0]).filename().string());
}

TEST_F(PhotoAlbumTest, InjectedFailureAndBadSourcesReportErrorsAndCopyNothing) {
    std::string source = writeMovie("clip.mov", "mdat");
    PhotoAlbum::injectFailure(Error::withDescription("test", 7, "disk full"));
    Outcome injected;
    PhotoAlbum::writeVideoAtPathToSavedPhotosAlbum(URL::fileURLWithPath(source), recordInto(injected));
    ASSERT_TRUE(pumpUntil([&] { return injected.called; }));
    EXPECT_TRUE(injected.onMainThread);
    EXPECT_FALSE(injected.asset);
    ASSERT_TRUE(injected.error);
    EXPECT_EQ(injected.error->code(), 7);
    EXPECT_TRUE(PhotoAlbum::savedFiles().empty());

    Outcome incompatible;
    PhotoAlbum::writeVideoAtPathToSavedPhotosAlbum(URL::fileURLWithPath(writeMovie("x.mp4", "<htm")),
                                                   recordInto(incompatible));
    Outcome missing;
    PhotoAlbum::writeVideoAtPathToSavedPhotosAlbum(URL::fileURLWithPath((home() / "gone.mp4").string()),
                                                   recordInto(missing));
    ASSERT_TRUE(pumpUntil([&] { return incompatible.called && missing.called; }));
    EXPECT_EQ(incompatible.error->code(), PhotoAlbum::kErrorWriteIncompatibleData);
    EXPECT_EQ(missing.error->code(), PhotoAlbum::kErrorDataUnavailable);
    EXPECT_TRUE(PhotoAlbum::savedFiles().empty());

    // The injection was for one write: the next one goes through, in the
    // path-and-completion form.
    std::optional<std::string> savedPath;
    std::optional<Error> savedError;
    PhotoAlbum::saveVideoAtPathToSavedPhotosAlbum(source, [&](const std::string& path, const std::optional<Error>& e) {
        savedPath = path;
        savedError = e;
    });
    ASSERT_TRUE(pumpUntil([&] { return savedPath.has_value(); }));
    EXPECT_EQ(*savedPath, source);
    EXPECT_FALSE(savedError);
    EXPECT_EQ(PhotoAlbum::savedFiles().size(), 1u);
}

// The copy is on the disk before it takes its name, and named before the
// completion says it is done (the download list deletes its own copy
// then): the steps come in that order, the hidden copy holds every byte
// when it is flushed, and the completion comes after the last step. A copy
// cut short leaves only its hidden file, which the next write removes; one
// another copy still holds is left alone.
TEST_F(PhotoAlbumTest, TheCopyIsFlushedAndNamedBeforeItIsReportedAndLeftoversGo) {
    const std::string source = writeMovie("clip.mp4", "ftyp");
    const auto album = home() / "PhotoAlbum";
    std::filesystem::create_directories(album);
    // What a copy killed half-way left, and one a writer still holds.
    const auto leftover = album / ".0F00D.mp4.partial";
    std::ofstream(leftover) << "half a video";
    const auto held = album / ".BEEF.mp4.partial";
    std::ofstream(held) << "being written";
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    struct Step {
        PhotoAlbum::CopyStep step;
        std::string path;
        std::uintmax_t size;
        bool completed;
    };
    std::vector<Step> steps;
    std::mutex mutex;
    std::atomic<bool> completed{false};
    PhotoAlbum::setStepObserver([&](PhotoAlbum::CopyStep step, const std::string& path) {
        std::error_code ec;
        std::lock_guard lock(mutex);
        steps.push_back({step, path, std::filesystem::file_size(path, ec), completed.load()});
    });
    Outcome outcome;
    PhotoAlbum::writeVideoAtPathToSavedPhotosAlbum(URL::fileURLWithPath(source), [&](const auto& asset, const auto& e) {
        completed = true;
        recordInto(outcome)(asset, e);
    });
    ASSERT_TRUE(pumpUntil([&] { return outcome.called; }));
    PhotoAlbum::setStepObserver({});
    ASSERT_FALSE(outcome.error) << outcome.error->description();

    const auto whole = std::filesystem::file_size(source);
    std::lock_guard lock(mutex);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].step, PhotoAlbum::CopyStep::Copied);
    EXPECT_EQ(steps[1].step, PhotoAlbum::CopyStep::Flushed);
    EXPECT_EQ(steps[2].step, PhotoAlbum::CopyStep::Renaming);
    EXPECT_EQ(steps[3].step, PhotoAlbum::CopyStep::Named);
    // Flushed under the hidden name, whole; named afterwards.
    EXPECT_TRUE(std::filesystem::path(steps[1].path).filename().string().ends_with(".partial"));
    EXPECT_EQ(steps[1].size, whole);
    EXPECT_EQ(steps[2].path, steps[1].path);
    EXPECT_EQ(std::filesystem::path(steps[3].path).filename().string(), outcome.asset->lastPathComponent());
    for (const Step& step : steps) EXPECT_FALSE(step.completed);

    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(held));
    ::close(holder);
    EXPECT_EQ(PhotoAlbum::savedFiles().size(), 1u);
}

// Copies ending together: each holds its hidden file until it has its
// name, so a copy starting while others wait right before their rename (the
// observer keeps them there) takes none of their files for a leftover, and
// every one of them lands whole.
TEST_F(PhotoAlbumTest, CopiesEndingTogetherLeaveEachOthersFilesAlone) {
    const std::string source = writeMovie("clip.mp4", "ftyp");
    constexpr int kHeld = 3;  // the global queue has at least four threads
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false;
    PhotoAlbum::setStepObserver([&](PhotoAlbum::CopyStep step, const std::string&) {
        if (step != PhotoAlbum::CopyStep::Renaming) return;
        std::unique_lock lock(mutex);
        if (waiting == kHeld) return;  // the copy that starts while they wait
        ++waiting;
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    });
    std::vector<Outcome> held(kHeld);
    for (auto& outcome : held)
        PhotoAlbum::writeVideoAtPathToSavedPhotosAlbum(URL::fileURLWithPath(source), recordInto(outcome));
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(mutex);
        return waiting == kHeld;
    }));
    Outcome later;
    PhotoAlbum::writeVideoAtPathToSavedPhotosAlbum(URL::fileURLWithPath(source), recordInto(later));
    const bool laterDone = pumpUntil([&] { return later.called; });
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(laterDone);
    ASSERT_TRUE(pumpUntil(
        [&] { return std::all_of(held.begin(), held.end(), [](const Outcome& outcome) { return outcome.called; }); }));
    PhotoAlbum::setStepObserver({});

    EXPECT_FALSE(later.error) << later.error->description();
    for (const Outcome& outcome : held) EXPECT_FALSE(outcome.error) << outcome.error->description();
    const auto files = PhotoAlbum::savedFiles();
    ASSERT_EQ(files.size(), static_cast<std::size_t>(kHeld + 1));
    for (const auto& file : files) EXPECT_EQ(FileManager::contentsOfFile(file), FileManager::contentsOfFile(source));
    // Nothing hidden is left behind either.
    EXPECT_EQ(FileManager::contentsOfDirectory(PhotoAlbum::albumDirectory())->size(), files.size());
}

// A copy that cannot be written says the system's reason.
TEST_F(PhotoAlbumTest, AFailedCopySaysTheSystemsReason) {
    const std::string source = writeMovie("clip.mp4", "ftyp");
    std::ofstream(home() / "PhotoAlbum") << "not a folder";
    Outcome outcome;
    PhotoAlbum::writeVideoAtPathToSavedPhotosAlbum(URL::fileURLWithPath(source), recordInto(outcome));
    ASSERT_TRUE(pumpUntil([&] { return outcome.called; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), PhotoAlbum::kErrorWriteFailed);
    const std::string told = outcome.error->localizedDescription();
    EXPECT_TRUE(told.starts_with("The album folder could not be made: ")) << told;
    EXPECT_GT(told.size(), std::string("The album folder could not be made: .").size()) << told;
}

TEST_F(PhotoAlbumTest, PicturesAreStoredAsPNG) {
    auto bitmap = Bitmap::make(2, 2);
    bitmap->fill({10, 20, 30, 255});
    Outcome outcome;
    PhotoAlbum::writeImageToSavedPhotosAlbum(Image::imageWithBitmap(bitmap), recordInto(outcome));
    ASSERT_TRUE(pumpUntil([&] { return outcome.called; }));
    ASSERT_FALSE(outcome.error);
    auto files = PhotoAlbum::savedFiles();
    ASSERT_EQ(files.size(), 1u);
    auto stored = Image::imageWithContentsOfFile(files[0]);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->bitmap()->pixel(1, 1), (Bitmap::Pixel{10, 20, 30, 255}));
}

}  // namespace
}  // namespace clipora::platform
