#include "net/request/RQProxyScriptLoader.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "net/request/RQProxyResolver.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"

namespace clipora {

using platform::ProxyEntry;
using platform::RunLoop;
using platform::URL;

RQProxyScriptLoader::SystemChoice RQProxyScriptLoader::systemChoice(const URL& url) {
    SystemChoice choice;
    auto settings = platform::ProxySettings::systemProxySettings();
    if (!settings) {
        choice.unavailable = true;
        return choice;
    }
    auto proxies = settings->proxiesForURL(url);
    if (proxies.empty()) return choice;
    const ProxyEntry& first = proxies.front();
    if (first.type == ProxyEntry::Type::AutoConfigurationURL) {
        // A script that cannot be named goes directly.
        choice.scriptURL =
            first.pacURL.starts_with("/") ? URL::fileURLWithPath(first.pacURL) : URL::fromString(first.pacURL);
    } else {
        choice.proxies = RQProxyResolver::usableEntries(proxies);
    }
    return choice;
}

std::shared_ptr<RQProxyScriptLoader> RQProxyScriptLoader::start(Load load, Fetch fetch, Hop hop, Done done) {
    auto loader = std::make_shared<RQProxyScriptLoader>(std::move(load), std::move(hop), std::move(done));
    loader->begin(fetch);
    return loader;
}

RQProxyScriptLoader::RQProxyScriptLoader(Load load, Hop hop, Done done)
    : load_(std::move(load)), hop_(std::move(hop)), done_(std::move(done)) {}

RQProxyScriptLoader::~RQProxyScriptLoader() {
    // Whatever is still open is closed here; nothing is reported.
    if (timeOut_) timeOut_->invalidate();
    if (file_) file_->close();
    leaveFetch();
}

void RQProxyScriptLoader::begin(const Fetch& fetch) {
    const URL& script = load_.scriptURL;
    // The script is read once for every client of the program, and a fetch
    // that failed a moment ago is not waited for again.
    const std::string key = script.absoluteString();
    if (auto known = platform::ProxySettings::knownPACScript(key)) {
        runScript(known->script);
        return;
    }
    generation_ = platform::ProxySettings::pacGeneration();
    if (script.isFileURL()) {
        file_ = platform::InputStream::withFile(script.path());
        file_->setDelegate(std::weak_ptr<platform::StreamDelegate>(shared_from_this()));
        file_->scheduleInRunLoop(RunLoop::current(), load_.runLoopMode);
        file_->open();
        std::weak_ptr<RQProxyScriptLoader> weak = weak_from_this();
        timeOut_ = RunLoop::current()->performAfterDelay(load_.timeOutSeconds,
                                                         [weak] {
                                                             if (auto loader = weak.lock()) loader->timeOutRead();
                                                         },
                                                         this, "timeOutPACRead", {load_.runLoopMode});
        return;
    }
    const std::string scheme = platform::Text::lowercase(script.scheme());
    if (scheme != "http" && scheme != "https") {
        runScript(nullptr);
        return;
    }
    fetchOrWait(fetch);
}

struct RQProxyScriptLoader::SharedFetch {
    std::string scriptURL;
    std::uint64_t generation = 0;
    // The loads waiting for it (by address), each told on its own thread.
    // A script as every waiting load and the platform's memory share it.
    using Arrived = std::function<void(std::shared_ptr<const std::string> script)>;
    std::vector<std::pair<const void*, Arrived>> waiting;
    std::function<void()> cancel;  // once the fetch has started
    bool ended = false;            // arrived, or left by every load
    bool abandoned = false;        // left by every load

