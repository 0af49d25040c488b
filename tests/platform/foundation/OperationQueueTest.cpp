/*
 * Tests of OperationQueue running BlockOperations and custom Operation subclasses: changing width
 * while operations run, dependencies that cross queues, cancelling, ordering by priority,
 * concurrent operations finished from another thread, the main queue, and adding an operation only
 * once. Gate lets a test hold operations in the middle of their work and measure the largest
 * number running at once. CountLog records each count that a queue's observer reports. The tests
 * spin with the fixture's pumpUntil until a condition holds, and they check the result with ASSERT
 * or EXPECT.
 */
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "tests/support/TestHome.h"

namespace clipora::platform {
namespace {

using test::PlatformTest;

class OperationQueueTest : public PlatformTest {};

// Operations that hold their slot until the test lets one go, and count how
// many run at once.
class Gate {
public:
    // Counts the operation as running and raises the peak before it blocks for a permit. running_
    // drops before finished_ rises, so a test that sees finished() == 5 && running() == 1 knows
    // the five are fully out.
    void enter() {
        const int now = ++running_;
        int peak = peak_.load();
        // On failure compare_exchange_weak reloads peak. The loop ends once the stored peak is at
        // least now or the swap succeeds: with now 3 and peak 2 it stores 3, and with now 2 and
        // peak 3 it leaves 3.
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return permits_ > 0; });
        --permits_;
        lock.unlock();
        --running_;
        ++finished_;
    }
    // Permits are added under the mutex so a waiter cannot miss them. notify_all wakes every
    // waiter, because n of them may each take one.
    void release(int n) {
        {
            std::lock_guard lock(mutex_);
            permits_ += n;
        }
        condition_.notify_all();
    }
    int running() const { return running_; }
    int finished() const { return finished_; }
    int peak() const { return peak_; }
    // Starts the peak again from the current count, so the peak measures only what runs after
    // narrowing.
    void resetPeak() { peak_ = running_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    int permits_ = 0;
    std::atomic<int> running_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> peak_{0};
};

TEST_F(OperationQueueTest, WidthChangesWhileRunning) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(2);
    Gate gate;
    constexpr int kOps = 12;
    for (int i = 0; i < kOps; ++i) queue.addOperationWithBlock([&gate] { gate.enter(); });
    EXPECT_EQ(queue.operationCount(), static_cast<std::size_t>(kOps));

    // At width 2 exactly two of the twelve enter. A peak of 2 shows that a third never started,
    // even briefly.
    ASSERT_TRUE(pumpUntil([&] { return gate.running() == 2; }));
    EXPECT_EQ(gate.peak(), 2);

    // Widening starts more at once.
    queue.setMaxConcurrentOperationCount(5);
    ASSERT_TRUE(pumpUntil([&] { return gate.running() == 5; }));
    EXPECT_EQ(gate.peak(), 5);

    // Narrowing lets the five finish, then runs one at a time.
    queue.setMaxConcurrentOperationCount(1);
    // The five waiters each take one permit. Width 1 then starts one more operation, which blocks
    // until the loop releases it.
    gate.release(5);
    ASSERT_TRUE(pumpUntil([&] { return gate.finished() == 5 && gate.running() == 1; }));
    gate.resetPeak();
    // Releases one permit at a time and waits for that finish before the next. Seven rounds bring
    // the count to twelve, and the peak stays 1 only if the queue never starts two at once.
    for (int done = 5; done < kOps; ++done) {
        gate.release(1);
        ASSERT_TRUE(pumpUntil([&] { return gate.finished() == done + 1; }));
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(gate.peak(), 1);
    EXPECT_EQ(queue.operationCount(), 0u);
}

// b waits on an operation held in the suspended second queue. So b, and through b the operations a
// and c, cannot run until that queue resumes, whatever order they were added in.
TEST_F(OperationQueueTest, DependenciesOrderOperationsAcrossQueues) {
    OperationQueue queue;
    OperationQueue other;
    other.setSuspended(true);
    std::mutex mutex;
    std::vector<std::string> order;
    auto op = [&](const std::string& name) {
        return BlockOperation::create([&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        });
    };
    auto a = op("a");
    auto b = op("b");
    auto c = op("c");
    auto external = op("external");
    c->addDependency(a);
    c->addDependency(b);
    a->addDependency(b);
    b->addDependency(external);
    queue.addOperations({c, a, b}, false);
    other.addOperation(external);
    EXPECT_FALSE(b->isReady());

    other.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<std::string>{"external", "b", "a", "c"}));
}

