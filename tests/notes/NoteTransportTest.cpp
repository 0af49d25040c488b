#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>
#include <thrift/transport/TTransportException.h>

#include "notes/transport/NoteServiceHTTP.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "tests/support/ForgedAnswerServer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestHome.h"

namespace clipora {
namespace {

using apache::thrift::transport::TTransportException;

// One exchange of the note transport: `call` posted, the reply's
// bytes back, or "error".
std::string post(const std::shared_ptr<apache::thrift::protocol::TProtocol>& protocol, const std::string& call) {
    auto transport = protocol->getTransport();
    try {
        transport->write(reinterpret_cast<const std::uint8_t*>(call.data()), static_cast<std::uint32_t>(call.size()));
        transport->flush();
    } catch (const TTransportException&) {
        return "error";
    }
    std::string reply;
    std::uint8_t buffer[256];
    while (auto n = transport->read(buffer, sizeof buffer)) reply.append(reinterpret_cast<char*>(buffer), n);
    transport->readEnd();
    return reply;
}

class NoteTransportTest : public test::PlatformTest {
protected:
    void TearDown() override {
        platform::HTTPClientCore::shared()->closeIdleConnections();
        test::PlatformTest::TearDown();
    }
};

// Whatever the server writes past the end of an answer over TLS is never
// the answer to the next call (the transport posts, so a HEAD is not one of
// its shapes).
TEST_F(NoteTransportTest, BytesPastAnAnswerNeverAnswerTheNextCall) {
    test::TestCA ca(home() / "tls");
    ca.trust();
    for (const auto& how : test::ForgedAnswerServer::cases()) {
        if (how.method() != "GET") continue;
        SCOPED_TRACE(how.name);
        test::ForgedAnswerServer server(ca.server(), how);
        auto protocol = NoteServiceHTTP::binaryProtocol(server.url("/edam/note"));
        post(protocol, "the first call");
        EXPECT_EQ(post(protocol, "the second call"), test::ForgedAnswerServer::ownAnswer("/edam/note"));
        EXPECT_EQ(server.connectionsAccepted(), 2u);
        platform::HTTPClientCore::shared()->closeIdleConnections();
    }
}

}  // namespace
}  // namespace clipora
