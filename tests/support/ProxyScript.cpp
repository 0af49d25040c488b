/*
 * Loopback fixtures for proxy tests: a port that refuses, a port that never answers, a proxy
 * script written to disk, tables of script answers with the CONNECTs and outcome each should
 * produce, and settings read from one environment variable. The case tables take their ports from
 * the caller, so the live, silent and mute listeners must already exist.
 */
#include "tests/support/ProxyScript.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/cfnetwork/ProxySettings.h"
#include "tools/loopback/RawServer.h"

namespace clipora::test {

std::uint16_t deadLoopbackPort() {
    loopback::RawServer probe([](loopback::RawServer::Connection&) {});
    return probe.port();
}

SilentLoopbackPort::SilentLoopbackPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address starts with port 0, so bind takes any free port; getsockname writes the chosen
    // one back into `address`, which the filler then connects to.
    socklen_t length = sizeof address;
    // A backlog of 0 holds one connection: the filler's. Later SYNs find
    // the queue full and are dropped, so their connect never completes.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("SilentLoopbackPort: cannot listen");
    port_ = ntohs(address.sin_port);
    // The filler's connection takes the one queue slot and is never accepted; both descriptors
    // stay open until the destructor.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("SilentLoopbackPort: cannot fill the queue");
}

SilentLoopbackPort::~SilentLoopbackPort() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
}

std::shared_ptr<platform::ProxySettings> proxyScriptSettings(const std::filesystem::path& path,
                                                             const std::string& answer) {
    // The answer is placed verbatim inside a double-quoted script string, so it must hold no
    // double quote.
    std::ofstream(path) << "function FindProxyForURL(url, host) { return \"" << answer << "\"; }\n";
    auto settings = std::make_shared<platform::ProxySettings>();
    settings->pacURL = path.string();
    return settings;
}

std::vector<ProxyScriptCase> proxyScriptCases(std::uint16_t liveProxyPort) {
    // The dead port is probed once, so both entries of the last case name the same port.
    const std::string dead = "PROXY 127.0.0.1:" + std::to_string(deadLoopbackPort());
    const std::string live = "PROXY 127.0.0.1:" + std::to_string(liveProxyPort);
    return {
        {dead + "; " + live + "; DIRECT", 1, true},
        {dead + "; DIRECT", 0, true},
        {dead + "; " + dead, 0, false},
    };
}

loopback::RawServer::Script neverReplying() {
    return [](loopback::RawServer::Connection& connection) {
        connection.readRequest();
        // Reads one request, then holds the connection open without writing until the peer closes
        // or the wait of 30 ends.
        connection.waitForPeerClose(30);
    };
}

std::vector<ProxyScriptCase> silentProxyScriptCases(std::uint16_t silentPort, std::uint16_t mutePort,
                                                    std::uint16_t liveProxyPort) {
    const std::string silent = "PROXY 127.0.0.1:" + std::to_string(silentPort);
    const std::string mute = "PROXY 127.0.0.1:" + std::to_string(mutePort);
    const std::string live = "PROXY 127.0.0.1:" + std::to_string(liveProxyPort);
    return {
        {silent + "; DIRECT", 0, true},
        {mute + "; DIRECT", 0, true},
        {silent + "; " + mute + "; " + live, 1, true},
        {silent + "; " + silent + "; DIRECT", 0, true},
    };
}

std::shared_ptr<platform::ProxySettings> proxySettingsFromVariable(const char* variable, const std::string& value) {
    const char* before = std::getenv(variable);
    // The prior value is copied first, since setenv may invalidate the pointer getenv returned.
    const std::string kept = before ? before : "";
    ::setenv(variable, value.c_str(), 1);
    auto settings = std::make_shared<platform::ProxySettings>(platform::ProxySettings::fromEnvironment());
    // Restored, or removed when it was unset, so later tests see the environment unchanged.
    if (before) {
        ::setenv(variable, kept.c_str(), 1);
    } else {
        ::unsetenv(variable);
    }
    return settings;
}

}  // namespace clipora::test
