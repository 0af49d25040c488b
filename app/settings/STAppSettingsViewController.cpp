/*
 * Drives a settings screen built from a specifier file: a reader made lazily from file() supplies
 * sections and rows, and a store (user-defaults-backed unless one is injected) holds the values.
 * The table callbacks build one kind of cell per specifier type and wire each control back to
 * toggledValue, sliderChangedValue or textChanged; these write to the store and post
 * kAppSettingChanged. Selecting a row can push a values pane or a child pane, open a URL, run a
 * button action or present a mail composer. Notification observers are added in viewDidAppear and
 * removed in viewDidDisappear, and the keyboard handlers shrink and restore the table around the
 * keyboard. As navigation delegate, the screen ends the session through dismiss when the stack
 * moves to a screen that is neither a settings pane nor a values pane.
 */
#include "app/settings/STAppSettingsViewController.h"

#include "app/MailComposer.h"

#include <algorithm>

#include "app/settings/STClassRegistry.h"
#include "app/settings/STPSSliderSpecifierViewCell.h"
#include "app/settings/STPSTextFieldSpecifierViewCell.h"
#include "app/settings/STPSTitleValueSpecifierViewCell.h"
#include "app/settings/STPSToggleSwitchSpecifierViewCell.h"
#include "app/settings/STSettingsStoreUserDefaults.h"
#include "app/settings/STSpecifierValuesViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ValueNumbers.h"
#include "platform/foundation/CoreFoundationVersion.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/media/MailComposeViewController.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Font.h"
#include "platform/uikit/GeometryValue.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/InterfaceOrientation.h"
#include "platform/uikit/Keyboard.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/Window.h"

