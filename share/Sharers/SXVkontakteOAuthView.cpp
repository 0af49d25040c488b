/*
 * Shows the service's sign-in page in a web view and turns how it ends into one call on the
 * sharer: authComplete, authFailed or authCancelled. initWithAppIDDelegate builds the screen with
 * a Cancel button, and viewDidLoad creates the web view once and loads the authorization address
 * built from serviceURL(). Each finished load is checked, and only the redirect page's fragment is
 * read for the token and the user id, which storeLogin keeps before close(true). cancel and close
 * share the closed_ flag, so the screen is hidden and the sharer told at most once.
 */
#include "share/Sharers/SXVkontakteOAuthView.h"

#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/View.h"
#include "platform/uikit/WebView.h"
#include "share/Core/SX.h"
#include "share/Sharers/SXVkontakte.h"
#include "share/UI/SXOAuthView.h"

namespace clipora {

using platform::Text;

SXVkontakteOAuthView::SXVkontakteOAuthView() = default;

SXVkontakteOAuthView::~SXVkontakteOAuthView() {
    // Clears the web view's delegate so that no later web view callback reaches this object once
    // it is gone.
    if (vkWebView_) vkWebView_->setDelegate({});
}

std::shared_ptr<SXVkontakteOAuthView> SXVkontakteOAuthView::initWithAppIDDelegate(std::string appID,
                                                                                  std::weak_ptr<SXVkontakte> delegate) {
    auto view = std::make_shared<SXVkontakteOAuthView>();
    view->appID_ = std::move(appID);
    view->delegate_ = std::move(delegate);
    // The way out every sign-in screen has.
    auto cancelItem = std::make_shared<platform::BarButtonItem>(platform::BarButtonItem::SystemItemCancel);
    // The button calls cancel on this screen, which ends the share as cancelled rather than
    // failed.
    cancelItem->setTargetAction(view, &SXVkontakteOAuthView::cancel);
    view->navigationItem()->setLeftBarButtonItemAnimated(cancelItem, false);
    return view;
}

std::string SXVkontakteOAuthView::redirectURL() { return SXVkontakte::serviceURL() + "/blank.html"; }

std::string SXVkontakteOAuthView::authorizationURL(const std::string& appID) {
    // response_type=token makes the service return the token in the redirect page's fragment; only
    // the app id is escaped.
    return SXVkontakte::serviceURL() + "/oauth/authorize?client_id=" + Text::percentEscape(appID) +
           "&scope=wall,photos&redirect_uri=" + redirectURL() + "&display=touch&response_type=token";
}

std::string SXVkontakteOAuthView::denialURL() {
    // Compared as one whole string in webViewShouldStartLoadWithRequestNavigationType, so only
    // this exact address is stopped before it loads.
    return redirectURL() +
           "#error=access_denied&error_reason=user_denied&error_description=User%20denied%20your%20request";
}

bool SXVkontakteOAuthView::shouldAutorotateToInterfaceOrientation(int orientation) {
    return orientation == platform::InterfaceOrientationPortrait;
}

void SXVkontakteOAuthView::viewDidLoad() {
    ViewController::viewDidLoad();
    // Created on the first load only, so a reloaded view keeps the same web view; the autoresizing
    // mask keeps it filling the view.
    if (!vkWebView_) {
        vkWebView_ = std::make_shared<platform::WebView>(view()->bounds());
        vkWebView_->setDelegate(sharedAs<platform::WebViewDelegate>());
        vkWebView_->setScalesPageToFit(true);
        vkWebView_->setAutoresizingMask(platform::View::AutoresizingFlexibleWidth |
                                        platform::View::AutoresizingFlexibleHeight);
        view()->addSubview(vkWebView_);
    }
    // Without an app id there is no page to ask for; the screen closes at once and the sharer
    // hears authFailed.
    if (appID_.empty()) {
        close(false);
        return;
    }
    // An address that does not parse leaves the page blank until the user cancels.
    if (auto url = platform::URL::fromString(authorizationURL(appID_)))
        vkWebView_->loadRequest(platform::URLRequest(*url));
}

void SXVkontakteOAuthView::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    if (vkWebView_) {
        vkWebView_->stopLoading();
        vkWebView_->setDelegate({});
    }
}

