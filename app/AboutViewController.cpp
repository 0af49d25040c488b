/*
 * Builds and runs the about screen. loadView lays out a scroll view holding an icon, a version
 * label, the HD switch with its note, fourteen tagged buttons and a caption under them;
 * viewDidLoad then fills in texts from the bundle and the stored HD flag. A button's tag picks its
 * action in buttonClick: a page in one reused web controller, a link handed to OpenLink, the share
 * sheet, or an e-mail. The sheet's choice returns through actionSheetClickedButtonAtIndex and a
 * finished e-mail through the mail delegate method, and each clears its delegate afterwards.
 */
#include "app/AboutViewController.h"

#include "app/AppConfig.h"
#include "app/MailComposer.h"
#include "app/NeighbourServices.h"
#include "app/OpenLink.h"
#include "app/TextEscaping.h"
#include "app/UnavailableAction.h"
#include "app/Utility.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MailComposeViewController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/NavigationController.h"

namespace clipora {

using namespace platform;

namespace {

// Yields an empty string when the Info.plist key is missing or its value is not a string, so
// callers format it without checks.
std::string bundleString(std::string_view key) {
    const Value* value = Bundle::mainBundle()->objectForInfoDictionaryKey(key);
    return value && value->isString() ? *value->string() : std::string();
}

// The buttons' captions, by tag (what the interface file would show).
const char* const kButtonTitles[] = {"",           "Website",  "Rate this app", "Share this app", "FAQs",
                                     "Videos",     "Fan Page", "Follow us",     "Feedback",       "Uplonix 2",
                                     "Newsletter", "Quorbel",  "News",          "More apps",      "Even more apps"};

}  // namespace

// Must run before viewDidLoad, which dereferences the views created here without null checks.
void AboutViewController::loadView() {
    ViewController::loadView();
    auto root = view();
    const Rect bounds = root->bounds();
    scrollView_ = std::make_shared<ScrollView>(bounds);
    scrollView_->setAutoresizingMask(View::AutoresizingFlexibleWidth | View::AutoresizingFlexibleHeight);
    root->addSubview(scrollView_);
    icon_ = std::make_shared<ImageView>(Rect(20, 20, 57, 57));
    icon_->setImage(Image::imageNamed("videoThumnail.png"));
    appName_ = std::make_shared<Label>(Rect(90, 20, 210, 21));
    // The switch's own label, on its line.
    auto hdLabel = std::make_shared<Label>(Rect(20, 90, 170, 27));
    hdLabel->setText("HD Video");
    switchHDVideo_ = std::make_shared<Switch>(Rect(200, 90, 79, 27));
    // sharedAs needs the controller to be owned by a shared_ptr already; the closures below keep
    // only this weak pointer, so a button or switch never keeps the controller alive.
    std::weak_ptr<AboutViewController> weak = sharedAs<AboutViewController>();
    switchHDVideo_->addActionForControlEvents(
        [weak](const std::shared_ptr<Control>&) {
            if (auto self = weak.lock()) self->onSwitchChanged();
        },
        Control::EventValueChanged);
    // Two switches choose HD: this one for the browser's videos, the
    // settings' "Download HD" for the video lists' downloads. The line under
    // it says which.
    auto hdNote = std::make_shared<Label>(Rect(20, 117, 280, 21));
    hdNote->setText(kHDVideoNote);
    for (auto view : std::initializer_list<std::shared_ptr<View>>{icon_, appName_, hdLabel, switchHDVideo_, hdNote})
        scrollView_->addSubview(view);
    // The first button starts just below the note, which ends at 117 + 21 = 138.
    float y = 140;
    // Buttons are pushed in tag order, so buttons_[tag - 1] has that tag; tag t sits at y = 140 +
    // 60 × (t − 1), which puts tag 14 at 920 and leaves y at 980 for the caption.
    for (int tag = 1; tag <= 14; ++tag) {
        auto button = std::make_shared<Button>(Rect(20, y, 280, 44));
        button->setTag(tag);
        // Tags 1 to 14 stay inside the 15 captions; entry 0 is never read.
        button->setTitleForState(kButtonTitles[tag], Control::StateNormal);
        button->addActionForControlEvents(
            [weak](const std::shared_ptr<Control>& sender) {
                if (auto self = weak.lock()) self->buttonClick(std::dynamic_pointer_cast<Button>(sender));
            },
            Control::EventTouchUpInside);
        scrollView_->addSubview(button);
        buttons_.push_back(button);
        y += 60;
    }
    // Index 8 holds tag 9 because of the push order above.
    uplonixButton_ = buttons_[8];  // tag 9
    uplonixLabel_ = std::make_shared<Label>(Rect(20, y, 280, 21));
    scrollView_->addSubview(uplonixLabel_);
}

// Linear search; returns null for a tag outside 1 to 14 or after viewDidUnload has cleared the
// list.
std::shared_ptr<Button> AboutViewController::buttonWithTag(int tag) const {
    for (const auto& button : buttons_)
        if (button->tag() == tag) return button;
    return nullptr;
}

void AboutViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // With no CFBundleVersion the label reads "Version " followed by nothing.
    appName_->setText(Text::format("Version %@", bundleString("CFBundleVersion")));
    uplonixLabel_->setText("Uplonix 2");
    uplonixButton_->setImageForState(Image::imageNamed("Uplonix_60x60.png"), Control::StateNormal);
    auto doneItem = std::make_shared<BarButtonItem>(BarButtonItem::SystemItemDone);
    doneItem->setTargetAction(sharedAs<AboutViewController>(), &AboutViewController::done);
    navigationItem()->setRightBarButtonItem(doneItem);
    setTitle(Text::format("About %@", bundleString("CFBundleDisplayName")));
    // The height covers the caption, which ends at 980 + 21 = 1001.
    scrollView_->setContentSize(Size{320, 1140});
    // The switch shows the stored flag; onSwitchChanged writes it back under the same key.
    switchHDVideo_->setOn(UserDefaults::standardUserDefaults()->boolForKey(kHDVideoKey));
}

void AboutViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Applies the tint on every appearance, not only on the first load.
    if (auto nav = navigationController()) nav->navigationBar()->setTintColor(Utility::getColor("333333"));
}

// Drops every view so the next loadView builds them again; webViewController_ and shareSheet_ are
// not part of the views and stay.
void AboutViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    appName_ = nullptr;
    icon_ = nullptr;
    scrollView_ = nullptr;
    switchHDVideo_ = nullptr;
    uplonixButton_ = nullptr;
    uplonixLabel_ = nullptr;
    buttons_.clear();
}

// Prefers the presenter; the navigation controller is the fallback when nothing is reported as
// presenting.
void AboutViewController::done() {
    if (auto presenter = presentingViewController())
        presenter->dismissModalViewControllerAnimated(true);
    else if (auto nav = navigationController())
        nav->dismissModalViewControllerAnimated(true);
}

void AboutViewController::onSwitchChanged() {
    UserDefaults::standardUserDefaults()->setBool(switchHDVideo_->isOn(), kHDVideoKey);
}

void AboutViewController::buttonClick(const std::shared_ptr<Button>& button) {
    const AppConfig& config = AppConfig::current();
    const std::string name = bundleString("CFBundleName");
    const std::string site = config.makerSiteURL;
    // A new sheet is built on every click, whatever the tag; holding it in shareSheet_ keeps it
    // alive while it is shown.
    shareSheet_ = std::make_shared<ActionSheet>(
        "How do you want to share?", weakAs<ActionSheetDelegate>(), std::string("Cancel"), std::nullopt,
        std::vector<std::string>{"Post on Facebook Wall", "Tweet on Twitter", "Email Friends"});
    auto open = [](const std::string& link) { OpenLink::shareOpenLink()->openLinkShareLink(link); };
    // A null sender counts as tag 0 and reaches the default case.
    switch (button ? button->tag() : 0) {
    case 1: showURLWithTitle(site + "/clipora", name); break;
    case 2: open(config.reviewLink()); break;
    case 3: shareSheet_->showInView(view()); break;
    case 4: showURLWithTitle(site + "/clipora/faq", Text::format("%@ FAQs", name)); break;
    case 5: open(config.makerVideoChannelURL); break;
    case 6: openFacebookFanPageUrl(Text::format("%@ Facebook Fan Page", name), config.makerFanPageURL); break;
    case 7:
        openTwitterAppForFollowingUserTitleUrl(
            config.makerMicroblogAccount, Text::format("%@ Twitter Page", name),
            "https://" + config.microblogWebHost + "/" + config.makerMicroblogAccount);
        break;
    case 8:
        sendEmailWithBodyIsHtmlTo(
            Text::format("%@ Feedback", name),
            Text::format("\n\n\n\nHere is my information:\nDevice Type: %@\n\rApp Version: %@\n\riOS Version: %@",
                         Utility::getDeviceType(), bundleString("CFBundleVersion"),
                         Device::currentDevice()->systemVersion()),
            false, {config.makerSupportEmail});
        break;
    // at() throws std::out_of_range, so tags 9, 13 and 14 need at least three entries in
    // otherProductLinks.
    case 9: open(config.otherProductLinks.at(0)); break;
    case 13: open(config.otherProductLinks.at(1)); break;
    case 14: open(config.otherProductLinks.at(2)); break;
    case 10: showURLWithTitle(site + "/subscribe", "Subscribe to Quorbel"); break;
    case 11: showURLWithTitle(site, "Quorbel"); break;
    case 12: showURLWithTitle(config.newsPageURL, "Clipora News"); break;
    default: showURLWithTitle("", ""); break;
    }
}

