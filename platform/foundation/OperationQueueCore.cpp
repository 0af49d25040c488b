/*
 * Schedules the operations of one queue. add() records each operation as unfinished and as
 * waiting, with its priority counted, and pickLocked() decides under the mutex what may start:
 * only ready operations, only while not suspended, and only within width(). dispatch() carries the
 * decision out after the lock is released. Operations that start on any thread run on the caller,
 * and the rest go through the handoff deque to worker threads, which are woken or spawned and exit
 * after an idle spell. The main queue instead posts one drainMain() task at a time to the main run
 * loop. operationFinished() removes the operation, picks again and wakes waitUntilEmpty().
 */
#include "platform/foundation/OperationQueueCore.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/foundation/Operation.h"
#include "platform/foundation/RunLoop.h"

namespace clipora::platform {

namespace {
// An idle worker thread ends after this long without work.
constexpr std::chrono::seconds kWorkerIdleTime{2};
}  // namespace

int OperationQueueCore::width() const {
    if (isMain) return 1;
    // A maxCount of 0 gives width 0, so pickLocked() starts nothing until it changes.
    if (maxCount >= 0) return maxCount;
    // Asked once: the system answers by reading a file, and a queue asks
    // each time it adds or picks an operation.
    static const int processors = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    return processors;
}

void OperationQueueCore::add(const std::shared_ptr<Operation>& op) {
    Picked picked;
    std::size_t count;
    {
        std::lock_guard lock(mutex);
        operations.push_back(op);
        const int priority = op->queuePriority();
        waiting.push_back({op, priority});
        ++waitingPriorities[priority];
        count = operations.size();
        picked = pickLocked();
    }
    // The count first: an operation started here may finish (and the
    // count fall) before start() returns.
    notifyCount(count);
    dispatch(std::move(picked));
}

void OperationQueueCore::schedule() {
    Picked picked;
    {
        std::lock_guard lock(mutex);
        picked = pickLocked();
    }
    dispatch(std::move(picked));
}

void OperationQueueCore::priorityChanged() {
    std::lock_guard lock(mutex);
    prioritiesMoved = true;
}

std::deque<OperationQueueCore::Waiting>::iterator OperationQueueCore::nextReadyLocked() {
    if (prioritiesMoved) {
        prioritiesMoved = false;
        waitingPriorities.clear();
        // Re-reads each waiting operation's priority and rebuilds the counts, so that `highest`
        // below matches the priorities as they are now.
        for (auto& entry : waiting) ++waitingPriorities[entry.priority = entry.op->queuePriority()];
    }
    if (waiting.empty()) return waiting.end();
    const int highest = waitingPriorities.rbegin()->first;
    auto best = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        // Entries no higher than the current best are skipped before isReady() is asked. With
        // waiting priorities 1, 3, 3 where the first 3 is not ready, the 1 is taken, then replaced
        // by the second 3, and the loop stops there.
        if (best != waiting.end() && it->priority <= best->priority) continue;
        if (!it->op->isReady()) continue;
        best = it;
        if (best->priority == highest) break;
    }
    return best;
}

std::shared_ptr<Operation> OperationQueueCore::startLocked(std::deque<Waiting>::iterator next) {
    auto op = std::move(next->op);
    // The count exists because each waiting entry was counted. A count reaching zero is erased, so
    // that rbegin() stays the highest priority still waiting.
    const auto count = waitingPriorities.find(next->priority);
    if (--count->second == 0) waitingPriorities.erase(count);
    waiting.erase(next);
    started.push_back(op.get());
    return op;
}

OperationQueueCore::Picked OperationQueueCore::pickLocked() {
    Picked picked;
    const auto limit = static_cast<std::size_t>(std::max(0, width()));
    if (isMain) {
        // The token stays alive while a posted drain task holds it, so at most one drain task is
        // pending.
        if (suspended || started.size() >= limit || !mainDrainToken.expired() || nextReadyLocked() == waiting.end())
            return picked;
        auto token = std::make_shared<int>(0);
        mainDrainToken = token;
        picked.mainDrain = std::move(token);
        return picked;
    }
    while (!suspended && started.size() < limit) {
        const auto next = nextReadyLocked();
        if (next == waiting.end()) break;
        auto best = startLocked(next);
        if (best->isConcurrent() && best->startsOnAnyThread()) {
            picked.startHere.push_back(std::move(best));
            continue;
        }
        handoff.push_back(best);
        // Compares against the whole handoff backlog. With one idle worker, the first handed-off
        // operation wakes it, and a second spawns a new thread.
        if (idleWorkers >= handoff.size()) {
            ++picked.wake;
        } else {
            ++picked.spawn;
        }
    }
    return picked;
}

