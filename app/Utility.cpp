/*
 * Holds small shared helpers: parsing a hexadecimal colour, saving and loading keyed archives on
 * disk, reading the device model and system version, asking a link-shortening service for a short
 * address, and building a styled button. The functions keep no state between calls. Each failure
 * ends in a plain fallback rather than an exception: black for a bad colour, false for a failed
 * save, an empty array for a missing or unreadable archive, and nullopt for a short link that
 * cannot be had.
 */
#include "app/Utility.h"

#include "app/AppConfig.h"
#include "app/LimitedFetch.h"
#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/system/DeviceInfo.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Font.h"

namespace clipora {

using namespace platform;

namespace {

// Maps one hexadecimal character of either case to 0 to 15, or to nullopt for anything else.
std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The largest reply a short link can sensibly be.
constexpr std::size_t kShortenerReplyLimit = 4096;

}  // namespace

// Only the first six characters are read, two per channel, so a longer string ignores its tail. A
// leading "#" or any non-hex character gives black. For example, "ff8000" gives 255/255 = 1.0,
// 128/255 ≈ 0.502 and 0/255 = 0, at full alpha.
Color Utility::getColor(std::string_view text) {
    if (text.size() < 6) return Color::blackColor();
    float components[3];
    for (int i = 0; i < 3; ++i) {
        auto high = hexDigit(text[static_cast<std::size_t>(2 * i)]);
        auto low = hexDigit(text[static_cast<std::size_t>(2 * i + 1)]);
        if (!high || !low) return Color::blackColor();
        components[i] = static_cast<float>(*high * 16 + *low) / 255.0f;
    }
    return Color::colorWithRedGreenBlueAlpha(components[0], components[1], components[2], 1.0f);
}

// Failures are logged and reported only through the result; the archiver's error is never passed
// back to the caller.
bool Utility::saveFileToDiskKeyPath(const Value& object, std::string_view key, const std::string& path) {
    std::optional<Error> error;
    if (KeyedArchiver::archiveToFile(object, path, key, &error)) return true;
    Log::format("Could not save %@: %@", path, error ? error->localizedDescription() : std::string("unknown error"));
    return false;
}

// A missing file gives an empty array, so a first launch reads the same as an empty store. A read
// or decode failure is logged, copied to error when one is asked for, and also gives an empty
// array.
std::optional<Value> Utility::loadFileFromDiskPath(std::string_view key, const std::string& path,
                                                   std::optional<Error>* error) {
    // Temporaries of saves a killed process never finished.
    FileManager::removeLeftoverTemporaries(path);
    if (!FileManager::fileExists(path)) return Value(Value::Array{});
    std::optional<Error> failure;
    std::optional<Value> object;
    if (auto bytes = FileManager::contentsOfFile(path, &failure))
        object = KeyedUnarchiver::unarchivedObjectOfAnyClass(*bytes, key, &failure);
    if (failure) {
        Log::format("Ignoring the unreadable archive %@: %@", path, failure->localizedDescription());
        if (error) *error = std::move(failure);
        return Value(Value::Array{});
    }
    return object;
}

std::string Utility::getDeviceType() { return DeviceInfo::hardwareModel(); }

bool Utility::isFirmwareAtLeast(double version) {
    return Text::doubleValue(Device::currentDevice()->systemVersion()) >= version;
}

bool Utility::isGreatThan3Dot2() { return isFirmwareAtLeast(3.2); }

std::optional<std::string> Utility::getBitlyShortURL(const std::string& longURL) {
    const AppConfig& config = AppConfig::current();
    // The request needs both credentials; without either one, no network call is made.
    if (config.shortenerApiKey.empty() || config.shortenerLogin.empty()) return std::nullopt;
    // The long address is escaped including its reserved characters, so its own "&" and "?" cannot
    // end the uri parameter early.
    const std::string escaped = Text::percentEscapeLegalURL(longURL, "!*'();:@&=+$,/?%#[]");
    const std::string address =
        "https://" + config.shortenerHost + "/v3/shorten?login=" + Text::percentEscape(config.shortenerLogin) +
        "&apiKey=" + Text::percentEscape(config.shortenerApiKey) + "&uri=" + escaped + "&format=txt";
    auto url = URL::fromString(address);
    if (!url) return std::nullopt;
    URLRequest request(*url, URLRequest::CachePolicy::ReloadIgnoringLocalCacheData, kShortenerTimeout);
    // The reply is capped at kShortenerReplyLimit bytes, so an oversized page cannot be read in
    // full.
    auto result = LimitedFetch::fetch(request, kShortenerReplyLimit);
    // Only a successful reply whose text is an address counts: an error word
    // or page is no short link.
    if (result.error || !result.body || result.statusCode() != 200) return std::nullopt;
    auto text = Text::fromUTF8(*result.body);
    if (!text) return std::nullopt;
    std::string link = Text::trimWhitespaceAndNewlines(*text);
    auto parsed = URL::fromString(link);
    // A trimmed reply must parse as an address with a non-empty host and an http or https scheme
    // before it is returned.
    if (!parsed || parsed->host().empty()) return std::nullopt;
    if (!Text::equalsCaseInsensitive(parsed->scheme(), "http") &&
        !Text::equalsCaseInsensitive(parsed->scheme(), "https"))
        return std::nullopt;
    return link;
}

std::shared_ptr<Button> Utility::buttonWithTitleTargetSelectorFrameImageImagePressedDarkTextColor(
    const std::string& title, Control::Action action, Rect frame, const std::shared_ptr<Image>& image,
    const std::shared_ptr<Image>& imagePressed, bool darkTextColor) {
    auto button = std::make_shared<Button>(frame);
    button->setTitleForState(title, Control::StateNormal);
    button->titleLabel()->setFont(Font::boldSystemFontOfSize(14));
    button->setTitleColorForState(darkTextColor ? Color::blackColor() : Color::whiteColor(), Control::StateNormal);
    // A left cap of 12 and a top cap of 0 keep the rounded ends fixed while the middle stretches
    // to the frame's width.
    if (image)
        button->setBackgroundImageForState(image->stretchableImageWithLeftCapWidthTopCapHeight(12, 0),
                                           Control::StateNormal);
    if (imagePressed)
        button->setBackgroundImageForState(imagePressed->stretchableImageWithLeftCapWidthTopCapHeight(12, 0),
                                           Control::StateHighlighted);
    // With no action, the button is still built but does nothing on a tap.
    if (action) button->addActionForControlEvents(std::move(action), Control::EventTouchUpInside);
    button->setBackgroundColor(Color::clearColor());
    return button;
}

}  // namespace clipora
