/*
 * Simulates a mail composer that holds its message in message_ until send, save, cancel or fail
 * ends it through finish, which runs once per composer. A file-local Record, guarded by its mutex,
 * is shared by every composer: the canSendMail switch, the capped list of sent messages, and weak
 * references to composers from create() that have not ended. The form's fields are built lazily by
 * their accessors or by loadView, seeded from message_. Setters update a field only once it
 * exists. message() reads the fields back, so text typed into the form takes the place of values
 * set in code.
 */
#include "platform/media/MailComposeViewController.h"

#include <mutex>

#include "platform/foundation/MarkupEscaping.h"
#include "platform/foundation/RecentRecord.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/TextView.h"

namespace clipora::platform {

namespace {

// State shared by every composer in the process; each field is read or written only while mutex is
// held.
struct Record {
    std::mutex mutex;
    bool canSend = true;
    std::vector<MailComposeViewController::Message> sent;
    // Weak references, so a composer dropped without finishing is not kept alive; expired entries
    // are skipped by openComposers and pruned by finish.
    std::vector<std::weak_ptr<MailComposeViewController>> open;
};

// A function-local static, built on the first call, so the record exists before any composer
// touches it.
Record& record() {
    static Record value;
    return value;
}

// Joins with ", " only once text is non-empty, so there is no leading separator: {"a@x", "b@y"}
// gives "a@x, b@y", and an empty list gives "".
std::string joined(const std::vector<std::string>& addresses) {
    std::string text;
    for (const auto& address : addresses) text += (text.empty() ? "" : ", ") + address;
    return text;
}

// The user's text in an HTML body: as written, its lines kept.
std::string asHTML(std::string_view text) { return Text::replaceAll(MarkupEscaping::escaped(text), "\n", "<br>"); }

// One line of the composer's form, above the next.
std::shared_ptr<TextField> formField(float top, const char* placeholder, std::string text) {
    // Every row is 320 wide and 44 high; callers pass tops 44, 88 and 132, so To, Cc and Subject
    // sit one row apart above the text view at 176.
    auto field = std::make_shared<TextField>(Rect(0, top, 320, 44));
    field->setPlaceholder(placeholder);
    field->setText(std::move(text));
    return field;
}

}  // namespace

// True until setCanSendMail(false) is called.
bool MailComposeViewController::canSendMail() {
    std::lock_guard lock(record().mutex);
    return record().canSend;
}

void MailComposeViewController::setCanSendMail(bool can) {
    std::lock_guard lock(record().mutex);
    record().canSend = can;
}

// canSendMail is checked before taking the lock because it locks the same non-recursive mutex. A
// refused create leaves no entry in open.
std::shared_ptr<MailComposeViewController> MailComposeViewController::create() {
    if (!canSendMail()) return nullptr;
    auto composer = std::make_shared<MailComposeViewController>();
    std::lock_guard lock(record().mutex);
    record().open.push_back(composer);
    return composer;
}

MailComposeViewController::MailComposeViewController() = default;
MailComposeViewController::~MailComposeViewController() = default;

// Stores only the body the application prepared; the user's typed text is joined onto it in
// message(), not here.
void MailComposeViewController::setMessageBodyIsHTML(std::string body, bool isHTML) {
    message_.body = std::move(body);
    message_.isHTML = isHTML;
}

// Attachments pile up in call order; duplicates are kept.
void MailComposeViewController::addAttachmentDataMimeTypeFileName(Data data, std::string mimeType,
                                                                  std::string fileName) {
    message_.attachments.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
}

// Only a field that already exists is updated; otherwise subjectField() seeds it from
// message_.subject when it is built.
void MailComposeViewController::setSubject(std::string subject) {
    message_.subject = std::move(subject);
    if (subject_) subject_->setText(message_.subject);
}

// Writing the joined list into the field keeps message(), which parses To back out, in agreement
// with what was set.
void MailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
    message_.toRecipients = std::move(recipients);
    if (to_) to_->setText(joined(message_.toRecipients));
}

void MailComposeViewController::setCcRecipients(std::vector<std::string> recipients) {
    message_.ccRecipients = std::move(recipients);
    if (cc_) cc_->setText(joined(message_.ccRecipients));
}

// Splits at each ',' or ';', trims each piece and drops empty ones: " a@x ;, b@y " gives {"a@x",
// "b@y"}, and empty text gives an empty list.
std::vector<std::string> MailComposeViewController::addressesIn(std::string_view text) {
    std::vector<std::string> addresses;
    std::string current;
    auto take = [&] {
        std::string address = Text::trimWhitespaceAndNewlines(current);
        if (!address.empty()) addresses.push_back(std::move(address));
        current.clear();
    };
    for (const char c : text) {
        if (c == ',' || c == ';')
            take();
        else
            current += c;
    }
    // Takes the last piece, which has no separator after it.
    take();
    return addresses;
}

