/*
 * Runs a load synchronously on the calling thread. fetch schedules a connection on the current run
 * loop in a private mode, then turns that loop until FetchDelegate marks the load done or the
 * deadline passes. The delegate collects the body and stops the load with a LimitedFetch error as
 * soon as the announced or received size exceeds the limit; any error leaves the body empty.
 * fetchInBackground runs fetch on a global queue and hands the result to the main run loop.
 */
#include "app/LimitedFetch.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/cfnetwork/URLConnection.h"
#include "platform/cfnetwork/URLConnectionDelegate.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"

namespace clipora {

using namespace platform;

namespace {

// Not a std::string at namespace scope: fetches run on queue workers that
// may still turn their loop while statics are destroyed at exit.
constexpr const char* kFetchMode = "LimitedFetchMode";

// Collects one connection's outcome in result and sets done on finish, failure or overflow; fetch
// reads both after its loop.
class FetchDelegate : public URLConnectionDelegate {
public:
    explicit FetchDelegate(std::size_t limit) : limit_(limit) {}

    void connectionDidReceiveResponse(const std::shared_ptr<URLConnection>& connection,
                                      const std::shared_ptr<HTTPURLResponse>& response) override {
        result.response = response;
        // Each response starts an empty body, so only data after the last response is kept.
        result.body = Data();
        const auto announced = response ? response->expectedContentLength() : -1;
        // An unknown length is not positive and is left to the per-chunk check; with a limit of
        // 1000, an announced 4096 cancels at once.
        if (announced > 0 && static_cast<std::uint64_t>(announced) > limit_) tooLarge(connection);
    }

    void connectionDidReceiveData(const std::shared_ptr<URLConnection>& connection, const Data& data) override {
        if (!result.body) result.body = Data();
        // Checked before appending: with 900 bytes held and a limit of 1000, a 200-byte chunk
        // gives 1100 > 1000 and stops; exactly 1000 is kept.
        if (result.body->size() + data.size() > limit_) return tooLarge(connection);
        result.body->insert(result.body->end(), data.begin(), data.end());
    }

    void connectionDidFinishLoading(const std::shared_ptr<URLConnection>&) override {
        // An empty reply still yields an empty body rather than none, so a present body means
        // success.
        if (!result.body) result.body = Data();
        done = true;
    }

    void connectionDidFailWithError(const std::shared_ptr<URLConnection>&, const Error& error) override {
        result.body.reset();
        result.error = error;
        done = true;
    }

    LimitedFetch::Result result;
    bool done = false;

private:
    void tooLarge(const std::shared_ptr<URLConnection>& connection) {
        connection->cancel();
        result.body.reset();
        result.error =
            Error(std::string(LimitedFetch::kErrorDomain), LimitedFetch::kErrorBodyTooLarge,
                  Value::Dictionary{
                      {std::string(Error::kLocalizedDescriptionKey),
                       Value(Text::format("The reply is larger than %u bytes.", static_cast<unsigned>(limit_)))}});
        done = true;
    }

    std::size_t limit_;
};

}  // namespace

LimitedFetch::Result LimitedFetch::fetch(const URLRequest& request, std::size_t maxBodyBytes, double deadlineSeconds) {
    // A private mode keeps the wait from servicing sources scheduled on this loop in other modes.
    const std::string mode(kFetchMode);
    auto loop = RunLoop::current();
    auto delegate = std::make_shared<FetchDelegate>(maxBodyBytes);
    auto connection = URLConnection::create(request, delegate, false);
    connection->scheduleInRunLoopForMode(loop, mode);
    // Scheduled in the private mode first, so its callbacks arrive only while the loop below is
    // turning.
    connection->start();
    // Real time, whatever the process clock says: the deadline bounds how
    // long the network may hold the caller.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, deadlineSeconds)));
    while (!delegate->done) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // A timeout replaces any earlier error with the connection's own and drops the partial
            // body; the response is kept.
            delegate->result.error = connection->cancelForOwnTimeOut();
            delegate->result.body.reset();
            break;
        }
        // Each turn waits no longer than the time left, so the deadline is checked again promptly.
        loop->runOnce(mode, deadline - now);
    }
    return std::move(delegate->result);
}

void LimitedFetch::fetchInBackground(const URLRequest& request, std::size_t maxBodyBytes,
                                     std::function<void(Result)> completion, double deadlineSeconds) {
    DispatchQueue::global()->async([request, maxBodyBytes, deadlineSeconds, completion = std::move(completion)] {
        // Held by shared pointer so the main-thread block can capture it by copy; it is moved out
        // when the completion runs.
        auto result = std::make_shared<Result>(fetch(request, maxBodyBytes, deadlineSeconds));
        RunLoop::main()->perform([completion, result] {
            // A null completion is allowed; the result is then dropped.
            if (completion) completion(std::move(*result));
        });
    });
}

}  // namespace clipora
