/*
 * Customises the inherited settings table with row kinds of its own: a like widget drawn in a web
 * view, links to other apps and custom addresses, and follow rows for two social services. Every
 * other row goes to STAppSettingsViewController. Row height, cell building and tap handling each
 * test the specifier's type on their own, so adding a kind takes a branch in each of them. Follow
 * rows try native app address schemes through openFirst and fall back to a web page. Link rows go
 * through the OpenLink object that each controller makes for itself.
 */
#include "app/SettingViewController.h"

#include "app/AppConfig.h"
#include "app/UnavailableAction.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/InterfaceOrientation.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/WebView.h"
#include "social/sdk/FBHosts.h"

namespace clipora {

using namespace platform;

namespace {

// True only when the device answers the idiom query and reports the pad idiom; a device that does
// not answer counts as a phone and gets the narrower like-cell margin.
bool isPad() {
    auto device = Device::currentDevice();
    return device->answersUserInterfaceIdiom() && device->userInterfaceIdiom() == Device::UserInterfaceIdiomPad;
}

// Succeeds only when the address parses, the application says it can open it and the open itself
// succeeds; && stops at the first failure, so canOpenURL is never asked about a null URL. A false
// result lets the caller try its next address.
bool openFirst(const std::string& address) {
    auto url = URL::fromString(address);
    auto app = Application::sharedApplication();
    return url && app->canOpenURL(*url) && app->openURL(*url);
}

}  // namespace

// Each controller owns its own OpenLink, which serves the link rows.
SettingViewController::SettingViewController() : opener_(std::make_shared<OpenLink>()) {}

// Child panes of the settings tree are built as this class too, so nested pages get the same
// custom rows and background.
std::shared_ptr<STAppSettingsViewController> SettingViewController::makeChildPane() {
    return std::make_shared<SettingViewController>();
}

void SettingViewController::viewDidLoad() {
    STAppSettingsViewController::viewDidLoad();
    setTitle("Settings");
}

void SettingViewController::viewWillAppear(bool animated) {
    STAppSettingsViewController::viewWillAppear(animated);
    // Without a table there is nothing to put a background behind.
    if (!tableView()) return;
    // The background is rebuilt on every appearance to the table's current bounds, from the image
    // that the settings reader resolves for background.png.
    auto background = std::make_shared<ImageView>(tableView()->bounds());
    background->setImage(Image::imageWithContentsOfFile(settingsReader()->pathForImageNamed("background.png")));
    tableView()->setBackgroundView(background);
}

bool SettingViewController::shouldAutorotateToInterfaceOrientation(int orientation) {
    // Only portrait and one landscape side are accepted; any other orientation is refused.
    return orientation == InterfaceOrientationPortrait || orientation == InterfaceOrientationLandscapeRight;
}

void SettingViewController::didRotateFromInterfaceOrientation(int) {
    // Reloading rebuilds the header labels, which are sized from the view's width, and the like
    // cells, whose web view frames come from the cell width.
    if (tableView()) tableView()->reloadData();
}

std::shared_ptr<View> SettingViewController::tableViewViewForHeaderInSection(const std::shared_ptr<TableView>&,
                                                                             int section) {
    auto title = settingsReader()->titleForSection(section);
    // A section whose title is missing or empty gets no custom header.
    if (!title || title->empty()) return nullptr;
    auto label = std::make_shared<Label>(Rect(0, 0, view()->bounds().size.width, 44));
    // The three leading spaces indent the title inside the full-width, 44-point label.
    label->setText(Text::format("   %@", *title));
    label->setTextColor(Color::whiteColor());
    label->setFont(Font::boldSystemFontOfSize(16));
    label->setBackgroundColor(Color::clearColor());
    return label;
}

std::optional<float> SettingViewController::tableViewHeightForRowAtIndexPath(
    const std::shared_ptr<TableView>& tableView, const IndexPath& indexPath) {
    auto specifier = settingsReader()->specifierForIndexPath(indexPath.section, indexPath.row);
    const auto type = specifier ? specifier->type() : std::nullopt;
    // A like row is 120 points tall, which fits the 100-point web view placed 10 points down. An
    // other-app row is 60 points tall to hold a title and a subtitle. A missing specifier or type
    // falls through to the base height.
    if (type == kFacebookLike) return 120.0f;
    if (type == kOtherApp) return 60.0f;
    return STAppSettingsViewController::tableViewHeightForRowAtIndexPath(tableView, indexPath);
}

// Builds a page that holds only an iframe of the like plugin for fanPageName, 20 points narrower
// than cellWidth: a cellWidth of 320 gives an iframe 300 px wide and 100 px high. The href is the
// escaped web host, an escaped slash, then the escaped page name. The query separators are written
// as &amp; because the address sits inside an HTML attribute.
std::string SettingViewController::likeWidgetHTML(const std::string& fanPageName, float cellWidth) {
    const std::string web = FBHosts::current().web;
    const std::string width = Text::format("%i", static_cast<int>(cellWidth - 20));
    const std::string src = "http://" + web + "/plugins/like.php?href=" + Text::percentEscape(web) + "%2F" +
                            Text::percentEscape(fanPageName) +
                            "&amp;send=false&amp;layout=standard&amp;width=" + width +
                            "&amp;show_faces=true&amp;action=like&amp;colorscheme=light&amp;font&amp;height=100";
    const std::string frame =
        "<iframe src=\"" + src +
        "\" scrolling=\"no\" frameborder=\"0\" style=\"border:none; overflow:hidden; width:" + width +
        "px; height:100px;\" allowTransparency=\"true\"></iframe>";
    return Text::format("<HTML><BODY>%@</BODY></HTML>", frame);
}

std::shared_ptr<TableViewCell> SettingViewController::likeCell(const std::shared_ptr<TableView>& tableView,
                                                               const STSpecifier& specifier) {
    // A reused like cell is taken when the table has one. A new cell is given the table's width
    // and the 120-point row height, so the web view frame below can be worked out before layout.
    auto cell = tableView->dequeueReusableCellWithIdentifier(kFacebookLike);
    if (!cell) {
        cell = std::make_shared<TableViewCell>(TableViewCell::CellStyleDefault, kFacebookLike);
        cell->setFrame(Rect(0, 0, tableView->bounds().size.width, 120));
    }
    cell->setClipsToBounds(true);
    const float width = cell->frame().size.width;
    // On a pad the margin is 100, so a 768-wide cell puts the web view at x 50 with a width of
    // 668. On a phone the margin is 20, so a 320-wide cell gives x 10 and a width of 300.
    const float margin = isPad() ? 100 : 20;
    const Rect frame(margin / 2, 10, width - margin, 100);
    // The web view is looked up by its tag, so a reused cell keeps its single web view instead of
    // gaining another one on each reuse.
    auto webView = std::dynamic_pointer_cast<WebView>(cell->viewWithTag(kLikeWebViewTag));
    if (!webView) {
        webView = std::make_shared<WebView>(frame);
        webView->setTag(kLikeWebViewTag);
        webView->layer()->setCornerRadius(10);
        webView->layer()->setMasksToBounds(true);
        cell->addSubview(webView);
    }
    // The frame is set again because a reused cell may now have a different width.
    webView->setFrame(frame);
    // The page is reloaded each time the cell is shown, with the specifier's title as the fan page
    // name.
    webView->loadHTMLStringBaseURL(likeWidgetHTML(specifier.title(), width), std::nullopt);
    return cell;
}

std::shared_ptr<TableViewCell> SettingViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<TableView>& tableView, const IndexPath& indexPath) {
    auto specifier = settingsReader()->specifierForIndexPath(indexPath.section, indexPath.row);
    // A missing specifier or type becomes an empty string, which matches none of the custom kinds
    // and therefore goes to the base class.
    const std::string type = specifier ? specifier->type().value_or(std::string()) : std::string();
    if (type == kFacebookLike) return likeCell(tableView, *specifier);
    const bool ours = type == kOtherApp || type == kOpenCustomURL || type == kFollowFacebook || type == kFollowTwitter;
    if (!ours) return STAppSettingsViewController::tableViewCellForRowAtIndexPath(tableView, indexPath);

    // Cells are reused by kind, with the type string as the identifier, so a subtitle-style
    // other-app cell is not handed to a default-style kind.
    auto cell = tableView->dequeueReusableCellWithIdentifier(type);
    if (!cell)
        cell = std::make_shared<TableViewCell>(
            type == kOtherApp ? TableViewCell::CellStyleSubtitle : TableViewCell::CellStyleDefault, type);
    cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
    cell->textLabel()->setText(specifier->title());
    // Other-app rows show the footer text as a subtitle and take their icon name from the default
    // value when that value is a string. Follow rows use fixed icons, and custom-URL rows get
    // none.
    std::optional<std::string> icon;
    if (type == kOtherApp) {
        cell->detailTextLabel()->setText(specifier->footerText());
        if (auto value = specifier->defaultValue(); value && value->string()) icon = *value->string();
    } else if (type == kFollowFacebook) {
        icon = "facebook.png";
    } else if (type == kFollowTwitter) {
        icon = "twitter.png";
    }
    // The image is set, or cleared with nullptr, every time, so a reused cell does not keep the
    // icon of an earlier row.
    cell->imageView()->setImage(icon ? Image::imageWithContentsOfFile(settingsReader()->pathForImageNamed(*icon))
                                     : nullptr);
    return cell;
}

