/*
 * Carries one request's response body from arriving pieces to its final file: pieces go to the
 * download file and, when inflated on the fly, through the attempt's decompressor into the
 * inflated file. At the end the streams are flushed and closed, and the result is moved or
 * inflated onto the destination. The streams and the decompressor sit under one mutex, but each
 * operation copies or takes the pointer under the lock and then works without it. So a
 * closeFiles() or reset() from another thread only drops the writer's reference, while a write
 * already in flight keeps its own. The static helpers turn file-manager failures into RQError
 * values naming the path, with the system error attached when one came back.
 */
#include "net/request/RQResponseBodyWriter.h"

#include <utility>

#include "net/DownloadFile.h"
#include "net/request/RQError.h"
#include "net/request/RQResponseHead.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"

namespace clipora {

using platform::Error;
using platform::FileManager;
using platform::Text;

// Closes whatever streams are still held; closeFiles(), closeFinishedFiles() and reset() leave
// none.
RQResponseBodyWriter::~RQResponseBodyWriter() {
    if (file_) file_->close();
    if (inflatedFile_) inflatedFile_->close();
}

// The first call fixes the ceiling: later calls hand back the same decompressor whatever
// `unbounded` says, until finishInflating() or reset() drops it.
std::shared_ptr<RQDataDecompressor> RQResponseBodyWriter::decompressor(bool unbounded) {
    std::lock_guard lock(mutex_);
    if (!decompressor_) {
        decompressor_ = RQDataDecompressor::decompressor();
        if (unbounded) decompressor_->setMaximumOutputLength(0);
    }
    return decompressor_;
}

std::optional<Error> RQResponseBodyWriter::inflate(const std::uint8_t* bytes, std::size_t length,
                                                   const platform::Inflater::Sink& sink) {
    // Copied under the lock so the decompression below runs unlocked, while a reset() elsewhere
    // cannot destroy the decompressor mid-call.
    std::shared_ptr<RQDataDecompressor> decompressor;
    {
        std::lock_guard lock(mutex_);
        decompressor = decompressor_;
    }
    std::optional<Error> failure;
    if (decompressor && decompressor->uncompressBytesLengthIntoError(bytes, length, sink, &failure))
        return std::nullopt;
    // With no decompressor, or a failure that set no error, the caller still gets an error: the
    // inflate error with code -1.
    return failure.value_or(RQDataDecompressor::inflateErrorWithCode(-1));
}

std::optional<Error> RQResponseBodyWriter::finishInflating(bool check) {
    std::shared_ptr<RQDataDecompressor> decompressor;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock whatever `check` says, so the attempt's decompressor always
        // ends here and the next decompressor() call makes a fresh one.
        decompressor = std::move(decompressor_);
        decompressor_.reset();
    }
    // Without `check` a stream that stopped early passes silently; with it, finishError() decides.
    if (!decompressor || !check) return std::nullopt;
    return decompressor->finishError();
}

bool RQResponseBodyWriter::hasOpenFiles() const {
    std::lock_guard lock(mutex_);
    // Only the download file is asked about; the inflated file is opened only alongside it.
    return static_cast<bool>(file_);
}

void RQResponseBodyWriter::openFiles(const std::string& path, const std::string& inflatedPath, bool append,
                                     bool compressed) {
    // The file that becomes the download is flushed before its rename: the
    // disk starts on its bytes as they arrive. A compressed body's raw file
    // is only a step on the way.
    auto file = platform::OutputStream::toFile(path, append);
    if (!compressed) file->writeBackWhileWriting();
    file->open();
    std::shared_ptr<platform::OutputStream> inflated;
    if (!inflatedPath.empty()) {
        inflated = platform::OutputStream::toFile(inflatedPath, append);
        inflated->writeBackWhileWriting();
        inflated->open();
    }
    // The streams are made and opened before the lock is taken, so a thread calling reset() never
    // waits on the file system.
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    inflatedFile_ = std::move(inflated);
}

std::optional<Error> RQResponseBodyWriter::writeFailure(const platform::OutputStream& stream, const std::string& path) {
    // The message names the path, and the stream's own error, when it has one, is kept underneath.
    auto error = RQError::make(RQError::kFileManagement, Text::format("Failed to write to file at path '%@'", path));
    if (auto underlying = stream.error()) error = error.withUnderlyingError(*underlying);
    return error;
}

std::optional<Error> RQResponseBodyWriter::write(const std::uint8_t* bytes, std::size_t length, bool inflateToo,
                                                 const std::string& path, const std::string& inflatedPath) {
    std::shared_ptr<platform::OutputStream> file;
    std::shared_ptr<platform::OutputStream> inflated;
    {
        std::lock_guard lock(mutex_);
        file = file_;
        inflated = inflatedFile_;
    }
    // With no open file (never opened, or closed by another thread) the piece is dropped and no
    // error is returned.
    if (!file) return std::nullopt;
    // A failed write (a full disk) must not pass for a complete file.
    if (file->write(bytes, length) < 0) return writeFailure(*file, path);
    if (!inflateToo || !inflated) return std::nullopt;
    bool written = true;
    // The sink hands each write's result back to the decompressor and records it, so a failed
    // inflated write is still reported, against the inflated path, when the decompressor returns
    // no failure of its own.
    if (auto failure = inflate(bytes, length, [&](const std::uint8_t* out, std::size_t n) {
            written = inflated->write(out, n) >= 0;
            return written;
        }))
        return failure;
    if (!written) return writeFailure(*inflated, inflatedPath);
    return std::nullopt;
}

