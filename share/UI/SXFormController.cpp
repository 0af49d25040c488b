/*
 * Runs a table form whose rows are grouped in sections added by addSectionHeaderFooter. Cells are
 * dequeued and filled from the row settings, and whatever a cell holds is saved into values_
 * before the cell is reused for another row. formValuesForSection can therefore merge the cells on
 * screen, the saved values and the rows' start values. The right button and Return both go through
 * validateForm, and the validating_, answerPending_ and saved_ flags decide whether the form
 * waits, takes taps again through validationRefused, or is closed by saveForm. Delegate operations
 * run only while the weak delegate is still alive.
 */
#include "share/UI/SXFormController.h"

#include <algorithm>

#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationItem.h"
#include "platform/uikit/TextField.h"
#include "share/Core/SX.h"
#include "share/Core/SXConfiguration.h"
#include "share/UI/SXCustomFormFieldCell.h"
#include "share/UI/SXFormFieldSettings.h"

namespace clipora {

using platform::BarButtonItem;
using platform::IndexPath;
using platform::TableView;

namespace {

// Text, no-correct text and password rows count as text rows; only they widen the label column and
// only they show their label as a placeholder.
bool isTextRow(int type) {
    return type == SXFormFieldSettings::SXFormFieldTypeText ||
           type == SXFormFieldSettings::SXFormFieldTypeTextNoCorrect ||
           type == SXFormFieldSettings::SXFormFieldTypePassword;
}

// A configured red of -1 means no colour is set; green and blue are not consulted then. Components
// run 0 to 255 and are scaled to 0 to 1, so 255, 51, 0 gives 1.0, 0.2, 0.0 at full alpha.
std::optional<platform::Color> configuredColor(const char* red, const char* green, const char* blue) {
    if (SXConfiguration::doubleValue(red) == -1) return std::nullopt;
    return platform::Color::colorWithRedGreenBlueAlpha(static_cast<float>(SXConfiguration::doubleValue(red) / 255.0),
                                                       static_cast<float>(SXConfiguration::doubleValue(green) / 255.0),
                                                       static_cast<float>(SXConfiguration::doubleValue(blue) / 255.0),
                                                       1);
}

}  // namespace

SXFormController::SXFormController(TableView::Style style) : TableViewController(style) {}

std::shared_ptr<SXFormController> SXFormController::self() { return sharedAs<SXFormController>(); }

void SXFormController::setUp(std::optional<std::string> title, const std::string& rightButtonTitle) {
    if (title) setTitle(*title);
    auto cancelItem = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemCancel);
    cancelItem->setTargetAction(self(), &SXFormController::cancel);
    navigationItem()->setLeftBarButtonItem(cancelItem);
    auto rightItem = std::make_shared<BarButtonItem>(rightButtonTitle, BarButtonItem::StyleDone);
    rightItem->setTargetAction(self(), &SXFormController::validateForm);
    navigationItem()->setRightBarButtonItem(rightItem);
    // A form that is set up again starts with no remembered input.
    values_.clear();
}

void SXFormController::addSectionHeaderFooter(std::vector<std::shared_ptr<SXFormFieldSettings>> rows,
                                              std::optional<std::string> header, std::optional<std::string> footer) {
    sections_.push_back(Section{std::move(rows), std::move(header), std::move(footer)});
    // The label width is measured only when the first section is added, and only without
    // placeholders; later sections never change it.
    if (!SXConfiguration::boolValue("usePlaceholders") && sections_.size() == 1) {
        auto font = platform::Font::boldSystemFontOfSize(17);
        float width = 0;
        // It is the widest label of the first section's text rows in bold 17 point, or 0 when
        // there are none.
        for (const auto& row : sections_.front().rows) {
            if (isTextRow(row->type()) && row->label()) width = std::max(width, font.sizeOfText(*row->label()).width);
        }
        labelWidth_ = width;
    }
}

