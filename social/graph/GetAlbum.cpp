#include "social/graph/GetAlbum.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "social/graph/GraphReply.h"
#include "social/graph/PhotoRows.h"
#include "social/graph/TextIndex.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

namespace {

// The Album of one album row, without its cover; none without a "name".
std::shared_ptr<Album> albumFromRow(const Value& row) {
    std::optional<std::string> name = GraphReply::text(row, "name");
    if (!name) return nullptr;
    auto album = std::make_shared<Album>();
    album->setName(std::move(name));
    album->setAlbumID(GraphReply::text(row, "aid"));
    album->setGraphAlbumID(GraphReply::text(row, "object_id"));
    album->setDescriptionText(GraphReply::text(row, "description").value_or(""));
    album->setSize(PhotoRows::integer(row, "size"));
    album->setLink(GraphReply::text(row, "link"));
    album->setModifiedDate(PhotoRows::secondsSince1970(row, "modified_major").value_or(platform::Date::now()));
    return album;
}

}  // namespace

GetAlbum::~GetAlbum() {
    if (albumCover_) albumCover_->setDelegate({});
}

std::shared_ptr<GetAlbum> GetAlbum::initWithDelegate(std::shared_ptr<Facebook> session,
                                                     std::weak_ptr<GetAlbumDelegate> delegate) {
    auto operation = std::make_shared<GetAlbum>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void GetAlbum::execute(const std::string& uid) {
    auto self = std::static_pointer_cast<GetAlbum>(shared_from_this());
    cancelRequest();
    runHold_ = self;
    albumCover_ = GetAlbumCover::initWithDelegate(request(), std::weak_ptr<GetAlbumCoverDelegate>(self));
    albumCover_->execute(uid);
    const std::string query = platform::Text::format(
        "SELECT object_id, aid, name, description, cover_pid, size, link, modified_major FROM album WHERE owner == "
        "%@ ORDER BY modified_major DESC",
        uid);
    startRequest([&query](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithMethodNameAndParamsAndHttpMethodAndDelegate("fql.query", {{"query", Value(query)}},
                                                                              "POST", std::move(delegate));
    });
}

void GetAlbum::didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    const auto rows = PhotoRows::rowList(result);
    if (!rows) return failedWithJunkData(request);
    {
        // Kept until the covers come, beyond the reply's document.
        std::lock_guard lock(myLock_);
        albumList_.reserve(albumList_.size() + rows->size());
        for (const platform::DocumentValue& row : *rows) albumList_.push_back(row.toValue());
    }
    processResult();
}

void GetAlbum::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] GetAlbum Failed: Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__),
                          __LINE__, error.code(), error.localizedDescription());
    auto self = std::static_pointer_cast<GetAlbum>(shared_from_this());
    // The run ends here: the cover reply has nothing left to join.
    dropCoverQuery();
    {
        std::lock_guard lock(myLock_);
        resetRun();
    }
    runHold_.reset();
    if (auto d = delegate()) d->gotAlbumsResult(self, std::nullopt);
}

void GetAlbum::gotAlbumCoverResult(const std::shared_ptr<GetAlbumCover>& getAlbumCover,
                                   const std::optional<Value::Array>& rows) {
    // A late reply of an earlier run's cover query.
    if (!getAlbumCover || getAlbumCover != albumCover_) return;
    auto self = std::static_pointer_cast<GetAlbum>(shared_from_this());
    if (getAlbumCover->success() && rows) {
        std::lock_guard lock(myLock_);
        albumCoverList_.insert(albumCoverList_.end(), rows->begin(), rows->end());
    }
    albumCover_->setDelegate({});
    albumCover_.reset();
    processResult();
}

void GetAlbum::processResult() {
    auto self = std::static_pointer_cast<GetAlbum>(shared_from_this());
    std::vector<std::shared_ptr<Album>> albums;
    {
        std::lock_guard lock(myLock_);
        number_ += 1;
        if (number_ != 2) return;
        albums = joinAlbums(albumList_, albumCoverList_);
        resetRun();
    }
    setSuccess(true);
    runHold_.reset();
    if (auto d = delegate()) d->gotAlbumsResult(self, albums);
}

std::vector<std::shared_ptr<Album>> GetAlbum::joinAlbums(const Value::Array& albumRows, const Value::Array& covers) {
    // The picture of the first cover row of each "pid", as a search from
    // the top finds it, copied beside the pid (see TextIndex). Each list is
    // read once, in order, and its ids in place: a reply larger than the
    // caches costs a trip to memory per row, not one per row and pass.
    TextIndex coversByPid(covers.size(), 1);
    struct Cover {
        GraphReply::InPlace pid;
        // A string is filed as it is; only a number is written out first.
        GraphReply::InPlace picture;
        std::optional<std::string_view> view() const { return pid.view(); }
    };
    coversByPid.fileEach(
        covers.size(),
        [&covers](std::size_t i) {
            return Cover{GraphReply::inPlace(covers[i], "pid"), GraphReply::inPlace(covers[i], "src_small")};
        },
        [&](std::size_t, std::string_view pid, const Cover& cover) { coversByPid.add(pid, {cover.picture.view()}); });
    std::vector<std::shared_ptr<Album>> albums;
    albums.reserve(albumRows.size());
    // Each album is made as its row is read for the look-up, and takes its
    // cover a few rows later, while it is still at hand: each row and each
    // album is reached once.
    struct Made {
        GraphReply::InPlace pid;
        Album* album = nullptr;
        std::optional<std::string_view> view() const { return album ? pid.view() : std::nullopt; }
    };
    coversByPid.findEachText(
        albumRows.size(),
        [&](std::size_t i) {
            std::shared_ptr<Album> album = albumFromRow(albumRows[i]);
            if (!album) return Made{};
            albums.push_back(std::move(album));
            return Made{GraphReply::inPlace(albumRows[i], "cover_pid"), albums.back().get()};
        },
        [&](std::size_t, std::optional<std::uint64_t> cover, const Made& made) {
            if (cover) made.album->setAlbumCoverURL(coversByPid.text(*cover, 0));
        });
    return albums;
}

void GetAlbum::cancelRequest() {
    auto keep = weak_from_this().lock();
    FBBaseClass::cancelRequest();
    dropCoverQuery();
    {
        std::lock_guard lock(myLock_);
        resetRun();
    }
    runHold_.reset();
}

void GetAlbum::dropCoverQuery() {
    if (!albumCover_) return;
    auto cover = std::move(albumCover_);
    cover->setDelegate({});
    cover->cancelRequest();
}

void GetAlbum::resetRun() {
    number_ = 0;
    albumList_.clear();
    albumCoverList_.clear();
}

}  // namespace clipora
