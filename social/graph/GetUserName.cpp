/*
 * Asks the graph's "fql" path for the signed-in user's first name, uid and square picture. The
 * result goes to a GetUserNameDelegate as one User, or as nullptr on failure.
 */
#include "social/graph/GetUserName.h"

#include "platform/foundation/Log.h"
#include "social/graph/GraphReply.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

std::shared_ptr<GetUserName> GetUserName::initWithDelegate(std::shared_ptr<Facebook> session,
                                                           std::weak_ptr<GetUserNameDelegate> delegate) {
    auto operation = std::make_shared<GetUserName>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void GetUserName::execute() {
    startRequest([](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        // The query travels as parameter q of a graph path request, unlike the fql.query method
        // calls that GetFriend and GetAlbumCover make.
        return session.requestWithGraphPathAndParamsAndDelegate("fql", {{"q", Value(kQuery)}}, std::move(delegate));
    });
}

void GetUserName::didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    // The reply must be an object whose only key is "data". An extra key, a "data" that is not a
    // list, or an empty list gives no row, and a first row that is not an object is junk too. Only
    // the first row is read.
    const platform::DocumentValue* data = result.isDictionary() && result.count() == 1 ? result.find("data") : nullptr;
    const platform::DocumentValue* row = data && data->isArray() ? data->at(0) : nullptr;
    if (!row || !row->isDictionary()) return failedWithJunkData(request);
    setSuccess(true);
    auto user = std::make_shared<User>();
    user->setUid(GraphReply::text(*row, "uid"));
    // The User's name is set from first_name alone.
    user->setName(GraphReply::text(*row, "first_name"));
    user->setProfilePhotoLink(GraphReply::text(*row, "pic_square"));
    auto self = std::static_pointer_cast<GetUserName>(shared_from_this());
    if (auto d = delegate()) d->gotUserNameName(self, user);
}

void GetUserName::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] GetUserName Failed: Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__),
                          __LINE__, error.code(), error.localizedDescription());
    auto self = std::static_pointer_cast<GetUserName>(shared_from_this());
    if (auto d = delegate()) d->gotUserNameName(self, nullptr);
}

}  // namespace clipora
