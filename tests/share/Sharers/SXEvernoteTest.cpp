#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "notes/types/EDAMTypes.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/MarkupEscaping.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/XMLParser.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Image.h"
#include "share/Core/SX.h"
#include "share/Core/SXCategories.h"
#include "share/Sharers/SXEvernote.h"
#include "share/Sharers/SXEvernoteItem.h"
#include "tests/share/Sharers/NoteServiceStandIn.h"
#include "tests/share/Sharers/ServiceStandIn.h"
#include "tests/support/RawHTTP.h"
#include "tests/support/RawServer.h"
#include "tests/support/TLSPeer.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;

// ENML prologue that every created note's content must start with; tests compare whole contents as
// kHead plus the body plus "</en-note>".
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">"
    "<en-note style=\"word-wrap: break-word; -webkit-nbsp-mode: space; -webkit-line-break: after-white-space;\">";

// True only when the platform XML parser accepts the whole string; used to show that escaping left
// the content parseable.
bool wellFormed(const std::string& xml) { return platform::XMLParser(xml).parse(); }

// An image of the given pixel size filled with one opaque color; the sizes come back in en-media,
// so picture(3, 2) gives width="3" height="2".
std::shared_ptr<platform::Image> picture(int width, int height) {
    auto bitmap = std::make_shared<platform::Bitmap>(width, height);
    bitmap->fill({200, 20, 30, 255});
    return platform::Image::imageWithBitmap(bitmap);
}

// A notebook with only a guid and the default flag set; the sharer is expected to pick the first
// listed default one.
std::shared_ptr<EDAMNotebook> notebook(const std::string& guid, bool isDefault) {
    auto book = std::make_shared<EDAMNotebook>();
    book->setGuid(guid);
    book->setDefaultNotebook(isDefault);
    return book;
}

// The stand-in's note store behind a peer that loses a call: every other
// call is answered.
class LossyNoteStore {
public:
    enum class Loss {
        // The note's call is read whole, then the connection closes
        // without an answer.
        NoteReadWhole,
        // The connection is reset after the note's call's head, while its
        // body is still coming (and so again on the next connection).
        NoteCutWhileSent,
        // The notebooks' call, before the note's, read whole and not
        // answered.
        NotebooksReadWhole,
    };
    // Each connection the raw server accepts is handed to serve on the server's side.
    LossyNoteStore(test::NoteServiceStandIn& service, Loss loss)
        : service_(service), loss_(loss), server_([this](test::RawServer::Connection& c) { serve(c); }) {}

    std::string base() const { return "https://localhost:" + std::to_string(server_.port()) + "/edam/note/"; }
    // The note's calls that arrived, and of those the ones read whole.
    std::size_t notesArrived() const { return arrived_; }
    std::size_t notesReadWhole() const { return readWhole_; }

private:
    void serve(test::RawServer::Connection& c) {
        const auto& leaf = service_.certificate();
        test::TLSPeer tls(c, leaf.certificateFile, leaf.privateKeyFile);
        if (!tls.handshake()) return;
        // Calls come one after another: the note's follows the notebooks'
        // on a connection, and comes first on the one that retries it.
        bool noteNext = c.index() > 0;
        // One request per pass on a kept-alive connection; the loop ends on an empty read (peer
        // closed) or when a loss closes or resets the connection.
        for (;;) {
            // Only the request head is read before the reset, so the client is still writing the
            // body. The call counts as arrived but not read whole. On a retry connection (index
            // above 0) noteNext starts true, so the retry is reset too.
            if (loss_ == Loss::NoteCutWhileSent && noteNext) {
                if (tls.readRequest().empty()) return;
                ++arrived_;
                c.reset();
                return;
            }
            // An empty result means the peer closed; the connection's work is over.
            const std::string request = tls.readWholeRequest();
            if (request.empty()) return;
            // The Thrift call starts after the blank line that ends the HTTP headers; the +4 skips
            // "\r\n\r\n".
            const std::string call = request.substr(request.find("\r\n\r\n") + 4);
            const std::string name = test::NoteServiceStandIn::callName(call);
            // Counted only here, after the whole body was read, so NoteCutWhileSent never raises
            // readWhole_.
            if (name == "createNote") {
                ++arrived_;
                ++readWhole_;
            }
            // The chosen call is dropped with a TLS close_notify and a close rather than a reset.
            // The client sees the connection end cleanly, with no HTTP answer after a request it
            // sent whole.
            if ((name == "createNote" && loss_ == Loss::NoteReadWhole) ||
                (name == "listNotebooks" && loss_ == Loss::NotebooksReadWhole)) {
                tls.closeNotify();
                c.close();
                return;
            }
            tls.send(test::answerWith(service_.noteStoreReply(call)));
            // Only an answered listNotebooks makes the note's call the expected next one.
            noteNext = name == "listNotebooks";
        }
    }