namespace clipora {

using namespace platform;

namespace {

// Tags naming the two delayed blocks this controller schedules. Both are scheduled with this
// controller as owner, so the owner-wide cancels in the destructor, viewWillDisappear and
// keyboardWillShow drop either one.
constexpr const char* kReloadTag = "reload";
constexpr const char* kScrollTag = "scroll";

// The same English text serves as both the lookup key and the fallback argument, so an entry
// missing from the strings table shows the text as written.
std::string localizedMain(const char* text) { return Bundle::mainBundle()->localizedString(text, text); }

}  // namespace

STAppSettingsViewController::STAppSettingsViewController() = default;

// Drops every observer registered under this pointer and any pending delayed block owned by it, so
// that no callback is queued for a destroyed controller.
STAppSettingsViewController::~STAppSettingsViewController() {
    NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    RunLoop::main()->cancelPreviousPerformRequests(this);
}

// Strong handle to this controller. Target/actions, delegate callbacks and the weak captures in
// deferred blocks all go through it.
std::shared_ptr<STAppSettingsViewController> STAppSettingsViewController::self() {
    return sharedAs<STAppSettingsViewController>();
}

// Built on first use from the current file(); setFile clears it, so the next call reads the new
// file.
std::shared_ptr<STSettingsReader> STAppSettingsViewController::settingsReader() {
    if (!settingsReader_) settingsReader_ = STSettingsReader::create(file());
    return settingsReader_;
}

// Defaults to a user-defaults-backed store unless setSettingsStore supplied one. Parents hand
// their own store to child panes, so all panes read and write the same values.
std::shared_ptr<STSettingsStore> STAppSettingsViewController::settingsStore() {
    if (!settingsStore_) settingsStore_ = std::make_shared<STSettingsStoreUserDefaults>();
    return settingsStore_;
}

// Resetting the reader is what makes a reused child pane show the rows of the newly assigned file
// instead of the old one.
void STAppSettingsViewController::setFile(std::string file) {
    file_ = std::move(file);
    settingsReader_.reset();
}

// Called once per controller; tableViewDidSelectRowAtIndexPath keeps the result in childPane_ and
// reuses it for every file-based child row.
std::shared_ptr<STAppSettingsViewController> STAppSettingsViewController::makeChildPane() {
    return std::make_shared<STAppSettingsViewController>();
}

// The key is the notification object and the user info has one entry. For example, turning on a
// switch keyed "sound" posts object "sound" with info {"sound": true}.
void STAppSettingsViewController::announce(const std::optional<std::string>& key, const Value& value) {
    if (!key) return;  // a row without a key stores nothing
    Value::Dictionary info;
    info.emplace(*key, value);
    NotificationCenter::defaultCenter().post(kAppSettingChanged, Value(*key), Value(std::move(info)));
}

// --- Actions ------------------------------------------------------------------------

void STAppSettingsViewController::dismiss() {
    // Ends any text editing before saving; textFieldDidEndEditing then clears
    // currentFirstResponder_.
    if (currentFirstResponder_ && currentFirstResponder_->canResignFirstResponder())
        currentFirstResponder_->resignFirstResponder();
    // Flushes the store so values written during the session persist.
    settingsStore()->synchronize();
    // Detaches only if this controller is still the navigation delegate, leaving a delegate set by
    // another screen untouched. Detaching also stops
    // navigationControllerWillShowViewControllerAnimated from calling dismiss a second time.
    if (auto nav = navigationController();
        nav && nav->delegate().get() == static_cast<NavigationControllerDelegate*>(this))
        nav->setDelegate({});
    // The delegate decides how to take the screen away; this method only saves and unhooks.
    if (auto d = delegate()) d->settingsViewControllerDidEnd(self());
}

// Target of the background and terminate notifications registered in viewDidAppear.
void STAppSettingsViewController::synchronizeSettings() { settingsStore()->synchronize(); }

// Run on returning to the foreground. The reload is deferred by 0.5 s under kReloadTag, and the
// weak capture skips it if the controller is gone by then.
void STAppSettingsViewController::reload() {
    std::weak_ptr<STAppSettingsViewController> weak = self();
    RunLoop::main()->performAfterDelay(
        0.5,
        [weak] {
            // Reloading re-reads every row from the store, picking up values changed while the app
            // was away.
            if (auto s = weak.lock(); s && s->tableView()) s->tableView()->reloadData();
        },
        this, kReloadTag);
}

// Senders without a key are ignored because there is nowhere to store the value.
void STAppSettingsViewController::toggledValue(const std::shared_ptr<STSwitch>& sender) {
    if (!sender || !sender->key()) return;
    const std::string& key = *sender->key();
    auto specifier = settingsReader()->specifierForKey(key);
    auto store = settingsStore();
    if (sender->isOn()) {
        // A declared true/false value replaces the plain boolean. If the specifier's trueValue is
        // 2, switching on stores 2; without one it stores true.
        auto yes = specifier ? specifier->trueValue() : std::nullopt;
        if (yes)
            store->setObjectForKey(*yes, key);
        else
            store->setBoolForKey(true, key);
    } else {
        auto no = specifier ? specifier->falseValue() : std::nullopt;
        if (no)
            store->setObjectForKey(*no, key);
        else
            store->setBoolForKey(false, key);
    }
    // Announces what the store now holds, and falls back to the switch state only when the store
    // returns nothing for the key.
    announce(key, store->objectForKey(key).value_or(Value(sender->isOn())));
}

void STAppSettingsViewController::sliderChangedValue(const std::shared_ptr<STSlider>& sender) {
    if (!sender || !sender->key()) return;
    // The store keeps the value as a float, while the notification carries it widened to double.
    settingsStore()->setFloatForKey(sender->value(), *sender->key());
    announce(sender->key(), Value(static_cast<double>(sender->value())));
}

void STAppSettingsViewController::textChanged(const std::shared_ptr<STTextField>& sender) {
    if (!sender || !sender->key()) return;
    // Runs on every editing change, so the store follows each keystroke and nothing is lost when
    // editing ends abruptly.
    settingsStore()->setObjectForKey(Value(sender->text()), *sender->key());
    announce(sender->key(), Value(sender->text()));
}

// --- View ---------------------------------------------------------------------------

void STAppSettingsViewController::viewDidUnload() {
    // The pushed panes are released with the view and recreated on the next selection that needs
    // them.
    STSettingsPaneController::viewDidUnload();
    valuesPane_.reset();
    childPane_.reset();
}

void STAppSettingsViewController::viewWillAppear(bool animated) {
    // Reloads because a pushed pane may have changed values, and resets the frame to undo any
    // shrink left by keyboardWillShow.
    ViewController::viewWillAppear(animated);
    if (tableView()) {
        tableView()->reloadData();
        tableView()->setFrame(view()->bounds());
    }
    // Clears the right button first so that a pane with showDoneButton_ off, such as a child pane,
    // shows none.
    navigationItem()->setRightBarButtonItem(nullptr);
    // Re-registered on every appearance because pushing a class-built child screen clears the
    // navigation delegate, and this re-arms dismiss-on-leave on return.
    if (auto nav = navigationController()) nav->setDelegate(weakAs<NavigationControllerDelegate>());
    if (showDoneButton_) {
        auto done = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemDone);
        done->setTargetAction(self(), &STAppSettingsViewController::dismiss);
        navigationItem()->setRightBarButtonItemAnimated(done, animated);
    }
    // Title fallback applies only when none was set, so child panes keep their specifier titles.
    if (title().empty()) setTitle(localizedMain("Settings"));
    // When returning from a pane pushed by a row, the row is reselected instantly and then
    // deselected with animation, so it briefly flashes. currentIndexPath_ is cleared after use, so
    // this happens once per push.
    if (currentIndexPath_ && animated && tableView()) {
        tableView()->selectRowAtIndexPathAnimatedScrollPosition(*currentIndexPath_, false,
                                                                TableView::ScrollPositionNone);
        tableView()->deselectRowAtIndexPathAnimated(*currentIndexPath_, true);
    }
    currentIndexPath_.reset();
}

void STAppSettingsViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (tableView()) tableView()->flashScrollIndicators();
    // observing_ stops a second viewDidAppear from registering duplicate observers until
    // stopObserving clears it.
    if (observing_) return;
    observing_ = true;
    std::weak_ptr<STAppSettingsViewController> weak = self();
    auto& center = NotificationCenter::defaultCenter();
    const Object* application = Application::sharedApplication().get();
    // Registers a no-argument member as handler through a weak pointer. The registration is keyed
    // by this, so stopObserving removes it along with the rest.
    auto on = [&](const char* name, const Object* sender, void (STAppSettingsViewController::*handler)()) {
        center.addObserver(
            name, sender,
            [weak, handler](const Notification&) {
                if (auto s = weak.lock()) ((*s).*handler)();
            },
            this);
    };
    // Background and foreground notifications are observed only when the CoreFoundation version is
    // at least kBackgroundVersion; termination is observed in every case.
    if (CoreFoundationVersion::number() >= CoreFoundationVersion::kBackgroundVersion) {
        on(Application::kDidEnterBackgroundNotification, application,
           &STAppSettingsViewController::synchronizeSettings);
        on(Application::kWillEnterForegroundNotification, application, &STAppSettingsViewController::reload);
    }
    on(Application::kWillTerminateNotification, application, &STAppSettingsViewController::synchronizeSettings);
    // Keyboard notifications are accepted from any sender (nullptr).
    center.addObserver(
        Keyboard::kWillShowNotification, nullptr,
        [weak](const Notification& n) {
            if (auto s = weak.lock()) s->keyboardWillShow(n);
        },
        this);
    center.addObserver(
        Keyboard::kWillHideNotification, nullptr,
        [weak](const Notification& n) {
            if (auto s = weak.lock()) s->keyboardWillHide(n);
        },
        this);
}

void STAppSettingsViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Only the keyboard-show observer is removed here; the others stay until viewDidDisappear
    // calls stopObserving.
    NotificationCenter::defaultCenter().removeObserver(this, Keyboard::kWillShowNotification);
    // Ends editing and cancels the pending reload or scroll, so neither runs against a screen that
    // is leaving.
    if (currentFirstResponder_ && currentFirstResponder_->canResignFirstResponder())
        currentFirstResponder_->resignFirstResponder();
    RunLoop::main()->cancelPreviousPerformRequests(this);
}

void STAppSettingsViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    stopObserving();
}

void STAppSettingsViewController::stopObserving() {
    NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    observing_ = false;
}

// Popover size is what the view needs at 320 points wide with up to 2000 points of height.
Size STAppSettingsViewController::contentSizeForViewInPopover() { return view()->sizeThatFits(Size{320, 2000}); }

// --- Keyboard -----------------------------------------------------------------------

void STAppSettingsViewController::keyboardWillShow(const Notification& notification) {
    auto nav = navigationController();
    // Every pane in the stack receives the keyboard notifications, so only the topmost one adjusts
    // its table.
    if (!nav || nav->topViewController().get() != this || !tableView()) return;
    std::optional<Rect> keyboard;
    // Uses the bounds entry if present and otherwise the end-frame entry; only the height is used
    // below.
    if (auto* bounds = notification.userInfo.find(Keyboard::kBoundsUserInfoKey))
        keyboard = GeometryValue::rectFrom(*bounds);
    if (!keyboard)
        if (auto* frame = notification.userInfo.find(Keyboard::kFrameEndUserInfoKey))
            keyboard = GeometryValue::rectFrom(*frame);
    auto window = Application::sharedApplication()->keyWindow();
    if (!keyboard || !window) return;
    Rect windowBounds = window->bounds();
    Rect tableInWindow = tableView()->convertRectToView(tableView()->bounds(), window);
    const int orientation = Application::sharedApplication()->statusBarOrientation();
    // In landscape, swaps x/y and width/height in both rects so the maxY arithmetic below runs
    // along the same axis as the keyboard's height.
    if (interfaceOrientationIsLandscape(orientation)) {
        std::swap(windowBounds.origin.x, windowBounds.origin.y);
        std::swap(windowBounds.size.width, windowBounds.size.height);
        std::swap(tableInWindow.origin.x, tableInWindow.origin.y);
        std::swap(tableInWindow.size.width, tableInWindow.size.height);
    }
    Rect frame = tableView()->frame();
    // The part of the keyboard height not absorbed by the gap below the table. With keyboard
    // height 216, window maxY 480 and table maxY 460, the gap is 20 and the table loses 196. A gap
    // of 216 or more leaves the frame unchanged.
    const float covered = keyboard->size.height - (windowBounds.maxY() - tableInWindow.maxY());
    if (covered > 0) frame.size.height -= covered;
    tableView()->setFrame(frame);
    // Cancels a scroll queued by keyboardWillHide just before, so it cannot undo the scroll below.
    RunLoop::main()->cancelPreviousPerformRequests(this);
    if (currentFirstResponder_) {
        // Takes the field's superview's superview as its cell. If that view is not a TableViewCell
        // the cast yields null, and no row is scrolled to.
        auto cell = currentFirstResponder_->superview() ? currentFirstResponder_->superview()->superview() : nullptr;
        if (auto row = tableView()->indexPathForCell(std::dynamic_pointer_cast<TableViewCell>(cell)))
            tableView()->scrollToRowAtIndexPathAtScrollPositionAnimated(*row, TableView::ScrollPositionMiddle, true);
    }
}

