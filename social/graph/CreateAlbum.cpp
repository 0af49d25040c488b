/*
 * Builds an album-creation request from an Album and passes the outcome to a weakly held delegate.
 * initWithDelegate makes the operation with std::make_shared, because the base calls
 * shared_from_this. executeInContextUid then fills the parameters and starts a run through
 * startRequest. The base calls didLoadResult or didFailWithError once per run, and each passes the
 * operation itself to newAlbumResult.
 */
#include "social/graph/CreateAlbum.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "social/json/SNJsonWriter.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

std::shared_ptr<CreateAlbum> CreateAlbum::initWithDelegate(std::shared_ptr<Facebook> session,
                                                           std::weak_ptr<CreateAlbumDelegate> delegate) {
    auto operation = std::make_shared<CreateAlbum>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

// When the writer yields no string, the literal "{}" is sent as the privacy value.
std::string CreateAlbum::privacyValue(const std::string& visible) {
    SNJsonWriter writer;
    return writer.stringWithObject(Value::makeDictionary({{"value", Value(platform::Text::uppercase(visible))}}))
        .value_or("{}");
}

void CreateAlbum::executeInContextUid(const Album& album, std::int32_t inContext, const std::string& uid) {
    Value::Dictionary params;
    if (album.name()) params["name"] = Value(*album.name());
    if (album.location()) params["location"] = Value(*album.location());
    if (album.visible()) params["privacy"] = Value(privacyValue(*album.visible()));
    const std::string description = album.descriptionText().value_or("");
    if (inContext != 0) {
        params["message"] = Value(description);
        const std::string path = platform::Text::format("/%@/albums", uid);
        // Capturing path and params by reference works because startRequest calls the maker before
        // it returns.
        startRequest([&](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
            return session.requestWithGraphPathAndParamsAndHttpMethodAndDelegate(path, params, "POST",
                                                                                 std::move(delegate));
        });
    } else {
        params["description"] = Value(description);
        startRequest([&](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
            return session.requestWithMethodNameAndParamsAndHttpMethodAndDelegate("photos.createAlbum", params, "POST",
                                                                                  std::move(delegate));
        });
    }
}

// The reply is copied out with toValue() because the document can only be read during this call.
// Success is set before the delegate hears of it, and a delegate that is gone gets nothing.
void CreateAlbum::didLoadResult(const std::shared_ptr<FBRequest>&, const platform::DocumentValue& result) {
    setSuccess(true);
    auto self = std::static_pointer_cast<CreateAlbum>(shared_from_this());
    if (auto d = delegate()) d->newAlbumResult(self, result.toValue());
}

// By now the base has set success to false and kept the error, so the delegate gets nullopt
// instead of a reply.
void CreateAlbum::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] CreateAlbum Failed: Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__),
                          __LINE__, error.code(), error.localizedDescription());
    auto self = std::static_pointer_cast<CreateAlbum>(shared_from_this());
    if (auto d = delegate()) d->newAlbumResult(self, std::nullopt);
}

}  // namespace clipora
