/*
 * Collects form values and file entries under formMutex_ and writes them into the base request's
 * body when the body is built, just before sending. The add and set methods only append to or
 * prune two optional lists, which are created on first use. buildPostBody takes a snapshot of the
 * lists under the lock, picks URL-encoded or multipart, and writes without holding the lock. The
 * multipart writer keeps drawing boundaries until no value or in-memory block contains one, and it
 * checks every file path before it writes a byte. copy() carries the lists rather than the built
 * body.
 */
#include "net/request/RQFormDataRequest.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "net/MultipartText.h"
#include "net/request/RQError.h"
#include "platform/foundation/FileManager.h"

namespace clipora {

using platform::Data;
using platform::FileManager;
using platform::Text;
using platform::URL;
using platform::Value;

namespace {

constexpr const char* kOctetStream = "application/octet-stream";

// Only ASCII letters, digits, '-', '_' and '.' pass through encodeURL unescaped. Every other byte
// becomes %XX, including a space, '~' and each byte of a multibyte character.
bool isUnreservedForForms(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

std::shared_ptr<RQFormDataRequest> RQFormDataRequest::requestWithURL(std::optional<URL> url) {
    return std::make_shared<RQFormDataRequest>(std::move(url));
}

RQFormDataRequest::RQFormDataRequest(std::optional<URL> url)
    : RQHTTPRequest(std::move(url)), boundary_(formMutex_, makeBoundary()) {}

std::string RQFormDataRequest::makeBoundary() { return MultipartText::randomBoundary(kBoundaryPrefix); }

// The base copy() creates its copy through this override, so a copied form request is an
// RQFormDataRequest and the static_pointer_cast in copy() holds.
std::shared_ptr<RQHTTPRequest> RQFormDataRequest::makeRequestOfSameClass(std::optional<URL> url) const {
    return std::make_shared<RQFormDataRequest>(std::move(url));
}

// --- Values ---

void RQFormDataRequest::addPostValueForKey(const Value& value, const std::string& key) {
    std::lock_guard lock(formMutex_);
    // The list stays nullopt until the first value is added; buildPostBody and copyBodyTo treat
    // nullopt and empty alike.
    if (!postData_.unlocked()) postData_.unlocked().emplace();
    // The value is turned into text now, so later changes to the Value object are not sent.
    postData_.unlocked()->push_back(PostValue{key, value.description()});
}

void RQFormDataRequest::setPostValueForKey(const Value& value, const std::string& key) {
    {
        // The removal and the append take the lock separately, because addPostValueForKey locks
        // formMutex_ again and a std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(formMutex_);
        if (postData_.unlocked())
            std::erase_if(*postData_.unlocked(), [&](const PostValue& entry) { return entry.key == key; });
    }
    addPostValueForKey(value, key);
}

// --- Files ---

void RQFormDataRequest::appendFileEntry(FileEntry entry) {
    std::lock_guard lock(formMutex_);
    if (!fileData_.unlocked()) fileData_.unlocked().emplace();
    fileData_.unlocked()->push_back(std::move(entry));
}

void RQFormDataRequest::removeFilesForKey(const std::string& key) {
    std::lock_guard lock(formMutex_);
    if (fileData_.unlocked())
        std::erase_if(*fileData_.unlocked(), [&](const FileEntry& entry) { return entry.key == key; });
}

void RQFormDataRequest::addFileWithFileNameAndContentTypeForKey(const std::string& path,
                                                                const std::optional<std::string>& fileName,
                                                                const std::optional<std::string>& contentType,
                                                                const std::string& key) {
    {
        std::lock_guard lock(formMutex_);
        // The list exists after this call even when the check below fails the request.
        if (!fileData_.unlocked()) fileData_.unlocked().emplace();
    }
    if (!FileManager::fileExists(path) || FileManager::isDirectory(path)) {
        // failWithError does not stop this method: the entry is still appended, and
        // buildMultipartFormDataPostBody checks the path again before writing.
        failWithError(RQError::make(RQError::kInternalError, Text::format("No file exists at %@", path)));
    }
    FileEntry entry;
    entry.data = path;
    // Example: the path "/tmp/up/photo.jpg" with no file name gives the name "photo.jpg".
    entry.fileName = fileName ? *fileName : std::filesystem::path(path).filename().string();
    // mimeTypeForFileAtPath returns nullopt when no file exists at the path, so a missing file
    // also falls back to application/octet-stream.
    entry.contentType = contentType ? *contentType : mimeTypeForFileAtPath(path).value_or(kOctetStream);
    entry.key = key;
    appendFileEntry(std::move(entry));
}

void RQFormDataRequest::addFileWithFileNameAndContentTypeForKey(const Data& data,
                                                                const std::optional<std::string>& fileName,
                                                                const std::optional<std::string>& contentType,
                                                                const std::string& key) {
    FileEntry entry;
    // The bytes are copied once into a shared immutable block, so later copies of the entry list
    // share it and do not duplicate it.
    entry.data = std::make_shared<const Data>(data);
    // The name is left empty when none is given; the multipart writer puts "file" in its place.
    entry.fileName = fileName;
    entry.contentType = contentType.value_or(kOctetStream);
    entry.key = key;
    appendFileEntry(std::move(entry));
}

void RQFormDataRequest::addFileForKey(const std::string& path, const std::string& key) {
    addFileWithFileNameAndContentTypeForKey(path, std::nullopt, std::nullopt, key);
}

void RQFormDataRequest::addFileForKey(const Data& data, const std::string& key) {
    addFileWithFileNameAndContentTypeForKey(data, std::nullopt, std::nullopt, key);
}

void RQFormDataRequest::setFileWithFileNameAndContentTypeForKey(const std::string& path,
                                                                const std::optional<std::string>& fileName,
                                                                const std::optional<std::string>& contentType,
                                                                const std::string& key) {
    // Every file entry under the key goes first, whether it holds a path or bytes.
    removeFilesForKey(key);
    addFileWithFileNameAndContentTypeForKey(path, fileName, contentType, key);
}

void RQFormDataRequest::setFileWithFileNameAndContentTypeForKey(const Data& data,
                                                                const std::optional<std::string>& fileName,
                                                                const std::optional<std::string>& contentType,
                                                                const std::string& key) {
    removeFilesForKey(key);
    addFileWithFileNameAndContentTypeForKey(data, fileName, contentType, key);
}

void RQFormDataRequest::setFileForKey(const std::string& path, const std::string& key) {
    setFileWithFileNameAndContentTypeForKey(path, std::nullopt, std::nullopt, key);
}

void RQFormDataRequest::setFileForKey(const Data& data, const std::string& key) {
    setFileWithFileNameAndContentTypeForKey(data, std::nullopt, std::nullopt, key);
}

void RQFormDataRequest::addDataWithFileNameAndContentTypeForKey(const Data& data, const std::string& fileName,
                                                                const std::optional<std::string>& contentType,
                                                                const std::string& key) {
    addFileWithFileNameAndContentTypeForKey(data, std::optional<std::string>(fileName), contentType, key);
}

void RQFormDataRequest::addDataForKey(const Data& data, const std::string& key) {
    // Passing "file" gives the same part as an unnamed data entry, because the writer uses "file"
    // for a missing name.
    addDataWithFileNameAndContentTypeForKey(data, "file", std::nullopt, key);
}

void RQFormDataRequest::setDataWithFileNameAndContentTypeForKey(const Data& data, const std::string& fileName,
                                                                const std::optional<std::string>& contentType,
                                                                const std::string& key) {
    removeFilesForKey(key);
    addDataWithFileNameAndContentTypeForKey(data, fileName, contentType, key);
}

void RQFormDataRequest::setDataForKey(const Data& data, const std::string& key) {
    setDataWithFileNameAndContentTypeForKey(data, "file", std::nullopt, key);
}

// --- The body ---

void RQFormDataRequest::buildPostBody() {
    if (haveBuiltPostBody()) return;
    bool hasValues;
    bool hasFiles;
    int format;
    {
        std::lock_guard lock(formMutex_);
        hasValues = postData_.unlocked() && !postData_.unlocked()->empty();
        hasFiles = fileData_.unlocked() && !fileData_.unlocked()->empty();
        format = postFormat_.unlocked();
    }
    if (hasValues || hasFiles) {
        // This is set before any part is appended, so the whole body takes the disk path.
        if (hasFiles) setShouldStreamPostDataFromDisk(true);
        // Any format value other than kURLEncoded is written as multipart.
        if (format == kURLEncoded) {
            buildURLEncodedPostBody();
        } else {
            buildMultipartFormDataPostBody();
        }
        // A failed build, such as a vanished file, stops here. The base request then never sets
        // haveBuiltPostBody, never counts a length and never switches the method.
        if (error()) return;
    }
    // This is also reached with no values and no files; then only whatever the base request's body
    // already holds is built.
    RQHTTPRequest::buildPostBody();
}

void RQFormDataRequest::buildURLEncodedPostBody() {
    std::vector<PostValue> values;
    {
        std::lock_guard lock(formMutex_);
        if (fileData_.unlocked() && !fileData_.unlocked()->empty()) {
            // Files cannot be URL-encoded, so the format is switched to multipart. The switch
            // persists on the request and reaches any later copy.
            postFormat_.unlocked() = kMultipartFormData;
        } else if (postData_.unlocked()) {
            values = *postData_.unlocked();
        }
    }
    // postFormat() takes formMutex_ itself, so it is read only after the scope above has released
    // the lock.
    if (postFormat() == kMultipartFormData) {
        buildMultipartFormDataPostBody();
        return;
    }
    addRequestHeaderValue("Content-Type", Text::format("application/x-www-form-urlencoded; charset=%@",
                                                       Text::charsetNameForEncoding(stringEncoding())));
    std::string body;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Example: key "a b" and value "x&y" give "a%20b=x%26y". Pairs are joined with '&', and
        // nothing follows the last pair.
        body += encodeURL(values[i].key) + "=" + encodeURL(values[i].value);
        if (i + 1 < values.size()) body += "&";
    }
    // With no values the string is empty; appendPostData still sets up the body but adds no bytes.
    appendPostString(body);
}

void RQFormDataRequest::buildMultipartFormDataPostBody() {
    std::vector<PostValue> values;
    // The entries' bytes are shared with the request's list, not copied.
    std::vector<FileEntry> files;
    std::string boundaryText;
    {
        std::lock_guard lock(formMutex_);
        if (postData_.unlocked()) values = *postData_.unlocked();
        // Copying the vector copies the shared_ptrs, so the blocks searched and written below are
        // the request's own bytes.
        if (fileData_.unlocked()) files = *fileData_.unlocked();
        // The boundary is random, but a value can still have been made to
        // hold it; then another is drawn. (Files on disk are not read twice
        // for this: only a party that saw this request's boundary could have
        // put it there.)
        auto contained = [&](const std::string& candidate) {
            for (const auto& value : values) {
                if (value.value.find(candidate) != std::string::npos) return true;
            }
            for (const auto& file : files) {
                if (const auto* bytes = std::get_if<std::shared_ptr<const Data>>(&file.data)) {
                    const Data& held = **bytes;
                    if (std::search(held.begin(), held.end(), candidate.begin(), candidate.end()) != held.end())
                        return true;
                }
            }
            return false;
        };
        while (contained(boundary_.unlocked())) boundary_.unlocked() = makeBoundary();
        boundaryText = boundary_.unlocked();
    }
    // A file that went away after it was added would leave an empty part
    // behind a request that reports success.
    for (const auto& file : files) {
        if (const auto* path = std::get_if<std::string>(&file.data)) {
            // This check runs before any byte is appended, so a failing request leaves no
            // half-written multipart body.
            if (!FileManager::fileExists(*path) || FileManager::isDirectory(*path)) {
                failWithError(RQError::make(RQError::kInternalError, Text::format("No file exists at %@", *path)));
                return;
            }
        }
    }

    // The header names the same boundaryText the body uses, read under the same hold of the lock
    // as the search.
    addRequestHeaderValue("Content-Type", Text::format("multipart/form-data; charset=%@; boundary=%@",
                                                       Text::charsetNameForEncoding(stringEncoding()), boundaryText));
    // Each part after the first starts with CRLF, two dashes, the boundary and CRLF. The opening
    // line has no leading CRLF, and the closing line adds two trailing dashes.
    const std::string separator = "\r\n--" + boundaryText + "\r\n";
    appendPostString("--" + boundaryText + "\r\n");

    for (std::size_t i = 0; i < values.size(); ++i) {
        appendPostString("Content-Disposition: form-data; name=\"" + escapeQuotedParameter(values[i].key) +
                         "\"\r\n\r\n");
        appendPostString(values[i].value);
        // No separator follows the last value unless files come after it, so the closing delimiter
        // follows the final part directly.
        if (i + 1 < values.size() || !files.empty()) appendPostString(separator);
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileEntry& file = files[i];
        appendPostString("Content-Disposition: form-data; name=\"" + escapeQuotedParameter(file.key) +
                         "\"; filename=\"" + escapeQuotedParameter(file.fileName.value_or("file")) + "\"\r\n");
        // The content type is written raw into a header line, so line breaks are removed from it;
        // names are escaped by escapeQuotedParameter instead.
        appendPostString("Content-Type: " + MultipartText::withoutLineBreaks(file.contentType) + "\r\n\r\n");
        if (const auto* path = std::get_if<std::string>(&file.data)) {
            // Only the path was stored, so the file's contents at build time are sent, not its
            // contents when it was added.
            appendPostDataFromFile(*path);
        } else {
            appendPostData(*std::get<std::shared_ptr<const Data>>(file.data));
        }
        if (i + 1 < files.size()) appendPostString(separator);
    }

    appendPostString("\r\n--" + boundaryText + "--\r\n");
}

void RQFormDataRequest::appendPostString(const std::string& text) {
    // Every piece of text in the body goes through here, part headers included, so all of it
    // shares stringEncoding().
    appendPostData(Text::encodeLossy(text, stringEncoding()));
}

std::string RQFormDataRequest::encodeURL(const std::string& text) const {
    auto bytes = Text::encode(text, stringEncoding(), false);
    if (!bytes) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Only the unescaped size is reserved. Each escaped byte takes three characters, so the string
    // can grow past it.
    out.reserve(bytes->size());
    for (std::uint8_t byte : *bytes) {
        if (isUnreservedForForms(byte)) {
            out.push_back(static_cast<char>(byte));
        } else {
            out.push_back('%');
            // High nibble, then low nibble, in upper case: the byte 0xC3 becomes "%C3".
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string RQFormDataRequest::escapeQuotedParameter(const std::string& text) {
    return MultipartText::escapeQuotedParameter(text);
}

// --- Copy ---

void RQFormDataRequest::copyBodyTo(RQHTTPRequest& other) const {
    bool hasParts;
    {
        std::lock_guard lock(formMutex_);
        hasParts = (postData_.unlocked() && !postData_.unlocked()->empty()) ||
                   (fileData_.unlocked() && !fileData_.unlocked()->empty());
    }
    // Without values or files, the body was set directly on the request, so the base request
    // copies it as it is.
    if (!hasParts) {
        RQHTTPRequest::copyBodyTo(other);
        return;
    }
    // With values or files, only the two body settings go across; copy() hands over the lists, and
    // the copy writes its own body.
    other.setShouldStreamPostDataFromDisk(shouldStreamPostDataFromDisk());
    other.setShouldCompressRequestBody(shouldCompressRequestBody());
}

std::shared_ptr<RQHTTPRequest> RQFormDataRequest::copy() const {
    // The base copy goes through makeRequestOfSameClass and this class's copyBodyTo, so base is an
    // RQFormDataRequest.
    auto base = RQHTTPRequest::copy();
    auto form = std::static_pointer_cast<RQFormDataRequest>(base);
    {
        std::lock_guard lock(formMutex_);
        // form is a new object with its own mutex, so holding both locks never locks one mutex
        // twice.
        std::lock_guard otherLock(form->formMutex_);
        form->postData_.unlocked() = postData_.unlocked();
        form->fileData_.unlocked() = fileData_.unlocked();
        form->postFormat_.unlocked() = postFormat_.unlocked();
        form->stringEncoding_.unlocked() = stringEncoding_.unlocked();
        // A copied, already built body names this boundary in its
        // Content-Type header.
        form->boundary_.unlocked() = boundary_.unlocked();
    }
    form->setRequestMethod(requestMethod());
    return form;
}

}  // namespace clipora
