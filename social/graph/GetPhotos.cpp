/*
 * Reads up to 200 photos of an album from the graph and turns each row into a Photo for a
 * GetPhotosDelegate. It also offers static converters that turn comment rows into Comment objects
 * and like rows into User objects. The like converter joins each like to the user rows with the
 * same uid through a TextIndex built once over the users, so matching costs one look-up per like
 * rather than a scan of the users.
 */
#include "social/graph/GetPhotos.h"

#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "social/graph/GraphReply.h"
#include "social/graph/PhotoRows.h"
#include "social/graph/TextIndex.h"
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
    // The album id goes into the path as given, and limit=200 caps the page; nothing here asks for
    // later pages.
    const std::string path = platform::Text::format("%@/photos?limit=200", albumID);
    startRequest([&path](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithGraphPathAndDelegate(path, std::move(delegate));
    });
}

void GetPhotos::didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    // A reply that is not an object, or whose "data" is not a list of objects, yields no rows and
    // goes to failedWithJunkData.
    const auto rows = result.isDictionary() ? PhotoRows::rowList(result.find("data")) : std::nullopt;
    if (!rows) return failedWithJunkData(request);
    setSuccess(true);
    std::vector<std::shared_ptr<Photo>> photos;
    photos.reserve(rows->size());
    for (const platform::DocumentValue& row : *rows) {
        auto photo = std::make_shared<Photo>();
        // A missing caption becomes the empty text, and a missing or unreadable height or width
        // becomes 0. The id and the image links stay optional.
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
    // Rows that are not objects are skipped. A row without a "from" object still gives a Comment,
    // whose author is an empty User.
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

namespace {

// A user row's place in the chain of further rows of its uid (see likesOf).
constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
constexpr std::size_t kNoName = static_cast<std::size_t>(-1);
// The numbers of a uid's entry.
constexpr std::size_t kSecond = 0;  // the uid's second row, or kEnd
constexpr std::size_t kLast = 1;    // its last row
// For a repeated user row, holds the link to the next row of the same uid and the span of its name
// in the shared names buffer. A nameLength of kNoName means the row had no name, as distinct from
// an empty one.
struct ChainedRow {
    std::size_t next = kEnd;
    std::size_t nameAt = 0;
    std::size_t nameLength = kNoName;
};

template <class Reply>
std::vector<std::shared_ptr<User>> likesOf(std::span<const Reply> likes, std::span<const Reply> users) {
    // Every user row of each "uid", in list order: the uids filed once (see
    // TextIndex), each with its first row's name and where the chain of its
    // further rows starts and ends; those rows (rare: the user query lists
    // each user once) are chained through one list, their names copied into
    // one buffer. A like reads neither the user rows nor a block of its own
    // per uid or per row, and mostly only its uid's entry.
    TextIndex byUid(users.size(), 1, 2);
    // Indexed by user row; only the rows after the first row of a uid are ever filled in.
    std::vector<ChainedRow> rows(users.size());
    std::string names;
    byUid.fileEach(
        users.size(),
        [&users](std::size_t i) -> std::optional<std::string> {
            if (!users[i].isDictionary()) return std::nullopt;
            return GraphReply::text(users[i], "uid");
        },
        [&](std::size_t i, std::string_view uid) {
            const std::optional<std::string> name = GraphReply::text(users[i], "name");
            // file returns the uid's entry and whether it was new. Example: users A "Ann", B
            // "Bob", A "Al" leave entry A with text "Ann", kSecond 2 and kLast 2, while row 2
            // holds "Al" at names[0..2). A fourth row A "Ed" would set rows[2].next to 3 and kLast
            // to 3.
            const auto [entry, filed] = byUid.file(uid, {TextIndex::of(name)});
            if (filed) {
                byUid.setNumber(entry, kSecond, kEnd);
            } else {
                if (name) {
                    rows[i].nameAt = names.size();
                    rows[i].nameLength = name->size();
                    names += *name;
                }
                // The first repeat of a uid starts the chain at kSecond. Later repeats hang off
                // the row that kLast points at, which keeps the chain in list order.
                if (byUid.number(entry, kSecond) == kEnd)
                    byUid.setNumber(entry, kSecond, i);
                else
                    rows[byUid.number(entry, kLast)].next = i;
            }
            // Runs for new and repeated uids alike, so kLast always names the uid's latest row.
            byUid.setNumber(entry, kLast, i);
        });
    std::vector<std::shared_ptr<User>> result;
    result.reserve(likes.size());
    byUid.findEachText(
        likes.size(),
        [&likes](std::size_t i) -> std::optional<std::string> {
            if (!likes[i].isDictionary()) return std::nullopt;
            return GraphReply::text(likes[i], "user_id");
        },
        [&](std::size_t at, std::optional<std::uint64_t> entry, const std::optional<std::string>& liker) {
            // A like with no filed entry for its uid adds no User.
            if (!entry) return;
            const std::optional<std::string> object = GraphReply::text(likes[at], "object_id");
            auto add = [&](std::optional<std::string> name) {
                auto person = std::make_shared<User>();
                person->setName(std::move(name));
                person->setUid(liker);
                person->setObjectID(object);
                result.push_back(std::move(person));
            };
            // The first row's name comes from the entry itself, and the chained rows follow in
            // list order. So a uid listed twice yields two Users for one like.
            add(byUid.text(*entry, 0));
            for (auto i = static_cast<std::size_t>(byUid.number(*entry, kSecond)); i != kEnd; i = rows[i].next)
                add(rows[i].nameLength == kNoName
                        ? std::nullopt
                        : std::optional<std::string>(names.substr(rows[i].nameAt, rows[i].nameLength)));
        });
    return result;
}

}  // namespace

std::vector<std::shared_ptr<User>> GetPhotos::processLikesUserInfo(std::span<const Value> likes,
                                                                   std::span<const Value> users) {
    // Both overloads share likesOf, so owned Value rows and DocumentValue rows are matched the
    // same way.
    return likesOf(likes, users);
}

std::vector<std::shared_ptr<User>> GetPhotos::processLikesUserInfo(std::span<const platform::DocumentValue> likes,
                                                                   std::span<const platform::DocumentValue> users) {
    return likesOf(likes, users);
}

}  // namespace clipora
