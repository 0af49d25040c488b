/*
 * Builds an in-application browser screen in code. loadView creates the toolbar, its items and the
 * web view, and makes the controller the web view's delegate. The delegate callbacks then set the
 * title, show a spinner in the navigation bar, swap the reload and stop buttons in one toolbar
 * slot, and enable back and forward. shareAction builds, shows or dismisses a single action sheet
 * whose first two buttons act on the URL captured when it opened. viewDidUnload drops every view
 * and item, and the actions check webView_ so they do nothing afterwards.
 */
#include "app/IKWebController.h"

#include "app/InterfaceKit.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/Window.h"

namespace clipora {

using namespace platform;

IKWebController::IKWebController() { setHidesBottomBarWhenPushed(true); }

void IKWebController::loadView() {
    ViewController::loadView();
    auto root = view();
    const Rect bounds = root->bounds();
    // The toolbar height depends on orientation: for a 460-point-high view and h = 44, the toolbar
    // starts at y = 416 and the web view below is given height 416.
    const float h = InterfaceKit::toolbarHeightForOrientation(InterfaceKit::statusBarOrientation());
    toolbar_ = std::make_shared<Toolbar>(Rect(0, bounds.size.height - h, bounds.size.width, h));
    toolbar_->setAutoresizingMask(View::AutoresizingFlexibleWidth | View::AutoresizingFlexibleTopMargin);

    auto self = sharedAs<IKWebController>();
    // Image buttons start disabled; refreshBackForward enables them once the web view reports
    // history to move through.
    auto imageItem = [&](const char* file, int tag, void (IKWebController::*action)()) {
        auto item = std::make_shared<BarButtonItem>(
            Image::imageNamed(std::string("IKWebController.bundle/gfx/") + file), BarButtonItem::StylePlain);
        item->setTag(tag);
        item->setEnabled(false);
        item->setTargetAction(self, action);
        return item;
    };
    backButton_ = imageItem("backIcon.png", kBackTag, &IKWebController::backAction);
    forwardButton_ = imageItem("forwardIcon.png", kForwardTag, &IKWebController::forwardAction);
    // Refresh and stop share kRefreshStopTag so replaceToolbarItemWithTag can swap one for the
    // other in the same slot; only refresh is placed at first.
    refreshButton_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemRefresh);
    refreshButton_->setTag(kRefreshStopTag);
    refreshButton_->setTargetAction(self, &IKWebController::refreshAction);
    stopButton_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemStop);
    stopButton_->setTag(kRefreshStopTag);
    stopButton_->setTargetAction(self, &IKWebController::stopAction);
    actionButton_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemAction);
    actionButton_->setTargetAction(self, &IKWebController::shareAction);
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::StyleWhite);
    spinner->startAnimating();
    // The spinner is started once here and keeps animating; it becomes visible only while
    // activityItem_ is the right navigation item during a load.
    activityItem_ = std::make_shared<BarButtonItem>(spinner);
    auto space = [] { return std::make_shared<BarButtonItem>(BarButtonItem::SystemItemFlexibleSpace); };
    // Each flexible space is a fresh item from the lambda.
    toolbar_->setItems({backButton_, space(), forwardButton_, space(), refreshButton_, space(), actionButton_});

    webView_ = std::make_shared<WebView>(Rect(0, 0, bounds.size.width, bounds.size.height - h));
    webView_->setAutoresizingMask(View::AutoresizingFlexibleWidth | View::AutoresizingFlexibleHeight);
    // The controller is registered as a weak delegate; releaseAllSubviews clears it before
    // dropping the web view.
    webView_->setDelegate(weakAs<WebViewDelegate>());
    webView_->setScalesPageToFit(true);
    root->addSubview(webView_);
    // Added in this order so the toolbar lies above the web view and the error label above both.
    root->addSubview(toolbar_);
    errorLabel_ = std::make_shared<PageLoadErrorLabel>(Rect(20, 20, bounds.size.width - 40, 120));
    root->addSubview(errorLabel_);
}

void IKWebController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Lays the bars out again in case the orientation changed while the screen was hidden.
    updateToolbarWithOrientation(InterfaceKit::statusBarOrientation());
}

