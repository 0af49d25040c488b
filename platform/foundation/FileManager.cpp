#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileWriteFailure.h"
#include "platform/foundation/HeldHome.h"

namespace clipora::platform {

namespace fs = std::filesystem;

namespace {

void report(std::optional<Error>* error, int errnoValue, const fs::path& path) {
    if (error) *error = Error::fromErrno(errnoValue, path.string());
}

void report(std::optional<Error>* error, const std::error_code& code, const fs::path& path) {
    report(error, code.value() ? code.value() : EIO, path);
}

// One look-up when the folder is there; otherwise it is made with every
// folder missing above it (never under a home that has gone).
std::string ensureFolder(std::string path) {
    struct stat info {};
    if ((::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) && !HeldHome::refuses(path)) {
        std::error_code ignored;
        fs::create_directories(fs::path(path), ignored);
    }
    return path;
}

// Writes the whole buffer, retrying after interruptions and short writes.
bool writeAll(int fd, const Data& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Temporaries are named ".<target's name>.<16 lowercase hex digits>".
constexpr std::size_t kTemporarySuffixLength = 17;

std::atomic<bool> unnamedTemporariesEnabled{true};

fs::path randomTemporaryBeside(const fs::path& path) {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device random;
    const std::uint64_t unique =
        ((static_cast<std::uint64_t>(random()) << 32) | static_cast<std::uint64_t>(random())) ^ counter.fetch_add(1);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(unique));
    return path.parent_path() / ("." + path.filename().string() + suffix);
}

// Flushes an open file's bytes to disk: 0, or the errno.
int flushDescriptor(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// So that a rename in `directory` survives a power cut. A folder that
// cannot be flushed changes nothing: the rename is done either way.
void syncDirectory(const fs::path& directory) {
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        flushDescriptor(fd);
        ::close(fd);
    }
}

// How one try at an atomic write ended. `Retry`: the temporary vanished
// before it was renamed (a cleanup took it for a leftover in the instant
// between its creation and its lock), so the write starts over.
// `Unsupported`: no unnamed file can be made or named here.
enum class Attempt { Done, Failed, Retry, Unsupported };

struct WriteRequest {
    const fs::path& path;
    const Data& data;
    mode_t createMode;
    std::optional<mode_t> keepMode;
    std::optional<Error>* error;
};

// Fills the temporary: mode, bytes, flushed to disk. Answers 0 or an errno.
int fillTemporary(int fd, const WriteRequest& request) {
    if (request.keepMode && ::fchmod(fd, *request.keepMode) != 0) return errno;
    if (!writeAll(fd, request.data)) return errno;
    return flushDescriptor(fd);
}

// Renames the named temporary over the target; the caller still holds the
// temporary open and locked.
Attempt renameOver(const fs::path& temporary, const WriteRequest& request) {
    std::optional<Error> failure;
    if (FileManager::replaceItemWithFlushedFile(temporary, request.path, &failure)) return Attempt::Done;
    const int saved = failure ? static_cast<int>(failure->code()) : EIO;
    if (saved == ENOENT && FileManager::isDirectory(request.path.parent_path())) return Attempt::Retry;
    ::unlink(temporary.c_str());
    report(request.error, saved, request.path);
    return Attempt::Failed;
}

// The bytes go into a file without a name, which gets one only once it is
// whole and on disk, right before the rename: a process killed while
// writing leaves nothing behind. The file is locked from the start, so a
// cleanup never takes it for a leftover once it has its name.
Attempt writeThroughUnnamedTemporary(const WriteRequest& request) {
    const fs::path directory = request.path.parent_path();
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, request.createMode);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Attempt::Unsupported;
        report(request.error, errno, request.path);
        return Attempt::Failed;
    }
    ::flock(fd, LOCK_EX);
    if (int failure = fillTemporary(fd, request)) {
        ::close(fd);
        report(request.error, failure, request.path);
        return Attempt::Failed;
    }
    // Named through /proc, which needs no privilege (naming the descriptor
    // itself does).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    fs::path temporary;
    bool named = false;
    for (int attempt = 0; attempt < 100 && !named; ++attempt) {
        temporary = randomTemporaryBeside(request.path);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
            named = true;
        else if (errno != EEXIST)
            break;
    }
    if (!named) {
        ::close(fd);
        return Attempt::Unsupported;
    }
    Attempt result = renameOver(temporary, request);
    ::close(fd);
    return result;
}

// Where there are no unnamed files: a named temporary, exclusive, locked as
// soon as it exists.
Attempt writeThroughNamedTemporary(const WriteRequest& request) {
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = randomTemporaryBeside(request.path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, request.createMode);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        report(request.error, errno, request.path);
        return Attempt::Failed;
    }
    ::flock(fd, LOCK_EX);
    if (int failure = fillTemporary(fd, request)) {
        ::close(fd);
        ::unlink(temporary.c_str());
        report(request.error, failure, request.path);
        return Attempt::Failed;
    }
    Attempt result = renameOver(temporary, request);
    ::close(fd);
    return result;
}

