/*
 * Holds a multipart body as an ordered list of pieces behind one shared pointer, and reads it back
 * either as a stream or as one block of memory. The append methods grow the list and the running
 * length together, merging in-memory texts that follow one another into one piece. makeStream
 * gives each new PiecesStream the same vector, so each stream keeps its own index and offset,
 * starting at the first piece, and opens a file piece only when a read reaches it. data() reads
 * every file into memory instead.
 */
#include "net/engine/BKMultipartBody.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"

namespace clipora {

using platform::Data;
using platform::Error;
using platform::InputStream;

namespace {

// Reads the pieces in order; a file piece through a file stream of its own,
// opened when the body reaches it and closed at its end.
class PiecesStream : public InputStream {
public:
    explicit PiecesStream(std::shared_ptr<const std::vector<BKMultipartBody::Piece>> pieces)
        : pieces_(std::move(pieces)) {}
    ~PiecesStream() override { closeFile(); }

    void open() override {
        if (status() != Status::NotOpen) return;
        setStatus(Status::Open);
        // A body with no pieces queues the end at once instead of bytes available.
        queueEvents(OpenCompleted | (hasBytesAvailable() ? HasBytesAvailable : EndEncountered));
    }

    void close() override {
        closeFile();
        if (status() != Status::Error) setStatus(Status::Closed);
        unscheduleAll();
    }

    bool hasBytesAvailable() const override {
        const Status current = status();
        // True while any piece is unread; a piece of size zero still counts until a read steps
        // past it.
        return (current == Status::Open || current == Status::Reading) && index_ < pieces_->size();
    }

    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override {
        const Status current = status();
        if (current == Status::AtEnd) return 0;
        if (current != Status::Open && current != Status::Reading) return -1;
        // A zero length or a null buffer reads nothing and leaves position and status as they
        // were.
        if (maxLength == 0 || !buffer) return 0;
        std::size_t filled = 0;
        // Fills across piece boundaries: e.g. with maxLength 100, a 30-byte text piece and then a
        // file, one call returns the 30 text bytes and up to 70 from the file.
        while (filled < maxLength && index_ < pieces_->size()) {
            const BKMultipartBody::Piece& piece = (*pieces_)[index_];
            const std::uint64_t left = piece.size - offset_;
            // A used-up piece closes its file before the next piece starts, so one file at most is
            // open at a time.
            if (left == 0) {
                closeFile();
                ++index_;
                offset_ = 0;
                continue;
            }
            // Capped by what the piece has left by its recorded size, so a file that grew after
            // appendFile is read only up to that size.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, maxLength - filled));
            std::int64_t got;
            if (piece.path.empty()) {
                std::memcpy(buffer + filled, piece.bytes.data() + offset_, want);
                got = static_cast<std::int64_t>(want);
            } else {
                got = readFile(piece, buffer + filled, want);
                // readFile has already put the stream in Error with its cause.
                if (got < 0) return -1;
            }
            filled += static_cast<std::size_t>(got);
            offset_ += static_cast<std::uint64_t>(got);
        }
        // With maxLength above zero the loop stops empty only when every piece is used up, so this
        // is the end of the body.
        if (filled == 0) {
            setStatus(Status::AtEnd);
            queueEvents(EndEncountered);
            return 0;
        }
        queueEvents(HasBytesAvailable);
        return static_cast<std::int64_t>(filled);
    }

private:
    std::int64_t readFile(const BKMultipartBody::Piece& piece, std::uint8_t* into, std::size_t want) {
        // Opened on the first read of this piece; closeFile resets the pointer, so the next file
        // piece opens a stream of its own.
        if (!file_) {
            file_ = InputStream::withFile(piece.path);
            file_->open();
            if (auto failure = file_->error()) {
                fail(*failure);
                return -1;
            }
        }
        const std::int64_t got = file_->read(into, want);
        if (got > 0) return got;
        // Both a read error and an early end leave the stream in Error, so a body shorter than
        // announced is never sent as if whole.
        if (got < 0) {
            fail(file_->error().value_or(Error::fromErrno(EIO, piece.path)));
        } else {
            // Shorter than when the body was measured.
            Error changed =
                Error::withDescription(std::string(Error::kURLErrorDomain), Error::kURLErrorFileDoesNotExist,
                                       "The file " + piece.path + " changed while it was being sent");
            changed.setUserInfoValue(std::string(Error::kFilePathKey), piece.path);
            fail(std::move(changed));
        }
        return -1;
    }

    void closeFile() {
        if (file_) file_->close();
        file_.reset();
    }

    std::shared_ptr<const std::vector<BKMultipartBody::Piece>> pieces_;
    std::size_t index_ = 0;
    std::uint64_t offset_ = 0;
    std::shared_ptr<InputStream> file_;
};

}  // namespace

void BKMultipartBody::appendBytes(std::string_view text) {
    // Empty text adds no piece, so it cannot split two texts that would otherwise merge.
    if (text.empty()) return;
    // Consecutive texts share one piece.
    if (!pieces_->empty() && pieces_->back().path.empty()) {
        Data& bytes = pieces_->back().bytes;
        bytes.insert(bytes.end(), text.begin(), text.end());
        pieces_->back().size = bytes.size();
    } else {
        // A new piece follows a file piece or starts the list; its empty path marks it as in
        // memory.
        pieces_->push_back({Data(text.begin(), text.end()), {}, text.size()});
    }
    length_ += text.size();
}

void BKMultipartBody::appendData(const Data& data) {
    // Data goes through the text path, so it merges with the texts beside it.
    appendBytes(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void BKMultipartBody::appendFile(const std::string& path, std::uint64_t size) {
    // The size is the caller's and is not checked against the file here; it goes straight into the
    // announced length.
    hasFiles_ = true;
    pieces_->push_back({Data{}, path, size});
    length_ += size;
}

std::shared_ptr<InputStream> BKMultipartBody::makeStream() const { return std::make_shared<PiecesStream>(pieces_); }

Data BKMultipartBody::data() const {
    Data out;
    // Reserved for the announced length, which holds each file at its recorded size.
    out.reserve(static_cast<std::size_t>(length_));
    for (const Piece& piece : *pieces_) {
        if (piece.path.empty()) {
            out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
            continue;
        }
        // An unreadable file adds nothing and a shorter one only what it holds, so the result can
        // be shorter than length().
        const Data content = platform::FileManager::contentsOfFile(piece.path).value_or(Data{});
        // Bytes past the recorded size are left out, as the stream leaves them out.
        out.insert(out.end(), content.begin(), content.begin() + std::min<std::size_t>(content.size(), piece.size));
    }
    return out;
}

}  // namespace clipora
