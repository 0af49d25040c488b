#include "platform/foundation/UTF8.h"

#include "platform/foundation/Text.h"

namespace clipora::platform {

std::string UTF8::wellFormed(std::string_view bytes) {
    if (Text::isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char32_t codePoint;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = Text::decodeUTF8At(bytes, i, codePoint);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace clipora::platform
