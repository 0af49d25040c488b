/*
 * Exercises RQNetworkQueue against a loopback HTTP server with four routes: one returns a body of
 * a given size, one holds a request until the test releases it, one redirects and one accepts a
 * POST. The fixture makes a RequestRecorder the queue's delegate, so every start, finish, failure
 * and queue-finished callback becomes a string event that tests can count and order. The hold
 * route shares a mutex and condition variable with the test thread. Tests can therefore see how
 * many requests are in flight and release them one at a time or all at once. Tests add requests,
 * call go(), then pump the run loop until the recorder or the server log shows the expected
 * outcome.
 */
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/request/RQError.h"
#include "net/request/RQFormDataRequest.h"
#include "net/request/RQNetworkQueue.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/Exception.h"
#include "tests/net/request/RequestTestSupport.h"

namespace clipora::test {
namespace {

using platform::Data;
using platform::URL;

class NetworkQueueTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        auto& s = server_.server();
        // /size/N answers with N bytes of 'q', so each body's length can be read from its path;
        // for example, /size/20 returns 20 bytes.
        s.Get(R"(/size/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            log(req);
            res.set_content(std::string(std::stoul(req.matches[1]), 'q'), "application/octet-stream");
        });
        // Held until the test lets it go.
        s.Get(R"(/hold/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            log(req);
            // The counters and the wait share mutex_ with releaseOne and releaseAll. The predicate
            // keeps a spurious wakeup from letting a handler through, and maxInFlight_ keeps the
            // highest number of handlers held at once.
            std::unique_lock lock(mutex_);
            ++inFlight_;
            maxInFlight_ = std::max(maxInFlight_, inFlight_);
            released_.wait(lock, [&] { return releases_ > 0 || releaseAll_; });
            // A single release is taken by exactly one waiting handler, because the decrement
            // happens under the lock. Once releaseAll_ is set, every handler passes without taking
            // a release, so any number of holds can drain.
            if (!releaseAll_) --releases_;
            --inFlight_;
            res.set_content("held", "text/plain");
        });
        s.Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
            log(req);
            // Sends the client to /size/5. The redirect test expects the queue's delegate to be
            // shown that target, and there it replaces the target.
            res.set_redirect("/size/5");
        });
        s.Post("/post", [this](const httplib::Request& req, httplib::Response& res) {
            log(req);
            res.set_content("posted", "text/plain");
        });
        server_.start();

        // Events recorded here carry the "queue" prefix, so the tests look for strings such as
        // "queue:finish /size/10".
        delegate_ = std::make_shared<RequestRecorder>("queue");
        queue_ = RQNetworkQueue::queue();
        queue_->setDelegate(delegate_);
        // The cast back to RequestRecorder matches the delegate installed just above; each
        // selector records its event with the request's path.
        queue_->setRequestDidStartSelector([](RQHTTPRequestDelegate& d, RQHTTPRequest& r) {
            static_cast<RequestRecorder&>(d).add("start " + r.url()->path());
        });
        queue_->setRequestDidFinishSelector([](RQHTTPRequestDelegate& d, RQHTTPRequest& r) {
            static_cast<RequestRecorder&>(d).add("finish " + r.url()->path());
        });
        queue_->setRequestDidFailSelector([](RQHTTPRequestDelegate& d, RQHTTPRequest& r) {
            static_cast<RequestRecorder&>(d).add("fail " + r.url()->path());
        });
        // Also checks that the queue passed to the callback is this fixture's own queue, not a
        // copy.
        queue_->setQueueDidFinishSelector([this](RQHTTPRequestDelegate& d, RQNetworkQueue& q) {
            EXPECT_EQ(&q, queue_.get());
            static_cast<RequestRecorder&>(d).add("queue finished");
        });
    }

    void TearDown() override {
        // Whatever is left is cancelled and run out, so that no request
        // outlives the test holding its queue.
        releaseAll();
        // releaseAll runs first so that held handlers can return. go() runs the queue even in
        // tests that never started it. Pumping until operationCount reaches zero then waits for
        // every cancelled request to leave.
        queue_->cancelAllOperations();
        queue_->go();
        pumpUntil([&] { return queue_->operationCount() == 0; });
        RequestTest::TearDown();
    }

    void log(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        log_.push_back(req.method + " " + req.path);
    }

    // Returns a copy taken under the lock, because the server handlers append to log_ while the
    // test thread reads it.
    std::vector<std::string> serverLog() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    int inFlight() {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }

    int maxInFlight() {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }

    void releaseOne() {
        std::lock_guard lock(mutex_);
        ++releases_;
        released_.notify_all();
    }

    void releaseAll() {
        std::lock_guard lock(mutex_);
        releaseAll_ = true;
        released_.notify_all();
    }

    std::shared_ptr<RQHTTPRequest> request(const std::string& path) {
        return RQHTTPRequest::requestWithURL(URL::fromString(server_.url(path)));
    }

    // Requires both the queue-finished event and an empty queue. It returns pumpUntil's result,
    // which callers assert on so that a stalled queue fails the test instead of hanging it.
    bool waitForQueueToFinish() {
        return pumpUntil([&] { return delegate_->saw("queue:queue finished") && queue_->operationCount() == 0; });
    }

    LoopbackServer server_;
    std::mutex mutex_;
    std::condition_variable released_;
    // releases_ counts single releases not yet taken by a held handler. releaseAll_, once set,
    // lets every later hold through as well.
    int releases_ = 0;
    bool releaseAll_ = false;
    // inFlight_ is the number of handlers currently blocked in /hold, and maxInFlight_ is the
    // highest value it has reached.
    int inFlight_ = 0;
    int maxInFlight_ = 0;
    std::vector<std::string> log_;
    std::shared_ptr<RequestRecorder> delegate_;
    std::shared_ptr<RQNetworkQueue> queue_;
};

