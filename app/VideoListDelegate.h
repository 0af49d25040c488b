#pragma once

#include <memory>

#include "social/graph/Video.h"

namespace clipora {

class VideoListViewController;

// The saved videos screen's owner (the browser screen).
class VideoListDelegate {
public:
    virtual ~VideoListDelegate() = default;
    // A bookmark or a download was tapped.
    virtual void didSelectVideoVideo(const std::shared_ptr<VideoListViewController>& list,
                                     const std::shared_ptr<Video>& video) = 0;
    // The pending download is being deleted: the screen calls this first,
    // then removes the entry and its row itself.
    virtual void cancelDownloadVideo(const std::shared_ptr<VideoListViewController>& list,
                                     const std::shared_ptr<Video>& video) = 0;
    // An entry was deleted or moved: the lists the screen was given changed
    // in place, and their owner keeps them (the browser writes its site
    // store at once, so that the change outlives a process that is killed).
    virtual void videoListDidChangeLists(const std::shared_ptr<VideoListViewController>& list) = 0;
};

}  // namespace clipora