bool SXVkontakteOAuthView::webViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<platform::WebView>&, const std::shared_ptr<platform::URLRequest>& request,
    platform::WebViewNavigationType) {
    // The denial page never loads: the attempt ends as failed right here.
    if (request && request->url().absoluteString() == denialURL()) {
        close(false);
        return false;
    }
    return true;
}

void SXVkontakteOAuthView::webViewDidFinishLoad(const std::shared_ptr<platform::WebView>& webView) {
    // Holds this screen alive through close(), which hides it.
    auto keep = sharedAs<SXVkontakteOAuthView>();
    auto request = webView ? webView->request() : nullptr;
    if (!request) return;
    const auto& url = request->url();
    // The token counts only in the fragment of the service's own redirect
    // page: any other page (one the user was led to, whose address merely
    // holds "access_token=" and "&user_id=") would sign the user in to
    // someone else's account.
    auto blank = platform::URL::fromString(redirectURL());
    if (!blank || !SXOAuthView::isCallbackURL(url, *blank)) {
        // Still on the service's pages, unless they say it failed.
        if (Text::contains(url.absoluteString(), "error")) close(false);
        return;
    }
    // For example, "access_token=abc&expires_in=86400&user_id=42" yields token "abc" and user id
    // "42"; a missing fragment reads as empty.
    const auto fragment = url.fragment().value_or("");
    const auto answer = SXOAuthView::queryParamsOf(fragment);
    const auto token = answer.find("access_token");
    // No token yet: a fragment that mentions an error ends the attempt, otherwise the page may
    // still move on.
    if (token == answer.end()) {
        if (Text::contains(fragment, "error")) close(false);
        return;
    }
    const auto userId = answer.find("user_id");
    // Without a user id every later call would go to a wrong wall: that is
    // no sign-in.
    if (token->second.empty() || userId == answer.end() || userId->second.empty()) {
        close(false);
        return;
    }
    // Stored before close(true), so authComplete already finds the sign-in.
    SXVkontakte::storeLogin(userId->second, token->second);
    close(true);
}

void SXVkontakteOAuthView::webViewDidFailLoadWithError(const std::shared_ptr<platform::WebView>&,
                                                       const platform::Error& error) {
    // A load the page itself stopped is no failure.
    if (error.domain() == platform::Error::kURLErrorDomain && error.code() == platform::Error::kURLErrorCancelled)
        return;
    // A frame load that is interrupted, as when webViewShouldStartLoadWithRequestNavigationType
    // refuses the denial address, is also no failure.
    if (error.domain() == platform::Error::kWebKitErrorDomain &&
        error.code() == platform::Error::kWebKitErrorFrameLoadInterrupted) {
        return;
    }
    // Any other load error ends the sign-in as failed.
    close(false);
}

std::optional<std::string> SXVkontakteOAuthView::stringBetweenStringAndStringInnerString(const std::string& start,
                                                                                         const std::string& end,
                                                                                         const std::string& text) {
    // For example, start "a=", end "&" and text "x&a=1&b" give "1"; text "x&a=" gives none, since
    // nothing follows.
    auto from = text.find(start);
    if (from == std::string::npos) return std::nullopt;
    from += start.size();
    if (from >= text.size()) return std::nullopt;
    auto to = text.find(end, from);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

void SXVkontakteOAuthView::cancel() {
    // A second cancel, or a cancel after close, does nothing.
    if (closed_) return;
    closed_ = true;
    auto keep = sharedAs<SXVkontakteOAuthView>();
    if (vkWebView_) vkWebView_->stopLoading();
    // Hidden through the hub before the sharer is told, so the sharer's next screen is not hidden
    // with it.
    SX::currentHelper()->hideCurrentViewControllerAnimated(true);
    if (auto sharer = delegate_.lock()) sharer->authCancelled();
}

void SXVkontakteOAuthView::close(bool signedIn) {
    if (closed_) return;
    closed_ = true;
    auto keep = sharedAs<SXVkontakteOAuthView>();
    if (vkWebView_) vkWebView_->stopLoading();
    // Same steps as cancel, but the sharer hears success or failure instead of cancellation.
    SX::currentHelper()->hideCurrentViewControllerAnimated(true);
    // The sharer always hears how the sign-in ended, so the share ends too.
    if (auto sharer = delegate_.lock()) {
        if (signedIn) {
            sharer->authComplete();
        } else {
            sharer->authFailed();
        }
    }
}

}  // namespace clipora
