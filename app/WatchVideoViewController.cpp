/*
 * Lists the videos the signed-in account can see for one chosen option and offers actions on each
 * one. setVideoOption starts a GetVideo query tagged with the session token; finishGetVideoVideos
 * installs the result or alerts, and the pull-to-refresh header and HUD are closed either way.
 * Thumbnails load on an operation queue and return to the main thread, where a cell takes the
 * picture only if it still shows that row. A tapped row opens an action sheet. Its choice leads to
 * a download, to playback (full-screen or plain player, each watched through one playback-finished
 * observer), to a wall post tracked by sign-in generation, or to an HTML e-mail. A separate path
 * scrapes a page for the video's duration and its source link.
 */
#include "app/WatchVideoViewController.h"

#include <algorithm>

#include "app/AppConfig.h"
#include "app/LimitedFetch.h"
#include "app/MailComposer.h"
#include "app/NeighbourServices.h"
#include "app/ProgressHUD.h"
#include "app/ProportionalFill.h"
#include "app/ReviewRequest.h"
#include "app/TextEscaping.h"
#include "app/UnavailableAction.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/WebView.h"
#include "social/sdk/FBHosts.h"
#include "social/sdk/FBRequest.h"

namespace clipora {

using namespace platform;

namespace {

// Action sheet titles double as the identifiers of the choices: actionSheetClickedButtonAtIndex
// compares the tapped title against these same constants.
constexpr const char* kDownload = "Download Video";
constexpr const char* kWatchStandard = "Watch Standard Video";
constexpr const char* kWatchHD = "Watch HD Video";
constexpr const char* kShareTwitter = "Share Video on Twitter";
constexpr const char* kShareFacebook = "Share Video on Facebook";
constexpr const char* kNoHDVersion = "This video has no HD version";
constexpr const char* kShareEmail = "Share via Email";
// Measured in seconds, as returned by getDurationOfVideo.
constexpr long long kLongestCellularVideo = 600;

// A missing date gives an empty string, so the row's detail text may end up empty.
std::string describeDate(const std::optional<Date>& date) { return date ? Value(*date).description() : std::string(); }

}  // namespace

// Builds the screen on a plain-style table.
WatchVideoViewController::WatchVideoViewController() : QRBBaseViewController(TableView::StylePlain, "", true) {}

// Clearing the query's delegate after cancelling keeps any late callback from reaching this
// object. Observers are registered with `this` as owner, so a single removal drops all of them.
WatchVideoViewController::~WatchVideoViewController() {
    if (query_) {
        query_->cancelRequest();
        query_->setDelegate({});
    }
    if (operationQueue_) operationQueue_->cancelAllOperations();
    NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

// Gives a shared pointer to this controller, used to build the weak handles that callbacks hold.
std::shared_ptr<WatchVideoViewController> WatchVideoViewController::self() {
    return sharedAs<WatchVideoViewController>();
}

const std::shared_ptr<OperationQueue>& WatchVideoViewController::operationQueue() {
    // Created on first use, so a screen that never loads a thumbnail never makes a queue.
    if (!operationQueue_) operationQueue_ = std::make_shared<OperationQueue>();
    return operationQueue_;
}

// --- The list --------------------------------------------------------------------

std::optional<std::string> WatchVideoViewController::sessionToken() const {
    // Empty when there is no session, so "no session" and "no token" compare equal.
    return session_ ? session_->accessToken() : std::nullopt;
}

void WatchVideoViewController::setVideoOption(const std::shared_ptr<Option>& option) {
    const auto token = sessionToken();
    // The fetch is skipped only when the same option's list has arrived for the same token. A
    // failed fetch clears listIsCurrent_, so choosing the option again retries it.
    if (option == videoOption_ && listIsCurrent_ && listToken_ == token) return;
    if (option != videoOption_ || listToken_ != token) {
        // The list on screen is another option's or another session's: it
        // goes before the fetch, so neither the wait nor a failure shows it.
        videoList_.clear();
        listToken_ = token;
        listIsCurrent_ = false;
        if (tableView()) tableView()->reloadData();
    }
    videoOption_ = option;
    setTitle(option ? option->name() : std::string());
    // The HUD stays up until doneLoadingTableViewData or the failure path dismisses it.
    ProgressHUD::showInViewStatusNetworkIndicatorPosYMaskType(view(), std::string("Retrieving..."), true, -1,
                                                              ProgressHUD::MaskTypeGradient);
    retrieveVideos();
}

void WatchVideoViewController::retrieveVideos() {
    // One query is made and reused, so later fetches keep its delegate and session.
    if (!query_) {
        query_ = GetVideo::initWithDelegate(session_, weakAs<GetVideoDelegate>());
    }
    // The token is taken when the request goes out, so the result is tagged with the session that
    // asked for it, even if the session changes meanwhile.
    queryToken_ = sessionToken();
    // Without an option the audience argument is 0.
    query_->executeForWhoIsOldGen(fbUID_, videoOption_ ? videoOption_->forWho() : 0, false);
}

void WatchVideoViewController::reloadTableViewDataSource() {
    // Called by the pull-to-refresh header; reloading stays set until endPull.
    setReloading(true);
    retrieveVideos();
}

// Tells the header the load is over so that it snaps back and accepts the next pull.
void WatchVideoViewController::endPull() {
    setReloading(false);
    if (refreshHeaderView() && tableView())
        refreshHeaderView()->prRefreshScrollViewDataSourceDidFinishedLoading(tableView());
}

// Shared success ending: dismiss the HUD, redraw the table with the new list, release the pull.
void WatchVideoViewController::doneLoadingTableViewData() {
    ProgressHUD::dismiss();
    setReloading(false);
    if (tableView()) tableView()->reloadData();
    endPull();
}

void WatchVideoViewController::finishGetVideoVideos(const std::shared_ptr<GetVideo>& getVideo,
                                                    const std::optional<std::vector<std::shared_ptr<Video>>>& videos) {
    // A null query or an unsuccessful one both take the failure path. On success a missing array
    // becomes an empty list.
    if (getVideo && getVideo->success()) {
        videoList_.clear();
        videoList_ = videos.value_or(std::vector<std::shared_ptr<Video>>{});
        // Records the token of the request, not the current one, so setVideoOption refetches if
        // the session has changed since.
        listToken_ = queryToken_;
        listIsCurrent_ = true;
        doneLoadingTableViewData();
        return;
    }
    listIsCurrent_ = false;
    // The alert's words are the same for every cause: the log keeps which.
    Log::format("The list \"%@\" was not fetched: %@", title(),
                getVideo && getVideo->error() ? listFailureCause(*getVideo->error()) : std::string("no reason was given"));
    ProgressHUD::dismissWithErrorAfterDelay(std::string("Error"), 1.0);
    auto alert =
        std::make_shared<AlertView>("Error", kRetrieveFailedMessage, weakAs<AlertViewDelegate>(), std::string("OK"));
    alert->show();
    // The pull ends too, so the next one is not ignored.
    endPull();
}

// Builds a line such as "HTTP status 500: <reason> (<domain> error <code>)". The status prefix
// appears only when the error carries an integer status code.
std::string WatchVideoViewController::listFailureCause(const Error& error) {
    std::string cause;
    const auto status = error.userInfo().find(std::string(FBRequest::kHTTPStatusCodeKey));
    if (status != error.userInfo().end() && status->second.isInteger())
        cause = "HTTP status " + std::to_string(status->second.integerValue()) + ": ";
    return cause + FBBaseClass::failureReason(error) + " (" + error.domain() + " error " +
           std::to_string(error.code()) + ")";
}

void WatchVideoViewController::viewDidDisappear(bool animated) {
    QRBBaseViewController::viewDidDisappear(animated);
    // Covered (a player, a mail over it) the screen is still the user's;
    // popped, it is left, and its query with it. Opened again, a list that
    // never arrived is fetched again.
    auto navigation = navigationController();
    // The screen has been left when there is no navigation controller or this controller is no
    // longer among its view controllers.
    const bool left = !navigation || std::find(navigation->viewControllers().begin(),
                                               navigation->viewControllers().end(),
                                               self()) == navigation->viewControllers().end();
    // A covered screen keeps its query running. Only a left one cancels it and closes any pull in
    // progress.
    if (!left || !query_) return;
    query_->cancelRequest();
    endPull();
}

// --- Table -----------------------------------------------------------------------

int WatchVideoViewController::numberOfSectionsInTableView(const std::shared_ptr<TableView>&) { return 1; }

// Hides the empty-list view as a side effect each time the table asks for the row count.
int WatchVideoViewController::tableViewNumberOfRowsInSection(const std::shared_ptr<TableView>&, int) {
    const int rows = static_cast<int>(videoList_.size());
    if (emptyView()) emptyView()->setHidden(rows > 0);
    return rows;
}

std::optional<float> WatchVideoViewController::tableViewHeightForRowAtIndexPath(const std::shared_ptr<TableView>&,
                                                                                const IndexPath&) {
    // The same fixed height for every row.
    return 75.0f;
}

std::shared_ptr<TableViewCell> WatchVideoViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<TableView>& tableView, const IndexPath& indexPath) {
    auto cell =
        std::dynamic_pointer_cast<AlbumCell>(tableView->dequeueReusableCellWithIdentifier(AlbumCell::kReuseIdentifier));
    if (!cell) cell = AlbumCell::create();
    // Every call gives the cell a new row number, so a thumbnail load started for an earlier use
    // of the cell no longer matches it.
    cell->setRowNumber(std::make_shared<const int>(indexPath.row));
    const auto row = static_cast<std::size_t>(indexPath.row);
    // A row past the end of the list, possible while the list is being replaced, gets a blank
    // cell.
    if (row >= videoList_.size()) return cell;
    const auto& video = videoList_[row];
    cell->textLabel()->setText(video->title().value_or(std::string()));
    // An owner without a name (no friend's, not the user's) leaves the date alone.
    const std::string owner = video->ownerName().value_or(std::string());
    const std::string date = describeDate(video->updatedTime());
    // Example: owner "Ann" with a date gives "Ann  <date>" (two spaces between); no owner gives
    // the date alone.
    cell->detailTextLabel()->setText(owner.empty() ? date : Text::format("%@  %@", owner, date));
    // The placeholder shows until willDisplay installs a cached or loaded thumbnail.
    cell->imageView()->setImage(Image::imageNamed(AlbumCell::kPlaceholderImage));
    cell->imageView()->setClipsToBounds(true);
    cell->imageView()->layer()->setCornerRadius(5);
    return cell;
}

void WatchVideoViewController::tableViewWillDisplayCellForRowAtIndexPath(const std::shared_ptr<TableView>&,
                                                                         const std::shared_ptr<TableViewCell>& cell,
                                                                         const IndexPath& indexPath) {
    auto albumCell = std::dynamic_pointer_cast<AlbumCell>(cell);
    const auto row = static_cast<std::size_t>(indexPath.row);
    if (!albumCell || row >= videoList_.size()) return;
    auto video = videoList_[row];
    // A picture already loaded for this video is reused without fetching again.
    if (video->image()) {
        albumCell->imageView()->setImage(video->image());
        return;
    }
    if (!video->thumbnailLink()) return;
    auto number = std::make_shared<const int>(indexPath.row);
    // Replaces the number set by cellForRow, so only this load can later fill the cell.
    albumCell->setRowNumber(number);
    const std::string link = *video->thumbnailLink();
    // The block holds the controller only weakly, so a screen that is gone drops the result.
    std::weak_ptr<WatchVideoViewController> weak = self();
    // retrieveAlbumCover: reads and crops off the main thread, hands the
    // result back without waiting.
    operationQueue()->addOperation(BlockOperation::create([weak, albumCell, video, number, link] {
        std::shared_ptr<Image> image;
        if (auto url = URL::fromString(link)) {
            // The body is read up to kMaxThumbnailBytes. Only a 200 response with a body is turned
            // into an image, cropped to a kThumbnailSide square.
            auto result = LimitedFetch::fetch(URLRequest(*url), kMaxThumbnailBytes);
            if (result.body && result.statusCode() == 200)
                image = ProportionalFill::imageCroppedToFitSize(Image::imageWithData(*result.body),
                                                                Size{kThumbnailSide, kThumbnailSide});
        }
        // Every load, failed or not, reports back on the main thread; false means the background
        // block does not wait for it.
        Thread::performOnMainThread(
            [weak, albumCell, video, image, number] {
                if (auto s = weak.lock()) s->finishRetrievingAlbumCover(albumCell, video, image, number);
            },
            false);
    }));
}

void WatchVideoViewController::finishRetrievingAlbumCover(const std::shared_ptr<AlbumCell>& cell,
                                                          const std::shared_ptr<Video>& video,
                                                          const std::shared_ptr<Image>& image,
                                                          const AlbumCell::RowNumber& rowNumber) {
    // A load that failed leaves alone the picture an earlier one brought.
    if (image) video->setImage(image);
    // Example: the cell was reused for another row while the load ran. Its number no longer equals
    // the one this load carried, so the picture is kept on the video but not shown in that cell.
    if (cell->rowNumber() == rowNumber && video->image()) cell->imageView()->setImage(video->image());
}

void WatchVideoViewController::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<TableView>& tableView,
                                                                const IndexPath& indexPath) {
    tableView->deselectRowAtIndexPathAnimated(indexPath, true);
    // The row is remembered so that selectedVideo and the iPad sheet position can find it again.
    selectedIndex_ = indexPath.row;
    if (auto video = selectedVideo()) showOptionForVideo(video);
}

