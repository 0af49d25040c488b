/*
 * Drives the first screen's two-section table: section 0 lists five fixed video sources built in
 * viewDidLoad, and section 1 mirrors the rows of a DownloadList handed over through setDownloads.
 * The list's change handler reloads the table, except while this screen deletes a row itself, when
 * deletingRow_ holds it back so the row's delete animation runs first. Selecting a source either
 * pushes the one reused WatchVideoViewController, after passing it the session, download list and
 * services, or asks the services to log in; tapping a download row asks the list to restart or
 * cancel it. Observers registered once in viewDidLoad save the list on termination and redraw it
 * on return to the foreground, and the destructor removes them.
 */
#include "app/OptionListViewController.h"

#include <algorithm>

#include "app/AlbumCell.h"
#include "app/AppConfig.h"
#include "app/NeighbourServices.h"
#include "app/QRBCustomNavViewController.h"
#include "app/SettingViewController.h"
#include "app/TextEscaping.h"
#include "app/WatchVideoViewController.h"
#include "app/WebViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationBar.h"
#include "platform/uikit/NavigationController.h"

namespace clipora {

using namespace platform;

namespace {

// The title shared together with the store link when the settings screen's "shareTwitter" button
// is tapped.
constexpr const char* kRecommendationTitle =
    "Watch, bookmark, download and share Facebook Videos(even Flash videos) on iOS! Check it out now! #movara";

}  // namespace

OptionListViewController::~OptionListViewController() {
    // Both observers were registered with this as their token, so removing by the same pointer
    // drops them together; nothing is removed if viewDidLoad never registered them.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

std::shared_ptr<OptionListViewController> OptionListViewController::self() {
    // The weak handles given to the download list's handler and the notification closures come
    // from this pointer, so those closures never keep the screen alive.
    return sharedAs<OptionListViewController>();
}

const std::vector<std::shared_ptr<OptionListViewController::DownloadRow>>& OptionListViewController::downloadList()
    const {
    // A static empty vector lets the method return a reference even before a list is handed over,
    // so callers see zero rows.
    static const std::vector<std::shared_ptr<DownloadRow>> none;
    return downloads_ ? downloads_->rows() : none;
}

void OptionListViewController::setDownloads(std::shared_ptr<DownloadList> downloads) {
    // The old list's handler is detached first, so a replaced list stops reloading this table;
    // handing over null leaves the screen with no download rows.
    if (downloads_) downloads_->setChangeHandler(nullptr);
    downloads_ = std::move(downloads);
    if (!downloads_) return;
    std::weak_ptr<OptionListViewController> weak = self();
    downloads_->setChangeHandler([weak] {
        // A screen already destroyed is skipped through the weak pointer, and while deletingRow_
        // is set the redraw is left to the deleting method.
        if (auto s = weak.lock(); s && !s->deletingRow_) s->reloadTable();
    });
    // Redraws at once so the new list's rows show without waiting for its first change.
    reloadTable();
}

// --- View --------------------------------------------------------------------------

void OptionListViewController::loadView() {
    ViewController::loadView();
    auto root = view();
    const Rect bounds = root->bounds();
    // The table fills the view except for a kBottomBarHeight strip at the bottom: for a
    // 480-point-high view and a 44-point bar, the table is 436 high and the bar starts at y 436.
    tableView_ = std::make_shared<TableView>(Rect(0, 0, bounds.size.width, bounds.size.height - kBottomBarHeight),
                                             TableView::StylePlain);
    tableView_->setAutoresizingMask(View::AutoresizingFlexibleWidth | View::AutoresizingFlexibleHeight);
    // Data source and delegate are given as weak handles, so the table does not own the screen.
    tableView_->setDataSource(weakAs<TableViewDataSource>());
    tableView_->setDelegate(weakAs<TableViewDelegate>());
    root->addSubview(tableView_);
    bottomBar_ = std::make_shared<ImageView>(
        Rect(0, bounds.size.height - kBottomBarHeight, bounds.size.width, kBottomBarHeight));
    bottomBar_->setAutoresizingMask(View::AutoresizingFlexibleWidth | View::AutoresizingFlexibleTopMargin);
    // An image view ignores touches by default; this lets the buttons added to the bar in
    // viewDidLoad receive taps.
    bottomBar_->setUserInteractionEnabled(true);
    root->addSubview(bottomBar_);
    // The info button is only made here; it is wired and added to the bar in viewDidLoad.
    infoButton_ = Button::buttonWithType(Button::ButtonTypeInfoLight);
    infoButton_->setFrame(Rect(10, 11, 22, 22));
    infoButton_->setTitleForState("Settings", Control::StateNormal);
}

void OptionListViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle("Movara");
    const bool pad = Device::currentDevice()->userInterfaceIdiom() == Device::UserInterfaceIdiomPad;
    if (auto background = Image::imageNamed(Text::format("Default%@.png", pad ? "@2x" : "")))
        view()->setBackgroundColor(Color::colorWithPatternImage(background));

    if (auto services = services_.lock()) {
        if (auto button = services->fbButton()) {
            // Any earlier target for the services object is removed before adding one, so a view
            // that loads again does not make the button call fbButtonClick twice.
            button->removeTargetForControlEvents(services.get(), Control::EventTouchUpInside);
            button->addTargetActionForControlEvents(services, &ApplicationServices::fbButtonClick,
                                                    Control::EventTouchUpInside);
            const float width = view()->bounds().size.width;
            // The button is wider when connected (81 against 72 points), and both frames end 10
            // points from the right edge: for a 320-point width, x is 229 or 238.
            if (services->isConnectToFacebook())
                button->setFrame(Rect(width - 91, 7, 81, 29));
            else
                button->setFrame(Rect(width - 82, 7, 72, 29));
            bottomBar_->addSubview(button);
        }
    }
    // The superview check keeps a reloaded view from wiring the info action a second time.
    if (!infoButton_->superview()) {
        infoButton_->addTargetActionForControlEvents(self(), &OptionListViewController::info,
                                                     Control::EventTouchUpInside);
        bottomBar_->addSubview(infoButton_);
    }

    // type_ is reset to 0 and every option is made with it; the ids 0 to 4 follow the row order
    // that pushControllerForSelectedIndex indexes by.
    type_ = 0;
    options_ = {Option::initForWhoMediaType("My", 0, type_), Option::initForWhoMediaType("My Tagged", 1, type_),
                Option::initForWhoMediaType("My Friends", 2, type_), Option::initForWhoMediaType("My Pages", 3, type_),
                Option::initForWhoMediaType("My Groups", 4, type_)};

    // observing_ guards the registration, so reloads of the view add no duplicate observers.
    if (!observing_) {
        observing_ = true;
        std::weak_ptr<OptionListViewController> weak = self();
        auto& center = NotificationCenter::defaultCenter();
        // Only these notifications posted by the shared application object reach the closures.
        const Object* application = Application::sharedApplication().get();
        center.addObserver(
            Application::kWillTerminateNotification, application,
            [weak](const Notification&) {
                if (auto s = weak.lock()) s->applicationWillTerminate();
            },
            this);
        center.addObserver(
            Application::kWillEnterForegroundNotification, application,
            [weak](const Notification&) {
                if (auto s = weak.lock()) s->applicationWillEnterForeground();
            },
            this);
    }
    // The list lives as long as the controller, across view reloads.
}

void OptionListViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) {
        // The navigation bar is shared with the screens pushed above this one, so its tint and
        // visibility are set again on each appearance.
        nav->navigationBar()->setTintColor(Color::blueColor());
        nav->setNavigationBarHidden(false);
    }
}