void STAppSettingsViewController::keyboardWillHide(const Notification&) {
    auto nav = navigationController();
    if (!nav || nav->topViewController().get() != this || !tableView()) return;
    // Restores the full frame, then scrolls back 0.1 s later to the row that was topmost when
    // editing began. The block is tagged kScrollTag and skipped if the controller is gone.
    tableView()->setFrame(view()->bounds());
    if (!topmostRowBeforeKeyboardWasShown_) return;
    std::weak_ptr<STAppSettingsViewController> weak = self();
    const IndexPath row = *topmostRowBeforeKeyboardWasShown_;
    RunLoop::main()->performAfterDelay(
        0.1,
        [weak, row] {
            if (auto s = weak.lock(); s && s->tableView())
                s->tableView()->scrollToRowAtIndexPathAtScrollPositionAnimated(row, TableView::ScrollPositionTop, true);
        },
        this, kScrollTag);
}

// --- Table --------------------------------------------------------------------------

int STAppSettingsViewController::numberOfSectionsInTableView(const std::shared_ptr<TableView>&) {
    return settingsReader()->numberOfSections();
}

int STAppSettingsViewController::tableViewNumberOfRowsInSection(const std::shared_ptr<TableView>&, int section) {
    return settingsReader()->numberOfRowsForSection(section);
}

std::optional<float> STAppSettingsViewController::tableViewHeightForRowAtIndexPath(
    const std::shared_ptr<TableView>& tableView, const IndexPath& indexPath) {
    // Custom-view rows get their height from the delegate, or 0 when there is no delegate or it
    // gives no height. Every other row uses the table's standard height.
    auto specifier = settingsReader()->specifierForIndexPath(indexPath.section, indexPath.row);
    if (specifier && specifier->type() == STSpecifier::kCustomView) {
        auto d = delegate();
        return d ? d->tableViewHeightForSpecifier(tableView, specifier).value_or(0) : 0;
    }
    return tableView->rowHeight();
}

std::optional<std::string> STAppSettingsViewController::tableViewTitleForHeaderInSection(
    const std::shared_ptr<TableView>&, int section) {
    auto title = settingsReader()->titleForSection(section);
    // Empty titles count as no title, which gives the header a height of 0 in
    // tableViewHeightForHeaderInSection.
    if (!title || title->empty()) return std::nullopt;
    return title;
}

std::shared_ptr<View> STAppSettingsViewController::tableViewViewForHeaderInSection(
    const std::shared_ptr<TableView>& tableView, int section) {
    // Headers are custom views only when the delegate returns one for the section's key.
    auto d = delegate();
    return d ? d->tableViewViewForHeaderForKey(tableView, settingsReader()->keyForSection(section)) : nullptr;
}

std::optional<float> STAppSettingsViewController::tableViewHeightForHeaderInSection(
    const std::shared_ptr<TableView>& tableView, int section) {
    // A custom header with a nonzero delegate height wins. Otherwise the height comes from the
    // title: bold label-font text measured at the table width minus 38, plus 15. If the text
    // measures 20, the header is 35.
    if (tableViewViewForHeaderInSection(tableView, section)) {
        auto d = delegate();
        auto height =
            d ? d->tableViewHeightForHeaderForKey(tableView, settingsReader()->keyForSection(section)) : std::nullopt;
        if (height && *height != 0) return height;
    }
    auto title = tableViewTitleForHeaderInSection(tableView, section);
    // With no usable custom height and no title, the header collapses to 0.
    if (!title) return 0.0f;
    const Font font = Font::boldSystemFontOfSize(Font::labelFontSize());
    return font.heightOfTextConstrainedToWidth(*title, tableView->bounds().size.width - 38) + 15;
}