void WatchVideoViewController::didSelectObjectAtIndexPath(const std::shared_ptr<Video>& video,
                                                          const IndexPath& indexPath) {
    selectedIndex_ = indexPath.row;
    showOptionForVideo(video);
}

std::shared_ptr<Video> WatchVideoViewController::selectedVideo() const {
    // An index outside the list gives null, and callers then do nothing.
    if (selectedIndex_ < 0 || static_cast<std::size_t>(selectedIndex_) >= videoList_.size()) return nullptr;
    return videoList_[static_cast<std::size_t>(selectedIndex_)];
}

// --- Choices ---------------------------------------------------------------------

void WatchVideoViewController::showOptionForVideo(const std::shared_ptr<Video>& video) {
    if (!video) return;
    std::vector<std::string> buttons;
    // When both sources exist and are equal, the HD button is left out, giving five buttons plus
    // "Nothing".
    if (video->src() && video->srcHD() && *video->src() == *video->srcHD())
        buttons = {kDownload, kWatchStandard, kShareTwitter, kShareFacebook, kShareEmail};
    else
        buttons = {kDownload, kWatchStandard, kWatchHD, kShareTwitter, kShareFacebook, kShareEmail};
    auto sheet = std::make_shared<ActionSheet>("What do you want to do?", weakAs<ActionSheetDelegate>(),
                                               std::string("Nothing"), std::nullopt, buttons);
    // Both the sheet and the video are remembered, so the answer is matched to this sheet and this
    // video.
    optionSheet_ = sheet;
    optionVideo_ = video;
    // On iPad the sheet points at the selected row's cell. If that cell is not on screen, the
    // default Rect is used.
    if (Device::currentDevice()->userInterfaceIdiom() == Device::UserInterfaceIdiomPad && tableView()) {
        Rect from;
        if (auto cell = tableView()->cellForRowAtIndexPath(IndexPath{0, selectedIndex_})) from = cell->frame();
        sheet->showFromRectInViewAnimated(from, tableView(), true);
    } else {
        sheet->showInView(view());
    }
}

