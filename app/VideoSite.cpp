/*
 * Archives the site record and keeps the on-disk store of sites. Each site writes four optional
 * texts and three video lists under fixed keys, and decoding rebuilds a fresh site from them,
 * answering null when the coder reports a failure. The store is one array of sites under
 * "SiteList", read and written through Utility. readSiteList tells a missing store (empty list)
 * from an unreadable one (std::nullopt). restoreSiteList handles the unreadable case: it sets the
 * file aside, rebuilds the default site from the finished ".mp4" files left in Documents, and
 * saves that site at once.
 */
#include "app/VideoSite.h"

#include <algorithm>
#include <filesystem>

#include "app/AppConfig.h"
#include "app/Utility.h"
#include "platform/foundation/CodingRegistry.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UnreadableFile.h"

namespace clipora {

using namespace platform;

namespace {

// Encoding and decoding both use these constants, so the two sides always name the same keys.
constexpr const char* kNameKey = "SiteName";
constexpr const char* kURLKey = "SiteURL";
constexpr const char* kLastURLKey = "SiteLastURL";
constexpr const char* kURLWithVideoKey = "SiteURLWithVideo";
constexpr const char* kBookmarkListKey = "SiteBookmarkList";
constexpr const char* kDownloadListKey = "SiteDownloadList";
constexpr const char* kPendingDownloadListKey = "SitePendingDownloadList";

// An absent text writes nothing at all, so its key is missing from the archive rather than holding
// an empty value.
void encodeText(KeyedArchiver& coder, const std::optional<std::string>& text, const char* key) {
    if (text) coder.encodeObject(std::optional<Value>(Value(*text)), key);
}

// Null entries are dropped, so the stored list can be shorter than the one in memory. An empty
// list still writes an empty array under its key.
void encodeList(KeyedArchiver& coder, const VideoList& list, const char* key) {
    Value::Array items;
    items.reserve(list.size());
    for (const auto& video : list)
        if (video) items.emplace_back(std::static_pointer_cast<Object>(video));
    coder.encodeObject(std::optional<Value>(Value(std::move(items))), key);
}

// Only "Video" records are accepted from the array, and items that do not come back as a Video are
// skipped. A missing key gives an empty list, never null.
std::shared_ptr<VideoList> decodeList(KeyedUnarchiver& coder, const char* key) {
    auto list = std::make_shared<VideoList>();
    if (auto items = coder.decodeArray(key, {Video::kClassName}))
        for (const Value& item : *items)
            if (auto video = item.objectAs<Video>()) list->push_back(std::move(video));
    return list;
}

// The finished videos ("<name>.mp4", regular files) in `folder`, sorted.
std::vector<std::string> downloadedFilesIn(const std::string& folder) {
    namespace fs = std::filesystem;
    // Any directory error ends the loop. An unreadable folder therefore yields only the names
    // gathered so far, possibly none.
    std::vector<std::string> names;
    std::error_code code;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        std::error_code statusCode;
        // is_regular_file follows links, so the second test is what keeps out a link that points
        // at a regular file.
        if (!it->is_regular_file(statusCode) || it->is_symlink(statusCode)) continue;
        const std::string name = it->path().filename().string();
        // Only finished videos: a ".part" is a download that never ended.
        if (name.size() > 4 && name.ends_with(".mp4") && name[0] != '.' && VideoSite::documentsPathForFileName(name))
            names.push_back(name);
    }
    // Sorting by name makes the rebuilt download list come out in the same order on every launch.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs during static initialisation, so "VideoSite" records can be decoded before any explicit
// registration. readSiteList registers again in case this runs later than a read.
const bool gRegistered = [] {
    VideoSite::registerCoding();
    return true;
}();

}  // namespace

VideoSite::VideoSite()
    : bookmarkList_(std::make_shared<VideoList>()), downloadList_(std::make_shared<VideoList>()),
      pendingDownloadList_(std::make_shared<VideoList>()) {}

// A std::string can hold an embedded '\0', hence the explicit test. For example, "clip.mp4"
// becomes "<Documents>/clip.mp4", while "../clip.mp4" or "a/b.mp4" give std::nullopt.
std::optional<std::string> VideoSite::documentsPathForFileName(const std::optional<std::string>& fileName) {
    if (!fileName || fileName->empty() || *fileName == "." || *fileName == ".." ||
        fileName->find('/') != std::string::npos || fileName->find('\0') != std::string::npos)
        return std::nullopt;
    return FileManager::documentsDirectory() + "/" + *fileName;
}

std::string VideoSite::siteListPath() { return FileManager::documentsDirectory() + "/SiteList"; }

std::shared_ptr<VideoSite> VideoSite::defaultSite() {
    const AppConfig& config = AppConfig::current();
    const std::string videoHome = "https://" + config.siteWebHost + "/home.php?sk=video";
    // The login page carries the percent-escaped video home address as its "next" parameter, so
    // signing in leads straight on to it.
    const std::string login = "https://" + config.siteMobileHost + "/login.php?next=" + Text::percentEscape(videoHome);
    auto site = std::make_shared<VideoSite>();
    site->setName(std::string("Facebook"));
    site->setUrl(login);
    site->setLastURL(login);
    // This value has no scheme: it is the configured domain followed by the video page path.
    site->setUrlWithVideo(config.siteDomain + "/video/video.php");
    return site;
}

std::vector<std::shared_ptr<VideoSite>> VideoSite::loadSiteList(const std::string& path) {
    // The unreadable case collapses into an empty list here. Callers that must tell it from an
    // absent store use readSiteList.
    return readSiteList(path).value_or(std::vector<std::shared_ptr<VideoSite>>{});
}

std::optional<std::vector<std::shared_ptr<VideoSite>>> VideoSite::readSiteList(const std::string& path) {
    registerCoding();
    std::vector<std::shared_ptr<VideoSite>> sites;
    std::optional<Error> error;
    // An absent store reads as an empty list; leftovers of interrupted
    // saves are removed on the way, whether or not the store exists yet.
    auto root = Utility::loadFileFromDiskPath(kSiteListKey, path, &error);
    // A load error, a missing root or a root that is not an array all reject the whole file.
    if (error || !root || !root->array()) return std::nullopt;
    for (const Value& item : *root->array()) {
        auto site = item.objectAs<VideoSite>();
        // A single item that is not a site rejects every other item as well, so a partly readable
        // store is never returned.
        if (!site) return std::nullopt;  // not a list of sites: the whole store is ignored
        sites.push_back(std::move(site));
    }
    return sites;
}

std::vector<std::shared_ptr<VideoSite>> VideoSite::restoreSiteList(const std::string& path) {
    // A readable store is returned as it is, even when it holds no sites.
    if (auto sites = readSiteList(path)) return std::move(*sites);
    // The videos it listed as downloaded are the user's own: they stay in
    // Documents and are listed again by their file names in a new store,
    // written at once (the next launch finds no unreadable store to tell
    // it from).
    auto site = defaultSite();
    // Each surviving file becomes a local entry whose title and url are both the file name, with
    // an empty owner name.
    for (const std::string& name : downloadedFilesIn(FileManager::documentsDirectory())) {
        auto video = std::make_shared<Video>();
        video->setTitle(name);
        video->setOwnerName(std::string());
        video->setUrl(name);
        video->setIsLocal(true);
        site->downloadList()->push_back(std::move(video));
    }
    const std::size_t kept = site->downloadList()->size();
    // The text for UnreadableFile. With kept 1 it reads "...the video downloaded into Documents is
    // listed again by file name". With kept 3 it reads "...the 3 videos downloaded into Documents
    // are listed again...".
    const std::string loss = kept == 0 ? "the bookmarks and downloads it listed are gone"
                                       : "the bookmarks it listed are gone; the " +
                                             (kept == 1 ? std::string("video") : std::to_string(kept) + " videos") +
                                             " downloaded into Documents " + (kept == 1 ? "is" : "are") +
                                             " listed again by file name";
    std::optional<Error> error;
    // On success this gives the new path of the moved file; on failure it gives std::nullopt and
    // fills `error`.
    const auto aside = UnreadableFile::setAside(path, loss, &error);
    if (aside)
        Log::format("The site store cannot be read; moved to %@", aside->string());
    else
        Log::format("The site store cannot be read, nor moved aside: %@",
                    error ? error->localizedDescription() : std::string("unknown error"));
    std::vector<std::shared_ptr<VideoSite>> sites;
    // With no videos found nothing is written, so the store stays absent and the answer is an
    // empty list.
    if (kept > 0) {
        sites.push_back(site);
        saveSiteList(sites, path);
    }
    return sites;
}

// Null sites are skipped. The result is whatever Utility reports for the write.
bool VideoSite::saveSiteList(const std::vector<std::shared_ptr<VideoSite>>& sites, const std::string& path) {
    Value::Array items;
    for (const auto& site : sites)
        if (site) items.emplace_back(std::static_pointer_cast<Object>(site));
    return Utility::saveFileToDiskKeyPath(Value(std::move(items)), kSiteListKey, path);
}

void VideoSite::registerCoding() { CodingRegistry::registerClass<VideoSite>(kClassName); }

void VideoSite::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, name_, kNameKey);
    encodeText(coder, url_, kURLKey);
    encodeText(coder, lastURL_, kLastURLKey);
    encodeText(coder, urlWithVideo_, kURLWithVideoKey);
    encodeList(coder, *bookmarkList_, kBookmarkListKey);
    encodeList(coder, *downloadList_, kDownloadListKey);
    encodeList(coder, *pendingDownloadList_, kPendingDownloadListKey);
}

// The list setters keep each list non-null even when its key is missing. A coder failure anywhere
// discards the half-built site.
std::shared_ptr<VideoSite> VideoSite::initWithCoder(KeyedUnarchiver& coder) {
    auto site = std::make_shared<VideoSite>();
    site->setName(coder.decodeString(kNameKey));
    site->setUrl(coder.decodeString(kURLKey));
    site->setLastURL(coder.decodeString(kLastURLKey));
    site->setUrlWithVideo(coder.decodeString(kURLWithVideoKey));
    site->setBookmarkList(decodeList(coder, kBookmarkListKey));
    site->setDownloadList(decodeList(coder, kDownloadListKey));
    site->setPendingDownloadList(decodeList(coder, kPendingDownloadListKey));
    return coder.failed() ? nullptr : site;
}

}  // namespace clipora
