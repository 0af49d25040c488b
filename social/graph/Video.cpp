/*
 * Makes Video archivable and saves or loads lists of videos as archived arrays in files. A
 * property table registered with the coding registry names each archived key and the accessors
 * that read and write it. TPAutoArchiver uses it in encodeWithCoder and initWithCoder.
 * Registration runs once when this file's statics are initialized. saveVideoList and loadVideoList
 * archive or restore a whole array under a key, logging failures rather than passing them on.
 */
#include "social/graph/Video.h"

#include <system_error>

#include "platform/foundation/CodingRegistry.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyTable.h"
#include "platform/foundation/Value.h"
#include "social/graph/TPAutoArchiver.h"

namespace clipora {

using platform::Value;

namespace {

// A Video property that has no entry here has no registered key.
platform::PropertyTable videoProperties() {
    return platform::PropertyTable::Builder<Video>()
        .string("videoID", &Video::videoID, &Video::setVideoID)
        .string("title", &Video::title, &Video::setTitle)
        .string("description", &Video::descriptionText, &Video::setDescriptionText)
        .string("thumbnailLink", &Video::thumbnailLink, &Video::setThumbnailLink)
        .string("privacy", &Video::privacy, &Video::setPrivacy)
        .object<platform::Image>("image", &Video::image, &Video::setImage)
        .date("updatedTime", &Video::updatedTime, &Video::setUpdatedTime)
        .string("videoPageLink", &Video::videoPageLink, &Video::setVideoPageLink)
        // The platform's URL is not codable: the path travels as its URL text.
        .value(
            "videoPath",
            [](const Video& v) -> std::optional<Value> {
                // Stored as the URL's absolute text, so a local file keeps its scheme.
                if (!v.videoPath()) return std::nullopt;
                return Value(v.videoPath()->absoluteString());
            },
            [](Video& v, const std::optional<Value>& value) -> bool {
                // A missing or null value clears the path.
                if (!value || value->isNull()) {
                    v.setVideoPath(std::nullopt);
                    return true;
                }
                // Text of the wrong type, or text that is not a URL, returns false and leaves the
                // path as it was.
                if (!value->isString()) return false;
                auto url = platform::URL::fromString(*value->string());
                if (!url) return false;
                v.setVideoPath(std::move(url));
                return true;
            })
        .string("ownerUID", &Video::ownerUID, &Video::setOwnerUID)
        .string("ownerName", &Video::ownerName, &Video::setOwnerName)
        .string("src", &Video::src, &Video::setSrc)
        .string("srcHD", &Video::srcHD, &Video::setSrcHD)
        .string("url", &Video::url, &Video::setUrl)
        .boolean("isLocal", &Video::isLocal, &Video::setIsLocal)
        .build();
}

// Registers Video while the file's statics are initialized.
const bool gRegistered = [] {
    Video::registerCoding();
    return true;
}();

}  // namespace

void Video::registerCoding() {
    platform::CodingRegistry::registerClass<Video>(kClassName);
    platform::CodingRegistry::registerProperties(kClassName, videoProperties());
}

void Video::encodeWithCoder(platform::KeyedArchiver& coder) const {
    TPAutoArchiver::archiveObjectWithCoder(this, &coder);
}

std::shared_ptr<Video> Video::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto video = std::make_shared<Video>();
    TPAutoArchiver::unarchiveObjectWithCoder(video.get(), &coder);
    // A coder failure yields null rather than a partly filled video.
    return coder.failed() ? nullptr : video;
}

// Names Image as a class of object the archiver may meet inside a Video.
std::vector<std::string> Video::autoArchiverObjectClasses() const { return {platform::Image::kClassName}; }

bool Video::saveVideoList(const std::vector<std::shared_ptr<Video>>& videos, const std::filesystem::path& path,
                          std::string_view key) {
    Value::Array items;
    items.reserve(videos.size());
    for (const auto& video : videos)
        if (video) items.emplace_back(std::static_pointer_cast<platform::Object>(video));
    std::optional<platform::Error> error;
    if (platform::KeyedArchiver::archiveToFile(Value(std::move(items)), path, key, &error)) return true;
    platform::Log::format("Video: could not save the video list to %@: %@", path.string(),
                          error ? error->description() : std::string("unknown error"));
    return false;
}

std::vector<std::shared_ptr<Video>> Video::loadVideoList(const std::filesystem::path& path, std::string_view key) {
    // Leftovers are cleared before the existence check, so they never count as a saved list.
    platform::FileManager::removeLeftoverTemporaries(path);  // of saves a killed process left
    std::error_code ec;
    // A missing file, or an error while checking for it, gives an empty list without a log line.
    if (!std::filesystem::exists(path, ec)) return {};
    std::optional<platform::Error> error;
    std::optional<Value> root = platform::KeyedUnarchiver::unarchivedObjectFromFile(
        path, {platform::Coding::kArrayClass, kClassName}, key, &error);
    if (!root || !root->isArray()) {
        platform::Log::format("Video: the video list in %@ is unreadable and was ignored: %@", path.string(),
                              error ? error->description() : std::string("no list under the key"));
        return {};
    }
    std::vector<std::shared_ptr<Video>> videos;
    for (const Value& item : *root->array())
        if (auto video = item.objectAs<Video>()) videos.push_back(std::move(video));
    return videos;
}

}  // namespace clipora
