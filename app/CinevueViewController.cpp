/*
 * Runs the in-app browser screen: a web view above a toolbar, with a + sheet that acts on the
 * video found on the current page. Each finished load of a page that matches the site's video
 * address starts a bounded background read of that page. videoFromPage picks the video's fields
 * out of the text, and a generation counter drops reads that a later load has made stale. Choices
 * made on the sheet before the read returns wait in pendingChoice_. Bookmarks and downloads fetch
 * their thumbnail off the main thread and join the current site's lists back on it, where each
 * change is written to the site store. Only one download runs at a time, and the store is also
 * written when the application goes to the background or terminates.
 */
#include "app/CinevueViewController.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/AboutViewController.h"
#include "app/AppConfig.h"
#include "app/ImageHelper.h"
#include "app/LimitedFetch.h"
#include "app/MailComposer.h"
#include "app/NeighbourServices.h"
#include "app/ReviewRequest.h"
#include "app/TextEscaping.h"
#include "app/UnavailableAction.h"
#include "app/Utility.h"
#include "app/WatchVideoViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MailComposeViewController.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

namespace clipora {

using namespace platform;

namespace {

std::shared_ptr<UserDefaults> defaults() { return UserDefaults::standardUserDefaults(); }

// The tag is what replaceItemWithTagWithItem matches on when an item is swapped into or out of the
// toolbar.
std::shared_ptr<BarButtonItem> spinnerItem(int tag) {
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::StyleWhite);
    spinner->startAnimating();
    auto item = std::make_shared<BarButtonItem>(spinner);
    item->setStyle(BarButtonItem::StylePlain);
    item->setTag(tag);
    return item;
}

// Reads a bundled text resource; a missing file, an unreadable file, or bytes that are not UTF-8
// all give an empty string.
std::string resourceText(const char* name, const char* type) {
    auto path = Bundle::mainBundle()->pathForResource(name, type);
    if (!path) return std::string();
    auto bytes = FileManager::contentsOfFile(*path);
    return bytes ? Text::fromUTF8(*bytes).value_or(std::string()) : std::string();
}

}  // namespace

CinevueViewController::CinevueViewController() = default;

// Observers and delegate links that point at this screen are removed first, so no callback reaches
// it while it is being destroyed.
CinevueViewController::~CinevueViewController() {
    if (observing_) NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    if (downloader_) downloader_->setDelegate({});
    if (webView_) webView_->setDelegate({});
}

// Gives the shared pointer that the target-actions and weak captures below are built from.
std::shared_ptr<CinevueViewController> CinevueViewController::self() { return sharedAs<CinevueViewController>(); }

// --- View -------------------------------------------------------------------------

void CinevueViewController::loadView() {
    // What the interface file holds: the page above a toolbar.
    ViewController::loadView();
    auto root = view();
    const Rect bounds = root->bounds();
    const float h = Toolbar::kHeight;
    // The web view takes the full width and the height minus one toolbar; for example, a
    // 480-point-high view with a toolbar height of 44 gives a 436-point page.
    webView_ = std::make_shared<WebView>(Rect(0, 0, bounds.size.width, bounds.size.height - h));
    webView_->setAutoresizingMask(View::AutoresizingFlexibleWidth | View::AutoresizingFlexibleHeight);
    webView_->setScalesPageToFit(true);
    webView_->setDelegate(weakAs<WebViewDelegate>());
    toolbar_ = std::make_shared<Toolbar>(Rect(0, bounds.size.height - h, bounds.size.width, h));
    toolbar_->setAutoresizingMask(View::AutoresizingFlexibleWidth | View::AutoresizingFlexibleTopMargin);
    root->addSubview(webView_);
    root->addSubview(toolbar_);
    // The error label sits 20 points in from the top left, is 40 points narrower than the view,
    // and lies over the page.
    errorLabel_ = std::make_shared<PageLoadErrorLabel>(Rect(20, 20, bounds.size.width - 40, 120));
    root->addSubview(errorLabel_);

    auto me = self();
    auto titled = [](const char* title) { return std::make_shared<BarButtonItem>(title, BarButtonItem::StylePlain); };
    backButton_ = titled("Back");
    backButton_->setTargetAction(me, &CinevueViewController::back);
    forwardButton_ = titled("Forward");
    forwardButton_->setTargetAction(me, &CinevueViewController::forward);
    refreshButton_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemRefresh);
    refreshButton_->setTag(kRefreshTag);
    std::weak_ptr<CinevueViewController> weak = me;
    // Refresh goes through a closure rather than a target-action because refresh needs the pressed
    // item: the same method serves the stop button and tells the two apart by sender.
    refreshButton_->setAction([weak](const std::shared_ptr<BarButtonItem>& sender) {
        if (auto s = weak.lock()) s->refresh(sender);
    });
    homeButton_ = titled("Home");
    homeButton_->setTargetAction(me, &CinevueViewController::home);
    addButton_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemAdd);
    addButton_->setTargetAction(me, &CinevueViewController::add);
    bookmarkButton_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemBookmarks);
    bookmarkButton_->setTitle("Videos");
    bookmarkButton_->setTargetAction(me, &CinevueViewController::bookmark);
    settingButton_ = titled("About");
    settingButton_->setTag(kSettingTag);
    settingButton_->setTargetAction(me, &CinevueViewController::setting);
    // Only the second flexible space gets a tag, so replaceItemWithTagWithItem can replace it; the
    // first one has none.
    spaceForDownloadActivity_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemFlexibleSpace);
    spaceForPercentDownload_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemFlexibleSpace);
    spaceForPercentDownload_->setTag(kPercentSpaceTag);
    // The toolbar order is the navigation buttons, then the page actions, then the two spaces,
    // then About at the right end.
    toolbar_->setItems({backButton_, forwardButton_, refreshButton_, homeButton_, addButton_, bookmarkButton_,
                        spaceForDownloadActivity_, spaceForPercentDownload_, settingButton_});
}

void CinevueViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    toolbar_->setTintColor(Utility::getColor("003366"));

    // The store's own content tells a store this version wrote from one it
    // cannot use: the first is kept whatever "DeleteYet" says (the flag is
    // lost with damaged preferences, and is not yet set when the first
    // session's store is read at the second launch); the other, left by an
    // earlier format or damaged, is moved aside rather than deleted. The
    // flag still records that this version has started.
    siteList_ = VideoSite::restoreSiteList(VideoSite::siteListPath());
    // The list is never left empty: when nothing is restored, the default site is used.
    if (siteList_.empty()) siteList_ = {VideoSite::defaultSite()};
    if (auto store = defaults(); !store->boolForKey(kDeleteYetKey)) store->setBool(true, kDeleteYetKey);

    auto me = self();
    stopButton_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemStop);
    stopButton_->setStyle(BarButtonItem::StylePlain);
    stopButton_->setTag(kStopTag);
    std::weak_ptr<CinevueViewController> weak = me;
    // The stop button also calls refresh; because it is not refreshButton_, refresh stops the
    // load.
    stopButton_->setAction([weak](const std::shared_ptr<BarButtonItem>& sender) {
        if (auto s = weak.lock()) s->refresh(sender);
    });
    activityItem_ = spinnerItem(kActivityTag);
    activityItemDownload_ = spinnerItem(kDownloadActivityTag);
    // The percent item starts at 0% and is retitled by downloaderPercentCompletedPercent.
    percentDownload_ = std::make_shared<BarButtonItem>("0%", BarButtonItem::StylePlain);
    percentDownload_->setTag(kPercentTag);

    auto site = currentSite();
    // The site's last page is opened if it has one, otherwise its home address.
    if (auto start = URL::fromString(site->lastURL().value_or(site->url().value_or(std::string())))) openURL(*start);
    if (!site->pendingDownloadList()->empty()) {
        // An interrupted download starts again.
        auto video = site->pendingDownloadList()->front();
        // The pending list is cleared before the restart, or beganDownloadingVideo would see it
        // non-empty and refuse with kBusyDownloading. Only the first pending entry is started
        // again.
        site->pendingDownloadList()->clear();
        beganDownloadingVideo(video);
    }
    // + stays off until a loaded page matches the site's video address.
    addButton_->setEnabled(false);
    refreshBackForward();

    auto& center = NotificationCenter::defaultCenter();
    // Both lifecycle notifications end in saveAllData. The closures hold the screen weakly, and
    // observing_ tells the destructor to remove them.
    center.addObserver(
        Application::kWillTerminateNotification,
        [weak](const Notification&) {
            if (auto s = weak.lock()) s->applicationWillTerminate();
        },
        this);
    center.addObserver(
        Application::kDidEnterBackgroundNotification,
        [weak](const Notification&) {
            if (auto s = weak.lock()) s->applicationWillEnterBackground();
        },
        this);
    observing_ = true;
}

void CinevueViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // A choice of + waiting for the page's video was made for this page on
    // the screen: once the user leaves it (closes the browser, opens another
    // screen over it), the choice is dropped rather than carried out over
    // whatever they went to. The read itself goes on: its video is the
    // page's when the user comes back.
    if (pendingChoice_) {
        Log::write("The browser was left before the page's video was read: the choice waiting for it is dropped");
        pendingChoice_.reset();
    }
    // Leaving the browser hands key status back to this view's window.
    if (auto window = view()->window()) window->makeKeyWindow();
}

void CinevueViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    // The web view's delegate link is cut before the view is released, and then the view
    // references are dropped.
    if (webView_) webView_->setDelegate({});
    webView_ = nullptr;
    toolbar_ = nullptr;
    errorLabel_ = nullptr;
}

void CinevueViewController::didReceiveMemoryWarning() {
    ViewController::didReceiveMemoryWarning();
    // Dropped under memory pressure; showURLWithTitle makes a new one the next time it is needed.
    webViewController_ = nullptr;
}

// --- Toolbar ------------------------------------------------------------------------

void CinevueViewController::back() { webView_->goBack(); }

void CinevueViewController::forward() { webView_->goForward(); }

void CinevueViewController::refresh(const std::shared_ptr<BarButtonItem>& sender) {
    // refreshButton_ reloads the page; any other sender, which is the stop button, stops the
    // current load.
    if (sender == refreshButton_)
        webView_->reload();
    else
        webView_->stopLoading();
}

void CinevueViewController::home() {
    if (auto url = URL::fromString(currentSite()->url().value_or(std::string()))) openURL(*url);
}

void CinevueViewController::add() {
    // The sheet is built once. Its six titles are in the same order as performChoice's cases, so
    // any change has to keep the two in step.
    if (!addActionSheet_) {
        addActionSheet_ =
            std::make_shared<ActionSheet>("", weakAs<ActionSheetDelegate>(), std::string("Do Nothing"), std::nullopt,
                                          std::vector<std::string>{"Watch Video", "Bookmark Video", "Download Video",
                                                                   "Tweet Video", "Post to Wall", "Share via Email"});
        addActionSheet_->setActionSheetStyle(ActionSheet::StyleBlackTranslucent);
    }
    // A second tap on + while the sheet is up dismisses it with index -1, which is not a choice.
    if (addActionSheet_->isVisible())
        addActionSheet_->dismissWithClickedButtonIndexAnimated(-1, true);
    else
        addActionSheet_->showInView(view());
}

void CinevueViewController::bookmark() {
    auto site = currentSite();
    // The list screen is built once, on the site that is current at first use, and reused on later
    // taps.
    if (!listNavController_) {
        auto list = std::make_shared<VideoListViewController>(TableView::StylePlain);
        list->setBookmarkList(site->bookmarkList());
        list->setDownloadList(site->downloadList());
        list->setPendingDownloadList(site->pendingDownloadList());
        list->setDelegate(weakAs<VideoListDelegate>());
        listNavController_ = std::make_shared<NavigationController>();
        listNavController_->initWithRootViewController(list);
    }
    presentModalViewControllerAnimated(listNavController_, true);
}

