#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cfnetwork/ProxySettings.h"
#include "platform/foundation/URL.h"

namespace clipora {

// Answers "which proxy does this proxy auto-configuration script name for
// this URL?" for the request engine, off the engine's shared network thread.
//
// Contract:
// - resolve() returns at once; the script runs on a worker of the global
//   dispatch queue (the platform evaluates it in a bounded child process,
//   up to ProxySettings::kPACTimeLimit), and the completion is called there,
//   never on the caller's thread: the caller hands the answer back to its
//   own thread. A slow script therefore holds up only the request that
//   waits for it.
// - The answer is the script's usable entries, in order ("DIRECT" as a
//   None entry, which the HTTP core takes as a direct connection); empty
//   (directly) for an empty answer, an evaluation error, or an answer that
//   is only "DIRECT".
// - Answers are kept, per script text and URL, for as long as that script
//   is the one in use, unless the script can answer differently over time
//   (it asks the clock or the machine's own address). A script of another
//   text replaces the kept answers. The memory is the platform's
//   (ProxySettings::keptProxiesForPACScript), shared with the URL
//   connection and the note transport, and so are the evaluator processes.
// - Thread-safe; one shared instance.
class RQProxyResolver {
public:
    using Completion = std::function<void(std::vector<platform::ProxyEntry> proxies)>;

    static RQProxyResolver& shared();

    // `script` is the text the platform keeps (not copied for a request).
    void resolve(std::shared_ptr<const std::string> script, platform::URL url, Completion completion);

    // Whether the answers of `script` may be kept: it uses none of the
    // clock, date or own-address functions.
    static bool answersMayBeKept(std::string_view script);
    // The usable entries of an answer, in order: proxies with a host, and
    // directs; empty when nothing is left or the only way is direct.
    static std::vector<platform::ProxyEntry> usableEntries(
        const std::optional<std::vector<platform::ProxyEntry>>& entries);

    // Evaluations done so far (not answered from what was kept); tests.
    std::size_t evaluations() const;
    // Forgets the kept scripts and answers (tests).
    void clear();
};

}  // namespace clipora
