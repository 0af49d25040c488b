// Lengths and counts a peer claims cost no memory beyond the bytes the
// message really holds, and the bytes themselves decode into no more than
// the message's budget: the record reader, the client's reply reading and
// the HTTPS transport, each measured by the memory held at its peak.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "notes/notestore/EDAMNoteStore.h"
#include "notes/transport/NoteServiceHTTP.h"
#include "notes/types/EDAMTypes.h"
#include "platform/cfnetwork/HTTPClientCore.h"
#include "tests/notes/AllocationMeter.h"
#include "tests/notes/NotesTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestHome.h"

namespace clipora {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;
using test::Bytes;
using test::hex;

// Far below what any hostile claim here would take (2 GiB), far above what
// reading these few bytes needs.
constexpr std::size_t kBound = 16 << 20;

const Bytes kHuge = hex({0x7F, 0xFF, 0xFF, 0xFF});  // a length of 2 GiB - 1
const Bytes kABC = "abc";

struct HostileRecord {
    const char* what;
    std::shared_ptr<Record> (*make)();
    Bytes bytes;
    TProtocolException::TProtocolExceptionType error;
};

std::shared_ptr<Record> note() { return std::make_shared<EDAMNote>(); }
std::shared_ptr<Record> data() { return std::make_shared<EDAMData>(); }
std::shared_ptr<Record> counts() { return std::make_shared<EDAMNoteCollectionCounts>(); }

const HostileRecord kHostileRecords[] = {
    {"text field", note, hex({0x0B, 0, 2}) + kHuge + kABC + hex({0}), TProtocolException::SIZE_LIMIT},
    {"binary field", data, hex({0x0B, 0, 3}) + kHuge + kABC + hex({0}), TProtocolException::SIZE_LIMIT},
    {"unknown text field", note, hex({0x0B, 0x7F, 0x7F}) + kHuge + kABC + hex({0}), TProtocolException::SIZE_LIMIT},
    {"text where a number belongs", note, hex({0x0B, 0, 5}) + kHuge + kABC, TProtocolException::SIZE_LIMIT},
    {"text in a list", note, hex({0x0F, 0, 15, 0x0B, 0, 0, 0, 1}) + kHuge + kABC, TProtocolException::SIZE_LIMIT},
    {"map key", counts, hex({0x0D, 0, 1, 0x0B, 0x08, 0, 0, 0, 1}) + kHuge + kABC, TProtocolException::SIZE_LIMIT},
    {"text in a skipped record", note, hex({0x0C, 0x7F, 0x7F, 0x0B, 0, 1}) + kHuge + kABC,
     TProtocolException::SIZE_LIMIT},
    // Skipped containers whose count times element size overflows int.
    {"skipped map", note, hex({0x0D, 0x7F, 0x7F, 0x0B, 0x0B, 0x20, 0, 0, 0, 0}), TProtocolException::SIZE_LIMIT},
    {"skipped list", note, hex({0x0F, 0x7F, 0x7F, 0x0B, 0x40, 0, 0, 0, 0}), TProtocolException::SIZE_LIMIT},
    // Type codes outside the protocol's types.
    {"field type", note, hex({0x80, 0}), TProtocolException::INVALID_DATA},
    {"element type of a skipped list", note, hex({0x0F, 0x7F, 0x7F, 0x80, 0, 0, 0, 1, 0}),
     TProtocolException::INVALID_DATA},
};

TEST(HostileLengths, RecordsRefuseClaimsBeyondTheMessage) {
    for (const auto& c : kHostileRecords) {
        SCOPED_TRACE(c.what);
        auto record = c.make();
        test::AllocationMeter meter;
        try {
            test::readInto(*record, c.bytes);
            ADD_FAILURE() << "read accepted it";
        } catch (const TProtocolException& e) {
            EXPECT_EQ(e.getType(), c.error) << e.what();
        }
        EXPECT_LT(meter.peakGrowth(), kBound);
    }
}

TEST(HostileLengths, TextsGrowOnlyWithTheirBytesWhereWhatIsLeftIsUnknown) {
    // A buffered transport cannot say how much is left: a text is read as
    // its bytes come, and the claim ends when they run out.
    for (const Bytes& length : {kHuge, hex({0x03, 0, 0, 0})}) {
        auto memory = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        Bytes bytes = hex({0x0B, 0, 2}) + length + Bytes(100000, 'x');
        memory->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
        auto buffered = std::make_shared<apache::thrift::transport::TBufferedTransport>(memory);
        apache::thrift::protocol::TBinaryProtocol protocol(buffered, 0, 0, false, false);
        EDAMNote record;
        test::AllocationMeter meter;
        EXPECT_THROW(record.read(protocol), TTransportException);
        EXPECT_LT(meter.peakGrowth(), kBound);
    }
}

// Replies that claim more than they hold, at each place the client reads a
// text: the message name (unversioned and versioned), an application
// exception's message, the result and a field the result does not know.
std::vector<std::pair<const char*, Bytes>> hostileReplies() {
    return {
        {"message name", kHuge + kABC},
        {"versioned message name", hex({0x80, 0x01, 0, 0x02}) + kHuge + kABC},
        {"exception message", test::message("getNoteContent", 3, 0, hex({0x0B, 0, 1}) + kHuge + kABC)},
        {"result text", test::message("getNoteContent", 2, 0, hex({0x0B, 0, 0}) + kHuge + kABC)},
        {"skipped result field", test::message("getNoteContent", 2, 0, hex({0x0B, 0, 9}) + kHuge + kABC)},
    };
}

// Expects `read` refused (SIZE_LIMIT) with at most `bound` bytes more held
// at its peak than before it.
void expectRefused(const std::function<void()>& read, std::size_t bound) {
    test::AllocationMeter meter;
    try {
        read();
        ADD_FAILURE() << "the message was accepted";
    } catch (const TProtocolException& e) {
        EXPECT_EQ(e.getType(), TProtocolException::SIZE_LIMIT) << e.what();
    }
    EXPECT_LE(meter.peakGrowth(), bound);
}

void expectRefused(EDAMNoteStoreClient& client) {
    expectRefused([&] { client.getNoteContent(std::string("T"), std::string("guid")); }, kBound);
}

TEST(HostileLengths, ClientRepliesRefuseClaimsBeyondTheReply) {
    std::shared_ptr<test::LoopbackTransport> transport;
    auto client = EDAMNoteStoreClient::initWithProtocol(test::loopbackProtocol(nullptr, &transport));
    for (const auto& [what, reply] : hostileReplies()) {
        SCOPED_TRACE(what);
        transport->scriptReply(reply);
        expectRefused(*client);
    }
}

TEST(HostileLengths, ApplicationExceptionsOfUnknownTypesAreKeptAsUnknown) {
    std::shared_ptr<test::LoopbackTransport> transport;
    auto client = EDAMNoteStoreClient::initWithProtocol(test::loopbackProtocol(nullptr, &transport));
    transport->scriptReply(test::message(
        "x", 3, 0, hex({0x08, 0, 2, 0x7F, 0xFF, 0xFF, 0xFF, 0x0B, 0, 1, 0, 0, 0, 2, 'n', 'o', 0x02, 0, 3, 1, 0})));
    try {
        client->getNoteContent(std::string("T"), std::string("guid"));
        ADD_FAILURE();
    } catch (const TApplicationException& e) {
        EXPECT_EQ(e.getType(), TApplicationException::UNKNOWN);
        EXPECT_EQ(std::string(e.what()), "no");
    }
}

// ---- What the bytes decode into ----

// The most a message of `bytes` bytes may decode into.
std::size_t budgetFor(std::size_t bytes) { return WireInput::kDecodeFloor + WireInput::kDecodeMultiple * bytes; }

Bytes bigEndian(std::uint32_t value) {
    return hex({int(value >> 24), int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF)});
}

