/*
 * Runs an operation through its life. start() brackets main() between the executing and finished
 * flags, and every state change passes through stateDidChange(). While the operation is
 * unfinished, that asks the owning queue to schedule again. Once it is finished, it runs a
 * one-time finish step, guarded by finishHandled_ under mutex_: it wakes waiters, tells the queue,
 * re-checks dependents, then runs and drops the completion block. Dependencies are held strongly
 * and dependents weakly, and each side is changed under its own operation's mutex, one lock at a
 * time.
 */
#include "platform/foundation/Operation.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/foundation/OperationQueueCore.h"

namespace clipora::platform {

Operation::Operation() = default;
Operation::~Operation() = default;

void Operation::start() {
    // A finished operation ignores start(). A cancelled one is marked finished without running
    // main().
    if (isFinished()) return;
    if (isCancelled()) {
        finish();
        return;
    }
    setExecuting(true);
    main();
    finish();
}

void Operation::main() {}

void Operation::cancel() {
    // exchange() lets only the first cancel go on to notify; later calls return here.
    if (cancelled_.exchange(true)) return;
    // A cancelled operation is ready at once; its queue may start it now.
    stateDidChange();
}

bool Operation::isExecuting() const { return executing_.load(); }

bool Operation::isFinished() const { return finished_.load(); }

bool Operation::isReady() const {
    // A cancelled operation is ready whatever its dependencies are doing.
    if (isCancelled()) return true;
    {
        // Most operations depend on nothing: no copy for them.
        std::lock_guard lock(mutex_);
        if (dependencies_.empty()) return true;
    }
    // dependencies() copies the list under the lock, so each dependency's isFinished() is asked
    // without holding this operation's mutex.
    for (const auto& dep : dependencies()) {
        if (!dep->isFinished()) return false;
    }
    return true;
}

void Operation::setQueuePriority(int priority) {
    // An unchanged priority does not bother the queue. The queue is reached through a weak pointer
    // and told outside mutex_.
    if (priority_.exchange(priority) == priority) return;
    std::shared_ptr<OperationQueueCore> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_.lock();
    }
    if (queue) queue->priorityChanged();
}

void Operation::addDependency(const std::shared_ptr<Operation>& op) {
    if (!op) return;
    // Depending on itself is rejected; a duplicate dependency is ignored below.
    if (op.get() == this) throw std::invalid_argument("an operation cannot depend on itself");
    {
        std::lock_guard lock(mutex_);
        if (std::find(dependencies_.begin(), dependencies_.end(), op) != dependencies_.end()) return;
        dependencies_.push_back(op);
    }
    std::lock_guard lock(op->mutex_);
    // The weak pointer comes out empty if this operation is not owned by a shared_ptr.
    op->dependents_.push_back(weak_from_this());
}

void Operation::removeDependency(const std::shared_ptr<Operation>& op) {
    if (!op) return;
    {
        std::lock_guard lock(mutex_);
        std::erase(dependencies_, op);
    }
    {
        std::lock_guard lock(op->mutex_);
        // This also removes dependents that have already expired.
        std::erase_if(op->dependents_, [this](const std::weak_ptr<Operation>& w) {
            auto d = w.lock();
            return !d || d.get() == this;
        });
    }
    // Dropping a dependency may make this operation ready, so the queue is asked to schedule.
    stateDidChange();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completionBlock_ = std::move(block);
}

std::function<void()> Operation::completionBlock() const {
    std::lock_guard lock(mutex_);
    return completionBlock_;
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    // The wait ends once the finish step has started. The completion block may still be running
    // when it returns.
    finishedCondition_.wait(lock, [this] { return finishHandled_; });
}

void Operation::setExecuting(bool executing) { executing_.store(executing); }

void Operation::finish() {
    executing_.store(false);
    finished_.store(true);
    stateDidChange();
}

void Operation::stateDidChange() {
    // Keeps this operation alive while its queue and completion block run.
    auto self = weak_from_this().lock();
    std::shared_ptr<OperationQueueCore> queue;
    if (!isFinished()) {
        {
            std::lock_guard lock(mutex_);
            queue = queue_.lock();
        }
        if (queue) queue->schedule();
        return;
    }

    std::function<void()> completion;
    std::vector<std::weak_ptr<Operation>> dependents;
    {
        std::lock_guard lock(mutex_);
        // Only the first caller to see the finished state runs the finish step, even with repeated
        // or concurrent calls.
        if (finishHandled_) return;
        finishHandled_ = true;
        // The block is moved out and cleared, so a block that captures the operation is released
        // after it runs.
        completion = std::move(completionBlock_);
        completionBlock_ = nullptr;
        dependents = dependents_;
        queue = queue_.lock();
    }
    finishedCondition_.notify_all();
    if (queue && self) queue->operationFinished(self);
    // Each dependent re-reads its state, which reschedules its own queue now that this dependency
    // has finished.
    for (auto& w : dependents) {
        if (auto dependent = w.lock()) dependent->stateDidChange();
    }
    if (completion) completion();
}

}  // namespace clipora::platform
