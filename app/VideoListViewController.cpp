/*
 * Shows the saved videos in three table sections: pending downloads, bookmarks and downloaded
 * files. Each section reads one of three shared lists that the delegate owns. Deleting or moving a
 * row changes that list in place and then tells the delegate, so the owner can store the change.
 * Rows in the downloads section carry a button that saves the file to the photo album. Done
 * dismisses the screen through whichever controller presented it.
 */
#include "app/VideoListViewController.h"

#include <algorithm>

#include "app/Utility.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/media/PhotoAlbum.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationController.h"

namespace clipora {

using namespace platform;

VideoListViewController::VideoListViewController(TableView::Style style) : TableViewController(style) {}

void VideoListViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    setTitle("Videos");
    if (auto nav = navigationController()) nav->navigationBar()->setTintColor(Utility::getColor("003366"));
    // doneItem_ exists only from here on, which is why setEditingAnimated waits for the view to
    // load before using it.
    doneItem_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemDone);
    doneItem_->setTargetAction(sharedAs<VideoListViewController>(), &VideoListViewController::done);
    // Done is hidden while editing, so the screen cannot be closed while rows are being deleted or
    // moved.
    navigationItem()->setRightBarButtonItem(isEditing() ? nullptr : doneItem_);
    navigationItem()->setLeftBarButtonItem(editButtonItem());
}

void VideoListViewController::setEditingAnimated(bool editing, bool animated) {
    TableViewController::setEditingAnimated(editing, animated);
    if (isViewLoaded()) navigationItem()->setRightBarButtonItem(editing ? nullptr : doneItem_);
}

void VideoListViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    refreshTableView();
}

void VideoListViewController::refreshTableView() {
    if (isViewLoaded()) tableView()->reloadData();
}

void VideoListViewController::done() {
    if (auto presenter = presentingViewController())
        presenter->dismissModalViewControllerAnimated(true);
    else if (auto nav = navigationController())
        nav->dismissModalViewControllerAnimated(true);
}

// An unknown section returns a reference to a static null pointer rather than to a temporary;
// every caller checks for null.
const std::shared_ptr<VideoList>& VideoListViewController::listForSection(int section) const {
    static const std::shared_ptr<VideoList> none;
    switch (section) {
    case SectionPending: return pendingDownloadList_;
    case SectionBookmarks: return bookmarkList_;
    case SectionDownloads: return downloadList_;
    default: return none;
    }
}

// Returns null for an unknown section or an out-of-range row instead of indexing past the list.
std::shared_ptr<Video> VideoListViewController::videoAt(const IndexPath& indexPath) const {
    const auto& list = listForSection(indexPath.section);
    if (!list || indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= list->size()) return nullptr;
    return (*list)[static_cast<std::size_t>(indexPath.row)];
}

int VideoListViewController::tableViewNumberOfRowsInSection(const std::shared_ptr<TableView>&, int section) {
    const auto& list = listForSection(section);
    return list ? static_cast<int>(list->size()) : 0;
}

std::optional<std::string> VideoListViewController::tableViewTitleForHeaderInSection(const std::shared_ptr<TableView>&,
                                                                                     int section) {
    switch (section) {
    case SectionPending: return std::string("Downloading...");
    case SectionBookmarks: return std::string("Bookmarked Videos");
    case SectionDownloads: return std::string("Downloaded Videos");
    default: return std::nullopt;
    }
}

std::shared_ptr<TableViewCell> VideoListViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<TableView>& tableView, const IndexPath& indexPath) {
    auto cell = tableView->dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::CellStyleSubtitle, kCellIdentifier);
    auto video = videoAt(indexPath);
    cell->imageView()->setImage(video ? video->image() : nullptr);
    cell->textLabel()->setText(video ? video->title().value_or(std::string()) : std::string());
    // A video whose owner is not known (one listed again from Documents)
    // has no "Posted by" line rather than one naming nobody.
    const std::string owner = video ? video->ownerName().value_or(std::string()) : std::string();
    cell->detailTextLabel()->setText(owner.empty() ? std::string() : Text::format("Posted by: %@", owner));
    // Cells are reused across sections, so the else branch must clear the accessory view; without
    // it, a downloads button would reappear on bookmark rows.
    if (indexPath.section == SectionDownloads) {
        cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        auto image = Image::imageNamed("add.png");
        // If add.png is missing, the button still gets a 29 by 29 frame.
        const Size size = image ? image->size() : Size{29, 29};
        // The button's action holds the controller weakly, so a cell left in the reuse queue does
        // not keep the screen alive.
        std::weak_ptr<VideoListViewController> weak = sharedAs<VideoListViewController>();
        auto button = Utility::buttonWithTitleTargetSelectorFrameImageImagePressedDarkTextColor(
            "",
            [weak](const std::shared_ptr<Control>& sender) {
                if (auto self = weak.lock()) self->saveEvent(sender);
            },
            Rect(0, 0, size.width, size.height), image, image, true);
        cell->setAccessoryView(button);
    } else {
        cell->setAccessoryType(TableViewCell::AccessoryNone);
        cell->setAccessoryView(nullptr);
    }
    return cell;
}

void VideoListViewController::saveEvent(const std::shared_ptr<Control>& sender) {
    // The button is not bound to a row when it is made, and its cell may have moved since, so the
    // row is found at tap time by walking up to the enclosing cell.
    std::shared_ptr<View> view = sender;
    while (view && !std::dynamic_pointer_cast<TableViewCell>(view)) view = view->superview();
    auto cell = std::dynamic_pointer_cast<TableViewCell>(view);
    if (!cell) return;
    if (auto indexPath = tableView()->indexPathForCell(cell)) saveVideoAtIndexPath(*indexPath);
}