void WatchVideoViewController::actionSheetClickedButtonAtIndex(const std::shared_ptr<ActionSheet>& sheet, int index) {
    // Answers from any sheet other than the one last shown are ignored.
    if (!sheet || sheet != optionSheet_.lock()) return;
    // The video the sheet was opened for, whatever the list holds now.
    auto video = std::move(optionVideo_);
    optionSheet_.reset();
    if (!video || index == sheet->cancelButtonIndex()) return;
    const std::string choice = sheet->buttonTitleAtIndex(index);
    // Six counts the five choices plus "Nothing": the layout built when both sources are equal.
    const bool fiveButtons = sheet->numberOfButtons() == 6;
    if (choice == kDownload) {
        // A failed or cancelled row of the video starts again in the list;
        // one still running is not doubled, and the user is told why
        // nothing new appears.
        auto downloads = downloads_.lock();
        // Nothing happens when the download list is gone.
        if (downloads && downloads->downloadVideo(video) == DownloadList::DownloadStart::AlreadyDownloading)
            std::make_shared<AlertView>("Notice", kAlreadyDownloadingMessage, std::weak_ptr<AlertViewDelegate>(),
                                        std::string("OK"))
                ->show();
    } else if (choice == kWatchStandard) {
        // With one source for both qualities the common source plays.
        playVideo(fiveButtons ? video->srcHD() : video->src());
    } else if (choice == kWatchHD) {
        // The choice is offered for every video that does not share one
        // source for both qualities, also for one that has no HD source.
        if (video->srcHD() && !video->srcHD()->empty())
            playVideo(video->srcHD());
        else
            UnavailableAction::announce(kNoHDVersion);
    } else if (choice == kShareTwitter) {
        // Shares the video's page address; an address that does not parse shares nothing.
        if (auto url = URL::fromString(pageAddressForVideo(*video)))
            NeighbourServices::shareURLTitle(*url, kShareComment);
    } else if (choice == kShareFacebook) {
        ProgressHUD::showInViewStatusNetworkIndicatorPosYMaskType(view(), std::string("Sharing Video..."), true, -1,
                                                                  ProgressHUD::MaskTypeGradient);
        auto post = StreamPublish::initWithDelegate(session_, weakAs<StreamPublishDelegate>());
        // Each post records the sign-in generation it was sent under and the HUD showing for it,
        // keyed by the request's address, for signInEnded and finishStreamPublish.
        sentPosts_[post.get()] = {session_ ? session_->signInGeneration() : 0, ProgressHUD::currentShow()};
        // The sign-in-ended observer is added only once per controller, however many posts are
        // sent.
        if (!observingSignInEnd_) {
            observingSignInEnd_ = true;
            std::weak_ptr<WatchVideoViewController> weak = self();
            NotificationCenter::defaultCenter().addObserver(
                Facebook::kSignInEndedNotification,
                [weak](const Notification&) {
                    if (auto s = weak.lock()) s->signInEnded();
                },
                static_cast<const void*>(this));
        }
        post->postLinkWithComment(pageAddressForVideo(*video), std::string(kShareComment));
    } else if (choice == kShareEmail) {
        emailVideoLink(video);
    }
}

