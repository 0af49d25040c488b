#include "platform/foundation/Thread.h"

#include <future>
#include <mutex>
#include <utility>

namespace clipora::platform {

// The calling thread's Thread object; marks it finished when the thread ends.
struct ThreadRecord {
    std::shared_ptr<Thread> thread;
    ~ThreadRecord() {
        if (thread) thread->finished_.store(true);
    }

    static std::shared_ptr<Thread> makeForCurrent(std::string name) {
        return std::shared_ptr<Thread>(new Thread(std::this_thread::get_id(), RunLoop::current(), std::move(name)));
    }
};

namespace {

thread_local ThreadRecord tThread;

struct MainThreadHolder {
    std::mutex mutex;
    std::shared_ptr<Thread> thread;
};

MainThreadHolder& mainHolder() {
    static MainThreadHolder& holder = *new MainThreadHolder;  // intentionally leaked: used by late threads
    return holder;
}

// Tasks for the main thread kept by an open MainThreadBatch: consecutive
// ones with the same modes go over as one posted task.
struct PendingGroup {
    std::vector<std::string> modes;
    std::vector<std::function<void()>> tasks;
    std::size_t next = 0;  // the first task not yet taken to run
};

struct MainBatch {
    int depth = 0;
    std::shared_ptr<RunLoop> loop;
    std::vector<std::shared_ptr<PendingGroup>> groups;
    // What a flush hands to the loop in one go (kept for its room).
    std::vector<std::pair<std::function<void()>, std::vector<std::string>>> posts;
};

thread_local MainBatch tBatch;

// Runs a group's tasks in order. A group of several is posted twice: should
// one of its tasks turn the main loop itself (a modal wait), that loop runs
// the rest through the second post, where separately posted tasks would
// have stood; otherwise the second finds nothing left.
void runGroup(const std::shared_ptr<PendingGroup>& group) {
    while (group->next < group->tasks.size()) {
        auto task = std::move(group->tasks[group->next++]);
        task();
    }
}

void flushBatch(MainBatch& batch) {
    if (batch.groups.empty()) return;
    std::vector<std::shared_ptr<PendingGroup>> groups;
    groups.swap(batch.groups);
    auto loop = std::move(batch.loop);
    // Handed over together, with one wake-up of the main loop.
    auto posts = std::move(batch.posts);
    for (auto& group : groups) {
        // Once posted, the group belongs to the main thread. A group of one
        // is that one task, posted as it is.
        if (group->tasks.size() == 1) {
            posts.emplace_back(std::move(group->tasks.front()), std::move(group->modes));
            continue;
        }
        posts.emplace_back([group] { runGroup(group); }, group->modes);
        auto modes = std::move(group->modes);
        posts.emplace_back([group = std::move(group)] { runGroup(group); }, std::move(modes));
    }
    loop->performAll(posts);
    if (batch.posts.empty()) batch.posts.swap(posts);
    // The next batch reuses the room.
    groups.clear();
    if (batch.groups.empty()) batch.groups.swap(groups);
}

}  // namespace

Thread::Thread(std::thread::id id, std::shared_ptr<RunLoop> loop, std::string name)
    : id_(id), runLoop_(std::move(loop)), name_(std::move(name)) {}

Thread::~Thread() = default;

std::shared_ptr<Thread> Thread::current() {
    if (!tThread.thread) {
        tThread.thread = RunLoop::isMainThread() ? mainThread() : ThreadRecord::makeForCurrent({});
    }
    return tThread.thread;
}

std::shared_ptr<Thread> Thread::mainThread() {
    // The main thread's object as this thread last found it, good while the
    // main loop stays the same (the object holds that loop, so it cannot be
    // another loop at the same address).
    thread_local std::shared_ptr<Thread> known;
    auto loop = RunLoop::main();
    if (known && known->runLoop_ == loop) return known;
    auto& holder = mainHolder();
    std::lock_guard lock(holder.mutex);
    if (!holder.thread || holder.thread->runLoop_ != loop) {
        holder.thread = std::shared_ptr<Thread>(new Thread(loop->threadId(), loop, "main"));
    }
    known = holder.thread;
    return holder.thread;
}

bool Thread::isMainThread() { return RunLoop::isMainThread(); }

bool Thread::isMain() const { return id_ == RunLoop::mainThreadId(); }

std::shared_ptr<Thread> Thread::detach(std::function<void()> body, std::string name) {
    std::promise<std::shared_ptr<Thread>> started;
    auto future = started.get_future();
    std::thread([body = std::move(body), name = std::move(name), started = std::move(started)]() mutable {
        tThread.thread = ThreadRecord::makeForCurrent(std::move(name));
        started.set_value(tThread.thread);
        if (body) body();
    }).detach();
    return future.get();
}

void Thread::performOnMainThread(std::function<void()> task, bool waitUntilDone, std::vector<std::string> modes) {
    performOnThread(mainThread(), std::move(task), waitUntilDone, std::move(modes));
}

void Thread::performOnThread(const std::shared_ptr<Thread>& thread, std::function<void()> task, bool waitUntilDone,
                             std::vector<std::string> modes) {
    if (!thread || !task) return;
    if (waitUntilDone && thread->id_ == std::this_thread::get_id()) {
        task();
        return;
    }
    if (!waitUntilDone) {
        if (tBatch.depth > 0 && thread->isMain() && !RunLoop::isMainThread()) {
            if (tBatch.loop && tBatch.loop != thread->runLoop_) flushBatch(tBatch);
            tBatch.loop = thread->runLoop_;
            if (tBatch.groups.empty() || tBatch.groups.back()->modes != modes) {
                auto group = std::make_shared<PendingGroup>();
                group->modes = std::move(modes);
                group->tasks.reserve(4);
                tBatch.groups.push_back(std::move(group));
            }
            tBatch.groups.back()->tasks.push_back(std::move(task));
            return;
        }
        thread->runLoop_->perform(std::move(task), std::move(modes));
        return;
    }
    // What this thread performed before goes first.
    flushBatch(tBatch);
    // The promise lives only in the posted closure: when the loop drops the
    // task (its thread ended) the promise breaks and the wait below ends.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const bool posted = thread->runLoop_->perform(
        [task = std::move(task), done = std::move(done)] {
            task();
            done->set_value();
        },
        std::move(modes));
    if (!posted) return;
    try {
        finished.get();
    } catch (const std::future_error&) {
        // Dropped without running.
    }
}

Thread::MainThreadBatch::MainThreadBatch() { ++tBatch.depth; }

Thread::MainThreadBatch::~MainThreadBatch() {
    if (--tBatch.depth == 0) flushBatch(tBatch);
}

void Thread::flushMainThreadBatch() { flushBatch(tBatch); }

void Thread::perform(std::function<void()> task, bool waitUntilDone, std::vector<std::string> modes) {
    performOnThread(shared_from_this(), std::move(task), waitUntilDone, std::move(modes));
}

}  // namespace clipora::platform
