/*
 * Runs one video transfer at a time over a URL connection. startDownload opens
 * "<destination>.part" and a connection with this object as its delegate. The response callback
 * checks the status and type and starts the file over, each data callback appends and reports
 * megabytes, and finishing flushes, closes and renames the partial file over the destination.
 * Every failure after the start goes through fail, which announces the reason with a shortened
 * address, cancels, removes the partial file and tells the delegate. Callbacks from any connection
 * other than connection_ are ignored, and a null connection_ means no transfer is under way.
 */
#include "app/Downloader.h"

#include <cstdio>

#include "app/DownloadFailure.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"

namespace clipora {

using namespace platform;

namespace {

Error downloaderError(std::int64_t code, const std::string& description) {
    return Error::withDescription(Downloader::kErrorDomain, code, description);
}

// A file error with the system's reason after the downloader's own words
// ("The video file could not be written: No space left on device.").
Error fileError(const std::string& what, const std::optional<Error>& cause) {
    Error error = downloaderError(Downloader::kErrorFile,
                                  cause ? what + ": " + cause->localizedDescription() + "." : what + ".");
    if (cause) error.setUnderlyingError(*cause);
    return error;
}

// Whether a reply's type says it is a page or a text, not a video (a login
// page or an error page served with 200).
bool isTextReply(const std::shared_ptr<HTTPURLResponse>& response) {
    // A missing response, or one with no MIME type, does not count as text, so only an explicit
    // text/ type is refused; the type is compared lowercased, so "Text/HTML" matches too.
    const auto type = response ? response->MIMEType() : std::nullopt;
    return type && Text::hasPrefix(Text::lowercase(*type), "text/");
}

}  // namespace

Downloader::~Downloader() {
    // A transfer still under way is cancelled and its partial file closed and removed; the
    // delegate is not told.
    if (connection_) connection_->cancel();
    if (file_) {
        file_->close();
        FileManager::removeItem(partialPath());
    }
}

std::string Downloader::megabytesText(std::uint64_t bytes) {
    char text[64];
    // Bytes become megabytes of 1,048,576 bytes each, computed in float: 1,572,864 bytes gives
    // "1.50".
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(static_cast<float>(bytes) * (1.0f / 1048576.0f)));
    return text;
}

void Downloader::startDownload(const std::shared_ptr<Video>& video, const std::string& destinationPath) {
    // Any earlier transfer is cancelled first, which also removes its partial file; destination_
    // is set before partialPath() is used below.
    cancelDownload();
    video_ = video;
    destination_ = destinationPath;
    received_ = 0;
    std::optional<URL> url;
    if (video && video->url()) url = URL::fromString(*video->url());
    // The failure is reported on a later run-loop turn, so the caller returns from startDownload
    // before the delegate hears of it. The block holds the downloader weakly and does nothing if
    // the downloader is gone, has moved to another video, or has a transfer running. This path
    // does not go through fail, so nothing is announced.
    if (!url || !URLConnection::canHandleRequest(URLRequest(*url)) || destination_.empty()) {
        std::weak_ptr<Downloader> weak = shared_from_this();
        RunLoop::current()->perform([weak, video] {
            auto self = weak.lock();
            if (!self || self->video_ != video || self->connection_) return;
            if (auto d = self->delegate())
                d->downloaderDidFailVideoError(self, video, downloaderError(kErrorBadURL, "The video has no address."));
        });
        return;
    }
    // false: the partial file is truncated, not appended to, so leftovers from an earlier attempt
    // are discarded.
    file_ = OutputStream::toFile(partialPath(), false);
    file_->writeBackWhileWriting();  // flushed before its rename
    file_->open();
    connection_ = URLConnection::create(URLRequest(*url), shared_from_this(), true);
}

void Downloader::cancelDownload() {
    if (connection_) connection_->cancel();
    stop();
}

void Downloader::stop() {
    // connection_ is dropped here without being cancelled; callers that need the connection
    // stopped cancel it first.
    connection_ = nullptr;
    if (file_) {
        file_->close();
        file_ = nullptr;
        FileManager::removeItem(partialPath());
    }
}

std::string Downloader::shortAddress(const std::string& address) {
    auto url = URL::fromString(address);
    // Without a host the address is shown whole up to 60 characters; a longer one is cut to its
    // first 59 and an ellipsis.
    if (!url || url->host().empty()) return address.size() <= 60 ? address : address.substr(0, 59) + "…";
    const std::string path = url->path();
    const auto slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.size() > 40) last = last.substr(0, 39) + "…";
    const std::string hostPart =
        url->scheme() + "://" + url->host() + (url->port() ? ":" + std::to_string(*url->port()) : std::string());
    if (slash == std::string::npos || slash == 0) return hostPart + "/" + last;
    return hostPart + "/…/" + last;
}