std::optional<std::string> STAppSettingsViewController::tableViewTitleForFooterInSection(
    const std::shared_ptr<TableView>&, int section) {
    const std::string footer = settingsReader()->footerTextForSection(section).value_or(std::string());
    // Credits go only under the last section and only while showCreditsFooter_ is on, which child
    // panes turn off. An existing footer is kept above them with a blank line between.
    if (showCreditsFooter_ && section == settingsReader()->numberOfSections() - 1)
        return footer.empty() ? std::string(kCreditsText) : Text::format("%@\n\n%@", footer, kCreditsText);
    if (footer.empty()) return std::nullopt;
    return footer;
}

// A stored value takes precedence over the specifier's default, and a row without a key always
// shows its default.
std::optional<Value> STAppSettingsViewController::currentValue(const STSpecifier& specifier) {
    const auto key = specifier.key();
    if (key)
        if (auto stored = settingsStore()->objectForKey(*key)) return stored;
    return specifier.defaultValue();
}

std::shared_ptr<TableViewCell> STAppSettingsViewController::titleValueCell(const std::shared_ptr<TableView>& tableView,
                                                                           const std::string& type, bool disclosure) {
    // Each type is its own reuse identifier, so the accessory chosen on creation fits every later
    // reuse. The detail text is cleared because a reused cell may still hold another row's value.
    auto cell = tableView->dequeueReusableCellWithIdentifier(type);
    if (!cell) {
        cell = std::make_shared<STPSTitleValueSpecifierViewCell>(type);
        cell->setAccessoryType(disclosure ? TableViewCell::AccessoryDisclosureIndicator : TableViewCell::AccessoryNone);
    }
    cell->detailTextLabel()->setText("");
    return cell;
}

