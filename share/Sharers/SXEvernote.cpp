/*
 * Saves a share item to the note service as one note. send and authorizationFormValidate gather
 * the item, the JPEG bytes, the stored login and the Settings on the main thread, then detach a
 * worker. The worker signs in at the user store, builds the note with noteForItem, fills in the
 * default notebook, loads referenced JPEG pictures through CappedLoad and calls createNote. Every
 * outcome is folded into a string Record and handed to _sendFinished or _authFinished on the main
 * thread, which map it to a finish, relogin or error call. The worker's last references to the
 * sharer and the item are released on the main thread.
 */
#include "share/Sharers/SXEvernote.h"

#include <cmath>

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

#include "notes/notestore/EDAMNoteStore.h"
#include "notes/transport/NoteServiceHTTP.h"
#include "notes/transport/NoteServiceTransportException.h"
#include "notes/types/EDAMLimitsConstants.h"
#include "notes/types/EDAMTypes.h"
#include "notes/types/EDAMUserStoreConstants.h"
#include "notes/userstore/EDAMUserStore.h"
#include "platform/cfnetwork/HTTPURLResponse.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/cfnetwork/URLConnectionDelegate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/MarkupEscaping.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Image.h"
#include "share/Core/SX.h"
#include "share/Core/SXCategories.h"
#include "share/Core/SXConfiguration.h"
#include "share/Sharers/SXEvernoteItem.h"
#include "share/UI/SXFormController.h"
#include "share/UI/SXFormFieldSettings.h"

namespace clipora {

using platform::Text;

namespace {

// Used both as a localization key and, in SX::error, directly as the message text.
constexpr const char* kProblem = "There was a problem sharing with Evernote";

// The message and the relogin flag of a service error code.
std::pair<const char*, bool> describeErrorCode(std::int32_t code) {
    // Unlisted codes, 1 and 6 among them, fall to the default. Only the two auth codes ask for a
    // new sign-in.
    switch (code) {
    case 2: return {"Invalid format", false};
    case 3: return {"Permission Denied", false};
    case 4: return {"Internal Evernote Error", false};
    case 5: return {"Data Required", false};
    case 7: return {"Quota Reached", false};
    case 8: return {"Invalid Auth", true};
    case 9: return {"Auth Expired", true};
    case 10: return {"Data Conflict", false};
    default: return {"Unknown error from Evernote", false};
    }
}

SXEvernote::Record failure(std::string message, bool relogin) {
    // Every failure record carries all three keys. _sendFinished reads them by name and treats a
    // missing key as empty.
    return {{"success", "0"}, {"errorMessage", std::move(message)}, {"shouldRelogin", relogin ? "1" : "0"}};
}

std::shared_ptr<EDAMData> dataFor(const platform::Data& bytes) {
    auto data = std::make_shared<EDAMData>();
    data->setBody(bytes);
    // The size and the MD5 hash are taken from the same bytes that become the body.
    data->setSize(static_cast<std::int32_t>(bytes.size()));
    data->setBodyHash(platform::Digest::md5(bytes));
    return data;
}

std::shared_ptr<EDAMResource> resourceFor(const platform::Data& bytes, const std::string& mime) {
    auto resource = std::make_shared<EDAMResource>();
    auto data = dataFor(bytes);
    resource->setData(data);
    // The same data object serves as both the resource's data and its recognition data.
    resource->setRecognition(data);
    resource->setMime(mime);
    return resource;
}

// Loads a URL on the calling (worker) thread: only http and https, within
// the time-out, and no more than `cap` bytes; none on any failure.
class CappedLoad final : public platform::URLConnectionDelegate {
public:
    static std::optional<platform::Data> load(const std::string& address, std::size_t cap, double timeout) {
        auto url = platform::URL::fromString(address);
        if (!url) return std::nullopt;
        auto scheme = Text::lowercase(url->scheme());
        if (scheme != "http" && scheme != "https") return std::nullopt;
        // The local cache is ignored, so each load goes to the network.
        platform::URLRequest request(*url, platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData, timeout);
        auto delegate = std::make_shared<CappedLoad>();
        delegate->cap_ = cap;
        auto loop = platform::RunLoop::current();
        auto connection = platform::URLConnection::create(request, delegate, false);
        // The connection is scheduled on the calling thread's run loop in the synchronous mode,
        // which the wait loop below runs, so the delegate callbacks arrive on this worker thread.
        connection->scheduleInRunLoopForMode(loop, platform::URLConnection::kSynchronousMode);
        connection->start();
        // The request's time-out ends a stalled load with a failure.
        while (!delegate->done_) {
            // A run loop that reports Finished has nothing left to run; the wait ends then even if
            // no callback set done_.
            if (loop->runMode(platform::URLConnection::kSynchronousMode, platform::Date::distantFuture(), true) ==
                platform::RunLoop::RunResult::Finished) {
                break;
            }
        }
        // The connection is cancelled on every way out of the wait, including a loop that finished
        // before done_ was set.
        connection->cancel();
        // No done_ means the loop gave up; failed_ means a bad status, the cap or an error stopped
        // the load. In either case no bytes are returned, never a partial body.
        if (!delegate->done_ || delegate->failed_) return std::nullopt;
        return std::move(delegate->data_);
    }

