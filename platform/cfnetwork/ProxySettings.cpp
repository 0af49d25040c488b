#include "platform/cfnetwork/ProxySettings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/PACEvaluator.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/system/NetworkReachability.h"

namespace clipora::platform {

namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The variables the settings are read from, each with its upper-case
// fallback (none for the PAC URL's own name).
struct Variable {
    std::string_view name;
    std::string_view fallback;  // empty: none
};
constexpr Variable kVariables[] = {
    {"http_proxy", "HTTP_PROXY"},
    {"https_proxy", "HTTPS_PROXY"},
    {"all_proxy", "ALL_PROXY"},
    {"no_proxy", "NO_PROXY"},
    {ProxySettings::kPACURLVariable, {}},
};
enum VariableIndex : std::size_t { kHTTPProxy, kHTTPSProxy, kAllProxy, kNoProxy, kPACURL, kVariableCount };

// What the environment says for each variable (null: unset or empty), as
// the process holds it: nothing is copied until it has to be parsed.
using EnvironmentValues = std::array<const char*, kVariableCount>;

// What the environment says for each variable now, the lower-case name
// first (an empty value counts as unset), without copying anything. Every
// request asks, so the environment is walked once for all nine names
// rather than once a name; the first entry of a name wins, as for getenv.
EnvironmentValues readEnvironment() {
    std::array<const char*, kVariableCount> lower{};
    std::array<const char*, kVariableCount> upper{};
    // The value when `entry` is "name=value".
    const auto valueOf = [](const char* entry, std::string_view name) -> const char* {
        if (entry[0] != name[0] || std::strncmp(entry, name.data(), name.size()) != 0 || entry[name.size()] != '=')
            return nullptr;
        return entry + name.size() + 1;
    };
    static_assert(ProxySettings::kPACURLVariable[0] == 'C');
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* text = *entry;
        // Only names whose first letter one of the nine has are compared.
        switch (text[0]) {
            case 'h': case 'H': case 'a': case 'A': case 'n': case 'N': case 'C': break;
            default: continue;
        }
        for (std::size_t i = 0; i < kVariableCount; ++i) {
            if (const char* v = lower[i] ? nullptr : valueOf(text, kVariables[i].name)) {
                lower[i] = v;
                break;
            }
            if (const char* v = !kVariables[i].fallback.empty() && !upper[i] ? valueOf(text, kVariables[i].fallback)
                                                                              : nullptr) {
                upper[i] = v;
                break;
            }
        }
    }
    EnvironmentValues values{};
    for (std::size_t i = 0; i < kVariableCount; ++i) {
        const char* v = lower[i] && *lower[i] ? lower[i] : upper[i];
        values[i] = v && *v ? v : nullptr;
    }
    return values;
}

// "host:port" (with [v6] brackets) into its parts.
bool splitHostPort(std::string_view text, std::string& host, std::optional<std::uint16_t>& port) {
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(text.substr(1, close - 1));
        text.remove_prefix(close + 1);
        if (!text.empty()) {
            if (text.front() != ':') return false;
            portText = text.substr(1);
        }
    } else {
        auto colon = text.rfind(':');
        host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) portText = text.substr(colon + 1);
    }
    if (host.empty()) return false;
    if (!portText.empty()) {
        unsigned long value = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535) return false;
        }
        if (value == 0) return false;
        port = static_cast<std::uint16_t>(value);
    }
    return true;
}

// Never destroyed: URL loading on background threads reads it, also while
// statics are destroyed at exit.
std::shared_ptr<const ProxySettings>& injected() {
    static std::shared_ptr<const ProxySettings>& settings = *new std::shared_ptr<const ProxySettings>;
    return settings;
}

std::mutex& injectedMutex() {
    static std::mutex m;
    return m;
}

