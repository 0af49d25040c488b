/*
 * Answers HTTP authentication for one request through its Exchange: before each attempt it adds
 * credentials that may be presented up front, and after a 401 or 407 it builds or reuses the
 * party's authentication object, looks for credentials in the session store, the URL, the caller's
 * account, the environment's proxy settings or the permanent store, applies them and sends again,
 * or asks the delegate or dialog, or fails. Each party's state (server_, proxy_) sits in locked
 * properties under the request's shared property mutex, and retryCount grows with every apply so
 * kMaximumRetries bounds the retries. Records kept in the shared session store are seen by every
 * other request, and answer() takes the store's challenge lock while it searches or asks.
 * connectionAccount() and signsInConnection() let the connection pool match signed-in connections
 * to requests.
 */
#include "net/request/RQChallengeResponder.h"

#include <tuple>

#include "net/request/RQError.h"
#include "net/request/RQRedirectPolicy.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/ProxySettings.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Text.h"

namespace clipora {

using platform::Error;
using platform::HTTPAuthentication;
using platform::Digest;
using platform::HTTPMessage;
using platform::Text;
using platform::Value;

namespace {

// The one store shared by all requests: a record stored or removed here is seen by every other
// request's lookups.
RQSessionCredentialStore& credentialStore() { return RQSessionCredentialStore::shared(); }

// An exact comparison with the library's name, unlike the case-insensitive header check in
// signsInConnection().
bool isNTLM(const std::string& scheme) { return scheme == HTTPAuthentication::kSchemeNTLM; }

// The message for kUnableToApplyCredentials, naming which party's credentials could not be
// applied.
const char* applyFailure(RQChallengeResponder::Side side) {
    return side == RQChallengeResponder::Side::Server ? "Failed to apply credentials to request"
                                                      : "Failed to apply proxy credentials to request";
}

}  // namespace

// Both parties lock the same mutex as the request's other properties, so their fields can be read
// from any thread.
RQChallengeResponder::RQChallengeResponder(Exchange& exchange, std::mutex& propertyMutex)
    : exchange_(exchange), server_(propertyMutex), proxy_(propertyMutex) {}

// Only the objects go: the next challenge builds fresh ones from its own response (answer()),
// while credentials, scheme, realm and retries stay.
void RQChallengeResponder::forgetAuthenticationObjectsLocked() {
    server_.authentication.unlocked().reset();
    proxy_.authentication.unlocked().reset();
}

// Clearing the scheme also stops applyUpFrontCredentials() sending the caller's Basic credentials
// until a new challenge sets it again; the proxy's state is left as it was.
void RQChallengeResponder::forgetServerAnswerLocked() {
    server_.credentials.unlocked().reset();
    server_.scheme.unlocked().clear();
    server_.realm.unlocked().reset();
    server_.retryCount.store(0);
}

// ---------------------------------------------------------------------------
// Before a challenge
// ---------------------------------------------------------------------------

void RQChallengeResponder::addBasicAuthorization(const std::string& user, const std::string& password) {
    // The Basic form is the Base64 of "user:password": user "a" and password "b" give "Basic
    // YTpi".
    const std::string text = user + ":" + password;
    exchange_.addRequestHeader("Authorization",
                               "Basic " + platform::Base64::encode(platform::Data(text.begin(), text.end())));
}

void RQChallengeResponder::applyUpFrontCredentials() {
    // With this off nothing goes before a challenge: neither the caller's account nor the
    // session's records.
    if (!settings.shouldPresentCredentialsBeforeChallenge.load()) return;
    const bool useSession = settings.useSessionPersistence.load();
    std::shared_ptr<SessionRecord> record;
    if (useSession) record = findSessionCredentials(Side::Server);
    // ofMainRequest false: this request's own account, not that of the request a HEAD companion
    // works for.
    const Account own = exchange_.account(Side::Server, false);
    // The request's own credentials go up front only to the origin it was
    // made for, never to the target of a redirect elsewhere.
    if (own.user && own.password && !own.domain && server_.scheme.get() == HTTPAuthentication::kSchemeBasic &&
        exchange_.isOriginalOrigin()) {
        // answer() sets the server scheme from the challenge's method, so a plain Basic header
        // goes up front only after a Basic challenge; an account with a domain is never sent this
        // way.
        addBasicAuthorization(*own.user, *own.password);
    }
    auto message = exchange_.outgoingMessage();
    // An NTLM record is never presented up front. Its handshake belongs to
    // a connection: on the kept-alive connection that made it the server
    // needs nothing more, and a new negotiate message there would only
    // start the handshake again. A request on a fresh connection meets the
    // server's 401 and answers it with the record (answer()). Nor may the
    // record's object sign other requests' messages: its handshake state is
    // that of the request that made it.
    const auto presentable = [](const std::shared_ptr<SessionRecord>& r) {
        // A record with no object (one kept by rememberAcceptedUpFrontCredentials) can always be
        // presented; one whose object needs ordered requests never can.
        return r && !(r->authentication && r->authentication->requiresOrderedRequests());
    };
    // An Authorization header already there, set by the caller or just above, wins over the
    // session's record.
    if (presentable(record) && !exchange_.hasRequestHeader("Authorization") && message) {
        if (record->authentication) {
            // A record the library cannot apply is dropped from the session store, so no later
            // request tries it again.
            if (!record->authentication->applyCredentials(message, *record->credentials))
                credentialStore().remove(Side::Server, record->credentials);
        } else {
            // A record without an object holds only a user name and password, sent as Basic.
            addBasicAuthorization(
                RQSessionCredentialStore::entry(*record->credentials, HTTPAuthentication::kCredentialUsername),
                RQSessionCredentialStore::entry(*record->credentials, HTTPAuthentication::kCredentialPassword));
        }
    }
    // Only proxy records with an object are presented; one without an object is left for the
    // proxy's 407.
    if (useSession && message) {
        if (auto proxyRecord = findSessionCredentials(Side::Proxy);
            presentable(proxyRecord) && proxyRecord->authentication) {
            if (!proxyRecord->authentication->applyCredentials(message, *proxyRecord->credentials))
                credentialStore().remove(Side::Proxy, proxyRecord->credentials);
        }
    }
}

void RQChallengeResponder::rememberAcceptedUpFrontCredentials() {
    // Only when no challenge object exists for the server, the scheme is Basic and session
    // persistence is on; otherwise the credentials are not recorded here.
    if (server_.authentication.get() || server_.scheme.get() != HTTPAuthentication::kSchemeBasic ||
        !settings.useSessionPersistence.load())
        return;
    const Account own = exchange_.account(Side::Server, false);
    if (!own.user || !own.password) return;
    auto record = std::make_shared<SessionRecord>();
    // No domain and no authentication object: applyUpFrontCredentials() will send the record as
    // plain Basic.
    record->credentials = std::make_shared<const Value::Dictionary>(
        RQSessionCredentialStore::dictionary(*own.user, *own.password, std::nullopt));
    // The record is kept under the URL the credentials were sent to; how it is matched later is
    // the store's.
    if (auto sent = exchange_.requestURL()) record->url = *sent;
    record->authenticationScheme = std::string(HTTPAuthentication::kSchemeBasic);
    credentialStore().store(Side::Server, record);
}

// ---------------------------------------------------------------------------
// Finding and applying credentials
// ---------------------------------------------------------------------------

std::shared_ptr<RQChallengeResponder::SessionRecord> RQChallengeResponder::findSessionCredentials(Side side) const {
    // Most processes never sign in: the request's URL and account need not
    // be looked at then.
    if (credentialStore().isEmpty(side)) return nullptr;
    // Proxy records are looked up by host and port alone, with no user or realm.
    if (side == Side::Proxy) {
        const auto [host, port] = exchange_.proxyEndpoint();
        return credentialStore().findForProxy(host, port);
    }
    auto requestURL = exchange_.requestURL();
    // Without a URL there is nothing a server record could be matched to.
    if (!requestURL) return nullptr;
    // A request that names its own user (in its URL or its fields, for the
    // origin it was made for) is that account's: another user's record,
    // signed in earlier on the same host, would answer it with their page.
    std::optional<std::string> user;
    // A user in the URL counts only when the URL also carries a password, as in findCredentials().
    if (requestURL->user() && requestURL->password()) {
        user = requestURL->user();
    } else if (exchange_.isOriginalOrigin()) {
        const Account own = exchange_.account(Side::Server, true);
        // Domain "CORP" with user "ann" asks for "CORP\ann"; an empty domain asks for "ann"; an
        // empty user leaves the lookup with no user.
        if (own.user && !own.user->empty())
            user = own.domain && !own.domain->empty() ? *own.domain + '\\' + *own.user : *own.user;
    }
    // hasResponse() tells the store whether a realm can be known yet; the realm is the one the
    // last challenge named.
    return credentialStore().findForServer(*requestURL, exchange_.hasResponse(), server_.realm.get(), user);
}

// One line per party that has credentials; for domain "Corp", user "ann" and password "pw" the
// server line is "server:corp\ann:" plus the hex SHA-256 of "pw" and a newline.
std::string RQChallengeResponder::connectionAccount() const {
    std::string account;
    for (const Side side : {Side::Server, Side::Proxy}) {
        std::string user;
        std::string password;
        std::string domain;
        const Account own = exchange_.account(side, false);
        // Credentials already applied come first, then the request's own account (for the server
        // only at the original origin), then the session's record when session persistence is on.
        if (auto applied = party(side).credentials.get()) {
            user = RQSessionCredentialStore::entry(*applied, HTTPAuthentication::kCredentialUsername);
            password = RQSessionCredentialStore::entry(*applied, HTTPAuthentication::kCredentialPassword);
            domain = RQSessionCredentialStore::entry(*applied, HTTPAuthentication::kCredentialAccountDomain);
        } else if (own.user && own.password && (side == Side::Proxy || exchange_.isOriginalOrigin())) {
            user = *own.user;
            password = *own.password;
            domain = own.domain.value_or("");
        } else if (auto record = settings.useSessionPersistence.load() ? findSessionCredentials(side) : nullptr;
                   record && record->credentials) {
            user = RQSessionCredentialStore::entry(*record->credentials, HTTPAuthentication::kCredentialUsername);
            password = RQSessionCredentialStore::entry(*record->credentials, HTTPAuthentication::kCredentialPassword);
            domain =
                RQSessionCredentialStore::entry(*record->credentials, HTTPAuthentication::kCredentialAccountDomain);
        }
        // "DOMAIN\user" names the same account as the user with that domain.
        if (const auto slash = user.find('\\'); domain.empty() && slash != std::string::npos) {
            // User "CORP\ann" with no domain becomes domain "CORP" and user "ann", so both
            // spellings of an account give the same line.
            domain = user.substr(0, slash);
            user.erase(0, slash + 1);
        }
        // A party with neither user nor password adds nothing, so a request with no credentials
        // gives an empty string; the domain is lowercased so "CORP" and "corp" match.
        if (!user.empty() || !password.empty()) {
            // The password only as its digest: pool records outlive requests.
            account += (side == Side::Server ? "server:" : "proxy:") + Text::lowercase(domain) + '\\' + user + ':' +
                       Digest::hex(Digest::sha256(password)) + '\n';
        }
    }
    return account;
}

bool RQChallengeResponder::signsInConnection() const {
    auto message = exchange_.outgoingMessage();
    if (!message) return false;
    for (const char* field : {"Authorization", "Proxy-Authorization"}) {
        const std::string value = message->headerFieldValue(field).value_or("");
        // The scheme is the text before the first space; a missing header gives an empty string,
        // which matches neither scheme.
        const std::string scheme = value.substr(0, value.find(' '));
        if (Text::equalsCaseInsensitive(scheme, HTTPAuthentication::kSchemeNTLM) ||
            Text::equalsCaseInsensitive(scheme, HTTPAuthentication::kSchemeNegotiate))
            return true;
    }
    return false;
}

// Each later source is asked only while a user or password is still missing, and it replaces both
// values; null means none of them had a full pair.
RQChallengeResponder::Credentials RQChallengeResponder::findCredentials(Side side, bool* fromEnvironment) const {
    const Party& state = party(side);
    if (fromEnvironment) *fromEnvironment = false;
    std::optional<std::string> user;
    std::optional<std::string> password;
    if (side == Side::Server) {
        auto requestURL = exchange_.requestURL();
        // The URL's user is taken only together with its password.
        if (requestURL && requestURL->user() && requestURL->password()) {
            user = requestURL->user();
            password = requestURL->password();
        }
        // The caller's credentials belong to the origin the request was
        // made for.
        if ((!user || !password) && exchange_.isOriginalOrigin()) {
            const Account caller = exchange_.account(side, true);
            user = caller.user;
            password = caller.password;
        }
        // The permanent store is asked only when keychain persistence is on, keyed by host,
        // effective port, scheme and the party's realm.
        if ((!user || !password) && settings.useKeychainPersistence.load() && requestURL) {
            if (auto saved = RQSessionCredentialStore::permanentServerCredential(
                    requestURL->host(), requestURL->effectivePort(), requestURL->scheme(), state.realm.get());
                saved && saved->password()) {
                user = saved->user();
                password = saved->password();
            }
        }
    } else {
        const Account caller = exchange_.account(side, true);
        user = caller.user;
        password = caller.password;
        const auto [host, port] = exchange_.proxyEndpoint();
        // Then what the proxy's URL in the environment carries.
        if ((!user || !password) && port > 0 && port <= 65535) {
            if (auto account = platform::ProxySettings::systemProxySettings()->accountForProxy(
                    host, static_cast<std::uint16_t>(port))) {
                user = account->user;
                password = account->password;
                // Marked so answer() applies these without keeping them in any store.
                if (fromEnvironment) *fromEnvironment = true;
            }
        }
        if (!user || !password) {
            if (auto saved = RQSessionCredentialStore::permanentProxyCredential(host, port, state.realm.get());
                saved && saved->password()) {
                user = saved->user();
                password = saved->password();
            }
        }
    }
    // A user without a password, or the reverse, counts as nothing found.
    if (!user || !password) return nullptr;
    // The domain comes from a callback, read only when the store needs it for this authentication
    // object.
    return RQSessionCredentialStore::forChallenge(state.authentication.get().get(), *user, *password,
                                                  [this, side] { return exchange_.account(side, true).domain; });
}

bool RQChallengeResponder::applyCredentials(Side side, const Credentials& credentials, bool keep) {
    Party& state = party(side);
    // Counted before any check, so an apply that fails for lack of credentials, object or message
    // still uses up one of the kMaximumRetries.
    state.retryCount.fetch_add(1);
    auto authentication = state.authentication.get();
    auto message = exchange_.outgoingMessage();
    // Nothing is removed from the store in this case; only a refusal by the library drops the
    // credentials.
    if (!credentials || !authentication || !message) return false;
    if (!authentication->applyCredentials(message, *credentials)) {
        credentialStore().remove(side, credentials);
        return false;
    }
    // A proxy's credentials are kept under the proxy's host and port; with
    // none known there is nothing they could be kept for.
    if (side == Side::Proxy && exchange_.proxyEndpoint().first.empty()) keep = false;
    // Saved permanently only with keychain persistence; the session record below also carries the
    // object so later requests can sign with it up front.
    if (keep && settings.useKeychainPersistence.load()) saveCredentialsPermanently(side, *credentials);
    if (keep && settings.useSessionPersistence.load()) {
        auto record = std::make_shared<SessionRecord>();
        record->authentication = authentication;
        record->credentials = credentials;
        record->authenticationScheme = state.scheme.get();
        if (side == Side::Server) {
            if (auto sent = exchange_.requestURL()) record->url = *sent;
            record->authenticationRealm = state.realm.get();
        } else {
            // Proxy records are keyed by the proxy's host and port, server records by the URL and
            // realm.
            std::tie(record->host, record->port) = exchange_.proxyEndpoint();
        }
        credentialStore().store(side, record);
    }
    // Only applied credentials are recorded; answer() reapplies them when the same party
    // challenges again.
    state.credentials.set(credentials);
    return true;
}

void RQChallengeResponder::saveCredentialsPermanently(Side side, const Value::Dictionary& credentials) const {
    // The dictionary is turned into the permanent store's form, then saved under the proxy's
    // endpoint or the server's host, port and scheme, each with the party's realm.
    const auto credential = RQSessionCredentialStore::permanentCredential(credentials);
    if (side == Side::Proxy) {
        const auto [host, port] = exchange_.proxyEndpoint();
        RQSessionCredentialStore::savePermanentProxyCredential(credential, host, port, proxy_.realm.get());
        return;
    }
    auto requestURL = exchange_.requestURL();
    if (!requestURL) return;
    RQSessionCredentialStore::savePermanentServerCredential(credential, requestURL->host(), requestURL->effectivePort(),
                                                            requestURL->scheme(), server_.realm.get());
}

bool RQChallengeResponder::askForCredentials(Side side) {
    // The delegate is asked first; the dialog only when the party's setting allows it (by default
    // for the proxy, not the server).
    if (exchange_.askDelegateForCredentials(side)) return true;
    const bool dialog = side == Side::Server ? settings.shouldPresentAuthenticationDialog.load()
                                             : settings.shouldPresentProxyAuthenticationDialog.load();
    return dialog && exchange_.showCredentialsDialog();
}

// ---------------------------------------------------------------------------
// Answering a challenge
// ---------------------------------------------------------------------------

void RQChallengeResponder::answer(Side side) {
    // A failed or cancelled request gets no answer, even to a challenge that arrived before it
    // ended.
    if (exchange_.hasEnded()) return;
    Party& state = party(side);
    auto retries = [&state] { return state.retryCount.load(); };
    auto apply = [this, side](const Credentials& credentials) { return applyCredentials(side, credentials); };
    auto authentication = state.authentication.get();
    // The first challenge from this party builds its object from the challenge head; only then is
    // the scheme fixed from it.
    if (!authentication) {
        auto head = exchange_.challengeHead();
        authentication = head ? HTTPAuthentication::createFromResponse(*head) : nullptr;
        state.authentication.set(authentication);
        if (!authentication) {
            exchange_.stopAttempt();
            exchange_.fail(RQError::make(RQError::kUnableToApplyCredentials,
                                         "Failed to get authentication object from response headers"));
            return;
        }
        state.scheme.set(authentication->method());
    }
    // Schemes that need an account domain keep no realm, so their lookups and saves go without
    // one.
    state.realm.set(authentication->requiresAccountDomain() ? std::nullopt : authentication->realm());

    std::optional<Error> invalid;
    // An invalid object is dropped so the next challenge builds a new one; a bad user name or
    // password also drops the applied credentials from the session store.
    if (!authentication->isValid(&invalid)) {
        state.authentication.set(std::shared_ptr<HTTPAuthentication>());
        if (invalid && invalid->domain() == platform::HTTPStreamError::kNetworkDomain &&
            (invalid->code() == platform::HTTPStreamError::kAuthenticationBadUserName ||
             invalid->code() == platform::HTTPStreamError::kAuthenticationBadPassword)) {
            std::lock_guard authenticationLock(credentialStore().challengeLock());
            credentialStore().remove(side, state.credentials.get());
            state.credentials.set(Credentials());
            if (exchange_.hasEnded()) return;
            // A party that keeps refusing gets no endless retries.
            if (retries() >= kMaximumRetries) {
                exchange_.stopAttempt();
                exchange_.fail(RQError::authenticationNeeded());
                return;
            }
            if (settings.useSessionPersistence.load()) {
                if (auto record = findSessionCredentials(side)) {
                    // Credentials another request got meanwhile (one dialog
                    // answers every request waiting for it): a fresh object
                    // from this response carries them.
                    auto head = exchange_.challengeHead();
                    auto fresh = head ? HTTPAuthentication::createFromResponse(*head) : nullptr;
                    state.authentication.set(fresh);
                    if (fresh && apply(record->credentials)) {
                        exchange_.stopAttempt();
                        exchange_.sendAgain();
                        return;
                    }
                    state.authentication.set(std::shared_ptr<HTTPAuthentication>());
                }
            }
            // The request now waits for an answer and must not time out meanwhile.
            exchange_.forgetLastActivity();
            // The waiting request is resumed by the answer; asking the same
            // party twice is not needed.
            if (askForCredentials(side)) return;
        }
        // Any other reason the object is invalid, or nobody to ask, ends the request.
        exchange_.stopAttempt();
        exchange_.fail(RQError::authenticationNeeded());
        return;
    }

    // With a valid object the challenged attempt ends first, whichever way the answer goes.
    exchange_.stopAttempt();
    if (auto applied = state.credentials.get()) {
        const bool ntlm = isNTLM(state.scheme.get());
        // With NTLM, the first apply makes retries 1 and a second challenge reapplies (retries 2)
        // for the next leg; a third challenge at 2 fails as authentication needed, and at 3 or 4
        // fails as unable to apply.
        if (retries() >= kMaximumRetries) {
            exchange_.fail(RQError::authenticationNeeded());
            return;
        }
        if (!(ntlm && retries() > 1)) {
            if (apply(applied)) {
                exchange_.sendAgain();
                return;
            }
        }
        if (ntlm && retries() == 2) {
            exchange_.fail(RQError::authenticationNeeded());
        } else {
            exchange_.fail(RQError::make(RQError::kUnableToApplyCredentials, applyFailure(side)));
        }
        return;
    }

    if (!authentication->requiresUserAndPassword()) return;
    // Held from here on, so requests challenged by the same party take turns and a record one of
    // them stores is found by the next.
    std::lock_guard authenticationLock(credentialStore().challengeLock());
    if (exchange_.hasEnded()) return;
    // A fresh object after a restart still counts the retries made before.
    if (retries() >= kMaximumRetries) {
        exchange_.fail(RQError::authenticationNeeded());
        return;
    }
    if (settings.useSessionPersistence.load()) {
        if (auto record = findSessionCredentials(side); record && apply(record->credentials)) {
            exchange_.sendAgain();
            return;
        }
    }
    bool fromEnvironment = false;
    // Environment credentials are applied with keep false; all others may be kept in the session
    // and permanent stores.
    if (auto credentials = findCredentials(side, &fromEnvironment)) {
        // What the environment holds stays there: it is read again when
        // needed and never copied into a store.
        if (applyCredentials(side, credentials, !fromEnvironment)) {
            exchange_.sendAgain();
        } else {
            exchange_.fail(RQError::make(RQError::kUnableToApplyCredentials, applyFailure(side)));
        }
        return;
    }
    // A request left waiting for the delegate or dialog is resumed by their reply, not from here.
    if (askForCredentials(side)) return;
    exchange_.fail(RQError::authenticationNeeded());
}

// Proxy host and port are filled for both parties; scheme and realm are the party's latest.
RQChallengedRequest::Challenge RQChallengeResponder::challenge(Side side) const {
    RQChallengedRequest::Challenge challenge;
    challenge.party = side == Side::Server ? RQChallengedRequest::kServer : RQChallengedRequest::kProxy;
    if (auto sent = exchange_.requestURL()) challenge.url = *sent;
    std::tie(challenge.proxyHost, challenge.proxyPort) = exchange_.proxyEndpoint();
    challenge.scheme = party(side).scheme.get();
    challenge.realm = party(side).realm.get();
    return challenge;
}

}  // namespace clipora