void WatchVideoViewController::signInEnded() {
    // The account that posted is gone: its "Sharing Video..." goes with it,
    // unless something was shown since. The post itself goes on and its
    // outcome reaches the log.
    const std::uint64_t now = session_ ? session_->signInGeneration() : 0;
    // Example: a post sent under generation 3 while the session is now at 4 has its HUD dismissed;
    // one sent under 4 is left alone.
    for (const auto& [post, sent] : sentPosts_)
        if (sent.generation != now) ProgressHUD::dismissShow(sent.hudShow);
}

void WatchVideoViewController::finishStreamPublish(const std::shared_ptr<StreamPublish>& streamPublish) {
    // The HUD tells how the post went while the list is on the screen; the
    // user who went elsewhere meanwhile is told by an alert, which shows
    // wherever they are. A refusal always says why, in the network's words.
    const bool onScreen = isViewLoaded() && view()->window() != nullptr;
    const std::string reason = streamPublish && streamPublish->error()
                                   ? FBBaseClass::failureReason(*streamPublish->error())
                                   : std::string("the network gave no reason");
    // Lost after it went out whole: the post may stand on the wall.
    const bool mayBePosted = streamPublish && !streamPublish->success() && streamPublish->error() &&
                             streamPublish->error()->requestMayHaveBeenProcessed();
    // A post whose account has signed out since (another may have signed
    // in) is not the user's on the screen now: its outcome goes to the log
    // only, never told as "your wall" to someone else. A renewed token is
    // the same account: its outcome is told.
    if (auto sent = sentPosts_.find(streamPublish.get()); sent != sentPosts_.end()) {
        // The entry is copied before erasing so its fields can still be used after the map loses
        // it.
        const SentPost post = sent->second;
        sentPosts_.erase(sent);
        // With no session, every recorded post counts as belonging to an account that has gone.
        if (!session_ || post.generation != session_->signInGeneration()) {
            ProgressHUD::dismissShow(post.hudShow);
            if (streamPublish->success())
                Log::write("A wall post of an account that signed out since was posted on that account's wall");
            else if (mayBePosted)
                Log::format("A wall post of an account that signed out since may be on that account's wall: %@",
                            reason);
            else
                Log::format("A wall post of an account that signed out since was not posted: %@", reason);
            return;
        }
    }
    // A successful post shows a brief success HUD on screen; off screen it shows an alert instead.
    if (streamPublish && streamPublish->success()) {
        if (onScreen) {
            ProgressHUD::dismissWithSuccessAfterDelay(std::nullopt, 0.5);
        } else {
            ProgressHUD::dismiss();
            std::make_shared<AlertView>("Notice", kPostedMessage, std::weak_ptr<AlertViewDelegate>(), std::string("OK"))
                ->show();
        }
        return;
    }
    // The uncertain case is logged before the user is told.
    if (mayBePosted) Log::format("A wall post may have been posted: %@", reason);
    ProgressHUD::dismissWithErrorAfterDelay(std::string(mayBePosted ? kMayBePostedStatus : kNotPostedStatus), 1.0);
    // The default message names the network's reason. The uncertain case replaces it with a fixed
    // message chosen by whether the request timed out.
    std::string message = std::string(kNotPostedMessage) + reason;
    if (mayBePosted) {
        const platform::Error& error = *streamPublish->error();
        // A timeout is recognised only by both its code and its domain.
        const bool timedOut =
            error.code() == FBBaseClass::kTimeoutErrorCode && error.domain() == FBBaseClass::kTimeoutErrorDomain;
        message = timedOut ? kMayBePostedTimeoutMessage : kMayBePostedMessage;
    }
    std::make_shared<AlertView>("Error", message, std::weak_ptr<AlertViewDelegate>(), std::string("OK"))->show();
}

