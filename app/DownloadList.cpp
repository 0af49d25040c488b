#include "app/DownloadList.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/DownloadFailure.h"
#include "app/Utility.h"
#include "net/DownloadFile.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UnreadableFile.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/media/PhotoAlbum.h"

namespace clipora {

using namespace platform;

namespace {

constexpr const char* kExtension = ".mp4";

bool isPlainWord(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// The download file name in Caches that `name` belongs to ("<word>.mp4"),
// when `name` is one of the files this list makes: the download itself or
// the engine's temporary file for it. None for every other name.
std::optional<std::string> downloadNameOf(std::string_view name) {
    auto isDownloadName = [](std::string_view candidate) {
        return Text::hasSuffix(candidate, kExtension) &&
               isPlainWord(candidate.substr(0, candidate.size() - std::string_view(kExtension).size()));
    };
    if (isDownloadName(name)) return std::string(name);
    auto base = DownloadFile::destinationNameOfTemporary(name);
    if (!base || !isDownloadName(*base)) return std::nullopt;
    return base;
}

}  // namespace

std::shared_ptr<DownloadList> DownloadList::create(std::shared_ptr<VideoDownloader> engine) {
    return std::make_shared<DownloadList>(Passkey{}, std::move(engine));
}

DownloadList::DownloadList(Passkey, std::shared_ptr<VideoDownloader> engine) : engine_(std::move(engine)) {
    // Leftover temporaries of a save a killed process never finished.
    FileManager::removeLeftoverTemporaries(archivePath());
}

std::string DownloadList::archivePath() { return FileManager::documentsDirectory() + "/" + kArchiveKey; }

std::string DownloadList::downloadPathForVideo(const Video& video) {
    // The id comes from the network: only a plain word may name a file;
    // anything else ("/", "..", empty) is replaced by its digest.
    const std::string id = video.videoID().value_or(std::string());
    const std::string name = isPlainWord(id) ? id : Digest::hex(Digest::sha1(id));
    return FileManager::cachesDirectory() + "/" + name + kExtension;
}

void DownloadList::notifyChanged() const {
    // Kept at once: a process that ends without terminating loses nothing.
    save();
    if (changed_) changed_();
}

void DownloadList::removeFilesOf(const std::string& path) {
    namespace fs = std::filesystem;
    FileManager::removeItem(path);
    const fs::path file(path);
    const std::string name = file.filename().string();
    std::error_code code;
    std::vector<fs::path> temporaries;
    for (fs::directory_iterator it(file.parent_path(), code), end; !code && it != end; it.increment(code))
        if (DownloadFile::destinationNameOfTemporary(it->path().filename().string()) == name)
            temporaries.push_back(it->path());
    for (const auto& temporary : temporaries) FileManager::removeItem(temporary.string());
}

DownloadList::DownloadStart DownloadList::downloadVideo(const std::shared_ptr<Video>& video) {
    if (!video) return DownloadStart::Refused;
    const std::string path = downloadPathForVideo(*video);
    for (const auto& row : rows_) {
        if (row->path != path) continue;
        // Two downloads of one video would write into one file: its own row
        // is the one to start again.
        if (isStopped(*row)) {
            restartRow(row);
            notifyChanged();
            return DownloadStart::Restarted;
        }
        Log::format("Already downloading: %@", video->title().value_or(std::string()));
        return DownloadStart::AlreadyDownloading;
    }
    const auto source = sourceFor(*video);

    auto row = std::make_shared<Row>();
    row->video = video;
    row->status = kStatusDownloading;
    row->path = path;
    // Whatever an earlier run left at the path is not part of this download.
    FileManager::removeItem(path);
    if (!source || !startDownload(row, *source)) row->status = kStatusFailed;
    rows_.push_back(row);
    notifyChanged();
    return DownloadStart::Started;
}

bool DownloadList::isStopped(const Row& row) {
    // A whole file on its way to the album has no download running.
    if (row.awaitingAlbum) return row.status != kStatusDownloading;
    return !row.operation || row.operation->isCancelled() || row.status == kStatusFailed;
}

std::optional<std::string> DownloadList::sourceFor(const Video& video) {
    if (UserDefaults::standardUserDefaults()->boolForKey(kDownloadHDKey) && video.srcHD()) return video.srcHD();
    return video.src();
}

void DownloadList::restartRow(const std::shared_ptr<Row>& row) {
    row->status = kStatusDownloading;
    row->failureReason.clear();
    row->path = downloadPathForVideo(*row->video);
    // The whole video is here already: only the album has to take it.
    if (row->awaitingAlbum && FileManager::fileExists(row->path)) {
        row->progress = 1;
        saveToAlbum(row, row->path);
        return;
    }
    row->awaitingAlbum = false;
    row->progress = 0;
    // What the stopped download left (also one an earlier run left).
    removeFilesOf(row->path);
    const auto source = sourceFor(*row->video);
    if (!source || !startDownload(row, *source)) row->status = kStatusFailed;
}

void DownloadList::restartOrCancelRow(std::size_t index) {
    if (index >= rows_.size()) return;
    auto row = rows_[index];
    if (isStopped(*row)) {
        restartRow(row);
    } else {
        // The engine drops the partial file with the operation; a finished
        // file still waiting for the album goes as well.
        if (row->operation) row->operation->cancel();
        row->awaitingAlbum = false;
        row->status = kStatusCancelled;
        FileManager::removeItem(row->path);
    }
    notifyChanged();
}

void DownloadList::deleteRow(std::size_t index) {
    if (index >= rows_.size()) return;
    auto row = rows_[index];
    if (row->operation) row->operation->cancel();
    removeFilesOf(row->path);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    notifyChanged();
}

bool DownloadList::startDownload(const std::shared_ptr<Row>& row, const std::string& source) {
    if (!engine_) return false;
    auto operation = engine_->downloadVideoToFile(source, row->path);
    if (!operation) return false;
    operation->setFreezable(true);
    row->operation = operation;

    // The engine calls these on the main thread.
    std::weak_ptr<DownloadList> weakSelf = weak_from_this();
    std::weak_ptr<BKNetworkOperation> weakOperation = operation;
    std::weak_ptr<Row> weakRow = row;
    const std::string path = row->path;
    operation->onCompletionOnError(
        [weakSelf, path](const std::shared_ptr<BKNetworkOperation>& completed) {
            if (auto self = weakSelf.lock()) self->downloadFinished(completed, path);
        },
        [weakSelf, weakOperation, weakRow = std::weak_ptr<Row>(row), source](const Error& error) {
            // The row only says "Failed": the log keeps why.
            auto failedRow = weakRow.lock();
            const std::string title = failedRow && failedRow->video ? failedRow->video->title().value_or(source) : source;
            // A sentence on the screen; the error's whole dump in the log.
            DownloadFailure::announce(title, DownloadFailure::reasonOf(error), error.description());
            auto self = weakSelf.lock();
            auto failed = weakOperation.lock();
            if (self && failed) self->downloadFailed(failed);
        });
    operation->onDownloadProgressChanged([weakRow](double progress) {
        if (auto r = weakRow.lock()) r->progress = progress;
    });
    return true;
}

std::shared_ptr<DownloadList::Row> DownloadList::rowForOperation(
    const std::shared_ptr<BKNetworkOperation>& operation) const {
    for (const auto& row : rows_)
        if (operation && row->operation == operation) return row;
    return nullptr;
}

void DownloadList::markFailed(const std::shared_ptr<Row>& row, std::string reason) {
    if (row->operation) row->operation->cancel();
    row->status = kStatusFailed;
    if (!reason.empty()) {
        DownloadFailure::announce(row->video ? row->video->title().value_or(row->path) : row->path, reason);
        row->failureReason = std::move(reason);
    }
    notifyChanged();
}

void DownloadList::downloadFailed(const std::shared_ptr<BKNetworkOperation>& operation) {
    if (auto row = rowForOperation(operation)) markFailed(row);
}

void DownloadList::downloadFinished(const std::shared_ptr<BKNetworkOperation>& operation, const std::string& path) {
    auto row = rowForOperation(operation);
    const URL fileURL = URL::fileURLWithPath(path);
    if (!PhotoAlbum::videoAtPathIsCompatibleWithSavedPhotosAlbum(fileURL)) {
        // Not a movie the album takes (an error page, a damaged file): it is
        // of no use, and the row shows the failure so the user can try again.
        FileManager::removeItem(path);
        if (row) {
            row->awaitingAlbum = false;
            markFailed(row, "the file that arrived is no movie the photo album takes");
        }
        return;
    }
    if (row) saveToAlbum(row, path);
}

void DownloadList::saveToAlbum(const std::shared_ptr<Row>& row, const std::string& path) {
    std::weak_ptr<DownloadList> weakSelf = weak_from_this();
    PhotoAlbum::writeVideoAtPathToSavedPhotosAlbum(
        URL::fileURLWithPath(path),
        [weakSelf, row, path](const std::optional<URL>&, const std::optional<Error>& error) {
            if (auto self = weakSelf.lock()) self->photoAlbumSaveCompletion(row, path, error);
        });
}

void DownloadList::photoAlbumSaveCompletion(const std::shared_ptr<Row>& row, const std::string& path,
                                            const std::optional<Error>& error) {
    if (!row || std::find(rows_.begin(), rows_.end(), row) == rows_.end()) return;
    if (error) {
        // The movie is whole: it stays for the next try.
        row->awaitingAlbum = FileManager::fileExists(path);
        markFailed(row, "the photo album did not take it: " + error->localizedDescription());
        return;
    }
    rows_.erase(std::remove(rows_.begin(), rows_.end(), row), rows_.end());
    FileManager::removeItem(path);
    notifyChanged();
}

void DownloadList::save() const {
    Value::Array archived;
    for (const auto& row : rows_) {
        Value::Dictionary entry;
        if (row->video) entry.emplace("video", Value(std::static_pointer_cast<Object>(row->video)));
        entry.emplace("status", Value(row->status));
        entry.emplace("path", Value(row->path));
        archived.emplace_back(std::move(entry));
    }
    Utility::saveFileToDiskKeyPath(Value(std::move(archived)), kArchiveKey, archivePath());
}

void DownloadList::restore() {
    Video::registerCoding();
    const std::string path = archivePath();
    std::optional<Error> error;
    const auto root = Utility::loadFileFromDiskPath(kArchiveKey, path, &error);
    const Value::Array* items = root ? root->array() : nullptr;
    if (error || (FileManager::fileExists(path) && !items)) {
        // Not this version's list: kept aside, never written over.
        const auto aside = UnreadableFile::setAside(path, "the downloads it listed are gone");
        Log::format("The download list cannot be read%@", aside ? "; moved to " + aside->string() : std::string());
        return;
    }
    if (!items) return;
    for (const Value& item : *items) {
        const Value::Dictionary* entry = item.dictionary();
        if (!entry) continue;
        auto video = entry->count("video") ? entry->at("video").objectAs<Video>() : nullptr;
        if (!video) continue;
        auto row = std::make_shared<Row>();
        row->video = video;
        const std::string* status = entry->count("status") ? entry->at("status").string() : nullptr;
        // A download cut off by the end of its process reads as failed until
        // it is taken on again; a row the user cancelled stays so.
        row->status = status && *status == kStatusCancelled ? kStatusCancelled : kStatusFailed;
        const bool wasRunning = status && *status == kStatusDownloading;
        // The stored path is not trusted: deleting the row removes it.
        row->path = downloadPathForVideo(*video);
        // The engine puts a download at its path only once it is whole: a
        // file there is one the album refused, for the album to take next.
        row->awaitingAlbum = FileManager::fileExists(row->path);
        if (std::none_of(rows_.begin(), rows_.end(), [&](const auto& other) { return other->path == row->path; })) {
            if (wasRunning) interrupted_.push_back(row);
            rows_.push_back(std::move(row));
        }
    }
    if (!rows_.empty() && changed_) changed_();
}

void DownloadList::resumeInterrupted() {
    const auto interrupted = std::exchange(interrupted_, {});
    bool resumed = false;
    for (const auto& weak : interrupted) {
        auto row = weak.lock();
        // Deleted or started again since: nothing is left to take on.
        if (!row || std::find(rows_.begin(), rows_.end(), row) == rows_.end() || !isStopped(*row) ||
            row->status != kStatusFailed)
            continue;
        Log::format("Taking on again the download the last run left: %@",
                    row->video ? row->video->title().value_or(std::string()) : row->path);
        restartRow(row);
        resumed = true;
    }
    if (resumed) notifyChanged();
}

void DownloadList::removeUnownedFiles() const {
    namespace fs = std::filesystem;
    const fs::path caches = FileManager::cachesDirectory();
    std::vector<std::string> owned;
    for (const auto& row : rows_) owned.push_back(fs::path(row->path).filename().string());
    std::error_code code;
    std::vector<fs::path> unowned;
    for (fs::directory_iterator it(caches, code), end; !code && it != end; it.increment(code)) {
        // Only regular files directly in Caches: the engines' cache folders
        // and anything else stay.
        std::error_code statusCode;
        if (!it->is_regular_file(statusCode) || it->is_symlink(statusCode)) continue;
        const auto name = downloadNameOf(it->path().filename().string());
        if (name && std::find(owned.begin(), owned.end(), *name) == owned.end()) unowned.push_back(it->path());
    }
    for (const auto& path : unowned) {
        Log::format("Removing a download no row owns: %@", path.filename().string());
        FileManager::removeItem(path.string());
    }
}

}  // namespace clipora
