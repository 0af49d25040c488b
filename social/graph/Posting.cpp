/*
 * Sends like, comment and removal requests for one object id through graph paths and reports each
 * outcome to the delegate: the decoded reply on success, nullopt on failure.
 */
#include "social/graph/Posting.h"

#include "platform/foundation/Log.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

std::shared_ptr<Posting> Posting::initWithDelegate(std::shared_ptr<Facebook> session,
                                                   std::weak_ptr<PostingDelegate> delegate) {
    // make_shared gives the shared ownership that shared_from_this needs in the result callbacks
    // below.
    auto operation = std::make_shared<Posting>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void Posting::likeObjectID(const std::string& objectID) { send(objectID + "/likes", {}, "POST"); }

void Posting::commentObjectIDMessage(const std::string& objectID, const std::string& message) {
    send(objectID + "/comments", {{"message", Value(message)}}, "POST");
}

void Posting::deleteLike(const std::string& objectID) { send(objectID + "/likes", {}, "DELETE"); }

void Posting::deleteComment(const std::string& objectID) { send(objectID + "/comments", {}, "DELETE"); }

void Posting::send(const std::string& path, Value::Dictionary params, const std::string& httpMethod) {
    // Every call resets the timeout to the default, so a timeout set elsewhere does not carry over
    // to the next request.
    setTimeToWaitBeforeTimeout(kDefaultTimeout);
    startRequest([&](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithGraphPathAndParamsAndHttpMethodAndDelegate(path, std::move(params), httpMethod,
                                                                             std::move(delegate));
    });
}

void Posting::didLoadResult(const std::shared_ptr<FBRequest>&, const platform::DocumentValue& result) {
    // Success is set before the delegate runs so the delegate can see it; the failure path leaves
    // it unset.
    setSuccess(true);
    auto self = std::static_pointer_cast<Posting>(shared_from_this());
    // Once the delegate has been destroyed, lock() returns null and the result is dropped without
    // a callback.
    if (auto d = delegate()) d->donePostingResult(self, result.toValue());
}

void Posting::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__), __LINE__, error.code(),
                          error.localizedDescription());
    auto self = std::static_pointer_cast<Posting>(shared_from_this());
    if (auto d = delegate()) d->donePostingResult(self, std::nullopt);
}

}  // namespace clipora
