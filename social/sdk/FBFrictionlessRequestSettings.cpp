/*
 * Keeps the list of frictionless recipients in step with the network. Enabling or reloading starts
 * one graph request through the session and keeps it as the active request. The request's reply or
 * failure comes back through the delegate methods below. Each new reload or direct update first
 * cancels the request under way, so a late reply from an older request fails the pointer
 * comparison and is ignored. Lookups compare trimmed ids against the list by exact text.
 */
#include "social/sdk/FBFrictionlessRequestSettings.h"

#include <algorithm>

#include "platform/foundation/InvalidArgumentException.h"
#include "platform/foundation/Text.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

namespace {

// The name a value's class has on the platform, for the exception's user info.
std::string className(const Value& value) {
    // Text and numbers never reach here, because the caller converts them first; the default
    // covers any other kind.
    switch (value.kind()) {
    case Value::Kind::Null: return "NSNull";
    case Value::Kind::Data: return "NSData";
    case Value::Kind::Date: return "NSDate";
    case Value::Kind::Array: return "NSArray";
    case Value::Kind::Dictionary: return "NSDictionary";
    case Value::Kind::Object: return "NSObject";
    default: return "NSObject";
    }
}

}  // namespace

FBFrictionlessRequestSettings::~FBFrictionlessRequestSettings() = default;

void FBFrictionlessRequestSettings::enableWithFacebook(const std::shared_ptr<Facebook>& facebook) {
    // A second call does nothing, not even a reload.
    if (enabled_) return;
    enabled_ = true;
    reloadRecipientCacheWithFacebook(facebook);
}

void FBFrictionlessRequestSettings::reloadRecipientCacheWithFacebook(const std::shared_ptr<Facebook>& facebook) {
    // With no session nothing is dropped: a reload already under way keeps running and may still
    // replace the cache.
    if (!facebook) return;
    dropActiveRequest();
    // The request is stored as the active request, so requestDidLoad can recognise its reply; this
    // object is handed over as a weak delegate.
    activeRequest_ = facebook->requestWithGraphPathAndDelegate(kRecipientsGraphPath, weak_from_this());
}

void FBFrictionlessRequestSettings::updateRecipientCacheWithRecipients(const std::vector<std::string>& recipients) {
    dropActiveRequest();
    allowedRecipients_ = recipients;
}

void FBFrictionlessRequestSettings::dropActiveRequest() {
    // The member is emptied before cancel() runs, so the request being cancelled no longer counts
    // as active if it calls back during the cancel.
    auto request = std::move(activeRequest_);
    activeRequest_.reset();
    if (request) request->cancel();
}

bool FBFrictionlessRequestSettings::isFrictionlessEnabledForRecipient(std::string_view fbid) const {
    // Only the probe is trimmed; cached ids are compared as stored. For example, " 123\t" matches
    // a cached "123", but a cached id with spaces never matches.
    std::string trimmed = platform::Text::trimSpacesAndTabs(fbid);
    return std::find(allowedRecipients_.begin(), allowedRecipients_.end(), trimmed) != allowedRecipients_.end();
}

bool FBFrictionlessRequestSettings::isFrictionlessEnabledForRecipients(const Value::Array& fbids) const {
    // The loop stops at the first id not in the cache, so an invalid element after it throws
    // nothing; an empty array returns true.
    for (const auto& fbid : fbids) {
        std::string text;
        if (const std::string* s = fbid.string()) {
            text = *s;
        } else if (fbid.isNumber()) {
            text = fbid.description();
        } else {
            throw platform::InvalidArgumentException("items in fbids must be NSString or NSNumber",
                                                     {{"invalid class", Value(className(fbid))}});
        }
        if (!isFrictionlessEnabledForRecipient(text)) return false;
    }
    return true;
}

void FBFrictionlessRequestSettings::requestDidLoad(const std::shared_ptr<FBRequest>& request,
                                                   const platform::DocumentValue& result) {
    // A reply from a request that is not the current one (cancelled or superseded) is ignored, and
    // the active request stays.
    if (!request || request != activeRequest_) return;
    activeRequest_.reset();
    const platform::DocumentValue* data = result.find("data");
    // The active request is already cleared here, so a reply without a "data" array ends the
    // reload but leaves the old cache in place.
    if (!data || !data->isArray()) return;
    std::vector<std::string> recipients;
    for (const platform::DocumentValue& record : data->items()) {
        const platform::DocumentValue* id = record.find("recipient_id");
        // Records without a recipient_id, and ids that are neither text nor number, are skipped.
        // The cache is still replaced if every record was skipped, which empties it.
        if (!id) continue;
        if (auto text = id->string()) {
            recipients.emplace_back(*text);
        } else if (id->isInteger() || id->isReal()) {
            // Numeric ids go through Value::description, the same conversion
            // isFrictionlessEnabledForRecipients applies, so both sides compare in one text form.
            recipients.push_back(id->toValue().description());
        }
    }
    allowedRecipients_ = std::move(recipients);
}

void FBFrictionlessRequestSettings::requestDidFailWithError(const std::shared_ptr<FBRequest>& request,
                                                            const platform::Error&) {
    // Only the current request's failure clears it; the cache is left unchanged.
    if (request && request == activeRequest_) activeRequest_.reset();
}

}  // namespace clipora