    test::NoteServiceStandIn& service_;
    const Loss loss_;
    std::atomic<std::size_t> arrived_{0};
    std::atomic<std::size_t> readWhole_{0};
    test::RawServer server_;  // last: its threads use the members above
};

class SXEvernoteTest : public test::SharerTest {
protected:
    void SetUp() override {
        SharerTest::SetUp();
        service_ = std::make_unique<test::NoteServiceStandIn>(home());
        // nb-1 is listed first but not default, and two notebooks are default. Picking nb-2 shows
        // the choice is the first default, not the first listed or the last default.
        service_->state.notebooks = {notebook("nb-1", false), notebook("nb-2", true), notebook("nb-3", true)};
        configure({{"evernoteUserStoreURL", service_->userStoreURL()},
                   {"evernoteNetStoreURLBase", service_->noteStoreBase()},
                   {"evernoteConsumerKey", "ck"},
                   {"evernoteSecret", "cs"}});
    }
    void TearDown() override {
        service_.reset();
        SharerTest::TearDown();
    }
    // The URL carries '&' and the title '&', '<' and '>', so tests can check escaping in both
    // attributes and text.
    static std::shared_ptr<SXItem> link() {
        return SXItem::URLTitle(platform::URL::fromString("http://example.com/v?a=1&b=2"), "Tom & <Jerry>");
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(service_->state.mutex);
        return service_->state.calls;
    }
    // nullptr when no note was created, which the loss tests check for.
    std::shared_ptr<EDAMNote> lastCreated() {
        std::lock_guard lock(service_->state.mutex);
        return service_->state.created.empty() ? nullptr : service_->state.created.back();
    }
    // Searches every shown alert, not only the top one, since a refused version shows two alerts
    // together.
    static bool alertShown(const std::string& title) {
        for (const auto& alert : platform::AlertRegistry::shownAlerts())
            if (alert->title() == title) return true;
        return false;
    }
    // The service's note store taken by `noteStoreBase`.
    void useNoteStore(const std::string& noteStoreBase) {
        // Only the note store base changes; the user store, key and secret stay as in SetUp.
        test::StandInConfigurator::install({{"evernoteUserStoreURL", service_->userStoreURL()},
                                            {"evernoteNetStoreURLBase", noteStoreBase},
                                            {"evernoteConsumerKey", "ck"},
                                            {"evernoteSecret", "cs"}});
    }
    // Stored credentials let the sharer send at once without a login form; the default "secret" is
    // the password the login test signs in with.
    static void storeLogin(const std::string& password = "secret") {
        SX::setAuthValueForKeyForSharer("u", "username", "SXEvernote");
        SX::setAuthValueForKeyForSharer(password, "password", "SXEvernote");
    }

    std::unique_ptr<test::NoteServiceStandIn> service_;
};

