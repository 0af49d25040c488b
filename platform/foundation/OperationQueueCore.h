#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clipora::platform {

class Operation;

// The shared state of an OperationQueue. Operations point back to it (weakly)
// to report state changes; worker threads keep it alive while they run, so
// an operation may outlive the queue object that took it.
struct OperationQueueCore : std::enable_shared_from_this<OperationQueueCore> {
    using CountObserver = std::function<void(std::size_t)>;

    explicit OperationQueueCore(bool main) : isMain(main) {}

    void add(const std::shared_ptr<Operation>& op);
    // Starts what the width, suspension and readiness allow.
    void schedule();
    void operationFinished(const std::shared_ptr<Operation>& op);
    // An operation of this queue was given another priority.
    void priorityChanged();
    void waitUntilEmpty();
    int width() const;  // needs the lock

    const bool isMain;
    mutable std::mutex mutex;
    std::condition_variable emptyCondition;
    std::condition_variable workCondition;
    std::deque<std::shared_ptr<Operation>> operations;  // not finished, in the order added
    std::vector<const Operation*> started;              // handed to start() and not finished
    // Not yet started, in the order added, each with its priority when it
    // was last looked at, and how many wait at each priority: a pick looks
    // at the first ones only, until it finds a ready one of the highest
    // priority waiting, instead of at every operation of a long queue.
    struct Waiting {
        std::shared_ptr<Operation> op;
        int priority = 0;
    };
    std::deque<Waiting> waiting;
    std::map<int, std::size_t> waitingPriorities;
    bool prioritiesMoved = false;  // read the waiting ones' priorities again
    int maxCount = -1;
    bool suspended = false;
    std::string name;
    std::deque<std::shared_ptr<Operation>> handoff;  // started, waiting for a worker
    std::size_t idleWorkers = 0;
    std::map<std::uint64_t, CountObserver> observers;
    std::uint64_t nextObserverId = 1;
    // The main queue posts one "run the next operation" task at a time; the
    // token lives in that task, so a task dropped with the main loop's queue
    // (between tests) is noticed and posted again.
    std::weak_ptr<void> mainDrainToken;

    void notifyCount(std::size_t count);

private:
    // What pickLocked() leaves to be done once the lock is released.
    struct Picked {
        std::shared_ptr<void> mainDrain;  // the main queue's drain task to post
        std::vector<std::shared_ptr<Operation>> startHere;  // started on the calling thread
        // Idle workers to wake and workers to start, once the lock is let
        // go: a worker woken under it would only wait for the lock again.
        std::size_t wake = 0;
        std::size_t spawn = 0;
    };
    // Starts what may start: hands operations to workers, or leaves those
    // that start on any thread to the caller.
    Picked pickLocked();
    // The highest-priority ready operation not yet started (first added
    // wins a tie), or waiting.end().
    std::deque<Waiting>::iterator nextReadyLocked();
    // Takes it out of `waiting` and counts it as started.
    std::shared_ptr<Operation> startLocked(std::deque<Waiting>::iterator next);
    void dispatch(Picked picked);
    void drainMain();
    void runOperation(const std::shared_ptr<Operation>& op);
    void workerLoop();
};

}  // namespace clipora::platform
