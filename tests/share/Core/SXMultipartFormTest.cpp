/*
 * Tests how SXMultipartForm settles its boundary and writes streamed files. Each form starts with
 * the boundary "B0" and gets parts that may or may not hold it; a form keeps "B0" only when no
 * part's head or content holds it, and otherwise boundary() reports the replacement. split() reads
 * the body back into parts so they can be compared as written. The streamed tests write the body
 * to a temporary file, reading the stream four bytes at a time, and the failure tests check the
 * POSIX error and that no file is left behind.
 */
#include "share/Core/SXMultipartForm.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/foundation/InputStream.h"
#include "tests/share/FailingStream.h"

namespace clipora {
namespace {

std::string contentsOf(const std::filesystem::path& path) {
    // Opens the file in binary mode so CR LF pairs are read unchanged; a missing file gives an
    // empty string.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string text(const platform::Data& data) { return std::string(data.begin(), data.end()); }
platform::Data bytes(const std::string& text) { return platform::Data(text.begin(), text.end()); }

// The parts between the boundary lines, as a reader splits them: what
// follows "--<boundary>" CR LF up to the next CR LF "--<boundary>".
std::vector<std::string> split(const std::string& body, const std::string& boundary) {
    // Prepending CR LF to the body lets the first boundary line, which opens the body, match the
    // same delimiter as every later one.
    const std::string delimiter = "\r\n--" + boundary;
    std::string rest = "\r\n" + body;
    std::vector<std::string> parts;
    auto at = rest.find(delimiter);
    while (at != std::string::npos) {
        const auto start = at + delimiter.size();
        // "--" right after the boundary marks the closing line; the parts gathered so far are the
        // result.
        if (rest.compare(start, 2, "--") == 0) return parts;
        const auto next = rest.find(delimiter, start);
        if (next == std::string::npos) break;
        // Skips the CR LF that ends the boundary line; the part runs up to the CR LF that starts
        // the next delimiter.
        parts.push_back(rest.substr(start + 2, next - start - 2));
        at = next;
    }
    // A body with no closing line, or with no boundary at all, gives {"unclosed"}, which no
    // expected list matches.
    return {"unclosed"};
}

TEST(SXMultipartFormTest, ABoundaryHeldByAPartIsReplaced) {
    struct Case {
        const char* name;
        std::string value;
        platform::Data file;
        bool kept;
    } cases[] = {
        {"plain", "a value", bytes("\xFF\xD8 bytes"), true},
        {"value holds the boundary line", "x\r\n--B0\r\ny", bytes("\xFF\xD8"), false},
        {"value holds the closing line", "x\r\n--B0--", bytes("\xFF\xD8"), false},
        {"picture holds the boundary", "a value", bytes("\xFF\xD8\r\n--B0\r\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SXMultipartForm form("B0");
        form.addField("status", c.value);
        // The quote in the file name is written as %22 in the header, as the expected part shows.
        form.addFile("media", "up\"load.jpg", {"Content-Type: image/jpg"}, c.file);
        const std::string body = text(form.body());
        const std::string boundary = form.boundary();
        // kept is true only when no part holds "B0"; otherwise the test reads the replacement from
        // boundary().
        EXPECT_EQ(boundary == "B0", c.kept);
        // With the default options the body ends with CR LF after the closing "--".
        EXPECT_TRUE(body.ends_with("\r\n--" + boundary + "--\r\n"));
        EXPECT_EQ(
            split(body, boundary),
            (std::vector<std::string>{"Content-Disposition: form-data; name=\"status\"\r\n\r\n" + c.value,
                                      "Content-Disposition: form-data; name=\"media\"; filename=\"up%22load.jpg\"\r\n"
                                      "Content-Type: image/jpg\r\n\r\n" +
                                          text(c.file)}));
    }
}

TEST(SXMultipartFormTest, StreamedBytesAreCheckedForTheBoundaryAcrossChunks) {
    const auto path = std::filesystem::path(testing::TempDir()) / "multipart-upload";
    struct Case {
        const char* name;
        std::string content;
        bool kept;
    } cases[] = {
        {"plain", "0123456789", true},
        // With chunks of four bytes the boundary is split between two.
        {"split between chunks", "01\r\n--B0\r\n789", false},
        {"at the end", "0123--B0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These options turn off the leading and closing line ends, so the body ends right after
        // "--<boundary>--".
        SXMultipartForm form("B0", {.leadingLineEnd = false, .closingLineEnd = false});
        form.addField("title", "t");
        auto stream = platform::InputStream::withData(bytes(c.content));
        // The last argument is the chunk size of four bytes, and an empty result means the body
        // was written.
        ASSERT_FALSE(form.writeFileWithStreamedFile(path, "photo", "p.jpg", {"Content-Type: image/jpeg"}, *stream, 4));
        const std::string body = contentsOf(path);
        const std::string boundary = form.boundary();
        // The boundary is replaced even when it is split across two chunks, so the check has to
        // see bytes across chunk edges.
        EXPECT_EQ(boundary == "B0", c.kept);
        EXPECT_TRUE(body.ends_with("\r\n--" + boundary + "--"));
        EXPECT_EQ(split(body, boundary),
                  (std::vector<std::string>{"Content-Disposition: form-data; name=\"title\"\r\n\r\nt",
                                            "Content-Disposition: form-data; name=\"photo\"; filename=\"p.jpg\"\r\n"
                                            "Content-Type: image/jpeg\r\n\r\n" +
                                                c.content}));
    }
    std::filesystem::remove(path);
}

// The streamed part's own name and file name are looked at before the
// boundary is settled, as every other part's head is.
TEST(SXMultipartFormTest, TheStreamedPartsHeadIsCheckedForTheBoundary) {
    const auto path = std::filesystem::path(testing::TempDir()) / "multipart-head";
    struct Case {
        const char* label;
        std::string name;
        std::string filename;
        bool kept;
    } cases[] = {
        {"plain", "photo", "p.jpg", true},
        {"file name holds it", "photo", "B0.jpg", false},
        {"key holds it", "B0", "p.jpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SXMultipartForm form("B0", {.leadingLineEnd = false, .closingLineEnd = false});
        form.addField("title", "t");
        auto stream = platform::InputStream::withData(bytes("JPEG"));
        // With an empty header list, the part's head holds only its Content-Disposition line.
        ASSERT_FALSE(form.writeFileWithStreamedFile(path, c.name, c.filename, {}, *stream, 4));
        const std::string boundary = form.boundary();
        EXPECT_EQ(boundary == "B0", c.kept);
        EXPECT_EQ(split(contentsOf(path), boundary),
                  (std::vector<std::string>{"Content-Disposition: form-data; name=\"title\"\r\n\r\nt",
                                            "Content-Disposition: form-data; name=\"" + c.name + "\"; filename=\"" +
                                                c.filename + "\"\r\n\r\nJPEG"}));
    }
    std::filesystem::remove(path);
}

// A picture that cannot be read whole makes no body: an empty or cut part
// would be uploaded as if it were the picture.
TEST(SXMultipartFormTest, AStreamThatCannotBeReadFailsTheBody) {
    const auto path = std::filesystem::path(testing::TempDir()) / "multipart-unreadable";
    struct Case {
        const char* label;
        std::shared_ptr<platform::InputStream> stream;
        int code;
    } cases[] = {
        {"missing file", platform::InputStream::withFile(path.parent_path() / "no-such-picture.jpg"), ENOENT},
        {"a folder", platform::InputStream::withFile(path.parent_path()), EISDIR},
        {"read fails at once", std::make_shared<test::FailingStream>(""), EIO},
        {"read fails midway", std::make_shared<test::FailingStream>("0123456789"), EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        { std::ofstream earlier(path); earlier << "an earlier body"; }
        SXMultipartForm form("B0");
        form.addField("title", "t");
        const auto error = form.writeFileWithStreamedFile(path, "photo", "p.jpg", {}, *c.stream, 4);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), platform::Error::kPOSIXErrorDomain);
        // A missing file gives ENOENT, a folder gives EISDIR, and a failing stream gives EIO, even
        // after some bytes were read.
        EXPECT_EQ(error->code(), c.code);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A file that cannot be made fails the body too.
    auto stream = platform::InputStream::withData(bytes("JPEG"));
    SXMultipartForm form("B0");
    // The parent folder does not exist, so the file cannot be created and the write fails with a
    // POSIX error.
    const auto error = form.writeFileWithStreamedFile(path / "inside-a-missing-folder", "photo", "p.jpg", {}, *stream, 4);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), platform::Error::kPOSIXErrorDomain);
}

}  // namespace
}  // namespace clipora
