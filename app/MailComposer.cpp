/*
 * Presents the mail composer modally from a given screen, filled with subject, body and
 * recipients, or shows an alert when mail cannot be sent or no screen is given. tellOutcome
 * reports the composer's result later: sent and saved go to the shared activity indicator, a
 * failure to an alert and the log, and a cancel shows nothing.
 */
#include "app/MailComposer.h"

#include "platform/foundation/Log.h"
#include "platform/media/MailComposeViewController.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Device.h"
#include "share/UI/SXActivityIndicator.h"

namespace clipora {

using namespace platform;

bool MailComposer::presentFrom(const std::shared_ptr<ViewController>& screen,
                               std::weak_ptr<MailComposeViewControllerDelegate> delegate, const std::string& subject,
                               const std::string& body, bool isHTML, const std::vector<std::string>& recipients,
                               const std::string& alertTitle) {
    // A composer is created only when the device can send mail.
    auto composer = MailComposeViewController::canSendMail() ? MailComposeViewController::create() : nullptr;
    // Returns false so the caller knows nothing was presented; the alert uses the caller's title.
    if (!composer || !screen) {
        auto alert = std::make_shared<AlertView>(alertTitle, kNotSetUpMessage, std::weak_ptr<AlertViewDelegate>(),
                                                 std::string("OK"));
        alert->show();
        return false;
    }
    composer->setMailComposeDelegate(std::move(delegate));
    composer->setSubject(subject);
    composer->setMessageBodyIsHTML(body, isHTML);
    composer->setToRecipients(recipients);
    // On a pad the composer uses a page sheet instead of the default style.
    if (Device::currentDevice()->userInterfaceIdiom() == Device::UserInterfaceIdiomPad)
        composer->setModalPresentationStyle(ViewController::ModalPresentationStylePageSheet);
    screen->presentModalViewControllerAnimated(composer, true);
    return true;
}

void MailComposer::tellOutcome(MailComposeResult result, const std::optional<Error>& error) {
    switch (result) {
    case MailComposeResultSent: SXActivityIndicator::currentIndicator()->displayCompleted(std::string("Sent")); break;
    case MailComposeResultSaved: SXActivityIndicator::currentIndicator()->displayCompleted(std::string("Saved")); break;
    case MailComposeResultFailed: {
        const std::string reason =
            error ? error->localizedDescription() : std::string("the mail program gave no reason");
        const bool mayBeSent = error && error->requestMayHaveBeenProcessed();
        // If the request may have been processed, the alert shows kMayBeSentMessage alone and the
        // log adds the reason in parentheses; otherwise the reason follows kNotSentMessage in
        // both.
        const std::string message = mayBeSent ? std::string(kMayBeSentMessage) : std::string(kNotSentMessage) + reason;
        Log::write(mayBeSent ? message + " (" + reason + ")" : message);
        std::make_shared<AlertView>("Error", message, std::weak_ptr<AlertViewDelegate>(), std::string("OK"))->show();
        break;
    }
    // A cancel needs no message.
    case MailComposeResultCancelled: break;
    }
}

}  // namespace clipora
