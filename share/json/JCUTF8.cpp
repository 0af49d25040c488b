/*
 * Decodes one multi-byte UTF-8 sequence: the lead byte fixes the length and the first bits of the
 * code point, each continuation byte is range-checked and adds six more bits, and in strict mode
 * the result must also be an allowed code point.
 */
#include "share/json/JCUTF8.h"

namespace clipora {

int JCUTF8::sequenceLength(const unsigned char* p, const unsigned char* end, std::uint32_t* codePoint, bool strict) {
    const unsigned char lead = p[0];
    int length = 0;
    std::uint32_t value = 0;
    // Leads 0xC0 and 0xC1 could only begin overlong two-byte forms, and leads above 0xF4 only
    // values past U+10FFFF, so they fall through to kInvalid with ASCII and continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return kInvalid;
    }
    for (int i = 1; i < length; ++i) {
        // Checked before each byte is read, so input that stops after good bytes gives kCutOff,
        // while a bad byte earlier has already given kInvalid.
        if (p + i >= end) return kCutOff;
        const unsigned char byte = p[i];
        unsigned char low = 0x80, high = 0xBF;
        if (i == 1) {
            // The second byte rules out overlong forms, surrogates and
            // values above U+10FFFF.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (byte < low || byte > high) return kInvalid;
        value = (value << 6) | (byte & 0x3F);
    }
    if (strict && !isAllowedCodePoint(value)) return kInvalid;
    if (codePoint) *codePoint = value;
    return length;
}

}  // namespace clipora
