#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/engine/BKNetworkOperation.h"
#include "net/engine/VideoDownloader.h"
#include "platform/foundation/Error.h"
#include "social/graph/Video.h"

namespace clipora {

// The videos on their way into the photo album: one row per video with its
// engine operation, the status text shown under its title and the file it
// is written to. The root menu shows the rows; the video list screen adds
// to them.
//
// Each video is downloaded at most once at a time, into a file of its own
// in Caches whose name is the video id when that is a plain word, else a
// digest of it. While a download runs its bytes are in a hidden temporary
// file beside that name (the engine renames it into place when the whole
// video arrived). A finished file goes to the album, then the row and the
// file go. A file that is no movie the album takes is removed and its row
// marked failed, with why; a movie the album refuses (it cannot be written)
// is kept and its row marked failed, with the album's reason: trying the row
// again hands that complete file to the album again, downloading nothing.
// A cancelled or deleted row's files go with it, and at launch the download
// files that no row owns are removed; no other file in Caches is touched.
//
// The list is archived to Documents/DownloadList (video, status and path of
// each row) at every change of its rows and when the application
// terminates, so a process ended in any way (quit, a signal, kill -9) keeps
// it, and it is read back at launch (restore): a row that was downloading
// when its process ended is taken on again by itself (resumeInterrupted), as
// a tap on it would start it again, so the root menu's note that a download
// goes on after the user leaves holds; until then it reads as failed, its
// partial file kept until the row starts again or is deleted.
//
// Main thread only: the engine calls its blocks on the main thread.
class DownloadList : public std::enable_shared_from_this<DownloadList> {
public:
    static constexpr const char* kStatusDownloading = "Downloading...";
    static constexpr const char* kStatusCancelled = "Cancelled...";
    static constexpr const char* kStatusFailed = "Failed to download! Try again?";
    static constexpr const char* kArchiveKey = "DownloadList";
    // The user-defaults bool that asks for the HD source.
    static constexpr const char* kDownloadHDKey = "downloadHD";

    struct Row {
        std::shared_ptr<Video> video;
        std::shared_ptr<BKNetworkOperation> operation;
        std::string status;
        std::string path;
        // Fraction received, 0 to 1 (for the device program's display).
        double progress = 0;
        // Why the photo album did not take the finished file (empty when it
        // did not come to that); told on the screen as well as logged.
        std::string failureReason;
        // The whole video is at `path`, kept for the album to take on the
        // next try.
        bool awaitingAlbum = false;
    };
    using ChangeHandler = std::function<void()>;

    // The list downloading through `engine` (none: every download fails).
    static std::shared_ptr<DownloadList> create(std::shared_ptr<VideoDownloader> engine);
    struct Passkey {};
    DownloadList(Passkey, std::shared_ptr<VideoDownloader> engine);

    const std::vector<std::shared_ptr<Row>>& rows() const { return rows_; }
    // Told after every change of the rows or of a status (not of progress).
    void setChangeHandler(ChangeHandler handler) { changed_ = std::move(handler); }

    // What `downloadVideo` did with a video.
    enum class DownloadStart {
        Started,             // a new row
        Restarted,           // its failed or cancelled row started again
        AlreadyDownloading,  // its row is still running: nothing changed
        Refused,             // no video
    };
    // Starts a download of the video (HD when "downloadHD" is on and the
    // video has an HD source) and adds its row. A video already in the list
    // is not downloaded a second time into its one file: a failed or
    // cancelled row for it starts again as a tap on it would, a running one
    // is left alone (the caller tells the user).
    DownloadStart downloadVideo(const std::shared_ptr<Video>& video);
    // A tap on a row: a cancelled or failed row starts again (the source
    // "Download Video" chooses, fresh file; a complete file the album
    // refused goes to the album again instead); a running one is cancelled.
    void restartOrCancelRow(std::size_t index);
    // Cancels the row's download and removes the row and its files.
    void deleteRow(std::size_t index);
    // Writes the rows (video, status, path) to Documents/DownloadList.
    void save() const;
    // Reads back the rows the last run kept (before any row is added): a
    // running row becomes a failed one, to be taken on again by
    // resumeInterrupted(), and each row's file is the one its video is
    // downloaded into (never a path the archive names). An archive that
    // cannot be read is moved aside and announced (UnreadableFile). Reads
    // only: no file is removed, no download started.
    void restore();
    // Starts again the rows restore() found downloading (the end of their
    // process cut them off), as a tap on each would: a whole file waiting
    // for the album goes to it, anything else downloads anew. A row the user
    // cancelled or that had failed stays as it was.
    void resumeInterrupted();
    static std::string archivePath();
    // Removes the download files in Caches that no row owns.
    void removeUnownedFiles() const;

    // The file a video is downloaded into: Caches/<name>.mp4.
    static std::string downloadPathForVideo(const Video& video);

private:
    bool startDownload(const std::shared_ptr<Row>& row, const std::string& source);
    // The row's download ended (failed or cancelled) and may start again.
    static bool isStopped(const Row& row);
    // Starts a stopped row again: its complete file to the album when the
    // album refused it, else a download into a fresh file.
    void restartRow(const std::shared_ptr<Row>& row);
    // The source a download of the video takes: HD when "downloadHD" is on
    // and the video has one, else the standard one.
    static std::optional<std::string> sourceFor(const Video& video);
    // Hands the row's complete file to the photo album.
    void saveToAlbum(const std::shared_ptr<Row>& row, const std::string& path);
    std::shared_ptr<Row> rowForOperation(const std::shared_ptr<BKNetworkOperation>& operation) const;
    void downloadFinished(const std::shared_ptr<BKNetworkOperation>& operation, const std::string& path);
    void downloadFailed(const std::shared_ptr<BKNetworkOperation>& operation);
    void photoAlbumSaveCompletion(const std::shared_ptr<Row>& row, const std::string& path,
                                  const std::optional<platform::Error>& error);
    // `reason`: why, for the screen (empty: the engine's failure, logged).
    void markFailed(const std::shared_ptr<Row>& row, std::string reason = {});
    void notifyChanged() const;
    // Removes the row's file and the engine's temporary files for it.
    static void removeFilesOf(const std::string& path);

    std::shared_ptr<VideoDownloader> engine_;
    std::vector<std::shared_ptr<Row>> rows_;
    // The rows restore() found downloading, until resumeInterrupted().
    std::vector<std::weak_ptr<Row>> interrupted_;
    ChangeHandler changed_;
};

}  // namespace clipora