std::shared_ptr<TableViewCell> STAppSettingsViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<TableView>& tableView, const IndexPath& indexPath) {
    auto specifier = settingsReader()->specifierForIndexPath(indexPath.section, indexPath.row);
    // Dispatches on the type string. Because each type also serves as the reuse identifier, a
    // dequeued cell has the class that type expects. A missing specifier or an unknown type gets a
    // plain left-aligned cell.
    const std::string type = specifier ? specifier->type().value_or(std::string()) : std::string();
    auto plainCell = [&](TextAlignment alignment) {
        auto cell = tableView->dequeueReusableCellWithIdentifier(type);
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::CellStyleDefault, type);
        cell->textLabel()->setText(specifier ? specifier->title() : std::string());
        cell->textLabel()->setTextAlignment(alignment);
        return cell;
    };
    if (!specifier) return plainCell(TextAlignmentLeft);

    if (type == STSpecifier::kToggleSwitch) {
        auto cell = std::dynamic_pointer_cast<STPSToggleSwitchSpecifierViewCell>(
            tableView->dequeueReusableCellWithIdentifier(type));
        if (!cell) cell = STPSToggleSwitchSpecifierViewCell::create(type);
        cell->label()->setText(specifier->title());
        // Starts from the default, then compares the stored value with the declared true and false
        // values before falling back to its truthiness. With trueValue 5 and falseValue 0, stored
        // 5 is on and stored 3 follows boolValue.
        bool on = specifier->defaultBoolValue();
        if (const auto key = specifier->key())
            if (auto stored = settingsStore()->objectForKey(*key)) {
                auto yes = specifier->trueValue();
                auto no = specifier->falseValue();
                if (yes && platform::isEqualToNumber(*stored, *yes))
                    on = true;
                else if (no && platform::isEqualToNumber(*stored, *no))
                    on = false;
                else
                    on = stored->boolValue();
            }
        auto toggle = cell->toggle();
        toggle->setOn(on);
        // Removes the previous target before adding it again, so a reused cell calls toggledValue
        // once and not once per reuse.
        toggle->removeTargetForControlEvents(this, Control::EventValueChanged);
        toggle->addTargetActionForControlEvents(self(), &STAppSettingsViewController::toggledValue,
                                                Control::EventValueChanged);
        // The control carries its key so toggledValue can tell which setting changed.
        toggle->setKey(specifier->key());
        return cell;
    }
    if (type == STSpecifier::kMultiValue) {
        auto cell = titleValueCell(tableView, type, true);
        cell->textLabel()->setText(specifier->title());
        auto value = currentValue(*specifier);
        cell->detailTextLabel()->setText(value ? specifier->titleForCurrentValue(*value).value_or(std::string())
                                               : std::string());
        return cell;
    }
    if (type == STSpecifier::kTitleValue) {
        auto cell = titleValueCell(tableView, type, false);
        cell->textLabel()->setText(specifier->title());
        auto value = currentValue(*specifier);
        std::string detail;
        if (value) {
            // A mapped title is shown only when the specifier lists Values or Titles; otherwise
            // the raw value's description is shown. The row takes no touches.
            const bool described = specifier->objectForKey("Values") || specifier->objectForKey("Titles");
            detail = described ? specifier->titleForCurrentValue(*value).value_or(std::string()) : value->description();
        }
        cell->detailTextLabel()->setText(detail);
        cell->setUserInteractionEnabled(false);
        return cell;
    }
    if (type == STSpecifier::kTextField) {
        auto cell = std::dynamic_pointer_cast<STPSTextFieldSpecifierViewCell>(
            tableView->dequeueReusableCellWithIdentifier(type));
        // Alignment, return key and accessory are set only on new cells, because reused ones
        // already have them.
        if (!cell) {
            cell = STPSTextFieldSpecifierViewCell::create(type);
            cell->textField()->setTextAlignment(TextAlignmentLeft);
            cell->textField()->setReturnKeyType(TextField::ReturnKeyDone);
            cell->setAccessoryType(TableViewCell::AccessoryNone);
        }
        cell->label()->setText(specifier->title());
        auto value = currentValue(*specifier);
        auto field = cell->textField();
        field->setText(Text::format("%@", value ? value->description() : std::string()));
        field->setKey(specifier->key());
        // As the field's delegate, this controller tracks focus for the keyboard handlers and for
        // dismiss.
        field->setDelegate(weakAs<TextFieldDelegate>());
        field->removeTargetForControlEvents(this, Control::EventEditingChanged);
        field->addTargetActionForControlEvents(self(), &STAppSettingsViewController::textChanged,
                                               Control::EventEditingChanged);
        field->setSecureTextEntry(specifier->isSecure());
        field->setKeyboardType(specifier->keyboardType());
        field->setAutocapitalizationType(specifier->autocapitalizationType());
        field->setAutocorrectionType(specifier->autoCorrectionType());
        cell->setNeedsLayout();
        return cell;
    }
    if (type == STSpecifier::kSlider) {
        auto cell =
            std::dynamic_pointer_cast<STPSSliderSpecifierViewCell>(tableView->dequeueReusableCellWithIdentifier(type));
        if (!cell) cell = STPSSliderSpecifierViewCell::create(type);
        auto reader = settingsReader();
        // Image names resolve through the reader's image path. An absent or empty name leaves the
        // image view as it is.
        if (auto name = specifier->minimumValueImage(); name && !name->empty())
            cell->minImage()->setImage(Image::imageWithContentsOfFile(reader->pathForImageNamed(*name)));
        if (auto name = specifier->maximumValueImage(); name && !name->empty())
            cell->maxImage()->setImage(Image::imageWithContentsOfFile(reader->pathForImageNamed(*name)));
        auto slider = cell->slider();
        slider->setMinimumValue(specifier->minimumValue());
        slider->setMaximumValue(specifier->maximumValue());
        auto value = currentValue(*specifier);
        // The stored or default value becomes a float, and a row with neither starts at 0.
        slider->setValue(value ? static_cast<float>(value->doubleValue()) : 0.0f);
        slider->removeTargetForControlEvents(this, Control::EventValueChanged);
        slider->addTargetActionForControlEvents(self(), &STAppSettingsViewController::sliderChangedValue,
                                                Control::EventValueChanged);
        slider->setKey(specifier->key());
        cell->setNeedsLayout();
        return cell;
    }
    if (type == STSpecifier::kChildPane) {
        auto cell = titleValueCell(tableView, type, true);
        cell->textLabel()->setText(specifier->title());
        return cell;
    }
    if (type == STSpecifier::kOpenURL || type == STSpecifier::kMailCompose) {
        auto cell = titleValueCell(tableView, type, true);
        cell->textLabel()->setText(specifier->title());
        // For URL and mail rows, the default string is shown as the detail text.
        cell->detailTextLabel()->setText(specifier->defaultStringValue());
        return cell;
    }
    if (type == STSpecifier::kButton) return plainCell(TextAlignmentCenter);
    if (type == STSpecifier::kCustomView) {
        // A custom-view row uses the delegate's cell when there is one, and otherwise falls
        // through to a plain cell.
        if (auto d = delegate())
            if (auto cell = d->tableViewCellForSpecifier(tableView, specifier)) return cell;
    }
    return plainCell(TextAlignmentLeft);
}

std::optional<IndexPath> STAppSettingsViewController::tableViewWillSelectRowAtIndexPath(
    const std::shared_ptr<TableView>&, const IndexPath& indexPath) {
    auto specifier = settingsReader()->specifierForIndexPath(indexPath.section, indexPath.row);
    // Switch rows cannot be selected, since the switch itself takes the touch.
    if (specifier && specifier->type() == STSpecifier::kToggleSwitch) return std::nullopt;
    return indexPath;
}