std::string WatchVideoViewController::pageAddressForVideo(const Video& video) {
    // The ID is percent-escaped. A video with no ID gives an address ending in "v=".
    return "https://" + FBHosts::current().web +
           "/video/video.php?v=" + Text::percentEscape(video.videoID().value_or(std::string()));
}

// --- Playback --------------------------------------------------------------------

void WatchVideoViewController::playVideo(const std::optional<std::string>& source) {
    // Nothing plays without a source or for a text that is not an absolute URL with a scheme.
    if (!source) return;
    auto url = URL::fromString(*source);
    if (!url || url->scheme().empty()) return;
    std::weak_ptr<WatchVideoViewController> weak = self();
    auto& center = NotificationCenter::defaultCenter();
    if (MoviePlayerViewController::isAvailable()) {
        // Any observer left by an earlier full-screen player is removed before the member is
        // replaced.
        if (fullScreenPlayer_) center.removeObserver(this, MoviePlayerController::kPlaybackDidFinishNotification);
        fullScreenPlayer_ = std::make_shared<MoviePlayerViewController>(*url);
        fullScreenPlayer_->setModalTransitionStyle(ModalTransitionStyleCrossDissolve);
        setModalTransitionStyle(ModalTransitionStyleCrossDissolve);
        presentModalViewControllerAnimated(fullScreenPlayer_, true);
        // Observes only this player's playback-finished notification, with this controller as
        // owner so the destructor's removal covers it.
        center.addObserver(
            MoviePlayerController::kPlaybackDidFinishNotification, fullScreenPlayer_->moviePlayer().get(),
            [weak](const Notification& note) {
                if (auto s = weak.lock()) s->movieDidExitFullscreen(note);
            },
            this);
        return;
    }
    // The same replacement rule for the plain player, which plays straight away without being
    // presented.
    if (plainPlayer_) center.removeObserver(this, MoviePlayerController::kPlaybackDidFinishNotification);
    plainPlayer_ = std::make_shared<MoviePlayerController>(*url);
    plainPlayer_->play();
    center.addObserver(
        MoviePlayerController::kPlaybackDidFinishNotification, plainPlayer_.get(),
        [weak](const Notification& note) {
            if (auto s = weak.lock()) s->moviePlayerDidFinish(note);
        },
        this);
}

