// A proxy script is fetched once for all the program's requests and run by
// evaluators that serve evaluation after evaluation.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cfnetwork/PACEvaluator.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/system/NetworkReachability.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestHome.h"

namespace clipora::test {
namespace {

using platform::PACEvaluator;
using platform::ProxyEntry;
using platform::ProxySettings;
using platform::URL;

// loop.test spins forever so an evaluation can be made to overrun, .direct.test hosts get DIRECT,
// and any other host gets the p.test proxy then DIRECT, which proxied() mirrors.
constexpr const char* kScript =
    "function FindProxyForURL(url, host) {\n"
    "  if (host == 'loop.test') { while (true) {} }\n"
    "  if (dnsDomainIs(host, '.direct.test')) return 'DIRECT';\n"
    "  return 'PROXY p.test:3128; DIRECT';\n"
    "}\n";

class ProxyScriptMemoryTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        server_.server().Get("/proxy.pac", [this](const httplib::Request&, httplib::Response& response) {
            // Runs on the server's thread, hence the atomic counter; each request for the script
            // counts as one fetch.
            ++fetches_;
            response.set_content(kScript, "application/x-ns-proxy-autoconfig");
        });
        server_.server().Get("/missing.pac", [this](const httplib::Request&, httplib::Response& response) {
            ++fetches_;
            // A 404 that is also counted, so the tests can tell whether a failed fetch was
            // repeated.
            response.status = 404;
        });
        server_.start();
    }
    void TearDown() override {
        // Settings are static, so they are cleared here or the next test would inherit this script
        // URL.
        ProxySettings::setSystemProxySettings(nullptr);
        PlatformTest::TearDown();
    }

    void useScriptAt(const std::string& path) {
        // A new settings object on each call; the "settings are given again" case shows this makes
        // the script fetched anew even at the same URL.
        auto settings = std::make_shared<ProxySettings>();
        settings->pacURL = server_.url(path);
        ProxySettings::setSystemProxySettings(settings);
    }

    // What discovery gives for `url`, waited for.
    std::vector<ProxyEntry> resolve(const std::string& url) {
        std::mutex mutex;
        std::optional<std::vector<ProxyEntry>> result;
        // The callback may run on another thread, so the result is guarded by the mutex and the
        // test pumps until it is set; on a timeout an empty list is returned after the failed
        // expectation.
        ProxySettings::resolveProxiesForURL(*URL::fromString(url), [&](std::vector<ProxyEntry> entries) {
            std::lock_guard lock(mutex);
            result = std::move(entries);
        });
        EXPECT_TRUE(pumpUntil([&] {
            std::lock_guard lock(mutex);
            return result.has_value();
        }));
        std::lock_guard lock(mutex);
        return result.value_or(std::vector<ProxyEntry>{});
    }

    static std::vector<ProxyEntry> proxied() {
        // The default ProxyEntry is what resolution gives for DIRECT, as the direct cases compare
        // against {ProxyEntry{}}.
        return {ProxyEntry{ProxyEntry::Type::HTTP, "p.test", 3128, {}}, ProxyEntry{}};
    }

    LoopbackServer server_;
    std::atomic<int> fetches_{0};
};

TEST_F(ProxyScriptMemoryTest, AScriptIsFetchedOnceForManyRequestsFromManyThreads) {
    useScriptAt("/proxy.pac");
    // Ten threads ask at once, three times each, for URLs that all differ:
    // one fetch serves them all, and every answer is the script's.
    std::atomic<int> wrong{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                // (t + i) % 2 alternates direct and proxied hosts, so both branches of the script
                // are taken by each thread.
                const bool direct = (t + i) % 2 == 0;
                // Host names differ for every thread and round, so no answer can come from an
                // earlier request for the same URL.
                const std::string url = "http://h" + std::to_string(t) + "-" + std::to_string(i) +
                                        (direct ? ".direct.test/" : ".example.test/");
                std::mutex mutex;
                std::condition_variable done;
                std::optional<std::vector<ProxyEntry>> result;
                ProxySettings::resolveProxiesForURL(*URL::fromString(url), [&](std::vector<ProxyEntry> entries) {
                    std::lock_guard lock(mutex);
                    result = std::move(entries);
                    done.notify_all();
                });
                std::unique_lock lock(mutex);
                // A request that gets no answer within 20 seconds leaves result empty and is
                // counted as wrong.
                done.wait_for(lock, std::chrono::seconds(20), [&] { return result.has_value(); });
                if (!result || *result != (direct ? std::vector<ProxyEntry>{ProxyEntry{}} : proxied())) ++wrong;
                ++answered;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), 30);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(fetches_.load(), 1);
}