// One web controller is created once and reused; it is pushed only inside a navigation controller,
// but the tint and the URL are applied either way.
void AboutViewController::showURLWithTitle(const std::string& address, const std::string&) {
    if (!webViewController_) webViewController_ = std::make_shared<IKWebController>();
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(webViewController_, true);
    webViewController_->setToolbarTintColor(Utility::getColor("333333"));
    // An address that does not parse leaves the controller showing its previous page.
    if (auto url = URL::fromString(address)) webViewController_->openURL(*url);
}

void AboutViewController::openFacebookFanPageUrl(const std::string& title, const std::string& address) {
    auto app = Application::sharedApplication();
    // Tries the social app's profile link built from the fan page id first; when it cannot be
    // built or opened, the web page is shown instead.
    auto profile = URL::fromString("fb://profile/" + AppConfig::current().makerFanPageID);
    if (profile && app->canOpenURL(*profile)) {
        app->openURL(*profile);
        return;
    }
    showURLWithTitle(address, title);
}

void AboutViewController::openTwitterAppForFollowingUserTitleUrl(const std::string& user, const std::string& title,
                                                                 const std::string& address) {
    // Only the simplytweet entry uses the full web page; the others carry just the user name.
    const std::string webPage = "https://" + AppConfig::current().microblogWebHost + "/" + user;
    const std::vector<std::string> links = {Text::format("tweetie://user?screen_name=%@", user),
                                            Text::format("x-birdfeed://user?screen_name=%@", user),
                                            Text::format("twit:///user?screen_name=%@", user),
                                            Text::format("icebird://user?screen_name=%@", user),
                                            Text::format("fluttr://user/%@", user),
                                            "simplytweet:?link=" + webPage,
                                            Text::format("tweetings:///user?screen_name=%@", user),
                                            Text::format("echofon:///user_timeline?%@", user)};
    auto app = Application::sharedApplication();
    // Clients are tried in list order and the first one that can open its link wins; with none
    // installed, the address is shown in the web controller.
    for (const auto& link : links) {
        auto url = URL::fromString(link);
        if (url && app->canOpenURL(*url)) {
            app->openURL(*url);
            return;
        }
    }
    showURLWithTitle(address, title);
}