TEST_F(SXEvernoteTest, SignsInAfterTheVersionCheckAndCreatesTheNote) {
    auto sharer = SXSharer::shareItem<SXEvernote>(link());
    auto login = form();
    ASSERT_TRUE(login);
    fill(login, {{"username", "u"}, {"password", "wrong"}});
    login->validateForm();
    // A wrong password gives a login alert and leaves the same login form up for another try.
    ASSERT_TRUE(pumpUntil([] { return !topAlertText().empty(); }));
    EXPECT_EQ(topAlertText(), "Login Error: Your username and password did not match");
    EXPECT_EQ(form(), login);

    // A refused version: its own alert (from the main thread), and no login.
    service_->state.acceptVersion = false;
    // Cleared so alertShown sees only alerts from this attempt, not the earlier login error.
    platform::AlertRegistry::reset();
    fill(login, {{"password", "secret"}});
    login->validateForm();
    ASSERT_TRUE(pumpUntil([] { return alertShown("EDMA Error") && alertShown("Login Error"); }));
    // Neither refused attempt produces an auth event; only the accepted one below does.
    EXPECT_TRUE(notes_.events.empty());

    service_->state.acceptVersion = true;
    login->validateForm();
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(notes_.events, (Events{"auth yes"}));
    EXPECT_EQ(SX::getAuthValueForKeyForSharer("password", "SXEvernote"), "secret");
    // The version check comes before any authenticate call, and authenticate is the last call of
    // the login.
    EXPECT_EQ(calls().front(), "checkVersion ShareCore EDMA 1.16");
    EXPECT_EQ(calls().back(), "authenticate u ck");

    settle();
    auto share = form();
    ASSERT_TRUE(share);
    EXPECT_EQ(keysOf(share), (std::vector<std::string>{"title", "tags"}));
    // Tags split on whitespace with empty pieces dropped: the double space and the trailing space
    // give exactly two tags.
    fill(share, {{"tags", "video  caf\xc3\xa9 "}});
    share->validateForm();
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(notes_.events, (Events{"auth yes", "start", "finish"}));
    auto note = lastCreated();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title(), "Tom & <Jerry>");
    EXPECT_EQ(note->notebookGuid(), "nb-2");  // the first default notebook
    EXPECT_EQ(note->tagNames(), (std::vector<std::string>{"video", "caf\xc3\xa9"}));
    ASSERT_TRUE(note->attributes());
    EXPECT_EQ(note->attributes()->sourceURL(), "http://example.com/v?a=1&b=2");
    // The title becomes an h1 link and the URL a second linked paragraph; '&' is escaped in the
    // href and in the text, and '<' and '>' in the title.
    EXPECT_EQ(note->content(),
              kHead +
                  "<h1><a href=\"http://example.com/v?a=1&amp;b=2\">Tom &amp; &lt;Jerry&gt;</a></h1>"
                  "<p><a href=\"http://example.com/v?a=1&amp;b=2\">http://example.com/v?a=1&amp;b=2</a></p>"
                  "</en-note>");
    EXPECT_TRUE(wellFormed(*note->content()));
    EXPECT_GT(note->created(), 0);
    // The creation time is in milliseconds but whole seconds: a multiple of 1000.
    EXPECT_EQ(note->created() % 1000, 0);
    auto seen = calls();
    // The notebook listing and the note call both use the token that authenticate returned.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "listNotebooks S=s1:token"), seen.end());
    EXPECT_EQ(seen.back(), "createNote S=s1:token");
}

TEST_F(SXEvernoteTest, ARefusedVersionIsAlertedFromTheMainThread) {
    // The worker's part runs on a thread of the test's own and is joined
    // while the main run loop stands still: an alert shown by the worker
    // would be up before the main thread turned its loop once.
    service_->state.acceptVersion = false;
    // _send is called directly on a worker thread with settings read on the main thread, bypassing
    // the forms.
    auto sharer = SXSharer::make<SXEvernote>();
    const auto settings = SXEvernote::Settings::current();
    SXEvernote::Record result;
    std::thread worker([&] { result = sharer->_send(link(), {}, std::string("u"), std::string("secret"), settings); });
    worker.join();
    EXPECT_EQ(result, (SXEvernote::Record{
                          {"success", "0"}, {"errorMessage", "EDMA Version is too old."}, {"shouldRelogin", "0"}}));
    // After the join nothing is shown yet: the alert was posted to the main loop and appears only
    // once it is pumped.
    EXPECT_TRUE(platform::AlertRegistry::shownAlerts().empty());
    ASSERT_TRUE(pumpUntil([] { return alertShown("EDMA Error"); }));
    // The refused version stops the send before authenticate, so the check is the only call.
    EXPECT_EQ(calls(), (std::vector<std::string>{"checkVersion ShareCore EDMA 1.16"}));
}