void SettingViewController::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<TableView>& tableView,
                                                             const IndexPath& indexPath) {
    auto specifier = settingsReader()->specifierForIndexPath(indexPath.section, indexPath.row);
    const std::string type = specifier ? specifier->type().value_or(std::string()) : std::string();
    // The widget takes its own taps; a tap on the row itself has nothing to
    // do, and says so as other such controls do.
    if (type == kFacebookLike) return UnavailableAction::announce(UnavailableAction::kNothingToDo);
    // Link rows hand the specifier's file value, which may be absent, to OpenLink. Follow rows use
    // that value as the page id or screen name, and an empty string when it is absent.
    if (type == kOtherApp || type == kOpenCustomURL) return openLinkShareLink(specifier->file());
    if (type == kFollowFacebook) return openFacebookFanPage(specifier->file().value_or(std::string()));
    if (type == kFollowTwitter) return openTwitterAppForFollowingUser(specifier->file().value_or(std::string()));
    STAppSettingsViewController::tableViewDidSelectRowAtIndexPath(tableView, indexPath);
}

void SettingViewController::openLinkShareLink(const std::optional<std::string>& link) {
    opener_->openLinkShareLink(link);
}

void SettingViewController::openFacebookFanPage(const std::string& pageId) {
    // Tries the native page address first. If that cannot be opened, it opens the web application
    // page for the same escaped id on the host that FBHosts gives.
    const std::string id = Text::percentEscape(pageId);
    if (openFirst("fb://page/" + id)) return;
    if (auto web = URL::fromString("https://" + FBHosts::current().web + "/apps/application.php?id=" + id))
        Application::sharedApplication()->openURL(*web);
}

void SettingViewController::openTwitterAppForFollowingUser(const std::string& screenName) {
    const std::string name = Text::percentEscape(screenName);
    const AppConfig& config = AppConfig::current();
    const std::string profile = "http://" + config.microblogWebHost + "/" + name;
    // Tries each app address scheme in list order and stops at the first one that opens. One
    // scheme carries the escaped web profile address instead of the bare name.
    for (const std::string& address : {"tweetbot://<screenname>/follow/" + name, "tweetie://user?screen_name=" + name,
                                       "x-birdfeed://user?screen_name=" + name, "twit:///user?screen_name=" + name,
                                       "icebird://user?screen_name=" + name, "fluttr://user/" + name,
                                       "simplytweet:?link=" + Text::percentEscape(profile),
                                       "tweetings:///user?screen_name=" + name, "echofon:///user_timeline?" + name})
        if (openFirst(address)) return;
    // When no app scheme opens, the profile is opened on AppConfig's microblog mobile host.
    if (auto mobile = URL::fromString("http://" + config.microblogMobileHost + "/" + name))
        Application::sharedApplication()->openURL(*mobile);
}

}  // namespace clipora
