#include "share/Sharers/SXiOS5Twitter.h"

#include "platform/foundation/Text.h"
#include "platform/media/TweetComposeViewController.h"
#include "share/Core/SX.h"
#include "share/Core/SXStrings.h"
#include "share/UI/SXActivityIndicator.h"

namespace clipora {

using platform::TweetComposeViewController;

SXiOS5Twitter::~SXiOS5Twitter() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

std::string SXiOS5Twitter::initialText(const std::string& text, std::size_t links) {
    // The link goes with the tweet: the text leaves it room, so that the
    // tweet can be sent as it comes. A cut inside a surrogate pair would
    // leave half a character: the prefix stops one unit earlier instead.
    const std::size_t room = links * TweetComposeViewController::kLinkLength;
    const std::size_t most =
        TweetComposeViewController::kMaximumTextLength > room ? TweetComposeViewController::kMaximumTextLength - room : 0;
    return platform::Text::utf16Prefix(text, most);
}

void SXiOS5Twitter::share() {
    auto keep = self();
    // The sheet takes what every sharer of the micro-blog takes: an item of
    // another kind (a file) is refused as the base refuses it, not tweeted
    // as its title. A user-info request is the sheet's own failure below.
    if (!item() || item()->shareType() != SXItem::SXShareTypeUserInfoRequest) {
        if (!validateItem() || refuseItemOfAnotherType()) return;
    }
    if (!SX::currentHelper()->currentView()) {
        presentUI();
        return;
    }
    waiting_ = keep;
    std::weak_ptr<SXiOS5Twitter> weak = std::static_pointer_cast<SXiOS5Twitter>(keep);
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(SX::kHideCurrentViewFinishedNotification,
                                                                          [weak](const platform::Notification&) {
                                                                              if (auto sharer = weak.lock())
                                                                                  sharer->callUI();
                                                                          });
}

void SXiOS5Twitter::callUI() {
    auto keep = self();
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    observer_ = 0;
    presentUI();
    waiting_.reset();
}

void SXiOS5Twitter::presentUI() {
    auto keep = self();
    const auto& shared = item();
    auto presenter = SX::currentHelper()->rootViewForCustomUIDisplay();
    if (!shared || shared->shareType() == SXItem::SXShareTypeUserInfoRequest || !presenter) {
        // Nothing the sheet can show, or nowhere to show it: the share ends
        // here rather than never.
        setQuiet(true);
        sendDidFailWithError(SX::error("There was an error while sharing"));
        return;
    }
    auto sheet = std::make_shared<TweetComposeViewController>();
    if (shared->image()) sheet->addImage(shared->image());
    if (shared->URL()) sheet->addURL(*shared->URL());
    auto text = shared->shareType() == SXItem::SXShareTypeText ? shared->text() : shared->title();
    sheet->setInitialText(initialText(text.value_or(""), sheet->urls().size()));
    currentTopViewController_ = presenter;
    std::weak_ptr<TweetComposeViewController> weakSheet = sheet;
    sheet->setCompletionHandler(
        [sharer = std::static_pointer_cast<SXiOS5Twitter>(keep), weakSheet](TweetComposeViewController::Result result) {
            auto keepSharer = sharer;
            if (auto presenting = keepSharer->currentTopViewController())
                presenting->dismissModalViewControllerAnimated(true);
            keepSharer->setCurrentTopViewController(nullptr);
            // The handler held the sharer for the sheet's life; let both go.
            if (auto s = weakSheet.lock()) s->setCompletionHandler(nullptr);
            if (result == TweetComposeViewController::ResultDone) {
                // A tweet is sent, not saved: the indicator says so.
                if (!keepSharer->quiet()) {
                    SXActivityIndicator::currentIndicator()->displayCompleted(localizedShareString("Sent"));
                    keepSharer->setQuiet(true);
                }
                keepSharer->sendDidFinish();
            } else if (result == TweetComposeViewController::ResultCancelled) {
                keepSharer->sendDidCancel();
            }
        });
    presenter->presentModalViewControllerAnimated(sheet, true);
}

}  // namespace clipora