TEST_F(SXEvernoteTest, PicturesAndFilesBecomeResources) {
    storeLogin();
    // An empty title becomes "Untitled"; the text with '<', '&' and quotes must come out escaped,
    // quotes as &quot;.
    auto item = SXItem::imageTitle(picture(3, 2), "");
    item->setText("1 < 2 & \"q\"");
    auto sharer = SXSharer::make<SXEvernote>();
    sendNow(sharer, item);
    ASSERT_EQ(notes_.events, (Events{"start", "finish"}));
    auto note = lastCreated();
    ASSERT_TRUE(note && note->resources());
    ASSERT_EQ(note->resources()->size(), 1u);
    const auto& resource = *(*note->resources())[0];
    EXPECT_EQ(resource.mime(), "image/jpeg");
    ASSERT_TRUE(resource.data() && resource.data()->body());
    const auto& body = *resource.data()->body();
    // JPEG data begins with the bytes FF D8, so the picture was encoded as JPEG.
    EXPECT_EQ(body.at(0), 0xFF);
    EXPECT_EQ(body.at(1), 0xD8);
    EXPECT_EQ(resource.data()->size(), static_cast<std::int32_t>(body.size()));
    // The data's size and hash describe its own body, and en-media names the resource by that MD5,
    // written as text.
    EXPECT_EQ(resource.data()->bodyHash(), platform::Digest::md5(body));
    ASSERT_TRUE(resource.recognition());
    // Recognition data is the same object as the resource data.
    EXPECT_EQ(resource.recognition()->body(), resource.data()->body());
    EXPECT_EQ(note->title(), "Untitled");
    EXPECT_EQ(note->content(), kHead +
                                   "<p>1 &lt; 2 &amp; &quot;q&quot;</p><p><en-media type=\"image/jpeg\" height=\"2\" "
                                   "width=\"3\" hash=\"" +
                                   SXCategories::md5(body) + "\"/></p></en-note>");
    EXPECT_TRUE(wellFormed(*note->content()));

    // A file has no pixel size, so its en-media has only type and hash, and the title "Doc"
    // becomes the h1.
    sendNow(sharer, SXItem::fileFilenameMimeTypeTitle(platform::Data{1, 2, 3}, "a.pdf", "application/pdf", "Doc"));
    note = lastCreated();
    ASSERT_TRUE(note && note->resources() && note->resources()->size() == 1u);
    EXPECT_EQ((*note->resources())[0]->mime(), "application/pdf");
    EXPECT_EQ(note->content(), kHead + "<h1>Doc</h1><p><en-media type=\"application/pdf\" hash=\"" +
                                   SXCategories::md5({1, 2, 3}) + "\"/></p></en-note>");
}

