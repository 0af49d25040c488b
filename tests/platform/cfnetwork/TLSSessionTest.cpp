#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cfnetwork/HTTPClientCore.h"
#include "platform/cfnetwork/HTTPStreamError.h"
#include "platform/cfnetwork/HostResolver.h"
#include "platform/cfnetwork/TLSIdentity.h"
#include "platform/cfnetwork/TLSTrust.h"
#include "tests/platform/cfnetwork/ReadStreamHarness.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestProxy.h"

namespace clipora::test {
namespace {

using platform::HostResolver;
using platform::HTTPClientCore;
using platform::HTTPProxy;
using platform::HTTPStreamError;
using platform::HTTPTransaction;
using platform::HTTPTransactionOptions;
using platform::TLSPeerTrust;

// An HTTPS server that tells, for each handshake, whether the client
// offered a session and whether it was resumed. Servers made with the same
// ticket keys resume each other's sessions, so a session offered to the
// wrong one would be taken, not just turned down unseen.
class SessionServer {
public:
    SessionServer(const TestCA::Leaf& leaf, const std::array<unsigned char, 80>& ticketKeys)
        : server_(leaf.certificateFile, leaf.privateKeyFile) {
        SSL_CTX* context = static_cast<httplib::SSLServer&>(server_.server()).ssl_context();
        if (SSL_CTX_set_tlsext_ticket_keys(context, const_cast<unsigned char*>(ticketKeys.data()),
                                           static_cast<long>(ticketKeys.size())) != 1)
            ADD_FAILURE() << "the ticket keys were not taken";
        SSL_CTX_set_client_hello_cb(context, &SessionServer::clientHello, this);
        server_.server().Get("/", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            resumed_.push_back(SSL_session_reused(request.ssl) == 1);
            response.set_content("ok", "text/plain");
        });
        server_.start();
    }

    std::string url(const std::string& host = {}) const { return server_.url("/", host); }
    std::uint16_t port() const { return server_.port(); }
    // Whether the last handshake offered a session; whether the last
    // request came on a resumed one.
    bool lastOffered() const {
        std::lock_guard lock(mutex_);
        return !offered_.empty() && offered_.back();
    }
    bool lastResumed() const {
        std::lock_guard lock(mutex_);
        return !resumed_.empty() && resumed_.back();
    }
    std::size_t requests() const {
        std::lock_guard lock(mutex_);
        return resumed_.size();
    }

private:
    static int clientHello(SSL* ssl, int*, void* self) {
        const unsigned char* data = nullptr;
        std::size_t length = 0;
        // TLS 1.3 offers a session as a pre-shared key, TLS 1.2 as a ticket.
        const bool offered =
            SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_psk, &data, &length) == 1 ||
            (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_session_ticket, &data, &length) == 1 && length > 0);
        auto* server = static_cast<SessionServer*>(self);
        std::lock_guard lock(server->mutex_);
        server->offered_.push_back(offered);
        return SSL_CLIENT_HELLO_SUCCESS;
    }

    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::vector<bool> offered_;
    std::vector<bool> resumed_;
};

class NullObserver : public platform::HTTPTransactionObserver {
public:
    void httpTransactionChanged(HTTPTransaction&) override {}
};

class TLSSessionTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ca_.emplace(home() / "tls", std::vector<std::string>{"api.example.test"});
        for (std::size_t i = 0; i < ticketKeys_.size(); ++i) ticketKeys_[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    void TearDown() override {
        HostResolver::removeAllOverrides();
        ca_.reset();
        PlatformTest::TearDown();
    }

    // One GET on a connection of its own; the error, if any.
    std::optional<platform::Error> get(const std::string& url, HTTPTransactionOptions options = {}) {
        options.persistentConnection = false;
        auto t = HTTPClientCore::shared()->start(makeRequest("GET", url), std::move(options), observer_);
        EXPECT_TRUE(t);
        if (!t) return std::nullopt;
        EXPECT_TRUE(pumpUntil([&] { return t->isComplete() || t->error().has_value(); }));
        return t->error();
    }

    // Replaces the file at `path` with `contents`, as an update installs a
    // file (a new one renamed over the old).
    static void replaceFile(const std::filesystem::path& path, const std::string& contents) {
        const auto next = path.string() + ".next";
        std::ofstream(next, std::ios::binary | std::ios::trunc) << contents;
        std::filesystem::rename(next, path);
    }

    std::optional<TestCA> ca_;
    std::array<unsigned char, 80> ticketKeys_{};
    std::shared_ptr<NullObserver> observer_ = std::make_shared<NullObserver>();
};

