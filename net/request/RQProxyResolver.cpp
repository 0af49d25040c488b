/*
 * Wraps the platform's PAC memory and evaluation: resolve() sends a script and URL to a global
 * queue worker, which gets the kept or freshly evaluated entries and filters them through
 * usableEntries(); the test hooks read or clear that same memory.
 */
#include "net/request/RQProxyResolver.h"

#include <algorithm>

#include "platform/foundation/DispatchQueue.h"

namespace clipora {

using platform::ProxyEntry;

RQProxyResolver& RQProxyResolver::shared() {
    // Never destroyed: workers may still finish an evaluation at exit.
    static RQProxyResolver* instance = new RQProxyResolver;
    return *instance;
}

bool RQProxyResolver::answersMayBeKept(std::string_view script) {
    return platform::ProxySettings::pacAnswersMayBeKept(script);
}

std::vector<ProxyEntry> RQProxyResolver::usableEntries(const std::optional<std::vector<ProxyEntry>>& entries) {
    std::vector<ProxyEntry> usable;
    // No answer at all yields an empty list, meaning go directly.
    if (!entries) return usable;
    for (const ProxyEntry& entry : *entries) {
        if (entry.type == ProxyEntry::Type::AutoConfigurationURL) continue;
        // A proxy entry with no host or a zero port cannot be connected to, so it is dropped; None
        // entries pass.
        if (entry.type != ProxyEntry::Type::None && (entry.host.empty() || entry.port == 0)) continue;
        usable.push_back(entry);
    }
    // all_of is also true for an empty vector: [None] ends empty, while [HTTP proxy:8080, None] is
    // kept whole.
    const bool onlyDirect = std::all_of(usable.begin(), usable.end(),
                                        [](const ProxyEntry& entry) { return entry.type == ProxyEntry::Type::None; });
    if (onlyDirect) usable.clear();
    return usable;
}

void RQProxyResolver::resolve(std::shared_ptr<const std::string> script, platform::URL url, Completion completion) {
    platform::DispatchQueue::global()->async(
        [script = std::move(script), url = std::move(url), completion = std::move(completion)] {
            // The completion runs on this worker thread, not on the caller's.
            completion(usableEntries(platform::ProxySettings::keptProxiesForPACScript(script, url)));
        });
}

std::size_t RQProxyResolver::evaluations() const { return platform::ProxySettings::pacEvaluations(); }

void RQProxyResolver::clear() { platform::ProxySettings::forgetPACScripts(); }

}  // namespace clipora