void SXFormController::call(const Selector& selector) {
    // An empty selector or a delegate that has gone away means nothing is called.
    if (selector && !delegate_.expired()) selector(self());
}

void SXFormController::validateForm() {
    // A second tap while the first is judged, or on a saved form, would
    // send or log in twice.
    if (validating_ || saved_) return;
    // Holds the form alive while the delegate operation may close or drop it.
    auto keep = self();
    // Ending editing first lets the active field commit its text before the delegate reads the
    // values.
    if (activeField_) activeField_->resignFirstResponder();
    validating_ = true;
    answerPending_ = false;
    setRightButtonEnabled(false);
    // The delegate may, inside this call, save the form (saved_), ask to wait (answerPending_) or
    // do neither.
    call(validateSelector_);
    // Refused at once, or nobody checks: the form is the user's again.
    if (!saved_ && !answerPending_) validationRefused();
}

void SXFormController::validationRefused() {
    // After a save the form stays locked, so a late refusal cannot re-enable the button.
    if (saved_) return;
    validating_ = false;
    answerPending_ = false;
    setRightButtonEnabled(true);
}

void SXFormController::setRightButtonEnabled(bool enabled) {
    if (auto item = navigationItem()->rightBarButtonItem()) item->setEnabled(enabled);
}

void SXFormController::saveForm() {
    if (saved_) return;
    auto keep = self();
    saved_ = true;
    // validating_ stays set after saving, so isValidating stays true and validateForm refuses any
    // further tap.
    validating_ = true;
    setRightButtonEnabled(false);
    call(saveSelector_);
    // The save operation runs before the form is hidden.
    close();
}

void SXFormController::cancel() {
    auto keep = self();
    // The form is hidden first, then the delegate is told of the cancel.
    close();
    call(cancelSelector_);
}

void SXFormController::close() { SX::currentHelper()->hideCurrentViewControllerAnimated(true); }

SXFormController::Values SXFormController::formValuesForSection(int section) {
    Values result;
    if (section < 0 || section >= static_cast<int>(sections_.size())) return result;
    const auto& rows = sections_[section].rows;
    // Without a loaded view there are no cells, and only saved values and start values count.
    auto table = isViewLoaded() ? tableView() : nullptr;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const auto& row = rows[i];
        auto cell = table ? std::dynamic_pointer_cast<SXFormFieldCell>(
                                table->cellForRowAtIndexPath(IndexPath::indexPathForRowInSection(i, section)))
                          : nullptr;
        // The key check makes sure the cell on screen really shows this row and not a leftover
        // one.
        if (cell && cell->settings() && cell->settings()->key() == row->key()) {
            if (auto value = cell->getValue()) {
                result[row->key()] = *value;
                continue;
            }
        }
        // A row with no cell value, no saved value and no start is left out of the result unless
        // it is a switch.
        if (auto it = values_.find(row->key()); it != values_.end()) {
            result[row->key()] = it->second;
        } else if (row->type() == SXFormFieldSettings::SXFormFieldTypeSwitch) {
            // A row never on screen keeps the default the user would have
            // seen there.
            bool on = row->start() && *row->start() == "1";
            // For example a start of "1" reads "1", while a start of "yes" or no start reads "0".
            result[row->key()] = std::string(on ? "1" : "0");
        } else if (row->start()) {
            result[row->key()] = *row->start();
        }
    }
    return result;
}

std::shared_ptr<SXFormFieldSettings> SXFormController::rowSettingsForIndexPath(const IndexPath& indexPath) const {
    if (indexPath.section < 0 || indexPath.section >= static_cast<int>(sections_.size())) return nullptr;
    const auto& rows = sections_[indexPath.section].rows;
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(rows.size())) return nullptr;
    return rows[indexPath.row];
}

int SXFormController::numberOfSectionsInTableView(const std::shared_ptr<TableView>&) {
    return static_cast<int>(sections_.size());
}