bool writeAtomically(const fs::path& path, const Data& data, std::optional<unsigned> forcedMode,
                     std::optional<Error>* error) {
    // A new file takes 0666 less the umask, as any file the process creates;
    // a replaced file keeps its mode; a private file is 0600 from the start.
    std::optional<mode_t> keepMode;
    if (forcedMode) {
        keepMode = static_cast<mode_t>(*forcedMode);
    } else {
        struct stat existing {};
        if (::stat(path.c_str(), &existing) == 0) keepMode = existing.st_mode & 07777;
    }
    const WriteRequest request{path, data, forcedMode ? static_cast<mode_t>(*forcedMode) : mode_t{0666}, keepMode,
                               error};
    // A cleanup can take a named temporary only in the instant between its
    // creation and its lock; a write that loses it that way starts again.
    constexpr int kMaxTries = 3;
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        Attempt result = unnamedTemporariesEnabled ? writeThroughUnnamedTemporary(request) : Attempt::Unsupported;
        if (result == Attempt::Unsupported) result = writeThroughNamedTemporary(request);
        if (result == Attempt::Done) return true;
        if (result == Attempt::Failed) return false;
    }
    report(error, ENOENT, path);
    return false;
}

// Removes one leftover temporary unless a writer holds it: it must be a
// regular file, free to lock, and still the file of that name.
bool removeUnheldTemporary(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

std::size_t removeTemporariesIn(const fs::path& folder, std::optional<std::string> targetName) {
    std::error_code code;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, code);
    std::vector<fs::path> found;
    for (; !code && it != fs::directory_iterator(); it.increment(code)) {
        const std::string name = it->path().filename().string();
        if (FileManager::isAtomicWriteTemporaryName(name, targetName)) found.push_back(it->path());
    }
    std::size_t removed = 0;
    for (const auto& path : found)
        if (removeUnheldTemporary(path)) ++removed;
    return removed;
}

// A store that could not be written is announced as well as answered: its
// writer usually only logs the error, and the user is to be told.
bool writeAtomicallyOrAnnounce(const fs::path& path, const Data& data, std::optional<unsigned> forcedMode,
                               std::optional<Error>* error) {
    // The home's loss is told once, not each store it takes with it.
    if (HeldHome::refuses(path)) {
        report(error, ENOENT, path);
        return false;
    }
    std::optional<Error> failure;
    if (writeAtomically(path, data, forcedMode, &failure)) {
        FileWriteFailure::written(path.string());
        return true;
    }
    FileWriteFailure::post(path.string(), failure ? static_cast<int>(failure->code()) : EIO);
    if (error) *error = std::move(failure);
    return false;
}

// A move or copy needs its source and must not overwrite anything: a link
// counts as an item of its own, wherever it points.
bool sourceExistsAndTargetFree(const fs::path& from, const fs::path& to, std::optional<Error>* error) {
    std::error_code code;
    if (!fs::exists(fs::symlink_status(from, code))) {
        report(error, ENOENT, from);
        return false;
    }
    if (fs::exists(fs::symlink_status(to, code))) {
        report(error, EEXIST, to);
        return false;
    }
    return true;
}

struct HomeOverride {
    std::mutex mutex;
    std::optional<std::string> path;
};

HomeOverride& homeOverride() {
    // Never destroyed: detached threads may still ask for the home at exit.
    static auto* state = new HomeOverride;
    return *state;
}

}  // namespace

std::optional<std::string> FileManager::setHomeDirectory(std::optional<std::string> path) {
    if (path && path->empty()) path.reset();
    auto& state = homeOverride();
    std::lock_guard lock(state.mutex);
    return std::exchange(state.path, std::move(path));
}

std::string FileManager::homePath() {
    std::optional<std::string> named;
    {
        auto& state = homeOverride();
        std::lock_guard lock(state.mutex);
        named = state.path;
    }
    if (named) return *named;
    if (const char* home = std::getenv("CLIPORA_HOME"); home && *home) return home;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return (fs::path(data) / "clipora").string();
    if (const char* user = std::getenv("HOME"); user && *user)
        return (fs::path(user) / ".local" / "share" / "clipora").string();
    return (fs::temp_directory_path() / ("clipora-" + std::to_string(::getuid()))).string();
}

namespace {

enum class Folder { Documents, Library, Caches, Preferences, Temporary };

// The standard folders' paths under one home, built once per home: stores
// name their files under them on every look-up, and building paths costs
// more than the rest of such a look-up.
struct FolderPaths {
    std::string home;
    std::string documents, library, caches, preferences, temporary;

