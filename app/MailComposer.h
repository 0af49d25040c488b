#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/media/MailComposeViewControllerDelegate.h"
#include "platform/uikit/ViewController.h"

namespace clipora {

// Presents the platform's mail composer from a screen, or tells the user
// that mail is not set up (an alert with the screen's own title and "OK").
class MailComposer {
public:
    static constexpr const char* kNotSetUpMessage = "Unable to send email because it is not set up!";

    MailComposer() = delete;

    // Answers whether a composer was presented.
    static bool presentFrom(const std::shared_ptr<platform::ViewController>& screen,
                            std::weak_ptr<platform::MailComposeViewControllerDelegate> delegate,
                            const std::string& subject, const std::string& body, bool isHTML,
                            const std::vector<std::string>& recipients, const std::string& alertTitle);
    // The composer ended: what came of the message is told, as a tweet's
    // "Sent" is (the sharing indicator with its check mark: "Sent", "Saved"
    // for a draft); a failure by an alert "Error" with the reason (and the
    // log); a message the user cancelled says nothing.
    static constexpr const char* kNotSentMessage = "The message was not sent: ";
    // A message handed to a mail service whose answer was lost after it
    // went out whole: it may have been delivered.
    static constexpr const char* kMayBeSentMessage =
        "The network connection was lost after the message was sent: it may have been delivered. Check your sent "
        "mail before sending it again.";
    static void tellOutcome(platform::MailComposeResult result, const std::optional<platform::Error>& error);
};

}  // namespace clipora