    void connectionDidReceiveResponse(const std::shared_ptr<platform::URLConnection>& connection,
                                      const std::shared_ptr<platform::HTTPURLResponse>& response) override {
        // Any status other than 200 fails the load. A null response is let through.
        if (response && response->statusCode() != 200) stop(connection);
    }
    void connectionDidReceiveData(const std::shared_ptr<platform::URLConnection>& connection,
                                  const platform::Data& data) override {
        // With a cap of 100 and 60 bytes held, a 50-byte chunk (110 in all) stops the load, while
        // a 40-byte chunk (exactly 100) is kept.
        if (data_.size() + data.size() > cap_) {
            stop(connection);
            return;
        }
        data_.insert(data_.end(), data.begin(), data.end());
    }
    void connectionDidFinishLoading(const std::shared_ptr<platform::URLConnection>&) override { done_ = true; }
    void connectionDidFailWithError(const std::shared_ptr<platform::URLConnection>&, const platform::Error&) override {
        failed_ = done_ = true;
    }

private:
    // Marks the load failed and done, so the wait loop ends.
    void stop(const std::shared_ptr<platform::URLConnection>& connection) {
        connection->cancel();
        failed_ = done_ = true;
    }

    platform::Data data_;
    std::size_t cap_ = 0;
    bool done_ = false;
    bool failed_ = false;
};

// The sharer and the item are main-thread objects: a worker hands its last
// references back, so that neither is ever destroyed on the worker.
template <class... Objects>
void releaseOnMainThread(Objects&&... objects) {
    // The captures move into a closure that is posted without waiting, so the caller's references
    // are gone once it returns. The sizeof... expression only keeps the captures used.
    platform::Thread::performOnMainThread([... held = std::move(objects)] { (void)sizeof...(held); }, false);
}

}  // namespace

// Read on the main thread and copied into each worker, so a worker never reads the configuration
// itself.
SXEvernote::Settings SXEvernote::Settings::current() {
    return {SXConfiguration::stringValue("evernoteUserStoreURL"),
            SXConfiguration::stringValue("evernoteNetStoreURLBase"),
            SXConfiguration::stringValue("evernoteConsumerKey"), SXConfiguration::stringValue("evernoteSecret")};
}

std::optional<std::string> SXEvernote::authorizationFormCaption() const {
    // The site name goes in as a "%@" argument, not as part of the localized key.
    return localizedShareFormat("Create a free account at %@", "Evernote.com");
}

// --- Sign-in ---

void SXEvernote::authorizationFormValidate(const std::shared_ptr<SXFormController>& form) {
    // beginLogin runs first on the main thread. The form values and Settings are copied into the
    // worker, so the worker reads nothing shared.
    beginLogin(form);
    auto values = form->formValues();
    // keep holds the sharer alive until the worker's last step hands it back.
    auto keep = std::static_pointer_cast<SXEvernote>(self());
    platform::Thread::detach(
        [keep, username = values["username"], password = values["password"], settings = Settings::current()]() mutable {
            keep->_authorizationFormValidate(username, password, settings);
            releaseOnMainThread(std::move(keep));
        });
}

void SXEvernote::_authorizationFormValidate(const std::string& username, const std::string& password,
                                            const Settings& settings) {
    // Starts as failure; only a result with both a user and a token sets it to "1".
    std::string success = "0";
    try {
        auto result = getAuthenticationResultForUsernamePassword(username, password, settings);
        if (result && result->user() && result->authenticationToken()) success = "1";
    } catch (...) {
        // A refused login, an unreachable or broken service: not signed in.
    }
    auto keep = std::static_pointer_cast<SXEvernote>(self());
    // Waits for the report to run on the main thread before the worker goes on and releases keep.
    platform::Thread::performOnMainThread([keep, success] { keep->_authFinished({{"success", success}}); }, true);
}

std::shared_ptr<EDAMAuthenticationResult> SXEvernote::getAuthenticationResultForUsernamePassword(
    const std::string& username, const std::string& password, const Settings& settings) {
    auto userStore = EDAMUserStoreClient::initWithProtocol(NoteServiceHTTP::binaryProtocol(settings.userStoreURL));
    // A refused version gives a null result rather than an exception, and _send reads a null
    // result as exactly this case.
    if (!userStore->checkVersion(std::string(kClientName), EDAMUserStoreConstants::EDAM_VERSION_MAJOR(),
                                 EDAMUserStoreConstants::EDAM_VERSION_MINOR())) {
        // The alert belongs to the main thread; the worker goes on at once.
        platform::Thread::performOnMainThread(
            [] {
                auto alert = std::make_shared<platform::AlertView>(
                    localizedShareString("EDMA Error"), localizedShareString("EDMA Version is too old."),
                    std::weak_ptr<platform::AlertViewDelegate>(), localizedShareString("Close"));
                alert->show();
            },
            false);
        return nullptr;
    }
    // A refused login comes back as an exception from authenticate, which the callers catch.
    return userStore->authenticate(username, password, settings.consumerKey, settings.consumerSecret);
}

void SXEvernote::_authFinished(const Record& result) {
    auto it = result.find("success");
    // A missing "success" key counts as a failed login.
    authFinished(it != result.end() && it->second == "1");
}

void SXEvernote::authFinished(bool success) {
    // The mismatch text is passed whether or not the login worked.
    endLogin(success, localizedShareString("Your username and password did not match"));
}

// --- Sending ---

std::vector<std::shared_ptr<SXFormFieldSettings>> SXEvernote::shareFormFieldsForType(int) {
    using F = SXFormFieldSettings;
    // The keys "title" and "tags" name these fields in the form's values, prefilled from the item.
    return {F::labelKeyTypeStart(localizedShareString("Title"), "title", F::SXFormFieldTypeText, item()->title()),
            F::labelKeyTypeStart(localizedShareString("Tags"), "tags", F::SXFormFieldTypeText, item()->tags())};
}

void SXEvernote::shareFormValidate(const std::shared_ptr<SXFormController>& form) { form->saveForm(); }

bool SXEvernote::send() {
    // Returns false without starting when the item does not validate. Otherwise it returns true at
    // once, and the outcome arrives later through _sendFinished.
    if (!validateItem()) return false;
    sendDidStart();
    auto keep = std::static_pointer_cast<SXEvernote>(self());
    // Everything the worker reads is taken here, on the main thread.
    platform::Data jpeg;
    // The picture is encoded to JPEG at quality 0.6 here on the main thread. With no image, jpeg
    // stays empty and noteForItem adds no picture.
    if (item()->image()) jpeg = item()->image()->jpegRepresentation(0.6f);
    auto username = getAuthValueForKey("username");
    auto password = getAuthValueForKey("password");
    platform::Thread::detach(
        [keep, item = item(), jpeg = std::move(jpeg), username, password, settings = Settings::current()]() mutable {
            auto result = keep->_send(item, jpeg, username, password, settings);
            // Waits for _sendFinished to run on the main thread before the references are handed
            // back.
            platform::Thread::performOnMainThread([keep, result] { keep->_sendFinished(result); }, true);
            releaseOnMainThread(std::move(keep), std::move(item));
        });
    return true;
}

SXEvernote::Record SXEvernote::_send(const std::shared_ptr<SXItem>& item, const platform::Data& jpeg,
                                     const std::optional<std::string>& username,
                                     const std::optional<std::string>& password, const Settings& settings) {
    try {
        // With no stored login, the user is asked to sign in again.
        if (!username || !password) return failure(localizedShareString(kProblem), true);
        auto auth = getAuthenticationResultForUsernamePassword(*username, *password, settings);
        // No result: the version was refused (the alert said so). A result
        // without user or token: the login is no good any more.
        if (!auth) return failure(localizedShareString("EDMA Version is too old."), false);
        if (!auth->user() || !auth->authenticationToken()) {
            return failure(localizedShareString("Your username and password did not match"), true);
        }
        const auto& token = *auth->authenticationToken();
        auto noteStore = EDAMNoteStoreClient::initWithProtocol(
            NoteServiceHTTP::binaryProtocol(settings.noteStoreURLBase + auth->user()->shardId().value_or("")));
        auto note = noteForItem(*item, jpeg);
        // A ready-made note keeps its own notebook. Otherwise the default notebook is looked up,
        // and if none is marked default the field stays unset.
        if (!note->notebookGuidIsSet() || !note->notebookGuid()) {
            if (auto notebook = defaultNoteBookFromNoteStoreAuthToken(*noteStore, token)) {
                note->setNotebookGuid(notebook->guid());
            }
        }
        // Referenced pictures are fetched only after the content is built, so their media tags can
        // replace the img tags in it.
        fetchReferencedImages(*note);
        // The creation time is in milliseconds from whole seconds: 12.7 s is floored to 12 and
        // stored as 12000.
        auto seconds = std::floor(platform::Clock::now().timeIntervalSince1970());
        note->setCreated(static_cast<std::int64_t>(seconds) * 1000);
        std::shared_ptr<EDAMNote> created;
        try {
            created = noteStore->createNote(token, note);
        } catch (const NoteServiceTransportException& e) {
            // A failure that cannot have reached the service is rethrown to the outer handlers.
            if (!e.requestMayHaveBeenProcessed()) throw;
            // The call went out whole and its answer was lost: the note may
            // be in the notebook. The user is told so, and a queued share is
            // not sent again. (A lost answer of an earlier call left the
            // note unsent: that failure is handled below, as any other.)
            auto result = failure(localizedShareString(kProblem), false);
            result["requestSent"] = "1";
            return result;
        }
        // A null note from the service counts as a failure.
        if (!created) return failure(localizedShareString(kProblem), false);
        return {{"success", "1"}, {"errorMessage", ""}, {"shouldRelogin", "0"}};
    } catch (const EDAMUserException& e) {
        // The parameter names the field the service objected to: code 5 on "Note.title" gives
        // "Evernote Error on Note.title: Data Required".
        auto [message, relogin] = describeErrorCode(e.errorCode());
        return failure(Text::format("Evernote Error on %@: %@", e.parameter().value_or(""), message), relogin);
    } catch (const EDAMSystemException& e) {
        auto [message, relogin] = describeErrorCode(e.errorCode());
        return failure(Text::format("Evernote Error: %@ %@", message, e.message().value_or("")), relogin);
    } catch (const EDAMNotFoundException& e) {
        // A missing object never asks for a new sign-in.
        return failure(Text::format("Evernote Error: not found: %@", e.identifier().value_or("")), false);
    } catch (const apache::thrift::transport::TTransportException& e) {
        // No text for users either; but a service never reached (no
        // connection, no answer in time) said nothing against the note, so a
        // queued share may be tried again.
        auto result = failure(localizedShareString(kProblem), false);
        // Only a connection that never opened or timed out marks the service as not reached; other
        // transport types leave "reached" unset.
        if (e.getType() == apache::thrift::transport::TTransportException::NOT_OPEN ||
            e.getType() == apache::thrift::transport::TTransportException::TIMED_OUT)
            result["reached"] = "0";
        return result;
    } catch (const std::exception&) {
        // Transport, protocol and runtime failures carry no text for users.
        return failure(localizedShareString(kProblem), false);
    } catch (...) {
        // Anything else is caught too, so no exception leaves the worker thread.
        return failure(localizedShareString(kProblem), false);
    }
}

void SXEvernote::_sendFinished(const Record& result) {
    // Held for the whole call, so the sharer outlives the finish calls even if one of them drops
    // its last other reference.
    auto keep = self();
    auto value = [&](const char* key) {
        auto it = result.find(key);
        return it == result.end() ? std::string() : it->second;
    };
    // Success wins, then relogin, then a plain error. A record with "success" equal to "1" is not
    // read further.
    if (value("success") == "1") {
        sendDidFinish();
    } else if (value("shouldRelogin") == "1") {
        sendDidFailShouldRelogin();
    } else {
        // A service that was never reached sets the last reply status to 0 before the error is
        // raised.
        if (value("reached") == "0") setLastReplyStatus(0);
        auto message = value("errorMessage");
        // An empty message falls back to the generic text. A non-empty one goes in through "%@",
        // so it is never read as a format.
        auto error = message.empty() ? SX::error(kProblem) : SX::error("%@", message);
        if (value("requestSent") == "1") error.markRequestSent();
        sendDidFailWithError(error);
    }
}

void SXEvernote::sendFinished(bool success) {
    if (success) {
        sendDidFinish();
    } else {
        // A plain failure here never asks for a new sign-in.
        sendDidFailWithErrorShouldRelogin(SX::error(kProblem), false);
    }
}

// --- Note building ---

std::shared_ptr<EDAMNotebook> SXEvernote::defaultNoteBookFromNoteStoreAuthToken(EDAMNoteStoreClient& noteStore,
                                                                                const std::string& token) {
    // No list means no default notebook. Null entries are skipped, and the first notebook flagged
    // as default is taken.
    auto notebooks = noteStore.listNotebooks(token);
    if (!notebooks) return nullptr;
    for (const auto& notebook : *notebooks) {
        if (notebook && notebook->defaultNotebook()) return notebook;
    }
    return nullptr;
}

std::string SXEvernote::enMediaTagWithResourceWidthHeight(const EDAMResource& resource, float width, float height) {
    std::string size;
    // Size attributes appear only when both values are positive and not NaN. For example, 640 by
    // 480 gives height="480" width="640" followed by a space before hash, while 0 by 0, as used
    // for files, gives none.
    if (width > 0 && height > 0 && !std::isnan(width) && !std::isnan(height)) {
        size = Text::format("height=\"%.0f\" width=\"%.0f\" ", static_cast<double>(height), static_cast<double>(width));
    }
    platform::Data body;
    // A resource without data is hashed as empty bytes.
    if (resource.data() && resource.data()->body()) body = *resource.data()->body();
    return Text::format("<en-media type=\"%@\" %@hash=\"%@\"/>",
                        platform::MarkupEscaping::escaped(resource.mime().value_or("")), size, SXCategories::md5(body));
}

std::shared_ptr<EDAMNote> SXEvernote::noteForItem(const SXItem& item, const platform::Data& jpeg) {
    std::shared_ptr<EDAMNote> note;
    std::vector<std::shared_ptr<EDAMResource>> resources;
    // A prepared item that carries a note keeps that note and its resources; any other item starts
    // from an empty note.
    if (auto prepared = dynamic_cast<const SXEvernoteItem*>(&item); prepared && prepared->note()) {
        note = prepared->note();
        if (note->resources()) resources = *note->resources();
    } else {
        note = std::make_shared<EDAMNote>();
    }
    auto attributes = note->attributes() ? note->attributes() : std::make_shared<EDAMNoteAttributes>();
    const std::string url = item.URL() ? item.URL()->absoluteString() : std::string();
    // An existing source URL is kept here; the content branch below sets it again when it builds
    // new content.
    if (!attributes->sourceURL() && !url.empty()) attributes->setSourceURL(url);

    const std::string title = item.title().value_or("");
    // The item's title wins over the note's own title, and "Untitled" is used only when neither
    // exists.
    if (!title.empty()) {
        note->setTitle(title);
    } else if (!note->title()) {
        note->setTitle(localizedShareString("Untitled"));
    }

    // The service refuses empty tag names, so blanks never make one.
    if (!note->tagNames() && item.tags()) {
        std::vector<std::string> tags;
        for (const auto& piece : Text::split(*item.tags(), " ")) {
            auto tag = Text::trimWhitespaceAndNewlines(piece);
            if (!tag.empty()) tags.push_back(tag);
        }
        if (!tags.empty()) note->setTagNames(tags);
    }

    // Content is built only when the note has none. A ready-made note's content stays as it was,
    // and so do its resources apart from the list being set again below.
    if (!note->content()) {
        using Markup = platform::MarkupEscaping;
        std::string content = Text::format(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE en-note SYSTEM \"%@\"><en-note style=\"word-wrap: "
            "break-word; -webkit-nbsp-mode: space; -webkit-line-break: after-white-space;\">",
            kDTD);
        if (!url.empty()) {
            auto link = Markup::escaped(url);
            if (!title.empty()) content += Text::format("<h1><a href=\"%@\">%@</a></h1>", link, Markup::escaped(title));
            // The address is shown as the visible link text as well.
            content += Text::format("<p><a href=\"%@\">%@</a></p>", link, link);
            attributes->setSourceURL(url);
        } else if (!title.empty()) {
            content += Text::format("<h1>%@</h1>", Markup::escaped(title));
        }
        if (item.text() && !item.text()->empty()) content += Text::format("<p>%@</p>", Markup::escaped(*item.text()));
        // A picture needs both the image, for its size, and the bytes from send; empty bytes leave
        // it out.
        if (item.image() && !jpeg.empty()) {
            auto resource = resourceFor(jpeg, "image/jpeg");
            resources.push_back(resource);
            auto size = item.image()->size();
            content += Text::format("<p>%@</p>", enMediaTagWithResourceWidthHeight(*resource, size.width, size.height));
        }
        if (item.data()) {
            // A file without a MIME type goes as application/octet-stream, and its media tag
            // carries no size.
            auto resource = resourceFor(*item.data(), item.mimeType().value_or("application/octet-stream"));
            resources.push_back(resource);
            content += Text::format("<p>%@</p>", enMediaTagWithResourceWidthHeight(*resource, 0, 0));
        }
        content += "</en-note>";
        note->setContent(content);
    }
    // The list is set even when it is empty.
    note->setResources(resources);
    note->setAttributes(attributes);
    return note;
}

void SXEvernote::fetchReferencedImages(EDAMNote& note, std::size_t cap) {
    if (!note.resources()) return;
    // Zero means the service's resource size limit for free accounts.
    if (cap == 0) cap = static_cast<std::size_t>(EDAMLimitsConstants::EDAM_RESOURCE_SIZE_MAX_FREE());
    for (const auto& resource : *note.resources()) {
        try {
            // Only resources that have attributes but no data yet are fetched; resources that
            // already carry bytes stay as they are.
            if (!resource || resource->data() || !resource->attributes()) continue;
            auto source = resource->attributes()->sourceURL().value_or("");
            // Only JPEG resources with a source address are loaded.
            if (source.empty() || resource->mime() != "image/jpeg") continue;
            auto bytes = CappedLoad::load(source, cap, kSourceTimeout);
            if (!bytes) continue;
            // Bytes that do not decode as an image are skipped, and their resource stays without
            // data. The decoded size goes into the media tag.
            auto image = platform::Image::imageWithData(*bytes);
            if (!image) continue;
            auto data = dataFor(*bytes);
            resource->setData(data);
            resource->setRecognition(data);
            auto media = enMediaTagWithResourceWidthHeight(*resource, image->size().width, image->size().height);
            if (note.content()) {
                auto content = *note.content();
                // Both the raw and the markup-escaped address are tried, since the content may
                // hold either; for example, "a&b" appears as "a&amp;b" once escaped. Only the
                // exact form <img src="…" /> is replaced.
                for (const auto& form : {source, platform::MarkupEscaping::escaped(source)}) {
                    content = Text::replaceAll(content, Text::format("<img src=\"%@\" />", form), media);
                }
                note.setContent(content);
            }
        } catch (...) {
            // One picture that cannot be had leaves its resource as it was.
        }
    }
}

}  // namespace clipora