// Every orientation is allowed.
bool OptionListViewController::shouldAutorotateToInterfaceOrientation(int) { return true; }

void OptionListViewController::reloadTable() {
    // Before loadView there is no table, so a change from the download list does nothing.
    if (tableView_) tableView_->reloadData();
}

// --- Table -------------------------------------------------------------------------

int OptionListViewController::numberOfSectionsInTableView(const std::shared_ptr<TableView>&) { return 2; }

int OptionListViewController::tableViewNumberOfRowsInSection(const std::shared_ptr<TableView>&, int section) {
    // Section 0 counts the options; any other section counts the download rows.
    return section == 0 ? static_cast<int>(options_.size()) : static_cast<int>(downloadList().size());
}

std::optional<std::string> OptionListViewController::tableViewTitleForHeaderInSection(const std::shared_ptr<TableView>&,
                                                                                      int section) {
    // The header of section 1 is chosen anew on each reload, which is why the delete path reloads
    // the whole table.
    if (section == 0) return std::string("Facebook");
    // "Downloading..." only over a list where something downloads: rows
    // that are all cancelled or failed wait for a tap.
    return std::string(anyDownloading() ? "Downloading..."
                                        : "Download - Videos will be save to Photo Album when done.");
}

bool OptionListViewController::anyDownloading() const {
    // Compares each row's status with kStatusDownloading; an empty list gives false.
    const auto& rows = downloadList();
    return std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row->status == kStatusDownloading; });
}

