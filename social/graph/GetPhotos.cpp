#include "social/graph/GetPhotos.h"

#include <unordered_map>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "social/graph/GraphReply.h"
#include "social/graph/PhotoRows.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

std::shared_ptr<GetPhotos> GetPhotos::initWithDelegate(std::shared_ptr<Facebook> session,
                                                       std::weak_ptr<GetPhotosDelegate> delegate) {
    auto operation = std::make_shared<GetPhotos>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void GetPhotos::executeWithAlbumID(const std::string& albumID) {
    const std::string path = platform::Text::format("%@/photos?limit=200", albumID);
    startRequest([&path](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithGraphPathAndDelegate(path, std::move(delegate));
    });
}

void GetPhotos::didLoadResult(const std::shared_ptr<FBRequest>& request, const Value& result) {
    const Value::Array* rows = result.isDictionary() ? PhotoRows::rowList(result.find("data")) : nullptr;
    if (!rows) return failedWithJunkData(request);
    setSuccess(true);
    std::vector<std::shared_ptr<Photo>> photos;
    photos.reserve(rows->size());
    for (const Value& row : *rows) {
        auto photo = std::make_shared<Photo>();
        photo->setCaption(GraphReply::text(row, "name").value_or(""));
        photo->setPid(GraphReply::text(row, "id"));
        photo->setSrcSmall(GraphReply::text(row, "picture"));
        photo->setSrcBig(GraphReply::text(row, "source"));
        photo->setImageHeight(PhotoRows::integer32(row, "height").value_or(0));
        photo->setImageWidth(PhotoRows::integer32(row, "width").value_or(0));
        photos.push_back(std::move(photo));
    }
    auto self = std::static_pointer_cast<GetPhotos>(shared_from_this());
    if (auto d = delegate()) d->finishGetPhotosPhotos(self, photos);
}

void GetPhotos::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__), __LINE__, error.code(),
                          error.localizedDescription());
    auto self = std::static_pointer_cast<GetPhotos>(shared_from_this());
    if (auto d = delegate()) d->finishGetPhotosPhotos(self, std::nullopt);
}

std::vector<std::shared_ptr<Comment>> GetPhotos::processCommentsUserInfo(const Value::Array& comments,
                                                                         const Value::Array&) {
    std::vector<std::shared_ptr<Comment>> result;
    for (const Value& row : comments) {
        if (!row.isDictionary()) continue;
        auto author = std::make_shared<User>();
        if (const Value* from = row.find("from"); from && from->isDictionary()) {
            author->setUid(GraphReply::text(*from, "id"));
            author->setName(GraphReply::text(*from, "name"));
        }
        result.push_back(Comment::initWithObjectIDTextDate(author, GraphReply::text(row, "id"),
                                                           GraphReply::text(row, "message"),
                                                           PhotoRows::secondsSince1970(row, "created_time")));
    }
    return result;
}

std::vector<std::shared_ptr<User>> GetPhotos::processLikesUserInfo(const Value::Array& likes,
                                                                   const Value::Array& users) {
    // Every user row of each "uid", in list order: filed once, so that each
    // like finds its users without a search of the whole list. The rows of
    // one uid are chained through one list of indices (first and last per
    // uid), so filing takes no block per uid beyond its entry.
    constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
    struct Chain {
        std::size_t first;
        std::size_t last;
    };
    std::unordered_map<std::string, Chain> usersByUid;
    usersByUid.reserve(users.size());
    std::vector<std::size_t> next(users.size(), kEnd);
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (!users[i].isDictionary()) continue;
        std::optional<std::string> uid = GraphReply::text(users[i], "uid");
        if (!uid) continue;
        auto [chain, added] = usersByUid.try_emplace(std::move(*uid), Chain{i, i});
        if (added) continue;
        next[chain->second.last] = i;
        chain->second.last = i;
    }
    std::vector<std::shared_ptr<User>> result;
    result.reserve(likes.size());
    for (const Value& like : likes) {
        if (!like.isDictionary()) continue;
        std::optional<std::string> liker = GraphReply::text(like, "user_id");
        if (!liker) continue;
        auto found = usersByUid.find(*liker);
        if (found == usersByUid.end()) continue;
        for (std::size_t i = found->second.first; i != kEnd; i = next[i]) {
            const Value& user = users[i];
            auto person = std::make_shared<User>();
            person->setName(GraphReply::text(user, "name"));
            person->setUid(liker);
            person->setObjectID(GraphReply::text(like, "object_id"));
            result.push_back(std::move(person));
        }
    }
    return result;
}

}  // namespace clipora