void CinevueViewController::setting() {
    auto about = std::make_shared<AboutViewController>();
    auto nav = std::make_shared<NavigationController>();
    nav->initWithRootViewController(about);
    presentModalViewControllerAnimated(nav, true);
}

void CinevueViewController::openURL(const platform::URL& url) { openRequest(URLRequest(url)); }

void CinevueViewController::openRequest(const URLRequest& request) {
    // Calling view() loads the view first, so webView_ exists before the request is handed to it.
    view();
    webView_->loadRequest(request);
}

std::optional<platform::URL> CinevueViewController::URL() const {
    // During a load, the requested address is reported, before the web view's document URL has
    // changed.
    if (loadingURL_) return loadingURL_;
    return webView_ ? webView_->mainDocumentURL() : std::nullopt;
}

std::string CinevueViewController::pageAddress() const {
    // Unlike URL(), only the loaded document counts here; with no web view or no document the
    // result is an empty string.
    auto page = webView_ ? webView_->mainDocumentURL() : std::nullopt;
    return page ? page->absoluteString() : std::string();
}

void CinevueViewController::refreshBackForward() {
    if (!webView_) return;
    backButton_->setEnabled(webView_->canGoBack());
    forwardButton_->setEnabled(webView_->canGoForward());
}

void CinevueViewController::replaceItemWithTagWithItem(int tag, const std::shared_ptr<BarButtonItem>& item) {
    // Only the first item with the tag is replaced. With no such item, or with no toolbar or no
    // new item, the toolbar stays as it is.
    if (!toolbar_ || !item) return;
    auto items = toolbar_->items();
    for (auto& existing : items)
        if (existing && existing->tag() == tag) {
            existing = item;
            toolbar_->setItemsAnimated(std::move(items), false);
            return;
        }
}

// --- Router and page events -------------------------------------------------------------

std::string CinevueViewController::mobileAddress(const std::string& address) {
    // Only the host's leading "www." label changes: a path or query that
    // holds "www" is left alone.
    const auto scheme = address.find("://");
    const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
    // The length is capped at what remains, so an address shorter than host plus four does not
    // read past its end.
    if (Text::equalsCaseInsensitive(
            std::string_view(address).substr(host, std::min<std::size_t>(4, address.size() - host)), "www."))
        return address.substr(0, host) + "m." + address.substr(host + 4);
    return address;
}

void CinevueViewController::openAfterDelay(const std::string& address) {
    std::weak_ptr<CinevueViewController> weak = self();
    // The new load waits 0.1 s on the main run loop, so it starts after this decision has
    // returned; the screen is held weakly, and an address that does not parse loads nothing.
    RunLoop::main()->performAfterDelay(0.1, [weak, address] {
        auto s = weak.lock();
        auto url = URL::fromString(address);
        if (s && url) s->openURL(*url);
    });
}

bool CinevueViewController::webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<WebView>& webView,
                                                                            const std::shared_ptr<URLRequest>& request,
                                                                            WebViewNavigationType) {
    const AppConfig& config = AppConfig::current();
    auto site = currentSite();
    const std::string u = request->url().absoluteString();
    // A video-service address that carries a wrapped "=http" target is refused, and its unwrapped,
    // unescaped target is opened instead as a mobile address.
    if (Text::contains(u, config.videoServiceDomain) && Text::contains(u, "=http")) {
        // The flag lets the next matching request through, so the load started for the unwrapped
        // target is not caught by this rule again and unwrapped in a loop.
        if (isYouTubeVideoURL_) return true;
        isYouTubeVideoURL_ = true;
        const std::string target = u.substr(*Text::find(u, "=http") + 1);
        openAfterDelay(mobileAddress(Text::percentUnescape(target).value_or(target)));
        refreshBackForward();
        return false;
    }
    // Any request outside the first rule ends an unwrapped link's load.
    isYouTubeVideoURL_ = false;
    // The login page, whatever its scheme: back to the site's own address.
    const platform::URL& url = request->url();
    // The last test keeps the redirect from firing when the site's own address is that login page,
    // which would otherwise reload it without end.
    if (Text::equalsCaseInsensitive(url.host(), config.siteMobileHost) && url.path() == "/login.php" &&
        u != site->url().value_or(std::string())) {
        openAfterDelay(site->url().value_or(std::string()));
        refreshBackForward();
        return false;
    }
    // A pending choice of 0 means Watch Video: when the page read ends with a video, performChoice
    // plays it.
    if (Text::contains(u, ".mp4")) {
        // The link plays the page's video; a page that has none says so.
        if (currentVideo_)
            playVideo(currentVideo_);
        else if (readingVideo_)
            pendingChoice_ = 0;
        else
            UnavailableAction::announce(kNoVideoOnPage);
        return false;
    }
    const std::string current = webView ? pageAddress() : std::string();
    // A blank placeholder load while on a video page plays the current video; playVideo returns at
    // once if none has been read.
    if (Text::contains(u, config.siteWebHost + "/common/blank.html") && site->urlWithVideo() &&
        Text::contains(current, *site->urlWithVideo())) {
        playVideo(currentVideo_);
        return false;
    }
    // Each allowed load records its address for URL() and for the failure log until it finishes or
    // fails.
    loadingURL_ = request->url();
    refreshBackForward();
    return true;
}

void CinevueViewController::webViewDidStartLoad(const std::shared_ptr<WebView>&) {
    if (errorLabel_) errorLabel_->clear();
    startSpinnerForRequest();
    // While a page loads, Refresh becomes Stop: a page that does not end
    // (or a slow server) can be left at once.
    replaceItemWithTagWithItem(kRefreshTag, stopButton_);
    refreshBackForward();
}