// Adding requests only queues them. The queue stays suspended and the server sees nothing until
// go(); after go() every request is reported once, and the queue-finished event comes last.
TEST_F(NetworkQueueTest, RunsNothingUntilGoThenReportsEveryRequestAndTheEnd) {
    auto a = request("/size/10");
    auto b = request("/size/20");
    queue_->addOperation(a);
    queue_->addOperation(b);
    EXPECT_EQ(queue_->requestsCount(), 2);
    // Gives the run loop a chance to act, so the empty server log shows that adding alone sends
    // nothing.
    pumpPending();
    EXPECT_TRUE(queue_->isSuspended());
    EXPECT_FALSE(a->isExecuting());
    EXPECT_EQ(serverLog(), std::vector<std::string>{});

    queue_->go();
    ASSERT_TRUE(waitForQueueToFinish());
    EXPECT_EQ(queue_->requestsCount(), 0);
    EXPECT_EQ(delegate_->count("queue:finish /size/10"), 1u);
    EXPECT_EQ(delegate_->count("queue:finish /size/20"), 1u);
    EXPECT_EQ(delegate_->count("queue:start /size/10"), 1u);
    EXPECT_EQ(delegate_->count("queue:queue finished"), 1u);
    EXPECT_EQ(delegate_->events().back(), "queue:queue finished");
    EXPECT_EQ(text(b->responseData()), std::string(20, 'q'));
}

