/*
 * Builds the text of a multipart body: a random boundary after a caller's prefix, a quoted
 * parameter with quotes and line breaks percent-escaped, and a value stripped of CR and LF.
 */
#include "net/MultipartText.h"

#include "platform/foundation/Digest.h"

namespace clipora {

std::string MultipartText::randomBoundary(std::string_view prefix) {
    return std::string(prefix) + platform::Digest::hex(platform::Digest::randomBytes(12));
}

std::string MultipartText::escapeQuotedParameter(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        // Every other byte, a percent sign included, is copied unchanged; e.g. "a.mp4" with its
        // quotes becomes %22a.mp4%22.
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string MultipartText::withoutLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n') out.push_back(c);
    }
    return out;
}

}  // namespace clipora
