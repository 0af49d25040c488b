/*
 * Tests the user store client, processor and HTTPS transport together. In the in-process tests a
 * client and an EDAMUserStoreProcessor around FakeUserStore share a loopback transport. Calls go
 * client to bytes to processor to fake and back, and scriptReply feeds the transport handmade
 * replies. That shows how the client treats sequence ids, message types, method names, which
 * exception wins, missing results and application exceptions. The HTTPS tests drive clients from
 * NoteServiceHTTP::binaryProtocol against a Python Thrift server, the processor behind a loopback
 * HTTPS server, and servers that stall, present the wrong certificate or answer with a non-200
 * status.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

#include "notes/transport/NoteServiceHTTP.h"
#include "notes/transport/NoteServiceTransportException.h"
#include "notes/types/EDAMUserStoreConstants.h"
#include "notes/userstore/EDAMUserStore.h"
#include "notes/userstore/EDAMUserStoreCalls.h"
#include "notes/userstore/EDAMUserStoreProcessor.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "tests/notes/NotesTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestHome.h"

namespace clipora {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::transport::TTransportException;
using test::Bytes;
using test::hex;

// A user store that answers from fixed data and records what it was given.
class FakeUserStore final : public EDAMUserStore {
public:
    // Saves the client name for the test to inspect. Only version 1.16 is accepted, so
    // checkVersion(nullopt, 1, 15) returns false.
    bool checkVersion(const std::optional<std::string>& clientName, std::int16_t major, std::int16_t minor) override {
        lastClientName = clientName;
        return major == 1 && minor == 16;
    }
    std::shared_ptr<EDAMAuthenticationResult> authenticate(const std::optional<std::string>& username,
                                                           const std::optional<std::string>& password,
                                                           const std::optional<std::string>&,
                                                           const std::optional<std::string>&) override {
        // Any password other than "pw", including an absent one, throws a copy of a user exception
        // with code 8 and parameter "password". The processor must carry that exception back in
        // the reply.
        if (password != "pw") throw *EDAMUserException::initWithErrorCodeParameter(8, std::string("password"));
        // On success the user keeps the given username and gets shard "s9", and the token is
        // "token". The tests check these exact values.
        auto user = std::make_shared<EDAMUser>();
        user->setUsername(username);
        user->setShardId(std::string("s9"));
        auto result = std::make_shared<EDAMAuthenticationResult>();
        result->setAuthenticationToken(std::string("token"));
        result->setUser(user);
        return result;
    }
    std::shared_ptr<EDAMAuthenticationResult> refreshAuthentication(const std::optional<std::string>&) override {
        return nullptr;
    }
    std::shared_ptr<EDAMUser> getUser(const std::optional<std::string>&) override {
        return std::make_shared<EDAMUser>();
    }
    std::shared_ptr<EDAMPublicUserInfo> getPublicUserInfo(const std::optional<std::string>& username) override {
        // The public info always has user id 3, shard "s1" and privilege 1, plus whatever username
        // was asked for.
        return EDAMPublicUserInfo::initWithUserIdShardIdPrivilegeUsername(3, std::string("s1"), 1, username);
    }
    // Written by every checkVersion call, so it holds the name from the latest one.
    std::optional<std::string> lastClientName;
};

class UserStoreTest : public test::PlatformTest {
protected:
    // Members initialise in declaration order. store_ must come before processor_, and transport_
    // before client_, because client_'s initializer fills transport_ through its address.
    std::shared_ptr<FakeUserStore> store_ = std::make_shared<FakeUserStore>();
    std::shared_ptr<EDAMUserStoreProcessor> processor_ = EDAMUserStoreProcessor::initWithUserStore(store_);
    std::shared_ptr<test::LoopbackTransport> transport_;
    std::shared_ptr<EDAMUserStoreClient> client_ =
        EDAMUserStoreClient::initWithProtocol(test::loopbackProtocol(processor_, &transport_));

    // A REPLY whose result struct holds exactly `fields` (type byte, id, value ...).
    void scriptReply(const Bytes& fields, const std::string& name, std::int32_t sequenceID = 77, int type = 2) {
        // The stop byte appended to fields closes the result struct. The default sequence id 77
        // differs from the 0 the client sends, so replies are accepted whatever their sequence id.
        transport_->scriptReply(test::message(name, type, sequenceID, fields + hex({0})));
    }
};

TEST_F(UserStoreTest, CheckVersionSendsTheUnversionedFrame) {
    EXPECT_TRUE(client_->checkVersion(std::string("abc"), EDAMUserStoreConstants::EDAM_VERSION_MAJOR(),
                                      EDAMUserStoreConstants::EDAM_VERSION_MINOR()));
    // The frame is unversioned: a 4-byte name length of 12 for "checkVersion", the name, the
    // message type, a 4-byte sequence id of 0, then the argument struct. That struct holds field 1
    // as the string "abc" and fields 2 and 3 as i16 values 1 and 16.
    Bytes expected = hex({0, 0, 0, 0x0C}) + "checkVersion" + hex({1, 0, 0, 0, 0}) + hex({0x0B, 0, 1, 0, 0, 0, 3}) +
                     "abc" + hex({0x06, 0, 2, 0, 1, 0x06, 0, 3, 0, 0x10, 0});
    EXPECT_EQ(transport_->lastRequest(), expected);
    EXPECT_EQ(store_->lastClientName, "abc");

    // Without a client name only the two versions go out.
    EXPECT_FALSE(client_->checkVersion(std::nullopt, 1, 15));
    // The 21 bytes skipped are the 4-byte length, the 12-byte name, 1 type byte and the 4-byte
    // sequence id. What remains shows field 1 left out because the client name is absent.
    EXPECT_EQ(transport_->lastRequest().substr(21), hex({0x06, 0, 2, 0, 1, 0x06, 0, 3, 0, 0x0F, 0}));
}

TEST_F(UserStoreTest, AuthenticateThroughTheProcessor) {
    auto result = client_->authenticate(std::string("me"), std::string("pw"), std::string("key"), std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->authenticationToken(), "token");
    ASSERT_TRUE(result->userIsSet());
    EXPECT_EQ(result->user()->shardId(), "s9");
    // One call means one flush, so the whole request goes out as a single message.
    EXPECT_EQ(transport_->flushes(), 1);

    // A password left out is not sent at all: fields 1 and 3 only.
    EDAMauthenticate_args sent;
    // The recorded request is decoded the way the processor would read it: message head first,
    // then the argument struct.
    test::MemoryProtocol in(transport_->lastRequest());
    std::string name;
    apache::thrift::protocol::TMessageType type;
    std::int32_t sequenceID;
    in.protocol->readMessageBegin(name, type, sequenceID);
    sent.read(*in.protocol);
    EXPECT_EQ(name, "authenticate");
    EXPECT_EQ(sequenceID, 0);
    EXPECT_TRUE(sent.consumerKeyIsSet());
    EXPECT_FALSE(sent.consumerSecretIsSet());
}

TEST_F(UserStoreTest, RepliesAreReadWhateverTheirSequenceId) {
    auto notFound = EDAMNotFoundException::initWithIdentifierKey(std::string("username"), std::string("x"));
    auto system = EDAMSystemException::initWithErrorCodeMessage(4, std::string("down"));
    auto user = EDAMUserException::initWithErrorCodeParameter(2, std::string("name"));
    Bytes systemField = hex({0x0C, 0, 2}) + test::written(*system);
    Bytes userField = hex({0x0C, 0, 3}) + test::written(*user);

    // Both the system exception (field 2) and the user exception (field 3) are set. The system one
    // is thrown, and the sequence id of -5 is not checked.
    scriptReply(systemField + userField, "getPublicUserInfo", -5);
    EXPECT_THROW(client_->getPublicUserInfo(std::string("x")), EDAMSystemException);

    // The user exception comes first on the wire, yet the not-found exception in field 1 is
    // thrown. In each of these replies the set field with the lowest id decides, whatever the
    // order of arrival.
    scriptReply(userField + hex({0x0C, 0, 1}) + test::written(*notFound), "getPublicUserInfo");
    try {
        client_->getPublicUserInfo(std::string("x"));
        ADD_FAILURE();
    } catch (const EDAMNotFoundException& e) {
        EXPECT_EQ(e.key(), "x");
        EXPECT_EQ(e.name(), "EDAMNotFoundException");
    }

    // success wins over an exception in the same reply.
    auto success = std::make_shared<EDAMAuthenticationResult>();
    success->setExpiration(9);
    scriptReply(hex({0x0C, 0, 0}) + test::written(*success) + hex({0x0C, 0, 1}) + test::written(*user),
                "authenticate");
    EXPECT_EQ(client_->authenticate(std::nullopt, std::nullopt, std::nullopt, std::nullopt)->expiration(), 9);
}

// A message that is no reply, or a reply to another operation, is never
// taken as the result: it is read past and refused, and the next call reads
// its own reply.
TEST_F(UserStoreTest, OnlyAReplyToTheOperationIsItsResult) {
    auto result = std::make_shared<EDAMPublicUserInfo>();
    result->setUsername(std::string("someone"));
    const Bytes success = hex({0x0C, 0, 0}) + test::written(*result);
    struct Case {
        const char* what;
        std::string name;
        int type;
        int expected;
    };
    const Case cases[] = {
        {"a call", "getPublicUserInfo", 1, TApplicationException::INVALID_MESSAGE_TYPE},
        {"a one-way call", "getPublicUserInfo", 4, TApplicationException::INVALID_MESSAGE_TYPE},
        {"a reply to another operation", "getUser", 2, TApplicationException::WRONG_METHOD_NAME},
        {"a reply under no name", "", 2, TApplicationException::WRONG_METHOD_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each refused message must be read off whole. Otherwise the correctly named reply
        // scripted next would not be read as the next call's result.
        scriptReply(success, c.name, 0, c.type);
        try {
            client_->getPublicUserInfo(std::string("someone"));
            ADD_FAILURE() << "taken as the result";
        } catch (const TApplicationException& e) {
            EXPECT_EQ(e.getType(), c.expected);
        }
        scriptReply(success, "getPublicUserInfo");
        EXPECT_EQ(client_->getPublicUserInfo(std::string("someone"))->username(), "someone");
    }
}

TEST_F(UserStoreTest, MissingResultsAndApplicationErrors) {
    struct Case {
        std::function<void()> call;
        const char* reason;
    };
    const Case cases[] = {
        {[&] { client_->checkVersion(std::nullopt, 1, 16); }, "checkVersion failed: unknown result"},
        {[&] { client_->authenticate(std::nullopt, std::nullopt, std::nullopt, std::nullopt); },
         "authenticate failed: unknown result"},
        {[&] { client_->refreshAuthentication(std::nullopt); }, "refreshAuthentication failed: unknown result"},
        {[&] { client_->getUser(std::nullopt); }, "getUser failed: unknown result"},
        {[&] { client_->getPublicUserInfo(std::nullopt); }, "getPublicUserInfo failed: unknown result"},
    };
    for (const auto& c : cases) {
        // An empty result, and a success of the wrong wire type.
        for (const Bytes& fields : {Bytes(), hex({0x0B, 0, 0, 0, 0, 0, 0})}) {
            // The method name is the reason's first word, so "getUser failed: unknown result"
            // gives "getUser".
            scriptReply(fields, std::string(c.reason).substr(0, std::string(c.reason).find(' ')));
            try {
                c.call();
                ADD_FAILURE() << c.reason;
            } catch (const TApplicationException& e) {
                EXPECT_EQ(e.getType(), TApplicationException::MISSING_RESULT);
                EXPECT_STREQ(e.what(), c.reason);
            }
        }
    }

    test::MemoryProtocol exceptionReply;
    // A T_EXCEPTION message under any name is rethrown as the application exception it carries,
    // with its type and message kept. The name "anything" is not checked against getUser.
    exceptionReply.protocol->writeMessageBegin("anything", apache::thrift::protocol::T_EXCEPTION, 3);
    TApplicationException(TApplicationException::INTERNAL_ERROR, "boom").write(exceptionReply.protocol.get());
    transport_->scriptReply(exceptionReply.bytes());
    try {
        client_->getUser(std::string("t"));
        ADD_FAILURE();
    } catch (const TApplicationException& e) {
        EXPECT_EQ(e.getType(), TApplicationException::INTERNAL_ERROR);
        EXPECT_STREQ(e.what(), "boom");
    }
}

TEST_F(UserStoreTest, ProcessorRepliesAndRejectsUnknownMethods) {
    struct Case {
        std::string name;
        std::int32_t sequenceID;
        int replyType;
    };
    // Names are matched exactly. "foo" and the differently cased "CheckVersion" both get an
    // exception reply (type 3) with the caller's sequence id, while "checkVersion" gets a reply
    // (type 2) with id 9.
    for (const Case& c : {Case{"checkVersion", 9, 2}, Case{"foo", 7, 3}, Case{"CheckVersion", 0, 3}}) {
        SCOPED_TRACE(c.name);
        EDAMcheckVersion_args args;
        args.setEdamVersionMajor(1);
        args.setEdamVersionMinor(16);
        test::MemoryProtocol reply =
            test::processCall(*processor_, test::message(c.name, 1, c.sequenceID, test::written(args)), c.name,
                              c.replyType, c.sequenceID);
        if (c.replyType == 3) {
            test::expectUnknownMethod(reply, c.name);
        } else {
            EDAMCheckVersion_result result;
            result.read(*reply.protocol);
            EXPECT_TRUE(result.successIsSet());
            EXPECT_TRUE(result.success());
        }
    }
}

// A declared exception of the service reaches the caller inside the reply,
// as the client reads it.
TEST_F(UserStoreTest, DeclaredExceptionsReachTheCallerInTheReply) {
    EDAMauthenticate_args args;
    args.setPassword(std::string("wrong"));
    // The fake throws for the wrong password. The processor must put that exception in the
    // result's userException field instead of failing the call, and leave success unset.
    test::MemoryProtocol reply = test::processCall(
        *processor_, test::message("authenticate", 1, 1, test::written(args)), "authenticate", 2, 1);
    EDAMAuthenticate_result result;
    result.read(*reply.protocol);
    EXPECT_FALSE(result.successIsSet());
    ASSERT_TRUE(result.userExceptionIsSet());
    ASSERT_TRUE(result.userException());

    try {
        client_->authenticate(std::string("someone"), std::string("wrong"), std::nullopt, std::nullopt);
        ADD_FAILURE();
    } catch (const EDAMUserException& e) {
        EXPECT_EQ(e.errorCode(), result.userException()->errorCode());
        EXPECT_EQ(e.parameter(), result.userException()->parameter());
    }
}

// ---- Over HTTPS ----

class UserStoreHTTPSTest : public test::PlatformTest {
protected:
    // A test CA under the test home is trusted before any server starts, so the loopback servers'
    // certificates verify.
    void SetUp() override {
        test::PlatformTest::SetUp();
        ca_ = std::make_unique<test::TestCA>(home() / "tls");
        ca_->trust();
    }
    // Before a loopback server goes: it would wait for the kept-alive connection.
    static void closeIdleConnections() { platform::HTTPClientCore::shared()->closeIdleConnections(); }
    std::unique_ptr<test::TestCA> ca_;
};

// The Python server holds its own accounts: the token and shard below come from it, not from
// FakeUserStore.
TEST_F(UserStoreHTTPSTest, TalksToAPythonThriftServer) {
    test::PythonServer server("userstore", ca_->server().certificateFile, ca_->server().privateKeyFile);
    ASSERT_TRUE(server.started());
    auto client = EDAMUserStoreClient::initWithProtocol(NoteServiceHTTP::binaryProtocol(server.url()));
    EXPECT_TRUE(client->checkVersion(std::string("Clipora"), 1, 16));
    auto result = client->authenticate(std::string("someone"), std::string("right password"),
                                       std::string("consumer key"), std::string("consumer secret"));
    ASSERT_TRUE(result && result->user());
    EXPECT_EQ(result->authenticationToken(), "S=s1:U=1:token");
    EXPECT_EQ(result->user()->shardId(), "s1");
    EXPECT_EQ(result->user()->username(), "someone");
    try {
        client->authenticate(std::string("someone"), std::string("wrong"), std::nullopt, std::nullopt);
        ADD_FAILURE();
    } catch (const EDAMUserException& e) {
        EXPECT_EQ(e.errorCode(), 8);
        EXPECT_EQ(e.parameter(), "password");
    }
    EXPECT_THROW(client->getPublicUserInfo(std::string("nobody")), EDAMNotFoundException);
    EXPECT_THROW(client->refreshAuthentication(std::string("t")), EDAMSystemException);
}

TEST_F(UserStoreHTTPSTest, TalksToOurProcessorBehindAnHTTPSServer) {
    auto processor = EDAMUserStoreProcessor::initWithUserStore(std::make_shared<FakeUserStore>());
    test::LoopbackServer server(ca_->server().certificateFile, ca_->server().privateKeyFile);
    std::string contentType;
    // The handler decodes the posted body with the same processor used in process. It also records
    // the Content-Type header, which the transport must send as application/x-thrift.
    server.server().Post("/edam/user", [&](const httplib::Request& request, httplib::Response& response) {
        contentType = request.get_header_value("Content-Type");
        test::MemoryProtocol in(request.body), out;
        processor->processOnInputProtocolOutputProtocol(*in.protocol, *out.protocol);
        response.set_content(out.bytes(), "application/x-thrift");
    });
    server.start();
    auto client = EDAMUserStoreClient::initWithProtocol(NoteServiceHTTP::binaryProtocol(server.url("/edam/user")));
    EXPECT_TRUE(client->checkVersion(std::string("Clipora"), 1, 16));
    EXPECT_EQ(
        client->authenticate(std::string("me"), std::string("pw"), std::nullopt, std::nullopt)->authenticationToken(),
        "token");
    EXPECT_EQ(contentType, "application/x-thrift");
    closeIdleConnections();
}

TEST_F(UserStoreHTTPSTest, RefusesPlainHTTPAndUntrustedOrMisnamedServers) {
    // Plain http, another scheme, a string with no scheme and an https URL with no host must all
    // be refused with BAD_ARGS when the protocol is built, before any connection is made.
    for (const char* url : {"http://localhost/edam/user", "ftp://localhost/", "notaurl", "https:///nohost"}) {
        try {
            NoteServiceHTTP::binaryProtocol(url);
            ADD_FAILURE() << url;
        } catch (const TTransportException& e) {
            EXPECT_EQ(e.getType(), TTransportException::BAD_ARGS);
        }
    }

    auto misnamed = ca_->issue({"elsewhere.test"}, "elsewhere");
    auto selfSigned = ca_->selfSigned({"localhost", "127.0.0.1"}, "self");
    // One certificate is issued by the trusted CA for a name other than the server's. The other is
    // self-signed for the right names. Each must fail verification before the handler is reached.
    for (const auto* leaf : {&misnamed, &selfSigned}) {
        test::LoopbackServer server(leaf->certificateFile, leaf->privateKeyFile);
        bool reached = false;
        server.server().Post("/", [&](const httplib::Request&, httplib::Response&) { reached = true; });
        server.start();
        auto client = EDAMUserStoreClient::initWithProtocol(NoteServiceHTTP::binaryProtocol(server.url()));
        EXPECT_THROW(client->authenticate(std::string("me"), std::string("pw"), std::nullopt, std::string("secret")),
                     TTransportException);
        EXPECT_FALSE(reached) << "no credential left the client";
    }
}

TEST_F(UserStoreHTTPSTest, StalledServersEndInTimeOuts) {
    // A server that accepts the connection but never completes the TLS handshake.
    test::RawServer silent([](test::RawServer::Connection& c) { c.waitForPeerClose(10); });
    // The first timeout is short here and the server never finishes the handshake.
    auto client = EDAMUserStoreClient::initWithProtocol(NoteServiceHTTP::binaryProtocol(
        "https://localhost:" + std::to_string(silent.port()) + "/", NoteServiceTimeouts{0.3, 5}));
    try {
        client->checkVersion(std::string("c"), 1, 16);
        ADD_FAILURE();
    } catch (const NoteServiceTransportException& e) {
        EXPECT_EQ(e.getType(), TTransportException::TIMED_OUT);
        EXPECT_FALSE(e.requestMayHaveBeenProcessed()) << "the call never went out";
    }

    // A server that takes the call and never answers.
    std::mutex mutex;
    // The handler holds the call until release is set or 10 seconds pass. The test sets release at
    // the end, so the server thread is not left waiting.
    std::condition_variable released;
    bool release = false;
    bool taken = false;
    test::LoopbackServer stalled(ca_->server().certificateFile, ca_->server().privateKeyFile);
    stalled.server().Post("/", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        taken = true;
        released.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        response.status = 500;
    });
    stalled.start();
    // Here the second timeout is short, and the server takes the request but never answers.
    client = EDAMUserStoreClient::initWithProtocol(NoteServiceHTTP::binaryProtocol(stalled.url(), {5, 0.3}));
    try {
        client->checkVersion(std::string("c"), 1, 16);
        ADD_FAILURE();
    } catch (const NoteServiceTransportException& e) {
        EXPECT_EQ(e.getType(), TTransportException::TIMED_OUT);
        // Taken whole, the call may have been carried out. (On a machine
        // that busy the short time-out may also end the handshake, before
        // anything went out.)
        std::lock_guard lock(mutex);
        // taken is read under the mutex because the handler sets it on the server's thread.
        if (taken) {
            EXPECT_TRUE(e.requestMayHaveBeenProcessed());
        }
    }
    {
        std::lock_guard lock(mutex);
        // release is set under the mutex before notify_all, so the waiting handler's predicate
        // sees it and returns its 500.
        release = true;
    }
    released.notify_all();
}

TEST_F(UserStoreHTTPSTest, StatusesOtherThan200AreTransportErrors) {
    test::LoopbackServer server(ca_->server().certificateFile, ca_->server().privateKeyFile);
    server.server().Post("/", [](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_content("busy", "text/plain");
    });
    server.start();
    auto client = EDAMUserStoreClient::initWithProtocol(NoteServiceHTTP::binaryProtocol(server.url()));
    // A 503 must surface as a transport error whose message names the status. The message must not
    // contain the password sent in the request body.
    try {
        client->authenticate(std::string("me"), std::string("secret password"), std::nullopt, std::nullopt);
        ADD_FAILURE();
    } catch (const TTransportException& e) {
        EXPECT_NE(std::string(e.what()).find("503"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("secret password"), std::string::npos);
    }
    closeIdleConnections();
}

}  // namespace
}  // namespace clipora
