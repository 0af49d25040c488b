#include "tools/clipora/FailureNotice.h"

#include <algorithm>

#include "platform/foundation/FileWriteFailure.h"
#include "platform/foundation/NotificationCenter.h"
#include "tools/clipora/TerminalText.h"

namespace clipora::device {

using platform::FileWriteFailure;
using platform::NotificationCenter;

std::shared_ptr<FailureNotice> FailureNotice::create(std::string home) {
    auto notice = std::make_shared<FailureNotice>(Passkey{}, std::move(home));
    std::weak_ptr<FailureNotice> weak = notice;
    NotificationCenter::defaultCenter().addObserver(
        FileWriteFailure::kNotificationName,
        [weak](const platform::Notification& notification) {
            auto self = weak.lock();
            if (!self) return;
            auto text = [&](std::string_view key) {
                const auto* value = notification.userInfo.find(key);
                const auto* string = value ? value->string() : nullptr;
                return string ? *string : std::string();
            };
            self->writeFailed(text(FileWriteFailure::kPathKey), text(FileWriteFailure::kReasonKey));
        },
        notice.get());
    return notice;
}

FailureNotice::FailureNotice(Passkey, std::string home) : home_(std::move(home)) {
    if (!home_.empty() && home_.back() != '/') home_ += '/';
}

FailureNotice::~FailureNotice() { NotificationCenter::defaultCenter().removeObserver(this); }

void FailureNotice::report(const std::string& key, const std::string& message) {
    std::lock_guard lock(mutex_);
    if (!told_.insert(key).second) return;
    entries_.push_back({message, State::Waiting});
}

void FailureNotice::writeFailed(const std::string& path, const std::string& reason) {
    // Named from the home, as the user knows the files there.
    std::string named = path;
    if (!home_.empty() && named.compare(0, home_.size(), home_) == 0) named.erase(0, home_.size());
    report("file:" + path, "Not saved: " + TerminalText::printable(named) +
                               (reason.empty() ? std::string() : " (" + TerminalText::printable(reason) + ")"));
}

std::string FailureNotice::text() {
    std::lock_guard lock(mutex_);
    std::string out;
    const std::size_t shown = std::min(entries_.size(), kShownAtOnce);
    for (std::size_t i = 0; i < shown; ++i) out += "  <" + entries_[i].message + ">\n";
    if (entries_.size() > shown) {
        const std::size_t more = entries_.size() - shown;
        out += "  <Not saved: " + std::to_string(more) + (more == 1 ? " more file>\n" : " more files>\n");
    }
    // Those beyond the first few are told by their number: they count as
    // told as well.
    for (auto& entry : entries_)
        if (entry.state == State::Waiting) entry.state = State::Rendered;
    return out;
}

void FailureNotice::drawn() {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_)
        if (entry.state == State::Rendered) entry.state = State::Drawn;
}

void FailureNotice::acknowledge() {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& entry) { return entry.state == State::Drawn; }),
                   entries_.end());
}

}  // namespace clipora::device
