/*
 * Tests the mail, text-message and tweet composers. Content set on a composer is held, and it is
 * recorded in that class's static sent list only when send succeeds. Each composer then reports
 * its result once, through a delegate or a completion handler. Availability switches make create
 * return nullptr. The sent lists and switches belong to each class rather than to an instance, so
 * every test depends on the fixture resetting them.
 */
#include <gtest/gtest.h>

#include "platform/media/MailComposeViewController.h"
#include "platform/media/MessageComposeViewController.h"
#include "platform/media/TweetComposeViewController.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/TextView.h"
#include "platform/uikit/Window.h"
#include "tests/platform/media/OnScreen.h"
#include "tests/support/TestHome.h"

namespace clipora::platform {
namespace {

// Resets the class-wide switches to available and empties every sent list, so no test sees
// another's messages or a composer left unavailable.
class ComposerTest : public test::PlatformTest {
protected:
    void TearDown() override {
        MailComposeViewController::setCanSendMail(true);
        MailComposeViewController::clearSentMessages();
        MessageComposeViewController::setCanSendText(true);
        MessageComposeViewController::clearSentMessages();
        TweetComposeViewController::setAvailable(true);
        TweetComposeViewController::setCanSendTweet(true);
        TweetComposeViewController::clearSentTweets();
        test::PlatformTest::TearDown();
    }
};

// Records every result in call order but keeps only the most recent error, so after a cancel and
// then a failure it holds the failure's error.
struct MailDelegate : MailComposeViewControllerDelegate {
    std::vector<MailComposeResult> results;
    std::optional<Error> error;
    void mailComposeControllerDidFinishWithResultError(const std::shared_ptr<MailComposeViewController>& controller,
                                                       MailComposeResult result,
                                                       const std::optional<Error>& e) override {
        results.push_back(result);
        error = e;
        // Because the delegate dismisses the composer, the presenter shows nothing once the result
        // arrives; the check on the presenter after send depends on this.
        controller->dismissModalViewControllerAnimated(true);  // as every presenter does
    }
};

TEST_F(ComposerTest, MailIsHeldUntilSentThenRecordedAndTheDelegateToldOnce) {
    auto presenter = std::make_shared<ViewController>();
    auto delegate = std::make_shared<MailDelegate>();
    auto composer = MailComposeViewController::create();
    ASSERT_NE(composer, nullptr);
    composer->setMailComposeDelegate(delegate);
    composer->setSubject("Check out this video on Facebook!");
    composer->setToRecipients({"a@example.com"});
    composer->setCcRecipients({"b@example.com"});
    composer->setBccRecipients({"c@example.com"});
    composer->setMessageBodyIsHTML("<p>hi</p>", true);
    composer->addAttachmentDataMimeTypeFileName(Data{1, 2, 3}, "image/jpeg", "Image.jpg");
    presenter->presentModalViewControllerAnimated(composer, true);

    // Before send, nothing is recorded, the presented composer is the single open one, and the
    // delegate has heard nothing.
    EXPECT_TRUE(MailComposeViewController::sentMessages().empty());
    ASSERT_EQ(MailComposeViewController::openComposers().size(), 1u);
    EXPECT_EQ(MailComposeViewController::openComposers()[0], composer);
    EXPECT_TRUE(delegate->results.empty());

    composer->send();
    composer->cancel();  // too late: it has ended
    // A single Sent entry shows that the late cancel neither reported a second result nor replaced
    // the first.
    EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResultSent});
    EXPECT_FALSE(delegate->error);
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_TRUE(MailComposeViewController::openComposers().empty());
    // The recorded message keeps the subject, recipients, HTML flag and attachment bytes exactly
    // as they were set before presenting.
    auto sent = MailComposeViewController::sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "Check out this video on Facebook!");
    EXPECT_EQ(sent[0].toRecipients, std::vector<std::string>{"a@example.com"});
    EXPECT_EQ(sent[0].bccRecipients, std::vector<std::string>{"c@example.com"});
    EXPECT_TRUE(sent[0].isHTML);
    ASSERT_EQ(sent[0].attachments.size(), 1u);
    EXPECT_EQ(sent[0].attachments[0].fileName, "Image.jpg");
    EXPECT_EQ(sent[0].attachments[0].data, (Data{1, 2, 3}));
}

// Neither composer is presented. Both share one delegate, so results collect in call order:
// Cancelled, then Failed with code 5.
TEST_F(ComposerTest, CancelledOrFailedMailIsNotSentAndNoMailMeansNoComposer) {
    auto delegate = std::make_shared<MailDelegate>();
    auto cancelled = MailComposeViewController::create();
    cancelled->setMailComposeDelegate(delegate);
    cancelled->cancel();
    auto failed = MailComposeViewController::create();
    failed->setMailComposeDelegate(delegate);
    failed->fail(Error::withDescription("mail", 5, "no connection"));
    // The extra parentheses stop the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    EXPECT_EQ(delegate->results, (std::vector<MailComposeResult>{MailComposeResultCancelled, MailComposeResultFailed}));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code(), 5);
    EXPECT_TRUE(MailComposeViewController::sentMessages().empty());

    // With mail switched off, create yields nullptr, so callers must check its result; TearDown
    // switches mail back on.
    MailComposeViewController::setCanSendMail(false);
    EXPECT_FALSE(MailComposeViewController::canSendMail());
    EXPECT_EQ(MailComposeViewController::create(), nullptr);
}