void AboutViewController::sendEmailWithBodyIsHtmlTo(const std::string& subject, const std::string& body, bool isHTML,
                                                    const std::vector<std::string>& recipients) {
    MailComposer::presentFrom(sharedAs<AboutViewController>(), weakAs<MailComposeViewControllerDelegate>(), subject,
                              body, isHTML, recipients, "Notice");
}

void AboutViewController::mailComposeControllerDidFinishWithResultError(
    const std::shared_ptr<MailComposeViewController>& controller, MailComposeResult result,
    const std::optional<Error>& error) {
    // The composer was presented by this controller, so it dismisses it; clearing the delegate
    // then stops any further callback to this object.
    dismissModalViewControllerAnimated(true);
    if (controller) controller->setMailComposeDelegate({});
    MailComposer::tellOutcome(result, error);
}

std::string AboutViewController::microblogStatusAddress(const std::string& link, const std::string& message) {
    return "https://" + AppConfig::current().microblogWebHost +
           Text::format("/home?status=%@+%@", Text::percentEscape(message), Text::percentEscape(link));
}

void AboutViewController::tweetVideoLinkMessage(const std::string& link, const std::string& message) {
    std::weak_ptr<AboutViewController> weak = sharedAs<AboutViewController>();
    // The shortener blocks: it runs on a thread of its own.
    Thread::detach([weak, link, message] {
        // When shortening yields nothing, the long link is posted as it is.
        const std::string shortLink = Utility::getBitlyShortURL(link).value_or(link);
        Thread::performOnMainThread(
            [weak, shortLink, message] {
                if (auto self = weak.lock())
                    self->showURLWithTitle(microblogStatusAddress(shortLink, message), "Share Video on Twitter");
            },
            false);
    });
}

std::string AboutViewController::shareEmailBody() {
    const AppConfig& config = AppConfig::current();
    // Escaped once and used for both anchors; every value put into the markup is HTML-escaped.
    const std::string store = TextEscaping::html(config.storeLink);
    return "<html><body bgcolor=\"#FFFFFF\"><p><a href=\"" + store +
           "\"><img style=\"float:left;margin-right:5px;\" src=\"" + TextEscaping::html(config.iconURL) +
           "\"></a><a href=\"" + store + "\">" + TextEscaping::html(bundleString("CFBundleName")) +
           "</a> - Watch, Bookmark, Download, and Share Facebook videos right from your iPad/iPhone/iPod Touch. Check "
           "it out!</p></body></html>";
}

void AboutViewController::actionSheetClickedButtonAtIndex(const std::shared_ptr<ActionSheet>& sheet, int index) {
    if (!sheet) return;
    // Choices are counted from the first non-cancel button, so cancel and any other index match no
    // branch and only clear the delegate.
    const int first = sheet->firstOtherButtonIndex();
    const AppConfig& config = AppConfig::current();
    if (index == first) {
        // "Post on Facebook Wall" has no action in this version: the tap is told so.
        UnavailableAction::announce(UnavailableAction::kNothingToDo);
    } else if (index == first + 1) {
        if (auto url = URL::fromString(config.storeLink))
            NeighbourServices::shareURLTitle(*url, std::string(kShareTweetText) + config.productHashtag + "!");
    } else if (index == first + 2) {
        // An empty recipient list leaves the user to fill in the addresses.
        sendEmailWithBodyIsHtmlTo("Check out this cool Facebook Video app!", shareEmailBody(), true, {});
    }
    // Cleared after every choice, so a sheet that outlives this controller has no delegate to
    // call.
    sheet->setDelegate({});
}

}  // namespace clipora
