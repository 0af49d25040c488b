/*
 * Keeps named objects in a map and, beside it, a linked list of the same entries ordered from
 * least to most recently used. Each entry remembers its own list node, so it can be moved or
 * unlinked directly. Storing or reading an entry moves it to the end of the list. Expired entries
 * are removed when a lookup meets them and in bulk on memory warnings. Subclasses hook into stores
 * and removals: the image cache keeps a running pixel total through those hooks and evicts from
 * the front of the list while over its limit.
 */
#include "app/IKMemoryCache.h"

#include <algorithm>
#include <limits>

#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Image.h"

namespace clipora {

using namespace platform;

bool IKMemoryCacheInfo::hasExpired() const { return expirationDate_ && Date::now() >= *expirationDate_; }

// The capacity argument is not read.
IKMemoryCache::IKMemoryCache(std::size_t) {
    // The observer is registered without capturing `this` as an owner of
    // any kind: it is removed in the destructor, on the main thread.
    NotificationCenter::defaultCenter().addObserver(
        Application::kDidReceiveMemoryWarningNotification, [this](const Notification&) { reduceMemoryUsage(); }, this);
    observing_ = true;
}

IKMemoryCache::~IKMemoryCache() {
    if (observing_) NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void IKMemoryCache::storeObjectWithNameExpiresAfter(ObjectPtr object, const std::string& name,
                                                    std::optional<Date> expirationDate) {
    if (!object) return;
    // A date already past removes any existing entry under the name, through the removal hook,
    // instead of storing.
    if (expirationDate && *expirationDate <= Date::now()) {
        removeCacheInfoForName(name);
        return;
    }
    auto it = cacheMap_.find(name);
    // An existing entry is reused with its list node, so the name keeps a single node that
    // updateAccessTimeForInfo moves to the end.
    auto info = it != cacheMap_.end() ? it->second : std::make_shared<IKMemoryCacheInfo>(name);
    // The object being replaced is taken before the info is overwritten, so
    // the hooks see the real previous object (an image cache would otherwise
    // never subtract the old picture's pixels).
    ObjectPtr previous = it != cacheMap_.end() ? info->object() : nullptr;
    info->setObject(std::move(object));
    info->setExpirationDate(expirationDate);
    setCacheInfoForName(info, name, previous);
}

void IKMemoryCache::setCacheInfoForName(const std::shared_ptr<IKMemoryCacheInfo>& info, const std::string& name,
                                        const ObjectPtr& previous) {
    updateAccessTimeForInfo(info);
    // willSet runs before the map insert and didSet after it. The image cache counts pixels in the
    // first and evicts in the second, when the new entry already sits at the most recent end and
    // so goes last.
    willSetObjectWithNamePreviousObject(info->object(), name, previous);
    cacheMap_[name] = info;
    didSetObjectWithName(info->object(), name);
}

void IKMemoryCache::updateAccessTimeForInfo(const std::shared_ptr<IKMemoryCacheInfo>& info) {
    info->setLastAccessTime(Date::now());
    // The old node is unlinked before a new one is added at the end, so each entry sits in the
    // list once and the front holds the least recently used.
    lruCacheObjects_.removeObjectAtLocation(info->lruLocation());
    info->setLruLocation(lruCacheObjects_.addObject(info));
}

std::shared_ptr<IKMemoryCacheInfo> IKMemoryCache::liveInfo(const std::string& name) {
    auto it = cacheMap_.find(name);
    if (it == cacheMap_.end()) return nullptr;
    if (it->second->hasExpired()) {
        removeCacheInfoForName(name);
        return nullptr;
    }
    return it->second;
}

IKMemoryCache::ObjectPtr IKMemoryCache::objectWithName(const std::string& name) {
    auto info = liveInfo(name);
    if (!info) return nullptr;
    // Only objectWithName counts as an access; containsObjectWithName and dateOfLastAccessWithName
    // leave the entry's place unchanged.
    updateAccessTimeForInfo(info);
    return info->object();
}

bool IKMemoryCache::containsObjectWithName(const std::string& name) { return liveInfo(name) != nullptr; }

std::optional<Date> IKMemoryCache::dateOfLastAccessWithName(const std::string& name) {
    auto info = liveInfo(name);
    return info ? std::optional<Date>(info->lastAccessTime()) : std::nullopt;
}

std::optional<std::string> IKMemoryCache::nameOfLeastRecentlyUsedObject() {
    auto info = std::dynamic_pointer_cast<IKMemoryCacheInfo>(lruCacheObjects_.firstObject());
    if (!info) return std::nullopt;
    // If the front entry has expired, it is removed and no name is answered; the next entry is not
    // looked at.
    return liveInfo(info->name()) ? std::optional<std::string>(info->name()) : std::nullopt;
}

std::optional<std::string> IKMemoryCache::nameOfMostRecentlyUsedObject() {
    auto info = std::dynamic_pointer_cast<IKMemoryCacheInfo>(lruCacheObjects_.lastObject());
    if (!info) return std::nullopt;
    return liveInfo(info->name()) ? std::optional<std::string>(info->name()) : std::nullopt;
}

void IKMemoryCache::removeCacheInfoForName(const std::string& name) {
    auto it = cacheMap_.find(name);
    if (it == cacheMap_.end()) return;
    auto info = it->second;
    // The hook sees the object before it is unlinked and dropped, and the cleared location leaves
    // the info with no stale node.
    willRemoveObjectWithName(info->object(), name);
    lruCacheObjects_.removeObjectAtLocation(info->lruLocation());
    info->setLruLocation(nullptr);
    cacheMap_.erase(name);
}

bool IKMemoryCache::removeLeastRecentlyUsed() {
    auto info = std::dynamic_pointer_cast<IKMemoryCacheInfo>(lruCacheObjects_.firstObject());
    if (!info) return false;
    // Eviction goes through the removal hook, so the image cache's pixel count drops with it.
    removeCacheInfoForName(info->name());
    return true;
}

void IKMemoryCache::removeAllObjects() {
    // Both structures are cleared without calling the removal hook, so a subclass that keeps
    // totals resets them itself.
    cacheMap_.clear();
    lruCacheObjects_.removeAllObjects();
}

void IKMemoryCache::reduceMemoryUsage() {
    // Names are gathered first because erasing from the map while iterating it would invalidate
    // the iterator.
    std::vector<std::string> expired;
    for (const auto& [name, info] : cacheMap_)
        if (info->hasExpired()) expired.push_back(name);
    for (const auto& name : expired) removeCacheInfoForName(name);
}

// --- Images ------------------------------------------------------------------

std::uint32_t IKImageMemoryCache::pixelsOf(const ObjectPtr& object) {
    auto image = std::dynamic_pointer_cast<Image>(object);
    if (!image) return 0;
    // Points are scale pixels a side: a scale-2 picture holds four pixels a point.
    const Size size = image->size();
    const double scale = image->scale();
    // A 100 x 50 point image at scale 2 counts 100 * 50 * 2 * 2 = 20,000 pixels; the result is
    // clamped into the uint32 range.
    const double pixels = static_cast<double>(size.width) * size.height * scale * scale;
    constexpr double most = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::clamp(pixels, 0.0, most));
}

void IKImageMemoryCache::willSetObjectWithNamePreviousObject(const ObjectPtr& object, const std::string&,
                                                             const ObjectPtr& previous) {
    // Whatever replaces a picture (another picture or not) gives its pixels back.
    const std::uint32_t old = pixelsOf(previous);
    // The previous object's pixels are taken off, stopping at 0, and the new object's are added. A
    // total of 30,000 with 20,000 replaced by 5,000 gives 15,000.
    numberOfPixels_ = (numberOfPixels_ > old ? numberOfPixels_ - old : 0) + pixelsOf(object);
}

void IKImageMemoryCache::didSetObjectWithName(const ObjectPtr&, const std::string&) {
    if (maxNumberOfPixels_ == 0) return;
    // With a limit of 1,000 holding A (600, older), storing B (500) makes 1,100, which evicts A
    // and leaves 500. The loop ends at or under the limit or when the cache is empty.
    while (numberOfPixels_ > maxNumberOfPixels_ && removeLeastRecentlyUsed()) {
    }
}

void IKImageMemoryCache::willRemoveObjectWithName(const ObjectPtr& object, const std::string&) {
    const std::uint32_t pixels = pixelsOf(object);
    numberOfPixels_ = numberOfPixels_ > pixels ? numberOfPixels_ - pixels : 0;
}

void IKImageMemoryCache::removeAllObjects() {
    IKMemoryCache::removeAllObjects();
    // The base clear calls no removal hook, so the total is reset here.
    numberOfPixels_ = 0;
}

void IKImageMemoryCache::reduceMemoryUsage() {
    // Expired entries go first, then the least recently used ones until the total is at or under
    // the stress limit.
    IKMemoryCache::reduceMemoryUsage();
    if (maxNumberOfPixelsUnderStress_ == 0) return;
    while (numberOfPixels_ > maxNumberOfPixelsUnderStress_ && removeLeastRecentlyUsed()) {
    }
}

}  // namespace clipora
