#include "net/request/RQProgressReporter.h"

#include <array>
#include <utility>

#include "net/request/RQRequestListeners.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace clipora {

// The messages of one step (an update, the start or opening of an attempt,
// a size change): kept in order while the step runs and handed to the main
// thread as one task when it ends, which holds the request once. A step
// makes a handful (at most ten), so a task is one allocation, not two for
// each message. Who listens is read once a step, under one lock, when its
// first message is made; each message still reads its targets afresh on
// the main thread, so one cleared meanwhile hears nothing. Lives on the
// stack of the thread running the step.
class RQProgressReporter::Step {
public:
    explicit Step(RQProgressReporter& reporter) : reporter_(reporter) {}
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    ~Step() { flush(); }

    const RQRequestListeners::ProgressHearing& hearing() {
        if (!heard_) {
            hearing_ = reporter_.listeners_.progressHearing();
            heard_ = true;
        }
        return hearing_;
    }

    enum class Kind : std::uint8_t { Bytes, Size, Fraction, ProgressBlock, SizeBlock };
    struct Message {
        Kind kind;
        bool upload;
        float fraction;
        std::int64_t amount;
        std::uint64_t total;
    };

    void add(const Message& message) {
        if (pending_.count == pending_.messages.size()) flush();
        pending_.messages[pending_.count++] = message;
    }

    void flush() {
        if (pending_.count == 0) return;
        auto request = reporter_.transfer_.progressRequest();
        const RQRequestListeners* listeners = &reporter_.listeners_;
        platform::Thread::performOnMainThread(
            [request, listeners, pending = pending_] {
                for (std::size_t i = 0; i < pending.count; ++i) run(*listeners, *request, pending.messages[i]);
            },
            platform::RunLoop::isMainThread());
        pending_.count = 0;
    }

private:
    // Main thread.
    static void run(const RQRequestListeners& listeners, RQHTTPRequest& request, const Message& m) {
        switch (m.kind) {
        case Kind::Bytes:
            listeners.progress(
                m.upload, m.upload ? &RQProgressDelegate::requestDidSendBytes : &RQProgressDelegate::requestDidReceiveBytes,
                request, m.amount);
            break;
        case Kind::Size:
            listeners.progress(m.upload,
                               m.upload ? &RQProgressDelegate::requestIncrementUploadSizeBy
                                        : &RQProgressDelegate::requestIncrementDownloadSizeBy,
                               request, m.amount);
            break;
        case Kind::Fraction:
            if (auto target = listeners.progressDelegate(m.upload)) {
                std::lock_guard guard(lock());
                target->setProgress(m.fraction);
            }
            break;
        case Kind::ProgressBlock: listeners.progressBlock(m.upload, m.amount, m.total); break;
        case Kind::SizeBlock: listeners.sizeBlock(m.upload, m.amount); break;
        }
    }

    struct Pending {
        std::array<Message, 10> messages;
        std::size_t count = 0;
    };

    RQProgressReporter& reporter_;
    RQRequestListeners::ProgressHearing hearing_{};
    bool heard_ = false;
    Pending pending_;
};

std::recursive_mutex& RQProgressReporter::lock() {
    // Never destroyed: the network thread may still report while the
    // process exits.
    static std::recursive_mutex* instance = new std::recursive_mutex;
    return *instance;
}

void RQProgressReporter::attemptStarting() {
    lastBytesRead_.store(0);
    // What the last attempt reported as sent is taken back before the body
    // goes again: exactly that, also when the whole body went out before
    // any reading in between (the count of bytes written then says
    // nothing was sent before).
    if (const std::int64_t reported = sentReported_.exchange(0); reported != 0) {
        const auto now = transfer_.progressCounts();
        Step step(*this);
        reportStep(step, true, -reported, 0, now.postLength, now.postLength);
    }
    lastBytesSent_.store(0);
}

void RQProgressReporter::attemptOpened() {
    const auto now = transfer_.progressCounts();
    if (now.forAnotherRequest) return;
    Step step(*this);
    if (shouldResetUploadProgress.load()) {
        incrementSizeBy(step, true, showAccurateProgress.load() ? static_cast<std::int64_t>(now.postLength) : 1);
        setProgress(step, true, 0, 1);
    }
    if (shouldResetDownloadProgress.load() && now.partialDownloadSize == 0) setProgress(step, false, 0, 1);
}