TEST_F(TLSSessionTest, ASessionIsResumedOnlyByTheSameOriginRouteTrustSettingsAndIdentity) {
    ca_->trust();
    SessionServer server(ca_->server(), ticketKeys_);
    SessionServer otherPort(ca_->server(), ticketKeys_);
    HostResolver::setOverride("api.example.test", server.port());
    TestProxy proxy(TestProxy::Kind::Connect);
    TestCA identityCA(home() / "identity");
    const auto& leaf = identityCA.issue({"client.example.test"}, "client");
    auto identity = platform::TLSIdentity::fromPEM(leaf.certificatePEM, leaf.privateKeyPEM);
    ASSERT_TRUE(identity);

    ASSERT_FALSE(get(server.url()));
    EXPECT_FALSE(server.lastOffered());
    ASSERT_FALSE(get(server.url()));
    EXPECT_TRUE(server.lastResumed()) << "the same origin and settings resume the session";

    struct Case {
        const char* what;
        const SessionServer* peer;
        std::string url;
        std::function<void(HTTPTransactionOptions&)> settings;
    };
    const std::vector<Case> cases = {
        {"another host name", &server, server.url("api.example.test"), [](auto&) {}},
        {"another port", &otherPort, otherPort.url(), [](auto&) {}},
        {"through a proxy's tunnel", &server, server.url(),
         [&](auto& o) {
             o.proxy = {HTTPProxy::Type::HTTP, "127.0.0.1", proxy.port()};
         }},
        {"without validation", &server, server.url(), [](auto& o) { o.validatesCertificateChain = false; }},
        {"with a trust handler", &server, server.url(),
         [](auto& o) {
             o.serverTrustHandler = [](const TLSPeerTrust&, std::function<void(bool)> answer) { answer(true); };
         }},
        {"with a client identity", &server, server.url(), [&](auto& o) { o.clientIdentity = identity; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HTTPTransactionOptions options;
        c.settings(options);
        ASSERT_FALSE(get(c.url, options));
        EXPECT_FALSE(c.peer->lastOffered()) << "a session of other settings was offered";
        EXPECT_FALSE(c.peer->lastResumed());
        // Their own session is theirs to resume.
        ASSERT_FALSE(get(c.url, options));
        EXPECT_TRUE(c.peer->lastResumed());
    }
    EXPECT_EQ(proxy.targets().size(), 2u);
}

TEST_F(TLSSessionTest, AResumedConnectionStillPutsTheServersChainToTheTrustHandler) {
    // The CA is not trusted: only the handler lets the connection through.
    SessionServer server(ca_->server(), ticketKeys_);
    std::vector<TLSPeerTrust> shown;
    auto withAnswer = [&](bool proceed) {
        HTTPTransactionOptions options;
        options.serverTrustHandler = [&shown, proceed](const TLSPeerTrust& trust, std::function<void(bool)> answer) {
            shown.push_back(trust);
            answer(proceed);
        };
        return options;
    };
    ASSERT_FALSE(get(server.url(), withAnswer(true)));
    ASSERT_FALSE(get(server.url(), withAnswer(true)));
    EXPECT_TRUE(server.lastResumed());
    const auto refused = get(server.url(), withAnswer(false));
    EXPECT_TRUE(server.lastOffered());
    ASSERT_TRUE(refused);
    EXPECT_TRUE(HTTPStreamError::isTLSError(*refused)) << refused->description();
    EXPECT_EQ(server.requests(), 2u) << "the refused server got no request";
    ASSERT_EQ(shown.size(), 3u);
    for (const auto& trust : shown) {
        EXPECT_FALSE(trust.trusted());
        EXPECT_EQ(trust.host, "localhost");
        EXPECT_FALSE(trust.certificateChain.empty());
        EXPECT_EQ(trust.certificateChain, shown.front().certificateChain);
    }
}

TEST_F(TLSSessionTest, TheCAFileInForceJudgesEveryConnectionResumedOrNot) {
    SessionServer server(ca_->server(), ticketKeys_);
    TestCA stranger(home() / "stranger");
    const auto caFile = home() / "trusted.pem";
    replaceFile(caFile, stranger.caPEM());
    struct Restore {
        std::optional<std::string> previous;
        ~Restore() { platform::TLSTrust::setExtraCAFile(previous); }
    } restore{platform::TLSTrust::setExtraCAFile(caFile.string())};

    auto refused = get(server.url());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), HTTPStreamError::kTLSChainNotTrusted);

    replaceFile(caFile, ca_->caPEM());
    EXPECT_FALSE(get(server.url())) << "the changed file counts for the next connection";
    EXPECT_FALSE(get(server.url()));
    EXPECT_TRUE(server.lastResumed()) << "an unchanged file keeps the sessions";

    replaceFile(caFile, stranger.caPEM());
    refused = get(server.url());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), HTTPStreamError::kTLSChainNotTrusted);
    EXPECT_EQ(server.requests(), 2u);
}