void WatchVideoViewController::movieDidExitFullscreen(const Notification&) {
    NotificationCenter::defaultCenter().removeObserver(this, MoviePlayerController::kPlaybackDidFinishNotification);
    // Moving the player out clears the member before it is stopped, so a new playVideo starts from
    // no player.
    auto player = std::move(fullScreenPlayer_);
    if (player) {
        player->moviePlayer()->pause();
        player->moviePlayer()->stop();
    }
    dismissModalViewControllerAnimated(true);
    // The player's view is removed only if it was ever loaded.
    if (player && player->isViewLoaded()) player->view()->removeFromSuperview();
    askAfterPlay();
}

void WatchVideoViewController::moviePlayerDidFinish(const Notification&) {
    // Mirrors movieDidExitFullscreen for the plain player, without a modal to dismiss.
    NotificationCenter::defaultCenter().removeObserver(this, MoviePlayerController::kPlaybackDidFinishNotification);
    auto player = std::move(plainPlayer_);
    if (player) {
        player->pause();
        player->stop();
    }
    askAfterPlay();
}

void WatchVideoViewController::askAfterPlay() {
    // Both player paths end here: a review prompt when due, and a "Watch Video" event.
    if (ReviewRequest::shouldAskForReview()) ReviewRequest::askForReview();
    NeighbourServices::logEvent("Watch Video");
}