// With accurate progress, each GET added before go gets a HEAD request that learns its size first.
// This makes the totals known up front: 1000 + 3000 = 4000 bytes.
TEST_F(NetworkQueueTest, AccurateProgressSendsAHeadRequestAheadOfEachGetAddedBeforeGo) {
    auto progress = std::make_shared<RequestRecorder>("download");
    queue_->setShowAccurateProgress(true);
    queue_->setDownloadProgressDelegate(progress);
    ASSERT_EQ(progress->progressValues, std::vector<float>{0.0f}) << "a new progress delegate starts at 0";
    queue_->addOperation(request("/size/1000"));
    queue_->addOperation(request("/size/3000"));
    // operationCount includes the HEAD requests and requestsCount does not, so two GETs give four
    // operations but two requests.
    EXPECT_EQ(queue_->operationCount(), 4u) << "two HEAD requests beside the two GETs";
    EXPECT_EQ(queue_->requestsCount(), 2) << "HEAD requests are not counted";

    queue_->go();
    ASSERT_TRUE(waitForQueueToFinish());
    auto log = serverLog();
    // Each HEAD must reach the server before the GET for the same path.
    for (const std::string path : {"/size/1000", "/size/3000"}) {
        auto head = std::find(log.begin(), log.end(), "HEAD " + path);
        auto get = std::find(log.begin(), log.end(), "GET " + path);
        ASSERT_NE(head, log.end()) << path;
        ASSERT_NE(get, log.end()) << path;
        EXPECT_LT(head, get) << path;
    }
    // Downloaded and total bytes both equal the sum of the body sizes. Progress ends at exactly
    // 1.0 and never goes past it.
    EXPECT_EQ(queue_->bytesDownloadedSoFar(), 4000u);
    EXPECT_EQ(queue_->totalBytesToDownload(), 4000u);
    EXPECT_EQ(progress->progressValues.back(), 1.0f);
    for (float value : progress->progressValues) EXPECT_LE(value, 1.0f);

    // Added after go: no HEAD request; its size comes with its own answer.
    queue_->addOperation(request("/size/500"));
    // A second queue-finished event marks the end of this extra run. The total grows by the 500
    // bytes learned from the response itself, giving 4500.
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("queue:queue finished") == 2; }));
    log = serverLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "GET /size/500"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "HEAD /size/500"), 0);
    EXPECT_EQ(queue_->totalBytesToDownload(), 4500u);
    EXPECT_EQ(queue_->bytesDownloadedSoFar(), 4500u);
}

TEST_F(NetworkQueueTest, AccurateProgressEndsFullWithEmptyBodies) {
    // Empty bodies among them, added before go (a HEAD request each) and
    // after it (the size comes with the answer): every one still counts, as
    // a unit its total gains, and the queue ends full.
    auto progress = std::make_shared<RequestRecorder>("download");
    queue_->setShowAccurateProgress(true);
    queue_->setDownloadProgressDelegate(progress);
    // Two empty bodies and one of 100 bytes give 100 + 1 + 1 = 102, since each empty body counts
    // as one unit.
    for (const char* path : {"/size/0", "/size/0", "/size/100"}) queue_->addOperation(request(path));
    queue_->go();
    ASSERT_TRUE(waitForQueueToFinish());
    EXPECT_EQ(queue_->bytesDownloadedSoFar(), queue_->totalBytesToDownload());
    EXPECT_EQ(queue_->totalBytesToDownload(), 102u);
    ASSERT_FALSE(progress->progressValues.empty());
    EXPECT_EQ(progress->progressValues.back(), 1.0f);

    // One more empty body added after go raises both totals by one unit, to 103.
    queue_->addOperation(request("/size/0"));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("queue:queue finished") == 2; }));
    // The byte count is polled rather than read once, so the test does not depend on it being
    // updated before the queue-finished event.
    ASSERT_TRUE(pumpUntil([&] { return queue_->bytesDownloadedSoFar() == 103u; }));
    EXPECT_EQ(queue_->totalBytesToDownload(), 103u);
    EXPECT_EQ(progress->progressValues.back(), 1.0f);
}

