/*
 * Sets up the application at launch and carries the social-network session through its life.
 * create runs the static initialize, which sets a default for the HD download key and the update
 * checker's settings, and then builds the window, the navigation controller and the root menu.
 * applicationDidFinishLaunchingWithOptions then makes the download engine and download list,
 * restores the stored token into the session, sets the login button to match, and hands the
 * session, the list and the delegate to the root menu. Session callbacks write or clear the token
 * and expiry in the user defaults and update the button. The recommendation post goes through a
 * web dialog, and the dialog's outcome callbacks log the result and alert the user on failure.
 */
#include "app/CinevueAppDelegate.h"

#include "app/AppConfig.h"
#include "app/CinevueViewController.h"
#include "app/ContentManager.h"
#include "app/OptionListViewController.h"
#include "app/PageLoadErrorLabel.h"
#include "app/ReviewRequest.h"
#include "app/TextEscaping.h"
#include "app/UpdateChecker.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/Screen.h"
#include "social/sdk/FBDialog.h"
#include "social/sdk/FBFormUploadRoute.h"

namespace clipora {

using namespace platform;

namespace {

constexpr const char* kRecommendationDescription =
    "Watch, bookmark, download and share Facebook Videos(even Flash videos) on iOS! Check it out now! #movara";

std::shared_ptr<UserDefaults> defaults() { return UserDefaults::standardUserDefaults(); }

}  // namespace

std::shared_ptr<CinevueAppDelegate> CinevueAppDelegate::create() {
    // The class-wide defaults and the update checker's settings are in place before the first
    // instance exists, so the launch code below already sees them.
    initialize();
    auto delegate = std::make_shared<CinevueAppDelegate>();
    // The interface is built here, before launch. applicationDidFinishLaunchingWithOptions builds
    // it again only if the window is still missing, as for a delegate made without create.
    delegate->buildInterface();
    return delegate;
}

void CinevueAppDelegate::initialize() {
    auto store = defaults();
    // The download quality is the user's choice on the settings screen: NO is
    // only the default for a key that holds nothing yet.
    if (!store->boolForKey(kInitializeKey) && !store->objectForKey(kDownloadHDKey)) {
        store->setBool(false, kDownloadHDKey);
        store->synchronize();
    }

    const AppConfig& config = AppConfig::current();
    auto checker = UpdateChecker::sharedInstance();
    // The checker reads its versions list from the configured remote address and sends the user to
    // the store link; no local list is given.
    checker->setRemoteVersionsPlistURL(config.versionsListURL);
    checker->setLocalVersionsPlistPath({});
    checker->setAppStoreID(0);
    checker->setCheckPeriod(0.0f);
    checker->setUpdateURL(config.storeLink);
}

const std::vector<std::string>& CinevueAppDelegate::loginPermissions() {
    // Built on the first call and kept for the life of the process; the order here is the order
    // handed to authorize.
    static const std::vector<std::string> permissions{
        "user_groups",  "publish_stream", "user_photo_video_tags", "friends_photo_video_tags",
        "user_photos",  "friends_photos", "user_videos",           "friends_videos",
        "manage_pages", "offline_access"};
    return permissions;
}

CinevueAppDelegate::~CinevueAppDelegate() {
    // Only a delegate that registered for the news notification removes itself, and it uses the
    // same this pointer it gave as the observer token.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void CinevueAppDelegate::buildInterface() {
    // What the main interface file holds: the window and the navigation
    // controller with the root menu.
    window_ = std::make_shared<Window>(Screen::mainScreen()->bounds());
    viewController_ = std::make_shared<OptionListViewController>();
    navController_ = std::make_shared<NavigationController>();
    navController_->initWithRootViewController(viewController_);
}

bool CinevueAppDelegate::applicationDidFinishLaunchingWithOptions(const std::shared_ptr<Application>&, const Value&) {
    const AppConfig& config = AppConfig::current();
    // The engine is made with neither a host name nor custom header fields.
    videoDownloader_ = VideoDownloader::initWithHostNameCustomHeaderFields(std::nullopt, std::nullopt);
    // The rows the last run kept come back; only the download files none of
    // them owns are leftovers. The downloads its end cut off go on: the root
    // menu tells the user they do.
    downloads_ = DownloadList::create(videoDownloader_);
    // restore has to run before removeUnownedFiles: a file is only known to be owned once the rows
    // that name it are back.
    downloads_->restore();
    downloads_->removeUnownedFiles();
    downloads_->resumeInterrupted();
    // Photo and video uploads go through the request engine's form request.
    FBFormUploadRoute::install();
    fbButton_ = std::make_shared<FBLoginButton>();
    facebook_ = Facebook::initWithAppIdUrlSchemeSuffixAndDelegate(config.facebookAppId, config.urlSchemeSuffix,
                                                                  weak_from_this());
    // The stored token and expiry go into the session before its validity is checked, so a
    // still-valid token from the last run signs the user in without a login screen.
    restoreFacebookSession();
    if (facebook_->isSessionValid()) {
        fbButton_->setIsLoggedIn(true);
        // fbDidLogin writes the restored token back and sets the button as well, so both branches
        // end with the button matching the session.
        fbDidLogin();
    } else {
        fbButton_->setIsLoggedIn(false);
    }
    fbButton_->updateImage();

    // Covers a delegate that was not made through create; with create the window already exists
    // and the interface is not built twice.
    if (!window_) buildInterface();
    // The root menu gets the session, the download list and this delegate before its view is put
    // in the window.
    viewController_->setSession(facebook_);
    viewController_->setDownloads(downloads_);
    viewController_->setServices(weak_from_this());
    window_->addSubview(navController_->view());
    window_->makeKeyAndVisible();

    // observing_ keeps a second launch call from registering a second observer. The closure holds
    // the delegate weakly, so the notification center does not keep it alive, and a news
    // notification that arrives after it is gone does nothing.
    if (!observing_) {
        observing_ = true;
        std::weak_ptr<CinevueAppDelegate> weak = weak_from_this();
        NotificationCenter::defaultCenter().addObserver(
            kNewsUpdateNotification,
            [weak](const Notification&) {
                if (auto self = weak.lock()) self->thereAreNewsUpdate();
            },
            this);
    }

    if (ReviewRequest::shouldAskForReviewAtLaunch()) ReviewRequest::askForReview();
    return true;
}

void CinevueAppDelegate::applicationWillEnterForeground(const std::shared_ptr<Application>&) {
    if (ReviewRequest::shouldAskForReviewAtLaunch()) ReviewRequest::askForReview();
}

void CinevueAppDelegate::applicationDidBecomeActive(const std::shared_ptr<Application>&) {
    if (facebook_) facebook_->abandonPendingAuthorization();
}

bool CinevueAppDelegate::applicationHandleOpenURL(const std::shared_ptr<Application>&, const URL& url) {
    // A URL counts as handled only when a session exists and accepts it; otherwise false is
    // returned.
    return facebook_ && facebook_->handleOpenURL(url);
}

bool CinevueAppDelegate::applicationOpenURLSourceApplicationAnnotation(const std::shared_ptr<Application>& application,
                                                                       const URL& url, const std::string&,
                                                                       const Value&) {
    // The source application and the annotation are ignored, so every opened URL takes the same
    // path through the session.
    return applicationHandleOpenURL(application, url);
}

// --- Session ---------------------------------------------------------------------

void CinevueAppDelegate::login() {
    if (facebook_) facebook_->authorize(loginPermissions());
}

void CinevueAppDelegate::logout() {
    if (facebook_) facebook_->logout(shared_from_this());
}

void CinevueAppDelegate::fbButtonClick(const std::shared_ptr<Button>&) {
    // The button's own logged-in state picks the action: when it is logged in the user is logged
    // out, and otherwise (including when there is no button) login starts.
    if (fbButton_ && fbButton_->isLoggedIn())
        logout();
    else
        login();
}

void CinevueAppDelegate::saveFacebookSession() {
    if (!facebook_) return;
    auto store = defaults();
    // A missing token or expiry removes its key instead of leaving the earlier value, so a later
    // restore does not pick up a value from a previous session.
    if (facebook_->accessToken())
        store->setObject(Value(*facebook_->accessToken()), kAccessTokenKey);
    else
        store->removeObjectForKey(kAccessTokenKey);
    if (facebook_->expirationDate())
        store->setObject(Value(*facebook_->expirationDate()), kExpirationDateKey);
    else
        store->removeObjectForKey(kExpirationDateKey);
    // The defaults file is private from its creation: the token never sits
    // in a file others may read.
    store->synchronize();
}

void CinevueAppDelegate::clearFacebookSession() {
    auto store = defaults();
    store->removeObjectForKey(kAccessTokenKey);
    store->removeObjectForKey(kExpirationDateKey);
    store->synchronize();
}

void CinevueAppDelegate::restoreFacebookSession() {
    if (!facebook_) return;
    auto store = defaults();
    auto token = store->stringForKey(kAccessTokenKey);
    auto expiry = store->dateForKey(kExpirationDateKey);
    // Both values are needed; if either is missing, nothing is set on the session.
    if (!token || !expiry) return;
    facebook_->setAccessToken(*token);
    facebook_->setExpirationDate(*expiry);
}

bool CinevueAppDelegate::isConnectToFacebook() const { return facebook_ && facebook_->isSessionValid(); }

// Continuing is allowed exactly when the session is valid.
bool CinevueAppDelegate::canAppContinue() const { return isConnectToFacebook(); }

void CinevueAppDelegate::showSignedIn(bool signedIn) {
    if (!fbButton_) return;
    fbButton_->setIsLoggedIn(signedIn);
    fbButton_->updateImage();
}

void CinevueAppDelegate::fbDidLogin() {
    saveFacebookSession();
    showSignedIn(true);
    refreshFaceboookStatus();
}

void CinevueAppDelegate::fbDidNotLogin(bool) {}

void CinevueAppDelegate::fbDidExtendTokenExpiresAt(const std::string&, Date) { saveFacebookSession(); }

void CinevueAppDelegate::fbDidLogout() {
    clearFacebookSession();
    showSignedIn(false);
    refreshFaceboookStatus();
}

void CinevueAppDelegate::fbSessionInvalidated() {
    // Handled like a logout: the stored token is removed, so the next launch starts signed out.
    clearFacebookSession();
    showSignedIn(false);
    refreshFaceboookStatus();
}

void CinevueAppDelegate::fbDidRefuseLoginAnswer(const std::string& reason) {
    // The alert's second sentence follows the current session; for example, a valid session gives
    // "You are still signed in as before."
    const std::string account =
        isConnectToFacebook() ? "You are still signed in as before." : "You are still signed out.";
    std::make_shared<AlertView>("Notice", "A sign-in answer was refused: " + reason + ". " + account,
                                std::weak_ptr<AlertViewDelegate>(), std::string("OK"))
        ->show();
}

// --- Posts and news ------------------------------------------------------------

Value::Dictionary CinevueAppDelegate::recommendationPostParams() {
    const AppConfig& config = AppConfig::current();
    const std::string product = TextEscaping::jsonString(config.productName);
    const std::string store = TextEscaping::jsonString(config.storeLink);
    // The product name and the store link are JSON-escaped before they are spliced in; with
    // product name X and store link S the result is [{"text":"Get X","href":"S"}].
    const std::string actionLinks = "[{\"text\":\"Get " + product + "\",\"href\":\"" + store + "\"}]";
    // Three pieces with seven tabs and three blanks between them, as the
    // network has always been sent them.
    const std::string gap = "\t\t\t\t\t\t\t   ";
    const std::string attachment =
        "{\"name\":\"" + TextEscaping::jsonString(config.productName + " for iPhone/iPad/iPod") + "\",\"href\":\"" +
        store + "\"," + gap + "\"description\":\"" + TextEscaping::jsonString(kRecommendationDescription) + "\"," +
        gap + "\"media\":[{\"type\":\"image\",\"src\":\"" + TextEscaping::jsonString(config.iconURL) +
        "\",\"href\":\"" + store + "\"}]}";
    // The dialog receives these four fields; action_links and attachment are JSON texts built
    // above, not nested dictionaries.
    return Value::Dictionary{{"api_key", Value(config.facebookAppId)},
                             {"user_message_prompt", Value("Enter your message:")},
                             {"action_links", Value(actionLinks)},
                             {"attachment", Value(attachment)}};
}

void CinevueAppDelegate::shareAppOnFacebook() {
    if (facebook_)
        facebook_->dialogAndParamsAndDelegate("stream.publish", recommendationPostParams(),
                                              std::static_pointer_cast<FBDialogDelegate>(shared_from_this()));
}

void CinevueAppDelegate::dialogDidComplete(const std::shared_ptr<FBDialog>&) {
    Log::write("The application was shared on Facebook");
}

namespace {

// The user hears why the application was not shared, and the log keeps it.
void tellNotShared(const std::string& reason) {
    // The log line and the alert carry the same text: the fixed message followed by the reason.
    Log::format("%@%@", std::string(CinevueAppDelegate::kNotSharedMessage), reason);
    std::make_shared<AlertView>("Error", std::string(CinevueAppDelegate::kNotSharedMessage) + reason,
                                std::weak_ptr<AlertViewDelegate>(), std::string("OK"))
        ->show();
}

}  // namespace

void CinevueAppDelegate::dialogDidNotComplete(const std::shared_ptr<FBDialog>& dialog) {
    // Closed on the server's error page, the dialog could not have shared
    // anything: that is a failure the user is told, not their own choice.
    if (dialog && dialog->webView()) {
        // A status failure read from the dialog's page turns the close into a reported failure.
        // With no web view, or no failure status, the close is the user's own and is only logged.
        if (auto failure = PageLoadErrorLabel::statusFailure(*dialog->webView())) return tellNotShared(*failure);
    }
    Log::write("The application was not shared on Facebook: the dialog was closed");
}

void CinevueAppDelegate::dialogDidFailWithError(const std::shared_ptr<FBDialog>&, const Error& error) {
    const std::string reason = error.localizedDescription();
    // "Not shared" only when nothing reached the network whole.
    if (!error.requestMayHaveBeenProcessed()) return tellNotShared(reason);
    const std::string message(kMayBeSharedMessage);
    Log::write(message + " (" + reason + ")");
    std::make_shared<AlertView>("Error", message, std::weak_ptr<AlertViewDelegate>(), std::string("OK"))->show();
}

void CinevueAppDelegate::thereAreNewsUpdate() {
    // The news page opens in the root menu's web screen under kNewsTitle; the news notification
    // registered at launch leads here.
    if (viewController_) viewController_->showURLWithTitle(AppConfig::current().newsPageURL, kNewsTitle);
}

void CinevueAppDelegate::showBrowser() {
    // The browser is made once and kept. Presenting is skipped while it is already shown, so a
    // second call does not present it twice.
    if (!browser_) browser_ = std::make_shared<CinevueViewController>();
    if (navController_ && !browser_->presentingViewController())
        navController_->presentModalViewControllerAnimated(browser_, true);
}

void CinevueAppDelegate::isThereUpdate() {
    // The check runs in the shared content manager against the configured update list.
    ContentManager::shareContentManager()->checkForNewsUpdate(AppConfig::current().updateListURL);
}

}  // namespace clipora