Bytes times(const Bytes& item, std::size_t count) {
    Bytes out;
    out.reserve(item.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += item;
    return out;
}

// A struct whose field `id` is a list of `count` records, each `element`.
Bytes recordList(int id, std::size_t count, const Bytes& element) {
    return hex({0x0F, 0, id, 0x0C}) + bigEndian(static_cast<std::uint32_t>(count)) + times(element, count) + hex({0});
}

const Bytes kEmptyRecord = hex({0});
// Nine bytes, three records in memory: a resource with an empty data record
// and empty attributes.
const Bytes kHollowResource = hex({0x0C, 0, 3, 0, 0x0C, 0, 11, 0, 0});
// Five bytes, two records: a note with empty attributes.
const Bytes kHollowNote = hex({0x0C, 0, 14, 0, 0});

std::shared_ptr<Record> noteList() { return std::make_shared<EDAMNoteList>(); }

// A record's bytes and the class to read them into.
struct RecordMessage {
    const char* what;
    std::shared_ptr<Record> (*make)();
    Bytes bytes;
};

// Messages that decode into hundreds of times their size. A list whose
// records cannot fit is refused at its head; the hollow ones pass it and are
// refused as their inner records come.
std::vector<RecordMessage> amplifyingMessages() {
    return {
        {"a note of four million empty resources", note, recordList(13, 4'000'000, kEmptyRecord)},
        {"a note list of a million empty notes", noteList, recordList(3, 1'000'000, kEmptyRecord)},
        {"a note of hollow resources", note, recordList(13, 20'000, kHollowResource)},
        {"a note list of hollow notes", noteList, recordList(3, 10'000, kHollowNote)},
    };
}

TEST(DecodedMemory, RecordsThatOutgrowTheirBytesAreRefusedWithinTheBudget) {
    for (const auto& c : amplifyingMessages()) {
        SCOPED_TRACE(c.what);
        auto record = c.make();
        test::MemoryProtocol in(c.bytes);
        expectRefused([&] { record->read(*in.protocol); }, budgetFor(c.bytes.size()));
    }
}

// A binary protocol over a transport that cannot say how much it holds.
struct UnsizedProtocol {
    explicit UnsizedProtocol(const Bytes& bytes) {
        memory->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
    }
    std::shared_ptr<apache::thrift::transport::TMemoryBuffer> memory =
        std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol{
        std::make_shared<apache::thrift::transport::TBufferedTransport>(memory), 0, 0, false, false};
};

TEST(DecodedMemory, WithoutAKnownSizeTheBudgetGrowsWithTheBytesRead) {
    for (const auto& c : amplifyingMessages()) {
        SCOPED_TRACE(c.what);
        auto record = c.make();
        UnsizedProtocol in(c.bytes);
        expectRefused([&] { record->read(in.protocol); }, budgetFor(c.bytes.size()));
    }
    // A body whose growth alone the floor could not hold still reads, as its
    // bytes come.
    const Bytes body(4 << 20, 'b');
    UnsizedProtocol in(hex({0x0B, 0, 3}) + bigEndian(static_cast<std::uint32_t>(body.size())) + body + hex({0}));
    EDAMData data;
    data.read(in.protocol);
    ASSERT_TRUE(data.body());
    EXPECT_EQ(data.body()->size(), body.size());
}

// A findNotes answer as the service sends one: `count` notes, each with its
// notebook, tags and attributes.
std::shared_ptr<EDAMNoteList> ordinaryNoteList(int count) {
    std::vector<std::shared_ptr<EDAMNote>> notes;
    for (int i = 0; i < count; ++i) {
        auto note = std::make_shared<EDAMNote>();
        note->setGuid("0a1b2c3d-0000-4000-8000-" + std::to_string(100000000000 + i));
        note->setTitle("Holiday video " + std::to_string(i));
        note->setContentLength(1200 + i);
        note->setCreated(1338552000000 + i);
        note->setUpdated(1338552600000 + i);
        note->setActive(true);
        note->setUpdateSequenceNum(1000 + i);
        note->setNotebookGuid(std::string("0a1b2c3d-0000-4000-8000-000000000001"));
        note->setTagGuids(
            std::vector<std::string>{"0a1b2c3d-0000-4000-8000-000000000002", "0a1b2c3d-0000-4000-8000-000000000003"});
        auto attributes = std::make_shared<EDAMNoteAttributes>();
        attributes->setSourceURL("https://video.example.invalid/watch?v=" + std::to_string(i));
        attributes->setSourceApplication(std::string("Clipora"));
        attributes->setAuthor(std::string("robin"));
        note->setAttributes(attributes);
        notes.push_back(note);
    }
    auto list = std::make_shared<EDAMNoteList>();
    list->setStartIndex(0);
    list->setTotalNotes(count);
    list->setNotes(std::move(notes));
    return list;
}

// A note with `count` resources, each with its data's hash and size, its
// type, size in pixels and file name.
std::shared_ptr<EDAMNote> ordinaryNote(int count) {
    std::vector<std::shared_ptr<EDAMResource>> resources;
    for (int i = 0; i < count; ++i) {
        auto data = std::make_shared<EDAMData>();
        data->setBodyHash(platform::Data(16, static_cast<std::uint8_t>(i)));
        data->setSize(65536);
        auto attributes = std::make_shared<EDAMResourceAttributes>();
        attributes->setFileName("image" + std::to_string(i) + ".jpg");
        auto resource = std::make_shared<EDAMResource>();
        resource->setGuid("5e6f7a8b-0000-4000-8000-" + std::to_string(100000000000 + i));
        resource->setData(data);
        resource->setMime(std::string("image/jpeg"));
        resource->setWidth(640);
        resource->setHeight(480);
        resource->setAttributes(attributes);
        resources.push_back(resource);
    }
    auto note = std::make_shared<EDAMNote>();
    note->setGuid(std::string("0a1b2c3d-0000-4000-8000-000000000009"));
    note->setTitle(std::string("A thousand pictures"));
    note->setResources(std::move(resources));
    return note;
}

std::vector<RecordMessage> ordinaryMessages() {
    return {
        {"250 notes with their attributes", noteList, test::written(*ordinaryNoteList(250))},
        {"a note with 1,000 resources", note, test::written(*ordinaryNote(1000))},
        // Beyond the budget's floor, at the same ratio.
        {"10,000 notes with their attributes", noteList, test::written(*ordinaryNoteList(10'000))},
    };
}

TEST(DecodedMemory, OrdinaryRepliesReadWithinTheirBudget) {
    for (const auto& c : ordinaryMessages()) {
        SCOPED_TRACE(c.what);
        for (bool sized : {true, false}) {
            SCOPED_TRACE(sized ? "size known" : "size unknown");
            auto record = c.make();
            test::AllocationMeter meter;
            if (sized) {
                test::MemoryProtocol in(c.bytes);
                record->read(*in.protocol);
            } else {
                UnsizedProtocol in(c.bytes);
                record->read(in.protocol);
            }
            EXPECT_LE(meter.peakGrowth(), budgetFor(c.bytes.size()));
            EXPECT_EQ(test::written(*record), c.bytes);
        }
    }
}

// findNotes replies holding `body` as the note list.
Bytes findNotesReply(const Bytes& body) {
    return test::message("findNotes", 2, 0, hex({0x0C, 0, 0}) + body + hex({0}));
}

std::shared_ptr<EDAMNoteList> findNotes(EDAMNoteStoreClient& client) {
    return client.findNotes(std::string("T"), std::make_shared<EDAMNoteFilter>(), 0, 250);
}

TEST(DecodedMemory, ClientRepliesOfEmptyRecordsAreRefused) {
    std::shared_ptr<test::LoopbackTransport> transport;
    auto client = EDAMNoteStoreClient::initWithProtocol(test::loopbackProtocol(nullptr, &transport));
    const Bytes reply = findNotesReply(recordList(3, 1 << 20, kEmptyRecord));
    transport->scriptReply(reply);
    expectRefused([&] { findNotes(*client); }, budgetFor(reply.size()));
    // The next reply is read as ever.
    const Bytes list = test::written(*ordinaryNoteList(250));
    transport->scriptReply(findNotesReply(list));
    auto notes = findNotes(*client);
    ASSERT_TRUE(notes);
    EXPECT_EQ(test::written(*notes), list);
}

class HostileHTTPSTest : public test::PlatformTest {};

TEST_F(HostileHTTPSTest, RepliesOverHTTPSRefuseClaimsBeyondTheReply) {
    test::TestCA ca(home() / "tls");
    ca.trust();
    const auto replies = hostileReplies();
    std::size_t next = 0;
    test::LoopbackServer server(ca.server().certificateFile, ca.server().privateKeyFile);
    server.server().Post("/", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(replies[next++ % replies.size()].second, "application/x-thrift");
    });
    server.start();
    auto client = EDAMNoteStoreClient::initWithProtocol(NoteServiceHTTP::binaryProtocol(server.url()));
    for (const auto& [what, reply] : replies) {
        SCOPED_TRACE(what);
        expectRefused(*client);
    }
    EXPECT_EQ(next, replies.size());
    platform::HTTPClientCore::shared()->closeIdleConnections();
}

TEST_F(HostileHTTPSTest, RepliesOfEmptyRecordsOverHTTPSAreRefused) {
    test::TestCA ca(home() / "tls");
    ca.trust();
    const Bytes ordinaryList = test::written(*ordinaryNoteList(250));
    const Bytes ordinaryNoteBytes = test::written(*ordinaryNote(1000));
    // Two hostile findNotes replies of 1 and 8 MiB, then two ordinary ones.
    const std::vector<Bytes> replies = {
        findNotesReply(recordList(3, (1 << 20) - 40, kEmptyRecord)),
        findNotesReply(recordList(3, (8 << 20) - 40, kEmptyRecord)),
        findNotesReply(ordinaryList),
        test::message("getNote", 2, 0, hex({0x0C, 0, 0}) + ordinaryNoteBytes + hex({0})),
    };
    std::size_t next = 0;
    test::LoopbackServer server(ca.server().certificateFile, ca.server().privateKeyFile);
    server.server().Post("/", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(replies[next++ % replies.size()], "application/x-thrift");
    });
    server.start();
    auto client = EDAMNoteStoreClient::initWithProtocol(NoteServiceHTTP::binaryProtocol(server.url()));
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(replies[i].size());
        // The transport holds the reply as it arrives (its buffer grows by
        // doubling) beside what the reading may take.
        expectRefused([&] { findNotes(*client); }, budgetFor(replies[i].size()) + 3 * replies[i].size());
    }
    auto notes = findNotes(*client);
    ASSERT_TRUE(notes);
    EXPECT_EQ(test::written(*notes), ordinaryList);
    auto withResources = client->getNote(std::string("T"), std::string("g"), false, false, false, false);
    ASSERT_TRUE(withResources);
    EXPECT_EQ(test::written(*withResources), ordinaryNoteBytes);
    EXPECT_EQ(next, replies.size());
    platform::HTTPClientCore::shared()->closeIdleConnections();
}

}  // namespace
}  // namespace clipora
