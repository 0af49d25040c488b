/*
 * Looks up localized share texts in a resource bundle that is opened once per main-bundle resource
 * path and then cached. It also turns optional titles, credentials and URLs into percent-escaped
 * strings: encodeQueryValue first turns "&amp;" back into "&" and then escapes, while credentials
 * and URLs are escaped as they are.
 */
#include "share/Core/SXStrings.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/Bundle.h"

namespace clipora {

using platform::Text;

std::string localizedShareString(std::string_view key) {
    // Opened on first use and kept (per main-bundle folder, so a test that
    // points the bundle elsewhere gets its own).
    static auto* mutex = new std::mutex;
    // Both statics are heap objects that are never freed, so they are never destroyed while
    // another lookup could still use them.
    static auto* bundles = new std::map<std::string, std::shared_ptr<platform::Bundle>>;
    auto main = platform::Bundle::mainBundle();
    std::shared_ptr<platform::Bundle> bundle;
    {
        std::lock_guard lock(*mutex);
        // operator[] inserts an empty pointer for a new path. A failed open leaves the slot empty,
        // so the next call for that path tries to open the bundle again.
        auto& slot = (*bundles)[main->resourcePath()];
        if (!slot)
            slot = platform::Bundle::bundleWithPath(std::filesystem::path(main->resourcePath()) / "ShareCore.bundle");
        bundle = slot;
    }
    if (!bundle) return std::string(key);
    return bundle->localizedString(key);
}

std::string encodeQueryValue(const std::optional<std::string>& text) {
    if (!text) return {};
    // For example, "Tom &amp; Jerry" reads as "Tom & Jerry" and escapes to "Tom%20%26%20Jerry".
    return encodeCredential(readTextEntities(text));
}

std::optional<std::string> readTextEntities(const std::optional<std::string>& text) {
    if (!text) return text;
    return Text::replaceAll(*text, "&amp;", "&");
}

std::string encodeCredential(const std::optional<std::string>& text) {
    if (!text) return {};
    return Text::percentEscape(*text);
}

std::string encodeURLString(const std::optional<platform::URL>& url) {
    if (!url) return {};
    return Text::percentEscape(url->absoluteString());
}

}  // namespace clipora