// Without accurate progress, each request adds one unit to both totals, so three requests give 3
// whatever their body sizes, and no HEAD request is sent.
TEST_F(NetworkQueueTest, WithoutAccurateProgressEachRequestIsOneUnit) {
    auto progress = std::make_shared<RequestRecorder>("download");
    queue_->setDownloadProgressDelegate(progress);
    for (const char* path : {"/size/100", "/size/200", "/size/300"}) queue_->addOperation(request(path));
    EXPECT_EQ(queue_->totalBytesToDownload(), 3u);
    EXPECT_EQ(queue_->totalBytesToUpload(), 3u);
    queue_->go();
    ASSERT_TRUE(waitForQueueToFinish());
    EXPECT_EQ(queue_->bytesDownloadedSoFar(), 3u);
    EXPECT_EQ(progress->progressValues.back(), 1.0f);
    auto log = serverLog();
    // rfind with position 0 tests for a "HEAD" prefix, counting HEAD requests of any path.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("HEAD", 0) == 0; }), 0);
}

// The upload total is the sum of each form's postLength. That length is known right after
// addOperation, because adding builds the POST body.
TEST_F(NetworkQueueTest, UploadProgressAddsUpOverTheQueue) {
    auto progress = std::make_shared<RequestRecorder>("upload");
    queue_->setShowAccurateProgress(true);
    queue_->setUploadProgressDelegate(progress);
    // The expected upload total, summed from each form after it has been added to the queue.
    std::uint64_t lengths = 0;
    for (std::size_t size : {40000u, 250000u}) {
        auto form = RQFormDataRequest::requestWithURL(URL::fromString(server_.url("/post")));
        form->addDataForKey(Data(size, 'u'), "file");
        queue_->addOperation(form);
        EXPECT_EQ(form->requestMethod(), "POST") << "the body was built when added";
        lengths += form->postLength();
    }
    EXPECT_EQ(queue_->totalBytesToUpload(), lengths);
    queue_->go();
    ASSERT_TRUE(waitForQueueToFinish());
    EXPECT_EQ(queue_->bytesUploadedSoFar(), queue_->totalBytesToUpload());
    EXPECT_GT(queue_->bytesUploadedSoFar(), 0u);
    EXPECT_EQ(progress->progressValues.back(), 1.0f);
    EXPECT_EQ(delegate_->count("queue:finish /post"), 2u);
}

// With a width of 2 and five held requests, at most two run at once. After k finishes, min(2, 5 -
// k) handlers should be waiting, which gives 2, 2, 2, 2 and then 1.
TEST_F(NetworkQueueTest, RespectsItsWidth) {
    queue_->setMaxConcurrentOperationCount(2);
    for (int i = 0; i < 5; ++i) queue_->addOperation(request("/hold/" + std::to_string(i)));
    queue_->go();
    for (int finished = 0; finished < 5; ++finished) {
        const int expected = std::min(2, 5 - finished);
        ASSERT_TRUE(pumpUntil([&] { return inFlight() == expected; })) << "after " << finished;
        EXPECT_LE(maxInFlight(), 2);
        // Releases one handler, then waits for the total of finish events to rise by exactly one
        // before checking the next step.
        releaseOne();
        ASSERT_TRUE(pumpUntil([&] {
            return delegate_->count("queue:finish /hold/0") + delegate_->count("queue:finish /hold/1") +
                       delegate_->count("queue:finish /hold/2") + delegate_->count("queue:finish /hold/3") +
                       delegate_->count("queue:finish /hold/4") ==
                   static_cast<std::size_t>(finished + 1);
        }));
    }
    ASSERT_TRUE(waitForQueueToFinish());
    EXPECT_EQ(maxInFlight(), 2);
}

