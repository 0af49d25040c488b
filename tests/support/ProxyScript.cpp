#include "tests/support/ProxyScript.h"

#include <cstdlib>
#include <fstream>

#include "platform/cfnetwork/ProxySettings.h"
#include "tools/loopback/RawServer.h"

namespace clipora::test {

std::uint16_t deadLoopbackPort() {
    loopback::RawServer probe([](loopback::RawServer::Connection&) {});
    return probe.port();
}

std::shared_ptr<platform::ProxySettings> proxyScriptSettings(const std::filesystem::path& path,
                                                             const std::string& answer) {
    std::ofstream(path) << "function FindProxyForURL(url, host) { return \"" << answer << "\"; }\n";
    auto settings = std::make_shared<platform::ProxySettings>();
    settings->pacURL = path.string();
    return settings;
}

std::vector<ProxyScriptCase> proxyScriptCases(std::uint16_t liveProxyPort) {
    const std::string dead = "PROXY 127.0.0.1:" + std::to_string(deadLoopbackPort());
    const std::string live = "PROXY 127.0.0.1:" + std::to_string(liveProxyPort);
    return {
        {dead + "; " + live + "; DIRECT", 1, true},
        {dead + "; DIRECT", 0, true},
        {dead + "; " + dead, 0, false},
    };
}

std::shared_ptr<platform::ProxySettings> proxySettingsFromVariable(const char* variable, const std::string& value) {
    const char* before = std::getenv(variable);
    const std::string kept = before ? before : "";
    ::setenv(variable, value.c_str(), 1);
    auto settings = std::make_shared<platform::ProxySettings>(platform::ProxySettings::fromEnvironment());
    if (before) {
        ::setenv(variable, kept.c_str(), 1);
    } else {
        ::unsetenv(variable);
    }
    return settings;
}

}  // namespace clipora::test