// Each part whose field exists is replaced by the field's content; bcc and attachments always come
// from message_, since they have no field.
MailComposeViewController::Message MailComposeViewController::message() const {
    Message message = message_;
    if (to_) message.toRecipients = addressesIn(to_->text());
    if (cc_) message.ccRecipients = addressesIn(cc_->text());
    if (subject_) message.subject = subject_->text();
    // The user's text goes above the prepared body with a blank line between. In plain text, typed
    // "Hi" and body "Link" give "Hi\n\nLink". In HTML, only the typed text is escaped and has its
    // newlines turned into <br>. Empty typed text leaves the body as set.
    if (text_ && !text_->text().empty()) {
        const std::string& own = text_->text();
        if (message.isHTML)
            message.body = asHTML(own) + (message.body.empty() ? "" : "<br><br>" + message.body);
        else
            message.body = own + (message.body.empty() ? "" : "\n\n" + message.body);
    }
    return message;
}

// Built once, at top 44, from the recipients set so far; later calls return the same member, so
// the reference stays valid while the composer lives.
const std::shared_ptr<TextField>& MailComposeViewController::toField() {
    if (!to_) to_ = formField(44, "To", joined(message_.toRecipients));
    return to_;
}

const std::shared_ptr<TextField>& MailComposeViewController::ccField() {
    if (!cc_) cc_ = formField(88, "Cc", joined(message_.ccRecipients));
    return cc_;
}

const std::shared_ptr<TextField>& MailComposeViewController::subjectField() {
    if (!subject_) subject_ = formField(132, "Subject", message_.subject);
    return subject_;
}

// The text view starts empty; the prepared body is never shown in it.
const std::shared_ptr<TextView>& MailComposeViewController::textView() {
    if (!text_) text_ = std::make_shared<TextView>(Rect(0, 176, 320, 284));
    return text_;
}

// The base view must exist first; each accessor builds its view on its first call.
void MailComposeViewController::loadView() {
    ViewController::loadView();
    view()->addSubview(toField());
    view()->addSubview(ccField());
    view()->addSubview(subjectField());
    view()->addSubview(textView());
}

// No focus is given to a finished composer. Calling toField() here builds the field if loadView
// has not, so the check sees the recipients that were set.
void MailComposeViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (isFinished()) return;
    if (toField()->text().empty())
        toField()->becomeFirstResponder();
    else
        textView()->becomeFirstResponder();
}

// Recipients are read through message(), so addresses typed into To or Cc count, and typed text
// like " , " yields none.
bool MailComposeViewController::send() {
    if (result_) return false;
    const Message current = message();
    if (current.toRecipients.empty() && current.ccRecipients.empty() && current.bccRecipients.empty()) return false;
    finish(MailComposeResultSent, std::nullopt);
    return true;
}
void MailComposeViewController::save() { finish(MailComposeResultSaved, std::nullopt); }
void MailComposeViewController::cancel() { finish(MailComposeResultCancelled, std::nullopt); }
void MailComposeViewController::fail(const Error& error) { finish(MailComposeResultFailed, error); }

// result_ is set before anything else, so a send or cancel made from inside the delegate callback
// returns early. The message is still captured from the fields, which remain in place.
void MailComposeViewController::finish(MailComposeResult result, const std::optional<Error>& error) {
    if (result_) return;
    result_ = result;
    const Message finished = message();
    // The keyboard goes with the composer.
    for (View* field : {static_cast<View*>(to_.get()), static_cast<View*>(cc_.get()),
                        static_cast<View*>(subject_.get()), static_cast<View*>(text_.get())})
        if (field && field->isFirstResponder()) field->resignFirstResponder();
    {
        // Records a sent message and prunes both this composer and any expired entries from open
        // in a single locked step; the delegate is called after the lock is released.
        std::lock_guard lock(record().mutex);
        if (result == MailComposeResultSent) appendRecent(record().sent, finished);
        std::erase_if(record().open, [this](const auto& weak) {
            auto c = weak.lock();
            return !c || c.get() == this;
        });
    }
    auto self = sharedAs<MailComposeViewController>();
    // The delegate is weak; if it is gone, the result lives on only in result_ and the record.
    if (auto d = delegate_.lock()) d->mailComposeControllerDidFinishWithResultError(self, result, error);
}

// Returns a copy taken under the lock.
std::vector<MailComposeViewController::Message> MailComposeViewController::sentMessages() {
    std::lock_guard lock(record().mutex);
    return record().sent;
}

// Also empties open, so openComposers() returns nothing afterwards, even for composers that have
// not ended.
void MailComposeViewController::clearSentMessages() {
    std::lock_guard lock(record().mutex);
    record().sent.clear();
    record().open.clear();
}

// Only composers still owned elsewhere are returned; expired entries are skipped here but not
// erased.
std::vector<std::shared_ptr<MailComposeViewController>> MailComposeViewController::openComposers() {
    std::lock_guard lock(record().mutex);
    std::vector<std::shared_ptr<MailComposeViewController>> live;
    for (const auto& weak : record().open) {
        if (auto c = weak.lock()) live.push_back(std::move(c));
    }
    return live;
}

// The title comes from message_.subject at load, so a subject set later does not change it.
void MailComposeViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(message_.subject.empty() ? "New Message" : message_.subject);
}

std::string MailComposeViewController::description() const {
    return "<MailComposeViewController subject=\"" + message_.subject + "\">";
}

}  // namespace clipora::platform