void STAppSettingsViewController::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<TableView>& tableView,
                                                                   const IndexPath& indexPath) {
    auto specifier = settingsReader()->specifierForIndexPath(indexPath.section, indexPath.row);
    const std::string type = specifier ? specifier->type().value_or(std::string()) : std::string();
    auto nav = navigationController();

    if (type == STSpecifier::kMultiValue) {
        // One values pane is created and reused, and each push gives it the tapped specifier plus
        // this pane's reader and store. The row is remembered so viewWillAppear can flash it on
        // return.
        if (!valuesPane_) valuesPane_ = std::make_shared<STSpecifierValuesViewController>();
        currentIndexPath_ = indexPath;
        valuesPane_->setCurrentSpecifier(specifier);
        valuesPane_->setSettingsReader(settingsReader());
        valuesPane_->setSettingsStore(settingsStore());
        if (nav) nav->pushViewControllerAnimated(valuesPane_, true);
        return;
    }
    if (type == STSpecifier::kTextField) {
        auto cell =
            std::dynamic_pointer_cast<STPSTextFieldSpecifierViewCell>(tableView->cellForRowAtIndexPath(indexPath));
        // Tapping a text-field row focuses its field, which starts the keyboard handling.
        if (cell) cell->textField()->becomeFirstResponder();
        return;
    }
    if (type == STSpecifier::kChildPane) {
        if (auto className = specifier->viewControllerClass()) {
            // Screens named by class are built through the registry from the selector, file and
            // key. If none is built, the row is deselected and nothing is pushed.
            auto screen = STClassRegistry::makeScreen(*className, specifier->viewControllerSelector(),
                                                      specifier->file(), specifier->key());
            if (!screen) {
                tableView->deselectRowAtIndexPathAnimated(indexPath, true);
                return;
            }
            // Settings screens built this way inherit this pane's delegate and store.
            if (auto settingsScreen = std::dynamic_pointer_cast<STAppSettingsViewController>(screen)) {
                settingsScreen->setDelegate(delegate_);
                settingsScreen->setSettingsStore(settingsStore());
            }
            if (nav) {
                // The navigation delegate is cleared before the push, so pushing a screen that is
                // not a settings pane does not end the session through dismiss. viewWillAppear
                // reinstates it on return.
                nav->setDelegate({});
                nav->pushViewControllerAnimated(screen, true);
            }
            return;
        }
        if (auto file = specifier->file()) {
            // The file-based child pane is configured once: no Done button, with the shared store
            // and delegate. Each push then assigns the file and title and turns credits off.
            if (!childPane_) {
                childPane_ = makeChildPane();
                childPane_->setShowDoneButton(false);
                childPane_->setSettingsStore(settingsStore());
                childPane_->setDelegate(delegate_);
            }
            currentIndexPath_ = indexPath;
            childPane_->setFile(*file);
            childPane_->setTitle(specifier->title());
            childPane_->setShowCreditsFooter(false);
            if (nav) nav->pushViewControllerAnimated(childPane_, true);
            return;
        }
        // A child-pane row with neither a class nor a file does nothing but deselect.
        tableView->deselectRowAtIndexPathAnimated(indexPath, true);
        return;
    }
    if (type == STSpecifier::kOpenURL) {
        tableView->deselectRowAtIndexPathAnimated(indexPath, true);
        // The URL comes from the specifier's file field; text that does not parse opens nothing.
        if (auto url = URL::fromString(specifier->file().value_or(std::string())))
            Application::sharedApplication()->openURL(*url);
        return;
    }
    if (type == STSpecifier::kButton) {
        tableView->deselectRowAtIndexPathAnimated(indexPath, true);
        auto d = delegate();
        // The delegate gets the first chance, and a true return means it handled the tap.
        // Otherwise a registry action named by buttonClass and buttonAction runs, with a warning
        // logged first.
        if (d && d->settingsViewControllerButtonTappedForKey(self(), specifier->key())) return;
        auto className = specifier->buttonClass();
        auto selector = specifier->buttonAction();
        if (!className || !selector) return;
        if (auto action = STClassRegistry::buttonAction(*className, *selector)) {
            Log::write(
                "STSettingsKit Warning: Using STButtonSpecifier without implementing the delegate method is "
                "deprecated");
            action(self(), specifier->key());
        }
        return;
    }
    if (type == STSpecifier::kMailCompose) {
        tableView->deselectRowAtIndexPathAnimated(indexPath, true);
        openMailComposer(specifier);
        return;
    }
    // Switches, sliders and everything else.
    tableView->deselectRowAtIndexPathAnimated(indexPath, false);
}

