/*
 * Shows a settings page in a web view and turns mailto links tapped on it into a mail composer.
 * makeForSelector builds a pane from a selector name, which picks either a URL or a bundled file
 * and stores it in url_. loadView creates the web view, viewWillAppear loads url_ into it, and
 * webViewDidFinishLoad copies the page title. A mailto navigation is cancelled, its address and
 * query are parsed into a message, and a composer is presented modally, which the finish callback
 * dismisses before reporting the outcome.
 */
#include "app/settings/STAppSettingsWebViewController.h"

#include "app/MailComposer.h"

#include <filesystem>

#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"
#include "platform/media/MailComposeViewController.h"

namespace clipora {

using namespace platform;

// The key argument is ignored; a string that URL::fromString rejects leaves url_ empty, so
// viewWillAppear loads nothing.
std::shared_ptr<STAppSettingsWebViewController> STAppSettingsWebViewController::initWithURLKey(
    const std::string& url, const std::optional<std::string>&) {
    auto pane = std::make_shared<STAppSettingsWebViewController>();
    pane->url_ = URL::fromString(url);
    return pane;
}

std::shared_ptr<STAppSettingsWebViewController> STAppSettingsWebViewController::initWithFileKey(
    const std::string& file, const std::optional<std::string>&) {
    auto pane = std::make_shared<STAppSettingsWebViewController>();
    pane->url_ = URL::fromString(file);
    // A string with no scheme, such as "help/about.html", is treated as a resource in the main
    // bundle rather than as a URL.
    if (!pane->url_ || pane->url_->scheme().empty()) {
        const std::filesystem::path name(file);
        std::string extension = name.extension().string();
        // extension() keeps the leading dot, so ".html" becomes "html", and "help/about.html" is
        // looked up as "help/about" of type "html".
        if (!extension.empty()) extension.erase(0, 1);
        auto path = Bundle::mainBundle()->pathForResource((name.parent_path() / name.stem()).string(), extension);
        // A resource missing from the bundle leaves url_ empty, so nothing is loaded.
        pane->url_ = path ? std::optional<URL>(URL::fileURLWithPath(*path)) : std::nullopt;
    }
    return pane;
}

std::shared_ptr<ViewController> STAppSettingsWebViewController::makeForSelector(
    const std::optional<std::string>& selector, const std::optional<std::string>& file,
    const std::optional<std::string>& key) {
    // With no selector the pane has no URL; an unknown selector gives null, and a missing file
    // becomes an empty string.
    if (!selector) return std::make_shared<STAppSettingsWebViewController>();
    if (*selector == "initWithURL:key:") return initWithURLKey(file.value_or(std::string()), key);
    if (*selector == "initWithFile:key:") return initWithFileKey(file.value_or(std::string()), key);
    return nullptr;
}

void STAppSettingsWebViewController::loadView() {
    ViewController::loadView();
    // Sized to the root view and resized with it in both directions; the delegate routes the load
    // and navigation callbacks below to this controller.
    webView_ = std::make_shared<WebView>(view()->bounds());
    webView_->setAutoresizingMask(View::AutoresizingFlexibleWidth | View::AutoresizingFlexibleHeight);
    webView_->setDelegate(weakAs<WebViewDelegate>());
    view()->addSubview(webView_);
}

void STAppSettingsWebViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    // Dropped with the view so the next loadView makes a fresh one; viewWillAppear checks for null
    // in between.
    webView_.reset();
}

void STAppSettingsWebViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Runs on every appearance, so coming back to the pane reloads the page.
    if (webView_ && url_) webView_->loadRequest(URLRequest(*url_));
}

void STAppSettingsWebViewController::webViewDidFinishLoad(const std::shared_ptr<WebView>& webView) {
    setTitle(webView->stringByEvaluatingJavaScriptFromString("document.title"));
}

std::optional<MailComposeViewController::Message> STAppSettingsWebViewController::messageForMailtoURL(const URL& url) {
    const auto pieces = Text::split(url.resourceSpecifier(), "?");
    if (pieces.size() > 2) return std::nullopt;
    MailComposeViewController::Message message;
    if (!pieces.empty() && !pieces[0].empty()) message.toRecipients.push_back(pieces[0]);
    if (pieces.size() == 2) {
        for (const auto& part : Text::split(pieces[1], "&")) {
            const auto field = Text::split(part, "=");
            // A field without exactly one '=', such as "body=a=b", is skipped.
            if (field.size() != 2) continue;
            const std::string name = Text::lowercase(field[0]);
            const auto value = Text::percentUnescape(field[1]);
            if (!value) continue;  // not text: a malformed field
            // Names match regardless of case; "to" adds to the address before '?', cc and bcc
            // replace any earlier field of the same name, a repeated subject or body keeps the
            // last one, and other names are ignored.
            if (name == "subject")
                message.subject = *value;
            else if (name == "body")
                message.body = *value;
            else if (name == "to")
                for (const auto& address : Text::split(*value, ",")) message.toRecipients.push_back(address);
            else if (name == "cc")
                message.ccRecipients = Text::split(*value, ",");
            else if (name == "bcc")
                message.bccRecipients = Text::split(*value, ",");
        }
    }
    return message;
}

bool STAppSettingsWebViewController::webViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<WebView>&, const std::shared_ptr<URLRequest>& request, WebViewNavigationType) {
    // Navigations to any other scheme go ahead; a mailto one is never loaded in the web view,
    // whether or not a composer is shown.
    if (!request || request->url().scheme() != "mailto") return true;
    auto message = messageForMailtoURL(request->url());
    // A malformed mailto, or a composer that cannot be created, drops the link with nothing shown.
    if (!message) return false;
    auto composer = MailComposeViewController::create();
    if (!composer) return false;
    composer->setMailComposeDelegate(weakAs<MailComposeViewControllerDelegate>());
    composer->setSubject(message->subject);
    // The body is set as plain text, not HTML.
    composer->setMessageBodyIsHTML(message->body, false);
    composer->setCcRecipients(message->ccRecipients);
    composer->setBccRecipients(message->bccRecipients);
    composer->setToRecipients(message->toRecipients);
    presentModalViewControllerAnimated(composer, true);
    return false;
}

void STAppSettingsWebViewController::mailComposeControllerDidFinishWithResultError(
    const std::shared_ptr<MailComposeViewController>&, MailComposeResult result, const std::optional<Error>& error) {
    // Dismisses the composer this controller presented, then hands the result and any error to
    // MailComposer.
    dismissModalViewControllerAnimated(true);
    MailComposer::tellOutcome(result, error);
}

}  // namespace clipora