std::optional<std::string> OptionListViewController::tableViewTitleForFooterInSection(const std::shared_ptr<TableView>&,
                                                                                      int section) {
    // A footer appears only under the download section while a row is downloading; otherwise there
    // is none.
    if (section == 1 && anyDownloading())
        return std::string("Note: Videos will still be downloading even if you exit Movara.");
    return std::nullopt;
}

std::optional<float> OptionListViewController::tableViewHeightForRowAtIndexPath(const std::shared_ptr<TableView>&,
                                                                                const IndexPath& indexPath) {
    // Option rows are 44 points high; download rows are 75 to fit the thumbnail and status.
    return indexPath.section == 0 ? 44.0f : 75.0f;
}

std::shared_ptr<TableViewCell> OptionListViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<TableView>& tableView, const IndexPath& indexPath) {
    const auto row = static_cast<std::size_t>(indexPath.row);
    if (indexPath.section == 0) {
        auto cell = tableView->dequeueReusableCellWithIdentifier("OptionListCell");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::CellStyleDefault, "OptionListCell");
        // A row past the end of options_ gets a blank cell instead of an out-of-range read.
        if (row < options_.size()) cell->textLabel()->setText(options_[row]->name());
        return cell;
    }
    auto cell =
        std::dynamic_pointer_cast<AlbumCell>(tableView->dequeueReusableCellWithIdentifier(AlbumCell::kReuseIdentifier));
    if (!cell) cell = AlbumCell::create();
    // A row index past the list (the list changed before the table reloaded) returns an empty
    // cell.
    if (row >= downloadList().size()) return cell;
    const auto& entry = downloadList()[row];
    // A row with no video, or a video with no title, shows empty text.
    cell->textLabel()->setText(entry->video ? entry->video->title().value_or(std::string()) : std::string());
    cell->detailTextLabel()->setText(entry->status);
    cell->detailTextLabel()->setBackgroundColor(Color::clearColor());
    auto image = entry->video ? entry->video->image() : nullptr;
    // The placeholder image stands in when the video or its thumbnail is missing.
    cell->imageView()->setImage(image ? image : Image::imageNamed(AlbumCell::kPlaceholderImage));
    cell->imageView()->setClipsToBounds(true);
    // Clipping to bounds lets the 5-point corner radius cut the thumbnail's corners.
    cell->imageView()->layer()->setCornerRadius(5);
    return cell;
}

bool OptionListViewController::tableViewCanEditRowAtIndexPath(const std::shared_ptr<TableView>&,
                                                              const IndexPath& indexPath) {
    // Only download rows can be swiped to delete; the source options cannot.
    return indexPath.section == 1;
}

TableViewCell::EditingStyle OptionListViewController::tableViewEditingStyleForRowAtIndexPath(
    const std::shared_ptr<TableView>&, const IndexPath& indexPath) {
    return indexPath.section == 1 ? TableViewCell::EditingStyleDelete : TableViewCell::EditingStyleNone;
}

