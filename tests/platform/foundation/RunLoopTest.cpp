/*
 * Checks the run loop's timers, modes, sources, stop handling and cross-thread performs against a
 * manual clock that starts at fixedTestDate, using the fixture's advanceClock, pumpPending and
 * pumpUntil helpers. Most tests schedule work, move the clock, pump the current loop and then
 * compare the order in which the callbacks ran. Modes decide which timers, tasks and sources a run
 * may service. Several tests drain a named mode once by running it with a distantPast limit. The
 * thread tests pair std::thread workers with promises, so that each step happens in a known order
 * against the main loop.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "tests/support/TestHome.h"

namespace clipora::platform {
namespace {

using test::fixedTestDate;
using test::PlatformTest;

// Adds nothing to PlatformTest, so these tests get their clock and pumping helpers from it.
class RunLoopTest : public PlatformTest {};

TEST_F(RunLoopTest, TimersFireInFireDateOrderAsTheClockAdvances) {
    std::vector<std::string> fired;
    auto loop = RunLoop::current();
    // Scheduled out of order; two share a fire date (first scheduled fires first).
    for (auto [delay, name] :
         std::vector<std::pair<double, std::string>>{{3, "c"}, {1, "a"}, {2, "b1"}, {2, "b2"}, {10, "late"}}) {
        // The init-capture copies each name, so the callback keeps its own label after the loop's
        // pair is gone, while fired is shared by reference.
        loop->addTimer(Timer::create(delay, false, [&fired, name = name](Timer&) { fired.push_back(name); }));
    }
    // Pumping at the start time fires nothing, because the earliest timer is due one second out.
    pumpPending();
    EXPECT_TRUE(fired.empty());

    // At t = 1.5 only the one-second timer is due.
    advanceClock(1.5);
    pumpPending();
    EXPECT_EQ(fired, (std::vector<std::string>{"a"}));

    advanceClock(2);  // t = 3.5: three more are due at once
    pumpPending();
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b1", "b2", "c"}));

    // Setting the clock directly, rather than advancing it, shows that a timer is due when now
    // equals its fire date and not only after it.
    Clock::setNow(fixedTestDate().addingTimeInterval(10));  // exactly the fire date
    pumpPending();
    EXPECT_EQ(fired.back(), "late");
}

TEST_F(RunLoopTest, MovedTimersFireAtTheirNewDatesAndOtherModesDoNotHoldThemUp) {
    auto loop = RunLoop::current();
    const std::string otherMode = "OtherTestMode";
    std::vector<std::string> fired;
    // Builds one callback per label, so that each timer appends its own name.
    auto record = [&fired](std::string name) { return [&fired, name](Timer&) { fired.push_back(name); }; };
    auto earlier = Timer::create(5, false, record("earlier"));
    auto later = Timer::create(1, false, record("later"));
    // This timer is due first of all, but it is added only in otherMode, so default-mode pumping
    // must pass it by.
    auto other = Timer::create(0.5, false, record("other"));
    loop->addTimer(earlier);
    loop->addTimer(later);
    loop->addTimer(other, otherMode);
    loop->addTimer(Timer::create(2, false, record("fixed")));
    // Many delayed performs, every other one cancelled, in between.
    std::vector<std::shared_ptr<Timer>> many;
    // The delays run from 3.000 to 3.199 seconds, so all of them are due by t = 3.5.
    for (int i = 0; i < 200; ++i)
        many.push_back(loop->performAfterDelay(3 + i * 0.001, [&fired] { fired.push_back("many"); }));
    // Invalidating the even indices leaves 100 of the 200 performs to fire.
    for (std::size_t i = 0; i < many.size(); i += 2) many[i]->invalidate();
    // Moving earlier from 5 to 0.75 and later from 1 to 4 checks that setFireDate reorders timers
    // that are already on the loop.
    earlier->setFireDate(fixedTestDate().addingTimeInterval(0.75));
    later->setFireDate(fixedTestDate().addingTimeInterval(4));

    advanceClock(1);  // "other" is due too, in a mode not running
    pumpPending();
    // Only the moved timer fires, because later's old date of 1 no longer counts.
    EXPECT_EQ(fired, (std::vector<std::string>{"earlier"}));
    advanceClock(2.5);  // t = 3.5
    pumpPending();
    // 102 = earlier, plus fixed at 2, plus the 100 surviving performs; later now waits until 4.
    ASSERT_EQ(fired.size(), 102u);
    // fixed, due at t = 2, comes before every perform, since those are due at t ≥ 3.
    EXPECT_EQ(fired[1], "fixed");
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "many"), 100);
    advanceClock(1);
    pumpPending();
    EXPECT_EQ(fired.back(), "later");
    // Running otherMode once with a past limit fires other and still reports TimedOut.
    EXPECT_EQ(loop->runMode(otherMode, Date::distantPast(), false), RunLoop::RunResult::TimedOut);
    EXPECT_EQ(fired.back(), "other");
    // 104 = 102 + later + other.
    EXPECT_EQ(fired.size(), 104u);
}

TEST_F(RunLoopTest, RepeatingTimerSkipsMissedFiringsAndStopsWhenInvalidated) {
    int count = 0;
    // scheduled puts the timer on the current loop at once, with no addTimer call. The callback
    // invalidates its own timer on the fourth firing.
    auto timer = Timer::scheduled(1.0, true, [&count](Timer& t) {
        if (++count == 4) t.invalidate();
    });
    const Date start = fixedTestDate();
    // The first fire date is the start plus one interval.
    EXPECT_EQ(timer->fireDate(), start.addingTimeInterval(1));

    advanceClock(1);
    pumpPending();
    EXPECT_EQ(count, 1);
    // After a firing on time, the next date is the old one plus the interval.
    EXPECT_EQ(timer->fireDate(), start.addingTimeInterval(2));

    advanceClock(3.5);  // t = 4.5: late by several intervals, fires once
    pumpPending();
    EXPECT_EQ(count, 2);
    // The timer missed its dates at 2, 3 and 4 and fired once, and its next date is 5, the first
    // interval step after now.
    EXPECT_EQ(timer->fireDate(), start.addingTimeInterval(5));

    // t = 5 gives the third firing and t = 6 the fourth, which invalidates the timer.
    advanceClock(0.5);
    pumpPending();
    advanceClock(1);
    pumpPending();
    EXPECT_EQ(count, 4);
    EXPECT_FALSE(timer->isValid());
    // Once the timer is invalid, ten more seconds bring no further firings.
    advanceClock(10);
    pumpPending();
    EXPECT_EQ(count, 4);
}

TEST_F(RunLoopTest, InvalidatedTimerNeverFiresAndReleasesItsAction) {
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    bool fired = false;
    // After the move, the action holds the only strong reference to owned.
    auto timer = Timer::scheduled(1, false, [owned = std::move(owned), &fired](Timer&) { fired = true; });
    timer->invalidate();
    // The action is dropped at invalidate, even though timer itself is still held here.
    EXPECT_TRUE(watch.expired());
    advanceClock(5);
    pumpPending();
    EXPECT_FALSE(fired);
}

TEST_F(RunLoopTest, TimerFiresByRealTimeUnderTheSystemClock) {
    // Switches from the manual clock to real time, so the 20 ms delay passes without advanceClock;
    // pumpUntil pumps until fired turns true, bounded by its second argument.
    useSystemClock();
    bool fired = false;
    Timer::scheduled(0.02, false, [&fired](Timer&) { fired = true; });
    EXPECT_TRUE(pumpUntil([&] { return fired; }, 2));
}

TEST_F(RunLoopTest, ItemsRunOnlyInTheirModesAndCommonModesFollowAddCommonMode) {
    auto loop = RunLoop::current();
    const std::string privateMode = "PrivateTestMode";
    std::vector<std::string> ran;
    loop->perform([&] { ran.push_back("private"); }, {privateMode});
    loop->perform([&] { ran.push_back("default"); }, {RunLoop::defaultMode});
    loop->perform([&] { ran.push_back("common"); }, {RunLoop::commonModes});
    // A zero-delay timer is due at once, but only in privateMode.
    loop->addTimer(Timer::create(0, false, [&](Timer&) { ran.push_back("timer-private"); }), privateMode);

    // Default-mode pumping runs the default and common items and leaves the private ones queued.
    pumpPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"default", "common"}));

    ran.clear();
    loop->perform([&] { ran.push_back("common-2"); }, {RunLoop::commonModes});
    // The timer runs before the queued private perform within the same pass, as the expected order
    // shows, and common-2 stays queued.
    EXPECT_EQ(loop->runMode(privateMode, Date::distantPast(), false), RunLoop::RunResult::TimedOut);
    // "common" does not cover a mode that was never added to it.
    EXPECT_EQ(ran, (std::vector<std::string>{"timer-private", "private"}));

    ran.clear();
    // Once privateMode is a common mode, the queued common-2 can run there without being posted
    // again.
    loop->addCommonMode(privateMode);
    loop->runMode(privateMode, Date::distantPast(), false);
    EXPECT_EQ(ran, (std::vector<std::string>{"common-2"}));
}

TEST_F(RunLoopTest, RunModeReportsWhyItReturnedAndKnowsItsMode) {
    auto loop = RunLoop::current();
    std::optional<std::string> modeSeen;
    // currentMode, read while the task runs inside runMode, names that run's mode.
    loop->perform([&] { modeSeen = loop->currentMode(); }, {"Custom"});
    // Handling one task ends the run with HandledSource, even though the limit is distantFuture.
    EXPECT_EQ(loop->runMode("Custom", Date::distantFuture()), RunLoop::RunResult::HandledSource);
    EXPECT_EQ(modeSeen, "Custom");
    // isRunning is false again once runMode has returned.
    EXPECT_FALSE(loop->isRunning());

    // The limit date is clock time: under the manual clock it passes when
    // someone moves the clock, which wakes the waiting loop.
    const Date limit = Date::now().addingTimeInterval(1);
    std::thread mover([] { Clock::advance(2); });
    EXPECT_EQ(loop->runMode("Custom", limit), RunLoop::RunResult::TimedOut);
    mover.join();

    // A stop before the run is kept for the next run.
    loop->stop();
    // The earlier stop makes this run return Stopped without waiting for its distantFuture limit.
    EXPECT_EQ(loop->runMode("Custom", Date::distantFuture()), RunLoop::RunResult::Stopped);
}

TEST_F(RunLoopTest, DelayedPerformsCanBeCancelledByTargetAndTag) {
    auto loop = RunLoop::current();
    int targetA = 0;
    int targetB = 0;
    std::vector<std::string> ran;
    auto kept = std::make_shared<std::string>("kept alive until run or cancelled");
    std::weak_ptr<std::string> watch = kept;

    loop->performAfterDelay(
        0.5, [&, kept] { ran.push_back("a-show"); }, &targetA, "show");
    loop->performAfterDelay(
        0.5, [&] { ran.push_back("a-hide"); }, &targetA, "hide");
    loop->performAfterDelay(
        0.2, [&] { ran.push_back("b"); }, &targetB);
    loop->performAfterDelay(
        0.1, [&] { ran.push_back("b2"); }, &targetB);
    // Dropping the local copy leaves the pending show perform as the string's only owner.
    kept.reset();
    EXPECT_FALSE(watch.expired());

    // Target plus tag removes only show; hide shares the target but has a different tag.
    loop->cancelPreviousPerformRequests(&targetA, "show");
    // The cancelled action is released at once, not when its date comes.
    EXPECT_TRUE(watch.expired());
    // At t = 0.15 only b2, due at 0.1, has come due; b waits for 0.2.
    advanceClock(0.15);
    pumpPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"b2"}));
    // Cancelling by target alone drops b, which was posted without a tag.
    loop->cancelPreviousPerformRequests(&targetB);
    advanceClock(1);
    pumpPending();
    // a-hide, due at 0.5, runs at t = 1.15.
    EXPECT_EQ(ran, (std::vector<std::string>{"b2", "a-hide"}));

    // The returned handle cancels too.
    auto handle = loop->performAfterDelay(1, [&] { ran.push_back("handle"); });
    handle->invalidate();
    advanceClock(2);
    pumpPending();
    // ran still holds two entries, so the invalidated handle never ran.
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(RunLoopTest, PerformOnMainFromWorkersDeliversAllInOrderPerThread) {
    // 4 workers × 250 gives 1000 tasks in all, 100 of them waited for.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::vector<int>> received(kThreads);
    std::atomic<bool> wrongThread{false};
    std::atomic<int> waitedDone{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Every tenth waits: it must run before the next one is posted.
                const bool wait = i % 10 == 9;
                Thread::performOnMainThread(
                    [&, t, i] {
                        // Each task checks that it runs on the main thread.
                        if (!Thread::isMainThread()) wrongThread = true;
                        received[t].push_back(i);
                    },
                    wait);
                // A waiting call returns only after its task has run, so received[t] must already
                // hold i + 1 entries; wrongThread also flags a mismatch here.
                if (wait && static_cast<int>(received[t].size()) != i + 1) wrongThread = true;
            }
            ++waitedDone;
        });
    }
    // The main thread has to pump here, or workers blocked in waiting calls never return.
    EXPECT_TRUE(pumpUntil([&] { return waitedDone == kThreads; }));
    pumpPending();
    for (auto& w : workers) w.join();
    EXPECT_FALSE(wrongThread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(received[t].size(), static_cast<std::size_t>(kPerThread)) << "thread " << t;
        // Within each thread, tasks arrive in the order they were posted.
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(received[t][i], i);
    }
}

TEST_F(RunLoopTest, PerformOnMainFromMainIsInlineOnlyWhenWaiting) {
    std::vector<std::string> order;
    Thread::performOnMainThread([&] { order.push_back("queued"); }, false);
    // Called from the main thread, a waiting call runs its task inline at once, while the earlier
    // non-waiting one stays queued until pumpPending.
    Thread::performOnMainThread([&] { order.push_back("inline"); }, true);
    order.push_back("after");
    pumpPending();
    EXPECT_EQ(order, (std::vector<std::string>{"inline", "after", "queued"}));
}

// Each thread remembers the main loop and thread it found: designating
// another main thread, and back, must reach every thread that asks again.
TEST_F(RunLoopTest, TheMainLoopAndThreadFollowADesignatedMainThread) {
    using Found = std::pair<std::shared_ptr<RunLoop>, std::shared_ptr<Thread>>;
    const auto self = std::this_thread::get_id();
    // One worker asks at each step, so that it asks again after a change.
    std::promise<void> steps[3];
    std::promise<Found> answers[3];
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            steps[i].get_future().wait();
            answers[i].set_value({RunLoop::main(), Thread::mainThread()});
        }
    });
    auto askWorker = [&](int i) {
        steps[i].set_value();
        return answers[i].get_future().get();
    };
    const auto otherId = worker.get_id();

    // Before any designation, the main loop belongs to the test thread itself.
    const Found first{RunLoop::main(), Thread::mainThread()};
    ASSERT_EQ(first.first->threadId(), self);
    EXPECT_EQ(askWorker(0), first);

    // Makes the worker the main thread; its next query must show the new main loop, not the pair
    // it saw before.
    RunLoop::setMainThread(otherId);
    const Found designated{RunLoop::main(), Thread::mainThread()};
    EXPECT_EQ(askWorker(1), designated);
    EXPECT_EQ(designated.first->threadId(), otherId);
    EXPECT_EQ(designated.second->id(), otherId);
    // The designated Thread object and the main loop refer to each other.
    EXPECT_EQ(designated.second->runLoop(), designated.first);

    // Designating the test thread again must reach the worker's third query as well.
    RunLoop::setMainThread(self);
    const Found back{RunLoop::main(), Thread::mainThread()};
    EXPECT_EQ(askWorker(2), back);
    EXPECT_EQ(back.first->threadId(), self);
    EXPECT_EQ(back.second->runLoop(), back.first);
    worker.join();
}

TEST_F(RunLoopTest, DetachedThreadRunsItsOwnLoopAndTakesPerformsUntilStopped) {
    std::atomic<bool> loopDone{false};
    // The detached thread runs its own loop until stopped, then sets loopDone.
    auto thread = Thread::detach(
        [&] {
            RunLoop::current()->run();
            loopDone = true;
        },
        "worker");
    // The thread's loop exists as soon as detach returns, so perform can target it at once.
    ASSERT_TRUE(thread->runLoop());
    EXPECT_EQ(thread->name(), "worker");
    EXPECT_FALSE(thread->isMain());

    std::thread::id ranOn;
    int value = 0;
    // The waiting perform returns only after the task has run on the worker, so value and ranOn
    // are already set.
    thread->perform(
        [&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        },
        true);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(ranOn, thread->id());

    // Without waiting, the task lands later; it can hand a result back.
    std::atomic<bool> handedBack{false};
    // The task, posted without waiting, sends a result back to the main thread, which pumpUntil
    // services.
    Thread::performOnThread(
        thread, [&] { Thread::performOnMainThread([&] { handedBack = true; }, false); }, false);
    EXPECT_TRUE(pumpUntil([&] { return handedBack.load(); }));

    // A stop from the main thread ends the worker's run, which lets its function return.
    thread->runLoop()->stop();
    EXPECT_TRUE(pumpUntil([&] { return loopDone.load(); }));
    EXPECT_TRUE(pumpUntil([&] { return thread->isFinished(); }));

    // A waiting perform on an ended thread returns instead of hanging.
    bool ran = false;
    thread->perform([&] { ran = true; }, true);
    EXPECT_FALSE(ran);
}

// A batch on another thread holds its main-thread tasks until it closes
// (or the thread waits for the main thread), then they run in order and in
// their own modes; a task that turns the main loop itself runs the rest.
TEST_F(RunLoopTest, MainThreadBatchHandsOverItsTasksInOrderWhenItCloses) {
    std::vector<std::string> order;  // main thread only
    auto note = [&order](std::string what) { return [&order, what] { order.push_back(what); }; };
    std::promise<void> posted;
    std::promise<void> mayClose;
    std::thread worker([&] {
        // The outer batch opens with the first task this worker posts, and closes when the lambda
        // ends.
        Thread::MainThreadBatch batch;
        Thread::performOnMainThread(note("a"), false);
        {
            Thread::MainThreadBatch inner;  // nested: closes nothing
            Thread::performOnMainThread(note("b"), false, {RunLoop::defaultMode});
        }
        // c pumps the main loop from inside a batch task, so the tasks after it, d, e and f, run
        // in that nested pump, and c done lands after f.
        Thread::performOnMainThread(
            [&order] {
                order.push_back("c");
                // A nested run of the main loop carries on with the batch,
                // then with what came after it.
                pumpUntil([&order] { return std::find(order.begin(), order.end(), "f") != order.end(); });
                order.push_back("c done");
            },
            false);
        Thread::performOnMainThread(note("d"), false);
        // posted tells the main thread that a to d are in the batch, and mayClose keeps the batch
        // open while the main thread checks that none has run.
        posted.set_value();
        mayClose.get_future().wait();
        Thread::performOnMainThread(note("e"), false);
        // A wait hands over what the batch holds first.
        Thread::performOnMainThread(note("f"), true);
        // g is posted after f's handover, so it runs after the nested pump has ended with c done.
        Thread::performOnMainThread(note("g"), false);
    });
    posted.get_future().wait();
    pumpPending();
    // Nothing has run, because the batch still holds a to d.
    EXPECT_TRUE(order.empty());
    mayClose.set_value();
    // 8 = a through g, plus c done.
    EXPECT_TRUE(pumpUntil([&] { return order.size() == 8; }));
    worker.join();
    pumpPending();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "c done", "g"}));

    // Only the modes a task was performed in run it.
    order.clear();
    std::thread([&] {
        Thread::MainThreadBatch batch;
        // This task can run only in the private mode.
        Thread::performOnMainThread(note("private"), false, {"private"});
        Thread::performOnMainThread(note("common"), false);
    }).join();
    // Default-mode pumping runs only the task that was performed in the common modes.
    pumpPending();
    EXPECT_EQ(order, (std::vector<std::string>{"common"}));
    // Repeats a zero-wait run in the private mode while runOnce returns true, which drains that
    // mode.
    while (RunLoop::main()->runOnce("private", std::chrono::milliseconds(0))) {
    }
    EXPECT_EQ(order, (std::vector<std::string>{"common", "private"}));
}

TEST_F(RunLoopTest, SignalledSourceWakesTheLoopInItsModeOnly) {
    std::atomic<int> handled{0};
    // The handler runs on whichever loop services the source's mode after a signal.
    auto source = RunLoopSource::create([&] { ++handled; });
    const std::string mode = "StreamMode";
    std::promise<std::shared_ptr<RunLoop>> loopPromise;
    auto loopFuture = loopPromise.get_future();
    std::atomic<bool> sawHandled{false};
    std::thread worker([&] {
        auto loop = RunLoop::current();
        loop->addSource(source, mode);
        // The loop is handed over only after the source has been added, so the signal below cannot
        // come before it is registered.
        loopPromise.set_value(loop);
        // Waits (no timers, no tasks) until the signal from the other thread.
        if (loop->runMode(mode, Date::distantFuture()) == RunLoop::RunResult::HandledSource) sawHandled = true;
        loop->removeSource(source, mode);
    });
    auto loop = loopFuture.get();
    source->signal();
    // join returns only after the run has handled the signal and the worker has removed the
    // source.
    worker.join();
    EXPECT_TRUE(sawHandled);
    EXPECT_EQ(handled, 1);

    // On the main loop in another mode it waits for its mode.
    RunLoop::current()->addSource(source, mode);
    // The signal reaches the main loop while it is not running StreamMode.
    source->signal();
    // Default-mode pumping leaves the pending signal unhandled.
    pumpPending();
    EXPECT_EQ(handled, 1);
    // A run of the source's own mode handles the pending signal without waiting.
    EXPECT_EQ(RunLoop::current()->runMode(mode, Date::distantPast()), RunLoop::RunResult::HandledSource);
    EXPECT_EQ(handled, 2);
    // Invalidating the source also takes it out of the main loop's mode.
    source->invalidate();
    EXPECT_FALSE(RunLoop::current()->containsSource(source, mode));
}

TEST_F(RunLoopTest, StopFromAnotherThreadEndsANestedRunOnly) {
    auto main = RunLoop::main();
    std::vector<std::string> trace;
    main->perform([&] {
        trace.push_back("outer task");
        // The detached thread stops the main loop while the nested run below is waiting.
        std::thread([main] { main->stop(); }).detach();
        // The nested run, inside the outer task, is the one that receives the stop.
        const auto result = main->runMode("Nested", Date::distantFuture());
        trace.push_back(result == RunLoop::RunResult::Stopped ? "nested stopped" : "nested other");
    });
    // The outer pumpPending still finishes normally after the task, so the stop ended only the
    // nested run.
    pumpPending();
    EXPECT_EQ(trace, (std::vector<std::string>{"outer task", "nested stopped"}));
}

TEST_F(RunLoopTest, ClockChangeWakesAWaitingLoopOnAnotherThread) {
    std::atomic<bool> fired{false};
    std::promise<void> scheduled;
    auto ready = scheduled.get_future();
    std::thread worker([&] {
        auto loop = RunLoop::current();
        // A 60-second timer on the worker's own loop.
        loop->addTimer(Timer::create(60, false, [&](Timer&) { fired = true; }));
        // The limit of 120 seconds is clock time too, so only clock moves can reach it.
        const Date limit = Date::now().addingTimeInterval(120);
        scheduled.set_value();
        loop->runUntil(limit);
    });
    ready.wait();
    // Moving the clock past 60 wakes the worker's waiting loop, which fires the timer.
    Clock::advance(61);
    EXPECT_TRUE(pumpUntil([&] { return fired.load(); }));
    Clock::advance(100);  // passes the worker's limit date
    // join returns because the worker's runUntil has ended at its limit.
    worker.join();
}

}  // namespace
}  // namespace clipora::platform