// While the queue is suspended, cancelled operations stay counted. Resuming finishes them without
// running their blocks, yet their completion blocks still run.
TEST_F(OperationQueueTest, CancelAllFinishesQueuedOperationsWithoutRunningThem) {
    OperationQueue queue;
    queue.setSuspended(true);
    std::atomic<int> ran{0};
    std::atomic<int> completed{0};
    std::vector<std::shared_ptr<Operation>> ops;
    for (int i = 0; i < 5; ++i) {
        auto op = BlockOperation::create([&] { ++ran; });
        op->setCompletionBlock([&] { ++completed; });
        ops.push_back(op);
        queue.addOperation(op);
    }
    queue.cancelAllOperations();
    EXPECT_EQ(queue.operationCount(), 5u);  // still queued while suspended
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    // Completion blocks run after the operation left the queue.
    EXPECT_TRUE(pumpUntil([&] { return completed == 5; }));
    EXPECT_EQ(ran, 0);
    for (auto& op : ops) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished());
    }
}

// Width 1 and suspension make all seven wait, so they run in priority order alone. The expected
// order shows that 10 ranks above VeryHigh and that the two Normals keep the order they were added
// in.
TEST_F(OperationQueueTest, ReadyOperationsRunByPriorityThenInOrder) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    queue.setSuspended(true);
    std::vector<std::string> order;
    std::vector<std::shared_ptr<Operation>> added;
    for (auto [priority, name] : std::vector<std::pair<int, std::string>>{{Operation::Low, "low"},
                                                                          {Operation::Normal, "normal1"},
                                                                          {10, "ten"},
                                                                          {Operation::Normal, "normal2"},
                                                                          {Operation::VeryHigh, "veryHigh"},
                                                                          {Operation::VeryLow, "raised"},
                                                                          {Operation::Normal, "lowered"}}) {
        auto op = BlockOperation::create([&order, name = name] { order.push_back(name); });
        op->setQueuePriority(priority);
        queue.addOperation(op);
        added.push_back(op);
    }
    // A priority changed while the operation waits counts as the new one.
    added[5]->setQueuePriority(Operation::High);
    added[6]->setQueuePriority(Operation::VeryLow);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order,
              (std::vector<std::string>{"ten", "veryHigh", "raised", "normal1", "normal2", "low", "lowered"}));
}

// Finishes only when told to, from another thread.
class AsyncOperation : public Operation {
public:
    // A concurrent operation is not finished when start() returns. It holds its slot, executing,
    // until complete() calls finish(). If it was cancelled, it finishes at once without executing.
    bool isConcurrent() const override { return true; }
    void start() override {
        if (isCancelled()) {
            finish();
            return;
        }
        setExecuting(true);
        started = true;
    }
    void complete() { finish(); }
    std::atomic<bool> started{false};
};

// The operation counts a queue reported, from whichever threads reported them.
class CountLog {
public:
    // Members initialize in declaration order, so mutex_ and counts_ exist before the observer is
    // registered. The destructor unregisters it before they go. Copying is deleted because the
    // callback captures this.
    explicit CountLog(OperationQueue& queue)
        : queue_(queue), observer_(queue.addOperationCountObserver([this](std::size_t n) {
              std::lock_guard lock(mutex_);
              counts_.push_back(n);
          })) {}
    ~CountLog() { queue_.removeOperationCountObserver(observer_); }
    CountLog(const CountLog&) = delete;
    CountLog& operator=(const CountLog&) = delete;
    std::vector<std::size_t> seen() const {
        std::lock_guard lock(mutex_);
        return counts_;
    }

private:
    OperationQueue& queue_;
    mutable std::mutex mutex_;
    std::vector<std::size_t> counts_;
    OperationQueue::ObserverId observer_;
};

TEST_F(OperationQueueTest, ConcurrentOperationHoldsItsSlotUntilItSignalsFinished) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    CountLog counts(queue);
    auto async = std::make_shared<AsyncOperation>();
    std::atomic<bool> secondRan{false};
    std::atomic<bool> completionRan{false};
    async->setCompletionBlock([&] { completionRan = true; });
    queue.addOperation(async);
    queue.addOperationWithBlock([&] { secondRan = true; });

    // At width 1 the started but unfinished operation keeps the block from running, and both stay
    // counted.
    ASSERT_TRUE(pumpUntil([&] { return async->started.load(); }));
    EXPECT_TRUE(async->isExecuting());
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(queue.operationCount(), 2u);

    // The join ensures that finish() and the completion block have run on that thread before the
    // checks.
    std::thread([async] { async->complete(); }).join();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(completionRan);  // ran on the completing thread, joined above
    EXPECT_FALSE(async->isExecuting());
    // Changes made on different threads may be reported out of order.
    EXPECT_TRUE(pumpUntil([&] { return counts.seen().size() == 4; }));
    const auto seen = counts.seen();
    EXPECT_EQ(std::vector<std::size_t>(seen.begin(), seen.begin() + 2), (std::vector<std::size_t>{1, 2}));
}