// An item that carries a note is returned as that same note. Its title, content, notebook and tags
// stay, and the item's text and tags are ignored.
TEST_F(SXEvernoteTest, APreparedNoteIsCompleted) {
    auto prepared = std::make_shared<EDAMNote>();
    prepared->setTitle(std::string("Prepared"));
    prepared->setContent(kHead + "<p>mine</p></en-note>");
    prepared->setNotebookGuid(std::string("nb-9"));
    prepared->setTagNames(std::vector<std::string>{"kept"});
    auto item = std::make_shared<SXEvernoteItem>();
    item->setShareType(SXItem::SXShareTypeText);
    item->setText("ignored: the note has content");
    item->setTags("other");
    item->setNote(prepared);
    auto note = SXEvernote::noteForItem(*item, {});
    EXPECT_EQ(note, prepared);
    EXPECT_EQ(note->title(), "Prepared");
    EXPECT_EQ(note->content(), kHead + "<p>mine</p></en-note>");
    EXPECT_EQ(note->tagNames(), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(note->notebookGuid(), "nb-9");

    // A plain item always gets a new note; blank tags make no tag names.
    auto plain = SXItem::text("t");
    plain->setTags("   ");
    note = SXEvernote::noteForItem(*plain, {});
    EXPECT_NE(note, prepared);
    // Tag names stay unset, not an empty list, when the tag string is only blanks.
    EXPECT_FALSE(note->tagNames());
    EXPECT_EQ(note->content(), kHead + "<p>t</p></en-note>");

    // en-media sizes only when both are positive numbers.
    EDAMResource resource;
    resource.setMime(std::string("image/jpeg"));
    auto hash = SXCategories::md5({});
    // Zero and NaN sizes drop both attributes. Positive ones are rounded: 10.4 gives width 10 and
    // 20.6 gives height 21.
    EXPECT_EQ(SXEvernote::enMediaTagWithResourceWidthHeight(resource, 0, 0),
              "<en-media type=\"image/jpeg\" hash=\"" + hash + "\"/>");
    EXPECT_EQ(SXEvernote::enMediaTagWithResourceWidthHeight(resource, 10.4f, std::nanf("")),
              "<en-media type=\"image/jpeg\" hash=\"" + hash + "\"/>");
    EXPECT_EQ(SXEvernote::enMediaTagWithResourceWidthHeight(resource, 10.4f, 20.6f),
              "<en-media type=\"image/jpeg\" height=\"21\" width=\"10\" hash=\"" + hash + "\"/>");
}

TEST_F(SXEvernoteTest, ReferencedPicturesLoadOnlyOverHttpWithinTheCap) {
    auto jpeg = picture(4, 3)->jpegRepresentation(0.8f);
    test::LoopbackServer images;
    // The local server answers one request per connection, so each fetch opens its own.
    images.server().set_keep_alive_max_count(1);
    images.server().Get("/p.jpg", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
    });
    images.start();
    auto referenced = [](const std::string& url) {
        auto attributes = std::make_shared<EDAMResourceAttributes>();
        attributes->setSourceURL(url);
        auto resource = std::make_shared<EDAMResource>();
        resource->setMime(std::string("image/jpeg"));
        resource->setAttributes(attributes);
        return resource;
    };
    const std::string web = images.url("/p.jpg?a=1&b=2");
    const std::string local = "file://" + (home() / "secret.jpg").string();
    // One resource points at the HTTP server and one at a local file, both as img tags in the
    // content.
    std::vector<std::shared_ptr<EDAMResource>> resources{referenced(web), referenced(local)};
    EDAMNote note;
    note.setResources(resources);
    // The web src is markup-escaped ("&" as "&amp;") in the content yet still matched to the
    // resource's unescaped source URL.
    note.setContent(kHead + "<img src=\"" + platform::MarkupEscaping::escaped(web) + "\" /><img src=\"" + local +
                    "\" /></en-note>");

    // Beyond the cap nothing is taken.
    SXEvernote::fetchReferencedImages(note, jpeg.size() - 1);
    EXPECT_FALSE(resources[0]->data());

    SXEvernote::fetchReferencedImages(note);
    ASSERT_TRUE(resources[0]->data());
    EXPECT_EQ(resources[0]->data()->body(), jpeg);
    EXPECT_EQ(resources[0]->recognition(), resources[0]->data());
    EXPECT_FALSE(resources[1]->data());  // not http(s): never read
    // Only the fetched img becomes en-media, sized 4x3 from the image and named by its MD5; the
    // file img stays as it was.
    EXPECT_EQ(note.content(), kHead + "<en-media type=\"image/jpeg\" height=\"3\" width=\"4\" hash=\"" +
                                  SXCategories::md5(jpeg) + "\"/><img src=\"" + local + "\" /></en-note>");
}

TEST_F(SXEvernoteTest, FailuresEndTheShareWithAReadableMessage) {
    struct Case {
        const char* name;
        std::function<void(test::NoteServiceState&)> arrange;
        std::string alert;
        bool relogin;
    } cases[] = {
        {"auth expired",
         [](auto& s) { s.userError = EDAMUserException::initWithErrorCodeParameter(9, std::string("P")); },
         "Could not authenticate you. Please relogin.", true},
        {"bad format",
         [](auto& s) { s.userError = EDAMUserException::initWithErrorCodeParameter(2, std::string("Note.title")); },
         "Evernote Error on Note.title: Invalid format", false},
        {"unknown code",
         [](auto& s) { s.userError = EDAMUserException::initWithErrorCodeParameter(6, std::string("x")); },
         "Evernote Error on x: Unknown error from Evernote", false},
        {"system, invalid auth",
         [](auto& s) { s.systemError = EDAMSystemException::initWithErrorCodeMessage(8, std::string("m")); },
         "Could not authenticate you. Please relogin.", true},
        {"system, quota",
         [](auto& s) { s.systemError = EDAMSystemException::initWithErrorCodeMessage(7, std::string("full")); },
         "Evernote Error: Quota Reached full", false},
        {"not found",
         [](auto& s) {
             s.notFoundError =
                 EDAMNotFoundException::initWithIdentifierKey(std::string("Notebook.guid"), std::string("nb-2"));
         },
         "Evernote Error: not found: Notebook.guid", false},
        {"application exception",
         [](auto& s) {
             s.applicationError.emplace(apache::thrift::TApplicationException::INTERNAL_ERROR, "createNote failed");
         },
         "There was a problem sharing with Evernote", false},
        {"version refused", [](auto& s) { s.acceptVersion = false; }, "EDMA Version is too old.", false},
        {"password changed", [](auto& s) { s.password = "new"; }, "Could not authenticate you. Please relogin.", true},
        {"unreachable note store", [](auto& s) { s.shard = "gone"; }, "There was a problem sharing with Evernote",
         false},
    };
    storeLogin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(service_->state.mutex);
            service_->state.reset();
            // A single default notebook per case keeps the notebook choice the same across
            // failures.
            service_->state.notebooks = {notebook("nb-2", true)};
            c.arrange(service_->state);
        }
        sendNow(SXSharer::make<SXEvernote>(), link());
        expectOutcome(c.alert, c.relogin);
    }
}

