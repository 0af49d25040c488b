#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/media/MailComposeViewControllerDelegate.h"
#include "platform/uikit/ViewController.h"

namespace clipora::platform {

class TextField;
class TextView;

// The mail composer. Nothing leaves the machine: the composed message is held
// until a command ends it (send, save, cancel, fail: the user's taps, played
// by tests and the device program); a sent message goes to the process-wide
// record of sent mail. The delegate is told the result once.
//
// Its view holds the fields the user types into, as a mail program's form:
// To and Cc (addresses separated by commas), Subject, and the user's own
// text, which goes above the body the application prepared. When the
// composer appears, To has the keyboard when it is empty, else the user's
// text. Send is refused while the message has no recipient.
class MailComposeViewController : public ViewController {
public:
    struct Attachment {
        Data data;
        std::string mimeType;
        std::string fileName;
    };
    struct Message {
        std::string subject;
        std::vector<std::string> toRecipients;
        std::vector<std::string> ccRecipients;
        std::vector<std::string> bccRecipients;
        std::string body;
        bool isHTML = false;
        std::vector<Attachment> attachments;
    };

    // Whether mail is set up on the device (settable; true by default).
    static bool canSendMail();
    static void setCanSendMail(bool can);
    // A new composer, or null when mail cannot be sent (as the platform gives
    // none then).
    static std::shared_ptr<MailComposeViewController> create();

    MailComposeViewController();
    ~MailComposeViewController() override;

    std::weak_ptr<MailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_; }
    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    void setSubject(std::string subject);
    void setToRecipients(std::vector<std::string> recipients);
    void setCcRecipients(std::vector<std::string> recipients);
    void setBccRecipients(std::vector<std::string> recipients) { message_.bccRecipients = std::move(recipients); }
    void setMessageBodyIsHTML(std::string body, bool isHTML);
    void addAttachmentDataMimeTypeFileName(Data data, std::string mimeType, std::string fileName);
    // The message as it stands, with what the user typed into the fields.
    Message message() const;
    // The body the application prepared, without the user's text.
    const std::string& preparedBody() const { return message_.body; }

    // --- The form (made with the view) ---
    const std::shared_ptr<TextField>& toField();
    const std::shared_ptr<TextField>& ccField();
    const std::shared_ptr<TextField>& subjectField();
    // The user's own text, put above the prepared body.
    const std::shared_ptr<TextView>& textView();
    // Addresses as typed in To or Cc: separated by commas or semicolons,
    // blanks around them dropped.
    static std::vector<std::string> addressesIn(std::string_view text);

    // --- The user's choices (each ends the composer; later ones do nothing) ---
    // Refused (false, the composer stays) while the message has no
    // recipient in To, Cc or Bcc.
    bool send();
    void save();
    void cancel();
    void fail(const Error& error);
    bool isFinished() const { return result_.has_value(); }
    std::optional<MailComposeResult> result() const { return result_; }

    // --- Process-wide record ---
    // The latest sent (kRecentRecordSize), oldest first.
    static std::vector<Message> sentMessages();
    static void clearSentMessages();
    // Composers made with create() and not yet ended, oldest first.
    static std::vector<std::shared_ptr<MailComposeViewController>> openComposers();

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    std::string description() const override;

private:
    void finish(MailComposeResult result, const std::optional<Error>& error);

    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    Message message_;
    std::shared_ptr<TextField> to_;
    std::shared_ptr<TextField> cc_;
    std::shared_ptr<TextField> subject_;
    std::shared_ptr<TextView> text_;
    std::optional<MailComposeResult> result_;
};

}  // namespace clipora::platform
