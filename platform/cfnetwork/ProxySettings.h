#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cfnetwork/HTTPTransaction.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

namespace clipora::platform {

// One answer of proxy discovery.
struct ProxyEntry {
    enum class Type {
        None,                  // connect directly
        HTTP,                  // an HTTP proxy for plain-http URLs (absolute-form requests)
        HTTPS,                 // an HTTP proxy for https URLs (CONNECT tunnel)
        SOCKS,                 // SOCKS5
        AutoConfigurationURL,  // run the PAC script at pacURL to find out
    };
    Type type = Type::None;
    std::string host;
    std::uint16_t port = 0;
    std::string pacURL;

    // What the HTTP core takes: HTTP and HTTPS entries are both HTTP proxies.
    HTTPProxy transactionProxy() const;
    // The entries as the HTTP core tries them, in order: a direct entry is
    // a none proxy; nothing at all is one direct connection. Entries that
    // still need a PAC script are left out.
    static std::vector<HTTPProxy> transactionRoute(const std::vector<ProxyEntry>& entries);
    friend bool operator==(const ProxyEntry& a, const ProxyEntry& b) = default;
};

// Proxy discovery on Linux: the environment (http_proxy, https_proxy,
// all_proxy with socks5:// or http://, no_proxy; upper-case names as a
// fallback) and an optional proxy auto-configuration script named by
// $CLIPORA_PAC_URL (an http(s) URL, a file URL or a path). Tests inject
// their own settings with setSystemProxySettings().
//
// A PAC script is fetched once and kept for every client of the program
// (the URL connection, the note transport and the request engine share one
// memory of it, per script URL): until the system's settings are replaced,
// the network changes (the internet connection's reachability), or
// kPACScriptLifetime passes. A fetch that failed is remembered for
// kPACFailureLifetime, during which the script's URL answers "no proxy" at
// once rather than be waited for again. While one caller fetches a script,
// the others that need it wait for that fetch rather than start their own.
// Answers are kept per script text and URL too, unless the script can
// answer differently over time (it asks the clock or the machine's own
// address).
//
// Scripts run in evaluator processes of the program's own (PACEvaluator):
// libpacparser's engine is process-global and cannot be interrupted, so an
// evaluation that overruns its time has its process killed; scripts above
// 1 MiB are refused. A script that fails for any reason means "no proxy".
class ProxySettings {
public:
    static constexpr std::size_t kMaxPACScriptSize = 1024 * 1024;
    static constexpr double kPACTimeLimit = 5;  // seconds, for fetching and for evaluating
    static constexpr const char* kPACURLVariable = "CLIPORA_PAC_URL";
    // Seconds a fetched script is used before it is fetched again, and a
    // failed fetch is remembered.
    static constexpr double kPACScriptLifetime = 30 * 60;
    static constexpr double kPACFailureLifetime = 60;

    std::optional<ProxyEntry> httpProxy;   // for http URLs
    std::optional<ProxyEntry> httpsProxy;  // for https URLs
    std::optional<ProxyEntry> allProxy;    // for either, when the specific one is absent
    std::vector<std::string> noProxy;      // host suffixes (optionally ":port"); "*" for all
    std::optional<std::string> pacURL;

    // A user and password written in a proxy variable's URL
    // ("http://user:password@host:port", percent-decoded): they answer that
    // proxy's Basic or Digest challenge when the request brings none of its
    // own. Never logged nor shown.
    struct ProxyAccount {
        std::string host;
        std::uint16_t port = 0;
        std::string user;
        std::string password;
    };
    std::vector<ProxyAccount> accounts;

    static ProxySettings fromEnvironment();
    // The settings in force: injected ones, else the environment's (read
    // at each call; parsed again only when a value changed, so calls in
    // between share one object). Never null here.
    static std::shared_ptr<const ProxySettings> systemProxySettings();
    // Injects settings (null: back to the environment).
    static void setSystemProxySettings(std::shared_ptr<const ProxySettings> settings);

    // "host:port", "http://user:pw@host:port/", "socks5://host:port"... as an
    // entry (HTTP or SOCKS); nothing for an unusable value.
    static std::optional<ProxyEntry> parseProxyValue(std::string_view value);
    // The user and password of such a value, for the proxy it names;
    // nothing without both (or with a bad escape) or for an unusable value.
    static std::optional<ProxyAccount> parseProxyAccount(std::string_view value);
    // The account given for the proxy at host:port (host case-insensitive).
    std::optional<ProxyAccount> accountForProxy(std::string_view host, std::uint16_t port) const;