int SXFormController::tableViewNumberOfRowsInSection(const std::shared_ptr<TableView>&, int section) {
    if (section < 0 || section >= static_cast<int>(sections_.size())) return 0;
    return static_cast<int>(sections_[section].rows.size());
}

std::optional<std::string> SXFormController::tableViewTitleForHeaderInSection(const std::shared_ptr<TableView>&,
                                                                              int section) {
    if (section < 0 || section >= static_cast<int>(sections_.size())) return std::nullopt;
    return sections_[section].header;
}

std::optional<std::string> SXFormController::tableViewTitleForFooterInSection(const std::shared_ptr<TableView>&,
                                                                              int section) {
    if (section < 0 || section >= static_cast<int>(sections_.size())) return std::nullopt;
    return sections_[section].footer;
}

std::shared_ptr<platform::TableViewCell> SXFormController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<TableView>& tableView, const IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<SXFormFieldCell>(tableView->dequeueReusableCellWithIdentifier("Cell"));
    if (!cell) {
        // Form, text colour and cell class are set only when a cell is made, and reused cells keep
        // them.
        cell = std::make_shared<SXCustomFormFieldCell>(platform::TableViewCell::CellStyleDefault, "Cell");
        cell->setForm(self());
        if (auto color = configuredColor("formFontColorRed", "formFontColorGreen", "formFontColorBlue")) {
            cell->textLabel()->setTextColor(*color);
        }
    }
    // Keep what was typed into the row this cell showed before.
    if (cell->settings()) {
        // The value of the row this cell showed before is saved under that row's key before the
        // cell takes a new row.
        if (auto value = cell->getValue()) values_[cell->settings()->key()] = *value;
    }
    auto settings = rowSettingsForIndexPath(indexPath);
    cell->setSettings(settings);
    // Index paths outside the sections get a cell with no settings and no text.
    if (!settings) return cell;
    if (SXConfiguration::boolValue("usePlaceholders")) {
        // With placeholders on, a text row shows its label only as the placeholder, while other
        // rows keep it as the visible label.
        cell->getTextField()->setPlaceholder(settings->label().value_or(""));
        cell->textLabel()->setText(isTextRow(settings->type()) ? std::string() : settings->label().value_or(""));
    } else {
        cell->setLabelWidth(labelWidth_);
        cell->textLabel()->setText(settings->label().value_or(""));
    }
    std::optional<std::string> value;
    // A value typed earlier wins over the row's start value.
    if (auto it = values_.find(settings->key()); it != values_.end()) {
        value = it->second;
    } else {
        value = settings->start();
    }
    cell->setValue(value);
    return cell;
}

bool SXFormController::textFieldShouldReturn(const std::shared_ptr<platform::TextField>&) {
    // Return submits the form just as the right button does.
    validateForm();
    return true;
}

void SXFormController::textFieldDidBeginEditing(const std::shared_ptr<platform::TextField>& field) {
    // Remembered so that validateForm can end editing in this field.
    activeField_ = field;
}

void SXFormController::viewDidLoad() {
    TableViewController::viewDidLoad();
    if (auto color = configuredColor("formBgColorRed", "formBgColorGreen", "formBgColorBlue")) {
        tableView()->setBackgroundColor(*color);
    }
}

void SXFormController::viewDidAppear(bool animated) {
    TableViewController::viewDidAppear(animated);
    // The guard ensures the first section has a row before selecting the default index path.
    if (autoSelect_ && !sections_.empty() && !sections_.front().rows.empty()) {
        tableView()->selectRowAtIndexPathAnimatedScrollPosition(IndexPath{}, false, TableView::ScrollPositionNone);
    }
}

void SXFormController::viewDidDisappear(bool animated) {
    TableViewController::viewDidDisappear(animated);
    // Runs on every disappearance, whether through cancel or save.
    SX::currentHelper()->viewWasDismissed();
}

}  // namespace clipora
