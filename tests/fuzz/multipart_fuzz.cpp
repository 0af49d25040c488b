// Fuzz target for the sharers' multipart/form-data writer: a form built from
// the input (fields, files, a last file streamed in chunks) must read back,
// with a multipart reader of this file's own written from RFC 2046 and the
// form-data rules, as exactly the parts that were added: every name, file
// name, header line and byte in order, and nothing else.
//
// Input: a flags byte, then pieces separated by NUL bytes. Flags: bit 0 an
// empty preamble line end, bit 1 a line end after the closing delimiter,
// bit 2 the last part (when it is a file) is streamed into a file, bits 3-5
// the stream's chunk size (2 to the power of their value, 1 to 128 bytes).
// Piece 0 is the boundary asked for (only RFC 2046 boundary characters are
// kept, at most 70); then records of four pieces: name, file name (empty
// for a text field), content type (a file's header line when not empty),
// content.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/foundation/InputStream.h"
#include "share/Core/SXMultipartForm.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "multipart_fuzz: %s\n", what);
        std::abort();
    }
}

struct Part {
    std::string name;
    std::optional<std::string> filename;
    std::vector<std::string> headers;  // the lines after the disposition
    std::string content;
    bool operator==(const Part&) const = default;
};

// What a form-data name or file name looks like inside its quotes: a quote
// or a line break would end the parameter or the header line.
std::string asQuotedParameter(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out.push_back(c);
    }
    return out;
}

// A quoted parameter `key="..."` at `at` in `line`; the position after it.
std::optional<std::size_t> readQuoted(std::string_view line, std::size_t at, std::string_view key, std::string& out) {
    const std::string start = std::string(key) + "=\"";
    if (line.substr(at, start.size()) != start) return std::nullopt;
    const auto close = line.find('"', at + start.size());
    if (close == std::string_view::npos) return std::nullopt;
    out = std::string(line.substr(at + start.size(), close - at - start.size()));
    return close + 1;
}

// One part's head and body as RFC 2046 and RFC 7578 describe them: header
// lines up to an empty line, the first a form-data disposition with a name
// and perhaps a file name.
std::optional<Part> readPart(std::string_view text) {
    const auto end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at <= end;) {
        const auto next = text.find("\r\n", at);
        lines.push_back(text.substr(at, next - at));
        at = next + 2;
    }
    constexpr std::string_view kDisposition = "Content-Disposition: form-data; ";
    if (lines.empty() || lines[0].substr(0, kDisposition.size()) != kDisposition) return std::nullopt;
    Part part;
    auto at = readQuoted(lines[0], kDisposition.size(), "name", part.name);
    if (!at) return std::nullopt;
    if (*at != lines[0].size()) {
        std::string filename;
        if (lines[0].substr(*at, 2) != "; ") return std::nullopt;
        at = readQuoted(lines[0], *at + 2, "filename", filename);
        if (!at || *at != lines[0].size()) return std::nullopt;
        part.filename = filename;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) part.headers.emplace_back(lines[i]);
    part.content = std::string(text.substr(end + 4));
    return part;
}