    bool bypasses(const URL& url) const;
    // The proxies to try for the URL, in order; empty means a direct
    // connection. With a PAC URL: one AutoConfigurationURL entry.
    std::vector<ProxyEntry> proxiesForURL(const URL& url) const;

    // Runs FindProxyForURL(url, host) and maps its answer ("PROXY h:p",
    // "SOCKS h:p", "DIRECT", separated by ';') in order. Nothing (and the
    // error) when the script is too large, fails, overruns or answers
    // nothing usable.
    static std::optional<std::vector<ProxyEntry>> proxiesForPACScript(std::string_view script, const URL& url,
                                                                      std::optional<Error>* error = nullptr,
                                                                      double timeLimit = kPACTimeLimit);
    static std::vector<ProxyEntry> parsePACAnswer(std::string_view answer, const URL& url);

    // Reads a PAC script from a path, a file URL or an http(s) URL (fetched
    // directly through the HTTP core), at most kMaxPACScriptSize bytes and
    // kPACTimeLimit seconds. Blocks: call it off any run loop.
    static std::optional<std::string> fetchPACScript(const std::string& pacURL, double timeLimit = kPACTimeLimit);
    // What one answer to a script's fetch over HTTP comes to, the same for
    // every client that fetches one: the body of a 200 answer is the script
    // (when it is no larger than kMaxPACScriptSize); any other status (a
    // server's error page, a redirect, a captive portal's page) is a failed
    // fetch, never a script, whatever its body.
    static std::optional<std::string> pacScriptFromAnswer(int statusCode, std::string body);

    // What is known of the script at `pacURL` (an http(s) URL, a file URL
    // or a path, which counts as its file URL): nothing when it has to be
    // fetched; else the script, or a null script for a fetch that failed a
    // short while ago. A client that fetches the script itself hands the
    // result (null: the fetch failed) to rememberPACScript() with the
    // generation read before its fetch started (a result from before a
    // change of the settings or the network is not kept). The text is
    // shared by every client, never copied for a request.
    struct KnownPACScript {
        std::shared_ptr<const std::string> script;  // null: the last fetch failed
    };
    static std::optional<KnownPACScript> knownPACScript(const std::string& pacURL);
    static std::uint64_t pacGeneration();
    static void rememberPACScript(const std::string& pacURL, std::shared_ptr<const std::string> script,
                                  std::uint64_t generation);
    // The script at `pacURL`, fetched with fetchPACScript() when nothing is
    // known of it, by one caller at a time (the others wait for its result);
    // null when it cannot be had. Blocks: call it off any run loop.
    static std::shared_ptr<const std::string> pacScript(const std::string& pacURL);
    // Forgets every script and answer kept (the settings or the network
    // changed); the evaluators of old scripts are ended as they are
    // replaced.
    static void forgetPACScripts();

    // proxiesForPACScript() with the answers kept per script text and URL,
    // when pacAnswersMayBeKept(script): a script of another text replaces
    // the kept answers. What the text says (whether its answers may be
    // kept, whether it asks for the machine's address) is read once per
    // script, and a client that hands in the text it was given (the same
    // object) is never compared nor copied again. Blocks.
    static std::optional<std::vector<ProxyEntry>> keptProxiesForPACScript(
        const std::shared_ptr<const std::string>& script, const URL& url);
    // Whether the answers of `script` may be kept: it uses none of the
    // clock, date or own-address functions.
    static bool pacAnswersMayBeKept(std::string_view script);
    // Evaluations run so far (not answered from what was kept); tests.
    static std::size_t pacEvaluations();

    // The whole discovery for one URL, PAC script included (the script
    // fetched and the answer found as above), off the caller's thread; the
    // completion runs there with the entries to try (empty: direct). An
    // answer at hand (kept for this script and URL, or "direct" while a
    // failed fetch is remembered) is given before this returns, on the
    // caller's thread. Never blocks the caller.
    static void resolveProxiesForURL(const URL& url, std::function<void(std::vector<ProxyEntry>)> completion);

private:
    // proxiesForPACScript() of a shared text, told whether it asks for the
    // machine's address.
    static std::optional<std::vector<ProxyEntry>> evaluatePACScript(const std::shared_ptr<const std::string>& script,
                                                                    const URL& url, bool asksAddress,
                                                                    std::optional<Error>* error, double timeLimit);
};

}  // namespace clipora::platform