    explicit FolderPaths(std::string of) : home(std::move(of)) {
        const fs::path root(home);
        documents = (root / "Documents").string();
        library = (root / "Library").string();
        caches = (root / "Library" / "Caches").string();
        preferences = (root / "Library" / "Preferences").string();
        temporary = (root / "tmp").string();
    }

    const std::string& of(Folder folder) const {
        switch (folder) {
        case Folder::Documents: return documents;
        case Folder::Library: return library;
        case Folder::Caches: return caches;
        case Folder::Preferences: return preferences;
        case Folder::Temporary: return temporary;
        }
        return home;
    }
};

struct RememberedFolders {
    std::mutex mutex;
    std::optional<FolderPaths> paths;
};

RememberedFolders& rememberedFolders() {
    // Never destroyed, as the home itself.
    static auto* state = new RememberedFolders;
    return *state;
}

// Follows the home: the paths are built again whenever it names another
// folder.
std::string folderPath(Folder folder) {
    std::string home = FileManager::homePath();
    auto& state = rememberedFolders();
    std::lock_guard lock(state.mutex);
    if (!state.paths || state.paths->home != home) state.paths.emplace(std::move(home));
    return state.paths->of(folder);
}

}  // namespace

std::string FileManager::homeDirectory() { return ensureFolder(homePath()); }

// Each folder is made with the home above it in one go (one look-up when
// it is there).
std::string FileManager::documentsDirectory() { return ensureFolder(folderPath(Folder::Documents)); }

std::string FileManager::libraryDirectory() { return ensureFolder(folderPath(Folder::Library)); }

std::string FileManager::cachesDirectory() { return ensureFolder(folderPath(Folder::Caches)); }

std::string FileManager::preferencesDirectory() { return ensureFolder(folderPath(Folder::Preferences)); }

std::string FileManager::temporaryDirectory() { return ensureFolder(folderPath(Folder::Temporary)); }

std::string FileManager::cachesPath() { return folderPath(Folder::Caches); }

std::string FileManager::preferencesPath() { return folderPath(Folder::Preferences); }

bool FileManager::fileExists(const Path& path) {
    std::error_code code;
    return fs::exists(path, code);
}

bool FileManager::isDirectory(const Path& path) {
    std::error_code code;
    return fs::is_directory(path, code);
}

std::optional<FileAttributes> FileManager::attributesOfItem(const Path& path, std::optional<Error>* error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        report(error, errno, path);
        return std::nullopt;
    }
    FileAttributes attributes;
    attributes.size = static_cast<std::uint64_t>(info.st_size);
    attributes.isDirectory = S_ISDIR(info.st_mode);
    attributes.isSymbolicLink = S_ISLNK(info.st_mode);
    attributes.permissions = info.st_mode & 07777;
    double seconds = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    attributes.modificationDate = Date::fromTimeIntervalSince1970(seconds);
    return attributes;
}

std::optional<std::uint64_t> FileManager::fileSize(const Path& path) {
    auto attributes = attributesOfItem(path);
    if (!attributes) return std::nullopt;
    return attributes->size;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const Path& path,
                                                                         std::optional<Error>* error) {
    std::error_code code;
    fs::directory_iterator it(path, code);
    if (code) {
        report(error, code, path);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(code)) {
        if (code) break;
        names.push_back(it->path().filename().string());
    }
    if (code) {
        report(error, code, path);
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool FileManager::createDirectory(const Path& path, bool withIntermediateDirectories, std::optional<Error>* error) {
    if (HeldHome::refuses(path)) {
        report(error, ENOENT, path);
        return false;
    }
    if (withIntermediateDirectories) {
        std::error_code code;
        fs::create_directories(path, code);
        if (code) {
            report(error, code, path);
            return false;
        }
        if (!fs::is_directory(path, code)) {
            report(error, ENOTDIR, path);
            return false;
        }
        return true;
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        report(error, errno, path);
        return false;
    }
    return true;
}

bool FileManager::removeItem(const Path& path, std::optional<Error>* error) {
    std::error_code code;
    auto status = fs::symlink_status(path, code);
    if (code || !fs::exists(status)) {
        report(error, ENOENT, path);
        return false;
    }
    fs::remove_all(path, code);
    if (code) {
        report(error, code, path);
        return false;
    }
    return true;
}

bool FileManager::moveItem(const Path& from, const Path& to, std::optional<Error>* error) {
    if (!sourceExistsAndTargetFree(from, to, error)) return false;
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) {
        report(error, errno, from);
        return false;
    }
    // Another file system: copy, then remove the original.
    if (!copyItem(from, to, error)) return false;
    return removeItem(from, error);
}

std::optional<FileManager::Path> FileManager::moveItemAside(const Path& path, std::optional<Error>* error) {
    const auto seconds = static_cast<long long>(Clock::now().timeIntervalSince1970());
    const std::string base = path.string() + ".unreadable-" + std::to_string(seconds);
    // A bounded number of tries: an earlier copy of the same second is kept.
    constexpr int kMaxTries = 100;
    for (int n = 1; n <= kMaxTries; ++n) {
        const Path aside = n == 1 ? Path(base) : Path(base + "-" + std::to_string(n));
        std::error_code code;
        if (fs::exists(fs::symlink_status(aside, code))) continue;
        if (!moveItem(path, aside, error)) return std::nullopt;
        return aside;
    }
    report(error, EEXIST, path);
    return std::nullopt;
}

bool FileManager::copyItem(const Path& from, const Path& to, std::optional<Error>* error) {
    if (!sourceExistsAndTargetFree(from, to, error)) return false;
    std::error_code code;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
    if (code) {
        report(error, code, from);
        return false;
    }
    return true;
}

std::optional<Data> FileManager::contentsOfFile(const Path& path, std::optional<Error>* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(error, errno, path);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        int saved = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        report(error, saved, path);
        return std::nullopt;
    }
    Data data;
    data.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            report(error, saved, path);
            return std::nullopt;
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
    }
    ::close(fd);
    return data;
}