void OptionListViewController::tableViewCommitEditingStyleForRowAtIndexPath(const std::shared_ptr<TableView>& tableView,
                                                                            TableViewCell::EditingStyle style,
                                                                            const IndexPath& indexPath) {
    // Any other section or editing style is ignored.
    if (indexPath.section != 1 || style != TableViewCell::EditingStyleDelete) return;
    const auto row = static_cast<std::size_t>(indexPath.row);
    // The index is checked again because the list may have changed since the swipe began.
    if (!downloads_ || row >= downloadList().size()) return;
    // The table is not redrawn from the list's news here: the row goes with
    // its animation first.
    deletingRow_ = true;
    downloads_->deleteRow(row);
    // The flag is cleared right after deleteRow, so only change notices sent during that call are
    // skipped.
    deletingRow_ = false;
    tableView->deleteRowsAtIndexPathsWithRowAnimation(
        {indexPath}, downloadList().empty() ? TableView::RowAnimationNone : TableView::RowAnimationFade);
    // The full reload then refreshes the header and footer, which depend on whether any row still
    // downloads.
    tableView->reloadData();
}

void OptionListViewController::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<TableView>& tableView,
                                                                const IndexPath& indexPath) {
    // The selection is cleared at once so the row does not stay highlighted.
    tableView->deselectRowAtIndexPathAnimated(indexPath, true);
    auto services = services_.lock();
    if (indexPath.section == 0) {
        // With the services gone nothing happens; otherwise a source opens only when the app can
        // continue, and a login is asked for in its place.
        if (services && services->canAppContinue())
            pushControllerForSelectedIndex(indexPath.row);
        else if (services)
            services->login();
        return;
    }
    // The list decides from the row's status whether to restart or cancel it.
    if (downloads_) downloads_->restartOrCancelRow(static_cast<std::size_t>(indexPath.row));
}

// --- Screens -----------------------------------------------------------------------

void OptionListViewController::showVideosWithOptionFor(const std::shared_ptr<Option>& option, const std::string& uid) {
    // One video screen is made on first use and reused for every later source.
    if (!viewVideoController_) {
        viewVideoController_ = std::make_shared<WatchVideoViewController>();
    }
    // The session, list and services are handed over on every call, so the screen always gets the
    // values this screen holds now.
    viewVideoController_->setSession(session_);
    viewVideoController_->setDownloads(downloads_);
    viewVideoController_->setServices(services_);
    auto nav = navigationController();
    // Without a navigation controller nothing is shown, though the values above are already set.
    if (!nav) return;
    // Already on screen (a second tap before the first push finished): only
    // the option changes.
    const bool shown = std::find(nav->viewControllers().begin(), nav->viewControllers().end(), viewVideoController_) !=
                       nav->viewControllers().end();
    viewVideoController_->setHidesBottomBarWhenPushed(true);
    viewVideoController_->setFbUID(uid);
    viewVideoController_->setVideoOption(option);
    // The push happens only when the controller is not already in the stack, so it is never pushed
    // twice.
    if (!shown) nav->pushViewControllerAnimated(viewVideoController_, true);
}

void OptionListViewController::pushControllerForSelectedIndex(int index) {
    // Negative or too-large indexes are ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= options_.size()) return;
    // The user id "me()" is passed to the video screen as it stands.
    showVideosWithOptionFor(options_[static_cast<std::size_t>(index)], "me()");
}

void OptionListViewController::selectTheFirstRow() {
    auto device = Device::currentDevice();
    // Only on a pad, and only on a device that answers the idiom query.
    if (!device->answersUserInterfaceIdiom() || device->userInterfaceIdiom() != Device::UserInterfaceIdiomPad) return;
    if (!tableView_) return;
    const IndexPath first{0, 0};
    tableView_->selectRowAtIndexPathAnimatedScrollPosition(first, true, TableView::ScrollPositionNone);
    // Selecting a row in code does not send the delegate's selection message, so the handler is
    // called directly; it deselects the row again.
    tableViewDidSelectRowAtIndexPath(tableView_, first);
}

