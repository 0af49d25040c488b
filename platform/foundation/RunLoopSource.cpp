/*
 * Keeps the state of a source that run loops poll. An atomic signalled flag is set by signal() and
 * consumed by performIfSignalled(), and an atomic valid flag is cleared once by invalidate(). One
 * mutex guards the handler, the dropped handler and weak references to the attached loops. Loops
 * register and unregister themselves through attached(), detached() and dropped(). signal() and
 * invalidate() copy the live loops out under the lock and call wakeUp() or
 * removeSourceEverywhere() only after releasing it, so those loop calls run without the source's
 * mutex held.
 */
#include "platform/foundation/RunLoopSource.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/RunLoop.h"

namespace clipora::platform {

RunLoopSource::RunLoopSource(Handler handler)
    : handler_(handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr) {}

RunLoopSource::~RunLoopSource() = default;

std::shared_ptr<RunLoopSource> RunLoopSource::create(Handler handler) {
    // Plain new is needed because the constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<RunLoopSource>(new RunLoopSource(std::move(handler)));
}

void RunLoopSource::signal() {
    if (!valid_.load()) return;
    // The flag is set before any loop is woken, so a woken loop that polls sees it. Several
    // signals before a turn collapse into one run.
    signalled_.store(true);
    std::vector<std::shared_ptr<RunLoop>> loops;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : loops_) {
            if (auto loop = w.lock()) loops.push_back(std::move(loop));
        }
    }
    for (auto& loop : loops) loop->wakeUp();
}

void RunLoopSource::invalidate() {
    if (!valid_.exchange(false)) return;
    std::vector<std::shared_ptr<RunLoop>> loops;
    std::shared_ptr<const Handler> released;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : loops_) {
            if (auto loop = w.lock()) loops.push_back(std::move(loop));
        }
        loops_.clear();
        // Moving the handler into a local releases it when this function returns, outside the
        // lock, rather than while the mutex is held.
        released = std::move(handler_);
        droppedHandler_ = nullptr;
    }
    for (auto& loop : loops) loop->removeSourceEverywhere(this);
}

bool RunLoopSource::performIfSignalled() {
    // exchange clears the flag as it reads it, so two loops polling the same signal run the
    // handler only once.
    if (!valid_.load() || !signalled_.exchange(false)) return false;
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(mutex_);
        // Copying the shared pointer keeps the handler alive while it runs, even if invalidate()
        // releases handler_ at the same time.
        handler = handler_;
    }
    if (handler) (*handler)();
    return true;
}

void RunLoopSource::attached(const std::shared_ptr<RunLoop>& loop) {
    std::lock_guard lock(mutex_);
    // Expired entries are pruned so the list does not grow with loops that are gone, and a loop
    // already present is not added twice.
    std::erase_if(loops_, [](const std::weak_ptr<RunLoop>& w) { return w.expired(); });
    for (auto& w : loops_) {
        if (w.lock() == loop) return;
    }
    loops_.push_back(loop);
}

void RunLoopSource::detached(const RunLoop* loop) {
    std::lock_guard lock(mutex_);
    std::erase_if(loops_, [&](const std::weak_ptr<RunLoop>& w) {
        auto l = w.lock();
        return !l || l.get() == loop;
    });
}

void RunLoopSource::setDroppedHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    droppedHandler_ = std::move(handler);
}

void RunLoopSource::dropped(const RunLoop* loop) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(loops_, [&](const std::weak_ptr<RunLoop>& w) {
            auto l = w.lock();
            return !l || l.get() == loop;
        });
        // The dropped handler fires only for a still-valid source with no loops left. Moving it
        // out means it fires at most once.
        if (!valid_.load() || !loops_.empty()) return;
        handler = std::move(droppedHandler_);
        droppedHandler_ = nullptr;
    }
    if (handler) handler();
}

}  // namespace clipora::platform
