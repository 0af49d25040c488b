#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/InputStream.h"
#include "platform/foundation/Value.h"

namespace clipora {

// The multipart body of a network operation as a list of pieces: texts and
// data entries in memory, files by path and the size they had when the body
// was made. Files are read only while the body is sent, a chunk at a time,
// so a body with a large file costs a buffer, not the file.
//
// makeStream() gives a new stream over the same pieces each time (the body
// again for a kept redirect or an answer to a challenge); the pieces are
// shared, never copied. A file that no longer has its size when it is read
// fails the stream: a body of another length than the one announced would
// end in the middle of the next request or never.
class BKMultipartBody {
public:
    struct Piece {
        platform::Data bytes;  // the piece itself, when `path` is empty
        std::string path;      // a file, sent from disk
        std::uint64_t size = 0;
    };

    void appendBytes(std::string_view text);
    void appendData(const platform::Data& data);
    // The file's size is taken now and is what the body announces.
    void appendFile(const std::string& path, std::uint64_t size);

    std::uint64_t length() const { return length_; }
    bool hasFiles() const { return hasFiles_; }
    const std::vector<Piece>& pieces() const { return *pieces_; }

    // A stream over the whole body, from its first byte.
    std::shared_ptr<platform::InputStream> makeStream() const;
    // The whole body in memory, files read (empty where a file cannot be).
    platform::Data data() const;

private:
    std::shared_ptr<std::vector<Piece>> pieces_ = std::make_shared<std::vector<Piece>>();
    std::uint64_t length_ = 0;
    bool hasFiles_ = false;
};

}  // namespace clipora
