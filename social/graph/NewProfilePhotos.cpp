#include "social/graph/NewProfilePhotos.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>

#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "social/graph/GetPhotos.h"
#include "social/graph/GraphReply.h"
#include "social/graph/PhotoRows.h"
#include "social/graph/TextIndex.h"
#include "social/json/SNJsonWriter.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::DocumentValue;
using platform::Value;

namespace {

const std::vector<std::pair<std::string, std::string>>& queryTable() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"profile_photo_info",
         "SELECT owner, object_id, caption, src_big, src_small, src_small_height, src_small_width FROM photo WHERE "
         "pid IN (SELECT cover_pid FROM album WHERE name = 'Profile Pictures' AND owner IN (SELECT uid2 FROM friend "
         "WHERE uid1 = me() OR uid2 = me())) AND modified >= %@ ORDER BY modified DESC"},
        {"profile_user_info", "SELECT name, uid FROM user WHERE uid IN (SELECT owner FROM #profile_photo_info)"},
        {"profile_photo_comment",
         "SELECT fromid, object_id, time, text FROM comment WHERE object_id IN (SELECT object_id FROM "
         "#profile_photo_info)"},
        {"profile_photo_like",
         "SELECT user_id, object_id FROM like WHERE object_id IN (SELECT object_id FROM #profile_photo_info)"},
        {"profile_photo_like_user_info",
         "SELECT name, uid FROM user WHERE uid IN (SELECT user_id FROM #profile_photo_like)"},
        {"profile_comment_user_info",
         "SELECT name, uid, pic_square FROM user WHERE uid IN (SELECT fromid FROM #profile_photo_comment)"},
        {"recent_photo_info",
         "SELECT owner, object_id, caption, modified, src_big, src_small, src_small_height, src_small_width FROM "
         "photo WHERE aid IN (SELECT aid FROM album WHERE modified_major >= %@ AND owner IN (SELECT uid2 FROM friend "
         "WHERE uid1 = me() OR uid2 = me())) AND created >= %@ ORDER BY created DESC"},
        {"recent_user_info", "SELECT name, uid FROM user WHERE uid IN (SELECT owner FROM #recent_photo_info)"},
        {"recent_photo_comment",
         "SELECT fromid, object_id, time, text FROM comment WHERE object_id IN (SELECT object_id FROM "
         "#recent_photo_info)"},
        {"recent_photo_like",
         "SELECT user_id, object_id FROM like WHERE object_id IN (SELECT object_id FROM #recent_photo_info)"},
        {"recent_photo_like_user_info",
         "SELECT name, uid FROM user WHERE uid IN (SELECT user_id FROM #recent_photo_like)"},
        {"recent_comment_user_info",
         "SELECT name, uid, pic_square FROM user WHERE uid IN (SELECT fromid FROM #recent_photo_comment)"},
    };
    return table;
}

