/*
 * Tests the sharers that act on the device itself: copy, open in the browser, save to the photo
 * album, mail, text message and logout. Each case shares an item through SXSharer::shareItem and
 * drives the platform fakes (pasteboard, composers, album). It then checks the ordered
 * notifications in notes_, the alerts, the activity indicator's text, and that the weak pointer to
 * the sharer has expired once the share ends. SetUp resets the pasteboard and composer state so
 * that no case sees another's output.
 */
#include <functional>

#include <gtest/gtest.h>

#include "platform/media/MailComposeViewController.h"
#include "platform/media/MessageComposeViewController.h"
#include "platform/media/PhotoAlbum.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/TextField.h"
#include "share/Core/SXSharerRegistry.h"
#include "share/Sharers/SXCopy.h"
#include "share/Sharers/SXLogout.h"
#include "share/Sharers/SXMail.h"
#include "share/Sharers/SXPhotoAlbum.h"
#include "share/Sharers/SXSafari.h"
#include "share/Sharers/SXTextMessage.h"
#include "tests/share/ShareTest.h"

namespace clipora {
namespace {

using Events = std::vector<std::string>;
using platform::MailComposeViewController;
using platform::MessageComposeViewController;

class SXLocalActionsTest : public test::ShareTest {
protected:
    // Both composers start able to send, with no sent messages left over from an earlier test.
    void SetUp() override {
        ShareTest::SetUp();
        platform::Pasteboard::reset();
        MailComposeViewController::setCanSendMail(true);
        MessageComposeViewController::setCanSendText(true);
        MailComposeViewController::clearSentMessages();
        MessageComposeViewController::clearSentMessages();
    }
    // The mail test turns sending off at its end, so it is turned back on here for the tests after
    // it.
    void TearDown() override {
        MailComposeViewController::setCanSendMail(true);
        ShareTest::TearDown();
    }
    // The URL holds an encoded space and an encoded ampersand, and the title holds & and angle
    // brackets, so the mail and text tests can see decoding and HTML escaping. With no text, a
    // text message's body is the URL alone.
    static std::shared_ptr<SXItem> link(std::optional<std::string> text = std::nullopt) {
        auto item = SXItem::URLTitle(platform::URL::fromString("http://example.com/a%20b?x=%26"), "Tom & <Jerry>");
        item->setText(std::move(text));
        return item;
    }
    // A 2x2 bitmap filled with one opaque colour is the smallest image the copy and album sharers
    // accept.
    static std::shared_ptr<platform::Image> picture() {
        auto bitmap = std::make_shared<platform::Bitmap>(2, 2);
        bitmap->fill({10, 20, 30, 255});
        return platform::Image::imageWithBitmap(bitmap);
    }
    // Records each share notification's name in the order it was posted.
    test::NotificationRecorder notes_;
};

TEST_F(SXLocalActionsTest, CopySafariAndPhotoAlbumFinishAtOnce) {
    // Copying a link puts the URL's absolute string, still percent-encoded, on the pasteboard.
    auto copy = SXSharer::shareItem<SXCopy>(link());
    EXPECT_EQ(platform::Pasteboard::generalPasteboard()->string(), "http://example.com/a%20b?x=%26");
    EXPECT_EQ(SXActivityIndicator::currentIndicator()->subMessageLabel()->text(), "Copied!");
    SXSharer::shareItem<SXCopy>(SXItem::imageTitle(picture(), "P"));
    EXPECT_TRUE(platform::Pasteboard::generalPasteboard()->image());

    SXSharer::shareItem<SXSafari>(link());
    ASSERT_EQ(platform::Application::sharedApplication()->openedURLs().size(), 1u);
    EXPECT_EQ(platform::Application::sharedApplication()->openedURLs()[0].absoluteString(),
              "http://example.com/a%20b?x=%26");

    // The album says "Saved!" once it has the picture.
    std::weak_ptr<SXPhotoAlbum> album = SXSharer::shareItem<SXPhotoAlbum>(SXItem::imageTitle(picture(), "P"));
    // Four finishes are expected: two copies, one browser open and one album save. Only the save
    // ends later, so the test pumps until the fourth arrives.
    EXPECT_TRUE(pumpUntil([this] { return notes_.events.size() == 4; }));
    EXPECT_EQ(platform::PhotoAlbum::savedFiles().size(), 1u);
    EXPECT_EQ(SXActivityIndicator::currentIndicator()->subMessageLabel()->text(), "Saved!");
    EXPECT_EQ(notes_.events, (Events{"finish", "finish", "finish", "finish"}));
    // The album sharer is released once its save has finished.
    EXPECT_TRUE(album.expired());
    // No alerts: the actions are quiet.
    EXPECT_TRUE(platform::AlertRegistry::shownAlerts().empty());
}

// An action that did nothing fails as any share does (an "Error" alert
// with the reason) instead of saying "Saved!" or "Copied!"; what was on the
// pasteboard stays.
TEST_F(SXLocalActionsTest, AnActionThatDidNothingFails) {
    // Each case has a trace label, a call that starts the share and returns a weak pointer to the
    // sharer, and the expected alert text.
    struct Case {
        const char* label;
        std::function<std::weak_ptr<SXSharer>()> share;
        std::string alert;
    } cases[] = {
        {"copy of a text", [] { return SXSharer::shareItem<SXCopy>(SXItem::text("words")); },
         "Error: There was an error while sharing"},
        {"copy of a file", [] { return SXSharer::shareItem<SXCopy>(SXItem::fileFilenameMimeTypeTitle(
                                    platform::Data{1}, "a.pdf", "application/pdf", std::nullopt)); },
         "Error: There was an error while sharing"},
        {"album with a link", [] { return SXSharer::shareItem<SXPhotoAlbum>(link()); },
         "Error: There was an error while sharing"},
        {"album that cannot save",
         [] {
             // The injected error makes the next save fail, and its description becomes the alert
             // text.
             platform::PhotoAlbum::injectFailure(platform::Error::withDescription(
                 std::string(platform::PhotoAlbum::kErrorDomain), platform::PhotoAlbum::kErrorWriteFailed,
                 "The album is full."));
             return SXSharer::shareItem<SXPhotoAlbum>(SXItem::imageTitle(picture(), "P"));
         },
         "Error: The album is full."},
    };
    // Notifications, alerts and the indicator are reset for each case, so one case's leftovers
    // cannot satisfy another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        notes_.events.clear();
        platform::AlertRegistry::reset();
        SXActivityIndicator::reset();
        platform::Pasteboard::generalPasteboard()->setString("kept");
        std::weak_ptr<SXSharer> sharer = c.share();
        // Pumping is needed because the album's failure arrives asynchronously.
        EXPECT_TRUE(pumpUntil([this] { return !notes_.events.empty(); }));
        EXPECT_EQ(notes_.events, Events{"fail"});
        EXPECT_EQ(topAlertText(), c.alert);
        auto label = SXActivityIndicator::currentIndicator()->subMessageLabel();
        // The indicator may have no sub-message label at all, and that counts as a pass.
        EXPECT_TRUE(!label || (label->text() != "Saved!" && label->text() != "Copied!")) << label->text();
        EXPECT_EQ(platform::Pasteboard::generalPasteboard()->string(), "kept");
        EXPECT_TRUE(platform::PhotoAlbum::savedFiles().empty());
        EXPECT_TRUE(sharer.expired());
    }
    // The injected failure is cleared so that later album saves succeed.
    platform::PhotoAlbum::clearInjectedFailures();
}

TEST_F(SXLocalActionsTest, MailBodiesAreEscapedHTMLAndResultsBecomeOutcomes) {
    struct Case {
        // end closes the composer the way a user would, and events is the notification list that
        // this must produce.
        std::function<void(MailComposeViewController&)> end;
        Events events;
    } cases[] = {
        // A mail goes out to someone: the user fills in To first.
        {[](MailComposeViewController& composer) {
             // Fills in the recipient before sending, as a real send needs one; send returns
             // whether it went out.
             composer.toField()->typeText("dana@social.test");
             EXPECT_TRUE(composer.send());
         },
         {"finish"}},
        {&MailComposeViewController::save, {"finish"}},
        {&MailComposeViewController::cancel, {"cancel"}},
    };
    for (const auto& c : cases) {
        notes_.events.clear();
        // The body is expected to be the escaped text, two <br/> and the URL, decoded and then
        // escaped: "&" becomes "&amp;" and "%20" becomes a space.
        std::weak_ptr<SXMail> weak = SXSharer::shareItem<SXMail>(link("Fish & chips <3"));
        // Settling lets the composer be presented before it is inspected.
        settle();
        auto composers = MailComposeViewController::openComposers();
        ASSERT_EQ(composers.size(), 1u);
        auto composer = composers.front();
        EXPECT_EQ(composer->message().subject, "Tom & <Jerry>");
        EXPECT_EQ(composer->message().body, "Fish &amp; chips &lt;3<br/><br/>http://example.com/a b?x=&amp;");
        EXPECT_TRUE(composer->message().isHTML);
        EXPECT_NE(presented(), nullptr);
        // After any ending, the composer is dismissed, the helper has no current view and the
        // sharer is freed.
        c.end(*composer);
        EXPECT_EQ(notes_.events, c.events);
        EXPECT_EQ(presented(), nullptr);
        EXPECT_FALSE(SX::currentHelper()->currentView());
        EXPECT_TRUE(weak.expired());
    }
    // A failed mail, and a file without title (attached with its type).
    notes_.events.clear();
    // A file with no title gives a body naming the escaped filename, and the attachment keeps its
    // MIME type.
    auto file = SXItem::fileFilenameMimeTypeTitle(platform::Data{1, 2}, "a&b.pdf", "application/pdf", std::nullopt);
    SXSharer::shareItem<SXMail>(file);
    settle();
    auto composer = MailComposeViewController::openComposers().front();
    EXPECT_EQ(composer->message().body, "Attached: a&amp;b.pdf");
    ASSERT_EQ(composer->message().attachments.size(), 1u);
    EXPECT_EQ(composer->message().attachments[0].mimeType, "application/pdf");
    // A composer error yields "fail" but shows no alert.
    composer->fail(platform::Error("MFMailComposeErrorDomain", 1));
    EXPECT_EQ(notes_.events, Events{"fail"});
    EXPECT_TRUE(platform::AlertRegistry::shownAlerts().empty());

    // A body of the caller's stays as it is.
    notes_.events.clear();
    auto custom = link("t");
    // A caller-supplied "body" value is used as given, without escaping.
    custom->setCustomValueForKey(platform::Value("<b>mine</b>"), "body");
    SXSharer::shareItem<SXMail>(custom);
    settle();
    EXPECT_EQ(MailComposeViewController::openComposers().front()->message().body, "<b>mine</b>");
    // Cancelling ends this share so that its sharer is released.
    MailComposeViewController::openComposers().front()->cancel();

    // No composer on this device: the share still ends.
    notes_.events.clear();
    settle();
    // With mail unavailable, canShare is false and shareItem fails at once, with no pumping, and
    // frees the sharer.
    MailComposeViewController::setCanSendMail(false);
    EXPECT_FALSE(SXSharer::make<SXMail>()->canShare());
    std::weak_ptr<SXMail> none = SXSharer::shareItem<SXMail>(link());
    EXPECT_EQ(notes_.events, Events{"fail"});
    EXPECT_TRUE(none.expired());
}

TEST_F(SXLocalActionsTest, TextMessagesArePlainText) {
    struct Case {
        // A pointer to the member that ends the composer, called through ->* in the loop.
        void (MessageComposeViewController::*end)();
        Events events;
    } cases[] = {
        {&MessageComposeViewController::send, {"finish"}},
        {&MessageComposeViewController::fail, {"fail"}},
        {&MessageComposeViewController::cancel, {"cancel"}},
    };
    for (const auto& c : cases) {
        notes_.events.clear();
        // Settling first lets the previous case's composer finish dismissing.
        settle();
        std::weak_ptr<SXTextMessage> weak = SXSharer::shareItem<SXTextMessage>(link("Look"));
        settle();
        auto composer = MessageComposeViewController::openComposers().front();
        EXPECT_EQ(composer->body(), "Look\n\nhttp://example.com/a b?x=&");
        ((*composer).*c.end)();
        EXPECT_EQ(notes_.events, c.events);
        EXPECT_TRUE(weak.expired());
    }
    settle();
    // Without text, the body has no leading blank lines.
    SXSharer::shareItem<SXTextMessage>(link());
    settle();
    EXPECT_EQ(MessageComposeViewController::openComposers().front()->body(), "http://example.com/a b?x=&");
    // The share waits for the user; end it so the sharer can go.
    MessageComposeViewController::openComposers().front()->cancel();
}

// Registers two fake services whose logout appends their id, then checks that SXLogout reaches
// both, in the order they were registered.
TEST_F(SXLocalActionsTest, LogoutReachesEveryServiceOfTheList) {
    SX::setAuthValueForKeyForSharer(std::string("u"), "username", "SXMail");
    std::vector<std::string> loggedOut;
    struct Service : SXSharer {
        std::string id;
        // Points at the test's local vector, which outlives every sharer made inside the test.
        std::vector<std::string>* log = nullptr;
        std::string sharerId() const override { return id; }
        void logout() override { log->push_back(id); }
    };
    for (const char* id : {"SXTwitter", "SXPinboard"}) {
        // The id is a string literal, so capturing the pointer by value stays valid. loggedOut is
        // captured by reference.
        SXSharerRegistry::registerFactory(id, [id, &loggedOut] {
            auto s = SXSharer::make<Service>();
            s->id = id;
            s->log = &loggedOut;
            return s;
        });
    }
    SXSharer::shareItem<SXLogout>(link());
    EXPECT_EQ(loggedOut, (std::vector<std::string>{"SXTwitter", "SXPinboard"}));
    EXPECT_EQ(notes_.events, Events{"finish"});
    EXPECT_EQ(SXActivityIndicator::currentIndicator()->subMessageLabel()->text(), "Logged Out!");
    // Put the real services back for the tests that run after this one.
    registerBuiltInSharers();
}

}  // namespace
}  // namespace clipora