// The machine's first non-loopback IPv4 address, for the PAC helper
// myIpAddress() (found without a DNS look-up).
std::string localAddress() {
    ifaddrs* list = nullptr;
    std::string address = "127.0.0.1";
    if (getifaddrs(&list) != 0) return address;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) ||
            !(i->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN];
        auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            address = text;
            break;
        }
    }
    freeifaddrs(list);
    return address;
}

// What every client knows of proxy scripts: per script URL, the script or
// a failed fetch and when; the answers of one script per URL.
struct PACState {
    struct Script {
        std::shared_ptr<const std::string> text;  // null: the fetch failed
        double at = 0;                            // when it was fetched, on the platform clock
    };
    std::mutex mutex;
    std::condition_variable fetched;
    std::uint64_t generation = 1;
    std::map<std::string, Script> scripts;
    std::map<std::string, std::uint64_t> fetching;  // script URLs a caller is fetching now, in which generation
    // The script whose answers are kept, and what its text says, read once
    // rather than on every request: whether its answers may be kept, and
    // whether it asks for the machine's own address.
    std::shared_ptr<const std::string> answersScript;
    bool answersMayBeKept = false;
    bool asksAddress = false;
    std::map<std::string, std::optional<std::vector<ProxyEntry>>> answers;
    std::size_t evaluations = 0;
    std::shared_ptr<NetworkReachability> network;  // from the first script kept on
};

PACState& pacState() {
    // Never destroyed: discovery on detached threads may end at exit.
    static PACState* state = new PACState;
    return *state;
}

// Answers kept for one script at most.
constexpr std::size_t kMaximumKeptAnswers = 256;

// One key for a script URL, however it was written: a path is its file URL.
std::string pacKey(const std::string& pacURL) {
    if (!pacURL.empty() && pacURL.front() == '/') return URL::fileURLWithPath(pacURL).absoluteString();
    if (auto url = URL::fromString(pacURL)) return url->absoluteString();
    return pacURL;
}

double now() { return Clock::now().timeIntervalSinceReferenceDate(); }

// Whatever was kept goes when the network changes (another network may have
// other proxies, or the script's host may be reachable now). Held while a
// script is kept; called with the state's lock held.
void followNetwork(PACState& state) {
    if (state.network) return;
    state.network = NetworkReachability::forInternetConnection();
    if (!state.network) return;
    state.network->setCallback(
        [](NetworkReachability&, NetworkReachability::Flags) { ProxySettings::forgetPACScripts(); });
    state.network->setDispatchQueue(DispatchQueue::createSerial("proxy scripts: network changes"));
}

// Collects a transaction's body for a blocking caller.
class BlockingReader : public HTTPTransactionObserver {
public:
    void httpTransactionChanged(HTTPTransaction&) override {
        std::lock_guard lock(mutex);
        ++changes;
        condition.notify_all();
    }
    std::mutex mutex;
    std::condition_variable condition;
    std::uint64_t changes = 0;
};

std::optional<std::string> fetchOverHTTP(const URL& url, double timeLimit) {
    auto request = HTTPMessage::createRequest("GET", url);
    if (!request) return std::nullopt;
    auto reader = std::make_shared<BlockingReader>();
    HTTPTransactionOptions options;
    options.persistentConnection = false;
    options.inactivityTimeout = timeLimit;
    auto transaction = HTTPClientCore::shared()->start(request, options, reader);
    if (!transaction) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(timeLimit));
    std::string script;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t seen = 0;
    for (;;) {
        for (;;) {
            auto n = transaction->read(buffer.data(), buffer.size());
            if (n <= 0) break;
            script.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
            if (script.size() > ProxySettings::kMaxPACScriptSize) {
                transaction->cancel();
                return std::nullopt;
            }
        }
        if (transaction->error()) return std::nullopt;
        if (transaction->atEnd()) break;
        std::unique_lock lock(reader->mutex);
        if (!reader->condition.wait_until(lock, deadline, [&]() { return reader->changes != seen; })) {
            transaction->cancel();
            return std::nullopt;
        }
        seen = reader->changes;
    }
    auto response = transaction->response();
    transaction->release(true);
    if (!response) return std::nullopt;
    return ProxySettings::pacScriptFromAnswer(response->responseStatusCode(), std::move(script));
}

}  // namespace

