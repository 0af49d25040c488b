/*
 * Holds a request body either in memory or in a file, and adds appended bytes to whichever is in
 * use. build() then closes the file, optionally compresses into a second buffer or temporary file,
 * and records the length to send; openStream() prefers the compressed form when it exists. Every
 * property shares the request's property mutex, so holding mutex_ guards them all at once.
 * copyTo() and the removal methods decide which files this body owns and must delete.
 */
#include "net/request/RQRequestBody.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "net/request/RQDataCompressor.h"
#include "net/request/RQError.h"
#include "net/request/RQResponseBodyWriter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UUID.h"

namespace clipora {

using platform::Data;
using platform::Error;
using platform::FileManager;
using platform::Text;

namespace {

// A fresh UUID-named path in the temporary directory; nothing is created until the file is opened.
std::string uniqueTemporaryPath() {
    return (std::filesystem::path(FileManager::temporaryDirectory()) / platform::UUID::newUUIDString()).string();
}

}  // namespace

// Every locked property is bound to the same mutex that mutex_ refers to, so code holding mutex_
// may touch any of them through unlocked().
RQRequestBody::RQRequestBody(std::mutex& propertyMutex)
    : data(propertyMutex), filePath(propertyMutex), compressedData_(propertyMutex), compressedFilePath_(propertyMutex),
      writeStream_(propertyMutex), readStream_(propertyMutex), mutex_(propertyMutex) {}

RQRequestBody::~RQRequestBody() {
    if (writeStream_.unlocked()) writeStream_.unlocked()->close();
    if (readStream_.unlocked()) readStream_.unlocked()->close();
    // The body file is removed only when this body chose it, so a caller's file stays; the
    // compressed copy is always removed.
    if (madeTemporaryFile.load() && !filePath.unlocked().empty()) FileManager::removeItem(filePath.unlocked());
    if (!compressedFilePath_.unlocked().empty()) FileManager::removeItem(compressedFilePath_.unlocked());
}

// Calling this again keeps an existing path and open write stream, so a second call neither
// renames nor reopens the file.
void RQRequestBody::setUp() {
    if (streamFromDisk.load()) {
        std::lock_guard lock(mutex_);
        if (filePath.unlocked().empty()) {
            filePath.unlocked() = uniqueTemporaryPath();
            madeTemporaryFile.store(true);
        }
        if (!writeStream_.unlocked()) {
            writeStream_.unlocked() = platform::OutputStream::toFile(filePath.unlocked(), false);
            writeStream_.unlocked()->open();
        }
    } else {
        std::lock_guard lock(mutex_);
        // An existing in-memory body is left as is; append() relies on `data` holding a value once
        // this has run.
        if (!data.unlocked()) data.unlocked() = Data{};
    }
}

std::optional<Error> RQRequestBody::append(const std::uint8_t* bytes, std::size_t count) {
    std::optional<Error> writeError;
    std::string path;
    {
        std::lock_guard lock(mutex_);
        if (!streamFromDisk.load()) {
            data.unlocked()->insert(data.unlocked()->end(), bytes, bytes + count);
            return std::nullopt;
        }
        auto& stream = writeStream_.unlocked();
        // Success needs the whole count written, so a short write is an error too; with no open
        // stream writeError stays empty and the error carries no underlying cause.
        if (stream && stream->write(bytes, count) == static_cast<std::int64_t>(count)) return std::nullopt;
        writeError = stream ? stream->error() : std::nullopt;
        path = filePath.unlocked();
    }
    // The error is built after the lock is released, from the path copied under it.
    auto error = RQError::make(RQError::kFileManagement, Text::format("Failed to write to file at path '%@'", path));
    if (writeError) error = error.withUnderlyingError(*writeError);
    return error;
}

std::optional<Error> RQRequestBody::appendFile(const std::string& path) {
    auto input = platform::InputStream::withFile(path);
    input->open();
    // Reads in 256 KiB chunks (262144 bytes): a read of 0 is end of file, a negative read or an
    // error status stops with an error, and the input is closed on every way out.
    std::vector<std::uint8_t> buffer(262144);
    for (;;) {
        const std::int64_t got = input->read(buffer.data(), buffer.size());
        if (got < 0 || input->status() == platform::Stream::Status::Error) {
            auto error =
                RQError::make(RQError::kFileManagement, Text::format("Failed to read from file at path '%@'", path));
            if (auto underlying = input->error()) error = error.withUnderlyingError(*underlying);
            input->close();
            return error;
        }
        if (got == 0) break;
        if (auto failure = append(buffer.data(), static_cast<std::size_t>(got))) {
            input->close();
            return failure;
        }
    }
    input->close();
    return std::nullopt;
}

void RQRequestBody::copyTo(RQRequestBody& other) const {
    std::optional<Data> bytes;
    std::string path;
    {
        std::lock_guard lock(mutex_);
        bytes = data.unlocked();
        path = filePath.unlocked();
    }
    other.data.set(bytes);
    other.streamFromDisk.store(streamFromDisk.load());
    other.compress.store(compress.load());
    // A caller's file, or no file at all, is shared by path, so the copy reads the same file.
    if (!madeTemporaryFile.load() || path.empty()) {
        other.filePath.set(path);
        // Measured once, and now neither in a file nor in memory: the file
        // the body was in was this body's own, removed when its request
        // ended.
        if (path.empty() && length.load() > 0 && (!bytes || bytes->empty())) other.gone.store(true);
        return;
    }
    const std::string copied = uniqueTemporaryPath();
    // A failed copy marks the new body gone, so its build() fails instead of sending nothing.
    if (!FileManager::copyItem(path, copied)) {
        other.gone.store(true);
        return;
    }
    other.filePath.set(copied);
    other.madeTemporaryFile.store(true);
}

std::optional<Error> RQRequestBody::build() {
    if (gone.load())
        return RQError::make(RQError::kInternalError,
                             "The body of the request this one was copied from was removed when that request ended");
    const std::string bodyFile = filePath.get();
    if (bodyFile.empty()) {
        auto body = data.get();
        if (compress.load() && body && !body->empty()) {
            std::optional<Error> failure;
            auto compressed = RQDataCompressor::compressDataError(*body, &failure);
            // When the compressor reports no error of its own, a deflate error with code -1 is
            // returned.
            if (!compressed) return failure.value_or(RQDataCompressor::deflateErrorWithCode(-1));
            length.store(compressed->size());
            compressedData_.set(std::move(compressed));
        } else {
            length.store(body ? body->size() : 0);
        }
        return std::nullopt;
    }
    // The write stream is taken out and closed first, so the file is complete before it is
    // compressed or measured.
    if (auto stream = writeStream_.exchange(std::shared_ptr<platform::OutputStream>())) stream->close();
    std::string path = bodyFile;
    if (compress.load()) {
        std::string compressedPath = compressedFilePath_.get();
        // The compressed file is made once; a later build() reuses it rather than compressing
        // again.
        if (compressedPath.empty()) {
            compressedPath = uniqueTemporaryPath();
            compressedFilePath_.set(compressedPath);
            std::optional<Error> failure;
            if (!RQDataCompressor::compressDataFromFileToFileError(bodyFile, compressedPath, &failure))
                return failure.value_or(RQDataCompressor::deflateErrorWithCode(-1));
        }
        path = compressedPath;
    }
    std::optional<Error> failure;
    auto attributes = FileManager::attributesOfItem(path, &failure);
    if (!attributes) {
        auto error = RQError::make(RQError::kFileManagement,
                                   Text::format("Failed to get attributes for file at path '%@'", path));
        if (failure) error = error.withUnderlyingError(*failure);
        return error;
    }
    // `length` is the size of the file actually sent, which is the compressed one when
    // compressing.
    length.store(attributes->size);
    return std::nullopt;
}

// Example: with limit 1024 and a built in-memory body of 500 bytes, this returns those bytes, or
// the compressed ones when compressing; an uncompressed body appended to after build() no longer
// matches `length` and yields none.
std::optional<platform::Data> RQRequestBody::smallBodyInMemory(std::size_t limit) const {
    if (!filePath.get().empty()) return std::nullopt;
    const std::uint64_t size = length.load();
    if (size == 0 || size > limit) return std::nullopt;
    if (compress.load())
        if (auto compressed = compressedData_.get(); compressed && !compressed->empty()) return compressed;
    auto body = data.get();
    if (!body || body->size() != size) return std::nullopt;
    return body;
}

std::shared_ptr<platform::InputStream> RQRequestBody::openStream(const std::shared_ptr<RQInputStreamOwner>& owner) {
    std::shared_ptr<platform::InputStream> stream;
    const std::string bodyFile = filePath.get();
    // A zero length (no body, or build() not yet run) gives no stream; a body file that no longer
    // exists falls through to the in-memory bytes.
    if (length.load() > 0) {
        if (!bodyFile.empty() && FileManager::fileExists(bodyFile)) {
            const std::string compressed = compressedFilePath_.get();
            const std::string path = !compressed.empty() && FileManager::fileExists(compressed) ? compressed : bodyFile;
            stream = RQInputStream::inputStreamWithFileAtPathRequest(path, owner);
        } else if (auto body = data.get(); body && !body->empty()) {
            auto compressed = compressedData_.get();
            stream =
                RQInputStream::inputStreamWithDataRequest(compress.load() && compressed ? *compressed : *body, owner);
        }
    }
    // The stream is kept so that closeStream() and the destructor can close it.
    readStream_.set(stream);
    return stream;
}

void RQRequestBody::closeStream() {
    if (auto stream = readStream_.exchange(std::shared_ptr<platform::InputStream>())) stream->close();
}

std::optional<Error> RQRequestBody::removeTemporaryFiles() {
    std::optional<Error> first;
    // The compressed copy is always the body's own, even of a caller's file.
    for (auto* path : {&filePath, &compressedFilePath_}) {
        // The body file is skipped unless this body made it; exchanging each path out makes a
        // second call remove nothing.
        if (path == &filePath && !madeTemporaryFile.load()) continue;
        const std::string file = path->exchange(std::string());
        if (file.empty()) continue;
        auto failure = RQResponseBodyWriter::removeFile(file);
        // Only the first failure is returned; later files are still tried.
        if (failure && !first) first = std::move(failure);
    }
    return first;
}

void RQRequestBody::removeTemporaryFilesQuietly() {
    std::string body;
    std::string compressedBody;
    {
        std::lock_guard lock(mutex_);
        // Paths are taken under the lock and the files removed after it; clearing
        // madeTemporaryFile keeps the destructor from removing the body file again.
        if (madeTemporaryFile.exchange(false)) body = std::exchange(filePath.unlocked(), {});
        compressedBody = std::exchange(compressedFilePath_.unlocked(), {});
    }
    for (const std::string* path : {&body, &compressedBody})
        if (!path->empty()) FileManager::removeItem(*path);
}

}  // namespace clipora