// Only records results and does not dismiss, since the text composer is never presented here.
struct TextDelegate : MessageComposeViewControllerDelegate {
    std::vector<MessageComposeResult> results;
    void messageComposeViewControllerDidFinishWithResult(const std::shared_ptr<MessageComposeViewController>&,
                                                         MessageComposeResult result) override {
        results.push_back(result);
    }
};

TEST_F(ComposerTest, TextMessageIsHeldUntilSent) {
    auto delegate = std::make_shared<TextDelegate>();
    auto composer = MessageComposeViewController::create();
    ASSERT_NE(composer, nullptr);
    composer->setMessageComposeDelegate(delegate);
    // The body is recorded byte for byte, markup-like text included, once send is called.
    composer->setBody("look<br/><br/>http://x.example/");
    EXPECT_TRUE(MessageComposeViewController::sentMessages().empty());
    composer->send();
    EXPECT_EQ(delegate->results, std::vector<MessageComposeResult>{MessageComposeResultSent});
    ASSERT_EQ(MessageComposeViewController::sentMessages().size(), 1u);
    EXPECT_EQ(MessageComposeViewController::sentMessages()[0].body, "look<br/><br/>http://x.example/");
    // As with mail, turning text off makes create return nullptr.
    MessageComposeViewController::setCanSendText(false);
    EXPECT_EQ(MessageComposeViewController::create(), nullptr);
}

// The sheet is built directly rather than through create. OnScreen supplies the presenter that
// shows it and that the handler dismisses.
TEST_F(ComposerTest, TweetSheetTakesTextLinksAndPicturesUntilShownAndReportsItsResult) {
    test::OnScreen screenOn;
    auto presenter = screenOn.presenter;
    auto sheet = std::make_shared<TweetComposeViewController>();
    // The limit counts UTF-8 characters rather than bytes. Each accepted call replaces the earlier
    // text, so only the third text is sent.
    EXPECT_FALSE(sheet->setInitialText(std::string(141, 'x')));
    EXPECT_TRUE(sheet->setInitialText(std::string(139, 'x') + "\xC3\xA9"));  // 140 characters, 141 bytes
    EXPECT_TRUE(sheet->setInitialText("Check out this cool video!"));
    EXPECT_TRUE(sheet->addURL(*URL::fromString("http://www.facebook.com/video/video.php?v=1")));
    // A null image is refused, while a real 1×1 image is accepted and later counted as one
    // picture.
    EXPECT_FALSE(sheet->addImage(nullptr));
    EXPECT_TRUE(sheet->addImage(Image::imageWithBitmap(Bitmap::make(1, 1))));
    std::vector<TweetComposeViewController::Result> results;
    // The handler captures by reference and dismisses the presenter itself, because the sheet
    // reports through this callback instead of a delegate.
    sheet->setCompletionHandler([&](TweetComposeViewController::Result r) {
        results.push_back(r);
        presenter->dismissModalViewControllerAnimated(true);
    });
    presenter->presentModalViewControllerAnimated(sheet, true);
    // Once the sheet is shown, its initial text can no longer be changed.
    EXPECT_FALSE(sheet->setInitialText("too late"));
    EXPECT_TRUE(TweetComposeViewController::sentTweets().empty());

    // Send records one tweet holding the text, the URL as a string and the image count, and calls
    // the handler once with ResultDone.
    sheet->send();
    EXPECT_EQ(results, std::vector<TweetComposeViewController::Result>{TweetComposeViewController::ResultDone});
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    auto tweets = TweetComposeViewController::sentTweets();
    ASSERT_EQ(tweets.size(), 1u);
    EXPECT_EQ(tweets[0].text, "Check out this cool video!");
    EXPECT_EQ(tweets[0].urls, std::vector<std::string>{"http://www.facebook.com/video/video.php?v=1"});
    EXPECT_EQ(tweets[0].imageCount, 1u);

    // A sheet that was never shown can still be cancelled. The handler gets ResultCancelled, and
    // the sent list keeps only the earlier tweet.
    auto cancelled = std::make_shared<TweetComposeViewController>();
    std::optional<TweetComposeViewController::Result> result;
    cancelled->setCompletionHandler([&](TweetComposeViewController::Result r) { result = r; });
    cancelled->cancel();
    EXPECT_EQ(result, TweetComposeViewController::ResultCancelled);
    EXPECT_EQ(TweetComposeViewController::sentTweets().size(), 1u);
}