// The parts of a body: an optional preamble, "--boundary" CR LF before each
// part, CR LF "--boundary" after it, "--" after the last, then the epilogue.
std::optional<std::vector<Part>> readBody(std::string_view body, const std::string& boundary, bool leadingLineEnd,
                                          bool closingLineEnd) {
    const std::string dash = "--" + boundary;
    const std::string delimiter = "\r\n" + dash;
    std::size_t at;
    if (body.substr(0, dash.size()) == dash) {
        at = dash.size();
        if (leadingLineEnd) return std::nullopt;
    } else {
        const auto first = body.find(delimiter);
        if (first == std::string_view::npos || !leadingLineEnd || first != 0) return std::nullopt;
        at = first + delimiter.size();
    }
    std::vector<Part> parts;
    for (;;) {
        if (body.substr(at, 2) == "--") {
            const auto epilogue = body.substr(at + 2);
            if (epilogue != (closingLineEnd ? "\r\n" : "")) return std::nullopt;
            return parts;
        }
        if (body.substr(at, 2) != "\r\n") return std::nullopt;
        const auto next = body.find(delimiter, at + 2);
        if (next == std::string_view::npos) return std::nullopt;
        auto part = readPart(body.substr(at + 2, next - at - 2));
        if (!part) return std::nullopt;
        parts.push_back(std::move(*part));
        at = next + delimiter.size();
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool isBoundaryCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::string_view("'()+_,-./:=?").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0];
    const clipora::SXMultipartForm::Layout layout{.leadingLineEnd = (flags & 1) != 0,
                                                  .closingLineEnd = (flags & 2) != 0};
    const bool streamLast = (flags & 4) != 0;
    const std::size_t chunkSize = std::size_t{1} << ((flags >> 3) & 7);  // 1 to 128 bytes

    std::vector<std::string> pieces(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) pieces.emplace_back();
        else pieces.back().push_back(static_cast<char>(data[i]));
    }
    std::string asked;
    for (const char c : pieces[0])
        if (isBoundaryCharacter(c) && asked.size() < 70) asked.push_back(c);

    std::vector<Part> expected;
    const auto piece = [&](std::size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };
    for (std::size_t i = 1; i < pieces.size(); i += 4) {
        Part part{piece(i), std::nullopt, {}, piece(i + 3)};
        if (!piece(i + 1).empty()) {
            part.filename = piece(i + 1);
            std::string type;
            for (const char c : piece(i + 2))
                if (c != '\r' && c != '\n') type.push_back(c);
            if (!type.empty()) part.headers.push_back("Content-Type: " + type);
        }
        expected.push_back(std::move(part));
    }

    clipora::SXMultipartForm form(asked, layout);
    const bool streamed = streamLast && !expected.empty() && expected.back().filename;
    const std::size_t added = expected.size() - (streamed ? 1 : 0);
    for (std::size_t i = 0; i < added; ++i) {
        const Part& part = expected[i];
        if (part.filename) {
            form.addFile(part.name, *part.filename, part.headers,
                         clipora::platform::Data(part.content.begin(), part.content.end()));
        } else {
            form.addField(part.name, part.content);
        }
    }

    std::string body;
    if (streamed) {
        const Part& last = expected.back();
        const auto path = std::filesystem::temp_directory_path() /
                          ("clipora-multipart-fuzz-" + std::to_string(static_cast<long>(::getpid())));
        auto stream = clipora::platform::InputStream::withData(
            clipora::platform::Data(last.content.begin(), last.content.end()));
        const auto error = form.writeFileWithStreamedFile(path, last.name, *last.filename, last.headers, *stream,
                                                          chunkSize);
        check(!error, "a readable stream did not make a body");
        body = readFile(path);
        std::filesystem::remove(path);
    } else {
        const auto bytes = form.body();
        body.assign(bytes.begin(), bytes.end());
    }
    const std::string boundary = form.boundary();
    check(!boundary.empty() && boundary.size() <= 70, "a boundary RFC 2046 does not allow");
    check(std::all_of(boundary.begin(), boundary.end(), isBoundaryCharacter), "a boundary character not allowed");

    // What the reader should see: names and file names as quoted parameters.
    std::vector<Part> written = expected;
    for (auto& part : written) {
        part.name = asQuotedParameter(part.name);
        if (part.filename) part.filename = asQuotedParameter(*part.filename);
    }
    const auto read = readBody(body, boundary, layout.leadingLineEnd, layout.closingLineEnd);
    check(read.has_value(), "the body does not read as multipart");
    check(*read == written, "the parts read back differ from those added");

    // The boundary asked for stays unless something added holds it: a head
    // (disposition and header lines) or a content.
    if (!asked.empty()) {
        bool held = false;
        for (const auto& part : written) {
            std::string head = "Content-Disposition: form-data; name=\"" + part.name + "\"";
            if (part.filename) head += "; filename=\"" + *part.filename + "\"";
            head += "\r\n";
            for (const auto& line : part.headers) head += line + "\r\n";
            held = held || head.find(asked) != std::string::npos || part.content.find(asked) != std::string::npos;
        }
        check(held || boundary == asked, "a boundary no part holds was replaced");
        check(!held || boundary != asked, "a boundary a part holds was kept");
    }
    return 0;
}
