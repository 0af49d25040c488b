#include "social/graph/GetVideo.h"

#include <algorithm>

#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "social/graph/GraphReply.h"
#include "social/graph/TextIndex.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

namespace {

constexpr const char* kSelection =
    "SELECT vid, title, description, thumbnail_link, updated_time, owner, src, src_hq FROM video WHERE";

std::string videoQuery(const std::string& uid, std::int32_t forWho, bool isOldGen) {
    std::string restriction = isOldGen ? platform::Text::format("updated_time > %@ and", GetVideo::kOldGenCutoff) : "";
    const char* pattern = nullptr;
    switch (forWho) {
    case 0: pattern = "%@ %@ owner == %@ ORDER BY updated_time DESC LIMIT 100 "; break;
    case 1:
        pattern = "%@ %@ vid in (SELECT vid FROM video_tag WHERE subject == %@) ORDER BY updated_time DESC LIMIT 100";
        break;
    case 2:
        pattern = "%@ %@ owner in (SELECT uid2 FROM friend WHERE uid1 == %@) ORDER BY updated_time DESC LIMIT 100";
        break;
    case 3:
        pattern = "%@ %@ owner IN (SELECT page_id FROM page_fan WHERE uid == %@) ORDER BY updated_time DESC LIMIT 100";
        break;
    case 4:
        pattern = "%@ %@ owner IN (SELECT gid FROM group_member WHERE uid == %@) ORDER BY updated_time DESC LIMIT 100";
        break;
    default: return kSelection;
    }
    return platform::Text::format(pattern, kSelection, restriction, uid);
}

// Owners' names by id: "Me" for the signed-in user's own id, else the name
// of the first friend with that id, as a search from the top finds it. The
// names are copied beside the ids (see TextIndex), so naming a video reads
// no friend's record.
class OwnerNames {
public:
    OwnerNames(const std::optional<std::string>& ownUID, const std::optional<std::vector<std::shared_ptr<User>>>& friends)
        : ownUID_(ownUID), byUID_(friends ? friends->size() : 0, 1) {
        if (!friends) return;
        const std::vector<std::shared_ptr<User>>& list = *friends;
        byUID_.fileEach(
            list.size(),
            [&](std::size_t i) -> TextIndex::Field {
                // The records lie all over the heap: each is asked for a
                // few friends before its name is copied.
                if (i + TextIndex::kAhead < list.size()) __builtin_prefetch(list[i + TextIndex::kAhead].get());
                return list[i] ? TextIndex::of(list[i]->uid()) : std::nullopt;
            },
            [&](std::size_t i, std::string_view uid) { byUID_.add(uid, {TextIndex::of(list[i]->name())}); });
    }
    std::optional<std::string> nameOf(const std::optional<std::string>& ownerUID) const {
        return nameOf(TextIndex::of(ownerUID), ownerUID ? byUID_.find(*ownerUID) : std::nullopt);
    }
    // The name of an owner and its entry (found or not).
    std::optional<std::string> nameOf(TextIndex::Field owner, std::optional<std::uint64_t> found) const {
        if (!owner) return std::nullopt;
        if (ownUID_ && *owner == *ownUID_) return "Me";
        return found ? byUID_.text(*found, 0) : std::nullopt;
    }
    // For each of `count` owners, ownerOf(i) in order (a view of an id
    // that outlives the call), named(i, name); the look-ups overlap.
    template <class OwnerOf, class Named>
    void nameEach(std::size_t count, OwnerOf ownerOf, Named named) const {
        byUID_.findEach(count, ownerOf, [&](std::size_t i, std::optional<std::uint64_t> found) {
            named(i, nameOf(ownerOf(i), found));
        });
    }

private:
    const std::optional<std::string>& ownUID_;
    TextIndex byUID_;
};

// A number as a whole, cut as a Value's longLongValue cuts it.
std::int64_t wholeNumber(const Value& number) { return number.longLongValue(); }
std::int64_t wholeNumber(const platform::DocumentValue& number) { return number.toValue().longLongValue(); }

// The Video of one row, its owner not yet named; none when its "vid" is
// null.
template <class Row>
std::shared_ptr<Video> videoFromRow(const Row& row) {
    const auto* vid = row.find("vid");
    if (vid && vid->isNull()) return nullptr;
    auto video = std::make_shared<Video>();
    video->setVideoID(GraphReply::text(vid));
    video->setOwnerUID(GraphReply::text(row, "owner"));
    video->setTitle(GraphReply::text(row, "title"));
    video->setDescriptionText(GraphReply::text(row, "description"));
    video->setThumbnailLink(GraphReply::text(row, "thumbnail_link"));
    video->setSrc(GraphReply::text(row, "src"));
    video->setSrcHD(GraphReply::text(row, "src_hq"));
    const auto* updated = row.find("updated_time");
    if (updated && updated->isNull())
        video->setUpdatedTime(platform::Date::now());
    else if (updated && (updated->isInteger() || updated->isReal()))
        video->setUpdatedTime(platform::Date::fromTimeIntervalSince1970(static_cast<double>(wholeNumber(*updated))));
    return video;
}

template <class Rows>
std::optional<std::vector<std::shared_ptr<Video>>> videosOfRows(
    const Rows& rows, std::int32_t forWho, const std::optional<std::string>& ownUID,
    const std::optional<std::vector<std::shared_ptr<User>>>& friends) {
    // Scope 0 asks for the user's own videos only: nobody else to name.
    static const std::optional<std::vector<std::shared_ptr<User>>> kNobody;
    const OwnerNames names(ownUID, forWho == 0 ? kNobody : friends);
    std::vector<std::shared_ptr<Video>> videos;
    videos.reserve(rows.size());
    for (const auto& row : rows) {
        if (!row.isDictionary()) return std::nullopt;
        std::shared_ptr<Video> video = videoFromRow(row);
        if (!video) continue;
        if (forWho == 0) video->setOwnerName("Me");
        videos.push_back(std::move(video));
    }
    if (forWho == 0) return videos;
    names.nameEach(
        videos.size(), [&videos](std::size_t i) { return TextIndex::of(videos[i]->ownerUID()); },
        [&](std::size_t i, std::optional<std::string> ownerName) { videos[i]->setOwnerName(std::move(ownerName)); });
    return videos;
}

}  // namespace