// A concurrent operation whose start() only hands its work over starts on
// the thread that made it ready, the queue's width still holding: the one
// adding it, then the one finishing the operation before it.
TEST_F(OperationQueueTest, AnOperationThatStartsAnywhereStartsWhereItBecameReady) {
    // startsOnAnyThread lets the queue call start() on whichever thread makes the operation ready,
    // and startedOn records that thread.
    class HandingOver : public AsyncOperation {
    public:
        bool startsOnAnyThread() const override { return true; }
        void start() override {
            startedOn = std::this_thread::get_id();
            AsyncOperation::start();
        }
        std::thread::id startedOn;
    };
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    CountLog counts(queue);
    auto first = std::make_shared<HandingOver>();
    auto second = std::make_shared<HandingOver>();
    queue.addOperation(first);
    // start() ran inside addOperation on this thread. The second operation waits, because the
    // first still fills the single slot.
    EXPECT_TRUE(first->started);
    EXPECT_EQ(first->startedOn, std::this_thread::get_id());
    queue.addOperation(second);
    EXPECT_FALSE(second->started);

    std::thread::id finisher;
    // Finishing first on this thread starts second on the same thread, before the join returns.
    std::thread([&] {
        finisher = std::this_thread::get_id();
        first->complete();
    }).join();
    EXPECT_TRUE(second->started);
    EXPECT_EQ(second->startedOn, finisher);
    std::thread([&] { second->complete(); }).join();
    queue.waitUntilAllOperationsAreFinished();
    // Every change happens in sequence on threads joined one after another, so the reports arrive
    // in order: up to 2, then down to 0.
    EXPECT_EQ(counts.seen(), (std::vector<std::size_t>{1, 2, 1, 0}));
}

// Blocks added to the main queue run later, when the main loop is pumped, one at a time and in the
// order they were added. The counts rise with each add and fall with each finish.
TEST_F(OperationQueueTest, MainQueueRunsOnTheMainThreadOneAtATime) {
    std::vector<int> order;
    bool offMain = false;
    std::vector<std::size_t> counts;
    const auto observer =
        OperationQueue::mainQueue()->addOperationCountObserver([&](std::size_t n) { counts.push_back(n); });
    for (int i = 0; i < 3; ++i) {
        OperationQueue::mainQueue()->addOperationWithBlock([&, i] {
            offMain = offMain || !Thread::isMainThread();
            order.push_back(i);
        });
    }
    EXPECT_TRUE(order.empty());  // queued, not run inline
    EXPECT_TRUE(pumpUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(offMain);
    // The observer is removed before the counts are compared, and every report came on this
    // thread.
    OperationQueue::mainQueue()->removeOperationCountObserver(observer);
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 3, 2, 1, 0}));
}

// Even after the main run loop is emptied, both blocks run in order once another block is added:
// the one queued before and the new one.
TEST_F(OperationQueueTest, MainQueueRecoversWhenTheMainLoopWasEmptied) {
    std::vector<int> ran;
    OperationQueue::mainQueue()->addOperationWithBlock([&] { ran.push_back(1); });
    RunLoop::main()->removeAll();  // what the fixture does between tests
    OperationQueue::mainQueue()->addOperationWithBlock([&] { ran.push_back(2); });
    EXPECT_TRUE(pumpUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// While the queue is suspended the operation stays queued, so adding it to another queue or again
// to the same queue throws. Adding it after it has finished throws as well.
TEST_F(OperationQueueTest, AnOperationGoesIntoOneQueueOnce) {
    OperationQueue queue;
    OperationQueue other;
    queue.setSuspended(true);
    auto op = BlockOperation::create([] {});
    queue.addOperation(op);
    EXPECT_THROW(other.addOperation(op), std::invalid_argument);
    EXPECT_THROW(queue.addOperation(op), std::invalid_argument);
    queue.setSuspended(false);
    op->waitUntilFinished();
    EXPECT_THROW(other.addOperation(op), std::invalid_argument);
}

}  // namespace
}  // namespace clipora::platform
