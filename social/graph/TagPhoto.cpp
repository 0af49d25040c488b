/*
 * Turns tag points on a view into whole-percentage positions, writes them as the JSON "tags"
 * parameter and sends "photos.addTag" with the photo's pid. executeTagImageViewSize picks the
 * path. No tags end at once through doneTagging, and a view size or location that gives no
 * percentage fails at once through didFailWithError with a null request. Otherwise the request's
 * load or failure callback ends it. Each ending calls finishTaggingPhoto on the delegate if it is
 * still there, with success true on the load and empty paths.
 */
#include "social/graph/TagPhoto.h"

#include <cmath>
#include <limits>

#include "platform/foundation/Log.h"
#include "social/json/SNJsonWriter.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

namespace {

// A whole percentage of `extent`, cut toward zero, if it is a finite 32-bit
// number.
std::optional<std::int32_t> percentage(float position, float extent) {
    // Example: position 50 in extent 200 gives 25, and 199.9 in 200 gives 99.95, cut to 99. A zero
    // extent gives an infinity or NaN, which is refused below.
    float share = 100.0f * position / extent;
    if (!std::isfinite(share)) return std::nullopt;
    float whole = std::trunc(share);
    // The upper bound is excluded because INT32_MAX rounds up to 2^31 as a float, which the cast
    // could not hold; the lower bound -2^31 is exact and allowed.
    if (whole < static_cast<float>(std::numeric_limits<std::int32_t>::min()) ||
        whole >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(whole);
}

}  // namespace

std::shared_ptr<TagPhoto> TagPhoto::initWithDelegate(std::shared_ptr<Facebook> session,
                                                     std::weak_ptr<TagPhotoDelegate> delegate) {
    auto operation = std::make_shared<TagPhoto>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

platform::Error TagPhoto::unusableViewSizeError() {
    return FBRequest::formErrorUserInfo(
        FBRequest::kErrorCodeGeneric,
        {{std::string(FBRequest::kErrorMessageKey), Value("The tags cannot be placed: the view has no usable size")}});
}

std::optional<std::string> TagPhoto::tagText(const std::vector<std::shared_ptr<Tag>>& tags, platform::Size viewSize) {
    if (!(viewSize.width > 0) || !(viewSize.height > 0) || !std::isfinite(viewSize.width) ||
        !std::isfinite(viewSize.height))
        return std::nullopt;
    SNJsonWriter writer;
    auto quoted = [&writer](const std::string& text) {
        return writer.stringWithFragment(Value(text)).value_or("\"\"");
    };
    std::string text = "[";
    for (const auto& tag : tags) {
        // Null tags are skipped here, yet the caller still counts them in numberOfTag_.
        if (!tag) continue;
        std::optional<std::int32_t> x = percentage(tag->location().x, viewSize.width);
        std::optional<std::int32_t> y = percentage(tag->location().y, viewSize.height);
        // One unusable location voids the whole list, so a partial tag set is never sent.
        if (!x || !y) return std::nullopt;
        const bool freeText = tag->tagUID() == kTextTagUID;
        const std::string key = freeText ? "tag_text" : "tag_uid";
        const std::string value = (freeText ? tag->tagName() : tag->tagUID()).value_or("");
        if (text.size() > 1) text += ",";
        // Every key and value, numbers included, goes through the JSON writer as a quoted string:
        // a person tag at 25, 40 gives {"x":"25","y":"40","tag_uid":"<uid>"}.
        text += "{" + quoted("x") + ":" + quoted(std::to_string(*x)) + "," + quoted("y") + ":" +
                quoted(std::to_string(*y)) + "," + quoted(key) + ":" + quoted(value) + "}";
    }
    return text + "]";
}

void TagPhoto::executeTagImageViewSize(const std::string& pid, const std::vector<std::shared_ptr<Tag>>& tags,
                                       platform::Size viewSize) {
    // Holds the operation for the whole call, since the delegate called from doneTagging or
    // didFailWithError may drop its last reference.
    auto self = std::static_pointer_cast<TagPhoto>(shared_from_this());
    cancelRequest();
    numberOfTag_ = static_cast<std::int32_t>(tags.size());
    if (tags.empty()) return doneTagging();
    std::optional<std::string> text = tagText(tags, viewSize);
    if (!text) {
        platform::Error error = unusableViewSizeError();
        setSuccess(false);
        setError(error);
        // No request is made: the failure path runs at once with a null request, so the delegate
        // is told before this call returns.
        return didFailWithError(nullptr, error);
    }
    Value::Dictionary params{{"pid", Value(pid)}, {"tags", Value(*text)}};
    startRequest([&params](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithMethodNameAndParamsAndHttpMethodAndDelegate("photos.addTag", params, "GET",
                                                                              std::move(delegate));
    });
}

void TagPhoto::doneTagging() {
    auto self = std::static_pointer_cast<TagPhoto>(shared_from_this());
    setSuccess(true);
    if (auto d = delegate()) d->finishTaggingPhoto(self);
}

void TagPhoto::didLoadResult(const std::shared_ptr<FBRequest>&, const platform::DocumentValue&) { doneTagging(); }

void TagPhoto::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] TagPhoto Failed: Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__),
                          __LINE__, error.code(), error.localizedDescription());
    auto self = std::static_pointer_cast<TagPhoto>(shared_from_this());
    if (auto d = delegate()) d->finishTaggingPhoto(self);
}

}  // namespace clipora
