/*
 * Builds the request engine's errors: each factory returns a platform::Error in RQError's domain
 * with a fixed code and English description, and is() tests whether an error carries that domain
 * and a given code.
 */
#include "net/request/RQError.h"

#include <utility>

namespace clipora {

using platform::Error;

Error RQError::make(std::int64_t code, std::string description) {
    return Error::withDescription(std::string(kDomain), code, std::move(description));
}

// The underlying error is attached to the error make() builds, so domain and code stay RQError's.
Error RQError::make(std::int64_t code, std::string description, const Error& underlying) {
    return make(code, std::move(description)).withUnderlyingError(underlying);
}

Error RQError::timedOut() { return make(kRequestTimedOut, "The request timed out"); }

Error RQError::authenticationNeeded() { return make(kAuthenticationNeeded, "Authentication needed"); }

Error RQError::cancelled() { return make(kRequestCancelled, "The request was cancelled"); }

Error RQError::cancelledBecauseOf(const Error& cause) {
    Error error = cancelled().withUnderlyingError(cause);
    // The failure reason quotes the cause's localized description.
    error.setUserInfoValue(
        std::string(Error::kLocalizedFailureReasonKey),
        "It was cancelled because another request of its queue failed: " + cause.localizedDescription());
    return error;
}

Error RQError::unableToCreateRequest() { return make(kUnableToCreateRequest, "Unable to create request (bad url?)"); }

Error RQError::tooManyRedirects() {
    return make(kTooManyRedirects, "The request failed because it redirected too many times");
}

// An error from another domain with the same code number does not match.
bool RQError::is(const Error& error, std::int64_t code) { return error.domain() == kDomain && error.code() == code; }

}  // namespace clipora