bool isQueryName(std::string_view name) {
    const auto& names = NewProfilePhotos::queryNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A list of rows as either kind of reply gives it: all objects, or absent.
std::optional<std::span<const Value>> rowsOf(const Value* list) {
    const Value::Array* rows = PhotoRows::rowList(list);
    if (!rows) return std::nullopt;
    return std::span<const Value>(*rows);
}
std::optional<std::span<const DocumentValue>> rowsOf(const DocumentValue* list) { return PhotoRows::rowList(list); }

// The entries of a multiquery reply, filed by name; absent when the reply
// has an unexpected shape.
template <class Row>
std::optional<std::map<std::string, std::span<const Row>>> fileResultSets(std::span<const Row> reply) {
    std::map<std::string, std::span<const Row>> sets;
    for (const Row& entry : reply) {
        if (!entry.isDictionary()) return std::nullopt;
        const Row* name = entry.find("name");
        if (!name || !name->string()) return std::nullopt;
        if (!isQueryName(*name->string())) continue;
        const std::optional<std::span<const Row>> rows = rowsOf(entry.find("fql_result_set"));
        if (!rows) return std::nullopt;
        sets[std::string(*name->string())] = *rows;
    }
    return sets;
}

// The user rows' names by the number in their "uid": the first row of each
// id, as a search from the top would find it. Filed once per list (see
// TextIndex), so matching reads no user row again.
template <class Row>
class NamesById {
public:
    explicit NamesById(std::span<const Row> users) : byId_(users.size(), 2) {
        byId_.fileEach(
            users.size(),
            [&users](std::size_t i) -> std::optional<std::string> {
                const std::optional<std::int64_t> id = PhotoRows::integer(users[i], "uid");
                if (!id) return std::nullopt;
                return std::string(key(*id));
            },
            [&](std::size_t i, std::string_view id) {
                // Whether a name is there at all, then its text.
                const Row* name = users[i].find("name");
                byId_.add(id, {name && !name->isNull() ? TextIndex::Field("") : std::nullopt,
                               TextIndex::of(GraphReply::text(name))});
            });
    }
    // For each of `count` owners, ownerOf(i) in order, named(i, name) when
    // the owner is filed with a name (its text may be absent: a name of
    // another kind than a text or number); the look-ups overlap.
    template <class OwnerOf, class Named>
    void nameEach(std::size_t count, OwnerOf ownerOf, Named named) const {
        byId_.findEachText(
            count,
            [&](std::size_t i) -> std::optional<std::string> {
                const std::optional<std::int64_t> owner = ownerOf(i);
                if (!owner) return std::nullopt;
                return std::string(key(*owner));
            },
            [&](std::size_t i, std::optional<std::uint64_t> found, const std::optional<std::string>&) {
                if (found && byId_.field(*found, 0)) named(i, byId_.text(*found, 1));
            });
    }

private:
    // The id's own eight bytes.
    static std::string_view key(const std::int64_t& id) {
        return std::string_view(reinterpret_cast<const char*>(&id), sizeof id);
    }
    TextIndex byId_;
};

// Items filed by the object they belong to, each object's items in list
// order; items without an object are never handed out. An object's items
// go, all at once, to the first photo of that object that asks. The
// objects are filed once (see TextIndex), each entry holding where its
// object's chain of items starts and ends, the items chained through one
// list of indices: filing takes no block per object or item, and a photo
// finds whether its items are still there with its object's id.
template <class Item>
class ByObject {
public:
    explicit ByObject(const std::vector<std::shared_ptr<Item>>& items)
        : items_(items), next_(items.size(), kEnd), byId_(items.size(), 0, 2) {
        byId_.fileEach(
            items.size(), [&items](std::size_t i) -> const std::optional<std::string>& { return items[i]->objectID(); },
            [&](std::size_t i, std::string_view id) {
                const auto [entry, filed] = byId_.file(id, {});
                if (filed)
                    byId_.setNumber(entry, kFirst, i);
                else
                    next_[byId_.number(entry, kLast)] = i;
                byId_.setNumber(entry, kLast, i);
            });
    }
    // Hands each photo, in order, the items of its object that no photo
    // before it took, through give(photo, items).
    template <class Give>
    void giveEach(const NewProfilePhotos::PhotoList& photos, Give give) {
        // First which items each photo takes, in order, then the items
        // themselves: a photo's items lie anywhere in the list, and each is
        // asked for a few photos before it is shared.
        std::vector<std::size_t> firsts(photos.size(), kEnd);
        byId_.findEach(
            photos.size(),
            [&photos](std::size_t i) -> const std::optional<std::string>& { return photos[i]->objectID(); },
            [&](std::size_t i, std::optional<std::uint64_t> entry) {
                if (!entry) return;
                firsts[i] = static_cast<std::size_t>(byId_.number(*entry, kFirst));
                byId_.setNumber(*entry, kFirst, kEnd);
            });
        for (std::size_t i = 0; i < photos.size(); ++i) {
            if (i + TextIndex::kAhead < photos.size() && firsts[i + TextIndex::kAhead] != kEnd) {
                // The record and, made with it, its count of owners.
                const auto* record = reinterpret_cast<const char*>(items_[firsts[i + TextIndex::kAhead]].get());
                __builtin_prefetch(record);
                __builtin_prefetch(record - 2 * sizeof(void*));
            }
            if (firsts[i] == kEnd) continue;
            std::vector<std::shared_ptr<Item>> taken;
            for (std::size_t at = firsts[i]; at != kEnd; at = next_[at]) taken.push_back(items_[at]);
            give(*photos[i], std::move(taken));
        }
    }

private:
    static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
    // The numbers of an object's entry: its first item not yet taken (kEnd
    // once taken), and its last item.
    static constexpr std::size_t kFirst = 0;
    static constexpr std::size_t kLast = 1;
    const std::vector<std::shared_ptr<Item>>& items_;
    std::vector<std::size_t> next_;
    TextIndex byId_;
};

// The photos of the rows with a "src_big" whose owner is among the user rows
// (looked up by id: the user query neither keeps the photos' order nor
// repeats an owner) with a name, in row order, each with its row, and with
// the comments and likes of its object that no photo before it took.
template <class Row>
std::vector<std::pair<std::shared_ptr<Photo>, const Row*>> matchPhotos(
    std::span<const Row> photos, std::span<const Row> users, const std::vector<std::shared_ptr<Comment>>& comments,
    const std::vector<std::shared_ptr<User>>& likes) {
    NewProfilePhotos::PhotoList made;
    std::vector<const Row*> rows;
    {
        const NamesById<Row> owners(users);
        made.reserve(photos.size());
        rows.reserve(photos.size());
        owners.nameEach(
            photos.size(),
            [&photos](std::size_t i) -> std::optional<std::int64_t> {
                if (!PhotoRows::present(photos[i], "src_big")) return std::nullopt;
                return PhotoRows::integer(photos[i], "owner");
            },
            [&](std::size_t i, std::optional<std::string> name) {
                made.push_back(NewProfilePhotos::photoFromRow(photos[i], std::move(name)));
                rows.push_back(&photos[i]);
            });
    }
    ByObject<Comment>(comments).giveEach(
        made, [](Photo& photo, std::vector<std::shared_ptr<Comment>> taken) { photo.setComments(std::move(taken)); });
    ByObject<User>(likes).giveEach(
        made, [](Photo& photo, std::vector<std::shared_ptr<User>> taken) { photo.setLikes(std::move(taken)); });
    std::vector<std::pair<std::shared_ptr<Photo>, const Row*>> matched;
    matched.reserve(made.size());
    for (std::size_t i = 0; i < made.size(); ++i) matched.emplace_back(std::move(made[i]), rows[i]);
    return matched;
}

template <class Row>
std::shared_ptr<Photo> photoOf(const Row& row, std::optional<std::string> ownerName) {
    auto photo = std::make_shared<Photo>();
    photo->setSrcBig(GraphReply::text(row, "src_big"));
    photo->setSrcSmall(GraphReply::text(row, "src_small"));
    photo->setOwnerName(std::move(ownerName));
    photo->setOwnerID(GraphReply::text(row, "owner"));
    photo->setObjectID(GraphReply::text(row, "object_id"));
    photo->setCaption(GraphReply::text(row, "caption"));
    photo->setImageWidth(PhotoRows::integer32(row, "src_small_width").value_or(0));
    photo->setImageHeight(PhotoRows::integer32(row, "src_small_height").value_or(0));
    return photo;
}

template <class Row>
std::shared_ptr<Comment> commentOf(const Row& row, std::shared_ptr<User> author) {
    return Comment::initWithObjectIDTextDate(std::move(author), GraphReply::text(row, "object_id"),
                                             GraphReply::text(row, "text"), PhotoRows::secondsSince1970(row, "time"));
}

template <class Row>
std::vector<std::shared_ptr<Comment>> commentsOf(std::span<const Row> comments, std::span<const Row> users) {
    // The first user row of each "uid" text, as a search from the top finds
    // it: whether it has a name, the name and the picture (see TextIndex).
    TextIndex usersByUid(users.size(), 3);
    usersByUid.fileEach(
        users.size(), [&users](std::size_t i) { return GraphReply::text(users[i], "uid"); },
        [&](std::size_t i, std::string_view uid) {
            const Row* name = users[i].find("name");
            usersByUid.add(
                uid, {name && !name->isNull() ? TextIndex::Field("") : std::nullopt,
                      TextIndex::of(GraphReply::text(name)), TextIndex::of(GraphReply::text(users[i], "pic_square"))});
        });
    std::vector<std::shared_ptr<Comment>> result;
    result.reserve(comments.size());
    usersByUid.findEachText(
        comments.size(), [&comments](std::size_t i) { return GraphReply::text(comments[i], "fromid"); },
        [&](std::size_t i, std::optional<std::uint64_t> user, std::optional<std::string>& author) {
            if (!user || !usersByUid.field(*user, 0)) return;
            auto from = std::make_shared<User>();
            from->setName(usersByUid.text(*user, 1));
            from->setUid(std::move(author));
            from->setProfilePhotoLink(usersByUid.text(*user, 2));
            result.push_back(commentOf(comments[i], std::move(from)));
        });
    return result;
}

template <class Row>
void profilePhotos(std::span<const Row> photos, std::span<const Row> users,
                   const std::vector<std::shared_ptr<Comment>>& comments,
                   const std::vector<std::shared_ptr<User>>& likes, NewProfilePhotos::PhotoList& profile) {
    for (auto& [photo, row] : matchPhotos(photos, users, comments, likes)) profile.push_back(std::move(photo));
}

template <class Row>
void recentPhotos(std::span<const Row> photos, std::span<const Row> users,
                  const std::vector<std::shared_ptr<Comment>>& comments,
                  const std::vector<std::shared_ptr<User>>& likes, NewProfilePhotos::PhotoList& day,
                  NewProfilePhotos::PhotoList& week, double now) {
    const auto dayStart = static_cast<std::int64_t>(std::trunc(now - static_cast<double>(NewProfilePhotos::kDay)));
    for (auto& [photo, row] : matchPhotos(photos, users, comments, likes)) {
        if (photo->comments().empty() && photo->likes().empty()) continue;
        const std::optional<std::int64_t> modified = PhotoRows::integer(*row, "modified");
        if (modified && *modified > dayStart) day.push_back(photo);
        week.push_back(std::move(photo));
    }
}

template <class Row>
NewProfilePhotos::Lists resultsOf(std::span<const Row> reply, double now) {
    using Sets = std::map<std::string, std::span<const Row>>;
    const Sets sets = fileResultSets(reply).value_or(Sets{});
    auto rows = [&sets](const char* name) -> std::span<const Row> {
        auto it = sets.find(name);
        return it == sets.end() ? std::span<const Row>() : it->second;
    };
    NewProfilePhotos::Lists lists;
    profilePhotos(rows("profile_photo_info"), rows("profile_user_info"),
                  commentsOf(rows("profile_photo_comment"), rows("profile_comment_user_info")),
                  GetPhotos::processLikesUserInfo(rows("profile_photo_like"), rows("profile_photo_like_user_info")),
                  lists.profile);
    recentPhotos(rows("recent_photo_info"), rows("recent_user_info"),
                 commentsOf(rows("recent_photo_comment"), rows("recent_comment_user_info")),
                 GetPhotos::processLikesUserInfo(rows("recent_photo_like"), rows("recent_photo_like_user_info")),
                 lists.day, lists.week, now);
    NewProfilePhotos::rank(lists.day);
    NewProfilePhotos::rank(lists.week);
    return lists;
}

std::function<void()>& conversionGate() {
    static std::function<void()> gate;
    return gate;
}

// The entries of a reply kept for the worker.
std::span<const DocumentValue> entriesOf(const platform::Document& reply) { return reply.root().items(); }
const Value::Array& entriesOf(const Value::Array& reply) { return reply; }

}  // namespace