void RQResponseBodyWriter::closeFiles() {
    std::lock_guard lock(mutex_);
    if (file_) {
        file_->close();
        file_.reset();
    }
    if (inflatedFile_) {
        inflatedFile_->close();
        inflatedFile_.reset();
    }
}

std::optional<Error> RQResponseBodyWriter::closeFile(std::shared_ptr<platform::OutputStream> stream,
                                                     const std::string& path, bool flush) {
    // The file to be moved may not have been opened in this attempt (a resumed partial file
    // already whole); opening it for appending keeps its bytes and lets them be flushed.
    if (!stream && flush && !path.empty()) {
        stream = platform::OutputStream::toFile(path, true);
        stream->open();
    }
    if (!stream) return std::nullopt;
    // Only the file that will be renamed is flushed; the others are just closed. A failed flush or
    // a stream left in its error state both give the write failure.
    const bool flushed = !flush || stream->flushToDisk();
    stream->close();
    if (!flushed || stream->status() == platform::Stream::Status::Error) return writeFailure(*stream, path);
    return std::nullopt;
}

std::optional<Error> RQResponseBodyWriter::closeFinishedFiles(Finish how, const std::string& path,
                                                              const std::string& inflatedPath) {
    std::shared_ptr<platform::OutputStream> file;
    std::shared_ptr<platform::OutputStream> inflated;
    {
        std::lock_guard lock(mutex_);
        file = std::exchange(file_, nullptr);
        inflated = std::exchange(inflatedFile_, nullptr);
    }
    // Both are closed whatever the first answers.
    auto failure = closeFile(std::move(file), path, how == Finish::Move);
    auto inflatedFailure = closeFile(std::move(inflated), inflatedPath, how == Finish::MoveInflated);
    // The download file's failure wins; the inflated file's is reported only when the first closed
    // cleanly.
    return failure ? failure : inflatedFailure;
}

void RQResponseBodyWriter::reset() {
    closeFiles();
    // Locked only after closeFiles(), which takes the same non-recursive mutex itself.
    std::lock_guard lock(mutex_);
    decompressor_.reset();
}

std::string RQResponseBodyWriter::temporaryPathBeside(const std::string& destination) {
    return DownloadFile::temporaryPathBeside(destination).string();
}

std::optional<std::uint64_t> RQResponseBodyWriter::partialFileSize(const std::string& path,
                                                                   std::optional<Error>* error) {
    std::optional<Error> failure;
    auto attributes = FileManager::attributesOfItem(path, &failure);
    // On failure the error is always built, but only stored when the caller passed somewhere to
    // put it.
    if (attributes) return attributes->size;
    auto made =
        RQError::make(RQError::kFileManagement, Text::format("Failed to get attributes for file at path '%@'", path));
    if (failure) made = made.withUnderlyingError(*failure);
    if (error) *error = made;
    return std::nullopt;
}

std::optional<Error> RQResponseBodyWriter::checkContinuation(const std::optional<std::string>& contentRange,
                                                             std::uint64_t partialSize) {
    // A 1000-byte partial file is continued only by a range starting at 1000; a missing or
    // unreadable header, or a range starting at 0, yields the error.
    auto first = contentRange ? RQResponseHead::contentRangeStart(*contentRange) : std::nullopt;
    if (first && *first == partialSize) return std::nullopt;
    return RQError::make(RQError::kInternalError,
                         Text::format("The server sent a part (%@) that does not continue the partial download",
                                      contentRange.value_or("no Content-Range")));
}

std::optional<Error> RQResponseBodyWriter::finishDownload(Finish how, const std::string& path,
                                                          const std::string& inflatedPath,
                                                          const std::string& destination,
                                                          std::optional<Error> earlier) {
    switch (how) {
    // An earlier failure is passed back as is, and the destination is left untouched.
    case Finish::Move: return earlier ? earlier : moveIntoPlace(path, destination);
    case Finish::InflateFile: {
        if (earlier) return earlier;
        std::optional<Error> failure;
        // The download file is inflated straight onto the destination; on success `earlier`, empty
        // here, is returned.
        if (!RQDataDecompressor::uncompressDataFromFileToFileError(path, destination, &failure)) return failure;
        return earlier;
    }
    case Finish::MoveInflated: {
        auto failure = earlier ? earlier : moveIntoPlace(inflatedPath, destination);
        // The inflated file is removed after any failure, whether it came from earlier or from the
        // move.
        if (failure) FileManager::removeItem(inflatedPath);
        return failure;
    }
    }
    // Reached only for a value outside the three cases.
    return earlier;
}

std::optional<Error> RQResponseBodyWriter::moveIntoPlace(const std::string& path, const std::string& destination) {
    std::optional<Error> failure;
    if (FileManager::replaceItemWithFlushedFile(path, destination, &failure)) return std::nullopt;
    auto error = RQError::make(RQError::kFileManagement,
                               Text::format("Failed to move file from '%@' to '%@'", path, destination));
    if (failure) error = error.withUnderlyingError(*failure);
    return error;
}

std::optional<Error> RQResponseBodyWriter::removeFile(const std::string& path) {
    // An empty path or a file already gone is not an error.
    if (path.empty() || !FileManager::fileExists(path)) return std::nullopt;
    std::optional<Error> failure;
    if (FileManager::removeItem(path, &failure)) return std::nullopt;
    auto error = RQError::make(RQError::kFileManagement, Text::format("Failed to delete file at path '%@'", path));
    if (failure) error = error.withUnderlyingError(*failure);
    return error;
}

}  // namespace clipora