void IKWebController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // isViewLoaded is checked first because view() would otherwise load the view just to reach its
    // window.
    if (isViewLoaded())
        if (auto window = view()->window()) window->makeKeyWindow();
}

void IKWebController::viewDidUnload() {
    ViewController::viewDidUnload();
    releaseAllSubviews();
}

void IKWebController::releaseAllSubviews() {
    // Delegates are cleared before the references are dropped, so a sheet or web view still alive
    // elsewhere no longer calls back into this controller.
    if (actionSheet_) actionSheet_->setDelegate({});
    if (webView_) webView_->setDelegate({});
    actionSheet_ = nullptr;
    webView_ = nullptr;
    toolbar_ = nullptr;
    errorLabel_ = nullptr;
    backButton_ = forwardButton_ = refreshButton_ = stopButton_ = actionButton_ = activityItem_ = nullptr;
}

bool IKWebController::shouldAutorotateToInterfaceOrientation(int orientation) {
    return InterfaceKit::isSupportedOrientation(orientation);
}

void IKWebController::willAnimateRotationToInterfaceOrientationDuration(int orientation, double) {
    updateToolbarWithOrientation(orientation);
}

void IKWebController::updateToolbarWithOrientation(int orientation) {
    // Does nothing before loadView or after viewDidUnload.
    if (!toolbar_ || !webView_) return;
    const float viewHeight = view()->bounds().size.height;
    const float h = InterfaceKit::toolbarHeightForOrientation(orientation);
    Rect bar = toolbar_->frame();
    // Keeps x and width, sets the orientation's toolbar height at the bottom, and shortens the web
    // view so it ends where the toolbar starts.
    toolbar_->setFrame(Rect(bar.origin.x, viewHeight - h, bar.size.width, h));
    Rect page = webView_->frame();
    webView_->setFrame(Rect(page.origin.x, page.origin.y, page.size.width, viewHeight - h));
}

void IKWebController::openURL(const platform::URL& url) { openRequest(URLRequest(url)); }

void IKWebController::openRequest(const URLRequest& request) {
    // Called for its side effect of loading the view, so webView_ exists before the request is
    // sent.
    view();
    webView_->loadRequest(request);
}

std::optional<platform::URL> IKWebController::URL() const {
    // loadingURL_ is set when a load is allowed to start and cleared on finish or failure, so
    // during a load this reports the target rather than the page still shown.
    if (loadingURL_) return loadingURL_;
    return webView_ ? webView_->mainDocumentURL() : std::nullopt;
}

void IKWebController::setToolbarTintColor(const Color& colour) {
    view();
    toolbar_->setTintColor(colour);
}

void IKWebController::backAction() {
    if (webView_) webView_->goBack();
}

void IKWebController::forwardAction() {
    if (webView_) webView_->goForward();
}

void IKWebController::refreshAction() {
    if (webView_) webView_->reload();
}

void IKWebController::stopAction() {
    if (webView_) webView_->stopLoading();
}

void IKWebController::refreshBackForward() {
    if (!webView_) return;
    backButton_->setEnabled(webView_->canGoBack());
    forwardButton_->setEnabled(webView_->canGoForward());
}

void IKWebController::replaceToolbarItemWithTag(int tag, const std::shared_ptr<BarButtonItem>& item) {
    // Works on a copy and writes it back only on a match, so an absent tag leaves the toolbar
    // unchanged.
    auto items = toolbar_->items();
    for (auto& existing : items) {
        if (existing && existing->tag() == tag) {
            existing = item;
            toolbar_->setItemsAnimated(std::move(items), false);
            return;
        }
    }
}

bool IKWebController::webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<WebView>&,
                                                                      const std::shared_ptr<URLRequest>& request,
                                                                      WebViewNavigationType) {
    // Prefers the request's main document URL so a frame load reports the page it belongs to;
    // otherwise the request's own URL.
    loadingURL_ =
        request->mainDocumentURL() ? request->mainDocumentURL() : std::optional<platform::URL>(request->url());
    refreshBackForward();
    return true;
}

void IKWebController::webViewDidStartLoad(const std::shared_ptr<WebView>&) {
    setTitle("Loading...");
    if (errorLabel_) errorLabel_->clear();
    // Takes the right slot only when it is empty, so a button already there stays; the finish path
    // removes only activityItem_.
    if (!navigationItem()->rightBarButtonItem()) navigationItem()->setRightBarButtonItemAnimated(activityItem_, true);
    replaceToolbarItemWithTag(kRefreshStopTag, stopButton_);
    refreshBackForward();
}

