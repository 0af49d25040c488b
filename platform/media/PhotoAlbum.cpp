#include "platform/media/PhotoAlbum.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UUID.h"
#include "platform/uikit/Image.h"

namespace clipora::platform {

namespace {

struct Injection {
    std::mutex mutex;
    std::optional<Error> error;
    int remaining = 0;
};

Injection& injection() {
    static Injection value;
    return value;
}

std::optional<Error> takeInjectedFailure() {
    Injection& inj = injection();
    std::lock_guard lock(inj.mutex);
    if (inj.remaining <= 0 || !inj.error) return std::nullopt;
    --inj.remaining;
    return inj.error;
}

std::optional<std::string> pathOf(const URL& url) {
    if (url.scheme().empty() || url.isFileURL()) {
        std::string path = url.path();
        if (!path.empty()) return path;
    }
    return std::nullopt;
}

Error albumError(std::int64_t code, const std::string& description) {
    return Error::withDescription(std::string(PhotoAlbum::kErrorDomain), code, description);
}

// The file's first box header: 4 bytes of size, 4 of type.
std::optional<std::string> firstBoxType(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, 8> header{};
    if (!in.read(header.data(), header.size())) return std::nullopt;
    return std::string(header.data() + 4, 4);
}

void onMain(std::function<void()> task) { RunLoop::main()->perform(std::move(task)); }

// Steps of a copy, for a test that watches them (empty otherwise).
std::mutex& stepMutex() {
    static std::mutex value;
    return value;
}
PhotoAlbum::StepObserver& stepObserver() {
    static PhotoAlbum::StepObserver value;
    return value;
}
void step(PhotoAlbum::CopyStep which, const std::filesystem::path& path) {
    PhotoAlbum::StepObserver observer;
    {
        std::lock_guard lock(stepMutex());
        observer = stepObserver();
    }
    if (observer) observer(which, path.string());
}

// Copies of this process under way: their hidden files are made and
// locked, and leftovers looked for, one at a time, so a cleanup never takes
// a copy being made for a leftover. Each copy holds its lock until its file
// has its name. (One launch at a time uses a home.)
std::mutex& partialsMutex() {
    static std::mutex value;
    return value;
}

constexpr std::string_view kPartialSuffix = ".partial";

// Removes the hidden copies a process killed in the middle of one left in
// the album: ".<name>.partial" regular files that nobody holds locked.
void removeLeftoverPartials(const std::filesystem::path& album) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(album, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 1 + kPartialSuffix.size() || name.front() != '.' || !name.ends_with(kPartialSuffix))
            continue;
        std::error_code typeError;
        if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // Free to lock and still the file of that name: a copy that has just
        // renamed its file and let it go is not taken for its leftover.
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(entry.path().c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::unlink(entry.path().c_str());
        ::close(fd);
    }
}

// Writes the whole buffer, going on after interruptions and short writes.
bool writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The album's failure, with the system's reason after its own words
// ("The video could not be written to the album: No space left on device").
Error writeFailure(const std::string& what, const std::optional<Error>& cause) {
    Error failure = albumError(PhotoAlbum::kErrorWriteFailed,
                               cause ? what + ": " + cause->localizedDescription() + "." : what + ".");
    if (cause) failure.setUnderlyingError(*cause);
    return failure;
}

// Copies `source` into the album as <uuid>.<ext> (on the calling thread).
// The copy is made under a hidden name, flushed to disk, then renamed to its
// final name and the folder flushed: only then is it reported, so the
// caller may delete its own copy. Answers the asset URL or the error.
std::pair<std::optional<URL>, std::optional<Error>> copyIntoAlbum(const std::string& source, const std::string& album,
                                                                  const std::string& extension) {
    std::optional<Error> error;
    if (!FileManager::createDirectory(album, true, &error))
        return {std::nullopt, writeFailure("The album folder could not be made", error)};
    std::string id = UUID::newUUIDString();
    std::string name = id + "." + extension;
    const std::filesystem::path target = std::filesystem::path(album) / name;
    const std::filesystem::path partial = std::filesystem::path(album) / ("." + name + std::string(kPartialSuffix));
    int out = -1;
    {
        std::lock_guard lock(partialsMutex());
        removeLeftoverPartials(album);
        out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out >= 0) ::flock(out, LOCK_EX);
    }
    if (out < 0)
        return {std::nullopt,
                writeFailure("The video could not be written to the album", Error::fromErrno(errno, partial.string()))};
    auto fail = [&](const std::optional<Error>& cause) {
        ::unlink(partial.c_str());
        ::close(out);
        return std::pair<std::optional<URL>, std::optional<Error>>{
            std::nullopt, writeFailure("The video could not be written to the album", cause)};
    };
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(Error::fromErrno(errno, source));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(in);
            return fail(Error::fromErrno(saved, source));
        }
        if (n == 0) break;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            const int saved = errno;
            ::close(in);
            return fail(Error::fromErrno(saved, partial.string()));
        }
    }
    ::close(in);
    step(PhotoAlbum::CopyStep::Copied, partial);
    // On disk before it takes its name: renamed first, a power cut could
    // leave an empty or short video under the final name.
    if (!FileManager::flushFileToDisk(out, partial, &error)) return fail(error);
    step(PhotoAlbum::CopyStep::Flushed, partial);
    // The rename and then the folder flushed: the name is on disk too. The
    // hidden file stays open, and so locked, until it has its name: another
    // copy starting meanwhile looks for leftovers, and takes any hidden file
    // nobody holds for one.
    step(PhotoAlbum::CopyStep::Renaming, partial);
    if (!FileManager::replaceItemWithFlushedFile(partial, target, &error)) return fail(error);
    // The bytes were flushed above, so a late error of the close loses
    // nothing.
    ::close(out);
    step(PhotoAlbum::CopyStep::Named, target);
    return {URL::fromString("photo-album://asset/" + name), std::nullopt};
}

}  // namespace