// Runs twice, with and without cancel-on-failure, reusing the same queue with a fresh recorder
// each time so that event counts start from zero.
TEST_F(NetworkQueueTest, OneFailureCancelsTheRestOrNot) {
    std::string deadURL;
    {
        LoopbackServer dead;
        dead.start();
        deadURL = dead.url("/dead");
    }
    for (bool cancelOnFailure : {true, false}) {
        SCOPED_TRACE(cancelOnFailure ? "cancel on failure" : "carry on");
        delegate_ = std::make_shared<RequestRecorder>("queue");
        queue_->setDelegate(delegate_);
        queue_->setShouldCancelAllRequestsOnFailure(cancelOnFailure);
        auto held1 = request("/hold/1");
        auto held2 = request("/hold/2");
        auto failing = RQHTTPRequest::requestWithURL(URL::fromString(deadURL));
        queue_->addOperation(held1);
        queue_->addOperation(held2);
        queue_->go();
        // The failing request is added only once both held requests are in flight, so the failure
        // reaches a queue that still has work running.
        ASSERT_TRUE(pumpUntil([&] { return inFlight() == 2; }));
        queue_->addOperation(failing);
        ASSERT_TRUE(pumpUntil([&] { return delegate_->saw("queue:fail /dead"); }));
        // When cancelling, the held requests fail with kRequestCancelled. Their underlying error
        // is the failing request's error, and their failure reason quotes that error's
        // description.
        if (cancelOnFailure) {
            ASSERT_TRUE(waitForQueueToFinish());
            EXPECT_EQ(delegate_->count("queue:fail /hold/1"), 1u);
            EXPECT_EQ(delegate_->count("queue:fail /hold/2"), 1u);
            // Each cancelled request is told which failure ended it.
            for (const auto& held : {held1, held2}) {
                ASSERT_TRUE(held->error());
                const auto error = *held->error();
                EXPECT_EQ(error.code(), RQError::kRequestCancelled);
                EXPECT_EQ(error.localizedDescription(), "The request was cancelled");
                ASSERT_NE(error.underlyingError(), nullptr);
                EXPECT_EQ(*error.underlyingError(), *failing->error());
                EXPECT_EQ(error.localizedFailureReason().value_or(""),
                          "It was cancelled because another request of its queue failed: " +
                              failing->error()->localizedDescription());
            }
            // No bytes were counted for the cancelled requests.
            EXPECT_EQ(queue_->bytesDownloadedSoFar(), 0u);
            // The server handlers are still blocked after their requests were cancelled. Releasing
            // them lets inFlight drop back to zero before the next round.
            releaseOne();
            releaseOne();
        } else {
            // Without cancelling, the queue waits for the held requests, so no queue-finished
            // event arrives until they are released.
            EXPECT_FALSE(delegate_->saw("queue:queue finished"));
            releaseOne();
            releaseOne();
            ASSERT_TRUE(waitForQueueToFinish());
            EXPECT_EQ(delegate_->count("queue:finish /hold/1"), 1u);
            EXPECT_EQ(delegate_->count("queue:finish /hold/2"), 1u);
        }
        EXPECT_EQ(delegate_->count("queue:queue finished"), 1u);
        EXPECT_EQ(delegate_->events().back(), "queue:queue finished");
        EXPECT_EQ(queue_->requestsCount(), 0);
        ASSERT_EQ(failing->error()->code(), RQError::kConnectionFailure);
        // Waiting for the handlers to return keeps this round's holds out of the next round's
        // inFlight check.
        ASSERT_TRUE(pumpUntil([&] { return inFlight() == 0; }));
    }
}