std::shared_ptr<Photo> NewProfilePhotos::photoFromRow(const Value& row, std::optional<std::string> ownerName) {
    return photoOf(row, std::move(ownerName));
}

std::shared_ptr<Photo> NewProfilePhotos::photoFromRow(const DocumentValue& row, std::optional<std::string> ownerName) {
    return photoOf(row, std::move(ownerName));
}

std::shared_ptr<NewProfilePhotos> NewProfilePhotos::initWithDelegate(std::shared_ptr<Facebook> session,
                                                                     std::weak_ptr<NewProfilePhotosDelegate> delegate) {
    auto operation = std::make_shared<NewProfilePhotos>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

const std::vector<std::string>& NewProfilePhotos::queryNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& [name, query] : queryTable()) out.push_back(name);
        return out;
    }();
    return names;
}

std::string NewProfilePhotos::queriesFor(std::int64_t profileLimit, std::int64_t recentLimit) {
    SNJsonWriter writer;
    auto quoted = [&writer](const std::string& text) {
        return writer.stringWithFragment(Value(text)).value_or("\"\"");
    };
    const std::string profile = std::to_string(profileLimit);
    const std::string recent = std::to_string(recentLimit);
    std::vector<std::string> members;
    for (const auto& [name, pattern] : queryTable()) {
        std::string query = name == "profile_photo_info"  ? platform::Text::format(pattern, profile)
                            : name == "recent_photo_info" ? platform::Text::format(pattern, recent, recent)
                                                          : pattern;
        members.push_back(quoted(name) + ":" + quoted(query));
    }
    return "{" + platform::Text::join(members, ", ") + "}";
}