void CinevueViewController::webViewDidFinishLoad(const std::shared_ptr<WebView>& webView) {
    // The load is over, so URL() falls back to the document address, and the stop item is swapped
    // back to refresh.
    loadingURL_.reset();
    stopSpinnerForRequest();
    replaceItemWithTagWithItem(kStopTag, refreshButton_);
    refreshBackForward();
    auto site = currentSite();
    const std::string page = pageAddress();
    // The video page is read again off the main thread: a slow server holds
    // nothing but that read. A choice of + made before it is back waits for it.
    ++videoReadGeneration_;
    currentVideo_ = nullptr;
    pendingChoice_.reset();
    readingVideo_ = false;
    // A page the server answered with an error status is its failure, not
    // the video page asked for: it has no video to watch, keep or share, so
    // the + menu is not offered on it, and the screen says why.
    const auto serverFailure = webView ? PageLoadErrorLabel::statusFailure(*webView) : std::nullopt;
    // + is offered only when the loaded page's address contains the site's video address and the
    // server did not answer with an error.
    if (!serverFailure && site->urlWithVideo() && Text::contains(page, *site->urlWithVideo())) {
        addButton_->setEnabled(true);
        readVideoPage(page);
    } else {
        addButton_->setEnabled(false);
    }
    // A label that already shows an error, such as one set by webViewDidFailLoadWithError just
    // before, keeps it; the status failure is shown only on a clean label.
    if (serverFailure && errorLabel_ && !errorLabel_->showsError()) {
        errorLabel_->showError(Error::withDescription(std::string(Error::kURLErrorDomain),
                                                      Error::kURLErrorBadServerResponse, *serverFailure + "."));
        Log::format("Page not loaded: %@: %@", page, *serverFailure);
    }
    // Link targets are rewritten after every load, including failed loads that arrive through
    // webViewDidFailLoadWithError.
    modifyOpenNewWindowLinks(webView);
}

void CinevueViewController::webViewDidFailLoadWithError(const std::shared_ptr<WebView>& webView, const Error& error) {
    // The address that failed, before the load forgets it.
    const std::string address = loadingURL_ ? loadingURL_->absoluteString() : pageAddress();
    loadingURL_.reset();
    // Not a blank page without a word: the reason is on the screen and in
    // the log (a load the user cancelled by going elsewhere says nothing).
    // Told before the page left shown is looked at again, so that it is this
    // failure that is told.
    if (errorLabel_) {
        errorLabel_->showError(error);
        if (errorLabel_->showsError())
            Log::format("Page not loaded: %@: %@", address, error.localizedDescription());
    }
    // The finished-load path runs after the error is shown, so the spinner, the buttons and the
    // video state reset the same way as after a successful load.
    webViewDidFinishLoad(webView);
    // A missing connection also gets an alert, on top of the label.
    if (error.code() == Error::kURLErrorNotConnectedToInternet) displayAlertMessage(kNoConnection);
}

void CinevueViewController::modifyOpenNewWindowLinks(const std::shared_ptr<WebView>& webView) {
    if (!webView) return;
    // The bundled script is evaluated first, so the function that the second call runs is defined
    // in the page.
    webView->stringByEvaluatingJavaScriptFromString(resourceText("ModifyLinkTargets", "js"));
    webView->stringByEvaluatingJavaScriptFromString("Quorbel_ModifyLinkTargets()");
}

void CinevueViewController::addCSS(const std::shared_ptr<WebView>& webView) {
    if (!webView) return;
    const std::string css = resourceText("MyCSS", "css");
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again; for example, the text a'b becomes a\'b.
    webView->stringByEvaluatingJavaScriptFromString(
        "function Quorbel_AddCSS() { var style = document.createElement('style'); "
        "document.getElementsByTagName('head')[0].appendChild(style); "
        "var sheet = document.styleSheets[document.styleSheets.length - 1]; sheet.insertRule('" +
        Text::replaceAll(Text::replaceAll(css, "\\", "\\\\"), "'", "\\'") + "', 0); }");
    webView->stringByEvaluatingJavaScriptFromString("Quorbel_AddCSS()");
}

// --- Video detection -------------------------------------------------------------------

std::string CinevueViewController::filterString(std::string_view text) {
    static const std::pair<const char*, const char*> kEscapes[] = {
        {"\\u00253A", ":"}, {"\\u00252F", "/"}, {"\\u002525", "%"},  {"\\u00252B", "+"}, {"\\u00252D", "-"},
        {"\\u00252E", "."}, {"\\u00253B", ";"}, {"\\u002540", "@"},  {"\\u00255F", "_"}, {"\\u00253F", "?"},
        {"\\u00252C", ","}, {"\\u002526", "&"}, {"\\u002527", "'"},  {"\\u00255B", "["}, {"\\u00255D", "]"},
        {"\\u002528", "("}, {"\\u002529", ")"}, {"\\u002522", "\""}, {"\\u002524", "$"}, {"\\u00257B", "{"},
        {"\\u00257D", "}"}, {"\\u00253D", "="}, {"\\u002523", "#"}};
    std::string out(text);
    for (const auto& [escape, character] : kEscapes) out = Text::replaceAll(out, escape, character);
    return out;
}

std::optional<std::string> CinevueViewController::getStringFromStartWith(std::string_view text, std::string_view key) {
    // The value is cut out by WatchVideoViewController's reader and then unescaped here; a missing
    // key gives nullopt.
    auto value = WatchVideoViewController::getStringFromStartWith(text, key);
    return value ? std::optional<std::string>(filterString(*value)) : std::nullopt;
}

void CinevueViewController::readVideoPage(const std::string& address) {
    auto url = URL::fromString(address);
    if (!url) return;
    // readingVideo_ marks the read as running, so + choices made in the meantime are kept in
    // pendingChoice_.
    readingVideo_ = true;
    const std::uint64_t generation = videoReadGeneration_;
    std::weak_ptr<CinevueViewController> weak = self();
    // The fetch stops at kMaxPageBytes. Its callback holds the screen weakly, along with the
    // generation the read was started under.
    LimitedFetch::fetchInBackground(URLRequest(*url), kMaxPageBytes, [weak, generation](LimitedFetch::Result result) {
        auto s = weak.lock();
        if (!s || s->videoReadGeneration_ != generation) return;  // another page since
        s->readingVideo_ = false;
        std::optional<std::string> text;
        // A failed fetch, a missing body, or text that is not UTF-8 leaves no video, so a waiting
        // choice is answered with kNoVideoOnPage.
        if (result.body && !result.error) text = Text::fromUTF8(*result.body);
        s->currentVideo_ = text ? videoFromPage(*text) : nullptr;
        // The waiting choice is taken and cleared in one step, so it is carried out at most once.
        if (auto choice = std::exchange(s->pendingChoice_, std::nullopt)) {
            if (s->currentVideo_)
                s->performChoice(*choice);
            else
                UnavailableAction::announce(kNoVideoOnPage);
        }
    });
}