void Downloader::fail(const Error& error) {
    // A strong reference keeps the downloader alive through the delegate call, even if the
    // delegate releases its own reference.
    auto self = shared_from_this();
    // Why, first (the line is cut on the screen), then which address.
    DownloadFailure::announce(std::nullopt, error.localizedDescription() + " (" +
                                                shortAddress(video_ && video_->url() ? *video_->url() : std::string()) +
                                                ")");
    // The connection is cancelled and the partial file removed before the delegate is told, so a
    // delegate that starts a new download right away starts from a clean state.
    if (connection_) connection_->cancel();
    stop();
    if (auto d = delegate()) d->downloaderDidFailVideoError(self, video_, error);
}

void Downloader::connectionDidReceiveResponse(const std::shared_ptr<URLConnection>& connection,
                                              const std::shared_ptr<HTTPURLResponse>& response) {
    // Answers from a cancelled or replaced connection are ignored; the same guard opens each
    // callback below.
    if (connection != connection_) return;
    const int status = response ? response->statusCode() : 0;
    // No response counts as status 0 and fails like any status outside 200-299. A 404 gives "The
    // server answered status 404." with 404 under statusCode.
    if (status < 200 || status > 299) {
        Error error = downloaderError(kErrorHTTPStatus, Text::format("The server answered status %d.", status));
        error.setUserInfoValue("statusCode", Value(status));
        fail(error);
        return;
    }
    if (isTextReply(response)) {
        fail(downloaderError(kErrorNotVideo, Text::format("The server sent a page (%@), not a video.",
                                                          response->MIMEType().value_or(std::string()))));
        return;
    }
    // A body that starts again (after a redirect) starts the file again.
    received_ = 0;
    if (file_) file_->close();
    // Reopening without append drops whatever an earlier response wrote, and received_ was reset
    // above so the progress count starts over.
    file_ = OutputStream::toFile(partialPath(), false);
    file_->writeBackWhileWriting();  // flushed before its rename
    file_->open();
}

void Downloader::connectionDidReceiveData(const std::shared_ptr<URLConnection>& connection, const Data& data) {
    if (connection != connection_) return;
    // A missing file or a short write fails the transfer, with the stream's error as the cause
    // when it has one.
    if (!file_ || file_->write(data) != static_cast<std::int64_t>(data.size())) {
        fail(fileError("The video file could not be written", file_ ? file_->error() : std::nullopt));
        return;
    }
    received_ += data.size();
    // Progress is the running total after each chunk, as megabyte text.
    if (auto d = delegate()) d->downloaderPercentCompletedPercent(shared_from_this(), megabytesText(received_));
}

void Downloader::connectionDidFinishLoading(const std::shared_ptr<URLConnection>& connection) {
    if (connection != connection_) return;
    auto self = shared_from_this();
    // connection_ is cleared first so that fail, if reached below, does not cancel a connection
    // that has already finished.
    connection_ = nullptr;
    // The bytes reach the disk before the file takes its name: the other way
    // round, a power cut can leave an empty file under the destination.
    if (file_ && file_->flushToDisk()) file_->close();
    // A failed flush leaves the stream open, so this one check catches both a failed flush and a
    // failed close.
    if (!file_ || file_->status() != Stream::Status::Closed)
        return fail(fileError("The video file could not be written", file_ ? file_->error() : std::nullopt));
    // file_ is cleared before the move, so fail would no longer remove the partial file; the
    // failure branch removes it explicitly.
    file_ = nullptr;
    // One step: the destination holds the old file or the whole new one.
    std::optional<Error> moveError;
    if (!FileManager::replaceItemWithFlushedFile(partialPath(), destination_, &moveError)) {
        FileManager::removeItem(partialPath());
        fail(fileError("The video file could not be moved into place", moveError));
        return;
    }
    // The delegate hears of the finished file only after a successful move, with the destination
    // path.
    if (auto d = delegate()) d->downloaderDidFinishVideoFile(self, video_, destination_);
}

void Downloader::connectionDidFailWithError(const std::shared_ptr<URLConnection>& connection, const Error& error) {
    if (connection != connection_) return;
    fail(error);
}

}  // namespace clipora