void IKWebController::webViewDidFinishLoad(const std::shared_ptr<WebView>& webView) {
    loadingURL_.reset();
    // The title becomes whatever evaluating document.title in the page returns.
    if (webView) setTitle(webView->stringByEvaluatingJavaScriptFromString("document.title"));
    if (navigationItem()->rightBarButtonItem() == activityItem_)
        navigationItem()->setRightBarButtonItemAnimated(nullptr, true);
    replaceToolbarItemWithTag(kRefreshStopTag, refreshButton_);
    refreshBackForward();
}

void IKWebController::webViewDidFailLoadWithError(const std::shared_ptr<WebView>& webView, const Error& error) {
    loadingURL_.reset();
    // Failure reuses the finish path to remove the spinner, put reload back and refresh back and
    // forward; that also sets the title from the page, which the error below may then replace.
    webViewDidFinishLoad(webView);
    if (!errorLabel_) return;
    errorLabel_->showError(error);
    // The title changes only if the label actually chose to show the error.
    if (errorLabel_->showsError()) setTitle("Cannot Open Page");
}

void IKWebController::shareAction() {
    // A second tap while the sheet is visible closes it. actionSheet_ is moved out and the
    // delegate cleared first, so the dismissal does not reach
    // actionSheetDidDismissWithButtonIndex.
    if (actionSheet_ && actionSheet_->isVisible()) {
        auto sheet = std::move(actionSheet_);
        sheet->setDelegate({});
        sheet->dismissWithClickedButtonIndexAnimated(sheet->cancelButtonIndex(), true);
        actionSheetURL_.reset();
        return;
    }
    // The URL is captured now, so navigation while the sheet is open does not change what its
    // buttons act on.
    actionSheetURL_ = URL();
    if (!actionSheet_) {
        auto sheet = std::make_shared<ActionSheet>(actionSheetURL_ ? actionSheetURL_->absoluteString() : std::string(),
                                                   weakAs<ActionSheetDelegate>(), std::nullopt, std::nullopt);
        // The hook runs before actionSheet_ is set, so the base version sees no stored sheet and
        // adds its two buttons at indexes 0 and 1; Cancel is added afterwards, and on a pad not at
        // all.
        if (!shouldPresentActionSheet(sheet)) {
            actionSheetURL_.reset();
            return;
        }
        if (!InterfaceKit::isPad()) sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
        actionSheet_ = sheet;
    }
    // On a pad the sheet is anchored to the action button, elsewhere shown in this screen's view.
    if (InterfaceKit::isPad())
        actionSheet_->showFromBarButtonItemAnimated(actionButton_, true);
    else
        actionSheet_->showInView(view());
}

bool IKWebController::shouldPresentActionSheet(const std::shared_ptr<ActionSheet>& sheet) {
    // Adds the buttons only to the screen's own sheet or when none is stored yet, which is the
    // case when shareAction calls this with a new sheet.
    if (sheet == actionSheet_ || !actionSheet_) {
        sheet->addButtonWithTitle("Open in Safari");
        sheet->addButtonWithTitle("Copy URL");
    }
    return true;
}

void IKWebController::actionSheetClickedButtonAtIndex(const std::shared_ptr<ActionSheet>& sheet, int index) {
    // Ignores other sheets and sheets opened without a URL. Index 0 opens the page in the system
    // browser and 1 copies it; Cancel and any buttons a subclass adds fall through with no action
    // here.
    if (sheet != actionSheet_ || !actionSheetURL_) return;
    if (index == 0)
        Application::sharedApplication()->openURL(*actionSheetURL_);
    else if (index == 1)
        Pasteboard::generalPasteboard()->setURL(*actionSheetURL_);
}

void IKWebController::actionSheetDidDismissWithButtonIndex(const std::shared_ptr<ActionSheet>& sheet, int) {
    // Clearing actionSheet_ makes the next shareAction build a fresh sheet.
    if (sheet != actionSheet_) return;
    actionSheet_->setDelegate({});
    actionSheet_ = nullptr;
    actionSheetURL_.reset();
}

}  // namespace clipora