std::shared_ptr<Video> CinevueViewController::videoFromPage(const std::string& page) {
    auto at = Text::find(page, "video_owner_name");
    // A page without that marker has no video. Each field below is looked up from the marker
    // onward, not from the start of the page.
    if (!at) return nullptr;
    const std::string_view rest = std::string_view(page).substr(*at);
    auto video = std::make_shared<Video>();
    video->setOwnerName(getStringFromStartWith(rest, "video_owner_name"));
    video->setTitle(getStringFromStartWith(rest, "video_title"));
    video->setThumbnailLink(getStringFromStartWith(rest, "thumb_url"));
    video->setIsLocal(false);
    video->setUrl(getStringFromStartWith(rest, "video_src"));
    auto high = getStringFromStartWith(rest, "highqual_src");
    // The high-quality source replaces the normal one only when the HD setting is on and the page
    // has such a source.
    if (defaults()->boolForKey(AboutViewController::kHDVideoKey) && high) video->setUrl(high);
    return video;
}

std::optional<std::string> CinevueViewController::getVideoFilename(const std::string& address) {
    const auto slash = address.rfind('/');
    // Only the last path part counts, and it is cut just after its first "mp4"; for example,
    // ".../v/abc.mp4?x=1" gives "abc.mp4", and an address with no "mp4" gives nullopt.
    const std::string last = slash == std::string::npos ? address : address.substr(slash + 1);
    auto mp4 = Text::find(last, "mp4");
    if (!mp4) return std::nullopt;
    std::optional<std::string> name = last.substr(0, *mp4 + 3);
    // The name becomes a file in Documents: nothing but a plain name.
    if (!VideoSite::documentsPathForFileName(name)) return std::nullopt;
    return name;
}

bool CinevueViewController::isDuplicateVideo(const VideoList& list, const std::string& url) {
    // Entries are matched on their url field only, and null entries never match.
    return std::any_of(list.begin(), list.end(), [&](const auto& v) { return v && v->url() == url; });
}

// --- Playing and bookmarking ----------------------------------------------------------------

void CinevueViewController::playVideo(const std::shared_ptr<Video>& video) {
    // Cleared first: didSelectVideoVideo sets it again after this call, and only when a player was
    // made.
    playingFromList_ = false;
    if (!video || !video->url()) return;
    std::optional<platform::URL> url;
    if (video->isLocal()) {
        // A local video's url is a file name, resolved inside Documents; a name that cannot be
        // resolved plays nothing.
        if (auto path = VideoSite::documentsPathForFileName(video->url())) url = platform::URL::fileURLWithPath(*path);
    } else {
        url = platform::URL::fromString(*video->url());
    }
    // An address without a scheme is not played.
    if (!url || url->scheme().empty()) return;
    std::weak_ptr<CinevueViewController> weak = self();
    auto& center = NotificationCenter::defaultCenter();
    // Any finish observer left from an earlier player is removed, so each finish notification
    // reaches one handler.
    center.removeObserver(this, MoviePlayerController::kPlaybackDidFinishNotification);
    // When the full-screen player view is available, it is presented modally with a
    // cross-dissolve; otherwise a bare player is started and watched.
    if (MoviePlayerViewController::isAvailable()) {
        mViewPlayer_ = std::make_shared<MoviePlayerViewController>(*url);
        mViewPlayer_->setModalTransitionStyle(ModalTransitionStyleCrossDissolve);
        setModalTransitionStyle(ModalTransitionStyleCrossDissolve);
        presentModalViewControllerAnimated(mViewPlayer_, true);
        center.addObserver(
            MoviePlayerController::kPlaybackDidFinishNotification, mViewPlayer_->moviePlayer().get(),
            [weak](const Notification&) {
                if (auto s = weak.lock()) s->movieDidExitFullscreen();
            },
            this);
        return;
    }
    mMPPlayer_ = std::make_shared<MoviePlayerController>(*url);
    mMPPlayer_->play();
    center.addObserver(
        MoviePlayerController::kPlaybackDidFinishNotification, mMPPlayer_.get(),
        [weak](const Notification&) {
            if (auto s = weak.lock()) s->moviePlayerDidFinish();
        },
        this);
}

void CinevueViewController::movieDidExitFullscreen() {
    NotificationCenter::defaultCenter().removeObserver(this, MoviePlayerController::kPlaybackDidFinishNotification);
    // The player is moved out of the member first, so this screen no longer holds it, and the
    // dismissal and cleanup below work on the local copy.
    auto player = std::move(mViewPlayer_);
    if (player) {
        player->moviePlayer()->pause();
        player->moviePlayer()->stop();
    }
    dismissModalViewControllerAnimated(true);
    if (player && player->isViewLoaded()) player->view()->removeFromSuperview();
    returnToListAfterPlayback();
    if (ReviewRequest::shouldAskForReview()) ReviewRequest::askForReview();
}

void CinevueViewController::returnToListAfterPlayback() {
    // The flag is cleared in every case. The list comes back only if the flag was set, the list
    // exists, and nothing else is presented.
    if (!std::exchange(playingFromList_, false) || !listNavController_ || presentedViewController()) return;
    presentModalViewControllerAnimated(listNavController_, true);
}