    // The fetches in flight, by script URL and the settings' generation
    // they started under.
    struct InFlight {
        std::mutex mutex;
        std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<SharedFetch>> fetches;
    };
    static InFlight& inFlight() {
        // Never destroyed: a fetch may end while the process exits.
        static InFlight* fetches = new InFlight;
        return *fetches;
    }
    // Leaves the fetches in flight (under the lock).
    void leave(InFlight& in) {
        if (auto found = in.fetches.find({scriptURL, generation});
            found != in.fetches.end() && found->second.get() == this)
            in.fetches.erase(found);
    }
};

void RQProxyScriptLoader::fetchOrWait(const Fetch& fetch) {
    const std::string key = load_.scriptURL.absoluteString();
    std::weak_ptr<RQProxyScriptLoader> weak = weak_from_this();
    // The fetch ends on the network thread: the script runs once the
    // request's own thread has it.
    SharedFetch::Arrived arrived = [weak, hop = hop_](std::shared_ptr<const std::string> text) {
        hop([weak, text = std::move(text)] {
            auto loader = weak.lock();
            if (!loader || loader->cancelled_) return;
            loader->fetch_.reset();
            loader->runScript(text);
        });
    };
    SharedFetch::InFlight& inFlight = SharedFetch::inFlight();
    std::shared_ptr<SharedFetch> shared;
    std::optional<platform::ProxySettings::KnownPACScript> known;
    bool starts = false;
    {
        std::lock_guard lock(inFlight.mutex);
        auto& slot = inFlight.fetches[{key, generation_}];
        if (!slot) {
            // A fetch that ended since this load looked has left the script
            // (or its failure) in the memory.
            known = platform::ProxySettings::knownPACScript(key);
            if (known) inFlight.fetches.erase({key, generation_});
        }
        if (!known && !slot) {
            slot = std::make_shared<SharedFetch>();
            slot->scriptURL = key;
            slot->generation = generation_;
            starts = true;
        }
        if (!known) {
            shared = slot;
            shared->waiting.emplace_back(this, std::move(arrived));
        }
    }
    if (known) {
        runScript(known->script);
        return;
    }
    fetch_ = shared;
    if (!starts) return;
    std::weak_ptr<SharedFetch> weakFetch = shared;
    auto cancel = fetch(load_.scriptURL, [weakFetch](std::optional<std::string> fetchedText) {
        auto fetched = weakFetch.lock();
        if (!fetched) return;
        std::shared_ptr<const std::string> text;
        if (fetchedText) text = std::make_shared<const std::string>(std::move(*fetchedText));
        // Remembered before the fetch leaves the loads in flight: a load
        // that starts meanwhile finds one or the other.
        platform::ProxySettings::rememberPACScript(fetched->scriptURL, text, fetched->generation);
        std::vector<std::pair<const void*, SharedFetch::Arrived>> waiting;
        std::function<void()> started;  // let go of outside the lock
        {
            SharedFetch::InFlight& inFlight = SharedFetch::inFlight();
            std::lock_guard lock(inFlight.mutex);
            if (fetched->ended) return;
            fetched->ended = true;
            waiting.swap(fetched->waiting);
            started = std::move(fetched->cancel);
            fetched->leave(inFlight);
        }
        for (auto& [load, tell] : waiting) tell(text);
    });
    {
        std::lock_guard lock(inFlight.mutex);
        if (!shared->abandoned) {
            if (!shared->ended) shared->cancel = std::move(cancel);
            cancel = nullptr;
        }
    }
    // Every load left while the fetch was being started.
    if (cancel) cancel();
}

void RQProxyScriptLoader::leaveFetch() {
    auto shared = std::exchange(fetch_, nullptr);
    if (!shared) return;
    std::function<void()> cancel;
    {
        SharedFetch::InFlight& inFlight = SharedFetch::inFlight();
        std::lock_guard lock(inFlight.mutex);
        std::erase_if(shared->waiting, [this](const auto& waiter) { return waiter.first == this; });
        if (!shared->waiting.empty() || shared->ended) return;
        shared->ended = shared->abandoned = true;
        cancel = std::move(shared->cancel);
        shared->leave(inFlight);
    }
    if (cancel) cancel();
}

void RQProxyScriptLoader::cancel() {
    cancelled_ = true;
    if (file_) {
        file_->setDelegate({});
        closeFile();
    }
    leaveFetch();
}

void RQProxyScriptLoader::closeFile() {
    if (timeOut_) timeOut_->invalidate();
    timeOut_.reset();
    auto file = std::move(file_);
    file->close();
    file->removeFromRunLoop(RunLoop::current(), load_.runLoopMode);
    fileData_.reset();
}

void RQProxyScriptLoader::streamHandleEvent(platform::Stream& stream, unsigned event) {
    auto keep = shared_from_this();
    if (cancelled_ || !file_ || &stream != file_.get()) return;
    bool failed = event == platform::Stream::ErrorOccurred;
    if (event == platform::Stream::HasBytesAvailable) {
        if (!fileData_) fileData_ = platform::Data{};
        std::uint8_t buffer[16384];
        const std::int64_t got = file_->read(buffer, sizeof buffer);
        if (got > 0) fileData_->insert(fileData_->end(), buffer, buffer + got);
        // A "file" that never ends (a device, a pipe) is no PAC script.
        if (fileData_->size() > platform::ProxySettings::kMaxPACScriptSize) failed = true;
        if (!failed && got != 0) return;
        if (got == 0) event = platform::Stream::EndEncountered;
    }
    if (!failed && event != platform::Stream::EndEncountered) return;
    file_->setDelegate({});
    std::shared_ptr<const std::string> script;
    if (!failed && fileData_) {
        auto text = platform::Text::fromUTF8(*fileData_);
        if (!text) text = platform::Text::decode(*fileData_, platform::Text::Encoding::ISOLatin1);
        if (text) script = std::make_shared<const std::string>(std::move(*text));
    }
    closeFile();
    remember(script);
    runScript(script);
}

void RQProxyScriptLoader::remember(const std::shared_ptr<const std::string>& script) {
    platform::ProxySettings::rememberPACScript(load_.scriptURL.absoluteString(), script, generation_);
}

void RQProxyScriptLoader::timeOutRead() {
    if (file_) streamHandleEvent(*file_, platform::Stream::ErrorOccurred);
}

void RQProxyScriptLoader::runScript(std::shared_ptr<const std::string> script) {
    if (!script) {
        done_({});
        return;
    }
    // The script may take seconds: it runs elsewhere, and the request goes
    // on on its own thread once the answer is known.
    std::weak_ptr<RQProxyScriptLoader> weak = weak_from_this();
    RQProxyResolver::shared().resolve(std::move(script), load_.requestURL,
                                      [weak, hop = hop_](std::vector<ProxyEntry> proxies) {
                                          hop([weak, proxies = std::move(proxies)] {
                                              auto loader = weak.lock();
                                              if (loader && !loader->cancelled_) loader->done_(proxies);
                                          });
                                      });
}

}  // namespace clipora
