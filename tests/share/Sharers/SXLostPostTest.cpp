#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/URLConnection.h"
#include "platform/cfnetwork/URLRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Text.h"
#include "platform/media/TweetComposeViewController.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Image.h"
#include "share/Core/SXConfigurationKeys.h"
#include "share/Core/SXOfflineSharer.h"
#include "share/Core/SXSharerRegistry.h"
#include "share/Sharers/SXFlickr.h"
#include "share/Sharers/SXFoursquareV2.h"
#include "share/Sharers/SXFoursquareV2Request.h"
#include "share/Sharers/SXFoursquareV2Venue.h"
#include "share/Sharers/SXGoogleReader.h"
#include "share/Sharers/SXInstapaper.h"
#include "share/Sharers/SXLinkedIn.h"
#include "share/Sharers/SXPinboard.h"
#include "share/Sharers/SXReadItLater.h"
#include "share/Sharers/SXTumblr.h"
#include "share/Sharers/SXVkontakte.h"
#include "social/graph/StreamPublish.h"
#include "social/sdk/FBHosts.h"
#include "social/sdk/Facebook.h"
#include "tests/share/Sharers/ServiceStandIn.h"
#include "tests/support/Pump.h"
#include "tests/support/RawServer.h"
#include "tests/support/TLSPeer.h"
#include "tests/support/TestCA.h"

namespace clipora {
namespace {

using platform::Value;

// Every service on 127.0.0.1 over TLS, one request per connection: a call
// is answered (200) with the text scripted for its path, but the request to
// the `lost` path (the post) is read whole and the connection then closed
// without an answer, as a service that went away after taking it.
class LostPostService {
public:
    explicit LostPostService(const test::TestCA::Leaf& leaf)
        : leaf_(leaf), server_([this](test::RawServer::Connection& c) { serve(c); }) {}

    std::string host() const { return "localhost:" + std::to_string(server_.port()); }
    std::string base() const { return "https://" + host(); }
    // What the service does with the lost request once it has it whole:
    // closes the connection, or holds it open without a word until the
    // client gives up.
    enum class Ending { Close, Silence };
    void script(std::string lost, std::map<std::string, std::string> replies, Ending ending = Ending::Close) {
        std::lock_guard lock(mutex_);
        lost_ = std::move(lost);
        replies_ = std::move(replies);
        ending_ = ending;
        lostRequests_ = 0;
    }
    // The requests to the lost path read whole.
    int lostRequests() const {
        std::lock_guard lock(mutex_);
        return lostRequests_;
    }

private:
    void serve(test::RawServer::Connection& c) {
        test::TLSPeer tls(c, leaf_.certificateFile, leaf_.privateKeyFile);
        if (!tls.handshake()) return;
        const std::string request = tls.readWholeRequest();
        if (request.empty()) return;
        const auto start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find_first_of(" ?", start) - start);
        bool lost = false;
        Ending ending = Ending::Close;
        std::string body;
        {
            std::lock_guard lock(mutex_);
            lost = path == lost_;
            ending = ending_;
            if (lost) {
                ++lostRequests_;
            } else if (auto it = replies_.find(path); it != replies_.end()) {
                body = it->second;
            }
        }
        if (lost && ending == Ending::Silence) {
            c.waitForPeerClose(60);
            return;
        }
        if (lost) {
            tls.closeNotify();
            c.close();
            return;
        }
        tls.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
        tls.closeNotify();
    }