// --- E-mail ----------------------------------------------------------------------

std::string WatchVideoViewController::emailBodyForVideo(const Video& video) {
    // The title, thumbnail and page addresses come from the network: each is
    // escaped before it goes into the HTML.
    const std::string page = TextEscaping::html(pageAddressForVideo(video));
    // The HTML: the escaped title, then the escaped thumbnail as an image, then the escaped page
    // address as a link, then the escaped store link.
    return "<html><body bgcolor=\"#FFFFFF\"><div><p>" + TextEscaping::html(video.title().value_or(std::string())) +
           "<br><img style=\"float:left;\" \t\t\t\t\t  margin-right:5px;width: 72px; height: 72px;\" src=\"" +
           TextEscaping::html(video.thumbnailLink().value_or(std::string())) + "\"><br><br><a href=\"" + page + "\">" +
           page + "</a><br><br>Using \t\t\t\t\t  <a href=\"" + TextEscaping::html(AppConfig::current().storeLink) +
           "\">Uplonix for iPad/iPhone/iPod Touch</a> </p></div><br></body></html>";
}

void WatchVideoViewController::emailVideoLink(const std::shared_ptr<Video>& video) {
    if (!video) return;
    // HTML body with no preset recipients.
    sendEmailWithBodyIsHtmlTo("Check out this video on Facebook!", emailBodyForVideo(*video), true, {});
}

void WatchVideoViewController::sendEmailWithBodyIsHtmlTo(const std::string& subject, const std::string& body,
                                                         bool isHTML, const std::vector<std::string>& recipients) {
    // MailComposer presents the composer from this controller; its result comes back to
    // mailComposeControllerDidFinishWithResultError.
    MailComposer::presentFrom(self(), weakAs<MailComposeViewControllerDelegate>(), subject, body, isHTML, recipients,
                              "Note");
}

void WatchVideoViewController::mailComposeControllerDidFinishWithResultError(
    const std::shared_ptr<MailComposeViewController>& controller, MailComposeResult result,
    const std::optional<Error>& error) {
    // Dismisses the composer, drops its delegate so no further callback arrives, then tells the
    // user the outcome.
    dismissModalViewControllerAnimated(true);
    if (controller) controller->setMailComposeDelegate({});
    MailComposer::tellOutcome(result, error);
}

// --- Duration scrape -------------------------------------------------------------

