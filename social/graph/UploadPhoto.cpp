/*
 * Uploads one photo to an album and then, on the REST path only, places its tags through a child
 * TagPhoto. A non-zero inContext posts to the album's graph path and reports at once on load. Zero
 * uses "photos.upload", copies the reply's src_small, link and pid into the photo, and, when the
 * photo has tags, asks the delegate for the view size and corrected locations before tagging.
 * While tagging, the upload holds itself in taggingHold_ and is the TagPhoto's weak delegate.
 * dropTagging breaks both links, whether the tagging finished or was cancelled.
 */
#include "social/graph/UploadPhoto.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "social/graph/GraphReply.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

UploadPhoto::~UploadPhoto() {
    // A TagPhoto that outlives this upload must not report to it.
    if (tagPhoto_) tagPhoto_->setDelegate({});
}

std::shared_ptr<UploadPhoto> UploadPhoto::initWithDelegate(std::shared_ptr<Facebook> session,
                                                           std::weak_ptr<UploadPhotoDelegate> delegate) {
    auto operation = std::make_shared<UploadPhoto>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void UploadPhoto::executeAlbumIDInContext(std::shared_ptr<Photo> photo, const std::string& albumID,
                                          std::int32_t inContext) {
    // Keeps the upload alive through cancelRequest, which may drop taggingHold_, possibly its own
    // last owner.
    auto self = std::static_pointer_cast<UploadPhoto>(shared_from_this());
    cancelRequest();
    setTimeToWaitBeforeTimeout(kNoTimeout);
    photo_ = std::move(photo);
    inContext_ = inContext;
    Value::Dictionary params;
    params["caption"] = Value(photo_ && photo_->caption() ? *photo_->caption() : std::string());
    if (photo_ && photo_->imagePath()) params["photo"] = Value(*photo_->imagePath());
    if (inContext != 0) {
        const std::string path = platform::Text::format("/%@/photos", albumID);
        startRequest([&](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
            return session.requestWithGraphPathAndParamsAndHttpMethodAndDelegate(path, params, "POST",
                                                                                 std::move(delegate));
        });
    } else {
        params["aid"] = Value(albumID);
        startRequest([&](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
            return session.requestWithMethodNameAndParamsAndHttpMethodAndDelegate("photos.upload", params, "POST",
                                                                                  std::move(delegate));
        });
    }
}

void UploadPhoto::didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    auto self = std::static_pointer_cast<UploadPhoto>(shared_from_this());
    // The graph path's reply is not read: the photo keeps the fields it came with.
    if (inContext_ != 0) {
        setSuccess(true);
        return report();
    }
    if (!result.isDictionary()) return failedWithJunkData(request);
    if (!photo_) photo_ = std::make_shared<Photo>();
    photo_->setSrcSmall(GraphReply::text(result, "src_small"));
    photo_->setPhotoPageLink(GraphReply::text(result, "link"));
    photo_->setPid(GraphReply::text(result, "pid"));
    if (photo_->tags().empty()) {
        setSuccess(true);
        return report();
    }
    auto d = delegate();
    if (!d) return;  // nobody to ask for the tags' view, nor to tell
    imageSize_ = d->getImageViewSizeForImageSize(
        {static_cast<float>(photo_->imageWidth()), static_cast<float>(photo_->imageHeight())});
    std::vector<std::shared_ptr<Tag>> tags = d->getCorrectedLocationTagsWithImageViewSize(photo_->tags(), imageSize_);
    // The upload holds itself until tagging ends, since the TagPhoto's link back to it is weak.
    taggingHold_ = self;
    tagPhoto_ = TagPhoto::initWithDelegate(this->request(), std::weak_ptr<TagPhotoDelegate>(self));
    // Keep a reference: the tagging may end (and let go of it) at once.
    auto tagging = tagPhoto_;
    tagging->executeTagImageViewSize(photo_->pid().value_or(""), tags, imageSize_);
}

void UploadPhoto::finishTaggingPhoto(const std::shared_ptr<TagPhoto>& tagPhoto) {
    // A late report of a tagging that was dropped.
    if (!tagPhoto || tagPhoto != tagPhoto_) return;
    // self keeps the upload alive past dropTagging, which releases taggingHold_.
    auto self = std::static_pointer_cast<UploadPhoto>(shared_from_this());
    dropTagging();
    // The photo is uploaded whatever came of its tags.
    setSuccess(true);
    report();
}

void UploadPhoto::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] UploadPhoto Failed: Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__),
                          __LINE__, error.code(), error.localizedDescription());
    // success is left as it was; the delegate still gets photo_, which is null if no photo was
    // given.
    report();
}

void UploadPhoto::report() {
    auto self = std::static_pointer_cast<UploadPhoto>(shared_from_this());
    if (auto d = delegate()) d->finishPhotoUploadResult(self, photo_);
}

void UploadPhoto::cancelRequest() {
    auto keep = weak_from_this().lock();
    // Cancelling the request stops its form request too.
    FBBaseClass::cancelRequest();
    // The tagging is dropped before it is cancelled, so any report its cancel sends finds no
    // delegate.
    if (tagPhoto_) {
        auto tagging = tagPhoto_;
        dropTagging();
        tagging->cancelRequest();
    }
}

void UploadPhoto::dropTagging() {
    if (tagPhoto_) tagPhoto_->setDelegate({});
    tagPhoto_.reset();
    taggingHold_.reset();
}

}  // namespace clipora