// Cancel while the service checks the login ends the attempt there: the
// check's answer stores nothing, announces nothing, shows no share form and
// leaves no sharer behind.
TEST_F(SXEvernoteTest, ALoginCancelledWhileCheckedStaysCancelled) {
    // Held weakly, so the test can see the sharer freed once the cancelled login ends.
    std::weak_ptr<SXEvernote> weak = SXSharer::shareItem<SXEvernote>(link());
    auto login = form();
    ASSERT_TRUE(login);
    fill(login, {{"username", "u"}, {"password", "secret"}});
    login->validateForm();
    // The answer reaches the main thread only when it is pumped: Cancel
    // comes first.
    login->cancel();
    // The login really reached the service; the cancel has to win over a real answer.
    ASSERT_TRUE(pumpUntil([&] {
        auto seen = calls();
        return !seen.empty() && seen.back() == "authenticate u ck";
    }));
    ASSERT_TRUE(pumpUntil([&] { return weak.expired(); }));
    settle();
    EXPECT_EQ(notes_.events, (Events{"cancel"}));
    // Neither credential is stored, even though the service accepted them.
    EXPECT_FALSE(SX::getAuthValueForKeyForSharer("password", "SXEvernote"));
    EXPECT_FALSE(SX::getAuthValueForKeyForSharer("username", "SXEvernote"));
    EXPECT_EQ(presented(), nullptr);
}

// The offline queue keeps an item's dictionary form and data, not a
// prepared note: such an item is not queued (a replay would make another
// note); offline, the user is told the share needs the network.
TEST_F(SXEvernoteTest, APreparedNoteIsNotQueuedOffline) {
    storeLogin();
    auto prepared = std::make_shared<EDAMNote>();
    prepared->setTitle(std::string("Prepared"));
    prepared->setContent(kHead + "<p>mine</p></en-note>");
    auto item = std::make_shared<SXEvernoteItem>();
    item->setShareType(SXItem::SXShareTypeText);
    item->setText("t");
    item->setNote(prepared);
    setOnline(false);
    auto sharer = SXSharer::make<SXEvernote>();
    sharer->setItem(item);
    // tryToSend returns true here, yet the share ends with a fail event, an offline alert and no
    // queue list at all.
    EXPECT_TRUE(sharer->tryToSend());
    EXPECT_EQ(notes_.events, (Events{"fail"}));
    EXPECT_EQ(topAlertText(), "Offline: You must be online in order to share with Evernote");
    EXPECT_FALSE(SX::getOfflineQueueList());

    // A plain item is queued as before.
    notes_.events.clear();
    sharer = SXSharer::make<SXEvernote>();
    sharer->setItem(link());
    EXPECT_TRUE(sharer->tryToSend());
    // The plain item finishes offline by being queued: one entry.
    EXPECT_EQ(notes_.events, (Events{"finish"}));
    ASSERT_TRUE(SX::getOfflineQueueList());
    EXPECT_EQ(SX::getOfflineQueueList()->size(), 1u);
}