std::optional<std::string> WatchVideoViewController::getStringFromStartWith(std::string_view text,
                                                                            std::string_view key) {
    // Example: in `f("video_seconds","125");` the search starts one character past the key,
    // skipping its closing quote, at `,"125");`. The first quote is at 1 and `");` at 5, so raw is
    // "125".
    auto at = Text::find(text, key);
    if (!at) return std::nullopt;
    const std::size_t from = *at + key.size() + 1;
    if (from > text.size()) return std::nullopt;
    const std::string_view rest = text.substr(from);
    auto open = Text::find(rest, "\"");
    auto close = Text::find(rest, "\");");
    // The closing mark must come after the opening quote, or there is no value.
    if (!open || !close || *close <= *open) return std::nullopt;
    const std::string raw(rest.substr(*open + 1, *close - *open - 1));
    // Percent-decoding that fails gives an empty text; '+' then becomes a space.
    const std::string decoded = Text::percentUnescape(raw).value_or(std::string());
    return Text::replaceAll(decoded, "+", " ");
}

long long WatchVideoViewController::getDurationOfVideo(std::string_view page) {
    auto value = getStringFromStartWith(page, "video_seconds");
    // A missing value, and presumably one that does not parse as a number, gives 0, which
    // finishGetVideoDuration treats as not signed in.
    return value ? Text::longLongValue(*value) : 0;
}

std::optional<std::string> WatchVideoViewController::getVideoURL(const std::string& videoID) {
    // A throwaway video carrying only the ID, so the same page address as for sharing is used.
    Video video;
    video.setVideoID(videoID);
    auto url = URL::fromString(pageAddressForVideo(video));
    if (!url) return std::nullopt;
    auto result = LimitedFetch::fetch(URLRequest(*url), kMaxThumbnailBytes);
    if (!result.body) return std::nullopt;
    auto page = Text::fromUTF8(*result.body);
    if (!page) return std::nullopt;
    auto source = Text::find(*page, "video_src");
    if (!source) return std::nullopt;
    const std::string rest = page->substr(*source);
    // Both searches start at "video_src". If neither "mp4" nor "m4v" follows, or the extension
    // comes before "http", there is no link.
    auto http = Text::find(rest, "http");
    auto extension = Text::find(rest, "mp4");
    if (!extension) extension = Text::find(rest, "m4v");
    if (!http || !extension || *extension < *http) return std::nullopt;
    // The link runs from "http" through the extension's three letters. Only escaped ':' and '/'
    // are decoded.
    std::string link = rest.substr(*http, *extension + 3 - *http);
    link = Text::replaceAll(link, "%3A", ":");
    return Text::replaceAll(link, "%2F", "/");
}

void WatchVideoViewController::webViewDidFinishLoad(const std::shared_ptr<WebView>& webView) {
    ProgressHUD::dismiss();
    if (!webView) return;
    // Reads the loaded page's body HTML and scrapes the duration from it.
    finishGetVideoDuration(
        getDurationOfVideo(webView->stringByEvaluatingJavaScriptFromString("document.body.innerHTML")));
}

void WatchVideoViewController::finishGetVideoDuration(long long seconds) {
    // 0 means no duration was found, and a login is asked for. Under kLongestCellularVideo the
    // options open for the selected row; otherwise an alert refuses.
    if (seconds == 0) {
        if (auto services = services_.lock()) services->login();
    } else if (seconds < kLongestCellularVideo) {
        showOptionForVideo(selectedVideo());
    } else {
        auto alert = std::make_shared<AlertView>(
            "Info",
            "Uplonix is unable to play the selected video because it is longer than 10 mins and you are on a cellular "
            "network. Please connect to wifi or select a different video.",
            std::weak_ptr<AlertViewDelegate>(), std::string("OK"));
        alert->show();
    }
}

// --- Misc ------------------------------------------------------------------------

void WatchVideoViewController::home() {
    // Goes back one screen when there is a navigation controller.
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

bool WatchVideoViewController::shouldAutorotateToInterfaceOrientation(int orientation) {
    // Portrait only.
    return orientation == InterfaceOrientationPortrait;
}

void WatchVideoViewController::didReceiveMemoryWarning() {
    QRBBaseViewController::didReceiveMemoryWarning();
    // Logs the warning beyond what the base class does.
    Log::format("%s [Line %d] Low memory.", "-[WatchVideoViewController didReceiveMemoryWarning]", __LINE__);
}

}  // namespace clipora