void CinevueViewController::moviePlayerDidFinish() {
    NotificationCenter::defaultCenter().removeObserver(this, MoviePlayerController::kPlaybackDidFinishNotification);
    auto player = std::move(mMPPlayer_);
    if (player) {
        player->pause();
        player->stop();
    }
    returnToListAfterPlayback();
    if (ReviewRequest::shouldAskForReview()) ReviewRequest::askForReview();
}

std::shared_ptr<Image> CinevueViewController::thumbnailFor(const std::optional<std::string>& link) {
    if (!link) return nullptr;
    auto url = platform::URL::fromString(*link);
    if (!url) return nullptr;
    // The fetch is bounded by kMaxThumbnailBytes and blocks, so it is called only from workers
    // here. Any failure gives no image; otherwise the result is a 75 by 75 fill.
    auto result = LimitedFetch::fetch(URLRequest(*url), kMaxThumbnailBytes);
    if (!result.body || result.error) return nullptr;
    return ImageHelper::imageFillSize(Image::imageWithData(*result.body), Size{75, 75});
}

void CinevueViewController::bookmarkVideo(const std::shared_ptr<Video>& video) {
    if (!video) return;
    auto site = currentSite();
    const std::string page = pageAddress();
    // Bookmarks are keyed by page address, not by video source, so each page is bookmarked only
    // once.
    if (isDuplicateVideo(*site->bookmarkList(), page)) {
        displayAlertMessage(kAlreadyBookmarked);
        return;
    }
    auto mark = std::make_shared<Video>();
    mark->setTitle(video->title());
    mark->setOwnerName(video->ownerName());
    mark->setThumbnailLink(video->thumbnailLink());
    mark->setUrl(page);
    mark->setIsLocal(false);
    // The picture is fetched on a worker, never on the main thread (nor on
    // the download queue, whose cancel must not lose a bookmark); the
    // bookmark joins the list back here, where the lists live.
    std::weak_ptr<CinevueViewController> weak = self();
    DispatchQueue::global()->async([weak, mark] {
        mark->setImage(thumbnailFor(mark->thumbnailLink()));
        Thread::performOnMainThread(
            [weak, mark] {
                if (auto s = weak.lock()) s->bookmarkPrepared(mark);
            },
            false);
    });
}

void CinevueViewController::bookmarkPrepared(const std::shared_ptr<Video>& mark) {
    auto site = currentSite();
    // Checked again because two taps can both pass the first check before either bookmark lands.
    if (isDuplicateVideo(*site->bookmarkList(), mark->url().value_or(std::string()))) return;
    site->bookmarkList()->push_back(mark);
    writeSiteStore();
    refreshList();
    if (ReviewRequest::shouldAskForReview()) ReviewRequest::askForReview();
}

// --- Downloads ----------------------------------------------------------------------------

void CinevueViewController::beganDownloadingVideo(const std::shared_ptr<Video>& video) {
    if (!video) return;
    if (!downloadQueue_) downloadQueue_ = std::make_shared<OperationQueue>();
    auto site = currentSite();
    // One download at a time: a pending download, or one still being prepared, makes the new one
    // be refused.
    if (!site->pendingDownloadList()->empty() || preparingDownload_) {
        displayAlertMessage(kBusyDownloading);
        return;
    }
    startSpinnerForDownload();
    // preparingDownload_ covers the gap between this call and downloadPrepared, while the pending
    // list is still empty.
    preparingDownload_ = true;
    // The worker only fetches the thumbnail; the lists stay on the main
    // thread, where the prepared video is handed back.
    auto prepared = std::make_shared<Video>();
    prepared->setTitle(video->title());
    prepared->setOwnerName(video->ownerName());
    prepared->setThumbnailLink(video->thumbnailLink());
    prepared->setUrl(video->url());
    prepared->setIsLocal(true);
    std::weak_ptr<CinevueViewController> weak = self();
    downloadQueue_->addOperationWithBlock([weak, prepared] {
        prepared->setImage(thumbnailFor(prepared->thumbnailLink()));
        Thread::performOnMainThread(
            [weak, prepared] {
                if (auto s = weak.lock()) s->downloadPrepared(prepared);
            },
            false);
    });
}

void CinevueViewController::downloadPrepared(const std::shared_ptr<Video>& prepared) {
    if (!preparingDownload_) return;  // cancelled meanwhile
    // Cleared before any check, so a refusal below also ends the preparation.
    preparingDownload_ = false;
    auto site = currentSite();
    auto refuse = [&](const char* message) {
        stopSpinnerForDownload();
        displayAlertMessage(message);
    };
    const std::string source = prepared->url().value_or(std::string());
    auto fileName = getVideoFilename(source);
    // A source that yields no usable file name is refused as a failed download.
    if (!fileName) return refuse(kDownloadFailed);
    // A download is known by its video (its source), not by its file name:
    // two videos whose sources end in the same name are both kept.
    if (isDuplicateVideo(*site->pendingDownloadList(), source) ||
        isDownloaded(*site->downloadList(), source, *fileName))
        return refuse(kAlreadyDownloaded);
    // src is set before the entry joins the list, so isDownloaded compares this entry by source
    // from then on.
    prepared->setSrc(source);
    site->pendingDownloadList()->push_back(prepared);
    // Kept at once: a download cut off by the end of the process starts
    // again at the next launch.
    writeSiteStore();
    refreshList();
    startDownloadingVideoFile(prepared);
}

void CinevueViewController::startDownloadingVideoFile(const std::shared_ptr<Video>& video) {
    if (!downloader_) {
        downloader_ = std::make_shared<Downloader>();
        downloader_->setDelegate(weakAs<DownloaderDelegate>());
    }
    auto fileName = getVideoFilename(video->url().value_or(std::string()));
    // The file gets a name that is free both in the downloaded list and on disk, so a file with
    // the same name from another video is not overwritten.
    if (fileName) fileName = freeFileName(*currentSite()->downloadList(), *fileName);
    auto path = VideoSite::documentsPathForFileName(fileName);
    downloader_->startDownload(video, path.value_or(std::string()));
}