void STAppSettingsViewController::openMailComposer(const std::shared_ptr<STSpecifier>& specifier) {
    // Without a mail account, an alert is shown and no composer is created.
    if (!MailComposeViewController::canSendMail()) {
        auto alert = std::make_shared<AlertView>(
            localizedMain("Mail not configured"),
            localizedMain("This device is not configured for sending Email. Please configure the Mail settings in the "
                          "Settings app."),
            std::weak_ptr<AlertViewDelegate>(), localizedMain("OK"), std::vector<std::string>{});
        alert->show();
        return;
    }
    auto composer = MailComposeViewController::create();
    if (!composer) return;
    composer->setSubject(specifier->localizedObjectForKey("STMailComposeSubject"));
    // Collects the string entries of an array value, skipping entries that are not strings. A
    // missing or non-array value gives an empty list.
    auto recipients = [&](const char* key) {
        std::vector<std::string> list;
        if (auto* value = specifier->objectForKey(key); value && value->array())
            for (const auto& entry : *value->array())
                if (entry.string()) list.push_back(*entry.string());
        return list;
    };
    if (specifier->objectForKey("STMailComposeToRecipents"))
        composer->setToRecipients(recipients("STMailComposeToRecipents"));
    if (specifier->objectForKey("STMailComposeCcRecipents"))
        composer->setCcRecipients(recipients("STMailComposeCcRecipents"));
    if (specifier->objectForKey("STMailComposeBccRecipents"))
        composer->setBccRecipients(recipients("STMailComposeBccRecipents"));
    auto d = delegate();
    // A body from the delegate wins over the specifier's localized body. The HTML flag is on only
    // when the specifier sets STMailComposeBodyIsHTML to a true value.
    std::optional<std::string> body = d ? d->mailComposeBody() : std::nullopt;
    if (!body) body = specifier->localizedObjectForKey("STMailComposeBody");
    const auto* html = specifier->objectForKey("STMailComposeBodyIsHTML");
    composer->setMessageBodyIsHTML(*body, html && html->boolValue());
    // Presents from the delegate's controller if it gives one, and otherwise from this pane. The
    // composer's delegate is this pane when it presents, else the presenter, cast to the mail
    // delegate interface, which yields null when it does not adopt it.
    std::shared_ptr<ViewController> presenter = d ? d->viewControllerForMailComposeView() : nullptr;
    if (!presenter) presenter = self();
    composer->setMailComposeDelegate(presenter == self()
                                         ? weakAs<MailComposeViewControllerDelegate>()
                                         : std::dynamic_pointer_cast<MailComposeViewControllerDelegate>(presenter));
    presenter->presentModalViewControllerAnimated(composer, true);
}

void STAppSettingsViewController::mailComposeControllerDidFinishWithResultError(
    const std::shared_ptr<MailComposeViewController>&, MailComposeResult result, const std::optional<Error>& error) {
    // Closes the composer before reporting the result and any error.
    dismissModalViewControllerAnimated(true);
    MailComposer::tellOutcome(result, error);
}

void STAppSettingsViewController::navigationControllerWillShowViewControllerAnimated(
    const std::shared_ptr<NavigationController>&, const std::shared_ptr<ViewController>& viewController, bool) {
    // Moving to a screen that is not a settings pane or values pane ends the session, for example
    // when the stack pops back past the first settings pane. dismiss then clears this delegate, so
    // it runs once.
    if (std::dynamic_pointer_cast<STAppSettingsViewController>(viewController) ||
        std::dynamic_pointer_cast<STSpecifierValuesViewController>(viewController))
        return;
    dismiss();
}

// --- Text fields --------------------------------------------------------------------

bool STAppSettingsViewController::textFieldShouldBeginEditing(const std::shared_ptr<TextField>& textField) {
    // Records focus here as well as in DidBegin, so dismiss and viewWillDisappear can end editing
    // that has just started.
    textField->setTextAlignment(TextAlignmentLeft);
    currentFirstResponder_ = textField;
    return true;
}

void STAppSettingsViewController::textFieldDidBeginEditing(const std::shared_ptr<TextField>& textField) {
    currentFirstResponder_ = textField;
    auto visible = tableView() ? tableView()->indexPathsForVisibleRows() : std::vector<IndexPath>{};
    // With no visible rows there is no row to scroll back to, so (0,0) is recorded and editing
    // ends at once.
    if (visible.empty()) {
        topmostRowBeforeKeyboardWasShown_ = IndexPath{0, 0};
        textField->resignFirstResponder();
        return;
    }
    // The topmost visible row is where keyboardWillHide scrolls back to.
    topmostRowBeforeKeyboardWasShown_ = visible.front();
}

void STAppSettingsViewController::textFieldDidEndEditing(const std::shared_ptr<TextField>&) {
    currentFirstResponder_.reset();
}

bool STAppSettingsViewController::textFieldShouldReturn(const std::shared_ptr<TextField>& textField) {
    // Return only closes the keyboard; the text was already stored keystroke by keystroke through
    // textChanged.
    textField->resignFirstResponder();
    return true;
}

}  // namespace clipora