    const test::TestCA::Leaf& leaf_;
    mutable std::mutex mutex_;
    std::string lost_;
    std::map<std::string, std::string> replies_;
    Ending ending_ = Ending::Close;
    int lostRequests_ = 0;
    test::RawServer server_;  // last: its threads use the members above
};

std::shared_ptr<platform::Image> picture() {
    auto bitmap = std::make_shared<platform::Bitmap>(2, 2);
    bitmap->fill({10, 20, 30, 255});
    return platform::Image::imageWithBitmap(bitmap);
}

std::shared_ptr<SXItem> link() { return SXItem::URLTitle(platform::URL::fromString("http://example.com/a"), "A"); }

std::shared_ptr<SXItem> publicPicture() {
    auto item = SXItem::imageTitle(picture(), std::string("P"));
    item->setCustomValueForKey(Value("1"), "is_public");
    return item;
}

const char* const kFlickrAuthReply =
    "<rsp stat=\"ok\"><auth><token>token</token><user nsid=\"1\" username=\"pat\"/></auth></rsp>";

// Lets the HTTP core's I/O thread go round a few times, so that what it
// had in hand when the service read a request whole (the completion of the
// request's last write) has run: the client then knows what went out.
void settleTransport() {
    for (int round = 0; round < 3; ++round) {
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        platform::HTTPClientCore::shared()->post([ran] { ran->set_value(); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
}

class PublishEnd : public StreamPublishDelegate {
public:
    void finishStreamPublish(const std::shared_ptr<StreamPublish>&) override { ended = true; }
    bool ended = false;
};

class QuietLoad : public platform::URLConnectionDelegate {};

// Every sharer that posts to a service, signed in, with that service
// played by one loopback peer.
class SXLostPostTest : public test::ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        ca_.emplace(home() / "tls");
        ca_->trust();
        service_.emplace(ca_->server());
        platform::TweetComposeViewController::setAvailable(false);
        registerBuiltInSharers();
        const std::string base = service_->base();
        configuration_ = {{SXTumblr::kBaseURLKey, base},
                          {SXReadItLater::kBaseURLKey, base},
                          {"readItLaterKey", "key"},
                          {SXInstapaper::kBaseURLKey, base},
                          {SXPinboard::kBaseURLKey, base},
                          {SXGoogleReader::kAccountsURLKey, base},
                          {SXGoogleReader::kReaderURLKey, base},
                          {"flickrConsumerKey", "fk"},
                          {"flickrSecretKey", "fs"},
                          {SXFlickr::kRESTAPIEndpointKey, base + "/services/rest/"},
                          {SXFlickr::kUploadEndpointKey, base + "/services/upload/"},
                          {SXConfigurationKeys::kMicroBlogAPIHost, service_->host()},
                          {"twitterConsumerKey", "ck"},
                          {"twitterSecret", "cs"},
                          {SXLinkedIn::kAPIBaseURLKey, base},
                          {"linkedInConsumerKey", "ck"},
                          {"linkedInSecret", "cs"},
                          {SXVkontakte::kServiceURLKey, base},
                          {SXFoursquareV2Request::kAPIBaseKey, base + "/v2"}};
        test::StandInConfigurator::install(configuration_);
        for (const char* id : {"SXTumblr", "SXGoogleReader"}) {
            SX::setAuthValueForKeyForSharer(std::string("al@example.com"), "email", id);
            SX::setAuthValueForKeyForSharer(std::string("pw"), "password", id);
        }
        for (const char* id : {"SXReadItLater", "SXInstapaper", "SXPinboard"}) {
            SX::setAuthValueForKeyForSharer(std::string("al"), "username", id);
            SX::setAuthValueForKeyForSharer(std::string("pw"), "password", id);
        }
        for (const char* id : {"SXTwitter", "SXLinkedIn"}) {
            SX::setAuthValueForKeyForSharer(std::string("at"), "accessKey", id);
            SX::setAuthValueForKeyForSharer(std::string("as"), "accessSecret", id);
        }
        SX::setAuthValueForKeyForSharer(std::string("token"), SXFlickr::kAuthTokenKey, "SXFlickr");
        SX::setAuthValueForKeyForSharer(std::string("token"), SXFoursquareV2::kAccessTokenKey, "SXFoursquareV2");
        SXVkontakte::storeLogin("1", "token");
    }
    void TearDown() override {
        if (auto queue = SX::currentHelper()->offlineQueue()) {
            queue->cancelAllOperations();
            for (auto& operation : queue->operations()) {
                if (auto worker = std::dynamic_pointer_cast<SXOfflineSharer>(operation)) worker->finish();
            }
            queue->waitUntilAllOperationsAreFinished();
        }
        platform::TweetComposeViewController::setAvailable(true);
        service_.reset();
        ca_.reset();
        ShareTest::TearDown();
    }
    // Shares the item at once through a new signed-in sharer of the id
    // (`start`, or tryToSend) and waits for the outcome; none when the share
    // could not start or did not end.
    std::shared_ptr<SXSharer> shareAtOnce(const char* id, std::shared_ptr<SXItem> item,
                                          const std::function<void(SXSharer&)>& start) {
        notes_.events.clear();
        platform::AlertRegistry::reset();
        auto sharer = SXSharerRegistry::create(id);
        if (!sharer) return nullptr;
        sharer->setItem(std::move(item));
        if (!sharer->isAuthorized()) return nullptr;
        if (start) {
            start(*sharer);
        } else if (!sharer->tryToSend()) {
            return nullptr;
        }
        return test::pumpUntil([&] { return !outcome().empty(); }, 20) ? sharer : nullptr;
    }
    // The share's outcome so far: "finish", "fail", "cancel" or "".
    std::string outcome() const {
        for (const char* ending : {"finish", "fail", "cancel"}) {
            if (std::count(notes_.events.begin(), notes_.events.end(), ending)) return ending;
        }
        return {};
    }
    static std::size_t queued() { return SX::getOfflineQueueList().value_or(Value::Array{}).size(); }
    // Flushes the queue and waits until its replays have ended.
    static bool replay() {
        SX::flushOfflineQueue();
        return test::pumpUntil(
            [] {
                auto queue = SX::currentHelper()->offlineQueue();
                return !queue || queue->operationCount() == 0;
            },
            20);
    }

    std::optional<test::TestCA> ca_;
    std::optional<LostPostService> service_;
    std::map<std::string, std::string> configuration_;
    test::NotificationRecorder notes_;
};

// A post the service read whole before the connection was lost may have
// been made: shared at once, the user is told so in the sharer's own words
// (not a plain failure); queued offline, the replay ends the entry rather
// than keeping it for a later flush that would post it again.
TEST_F(SXLostPostTest, APostReadWholeAndLostIsToldAsMaybeMadeAndNeverSentAgain) {
    struct Case {
        const char* sharer;
        const char* post;  // the path of the request that posts
        std::function<std::shared_ptr<SXItem>()> item;
        std::map<std::string, std::string> replies;  // the calls before the post
        bool queues = true;                          // whether it may be queued offline
        // Starts the share at once; none: tryToSend.
        std::function<void(SXSharer&)> start = nullptr;
    };
    const Case cases[] = {
        {"SXTumblr", "/api/write", link, {}},
        {"SXTumblr", "/api/write", [] { return SXItem::text(std::string("Hello")); }, {}},
        {"SXTumblr", "/api/write", [] { return SXItem::imageTitle(picture(), std::string("P")); }, {}},
        {"SXReadItLater", "/v2/send", link, {}},
        {"SXInstapaper", "/api/add", link, {}},
        {"SXPinboard", "/v1/posts/add", link, {}},
        {"SXGoogleReader",
         "/reader/api/0/item/edit",
         link,
         {{"/accounts/ClientLogin", "SID=s\nAuth=a\n"}, {"/reader/api/0/token", "edit-token"}}},
        {"SXFlickr", "/services/upload/", publicPicture, {{"/services/rest/", kFlickrAuthReply}}},
        {"SXTwitter",
         "/1/statuses/update.json",
         [] {
             auto item = SXItem::text(std::string("Hello"));
             item->setCustomValueForKey(Value("Hello"), "status");
             return item;
         },
         {}},
        {"SXLinkedIn", "/v1/people/~/shares", [] { return SXItem::text(std::string("Hello")); }, {}},
        {"SXVkontakte", "/method/wall.post", [] { return SXItem::text(std::string("Hello")); }, {}, false},
        {"SXFoursquareV2",
         "/v2/checkins/add",
         [] { return SXItem::text(std::string("Here")); },
         {},
         false,
         [](SXSharer& sharer) {
             auto& checkIn = dynamic_cast<SXFoursquareV2&>(sharer);
             auto venue = std::make_shared<SXFoursquareV2Venue>();
             venue->venueId = "v1";
             checkIn.setVenue(venue);
             checkIn.startCheckInRequest();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sharer) + " " + std::to_string(c.item()->shareType()));
        service_->script(c.post, c.replies);

        // Shared at once.
        auto sharer = shareAtOnce(c.sharer, c.item(), c.start);
        ASSERT_TRUE(sharer);
        EXPECT_EQ(outcome(), "fail");
        EXPECT_EQ(service_->lostRequests(), 1);
        ASSERT_TRUE(sharer->lastError());
        EXPECT_TRUE(sharer->lastError()->requestMayHaveBeenProcessed()) << sharer->lastError()->description();
        EXPECT_EQ(topAlertText(), "Error: " + sharer->unknownOutcomeMessage());
        EXPECT_FALSE(sharer->failureIsTemporary());
        SX::currentHelper()->hideCurrentViewControllerAnimated(false);
        settle();
        if (!c.queues) continue;

        // Queued offline, then flushed twice.
        service_->script(c.post, c.replies);
        setOnline(false);
        auto queueing = SXSharerRegistry::create(c.sharer);
        queueing->setItem(c.item());
        ASSERT_TRUE(queueing->tryToSend());
        ASSERT_EQ(queued(), 1u);
        setOnline(true);
        ASSERT_TRUE(replay());
        EXPECT_EQ(service_->lostRequests(), 1);
        EXPECT_EQ(queued(), 0u);
        ASSERT_TRUE(replay());
        EXPECT_EQ(service_->lostRequests(), 1) << "the queue sent the post again";
        SX::saveOfflineQueueList({});
    }
}

// Only the request that posts counts: a lost answer to a login or token
// call before it left nothing posted, so its failure is a plain one (even
// though that call, too, went out whole).
TEST_F(SXLostPostTest, ALostCallBeforeThePostIsAPlainFailure) {
    struct Case {
        const char* sharer;
        const char* lost;
        std::map<std::string, std::string> replies;
    } cases[] = {
        {"SXGoogleReader", "/accounts/ClientLogin", {}},
        {"SXGoogleReader", "/reader/api/0/token", {{"/accounts/ClientLogin", "SID=s\nAuth=a\n"}}},
        {"SXFlickr", "/services/rest/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lost);
        service_->script(c.lost, c.replies);
        auto item = c.sharer == std::string("SXFlickr") ? publicPicture() : link();
        auto sharer = shareAtOnce(c.sharer, item, nullptr);
        ASSERT_TRUE(sharer);
        EXPECT_EQ(outcome(), "fail");
        EXPECT_EQ(service_->lostRequests(), 1);
        ASSERT_TRUE(sharer->lastError());
        EXPECT_FALSE(sharer->lastError()->requestMayHaveBeenProcessed()) << sharer->lastError()->description();
        EXPECT_NE(topAlertText(), "Error: " + sharer->unknownOutcomeMessage());
        SX::currentHelper()->hideCurrentViewControllerAnimated(false);
        settle();
    }
}

// A wrapper that ends a request by a clock of its own (a sharer's wait for
// each call, the photo request's trackers, a graph operation's watchdog, a
// synchronous wait's limit) asks the transport what went out: a request the
// service read whole and never answered may have been carried out, so the
// failure says so (the user is told to check, a queue would not send it
// again); one that never got past the TLS handshake is a plain failure
// that a later attempt may repeat.
TEST_F(SXLostPostTest, AnOwnTimeLimitAfterTheWholeRequestSaysItMayHaveBeenDone) {
    // Takes connections and never answers the handshake.
    test::RawServer mute([](test::RawServer::Connection& c) { c.waitForPeerClose(60); });
    struct Ended {
        std::optional<platform::Error> error;
        std::shared_ptr<SXSharer> sharer;  // none: not a sharer
    };
    using Probe = std::function<std::optional<Ended>()>;
    auto share = [this](const char* id, std::shared_ptr<SXItem> item) -> Probe {
        notes_.events.clear();
        platform::AlertRegistry::reset();
        auto sharer = SXSharerRegistry::create(id);
        sharer->setItem(std::move(item));
        EXPECT_TRUE(sharer->isAuthorized());
        EXPECT_TRUE(sharer->tryToSend());
        return [this, sharer]() -> std::optional<Ended> {
            if (outcome().empty()) return std::nullopt;
            return Ended{sharer->lastError(), sharer};
        };
    };
    auto publish = [this]() -> Probe {
        FBHosts hosts = FBHosts::current();
        hosts.rest = service_->host();
        FBHosts::setCurrent(hosts);
        auto session = Facebook::initWithAppIdUrlSchemeSuffixAndDelegate("123", "movara", {});
        session->setAccessToken(std::string("token"));
        session->setExpirationDate(platform::Date::distantFuture());
        auto delegate = std::make_shared<PublishEnd>();
        auto operation = StreamPublish::initWithDelegate(session, delegate);
        operation->postLinkWithComment("https://example.com/a", "c");
        return [session, delegate, operation]() -> std::optional<Ended> {
            if (!delegate->ended) return std::nullopt;
            return Ended{operation->error(), nullptr};
        };
    };
    // A synchronous wait's limit, as the analytics upload and the
    // application's capped fetch keep it.
    auto wait = [this](double limit) -> Probe {
        platform::URLRequest request(*platform::URL::fromString(service_->base() + "/sessions"),
                                     platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData, 3600);
        request.setHTTPMethod("POST");
        request.setHTTPBody(platform::Text::toData("session=1"));
        auto connection =
            platform::URLConnection::connectionWithRequestDelegate(request, std::make_shared<QuietLoad>());
        const platform::Date deadline = platform::Clock::now().addingTimeInterval(limit);
        return [connection, deadline]() -> std::optional<Ended> {
            if (platform::Clock::now() < deadline) return std::nullopt;
            return Ended{connection->cancelForOwnTimeOut(), nullptr};
        };
    };
    struct Case {
        const char* name;
        // The request the service reads whole and leaves unanswered; none:
        // the service never finishes the handshake.
        const char* held;
        std::map<std::string, std::string> replies;  // the calls before it
        double limit;                                // the wrapper's own
        std::function<Probe()> start;
    };
    const std::vector<Case> cases = {
        {"a wall post of the Vkontakte sharer",
         "/method/wall.post",
         {},
         SXVkontakte::kRequestTimeout,
         [&] { return share("SXVkontakte", SXItem::text(std::string("Hello"))); }},
        {"a wall post of the Vkontakte sharer that never got through",
         nullptr,
         {},
         SXVkontakte::kRequestTimeout,
         [&] { return share("SXVkontakte", SXItem::text(std::string("Hello"))); }},
        {"a photo upload's trackers",
         "/services/upload/",
         {{"/services/rest/", kFlickrAuthReply}},
         SXFlickr::kRequestTimeout,
         [&] { return share("SXFlickr", publicPicture()); }},
        {"a graph post's watchdog", "/method/links.post", {}, FBBaseClass::kDefaultTimeout, publish},
        {"a synchronous wait", "/sessions", {}, 20, [&] { return wait(20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool reached = c.held != nullptr;
        service_->script(reached ? c.held : "", c.replies, LostPostService::Ending::Silence);
        if (!reached) {
            auto muted = configuration_;
            muted[SXVkontakte::kServiceURLKey] = "https://localhost:" + std::to_string(mute.port());
            test::StandInConfigurator::install(muted);
        }
        const auto accepted = mute.connectionsAccepted();
        Probe ended = c.start();
        ASSERT_TRUE(pumpUntil(
            [&] { return reached ? service_->lostRequests() == 1 : mute.connectionsAccepted() > accepted; }, 20));
        settleTransport();
        // Only the wrapper's clock moves on: the service stays silent.
        std::optional<Ended> end;
        ASSERT_TRUE(pumpUntil(
            [&] {
                if (!(end = ended())) advanceClock(c.limit + 1);
                return end.has_value();
            },
            20));
        ASSERT_TRUE(end->error);
        EXPECT_EQ(end->error->requestMayHaveBeenProcessed(), reached) << end->error->description();
        if (auto sharer = end->sharer) {
            EXPECT_EQ(topAlertText() == "Error: " + sharer->unknownOutcomeMessage(), reached) << topAlertText();
            EXPECT_EQ(sharer->failureIsTemporary(), !reached);
            SX::currentHelper()->hideCurrentViewControllerAnimated(false);
            settle();
        }
        FBHosts::resetToDefaults();
        test::StandInConfigurator::install(configuration_);
    }
}

// A queued share whose replay met no service at all (nothing listens at
// its address: no connection, no status) stays for a later flush, its
// attempt counted, whichever sharer sends it.
TEST_F(SXLostPostTest, AReplayThatReachedNoServiceKeepsTheShare) {
    struct Case {
        const char* sharer;
        std::function<std::shared_ptr<SXItem>()> item;
    };
    const Case cases[] = {
        {"SXTumblr", link},
        {"SXReadItLater", link},
        {"SXInstapaper", link},
        {"SXPinboard", link},
        {"SXGoogleReader", link},
        {"SXFlickr", publicPicture},
        {"SXLinkedIn", [] { return SXItem::text(std::string("Hi")); }},
        {"SXTwitter",
         [] {
             auto item = SXItem::text(std::string("Hello"));
             item->setCustomValueForKey(Value("Hello"), "status");
             return item;
         }},
    };
    // Every service's address names a loopback port nobody listens on.
    auto refused = configuration_;
    for (auto& [key, value] : refused) {
        if (value.starts_with(service_->base())) value.replace(0, service_->base().size(), "https://127.0.0.1:1");
        if (value == service_->host()) value = "127.0.0.1:1";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sharer);
        test::StandInConfigurator::install(configuration_);
        setOnline(false);
        auto queueing = SXSharerRegistry::create(c.sharer);
        queueing->setItem(c.item());
        ASSERT_TRUE(queueing->tryToSend());
        ASSERT_EQ(queued(), 1u);
        setOnline(true);
        test::StandInConfigurator::install(refused);
        ASSERT_TRUE(replay());
        auto list = SX::getOfflineQueueList().value_or(Value::Array{});
        ASSERT_EQ(list.size(), 1u) << "the share was dropped";
        const Value* attempts = list[0].find("attempts");
        ASSERT_TRUE(attempts);
        EXPECT_EQ(attempts->integerValue(), 1);
        SX::saveOfflineQueueList({});
    }
}

}  // namespace
}  // namespace clipora