std::string PhotoAlbum::albumDirectory() {
    return (std::filesystem::path(FileManager::homeDirectory()) / "PhotoAlbum").string();
}

std::vector<std::string> PhotoAlbum::savedFiles() {
    std::vector<std::string> files;
    auto names = FileManager::contentsOfDirectory(albumDirectory());
    if (!names) return files;
    for (const auto& name : *names) {
        if (!name.empty() && name[0] != '.') files.push_back((std::filesystem::path(albumDirectory()) / name).string());
    }
    return files;
}

void PhotoAlbum::setStepObserver(StepObserver observer) {
    std::lock_guard lock(stepMutex());
    stepObserver() = std::move(observer);
}

void PhotoAlbum::injectFailure(const Error& error, int count) {
    std::lock_guard lock(injection().mutex);
    injection().error = error;
    injection().remaining = count;
}

void PhotoAlbum::clearInjectedFailures() {
    std::lock_guard lock(injection().mutex);
    injection().error.reset();
    injection().remaining = 0;
}

bool PhotoAlbum::videoAtPathIsCompatibleWithSavedPhotosAlbum(const URL& url) {
    auto path = pathOf(url);
    return path && videoAtPathIsCompatibleWithSavedPhotosAlbum(*path);
}

bool PhotoAlbum::videoAtPathIsCompatibleWithSavedPhotosAlbum(const std::string& path) {
    std::string ext = Text::lowercase(std::filesystem::path(path).extension().string());
    bool mp4 = ext == ".mp4" || ext == ".m4v";
    bool mov = ext == ".mov";
    if (!mp4 && !mov) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    auto type = firstBoxType(path);
    if (!type) return false;
    if (*type == "ftyp") return true;
    if (mp4) return false;
    return *type == "moov" || *type == "mdat" || *type == "wide" || *type == "free" || *type == "skip" ||
           *type == "pnot";
}

void PhotoAlbum::writeVideoAtPathToSavedPhotosAlbum(const URL& url, WriteCompletion completion) {
    // The completion moves on to the main thread with the result, so the
    // worker keeps no copy of what it holds (a sharer keeping itself alive
    // is let go on the main thread, when its completion has run).
    auto report = [completion = std::move(completion)](std::optional<URL> asset, std::optional<Error> error) mutable {
        onMain([completion = std::move(completion), asset = std::move(asset), error = std::move(error)] {
            if (completion) completion(asset, error);
        });
    };
    if (auto failure = takeInjectedFailure()) {
        report(std::nullopt, failure);
        return;
    }
    auto path = pathOf(url);
    if (!path || !FileManager::fileExists(*path)) {
        report(std::nullopt, albumError(kErrorDataUnavailable, "The video file could not be read."));
        return;
    }
    if (!videoAtPathIsCompatibleWithSavedPhotosAlbum(*path)) {
        report(std::nullopt, albumError(kErrorWriteIncompatibleData, "The video is not compatible with the album."));
        return;
    }
    // The home is read now, on the caller's thread, so that the copy lands in
    // the album of the home in force when it was asked for.
    std::string album = albumDirectory();
    std::string ext = Text::lowercase(std::filesystem::path(*path).extension().string().substr(1));
    std::string source = *path;
    DispatchQueue::global()->async([source, album, ext, report = std::move(report)]() mutable {
        auto [asset, error] = copyIntoAlbum(source, album, ext);
        report(std::move(asset), std::move(error));
    });
}

void PhotoAlbum::saveVideoAtPathToSavedPhotosAlbum(const std::string& path, SaveCompletion completion) {
    writeVideoAtPathToSavedPhotosAlbum(
        URL::fileURLWithPath(path), [path, completion](const std::optional<URL>&, const std::optional<Error>& error) {
            if (completion) completion(path, error);
        });
}

void PhotoAlbum::writeImageToSavedPhotosAlbum(const std::shared_ptr<Image>& image, WriteCompletion completion) {
    // The completion moves on to the main thread with the result, so the
    // worker keeps no copy of what it holds (a sharer keeping itself alive
    // is let go on the main thread, when its completion has run).
    auto report = [completion = std::move(completion)](std::optional<URL> asset, std::optional<Error> error) mutable {
        onMain([completion = std::move(completion), asset = std::move(asset), error = std::move(error)] {
            if (completion) completion(asset, error);
        });
    };
    if (auto failure = takeInjectedFailure()) {
        report(std::nullopt, failure);
        return;
    }
    Data png = image ? image->pngRepresentation() : Data{};
    if (png.empty()) {
        report(std::nullopt, albumError(kErrorWriteIncompatibleData, "The picture could not be encoded."));
        return;
    }
    std::string album = albumDirectory();
    DispatchQueue::global()->async([png = std::move(png), album, report = std::move(report)]() mutable {
        std::optional<Error> error;
        if (!FileManager::createDirectory(album, true, &error)) {
            report(std::nullopt, writeFailure("The album folder could not be made", error));
            return;
        }
        std::string name = UUID::newUUIDString() + ".png";
        if (!FileManager::writeData(std::filesystem::path(album) / name, png, true, &error)) {
            report(std::nullopt, writeFailure("The picture could not be written to the album", error));
            return;
        }
        report(URL::fromString("photo-album://asset/" + name), std::nullopt);
    });
}

}  // namespace clipora::platform
