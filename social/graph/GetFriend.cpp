/*
 * Looks up the ids and names of a user's friends, fan pages or groups, or of one user, with a
 * single FQL query, and hands them to a GetFriendDelegate as User objects. Each entry point first
 * sets uidName_ to the reply column that holds the ids and then calls sendQuery. didLoadResult
 * reads that column from every row, so uidName_ must match the query last sent.
 */
#include "social/graph/GetFriend.h"

#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "social/graph/GraphReply.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

std::shared_ptr<GetFriend> GetFriend::initWithDelegate(std::shared_ptr<Facebook> session,
                                                       std::weak_ptr<GetFriendDelegate> delegate) {
    auto operation = std::make_shared<GetFriend>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void GetFriend::execute(const std::string& uid) {
    // The full friend list is sorted by name on the server; the queries for scopes 1 and 2 carry
    // no ORDER BY.
    uidName_ = "uid";
    sendQuery(platform::Text::format(
        "SELECT uid, name FROM user WHERE uid in (SELECT uid2 FROM friend WHERE uid1 == %@) ORDER BY name ASC", uid));
}

void GetFriend::getFriendListForWhich(const std::string& uid, std::int32_t which) {
    std::string query;
    switch (which) {
    case 1:
    case 2:
        uidName_ = "uid";
        query = platform::Text::format(
            "SELECT uid, name FROM user WHERE uid in (SELECT uid2 FROM friend WHERE uid1 == %@)", uid);
        break;
    case 3:
        uidName_ = "page_id";
        query = platform::Text::format(
            "SELECT page_id, name FROM page WHERE page_id in (SELECT page_id FROM page_fan WHERE uid == %@)", uid);
        break;
    case 4:
        uidName_ = "gid";
        query = platform::Text::format(
            "SELECT gid, name FROM group WHERE gid in (SELECT gid FROM group_member WHERE uid == %@)", uid);
        break;
    // An unknown scope leaves query empty and uidName_ as it was, and the empty query is still
    // sent.
    default: break;
    }
    sendQuery(query);
}

void GetFriend::getUser(const std::string& uid) {
    uidName_ = "uid";
    sendQuery(platform::Text::format("SELECT uid, name FROM user WHERE uid == %@", uid));
}

void GetFriend::sendQuery(const std::string& query) {
    startRequest([&query](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithMethodNameAndParamsAndHttpMethodAndDelegate("fql.query", {{"query", Value(query)}},
                                                                              "POST", std::move(delegate));
    });
}

void GetFriend::didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    // The reply must be a list whose rows are all objects. One bad row makes the whole reply junk
    // data, so the delegate never gets a partial list.
    if (!result.isArray()) return failedWithJunkData(request);
    const std::span<const platform::DocumentValue> rows = result.items();
    std::vector<std::shared_ptr<User>> friends;
    friends.reserve(rows.size());
    for (const platform::DocumentValue& row : rows) {
        if (!row.isDictionary()) return failedWithJunkData(request);
        auto user = std::make_shared<User>();
        // A missing id or name column is passed on as the empty optional that GraphReply::text
        // gives, not as an empty string.
        user->setUid(GraphReply::text(row, uidName_));
        user->setName(GraphReply::text(row, "name"));
        friends.push_back(std::move(user));
    }
    setSuccess(true);
    auto self = std::static_pointer_cast<GetFriend>(shared_from_this());
    if (auto d = delegate()) d->gotFriendResult(self, friends);
}

// A failure reaches the delegate as std::nullopt, which is distinct from an empty friend list.
void GetFriend::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] GetFriend Failed: Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__),
                          __LINE__, error.code(), error.localizedDescription());
    auto self = std::static_pointer_cast<GetFriend>(shared_from_this());
    if (auto d = delegate()) d->gotFriendResult(self, std::nullopt);
}

}  // namespace clipora
