#include "share/Sharers/SXPhotoAlbum.h"

#include "platform/media/PhotoAlbum.h"

namespace clipora {

bool SXPhotoAlbum::send() {
    auto image = item()->shareType() == SXItem::SXShareTypeImage ? item()->image() : nullptr;
    if (!image) {
        // A link, a text or a file: there is no picture to save.
        failWithError(std::nullopt);
        return true;
    }
    // "Saved!" only once the album has the picture; the sharer stays until then.
    auto keep = sharedAs<SXPhotoAlbum>();
    platform::PhotoAlbum::writeImageToSavedPhotosAlbum(
        image, [keep](const std::optional<platform::URL>&, const std::optional<platform::Error>& error) {
            if (error) {
                keep->failWithError(error);
            } else {
                keep->finishWithMessage("Saved!");
            }
        });
    return true;
}

}  // namespace clipora
