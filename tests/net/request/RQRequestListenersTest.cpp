/*
 * Checks that RQRequestListeners answers correctly on who would hear each kind of request event,
 * across every way a listener can be attached and removed. Each table row sets one listener and
 * asserts that the matching query turns true. It then removes the listener by the row's chosen
 * route and asserts that the query is false again. Every row starts from a fresh, empty listeners
 * object.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/request/RQRequestListeners.h"

namespace clipora::test {
namespace {

// These types need no behaviour, because the queries under test only check whether a listener of
// the right kind is held.
struct Delegate : RQHTTPRequestDelegate {};
struct Progress : RQProgressDelegate {};
// A queue is both.
struct Queue : RQHTTPRequestDelegate, RQProgressDelegate {};

// The questions asked before a report is handed over follow every way a
// listener comes and goes: set, replaced by nothing, taken with the blocks,
// cleared with the delegates, or gone (a weak one).
TEST(RequestListenersTest, WhoHearsFollowsTheListeners) {
    using L = RQRequestListeners;
    // One row of the table: the name shown by SCOPED_TRACE, how to set the listener, how to take
    // it away, and which query must follow it.
    struct Case {
        std::string name;
        // Sets the listener; what it returns keeps it alive.
        std::function<std::shared_ptr<void>(L&)> set;
        // Receives the pointer returned by set, so the letGo route can drop the only strong
        // reference to the listener.
        std::function<void(L&, std::shared_ptr<void>&)> clear;
        std::function<bool(const L&)> hears;
    };
    // progressHearing exposes per-direction flags indexed by a bool. As these helpers name them,
    // false is download and true is upload.
    const auto downloadBytes = [](const L& l) { return l.progressHearing().delegates[false]; };
    const auto uploadFraction = [](const L& l) { return l.progressHearing().fraction[true]; };
    const auto takeBlocks = [](L& l, std::shared_ptr<void>&) { l.takeBlocks(); };
    const auto clearDelegates = [](L& l, std::shared_ptr<void>&) { l.clearDelegates(); };
    // Resetting the kept pointer destroys a listener held only weakly, which must then stop
    // counting as a hearer.
    const auto letGo = [](L&, std::shared_ptr<void>& kept) { kept.reset(); };
    const std::vector<Case> cases = {
        {"started block", [](L& l) { l.setStartedBlock([] {}); return nullptr; },
         [](L& l, std::shared_ptr<void>&) { l.setStartedBlock(nullptr); }, [](const L& l) { return l.hearsStarted(); }},
        {"started block taken", [](L& l) { l.setStartedBlock([] {}); return nullptr; }, takeBlocks,
         [](const L& l) { return l.hearsStarted(); }},
        {"queue starts", [](L& l) { auto q = std::make_shared<Queue>(); l.setQueue(q); return q; }, clearDelegates,
         [](const L& l) { return l.hearsStarted(); }},
        {"delegate starts", [](L& l) { auto d = std::make_shared<Delegate>(); l.setDelegate(d); return d; }, letGo,
         [](const L& l) { return l.hearsStarted(); }},
        {"queue counts bytes", [](L& l) { auto q = std::make_shared<Queue>(); l.setQueue(q); return q; },
         [](L& l, std::shared_ptr<void>&) { l.setQueue(nullptr); }, downloadBytes},
        {"progress delegate counts bytes",
         [](L& l) { auto p = std::make_shared<Progress>(); l.setProgressDelegate(false, p); return p; }, letGo,
         downloadBytes},
        {"progress delegate shows progress",
         [](L& l) { auto p = std::make_shared<Progress>(); l.setProgressDelegate(true, p); return p; }, clearDelegates,
         uploadFraction},
        {"bytes sent block", [](L& l) { l.setBytesSentBlock([](std::int64_t, std::uint64_t) {}); return nullptr; },
         takeBlocks, [](const L& l) { return l.progressHearing().progressBlock[true]; }},
        {"download size block", [](L& l) { l.setDownloadSizeIncrementedBlock([](std::int64_t) {}); return nullptr; },
         [](L& l, std::shared_ptr<void>&) { l.setDownloadSizeIncrementedBlock(nullptr); },
         [](const L& l) { return l.progressHearing().sizeBlock[false]; }},
        {"data block", [](L& l) { l.setDataReceivedBlock([](const platform::Data&) {}); return nullptr; }, takeBlocks,
         [](const L& l) { return l.takesReceivedData(); }},
        {"delegate with a data selector",
         [](L& l) {
             auto d = std::make_shared<Delegate>();
             l.setDelegate(d);
             l.setDidReceiveDataSelector([](RQHTTPRequestDelegate&, RQHTTPRequest&, const platform::Data&) {});
             return d;
         },
         letGo, [](const L& l) { return l.takesReceivedData(); }},
    };
    // A fresh listeners object per case keeps one case's listener from making another case pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        L listeners;
        // Nothing is attached yet, so every query must start out false.
        EXPECT_FALSE(c.hears(listeners));
        auto kept = c.set(listeners);
        EXPECT_TRUE(c.hears(listeners));
        c.clear(listeners, kept);
        EXPECT_FALSE(c.hears(listeners));
    }
}

}  // namespace
}  // namespace clipora::test