bool CinevueViewController::isDownloaded(const VideoList& list, const std::string& source, const std::string& fileName) {
    return std::any_of(list.begin(), list.end(), [&](const auto& v) {
        if (!v) return false;
        // An entry of an earlier version knows only its file name.
        return v->src() ? *v->src() == source : v->url() == fileName;
    });
}

std::string CinevueViewController::freeFileName(const VideoList& list, const std::string& fileName) {
    // The stem and the extension are split at the last dot; a name without a dot gets its number
    // at the end.
    const auto dot = fileName.rfind('.');
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    std::string candidate = fileName;
    // For example, with clip.mp4 taken, clip-2.mp4 is tried, then clip-3.mp4, until a name is
    // neither listed nor on disk. A name that Documents will not take is returned as it is.
    for (int n = 2;; ++n) {
        const auto path = VideoSite::documentsPathForFileName(candidate);
        const bool listed = isDuplicateVideo(list, candidate);
        if (!path || (!listed && !FileManager::fileExists(*path))) return candidate;
        candidate = stem + "-" + std::to_string(n) + extension;
    }
}

void CinevueViewController::downloaderPercentCompletedPercent(const std::shared_ptr<Downloader>&,
                                                              const std::string& text) {
    // The downloader's text is shown with "mb" appended on the percent item.
    percentDownload_->setTitle(Text::format("%@mb", text));
}

void CinevueViewController::downloaderDidFinishVideoFile(const std::shared_ptr<Downloader>&,
                                                         const std::shared_ptr<Video>& video, const std::string& path) {
    if (!video) return;
    // The entry names the file it was given (its own name when another
    // video's file had the same one).
    video->setUrl(std::filesystem::path(path).filename().string());
    // A finish report without a file on disk counts as a failure.
    if (FileManager::fileExists(path))
        doneDownloadingVideo(video);
    else
        failDownloadingVideo(video);
}

void CinevueViewController::downloaderDidFailVideoError(const std::shared_ptr<Downloader>&,
                                                        const std::shared_ptr<Video>& video, const Error&) {
    failDownloadingVideo(video);
}

void CinevueViewController::refreshList() {
    if (!listNavController_) return;
    // Only a list screen on top of the navigation stack is refreshed; with another screen pushed
    // over it, nothing is refreshed.
    if (auto list = std::dynamic_pointer_cast<VideoListViewController>(listNavController_->topViewController()))
        list->refreshTableView();
}

void CinevueViewController::doneDownloadingVideo(const std::shared_ptr<Video>& video) {
    auto site = currentSite();
    // The same entry moves from pending to downloaded and the store is written, so a relaunch does
    // not restart a finished download.
    std::erase(*site->pendingDownloadList(), video);
    site->downloadList()->push_back(video);
    writeSiteStore();
    refreshList();
    stopSpinnerForDownload();
    if (ReviewRequest::shouldAskForReview()) ReviewRequest::askForReview();
}

void CinevueViewController::failDownloadingVideo(const std::shared_ptr<Video>& video) {
    // The failed entry leaves the pending list and the store is written, so the download is not
    // restarted at the next launch.
    std::erase(*currentSite()->pendingDownloadList(), video);
    writeSiteStore();
    refreshList();
    stopSpinnerForDownload();
    displayAlertMessage(kDownloadFailed);
}

void CinevueViewController::cancelDownloadVideo(const std::shared_ptr<VideoListViewController>&,
                                                const std::shared_ptr<Video>&) {
    // Both the running transfer and any queued thumbnail fetch are cancelled. Clearing
    // preparingDownload_ makes downloadPrepared drop a prepared video that still arrives.
    if (downloader_) downloader_->cancelDownload();
    if (downloadQueue_) downloadQueue_->cancelAllOperations();
    preparingDownload_ = false;
    stopSpinnerForDownload();
}

void CinevueViewController::videoListDidChangeLists(const std::shared_ptr<VideoListViewController>&) {
    writeSiteStore();
}

void CinevueViewController::didSelectVideoVideo(const std::shared_ptr<VideoListViewController>&,
                                                const std::shared_ptr<Video>& video) {
    // The list is dismissed first. A local video plays half a second later; a remote video's page
    // opens in the browser.
    dismissModalViewControllerAnimated(true);
    if (!video) return;
    if (video->isLocal()) {
        std::weak_ptr<CinevueViewController> weak = self();
        RunLoop::main()->performAfterDelay(0.5, [weak, video] {
            auto s = weak.lock();
            if (!s) return;
            s->playVideo(video);
            // Done leads back to the list the video was chosen in.
            s->playingFromList_ = s->mViewPlayer_ || s->mMPPlayer_;
        });
    } else if (auto url = platform::URL::fromString(video->url().value_or(std::string()))) {
        openURL(*url);
    }
}

// --- Sheet, mail and other operations ---------------------------------------------------------

void CinevueViewController::actionSheetClickedButtonAtIndex(const std::shared_ptr<ActionSheet>& sheet, int index) {
    if (!sheet || index == sheet->cancelButtonIndex()) return;
    // The index is made relative to the first non-cancel button; for example, if that button is at
    // 1, index 3 is choice 2, Download Video.
    const int choice = index - sheet->firstOtherButtonIndex();
    if (!currentVideo_) {
        // The page is still being read: the choice is made once it is.
        if (readingVideo_)
            pendingChoice_ = choice;
        else
            UnavailableAction::announce(kNoVideoOnPage);
        return;
    }
    performChoice(choice);
}

void CinevueViewController::performChoice(int choice) {
    if (!currentVideo_) return;
    switch (choice) {
    case 0: playVideo(currentVideo_); break;
    case 1: bookmarkVideo(currentVideo_); break;
    case 2: beganDownloadingVideo(currentVideo_); break;
    case 3:
        // Tweet Video shares the loaded page's address, not the video source.
        if (auto page = webView_->mainDocumentURL()) NeighbourServices::shareURLTitle(*page, kShareComment);
        break;
    // "Post to Wall" has no action in this version: the tap is told so.
    case 4: UnavailableAction::announce(UnavailableAction::kNothingToDo); break;
    case 5: emailVideoLinkUrl(currentVideo_, pageAddress()); break;
    default: break;
    }
}

