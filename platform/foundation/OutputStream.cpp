#include "platform/foundation/OutputStream.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/FileManager.h"

namespace clipora::platform {

std::shared_ptr<OutputStream> OutputStream::toFile(const std::filesystem::path& path, bool append) {
    std::shared_ptr<OutputStream> stream(new OutputStream());
    stream->sink_ = Sink::File;
    stream->path_ = path;
    stream->append_ = append;
    return stream;
}

std::shared_ptr<OutputStream> OutputStream::toMemory() {
    std::shared_ptr<OutputStream> stream(new OutputStream());
    stream->sink_ = Sink::Memory;
    return stream;
}

OutputStream::~OutputStream() {
    if (fd_ >= 0) ::close(fd_);
}

void OutputStream::open() {
    if (status() != Status::NotOpen) return;
    setStatus(Status::Opening);
    if (sink_ == Sink::File) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC);
        fd_ = ::open(path_.c_str(), flags, 0666);
        if (fd_ < 0) {
            fail(Error::fromErrno(errno, path_.string()));
            return;
        }
        if (writeBack_) {
            writeBack_ = false;
            writeBackWhileWriting();
        }
    }
    setStatus(Status::Open);
    queueEvents(OpenCompleted | HasSpaceAvailable);
}

void OutputStream::close() {
    if (fd_ >= 0) {
        // Some file systems report a failed write only here; the bytes are
        // then not in the file, and the stream has failed. (The descriptor
        // is gone whatever close answers, also after EINTR.)
        const int result = ::close(fd_);
        const int saved = errno;
        fd_ = -1;
        if (result != 0 && saved != EINTR && status() != Status::Error) fail(Error::fromErrno(saved, path_.string()));
    }
    if (status() != Status::Error) setStatus(Status::Closed);
    unscheduleAll();
}

bool OutputStream::flushToDisk() {
    if (status() == Status::Error) return false;
    if (sink_ != Sink::File) return true;
    if (fd_ < 0) return false;
    std::optional<Error> error;
    if (FileManager::flushFileToDisk(fd_, path_, &error)) return true;
    fail(error.value_or(Error::fromErrno(EIO, path_.string())));
    return false;
}

void OutputStream::writeBackWhileWriting() {
    if (sink_ != Sink::File || writeBack_) return;
    writeBack_ = true;
    if (fd_ < 0) return;
    // An appended file starts where it ends now.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    end_ = writeBackFrom_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    inFlightLength_ = 0;
}

// Hands the full ranges written since the last call to the disk and waits
// for the one handed over before. False, with the stream failed, when the
// disk reports an error: the write-back consumed it, so a later flush would
// not report it again.
bool OutputStream::writeBackDone() {
    while (end_ - writeBackFrom_ >= kWriteBackRange) {
        const auto from = static_cast<off_t>(writeBackFrom_);
        const auto length = static_cast<off_t>(kWriteBackRange);
        int result;
        while ((result = ::sync_file_range(fd_, from, length, SYNC_FILE_RANGE_WRITE)) != 0 && errno == EINTR) {
        }
        if (result == 0 && inFlightLength_ > 0) {
            while ((result = ::sync_file_range(fd_, static_cast<off_t>(inFlightFrom_),
                                               static_cast<off_t>(inFlightLength_),
                                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                                   SYNC_FILE_RANGE_WAIT_AFTER)) != 0 &&
                   errno == EINTR) {
            }
        }
        if (result != 0) {
            // Not a file the kernel writes back this way (a pipe, a device):
            // the flush at the end does it all.
            if (errno == ESPIPE || errno == EINVAL || errno == ENOSYS) {
                writeBack_ = false;
                return true;
            }
            fail(Error::fromErrno(errno, path_.string()));
            return false;
        }
        inFlightFrom_ = writeBackFrom_;
        inFlightLength_ = kWriteBackRange;
        writeBackFrom_ += kWriteBackRange;
    }
    return true;
}

std::int64_t OutputStream::write(const std::uint8_t* bytes, std::size_t length) {
    Status current = status();
    if (current != Status::Open && current != Status::Writing) return -1;
    if (length == 0) return 0;
    if (!bytes) return -1;
    if (sink_ == Sink::Memory) {
        bytes_.insert(bytes_.end(), bytes, bytes + length);
    } else {
        std::size_t done = 0;
        while (done < length) {
            ssize_t n = ::write(fd_, bytes + done, length - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(Error::fromErrno(errno, path_.string()));
                return -1;
            }
            done += static_cast<std::size_t>(n);
        }
        end_ += length;
        if (writeBack_ && !writeBackDone()) return -1;
    }
    queueEvents(HasSpaceAvailable);
    return static_cast<std::int64_t>(length);
}

bool OutputStream::hasSpaceAvailable() const {
    Status current = status();
    return current == Status::Open || current == Status::Writing;
}

Data OutputStream::dataWritten() const { return bytes_; }

}  // namespace clipora::platform