void NewProfilePhotos::executeFromLast(std::int32_t days) {
    cancelRequest();
    setTimeToWaitBeforeTimeout(kTimeout);
    const double now = platform::Date::now().timeIntervalSince1970();
    const auto profileLimit = static_cast<std::int64_t>(std::trunc(now - static_cast<double>(kProfilePeriod)));
    const auto recentLimit =
        static_cast<std::int64_t>(std::trunc(now - static_cast<double>(days) * static_cast<double>(kDay)));
    Value::Dictionary params{{"queries", Value(queriesFor(profileLimit, recentLimit))}};
    startRequest([&params](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithMethodNameAndParamsAndHttpMethodAndDelegate("fql.multiquery", params, "GET",
                                                                              std::move(delegate));
    });
}

void NewProfilePhotos::didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    if (!result.isArray() || !fileResultSets(result.items())) return failedWithJunkData(request);
    setSuccess(true);
    const std::uint64_t generation = ++generation_;
    // Held until processingDone runs (on this thread), or the run is dropped.
    processingHold_ = std::static_pointer_cast<NewProfilePhotos>(shared_from_this());
    const double now = platform::Date::now().timeIntervalSince1970();
    std::weak_ptr<NewProfilePhotos> weak = processingHold_;
    auto convert = [&](auto reply) {
        platform::Thread::detach(
            [weak, reply = std::move(reply), now, generation, gate = conversionGate()] {
                if (gate) gate();
                Lists lists = processResults(entriesOf(*reply), now);
                platform::Thread::performOnMainThread(
                    [weak, lists = std::move(lists), generation]() mutable {
                        if (auto self = weak.lock()) self->processingDone(std::move(lists), generation);
                    },
                    false);
            },
            "NewProfilePhotos");
    };
    // Read on another thread, after the request is gone: the reply's own
    // document, taken from the request whole, or a copy of the reply when
    // the request holds no document of it (while this is called from
    // elsewhere than the request's report).
    std::optional<platform::Document> document = request ? request->takeReply() : std::nullopt;
    if (document && &document->root() == &result)
        convert(std::make_shared<const platform::Document>(std::move(*document)));
    else
        convert(std::make_shared<const Value::Array>(std::move(*result.toValue().array())));
}

