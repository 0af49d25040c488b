#include "tools/clipora/TerminalCharset.h"

#include <langinfo.h>
#include <locale.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "platform/foundation/Text.h"
#include "tools/clipora/TerminalWidth.h"

namespace clipora::device {

namespace {

// A locale's set, converted with the C library's mbrtowc and wcrtomb under
// that locale (wchar_t holds code points here: __STDC_ISO_10646__).
class LocaleCharset : public TerminalCharset {
public:
    LocaleCharset(locale_t locale, std::string name) : locale_(locale), name_(std::move(name)) {}
    ~LocaleCharset() override { ::freelocale(locale_); }
    LocaleCharset(const LocaleCharset&) = delete;
    LocaleCharset& operator=(const LocaleCharset&) = delete;

    std::string name() const override { return name_; }

    bool encode(char32_t codePoint, std::string& out) const override {
        if (codePoint < 0x80) {
            out += static_cast<char>(codePoint);
            return true;
        }
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        const locale_t before = ::uselocale(locale_);
        const std::size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(codePoint), &state);
        ::uselocale(before);
        if (length == static_cast<std::size_t>(-1)) return false;
        out.append(bytes, length);
        return true;
    }

    std::size_t decode(std::string_view bytes, char32_t& codePoint) const override {
        if (bytes.empty()) return 0;
        if (static_cast<unsigned char>(bytes[0]) < 0x80) {
            codePoint = static_cast<unsigned char>(bytes[0]);
            return 1;
        }
        wchar_t character = 0;
        std::mbstate_t state{};
        const locale_t before = ::uselocale(locale_);
        const std::size_t length = std::mbrtowc(&character, bytes.data(), bytes.size(), &state);
        ::uselocale(before);
        if (length == static_cast<std::size_t>(-2)) return 0;
        if (length == static_cast<std::size_t>(-1)) return kNoCharacter;
        codePoint = static_cast<char32_t>(character);
        return length == 0 ? 1 : length;
    }

private:
    locale_t locale_;
    std::string name_;
};

}  // namespace

std::shared_ptr<const TerminalCharset> TerminalCharset::ofLocale(const std::string& locale) {
    static_assert(sizeof(wchar_t) >= 4, "wide characters hold code points");
    const locale_t loaded = ::newlocale(LC_CTYPE_MASK, locale.c_str(), static_cast<locale_t>(0));
    if (loaded == static_cast<locale_t>(0)) return nullptr;
    const std::string name = ::nl_langinfo_l(CODESET, loaded);
    // The C and POSIX locales name ASCII: nothing says the terminal is not
    // UTF-8, so it is drawn as in a UTF-8 locale.
    if (name == "UTF-8" || name == "ANSI_X3.4-1968" || name.empty()) {
        ::freelocale(loaded);
        return nullptr;
    }
    return std::make_shared<LocaleCharset>(loaded, name);
}

std::string TerminalCharset::toTerminal(std::string_view utf8) const {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++at;
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = platform::Text::decodeUTF8At(utf8, at, codePoint);
        if (length == 0) {
            ++at;  // no character: nothing to show
            continue;
        }
        at += length;
        if (!encode(codePoint, out)) out.append(static_cast<std::size_t>(TerminalWidth::of(codePoint)), '?');
    }
    return out;
}

std::string TerminalCharset::fromTerminal(std::string& pending, std::string_view bytes, std::size_t& dropped) const {
    std::string out;
    out.reserve(bytes.size());
    pending.append(bytes);
    std::size_t at = 0;
    while (at < pending.size()) {
        char32_t codePoint = 0;
        const std::size_t length = decode(std::string_view(pending).substr(at), codePoint);
        if (length == 0) break;  // the rest comes with the next read
        if (length == kNoCharacter) {
            ++dropped;
            ++at;
            continue;
        }
        out += platform::Text::encodeUTF8(codePoint);
        at += length;
    }
    pending.erase(0, at);
    return out;
}

std::string TerminalCharset::notice() const {
    return "This terminal's locale uses " + name() + ", not UTF-8: what is typed is read as " + name() +
           ", and a character it has no letter for is drawn as ? (a UTF-8 locale, e.g. LANG=C.UTF-8, shows every "
           "character)";
}

std::string TerminalCharset::droppedNotice(std::size_t count, const TerminalCharset* charset) {
    return std::to_string(count) + " typed byte" + (count == 1 ? " was" : "s were") + " dropped: no " +
           (charset ? charset->name() : std::string("UTF-8")) + " character";
}

TerminalCharsetBuffer::TerminalCharsetBuffer(std::streambuf* out, std::shared_ptr<const TerminalCharset> charset)
    : out_(out), charset_(std::move(charset)) {}

TerminalCharsetBuffer::~TerminalCharsetBuffer() { sync(); }

void TerminalCharsetBuffer::passOn() {
    // Up to the last character that may still be waiting for its bytes.
    std::size_t whole = pending_.size();
    for (std::size_t back = 0; back < 4 && back < pending_.size(); ++back) {
        const auto byte = static_cast<unsigned char>(pending_[pending_.size() - 1 - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back + 1) whole = pending_.size() - 1 - back;
        break;
    }
    const std::string converted = charset_->toTerminal(std::string_view(pending_).substr(0, whole));
    out_->sputn(converted.data(), static_cast<std::streamsize>(converted.size()));
    pending_.erase(0, whole);
}

TerminalCharsetBuffer::int_type TerminalCharsetBuffer::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
    pending_ += traits_type::to_char_type(character);
    if (pending_.size() >= 4096) passOn();
    return character;
}

std::streamsize TerminalCharsetBuffer::xsputn(const char* text, std::streamsize count) {
    pending_.append(text, static_cast<std::size_t>(count));
    if (pending_.size() >= 4096) passOn();
    return count;
}

int TerminalCharsetBuffer::sync() {
    passOn();
    return out_->pubsync();
}

}  // namespace clipora::device
