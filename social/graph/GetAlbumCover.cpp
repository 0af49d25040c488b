/*
 * Fetches the small images of a user's album covers with one FQL query and hands the rows, or
 * nothing on failure, to a GetAlbumCoverDelegate; GetAlbum uses them to join covers to albums by
 * pid. initWithDelegate binds the session and a weak delegate, and execute arms the watchdog and
 * starts the request. The FBBaseClass callbacks then end in didLoadResult or didFailWithError.
 */
#include "social/graph/GetAlbumCover.h"

#include <optional>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "social/graph/PhotoRows.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

std::shared_ptr<GetAlbumCover> GetAlbumCover::initWithDelegate(std::shared_ptr<Facebook> session,
                                                               std::weak_ptr<GetAlbumCoverDelegate> delegate) {
    auto operation = std::make_shared<GetAlbumCover>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void GetAlbumCover::execute(const std::string& uid) {
    // Arms the kTimeout (120 s) watchdog ahead of startRequest.
    setTimeToWaitBeforeTimeout(kTimeout);
    const std::string query = platform::Text::format(
        "SELECT pid, src_small FROM photo WHERE pid in (SELECT cover_pid FROM album WHERE owner == %@)", uid);
    startRequest([&query](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithMethodNameAndParamsAndHttpMethodAndDelegate("fql.query", {{"query", Value(query)}},
                                                                              "POST", std::move(delegate));
    });
}

void GetAlbumCover::didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    // A reply that is not a list of objects goes to failedWithJunkData, so it never reaches
    // setSuccess and the delegate never gets it as rows.
    if (!PhotoRows::rowList(result)) return failedWithJunkData(request);
    setSuccess(true);
    auto self = std::static_pointer_cast<GetAlbumCover>(shared_from_this());
    if (auto d = delegate()) {
        // The rows are kept (joined to their albums later): one copy of
        // them, which outlives the reply's document.
        const std::optional<Value::Array> covers(std::move(*result.toValue().array()));
        d->gotAlbumCoverResult(self, covers);
    }
}

// The failure is logged and the delegate gets std::nullopt rather than an empty list, so it can
// tell a failed query from one that found no covers; a delegate that is already gone hears
// nothing.
void GetAlbumCover::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] GetAlbumCover Failed: Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__),
                          __LINE__, error.code(), error.localizedDescription());
    auto self = std::static_pointer_cast<GetAlbumCover>(shared_from_this());
    if (auto d = delegate()) d->gotAlbumCoverResult(self, std::nullopt);
}

}  // namespace clipora