void NewProfilePhotos::setConversionGateForTesting(std::function<void()> gate) { conversionGate() = std::move(gate); }

NewProfilePhotos::Lists NewProfilePhotos::processResults(const Value::Array& reply, double now) {
    return resultsOf(std::span<const Value>(reply), now);
}

NewProfilePhotos::Lists NewProfilePhotos::processResults(DocumentRows reply, double now) {
    return resultsOf(reply, now);
}

void NewProfilePhotos::processingDone(Lists lists, std::uint64_t generation) {
    if (generation != generation_ || !processingHold_) return;
    auto self = std::move(processingHold_);
    if (auto d = delegate())
        d->gotProfilePhotosProfilePhotosFromOneDayFromOneWeek(self, std::move(lists.profile), std::move(lists.day),
                                                              std::move(lists.week));
}

std::shared_ptr<Comment> NewProfilePhotos::commentFromRow(const Value& row, std::shared_ptr<User> author) {
    return commentOf(row, std::move(author));
}

std::shared_ptr<Comment> NewProfilePhotos::commentFromRow(const DocumentValue& row, std::shared_ptr<User> author) {
    return commentOf(row, std::move(author));
}

std::vector<std::shared_ptr<Comment>> NewProfilePhotos::processCommentsUserInfo(const Rows& comments,
                                                                                const Rows& users) {
    return commentsOf(std::span<const Value>(comments), std::span<const Value>(users));
}

std::vector<std::shared_ptr<User>> NewProfilePhotos::processLikesUserInfo(const Rows& likes, const Rows& users) {
    return GetPhotos::processLikesUserInfo(likes, users);
}

void NewProfilePhotos::processProfilePhotosUserInfoCommentsLikesProfilePhoto(
    const Rows& photos, const Rows& users, const std::vector<std::shared_ptr<Comment>>& comments,
    const std::vector<std::shared_ptr<User>>& likes, PhotoList& profile) {
    profilePhotos(std::span<const Value>(photos), std::span<const Value>(users), comments, likes, profile);
}

void NewProfilePhotos::processRecentPhotosUserInfoCommentsLikesDayResultWeekResult(
    const Rows& photos, const Rows& users, const std::vector<std::shared_ptr<Comment>>& comments,
    const std::vector<std::shared_ptr<User>>& likes, PhotoList& day, PhotoList& week, double now) {
    recentPhotos(std::span<const Value>(photos), std::span<const Value>(users), comments, likes, day, week, now);
}

void NewProfilePhotos::rank(PhotoList& photos) {
    std::stable_sort(photos.begin(), photos.end(),
                     [](const std::shared_ptr<Photo>& a, const std::shared_ptr<Photo>& b) {
                         return a->comments().size() + a->likes().size() > b->comments().size() + b->likes().size();
                     });
}

void NewProfilePhotos::cancelRequest() {
    auto keep = weak_from_this().lock();
    FBBaseClass::cancelRequest();
    ++generation_;
    processingHold_.reset();
}

void NewProfilePhotos::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__), __LINE__, error.code(),
                          error.localizedDescription());
    auto self = std::static_pointer_cast<NewProfilePhotos>(shared_from_this());
    if (auto d = delegate())
        d->gotProfilePhotosProfilePhotosFromOneDayFromOneWeek(self, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace clipora
