#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/foundation/Stream.h"
#include "platform/foundation/Value.h"

namespace clipora::platform {

// A stream of bytes written to a file (truncated or appended to; created
// when missing) or collected in memory.
//
// open() (once) then write(); a file that cannot be opened puts the stream
// into the Error status at open(). write() may be overridden by a wrapper.
class OutputStream : public Stream {
public:
    static std::shared_ptr<OutputStream> toFile(const std::filesystem::path& path, bool append);
    static std::shared_ptr<OutputStream> toMemory();

    ~OutputStream() override;

    void open() override;
    void close() override;
    // Writes up to `length` bytes: the count written (all of them for files
    // and memory), or -1 when the stream is not open or writing failed.
    virtual std::int64_t write(const std::uint8_t* bytes, std::size_t length);
    std::int64_t write(const Data& bytes) { return write(bytes.data(), bytes.size()); }
    // True while the stream is open.
    virtual bool hasSpaceAvailable() const;
    // Flushes what a file stream wrote to disk (before it is renamed into
    // place, say), so that it survives a power cut. False, with the stream
    // failed, when the disk refuses or the stream is not open or has failed;
    // true for memory streams. close() fails the stream when closing the
    // file reports an error.
    bool flushToDisk();
    // For a file that is flushed once complete (a download before its
    // rename): from now on the stream hands what it wrote to the disk every
    // kWriteBackRange bytes while writing goes on, and waits for the range
    // before the one it hands over, so that the final flush finds at most
    // two ranges left and the file's unwritten pages stay bounded. A write
    // whose write-back the disk refuses fails, as a failed flush would. No
    // effect on memory streams or where the file system cannot do it.
    void writeBackWhileWriting();
    static constexpr std::uint64_t kWriteBackRange = 8 * 1024 * 1024;

    // What a memory stream has collected so far (empty for file streams).
    Data dataWritten() const;

protected:
    OutputStream() = default;

private:
    enum class Sink { File, Memory };
    Sink sink_ = Sink::Memory;
    std::filesystem::path path_;
    bool append_ = false;
    Data bytes_;
    int fd_ = -1;
    // Write-back: off until asked for. The file's end as written by this
    // stream, where the range not yet handed to the disk starts, and the
    // range handed over last, not yet waited for.
    bool writeBack_ = false;
    std::uint64_t end_ = 0;
    std::uint64_t writeBackFrom_ = 0;
    std::uint64_t inFlightFrom_ = 0;
    std::uint64_t inFlightLength_ = 0;

    bool writeBackDone();
};

}  // namespace clipora::platform