HTTPProxy ProxyEntry::transactionProxy() const {
    HTTPProxy proxy;
    switch (type) {
    case Type::HTTP:
    case Type::HTTPS: proxy.type = HTTPProxy::Type::HTTP; break;
    case Type::SOCKS: proxy.type = HTTPProxy::Type::SOCKS; break;
    default: return proxy;
    }
    proxy.host = host;
    proxy.port = port;
    return proxy;
}

std::vector<HTTPProxy> ProxyEntry::transactionRoute(const std::vector<ProxyEntry>& entries) {
    std::vector<HTTPProxy> route;
    for (const ProxyEntry& entry : entries) {
        if (entry.type == Type::AutoConfigurationURL) continue;
        HTTPProxy proxy = entry.transactionProxy();
        if (proxy.isNone()) proxy = HTTPProxy{};
        if (std::find(route.begin(), route.end(), proxy) == route.end()) route.push_back(proxy);
    }
    if (route.empty()) route.emplace_back();
    return route;
}

std::optional<ProxyEntry> ProxySettings::parseProxyValue(std::string_view value) {
    value = trimmed(value);
    if (value.empty()) return std::nullopt;
    ProxyEntry entry;
    entry.type = ProxyEntry::Type::HTTP;
    std::uint16_t defaultPort = 1080;
    if (auto scheme = value.find("://"); scheme != std::string_view::npos) {
        std::string name = lowered(value.substr(0, scheme));
        if (name == "socks5" || name == "socks5h" || name == "socks") {
            entry.type = ProxyEntry::Type::SOCKS;
        } else if (name == "http") {
            defaultPort = 80;
        } else {
            return std::nullopt;  // TLS to the proxy itself and SOCKS4 are not spoken
        }
        value.remove_prefix(scheme + 3);
    }
    value = value.substr(0, value.find('/'));
    if (auto at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);
    std::optional<std::uint16_t> port;
    if (!splitHostPort(value, entry.host, port)) return std::nullopt;
    entry.port = port.value_or(defaultPort);
    return entry;
}

std::optional<ProxySettings::ProxyAccount> ProxySettings::parseProxyAccount(std::string_view value) {
    auto entry = parseProxyValue(value);
    if (!entry || entry->type != ProxyEntry::Type::HTTP) return std::nullopt;
    value = trimmed(value);
    if (auto scheme = value.find("://"); scheme != std::string_view::npos) value.remove_prefix(scheme + 3);
    value = value.substr(0, value.find('/'));
    auto at = value.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto userInfo = value.substr(0, at);
    auto colon = userInfo.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto user = Text::percentUnescape(userInfo.substr(0, colon));
    auto password = Text::percentUnescape(userInfo.substr(colon + 1));
    if (!user || !password || user->empty()) return std::nullopt;
    return ProxyAccount{entry->host, entry->port, std::move(*user), std::move(*password)};
}

std::optional<ProxySettings::ProxyAccount> ProxySettings::accountForProxy(std::string_view host,
                                                                          std::uint16_t port) const {
    const std::string wanted = lowered(host);
    for (const ProxyAccount& account : accounts) {
        if (account.port == port && lowered(account.host) == wanted) return account;
    }
    return std::nullopt;
}

