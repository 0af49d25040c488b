/*
 * Simulates movie playback with a state of stopped, playing or paused, plus a finished flag, and
 * logs each start in a shared record. A file-local Record under its mutex holds the capped log of
 * started URLs, a weak reference to the player started last, and the finish-immediately switch.
 * play can queue a finish on the main run loop. finishPlayback moves the player to stopped, marks
 * it finished and posts the finish notification.
 */
#include "platform/media/MoviePlayerController.h"

#include <mutex>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RecentRecord.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/View.h"

namespace clipora::platform {

namespace {

struct Record {
    std::mutex mutex;
    std::vector<std::string> log;
    std::weak_ptr<MoviePlayerController> playing;
    // When set, each fresh start queues its own finish on the main run loop.
    bool immediate = false;
};

Record& record() {
    static Record value;
    return value;
}

}  // namespace

MoviePlayerController::MoviePlayerController(URL contentURL) : contentURL_(std::move(contentURL)) {}

MoviePlayerController::~MoviePlayerController() = default;

// Made once: black, and resizing with its superview in width and height.
std::shared_ptr<View> MoviePlayerController::view() {
    if (!view_) {
        view_ = std::make_shared<View>();
        view_->setBackgroundColor(Color::blackColor());
        view_->setAutoresizingMask(View::AutoresizingFlexibleWidth | View::AutoresizingFlexibleHeight);
    }
    return view_;
}

void MoviePlayerController::play() {
    if (state_ == PlaybackStatePlaying) return;
    // Only a start from stopped counts as fresh; resuming from paused neither logs nor queues an
    // immediate finish.
    bool fresh = state_ == PlaybackStateStopped;
    state_ = PlaybackStatePlaying;
    finished_ = false;
    bool immediate;
    {
        std::lock_guard lock(record().mutex);
        if (fresh) appendRecent(record().log, contentURL_.absoluteString());
        // Any play, fresh or resumed, makes this the player nowPlaying reports.
        record().playing = weak_from_this();
        immediate = record().immediate;
    }
    // The queued block holds only a weak reference, so it does not keep the player alive, and it
    // skips the finish if the player was stopped before the run loop reached it.
    if (immediate && fresh) {
        std::weak_ptr<MoviePlayerController> weak = weak_from_this();
        RunLoop::main()->perform([weak] {
            if (auto player = weak.lock(); player && player->state_ != PlaybackStateStopped) {
                player->finishPlayback(FinishReasonPlaybackEnded);
            }
        });
    }
}

void MoviePlayerController::pause() {
    if (state_ == PlaybackStatePlaying) state_ = PlaybackStatePaused;
}

// Sets neither finished_ nor a notification, so a later finishPlayback still posts once.
void MoviePlayerController::stop() { state_ = PlaybackStateStopped; }

void MoviePlayerController::finishPlayback(FinishReason reason) {
    // A playing, paused, or stopped-but-unfinished player posts; a second finish after the first
    // does nothing until play clears finished_.
    if (state_ == PlaybackStateStopped && finished_) return;
    state_ = PlaybackStateStopped;
    finished_ = true;
    auto self = shared_from_this();  // an observer may drop its last reference
    NotificationCenter::defaultCenter().post(
        kPlaybackDidFinishNotification, Value(std::static_pointer_cast<Object>(self)),
        Value::makeDictionary({{kPlaybackDidFinishReasonUserInfoKey, static_cast<int>(reason)}}));
}

std::vector<std::string> MoviePlayerController::playbackLog() {
    std::lock_guard lock(record().mutex);
    return record().log;
}

void MoviePlayerController::clearPlaybackLog() {
    std::lock_guard lock(record().mutex);
    record().log.clear();
}

// The weak pointer is read under the lock and the state checked after it; a paused player still
// counts, a stopped one does not.
std::shared_ptr<MoviePlayerController> MoviePlayerController::nowPlaying() {
    std::shared_ptr<MoviePlayerController> player;
    {
        std::lock_guard lock(record().mutex);
        player = record().playing.lock();
    }
    if (player && player->state_ != PlaybackStateStopped) return player;
    return nullptr;
}

void MoviePlayerController::setFinishesImmediately(bool immediately) {
    std::lock_guard lock(record().mutex);
    record().immediate = immediately;
}

bool MoviePlayerController::finishesImmediately() {
    std::lock_guard lock(record().mutex);
    return record().immediate;
}

std::string MoviePlayerController::description() const {
    return "<MoviePlayerController " + contentURL_.absoluteString() + ">";
}

}  // namespace clipora::platform