void OptionListViewController::showURLWithTitle(const std::string& address, const std::string& title) {
    // One web page controller is made on first use and reused.
    if (!webPageController_) webPageController_ = std::make_shared<WebViewController>();
    webPageController_->setUrl(address);
    webPageController_->setDisplayTitle(title);
    if (webPageController_->presentingViewController()) {
        // Still on screen: show the new page in it.
        webPageController_->setTitle(title);
        // When the page is still shown it is reloaded in place: the blank page is opened first to
        // clear the old content before the new address loads.
        webPageController_->openURL("about:blank");
        webPageController_->openURL(address);
        return;
    }
    // Otherwise the web page is presented modally.
    presentModalViewControllerAnimated(webPageController_, true);
}

void OptionListViewController::info() {
    auto settings = std::make_shared<SettingViewController>();
    // The settings screen gets this screen as a weak delegate, so it calls back into
    // settingsViewControllerButtonTappedForKey and settingsViewControllerDidEnd.
    settings->setDelegate(weakAs<STSettingsDelegate>());
    settings->setShowCreditsFooter(false);
    settings->setShowDoneButton(true);
    auto nav = std::make_shared<QRBCustomNavViewController>();
    nav->initWithRootViewController(settings);
    presentModalViewControllerAnimated(nav, true);
}

bool OptionListViewController::settingsViewControllerButtonTappedForKey(
    const std::shared_ptr<STAppSettingsViewController>&, const std::optional<std::string>& key) {
    // A missing key matches neither button and nothing is shared.
    if (key == "shareFacebook") {
        if (auto services = services_.lock()) services->shareAppOnFacebook();
    } else if (key == "shareTwitter") {
        // A store link that does not parse as a URL shares nothing.
        if (auto url = URL::fromString(AppConfig::current().storeLink))
            NeighbourServices::shareURLTitle(*url, kRecommendationTitle);
    }
    // True is answered for every key, whether or not a button was recognised.
    return true;
}

void OptionListViewController::settingsViewControllerDidEnd(const std::shared_ptr<STAppSettingsViewController>&) {
    // Dismisses the modal navigation controller that info presented.
    dismissModalViewControllerAnimated(true);
}

std::optional<std::string> OptionListViewController::mailComposeBody() {
    const AppConfig& config = AppConfig::current();
    // The store link, icon address and app name are HTML-escaped before going into attributes and
    // text, so quotes or ampersands in them cannot break the markup.
    const std::string store = TextEscaping::html(config.storeLink);
    // A bundle with no name gives empty link text.
    const std::string name =
        TextEscaping::html(Bundle::mainBundle()->infoString("CFBundleName").value_or(std::string()));
    return "<html><body bgcolor=\"#FFFFFF\"><div><p><a href=\"" + store +
           "\"><img style=\"float:left; margin-right:5px;\" src=\"" + TextEscaping::html(config.iconURL) +
           "\"></a><a href=\"" + store + "\">" + name +
           "</a> - Watch, bookmark, download and share Facebook Videos(even Flash videos) on your iPad/iPhone/iPod! "
           "Check it out now! Check it out!</p></div><br></body></html>";
}

void OptionListViewController::home() {
    // Pops the top screen when there is a navigation controller.
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// --- Downloads ---------------------------------------------------------------------

bool OptionListViewController::downloadVideo(const std::shared_ptr<Video>& video) {
    // With no list handed over, no download can start.
    if (!downloads_) return false;
    const auto start = downloads_->downloadVideo(video);
    // Only a new row or a restarted row counts as started; every other outcome answers false.
    return start == DownloadList::DownloadStart::Started || start == DownloadList::DownloadStart::Restarted;
}

// --- Life cycle --------------------------------------------------------------------

void OptionListViewController::saveDownloadList() {
    // Nothing is saved when no list was handed over.
    if (downloads_) downloads_->save();
}

// Called from the termination observer registered in viewDidLoad.
void OptionListViewController::applicationWillTerminate() { saveDownloadList(); }

// Called on return to the foreground, so rows changed in the background are shown.
void OptionListViewController::applicationWillEnterForeground() { reloadTable(); }

}  // namespace clipora