// respondsTo... reflects what the queue can forward: authentication only once the delegate has a
// handler, redirects only once a redirect selector is set and a delegate exists.
TEST_F(NetworkQueueTest, TakesPartInRedirectsAndAuthenticationOnlyThroughItsDelegate) {
    EXPECT_FALSE(queue_->respondsToAuthenticationNeeded());
    EXPECT_FALSE(queue_->respondsToProxyAuthenticationNeeded());
    EXPECT_FALSE(queue_->respondsToWillRedirectToURL()) << "no redirect selector";
    delegate_->onAuthentication = [](RQHTTPRequest&) {};
    EXPECT_TRUE(queue_->respondsToAuthenticationNeeded());
    EXPECT_FALSE(queue_->respondsToProxyAuthenticationNeeded());
    queue_->setRequestWillRedirectSelector([](RQHTTPRequestDelegate&, RQHTTPRequest&, const URL&) {});
    EXPECT_TRUE(queue_->respondsToWillRedirectToURL());

    auto request = RQHTTPRequest::requestWithURL(URL::fromString("http://127.0.0.1:1/x"));
    // The queue passes the request's authentication need on to its delegate, which logs it as
    // authenticationNeeded.
    queue_->authenticationNeededForRequest(*request);
    EXPECT_TRUE(delegate_->saw("queue:authenticationNeeded"));

    // A request without a delegate of its own waits for the queue's
    // delegate to decide on a redirect.
    std::vector<std::string> decided;
    // The selector records the proposed target and sends the request to /size/7 instead, so the
    // 7-byte body proves the delegate's choice was followed.
    queue_->setRequestWillRedirectSelector([&](RQHTTPRequestDelegate&, RQHTTPRequest& r, const URL& target) {
        decided.push_back(target.path());
        r.redirectToURL(*URL::fromString(server_.url("/size/7")));
    });
    auto moved = this->request("/moved");
    queue_->addOperation(moved);
    queue_->go();
    ASSERT_TRUE(waitForQueueToFinish());
    EXPECT_EQ(decided, std::vector<std::string>{"/size/5"});
    EXPECT_EQ(text(moved->responseData()), std::string(7, 'q')) << "the delegate's choice was followed";

    // reset suspends the queue and drops the delegate and the finish selectors. It keeps the
    // redirect selector, which stays silent without a delegate.
    queue_->reset();
    EXPECT_TRUE(queue_->isSuspended());
    EXPECT_FALSE(queue_->delegate());
    EXPECT_FALSE(queue_->requestDidFinishSelector());
    EXPECT_FALSE(queue_->queueDidFinishSelector());
    EXPECT_TRUE(queue_->requestWillRedirectSelector()) << "reset keeps the redirect selector";
    EXPECT_FALSE(queue_->respondsToWillRedirectToURL()) << "but without a delegate it does not answer";
}

// addOperation throws a named platform exception for anything that is not an RQHTTPRequest, and
// the rejected object does not change the request count.
TEST_F(NetworkQueueTest, AcceptsOnlyRequestsAndCopiesItsSettings) {
    auto block = std::make_shared<platform::BlockOperation>();
    try {
        queue_->addOperation(block);
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "AttemptToAddInvalidRequest");
        EXPECT_EQ(e.reason(), "Attempted to add an object that was not an RQHTTPRequest to an RQNetworkQueue");
    }
    EXPECT_EQ(queue_->requestsCount(), 0);

    queue_->setShowAccurateProgress(true);
    queue_->setShouldCancelAllRequestsOnFailure(false);
    queue_->setUserInfo(platform::Value::makeDictionary({{"k", "v"}}));
    queue_->addOperation(request("/size/1"));
    // The copy carries over the delegate, the selectors, both flags and userInfo, but none of the
    // operations. It starts suspended with a maximum concurrency of 4.
    auto copy = queue_->copy();
    EXPECT_EQ(copy->delegate(), delegate_);
    EXPECT_TRUE(copy->requestDidFinishSelector());
    EXPECT_TRUE(copy->queueDidFinishSelector());
    EXPECT_TRUE(copy->showAccurateProgress());
    EXPECT_FALSE(copy->shouldCancelAllRequestsOnFailure());
    EXPECT_EQ(copy->userInfo(), queue_->userInfo());
    EXPECT_EQ(copy->requestsCount(), 0);
    EXPECT_EQ(copy->operationCount(), 0u);
    EXPECT_TRUE(copy->isSuspended());
    EXPECT_EQ(copy->maxConcurrentOperationCount(), 4);
}

}  // namespace
}  // namespace clipora::test