void RQProgressReporter::updateIndicators() {
    const auto now = transfer_.progressCounts();
    if (now.forAnotherRequest) return;
    if (showAccurateProgress.load() || (now.complete && !updatedProgress_.load())) {
        Step step(*this);
        updateUpload(step, now);
        updateDownload(step, now);
    }
}

void RQProgressReporter::updateUpload(Step& step, const Transfer::Counts& now) {
    if (now.cancelled || now.bytesSent == 0) return;
    const std::uint64_t sent = now.bytesSent;
    const std::uint64_t length = now.postLength;
    // What the first reading finds already written sits in the
    // connection's buffer, not at the server: it is not counted.
    if (uploadBufferSize_.load() == 0 && sent != length) {
        uploadBufferSize_.store(sent);
        incrementSizeBy(step, true, -static_cast<std::int64_t>(sent));
    }
    std::int64_t amount = 0;
    if (showAccurateProgress.load()) {
        if (sent == length || lastBytesSent_.load() > 0)
            amount = static_cast<std::int64_t>(sent) - static_cast<std::int64_t>(lastBytesSent_.load());
    } else {
        amount = 1;
        updatedProgress_.store(true);
    }
    if (amount == 0) return;
    sentReported_.fetch_add(amount);
    const std::uint64_t buffer = uploadBufferSize_.load();
    reportStep(step, true, amount, sent > buffer ? sent - buffer : 0, length > buffer ? length - buffer : 0, length);
}

void RQProgressReporter::updateDownload(Step& step, const Transfer::Counts& now) {
    if (!now.answerArrived) return;
    if (now.contentLength == 0 && !now.complete) return;
    const std::uint64_t soFar = now.bytesRead + now.partialDownloadSize;
    const bool accurate = showAccurateProgress.load();
    std::int64_t amount;
    std::uint64_t total = now.contentLength + now.partialDownloadSize;
    if (accurate && now.contentLength > 0) {
        amount = static_cast<std::int64_t>(soFar) - static_cast<std::int64_t>(lastBytesRead_.load());
    } else if (accurate) {
        // An empty body counted in bytes added nothing to the totals; it
        // ends as one unit, which the totals gain first, so that a queue
        // of such requests ends full, not at a step its total never had.
        if (updatedProgress_.exchange(true)) return;
        incrementSizeBy(step, false, 1);
        amount = static_cast<std::int64_t>(soFar) - static_cast<std::int64_t>(lastBytesRead_.load()) + 1;
        total = soFar + 1;
        reportStep(step, false, amount, total, total, total);
        lastBytesRead_.store(soFar);
        return;
    } else {
        amount = 1;
        updatedProgress_.store(true);
    }
    if (amount == 0) return;
    reportStep(step, false, amount, soFar, total, total);
    lastBytesRead_.store(soFar);
}

void RQProgressReporter::reportStep(Step& step, bool upload, std::int64_t amount, std::uint64_t progress,
                                    std::uint64_t total, std::uint64_t blockTotal) {
    if (step.hearing().delegates[upload]) step.add({Step::Kind::Bytes, upload, 0, amount, 0});
    setProgress(step, upload, progress, total);
    if (step.hearing().progressBlock[upload]) step.add({Step::Kind::ProgressBlock, upload, 0, amount, blockTotal});
}

void RQProgressReporter::incrementSizeBy(bool upload, std::int64_t amount) {
    Step step(*this);
    incrementSizeBy(step, upload, amount);
}

void RQProgressReporter::incrementSizeBy(Step& step, bool upload, std::int64_t amount) {
    if (step.hearing().delegates[upload]) step.add({Step::Kind::Size, upload, 0, amount, 0});
    if (step.hearing().sizeBlock[upload]) step.add({Step::Kind::SizeBlock, upload, 0, amount, 0});
}

void RQProgressReporter::setProgress(bool upload, std::uint64_t progress, std::uint64_t total) {
    Step step(*this);
    setProgress(step, upload, progress, total);
}

void RQProgressReporter::setProgress(Step& step, bool upload, std::uint64_t progress, std::uint64_t total) {
    if (!step.hearing().fraction[upload]) return;
    // Nothing to transfer is complete, not 0/0.
    const float value =
        total == 0 ? 1.0f : static_cast<float>(static_cast<double>(progress) / static_cast<double>(total));
    step.add({Step::Kind::Fraction, upload, value, 0, 0});
}

}  // namespace clipora