void OperationQueueCore::dispatch(Picked picked) {
    for (std::size_t i = 0; i < picked.wake; ++i) workCondition.notify_one();
    for (std::size_t i = 0; i < picked.spawn; ++i)
        std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
    for (const auto& op : picked.startHere) runOperation(op);
    if (!picked.mainDrain) return;
    RunLoop::main()->perform([self = shared_from_this(), token = std::move(picked.mainDrain)] { self->drainMain(); },
                             {RunLoop::commonModes});
}

void OperationQueueCore::drainMain() {
    std::shared_ptr<Operation> next;
    {
        std::lock_guard lock(mutex);
        // The token is cleared first, so that the schedule() call below can post the next drain
        // task.
        mainDrainToken.reset();
        if (!suspended && started.size() < static_cast<std::size_t>(std::max(0, width()))) {
            // Each drain task starts at most one operation; schedule() posts another while more
            // may start.
            if (const auto ready = nextReadyLocked(); ready != waiting.end()) next = startLocked(ready);
        }
    }
    if (next) runOperation(next);
    schedule();
}

void OperationQueueCore::runOperation(const std::shared_ptr<Operation>& op) {
    op->start();
    // Catches operations that changed their own predicates without saying so.
    op->stateDidChange();
}

void OperationQueueCore::workerLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
        if (!handoff.empty()) {
            auto op = std::move(handoff.front());
            handoff.pop_front();
            lock.unlock();
            runOperation(op);
            // This thread's reference is released before the lock is taken again.
            op.reset();
            lock.lock();
            continue;
        }
        ++idleWorkers;
        // A worker counts as idle only while it waits here, and it returns after kWorkerIdleTime
        // passes without a handoff.
        const bool gotWork = workCondition.wait_for(lock, kWorkerIdleTime, [this] { return !handoff.empty(); });
        --idleWorkers;
        if (!gotWork) return;
    }
}

void OperationQueueCore::operationFinished(const std::shared_ptr<Operation>& op) {
    Picked picked;
    std::size_t count;
    {
        std::lock_guard lock(mutex);
        auto it = std::find(operations.begin(), operations.end(), op);
        // An operation not in the list is ignored, so reporting the same finish twice changes
        // nothing.
        if (it == operations.end()) return;
        operations.erase(it);
        // One the queue never started (it was started by hand) still waits.
        if (std::erase(started, op.get()) == 0) {
            const auto entry =
                std::find_if(waiting.begin(), waiting.end(), [&op](const Waiting& w) { return w.op == op; });
            if (entry != waiting.end()) {
                const auto count = waitingPriorities.find(entry->priority);
                if (--count->second == 0) waitingPriorities.erase(count);
                waiting.erase(entry);
            }
        }
        count = operations.size();
        picked = pickLocked();
    }
    emptyCondition.notify_all();
    notifyCount(count);
    dispatch(std::move(picked));
}

void OperationQueueCore::notifyCount(std::size_t count) {
    std::vector<CountObserver> toCall;
    {
        std::lock_guard lock(mutex);
        // Observers are copied and then called after the lock is released, so an observer may call
        // back into the queue.
        for (const auto& [id, observer] : observers) toCall.push_back(observer);
    }
    for (const auto& observer : toCall) observer(count);
}

void OperationQueueCore::waitUntilEmpty() {
    if (isMain && RunLoop::isMainThread()) {
        // The main queue's operations run on this very thread: turn its loop.
        auto loop = RunLoop::main();
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (operations.empty()) return;
            }
            // Turns the main loop in slices of up to 100 ms and checks for an empty queue between
            // them.
            loop->runOnce(RunLoop::defaultMode, std::chrono::milliseconds(100));
        }
    }
    std::unique_lock lock(mutex);
    emptyCondition.wait(lock, [this] { return operations.empty(); });
}

}  // namespace clipora::platform
