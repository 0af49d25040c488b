#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace clipora::platform {
class ProxySettings;
}

namespace clipora::test {

// A port on 127.0.0.1 where nothing listens (bound, then released): a
// connection there is refused.
std::uint16_t deadLoopbackPort();

// Writes a proxy auto-configuration script at `path` that answers `answer`
// ("PROXY 127.0.0.1:1; DIRECT") for every URL, and settings that name it.
std::shared_ptr<platform::ProxySettings> proxyScriptSettings(const std::filesystem::path& path,
                                                             const std::string& answer);

// The settings the environment gives with `variable` (e.g. "https_proxy")
// set to `value` for the moment of reading them.
std::shared_ptr<platform::ProxySettings> proxySettingsFromVariable(const char* variable, const std::string& value);

}  // namespace clipora::test
