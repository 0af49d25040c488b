#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/loopback/RawServer.h"

namespace clipora::platform {
class ProxySettings;
}

namespace clipora::test {

// A port on 127.0.0.1 where nothing listens (bound, then released): a
// connection there is refused.
std::uint16_t deadLoopbackPort();

// A port on 127.0.0.1 that never answers: something listens there but
// never accepts, and its queue is full from the start, so the SYNs of every
// further connection are dropped (as a filtered port's are).
class SilentLoopbackPort {
public:
    SilentLoopbackPort();
    ~SilentLoopbackPort();
    SilentLoopbackPort(const SilentLoopbackPort&) = delete;
    SilentLoopbackPort& operator=(const SilentLoopbackPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

// Writes a proxy auto-configuration script at `path` that answers `answer`
// ("PROXY 127.0.0.1:1; DIRECT") for every URL, and settings that name it.
std::shared_ptr<platform::ProxySettings> proxyScriptSettings(const std::filesystem::path& path,
                                                             const std::string& answer);

// A proxy script's answer and what loading an https page under it comes to.
struct ProxyScriptCase {
    std::string answer;
    std::size_t tunnels;  // CONNECTs the live proxy receives
    bool arrives;         // whether the page loads
};

// Answers that show the entries are tried in order: a dead proxy before the
// live one at 127.0.0.1:liveProxyPort, a dead one before DIRECT, and only
// dead ones.
std::vector<ProxyScriptCase> proxyScriptCases(std::uint16_t liveProxyPort);

// A proxy that takes connections and reads what it is sent, but never
// replies (until the client goes away).
loopback::RawServer::Script neverReplying();

// Answers where proxies that never answer come before the live proxy or
// DIRECT: one whose SYNs are dropped (at silentPort) and one that takes the
// connection but never replies to CONNECT (at mutePort). Each is given up
// after its share of the time-out.
std::vector<ProxyScriptCase> silentProxyScriptCases(std::uint16_t silentPort, std::uint16_t mutePort,
                                                    std::uint16_t liveProxyPort);

// The settings the environment gives with `variable` (e.g. "https_proxy")
// set to `value` for the moment of reading them.
std::shared_ptr<platform::ProxySettings> proxySettingsFromVariable(const char* variable, const std::string& value);

}  // namespace clipora::test
