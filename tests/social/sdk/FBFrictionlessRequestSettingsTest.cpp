/*
 * Tests the recipient cache that decides whether an app request may load without showing its
 * dialog. SetUp takes the settings object from a fresh session; a reload starts a graph request,
 * and the tests hand its reply or failure back by calling the request-delegate methods themselves
 * with documents built by reply. Only the reply to the newest active request may change the cache,
 * and logout empties it and drops the pending reload.
 */
#include "social/sdk/FBFrictionlessRequestSettings.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/InvalidArgumentException.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"
#include "tests/social/sdk/SdkTest.h"

namespace clipora {
namespace {

using platform::Value;

class FBFrictionlessRequestSettingsTest : public test::SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        session_ = Facebook::initWithAppIdAndDelegate("123", {});
        settings_ = session_->frictionlessRequestSettings();
    }

    // Builds a reply of the shape the reload reads: a data array of records, each holding one
    // recipient_id.
    static Value reply(std::initializer_list<Value> ids) {
        Value::Array records;
        for (const auto& id : ids) records.push_back(Value::makeDictionary({{"recipient_id", id}}));
        return Value::makeDictionary({{"data", Value(std::move(records))}});
    }

    std::shared_ptr<Facebook> session_;
    std::shared_ptr<FBFrictionlessRequestSettings> settings_;
};

TEST_F(FBFrictionlessRequestSettingsTest, ReloadFillsTheCache) {
    settings_->reloadRecipientCacheWithFacebook(session_);
    auto request = settings_->activeRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url(), FBHosts::current().graphBaseURL() + "me/apprequestformerrecipients");
    EXPECT_EQ(request->httpMethod(), "GET");
    // Ids may be strings or numbers and are kept as strings; a record whose id is an array is
    // dropped, so 1, 2 and an empty array give 1 and 2. The active request is cleared once the
    // reply is taken.
    settings_->requestDidLoad(request, test::documentOf(reply({Value("1"), Value(2), Value::makeArray()})).root());
    EXPECT_FALSE(settings_->activeRequest());
    EXPECT_EQ(settings_->allowedRecipients(), (std::vector<std::string>{"1", "2"}));

    // A single id is trimmed of spaces and tabs before lookup; a list passes only when every id is
    // cached, and an empty list passes.
    EXPECT_TRUE(settings_->isFrictionlessEnabledForRecipient(" \t1 "));
    EXPECT_FALSE(settings_->isFrictionlessEnabledForRecipient("3"));
    EXPECT_TRUE(settings_->isFrictionlessEnabledForRecipients({Value(2), Value("1")}));
    EXPECT_FALSE(settings_->isFrictionlessEnabledForRecipients({Value(2), Value("3")}));
    EXPECT_TRUE(settings_->isFrictionlessEnabledForRecipients({}));
    try {
        // A null item is misuse: it throws, and the exception names the class it found.
        settings_->isFrictionlessEnabledForRecipients({Value(1), Value()});
        FAIL() << "no exception";
    } catch (const platform::InvalidArgumentException& e) {
        EXPECT_EQ(e.reason(), "items in fbids must be NSString or NSNumber");
        EXPECT_EQ(e.userInfo().at("invalid class"), Value("NSNull"));
    }
}

TEST_F(FBFrictionlessRequestSettingsTest, OnlyTheNewestReloadCounts) {
    settings_->updateRecipientCacheWithRecipients({"7"});
    settings_->reloadRecipientCacheWithFacebook(session_);
    // A second reload cancels the first: that request ends complete and is removed from the
    // session's requests.
    auto older = settings_->activeRequest();
    settings_->reloadRecipientCacheWithFacebook(session_);
    auto newer = settings_->activeRequest();
    ASSERT_NE(older, newer);
    // The dropped reload is cancelled and leaves the session.
    EXPECT_EQ(older->state(), FBRequest::StateComplete);
    EXPECT_EQ(session_->requests().count(older), 0u);

    // A reply to the dropped request is ignored, leaving the cached 7 in place.
    settings_->requestDidLoad(older, test::documentOf(reply({Value("1")})).root());
    EXPECT_EQ(settings_->allowedRecipients(), std::vector<std::string>{"7"});
    // A reply of another shape counts as a failed reload.
    settings_->requestDidLoad(newer, test::documentOf(Value::makeArray({Value("1")})).root());
    EXPECT_EQ(settings_->allowedRecipients(), std::vector<std::string>{"7"});
    EXPECT_FALSE(settings_->activeRequest());

    // Logout empties the cache; a reply that comes afterwards is ignored.
    settings_->reloadRecipientCacheWithFacebook(session_);
    auto late = settings_->activeRequest();
    // Logout empties the cache and cancels the pending reload; its late reply below changes
    // nothing.
    session_->logout();
    EXPECT_TRUE(settings_->allowedRecipients().empty());
    EXPECT_FALSE(settings_->activeRequest());
    EXPECT_EQ(late->state(), FBRequest::StateComplete);
    settings_->requestDidLoad(late, test::documentOf(reply({Value("9")})).root());
    EXPECT_TRUE(settings_->allowedRecipients().empty());
}

TEST_F(FBFrictionlessRequestSettingsTest, EnablingReloadsOnce) {
    EXPECT_FALSE(session_->isFrictionlessRequestsEnabled());
    session_->enableFrictionlessRequests();
    // Enabling a second time starts no further reload, as the session holding exactly one request
    // shows.
    session_->enableFrictionlessRequests();
    EXPECT_TRUE(session_->isFrictionlessRequestsEnabled());
    EXPECT_EQ(session_->requests().size(), 1u);
    // A failed reload clears the active request and leaves the cache as it was.
    settings_->requestDidFailWithError(settings_->activeRequest(), platform::Error("x", 1));
    EXPECT_FALSE(settings_->activeRequest());
}

}  // namespace
}  // namespace clipora
