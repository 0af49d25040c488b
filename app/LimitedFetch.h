#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/cfnetwork/HTTPURLResponse.h"
#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace clipora {

// A synchronous load with a ceiling on the body, for the few places that read
// a whole remote document on a worker thread (the versions list, the link
// shortener). It runs the calling thread's run loop in a private mode until
// the load ends; a body announced or received beyond the ceiling stops the
// load with an error instead of growing without bound, and so does a load
// that is still going when its overall deadline passes (a server that sends
// a byte now and then never times out on silence alone).
//
// The main thread never calls fetch(): what it needs read goes through
// fetchInBackground(), whose answer comes back on the main thread.
class LimitedFetch {
public:
    // The domain and code of the "body too large" failure.
    static constexpr const char* kErrorDomain = "LimitedFetchErrorDomain";
    static constexpr std::int64_t kErrorBodyTooLarge = 1;

    struct Result {
        // The body of the final response (also for an HTTP error status).
        std::optional<platform::Data> body;
        std::shared_ptr<platform::HTTPURLResponse> response;
        std::optional<platform::Error> error;

        int statusCode() const { return response ? response->statusCode() : 0; }
    };

    LimitedFetch() = delete;

    // The longest a whole load may take, first byte to last.
    static constexpr double kDefaultDeadlineSeconds = 60;

    static Result fetch(const platform::URLRequest& request, std::size_t maxBodyBytes,
                        double deadlineSeconds = kDefaultDeadlineSeconds);

    // fetch() on a worker thread; `completion` gets the result on the main
    // thread.
    static void fetchInBackground(const platform::URLRequest& request, std::size_t maxBodyBytes,
                                  std::function<void(Result)> completion,
                                  double deadlineSeconds = kDefaultDeadlineSeconds);
};

}  // namespace clipora