bool FileManager::writeData(const Path& path, const Data& data, bool atomically, std::optional<Error>* error) {
    if (atomically) return writeAtomicallyOrAnnounce(path, data, std::nullopt, error);
    if (HeldHome::refuses(path)) {
        report(error, ENOENT, path);
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        report(error, errno, path);
        return false;
    }
    if (!writeAll(fd, data)) {
        int saved = errno;
        ::close(fd);
        report(error, saved, path);
        return false;
    }
    if (::close(fd) != 0) {
        report(error, errno, path);
        return false;
    }
    return true;
}

bool FileManager::flushFileToDisk(int fd, const Path& path, std::optional<Error>* error) {
    if (int failure = flushDescriptor(fd)) {
        report(error, failure, path);
        return false;
    }
    return true;
}

bool FileManager::replaceItemWithFlushedFile(const Path& flushed, const Path& target, std::optional<Error>* error) {
    if (::rename(flushed.c_str(), target.c_str()) != 0) {
        report(error, errno, target);
        return false;
    }
    syncDirectory(target.parent_path());
    return true;
}

bool FileManager::writePrivateData(const Path& path, const Data& data, std::optional<Error>* error) {
    return writeAtomicallyOrAnnounce(path, data, 0600u, error);
}

bool FileManager::createFile(const Path& path, const Data& contents, std::optional<Error>* error) {
    return writeAtomicallyOrAnnounce(path, contents, std::nullopt, error);
}

bool FileManager::isAtomicWriteTemporaryName(std::string_view name, std::optional<std::string_view> targetName) {
    if (name.size() < 2 + kTemporarySuffixLength || name.front() != '.') return false;
    const std::string_view suffix = name.substr(name.size() - kTemporarySuffixLength);
    if (suffix.front() != '.') return false;
    for (char c : suffix.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    const std::string_view base = name.substr(1, name.size() - 1 - kTemporarySuffixLength);
    if (base == "." || base == "..") return false;
    return !targetName || base == *targetName;
}

std::size_t FileManager::removeLeftoverTemporaries(const Path& target) {
    if (target.filename().empty()) return 0;
    return removeTemporariesIn(target.parent_path(), target.filename().string());
}

std::size_t FileManager::removeLeftoverTemporariesInDirectory(const Path& folder) {
    return removeTemporariesIn(folder, std::nullopt);
}

void FileManager::setUnnamedTemporariesEnabledForTesting(bool enabled) { unnamedTemporariesEnabled = enabled; }

std::optional<unsigned> FileManager::permissions(const Path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<unsigned>(info.st_mode & 07777);
}

bool FileManager::setPermissions(const Path& path, unsigned mode, std::optional<Error>* error) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        report(error, errno, path);
        return false;
    }
    return true;
}

bool FileManager::setExtendedAttribute(const Path& path, const std::string& name, const Data& value,
                                       std::optional<Error>* error) {
    const std::string key = "user." + name;
    if (::setxattr(path.c_str(), key.c_str(), value.data(), value.size(), 0) != 0) {
        report(error, errno, path);
        return false;
    }
    return true;
}

std::optional<Data> FileManager::extendedAttribute(const Path& path, const std::string& name) {
    const std::string key = "user." + name;
    const ssize_t size = ::getxattr(path.c_str(), key.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    Data value(static_cast<std::size_t>(size));
    const ssize_t read = ::getxattr(path.c_str(), key.c_str(), value.data(), value.size());
    if (read < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(read));
    return value;
}

}  // namespace clipora::platform
