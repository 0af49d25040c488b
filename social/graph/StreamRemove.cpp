/*
 * Deletes one post through the REST method "stream.remove" (POST, parameter "post_id").
 * initWithDelegate ties a session and a weak delegate to a new operation, and execute() starts the
 * request. The base class's request callbacks end either way in one finishStreamRemove call to the
 * delegate, with success set only when a reply loaded.
 */
#include "social/graph/StreamRemove.h"

#include "platform/foundation/Log.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

std::shared_ptr<StreamRemove> StreamRemove::initWithDelegate(std::shared_ptr<Facebook> session,
                                                             std::weak_ptr<StreamRemoveDelegate> delegate) {
    auto operation = std::make_shared<StreamRemove>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void StreamRemove::execute(const std::optional<std::string>& postID) {
    // With postID absent the list ends before "post_id", so the request goes out without it.
    platform::Value::Dictionary params = paramsUntilAbsent({{"post_id", postID}});
    startRequest([&params](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithMethodNameAndParamsAndHttpMethodAndDelegate("stream.remove", std::move(params),
                                                                              "POST", std::move(delegate));
    });
}

// The reply's content is not read: any loaded reply counts as a removal.
void StreamRemove::didLoadResult(const std::shared_ptr<FBRequest>&, const platform::DocumentValue&) {
    setSuccess(true);
    auto self = std::static_pointer_cast<StreamRemove>(shared_from_this());
    if (auto d = delegate()) d->finishStreamRemove(self);
}

void StreamRemove::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] StreamRemove Failed: Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__),
                          __LINE__, error.code(), error.localizedDescription());
    // Failure reports through the same delegate call as success; the delegate tells them apart by
    // the success flag, which this path leaves unchanged.
    auto self = std::static_pointer_cast<StreamRemove>(shared_from_this());
    if (auto d = delegate()) d->finishStreamRemove(self);
}

}  // namespace clipora