void VideoListViewController::saveVideoAtIndexPath(const IndexPath& indexPath) {
    if (indexPath.section != SectionDownloads) return;
    auto video = videoAt(indexPath);
    // An entry that does not resolve to a file in Documents is treated as not compatible.
    auto path = video ? VideoSite::documentsPathForFileName(video->url()) : std::nullopt;
    if (!path || !PhotoAlbum::videoAtPathIsCompatibleWithSavedPhotosAlbum(*path)) {
        showAlert("Video cannot be saved to Photo Album because it is not compatible!");
        return;
    }
    std::weak_ptr<VideoListViewController> weak = sharedAs<VideoListViewController>();
    // The completion holds the controller weakly; a save that finishes after the screen is gone
    // does nothing.
    PhotoAlbum::saveVideoAtPathToSavedPhotosAlbum(*path,
                                                  [weak](const std::string& saved, const std::optional<Error>& error) {
                                                      if (auto self = weak.lock())
                                                          self->videoDidFinishSavingWithErrorContextInfo(saved, error);
                                                  });
}

void VideoListViewController::videoDidFinishSavingWithErrorContextInfo(const std::string&,
                                                                       const std::optional<Error>& error) {
    // Only failures are reported; a successful save shows nothing.
    if (error) showAlert(Text::format("Error while saving video: %@", error->localizedDescription()));
}

void VideoListViewController::showAlert(const std::string& message) {
    // No delegate is set, so dismissing the alert triggers nothing.
    auto alert = std::make_shared<AlertView>("Error", message, std::weak_ptr<AlertViewDelegate>(), std::string("OK"));
    alert->show();
}

void VideoListViewController::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<TableView>&,
                                                               const IndexPath& indexPath) {
    // Pending downloads cannot be opened until they finish.
    if (indexPath.section == SectionPending) return;
    auto video = videoAt(indexPath);
    auto d = delegate();
    if (video && d) d->didSelectVideoVideo(sharedAs<VideoListViewController>(), video);
}

bool VideoListViewController::tableViewCanMoveRowAtIndexPath(const std::shared_ptr<TableView>&,
                                                             const IndexPath& indexPath) {
    return indexPath.section == SectionBookmarks || indexPath.section == SectionDownloads;
}

void VideoListViewController::tableViewCommitEditingStyleForRowAtIndexPath(const std::shared_ptr<TableView>& tableView,
                                                                           TableViewCell::EditingStyle style,
                                                                           const IndexPath& indexPath) {
    if (style != TableViewCell::EditingStyleDelete) return;
    auto self = sharedAs<VideoListViewController>();
    auto video = videoAt(indexPath);
    if (!video) return;
    if (indexPath.section == SectionPending) {
        // The delegate is told before the entry is removed, as its contract requires; it may
        // remove the entry itself.
        if (auto d = delegate()) d->cancelDownloadVideo(self, video);
    } else if (indexPath.section == SectionDownloads) {
        // Only a plain file name in Documents is removed; any other entry
        // is just dropped from the list.
        if (auto path = VideoSite::documentsPathForFileName(video->url())) FileManager::removeItem(*path);
    }
    // The entry is looked up by pointer rather than by row, so a delegate that already removed it
    // or shifted the list is handled.
    const auto& list = listForSection(indexPath.section);
    if (!list) return;
    auto at = std::find(list->begin(), list->end(), video);
    if (at == list->end()) return;  // the delegate already took it out
    list->erase(at);
    tableView->deleteRowsAtIndexPathsWithRowAnimation(
        {indexPath}, list->empty() ? TableView::RowAnimationNone : TableView::RowAnimationFade);
    // The owner is told after both the list and the table agree, so anything it stores matches
    // what the screen shows.
    if (auto d = delegate()) d->videoListDidChangeLists(self);
}

// Keeps every move inside its own section. A drop above the section goes to row 0, and a drop
// below goes to the last row. For example, dragging the first of three bookmarks into downloads
// gives bookmarks row 2.
IndexPath VideoListViewController::tableViewTargetIndexPathForMoveFromRowAtIndexPathToProposedIndexPath(
    const std::shared_ptr<TableView>&, const IndexPath& from, const IndexPath& proposed) {
    if (proposed.section == from.section) return proposed;
    if (proposed.section < from.section) return IndexPath{from.section, 0};
    const auto& list = listForSection(from.section);
    // The list's size still counts the row being moved, so size - 1 is the last row it can take.
    return IndexPath{from.section, list && !list->empty() ? static_cast<int>(list->size()) - 1 : 0};
}

void VideoListViewController::tableViewMoveRowAtIndexPathToIndexPath(const std::shared_ptr<TableView>&,
                                                                     const IndexPath& from, const IndexPath& to) {
    if (from.section != to.section) return;
    const auto& list = listForSection(from.section);
    if (!list || from.row < 0 || static_cast<std::size_t>(from.row) >= list->size()) return;
    auto video = (*list)[static_cast<std::size_t>(from.row)];
    list->erase(list->begin() + from.row);
    // The target row is clamped to the shortened list. For example, moving row 0 of [A, B, C] to
    // row 2 erases A to give [B, C], then inserts at min(2, 2) = 2 to give [B, C, A].
    const std::size_t at = std::min(static_cast<std::size_t>(std::max(to.row, 0)), list->size());
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(at), std::move(video));
    if (auto d = delegate()) d->videoListDidChangeLists(sharedAs<VideoListViewController>());
}

}  // namespace clipora
