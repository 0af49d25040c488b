/*
 * Shows one page in a web view under its own navigation bar, with a Done button and a spinner.
 * loadView builds the bar, the page and an error label, and viewDidLoad fills the bar. Each
 * appearance reloads url_. The web view's callbacks drive the spinner and the error label.
 */
#include "app/WebViewController.h"

#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/View.h"

namespace clipora {

using namespace platform;

void WebViewController::loadView() {
    // The screen's layout: a bar along the top and the page below it.
    ViewController::loadView();
    auto root = view();
    const float width = root->bounds().size.width;
    navigationBar_ = std::make_shared<NavigationBar>(Rect(0, 0, width, NavigationBar::kHeight));
    navigationBar_->setAutoresizingMask(View::AutoresizingFlexibleWidth);
    // The page starts right under the bar and takes the rest of the height. With a 480-point view,
    // the page gets 480 minus the bar's height.
    webview_ = std::make_shared<WebView>(
        Rect(0, NavigationBar::kHeight, width, root->bounds().size.height - NavigationBar::kHeight));
    webview_->setAutoresizingMask(View::AutoresizingFlexibleWidth | View::AutoresizingFlexibleHeight);
    webview_->setScalesPageToFit(true);
    webview_->setDelegate(weakAs<WebViewDelegate>());
    root->addSubview(navigationBar_);
    root->addSubview(webview_);
    // The label is inset 20 points on each side and 20 below the bar, so it is 40 points narrower
    // than the view.
    errorLabel_ = std::make_shared<PageLoadErrorLabel>(Rect(20, NavigationBar::kHeight + 20, width - 40, 120));
    root->addSubview(errorLabel_);
}

void WebViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto item = navigationItem();
    setTitle(displayTitle_);
    auto doneButton = std::make_shared<BarButtonItem>("Done", BarButtonItem::StyleBordered);
    doneButton->setTargetAction(sharedAs<WebViewController>(), &WebViewController::done);
    item->setRightBarButtonItem(doneButton);
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::StyleWhite);
    spinner_ = spinner;
    // The bar item keeps the spinner alive.
    activityItem_ = std::make_shared<BarButtonItem>(spinner);
    item->setLeftBarButtonItem(activityItem_);
    navigationBar_->pushNavigationItemAnimated(item, true);
}

void WebViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    setTitle(displayTitle_);
    // Loading a blank page first clears the last page shown, so it never stays on screen while
    // url_ loads.
    openURL("about:blank");
    openURL(url_);
}

void WebViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    // The delegate is detached before the view is dropped, so a load still under way can't call
    // back into this controller.
    if (webview_) webview_->setDelegate({});
    webview_.reset();
    navigationBar_.reset();
    errorLabel_.reset();
}

void WebViewController::openURL(const std::string& address) {
    // With no view loaded yet, or an address that doesn't parse, nothing is loaded and no error is
    // shown.
    if (!webview_) return;
    auto url = URL::fromString(address);
    if (!url) return;
    webview_->loadRequest(URLRequest(*url));
}

void WebViewController::done() {
    if (auto presenter = presentingViewController())
        presenter->dismissModalViewControllerAnimated(true);
    else
        dismissModalViewControllerAnimated(true);
}

bool WebViewController::shouldAutorotateToInterfaceOrientation(int) { return true; }

void WebViewController::webViewDidStartLoad(const std::shared_ptr<WebView>&) {
    if (auto s = spinner()) s->startAnimating();
    if (errorLabel_) errorLabel_->clear();
}

void WebViewController::webViewDidFinishLoad(const std::shared_ptr<WebView>&) {
    if (auto s = spinner()) s->stopAnimating();
}

void WebViewController::webViewDidFailLoadWithError(const std::shared_ptr<WebView>& webView, const Error& error) {
    // A failed load stops the spinner the same way a finished one does. Its error then stays up
    // until the next load starts and clears it.
    webViewDidFinishLoad(webView);
    if (errorLabel_) errorLabel_->showError(error);
}

}  // namespace clipora