// The system's hashed certificate folder is part of the trust in force: a
// CA whose hash link is removed is refused from the next connection,
// though OpenSSL keeps every CA it has read from the folder. The folder is
// the one $SSL_CERT_DIR names as the process starts, so the test runs
// again in a program of its own started with it.
TEST_F(TLSSessionTest, ACARemovedFromTheCertificateFolderIsRefusedFromTheNextConnection) {
    constexpr const char* kFolderVariable = "CLIPORA_TEST_CERT_FOLDER";
    const char* given = std::getenv(kFolderVariable);
    if (!given) {
        const auto folder = home() / "certs";
        std::filesystem::create_directories(folder);
        char self[4096] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        // Not a shard of a sharded run, nor writing its report over this one's.
        const std::string command =
            "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_OUTPUT " + std::string(kFolderVariable) + "='" +
            folder.string() + "' SSL_CERT_DIR='" + folder.string() + "' '" + self +
            "' --gtest_filter=" + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + '.' +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + " 2>&1";
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string said;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) said.append(buffer, n);
        const int status = ::pclose(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_NE(said.find("[  PASSED  ] 1 test."), std::string::npos) << said;
        return;
    }
    // The CA in the folder as a rehash leaves it: its file, and a link named
    // by the hash of its subject.
    const std::filesystem::path folder = given;
    BIO* pem = BIO_new_mem_buf(ca_->caPEM().data(), static_cast<int>(ca_->caPEM().size()));
    X509* certificate = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
    BIO_free(pem);
    ASSERT_TRUE(certificate);
    char hashName[32];
    std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(certificate));
    X509_free(certificate);
    replaceFile(folder / "test-ca.pem", ca_->caPEM());
    const auto link = folder / hashName;
    std::filesystem::create_symlink("test-ca.pem", link);
    // Each change is made to look long past once made, so that the next
    // cannot fall in the same tick of the file system's clock.
    auto settled = [&folder](long seconds) {
        const timespec past[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);
    };
    settled(1'000'000'000);

    SessionServer server(ca_->server(), ticketKeys_);
    ASSERT_FALSE(get(server.url())) << "the CA in the folder is trusted";
    ASSERT_FALSE(get(server.url()));
    EXPECT_TRUE(server.lastResumed());

    std::filesystem::remove(link);
    auto refused = get(server.url());
    ASSERT_TRUE(refused) << "the removed CA counts from the next connection";
    EXPECT_EQ(refused->code(), HTTPStreamError::kTLSChainNotTrusted);
    EXPECT_EQ(server.requests(), 2u);

    settled(1'000'000'001);
    EXPECT_TRUE(get(server.url()));
    std::filesystem::create_symlink("test-ca.pem", link);
    EXPECT_FALSE(get(server.url())) << "a CA linked again is trusted again";
}

}  // namespace
}  // namespace clipora::test