namespace {

ProxySettings settingsFrom(const EnvironmentValues& values) {
    ProxySettings settings;
    for (std::size_t i : {kHTTPProxy, kHTTPSProxy, kAllProxy}) {
        if (!values[i]) continue;
        if (auto account = ProxySettings::parseProxyAccount(values[i]))
            settings.accounts.push_back(std::move(*account));
    }
    if (values[kHTTPProxy]) settings.httpProxy = ProxySettings::parseProxyValue(values[kHTTPProxy]);
    if (values[kHTTPSProxy]) settings.httpsProxy = ProxySettings::parseProxyValue(values[kHTTPSProxy]);
    if (values[kAllProxy]) settings.allProxy = ProxySettings::parseProxyValue(values[kAllProxy]);
    if (values[kNoProxy]) {
        std::string_view list = values[kNoProxy];
        while (!list.empty()) {
            auto comma = list.find_first_of(", ");
            auto item = trimmed(list.substr(0, comma));
            if (!item.empty()) settings.noProxy.emplace_back(item);
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    if (values[kPACURL]) settings.pacURL = values[kPACURL];
    return settings;
}

// The environment's settings as last parsed, with the texts they were
// parsed from: every load asks for the settings, and the environment
// rarely changes, so it is read each time but parsed only when a value
// differs from the one kept.
struct ParsedEnvironment {
    std::array<std::optional<std::string>, kVariableCount> values;
    std::shared_ptr<const ProxySettings> settings;

    bool matches(const EnvironmentValues& now) const {
        if (!settings) return false;
        for (std::size_t i = 0; i < kVariableCount; ++i) {
            if (!now[i] != !values[i]) return false;
            if (now[i] && *values[i] != now[i]) return false;
        }
        return true;
    }
};

ParsedEnvironment& parsedEnvironment() {
    // Guarded by injectedMutex(); never destroyed, as the injected settings.
    static ParsedEnvironment& parsed = *new ParsedEnvironment;
    return parsed;
}

}  // namespace

ProxySettings ProxySettings::fromEnvironment() { return settingsFrom(readEnvironment()); }

std::shared_ptr<const ProxySettings> ProxySettings::systemProxySettings() {
    std::lock_guard lock(injectedMutex());
    if (injected()) return injected();
    const EnvironmentValues now = readEnvironment();
    ParsedEnvironment& parsed = parsedEnvironment();
    if (!parsed.matches(now)) {
        parsed.settings = std::make_shared<const ProxySettings>(settingsFrom(now));
        for (std::size_t i = 0; i < kVariableCount; ++i)
            parsed.values[i] = now[i] ? std::optional<std::string>(now[i]) : std::nullopt;
    }
    return parsed.settings;
}

void ProxySettings::setSystemProxySettings(std::shared_ptr<const ProxySettings> settings) {
    {
        std::lock_guard lock(injectedMutex());
        injected() = std::move(settings);
    }
    // Other settings may name another script at the same URL, or other
    // proxies for its host.
    forgetPACScripts();
}

std::optional<ProxySettings::KnownPACScript> ProxySettings::knownPACScript(const std::string& pacURL) {
    PACState& state = pacState();
    std::lock_guard lock(state.mutex);
    auto found = state.scripts.find(pacKey(pacURL));
    if (found == state.scripts.end()) return std::nullopt;
    const double age = now() - found->second.at;
    const double lifetime = found->second.text ? kPACScriptLifetime : kPACFailureLifetime;
    if (age < 0 || age >= lifetime) {
        state.scripts.erase(found);
        return std::nullopt;
    }
    return KnownPACScript{found->second.text};
}

std::uint64_t ProxySettings::pacGeneration() {
    std::lock_guard lock(pacState().mutex);
    return pacState().generation;
}

void ProxySettings::rememberPACScript(const std::string& pacURL, std::shared_ptr<const std::string> script,
                                      std::uint64_t generation) {
    PACState& state = pacState();
    std::lock_guard lock(state.mutex);
    if (generation != state.generation) return;
    if (!script) Log::write("Proxy auto-configuration script unavailable; connecting directly for a while");
    state.scripts[pacKey(pacURL)] = PACState::Script{std::move(script), now()};
    followNetwork(state);
}

std::shared_ptr<const std::string> ProxySettings::pacScript(const std::string& pacURL) {
    PACState& state = pacState();
    const std::string key = pacKey(pacURL);
    std::uint64_t generation;
    {
        std::unique_lock lock(state.mutex);
        for (;;) {
            if (!state.fetching.contains(key)) break;
            // Another caller's fetch ends within its own limit; a change of
            // the settings meanwhile ends the wait too.
            const std::uint64_t before = state.generation;
            state.fetched.wait(lock);
            if (state.generation != before) break;
        }
        generation = state.generation;
    }
    if (auto known = knownPACScript(pacURL)) return known->script;
    {
        std::lock_guard lock(state.mutex);
        if (generation != state.generation) return pacScript(pacURL);
        state.fetching[key] = generation;
    }
    std::shared_ptr<const std::string> script;
    if (auto fetched = fetchPACScript(pacURL)) script = std::make_shared<const std::string>(std::move(*fetched));
    rememberPACScript(pacURL, script, generation);
    {
        std::lock_guard lock(state.mutex);
        if (auto mine = state.fetching.find(key); mine != state.fetching.end() && mine->second == generation)
            state.fetching.erase(mine);
    }
    state.fetched.notify_all();
    return script;
}

void ProxySettings::forgetPACScripts() {
    PACState& state = pacState();
    {
        std::lock_guard lock(state.mutex);
        ++state.generation;
        state.scripts.clear();
        state.fetching.clear();
        state.answers.clear();
        state.answersScript.reset();
    }
    state.fetched.notify_all();
}

bool ProxySettings::pacAnswersMayBeKept(std::string_view script) {
    static constexpr std::string_view kVarying[] = {"weekdayRange", "dateRange", "timeRange", "myIpAddress"};
    for (auto name : kVarying)
        if (script.find(name) != std::string_view::npos) return false;
    return true;
}

namespace {

// Whether `script` is the one whose answers are kept: the same text object
// (what every client of a script fetched once hands in), else the same text.
bool isAnswersScript(const PACState& state, const std::string& script) {
    return state.answersScript && (state.answersScript.get() == &script || *state.answersScript == script);
}

struct ScriptFacts {
    bool answersMayBeKept = false;
    bool asksAddress = false;
};

// What the text of `script` says, read once for each script rather than
// on every request: it becomes the script whose answers are kept.
ScriptFacts factsOf(const std::shared_ptr<const std::string>& script) {
    PACState& state = pacState();
    {
        std::lock_guard lock(state.mutex);
        if (isAnswersScript(state, *script)) return {state.answersMayBeKept, state.asksAddress};
    }
    const ScriptFacts facts{ProxySettings::pacAnswersMayBeKept(*script),
                            script->find("myIpAddress") != std::string::npos};
    std::lock_guard lock(state.mutex);
    if (!isAnswersScript(state, *script)) {
        state.answers.clear();
        state.answersScript = script;
        state.answersMayBeKept = facts.answersMayBeKept;
        state.asksAddress = facts.asksAddress;
    }
    return facts;
}

// The answer kept for `url` under `script`, when there is one.
std::optional<std::optional<std::vector<ProxyEntry>>> keptAnswer(const std::string& script, const URL& url) {
    PACState& state = pacState();
    std::lock_guard lock(state.mutex);
    if (!isAnswersScript(state, script) || !state.answersMayBeKept) return std::nullopt;
    auto found = state.answers.find(url.absoluteString());
    if (found == state.answers.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::optional<std::vector<ProxyEntry>> ProxySettings::keptProxiesForPACScript(
    const std::shared_ptr<const std::string>& script, const URL& url) {
    if (!script) return std::nullopt;
    PACState& state = pacState();
    std::uint64_t generation;
    {
        std::lock_guard lock(state.mutex);
        generation = state.generation;
    }
    const ScriptFacts facts = factsOf(script);
    if (facts.answersMayBeKept) {
        if (auto kept = keptAnswer(*script, url)) return *kept;
    }
    auto answer = evaluatePACScript(script, url, facts.asksAddress, nullptr, kPACTimeLimit);
    if (facts.answersMayBeKept) {
        std::lock_guard lock(state.mutex);
        if (generation == state.generation && isAnswersScript(state, *script)) {
            if (state.answers.size() >= kMaximumKeptAnswers) state.answers.clear();
            state.answers[url.absoluteString()] = answer;
        }
    }
    return answer;
}

std::size_t ProxySettings::pacEvaluations() {
    std::lock_guard lock(pacState().mutex);
    return pacState().evaluations;
}

bool ProxySettings::bypasses(const URL& url) const {
    if (noProxy.empty()) return false;
    std::string host = lowered(url.host());
    const int port = url.effectivePort();
    for (const auto& raw : noProxy) {
        if (raw == "*") return true;
        std::string pattern = lowered(raw);
        std::optional<std::uint16_t> patternPort;
        std::string patternHost;
        if (!splitHostPort(pattern, patternHost, patternPort)) continue;
        if (patternPort && *patternPort != port) continue;
        if (patternHost.rfind("*.", 0) == 0) patternHost.erase(0, 1);
        if (!patternHost.empty() && patternHost.front() == '.') patternHost.erase(0, 1);
        if (host == patternHost) return true;
        if (host.size() > patternHost.size() && host.ends_with("." + patternHost)) return true;
    }
    return false;
}

std::vector<ProxyEntry> ProxySettings::proxiesForURL(const URL& url) const {
    if (pacURL) {
        ProxyEntry entry;
        entry.type = ProxyEntry::Type::AutoConfigurationURL;
        entry.pacURL = *pacURL;
        return {entry};
    }
    if (bypasses(url)) return {};
    bool secure = Text::equalsCaseInsensitive(url.scheme(), "https");
    std::optional<ProxyEntry> chosen = secure ? httpsProxy : httpProxy;
    if (!chosen) chosen = allProxy;
    if (!chosen || chosen->type == ProxyEntry::Type::None) return {};
    ProxyEntry entry = *chosen;
    if (entry.type == ProxyEntry::Type::HTTP && secure) entry.type = ProxyEntry::Type::HTTPS;
    return {entry};
}

std::vector<ProxyEntry> ProxySettings::parsePACAnswer(std::string_view answer, const URL& url) {
    std::vector<ProxyEntry> entries;
    bool secure = lowered(url.scheme()) == "https";
    while (!answer.empty()) {
        auto semicolon = answer.find(';');
        auto item = trimmed(answer.substr(0, semicolon));
        answer.remove_prefix(semicolon == std::string_view::npos ? answer.size() : semicolon + 1);
        auto space = item.find_first_of(" \t");
        std::string keyword = lowered(item.substr(0, space));
        auto where = space == std::string_view::npos ? std::string_view() : trimmed(item.substr(space));
        ProxyEntry entry;
        if (keyword == "direct") {
            entries.push_back(entry);
            continue;
        }
        if (keyword == "proxy") {
            entry.type = secure ? ProxyEntry::Type::HTTPS : ProxyEntry::Type::HTTP;
        } else if (keyword == "socks" || keyword == "socks5") {
            entry.type = ProxyEntry::Type::SOCKS;
        } else {
            continue;  // HTTPS (TLS to the proxy) and SOCKS4 proxies are not spoken
        }
        std::optional<std::uint16_t> port;
        if (!splitHostPort(where, entry.host, port)) continue;
        entry.port = port.value_or(entry.type == ProxyEntry::Type::SOCKS ? 1080 : 80);
        entries.push_back(entry);
    }
    return entries;
}

std::optional<std::vector<ProxyEntry>> ProxySettings::proxiesForPACScript(std::string_view script, const URL& url,
                                                                          std::optional<Error>* error,
                                                                          double timeLimit) {
    return evaluatePACScript(std::make_shared<const std::string>(script), url,
                             script.find("myIpAddress") != std::string_view::npos, error, timeLimit);
}

std::optional<std::vector<ProxyEntry>> ProxySettings::evaluatePACScript(
    const std::shared_ptr<const std::string>& script, const URL& url, bool asksAddress, std::optional<Error>* error,
    double timeLimit) {
    auto fail = [&](std::string text) -> std::optional<std::vector<ProxyEntry>> {
        if (error) *error = HTTPStreamError::network(HTTPStreamError::kPACFileError, std::move(text));
        return std::nullopt;
    };
    if (script->size() > kMaxPACScriptSize) return fail("The proxy auto-configuration script is larger than 1 MiB");
    // myIpAddress() is looked up only for a script that asks for it.
    const std::string address = asksAddress ? localAddress() : std::string("127.0.0.1");
    std::string failure;
    auto answer = PACEvaluator::evaluate(script, url.absoluteString(), url.host(), address, timeLimit, &failure);
    {
        std::lock_guard lock(pacState().mutex);
        ++pacState().evaluations;
    }
    if (!answer) return fail(std::move(failure));
    auto entries = parsePACAnswer(*answer, url);
    if (entries.empty()) return fail("The proxy auto-configuration script gave no usable answer");
    return entries;
}

std::optional<std::string> ProxySettings::fetchPACScript(const std::string& pacURL, double timeLimit) {
    std::string path;
    auto url = URL::fromString(pacURL);
    if (url && (lowered(url->scheme()) == "http" || lowered(url->scheme()) == "https")) {
        return fetchOverHTTP(*url, timeLimit);
    }
    if (url && url->isFileURL()) {
        path = url->path();
    } else if (!pacURL.empty() && pacURL.front() == '/') {
        path = pacURL;
    } else {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string script(kMaxPACScriptSize + 1, '\0');
    in.read(script.data(), static_cast<std::streamsize>(script.size()));
    script.resize(static_cast<std::size_t>(in.gcount()));
    if (script.size() > kMaxPACScriptSize) return std::nullopt;
    return script;
}

std::optional<std::string> ProxySettings::pacScriptFromAnswer(int statusCode, std::string body) {
    if (statusCode != 200 || body.size() > kMaxPACScriptSize) return std::nullopt;
    return body;
}

void ProxySettings::resolveProxiesForURL(const URL& url, std::function<void(std::vector<ProxyEntry>)> completion) {
    auto settings = systemProxySettings();
    auto entries = settings->proxiesForURL(url);
    const bool scripted = !entries.empty() && entries.front().type == ProxyEntry::Type::AutoConfigurationURL;
    // An answer at hand (kept for this URL, or no script for a while) is
    // given at once, on the caller's thread: most requests of a program go
    // to URLs it asked for before, and a hop to another thread and back
    // costs about as much as a request on a kept connection.
    std::optional<KnownPACScript> known;
    if (scripted) {
        known = knownPACScript(entries.front().pacURL);
        if (known && !known->script) return completion({});
        if (known) {
            if (auto kept = keptAnswer(*known->script, url))
                return completion(kept->value_or(std::vector<ProxyEntry>{}));
        }
    }
    std::shared_ptr<const std::string> script = known ? known->script : nullptr;
    auto discover = [entries, url, script = std::move(script), completion = std::move(completion)]() mutable {
        if (!entries.empty() && entries.front().type == ProxyEntry::Type::AutoConfigurationURL) {
            std::vector<ProxyEntry> answer;
            if (!script) script = pacScript(entries.front().pacURL);
            if (script) {
                if (auto found = keptProxiesForPACScript(script, url)) answer = std::move(*found);
            }
            entries = std::move(answer);
        }
        completion(std::move(entries));
    };
    // A script at hand is a short evaluation, or none: a worker of the
    // shared queue does it. A fetch, or a wait for another caller's, takes
    // a thread of its own for as long as it lasts.
    if (!scripted || known) {
        DispatchQueue::global()->async(std::move(discover));
    } else {
        std::thread(std::move(discover)).detach();
    }
}

}  // namespace clipora::platform