TEST_F(ProxyScriptMemoryTest, TheScriptIsFetchedAgainWhenTheSettingsTheNetworkOrTheTimeSaySo) {
    using NR = platform::NetworkReachability;
    struct Case {
        const char* name;
        std::function<void()> change;
        // Fetches are counted from zero at the start of each case: one for the first resolve, plus
        // one if the change forces another.
        int fetches;  // after the change and one more request
    };
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, 1},
        {"the settings are given again", [&] { useScriptAt("/proxy.pac"); }, 2},
        {"the network changed", [] { NR::setFlagsOverride(NR::kReachable | NR::kIsWWAN); }, 2},
        {"the script is old", [] { advanceClock(ProxySettings::kPACScriptLifetime + 1); }, 2},
        {"less than its lifetime passed", [] { advanceClock(ProxySettings::kPACScriptLifetime - 60); }, 1},
    };
    const std::string scriptURL = server_.url("/proxy.pac");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving the settings again starts each case from a fresh fetch.
        useScriptAt("/proxy.pac");
        fetches_ = 0;
        EXPECT_EQ(resolve("http://a.example.test/"), proxied());
        ASSERT_TRUE(ProxySettings::knownPACScript(scriptURL));
        c.change();
        if (c.fetches == 2) {
            // A change of the network is heard on a queue of its own.
            ASSERT_TRUE(pumpUntil([&] { return !ProxySettings::knownPACScript(scriptURL); }));
        }
        EXPECT_EQ(resolve("http://b.example.test/"), proxied());
        EXPECT_EQ(fetches_.load(), c.fetches);
    }
    // The network as it was again: that is a change too.
    ASSERT_TRUE(ProxySettings::knownPACScript(scriptURL));
    NR::clearFlagsOverrides();
    EXPECT_TRUE(pumpUntil([&] { return !ProxySettings::knownPACScript(scriptURL); }));
}

TEST_F(ProxyScriptMemoryTest, AFailedFetchIsRememberedForAWhile) {
    useScriptAt("/missing.pac");
    // A failed fetch gives an empty list, not an error.
    EXPECT_TRUE(resolve("http://a.example.test/").empty());
    EXPECT_TRUE(resolve("http://b.example.test/").empty());
    EXPECT_EQ(fetches_.load(), 1) << "the failure was not remembered";
    auto known = ProxySettings::knownPACScript(server_.url("/missing.pac"));
    ASSERT_TRUE(known);
    // A known entry without a script is how a remembered failure is kept.
    EXPECT_FALSE(known->script);

    // Past kPACFailureLifetime the remembered failure lapses and the next resolve fetches again.
    advanceClock(ProxySettings::kPACFailureLifetime + 1);
    EXPECT_TRUE(resolve("http://c.example.test/").empty());
    EXPECT_EQ(fetches_.load(), 2) << "a failure is not remembered for ever";
}

TEST_F(ProxyScriptMemoryTest, OneEvaluatorServesManyEvaluationsAndOneThatOverrunsIsReplaced) {
    // Stopping every evaluator first makes the first evaluation below start exactly one process.
    PACEvaluator::stopAll();
    const auto started = PACEvaluator::processesStarted();
    for (int i = 0; i < 20; ++i) {
        auto answer = ProxySettings::proxiesForPACScript(
            kScript, *URL::fromString("http://h" + std::to_string(i) + ".example.test/"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, proxied());
    }
    EXPECT_EQ(PACEvaluator::processesStarted() - started, 1u);

    std::optional<platform::Error> error;
    // loop.test never returns, so the evaluation outlasts the 0.5 timeout and yields no answer,
    // only an error.
    EXPECT_FALSE(ProxySettings::proxiesForPACScript(kScript, *URL::fromString("http://loop.test/"), &error, 0.5));
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("ran too long"), std::string::npos);
    // The next evaluation is answered, by a new process.
    auto after = ProxySettings::proxiesForPACScript(kScript, *URL::fromString("http://x.direct.test/"));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, std::vector<ProxyEntry>{ProxyEntry{}});
    // The overrun process was stopped, so the next evaluation started a second one.
    EXPECT_EQ(PACEvaluator::processesStarted() - started, 2u);
}

