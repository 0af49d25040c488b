#pragma once

#include <string>
#include <string_view>

namespace clipora::platform {

// Texts from outside made safe to keep: every writer that must store or
// send well-formed UTF-8 (property lists, the analytics upload) repairs
// bytes the same way.
class UTF8 {
public:
    UTF8() = delete;

    // The bytes with each one that does not start a well-formed sequence
    // replaced by U+FFFD; the bytes as they are when they are valid UTF-8.
    static std::string wellFormed(std::string_view bytes);
};

}  // namespace clipora::platform
