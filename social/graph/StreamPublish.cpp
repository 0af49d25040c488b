/*
 * Publishes to the network's stream through the "links.post" and "stream.publish" methods, always
 * with POST, and tells the delegate when the call finishes. A feed post carries a fixed attachment
 * and fixed action links along with the message and target. It also keeps the target id and name,
 * so the failure log can name the page. A successful reply is stored as the last post id. The
 * delegate gets the same callback on success and on failure; only the success path sets success
 * here.
 */
#include "social/graph/StreamPublish.h"

#include "platform/foundation/Log.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

// Fixed JSON text sent as the "attachment" parameter of every feed post; the tab runs inside it
// are part of the text that is sent.
const char* const StreamPublish::kAttachment =
    "{\"name\":\"Uplonix: Facebook Video/Photo Batch Uploader\","
    "\"href\":\"https://apps.example.com/app/uplonix\",\t\t\t\t\t\t\t"
    "\"description\":\"The ONE and ONLY Facebook Videos/Photos Batch Uploader for the iPhone and you can WATCH "
    "VIDEO TOO which is not even possible yet! It's blazingly fast and simple to use! GET IT NOW!!\",\t\t\t\t\t\t\t"
    "\"media\":[{\"type\":\"image\",\"src\":\"https://www.example.com/uplonix/icon.png\","
    "\"href\":\"https://apps.example.com/app/uplonix\"}]}";

// Fixed JSON list sent as "action_links" with every feed post.
const char* const StreamPublish::kActionLinks =
    "[{\"text\":\"Watch Uplonix in Action!\",\"href\":\"https://video.example.com/watch/uplonix\"}]";

std::shared_ptr<StreamPublish> StreamPublish::initWithDelegate(std::shared_ptr<Facebook> session,
                                                               std::weak_ptr<StreamPublishDelegate> delegate) {
    auto operation = std::make_shared<StreamPublish>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void StreamPublish::postLinkWithComment(const std::optional<std::string>& link,
                                        const std::optional<std::string>& comment) {
    post("links.post", paramsUntilAbsent({{"url", link}, {"comment", comment}}));
}

void StreamPublish::postToNewFeedNameMessage(const std::optional<std::string>& targetID,
                                             const std::optional<std::string>& name,
                                             const std::optional<std::string>& message) {
    // Only feed posts set the longer feed timeout; link posts leave the timeout as it already
    // stands.
    setTimeToWaitBeforeTimeout(kFeedTimeout);
    // Stored before sending, so didFailWithError can name the page in its log.
    targetID_ = targetID;
    name_ = name;
    post("stream.publish", paramsUntilAbsent({{"message", message},
                                              {"attachment", std::string(kAttachment)},
                                              {"action_links", std::string(kActionLinks)},
                                              {"target_id", targetID}}));
}

void StreamPublish::post(const std::string& method, Value::Dictionary params) {
    startRequest([&](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithMethodNameAndParamsAndHttpMethodAndDelegate(method, std::move(params), "POST",
                                                                              std::move(delegate));
    });
}

void StreamPublish::didLoadResult(const std::shared_ptr<FBRequest>&, const platform::DocumentValue& result) {
    // Stored before the delegate is told, so it is already set when finishStreamPublish runs.
    lastPostID_ = result.toValue();
    setSuccess(true);
    auto self = std::static_pointer_cast<StreamPublish>(shared_from_this());
    if (auto d = delegate()) d->finishStreamPublish(self);
}

void StreamPublish::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    // The network's own words, and the page only when the post had one.
    platform::Log::format("%s [Line %d] StreamPublish Failed: Error(%i) %@%@", reportingFunction(__PRETTY_FUNCTION__),
                          __LINE__, error.code(), failureReason(error), name_ ? " for Page:" + *name_ : std::string());
    auto self = std::static_pointer_cast<StreamPublish>(shared_from_this());
    if (auto d = delegate()) d->finishStreamPublish(self);
}

}  // namespace clipora
