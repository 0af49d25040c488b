/*
 * Shows a service's login page in a web view and watches every navigation. initWithURLDelegate
 * installs a Cancel button, makes a web view that reports to this controller, and starts loading
 * at once. A navigation to the delegate's callback is blocked, and its decoded query is handed
 * over as success. A load failure, a PIN page on the micro-blog API host, or Cancel each end the
 * page instead. Each ending clears the delegate, whose access is under a mutex, before telling it,
 * so no later ending is reported. A spinner in the right bar button shows loading.
 */
#include "share/UI/SXOAuthView.h"

#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/WebView.h"
#include "share/Core/Helpers/OAuth/OAURLEncoding.h"
#include "share/Core/SX.h"
#include "share/Core/SXConfiguration.h"
#include "share/Core/SXConfigurationKeys.h"

namespace clipora {

using platform::Text;

SXOAuthView::SXOAuthView() = default;
SXOAuthView::~SXOAuthView() = default;

std::shared_ptr<SXOAuthView> SXOAuthView::self() { return sharedAs<SXOAuthView>(); }

std::shared_ptr<SXOAuthView> SXOAuthView::initWithURLDelegate(const platform::URL& url,
                                                              std::shared_ptr<SXOAuthViewDelegate> delegate) {
    auto view = std::make_shared<SXOAuthView>();
    view->setUpWithURLDelegate(url, std::move(delegate));
    return view;
}

void SXOAuthView::setUpWithURLDelegate(const platform::URL& url, std::shared_ptr<SXOAuthViewDelegate> delegate) {
    auto cancelItem = std::make_shared<platform::BarButtonItem>(platform::BarButtonItem::SystemItemCancel);
    cancelItem->setTargetAction(self(), &SXOAuthView::cancel);
    navigationItem()->setLeftBarButtonItemAnimated(cancelItem, false);
    setDelegate(std::move(delegate));
    // The web view has an empty frame here; loadView makes it the controller's view.
    webView_ = std::make_shared<platform::WebView>(platform::Rect());
    webView_->setDelegate(sharedAs<platform::WebViewDelegate>());
    webView_->setScalesPageToFit(true);
    webView_->setDataDetectorTypes(platform::WebView::DataDetectorTypeNone);
    webView_->loadRequest(platform::URLRequest(url));
}

std::shared_ptr<SXOAuthViewDelegate> SXOAuthView::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_;
}

void SXOAuthView::setDelegate(std::shared_ptr<SXOAuthViewDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

void SXOAuthView::loadView() { setView(webView_); }

void SXOAuthView::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    SX::currentHelper()->viewWasDismissed();
}

// For example "oauth_token=abc&oauth_verifier=x%20y&flag" gives oauth_token "abc" and
// oauth_verifier "x y", and "flag" is dropped for lacking "=".
SXOAuthViewDelegate::QueryParams SXOAuthView::queryParamsOf(const std::string& query) {
    SXOAuthViewDelegate::QueryParams params;
    for (const auto& piece : Text::split(query, "&")) {
        auto parts = Text::split(piece, "=");
        // Each value decoded once, here: the sharer signs it as it is, and
        // the signature encodes it once more (a verifier "a%2Bb" is "a+b").
        if (parts.size() == 2) params[parts[0]] = OAURLEncoding::URLDecodedString(parts[1]);
    }
    return params;
}

// The query is ignored, and an empty path counts as "/", so a callback with no path matches a
// navigation to "/".
bool SXOAuthView::isCallbackURL(const platform::URL& url, const platform::URL& callback) {
    auto pathOf = [](const platform::URL& u) {
        return u.percentEncodedPath().empty() ? std::string("/") : u.percentEncodedPath();
    };
    return url.isSameOrigin(callback) && pathOf(url) == pathOf(callback);
}

bool SXOAuthView::isMicroBlogAPIURL(const platform::URL& url) {
    // The host comes from configuration or its default; if the result does not parse as a URL,
    // nothing is an API URL.
    auto api = platform::URL::fromString("https://" +
                                         SXConfiguration::stringValueOr(SXConfigurationKeys::kMicroBlogAPIHost,
                                                                        SXConfigurationKeys::kDefaultMicroBlogAPIHost));
    return api && url.isSameOrigin(*api);
}

bool SXOAuthView::webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<platform::WebView>&,
                                                                  const std::shared_ptr<platform::URLRequest>& request,
                                                                  platform::WebViewNavigationType) {
    auto target = delegate();
    // Without a delegate or a callback, every navigation is let through.
    if (!target || !request) return true;
    auto callback = target->authorizeCallbackURL();
    if (!callback) return true;
    const auto& url = request->url();
    // Navigations that do not match the callback load normally.
    if (!isCallbackURL(url, *callback)) return true;
    std::optional<SXOAuthViewDelegate::QueryParams> params;
    // A callback without a query reports no parameters at all, not an empty set.
    if (url.query()) params = queryParamsOf(*url.query());
    auto keep = self();
    // Nothing more is reported for this page, not even a cancel.
    setDelegate(nullptr);
    target->tokenAuthorizeViewDidFinishWithSuccessQueryParamsError(keep, true, params, std::nullopt);
    // Returning false keeps the web view from loading the callback address itself.
    return false;
}

void SXOAuthView::webViewDidStartLoad(const std::shared_ptr<platform::WebView>&) { startSpinner(); }

void SXOAuthView::webViewDidFinishLoad(const std::shared_ptr<platform::WebView>& webView) {
    stopSpinner();
    auto request = webView->request();
    if (!request || !isMicroBlogAPIURL(request->url())) return;
    // A non-empty oauth_pin element on the API host ends the page as a failure with
    // kPinPageMessage.
    auto pin = webView->stringByEvaluatingJavaScriptFromString("document.getElementById('oauth_pin').innerHTML");
    if (pin.empty()) return;
    reportFailure(SX::error("%@", kPinPageMessage));
}

void SXOAuthView::reportFailure(const platform::Error& error) {
    auto keep = self();
    auto target = delegate();
    // One ending per page: a later failure, Cancel or the callback is not
    // told again.
    setDelegate(nullptr);
    if (target) target->tokenAuthorizeViewDidFinishWithSuccessQueryParamsError(keep, false, std::nullopt, error);
}

void SXOAuthView::webViewDidFailLoadWithError(const std::shared_ptr<platform::WebView>&, const platform::Error& error) {
    // A cancelled load, an interrupted frame (a refused redirect) and a
    // missing file are part of normal navigation.
    if (error.code() == -999 || error.code() == 102 || error.code() == -1100) return;
    // Ignored errors leave the spinner running, because a further load follows.
    stopSpinner();
    reportFailure(error);
}

void SXOAuthView::startSpinner() {
    // The spinner and its bar button are made once, on the first load.
    if (!spinner_) {
        spinner_ = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::StyleWhite);
        navigationItem()->setRightBarButtonItemAnimated(std::make_shared<platform::BarButtonItem>(spinner_), false);
    }
    spinner_->startAnimating();
}

void SXOAuthView::stopSpinner() {
    if (spinner_) spinner_->stopAnimating();
}

void SXOAuthView::cancel() {
    auto keep = self();
    // A cancelled authorisation is over: the page still loading must neither
    // report a failure nor reach the callback afterwards.
    auto target = delegate();
    setDelegate(nullptr);
    if (target) target->tokenAuthorizeCancelledView(keep);
    // The load is stopped only after the delegate is cleared, so any failure this stop causes
    // reaches nobody.
    webView_->stopLoading();
    SX::currentHelper()->hideCurrentViewControllerAnimated(true);
}

}  // namespace clipora