// A note whose call went out whole and whose answer was lost may be in the
// notebook: the user is told to look before saving it again, never "not
// saved". A call cut off while it was sent was not saved, and the failure
// says so as before.
TEST_F(SXEvernoteTest, ANoteWhoseAnswerWasLostIsToldAsMaybeSaved) {
    const std::string maybeSaved =
        "The network connection was lost after the note was sent: it may be in your notebook. Check before saving "
        "it again.";
    const std::string notSaved = "There was a problem sharing with Evernote";
    using Loss = LossyNoteStore::Loss;
    // requestSent is whether the note's call may have been processed; readWhole is how many note
    // calls the lossy store read to their end.
    struct Case {
        const char* name;
        Loss loss;
        std::shared_ptr<SXItem> item;
        bool requestSent;
        std::string alert;
        std::size_t readWhole;
    } cases[] = {
        {"note read whole, no answer", Loss::NoteReadWhole, link(), true, maybeSaved, 1},
        // Large enough not to be taken whole before the reset.
        {"note reset while sent", Loss::NoteCutWhileSent,
         SXItem::fileFilenameMimeTypeTitle(platform::Data(8u << 20, 'n'), "big.bin", "application/octet-stream", "Big"),
         false, notSaved, 0},
        // An earlier call's answer lost: the note never went.
        {"notebooks read whole, no answer", Loss::NotebooksReadWhole, link(), false, notSaved, 0},
    };
    storeLogin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new lossy store for each case; it is destroyed at the end of the pass.
        LossyNoteStore store(*service_, c.loss);
        useNoteStore(store.base());
        auto sharer = SXSharer::make<SXEvernote>();
        sendNow(sharer, c.item, 120);
        ASSERT_TRUE(sharer->lastError());
        EXPECT_EQ(sharer->lastError()->requestMayHaveBeenProcessed(), c.requestSent);
        // A failure counts as temporary only when the note's call cannot have been processed.
        EXPECT_EQ(sharer->failureIsTemporary(), !c.requestSent);
        expectOutcome(c.alert, false);
        EXPECT_EQ(store.notesReadWhole(), c.readWhole);
        EXPECT_FALSE(lastCreated());
        // Drops pooled connections so the next case does not reuse one to this case's server.
        platform::HTTPClientCore::shared()->closeIdleConnections();
    }
}

// A queued note whose replay never reaches the note service stays queued for
// a later flush; one the service takes leaves the queue, and so does one the
// service may have taken.
TEST_F(SXEvernoteTest, AReplayThatNeverReachedTheServiceKeepsTheNote) {
    storeLogin();
    ASSERT_TRUE(SX::addToOfflineQueueForSharer(*link(), "SXEvernote"));
    // Flushes, then pumps for up to 30 until the queue is gone or has no operations left.
    const auto replay = [] {
        SX::flushOfflineQueue();
        return test::pumpUntil([] {
            auto queue = SX::currentHelper()->offlineQueue();
            return !queue || queue->operationCount() == 0;
        }, 30);
    };
    // A missing queue list counts as empty.
    const auto queued = [] { return SX::getOfflineQueueList().value_or(platform::Value::Array{}).size(); };
    // The user store port is unreachable, so the replay never reaches the note service and the
    // item must stay queued.
    test::StandInConfigurator::install({{"evernoteUserStoreURL", "https://127.0.0.1:1/edam/user"},
                                        {"evernoteNetStoreURLBase", service_->noteStoreBase()},
                                        {"evernoteConsumerKey", "ck"},
                                        {"evernoteSecret", "cs"}});
    ASSERT_TRUE(replay());
    EXPECT_EQ(queued(), 1u);
    EXPECT_FALSE(lastCreated());

    useNoteStore(service_->noteStoreBase());
    ASSERT_TRUE(replay());
    EXPECT_EQ(queued(), 0u);
    ASSERT_TRUE(lastCreated());
    EXPECT_EQ(lastCreated()->title(), "Tom & <Jerry>");

    // One whose call went out whole before its answer was lost may be
    // saved: it leaves the queue, and no later flush sends it again.
    ASSERT_TRUE(SX::addToOfflineQueueForSharer(*link(), "SXEvernote"));
    LossyNoteStore lossy(*service_, LossyNoteStore::Loss::NoteReadWhole);
    useNoteStore(lossy.base());
    ASSERT_TRUE(replay());
    // The note call was read whole before its answer was lost, so the item leaves the queue like a
    // saved one.
    EXPECT_EQ(lossy.notesReadWhole(), 1u);
    EXPECT_EQ(queued(), 0u);
    ASSERT_TRUE(replay());
    // A second flush sends nothing: still only one note call arrived.
    EXPECT_EQ(lossy.notesArrived(), 1u);
}

}  // namespace
}  // namespace clipora