std::string CinevueViewController::emailBodyForVideo(const Video& video, const std::string& pageURL) {
    // The title, picture and page addresses come from the network: every
    // value is escaped before it goes into the HTML.
    const AppConfig& config = AppConfig::current();
    const std::string page = TextEscaping::html(pageURL);
    const std::string store = TextEscaping::html(config.storeLink);
    // The application name comes from the bundle's CFBundleName; a missing or non-string value
    // leaves the link text empty.
    const Value* name = Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName");
    return "<html><body bgcolor=\"#FFFFFF\"><p>" + TextEscaping::html(video.title().value_or(std::string())) +
           "<br><img style=\"float:left;margin-right:5px;\" width=\"72\" height=\"72\" src=\"" +
           TextEscaping::html(video.thumbnailLink().value_or(std::string())) + "\"><a href=\"" + page + "\">" + page +
           "</a><br><br>Share from: <a href=\"" + store + "\"><img style=\"float:left;\" src=\"" +
           TextEscaping::html(config.iconURL) + "\"></a><a href=\"" + store + "\">" +
           TextEscaping::html(name && name->isString() ? *name->string() : std::string()) +
           "</a> - Watch, Bookmark, Download, and Share Facebook videos on your iPad/iPhone/iPod "
           "Touch!</p></body></html>";
}

void CinevueViewController::emailVideoLinkUrl(const std::shared_ptr<Video>& video, const std::string& pageURL) {
    if (!video) return;
    // Sent as HTML with no recipients filled in.
    sendEmailWithBodyIsHtmlTo("Check out this video on Facebook!", emailBodyForVideo(*video, pageURL), true, {});
}

void CinevueViewController::sendEmailWithBodyIsHtmlTo(const std::string& subject, const std::string& body, bool isHTML,
                                                      const std::vector<std::string>& recipients) {
    MailComposer::presentFrom(self(), weakAs<MailComposeViewControllerDelegate>(), subject, body, isHTML, recipients,
                              "Alert");
}

void CinevueViewController::mailComposeControllerDidFinishWithResultError(
    const std::shared_ptr<MailComposeViewController>& controller, MailComposeResult result,
    const std::optional<Error>& error) {
    dismissModalViewControllerAnimated(true);
    // The composer's delegate link is cut after the dismissal, and MailComposer then tells the
    // user how sending ended.
    if (controller) controller->setMailComposeDelegate({});
    MailComposer::tellOutcome(result, error);
}

void CinevueViewController::displayAlertMessage(const std::string& text) {
    auto alert = std::make_shared<AlertView>("Alert", text, std::weak_ptr<AlertViewDelegate>(), std::string("OK"));
    alert->show();
}

void CinevueViewController::showURLWithTitle(const std::string& address, const std::string& title) {
    // One web screen is reused across calls; only its address and title change.
    if (!webViewController_) webViewController_ = std::make_shared<WebViewController>();
    webViewController_->setUrl(address);
    webViewController_->setDisplayTitle(title);
    presentModalViewControllerAnimated(webViewController_, true);
}

void CinevueViewController::handleIfYouTubeURL(const std::string& address) {
    if (!Text::contains(address, AppConfig::current().videoServiceDomain)) return;
    auto at = Text::find(address, "=http");
    if (!at) return;
    // Uses the same unwrapping as the load decision: the text after the "=" of the first "=http"
    // is unescaped and opened directly, without mobileAddress.
    const std::string target = address.substr(*at + 1);
    if (auto url = platform::URL::fromString(Text::percentUnescape(target).value_or(target))) openURL(*url);
}

void CinevueViewController::tweetVideoLinkMessage(const std::string& link, const std::string& message) {
    std::weak_ptr<CinevueViewController> weak = self();
    // The shortener blocks: it runs on a thread of its own.
    Thread::detach([weak, link, message] {
        // If shortening fails, the full link is used.
        const std::string shortLink = Utility::getBitlyShortURL(link).value_or(link);
        Thread::performOnMainThread(
            [weak, shortLink, message] {
                // The tweet page is built and shown back on the main thread, where the screen is
                // touched.
                if (auto s = weak.lock())
                    s->showURLWithTitle(AboutViewController::microblogStatusAddress(shortLink, message),
                                        "Share Video on Twitter");
            },
            false);
    });
}

void CinevueViewController::validateFilesAndURL() {
    for (const auto& site : siteList_) {
        // Downloaded entries whose file is missing from Documents, or whose name cannot be
        // resolved, are dropped, as are bookmarks without an address.
        std::erase_if(*site->downloadList(), [](const auto& video) {
            auto path = video ? VideoSite::documentsPathForFileName(video->url()) : std::nullopt;
            return !path || !FileManager::fileExists(*path);
        });
        std::erase_if(*site->bookmarkList(), [](const auto& video) { return !video || !video->url(); });
    }
}

void CinevueViewController::saveAllData() {
    auto site = currentSite();
    if (!site) return;
    const std::string page = pageAddress();
    // The page on screen becomes the site's last page, which viewDidLoad reopens at the next
    // launch; with no page, the home address is stored.
    site->setLastURL(page.empty() ? site->url() : std::optional<std::string>(page));
    // Queued thumbnail work is cancelled when a download is pending; the pending entry itself
    // stays in the store so it restarts at the next launch.
    if (!site->pendingDownloadList()->empty() && downloadQueue_) downloadQueue_->cancelAllOperations();
    writeSiteStore();
}

// Every site in the list is written to the one store path, not only the current site.
void CinevueViewController::writeSiteStore() { VideoSite::saveSiteList(siteList_, VideoSite::siteListPath()); }

void CinevueViewController::applicationWillEnterBackground() { saveAllData(); }

void CinevueViewController::applicationWillTerminate() { saveAllData(); }

}  // namespace clipora