// The composer's fields take typing as a mail program's do: To has the
// keyboard when it is empty, the user's text goes above the prepared body,
// and a message to nobody is not sent.
TEST_F(ComposerTest, TheComposersFieldsAreTypedIntoAndAMessageToNobodyIsRefused) {
    test::OnScreen screenOn;
    auto delegate = std::make_shared<MailDelegate>();
    auto composer = MailComposeViewController::create();
    ASSERT_NE(composer, nullptr);
    composer->setMailComposeDelegate(delegate);
    composer->setSubject("Check out this video on Facebook!");
    composer->setMessageBodyIsHTML("<p>the video</p>", true);
    screenOn.presenter->presentModalViewControllerAnimated(composer, true);
    // With no recipients set, the To field takes the keyboard when the composer appears.
    EXPECT_TRUE(composer->toField()->isFirstResponder());

    // Sending with no recipients is refused without ending the composer or telling the delegate,
    // so the user can still add an address.
    EXPECT_FALSE(composer->send());
    EXPECT_FALSE(composer->isFinished());
    EXPECT_TRUE(delegate->results.empty());

    // The To text is split at commas, semicolons and spaces, and empty pieces are dropped. This
    // input therefore yields exactly two recipients.
    composer->toField()->typeText("dana@social.test, ; casey@social.test ");
    composer->ccField()->typeText("alex@social.test");
    // Typed subject text is appended to the prepared subject, and the ampersand stays literal
    // there.
    composer->subjectField()->typeText(" & more");
    // Typed body text is HTML-escaped (angle brackets become entities, newlines become br tags)
    // and placed above the prepared body after two breaks.
    composer->textView()->typeText("Look <here>\nnow");
    // Typing into the text view moves first responder to it.
    EXPECT_TRUE(composer->textView()->isFirstResponder());
    EXPECT_TRUE(composer->send());
    EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResultSent});
    auto sent = MailComposeViewController::sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].toRecipients, (std::vector<std::string>{"dana@social.test", "casey@social.test"}));
    EXPECT_EQ(sent[0].ccRecipients, std::vector<std::string>{"alex@social.test"});
    EXPECT_EQ(sent[0].subject, "Check out this video on Facebook! & more");
    EXPECT_EQ(sent[0].body, "Look &lt;here&gt;<br>now<br><br><p>the video</p>");

    // Recipients given by the application: the user's text has the keyboard.
    auto addressed = MailComposeViewController::create();
    addressed->setToRecipients({"robin@social.test"});
    screenOn.presenter->presentModalViewControllerAnimated(addressed, true);
    EXPECT_TRUE(addressed->textView()->isFirstResponder());
    // Recipients given by the application appear as the To field's text and are enough for send to
    // succeed.
    EXPECT_EQ(addressed->toField()->text(), "robin@social.test");
    EXPECT_TRUE(addressed->send());
}

// A tweet holds 140 characters, each link counted as the service shortens
// it: the sheet says how many are left and refuses Send over the limit.
TEST_F(ComposerTest, ATweetOverTheLimitIsNotSent) {
    test::OnScreen screenOn;
    auto sheet = std::make_shared<TweetComposeViewController>();
    ASSERT_TRUE(sheet->setInitialText("Check out this cool video!"));
    ASSERT_TRUE(sheet->addURL(*URL::fromString("https://web.social.test/video/video.php?v=400021&and=a-long-tail")));
    std::vector<TweetComposeViewController::Result> results;
    sheet->setCompletionHandler([&](TweetComposeViewController::Result r) { results.push_back(r); });
    screenOn.presenter->presentModalViewControllerAnimated(sheet, true);
    // 26 is the length of the initial text. The link counts as kLinkLength whatever its real
    // length, so the much longer URL still costs only that fixed amount.
    EXPECT_EQ(sheet->charactersLeft(), 140 - 26 - static_cast<std::ptrdiff_t>(TweetComposeViewController::kLinkLength));
    // Typing exactly the remaining count of ASCII characters brings the count to zero.
    sheet->textView()->typeText(std::string(static_cast<std::size_t>(sheet->charactersLeft()), 'x'));
    EXPECT_EQ(sheet->charactersLeft(), 0);
    sheet->textView()->typeText("\xC3\xA9");  // one character more, two bytes
    // The count may go negative, reporting how far the text is over the limit.
    EXPECT_EQ(sheet->charactersLeft(), -1);
    // Over the limit, send is refused: no handler call and no recorded tweet.
    EXPECT_FALSE(sheet->send());
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(TweetComposeViewController::sentTweets().empty());
    // One backward delete brings the text back within the limit, so Send now succeeds and reports
    // ResultDone once.
    sheet->textView()->deleteBackward();
    EXPECT_TRUE(sheet->send());
    EXPECT_EQ(results, std::vector<TweetComposeViewController::Result>{TweetComposeViewController::ResultDone});
}

}  // namespace
}  // namespace clipora::platform
