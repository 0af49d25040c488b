/*
 * Simulates a text-message composer whose message is set directly and ended by send, cancel or
 * fail through finish, which acts only once. A file-local Record under its mutex, separate from
 * the mail composer's, holds the canSendText switch, the capped list of sent messages, and weak
 * references to composers from create() that have not ended. finish records a sent message and
 * prunes open under the lock, then tells the delegate outside it.
 */
#include "platform/media/MessageComposeViewController.h"

#include <mutex>

#include "platform/foundation/RecentRecord.h"

namespace clipora::platform {

namespace {

// Every field is read or written only while mutex is held.
struct Record {
    std::mutex mutex;
    bool canSend = true;
    std::vector<MessageComposeViewController::Message> sent;
    std::vector<std::weak_ptr<MessageComposeViewController>> open;
};

Record& record() {
    static Record value;
    return value;
}

}  // namespace

bool MessageComposeViewController::canSendText() {
    std::lock_guard lock(record().mutex);
    return record().canSend;
}

void MessageComposeViewController::setCanSendText(bool can) {
    std::lock_guard lock(record().mutex);
    record().canSend = can;
}

// canSendText is checked before taking the lock because it locks the same mutex.
std::shared_ptr<MessageComposeViewController> MessageComposeViewController::create() {
    if (!canSendText()) return nullptr;
    auto composer = std::make_shared<MessageComposeViewController>();
    std::lock_guard lock(record().mutex);
    record().open.push_back(composer);
    return composer;
}

MessageComposeViewController::MessageComposeViewController() = default;
MessageComposeViewController::~MessageComposeViewController() = default;

// There is no recipient check here, so a message with no recipients or an empty body is still
// recorded as sent.
void MessageComposeViewController::send() { finish(MessageComposeResultSent); }
void MessageComposeViewController::cancel() { finish(MessageComposeResultCancelled); }
void MessageComposeViewController::fail() { finish(MessageComposeResultFailed); }

// result_ is set first, so any call made from within the delegate returns early.
void MessageComposeViewController::finish(MessageComposeResult result) {
    if (result_) return;
    result_ = result;
    {
        std::lock_guard lock(record().mutex);
        // The message is stored as it stands at this moment; later setters change only this
        // composer's copy.
        if (result == MessageComposeResultSent) appendRecent(record().sent, message_);
        std::erase_if(record().open, [this](const auto& weak) {
            auto c = weak.lock();
            return !c || c.get() == this;
        });
    }
    auto self = sharedAs<MessageComposeViewController>();
    if (auto d = delegate_.lock()) d->messageComposeViewControllerDidFinishWithResult(self, result);
}

std::vector<MessageComposeViewController::Message> MessageComposeViewController::sentMessages() {
    std::lock_guard lock(record().mutex);
    return record().sent;
}

// Also forgets open composers, not only sent messages.
void MessageComposeViewController::clearSentMessages() {
    std::lock_guard lock(record().mutex);
    record().sent.clear();
    record().open.clear();
}

// Returns live composers only; expired entries remain until some finish prunes them.
std::vector<std::shared_ptr<MessageComposeViewController>> MessageComposeViewController::openComposers() {
    std::lock_guard lock(record().mutex);
    std::vector<std::shared_ptr<MessageComposeViewController>> live;
    for (const auto& weak : record().open) {
        if (auto c = weak.lock()) live.push_back(std::move(c));
    }
    return live;
}

std::string MessageComposeViewController::description() const {
    return "<MessageComposeViewController body=\"" + message_.body + "\">";
}

}  // namespace clipora::platform