GetVideo::~GetVideo() {
    // A late name reply must reach nobody.
    if (getFriend_) getFriend_->setDelegate({});
}

std::shared_ptr<GetVideo> GetVideo::initWithDelegate(std::shared_ptr<Facebook> session,
                                                     std::weak_ptr<GetVideoDelegate> delegate) {
    auto operation = std::make_shared<GetVideo>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void GetVideo::executeForWhoIsOldGen(const std::string& uid, std::int32_t forWho, bool isOldGen) {
    auto self = std::static_pointer_cast<GetVideo>(shared_from_this());
    cancelRequest();
    isOldGen_ = isOldGen;
    forWho_ = forWho;
    uid_ = uid;
    friendList_.reset();
    // An id written out is the user's own; "me()" is asked for where it
    // matters: a tagged video may be anyone's.
    ownUID_.reset();
    if (!uid.empty() && std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; }))
        ownUID_ = uid;
    if (forWho == 0) {
        getVideos();
        return;
    }
    waitingForNames_ = self;
    askingForOwnUID_ = forWho == 1 && !ownUID_;
    if (!askingForOwnUID_) {
        askForNames();
        return;
    }
    getFriend_ = GetFriend::initWithDelegate(request(), std::weak_ptr<GetFriendDelegate>(self));
    getFriend_->getUser(uid);
}

void GetVideo::askForNames() {
    auto self = std::static_pointer_cast<GetVideo>(shared_from_this());
    getFriend_ = GetFriend::initWithDelegate(request(), std::weak_ptr<GetFriendDelegate>(self));
    getFriend_->getFriendListForWhich(uid_, forWho_);
}

void GetVideo::gotFriendResult(const std::shared_ptr<GetFriend>& getFriend,
                               const std::optional<std::vector<std::shared_ptr<User>>>& friends) {
    // A reply of an earlier run's name query.
    if (!getFriend || getFriend != getFriend_ || !waitingForNames_) return;
    if (askingForOwnUID_) {
        // Without the user's own id no video is called "Me": better no
        // name than a stranger's video named as the user's.
        askingForOwnUID_ = false;
        if (friends && !friends->empty() && friends->front() && friends->front()->uid())
            ownUID_ = friends->front()->uid();
        askForNames();
        return;
    }
    auto self = std::move(waitingForNames_);
    friendList_ = friends;
    getVideos();
}

void GetVideo::getVideos() {
    setTimeToWaitBeforeTimeout(kVideoQueryTimeout);
    const std::string query = videoQuery(uid_, forWho_, isOldGen_);
    startRequest([&query](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithMethodNameAndParamsAndHttpMethodAndDelegate("fql.query", {{"query", Value(query)}},
                                                                              "POST", std::move(delegate));
    });
}

std::optional<std::string> GetVideo::getNameByUID(const std::optional<std::string>& ownerUID) const {
    return OwnerNames(ownUID_, friendList_).nameOf(ownerUID);
}

void GetVideo::dropNameQuery() {
    if (!getFriend_) return;
    getFriend_->setDelegate({});
    getFriend_->cancelRequest();
}

void GetVideo::cancelRequest() {
    auto keep = weak_from_this().lock();
    FBBaseClass::cancelRequest();
    dropNameQuery();
    waitingForNames_.reset();
}

void GetVideo::didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    if (!result.isArray()) return failedWithJunkData(request);
    std::optional<std::vector<std::shared_ptr<Video>>> videos =
        videosFromRows(result.items(), forWho_, ownUID_, friendList_);
    if (!videos) return failedWithJunkData(request);
    setSuccess(true);
    auto self = std::static_pointer_cast<GetVideo>(shared_from_this());
    if (auto d = delegate()) d->finishGetVideoVideos(self, *videos);
}

std::optional<std::vector<std::shared_ptr<Video>>> GetVideo::videosFromRows(
    const Value::Array& rows, std::int32_t forWho, const std::optional<std::string>& ownUID,
    const std::optional<std::vector<std::shared_ptr<User>>>& friends) {
    return videosOfRows(rows, forWho, ownUID, friends);
}

std::optional<std::vector<std::shared_ptr<Video>>> GetVideo::videosFromRows(
    std::span<const platform::DocumentValue> rows, std::int32_t forWho, const std::optional<std::string>& ownUID,
    const std::optional<std::vector<std::shared_ptr<User>>>& friends) {
    return videosOfRows(rows, forWho, ownUID, friends);
}

void GetVideo::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] GetVideo Failed: Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__), __LINE__, error.code(),
                          error.localizedDescription());
    auto self = std::static_pointer_cast<GetVideo>(shared_from_this());
    if (auto d = delegate()) d->finishGetVideoVideos(self, std::nullopt);
}

}  // namespace clipora