// The script engine keeps something of every evaluation for as long as
// its process lives: a process is replaced after its share of evaluations,
// between two of them, and every caller still gets its answer, also while
// several ask at once.
TEST_F(ProxyScriptMemoryTest, AnEvaluatorIsReplacedAfterItsShareOfEvaluations) {
    PACEvaluator::stopAll();
    struct Restore {
        // The old limit is kept and restored in the destructor, which also runs when an ASSERT
        // leaves the test early.
        std::size_t count = PACEvaluator::setEvaluationsPerProcess(3);
        ~Restore() {
            PACEvaluator::setEvaluationsPerProcess(count);
            PACEvaluator::stopAll();
        }
    } restore;
    auto evaluate = [](int i) {
        const bool direct = i % 2 == 0;
        const std::string url =
            "http://h" + std::to_string(i) + (direct ? ".direct.test/" : ".example.test/") + std::to_string(i);
        auto answer = ProxySettings::proxiesForPACScript(kScript, *URL::fromString(url));
        return answer && *answer == (direct ? std::vector<ProxyEntry>{ProxyEntry{}} : proxied());
    };
    const auto started = PACEvaluator::processesStarted();
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(evaluate(i)) << i;
    // Ten evaluations at three a process need 3 + 3 + 3 + 1, so four processes.
    EXPECT_EQ(PACEvaluator::processesStarted() - started, 4u) << "three evaluations a process";

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Six threads evaluate at once, so replacements happen while other callers are waiting for
    // answers.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                if (!evaluate(t * 10 + i)) ++wrong;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Answers are kept for a script's text, whichever object carries it: the
// text every client shares, a copy of it, or another text at the same place
// in the memory; a script that asks for the machine's address is evaluated
// each time.
TEST_F(ProxyScriptMemoryTest, AnswersAreKeptForTheScriptsTextNotTheObjectCarryingIt) {
    auto script = [](const std::string& answer) {
        // Each call makes a new string object, so equal texts can be held by different objects.
        return std::make_shared<const std::string>("function FindProxyForURL(url, host) { return '" + answer + "'; }");
    };
    const auto a = script("PROXY a.test:1");
    const auto b = script("PROXY b.test:2");
    const auto asking = std::make_shared<const std::string>(
        "function FindProxyForURL(url, host) { return myIpAddress() ? 'PROXY c.test:3' : 'DIRECT'; }");
    struct Step {
        const char* what;
        std::shared_ptr<const std::string> script;
        const char* host;
        bool evaluated;
    };
    const Step steps[] = {
        {"a first", a, "a.test", true},
        {"a again", a, "a.test", false},
        {"a copy of a", std::make_shared<const std::string>(*a), "a.test", false},
        {"another text", b, "b.test", true},
        {"a after the other text", a, "a.test", true},
        {"a script asking the address", asking, "c.test", true},
        {"the same again", asking, "c.test", true},
    };
    const URL url = *URL::fromString("http://www.example.test/page");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const auto before = ProxySettings::pacEvaluations();
        auto answer = ProxySettings::keptProxiesForPACScript(step.script, url);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->size(), 1u);
        EXPECT_EQ(answer->front().host, step.host);
        // The difference in the evaluation counter shows whether this call ran the script or
        // reused a kept answer.
        EXPECT_EQ(ProxySettings::pacEvaluations() - before, step.evaluated ? 1u : 0u);
    }
}

}  // namespace
}  // namespace clipora::test
