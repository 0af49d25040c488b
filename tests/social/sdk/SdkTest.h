/*
 * Recording delegates and a shared fixture for the SDK tests. Each recorder appends one short tag
 * per callback to its `events`, so a test can compare the whole sequence of callbacks. It also
 * keeps the last payload a callback carried. SdkTest puts process-wide state back to its defaults
 * around each test: the application, animations, the host table and the upload route factory.
 * TearDown also restores the response length limit and clears host resolver overrides, so a test
 * that changes them does not leak into the next. Each test gets a 320x480 key window in `window_`.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cfnetwork/HostResolver.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/View.h"
#include "platform/uikit/Window.h"
#include "social/sdk/FBDialogDelegate.h"
#include "social/sdk/FBHosts.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/FBRequestDelegate.h"
#include "social/sdk/FBSessionDelegate.h"
#include "tests/social/sdk/SignInAnswer.h"
#include "tests/support/ReplyDocument.h"
#include "tests/support/TestHome.h"

namespace clipora::test {

// Everything a session tells its delegate, in order.
struct SessionRecorder : FBSessionDelegate {
    // One tag per callback, in call order; a cancelled failure is recorded as "notLogin
    // cancelled", so it can be told apart from a plain "notLogin".
    std::vector<std::string> events;
    // Set only by fbDidExtendTokenExpiresAt, together with extendedExpiry, and overwritten by each
    // later extension; empty means no extension was reported.
    std::optional<std::string> extendedToken;
    std::optional<platform::Date> extendedExpiry;

    void fbDidLogin() override { events.push_back("login"); }
    void fbDidNotLogin(bool cancelled) override { events.push_back(cancelled ? "notLogin cancelled" : "notLogin"); }
    void fbDidExtendTokenExpiresAt(const std::string& token, platform::Date expiry) override {
        events.push_back("extended");
        extendedToken = token;
        extendedExpiry = expiry;
    }
    void fbDidLogout() override { events.push_back("logout"); }
    void fbSessionInvalidated() override { events.push_back("invalidated"); }
    // Only the tag is kept; the refused answer's text is dropped.
    void fbDidRefuseLoginAnswer(const std::string&) override { events.push_back("refused"); }
};

// Everything a request tells its delegate.
struct RequestRecorder : FBRequestDelegate {
    std::vector<std::string> events;
    std::optional<platform::Value> result;
    std::optional<platform::Error> error;
    std::optional<platform::Data> raw;
    // Stays 0 until a response arrives, and is also 0 when the response pointer is null.
    int statusCode = 0;

    bool endedWithSession = false;

    // True once one of the three ending callbacks has fired (load, fail or ended with session); a
    // status or a raw body alone does not count, so a test can wait on this.
    bool done() const { return result.has_value() || error.has_value() || endedWithSession; }

    void requestLoading(const std::shared_ptr<FBRequest>&) override { events.push_back("loading"); }
    void requestDidReceiveResponse(const std::shared_ptr<FBRequest>&,
                                   const std::shared_ptr<platform::HTTPURLResponse>& response) override {
        events.push_back("response");
        statusCode = response ? response->statusCode() : 0;
    }
    void requestDidLoadRawResponse(const std::shared_ptr<FBRequest>&, const platform::Data& data) override {
        events.push_back("raw");
        raw = data;
    }
    void requestDidLoad(const std::shared_ptr<FBRequest>&, const platform::DocumentValue& value) override {
        events.push_back("load");
        // Kept past the callback: a copy out of the reply's document.
        result = value.toValue();
    }
    void requestDidFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& e) override {
        events.push_back("fail");
        error = e;
    }
    void requestDidEndWithSession(const std::shared_ptr<FBRequest>&) override {
        events.push_back("ended with session");
        endedWithSession = true;
    }
};

// Everything a dialog tells its delegate.
struct DialogRecorder : FBDialogDelegate {
    std::vector<std::string> events;
    std::optional<platform::Error> error;
    // The value every dialogShouldOpenURLInExternalBrowser call returns; the question is recorded
    // whatever the answer.
    bool openExternally = true;

    void dialogDidComplete(const std::shared_ptr<FBDialog>&) override { events.push_back("complete"); }
    void dialogCompleteWithUrl(const platform::URL& url) override {
        events.push_back("completeWithUrl " + url.absoluteString());
    }
    void dialogDidNotCompleteWithUrl(const std::optional<platform::URL>& url) override {
        // A missing URL is recorded as "none", so the tag always has two words.
        events.push_back("notCompleteWithUrl " + (url ? url->absoluteString() : std::string("none")));
    }
    void dialogDidNotComplete(const std::shared_ptr<FBDialog>&) override { events.push_back("notComplete"); }
    void dialogDidFailWithError(const std::shared_ptr<FBDialog>&, const platform::Error& e) override {
        events.push_back("fail");
        error = e;
    }
    bool dialogShouldOpenURLInExternalBrowser(const std::shared_ptr<FBDialog>&, const platform::URL& url) override {
        events.push_back("askExternal " + url.absoluteString());
        return openExternally;
    }
};

// A fresh home, clock, application, device and window, and the network's
// hosts and upload route as they were.
class SdkTest : public PlatformTest {
protected:
    // The base fixture is set up first, then each global is reset before the window is made, so
    // the window belongs to the freshly reset application.
    void SetUp() override {
        PlatformTest::SetUp();
        platform::Application::reset();
        platform::View::setAnimationsEnabled(true);
        FBHosts::resetToDefaults();
        // An empty factory, so no route set by an earlier test is still in place.
        FBRequest::setUploadRouteFactory({});
        window_ = std::make_shared<platform::Window>(platform::Rect(0, 0, 320, 480));
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        // The window is released before the application is reset and before the base fixture tears
        // down.
        window_.reset();
        FBHosts::resetToDefaults();
        FBRequest::setUploadRouteFactory({});
        // The limit is restored only here, not in SetUp, so a test that changes it relies on
        // TearDown running.
        FBRequest::setMaxResponseLength(FBRequest::kDefaultMaxResponseLength);
        // Host resolver overrides are cleared only here.
        platform::HostResolver::removeAllOverrides();
        platform::Application::reset();
        PlatformTest::TearDown();
    }

    std::shared_ptr<platform::Window> window_;
};

}  // namespace clipora::test
